// Evaluation of values, as tables of query text and the expected canonical
// text (or "ERR: " and the error message).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/visit/field_reads.h"
#include "engine/eval/plain_record.h"
#include "fixture.h"

namespace qlr::engine::eval::test {
namespace {

struct Case {
  const char* text;
  const char* want;
};

// Every test gets a fresh f, hence its own datastore, options and variables. Changes to the depth
// or the futures option need no undoing for the sake of the next test.
class EvalTest : public ::testing::Test {
 protected:
  // These cases test this layer alone: no statement, built-in or method
  // layer is installed unless a case installs its own stand-in.
  void SetUp() override {
    // The hooks are set through free functions and do not belong to f, so one installed by an
    // earlier test would outlive that test's fixture.
    install_statement_compute(nullptr);
    install_builtin_call(nullptr);
    install_method_call(nullptr);
  }
  // Without a doc the texts run with no current record. A mismatch names its text and the
  // remaining cases still run.
  void check(const std::vector<Case>& cases, const CursorDoc* doc = nullptr) {
    for (const auto& c : cases) EXPECT_EQ(f.eval(c.text, doc), c.want) << c.text;
  }
  EvalFixture f;
};

// Besides plain data this covers values that do change: a constant becomes its float and casts
// convert. In the last case the failure inside the cast's operand is reported, not a failed cast.
TEST_F(EvalTest, DataEvaluatesToItself) {
  check({
      {"NONE", "NONE"},
      {"'hello'", "'hello'"},
      {"[1, 'a', { b: 2 }]", "[1, 'a', { b: 2 }]"},
      {"/a.b/", "/a.b/"},
      {"|$a: int| $a + 1", "|$a: int| $a + 1"},
      {"math::pi", "3.141592653589793f"},
      {"<string> 1", "'1'"},
      {"<int> 'x'", "ERR: Expected a int but cannot convert 'x' into a int"},
      {"<int> (1 + 'a')", "ERR: Cannot perform addition with '1' and ''a''"},
  });
}

// A block yields its last entry's value, NONE when that entry is a LET, and RETURN ends it early:
// { RETURN 1; 2 } is 1. A BREAK with no loop around it comes out as an error.
TEST_F(EvalTest, BlocksReturnAndScope) {
  check({
      {"{ 1; 2 }", "2"},
      {"{ RETURN 1; 2 }", "1"},
      {"{ LET $x = 5; $x * 2 }", "10"},
      {"{ LET $x = 5; }", "NONE"},
      {"{ LET $auth = 1; $auth }", "ERR: 'auth' is a protected variable and cannot be set"},
      {"{ LET $x: int = 'a'; $x }", "ERR: Found 'a' for param $x, but expected a int"},
      {"{ THROW 'boom' }", "ERR: An error occurred: boom"},
      {"{ BREAK }", "ERR: Break statement has been reached"},
  });
}

TEST_F(EvalTest, FuturesEvaluateOnlyWhenEnabled) {
  check({{"<future> { 1 + 1 }", "<future> { 1 + 1 }"}});
  // with_futures() hands back new options, which have to be assigned for the second check to see
  // them. The same text is kept as a future first and computed to 2 afterwards.
  f.options() = f.options().with_futures(true);
  check({{"<future> { 1 + 1 }", "2"}});
}

// The argument 1 + 'a' would fail by itself with an addition error. Getting the "not enabled"
// message shows that the call is refused before such an error is reported.
TEST_F(EvalTest, ModelCallsAreNotEnabled) {
  check({{"ml::m<1.0.0>(1 + 'a')", "ERR: Problem with machine learning computation. Machine learning computation is not enabled."}});
}

// One unit of depth per nested evaluation: 120 nested evaluations fit the
// default budget, the 121st fails.
TEST_F(EvalTest, DepthLimitAt120And121) {
  // levels counts the number in the middle too: nested(1) is 1 and nested(3) is [[1]]. The 120
  // levels that still pass are therefore 119 arrays around one number.
  auto nested = [](int levels) {
    sql::Value v(1);
    for (int i = 1; i < levels; ++i) v = sql::Value(sql::Array{std::move(v)});
    return v;
  };
  EXPECT_EQ(f.options().depth, 120u);
  // rfind with position 0 matches at the start of the text or not at all, so this is a test that
  // the answer does not begin with ERR.
  EXPECT_NE(f.run(nested(120)).rfind("ERR", 0), 0u);
  EXPECT_EQ(f.run(nested(121)), "ERR: Reached excessive computation depth due to functions, subqueries, or futures");
  // With no depth left even NONE fails, so the outermost evaluation already takes a unit.
  f.options().depth = 0;
  EXPECT_EQ(f.eval("NONE"), "ERR: Reached excessive computation depth due to functions, subqueries, or futures");
}

// A bound parameter of plain data is copied instead of computed: the same
// value and kind at every depth left, and the same depth error where the
// computation would run out of depth, for every plain kind, nestings that
// end just above, at and just below the depth, and values a computation
// would change (an edge marker on top, computed parts inside, ids that
// compute) or could not compute here.
TEST_F(EvalTest, PlainParamsCopiedAnswerAsComputed) {
  auto nested_array = [](int levels) {
    sql::Value v(1);
    for (int i = 1; i < levels; ++i) v = sql::Value(sql::Array{std::move(v)});
    return v;
  };
  // Every level adds a number next to the nested value, so objects hold scalars and containers
  // side by side. nested_object(3) is { k: { k: 'leaf', n: 1 }, n: 2 }.
  auto nested_object = [](int levels) {
    sql::Value v = sql::Value::strand("leaf");
    for (int i = 1; i < levels; ++i) {
      sql::Object o;
      o.insert("k", std::move(v));
      o.insert("n", sql::Value(int64_t{i}));
      v = sql::Value(std::move(o));
    }
    return v;
  };
  // Entry i belongs to entry i of answers. Several texts need the surroundings set up further
  // down: $w is bound to [4, 5], and the path a.b reads 7 from the document.
  const char* texts[] = {
      "NONE", "NULL", "true", "0", "-1", "9223372036854775807", "1.5f", "-0.0f", "math::pi",
      "1.25dec", "'text é 日本'", "''", "1h30m", "d'2026-12-18T08:00:00Z'",
      "u'0191b9ad-7b6e-7000-8000-000000000000'", "<bytes> 'ab'", "[]", "{}", "[1, 2.5f, 'a', NULL, NONE, []]",
      "{ a: 1, b: { c: [true, { d: 'x' }] }, e: t:1 }", "t:1", "t:['a', 1]", "t:{ a: 1 }", "t:u'0191b9ad-7b6e-7000-8000-000000000000'",
      "t:1..5", "(1, 2)", "{ type: 'Point', coordinates: [1, 2] }", "{ __: true, a: 1 }", "{ a: { __: true } }",
      "[1, 1 + 1]", "{ a: $w }", "[{ a: [$w] }]", "<future> { 1 }", "[<future> { 1 }]", "a.b", "[a.b]",
      "(SELECT * FROM t)", "[1, fn::f()]", "<int> '3'",
  };
  // Each text's answer with all the depth it needs, worked out by hand.
  const char* answers[] = {
      "none NONE", "null NULL", "bool true", "int 0", "int -1", "int 9223372036854775807", "float 1.5f", "float -0f",
      "float 3.141592653589793f", "decimal 1.25dec", "string 'text é 日本'", "string ''", "duration 1h30m",
      "datetime d'2026-12-18T08:00:00Z'", "uuid u'0191b9ad-7b6e-7000-8000-000000000000'",
      "bytes encoding::base64::decode(\"YWI\")", "array []", "object {  }", "array [1, 2.5f, 'a', NULL, NONE, []]",
      "object { a: 1, b: { c: [true, { d: 'x' }] }, e: t:1 }", "incorrect type t:1", "incorrect type t:['a', 1]",
      "incorrect type t:{ a: 1 }", "incorrect type t:u'0191b9ad-7b6e-7000-8000-000000000000'", "incorrect type t:1..5",
      "geometry<point> (1f, 2f)", "geometry<point> (1f, 2f)", "object { __: true, a: 1 }", "object { a: { __: true } }",
      "array [1, 2]", "object { a: [4, 5] }", "array [{ a: [[4, 5]] }]", "incorrect type <future> { 1 }",
      "array [<future> { 1 }]", "int 7", "array [7]", "ERR: Unimplemented functionality: statements inside values",
      "ERR: The function 'fn::f' does not exist", "int 3",
  };
  // Catches an entry added to one list alone. It compares the lengths, so keeping the order in
  // step is left to whoever edits the lists.
  static_assert(std::size(answers) == std::size(texts));
  std::vector<std::pair<std::string, sql::Value>> values;
  for (const char* t : texts) values.emplace_back(t, EvalFixture::parse(t));
  // These values are built straight from doubles and come after the parsed texts, so their indices
  // lie beyond the answers table and they are compared with the computed run alone.
  for (double d : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), -0.0})
    values.emplace_back("float " + std::to_string(d), sql::Value(d));
  // The sizes sit at both ends of the depths tried below: 1 to 3 levels against depths 0 to 4, and
  // 119 to 121 against 118 to 122.
  for (int levels : {1, 2, 3, 119, 120, 121}) {
    values.emplace_back("array nested " + std::to_string(levels), nested_array(levels));
    values.emplace_back("object nested " + std::to_string(levels), nested_object(levels));
  }
  f.bind("w", "[4, 5]");
  // The position in values becomes the parameter name, v0, v1 and so on. The loop below rebuilds
  // the same name from i, so values must not be reordered in between.
  for (size_t i = 0; i < values.size(); ++i) f.bind_value("v" + std::to_string(i), values[i].second);
  const sql::Value doc_value = EvalFixture::parse("{ a: { b: 7 } }");
  const CursorDoc doc(nullptr, doc_value);
  const uint32_t before = f.options().depth;
  for (uint32_t depth : {0u, 1u, 2u, 3u, 4u, 118u, 119u, 120u, 121u, 122u}) {
    f.options().depth = depth;
    for (size_t i = 0; i < values.size(); ++i) {
      const sql::Value param = sql::Value::param("v" + std::to_string(i));
      // Reads the fixture's context and options at the time of the call, so the same lambda serves
      // both runs. The kind name goes in front of the text to catch a copy that prints alike but
      // has another kind. For record ids, ranges and futures kind_name() gives "incorrect type";
      // that is their expected kind here and no failure.
      auto answer = [&] {
        std::string out;
        run_on_big_stack([&] {
          Stk stk;
          auto r = compute(param, stk, f.context(), f.options(), &doc);
          out = r ? std::string(r->kind_name()) + " " + r->to_sql() : "ERR: " + r.error().message();
        });
        return out;
      };
      // The run with the evaluation shortcut off computes the value and is the oracle for the run
      // with it on. set_shortcuts() replaces the context, so it has to come before the call to
      // answer().
      f.set_shortcuts(dbs::Shortcuts::all_on().without(dbs::Shortcut::Evaluation));
      const std::string want = answer();
      f.set_shortcuts(dbs::Shortcuts::all_on());
      EXPECT_EQ(answer(), want) << values[i].first << " at depth " << depth;
      if (depth == 0) {
        // At depth 0 the parameter itself cannot be evaluated, so the bound value makes no
        // difference.
        EXPECT_EQ(want, "ERR: Reached excessive computation depth due to functions, subqueries, or futures")
            << values[i].first;
      } else if (depth == 122 && i < std::size(texts)) {
        // The oracle is itself checked against the hand-written answers at the largest depth,
        // since two runs that agree could still both be wrong.
        EXPECT_EQ(want, answers[i]) << values[i].first;
      }
      // Plain data with depth to spare is the bound value itself.
      if (i < std::size(texts) && depth >= 4 && !want.starts_with("ERR") && sql::is_plain_scalar(values[i].second)) {
        EXPECT_EQ(want, std::string(values[i].second.kind_name()) + " " + values[i].second.to_sql()) << values[i].first;
      }
    }
  }
  f.options().depth = before;
}

