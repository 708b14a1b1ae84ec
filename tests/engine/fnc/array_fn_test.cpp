/*
 * Table-driven checks of the array functions: each row pairs a query text with the printed value
 * it must give, or with "ERR: " and the message. Bench::check evaluates the rows in order and
 * reports a mismatch with its query, so one bad row does not hide the rest. Errors are compared
 * word for word, which makes argument numbers and printed ranges part of what is tested.
 */
#include "engine/fnc/method_bench.h"

namespace qlr::engine::fnc::test {
namespace {

TEST(ArrayFunctions, ReadAndEdit) {
  Bench b;
  // Negative positions count from the end, and each function has its own answer to one out of
  // range. On three elements, at gives NONE for 3 and -4, insert accepts 3 as an append but
  // returns the array unchanged for 4 and -4, and swap fails. The fill range leaves out its end:
  // from 1 to 3 it writes positions 1 and 2, and a start past the end writes nothing.
  b.check({
      {"array::add([1, 2], 2)", "[1, 2]"},
      {"array::add([1, 2], [2, 3, 3])", "[1, 2, 3]"},
      {"array::add([1, 1], 3)", "[1, 1, 3]"},
      {"array::at([1, 2, 3], -1)", "3"},
      {"array::at([1, 2, 3], 3)", "NONE"},
      {"array::at([1, 2, 3], -4)", "NONE"},
      {"array::at([], 0)", "NONE"},
      {"array::concat([1], [], [[2]])", "[1, [2]]"},
      {"array::concat()", "ERR: Incorrect arguments for function array::concat(). Expected at least one argument"},
      {"array::concat([1], 2)",
       "ERR: Incorrect arguments for function array::concat(). Argument 2 was the wrong type. Expected a array "
       "but found 2"},
      {"array::fill([1, 2, 3, 4], 0, 1, 3)", "[1, 0, 0, 4]"},
      {"array::fill([1, 2, 3], 0, -2)", "[1, 0, 0]"},
      {"array::fill([1, 2], 0, 5)", "[1, 2]"},
      {"array::fill([1, 2], 0, -9223372036854775808)", "[0, 0]"},
      {"array::fill([1, 2, 3, 4], 0, 3, 1)", "[1, 2, 3, 4]"},
      {"array::first([])", "NONE"},
      {"array::last([])", "NONE"},
      {"array::first([4, 5])", "4"},
      {"array::last([4, 5])", "5"},
      {"array::insert([1, 2, 3], 9, -1)", "[1, 2, 9, 3]"},
      {"array::insert([1, 2, 3], 9, 3)", "[1, 2, 3, 9]"},
      {"array::insert([1, 2, 3], 9, 4)", "[1, 2, 3]"},
      {"array::insert([1, 2, 3], 9, -4)", "[1, 2, 3]"},
      {"array::insert([1], 9)", "[1, 9]"},
      {"array::is_empty([])", "true"},
      {"array::is_empty([NONE])", "false"},
      {"array::join(['a', 1, 'b'], '-')", "'a-1-b'"},
      {"array::join([], ',')", "''"},
      {"array::join([NONE, [1, 'x']], '')", "\"NONE[1, 'x']\""},
      {"array::len([1, [2, 3]])", "2"},
      {"array::pop([])", "NONE"},
      {"array::pop([1, 2])", "2"},
      {"array::reverse([1, 2, 3])", "[3, 2, 1]"},
      {"array::reverse([])", "[]"},
      {"array::swap([1, 2, 3], 0, -1)", "[3, 2, 1]"},
      {"array::swap([1, 2, 3], 3, 0)",
       "ERR: Incorrect arguments for function array::swap(). Argument 1 is out of range. Expected a number "
       "between -3 and 3"},
      {"array::swap([1, 2, 3], 0, 5)",
       "ERR: Incorrect arguments for function array::swap(). Argument 2 is out of range. Expected a number "
       "between -3 and 3"},
      {"array::swap([], 0, 0)",
       "ERR: Incorrect arguments for function array::swap(). Argument 1 is out of range. Expected a number "
       "between 0 and 0"},
      {"array::len()", "ERR: Incorrect arguments for function array::len(). Expected 1 argument."},
  });
}

TEST(ArrayFunctions, RepeatIsBoundedByTheGenerationLimit) {
  Bench b;
  // The two counts sit on either side of the limit when an element is charged 56 bytes: 18724 * 56
  // = 1048544 fits in 1048576, 18725 * 56 = 1048600 does not. A change to that charge moves both
  // numbers.
  b.check({
      {"array::repeat(1, 0)", "[]"},
      {"array::repeat('a', 2)", "['a', 'a']"},
      {"array::len(array::repeat(1, 18724))", "18724"},
      {"array::repeat(1, 18725)",
       "ERR: Incorrect arguments for function array::repeat(). Output must not exceed 1048576 bytes."},
      // A negative count is read as its unsigned bits.
      {"array::repeat(1, -1)",
       "ERR: Incorrect arguments for function array::repeat(). Output must not exceed 1048576 bytes."},
  });
}

TEST(ArrayFunctions, ShuffleKeepsTheElements) {
  Bench b;
  // The shuffled order is random, so the result is sorted before it is compared; the repeated 2
  // shows that duplicates survive. Arrays of zero or one element have a single order and are
  // compared directly.
  b.check({
      {"array::sort(array::shuffle([3, 1, 2, 2]))", "[1, 2, 2, 3]"},
      {"array::shuffle([])", "[]"},
      {"array::shuffle([7])", "[7]"},
  });
}

TEST(ArrayFunctions, BooleanAndLogicalCombinations) {
  Bench b;
  // The result is as long as the longer array, and a missing partner counts as false. The boolean
  // forms give true or false, the logical ones hand back an operand: logical_xor gives false for 1
  // and 2 (both truthy), 1 for 1 and 0, and 0 for 0 and 0. In logical_and([1], [2, 3]) the second
  // position has no left operand and yields NULL.
  b.check({
      {"array::boolean_and([1, 1], [1])", "[true, false]"},
      {"array::boolean_or([], [0, 'a'])", "[false, true]"},
      {"array::boolean_xor([true, true], [true])", "[false, true]"},
      {"array::boolean_not([0, '', [], 'x'])", "[true, true, true, false]"},
      {"array::boolean_not([])", "[]"},
      {"array::logical_and([1, 0], [2, 3])", "[1, 0]"},
      {"array::logical_and([1], [2, 3])", "[1, NULL]"},
      {"array::logical_or([0, 0], ['a'])", "['a', 0]"},
      {"array::logical_xor([1, 1, 0], [2, 0, 0])", "[false, 1, 0]"},
      {"array::logical_and([], [])", "[]"},
      {"array::boolean_or([], [])", "[]"},
      {"array::boolean_and([1], 1)",
       "ERR: Incorrect arguments for function array::boolean_and(). Argument 2 was the wrong type. Expected a "
       "array but found 1"},
  });
}

}  // namespace
}  // namespace qlr::engine::fnc::test
