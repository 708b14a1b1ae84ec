/*
 * Parses expressions and compares the shape of the tree, so a change in precedence or
 * associativity shows up even where the printed query text would stay the same. `parse_expr` runs
 * a Parser over the text and insists that nothing follows the expression; `tree_of` then renders
 * the result or its error as one string. The tests on nesting use the same path, or the public
 * entry point, with up to 100000 levels on stacks of different sizes. They expect a refusal with
 * the depth message.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/value/range.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"
#include "engine/syn/parser.h"
#include "platform/thread.h"
#include "support/small_stack.h"

namespace qlr::engine::syn {
namespace {

// The tree in prefix form, so that grouping shows: Add(1, Mul(2, 3)).
std::string tree(const sql::Value& v) {
  // Parentheses in the source are a node of their own and keep a pair here, so `(1 + 2) * 3` shows
  // as Mul((Add(1, 2)), 3). Any kind without a case is treated as a leaf and prints as query text;
  // a new kind with operands needs a case, or its grouping is hidden.
  switch (v.kind()) {
    case sql::ValueKind::Expression: {
      const auto& e = v.as_expression();
      // A prefix expression has a single operand, so it must be handled before `l` and `r` are
      // read.
      if (!e.is_binary()) return e.o.debug() + "(" + tree(e.operand()) + ")";
      return e.o.debug() + "(" + tree(e.l) + ", " + tree(e.r) + ")";
    }
    case sql::ValueKind::Range: {
      const auto& r = v.as_range();
      auto bound = [](sql::BoundKind k, const sql::Value& b) -> std::string {
        switch (k) {
          case sql::BoundKind::Unbounded: return "Unbounded";
          case sql::BoundKind::Included: return "Included " + tree(b);
          case sql::BoundKind::Excluded: return "Excluded " + tree(b);
        }
        // Reached only for a value outside the enumeration; it gives every path through the lambda
        // a result.
        return "?";
      };
      return "Range(" + bound(r.beg_kind, r.beg) + ", " + bound(r.end_kind, r.end) + ")";
    }
    case sql::ValueKind::Cast:
      return "Cast(" + v.as_cast().kind.to_string() + ", " + tree(v.as_cast().value) + ")";
    case sql::ValueKind::Subquery:
      return "(" + tree(v.as_subquery().value) + ")";
    default:
      return v.to_sql();
  }
}

Result<sql::Value, SyntaxError> parse_expr(std::string_view text, ParserSettings s = {}) {
  Parser p(text, s);
  auto v = p.parse_expression_fields();
  if (!v) return v;
  // The expression parser stops at the first token it can't use and reports success, so without
  // this check `a b` would pass as `a`.
  Token rest = p.peek_token();
  if (!rest.is(TokenTag::Eof))
    return fail(SyntaxError("trailing `" + std::string(rest.kind.as_str()) + "`"));
  return v;
}

std::string tree_of(std::string_view text) {
  auto v = parse_expr(text);
  return v ? tree(*v) : "error: " + v.error().message();
}

TEST(ExpressionParser, PrecedenceAndAssociativity) {
  struct Case {
    const char* text;
    const char* tree;
  };
  const Case cases[] = {
      {"1 + 2 * 3", "Add(1, Mul(2, 3))"},
      {"1 - 2 - 3", "Sub(Sub(1, 2), 3)"},
      {"2 ** 3 ** 2", "Pow(Pow(2, 3), 2)"},
      {"a OR b AND c", "Or(a, And(b, c))"},
      {"a || b && c", "Or(a, And(b, c))"},
      {"a ?? b + c", "Add(Nco(a, b), c)"},
      {"a + b ?? c", "Add(a, Nco(b, c))"},
      {"a ?: b", "Tco(a, b)"},
      {"a / b % c × d ÷ e", "Div(Mul(Rem(Div(a, b), c), d), e)"},
      {"a = b AND c = d", "And(Equal(a, b), Equal(c, d))"},
      {"a == b == c", "Exact(Exact(a, b), c)"},
      {"a < b < c", "LessThan(LessThan(a, b), c)"},
      {"a ⊃ b ⊃ c", "ContainAny(ContainAny(a, b), c)"},
      {"a IS NOT NONE", "NotEqual(a, NONE)"},
      {"a IS b", "Equal(a, b)"},
      {"a NOT IN b", "NotInside(a, b)"},
      {"a IN b", "Inside(a, b)"},
      {"a CONTAINSNOT b", "NotContain(a, b)"},
      {"a ∈ b", "Inside(a, b)"},
      {"a >= b", "MoreThanOrEqual(a, b)"},
      {"a != b", "NotEqual(a, b)"},
      {"a ~ b", "Like(a, b)"},
      {"a OUTSIDE b", "Outside(a, b)"},
      {"(1 + 2) * 3", "Mul((Add(1, 2)), 3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_of(c.text), c.tree) << c.text;
}

TEST(ExpressionParser, PrefixOperatorsAndSignedNumbers) {
  struct Case {
    const char* text;
    const char* tree;
  };
  // A sign in front of a number is folded into it even across a blank, so `- 5` is the number -5
  // and `- -5` negates that number. `- 0` stays a negation of 0. Prefix operators bind more
  // tightly than any binary one, so `-a ** 2` squares the negated a. After an operand the sign is
  // binary: `1 -2` subtracts.
  const Case cases[] = {
      {"-5", "-5"},
      {"- 5", "-5"},
      {"- 0", "Neg(0)"},
      {"+ 5", "5"},
      {"!5", "Not(5)"},
      {"- -5", "Neg(-5)"},
      {"- 1.5", "-1.5f"},
      {"-a ?? b", "Nco(Neg(a), b)"},
      {"-a ** 2", "Pow(Neg(a), 2)"},
      {"!a AND b", "And(Not(a), b)"},
      {"a < -b", "LessThan(a, Neg(b))"},
      {"1 -2", "Sub(1, 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_of(c.text), c.tree) << c.text;
}

TEST(ExpressionParser, CastsAndRanges) {
  struct Case {
    const char* text;
    const char* tree;
  };
  const Case cases[] = {
      {"<int> a + b", "Add(Cast(int, a), b)"},
      {"<int> a ?? b", "Cast(int, Nco(a, b))"},
      {"<int> a..b", "Cast(int, Range(Included a, Excluded b))"},
      {"a + b..c", "Add(a, Range(Included b, Excluded c))"},
      {"..a + b", "Add(Range(Unbounded, Excluded a), b)"},
      {"a..b", "Range(Included a, Excluded b)"},
      {"a..=b", "Range(Included a, Included b)"},
      {"a>..b", "Range(Excluded a, Excluded b)"},
      {"a>..=b", "Range(Excluded a, Included b)"},
      {"..b", "Range(Unbounded, Excluded b)"},
      {"..=b", "Range(Unbounded, Included b)"},
      {"..", "Range(Unbounded, Unbounded)"},
      {"(a..)", "(Range(Included a, Unbounded))"},
      {"(a..b..)", "(Range(Included Range(Included a, Excluded b), Unbounded))"},
      {"a > ..b", "MoreThan(a, Range(Unbounded, Excluded b))"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_of(c.text), c.tree) << c.text;
}

// What follows the comma picks the operator: a number gives the approximate search, a distance
// name or nothing the plain one. The digits between the `@` signs are likewise optional, and `@@`
// stores no number.
TEST(ExpressionParser, MatchesAndNearestNeighbour) {
  auto knn = parse_expr("v <|5,100|> $q");
  ASSERT_TRUE(knn);
  EXPECT_EQ(knn->as_expression().o, sql::Operator::ann(5, 100));
  auto cosine = parse_expr("v <|5,COSINE|> $q");
  ASSERT_TRUE(cosine);
  EXPECT_EQ(cosine->as_expression().o.to_string(), "<|5,COSINE|>");
  auto plain = parse_expr("v <|5|> $q");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->as_expression().o, sql::Operator::knn(5, std::nullopt));
  auto m = parse_expr("a @3@ b");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->as_expression().o, sql::Operator::matches(3));
  auto mm = parse_expr("a @@ b");
  ASSERT_TRUE(mm);
  EXPECT_EQ(mm->as_expression().o, sql::Operator::matches(std::nullopt));
}

TEST(ExpressionParser, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Relational operators such as `=` and `CONTAINS` can't be chained, even when the two differ.
  // `NOT` after an operand is only the start of `NOT IN`. Assignments like `+=` have an operator
  // token but no meaning inside an expression. After `..=` the bound must follow at once, so a
  // blank there is an error and not an open range.
  const Case cases[] = {
      {"a = b = c", "Chaining relational operators have no defined associativity."},
      {"a CONTAINS b INSIDE c", "Chaining relational operators have no defined associativity."},
      {"a NOT b", "Unexpected token `an identifier`, expected IN"},
      {"a NOT", "Unexpected end of file, expected IN"},
      {"a @3 b", "Unexpected token `an identifier`, expected @"},
      {"v <|5,x|> $q", "Unexpected token an identifier expected a distance of an integer"},
      {"x += 1", "Unexpected token `+=`, expected an operator"},
      {"x -= 1", "Unexpected token `-=`, expected an operator"},
      {"a..b..c", "Chaining range operators has no specified associativity"},
      {"..=..x", "Chaining range operators has no specified associativity"},
      {"a..= b",
       "Unexpected whitespace, expected inclusive range to be immediately followed by a "
       "expression"},
  };
  for (const auto& c : cases) {
    auto v = parse_expr(c.text);
    // The streamed text is evaluated only when the assertion fails, which is exactly when there is
    // a tree to print.
    ASSERT_FALSE(v) << c.text << " parsed as " << tree(*v);
    EXPECT_EQ(v.error().message(), c.message) << c.text;
  }
}

TEST(ExpressionParser, WhitespaceAroundRangesIsSignificant) {
  // `a.. =b` is the open range followed by `=`.
  EXPECT_EQ(tree_of("a.. =b"), "Equal(Range(Included a, Unbounded), b)");
  // A touching `<-` continues the value as a graph path; with a blank
  // inside the arrow, `<` compares.
  auto arrow = parse_expr("1<-b");
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->to_sql(), "1<-b");
  ASSERT_TRUE(arrow->is(sql::ValueKind::Idiom));
  // Part 0 is the value 1 that the path starts from, and part 1 is the graph step.
  EXPECT_EQ(arrow->as_idiom().parts.at(1).kind, sql::Part::Kind::Graph);
  EXPECT_EQ(tree_of("1 < -b"), "LessThan(1, Neg(b))");
}

TEST(ExpressionParser, AssignOperators) {
  struct Case {
    const char* text;
    sql::Operator::Tag tag;
  };
  // In this position `=` yields the same tag as the comparison does, so the caller has to know
  // which of the two it asked for.
  const Case cases[] = {{"=", sql::Operator::Tag::Equal},
                        {"+=", sql::Operator::Tag::Inc},
                        {"-=", sql::Operator::Tag::Dec},
                        {"+?=", sql::Operator::Tag::Ext}};
  for (const auto& c : cases) {
    Parser p(c.text, ParserSettings{});
    auto op = p.parse_assign_operator();
    ASSERT_TRUE(op) << c.text;
    EXPECT_EQ(op->tag, c.tag);
  }
  // `==` is one token and is refused whole, not read as `=` with a second `=` left over.
  Parser bad("==", ParserSettings{});
  auto op = bad.parse_assign_operator();
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error().message(), "Unexpected token `==`, expected an assign operator");
  Parser end("", ParserSettings{});
  auto none = end.parse_assign_operator();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Unexpected end of file, expected an assign operator");
}

// The same word becomes a field path or a table name depending on the method called, not on the
// text. The last check makes sure that the tables call leaves the parser in its field mode, or a
// later expression would read its bare names as tables.
TEST(ExpressionParser, BareIdentifiersAreFieldsOrTables) {
  Parser fields("person", ParserSettings{});
  auto f = fields.parse_expression_fields();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->is(sql::ValueKind::Idiom));
  Parser tables("person", ParserSettings{});
  auto t = tables.parse_expression_tables();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->is(sql::ValueKind::Table));
  EXPECT_TRUE(tables.bare_idents_as_fields);
}

TEST(ExpressionParser, QueryDepthCountsParenthesesAtTheLimit) {
  auto nested = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
  ParserSettings s;
  // A small limit puts the boundary at 20 parentheses. The 30 nested calls further down exceed it
  // and still parse, which shows that they aren't counted.
  s.query_depth = 20;
  EXPECT_TRUE(parse_expr(nested(20), s));
  auto past = parse_expr(nested(21), s);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "Exceeded query recursion depth limit");
  // Function calls and arrays do not spend query depth.
  std::string calls;
  for (int i = 0; i < 30; ++i) calls += "not(";
  calls += "1" + std::string(30, ')');
  EXPECT_TRUE(parse_expr(calls, s));
}

// An embedder's thread may have a small stack: the parser refuses there
// with the same message instead of running off it.
TEST(ExpressionParser, HostileNestingOnASmallThreadStackFailsWithoutCrashing) {
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "not(";
  // Calls, prefix operators and arrays nest in different ways, so each needs a text of its own.
  // None of the calls or arrays is closed, so the refusal has to come on the way down.
  for (const std::string& text : {deep, std::string(100000, '!') + "a", std::string(20000, '[')}) {
    // The lambda returns plain text for both outcomes, so an unexpected success shows up as
    // "parsed" in the comparison below.
    auto got = qlr::test::on_small_stack([&text] {
      auto v = parse_expr(text);
      return v ? std::string("parsed") : v.error().message();
    });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "Exceeded query recursion depth limit");
  }
}

TEST(ExpressionParser, HostileNestingFailsWithoutCrashing) {
  // Prefix chains and calls spend no depth counter; the nesting bound stops
  // them before the stack runs out.
  for (const std::string& deep :
       {[] {
          std::string s;  // `--` would open a comment
          for (int i = 0; i < 50000; ++i) s += "- ";
          return s + "a";
        }(), std::string(100000, '!') + "a",
        [] {
          std::string s;
          for (int i = 0; i < 50000; ++i) s += "<int>";
          return s + "a";
        }(),
        [] {
          std::string s;
          for (int i = 0; i < 50000; ++i) s += "not(";
          return s;
        }()}) {
    auto v = parse_expr(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "Exceeded query recursion depth limit");
  }
  // The bound is 1000 nested operands: the whole expression and 999 prefixes.
  EXPECT_EQ(tree_of("!!!a"), "Not(Not(Not(a)))");
  EXPECT_TRUE(parse_expr(std::string(999, '!') + "a"));
  EXPECT_FALSE(parse_expr(std::string(1000, '!') + "a"));
  // The deepest nesting the depth counters admit stays well inside it.
  ParserSettings s;
  // Combines 99 arrays and 20 parentheses with a negation, a cast and a `!` inside. That is
  // roughly 120 levels against a bound of 1000, so the nesting bound must not get in the way of
  // text that the other limits allow.
  std::string deep;
  for (int i = 0; i < 99; ++i) deep += "[";
  deep += std::string(20, '(') + "- <int> !a + b * c" + std::string(20, ')');
  for (int i = 0; i < 99; ++i) deep += "]";
  // The second parse runs only on failure, to supply the message.
  EXPECT_TRUE(parse_expr(deep, s)) << parse_expr(deep, s).error().message();
}

}  // namespace
}  // namespace qlr::engine::syn

namespace qlr::engine::syn {
namespace {

// On the tool's own big-stack threads long texts parse in place; elsewhere
// they move to a helper thread. Both must give the same answers at and past
// the nesting bound.
TEST(ExpressionParser, DeepTextsParseOnBigAndSmallStacks) {
  // Shared by both threads so that they face the same texts. A failed ASSERT leaves just this
  // lambda, which works because it returns nothing.
  auto check = [] {
    EXPECT_TRUE(value_legacy_strand(std::string(999, '!') + "a"));
    auto past = value_legacy_strand(std::string(100000, '!') + "a");
    ASSERT_FALSE(past);
  };
  // Runs on the test's own thread first, then on one with the big stack size.
  check();
  auto on_big = platform::spawn("deep-parse", platform::kBigStackBytes, check);
  ASSERT_TRUE(on_big);
  // Joining waits for the checks on the other thread, so their failures are recorded before the
  // test ends.
  EXPECT_TRUE(on_big->join());
}

}  // namespace
}  // namespace qlr::engine::syn