TEST_F(EvalTest, PathLengthLimitAt120And121) {
  // Builds a path that starts at NONE and has n optional parts after it. The start is not counted:
  // path(120) holds 121 parts and passes, path(121) holds 122 and fails.
  auto path = [](size_t n) {
    sql::Idiom i;
    i.parts.push_back(sql::Part::start(sql::Value()));
    for (size_t k = 0; k < n; ++k) i.parts.push_back(sql::Part::simple(sql::Part::Kind::Optional));
    return sql::Value(std::move(i));
  };
  EXPECT_EQ(f.run(path(120)), "NONE");
  EXPECT_EQ(f.run(path(121)), "ERR: Reached excessive computation depth due to functions, subqueries, or futures");
}

TEST_F(EvalTest, Operators) {
  // On an empty array "all equal" holds and "one equal" does not. Division keeps an integer when
  // it is exact, 8 / 2 being 4, and goes to a float otherwise, 7 / 2 being 3.5f.
  check({
      {"false OR 0", "0"},
      {"'x' OR (1 + 'a')", "'x'"},
      {"1 AND 0", "0"},
      {"0 AND (1 + 'a')", "0"},
      {"NONE ?? 2", "2"},
      {"NULL ?? 2", "2"},
      {"0 ?? 2", "0"},
      {"0 ?: 3", "3"},
      {"+'abc'", "'abc'"},
      {"-'abc'", "ERR: Cannot negate the value ''abc''"},
      {"!0", "true"},
      {"1 / 'a'", "NaN"},
      {"[] *= 1", "true"},
      {"[] ?= 1", "false"},
      {"[1, 1] *= 1", "true"},
      {"[1, 2] ?= 2", "true"},
      {"3 *= 3", "true"},
      {"1 = 1.0", "true"},
      {"1 == 1.0", "true"},
      {"1 != 2", "true"},
      {"'abc' ~ 'ac'", "true"},
      {"'abc' !~ 'ac'", "false"},
      {"1 < 2", "true"},
      {"2 <= 2", "true"},
      {"3 > 2", "true"},
      {"3 >= 4", "false"},
      {"[1, 2, 3] CONTAINS 2", "true"},
      {"[1, 2, 3] CONTAINSNOT 2", "false"},
      {"[1, 2, 3] CONTAINSALL [1, 3]", "true"},
      {"[1, 2, 3] CONTAINSANY [4, 3]", "true"},
      {"[1, 2, 3] CONTAINSNONE [4, 5]", "true"},
      {"2 INSIDE [1, 2]", "true"},
      {"2 NOT IN [1, 2]", "false"},
      {"[1, 2] ALLINSIDE [1, 2, 3]", "true"},
      {"[1, 9] ANYINSIDE [1, 2, 3]", "true"},
      {"[8, 9] NONEINSIDE [1, 2, 3]", "true"},
      {"1 OUTSIDE 2", "true"},
      {"1 INTERSECTS 2", "false"},
      {"'a' @@ 'a'", "false"},
      {"7 % 3", "1"},
      {"2 ** 10", "1024"},
      {"10 - 4", "6"},
      {"6 * 7", "42"},
      {"7 / 2", "3.5f"},
      {"8 / 2", "4"},
  });
}

