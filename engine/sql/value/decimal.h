// The engine's 128-bit decimal: a 96-bit unsigned magnitude, a sign and a
// scale of 0..28 fractional digits. The value is magnitude / 10^scale.
//
// The in-memory words mirror the stored 16-byte layout (flags, lo, mid, hi;
// flags hold the scale in bits 16..23 and the sign in bit 31), so the stored
// form is a copy. 1.50 and 1.5 are distinct representations of one value:
// text keeps trailing zeros, equality and order go by value.
//
// Choices where the semantics are open, made once for the engine:
// - results that need more than 96 bits or a scale above 28 are rounded half
//   to even to fit; when even scale 0 cannot hold them the operation fails;
// - division by zero fails, it never yields a value;
// - a decimal from a float takes the float's shortest round-trip digits.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::engine::sql {

struct DecimalError {
  std::string message;
  friend bool operator==(const DecimalError&, const DecimalError&) = default;
};

class Decimal {
 public:
  static constexpr unsigned kMaxScale = 28;
  using Words = std::array<uint32_t, 4>;  // flags, lo, mid, hi

  constexpr Decimal() = default;  // 0, scale 0

  // nullopt when the magnitude needs more than 96 bits or scale > 28.
  [[nodiscard]] static std::optional<Decimal> from_parts(unsigned __int128 magnitude, unsigned scale,
                                                         bool negative);
  [[nodiscard]] static Decimal from_i64(int64_t value);
  [[nodiscard]] static Decimal from_u64(uint64_t value);
  // nullopt for NaN, infinities and magnitudes of 2^96 or more.
  [[nodiscard]] static std::optional<Decimal> from_f64(double value);
  // Plain notation: optional sign, digits, optional point and digits.
  // Digits beyond what 96 bits and scale 28 hold are rounded half to even.
  [[nodiscard]] static Result<Decimal, DecimalError> parse_plain(std::string_view text);
  // Plain notation followed by e or E and a signed integer exponent.
  [[nodiscard]] static Result<Decimal, DecimalError> parse_scientific(std::string_view text);
  // Empty text fails with "Invalid decimal: empty"; plain notation first, then
  // scientific when the text holds an e or E.
  [[nodiscard]] static Result<Decimal, DecimalError> from_str(std::string_view text);
  // The stored form: flags, lo, mid, hi as little-endian u32. Only scale bits
  // 16..20 and the sign bit are read; scales 29..31 are brought down to 28.
  [[nodiscard]] static Decimal from_words(const Words& words);

  [[nodiscard]] constexpr Words words() const { return {flags_, lo_, mid_, hi_}; }
  [[nodiscard]] unsigned __int128 magnitude() const;
  [[nodiscard]] constexpr unsigned scale() const { return (flags_ >> 16) & 0xFF; }
  [[nodiscard]] constexpr bool is_negative() const { return (flags_ >> 31) != 0; }
  [[nodiscard]] constexpr bool is_zero() const { return lo_ == 0 && mid_ == 0 && hi_ == 0; }
  // Strictly below or above zero (a negative zero is neither).
  [[nodiscard]] bool is_sign_negative_nonzero() const { return is_negative() && !is_zero(); }

  // Optional "-", the digits, "." and exactly scale digits; never an exponent.
  // Negative zero writes no sign.
  [[nodiscard]] std::string to_string() const;
  // The nearest float.
  [[nodiscard]] double to_f64() const;
  // The integer part (truncated toward zero) when it fits.
  [[nodiscard]] std::optional<int64_t> to_i64() const;
  [[nodiscard]] std::optional<uint64_t> to_u64() const;
  [[nodiscard]] std::optional<__int128> trunc_i128() const;

  [[nodiscard]] Decimal negated() const;
  [[nodiscard]] Decimal abs() const;
  // Trailing zeros of the fraction removed (1.50 -> 1.5, 2.00 -> 2).
  [[nodiscard]] Decimal normalized() const;
  [[nodiscard]] Decimal trunc() const;
  [[nodiscard]] Decimal fract() const;  // self - trunc(self), same sign
  [[nodiscard]] Decimal floor() const;
  // Rounded to at most dp fractional digits, midpoints to the even neighbour.
  [[nodiscard]] Decimal round_dp(uint32_t dp) const;

  // Failures: "Addition overflowed", "Subtraction overflowed",
  // "Multiplication overflowed", "Division overflowed", "Division by zero".
  [[nodiscard]] Result<Decimal, DecimalError> checked_add(const Decimal& other) const;
  [[nodiscard]] Result<Decimal, DecimalError> checked_sub(const Decimal& other) const;
  [[nodiscard]] Result<Decimal, DecimalError> checked_mul(const Decimal& other) const;
  [[nodiscard]] Result<Decimal, DecimalError> checked_div(const Decimal& other) const;
  // Sign of the dividend, as for integers.
  [[nodiscard]] Result<Decimal, DecimalError> checked_rem(const Decimal& other) const;

  // Order and equality by value: 1.0 == 1.00, -0 == 0.
  [[nodiscard]] std::strong_ordering compare(const Decimal& other) const;
  [[nodiscard]] bool same_value(const Decimal& other) const {
    return compare(other) == std::strong_ordering::equal;
  }
  // Hash of the value (the normalised words), so equal values hash alike.
  [[nodiscard]] uint64_t value_hash() const;

  // Field-wise identity: same words (1.5 and 1.50 differ).
  friend constexpr bool operator==(const Decimal&, const Decimal&) = default;

 private:
  constexpr Decimal(uint32_t flags, uint32_t lo, uint32_t mid, uint32_t hi)
      : flags_(flags), lo_(lo), mid_(mid), hi_(hi) {}
  friend struct DecimalAccess;

  uint32_t flags_ = 0;
  uint32_t lo_ = 0;
  uint32_t mid_ = 0;
  uint32_t hi_ = 0;
};

}  // namespace qlr::engine::sql
