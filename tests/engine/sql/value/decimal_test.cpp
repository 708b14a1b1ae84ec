/*
 * Parses decimals from text, works on them and compares the resulting text, so the number of
 * fractional digits is tested along with the value. Two limits run through the cases: a largest
 * value of 2^96 - 1 and at most 28 fractional digits. Surplus fractional digits are rounded half
 * to even, while a result that is too large comes back as an error. The inputs go through dec, and
 * the tests keep no state between them.
 */
#include "engine/sql/value/decimal.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

// Text that does not parse is recorded as a failure and replaced by zero, so the calling test goes
// on instead of reading an absent value.
Decimal dec(std::string_view text) {
  auto d = Decimal::from_str(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal());
}

// The 29th fractional digit is a tie in both long rows: after ...678 the 8 is even and stays,
// after ...679 the 9 is odd and goes up, giving ...680.
TEST(Decimal, TextKeepsScaleAndTrailingZeros) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.50", "1.50"},     {"10", "10"},       {"-0.001", "-0.001"}, {"0.0", "0.0"},
      {"-0", "0"},          {"+7", "7"},        {".5", "0.5"},        {"1e3", "1000"},
      {"1.5E-2", "0.015"},  {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"0.12345678901234567890123456785", "0.1234567890123456789012345678"},  // half to even
      {"0.12345678901234567890123456795", "0.1234567890123456789012345680"},
  };
  for (const auto& c : cases) EXPECT_EQ(dec(c.in).to_string(), c.out) << c.in;
}

TEST(Decimal, ParseErrors) {
  EXPECT_EQ(Decimal::from_str("").error().message, "Invalid decimal: empty");
  EXPECT_FALSE(Decimal::from_str("abc"));
  EXPECT_FALSE(Decimal::from_str("1.2.3"));
  EXPECT_FALSE(Decimal::from_str("-"));
  EXPECT_FALSE(Decimal::from_str("79228162514264337593543950336"));  // 2^96
  EXPECT_FALSE(Decimal::from_str("1e29"));
  EXPECT_FALSE(Decimal::from_str("1e9223372036854775807"));
  // An exponent far too low ends as zero, even at the lowest i64, while one too high is an error.
  EXPECT_TRUE(Decimal::from_str("1e-9223372036854775808")->is_zero());
  EXPECT_FALSE(Decimal::from_str("1e99999999999999999999"));
}

TEST(Decimal, ArithmeticRoundsHalfEvenAndRefusesOverflow) {
  // An addition takes the larger scale of its operands, so 1.1 + 2.20 gives 3.30; multiplication
  // adds them, 1 and 0 giving 3.0; the divisions here end without trailing zeros, as in 2.5 and
  // 10000.
  EXPECT_EQ(dec("1.1").checked_add(dec("2.20"))->to_string(), "3.30");
  EXPECT_EQ(dec("1").checked_sub(dec("1.5"))->to_string(), "-0.5");
  EXPECT_EQ(dec("1.5").checked_mul(dec("2"))->to_string(), "3.0");
  EXPECT_EQ(dec("10").checked_div(dec("4"))->to_string(), "2.5");
  EXPECT_EQ(dec("1").checked_div(dec("3"))->to_string(), "0.3333333333333333333333333333");
  EXPECT_EQ(dec("2").checked_div(dec("3"))->to_string(), "0.6666666666666666666666666667");
  EXPECT_EQ(dec("100").checked_div(dec("0.01"))->to_string(), "10000");
  EXPECT_EQ(dec("7.5").checked_rem(dec("2"))->to_string(), "1.5");
  // The remainder takes the sign of the dividend: -7.5 is -3 times 2 with -1.5 left.
  EXPECT_EQ(dec("-7.5").checked_rem(dec("2"))->to_string(), "-1.5");
  const Decimal max = dec("79228162514264337593543950335");
  EXPECT_EQ(max.checked_add(dec("1")).error().message, "Addition overflowed");
  EXPECT_EQ(max.negated().checked_sub(dec("1")).error().message, "Subtraction overflowed");
  EXPECT_EQ(max.checked_mul(dec("2")).error().message, "Multiplication overflowed");
  EXPECT_EQ(max.checked_div(dec("0.5")).error().message, "Division overflowed");
  EXPECT_EQ(dec("1").checked_div(Decimal()).error().message, "Division by zero");
  EXPECT_EQ(dec("1").checked_rem(Decimal()).error().message, "Division by zero");
  // A product with more than 28 fractional digits is rounded, not refused.
  EXPECT_EQ(dec("0.0000000000000001").checked_mul(dec("0.0000000000000001"))->to_string(),
            "0.0000000000000000000000000000");
}