// Integer results that do not fit are errors and do not wrap: -9223372036854775807 - 2 lies one
// below the smallest i64. Division by zero gives NaN, but a remainder by zero fails. A negative
// exponent moves to floats, so 2 ** -1 is 0.5f. Durations cannot go below zero, and a duration
// minus a datetime is taken as the datetime minus the duration.
TEST_F(EvalTest, CheckedArithmetic) {
  check({
      {"9223372036854775807 + 1", "ERR: Cannot perform addition with '9223372036854775807' and '1'"},
      {"-9223372036854775807 - 2", "ERR: Cannot perform subtraction with '-9223372036854775807' and '2'"},
      {"9223372036854775807 * 2", "ERR: Cannot perform multiplication with '9223372036854775807' and '2'"},
      {"1 / 0", "NaN"},
      {"1 % 0", "ERR: Cannot perform remainder with '1' and '0'"},
      {"2 ** 64", "ERR: Cannot raise the value '2' with '64'"},
      {"2 ** -1", "0.5f"},
      {"'a' + 'b'", "'ab'"},
      {"true + 1", "ERR: Cannot perform addition with 'true' and '1'"},
      {"'a' + 1", "ERR: Cannot perform addition with ''a'' and '1'"},
      {"1h + 30m", "1h30m"},
      {"1s - 2s", "ERR: Failed to compute: \"1s - 2s\", as the operation results in a negative value."},
      {"1h * 2", "ERR: Cannot perform multiplication with '1h' and '2'"},
      {"d'2024-01-01T00:00:00Z' + 1d", "d'2024-01-02T00:00:00Z'"},
      {"1d - d'2024-01-02T00:00:00Z'", "d'2024-01-01T00:00:00Z'"},
      {"d'2024-01-02T00:00:00Z' - d'2024-01-01T00:00:00Z'", "1d"},
      {"d'2024-01-01T00:00:00Z' - d'2024-01-02T00:00:00Z'",
       "ERR: Failed to compute: \"d'2024-01-01T00:00:00Z' - d'2024-01-02T00:00:00Z'\", as the operation results in a "
       "negative value."},
      {"1.5 + 1", "2.5f"},
      {"1.5dec + 1", "2.5dec"},
  });
  // i64::MIN / -1 and negating i64::MIN have no i64 result.
  sql::Value min(sql::Number(std::numeric_limits<int64_t>::min()));
  // The same split as for a zero divisor: the quotient becomes NaN and the remainder an error.
  EXPECT_EQ(f.run(sql::Value(sql::Expression::binary(min, sql::Operator::Tag::Div, sql::Value(-1)))), "NaN");
  EXPECT_EQ(f.run(sql::Value(sql::Expression::binary(min, sql::Operator::Tag::Rem, sql::Value(-1)))),
            "ERR: Cannot perform remainder with '-9223372036854775808' and '-1'");
  // The result would be 9223372036854775808, one more than the largest i64.
  EXPECT_EQ(f.run(sql::Value(sql::Expression::unary(sql::Operator::Tag::Neg, min))),
            "ERR: Cannot negate the value '-9223372036854775808'");
}

TEST_F(EvalTest, OperatorInvalidForItsForm) {
  // The expression tree is built by hand to put this operator between two values. The check looks
  // for part of the message, so the rest of its wording is free to change.
  std::string got = f.run(sql::Value(sql::Expression::binary(sql::Value(1), sql::Operator::Tag::Inc, sql::Value(1))));
  EXPECT_NE(got.find("Invalid operator 'Inc' encountered"), std::string::npos) << got;
}

}  // namespace
}  // namespace qlr::engine::eval::test
