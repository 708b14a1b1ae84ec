// The engine's number: Int (i64), Float (f64) or Decimal, in that declared
// order (the order the key form and the stored form write).
//
// Kept apart on purpose:
// - `cmp` is the one total order across the three kinds;
// - `eq` is numeric equality across kinds (1 == 1.0 == 1dec), agreeing with
//   `cmp` on every pair except that two floats are equal only when their bits
//   match or both are zero (two different NaNs, which only stored values can
//   hold, are unequal);
// - `hash` follows `eq`, not the raw payload: a number hashes by its value, so
//   sets and maps keyed by `eq` stay consistent across kinds.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/value/decimal.h"
#include "platform/result.h"

namespace qlr::engine::sql {

// Why an arithmetic operation has no result. The texts of the decimal
// operations are kept; integer overflow and division by zero use the same.
struct NumberError {
  std::string message;
  friend bool operator==(const NumberError&, const NumberError&) = default;
};

class Number {
 public:
  enum class Kind : uint8_t { Int = 0, Float = 1, Decimal = 2 };

  constexpr Number() : kind_(Kind::Int), i_(0) {}
  constexpr Number(int v) : kind_(Kind::Int), i_(v) {}
  constexpr Number(long v) : kind_(Kind::Int), i_(v) {}
  constexpr Number(long long v) : kind_(Kind::Int), i_(v) {}
  // Every NaN the engine makes is the one NaN a literal reads as: the
  // platform's arithmetic gives others (inf - inf has its sign bit set on
  // x86), and those would compare and key apart from it.
  constexpr Number(double v) : kind_(Kind::Float), f_(v == v ? v : kNaN) {}
  constexpr Number(Decimal v) : kind_(Kind::Decimal), d_(v) {}
  // A float exactly as held, NaN payload and sign included: the readers of
  // stored values and keys, so that what was written reads back bit for bit.
  [[nodiscard]] static constexpr Number stored_float(double v) {
    Number n;
    n.kind_ = Kind::Float;
    n.f_ = v;
    return n;
  }

  [[nodiscard]] constexpr Kind kind() const { return kind_; }
  [[nodiscard]] constexpr bool is_int() const { return kind_ == Kind::Int; }
  [[nodiscard]] constexpr bool is_float() const { return kind_ == Kind::Float; }
  [[nodiscard]] constexpr bool is_decimal() const { return kind_ == Kind::Decimal; }
  // Payload accessors; only valid for the matching kind.
  [[nodiscard]] constexpr int64_t as_i64() const { return i_; }
  [[nodiscard]] constexpr double as_f64() const { return f_; }
  [[nodiscard]] constexpr const Decimal& as_decimal() const { return d_; }

  // Lossy conversions that never fail. Out-of-range decimals saturate like
  // floats do instead of collapsing to 0.
  [[nodiscard]] int64_t as_int() const;
  [[nodiscard]] uint64_t as_usize() const;
  [[nodiscard]] double to_f64() const;
  // NaN, infinities and floats beyond the decimal range give Decimal 0.
  [[nodiscard]] Decimal to_decimal() const;
  // nullopt where to_decimal would invent a 0.
  [[nodiscard]] std::optional<Decimal> try_to_decimal() const;
  // nullopt when the value does not fit (the caller builds the error).
  [[nodiscard]] std::optional<int16_t> to_i16() const;
  [[nodiscard]] std::optional<int32_t> to_i32() const;

  [[nodiscard]] std::strong_ordering cmp(const Number& other) const;
  [[nodiscard]] bool eq(const Number& other) const;
  // The same kind with the same payload bits (what eq holds equal across
  // kinds, and -0.0 against 0.0, differs here).
  [[nodiscard]] bool identical(const Number& other) const;
  [[nodiscard]] uint64_t hash() const;

  // "-42", "2f", "-0f", "NaN", "inf", "-inf", "1.50dec".
  [[nodiscard]] std::string fmt() const;
  // The literal that reads back as this number: fmt's text, but an infinity
  // as float_literal writes it.
  [[nodiscard]] std::string fmt_literal() const;
  // The text without kind suffix: floats in shortest positional form, decimals
  // at their scale; used where a plain number text is wanted (JSON, keys).
  [[nodiscard]] std::string plain_text() const;
  void serialize_key(std::vector<uint8_t>& out) const;

  [[nodiscard]] bool is_truthy() const;
  [[nodiscard]] bool is_integer_valued() const;

  // Arithmetic with the kind rules: Int op Int -> Int (checked; division
  // truncates), Float with Int or Float -> Float (IEEE), any Decimal ->
  // Decimal (a float with no decimal value counts as 0). Failures: integer
  // overflow and integer or decimal division by zero, decimal overflow.
  [[nodiscard]] Result<Number, NumberError> add(const Number& other) const;
  [[nodiscard]] Result<Number, NumberError> sub(const Number& other) const;
  [[nodiscard]] Result<Number, NumberError> mul(const Number& other) const;
  [[nodiscard]] Result<Number, NumberError> div(const Number& other) const;

  // t is the factor.
  [[nodiscard]] static Result<Number, NumberError> lerp(const Number& t, const Number& from,
                                                        const Number& to);
  [[nodiscard]] static Result<Number, NumberError> lerp_angle(const Number& t, const Number& from,
                                                              const Number& to);
  // lo must not exceed hi. A NaN bound leaves the value unchanged.
  [[nodiscard]] Number clamp(const Number& lo, const Number& hi) const;
  // Precisions above 65535 are treated as 65535.
  [[nodiscard]] Number fixed(uint32_t precision) const;

 private:
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  Kind kind_;
  union {
    int64_t i_;
    double f_;
    Decimal d_;
  };
};

// Shortest round-trip digits of a finite float in positional notation, no
// exponent, no suffix ("1", "0.1", "-0", "1000000000000000000000").
[[nodiscard]] std::string float_positional(double value);
// A float literal that reads back as this value: the shortest digits and
// "f" for a finite value, "NaN", and for an infinity, which has no digits of
// its own, the smallest power of ten beyond the float range ("1e309f",
// "-1e309f").
[[nodiscard]] std::string float_literal(double value);
// The float order of Number::cmp (zeros equal, then IEEE total order).
[[nodiscard]] std::strong_ordering float_total_cmp(double a, double b);

}  // namespace qlr::engine::sql
