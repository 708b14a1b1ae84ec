/*
 * Checks how DEFINE API turns a route expression into a stored definition: the route is computed,
 * must come out as a text, and is then parsed into segments. The tests read the definition back
 * from the catalog to look at segments, actions, fallback and the authority recorded for the
 * definer. Others cover refused routes, an entry that cannot be read, and the structured INFO
 * output.
 */
#include <gtest/gtest.h>

#include "engine/key/db_keys.h"
#include "engine/sql/syntax/api_definition.h"
#include "fixture.h"

namespace qlr::engine::ddl::test {
namespace {

// Reads in a transaction of its own, so it sees only what the statement committed. The outcome is
// checked after the cancel, and the shared pointer keeps the definition alive past the
// transaction.
std::shared_ptr<const sql::ApiDefinition> stored(DdlFixture& f, std::string_view name) {
  auto tx = f.read_tx();
  auto d = tx->get_db_api("test", "test", name);
  (void)tx->cancel();
  return must(std::move(d));
}

std::shared_ptr<const iam::Auth> database_user(std::vector<sql::Role> roles) {
  return std::make_shared<const iam::Auth>(
      iam::Actor::make("ada", std::move(roles), sql::Level::database("test", "test")));
}

TEST(DefineApi, StoresTheParsedRouteAndTheDefinersAuthority) {
  DdlFixture f;
  // Editors may not define endpoints.
  f.as(database_user({sql::Role::Editor}));
  EXPECT_EQ(f.error("DEFINE API '/x' FOR get THEN 1"), "IAM error: Not enough permissions to perform this action");
  // Of several roles the strongest counts: it allows the statement, and Owner is what auth_limit
  // records below.
  f.as(database_user({sql::Role::Viewer, sql::Role::Owner}));
  // The route is computed first; the concatenation gives `/users/:id<int>`, and that text is also
  // the name to look it up by.
  f.one("DEFINE API '/users/' + ':id<int>' FOR get, post THEN 1 FOR any THEN 2");
  auto d = stored(f, "/users/:id<int>");
  EXPECT_FALSE(d->id.has_value());
  ASSERT_EQ(d->path.segments.size(), 2u);
  EXPECT_EQ(d->path.segments[1].tag, sql::Segment::Tag::Named);
  ASSERT_TRUE(d->path.segments[1].kind.has_value());
  EXPECT_EQ(d->path.segments[1].kind->to_string(), "int");
  // Both methods of the first clause share one action, and `FOR any` becomes the fallback instead
  // of a second action.
  ASSERT_EQ(d->actions.size(), 1u);
  EXPECT_EQ(d->actions[0].methods, (std::vector<sql::Method>{sql::Method::Get, sql::Method::Post}));
  ASSERT_TRUE(d->fallback.has_value());
  EXPECT_EQ(d->fallback->to_sql(), "2");
  EXPECT_EQ(d->auth_limit.level, sql::Level::database("test", "test"));
  EXPECT_EQ(d->auth_limit.role, sql::Role::Owner);

  // Without authentication checks an anonymous session may define.
  f.as(std::make_shared<const iam::Auth>());
  f.options().auth_enabled = false;
  f.one("DEFINE API '/plain' FOR get THEN 1");
  // An anonymous definer has no role, so the recorded limit has none either.
  EXPECT_FALSE(stored(f, "/plain")->auth_limit.role.has_value());
}

TEST(DefineApi, RoutesThatAreNotTextsOrNotRoutesAreRefused) {
  struct Case {
    const char* route;
    const char* error;
  };
  // The first two routes are texts that fail as paths, the next two are not texts, and the last
  // fails while being computed, with its own error passed on.
  const Case cases[] = {
      {"''", "The string could not be parsed into a path: Path cannot be empty"},
      {"'users'", "The string could not be parsed into a path: Segment should start with /"},
      {"12", "Expected a string but found 12"},
      {"[1, 2]", "Expected a string but found [1, 2]"},
      {"fn::missing()", "The function 'fn::missing' does not exist"},
  };
  DdlFixture f;
  for (const auto& c : cases)
    EXPECT_EQ(f.error(std::string("DEFINE API ") + c.route + " FOR get THEN 1"), c.error) << c.route;
  // None of the refused statements left an entry behind.
  EXPECT_EQ(f.one("INFO FOR DATABASE").as_object().get("apis")->to_sql(), "{  }");
}

TEST(DefineApi, DatetimesAndUuidsAreReadAsTheirText) {
  DdlFixture f;
  // Coerced, not refused as non-strings, but no such text starts with "/".
  EXPECT_EQ(f.error("DEFINE API u'0195a3ff-0000-7000-8000-000000000001' FOR get THEN 1"),
            "The string could not be parsed into a path: Segment should start with /");
  EXPECT_EQ(f.error("DEFINE API d'2024-01-01T00:00:00Z' FOR get THEN 1"),
            "The string could not be parsed into a path: Segment should start with /");
}

TEST(DefineApi, EscapedAndNamedSegmentsKeepApartKeys) {
  DdlFixture f;
  f.one("DEFINE API '/:id' FOR get THEN 'named'");
  // Two rounds of escaping apply: C++ turns four backslashes into two, and the statement's string
  // turns those into one. The route is thus `/\:id`, a fixed segment whose name is `:id`, without
  // the backslash.
  f.one("DEFINE API '/\\\\:id' FOR get THEN 'fixed'");
  EXPECT_EQ(stored(f, "/:id")->actions[0].action.to_sql(), "'named'");
  auto fixed = stored(f, "/\\:id");
  EXPECT_EQ(fixed->path.segments[0].tag, sql::Segment::Tag::Fixed);
  EXPECT_EQ(fixed->path.segments[0].name, ":id");
  EXPECT_EQ(fixed->actions[0].action.to_sql(), "'fixed'");
}

TEST(DefineApi, AnUnreadableDefinitionIsNotTakenAsAbsent) {
  DdlFixture f;
  {
    auto tx = must(f.ds().transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
    // Writes bytes that do not decode as a definition straight under the key, past the DEFINE
    // statement.
    must_void(tx->set(must(key::ApiKey("test", "test", "/x").encode()), kvs::Val{0x7f, 0x00}));
    must_void(tx->commit());
  }
  EXPECT_NE(f.error("DEFINE API IF NOT EXISTS '/x' FOR get THEN 1"), "<no error>");
  // The failed read must come through as itself and not as a report that the api exists.
  EXPECT_NE(f.error("DEFINE API '/x' FOR get THEN 1"), "The api '/'/x'' already exists");
}

TEST(DefineApi, StructureForms) {
  DdlFixture f;
  f.one("DEFINE API '/bare' FOR get THEN 1");
  f.one("DEFINE API '/full' FOR any MIDDLEWARE api::b(1), api::a(2, 3), api::a(4) PERMISSIONS NONE THEN 'fallback' "
        "FOR put PERMISSIONS WHERE $auth THEN 2");
  const sql::Value info = f.one("INFO FOR DATABASE STRUCTURE");
  const sql::Value* apis = info.as_object().get("apis");
  ASSERT_TRUE(apis && apis->is_array());
  // Middleware is keyed by name in sorted order, and a repeated name keeps the last arguments:
  // api::a shows [4], not [2, 3]. Parts that were not given, such as config and fallback of
  // `/bare`, are left out, and PERMISSIONS NONE shows as false.
  EXPECT_EQ(apis->to_sql(),
            "[{ actions: [{ action: '1', methods: ['get'] }], path: '/bare' }, "
            "{ actions: [{ action: '2', config: { permissions: '$auth' }, methods: ['put'] }], "
            "config: { middleware: { \"api::a\": [4], \"api::b\": [1] }, permissions: false }, fallback: \"'fallback'\", "
            "path: '/full' }]");
}

}  // namespace
}  // namespace qlr::engine::ddl::test
