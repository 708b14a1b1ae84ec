// Values, idioms, blocks, futures, closures and mocks as the pass writes
// them, with the issues they raise and the flags that decide those issues.
#include <gtest/gtest.h>

#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "migration_harness.h"

namespace qlr::engine::kvs::test {
namespace {

// Checks the text and the issues a MigrationPass gives when it writes values back out, and how its
// flags change both. Most cases are rows of a source text, the text it must become and the kinds
// of issue raised, with flags as an optional last argument. The other tests build values by hand,
// or look at an issue's message, severity and position. A pass fills containers owned by its
// caller, and the tests that make one directly let it go out of scope before reading the text.
// Columns count from 1 in the written text.
TEST(MigrationValues, LeafAndCompoundValues) {
  expect_cases({
      {"RETURN NONE", "RETURN NONE", {}},
      {"RETURN [1, 'a', true, NULL]", "RETURN [1,'a',true,NULL]", {}},
      {"RETURN {b: 1, a: {c: 2}}", "RETURN {a:{c:2},b:1}", {}},
      {"RETURN {'x-y': 1}", "RETURN {\"x-y\":1}", {}},
      {"RETURN 1..=5", "RETURN ((1)..=(5))", {}},
      {"RETURN 1>..5", "RETURN ((1)>..(5))", {}},
      {"RETURN ..5", "RETURN (..(5))", {}},
      {"RETURN <int> '1'", "RETURN <int> '1'", {}},
      {"RETURN $x", "RETURN $x", {}},
      {"RETURN person:1", "RETURN person:1", {}},
      {"RETURN person:[1, 'a']", "RETURN person:[1,'a']", {}},
      {"RETURN person:{a: 1}", "RETURN person:{a:1}", {}},
      {"RETURN person:1..5", "RETURN ((person:1..5))", {}},
      {"RETURN person:1>..=5", "RETURN ((person:1>..=5))", {}},
      {"RETURN person:..", "RETURN ((person:..))", {}},
      {"RETURN ml::foo::bar<1.0.0>(1, 2)", "RETURN ml::foo::bar<1.0.0>(1,2)", {}},
      {"RETURN 1 + 2 * 3", "RETURN (1 + (2 * 3))", {}},
  });
}

// Each byte takes two digits, so 0x00 stays visible as 00, and an empty value still gets its
// prefix and quotes. The three writes append to one text, with the space from write_str between
// the two values.
TEST(MigrationValues, BytesAreWrittenInUpperCaseHex) {
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  {
    MigrationPass pass(issues, out, origin);
    ASSERT_TRUE(pass.write_value(sql::Value::bytes({0x00, 0xAB})).has_value());
    ASSERT_TRUE(pass.write_str(" ").has_value());
    ASSERT_TRUE(pass.write_value(sql::Value::bytes({})).has_value());
  }
  EXPECT_EQ(out, "b\"00AB\" b\"\"");
}

// With in_edge_record set, the outermost object loses its __ key whatever the value, true or 1,
// and an object holding nothing else becomes {}. The object under x keeps its own, and without the
// flag so does the outermost one. Keys come out sorted, which puts __ before a.
TEST(MigrationValues, EdgeRecordsLoseTheirTopLevelMarkerOnly) {
  MigrationFlags edge;
  edge.in_edge_record = true;
  expect_cases({{"RETURN {a: 1, __: true}", "RETURN {a:1}", {}},
                {"RETURN {__: 1}", "RETURN {}", {}},
                {"RETURN {x: {a: 1, __: true}}", "RETURN {x:{__:true,a:1}}", {}}},
               edge);
  expect_cases({{"RETURN {a: 1, __: true}", "RETURN {__:true,a:1}", {}}});
}

// Writes one value with a pass of its own and returns the text. Issues raised on the way are
// dropped, so a test that needs them must run its own pass.
std::string written(const sql::Value& v, MigrationFlags flags = {}) {
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  {
    MigrationPass pass(issues, out, origin, flags);
    // An ASSERT here would not compile: on failure it returns without a value, and this function
    // returns a string.
    EXPECT_TRUE(pass.write_value(v).has_value());
    // The flags must end as they began, or a value written next by the same pass would be judged
    // by flags meant for the inside of this one.
    EXPECT_EQ(pass.flags(), flags);
  }
  return out;
}

TEST(MigrationValues, Blocks) {
  expect_cases({
      {"RETURN {1; 2}", "RETURN {1; 2}", {}},
      {"RETURN {LET $a = 1; $a}", "RETURN {LET $a = 1; $a}", {}},
      {"RETURN {THROW 'x'}", "RETURN {THROW 'x'}", {}},
      {"RETURN {IF $a { 1 } ELSE { 2 }}", "RETURN {IF $a {1} ELSE {2}}", {}},
  });
  // A leading record id or edge set is parenthesised, later ones are not.
  sql::Thing t{"person", sql::Id::string("zazaz")};
  // Bare, {person:zazaz} would have the shape of an object with one field, like {a:1}. The
  // parentheses keep it a block that holds a record id.
  sql::Block one;
  one.entries.emplace_back(sql::Value(t));
  EXPECT_EQ(written(sql::Value(one)), "{(person:zazaz)}");
  // With 1 as the first entry the braces can't be taken for an object, so the record id after it
  // stands bare.
  sql::Block two;
  two.entries.emplace_back(sql::Value(1));
  two.entries.emplace_back(sql::Value(t));
  EXPECT_EQ(written(sql::Value(two)), "{1; person:zazaz}");
  // An edge set also begins with a record id, so it needs the same parentheses, placed around the
  // whole set. No direction is set here, and the default is written as ->.
  sql::Edges e;
  e.from = t;
  e.what.push_back(sql::GraphSubject::of_table("likes"));
  sql::Block edges;
  edges.entries.emplace_back(sql::Value(e));
  EXPECT_EQ(written(sql::Value(edges)), "{(person:zazaz->likes)}");
}

// stores_future reaches only the entry that gives the block its value. The first future is
// therefore written as a plain ( 1 ) without an issue, while the last keeps its marker and raises
// one.
TEST(MigrationValues, OnlyTheLastEntryOfABlockIsStored) {
  sql::Block inner = syn::block("{ 1 }").value();
  sql::Block b;
  // Both entries hold the same future, so only their position can make them come out differently.
  b.entries.emplace_back(sql::Value(sql::Future{inner}));
  b.entries.emplace_back(sql::Value(sql::Future{inner}));
  MigrationFlags stored;
  stored.stores_future = true;
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  {
    MigrationPass pass(issues, out, origin, stored);
    ASSERT_TRUE(pass.write_block(b).has_value());
  }
  EXPECT_EQ(out, "{( 1 ); <future> ( 1 )}");
  ASSERT_EQ(issues.size(), 1u);
  // The text before the second future, "{( 1 ); ", is eight characters long, so its marker starts
  // at column 9. This ties the one issue to the last entry.
  EXPECT_EQ(issues[0].location->location.column, 9u);
}

// A future that is merely returned becomes its body: one expression goes into parentheses, while a
// body with a LET stays a block in braces. Assigned to a field, it keeps the marker and raises an
// issue.
TEST(MigrationValues, FuturesKeepTheirMarkerOnlyWhereStored) {
  expect_cases({
      {"RETURN <future> { 1 }", "RETURN ( 1 )", {}},
      {"RETURN <future> { LET $a = 1; $a }", "RETURN {LET $a = 1; $a}", {}},
      {"CREATE t SET a = <future> { 1 }", "CREATE t SET a = <future> ( 1 )", {IssueKind::IncompatibleFuture}},
  });
  Migrated m = migrate("CREATE t SET a = <future> { 1 + 1 }");
  ASSERT_EQ(m.issues.size(), 1u);
  const MigrationIssue& i = m.issues[0];
  EXPECT_EQ(i.error, "Found a future which would be stored in the database");
  EXPECT_EQ(i.severity, IssueSeverity::WillBreak);
  EXPECT_EQ(i.location->label, std::optional<std::string>("Incompatible future"));
  // From the marker to the closing parenthesis.
  EXPECT_EQ(i.location->location.column, 18u);
  // The length follows the rewritten body: 8 characters of marker, a space and 11 for the body
  // make 20.
  EXPECT_EQ(i.location->length, std::string("<future> ( (1 + 1) )").size());
  EXPECT_EQ(i.origin.size(), 4u);
}

// A closure raises an issue where SET would store it, in CREATE and UPDATE alike, and none when
// returned. The text is rewritten the same way in both situations: parameter types gain angle
// brackets, and a body that isn't a block gains parentheses.
TEST(MigrationValues, Closures) {
  expect_cases({
      {"RETURN |$a: int| $a", "RETURN |$a: <int>|( $a )", {}},
      {"RETURN |$a: int, $b: string| -> bool { true }", "RETURN |$a: <int>,$b: <string>| -> bool{true}", {}},
      {"CREATE t SET f = |$a: int| $a", "CREATE t SET f = |$a: <int>|( $a )", {IssueKind::StoredClosure}},
      {"UPDATE t SET f = |$a: int| $a", "UPDATE t SET f = |$a: <int>|( $a )", {IssueKind::StoredClosure}},
  });
}

// A mock raises no issue as a direct target of CREATE or SELECT. One array around it is enough to
// raise it, as is use in SET or RETURN, yet the text is kept. A range is written with an inclusive
// end: 1..5 becomes 1..=5.
TEST(MigrationValues, MocksAreFreeOnlyDirectlyAsTargets) {
  expect_cases({
      {"CREATE |person:10|", "CREATE |person:10|", {}},
      {"CREATE |person:1..5|", "CREATE |person:1..=5|", {}},
      {"SELECT * FROM |person:3|", "SELECT * FROM |person:3|", {}},
      {"SELECT * FROM [|person:3|]", "SELECT * FROM [|person:3|]", {IssueKind::MockValue}},
      {"CREATE |person:1| SET a = |person:2|", "CREATE |person:1| SET a = |person:2|", {IssueKind::MockValue}},
      {"RETURN |person:1|", "RETURN |person:1|", {IssueKind::MockValue}},
  });
  sql::Mock mock{sql::Mock::Kind::Count, "person", 10, 0};
  sql::CreateStatement create;
  create.what.push_back(sql::Value(sql::Array{sql::Value(mock)}));
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  {
    MigrationPass pass(issues, out, origin);
    ASSERT_TRUE(pass.write_create(create).has_value());
  }
  EXPECT_EQ(out, "CREATE [|person:10|]");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].error, "Found usage of mock value outside of CREATE or SELECT statement.");
  EXPECT_EQ(issues[0].severity, IssueSeverity::UnlikelyBreak);
  EXPECT_EQ(issues[0].location->location.column, 9u);
  EXPECT_EQ(issues[0].location->length, 11u);
}

