/*
 * Checks that the QLR_TRY macros pass a value on and return early on failure, turning InnerError
 * into OuterError through its implicit constructor.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct InnerError { std::string text; };
struct OuterError {
  std::string text;
  OuterError(InnerError e) : text("outer: " + e.text) {}  // NOLINT: implicit by design
};

qlr::Result<int, InnerError> parse(int v) {
  if (v < 0) return qlr::fail(InnerError{"negative"});
  return v * 2;
}

qlr::Result<int, OuterError> twice(int v) {
  // For 3, parse gives 6 and the result is 7; for -1 the function returns here and the addition is
  // not reached.
  int a = QLR_TRY(parse(v));
  return a + 1;
}

qlr::Result<void, InnerError> check(int v) {
  if (v == 0) return qlr::fail(InnerError{"zero"});
  return {};
}

qlr::Result<int, OuterError> checked(int v) {
  QLR_TRY_VOID(check(v));
  return v;
}

TEST(Result, TryPassesValuesAndConvertsErrors) {
  EXPECT_EQ(twice(3).value(), 7);
  ASSERT_FALSE(twice(-1).has_value());
  EXPECT_EQ(twice(-1).error().text, "outer: negative");
  EXPECT_EQ(checked(4).value(), 4);
  EXPECT_EQ(checked(0).error().text, "outer: zero");
}

}  // namespace
