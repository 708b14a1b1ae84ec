/*
 * Pins down how a number behaves when it may be an integer, a float or a decimal: order, equality,
 * hash, text, key bytes, conversions and arithmetic. Equality, order and hash have to agree across
 * kinds, so the tests mix kinds on purpose. Many expectations compare formatted text, because its
 * suffix shows the kind of the result as well as its value. NaN gets special attention: a number
 * made from a double takes one fixed bit pattern, while a stored float keeps its own bits.
 */
#include "engine/sql/value/number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace qlr::engine::sql {
namespace {

using std::strong_ordering;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Going through text keeps the scale, so "1.50" and "1.5" stay distinct in formatting and key
// bytes although they compare equal. A double could not carry that difference.
Number number_dec(std::string_view text) { return Number(Decimal::from_str(text).value()); }

// Writes two uppercase digits per byte with single spaces between, so bytes 0 and 0xBF give "00
// BF" and a failed key test can be read directly.
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// NaN has a place in this order: above infinity normally, below negative infinity when its sign
// bit is set. Integers and floats are compared without rounding: 9007199254740993 is 2^53 + 1,
// which as a double would become 9007199254740992 and wrongly compare equal. Infinities lie
// outside the largest decimals on both sides.
TEST(NumberCmp, TotalOrderAcrossKinds) {
  // A NaN with its sign bit set is only ever read from storage.
  const Number neg_nan = Number::stored_float(-kNaN);
  struct Case {
    Number a, b;
    strong_ordering want;
  } cases[] = {
      {Number(1), Number(1.0), strong_ordering::equal},
      {Number(1), Number(1.5), strong_ordering::less},
      {Number(-1), Number(-1.5), strong_ordering::greater},
      {Number(int64_t{9007199254740993}), Number(9007199254740992.0), strong_ordering::greater},
      {Number(std::numeric_limits<int64_t>::max()), Number(kInf), strong_ordering::less},
      {Number(0), Number(kNaN), strong_ordering::less},
      {Number(0), Number(-kInf), strong_ordering::greater},
      {Number(0), neg_nan, strong_ordering::greater},
      {Number(0.0), Number(-0.0), strong_ordering::equal},
      {Number(-0.0), Number(std::numeric_limits<double>::denorm_min()), strong_ordering::less},
      {Number(kNaN), Number(kInf), strong_ordering::greater},
      {Number(kNaN), Number(1e308), strong_ordering::greater},
      {neg_nan, Number(-kInf), strong_ordering::less},
      {Number(1), number_dec("1.00"), strong_ordering::equal},
      {Number(0.1), number_dec("0.1"), strong_ordering::equal},
      {Number(1.0 / 3.0), number_dec("0.3333333333333333"), strong_ordering::greater},
      {Number(2.5), number_dec("2.5"), strong_ordering::equal},
      {Number(kInf), number_dec("79228162514264337593543950335"), strong_ordering::greater},
      {Number(-kInf), number_dec("-79228162514264337593543950335"), strong_ordering::less},
      {number_dec("1.0"), number_dec("1.00"), strong_ordering::equal},
      {number_dec("-0.5"), Number(0.5), strong_ordering::less},
      {Number(1e30), number_dec("79228162514264337593543950335"), strong_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.cmp(c.b), c.want) << c.a.fmt() << " vs " << c.b.fmt();
    // Swapping the operands must reverse the answer, and 0 <=> less is greater. This covers the
    // opposite kind pairing without listing each row twice.
    EXPECT_EQ(c.b.cmp(c.a), 0 <=> c.want) << c.b.fmt() << " vs " << c.a.fmt();
  }
}

TEST(NumberEq, FollowsOrderExceptFloatBits) {
  EXPECT_TRUE(Number(1).eq(Number(1.0)));
  EXPECT_TRUE(Number(1).eq(number_dec("1")));
  EXPECT_FALSE(Number(1).eq(Number(1.5)));
  EXPECT_FALSE(Number(int64_t{9007199254740993}).eq(Number(9007199254740992.0)));
  EXPECT_TRUE(Number(0.0).eq(Number(-0.0)));
  // Unlike the built-in ==, which is false for any NaN, equal NaN bits make equal numbers.
  EXPECT_TRUE(Number(kNaN).eq(Number(kNaN)));
  // Setting the lowest payload bit leaves the value a NaN but changes its pattern. It must go
  // through stored_float, since the ordinary constructor would replace it with the literal NaN and
  // the two would be equal.
  const double other_nan = std::bit_cast<double>(std::bit_cast<uint64_t>(kNaN) | 1);
  EXPECT_FALSE(Number(kNaN).eq(Number::stored_float(other_nan)));
  EXPECT_FALSE(Number(kNaN).eq(Number(1)));
}

// Whatever NaN the arithmetic gives, the number made of it is the literal's
// NaN; only a stored float keeps its bits.
TEST(NumberNaN, EveryMadeNaNIsTheLiteralOne) {
  // A quiet NaN with a clear sign bit and no payload beyond the quiet bit.
  const uint64_t literal = 0x7FF8000000000000;
  // volatile stops the compiler from folding the expressions below, so the NaN comes from the
  // processor, whose default sign differs between platforms.
  volatile double inf = kInf;
  // Negating the first result gives the other sign, so both signs are covered whichever one the
  // hardware produces. The fixed patterns add a signalling NaN and one with every bit set.
  const double made[] = {inf - inf, -(inf - inf), 0.0 * inf, std::bit_cast<double>(uint64_t{0xFFF8000000000000}),
                         std::bit_cast<double>(uint64_t{0x7FF0000000000001}),
                         std::bit_cast<double>(uint64_t{0xFFFFFFFFFFFFFFFF})};
  for (double d : made) {
    const Number n(d);
    // Bits are compared because NaN never equals itself as a double.
    EXPECT_EQ(std::bit_cast<uint64_t>(n.as_f64()), literal) << std::hex << std::bit_cast<uint64_t>(d);
    EXPECT_EQ(std::bit_cast<uint64_t>(Number::stored_float(d).as_f64()), std::bit_cast<uint64_t>(d));
  }
}

TEST(NumberHash, ConsistentWithEquality) {
  // Cross-kind equal values collide, unlike a raw-payload hash.
  const Number equal_groups[][4] = {
      {Number(1), Number(1.0), number_dec("1"), number_dec("1.000")},
      {Number(0), Number(0.0), Number(-0.0), number_dec("-0.00")},
      {Number(1.5), number_dec("1.5"), number_dec("1.50"), Number(1.5)},
      {Number(-7), Number(-7.0), number_dec("-7.0"), Number(-7)},
  };
  // Comparing with the first member is enough to tie the whole group together. Zero is the
  // delicate group: -0.0 and the decimal -0.00 must hash like the integer 0 though their
  // representations differ.
  for (const auto& group : equal_groups)
    for (const auto& n : group) {
      EXPECT_TRUE(n.eq(group[0])) << n.fmt();
      EXPECT_EQ(n.hash(), group[0].hash()) << n.fmt();
    }
  // Collisions are legal in general; this only catches a hash that ignores the value.
  EXPECT_NE(Number(1).hash(), Number(2).hash());
}

// Integers print bare, finite floats end in f and decimals in dec, while NaN and the infinities
// have no suffix. Floats never switch to exponent form here, even at 1e21 or 1e-7, and negative
// zero keeps its sign. Decimals keep trailing zeros.
TEST(NumberText, KindSuffixes) {
  struct Case {
    Number n;
    const char* text;
  } cases[] = {
      {Number(-42), "-42"}, {Number(2.0), "2f"}, {Number(-0.0), "-0f"},
      {Number(0.1), "0.1f"}, {Number(1e21), "1000000000000000000000f"},
      {Number(1e-7), "0.0000001f"}, {Number(kNaN), "NaN"}, {Number(-kInf), "-inf"},
      {Number(kInf), "inf"}, {number_dec("1.50"), "1.50dec"}, {number_dec("10"), "10dec"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.n.fmt(), c.text);
}

// Four bytes give the kind, so equal values of different kinds have different keys. An integer
// follows in big-endian form with its sign bit flipped: 0 becomes 80 00 and so on, -1 becomes 7F
// FF and so on, which sorts lower. Floats flip the sign bit when positive and invert all bits when
// negative.
TEST(NumberKey, OrderPreservingBytes) {
  auto key = [](const Number& n) {
    std::vector<uint8_t> out;
    n.serialize_key(out);
    return hex(out);
  };
  EXPECT_EQ(key(Number(0)), "00 00 00 00 80 00 00 00 00 00 00 00");
  EXPECT_EQ(key(Number(-1)), "00 00 00 00 7F FF FF FF FF FF FF FF");
  EXPECT_EQ(key(Number(1.0)), "00 00 00 01 BF F0 00 00 00 00 00 00");
  EXPECT_EQ(key(Number(-1.0)), "00 00 00 01 40 0F FF FF FF FF FF FF");
  // A decimal is written as its text, here the characters 1.50 with the trailing zero kept, and
  // closed by a zero byte.
  EXPECT_EQ(key(number_dec("1.50")), "00 00 00 02 31 2E 35 30 00");
}

TEST(NumberConvert, SaturateAndRefuse) {
  EXPECT_EQ(Number(kNaN).as_int(), 0);
  // A bare C++ cast of a double this large is undefined behaviour, so the range has to be handled
  // before converting.
  EXPECT_EQ(Number(1e300).as_int(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Number(-1e300).as_int(), std::numeric_limits<int64_t>::min());
  // Out-of-range decimals saturate like floats instead of becoming 0.
  EXPECT_EQ(number_dec("1e20").as_int(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(number_dec("-1e20").as_int(), std::numeric_limits<int64_t>::min());
  // The narrow conversions return nothing when the value does not fit, where as_int and as_usize
  // always give a number.
  EXPECT_EQ(number_dec("1e28").to_i16(), std::nullopt);
  EXPECT_EQ(Number(1e30).to_i16(), std::nullopt);
  EXPECT_EQ(Number(-32768).to_i16(), -32768);
  EXPECT_EQ(Number(40000).to_i32(), 40000);
  // A negative integer wraps around to 2^64 - 1, while a negative float stops at 0. The two kinds
  // must not be merged into one path.
  EXPECT_EQ(Number(-1).as_usize(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(Number(-3.5).as_usize(), 0u);
  EXPECT_EQ(Number(3.9).as_usize(), 3u);
  EXPECT_EQ(number_dec("1e25").as_usize(), std::numeric_limits<uint64_t>::max());
  // to_decimal falls back to zero for NaN; try_to_decimal reports the failure, so callers that
  // must tell the two apart need the second.
  EXPECT_TRUE(Number(kNaN).to_decimal().is_zero());
  EXPECT_FALSE(Number(kNaN).try_to_decimal());
}

// Two integers stay an integer, a float makes the result a float, and a decimal on either side
// wins over both. The order of the operands does not change the kind.
TEST(NumberArith, KindRulesAndCheckedFailures) {
  // Reduces success and failure to one string, so a row can check value, kind or exact error
  // message in the same way.
  auto show = [](const Result<Number, NumberError>& r) { return r ? r->fmt() : r.error().message; };
  EXPECT_EQ(show(Number(2).add(Number(3))), "5");
  EXPECT_EQ(show(Number(2).add(Number(0.5))), "2.5f");
  EXPECT_EQ(show(Number(0.5).add(Number(2))), "2.5f");
  EXPECT_EQ(show(Number(7).div(Number(2))), "3");
  // Integer division truncates toward zero: -3.5 becomes -3, not -4.
  EXPECT_EQ(show(Number(-7).div(Number(2))), "-3");
  EXPECT_EQ(show(Number(7).div(Number(2.0))), "3.5f");
  EXPECT_EQ(show(Number(1).add(number_dec("0.1"))), "1.1dec");
  EXPECT_EQ(show(Number(0.5).mul(number_dec("2"))), "1.0dec");
  // The integer zero is turned into a float first, so the result is infinity and not the error
  // that integer division gives.
  EXPECT_EQ(show(Number(1.0).div(Number(0))), "inf");
  EXPECT_EQ(show(Number(0.0).div(Number(0.0))), "NaN");
  EXPECT_EQ(show(Number(std::numeric_limits<int64_t>::max()).add(Number(1))), "Addition overflowed");
  EXPECT_EQ(show(Number(std::numeric_limits<int64_t>::min()).sub(Number(1))), "Subtraction overflowed");
  EXPECT_EQ(show(Number(int64_t{1} << 62).mul(Number(4))), "Multiplication overflowed");
  // The quotient would be 2^63, one more than the largest integer. This is the one integer
  // division that overflows, and unchecked it is undefined in C++.
  EXPECT_EQ(show(Number(std::numeric_limits<int64_t>::min()).div(Number(-1))), "Division overflowed");
  EXPECT_EQ(show(Number(1).div(Number(0))), "Division by zero");
  // The decimal operand makes this a decimal division, and decimals have no infinity to return.
  EXPECT_EQ(show(number_dec("1").div(Number(0.0))), "Division by zero");
  // A float without a decimal value is refused, not taken as 0.
  EXPECT_EQ(show(Number(kNaN).add(number_dec("1"))), "Cannot convert 'NaN' to a decimal");
  EXPECT_EQ(show(Number(kInf).mul(number_dec("5"))), "Cannot convert 'inf' to a decimal");
}

TEST(NumberOps, LerpClampFixed) {
  // The first argument is the fraction, followed by the start and end: 0 + 0.5 * (10 - 0) = 5.
  EXPECT_EQ(Number::lerp(Number(0.5), Number(0), Number(10))->fmt(), "5f");
  EXPECT_EQ(Number::lerp(number_dec("0.5"), Number(0), Number(10))->fmt(), "5.0dec");
  // From 350 to 10 the short way is 20 degrees forward, and half of it gives 360, which is not
  // wrapped back to 0.
  EXPECT_EQ(Number::lerp_angle(Number(0.5), Number(350), Number(10))->fmt(), "360f");
  EXPECT_EQ(Number::lerp_angle(Number(1), Number(10), Number(350))->fmt(), "30f");
  EXPECT_EQ(Number(5).clamp(Number(1), Number(3)).fmt(), "3");
  // The kind follows the bounds too: one float bound turns an integer result into a float.
  EXPECT_EQ(Number(5).clamp(Number(1.0), Number(3)).fmt(), "3f");
  EXPECT_EQ(number_dec("5").clamp(Number(1), Number(3)).fmt(), "3dec");
  EXPECT_EQ(Number(5.0).clamp(Number(kNaN), Number(3)).fmt(), "3f");
  EXPECT_EQ(Number(3.14159).fixed(2).fmt(), "3.14f");
  EXPECT_EQ(Number(7).fixed(3).fmt(), "7");
  // A tie goes to the even digit: 1.125 lies midway between 1.12 and 1.13 and becomes 1.12.
  EXPECT_EQ(number_dec("1.125").fixed(2).fmt(), "1.12dec");
  // The tie goes to 2, and the missing suffix shows that rounding a float to no places gives an
  // integer.
  EXPECT_EQ(Number(2.5).fixed(0).fmt(), "2");
}

// Zero is false in each kind, whatever its sign or scale. NaN counts as true because it is not
// zero.
TEST(NumberTruthiness, ZerosAreFalseNaNIsTrue) {
  EXPECT_FALSE(Number(0).is_truthy());
  EXPECT_FALSE(Number(-0.0).is_truthy());
  EXPECT_FALSE(number_dec("0.00").is_truthy());
  EXPECT_TRUE(Number(kNaN).is_truthy());
  EXPECT_TRUE(number_dec("-0.1").is_truthy());
}

}  // namespace
}  // namespace qlr::engine::sql
