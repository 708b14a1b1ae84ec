// CREATE, UPDATE, UPSERT and DELETE, and the targets they name.
#include <gtest/gtest.h>

#include "engine/sql/syntax/mock.h"
#include "tests/engine/syn/stmt_data/data_test_util.h"

namespace qlr::engine::syn::test {
namespace {

// One row shape serves CREATE, UPDATE, UPSERT and DELETE, because the test compares whole
// statements and never asks for a particular kind.
struct WriteTextCase {
  const char* text;
  const char* canonical;  // nullptr: the text itself
};

// Assignments are kept as written, so `SET a = 1, a = 2` prints both. Reserved words such as NONE
// and true can name tables and print in backquotes. DELETE drops its optional FROM. Quoting
// depends on place: in "DELETE `from`, `only`" just the first name stands where FROM could be
// taken as a keyword, so `only` prints bare. After a printed ONLY, FROM is no longer looked for,
// and from needs no quotes either.
const WriteTextCase kWrites[] = {
    {"CREATE person", nullptr},
    {"CREATE ONLY person:1 CONTENT { name: 'a' } RETURN AFTER TIMEOUT 2s PARALLEL", nullptr},
    {"CREATE a, b SET x = 1", nullptr},
    {"CREATE t SET a = 1, b += 2, c -= 3, d +?= 4", nullptr},
    {"CREATE t SET a = 1, a = 2", nullptr},
    {"CREATE t UNSET a, b.c", nullptr},
    {"CREATE t PATCH $p", nullptr},
    {"CREATE t MERGE { a: 1 }", nullptr},
    {"CREATE t REPLACE $r", nullptr},
    {"CREATE t RETURN NONE", nullptr},
    {"CREATE t RETURN NULL", nullptr},
    {"CREATE t RETURN DIFF", nullptr},
    {"CREATE t RETURN BEFORE", nullptr},
    {"CREATE t RETURN id, name", nullptr},
    {"CREATE t RETURN VALUE id", nullptr},
    {"CREATE t VERSION $v TIMEOUT 1s", nullptr},
    {"CREATE |person:10|", nullptr},
    {"CREATE |person:1..5|", nullptr},
    {"CREATE | person : 1 .. 5 |", "CREATE |person:1..5|"},
    {"CREATE NONE, true", "CREATE `NONE`, `true`"},
    {"CREATE person:1->likes", nullptr},
    {"CREATE $x.friends", nullptr},
    {"CREATE person.name", nullptr},
    {"CREATE math::PI", nullptr},
    {"CREATE count()", nullptr},
    {"CREATE fn::f(1)", nullptr},
    {"CREATE $f(1)", nullptr},
    {"UPDATE t", nullptr},
    {"UPDATE ONLY $id CONTENT $entity RETURN AFTER", nullptr},
    {"UPDATE t SET a = 1 WHERE b = 2 RETURN NONE TIMEOUT 5s PARALLEL EXPLAIN FULL", nullptr},
    {"UPDATE t WITH INDEX i SET a = 1", nullptr},
    {"UPSERT t SET a = 1 WHERE b = 2 RETURN NONE TIMEOUT 5s PARALLEL EXPLAIN FULL", nullptr},
    {"UPSERT ONLY $id CONTENT $entity RETURN AFTER", nullptr},
    {"DELETE $id", nullptr},
    {"DELETE FROM t WHERE x", "DELETE t WHERE x"},
    {"DELETE FROM ONLY $id", "DELETE ONLY $id"},
    {"DELETE t WHERE x RETURN BEFORE TIMEOUT 1s PARALLEL EXPLAIN FULL", nullptr},
    {"DELETE t WITH NOINDEX WHERE x", nullptr},
    {"DELETE a, b:1, $x", nullptr},
    // Tables named like the optional words before the targets stay quoted.
    {"DELETE `from`, `only`", "DELETE `from`, only"},
    {"DELETE ONLY `from`", "DELETE ONLY from"},
    {"CREATE `ONLY`", nullptr},
    {"UPDATE ONLY `only`", nullptr},
};

TEST(WriteStatements, CanonicalTextAndRoundTrip) {
  for (const WriteTextCase& c : kWrites) {
    SCOPED_TRACE(c.text);
    Parsed first = parse_data(c.text);
    ASSERT_TRUE(first.statement) << error_text(first);
    std::string text = text_of(*first.statement);
    // This also catches a clause left unread by the first parse, as its words would be missing
    // from the printed text.
    EXPECT_EQ(text, c.canonical ? c.canonical : c.text);
    Parsed again = parse_data(text);
    ASSERT_TRUE(again.statement) << error_text(again);
    EXPECT_EQ(again.rest, "");
    EXPECT_TRUE(sql::node_eq(*first.statement, *again.statement));
  }
}

// UPDATE and UPSERT read one grammar into records of the same shape.
TEST(WriteStatements, UpsertMirrorsUpdate) {
  // The tail starts with a space to set it off from the keyword put in front. As both statements
  // share it, any difference in the fields below comes from the keyword alone.
  const char* tail = " ONLY t, $x WITH NOINDEX SET a = 1 WHERE b RETURN DIFF TIMEOUT 1s PARALLEL EXPLAIN";
  Parsed u = parse_data(std::string("UPDATE") + tail);
  Parsed s = parse_data(std::string("UPSERT") + tail);
  ASSERT_TRUE(u.statement && s.statement);
  // The two records are distinct types, so they are compared field by field instead of with one
  // node_eq on the statements.
  const auto& a = *u.statement->get<sql::UpdateStatement>();
  const auto& b = *s.statement->get<sql::UpsertStatement>();
  EXPECT_EQ(a.only, b.only);
  EXPECT_EQ(a.what.size(), 2u);
  EXPECT_TRUE(sql::node_eq(a.what[1], b.what[1]));
  EXPECT_EQ(a.with, b.with);
  EXPECT_TRUE(sql::node_eq_data(a.data, b.data));
  // The order inside the condition matters: both optionals are tested before they are
  // dereferenced.
  EXPECT_TRUE(a.cond && b.cond && sql::node_eq(*a.cond, *b.cond));
  EXPECT_TRUE(a.output && b.output && a.output->kind == sql::Output::Kind::Diff);
  EXPECT_TRUE(a.parallel && b.parallel);
  // EXPLAIN without FULL must be present in both records with full left false.
  EXPECT_TRUE(a.explain && b.explain && !a.explain->full);
}

TEST(WriteStatements, TargetKinds) {
  struct Target {
    const char* text;
    sql::ValueKind kind;
  };
  // What follows a target can change its kind. `person:1` is a Thing, one step `->likes` makes it
  // Edges, and a second step `->post` an Idiom. Likewise `[0]` turns a subquery into an Idiom, and
  // `.x` does so for a constant. A bare IF or SELECT gives a Subquery just as the form in
  // parentheses does. `|person:3|` and `|$a| $a` both open with a bar, so that sign alone cannot
  // decide between Mock and Closure.
  const Target cases[] = {
      {"person", sql::ValueKind::Table},
      {"NONE", sql::ValueKind::Table},
      {"VALUE", sql::ValueKind::Table},
      {"person:1", sql::ValueKind::Thing},
      {"person:1..5", sql::ValueKind::Thing},
      {"r'person:1'", sql::ValueKind::Thing},
      {"$t", sql::ValueKind::Param},
      {"math::PI", sql::ValueKind::Constant},
      {"count()", sql::ValueKind::Function},
      {"count ()", sql::ValueKind::Function},
      {"math::PI.x", sql::ValueKind::Idiom},
      {"|person:3|", sql::ValueKind::Mock},
      {"person:1->likes", sql::ValueKind::Edges},
      {"person:1->likes->post", sql::ValueKind::Idiom},
      {"$x.name", sql::ValueKind::Idiom},
      {"u'0189a8f2-7b2a-7000-8000-000000000000'", sql::ValueKind::Uuid},
      {"d'2024-01-01T00:00:00Z'", sql::ValueKind::Datetime},
      {"/a/", sql::ValueKind::Regex},
      {"IF $a THEN person ELSE user END", sql::ValueKind::Subquery},
      {"SELECT * FROM x", sql::ValueKind::Subquery},
      {"(SELECT * FROM x)", sql::ValueKind::Subquery},
      {"(SELECT * FROM x)[0]", sql::ValueKind::Idiom},
      {"<future> { 1 }", sql::ValueKind::Future},
      {"|$a| $a", sql::ValueKind::Closure},
  };
  for (const Target& c : cases) {
    SCOPED_TRACE(c.text);
    // DELETE needs nothing after its target, so each row's text is the whole remainder of the
    // statement.
    Parsed p = parse_data(std::string("DELETE ") + c.text);
    ASSERT_TRUE(p.statement) << error_text(p);
    EXPECT_EQ(p.rest, "");
    const auto& d = *p.statement->get<sql::DeleteStatement>();
    // Texts with inner structure, such as a range or an IF with two branches, must still count as
    // one target.
    ASSERT_EQ(d.what.size(), 1u);
    EXPECT_EQ(d.what[0].kind(), c.kind);
  }
  // A mock never continues as an idiom.
  Parsed mock = parse_data("CREATE |person:3|.id");
  ASSERT_TRUE(mock.statement) << error_text(mock);
  EXPECT_EQ(mock.rest, ".id");
  const auto& m = mock.statement->get<sql::CreateStatement>()->what[0].as_mock();
  EXPECT_EQ(m.kind, sql::Mock::Kind::Count);
  EXPECT_EQ(m.table, "person");
  // A count mock keeps its number in from, so `|person:3|` gives 3.
  EXPECT_EQ(m.from, 3u);
}

TEST(WriteStatements, ClauseOutOfOrderIsLeftOver) {
  // A clause whose turn has passed ends the statement, and rest begins at its keyword. The rows
  // show data coming before WHERE and RETURN, WHERE before RETURN, TIMEOUT before PARALLEL, and
  // PARALLEL before EXPLAIN. In CREATE, VERSION precedes TIMEOUT.
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE person RETURN NONE SET x = 1", "SET x = 1"},
      {"CREATE person PARALLEL TIMEOUT 1s", "TIMEOUT 1s"},
      {"UPDATE t WHERE b SET a = 1", "SET a = 1"},
      {"UPDATE t PARALLEL TIMEOUT 5s", "TIMEOUT 5s"},
      {"UPSERT t PARALLEL TIMEOUT 5s", "TIMEOUT 5s"},
      {"DELETE t RETURN NONE WHERE x", "WHERE x"},
      {"DELETE t EXPLAIN PARALLEL", "PARALLEL"},
      {"CREATE t TIMEOUT 1s VERSION $v", "VERSION $v"},
      // FROM is looked for before ONLY: here FROM is the target, a table.
      {"DELETE ONLY FROM t", "t"},
  };
  for (const auto& [text, rest] : cases) {
    SCOPED_TRACE(text);
    Parsed p = parse_data(text);
    ASSERT_TRUE(p.statement) << error_text(p);
    EXPECT_EQ(p.rest, rest);
  }
}

TEST(WriteStatements, Errors) {
  struct ErrorCase {
    const char* text;
    const char* message;
  };
  // Numbers, strands, arrays and objects are refused as targets, and so is a path that starts with
  // an arrow. A comma demands another target, so `DELETE t,` fails at the end of the text. `CREATE
  // ONLY` gives the same message as `CREATE`, because ONLY is taken as the keyword and the target
  // is still due. SET accepts `=` and the compound assignments, but `==` is a comparison and is
  // refused.
  const ErrorCase cases[] = {
      {"CREATE ONLY", "Unexpected end of file, expected an expression"},
      {"CREATE", "Unexpected end of file, expected an expression"},
      {"DELETE 1", "Unexpected token `a number`, expected an expression"},
      {"DELETE 'a'", "Unexpected token `a strand`, expected an expression"},
      {"DELETE [1]", "Unexpected token `[`, expected an expression"},
      {"DELETE {}", "Unexpected token `{`, expected an expression"},
      {"DELETE ->x", "Unexpected token `->`, expected an expression"},
      {"DELETE t,", "Unexpected end of file, expected an expression"},
      {"UPDATE t SET a", "Unexpected end of file, expected an assign operator"},
      {"UPDATE t SET a == 1", "Unexpected token `==`, expected an assign operator"},
      {"CREATE |person 5|", "Unexpected token `a number`, expected :"},
      {"CREATE |person:-1|", "Unexpected token `-`"},  // labelled "Only positive integers allowed here"
      {"CREATE |person:5", "Unexpected token `Eof` expected delimiter `|`"},
      {"CREATE <future> 1", "Unexpected token `a number`, expected {"},
      {"CREATE <int> 1", "Unexpected token `INT`, expected FUTURE"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = parse_data(c.text);
    ASSERT_FALSE(p.statement) << text_of(*p.statement);
    // message() holds the main text only. A label's wording, such as the one noted at the `-1`
    // row, is not part of it.
    EXPECT_EQ(p.statement.error().message(), c.message);
  }
}

}  // namespace
}  // namespace qlr::engine::syn::test
