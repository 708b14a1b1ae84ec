// DEFINE records of every kind through their generic forms: parsed, written
// as the Statement enum and read back whole; the exact nodes of the access
// types; and the readers' refusals of missing, repeated and short members.
#include "engine/sql/value/define_content.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/level.h"
#include "engine/sql/syntax/resource.h"
#include "engine/sql/value/value.h"
#include "engine/sql/value/value_content.h"
#include "engine/syn/entry.h"

namespace qlr::engine::sql {
namespace {

using platform::Content;
using platform::ContentEntry;
using platform::ContentField;

// Every DEFINE kind this file writes, in the forms the parser gives.
const char* const kDefineTexts[] = {
    "DEFINE FUNCTION fn::a($x: int, $y: option<string>) -> int { RETURN $x + 1; } COMMENT 'c' PERMISSIONS WHERE $auth",
    "DEFINE FUNCTION IF NOT EXISTS fn::b::c() { LET $v = 1; SELECT * FROM t WHERE a = $v; }",
    "DEFINE ANALYZER a TOKENIZERS blank, class, camel, punct FILTERS ascii, lowercase, uppercase, edgengram(1, 3), "
    "ngram(2, 4), snowball(english), mapper('m.txt') COMMENT 'c'",
    "DEFINE ANALYZER OVERWRITE b FUNCTION fn::f",
    "DEFINE TABLE t",
    "DEFINE TABLE IF NOT EXISTS t DROP SCHEMAFULL TYPE RELATION IN a OUT b | c ENFORCED CHANGEFEED 1h INCLUDE "
    "ORIGINAL COMMENT 'x' PERMISSIONS FOR select WHERE a > 1 FOR create NONE",
    "DEFINE TABLE OVERWRITE v TYPE NORMAL AS SELECT count() AS n, a FROM t, u WHERE b > 1 GROUP BY a",
    "DEFINE TABLE w TYPE ANY SCHEMALESS AS SELECT * FROM t",
    "DEFINE EVENT e ON t WHEN $before != $after THEN (CREATE log SET a = 1), (UPDATE x SET b = 2) COMMENT 'c'",
    "DEFINE EVENT OVERWRITE e ON TABLE t THEN {}",
    "DEFINE FIELD a.b[*] ON t FLEXIBLE TYPE option<int> DEFAULT ALWAYS 5 READONLY VALUE $value + 1 ASSERT $value > 0 "
    "PERMISSIONS FOR select FULL COMMENT 'c'",
    "DEFINE FIELD IF NOT EXISTS r ON t TYPE record<u> REFERENCE ON DELETE THEN (DELETE $this)",
    "DEFINE FIELD s ON t TYPE record<u> REFERENCE ON DELETE CASCADE DEFAULT NONE",
    "DEFINE INDEX i ON t FIELDS a, b.c UNIQUE",
    "DEFINE INDEX s ON t FIELDS a SEARCH ANALYZER an BM25(1.2,0.75) HIGHLIGHTS COMMENT 'c'",
    "DEFINE INDEX s2 ON t FIELDS a SEARCH ANALYZER an VS",
    "DEFINE INDEX m ON t FIELDS v MTREE DIMENSION 3 DIST MINKOWSKI 3 TYPE F32 CAPACITY 20",
    "DEFINE INDEX h ON t FIELDS v HNSW DIMENSION 4 DIST COSINE TYPE I16 EFC 100 M 8",
    "DEFINE INDEX OVERWRITE c ON t COUNT CONCURRENTLY",
    "DEFINE USER u ON ROOT PASSHASH '$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA' ROLES OWNER, EDITOR DURATION FOR "
    "TOKEN 1h, FOR SESSION 2d COMMENT 'c'",
    "DEFINE USER IF NOT EXISTS v ON DATABASE PASSHASH 'h' ROLES VIEWER",
    "DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS256 KEY 'k' DURATION FOR TOKEN 1h",
    "DEFINE ACCESS j ON ROOT TYPE JWT URL 'https://keys' DURATION FOR SESSION 2h",
    "DEFINE ACCESS r ON DATABASE TYPE RECORD SIGNUP (CREATE u SET a = $a) SIGNIN (SELECT * FROM u WHERE a = $a) "
    "WITH JWT ALGORITHM RS256 KEY 'pub' WITH ISSUER KEY 'priv' AUTHENTICATE $auth DURATION FOR GRANT 1d, FOR "
    "SESSION 1h",
    "DEFINE ACCESS b ON DATABASE TYPE BEARER FOR USER COMMENT 'c'",
    "DEFINE ACCESS b2 ON DATABASE TYPE BEARER FOR RECORD",
    "DEFINE CONFIG GRAPHQL TABLES INCLUDE a, b FUNCTIONS AUTO",
    "DEFINE CONFIG OVERWRITE GRAPHQL TABLES EXCLUDE c FUNCTIONS INCLUDE f, g",
    "DEFINE CONFIG API MIDDLEWARE api::req::max_body(1024), api::res::headers({ a: 'b' }) PERMISSIONS WHERE $auth",
    "DEFINE CONFIG GRAPHQL AUTO",
    "DEFINE CONFIG API MIDDLEWARE api::timeout(10s) PERMISSIONS FULL",
    "DEFINE API '/users' FOR any PERMISSIONS NONE THEN 0 FOR get, post MIDDLEWARE api::timeout(10s) THEN (SELECT * "
    "FROM user)",
    "DEFINE API IF NOT EXISTS '/x/:id' FOR put THEN { RETURN 1 }",
};

// Switches on the three features that some texts in kDefineTexts need from the parser: bearer
// access, DEFINE API and REFERENCE on a field. Parsed without them those texts may be refused, as
// the block half of EveryKindRoundTrips allows for.
syn::ExperimentalCapabilities dc_caps() {
  syn::ExperimentalCapabilities caps;
  caps.bearer_access = true;
  caps.define_api = true;
  caps.record_references = true;
  return caps;
}

// The statement read back from its form, or the reader's message.
Result<Statement, std::string> dc_round(const Statement& s) {
  // The `write: ` prefix tells a failure of the writer from one of the reader, whose message is
  // passed on as it is.
  auto form = statement_form(s);
  if (!form) return fail("write: " + form.error());
  return statement_from_form(*form);
}

// to_sql is called on a Value, so the statement is wrapped in a one-statement query first. It is
// taken by value because it is moved into the query; callers that pass an lvalue keep their own.
std::string dc_text(Statement s) {
  Query q;
  q.statements.push_back(std::move(s));
  return Value(std::move(q)).to_sql();
}

TEST(DefineForm, EveryKindRoundTrips) {
  for (const char* t : kDefineTexts) {
    // Adds the statement's text to the failures reported in this turn of the loop, which would
    // otherwise not tell which row they came from.
    SCOPED_TRACE(t);
    auto q = syn::parse_with_capabilities(t, dc_caps());
    ASSERT_TRUE(q) << q.error().message();
    // Checked before statements[0] is read. It also makes sure that the text was taken as one
    // DEFINE and not split at a semicolon inside its block.
    ASSERT_EQ(q->statements.size(), 1u);
    const Statement& s = q->statements[0];
    ASSERT_EQ(s.kind(), StatementKind::Define);
    auto back = dc_round(s);
    ASSERT_TRUE(back) << back.error();
    // The nodes are compared as well as the text: a member that SQL text leaves out could be lost
    // on the way and the two texts would still be equal.
    EXPECT_TRUE(node_eq(*back, s));
    EXPECT_EQ(dc_text(*back), dc_text(s));
    // Inside a block the same record rides in the Entry enum.
    std::string block = std::string("{ ") + t + "; }";
    // This entry point is given no capabilities, unlike the parse above.
    auto v = syn::value_legacy_strand(block);
    if (!v) {
      // Without the experimental capabilities a block refuses these.
      const std::string text(t);
      // Checks that the refusal is one of the expected ones. Without it the `continue` would
      // silently pass over a block that stopped parsing for another reason.
      EXPECT_TRUE(text.find("DEFINE API") == 0 || text.find("BEARER") != std::string::npos ||
                  text.find("REFERENCE") != std::string::npos)
          << v.error().message();
      continue;
    }
    auto f = value_form(*v);
    ASSERT_TRUE(f) << f.error();
    auto vb = value_from_form(*f);
    ASSERT_TRUE(vb) << vb.error();
    // The block is compared as text alone; its statement has had its node comparison above.
    EXPECT_EQ(vb->to_sql(), v->to_sql());
  }
}

// The repeated Editor, with Viewer between, shows that roles are read back as a list: sorting them
// or dropping duplicates would break the comparison. The record level fills its three texts with
// different words, so exchanged parts show up too.
Auth dc_auth() {
  Auth a;
  a.res = Resource{"tobie", ResourceKind(ResourceKind::Tag::Record), Level::record("app", "main", "user:1")};
  a.roles = {Role::Editor, Role::Viewer, Role::Editor};
  return a;
}

TEST(DefineForm, LiveAuthenticationRoundTrips) {
  auto q = syn::parse("LIVE SELECT * FROM t WHERE a > 1");
  ASSERT_TRUE(q);
  // Works on a copy of the parsed statement, so the loop can give it one authentication after
  // another.
  LiveStatement live = *q->statements[0].get<LiveStatement>();
  // The three cases differ in level (record, root, database), in resource kind (plain tags and one
  // carrying a ConfigKind) and in roles (three, none, one). The empty id in the last must come
  // back as an empty text.
  for (Auth a : {dc_auth(), Auth{Resource{"root", ResourceKind::of_config(ConfigKind::Api), Level::root()}, {}},
                 Auth{Resource{"", ResourceKind(ResourceKind::Tag::Actor), Level::database("n", "d")}, {Role::Owner}}}) {
    // The authentication has to be set before the statement is built on the next line, since that
    // takes a copy of `live`.
    live.auth = std::make_shared<const Auth>(a);
    const Statement s(boxed<LiveStatement>(live));
    auto back = dc_round(s);
    ASSERT_TRUE(back) << back.error();
    const auto* got = back->get<LiveStatement>();
    // Both the type of the statement and the presence of its authentication are checked before the
    // pointer is followed.
    ASSERT_TRUE(got && got->auth);
    // Compares what the pointers lead to; the object read back is a new one, so the pointers
    // themselves would differ.
    EXPECT_EQ(*got->auth, a);
    EXPECT_TRUE(node_eq(*back, s));
  }
}

ContentField dc_field(const char* name, Content c) { return {name, std::move(c)}; }

// A vector of pairs keeps the order of the members and lets a name occur twice, which the
// duplicate-field cases in Refusals depend on. The keys become text nodes, so the result is a
// plain map without struct names, a second shape the readers accept next to the writer's own.
Content dc_map(std::vector<std::pair<const char*, Content>> f) {
  std::vector<ContentEntry> e;
  for (auto& [k, v] : f) e.push_back({Content::text(k), std::move(v)});
  return Content::map(std::move(e));
}

TEST(DefineForm, ExactNodes) {
  // The DefineStatement variant by its index and name.
  struct Variant {
    const char* text;
    // Part of the written form, so it is pinned by number. The numbers need not be consecutive
    // here: Analyzer is 3 and Table is 5.
    uint32_t index;
    const char* name;
  };
  for (const Variant& v : {Variant{"DEFINE FUNCTION fn::f() { 1 }", 2, "Function"},
                           Variant{"DEFINE ANALYZER a", 3, "Analyzer"}, Variant{"DEFINE TABLE t", 5, "Table"},
                           Variant{"DEFINE EVENT e ON t THEN 1", 6, "Event"}, Variant{"DEFINE FIELD f ON t", 7, "Field"},
                           Variant{"DEFINE INDEX i ON t FIELDS a", 8, "Index"},
                           Variant{"DEFINE USER u ON ROOT PASSHASH 'h'", 9, "User"},
                           Variant{"DEFINE ACCESS a ON DB TYPE JWT URL 'u'", 11, "Access"},
                           Variant{"DEFINE CONFIG API", 12, "Config"}, Variant{"DEFINE API '/a' FOR get THEN 1", 13, "Api"}}) {
    auto q = syn::parse_with_capabilities(v.text, dc_caps());
    ASSERT_TRUE(q) << v.text;
    auto form = statement_form(q->statements[0]);
    ASSERT_TRUE(form) << v.text;
    // The form is nested: the Statement variant holds the DefineStatement variant, which holds the
    // record. The reference looks into `form`, which has to stay alive.
    const Content& define = form->items().at(0);
    EXPECT_EQ(define.name(), "DefineStatement") << v.text;
    EXPECT_EQ(define.variant_index(), v.index) << v.text;
    EXPECT_EQ(define.variant_name(), v.name) << v.text;
    // The record's name is built from the variant's, so Table must hold a DefineTableStatement.
    EXPECT_EQ(define.items().at(0).name(), std::string("Define") + v.name + "Statement") << v.text;
  }
  // Level: unit, newtype and tuple variants; Resource a tuple struct.
  EXPECT_TRUE(level_form(Level::root()) == Content::unit_variant("Level", 1, "Root"));
  EXPECT_TRUE(level_form(Level::from_namespace("n")) == Content::newtype_variant("Level", 2, "Namespace", Content::text("n")));
  EXPECT_TRUE(level_form(Level::database("n", "d")) ==
              Content::tuple_variant("Level", 3, "Database", {Content::text("n"), Content::text("d")}));
  // A default Level is the one written as `No`, with index 0. The kind shows an enum inside an
  // enum: variant 15, Config, carries the unit variant GraphQL of ConfigKind.
  const Resource res{"x", ResourceKind::of_config(ConfigKind::GraphQL), Level()};
  EXPECT_TRUE(resource_form(res) ==
              Content::tuple_struct("Resource", {Content::text("x"),
                                                 Content::newtype_variant("ResourceKind", 15, "Config",
                                                                          Content::unit_variant("ConfigKind", 0, "GraphQL")),
                                                 Content::unit_variant("Level", 0, "No")}));
  // The limit a parsed definition carries: level No, no role.
  std::vector<ContentField> limit;
  // Neither member is left out of a default limit: the level is written as No and the role as an
  // explicit none. For the level this matters, because auth_limit_from_form refuses a record
  // without it.
  limit.push_back(dc_field("level", Content::unit_variant("Level", 0, "No")));
  limit.push_back(dc_field("role", Content::none()));
  EXPECT_TRUE(auth_limit_form(AuthLimit{}) == Content::fields_struct("AuthLimit", std::move(limit)));
  // A table's change feed holds the bare time span; its cache stamps are
  // bare uuid bytes.
  auto q = syn::parse("DEFINE TABLE t CHANGEFEED 90s");
  ASSERT_TRUE(q);
  auto form = statement_form(q->statements[0]);
  ASSERT_TRUE(form);
  // Statement::Define holds DefineStatement::Table, which holds the record.
  const Content& record = form->items().at(0).items().at(0);
  const Content* feed = nullptr;
  const Content* stamp = nullptr;
  // The pointers look into the fields of `record`, so `form` must not be changed or released while
  // they are used. Fields are found by name, which leaves this check independent of where they
  // stand in the record.
  for (const auto& f : record.fields()) {
    if (f.name == "changefeed") feed = &f.value;
    if (f.name == "cache_tables_ts") stamp = &f.value;
  }
  // A renamed or missing field stops the test here, before a null pointer is followed.
  ASSERT_TRUE(feed && stamp);
  // 90s is split into 90 whole seconds and 0 nanoseconds, with different widths, u64 and u32.
  std::vector<ContentField> span;
  span.push_back(dc_field("secs", Content::u64(90)));
  span.push_back(dc_field("nanos", Content::u32(0)));
  std::vector<ContentField> cf;
  cf.push_back(dc_field("expiry", Content::fields_struct("Duration", std::move(span))));
  // Written as false although the text does not mention it.
  cf.push_back(dc_field("store_diff", Content::boolean(false)));
  // The DATABASE and ALTER cases further down compare with this same record.
  const Content want = Content::fields_struct("ChangeFeed", std::move(cf));
  EXPECT_TRUE(*feed == Content::some(want));
  EXPECT_EQ(stamp->kind(), Content::Kind::Bytes);
  // Just the kind and the length are compared; a uuid is 128 bits, hence 16 bytes.
  EXPECT_EQ(stamp->as_bytes().size(), 16u);
  // DEFINE DATABASE and ALTER TABLE write the same record.
  auto feed_of = [](const char* text, auto&& record_of) -> std::optional<Content> {
    // Failures give nullopt, as does a record without the field, because ASSERT macros cannot be
    // used in a lambda that returns a value; the callers assert on the result. The field is
    // returned as a copy, since the parsed statement and its form end with the call.
    auto parsed = syn::parse(text);
    if (!parsed) return std::nullopt;
    auto node = statement_form(parsed->statements[0]);
    if (!node) return std::nullopt;
    for (const auto& f : record_of(*node).fields())
      if (f.name == "changefeed") return f.value;
    return std::nullopt;
  };
  // Goes two levels down, past the Statement variant and the variant for the kind, to the record.
  // The reference return type is needed: returning a copy, the lambda would leave the loop in
  // feed_of walking the fields of a temporary.
  auto record_of = [](const Content& n) -> const Content& { return n.items().at(0).items().at(0); };
  auto db = feed_of("DEFINE DATABASE d CHANGEFEED 90s", record_of);
  ASSERT_TRUE(db);
  EXPECT_TRUE(*db == Content::some(want));
  auto alter = feed_of("ALTER TABLE t CHANGEFEED 90s", record_of);
  ASSERT_TRUE(alter);
  // ALTER TABLE wraps the change feed in one more optional than DEFINE does, so the expected value
  // has two.
  EXPECT_TRUE(*alter == Content::some(Content::some(want)));
}

TEST(DefineForm, MemberReaders) {
  const Content no = Content::unit_variant("Level", 0, "No");
  // Present optional members are read, absent ones are none.
  auto action = api_action_from_form(dc_map({{"methods", Content::seq({})}, {"action", Content::unit_variant(
                                                                                            "$veldrindb::private::sql::Value", 1, "Null")}}));
  ASSERT_TRUE(action) << action.error();
  // The list was given and empty; config was not given at all, and both are accepted.
  EXPECT_TRUE(action->methods.empty());
  EXPECT_FALSE(action->config);
  // A variant without payload can be given as its bare name, as well as by the unit variant node
  // that the resource below uses for its level.
  auto limit = auth_limit_from_form(dc_map({{"level", Content::text("Root")}}));
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->level, Level::root());
  EXPECT_FALSE(limit->role);
  auto config = api_config_from_form(dc_map({}));
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->is_empty());
  auto durations = access_duration_from_form(dc_map({}));
  ASSERT_TRUE(durations);
  EXPECT_FALSE(durations->grant || durations->token || durations->session);
  // A variant with a payload is read from a map with one entry, the variant's name leading to the
  // payload; for Record below the payload is a sequence of three texts.
  auto ns = level_from_form(dc_map({{"Namespace", Content::text("n")}}));
  ASSERT_TRUE(ns);
  EXPECT_EQ(*ns, Level::from_namespace("n"));
  auto rec = level_from_form(dc_map({{"Record", Content::seq({Content::text("a"), Content::text("b"), Content::text("c")})}}));
  ASSERT_TRUE(rec);
  EXPECT_EQ(*rec, Level::record("a", "b", "c"));
  // Elements after a resource's third are dropped.
  auto res = resource_from_form(Content::seq({Content::text("id"), Content::text("Actor"), no, Content::text("extra")}));
  // Extra elements are tolerated but too few are not: two are refused with `invalid length 2` in
  // Refusals.
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->kind.tag, ResourceKind::Tag::Actor);
  auto api = resource_from_form(
      Content::seq({Content::text("id"), dc_map({{"Config", Content::text("Api")}}), Content::text("Root")}));
  ASSERT_TRUE(api) << api.error();
  EXPECT_EQ(api->kind, ResourceKind::of_config(ConfigKind::Api));
  // The index is built in a lambda that is called on the spot, written by index_kind_form and read
  // back. The Minkowski distance carries a number besides its name, the order, here 3.
  auto mink = index_kind_from_form(*index_kind_form([] {
    Index i;
    i.kind = Index::Kind::MTree;
    i.mtree.distance.kind = Distance::Kind::Minkowski;
    i.mtree.distance.order = Number(3);
    return i;
  }()));
  ASSERT_TRUE(mink) << mink.error();
  EXPECT_EQ(mink->mtree.distance.kind, Distance::Kind::Minkowski);
}

