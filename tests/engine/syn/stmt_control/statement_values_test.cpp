// Statements where a value is expected: parenthesised and bare subqueries,
// IF as a value, blocks against objects, futures and closures with blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_test_util.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/syntax/subquery.h"

namespace qlr::engine::syn {
namespace {

using test::DirectRun;
using test::expect_round_trip;
using test::parsed;

// `expected` is either the canonical text or "!" followed by the first error message, as `parsed`
// returns it.
struct ValueCase {
  std::string text;
  std::string expected;
};

void check_values(const std::vector<ValueCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text), c.expected);
    // Error rows have no tree to render, so they skip the round trip. An empty expectation counts
    // as a success and does not.
    if (c.expected.empty() || c.expected[0] != '!') expect_round_trip(c.text);
  }
}

// The one value of a one-statement query.
sql::Value value_of(std::string_view text) {
  auto q = parse(text);
  EXPECT_TRUE(q) << test::parsed(text);
  // Falls back to a default Value instead of dereferencing a missing one, so a caller's check on
  // the kind fails rather than crashes.
  if (!q || q->statements.size() != 1 || !q->statements[0].value()) return {};
  return *q->statements[0].value();
}

// Parentheses can hold a statement, an expression or a pair of numbers, and the rows tell them
// apart. A bare SELECT after LET gains parentheses when rendered, and `(1, 2)` comes back with
// float suffixes. LET is no statement inside parentheses: alone it is a field name, rendered in
// backticks, and so the `$a` after it is a surplus token.
TEST(StatementValues, Subqueries) {
  check_values({
      {"(RETURN 1)", "(RETURN 1);"},
      {"(1 + 2)", "(1 + 2);"},
      {"RETURN (RETURN 1) + 1", "RETURN (RETURN 1) + 1;"},
      {"LET $v = SELECT * FROM a", "LET $v = (SELECT * FROM a);"},
      {"LET $v = (SELECT VALUE x FROM ONLY t:1) ?? 0", "LET $v = (SELECT VALUE x FROM ONLY t:1) ?? 0;"},
      {"RETURN IF a { 1 } ELSE { 2 }", "RETURN IF a { 1 } ELSE { 2 };"},
      {"LET $x = IF a THEN 1 ELSE 2 END", "LET $x = IF a THEN 1 ELSE 2 END;"},
      {"[IF a THEN 1 END, 2]", "[IF a THEN 1 END, 2];"},
      {"(1, 2)", "(1f, 2f);"},
      {"(LET)", "(`LET`);"},
      {"(LET $a = 1)", "!Unexpected token `a parameter` expected `)`"},
      {"(RETURN 1", "!Unexpected token `Eof` expected delimiter `)`"},
  });
  const sql::Value bare = value_of("RETURN 1");
  (void)bare;
  const sql::Value paren = value_of("(RETURN 1)");
  ASSERT_TRUE(paren.is(sql::ValueKind::Subquery));
  EXPECT_EQ(paren.as_subquery().kind, sql::Subquery::Kind::Output);
  const sql::Value expr = value_of("(1 + 2)");
  ASSERT_TRUE(expr.is(sql::ValueKind::Subquery));
  EXPECT_EQ(expr.as_subquery().kind, sql::Subquery::Kind::Value);
  // This gives two subqueries, one inside the other: the parentheses make the outer one, and an IF
  // used as a value is a subquery in its own right.
  const sql::Value cond = value_of("(IF a { 1 })");
  ASSERT_TRUE(cond.is(sql::ValueKind::Subquery));
  const sql::Value& inner = cond.as_subquery().value;
  ASSERT_TRUE(inner.is(sql::ValueKind::Subquery));
  EXPECT_EQ(inner.as_subquery().kind, sql::Subquery::Kind::Ifelse);
}

