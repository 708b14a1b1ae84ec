/*
 * Turns the argument list of a function call into typed C++ values and checks the exact error text
 * when that fails. The converters take the function's name, used in messages, and the values, and
 * give back a result whose optional positions are std::optional. They convert the values present
 * from left to right and look at the count afterwards, so a wrong type hides a wrong count. The
 * bare forms differ in reporting a bad optional position as a plain coercion error. Small helpers
 * reduce a result to its message, or to "<ok>", so that one string comparison covers success and
 * failure.
 */
#include <gtest/gtest.h>

#include "engine/fnc/args.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc {
namespace {

using sql::Array;
using sql::Value;

std::string error_of(std::string_view name, std::vector<Value> args) {
  auto r = from_args_array_value_optional_int(name, std::move(args));
  return r ? std::string("<ok>") : r.error().message();
}

TEST(InsertArguments, ConvertInOrderAndReportTheFirstProblem) {
  const Value arr(Array{Value(1), Value(2)});
  auto ok = from_args_array_value_optional_int("array::insert", {arr, Value::strand("x"), Value(1)});
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<0>(*ok).size(), 2u);
  EXPECT_TRUE(std::get<1>(*ok).eq(Value::strand("x")));
  EXPECT_EQ(std::get<2>(*ok), std::optional<int64_t>(1));

  // Two values are enough and leave the third position empty. The NONE in second place counts as a
  // given argument.
  auto two = from_args_array_value_optional_int("array::insert", {arr, Value()});
  ASSERT_TRUE(two);
  EXPECT_FALSE(std::get<2>(*two).has_value());

  // The function name in the message is the one passed in, as the row with plain "insert" shows.
  const std::string count = "Incorrect arguments for function array::insert(). Expected 2 or 3 arguments.";
  struct Case {
    std::string_view name;
    std::vector<Value> args;
    std::string message;
  } cases[] = {
      {"array::insert", {}, count},
      {"array::insert", {arr}, count},
      {"array::insert", {arr, Value(1), Value(2), Value(3)}, count},
      {"insert", {arr}, "Incorrect arguments for function insert(). Expected 2 or 3 arguments."},
      // Type problems come before the count.
      {"array::insert", {Value(1)},
       "Incorrect arguments for function array::insert(). Argument 1 was the wrong type. Expected a array but "
       "found 1"},
      {"array::insert", {arr, Value(1), Value::strand("a"), Value(4)},
       "Incorrect arguments for function array::insert(). Argument 3 was the wrong type. Expected a i64 but "
       "found 'a'"},
  };
  // The last row has two faults, four values and a string in third place, and the string is
  // reported. The arguments are moved out of each row, which is used just once.
  for (auto& c : cases) EXPECT_EQ(error_of(c.name, std::move(c.args)), c.message);
  // A whole float is an integer under strict coercion; a fraction is not.
  EXPECT_EQ(error_of("array::insert", {arr, Value(1), Value(2.0)}), "<ok>");
  EXPECT_NE(error_of("array::insert", {arr, Value(1), Value(2.5)}).find("Argument 3 was the wrong type."),
            std::string::npos);
}

}  // namespace
}  // namespace qlr::engine::fnc

