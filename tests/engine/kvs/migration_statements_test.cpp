// Data statements, RETURN, LET, ANALYZE, ACCESS, expressions, record-id
// keys and ranges, and the sub-statements of subqueries; and that the
// output of constructs both dialects share reads back to itself.
#include <gtest/gtest.h>

#include "engine/sql/syntax/field.h"
#include "engine/sql/value/thing.h"
#include "migration_harness.h"

namespace qlr::engine::kvs::test {
namespace {

// Target, index and object lists are written with bare commas, while conditions gain parentheses
// around comparisons. Blanks are compared exactly, including the doubled one before ONLY in CREATE
// and RELATE.
TEST(MigrationStatements, DataStatements) {
  // UPDATE and UPSERT are written without their TIMEOUT, PARALLEL and EXPLAIN clauses, whereas
  // CREATE, DELETE, INSERT and RELATE keep their timeout. In RELATE the two ends and a parameter
  // used as the edge are put in parentheses; an edge given as a table or record id is not.
  expect_cases({
      {"UPDATE a, b SET a = 1 WHERE x = 1 TIMEOUT 1s PARALLEL EXPLAIN", "UPDATE a,b SET a = 1 WHERE (x = 1)", {}},
      {"UPDATE ONLY a:1 WITH NOINDEX RETURN AFTER", "UPDATE ONLY a:1 WITH NOINDEX RETURN AFTER", {}},
      {"UPSERT a WITH INDEX i, j MERGE {x: 1} TIMEOUT 2s", "UPSERT a WITH INDEX i,j MERGE {x:1}", {}},
      {"CREATE ONLY a:1 CONTENT {a: 1} TIMEOUT 5s", "CREATE  ONLY a:1 CONTENT {a:1} TIMEOUT 5s", {}},
      {"CREATE a, b SET x = 1 RETURN NONE", "CREATE a,b SET x = 1 RETURN NONE", {}},
      {"DELETE a WHERE x RETURN BEFORE TIMEOUT 1s", "DELETE a WHERE x RETURN BEFORE TIMEOUT 1s", {}},
      {"DELETE ONLY a:1, b WITH NOINDEX EXPLAIN FULL", "DELETE ONLY a:1,b WITH NOINDEX EXPLAIN FULL", {}},
      {"INSERT RELATION IGNORE INTO t {a: 1} RETURN AFTER TIMEOUT 1s",
       "INSERT RELATION IGNORE INTO t {a:1} RETURN AFTER TIMEOUT 1s", {}},
      {"INSERT [{a: 1}, {a: 2}]", "INSERT [{a:1},{a:2}]", {}},
      {"RELATE a:1->likes->b:2 UNIQUE SET x = 1 RETURN NONE TIMEOUT 1s",
       "RELATE (a:1) -> likes -> (b:2) UNIQUE SET x = 1 RETURN NONE TIMEOUT 1s", {}},
      {"RELATE a:1->$e->b:2", "RELATE (a:1) -> ($e) -> (b:2)", {}},
      {"RELATE ONLY a:1->likes:x->b:2", "RELATE  ONLY (a:1) -> likes:x -> (b:2)", {}},
  });
}

// Whether a future or closure is a problem depends on whether its value would be stored. The
// writer tracks this with flags that are on for the data clause and off for the condition of
// UPDATE and UPSERT, so the same construct gives an issue on one side of WHERE and none on the
// other.
TEST(MigrationStatements, WhereConditionsAreNotStored) {
  // Outside a stored position the <future> prefix is dropped and only the parenthesised body
  // remains; inside one the prefix stays and is reported. A closure has the same text in both
  // places and differs only in the issue.
  expect_cases({
      {"UPDATE t SET a = <future> { 1 } WHERE <future> { true }", "UPDATE t SET a = <future> ( 1 ) WHERE ( true )",
       {IssueKind::IncompatibleFuture}},
      {"UPSERT a SET x = |$a: int| $a WHERE |$b: int| $b",
       "UPSERT a SET x = |$a: <int>|( $a ) WHERE |$b: <int>|( $b )", {IssueKind::StoredClosure}},
      // DELETE keeps the statement's flags in its condition.
      {"DELETE t WHERE <future> { true }", "DELETE t WHERE <future> ( true )", {IssueKind::IncompatibleFuture}},
      {"RELATE a:1->e->b:1 SET f = |$a: int| $a", "RELATE (a:1) -> e -> (b:1) SET f = |$a: <int>|( $a )",
       {IssueKind::StoredClosure}},
      // A stored value stores what it holds: the closure's issue comes first.
      {"UPDATE t SET f = <future> { |$a: int| $a }", "UPDATE t SET f = <future> ( |$a: <int>|( $a ) )",
       {IssueKind::StoredClosure, IssueKind::IncompatibleFuture}},
      // CREATE stores closures only in its data clause.
      {"CREATE t SET f = 1 RETURN |$a: int| $a", "CREATE t SET f = 1 RETURN |$a: <int>|( $a )", {}},
      {"RETURN <future> { 1 }", "RETURN ( 1 )", {}},
  });
}

// Mostly statements whose text stays as it is, apart from spacing. BEGIN and COMMIT produce an
// empty string, so a caller that joins statements must expect empty ones.
TEST(MigrationStatements, ReturnLetAnalyzeAndOthers) {
  expect_cases({
      {"RETURN 1 FETCH a, b", "RETURN 1 FETCH a, b", {}},
      {"LET $x: int = 1", "LET $x:int = 1", {}},
      {"LET $x = a.b", "LET $x = a.b", {}},
      {"THROW 'x'", "THROW 'x'", {}},
      {"KILL u'0189d6e3-8eac-703a-9a48-d9faa78b44b9'", "KILL u'0189d6e3-8eac-703a-9a48-d9faa78b44b9'", {}},
      {"FOR $x IN [1, 2] { CREATE a; BREAK; CONTINUE; }", "FOR $x IN [1,2] {CREATE a; BREAK; CONTINUE}", {}},
      {"SLEEP 1s", "SLEEP 1s", {}},
      {"USE NS a DB b", "USE NS a DB b", {}},
      {"OPTION IMPORT", "OPTION IMPORT", {}},
      {"REMOVE TABLE IF EXISTS a", "REMOVE TABLE IF EXISTS a", {}},
      {"REBUILD INDEX i ON t", "REBUILD INDEX i ON t", {}},
      {"BEGIN", "", {}},
      {"COMMIT", "", {}},
  });
  // ANALYZE is copied unchanged and reported as removed. The span is the whole statement, and
  // "ANALYZE INDEX idx ON t" has 22 characters.
  Migrated m = migrate("ANALYZE INDEX idx ON t");
  EXPECT_EQ(m.text, "ANALYZE INDEX idx ON t");
  ASSERT_EQ(m.issues.size(), 1u);
  EXPECT_EQ(m.issues[0].kind, IssueKind::AnalyzeStatement);
  EXPECT_EQ(m.issues[0].severity, IssueSeverity::WillBreak);
  EXPECT_EQ(m.issues[0].error, "Found use of `ANALYZE` statement which has been removed");
  EXPECT_EQ(m.issues[0].location->length, 22u);
}

// The ON clause is written only when the input names a base, so ACCESS ac SHOW ALL does not gain
// one. A comparison in REVOKE gets parentheses like any other.
TEST(MigrationStatements, AccessStatements) {
  expect_cases({
      {"ACCESS ac ON DATABASE GRANT FOR USER bob", "ACCESS ac ON DATABASE GRANT FOR USER bob", {}},
      {"ACCESS ac GRANT FOR RECORD a:1", "ACCESS ac GRANT FOR RECORD a:1", {}},
      {"ACCESS ac SHOW ALL", "ACCESS ac SHOW ALL", {}},
      {"ACCESS ac SHOW GRANT abc", "ACCESS ac SHOW GRANT abc", {}},
      {"ACCESS ac REVOKE WHERE x = 1", "ACCESS ac REVOKE WHERE (x = 1)", {}},
      {"ACCESS ac PURGE EXPIRED, REVOKED", "ACCESS ac PURGE EXPIRED, REVOKED", {}},
      {"ACCESS ac PURGE REVOKED FOR 1d", "ACCESS ac PURGE REVOKED FOR 1d", {}},
  });
}

// Binary expressions are written with their grouping made explicit, so 1 + 2 * 3 becomes (1 + (2 *
// 3)) and keeps its meaning without relying on precedence.
TEST(MigrationStatements, Expressions) {
  // The four match operators are left in place and reported, as the pass offers no replacement;
  // CONTAINS shows that other operators on strings raise nothing.
  expect_cases({
      {"RETURN -a", "RETURN -(a)", {}},
      {"RETURN !a", "RETURN !(a)", {}},
      {"RETURN 1 + 2 * 3", "RETURN (1 + (2 * 3))", {}},
      {"RETURN a ~ 'x'", "RETURN (a ~ 'x')", {IssueKind::LikeOperator}},
      {"RETURN a !~ 'x'", "RETURN (a !~ 'x')", {IssueKind::LikeOperator}},
      {"RETURN a *~ 'x'", "RETURN (a *~ 'x')", {IssueKind::LikeOperator}},
      {"RETURN a ?~ 'x'", "RETURN (a ?~ 'x')", {IssueKind::LikeOperator}},
      {"RETURN a CONTAINS 'x'", "RETURN (a CONTAINS 'x')", {}},
  });
  // The span covers the operator with the blank on either side, hence length 3. The added
  // parenthesis shifts it: "RETURN (aa" is 10 characters, so the span starts at column 11, one
  // further than in the input.
  Migrated m = migrate("RETURN aa ~ 'x'");
  ASSERT_EQ(m.issues.size(), 1u);
  EXPECT_EQ(m.issues[0].error, "Found usage of removed `~` operator");
  EXPECT_EQ(m.issues[0].severity, IssueSeverity::WillBreak);
  EXPECT_EQ(m.issues[0].location->location.column, 11u);
  EXPECT_EQ(m.issues[0].location->length, 3u);
}

// Projections are joined with bare commas, and an alias may be a path with parts and indexes of
// its own.
TEST(MigrationStatements, Projections) {
  expect_cases({
      {"SELECT VALUE a FROM t", "SELECT VALUE a FROM t", {}},
      {"SELECT a, b FROM t", "SELECT a,b FROM t", {}},
      {"SELECT a AS b.c, d AS e[0] FROM t", "SELECT a AS b.c,d AS e[0] FROM t", {}},
  });
  // Built directly to reach the combination of single and the all field, which must come out as a
  // bare star without the word VALUE.
  sql::Fields all;
  all.single = true;
  all.fields.push_back(sql::Field::all());
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  {
    MigrationPass pass(issues, out, origin);
    ASSERT_TRUE(pass.write_fields(all).has_value());
  }
  EXPECT_EQ(out, "*");
}

// Range bounds keep their exact form: >.. excludes the start, ..= includes the end, and a missing
// bound stays missing. A range ends up in two pairs of parentheses, a plain record id in none.
TEST(MigrationStatements, RecordIdKeysAndRanges) {
  expect_cases({
      {"RETURN a:1>..=5", "RETURN ((a:1>..=5))", {}},
      {"RETURN a:1..", "RETURN ((a:1..))", {}},
      {"RETURN a:..5", "RETURN ((a:..5))", {}},
      {"RETURN a:[1, 'x']..[2]", "RETURN ((a:[1,'x']..[2]))", {}},
      {"RETURN a:`x y`", "RETURN a:`x y`", {}},
      {"RETURN `select`:1", "RETURN `select`:1", {}},
      {"RETURN a:u'0189d6e3-8eac-703a-9a48-d9faa78b44b9'", "RETURN a:u'0189d6e3-8eac-703a-9a48-d9faa78b44b9'", {}},
  });
  // The key writer alone, as the export writes the ids of deleted records.
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  {
    MigrationPass pass(issues, out, origin);
    // The key is written alone, without a table name or colon in front of it.
    ASSERT_TRUE(pass.write_id(sql::Id(int64_t{7})).has_value());
    ASSERT_TRUE(pass.write_str(" ").has_value());
    // An empty object key must still give {} and not an empty string.
    ASSERT_TRUE(pass.write_id(sql::Id(sql::Object())).has_value());
  }
  EXPECT_EQ(out, "7 {}");
}

// Statements in a subquery go through the same writers as top-level ones, so defaults are filled
// in and stored futures are reported there too.
TEST(MigrationStatements, SubStatements) {
  // The subquery contributes exactly one pair of parentheses, as RETURN (1) shows. A mock target
  // such as |t:1| in CREATE raises no issue.
  expect_cases({
      {"RETURN (REBUILD INDEX IF EXISTS idx ON person)", "RETURN (REBUILD INDEX IF EXISTS idx ON person)", {}},
      {"RETURN (REMOVE TABLE a)", "RETURN (REMOVE TABLE a)", {}},
      {"RETURN (DEFINE TABLE t)", "RETURN (DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS NONE)", {}},
      {"RETURN (DEFINE USER u ON ROOT PASSHASH 'x')",
       "RETURN (DEFINE USER u ON ROOT PASSHASH 'x' ROLES VIEWER DURATION FOR TOKEN 1h, FOR SESSION NONE)", {}},
      {"RETURN (SELECT * FROM a SPLIT x GROUP BY y)", "RETURN (SELECT * FROM a GROUP BY y)", {}},
      {"RETURN (CREATE |t:1|)", "RETURN (CREATE |t:1|)", {}},
      {"RETURN (UPDATE t SET a = <future> { 1 })", "RETURN (UPDATE t SET a = <future> ( 1 ))",
       {IssueKind::IncompatibleFuture}},
      {"RETURN (UPSERT a)", "RETURN (UPSERT a)", {}},
      {"RETURN (DELETE a)", "RETURN (DELETE a)", {}},
      {"RETURN (RELATE a:1->e->b:1)", "RETURN (RELATE (a:1) -> e -> (b:1))", {}},
      {"RETURN (INSERT INTO t {a: 1})", "RETURN (INSERT INTO t {a:1})", {}},
      {"RETURN (RETURN 1)", "RETURN (RETURN 1)", {}},
      {"RETURN (1)", "RETURN (1)", {}},
  });
}

// Each input is already spelled as the pass writes it, so migrating must change nothing. The
// conditions are bare names or parameters, because a comparison without parentheses would gain
// them and no longer match.
TEST(MigrationStatements, SharedConstructsReadBackToThemselves) {
  for (const char* text : {
           "SELECT a,b AS c FROM t WHERE a ORDER BY a DESC LIMIT 5 START 2 FETCH a",
           "UPDATE a,b SET a = 1, b += 2 WHERE x RETURN AFTER",
           "INSERT INTO t (a,b) VALUES (1,2),(3,4) ON DUPLICATE KEY UPDATE a = 1,b += 2",
           "CREATE t SET x = [1,{y:'z'}] RETURN NONE",
           "DELETE a WHERE x RETURN BEFORE TIMEOUT 1s",
           "IF a {1} ELSE {2}",
           "LET $x:int = [1,2]",
           "DEFINE TABLE t TYPE NORMAL SCHEMAFULL COMMENT 'c' PERMISSIONS FOR create NONE FOR select NONE FOR update "
           "WHERE a FOR delete NONE",
           "DEFINE FIELD a ON t TYPE array<object> FLEXIBLE DEFAULT 1 ASSERT $value PERMISSIONS FULL",
           "DEFINE EVENT e ON t WHEN $before THEN (CREATE log)",
           "DEFINE PARAM $p VALUE [1,2] PERMISSIONS NONE",
           "DEFINE INDEX i ON t FIELDS a, b.c UNIQUE",
           "ACCESS ac ON DATABASE REVOKE WHERE x",
       }) {
    Migrated once = migrate(text);
    EXPECT_EQ(once.text, text);
    // Stops before the second migration, which would otherwise report a parse failure again in a
    // less direct way.
    ASSERT_TRUE(parses(once.text)) << once.text;
    // Migrating twice gives the same text as migrating once, so running the pass over its own
    // output does no harm for these forms.
    EXPECT_EQ(migrate(once.text).text, once.text);
  }
}

// Names that need escaping keep it wherever the pass writes them, so the
// rewritten text names the same tables, fields and parameters.
TEST(MigrationStatements, EscapedNamesReadBack) {
  struct Case {
    const char* input;
    const char* output;
  };
  // Escaping depends on where a name stands. The key select stays bare in an object literal but is
  // quoted in a destructuring, and c-d takes double quotes as an object key while b-c takes
  // backticks as a field. The parameter $value is quoted when defined.
  for (const auto& c : std::vector<Case>{
           {"DEFINE FIELD `a-b`.c ON `t-x` TYPE string", "DEFINE FIELD `a-b`.c ON `t-x` TYPE string PERMISSIONS FULL"},
           {"DEFINE INDEX `i-x` ON `t-x` FIELDS `a-b`, c", "DEFINE INDEX `i-x` ON `t-x` FIELDS `a-b`, c"},
           {"DEFINE FUNCTION fn::`a-b`($`x-y`: int) { 1 }", "DEFINE FUNCTION fn::`a-b`($`x-y`:int){1} PERMISSIONS FULL"},
           {"DEFINE PARAM $value VALUE 1", "DEFINE PARAM $`value` VALUE 1 PERMISSIONS FULL"},
           {"LET $`a-b` = {`c-d`: 1, select: 2}", "LET $`a-b` = {\"c-d\":1,select:2}"},
           {"SELECT a AS `x-y`.`z w` FROM `t-x` WITH INDEX `i-x`", "SELECT a AS `x-y`.`z w` FROM `t-x` WITH INDEX `i-x`"},
           {"RETURN a.{`b-c`, select: x}", "RETURN a.{`b-c`,`select`:x}"},
           {"RETURN fn::`a-b`(`t-x`:`k y`)", "RETURN fn::`a-b`(`t-x`:`k y`)"},
           {"ACCESS `a-b` GRANT FOR USER `u-x`", "ACCESS `a-b` GRANT FOR USER `u-x`"},
       }) {
    Migrated m = migrate(c.input);
    EXPECT_EQ(m.text, c.output) << c.input;
    // An exact match alone could pin text the parser rejects, so the output is also parsed.
    EXPECT_TRUE(parses(m.text)) << m.text;
  }
}

}  // namespace
}  // namespace qlr::engine::kvs::test
