#include <gtest/gtest.h>

#include "engine/fnc/args.h"
#include "engine/sql/value.h"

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

  auto two = from_args_array_value_optional_int("array::insert", {arr, Value()});
  ASSERT_TRUE(two);
  EXPECT_FALSE(std::get<2>(*two).has_value());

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
  for (auto& c : cases) EXPECT_EQ(error_of(c.name, std::move(c.args)), c.message);
  // A whole float is an integer under strict coercion; a fraction is not.
  EXPECT_EQ(error_of("array::insert", {arr, Value(1), Value(2.0)}), "<ok>");
  EXPECT_NE(error_of("array::insert", {arr, Value(1), Value(2.5)}).find("Argument 3 was the wrong type."),
            std::string::npos);
}

}  // namespace
}  // namespace qlr::engine::fnc
