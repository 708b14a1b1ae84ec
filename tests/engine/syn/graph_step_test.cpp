/*
 * Checks how value_legacy_strand reads graph steps such as `->(likes LIMIT 2)` and how to_sql
 * writes them back. step_outcome folds success and failure into one string, so one table type
 * serves both. The kAccepted table feeds three tests: canonical text, reading that text back, and
 * cutting the input at each byte. The others look into the parsed sql::Graph through graph_of, pin
 * error messages, and probe the nesting bound.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn {
namespace {

// An error without a rendered form comes out as `!?`. When the text has no line feed, find returns
// npos and substr keeps all of it.
std::string first_line(const EngineError& e) {
  auto* r = rendered_error_of(e);
  std::string s = r ? r->to_string() : "?";
  return "!" + s.substr(0, s.find('\n'));
}

// The canonical text of a value, or "!" and the first line of its error.
std::string step_outcome(std::string_view text) {
  auto v = value_legacy_strand(text);
  return v ? v->to_sql() : first_line(v.error());
}

// Needs an idiom whose part `at` is a graph step. In `$p->(likes)` the parameter is part 0, so
// callers pass 1 for the step. The result refers into the value, which must therefore outlive it.
const sql::Graph& graph_of(const sql::Value& v, size_t at = 0) {
  return *v.as_idiom().parts.at(at).graph;
}

// `out` is compared with the result of step_outcome, so a leading `!` marks an expected error and
// anything else is canonical SQL text.
struct StepCase {
  const char* text;
  const char* out;
};

// Accepted steps, in value position; the output is the canonical text.
const StepCase kAccepted[] = {
    {"->?", "->?"},
    {"<-likes", "<-likes"},
    {"<->(likes)", "<->likes"},
    {"->(likes, follows)", "->(likes, follows)"},
    {"->(? WHERE x)", "->(? WHERE x)"},
    {"<->(likes, follows WHERE since > $t)", "<->(likes, follows WHERE since > $t)"},
    {"->(SELECT * FROM likes)", "->(SELECT * FROM likes)"},
    {"->(SELECT count() AS n FROM likes GROUP ALL)", "->(SELECT count() AS n FROM likes GROUP ALL)"},
    {"->(SELECT in, out FROM likes WHERE w > 1 SPLIT ON in GROUP BY in, out ORDER BY out DESC "
     "LIMIT 3 START 1 AS top)",
     // An ORDER BY list ends with a line feed, also inside a step.
     "->(SELECT in, out FROM likes WHERE w > 1 SPLIT ON in GROUP BY in, out ORDER BY out DESC\n"
     " LIMIT 3 START 1 AS top)"},
    {"->(SELECT * FROM likes ORDER BY a, b ASC)", "->(SELECT * FROM likes ORDER BY a, b\n)"},
    {"->(SELECT * FROM likes ORDER RAND())", "->(SELECT * FROM likes ORDER BY RAND())"},
    {"->(SELECT VALUE w FROM likes)", "->(SELECT VALUE w FROM likes)"},
    {"->(SELECT * FROM ?)", "->(SELECT * FROM ?)"},
    {"->(? LIMIT 5 START 2 AS recent)", "->(? LIMIT 5 START 2 AS recent)"},
    {"->(likes START 1 LIMIT 2)", "->(likes LIMIT 2 START 1)"},
    {"->(likes LIMIT BY 2 START AT 1)", "->(likes LIMIT 2 START 1)"},
    {"->(likes AS l)", "->(likes AS l)"},
    {"->likes:1..5", "->likes:1..5"},
    {"->likes:..", "->likes:.."},
    {"->likes:1>..=5", "->likes:1>..=5"},
    {"->likes:a..", "->likes:a.."},
    {"->(likes:1 ..5, follows)", "->(likes:1..5, follows)"},
    {"person:1->(SELECT * FROM likes:..3)->post", "person:1->(SELECT * FROM likes:..3)->post"},
    {"->(? WHERE ->(SELECT v FROM e LIMIT 1))", "->(? WHERE ->(SELECT v FROM e LIMIT 1))"},
};

// Rows whose two texts differ show what the writer normalises: `LIMIT BY 2 START AT 1` loses BY
// and AT, START before LIMIT changes places, a trailing ASC disappears, and `ORDER RAND()` gains
// its BY.
TEST(GraphSteps, CanonicalTextOfEveryClause) {
  for (const auto& c : kAccepted) EXPECT_EQ(step_outcome(c.text), c.out) << c.text;
}

// Compares trees instead of text, which catches canonical text that still parses but means
// something else. Both parses are asserted before they are dereferenced, and the second failure
// prints the written text, since that is the input that broke.
TEST(GraphSteps, TextReadsBackToAnEqualTree) {
  for (const auto& c : kAccepted) {
    auto first = value_legacy_strand(c.text);
    ASSERT_TRUE(first) << c.text;
    auto again = value_legacy_strand(first->to_sql());
    ASSERT_TRUE(again) << first->to_sql();
    EXPECT_TRUE(first->eq(*again)) << c.text;
  }
}

TEST(GraphSteps, EveryClauseLandsInItsField) {
  // SPLIT, GROUP and ORDER appear here without ON or BY, which the parser accepts. `c` is the
  // alias of `b`, so GROUP and ORDER can name an alias from the projection.
  auto v = value_legacy_strand(
      "$p->(SELECT a, b AS c FROM x, y:1..2 WHERE a SPLIT a GROUP c ORDER c LIMIT 4 START 3 AS z)");
  ASSERT_TRUE(v);
  const sql::Graph& g = graph_of(*v, 1);
  EXPECT_EQ(g.dir, sql::Dir::Out);
  ASSERT_TRUE(g.expr);
  EXPECT_EQ(g.expr->fields.size(), 2u);
  EXPECT_FALSE(g.expr->single);
  ASSERT_EQ(g.what.size(), 2u);
  EXPECT_EQ(g.what[0].kind, sql::GraphSubject::Kind::Table);
  EXPECT_EQ(g.what[1].kind, sql::GraphSubject::Kind::Range);
  EXPECT_EQ(g.what[1].table, "y");
  EXPECT_EQ(g.what[1].range.beg_kind, sql::BoundKind::Included);
  // In `y:1..2` both bounds are plain, which includes the start 1 and excludes the end 2. The
  // other forms, as in `1>..=5`, need an explicit `>` or `=`.
  EXPECT_EQ(g.what[1].range.end_kind, sql::BoundKind::Excluded);
  // Asserted rather than expected, because the checks below dereference several of these optional
  // fields and must not run when one is missing.
  ASSERT_TRUE(g.cond && g.split && g.group && g.order && g.limit && g.start && g.alias);
  EXPECT_EQ(g.split->size(), 1u);
  EXPECT_EQ(g.group->size(), 1u);
  EXPECT_EQ(g.limit->to_sql(), "4");
  EXPECT_EQ(g.start->to_sql(), "3");
  EXPECT_EQ(sql::Value(*g.alias).to_sql(), "z");

  // Only a direction and subjects: none of the optional fields is set.
  auto bare = value_legacy_strand("$p->(likes)");
  ASSERT_TRUE(bare);
  const sql::Graph& b = graph_of(*bare, 1);
  EXPECT_FALSE(b.expr || b.cond || b.split || b.group || b.order || b.limit || b.start || b.alias);

  // START first or LIMIT first: the same step.
  auto l = value_legacy_strand("$p->(likes LIMIT 2 START 1)");
  auto s = value_legacy_strand("$p->(likes START 1 LIMIT 2)");
  ASSERT_TRUE(l && s);
  EXPECT_TRUE(l->eq(*s));

  // A bare range from a record id is still an edge set.
  auto edges = value_legacy_strand("person:1->likes:1..");
  ASSERT_TRUE(edges);
  EXPECT_TRUE(edges->is(sql::ValueKind::Edges));
}

// The expected set depends on the place. After the arrow it is `?`, `(` or an identifier; the
// first subject inside the parentheses may also be a range but not another `(`. Without a
// projection, SPLIT, GROUP and ORDER are not clauses of the step, so the parser reports a missing
// `)` at the keyword. A second LIMIT or START ends the same way.
TEST(GraphSteps, Failures) {
  const StepCase cases[] = {
      {"->[", "!Unexpected token `[`, expected `?`, `(` or an identifier"},
      {"->{", "!Unexpected token `{`, expected `?`, `(` or an identifier"},
      {"->1", "!Unexpected token `a number`, expected `?`, `(` or an identifier"},
      {"->", "!Unexpected end of file, expected `?`, `(` or an identifier"},
      {"->(1)", "!Unexpected token `a number`, expected `?`, an identifier or a range"},
      {"->(", "!Unexpected end of file, expected `?`, an identifier or a range"},
      {"->(SELECT * likes)", "!Unexpected token `an identifier`, expected FROM"},
      {"->(SELECT *", "!Unexpected end of file, expected FROM"},
      {"->(SELECT * FROM )", "!Unexpected token `)`, expected `?`, an identifier or a range"},
      {"->(likes SPLIT a)", "!Unexpected token `SPLIT` expected delimiter `)`"},
      {"->(likes GROUP ALL)", "!Unexpected token `GROUP` expected delimiter `)`"},
      {"->(likes ORDER a)", "!Unexpected token `ORDER` expected delimiter `)`"},
      {"->(likes LIMIT 2 LIMIT 3)", "!Unexpected token `LIMIT` expected delimiter `)`"},
      {"->(likes START 2 START 3)", "!Unexpected token `START` expected delimiter `)`"},
      {"->(likes", "!Unexpected token `Eof` expected delimiter `)`"},
      {"->(likes, )", "!Unexpected token `)`, expected an identifier"},
      {"->likes:1", "!Unexpected end of file, expected .."},
      {"->likes:1 5", "!Unexpected token `a number`, expected .."},
      // SPLIT, GROUP and ORDER may only name what the projection selects.
      {"->(SELECT a FROM likes SPLIT b)", "!Missing split idiom `b` in statement selection"},
      {"->(SELECT a FROM likes GROUP BY b)", "!Missing group idiom `b` in statement selection"},
      {"->(SELECT a FROM likes ORDER BY b)", "!Missing order idiom `b` in statement selection"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_outcome(c.text), c.out) << c.text;

  // The missing `)` is labelled at the `(` it should close.
  auto open = value_legacy_strand("->(likes WHERE x 1");
  ASSERT_FALSE(open);
  auto* r = rendered_error_of(open.error());
  ASSERT_NE(r, nullptr);
  // step_outcome keeps only the first line of an error, so the label is searched for in the whole
  // rendered text.
  EXPECT_NE(r->to_string().find("expected this delimiter to close"), std::string::npos);
}

// A cut may leave a valid step: `->likes:1..5` without its last byte is `->likes:1..`, which still
// parses. So success is allowed, and only a failed cut is checked, for an error that can be
// rendered. The lengths run from 0, the empty text, to one byte short of the full text.
TEST(GraphSteps, EveryCutOfAnAcceptedStepFailsCleanly) {
  for (const auto& c : kAccepted) {
    const std::string text = c.text;
    for (size_t n = 0; n < text.size(); ++n) {
      auto v = value_legacy_strand(text.substr(0, n));
      if (!v) {
        EXPECT_NE(rendered_error_of(v.error()), nullptr) << text.substr(0, n);
      }
    }
  }
}

TEST(GraphSteps, DeepNestingFailsCleanly) {
  // Each projection holds the next step in its field list.
  auto nest = [](int n) {
    // nest(2) builds `->(SELECT ->(SELECT x FROM e) FROM e)`: the openings come first, then the
    // innermost field, then one closing part per level.
    std::string s;
    for (int i = 0; i < n; ++i) s += "->(SELECT ";
    s += "x";
    for (int i = 0; i < n; ++i) s += " FROM e)";
    return s;
  };
  // The expression nesting bound admits 999 levels.
  EXPECT_TRUE(value_legacy_strand(nest(999)));
  // 1000 is the first depth past the bound and pins its exact place; 20000 shows that input far
  // beyond it ends in the same error.
  for (int n : {1000, 20000}) {
    auto deep = value_legacy_strand(nest(n));
    ASSERT_FALSE(deep) << n;
    EXPECT_EQ(first_line(deep.error()), "!Exceeded query recursion depth limit") << n;
  }
}

}  // namespace
}  // namespace qlr::engine::syn
