// The three-or-four argument conversion of "search::highlight".
#include <gtest/gtest.h>

#include <vector>

#include "engine/kvs/highlight_args.h"

namespace qlr::engine {
namespace {

// A strand, a bool and a null pass through in their positions unconverted. With three values the
// conversion still succeeds and the fourth slot is an empty optional.
TEST(HighlightArgs, ThreeOrFourValuesWhateverTheirKinds) {
  auto three = from_args_value_value_value_opt_value(
      "search::highlight", {sql::Value::strand("<b>"), sql::Value(true), sql::Value::null()});
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(std::get<0>(*three).as_text(), "<b>");
  EXPECT_TRUE(std::get<1>(*three).as_bool());
  EXPECT_TRUE(std::get<2>(*three).is_null());
  EXPECT_FALSE(std::get<3>(*three).has_value());

  auto four = from_args_value_value_value_opt_value(
      "search::highlight", {sql::Value(1), sql::Value(2), sql::Value(3), sql::Value::strand("x")});
  ASSERT_TRUE(four.has_value());
  // Two levels are checked: the outer result says the conversion succeeded, the inner optional
  // that a fourth value was given.
  ASSERT_TRUE(std::get<3>(*four).has_value());
  EXPECT_EQ(std::get<3>(*four)->as_text(), "x");
}

TEST(HighlightArgs, OtherCountsFail) {
  // Zero and two fall below the accepted counts and five lies above them; all must give the same
  // message.
  for (size_t n : {0u, 2u, 5u}) {
    std::vector<sql::Value> args(n, sql::Value(1));
    auto r = from_args_value_value_value_opt_value("search::highlight", std::move(args));
    // Fatal, because the next checks read r.error(), which needs a failed result.
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_TRUE(r.error().is(ErrorCode::InvalidArguments)) << n;
    EXPECT_EQ(r.error().message(), "Incorrect arguments for function search::highlight(). Expected 3 or 4 arguments.")
        << n;
  }
}

}  // namespace
}  // namespace qlr::engine