TEST(Decimal, RoundingAndParts) {
  EXPECT_EQ(dec("1.125").round_dp(2).to_string(), "1.12");
  EXPECT_EQ(dec("1.135").round_dp(2).to_string(), "1.14");
  EXPECT_EQ(dec("-2.5").round_dp(0).to_string(), "-2");
  EXPECT_EQ(dec("1.5").round_dp(5).to_string(), "1.5");
  EXPECT_EQ(dec("-1.25").trunc().to_string(), "-1");
  EXPECT_EQ(dec("-1.25").fract().to_string(), "-0.25");
  EXPECT_EQ(dec("-1.25").floor().to_string(), "-2");
  EXPECT_EQ(dec("2.500").normalized().to_string(), "2.5");
  EXPECT_EQ(dec("1e20").to_i64(), std::nullopt);
  EXPECT_EQ(dec("-12.9").to_i64(), -12);
  EXPECT_EQ(dec("-1").to_u64(), std::nullopt);
}

TEST(Decimal, ValueOrderAndHashIgnoreScale) {
  EXPECT_TRUE(dec("1.0").same_value(dec("1.00")));
  // `==` also compares the scale, while same_value compares just the number. value_hash goes with
  // same_value: 1.50 and 1.5 must hash alike, or a hashed lookup by number would miss equal
  // values.
  EXPECT_FALSE(dec("1.0") == dec("1.00"));
  EXPECT_EQ(dec("1.50").value_hash(), dec("1.5").value_hash());
  EXPECT_EQ(dec("-0.0").value_hash(), dec("0").value_hash());
  EXPECT_TRUE(dec("-2").compare(dec("-1.5")) < 0);
  EXPECT_TRUE(dec("0.1").compare(dec("0.11")) < 0);
  EXPECT_EQ(dec("-0").compare(dec("0")), std::strong_ordering::equal);
}

TEST(Decimal, FloatConversion) {
  // The text is the short decimal form of the float, not its exact binary value, which for 0.1 is
  // slightly above 0.1.
  EXPECT_EQ(Decimal::from_f64(0.1)->to_string(), "0.1");
  EXPECT_EQ(Decimal::from_f64(-2.5)->to_string(), "-2.5");
  EXPECT_EQ(Decimal::from_f64(1e20)->to_string(), "100000000000000000000");
  EXPECT_FALSE(Decimal::from_f64(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(Decimal::from_f64(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(Decimal::from_f64(1e30));
  EXPECT_EQ(dec("0.1").to_f64(), 0.1);
}

TEST(Decimal, StoredWords) {
  const Decimal d = dec("1.50");
  // The scale 2 sits in bits 16 to 23 of the first word and the digits follow as the integer 150,
  // so the value is 150 / 100. The top bit of that word is the sign.
  EXPECT_EQ(d.words(), (Decimal::Words{0x00020000u, 150, 0, 0}));
  EXPECT_EQ(dec("-1").words()[0], 0x80000000u);
  // Unused flag bits are dropped; scale 30 comes down to 28.
  EXPECT_EQ(Decimal::from_words({0x0002FFFFu, 150, 0, 0}).to_string(), "1.50");
  EXPECT_EQ(Decimal::from_words({0x001E0000u, 12345, 0, 0}).scale(), 28u);
}

}  // namespace
}  // namespace qlr::engine::sql