namespace qlr::engine::fnc {
namespace {

TEST(ArgumentShapes, CountMessagesPerShape) {
  // The texts are not built on one pattern: "2, 3 or 4" has no comma before "or", while "0, 1, or
  // 2" and "1, 2, or 3" do. They are compared as whole strings, so evening them out fails here.
  struct Case {
    size_t required, optional;
    // Marks two optional arguments that must come together: 0 required and 2 optional reads "0, 1,
    // or 2" without it and "0 or 2" with it.
    bool pair;
    const char* message;
  } cases[] = {
      {0, 0, false, "Expected no arguments."},       {1, 0, false, "Expected 1 argument."},
      {2, 0, false, "Expected 2 arguments."},        {3, 0, false, "Expected 3 arguments."},
      {0, 1, false, "Expected 0 or 1 arguments."},   {1, 1, false, "Expected 1 or 2 arguments."},
      {2, 1, false, "Expected 2 or 3 arguments."},   {3, 1, false, "Expected 3 or 4 arguments."},
      {0, 2, false, "Expected 0, 1, or 2 arguments."}, {1, 2, false, "Expected 1, 2, or 3 arguments."},
      {2, 2, false, "Expected 2, 3 or 4 arguments."}, {0, 2, true, "Expected 0 or 2 arguments."},
  };
  for (const auto& c : cases) EXPECT_EQ(count_message(c.required, c.optional, c.pair), c.message);
}

// A template because each converter returns a result around a different tuple; it needs only a
// test for success and an error with a message.
template <class R>
std::string message_of(const R& r) {
  return r ? std::string("<ok>") : r.error().message();
}

TEST(ArgumentShapes, OptionalPositionsAndTheirErrors) {
  const Value arr(Array{});
  // (array, any, int?, int?): a wrong optional position is the bare coercion error.
  EXPECT_EQ(message_of(from_args_opt_bare<2, arg::Arr, arg::Any, arg::I64, arg::I64>(
                "array::fill", {arr, Value(0), Value::strand("x")})),
            "Expected a i64 but found 'x'");
  // The leading template number is how many positions are required: 2 of the 4 kinds here, hence
  // "2, 3 or 4" for a single value.
  EXPECT_EQ(message_of(from_args_opt_bare<2, arg::Arr, arg::Any, arg::I64, arg::I64>("array::fill", {arr})),
            "Incorrect arguments for function array::fill(). Expected 2, 3 or 4 arguments.");
  // A NONE given for an optional position is converted, not taken as absent.
  EXPECT_EQ(message_of(from_args_opt<0, arg::I64, arg::I64>("rand::string", {Value()})),
            "Incorrect arguments for function rand::string(). Argument 1 was the wrong type. Expected a i64 but found "
            "NONE");
  // The second kind accepts any value, so NONE converts to itself and the optional is filled. With
  // an integer kind, as above, the same NONE is an error.
  auto none_any = from_args_opt_bare<1, arg::Any, arg::Any>("type::thing", {Value(1), Value()});
  ASSERT_TRUE(none_any);
  EXPECT_TRUE(std::get<1>(*none_any).has_value());
  // The optional pair: both or neither, after converting what is there.
  EXPECT_EQ(message_of(from_args_pair<arg::I64, arg::I64>("rand::int", {Value::strand("a")})),
            "Incorrect arguments for function rand::int(). Argument 1 was the wrong type. Expected a i64 but found 'a'");
  // All three values are good integers, so the conversion has nothing to report and the count
  // check does.
  EXPECT_EQ(message_of(from_args_pair<arg::I64, arg::I64>("rand::int", {Value(1), Value(2), Value(3)})),
            "Incorrect arguments for function rand::int(). Expected 0 or 2 arguments.");
  // No arguments is a success holding an empty optional, so the result is unwrapped once before
  // the pair is tested.
  EXPECT_FALSE((*from_args_pair<arg::I64, arg::I64>("rand::int", {})).has_value());
}

TEST(ArgumentShapes, NumberKindsConvertStrictly) {
  // Each value goes through both integer kinds, with nullopt for a refusal. Out of range is not
  // refused: the integer -1 wraps to UINT64_MAX as unsigned, the float -3.0 stops at 0, and 1e300
  // stops at the maximum of either kind. A fraction is refused, and so is a string, even one that
  // spells a number.
  struct Case {
    Value v;
    std::optional<uint64_t> u64;
    std::optional<int64_t> i64;
  } cases[] = {
      {Value(-1), UINT64_MAX, -1},
      {Value(2.0), 2, 2},
      {Value(2.5), std::nullopt, std::nullopt},
      {Value(-3.0), 0, -3},
      {Value(1e300), UINT64_MAX, INT64_MAX},
      {Value(sql::Decimal::from_i64(7)), 7, 7},
      {Value::strand("1"), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = arg::U64::convert(c.v);
    auto i = arg::I64::convert(c.v);
    EXPECT_EQ(u ? std::optional<uint64_t>(*u) : std::nullopt, c.u64) << c.v.to_sql();
    EXPECT_EQ(i ? std::optional<int64_t>(*i) : std::nullopt, c.i64) << c.v.to_sql();
  }
  // The string kind also takes a UUID and gives its bare text, without the u'' of the SQL form.
  EXPECT_EQ(arg::Str::convert(Value(sql::Uuid::nil())).value(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace qlr::engine::fnc

namespace qlr::engine::fnc {
namespace {

TEST(ArgumentShapes, OneOptionalArgument) {
  EXPECT_FALSE(from_optional_bool_arg("f", {}).value().has_value());
  EXPECT_EQ(from_optional_bool_arg("f", {Value(true)}).value(), std::optional<bool>(true));
  // A string that spells a date is not parsed into one.
  EXPECT_EQ(message_of(from_optional_datetime_arg("f", {Value::strand("2024-01-01")})),
            "Incorrect arguments for function f(). Argument 1 was the wrong type. Expected a datetime but found "
            "'2024-01-01'");
  EXPECT_EQ(message_of(from_optional_bool_arg("f", {Value(true), Value(false)})),
            "Incorrect arguments for function f(). Expected 0 or 1 arguments.");
  // Too many values and a wrong first one: the type is reported, as in the longer shapes.
  EXPECT_EQ(message_of(from_optional_bool_arg("f", {Value(1), Value(false)})),
            "Incorrect arguments for function f(). Argument 1 was the wrong type. Expected a bool but found 1");
  // An explicit NONE fills the optional; only an absent argument leaves it empty.
  EXPECT_TRUE(from_optional_value_arg("f", {Value()}).value().has_value());
}

}  // namespace
}  // namespace qlr::engine::fnc
