// The middleware collection and the settings each middleware writes, for
// what a query cannot reach: the parser refuses fn:: and bare names, and
// the per-invocation settings are not visible as values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fnc/api_middleware.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/syntax/api_definition.h"

namespace qlr::engine::fnc::test {
namespace {

sql::Middleware mw(std::string name, std::vector<sql::Value> args = {}) { return {std::move(name), std::move(args)}; }

// Names in collected order, each followed by a space, or the error after "ERR ". The collection
// works on pointers into lists, so the names are copied out before that parameter goes away.
std::string collected(std::vector<sql::RequestMiddleware> lists) {
  std::vector<const sql::RequestMiddleware*> ptrs;
  for (const auto& l : lists) ptrs.push_back(&l);
  auto r = sql::collect_middleware(ptrs);
  if (!r) return "ERR " + r.error().message();
  std::string out;
  for (const auto* m : *r) out += m->name + " ";
  return out;
}

TEST(ApiMiddleware, CollectionKeepsOrderAndRefusesOtherNames) {
  EXPECT_EQ(collected({{mw("api::timeout"), mw("api::res::header")}, {}, {mw("api::req::max_body")}}),
            "api::timeout api::res::header api::req::max_body ");
  // The prefix is matched by case: API::timeout gets the same answer as a name with no prefix.
  const char* cases[][2] = {
      {"fn::audit", "ERR The database encountered unreachable logic: Custom middleware are not yet supported"},
      {"audit", "ERR The database encountered unreachable logic: Found a middleware which is unparsable"},
      {"API::timeout", "ERR The database encountered unreachable logic: Found a middleware which is unparsable"},
  };
  // The refused name comes in the second list, behind a good one, and still fails the collection
  // as a whole.
  for (const auto& c : cases) EXPECT_EQ(collected({{mw("api::timeout")}, {mw(c[0])}}), c[1]) << c[0];
}

TEST(ApiMiddleware, SettingsWrittenByName) {
  // One config runs through all the calls, so each step starts from what the last one left.
  ApiInvocationConfig cfg;
  // Without an argument the setting is switched on; an explicit false switches it off again.
  ASSERT_TRUE(invoke_middleware("api::req::raw_body", {}, cfg));
  EXPECT_TRUE(cfg.req_raw_body);
  ASSERT_TRUE(invoke_middleware("api::req::raw_body", {sql::Value(false)}, cfg));
  EXPECT_FALSE(cfg.req_raw_body);
  // The size is given as text and stored in bytes, with 1kb being 1024.
  ASSERT_TRUE(invoke_middleware("api::req::max_body", {sql::Value::strand("1kb")}, cfg));
  EXPECT_EQ(cfg.max_body, 1024u);
  // An empty object still creates the header map; NONE on a missing map changes nothing.
  ASSERT_TRUE(invoke_middleware("api::res::header", {sql::Value::strand("X-Trace"), sql::Value::none()}, cfg));
  EXPECT_FALSE(cfg.headers.has_value());
  ASSERT_TRUE(invoke_middleware("api::res::headers", {sql::Value(sql::Object())}, cfg));
  ASSERT_TRUE(cfg.headers.has_value());
  EXPECT_TRUE(cfg.headers->empty());
}

TEST(ApiMiddleware, HeaderObjectReplacesRemovesAndIsAllOrNothing) {
  std::optional<HeaderMap> h = HeaderMap{{"a", "1"}, {"b", "2"}};
  sql::Object o;
  // NONE removes a header: {a: 1, b: 2} loses a, keeps b, which the object does not name, and
  // gains c.
  o.insert("a", sql::Value::none());
  o.insert("c", sql::Value::strand("x"));
  ASSERT_TRUE(api_res_headers(h, o));
  EXPECT_EQ(*h, (HeaderMap{{"b", "2"}, {"c", "x"}}));
  sql::Object bad;
  bad.insert("d", sql::Value::strand("1"));
  // NULL is not NONE and is refused. The valid d stands before it, so d missing from the map
  // afterwards shows that nothing is written until the whole object has passed.
  bad.insert("e", sql::Value::null());
  EXPECT_FALSE(api_res_headers(h, bad));
  EXPECT_EQ(*h, (HeaderMap{{"b", "2"}, {"c", "x"}}));
}

}  // namespace
}  // namespace qlr::engine::fnc::test
