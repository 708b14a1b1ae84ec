// DEFINE and ALTER TABLE in the 3.0 syntax: the dispatch over the fourteen
// kinds, each definition writer, and the issues of full-text and M-tree
// indexes.
#include <gtest/gtest.h>

#include "engine/kvs/migration_export.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/stmt_define.h"
#include "migration_harness.h"

namespace qlr::engine::kvs::test {
namespace {

// The expected text comes from the regular SQL writer rather than from a literal, so the pass must
// agree with that writer byte for byte for these kinds, including any defaults the writer spells
// out. A change to the canonical form therefore needs no edit here, but a separate spelling in the
// pass would fail.
TEST(MigrationDefinitions, KindsKeptInCanonicalText) {
  for (const char* text : {"DEFINE NAMESPACE n", "DEFINE DATABASE d", "DEFINE ANALYZER an TOKENIZERS blank",
                           "DEFINE USER u ON ROOT PASSHASH 'x' ROLES OWNER"}) {
    // Parsed a second time because migrate keeps its own query to itself; each text holds one
    // statement, so the first one is the whole input.
    sql::Query q = parse_ok(text);
    Migrated m = migrate(text);
    std::string canonical;
    sql::SqlWriter w(canonical, false);
    node_fmt(q.statements.at(0), w);
    EXPECT_EQ(m.text, canonical) << text;
    EXPECT_TRUE(m.issues.empty());
  }
}

// Table defaults are spelled out in the output. Without a TYPE clause a SCHEMAFULL table becomes
// TYPE NORMAL and a schemaless one TYPE ANY, and missing permissions become PERMISSIONS NONE.
TEST(MigrationDefinitions, Tables) {
  // When the permissions differ by operation, the ones that are FULL are left out and the others
  // are listed. With select FULL and the rest NONE, the output names create, update and delete
  // only; with a select condition and the rest FULL, it names select only. The short form
  // PERMISSIONS FULL appears when nothing is restricted.
  expect_cases({
      {"DEFINE TABLE t SCHEMAFULL PERMISSIONS FULL", "DEFINE TABLE t TYPE NORMAL SCHEMAFULL PERMISSIONS FULL", {}},
      {"DEFINE TABLE IF NOT EXISTS t", "DEFINE TABLE IF NOT EXISTS t TYPE ANY SCHEMALESS PERMISSIONS NONE", {}},
      {"DEFINE TABLE OVERWRITE `select` DROP", "DEFINE TABLE OVERWRITE `select` TYPE ANY SCHEMALESS PERMISSIONS NONE", {}},
      {"DEFINE TABLE t PERMISSIONS FOR select FULL FOR create, update, delete NONE",
       "DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS FOR create NONE FOR update NONE FOR delete NONE", {}},
      {"DEFINE TABLE t PERMISSIONS FOR select WHERE a = 1 FOR create, update, delete FULL",
       "DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS FOR select WHERE (a = 1)", {}},
      {"DEFINE TABLE t TYPE RELATION IN a OUT b COMMENT 'c' CHANGEFEED 1d INCLUDE ORIGINAL",
       "DEFINE TABLE t TYPE RELATION IN a OUT b SCHEMALESS COMMENT 'c' CHANGEFEED 1d INCLUDE ORIGINAL PERMISSIONS NONE",
       {}},
  });
}

// FLEXIBLE survives only where kind_allows_flexible accepts the type, so array<object> keeps it
// while string, option<object> and an untyped field lose it. Clauses come out in a fixed order
// whatever the input order, as READONLY before VALUE shows.
TEST(MigrationDefinitions, Fields) {
  // A future that is the whole VALUE, even inside parentheses, turns into COMPUTED and raises
  // nothing. Inside an array or in DEFAULT there is no such clause to move it to, so it stays a
  // future and is reported. Unlike tables, fields default to PERMISSIONS FULL, and once the
  // operations differ the FULL ones are listed too. Spacing is compared exactly, hence the two
  // blanks before ALWAYS.
  expect_cases({
      {"DEFINE FIELD a ON t TYPE option<object> FLEXIBLE", "DEFINE FIELD a ON t TYPE option<object> PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t TYPE array<object> FLEXIBLE",
       "DEFINE FIELD a ON t TYPE array<object> FLEXIBLE PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t TYPE string FLEXIBLE", "DEFINE FIELD a ON t TYPE string PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t FLEXIBLE", "DEFINE FIELD a ON t PERMISSIONS FULL", {}},
      {"DEFINE FIELD a.id.b ON t VALUE (1)", "DEFINE FIELD a.id.b ON t VALUE 1 PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t VALUE <future> { 1 }", "DEFINE FIELD a ON t COMPUTED {1} PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t VALUE (<future> { 1 })", "DEFINE FIELD a ON t COMPUTED {1} PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t VALUE [<future> { 1 }]", "DEFINE FIELD a ON t VALUE [<future> ( 1 )] PERMISSIONS FULL",
       {IssueKind::IncompatibleFuture}},
      {"DEFINE FIELD a ON t DEFAULT ALWAYS 1 VALUE $value READONLY",
       "DEFINE FIELD a ON t DEFAULT  ALWAYS 1 READONLY VALUE $value PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t DEFAULT <future> { 1 }", "DEFINE FIELD a ON t DEFAULT <future> ( 1 ) PERMISSIONS FULL",
       {IssueKind::IncompatibleFuture}},
      {"DEFINE FIELD a ON t ASSERT $value > 0 COMMENT 'x'",
       "DEFINE FIELD a ON t ASSERT ($value > 0) COMMENT 'x' PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t TYPE record<b> REFERENCE ON DELETE CASCADE",
       "DEFINE FIELD a ON t TYPE record<b> REFERENCE ON DELETE CASCADE PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t TYPE record<b> REFERENCE ON DELETE THEN 1",
       "DEFINE FIELD a ON t TYPE record<b> REFERENCE ON DELETE THEN 1 PERMISSIONS FULL", {}},
      {"DEFINE FIELD a ON t PERMISSIONS NONE", "DEFINE FIELD a ON t PERMISSIONS NONE", {}},
      {"DEFINE FIELD a ON t PERMISSIONS FOR select FULL FOR create, update NONE",
       "DEFINE FIELD a ON t PERMISSIONS FOR create NONE FOR select FULL FOR update NONE", {}},
  });
}

// Builds the statement by hand so that delete alone differs from the other permissions. The
// difference is enough to leave the short PERMISSIONS FULL form, yet the per-operation list still
// names just create, select and update.
TEST(MigrationDefinitions, FieldPermissionsNeverWriteDelete) {
  sql::DefineFieldStatement field;
  field.name.parts.push_back(sql::Part::field("a"));
  field.what = "t";
  field.permissions.del = sql::Permission::none();
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  {
    // The inner scope matters: text after the last newline stays in the pass until it is
    // destroyed, so reading the output before the closing brace would give an empty string here.
    MigrationPass pass(issues, out, origin);
    ASSERT_TRUE(pass.write_define_field(field).has_value());
  }
  EXPECT_EQ(out, "DEFINE FIELD a ON t PERMISSIONS FOR create FULL FOR select FULL FOR update FULL");
}

// Checks the predicate behind the FLEXIBLE rule directly. It looks through arrays, sets, unions
// and literal arrays for an object kind: set<array<object>> passes after two steps inward, and [{
// a: int }, string] passes on its first element. option<object> and any are refused.
TEST(MigrationDefinitions, FlexibleKinds) {
  // A kind that fails to parse makes value() throw, so a typo in the table shows up as a failed
  // test and not as a false result.
  auto kind = [](const char* text) { return syn::kind(text).value(); };
  struct KindCase {
    const char* kind;
    bool flexible;
  };
  for (const auto& c : std::vector<KindCase>{{"object", true},
                                            {"array<object>", true},
                                            {"set<array<object>>", true},
                                            {"string | object", true},
                                            {"option<object>", false},
                                            {"string", false},
                                            {"array<string>", false},
                                            {"{ a: int }", true},
                                            {"[{ a: int }, string]", true},
                                            {"[string]", false},
                                            {"any", false}})
    EXPECT_EQ(kind_allows_flexible(kind(c.kind)), c.flexible) << c.kind;
}

// SEARCH becomes FULLTEXT silently when nothing is lost; a cache or order setting has no place in
// the new form, so it is dropped and raises SearchIndex. A bare BM25 gets its parameters written
// out as 1.2 and 0.75.
TEST(MigrationDefinitions, Indexes) {
  // An HNSW index is written with its defaults filled in. In the expected text M0 24 is twice M
  // 12, and LM 0.4024 equals 1/ln(12), so a changed default for M would alter all three numbers.
  expect_cases({
      {"DEFINE INDEX i ON t FIELDS a, b.c UNIQUE", "DEFINE INDEX i ON t FIELDS a, b.c UNIQUE", {}},
      {"DEFINE INDEX i ON t FIELDS a.id.b, c[0]", "DEFINE INDEX i ON t FIELDS a.id.b, c[0]", {}},
      {"DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER simple BM25(1.2,0.75) HIGHLIGHTS",
       "DEFINE INDEX i ON t FIELDS a FULLTEXT ANALYZER simple BM25(1.2,0.75) HIGHLIGHTS", {}},
      {"DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER simple VS", "DEFINE INDEX i ON t FIELDS a FULLTEXT ANALYZER simple VS",
       {}},
      {"DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER simple BM25 POSTINGS_CACHE 200",
       "DEFINE INDEX i ON t FIELDS a FULLTEXT ANALYZER simple BM25(1.2,0.75)", {IssueKind::SearchIndex}},
      {"DEFINE INDEX i ON t FIELDS a HNSW DIMENSION 3 CONCURRENTLY",
       "DEFINE INDEX i ON t FIELDS a HNSW DIMENSION 3 DIST EUCLIDEAN TYPE F32 EFC 150 M 12 M0 24 LM "
       "0.40242960438184466f CONCURRENTLY",
       {}},
      {"DEFINE INDEX i ON t FIELDS a COMMENT 'x' DEFER", "DEFINE INDEX i ON t FIELDS a COMMENT 'x'", {}},
  });
  // The dropped DOC_IDS_ORDER makes this index raise an issue, whose message, severity and span
  // are checked below.
  Migrated m = migrate("DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER simple BM25 DOC_IDS_ORDER 7");
  // Stops the test when the count is wrong, because the lines below index into the vector.
  ASSERT_EQ(m.issues.size(), 1u);
  EXPECT_EQ(m.issues[0].error,
            "The `SEARCH` index has been renamed to `FULLTEXT` and some of it's parameters have been removed");
  EXPECT_EQ(m.issues[0].severity, IssueSeverity::UnlikelyBreak);
  // Positions refer to the written text, not the input. "DEFINE INDEX i ON t FIELDS a" takes 28
  // characters, so column 29 is the blank before FULLTEXT, and the 40 characters of the span
  // include that blank.
  EXPECT_EQ(m.issues[0].location->location.column, 29u);
  EXPECT_EQ(m.issues[0].location->length, std::string(" FULLTEXT ANALYZER simple BM25(1.2,0.75)").size());

  // An M-tree index is kept as MTREE with its defaults spelled out, since the pass picks no
  // replacement for it. That is why the severity is WillBreak here and only UnlikelyBreak for the
  // renamed search index.
  m = migrate("DEFINE INDEX i ON t FIELDS a MTREE DIMENSION 3");
  EXPECT_EQ(m.text,
            "DEFINE INDEX i ON t FIELDS a MTREE DIMENSION 3 DIST EUCLIDEAN TYPE F64 CAPACITY 40 DOC_IDS_ORDER 100 "
            "DOC_IDS_CACHE 100 MTREE_CACHE 100");
  ASSERT_EQ(m.issues.size(), 1u);
  EXPECT_EQ(m.issues[0].error, "Found use of deprecated `MTREE` index");
  EXPECT_EQ(m.issues[0].severity, IssueSeverity::WillBreak);
  EXPECT_EQ(m.issues[0].kind, IssueKind::MtreeIndex);
}

// A function body is migrated like any other block, so the math::max inside it is still reported.
// Blocks lose the semicolon after their last statement, and comparisons gain parentheses.
TEST(MigrationDefinitions, EventsParamsAndFunctions) {
  // The future in DEFINE PARAM is written as plain ( 1 ) without an issue, so a parameter's value
  // does not count as a stored position, unlike the DEFAULT of a field.
  expect_cases({
      {"DEFINE EVENT e ON t WHEN $before != $after THEN (CREATE log), (CREATE log2) COMMENT 'c'",
       "DEFINE EVENT e ON t WHEN ($before != $after) THEN (CREATE log), (CREATE log2) COMMENT 'c'", {}},
      {"DEFINE PARAM $p VALUE 1 PERMISSIONS NONE", "DEFINE PARAM $p VALUE 1 PERMISSIONS NONE", {}},
      {"DEFINE PARAM OVERWRITE $p VALUE <future> { 1 } COMMENT 'c'",
       "DEFINE PARAM OVERWRITE $p VALUE ( 1 ) COMMENT 'c' PERMISSIONS FULL", {}},
      {"DEFINE FUNCTION fn::a::b($x: int, $y: string) { RETURN $x; } COMMENT 'c' PERMISSIONS WHERE true",
       "DEFINE FUNCTION fn::a::b($x:int,$y:string){RETURN $x} COMMENT 'c' PERMISSIONS WHERE true", {}},
      {"DEFINE FUNCTION IF NOT EXISTS fn::f() -> int { math::max([]) }",
       "DEFINE FUNCTION IF NOT EXISTS fn::f()-> int{math::max([])} PERMISSIONS FULL", {IssueKind::FunctionMathMax}},
  });
}

// Whether the access can issue tokens decides the output. A URL or an RS256 public key can only
// verify, so no issuer and no token duration are written. HS512 signs and verifies with the same
// key, so that key is repeated under WITH ISSUER and the token duration defaults to 1h.
TEST(MigrationDefinitions, Accesses) {
  // A bearer access also gets a grant duration, by default 4w2d, which is 30 days. The doubled
  // blanks after ACCESS and around OVERWRITE are part of the expected bytes.
  expect_cases({
      {"DEFINE ACCESS a ON DATABASE TYPE JWT URL 'https://x' AUTHENTICATE true",
       "DEFINE ACCESS  a ON DATABASE TYPE JWT URL 'https://x' AUTHENTICATE true DURATION FOR SESSION NONE", {}},
      {"DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM RS256 KEY 'pub' DURATION FOR SESSION 1h",
       "DEFINE ACCESS  a ON DATABASE TYPE JWT ALGORITHM RS256 KEY 'pub' DURATION FOR SESSION 1h", {}},
      {"DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k' DURATION FOR SESSION 1h",
       "DEFINE ACCESS  a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k' DURATION FOR TOKEN 1h, FOR "
       "SESSION 1h",
       {}},
      {"DEFINE ACCESS OVERWRITE a ON DATABASE TYPE BEARER FOR RECORD",
       "DEFINE ACCESS  OVERWRITE  a ON DATABASE TYPE BEARER FOR RECORD DURATION FOR GRANT 4w2d, FOR TOKEN 1h, FOR "
       "SESSION NONE",
       {}},
  });
  // A record access with its own HS256 key gets the same issuer treatment, and durations given in
  // the input replace the defaults.
  Migrated m = migrate(
      "DEFINE ACCESS a ON DATABASE TYPE RECORD SIGNUP (CREATE user) SIGNIN (SELECT * FROM user) WITH JWT ALGORITHM "
      "HS256 KEY 'k' DURATION FOR TOKEN 1h, FOR SESSION 2h");
  EXPECT_EQ(m.text,
            "DEFINE ACCESS  a ON DATABASE TYPE RECORD SIGNUP (CREATE user) SIGNIN (SELECT * FROM user) WITH JWT "
            "ALGORITHM HS256 KEY 'k' WITH ISSUER KEY 'k' DURATION FOR TOKEN 1h, FOR SESSION 2h");
}

// GRAPHQL AUTO expands to a setting for tables and one for functions. In DEFINE API, the word API
// precedes an action's settings only when that action has middleware or permissions, so FOR
// get,post goes straight on to THEN.
TEST(MigrationDefinitions, ConfigsAndApis) {
  expect_cases({
      {"DEFINE CONFIG GRAPHQL AUTO", "DEFINE CONFIG  GRAPHQL TABLES AUTO FUNCTIONS AUTO", {}},
      {"DEFINE CONFIG API MIDDLEWARE api::req::max_body(1, 2), api::res::headers(3, 4) PERMISSIONS FULL",
       "DEFINE CONFIG API MIDDLEWARE api::req::max_body(1, 2), api::res::headers(3, 4) PERMISSIONS FULL", {}},
      {"DEFINE API '/a' FOR get, post THEN { 1 }", "DEFINE API '/a' FOR get,post THEN {1}", {}},
      {"DEFINE API IF NOT EXISTS '/a' FOR any MIDDLEWARE api::timeout(1s) THEN { 1 } FOR get PERMISSIONS NONE THEN { 2 }",
       "DEFINE API  IF NOT EXISTS '/a' FOR any API MIDDLEWARE api::timeout(1s) THEN {1} FOR get API PERMISSIONS NONE "
       "THEN {2}",
       {}},
  });
}

// Only clauses present in the input are written, with no defaults added as DEFINE TABLE does, and
// they follow a fixed order: type, schema, comment, changefeed, permissions.
TEST(MigrationDefinitions, AlterTable) {
  // Removing a changefeed is spelled DROP CHANGEFEED, while removing a comment keeps COMMENT NONE.
  // Operations not named under PERMISSIONS count as NONE, so naming select FULL alone yields the
  // three NONE entries and omits select.
  expect_cases({
      {"ALTER TABLE t COMMENT NONE", "ALTER TABLE  t COMMENT NONE", {}},
      {"ALTER TABLE t CHANGEFEED NONE", "ALTER TABLE  t DROP CHANGEFEED", {}},
      {"ALTER TABLE IF EXISTS t COMMENT 'x' CHANGEFEED 1h INCLUDE ORIGINAL SCHEMAFULL TYPE NORMAL DROP",
       "ALTER TABLE IF EXISTS  t TYPE NORMAL SCHEMAFULL COMMENT 'x' CHANGEFEED 1h INCLUDE ORIGINAL", {}},
      {"ALTER TABLE t SCHEMALESS PERMISSIONS FOR select FULL",
       "ALTER TABLE  t SCHEMALESS PERMISSIONS FOR create NONE FOR update NONE FOR delete NONE", {}},
  });
}

// Covers the entry point that takes one definition and a pass supplied by the caller, outside
// write_statement. The body must still go through the renaming, as type::is::int turning into
// type::is_int proves.
TEST(MigrationDefinitions, ExportAdapterWritesFunctionsInTheNewSyntax) {
  sql::Query q = parse_ok("DEFINE FUNCTION fn::f($a: int) { type::is::int($a) }");
  // The pointer refers into q, so the query must stay alive until the definition has been written.
  const auto* def = q.statements.at(0).get<sql::DefineStatement>()->get<sql::DefineFunctionStatement>();
  ASSERT_NE(def, nullptr);
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin = test_origin();
  {
    MigrationPass pass(issues, out, origin);
    ASSERT_TRUE(export_v3_write_definition(pass, *def).has_value());
  }
  EXPECT_EQ(out, "DEFINE FUNCTION fn::f($a:int){type::is_int($a)} PERMISSIONS FULL");
}

}  // namespace
}  // namespace qlr::engine::kvs::test
