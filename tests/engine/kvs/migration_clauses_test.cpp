// Data clauses, RETURN clauses, projections, SELECT, IF, LIVE, INFO and
// table views in the 3.0 syntax.
#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "migration_harness.h"

namespace qlr::engine::kvs::test {
namespace {

// Each row holds the source text, the text expected after migration and the issues expected, where
// {} means none. Spacing is compared too: a SET list is joined with a comma and a space, and so is
// the input of ON DUPLICATE KEY UPDATE, but the latter comes out as a = 1,b += 2.
TEST(MigrationClauses, DataClauses) {
  expect_cases({
      {"UPDATE t SET a = 1, b += 2", "UPDATE t SET a = 1, b += 2", {}},
      {"UPDATE t UNSET a, b.c", "UPDATE t UNSET a, b.c", {}},
      {"UPDATE t MERGE {a: 1}", "UPDATE t MERGE {a:1}", {}},
      {"UPDATE t PATCH [{op: 'add', path: 'a', value: 1}]", "UPDATE t PATCH [{op:'add',path:'a',value:1}]", {}},
      {"UPDATE t REPLACE {a: 1}", "UPDATE t REPLACE {a:1}", {}},
      {"UPDATE t CONTENT {a: 1}", "UPDATE t CONTENT {a:1}", {}},
      {"INSERT INTO t (a, b) VALUES (1, 2), (3, 4) ON DUPLICATE KEY UPDATE a = 1, b += 2",
       "INSERT INTO t (a,b) VALUES (1,2),(3,4) ON DUPLICATE KEY UPDATE a = 1,b += 2", {}},
      {"INSERT INTO t {a: 1}", "INSERT INTO t {a:1}", {}},
  });
}

// Where the value would be stored, the cast stays, its block turns into parentheses and one issue
// is reported. In a WHERE condition nothing is stored, so the cast is dropped, leaving ( true ),
// and no issue is raised.
TEST(MigrationClauses, StoredPositionsReportFutures) {
  expect_cases({
      {"UPDATE t SET a = <future> { 1 }", "UPDATE t SET a = <future> ( 1 )", {IssueKind::IncompatibleFuture}},
      {"UPDATE t CONTENT {a: <future> { 1 }}", "UPDATE t CONTENT {a:<future> ( 1 )}",
       {IssueKind::IncompatibleFuture}},
      {"INSERT INTO t (a) VALUES (<future> { 1 })", "INSERT INTO t (a) VALUES (<future> ( 1 ))",
       {IssueKind::IncompatibleFuture}},
      // A single value follows the statement's flags: INSERT stores futures.
      {"INSERT INTO t {a: <future> { 1 }}", "INSERT INTO t {a:<future> ( 1 )}", {IssueKind::IncompatibleFuture}},
      {"UPDATE t SET a = 1 WHERE <future> { true }", "UPDATE t SET a = 1 WHERE ( true )", {}},
      {"SELECT * FROM t WHERE <future> { true }", "SELECT * FROM t WHERE ( true )", {}},
  });
}

// NONE, NULL, DIFF, AFTER and BEFORE are keywords here, not fields, and are written back bare.
// That is why a field whose value is NONE needs the different form checked at the end of this
// test.
TEST(MigrationClauses, ReturnClauses) {
  expect_cases({
      {"CREATE t RETURN NONE", "CREATE t RETURN NONE", {}},
      {"CREATE t RETURN NULL", "CREATE t RETURN NULL", {}},
      {"CREATE t RETURN DIFF", "CREATE t RETURN DIFF", {}},
      {"UPDATE t RETURN AFTER", "UPDATE t RETURN AFTER", {}},
      {"DELETE t RETURN BEFORE", "DELETE t RETURN BEFORE", {}},
      {"CREATE t RETURN a, b AS c", "CREATE t RETURN a,b AS c", {}},
      {"CREATE t RETURN *", "CREATE t RETURN *", {}},
      // VALUE keeps the expression's canonical text: no issue from inside it.
      {"CREATE t RETURN VALUE a[0]", "CREATE t RETURN VALUE a[0]", {}},
  });
  // A first field that begins with NONE is parenthesised.
  sql::CreateStatement create;
  // The statement is assembled by hand because the text RETURN NONE would be read as the keyword,
  // as in the first row above.
  create.what.push_back(sql::Value::table("t"));
  sql::Output out;
  out.kind = sql::Output::Kind::Fields;
  out.fields.fields.push_back(sql::Field::single(sql::Value::none()));
  // Parsing a small RETURN statement and lifting out its expression is how the field x is obtained
  // without building it by hand.
  out.fields.fields.push_back(sql::Field::single(parse_ok("RETURN x").statements[0].get<sql::OutputStatement>()->what));
  create.output = out;
  std::vector<MigrationIssue> issues;
  std::string text;
  std::vector<sql::Value> origin;
  {
    // The pass is given issues, text and origin, which are declared outside this scope so that
    // they outlive it; the scope ends the pass before text is compared.
    MigrationPass pass(issues, text, origin);
    ASSERT_TRUE(pass.write_create(create).has_value());
  }
  // Without the parentheses the output would begin RETURN NONE and read as the keyword. Only the
  // first field needs them, so x stays bare.
  EXPECT_EQ(text, "CREATE t RETURN (NONE), x");
}

// Some clauses change or vanish: SPLIT a is dropped when GROUP BY is present, while SPLIT a, b
// alone becomes SPLIT ON a,b; PARALLEL and TEMPFILES disappear. A comparison in WHERE gains
// parentheses, and a date-only VERSION gains a midnight UTC time. The last row shows that an issue
// can be reported for text that comes out unchanged, here for .id inside a path.
TEST(MigrationClauses, Select) {
  expect_cases({
      {"SELECT * FROM t", "SELECT * FROM t", {}},
      {"SELECT VALUE a FROM ONLY t:1", "SELECT VALUE a FROM ONLY t:1", {}},
      {"SELECT a AS b, c FROM t, u", "SELECT a AS b,c FROM t, u", {}},
      {"SELECT * OMIT a, b FROM t", "SELECT * OMIT a,b FROM t", {}},
      {"SELECT * FROM t WITH NOINDEX", "SELECT * FROM t WITH NOINDEX", {}},
      {"SELECT * FROM t WITH INDEX a, b", "SELECT * FROM t WITH INDEX a,b", {}},
      {"SELECT * FROM t SPLIT a GROUP BY b", "SELECT * FROM t GROUP BY b", {}},
      {"SELECT * FROM t SPLIT a, b", "SELECT * FROM t SPLIT ON a,b", {}},
      {"SELECT count() FROM t GROUP ALL", "SELECT count() FROM t GROUP ALL", {}},
      {"SELECT * FROM t ORDER BY RAND()", "SELECT * FROM t ORDER BY RAND()", {}},
      {"SELECT * FROM t ORDER BY a COLLATE NUMERIC DESC, b", "SELECT * FROM t ORDER BY a COLLATE NUMERIC DESC, b", {}},
      {"SELECT * FROM t WHERE a > 1 LIMIT 5 START 2 FETCH a, b TIMEOUT 1s PARALLEL TEMPFILES EXPLAIN FULL",
       "SELECT * FROM t WHERE (a > 1) LIMIT 5 START 2 FETCH a, b TIMEOUT 1s EXPLAIN FULL", {}},
      {"SELECT * FROM t VERSION d'2020-01-01'", "SELECT * FROM t VERSION d'2020-01-01T00:00:00Z'", {}},
      {"SELECT a.id.b AS x FROM t", "SELECT a.id.b AS x FROM t", {IssueKind::IdField}},
  });
}

// The brace form loses the spaces inside its blocks. The THEN form keeps END and a trailing space
// after it, which the exact comparison requires. A braced branch inside the THEN form, as in the
// last row, does not switch the statement to the brace form.
TEST(MigrationClauses, IfForms) {
  expect_cases({
      {"IF a { 1 } ELSE { 2 }", "IF a {1} ELSE {2}", {}},
      {"IF a { 1 } ELSE IF b { 2 }", "IF a {1} ELSE IF b {2}", {}},
      {"IF a THEN 1 ELSE 2 END", "IF a THEN 1 ELSE 2 END ", {}},
      {"IF a THEN 1 ELSE IF b THEN 2 END", "IF a THEN 1 ELSE IF b THEN 2 END ", {}},
      {"IF a THEN { 1 } ELSE 2 END", "IF a THEN {1} ELSE 2 END ", {}},
  });
}

// The short NS and DB come out as NAMESPACE and DATABASE. A table named like a keyword keeps its
// backticks, since a bare select would not read as a name.
TEST(MigrationClauses, LiveAndInfo) {
  expect_cases({
      {"LIVE SELECT * FROM t WHERE a = 1 FETCH b", "LIVE SELECT * FROM t WHERE (a = 1) FETCH b", {}},
      {"LIVE SELECT VALUE a FROM t", "LIVE SELECT VALUE a FROM t", {}},
      {"INFO FOR ROOT", "INFO FOR ROOT", {}},
      {"INFO FOR NS", "INFO FOR NAMESPACE", {}},
      {"INFO FOR DB", "INFO FOR DATABASE", {}},
      {"INFO FOR DB STRUCTURE", "INFO FOR DATABASE STRUCTURE", {}},
      {"INFO FOR TABLE t VERSION d'2020-01-01' STRUCTURE",
       "INFO FOR TABLE t VERSION d'2020-01-01T00:00:00Z' STRUCTURE", {}},
      {"INFO FOR TABLE `select`", "INFO FOR TABLE `select`", {}},
  });
}

// Defaults left out of the source are written explicitly: TYPE ANY and SCHEMALESS before the view,
// PERMISSIONS NONE after it. The view has its own spacing: its tables are joined as t,u, where a
// plain SELECT gives t, u.
TEST(MigrationClauses, TableViews) {
  expect_cases({
      {"DEFINE TABLE v AS SELECT a, b FROM t, u WHERE x GROUP BY a, b",
       "DEFINE TABLE v TYPE ANY SCHEMALESS AS SELECT a,b FROM t,u WHERE x GROUP BY a,b PERMISSIONS NONE", {}},
      {"DEFINE TABLE v AS SELECT count() FROM t GROUP ALL",
       "DEFINE TABLE v TYPE ANY SCHEMALESS AS SELECT count() FROM t GROUP ALL PERMISSIONS NONE", {}},
  });
}

}  // namespace
}  // namespace qlr::engine::kvs::test
