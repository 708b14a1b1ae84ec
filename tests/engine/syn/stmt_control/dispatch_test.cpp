// The statement loop and the two dispatchers: separators, the semicolon
// hint, value statements and implied LETs, block entries, the experimental
// gate and the query depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_test_util.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"
#include "platform/trace.h"

namespace qlr::engine::syn {
namespace {

using test::DirectRun;
using test::expect_round_trip;
using test::parsed;

// Each row runs through `parsed`, so an expected text beginning with "!" stands for the first
// error and the others for the canonical rendering. Runs of semicolons, leading ones included,
// yield no statements: ";;;" renders as the empty text. The last three rows fix two wordings for a
// missing separator. A keyword that could start a statement is told the query should have ended,
// while a stray `)` or number gets the plain "expected Eof".
TEST(StatementLoop, Separators) {
  struct C {
    const char* text;
    const char* expected;
  };
  for (const C& c : std::vector<C>{
           {"", ""},
           {";;;", ""},
           {"  ;\n; ", ""},
           {"RETURN 1;;RETURN 2;", "RETURN 1;\nRETURN 2;"},
           {";RETURN 1", "RETURN 1;"},
           {"RETURN 1 RETURN 2", "!Unexpected token `RETURN`, expected the query to end"},
           {"1 )", "!Unexpected token `)`, expected Eof"},
           {"1 2", "!Unexpected token `a number`, expected Eof"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text), c.expected);
  }
}

// Captures trace output in a local vector while one query is parsed, then looks for the message
// and for the span's fields in the captured lines.
TEST(StatementLoop, TheQueryEntryTracesItsCall) {
  namespace trace = platform::trace;
  std::vector<std::string> lines;
  // The writer keeps a pointer to the local `lines`, so it must be reset before the vector is
  // destroyed. That is why no ASSERT stands between here and `reset_writer`: a failing one returns
  // from the test at once and would leave the pointer dangling for later tests.
  trace::set_writer([](void* ctx, std::string_view line) {
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(line);
  }, &lines);
  trace::set_filter(*trace::Filter::parse("veldrindb::core::syn=trace"));
  ExperimentalCapabilities caps;
  // One capability is switched on and the other left alone, so the span has to show a true and a
  // false value and cannot pass by printing a constant.
  caps.define_api = true;
  (void)parse_with_capabilities("RETURN 1", caps);
  trace::set_filter(trace::Filter());
  trace::reset_writer();
  bool seen = false;
  for (const auto& l : lines) seen = seen || l.find("Parsing VeldrinQL query") != std::string::npos;
  EXPECT_TRUE(seen);
  // The span records the capabilities the query was parsed under.
  bool recorded = false;
  // All three fields must sit on the same line, which is why the finds are joined with && per
  // line. "RETURN 1" is 8 bytes long, and the blank after `length=8` keeps a longer number such as
  // 80 from matching.
  for (const auto& l : lines)
    recorded = recorded || (l.find("parse_with_capabilities{length=8 ") != std::string::npos &&
                            l.find("bearer_access=false") != std::string::npos &&
                            l.find("define_api=true") != std::string::npos);
  EXPECT_TRUE(recorded);
}

// Uses the direct run because the label spans and the label text are read from the `SyntaxError`
// itself, which the rendered first message does not carry.
TEST(StatementLoop, SemicolonHintLabelsTheKeyword) {
  DirectRun run("RETURN 1 RETURN 2");
  ASSERT_FALSE(run.result);
  const SyntaxError& e = run.result.error();
  EXPECT_EQ(e.message(), "Unexpected token `RETURN`, expected the query to end");
  ASSERT_FALSE(e.label_spans().empty());
  // "RETURN 1 " fills offsets 0 to 8, so the second keyword starts at 9 and is 6 bytes long. The
  // label points at the surplus keyword, not at the gap where the semicolon belongs.
  EXPECT_EQ(e.label_spans().front(), (Span{9, 6}));
  const Diagnostic& label = e.diagnostic();
  ASSERT_TRUE(label.is_label);
  EXPECT_EQ(label.label_text, "maybe forgot a semicolon after the previous statement?");
}

// The lexer's exact wording is left open. The test only demands that some error comes back and
// that it is not the generic complaint about a surplus token, which would hide the real cause.
TEST(StatementLoop, InvalidTokenAfterAStatementGivesTheLexerError) {
  auto text = parsed("RETURN 1 & 2");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0], '!');
  EXPECT_EQ(text.find("expected Eof"), std::string::npos) << text;
}