// .id raises an issue only when another part follows it, so a.id alone is quiet. An index, [$] or
// .* raises FieldIdiomFollowed when the idiom starts with a field, but not when it starts with a
// parameter: $a.* gives AllIdiom alone. One idiom can raise several issues, as a.id[0] does.
TEST(MigrationValues, IdiomIssues) {
  expect_cases({
      {"RETURN a.id.b", "RETURN a.id.b", {IssueKind::IdField}},
      {"RETURN a.id", "RETURN a.id", {}},
      {"RETURN a[0]", "RETURN a[0]", {IssueKind::FieldIdiomFollowed}},
      {"RETURN a.b[$]", "RETURN a.b[$]", {IssueKind::FieldIdiomFollowed}},
      {"RETURN a.id[0]", "RETURN a.id[0]", {IssueKind::IdField, IssueKind::FieldIdiomFollowed}},
      {"RETURN a.*", "RETURN a.*", {IssueKind::AllIdiom, IssueKind::FieldIdiomFollowed}},
      {"RETURN $a.*", "RETURN ($a).*", {IssueKind::AllIdiom}},
      {"RETURN $a[WHERE b = 1]", "RETURN ($a)[? (b = 1)]", {}},
      {"RETURN $a.b()", "RETURN ($a).b()", {}},
      {"RETURN $a.{b, c: d.e}", "RETURN ($a).{b,c:d.e}", {}},
      {"RETURN $a.{1..3}", "RETURN ($a).{1..3}", {}},
      {"RETURN $a.{2}(->likes->person)", "RETURN ($a).{2}(->likes->person)", {}},
      {"RETURN $a.{..+path+inclusive}", "RETURN ($a).{..+path+inclusive}", {}},
  });
  Migrated m = migrate("RETURN a.id.b");
  ASSERT_EQ(m.issues.size(), 1u);
  EXPECT_EQ(m.issues[0].error,
            "Found usage of an `.id` idiom, this field had special behavior for record-ids in 2.0 which has been "
            "removed in 3.0");
  EXPECT_EQ(m.issues[0].severity, IssueSeverity::CanBreak);
  EXPECT_EQ(m.issues[0].location->location.column, 9u);  // ".id"
  EXPECT_EQ(m.issues[0].location->length, 3u);

  // Unlike the .id issue, which marks just that part, this one covers the idiom from its first
  // field: ab[0] starts at column 8 and is 5 long.
  m = migrate("RETURN ab[0]");
  ASSERT_EQ(m.issues.size(), 1u);
  EXPECT_EQ(m.issues[0].location->location.column, 8u);  // "ab[0]"
  EXPECT_EQ(m.issues[0].location->length, 5u);
}

