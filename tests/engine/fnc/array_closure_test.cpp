/*
 * Evaluates array functions that take either a plain value or a closure as their test, mostly as
 * pairs of query text and the expected SQL text of the answer, with errors shown after "ERR: ".
 * The Bench parses and evaluates the text and supplies the context. One test goes around the query
 * text and calls the C++ bodies with null options, to pin what they do when a closure cannot run.
 * The last one defines a database function and recurses through a closure until the depth limit
 * answers.
 */
#include "engine/fnc/array_closure.h"
#include "engine/fnc/method_bench.h"

namespace qlr::engine::fnc::test {
namespace {

TEST(ArrayClosures, EqualityAndTruthinessForms) {
  Bench b;
  // With one argument the elements are tested for truthiness, with a second plain value for
  // equality to it. Empty input makes all true and any false. A search without a match gives NONE
  // where one answer is expected and [] where a list is: for 2 in [1, 2, 3, 2] find_index gives
  // the first position, 1, and filter_index gives [1, 3].
  b.check({
      {"array::all([1, 2, 3])", "true"},
      {"array::all([1, 0])", "false"},
      {"array::all([])", "true"},
      {"array::all([2, 2], 2)", "true"},
      {"array::every([2, 3], 2)", "false"},
      {"array::any([0, '', []])", "false"},
      {"array::any([])", "false"},
      {"array::includes([1, 2], 2)", "true"},
      {"array::some([1, 2], 3)", "false"},
      {"array::filter([1, 2, 1], 1)", "[1, 1]"},
      {"array::find([1, 2], 5)", "NONE"},
      {"array::find_index([1, 2, 3, 2], 2)", "1"},
      {"array::index_of([1, 2, 3, 2], 2)", "1"},
      {"array::filter_index([1, 2, 3, 2], 2)", "[1, 3]"},
      {"array::find_index([1, 2, 3, 2], 5)", "NONE"},
      {"array::filter_index([1, 2, 3, 2], 5)", "[]"},
      {"array::find_index([], 5)", "NONE"},
  });
}

TEST(ArrayClosures, ClosureForms) {
  Bench b;
  // Closures may name fewer parameters than they are passed; the index comes last and starts at 0.
  // fold calls the closure for every element, so three elements give the indexes 0, 1, 2. reduce
  // takes the first element as its start and counts from 0 at the second: [5, 6, 7] makes two
  // steps, 0 and 1, and the last returns 1. An empty fold gives back its start value, an empty
  // reduce NONE.
  b.check({
      {"array::all([1, 2, 3], |$v| $v > 1)", "false"},
      {"array::any([1, 2, 3], |$v| $v > 1)", "true"},
      {"array::filter([1, 2, 3, 4], |$v| $v % 2 = 0)", "[2, 4]"},
      {"array::find([1, 2, 3], |$v| $v > 1)", "2"},
      {"array::map([10, 20], |$v, $i| $v + $i)", "[10, 21]"},
      {"array::map([10, 20], |$v| $v * 2)", "[20, 40]"},
      {"array::fold([1, 2, 3], 0, |$acc, $v| $acc + $v)", "6"},
      {"array::fold([1, 2, 3], [], |$acc, $v, $i| array::push($acc, $i))", "[0, 1, 2]"},
      {"array::fold([], 5, |$acc, $v| $acc + $v)", "5"},
      {"array::reduce([1, 2, 3], |$acc, $v| $acc + $v)", "6"},
      {"array::reduce([], |$acc, $v| $acc + $v)", "NONE"},
      {"array::reduce([7], |$acc, $v| $acc + $v)", "7"},
      {"array::reduce([5, 6, 7], |$acc, $v, $i| $i)", "1"},
      {"array::find_index(['a', 'b', 'c'], |$v, $i| $i > 1)", "2"},
      {"array::index_of(['a', 'b', 'c'], |$v, $i| $i > 1)", "2"},
      {"array::filter_index(['a', 'b', 'c'], |$v, $i| $i > 1)", "[2]"},
      // Elements are evaluated before a predicate or map sees them.
      {"array::map([1 + 1, (3 * 2)], |$v| $v)", "[2, 6]"},
  });
}

TEST(ArrayClosures, ErrorsEndTheCall) {
  Bench b;
  const std::string thrown = "ERR: An error occurred: boom";
  // The throw waits at the third element. map, filter and filter_index must visit it and fail;
  // find and find_index stop at the first match and never get there. map passes a value and an
  // index, so a third parameter, $c, is left without a value.
  b.check({
      {"array::map([1, 2, 3], |$v| IF $v = 3 { THROW 'boom' } ELSE { $v })", thrown},
      {"array::filter([1, 2, 3], |$v| IF $v = 3 { THROW 'boom' } ELSE { true })", thrown},
      {"array::find([1, 2, 3], |$v| IF $v = 3 { THROW 'boom' } ELSE { true })", "1"},
      {"array::find_index([1, 2, 3], |$v| IF $v = 3 { THROW 'boom' } ELSE { true })", "0"},
      {"array::filter_index([1, 2, 3], |$v| IF $v = 3 { THROW 'boom' } ELSE { true })", thrown},
      {"array::map([1], |$a, $b, $c| $a)",
       "ERR: Incorrect arguments for function ANONYMOUS(). Expected a value for $c"},
      {"array::map([1], 2)",
       "ERR: Incorrect arguments for function array::map(). Argument 2 was the wrong type. Expected a function "
       "but found 2"},
      {"array::map([1])", "ERR: Incorrect arguments for function array::map(). Expected 2 arguments."},
      {"array::fold([1], 0)", "ERR: Incorrect arguments for function array::fold(). Expected 3 arguments."},
      {"array::all()", "ERR: Incorrect arguments for function array::all(). Expected 1 or 2 arguments."},
      {"array::every()", "ERR: Incorrect arguments for function array::every(). Expected 1 or 2 arguments."},
  });
}

}  // namespace
}  // namespace qlr::engine::fnc::test