// A parameter followed by a single `=` becomes a LET even without the keyword, whereas `==` keeps
// it a value. The left side must be a parameter: `a = 1` stays a comparison. Each row checks the
// kind, the rendering and the round trip, since `$a = 1` is rendered with the LET it implied.
TEST(Dispatch, ValuesAndImpliedLets) {
  struct C {
    const char* text;
    sql::StatementKind kind;
    const char* rendered;
  };
  using K = sql::StatementKind;
  for (const C& c : std::vector<C>{
           {"$a = 1", K::Set, "LET $a = 1;"},
           {"$a = b + 1", K::Set, "LET $a = b + 1;"},
           {"$a == 1", K::Value, "$a == 1;"},
           {"a = 1", K::Value, "a = 1;"},
           {"person", K::Value, "person;"},
           {"(1 + 2)", K::Value, "(1 + 2);"},
           {"math::pi", K::Value, "math::PI;"},
       }) {
    SCOPED_TRACE(c.text);
    auto q = parse(c.text);
    ASSERT_TRUE(q) << q.error().message();
    ASSERT_EQ(q->statements.size(), 1u);
    EXPECT_EQ(q->statements[0].kind(), c.kind);
    EXPECT_EQ(test::query_text(*q), c.rendered);
    expect_round_trip(c.text);
  }
  auto let = parse("$a = 1");
  ASSERT_TRUE(let);
  const auto* s = let->statements[0].get<sql::SetStatement>();
  ASSERT_NE(s, nullptr);
  // The name is stored without its `$`, and the optional kind stays empty because the text
  // declares none.
  EXPECT_EQ(s->name, "a");
  EXPECT_FALSE(s->kind.has_value());
}

TEST(Dispatch, BlockEntriesTakeOnlyTheirKeywords) {
  // Session, transaction and information keywords are not entries: inside
  // a block they go to the value parser, which takes them as field names.
  for (const char* word : {"INFO", "BEGIN", "COMMIT", "USE", "SLEEP", "KILL", "LIVE", "SHOW",
                           "OPTION", "ANALYZE", "ACCESS", "CANCEL"}) {
    SCOPED_TRACE(word);
    auto b = block(std::string("{ ") + word + " }");
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_EQ(b->entries.size(), 1u);
    EXPECT_EQ(b->entries[0].kind, sql::Entry::Kind::Value);
  }
  // INFO has already been consumed as a field name, so the parser sees a finished entry and trips
  // over FOR, not over INFO.
  EXPECT_EQ(parsed("{ INFO FOR ROOT }"), "!Unexpected token `FOR` expected delimiter `}`");

  struct C {
    const char* text;
    sql::Entry::Kind kind;
  };
  using E = sql::Entry::Kind;
  // The first two rows must give the same entry kind, as the implied LET works inside a block too.
  // The last row is its counterpart, where `==` keeps the entry a value.
  for (const C& c : std::vector<C>{
           {"{ $a = 1 }", E::Set},
           {"{ LET $a = 1 }", E::Set},
           {"{ IF a { 1 } }", E::Ifelse},
           {"{ RETURN 1 }", E::Output},
           {"{ THROW 1 }", E::Throw},
           {"{ BREAK }", E::Break},
           {"{ CONTINUE }", E::Continue},
           {"{ FOR $i IN [] {} }", E::Foreach},
           {"{ REBUILD INDEX i ON t }", E::Rebuild},
           {"{ $a == 1 }", E::Value},
       }) {
    SCOPED_TRACE(c.text);
    auto b = block(c.text);
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_EQ(b->entries.size(), 1u);
    EXPECT_EQ(b->entries[0].kind, c.kind);
  }
}

// Surplus semicolons before, between and after entries are dropped, as in the outer loop. Two
// entries with nothing between them end in the delimiter error, because after `a` only a separator
// or the closing brace may follow.
TEST(Dispatch, BlockEntrySeparators) {
  struct C {
    const char* text;
    const char* expected;
  };
  for (const C& c : std::vector<C>{
           {"{ ;; a ;; b ; }", "{\na;\nb;\n};"},
           // An empty block where a value stands, apart from an empty object.
           {"{ ; }", "{ ; };"},
           {"{ a b }", "!Unexpected token `an identifier` expected delimiter `}`"},
           {"{ a", "!Unexpected token `Eof` expected delimiter `}`"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text), c.expected);
  }
}

// `DirectRun` is given no settings here, so the gate is tested in its default, closed state. The
// label covers just the keyword, 6 bytes from offset 0.
TEST(Dispatch, AccessNeedsTheExperimentalCapability) {
  DirectRun run("ACCESS a GRANT");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(),
            "Unexpected token `ACCESS`, expected the experimental bearer access feature to be "
            "enabled");
  EXPECT_EQ(run.result.error().label_spans().front(), (Span{0, 6}));
}

