/*
 * Checks the array sorts through query texts and their printed results: direction arguments, the
 * order between kinds of value, the text orders, and stability. Where two elements compare equal,
 * the test relies on their printed forms to tell them apart.
 */
#include "engine/fnc/method_bench.h"

namespace qlr::engine::fnc::test {
namespace {

TEST(ArraySort, DirectionAndValueOrder) {
  Bench b;
  // Only false and the exact text 'desc' turn the order round; 'DESC', 5 and NONE all sort
  // ascending without an error. The asc and desc forms take the array alone.
  b.check({
      {"array::sort([3, 1, 2])", "[1, 2, 3]"},
      {"array::sort([3, 1, 2], false)", "[3, 2, 1]"},
      {"array::sort([3, 1, 2], 'desc')", "[3, 2, 1]"},
      {"array::sort([3, 1, 2], true)", "[1, 2, 3]"},
      {"array::sort([3, 1, 2], 'asc')", "[1, 2, 3]"},
      {"array::sort([3, 1, 2], 'DESC')", "[1, 2, 3]"},
      {"array::sort([3, 1, 2], 5)", "[1, 2, 3]"},
      {"array::sort([3, 1, 2], NONE)", "[1, 2, 3]"},
      {"array::sort(['b', 1, NONE, true])", "[NONE, true, 1, 'b']"},
      {"array::sort::desc([1, 3, 2])", "[3, 2, 1]"},
      {"array::sort::asc([])", "[]"},
      {"array::sort::asc([2, 1])", "[1, 2]"},
      {"array::sort([])", "[]"},
      {"array::sort([1], true, 3)", "ERR: Incorrect arguments for function array::sort(). Expected 1 or 2 arguments."},
      {"array::sort::asc([1], true)", "ERR: Incorrect arguments for function array::sort::asc(). Expected 1 argument."},
  });
}

TEST(ArraySort, TextOrders) {
  Bench b;
  // The lexical order puts '~' before letters and 'é' between 'e' and 'f', which plain byte order
  // would not. The natural order compares digit runs as numbers but keeps case significant, so
  // 'A10' precedes 'a2'; natural_lexical ignores case first and lets 2 < 10 decide. The 30-digit
  // runs differ in their last digit and exceed 64 bits, so converting them to a machine integer
  // would break these rows.
  b.check({
      {"array::sort_lexical(['b', 'A', 'a', 'B'])", "['A', 'a', 'B', 'b']"},
      {"array::sort_lexical(['a', '~'])", "['~', 'a']"},
      {"array::sort_lexical(['f', 'é', 'e'])", "['e', 'é', 'f']"},
      {"array::sort_lexical([2, 'a', 1])", "[1, 2, 'a']"},
      {"array::sort_lexical(['b', 'a'], 'desc')", "['b', 'a']"},
      {"array::sort_natural(['item10', 'item2', 'item1'])", "['item1', 'item2', 'item10']"},
      {"array::sort_natural(['a2', 'A10'])", "['A10', 'a2']"},
      {"array::sort_natural(['007', '7'])", "['7', '007']"},
      {"array::sort_natural_lexical(['x10', 'X2'])", "['X2', 'x10']"},
      {"array::sort_natural(['a123456789012345678901234567891', 'a123456789012345678901234567890'])",
       "['a123456789012345678901234567890', 'a123456789012345678901234567891']"},
      {"array::sort_natural_lexical(['a123456789012345678901234567891', 'A123456789012345678901234567890'])",
       "['A123456789012345678901234567890', 'a123456789012345678901234567891']"},
  });
}

TEST(ArraySort, EqualElementsKeepTheirOrder) {
  // The float prints as 1f and the integer as 1, which makes their order visible. A descending
  // sort must keep it too, not reverse it. In the 22-element row, 0 moves to the front, the floats
  // fill positions 1 to 20, and the integer must stay last at 21.
  Bench b;
  // 1 and 1.0 compare equal: the sort is stable, also past the short runs.
  b.check({
      {"array::sort([1.0, 2, 1, 0])", "[0, 1f, 1, 2]"},
      {"array::sort([1.0, 2, 1, 0], false)", "[2, 1f, 1, 0]"},
      {"array::sort(array::concat(array::repeat(1.0, 20), [1, 0]))[21]", "1"},
  });
}

}  // namespace
}  // namespace qlr::engine::fnc::test