// These idioms raise issues in the test above; in_definition_path silences them and leaves the
// text alone.
TEST(MigrationValues, DefinitionPathsRaiseNoIdiomIssue) {
  MigrationFlags def;
  def.in_definition_path = true;
  expect_cases({{"RETURN a.id.b", "RETURN a.id.b", {}}, {"RETURN a[0].*", "RETURN a[0].*", {}}}, def);
}

// A lone table or ? follows the arrow bare, while several tables, a condition or a SELECT need
// parentheses. A parameter in front is parenthesised and a record id is not.
TEST(MigrationValues, GraphSteps) {
  expect_cases({
      {"RETURN $a->likes", "RETURN ($a)->likes", {}},
      {"RETURN $a<-likes<-person", "RETURN ($a)<-likes<-person", {}},
      {"RETURN $a->?", "RETURN ($a)->?", {}},
      {"RETURN $a->(likes, knows)", "RETURN ($a)->(likes,knows)", {}},
      {"RETURN $a->(likes WHERE x = 1)", "RETURN ($a)->(likes WHERE (x = 1))", {}},
      {"RETURN $a->(SELECT x FROM likes LIMIT 2 START 1 AS l)",
       "RETURN ($a)->(SELECT x FROM likes LIMIT 2 START 1 AS l)", {}},
      {"RETURN person:1->likes", "RETURN person:1->likes", {}},
      {"RETURN person:1<->(likes, knows)", "RETURN person:1<->(likes,knows)", {}},
  });
}

// Every statement, the last included, ends with a semicolon and a line break, so two statements
// give lines() of 2.
TEST(MigrationValues, QueriesEndEachStatement) {
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  sql::Query q = parse_ok("RETURN 1; RETURN 2");
  {
    MigrationPass pass(issues, out, origin);
    ASSERT_TRUE(pass.write_value(sql::Value(q)).has_value());
    EXPECT_EQ(pass.lines(), 2u);
  }
  EXPECT_EQ(out, "RETURN 1;\nRETURN 2;\n");
}

}  // namespace
}  // namespace qlr::engine::kvs::test
