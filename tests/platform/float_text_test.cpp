/*
 * Pins the text that float_text and float_text_plain give for chosen doubles and floats, then
 * checks on random bit patterns that the text parses back to the same number. The tables fix
 * layout, such as where exponent form starts and how zeros, NaN and infinities are spelled. The
 * random test fixes precision, using read_back as the parser.
 */
#include "platform/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace qlr {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FloatText, DoubleLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e-5, "0.00001"},             // lowest magnitude in decimal notation
      {0.000012345, "0.000012345"},
      {9.99e-6, "9.99e-6"},          // just below it: exponent form
      {1e-6, "1e-6"},
      {1.2345e-7, "1.2345e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},  // largest below 1e16
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {static_cast<double>(0.7f), "0.699999988079071"},  // widened f32 keeps its exact value
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(FloatText, FloatUsesItsOwnShortestDigits) {
  // The f suffix matters: it selects the float overload, which needs only enough digits to tell
  // neighbouring floats apart. The same value widened to double prints as 0.699999988079071.
  EXPECT_EQ(float_text(0.7f), "0.7");
  EXPECT_EQ(float_text(1.0f), "1.0");
  EXPECT_EQ(float_text(1e16f), "1e16");
  EXPECT_EQ(float_text(3.4028235e38f), "3.4028235e38");
  EXPECT_EQ(float_text(1e-45f), "1e-45");
}

TEST(FloatText, PlainHasNoForcedFractionNorExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.5, "1.5"},   {2.0, "2"},     {0.0, "0"},         {-0.0, "-0"},
      {kNaN, "NaN"},  {kInf, "inf"},  {-kInf, "-inf"},    {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"}, {-1.25e-3, "-0.00125"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_text_plain(c.value), c.text) << c.text;
  // These floats stay out of the table because its double field would widen them; -0.1f would then
  // need -0.10000000149011612.
  EXPECT_EQ(float_text_plain(1.5f), "1.5");
  EXPECT_EQ(float_text_plain(-0.1f), "-0.1");
  EXPECT_EQ(float_text_plain(1.0000001f), "1.0000001");
  EXPECT_EQ(float_text_plain(std::numeric_limits<float>::quiet_NaN()), "NaN");
}

template <class F>
F read_back(const std::string& text) {
  F out{};
  // from_chars stops at the first character it can't use and still reports success, so the end
  // pointer must be checked too. On a parse error, out stays zero.
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
  return out;
}

// Every finite value, of either width, reads back exactly from both forms;
// random bit patterns cover all exponents, subnormals included.
TEST(FloatText, RandomValuesReadBackExactly) {
  std::mt19937_64 rng(20240301);
  int checked = 0;
  while (checked < 20000) {
    std::uint64_t bits = rng();
    double d = std::bit_cast<double>(bits);
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    // A draw is dropped if either width is NaN or infinite, and only kept draws count towards the
    // total.
    if (!std::isfinite(d) || !std::isfinite(f)) continue;
    ++checked;
    // Comparing bits rather than values tells -0.0 from 0.0, which == treats as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(read_back<double>(float_text(d))), bits) << float_text(d);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(read_back<float>(float_text(f))), std::bit_cast<std::uint32_t>(f))
        << float_text(f);
    ASSERT_EQ(read_back<float>(float_text_plain(f)), f) << float_text_plain(f);
    // A double near 1e308 would need over 300 digits here; floats stay below 1e39, so they need no
    // such limit.
    if (std::fabs(d) < 1e30 && std::fabs(d) > 1e-30) {  // the plain form spells out every digit
      ASSERT_EQ(read_back<double>(float_text_plain(d)), d) << float_text_plain(d);
    }
  }
}

}  // namespace
}  // namespace qlr
