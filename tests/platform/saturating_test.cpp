// Float-to-integer conversion: truncation toward zero, NaN as 0, the
// nearest bound beyond the range, for every width and signedness in use.
#include "platform/saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace qlr::platform {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One input is checked against four types per row, so a value that clamps in a narrow type is an
// ordinary one in a wider: 32768.0 gives 32767 as int16_t but 32768 as int32_t. Negative inputs
// give 0 for uint64_t. A plain static_cast would be undefined for NaN and for values out of range.
TEST(SaturatingCast, TruncatesAndClampsEveryWidth) {
  const struct {
    double in;
    int64_t i64;
    int32_t i32;
    int16_t i16;
    uint64_t u64;
  } cases[] = {
      {0.0, 0, 0, 0, 0},
      {-0.0, 0, 0, 0, 0},
      {1.9, 1, 1, 1, 1},
      {-1.9, -1, -1, -1, 0},
      {-0.5, 0, 0, 0, 0},
      {kNaN, 0, 0, 0, 0},
      {-kNaN, 0, 0, 0, 0},
      {kInf, INT64_MAX, INT32_MAX, INT16_MAX, UINT64_MAX},
      {-kInf, INT64_MIN, INT32_MIN, INT16_MIN, 0},
      {1e30, INT64_MAX, INT32_MAX, INT16_MAX, UINT64_MAX},
      {-1e30, INT64_MIN, INT32_MIN, INT16_MIN, 0},
      {32767.9, 32767, 32767, 32767, 32767},
      {32768.0, 32768, 32768, INT16_MAX, 32768},
      {-32768.9, -32768, -32768, INT16_MIN, 0},
      {2147483648.0, 2147483648, INT32_MAX, INT16_MAX, 2147483648},
      {-2147483649.0, -2147483649, INT32_MIN, INT16_MIN, 0},
      // 2^63 - 1024, the largest double below 2^63, and 2^63 itself.
      {9223372036854774784.0, 9223372036854774784, INT32_MAX, INT16_MAX, 9223372036854774784U},
      {9223372036854775808.0, INT64_MAX, INT32_MAX, INT16_MAX, 9223372036854775808U},
      {-9223372036854775808.0, INT64_MIN, INT32_MIN, INT16_MIN, 0},
      // 2^64 - 2048, the largest double below 2^64, and 2^64 itself.
      {18446744073709549568.0, INT64_MAX, INT32_MAX, INT16_MAX, 18446744073709549568U},
      {18446744073709551616.0, INT64_MAX, INT32_MAX, INT16_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(saturating_cast<int64_t>(c.in), c.i64);
    EXPECT_EQ(saturating_cast<int32_t>(c.in), c.i32);
    EXPECT_EQ(saturating_cast<int16_t>(c.in), c.i16);
    EXPECT_EQ(saturating_cast<uint64_t>(c.in), c.u64);
  }
}

TEST(SaturatingCast, TakesFloatsAndFillsA128BitInteger) {
  EXPECT_EQ(saturating_cast<int32_t>(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(saturating_cast<int32_t>(3e9f), INT32_MAX);
  EXPECT_EQ(saturating_cast<int32_t>(-7.5f), -7);
  using i128 = __int128;
  // 2^127 does not fit the signed type, so the shift and the subtraction are done unsigned, and
  // only 2^127 - 1 is converted.
  const i128 max = static_cast<i128>((static_cast<unsigned __int128>(1) << 127) - 1);
  // The extra parentheses keep the commas between template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((saturating_cast<i128, 127, true>(1e300) == max));
  // The minimum is written as -max - 1 because +2^127 cannot be held and then negated.
  EXPECT_TRUE((saturating_cast<i128, 127, true>(-1e300) == -max - 1));
  EXPECT_TRUE((saturating_cast<i128, 127, true>(kNaN) == 0));
  EXPECT_TRUE((saturating_cast<i128, 127, true>(-123.9) == -123));
  // 1e20 is exact as a double but too large for 64 bits, so the expected value is built as a
  // product of two factors of 10^10.
  EXPECT_TRUE((saturating_cast<i128, 127, true>(1e20) == static_cast<i128>(10000000000) * 10000000000));
}

}  // namespace
// Where saturating_cast would truncate or clamp, exact_cast gives nullopt: 2.5 has a fraction, and
// 2^31 is one past the int32_t maximum. Negative zero counts as the whole number 0.
TEST(ExactCast, GivesOnlyAWholeNumberInRange) {
  struct Case {
    double in;
    std::optional<int64_t> i64;
    std::optional<int32_t> i32;
  };
  const Case cases[] = {
      {kNaN, std::nullopt, std::nullopt},
      {2.5, std::nullopt, std::nullopt},
      {-0.0, 0, 0},
      {2147483647.0, 2147483647, INT32_MAX},
      {2147483648.0, 2147483648, std::nullopt},
      {-2147483648.0, -2147483648, INT32_MIN},
      {9223372036854774784.0, 9223372036854774784, std::nullopt},
      {9223372036854775808.0, std::nullopt, std::nullopt},  // 2^63
      {-9223372036854775808.0, INT64_MIN, std::nullopt},
      {-1e300, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(exact_cast<int64_t>(c.in), c.i64);
    EXPECT_EQ(exact_cast<int32_t>(c.in), c.i32);
  }
  // A whole number, but below the unsigned range: it must give nullopt and not wrap to 2^64 - 1.
  EXPECT_EQ(exact_cast<uint64_t>(-1.0), std::nullopt);
}

}  // namespace qlr::platform