namespace qlr::engine::fnc::test {
namespace {

TEST(ArrayClosures, WithoutOptionsNoClosureRuns) {
  Bench b;
  const sql::Value closure = Bench::parse("|$v| $v");
  const sql::Value arr(sql::Array{sql::Value(1)});
  eval::Stk stk;
  // The bodies share one signature, so a table can hold them beside their arguments.
  struct {
    array::ClosureBody body;
    std::vector<sql::Value> args;
  } cases[] = {
      {array::map, {arr, closure}},
      {array::reduce, {arr, closure}},
      {array::fold, {sql::Value(sql::Array{}), sql::Value(5), closure}},
      {array::all, {sql::Value(sql::Array{}), closure}},
      {array::filter_index, {arr, closure}},
      {array::find_index, {arr, closure}},
  };
  for (auto& c : cases) {
    // The null options decide before the elements are looked at: fold over an empty array gives
    // NONE here, not its start value 5, and all over an empty array gives NONE, not true.
    auto r = c.body("f", std::move(c.args), stk, b.context(), nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_none()) << r->to_sql();
  }
  // The equality and truthiness forms need no options.
  auto eq = array::all("array::all", {arr, sql::Value(1)}, stk, b.context(), nullptr, nullptr);
  ASSERT_TRUE(eq);
  EXPECT_TRUE(eq->as_bool());
}

TEST(ArrayClosures, RecursionThroughClosuresHitsTheDepthLimit) {
  Bench b;
  // Every level goes through array::map and its closure before it calls fn::deep again, then adds
  // 1 to the single result, so the answer equals $n: 3 gives 3.
  b.define(
      "DEFINE FUNCTION fn::deep($n: int) { RETURN IF $n <= 0 { 0 } ELSE { array::map([$n - 1], |$v| "
      "fn::deep($v))[0] + 1 } }");
  EXPECT_EQ(b.eval("fn::deep(3)"), "3");
  // Far too deep to finish: the limit has to count the levels entered through closures and end the
  // call with an ordinary error.
  EXPECT_EQ(b.eval("fn::deep(100000)"),
            "ERR: Reached excessive computation depth due to functions, subqueries, or futures");
}

}  // namespace
}  // namespace qlr::engine::fnc::test