// Parses the same text twice, first with the gate closed and then open. The second result may be a
// success or an error, but an error must not be the gate's own message.
TEST(Dispatch, TheCapabilityOpensTheAccessStatement) {
  auto gated = parse("ACCESS a GRANT");
  ASSERT_FALSE(gated);
  ExperimentalCapabilities caps;
  caps.bearer_access = true;
  auto open = parse_with_capabilities("ACCESS a GRANT", caps);
  // Past the gate, whatever happens is the ACCESS parser's own doing.
  if (!open) {
    const RenderedError* e = rendered_error_of(open.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->errors.front().find("experimental bearer access"), std::string::npos);
  }
}

// `block` takes exactly one braced block and nothing else: text that does not open with a brace is
// refused at its first token, and a complete block followed by more text is refused at the first
// token after it.
TEST(BlockEntry, RefusesTextWithoutABrace) {
  auto b = block("RETURN 1");
  ASSERT_FALSE(b);
  const RenderedError* e = rendered_error_of(b.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->errors.front(), "Unexpected token `RETURN` expected `{`");
  auto trailing = block("{ 1 } 2");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(rendered_error_of(trailing.error())->errors.front(),
            "Unexpected token `a number`, expected no more tokens");
}

// With a budget of 0 even a statement that nests nothing is refused, whether it is a keyword
// statement, a plain value or a transaction command.
TEST(QueryDepth, ZeroRefusesEveryStatementBeforeItsFirstToken) {
  ParserSettings s;
  s.query_depth = 0;
  for (const char* text : {"RETURN 1", "1", "BEGIN"}) {
    SCOPED_TRACE(text);
    DirectRun run(text, s);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "Exceeded query recursion depth limit");
    // A refused level must leave the counter as it found it, neither lowered nor credited with a
    // unit it never took.
    EXPECT_EQ(run.parser.settings().query_depth, 0u);
  }
}

// Gives n blocks around a single 1, so n = 2 yields "{ { 1 } }".
std::string nested_blocks(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += "{ ";
  t += "1";
  for (int i = 0; i < n; ++i) t += " }";
  return t;
}

// Gives n parentheses around a 1 after RETURN, so n = 2 yields "RETURN ((1))".
std::string nested_parens(int n) {
  std::string t = "RETURN ";
  for (int i = 0; i < n; ++i) t += "(";
  t += "1";
  for (int i = 0; i < n; ++i) t += ")";
  return t;
}

TEST(QueryDepth, LimitHoldsAndTheCounterIsRestored) {
  // The statement takes one unit and each nested block entry one more.
  struct C {
    std::string text;
    bool ok;
  };
  // The default budget is 20. Nineteen blocks or parentheses plus the statement use exactly that,
  // and twenty need 21. In the IF rows the body's own braces count as a block, so 1 + 1 + 18 fits
  // and 1 + 1 + 19 does not.
  for (const C& c : std::vector<C>{
           {nested_blocks(19), true},
           {nested_blocks(20), false},
           {nested_parens(19), true},
           {nested_parens(20), false},
           {"IF a { " + nested_blocks(18) + " }", true},
           {"IF a { " + nested_blocks(19) + " }", false},
       }) {
    SCOPED_TRACE(c.text);
    DirectRun run(c.text);
    EXPECT_EQ(run.result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(run.result.error().message(), "Exceeded query recursion depth limit");
    }
    // Checked after failures as well as successes, so units taken on the way down must also come
    // back when an error unwinds the parse.
    EXPECT_EQ(run.parser.settings().query_depth, 20u);
  }
  // Both statements use the whole budget in one run. The second can only parse if the first has
  // handed back every unit.
  DirectRun two(nested_blocks(19) + "; " + nested_parens(19));
  EXPECT_TRUE(two.result);
  EXPECT_EQ(two.parser.settings().query_depth, 20u);
}

TEST(QueryDepth, TheRefusedLevelIsLabelledAtItsOwnToken) {
  // The statement holds one unit and 19 parentheses the rest, so the 20th
  // "(" (offset 7 + 19) is the one refused.
  DirectRun run(nested_parens(20));
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "Exceeded query recursion depth limit");
  ASSERT_FALSE(run.result.error().label_spans().empty());
  EXPECT_EQ(run.result.error().label_spans().front(), (Span{26, 1}));
}

// Without the depth limit, 20000 open levels would recurse until the stack ran out. Each unit
// reaches the recursion through a different construct, so every one of them has to be counted.
// Only the failure is checked, not its wording.
TEST(QueryDepth, DeepHostileTextFailsCleanly) {
  for (std::string unit : {"{", "(", "IF a {", "RETURN ", "FOR $a IN [] {", "<future> {"}) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += unit;
    auto q = parse(text);
    EXPECT_FALSE(q) << unit;
  }
}

}  // namespace
}  // namespace qlr::engine::syn
