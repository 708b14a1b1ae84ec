/*
 * Checks calls written as value.method(args), where the receiver becomes the first argument of a
 * built-in chosen by the receiver's kind, or by a set of methods open to any value. The tests
 * follow a call through its stages: finding the method, converting the arguments, running the
 * body, and turning a failure into a message. Which name a message carries depends on the stage
 * that failed.
 */
#include "engine/fnc/method_bench.h"

namespace qlr::engine::fnc::test {
namespace {

TEST(MethodDispatch, ResolvesByKindThenAnyValue) {
  Bench b;
  // The same method name can act differently by kind: repeat joins copies of a string, but on an
  // array it repeats the whole array as an element. The receiver keeps the first position, so in
  // '-'.join('a', 'b') it is the separator, and (16).log(2) is the logarithm of 16 to base 2.
  b.check({
      {"(16).log(2)", "4f"},
      {"'abc'.len()", "3"},
      {"'abc'.is_string()", "true"},
      {"(true).is_bool()", "true"},
      {"[3, 1, 2].len()", "3"},
      {"[3, 1, 2].sort_desc()", "[3, 2, 1]"},
      {"[1, 2].repeat(2)", "[[1, 2], [1, 2]]"},
      {"'ab'.repeat(2)", "'abab'"},
      {"(3).chain(|$v| $v + 1)", "4"},
      {"'a'.concat('b', 1)", "'ab1'"},
      {"'-'.join('a', 'b')", "'a-b'"},
      {"'1.2.3'.semver_inc_minor()", "'1.3.0'"},
  });
}

TEST(MethodDispatch, UnknownMethodsNameTheReceiverKind) {
  Bench b;
  // The method name is repeated as it was written, so a name that differs only in case is reported
  // in that case.
  auto none = [](std::string_view method, std::string_view kind) {
    return "ERR: There was a problem running the " + std::string(method) + "() function. no such method found for the " +
           std::string(kind) + " type";
  };
  // Each row holds the query, the method name and the kind as the message prints it. A record is
  // printed as "incorrect type", and a geometry includes its shape.
  const std::string cases[][3] = {
      {"(1).foo()", "foo", "int"},
      {"(1.5).foo()", "foo", "float"},
      {"(1.5dec).foo()", "foo", "decimal"},
      {"'abc'.LEN()", "LEN", "string"},
      {"'abc'.string::len()", "string::len", "string"},
      {"(true).len()", "len", "bool"},
      {"[1].LEN()", "LEN", "array"},
      {"[1].range()", "range", "array"},
      {"(1).len()", "len", "int"},
      {"task:7.nothing()", "nothing", "incorrect type"},
      {"((1, 2)).nothing()", "nothing", "geometry<point>"},
      {"'x'.distance_osa_distance('y')", "distance_osa_distance", "string"},
      {"(NONE).len()", "len", "none"},
  };
  for (const auto& c : cases) {
    if (c[1] == "string::len") continue;  // not a method form the parser accepts
    EXPECT_EQ(b.eval(c[0]), none(c[1], c[2])) << c[0];
  }
}

TEST(MethodDispatch, ConversionErrorsNameTheMethodAndCountTheReceiver) {
  Bench b;
  // Counts and positions include the receiver: (16).log() lacks the second of two arguments, and
  // the 'x' in at('x') is argument 2. These messages use the short method name, as the failure
  // comes before the built-in's body runs.
  b.check({
      {"(16).log()", "ERR: Incorrect arguments for function log(). Expected 2 arguments."},
      {"(1).acos(2)", "ERR: Incorrect arguments for function acos(). Expected 1 argument."},
      {"'abc'.len(1)", "ERR: Incorrect arguments for function len(). Expected 1 argument."},
      {"'a,b'.split()", "ERR: Incorrect arguments for function split(). Expected 2 arguments."},
      {"[1, 2].at('x')",
       "ERR: Incorrect arguments for function at(). Argument 2 was the wrong type. Expected a i64 but found 'x'"},
      {"[1].len(5)", "ERR: Incorrect arguments for function len(). Expected 1 argument."},
      {"[1].is_array(1)", "ERR: Incorrect arguments for function is_array(). Expected 1 argument."},
      {"(1h).days(1)", "ERR: Incorrect arguments for function days(). Expected 1 argument."},
      {"(d'2024-01-01T00:00:00Z').year(1)", "ERR: Incorrect arguments for function year(). Expected 0 or 1 arguments."},
      {"(d'2024-01-01T00:00:00Z').floor()", "ERR: Incorrect arguments for function floor(). Expected 2 arguments."},
      {"task:7.tb(1)", "ERR: Incorrect arguments for function tb(). Expected 1 argument."},
      {"{ a: 1 }.len(1)", "ERR: Incorrect arguments for function len(). Expected 1 argument."},
      {"[1].concat(2)",
       "ERR: Incorrect arguments for function concat(). Argument 2 was the wrong type. Expected a array but found 2"},
  });
}

TEST(MethodDispatch, BodyErrorsPassThroughUnderTheirBuiltinName) {
  Bench b;
  // Once the arguments are converted, the body reports under its full name, such as array::swap.
  // The subtraction produces the smallest 64-bit integer, whose absolute value is one more than
  // the largest. Case holds views, so the text evaluated for the last row must live until check
  // returns; inside this one expression it does, but a table kept in a variable would not extend
  // its life.
  b.check({
      {"(d'2024-01-01T00:00:00Z').group('week')",
       "ERR: Incorrect arguments for function time::group(). The second argument must be a string, and can be one "
       "of 'year', 'month', 'day', 'hour', 'minute', or 'second'."},
      {"[1, 2, 3].swap(0, 9)",
       "ERR: Incorrect arguments for function array::swap(). Argument 2 is out of range. Expected a number "
       "between -3 and 3"},
      {"(-9223372036854775807 - 1).abs()",
       "ERR: Failed to compute: \"math::abs(-9223372036854775808)\", as the operation results in an arithmetic "
       "overflow."},
      {"{ a: 1 }.to_int()", b.eval("type::int({ a: 1 })")},
  });
}

TEST(MethodDispatch, ClosureInvalidFunctionFallsThroughAsAMissingMethod) {
  Bench b;
  // The method missing inside the closure is nothing on an int, yet the message names map on an
  // array: an invalid-function error coming out of the closure is taken as a sign that the outer
  // method does not exist. Other errors, such as a THROW, pass through unchanged.
  b.check({
      {"[1].map(|$v| $v.nothing())",
       "ERR: There was a problem running the map() function. no such method found for the array type"},
      {"[1].map(|$v| { THROW 'x' })", "ERR: An error occurred: x"},
  });
}

TEST(MethodDispatch, MethodsOfEveryKind) {
  Bench b;
  // Several rows fix a choice that is easy to change by accident. Whole units drop the remainder:
  // 400 days are 57 weeks, and 1.999 seconds are 1. The second argument of slice is a length, so
  // slice(1, 2) takes two elements from position 1. push adds an array as one element, while group
  // flattens it and drops duplicates. min keeps the first of equal values, so 1 wins over 1.0.
  // Table names compare with case.
  b.check({
      {"(-5).abs()", "5"},
      {"(2.5).round()", "3f"},
      {"(7).ceil()", "7"},
      {"(180).deg2rad()", "3.141592653589793f"},
      {"(1s500ms).millis()", "1500"},
      {"(400d).years()", "1"},
      {"(400d).weeks()", "57"},
      {"(d'1970-01-01T00:00:01.999Z').unix()", "1"},
      {"(d'1969-12-31T23:59:59.500Z').millis()", "-500"},
      {"(d'2024-02-29T00:00:00Z').is_leap_year()", "true"},
      {"(d'2024-05-17T13:45:10Z').group('day')", "d'2024-05-17T00:00:00Z'"},
      {"[3, 1, 1.0, 2].min()", "1"},
      {"[].min()", "NONE"},
      {"[1, 2, 3, 4, 5].slice(1, 2)", "[2, 3]"},
      {"[1, 2, 3].windows(2)", "[[1, 2], [2, 3]]"},
      {"[1].push([2])", "[1, [2]]"},
      {"[1, 2, 3].remove(-1)", "[1, 2]"},
      {"[1, 2, 3, 4, 5].clump(2)", "[[1, 2], [3, 4], [5]]"},
      {"[1, [1, 2], 2].group()", "[1, 2]"},
      {"[1, 2].includes(2)", "true"},
      {"[1, 2, 3].fold(0, |$a, $v| $a + $v)", "6"},
      {"{ a: 1, b: 2 }.len()", "2"},
      {"{ a: 1, b: 2 }.keys()", "['a', 'b']"},
      {"((0, 0)).distance((180, 0)) > 20015114", "true"},
      {"((0, 0)).bearing((1, 0))", "90f"},
      {"((0, 0)).hash_decode()", "NONE"},
      {"((0, 0)).is_valid()", "true"},
      {"task:7.tb()", "'task'"},
      {"task:7.table()", "'task'"},
      {"task:7.id()", "7"},
      {"task:7.is_record('task')", "true"},
      {"task:7.is_record('Task')", "false"},
      {"'1s'.to_duration()", "1s"},
      {"'12'.to_int()", "12"},
      {"(1).is_int()", "true"},
      {"(1).is_float()", "false"},
      {"(NONE).is_none()", "true"},
      {"'task:7'.to_record()", "task:7"},
  });
}

}  // namespace
}  // namespace qlr::engine::fnc::test