// The map of a record with the given members.
Content dc_record(std::vector<std::pair<const char*, Content>> f) { return dc_map(std::move(f)); }
// Nests the record under its kind and that under Define, so dc_define("User", r) is {Define:
// {User: r}}, the map shape of the two enums around a record.
Content dc_define(const char* kind, Content record) { return dc_map({{"Define", dc_map({{kind, std::move(record)}})}}); }

// A row gives a reader one malformed input and expects the exact message. Where more than one
// member is missing, the first in the reader's order is named: a USER lacking hash and roles,
// among others, is refused for `hash`. A repeated member is refused before missing ones are looked
// for, so a USER with nothing but two names reports the duplicate.
TEST(DefineForm, Refusals) {
  const Content f = Content::boolean(false);
  const Content value = Content::unit_variant("$veldrindb::private::sql::Value", 1, "Null");
  const Content full = Content::text("Full");
  // The four actions are all given, so a row using this is refused for the member its title names
  // and not for its permissions.
  const Content perms = dc_map({{"select", full}, {"create", full}, {"update", full}, {"delete", full}});
  const Content limit = dc_map({{"level", Content::text("No")}});
  const Content ident = Content::text("n");
  const Content uuid = Content::bytes(std::vector<uint8_t>(16, 0));
  const Content no = Content::text("No");
  struct Case {
    const char* what;
    // Filled while the table is built, so the readers have already run when the loop below starts.
    Result<bool, std::string> got;
    const char* message;
  };
  auto statement = [](const Content& c) -> Result<bool, std::string> {
    auto s = statement_from_form(c);
    if (!s) return fail(s.error());
    return true;
  };
  // The readers return results of different types; this reduces them to the one type a Case holds,
  // keeping the message and replacing the value with `true`.
  auto drop = [](auto r) -> Result<bool, std::string> {
    if (!r) return fail(r.error());
    return true;
  };
  // Names are matched exactly: `Actor` and `Path` do not stand for `actor` and `path`, and such an
  // unknown key is passed over, which leaves the real member missing. Both ACCESS rows hold the
  // same empty Jwt map, yet `verify` is named just when `duration` is present, so that absence is
  // reported ahead of the nested one. The Ngram value 70000 is refused for being above 65535, the
  // largest u16.
  Case cases[] = {
      {"ApiAction without action", drop(api_action_from_form(dc_map({{"methods", Content::seq({})}}))),
       "missing field `action`"},
      {"AuthLimit with role only", drop(auth_limit_from_form(dc_map({{"role", Content::text("Owner")}}))),
       "missing field `level`"},
      {"Actor roles twice",
       drop(auth_from_form(dc_map({{"actor", dc_map({{"res", Content::seq({Content::text("a"), Content::text("Any"), no})},
                                                     {"roles", Content::seq({})},
                                                     {"roles", Content::seq({})}})}}))),
       "duplicate field `roles`"},
      {"Auth without actor", drop(auth_from_form(dc_map({{"Actor", dc_map({})}}))), "missing field `actor`"},
      {"Level Database of one text", drop(level_from_form(dc_map({{"Database", Content::seq({ident})}}))),
       "invalid length 1, expected tuple variant Level::Database with 2 elements"},
      {"Level Root in lower case", drop(level_from_form(Content::text("root"))),
       "unknown variant `root`, expected one of `No`, `Root`, `Namespace`, `Database`, `Record`"},
      {"Level Root with a payload", drop(level_from_form(dc_map({{"Root", Content::text("x")}}))),
       "failed to deserialize; expected a unit enum variant of Level, found string \"x\""},
      {"Level Namespace without its name", drop(level_from_form(Content::text("Namespace"))),
       "failed to deserialize; expected a newtype enum variant of Level, found string \"Namespace\""},
      {"ResourceKind Config without its kind", drop(resource_from_form(Content::seq({ident, Content::text("Config"), no}))),
       "failed to deserialize; expected a newtype enum variant of ResourceKind, found string \"Config\""},
      {"Resource of two", drop(resource_from_form(Content::seq({ident, Content::text("Any")}))),
       "invalid length 2, expected tuple struct Resource with 3 elements"},
      {"ResourceKind Param", drop(resource_from_form(Content::seq({ident, Content::text("Param"), no}))),
       "unknown variant `Param`, expected one of `Any`, `Namespace`, `Database`, `Record`, `Table`, `Document`, "
       "`Option`, `Function`, `Analyzer`, `Parameter`, `Model`, `Event`, `Field`, `Index`, `Access`, `Config`, "
       "`Api`, `Actor`"},
      {"ApiConfig middleware twice",
       drop(api_config_from_form(dc_map({{"middleware", Content::seq({})}, {"middleware", Content::seq({})}}))),
       "duplicate field `middleware`"},
      {"ChangeFeed empty", drop(change_feed_from_form(dc_map({}))), "missing field `expiry`"},
      {"ChangeFeed expiry only",
       drop(change_feed_from_form(dc_map({{"expiry", dc_map({{"secs", Content::u64(1)}, {"nanos", Content::u32(0)}})}}))),
       "missing field `store_diff`"},
      {"Reference empty", drop(reference_from_form(dc_map({}))), "missing field `on_delete`"},
      {"Index Unique", drop(index_kind_from_form(Content::text("Unique"))),
       "unknown variant `Unique`, expected one of `Idx`, `Uniq`, `Search`, `MTree`, `Hnsw`, `Count`"},
      {"HNSW without ml",
       drop(index_kind_from_form(dc_map({{"Hnsw", dc_map({{"dimension", Content::u16(1)}, {"distance", Content::text("Cosine")},
                                                          {"vector_type", Content::text("F32")}, {"m", Content::u8(1)},
                                                          {"m0", Content::u8(1)}, {"ef_construction", Content::u16(1)},
                                                          {"extend_candidates", f}, {"keep_pruned_connections", f}})}}))),
       "missing field `ml`"},
      {"USER without overwrite",
       statement(dc_define("User", dc_record({{"name", ident}, {"base", Content::text("Root")}, {"hash", ident},
                                              {"code", ident}, {"roles", Content::seq({})}, {"duration", dc_map({})},
                                              {"if_not_exists", f}}))),
       "missing field `overwrite`"},
      {"USER without hash and roles", statement(dc_define("User", dc_record({{"name", ident}, {"base", Content::text("Root")}}))),
       "missing field `hash`"},
      {"USER name twice", statement(dc_define("User", dc_record({{"name", ident}, {"name", ident}}))),
       "duplicate field `name`"},
      {"FIELD without auth_limit",
       statement(dc_define("Field", dc_record({{"name", Content::seq({})}, {"what", ident}, {"flex", f}, {"readonly", f},
                                               {"permissions", perms}, {"if_not_exists", f}, {"overwrite", f},
                                               {"default_always", f}}))),
       "missing field `auth_limit`"},
      {"FIELD without flex and permissions", statement(dc_define("Field", dc_record({{"name", Content::seq({})}, {"what", ident}}))),
       "missing field `flex`"},
      {"FIELD value twice", statement(dc_define("Field", dc_record({{"value", value}, {"value", value}}))),
       "duplicate field `value`"},
      {"EVENT without when and auth_limit",
       statement(dc_define("Event", dc_record({{"name", ident}, {"what", ident}, {"then", Content::seq({})},
                                               {"if_not_exists", f}, {"overwrite", f}}))),
       "missing field `when`"},
      {"EVENT then twice", statement(dc_define("Event", dc_record({{"then", Content::seq({})}, {"then", Content::seq({})}}))),
       "duplicate field `then`"},
      {"API without overwrite and path",
       statement(dc_define("Api", dc_record({{"if_not_exists", f}, {"actions", Content::seq({})}}))),
       "missing field `overwrite`"},
      {"API with Path for path",
       statement(dc_define("Api", dc_record({{"if_not_exists", f}, {"overwrite", f}, {"Path", value},
                                             {"actions", Content::seq({})}}))),
       "missing field `path`"},
      {"TABLE without cache_indexes_ts",
       statement(dc_define("Table", dc_record({{"name", ident}, {"drop", f}, {"full", f}, {"permissions", perms},
                                               {"if_not_exists", f}, {"kind", Content::text("Any")}, {"overwrite", f},
                                               {"cache_fields_ts", uuid}, {"cache_events_ts", uuid},
                                               {"cache_tables_ts", uuid}}))),
       "missing field `cache_indexes_ts`"},
      {"TABLE without drop and kind", statement(dc_define("Table", dc_record({{"name", ident}}))), "missing field `drop`"},
      {"TABLE permissions twice", statement(dc_define("Table", dc_record({{"permissions", perms}, {"permissions", perms}}))),
       "duplicate field `permissions`"},
      {"INDEX without defer",
       statement(dc_define("Index", dc_record({{"name", ident}, {"what", ident}, {"cols", Content::seq({})},
                                               {"index", Content::text("Idx")}, {"if_not_exists", f}, {"overwrite", f},
                                               {"concurrently", f}}))),
       "missing field `defer`"},
      {"ACCESS without duration",
       statement(dc_define("Access", dc_record({{"name", ident}, {"base", Content::text("Db")},
                                                {"kind", dc_map({{"Jwt", dc_map({})}})}, {"if_not_exists", f},
                                                {"overwrite", f}}))),
       "missing field `duration`"},
      {"ACCESS with an empty JWT method",
       statement(dc_define("Access", dc_record({{"name", ident}, {"base", Content::text("Db")},
                                                {"kind", dc_map({{"Jwt", dc_map({})}})}, {"duration", dc_map({})},
                                                {"if_not_exists", f}, {"overwrite", f}}))),
       "missing field `verify`"},
      {"CONFIG without overwrite",
       statement(dc_define("Config", dc_record({{"inner", dc_map({{"Api", dc_map({})}})}, {"if_not_exists", f}}))),
       "missing field `overwrite`"},
      {"CONFIG GraphQL as a bare name", statement(dc_define("Config", dc_record({{"inner", Content::text("GraphQL")}, {"if_not_exists", f}, {"overwrite", f}}))),
       "failed to deserialize; expected a newtype enum variant of ConfigInner, found string \"GraphQL\""},
      {"FUNCTION without auth_limit",
       statement(dc_define("Function", dc_record({{"name", ident}, {"args", Content::seq({})}, {"block", Content::seq({})},
                                                  {"permissions", full}, {"if_not_exists", f}, {"overwrite", f}}))),
       "missing field `auth_limit`"},
      {"ANALYZER Ngram of one",
       statement(dc_define("Analyzer", dc_record({{"name", ident}, {"filters", Content::seq({dc_map({{"Ngram", Content::seq({Content::u16(1)})}})})},
                                                  {"if_not_exists", f}, {"overwrite", f}}))),
       "invalid length 1, expected tuple variant Filter::Ngram with 2 elements"},
      {"ANALYZER Ngram past u16",
       statement(dc_define("Analyzer", dc_record({{"name", ident},
                                                  {"filters", Content::seq({dc_map({{"Ngram", Content::seq({Content::u16(1), Content::u32(70000)})}})})},
                                                  {"if_not_exists", f}, {"overwrite", f}}))),
       "invalid value: integer `70000`, expected u16"},
      {"LIVE auth without actor",
       statement(dc_map({{"Live", dc_map({{"id", Content::text("0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b")},
                                          {"node", Content::text("0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b")},
                                          {"expr", Content::seq({Content::seq({}), f})},
                                          {"what", value}, {"auth", dc_map({})}})}})),
       "missing field `actor`"},
  };
  for (const auto& c : cases) {
    // A success stops the test, since it has no error to read on the next line.
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace qlr::engine::sql