// Offsets count from the start of the text: "RETURN (" takes 8 bytes, so LET is at 8 with length 3
// and `$a` at 12 with length 2. The error's span must come first, as `front()` is read elsewhere
// as the place of the error.
TEST(StatementValues, ReservedKeywordNoteIsLabelled) {
  DirectRun run("RETURN (LET $a = 1)");
  ASSERT_FALSE(run.result);
  const auto spans = run.result.error().label_spans();
  ASSERT_EQ(spans.size(), 2u);
  // The error sits on the parameter, the note on LET.
  EXPECT_EQ(spans[0], (Span{12, 2}));
  EXPECT_EQ(spans[1], (Span{8, 3}));
}

// What follows the brace decides: a key with a colon makes an object, a lone value makes a block,
// and `{}` is an object. Keys are normalised, so 'a' loses its quotes while -1 gains them. A block
// with one entry stays on one line; with two, each entry gets its own line and semicolon.
TEST(StatementValues, BlocksAgainstObjects) {
  check_values({
      {"{}", "{  };"},
      {"{ a: 1 }", "{ a: 1 };"},
      {"{ 'a': 1 }", "{ a: 1 };"},
      {"{ -1: 1 }", "{ \"-1\": 1 };"},
      {"{ a }", "{ a };"},
      {"{ 'a' }", "{ 'a' };"},
      {"{ 1 }", "{ 1 };"},
      {"{ LET $a = 1; RETURN $a }", "{\nLET $a = 1;\nRETURN $a;\n};"},
      {"RETURN {", "!Unexpected end of file, expected an expression"},
  });
  EXPECT_TRUE(value_of("{}").is_object());
  EXPECT_TRUE(value_of("{ a }").is(sql::ValueKind::Block));
  // `{ ; }` is an empty block, not the empty object `{}`.
  EXPECT_TRUE(value_of("{ ; }").is(sql::ValueKind::Block));
}

// The `<` leads to a future only when the word and a closing `>` follow, and then a block is
// required. A closure with a declared return type also needs a block as its body, and a parameter
// without a type is rendered as `any`.
TEST(StatementValues, FuturesAndClosures) {
  check_values({
      {"<future> { 1 }", "<future> { 1 };"},
      {"<future> { LET $a = 1; $a }", "<future> {\nLET $a = 1;\n$a;\n};"},
      {"<future> 1", "!Unexpected token `a number`, expected {"},
      {"<future { 1 }", "!Unexpected token `{` expected delimiter `>`"},
      {"< -x", "!Unexpected token `<`, expected expected either a `<-` or a future"},
      {"|$a| -> number { $a + 1 }", "|$a: any| -> number { $a + 1 };"},
      {"|$a| -> int $a", "!Unexpected token `a parameter`, expected {"},
  });
  const sql::Value f = value_of("<future> { 1 }");
  ASSERT_TRUE(f.is(sql::ValueKind::Future));
  EXPECT_EQ(f.as_future().block.entries.size(), 1u);
}

TEST(StatementValues, DepthIsSharedAndRestored) {
  // A bare statement and an IF in value position each hold a unit.
  std::string text = "RETURN ";
  for (int i = 0; i < 18; ++i) text += "IF a THEN ";
  text += "1";
  for (int i = 0; i < 18; ++i) text += " END";
  DirectRun ok(text);
  // One RETURN and 18 nested IFs take 19 units, within the budget of 20.
  EXPECT_TRUE(ok.result) << ok.result.error().message();
  EXPECT_EQ(ok.parser.settings().query_depth, 20u);
  // Puts the same text under another RETURN and IF, which makes 2 + 19 = 21 units, one too many.
  // Statements nested as values therefore draw on the same budget as the outer one.
  DirectRun deep("RETURN IF a THEN " + text + " END");
  ASSERT_FALSE(deep.result);
  EXPECT_EQ(deep.result.error().message(), "Exceeded query recursion depth limit");
  EXPECT_EQ(deep.parser.settings().query_depth, 20u);
}

}  // namespace
}  // namespace qlr::engine::syn
