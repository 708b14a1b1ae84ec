/*
 * Applies the arithmetic operators in two layers. The value_ functions pick a case by the operand
 * kinds and hand number pairs to the number_ functions, which choose between integer, decimal and
 * float arithmetic. Failures come back as EngineError with the operands rendered as SQL text, and
 * QLR_TRY passes a number error up unchanged. Strings, durations and datetimes are handled by
 * addition, and durations and datetimes by subtraction; the remaining operators accept numbers
 * alone.
 */
#include "engine/eval/arith.h"

#include <cmath>
#include <limits>
#include <new>

#include "engine/sql/syntax/duration_arith.h"

namespace qlr::engine::eval {

using sql::Number;
using sql::Value;

namespace {

EngineError try_error(ErrorCode code, const std::string& a, const std::string& b) {
  return EngineError::make(code, a, b);
}

// Wraps the numbers in Value to get their SQL text, so errors read the same whether they start
// here or in the value_ functions.
EngineError number_error(ErrorCode code, const Number& a, const Number& b) {
  return try_error(code, Value(a).to_sql(), Value(b).to_sql());
}

// The number operations of the value model already check integer overflow
// and division by zero; their refusal becomes the operator's own error.
EngineResult<Number> via(Result<Number, sql::NumberError> r, ErrorCode code, const Number& a, const Number& b) {
  if (!r) return fail(number_error(code, a, b));
  return *r;
}

}  // namespace

EngineResult<Number> number_try_add(const Number& a, const Number& b) {
  return via(a.add(b), ErrorCode::TryAdd, a, b);
}
EngineResult<Number> number_try_sub(const Number& a, const Number& b) {
  return via(a.sub(b), ErrorCode::TrySub, a, b);
}
EngineResult<Number> number_try_mul(const Number& a, const Number& b) {
  return via(a.mul(b), ErrorCode::TryMul, a, b);
}
EngineResult<Number> number_try_div(const Number& a, const Number& b) {
  // Two integers whose quotient is not whole give the float quotient
  // (7 / 2 is 3.5, not 3). A zero divisor stays a failed division, which
  // the `/` operator turns into NaN.
  if (a.is_int() && b.is_int() && b.as_i64() != 0) {
    const double q = static_cast<double>(a.as_i64()) / static_cast<double>(b.as_i64());
    // For 7 / 2, q is 3.5 and trunc gives 3, so the float is returned. For 6 / 2, q is 3.0 and the
    // pair falls through to the checked a.div(b).
    if (std::trunc(q) != q) return Number(q);
  }
  return via(a.div(b), ErrorCode::TryDiv, a, b);
}

EngineResult<Number> number_try_rem(const Number& a, const Number& b) {
  if (a.is_int() && b.is_int()) {
    int64_t x = a.as_i64(), y = b.as_i64();
    // Both cases must be caught before the % below, which is undefined for them in C++: the
    // quotient of the minimum and -1 does not fit in int64_t, even though the remainder would be
    // 0.
    if (y == 0 || (x == std::numeric_limits<int64_t>::min() && y == -1))
      return fail(number_error(ErrorCode::TryRem, a, b));
    // The sign follows the dividend, so -7 % 3 is -1; fmod below behaves the same way for floats.
    return Number(static_cast<int64_t>(x % y));
  }
  // One decimal operand is enough to make the operation decimal. The other is converted first, and
  // a value that cannot be converted fails like a refused remainder.
  if (a.is_decimal() || b.is_decimal()) {
    auto x = a.try_to_decimal(), y = b.try_to_decimal();
    if (!x || !y) return fail(number_error(ErrorCode::TryRem, a, b));
    auto r = x->checked_rem(*y);
    if (!r) return fail(number_error(ErrorCode::TryRem, a, b));
    return Number(*r);
  }
  // A zero divisor is no error on this path: fmod returns NaN.
  return Number(std::fmod(a.to_f64(), b.to_f64()));
}

EngineResult<Number> number_try_pow(const Number& a, const Number& b) {
  // A negative integer exponent skips this branch and ends in the float power at the bottom, so 2
  // ** -1 is 0.5. Exponent 0 never enters the loop and gives 1, for base 0 as well.
  if (a.is_int() && b.is_int() && b.as_i64() >= 0) {
    // Exponentiation by squaring with every step checked.
    int64_t base = a.as_i64(), result = 1;
    uint64_t e = static_cast<uint64_t>(b.as_i64());
    while (e > 0) {
      if (e & 1) {
        if (__builtin_mul_overflow(result, base, &result)) return fail(number_error(ErrorCode::TryPow, a, b));
      }
      e >>= 1;
      // Squares only while exponent bits remain. In 2 ** 32 the base reaches 2^32 for the last
      // bit; squaring it once more would overflow and reject a result that fits.
      if (e > 0 && __builtin_mul_overflow(base, base, &base)) return fail(number_error(ErrorCode::TryPow, a, b));
    }
    return Number(result);
  }
  // Whole exponents from 0 to 64 are multiplied out in decimal, which avoids a detour through
  // double. Other powers involving a decimal are computed as double and converted back, failing if
  // the conversion does.
  if (a.is_decimal() && b.is_int() && b.as_i64() >= 0 && b.as_i64() <= 64) {
    sql::Decimal acc = sql::Decimal::from_i64(1);
    for (int64_t i = 0; i < b.as_i64(); ++i) {
      auto r = acc.checked_mul(a.as_decimal());
      if (!r) return fail(number_error(ErrorCode::TryPow, a, b));
      acc = *r;
    }
    return Number(acc);
  }
  if (a.is_decimal() || b.is_decimal()) {
    auto d = sql::Decimal::from_f64(std::pow(a.to_f64(), b.to_f64()));
    if (!d) return fail(number_error(ErrorCode::TryPow, a, b));
    return Number(*d);
  }
  return Number(std::pow(a.to_f64(), b.to_f64()));
}

EngineResult<Value> value_try_add(Value a, Value b) {
  using K = sql::ValueKind;
  if (a.is_number() && b.is_number()) return Value(QLR_TRY(number_try_add(a.as_number(), b.as_number())));
  if (a.is_strand() && b.is_strand()) {
    // Takes over the left operand's buffer instead of copying it, so a is no longer usable for an
    // error text; the failure below mentions only the length of b.
    std::string out = std::move(a.as_text_mut());
    try {
      // Reserving first puts the allocation inside the try, so running out of memory becomes an
      // error value and the append below needs no new buffer.
      out.reserve(out.size() + b.as_text().size());
    } catch (const std::bad_alloc&) {
      return fail(EngineError::make(ErrorCode::InsufficientReserve,
                                    "additional string of length " + std::to_string(b.as_text().size()) + " bytes"));
    }
    out += b.as_text();
    return Value::strand(std::move(out));
  }
  if (a.is(K::Duration) && b.is(K::Duration)) return Value(QLR_TRY(sql::try_add(a.as_duration(), b.as_duration())));
  if (a.is(K::Datetime) && b.is(K::Duration)) {
    if (auto r = a.as_datetime().checked_add(b.as_duration())) return Value(*r);
    return fail(EngineError::make(ErrorCode::ArithmeticOverflow, a.to_sql() + " + " + b.to_sql()));
  }
  // Addition works in either order; the datetime does the computing and is named first in the
  // overflow error.
  if (a.is(K::Duration) && b.is(K::Datetime)) {
    if (auto r = b.as_datetime().checked_add(a.as_duration())) return Value(*r);
    return fail(EngineError::make(ErrorCode::ArithmeticOverflow, b.to_sql() + " + " + a.to_sql()));
  }
  return fail(try_error(ErrorCode::TryAdd, a.to_sql(), b.to_sql()));
}

EngineResult<Value> value_try_sub(Value a, Value b) {
  using K = sql::ValueKind;
  if (a.is_number() && b.is_number()) return Value(QLR_TRY(number_try_sub(a.as_number(), b.as_number())));
  if (a.is(K::Duration) && b.is(K::Duration)) return Value(QLR_TRY(sql::try_sub(a.as_duration(), b.as_duration())));
  if (a.is(K::Datetime) && b.is(K::Duration)) {
    if (auto r = a.as_datetime().checked_sub(b.as_duration())) return Value(*r);
    return fail(EngineError::make(ErrorCode::ArithmeticNegativeOverflow, a.to_sql() + " - " + b.to_sql()));
  }
  if (a.is(K::Duration) && b.is(K::Datetime)) {
    if (auto r = b.as_datetime().checked_sub(a.as_duration())) return Value(*r);
    return fail(EngineError::make(ErrorCode::ArithmeticNegativeOverflow, b.to_sql() + " - " + a.to_sql()));
  }
  if (a.is(K::Datetime) && b.is(K::Datetime)) {
    if (auto r = a.as_datetime().since(b.as_datetime())) return Value(*r);
    return fail(EngineError::make(ErrorCode::ArithmeticNegativeOverflow, a.to_sql() + " - " + b.to_sql()));
  }
  return fail(try_error(ErrorCode::TrySub, a.to_sql(), b.to_sql()));
}

// Defines an operator that exists for number pairs only; another pairing fails with the operator's
// own code and both operands as SQL text.
#define QLR_NUMBER_ONLY(fn, op, code)                                                        \
  EngineResult<Value> fn(Value a, Value b) {                                                 \
    if (a.is_number() && b.is_number()) return Value(QLR_TRY(op(a.as_number(), b.as_number()))); \
    return fail(try_error(code, a.to_sql(), b.to_sql()));                                    \
  }
QLR_NUMBER_ONLY(value_try_mul, number_try_mul, ErrorCode::TryMul)
QLR_NUMBER_ONLY(value_try_div, number_try_div, ErrorCode::TryDiv)
QLR_NUMBER_ONLY(value_try_rem, number_try_rem, ErrorCode::TryRem)
QLR_NUMBER_ONLY(value_try_pow, number_try_pow, ErrorCode::TryPow)
#undef QLR_NUMBER_ONLY

EngineResult<Value> value_try_neg(Value a) {
  if (a.is_number()) {
    const Number& n = a.as_number();
    if (n.is_int()) {
      // The minimum, -9223372036854775808, has no positive counterpart, as the maximum is
      // 9223372036854775807; negating it would overflow.
      if (n.as_i64() == std::numeric_limits<int64_t>::min())
        return fail(EngineError::make(ErrorCode::TryNeg, a.to_sql()));
      return Value(Number(-n.as_i64()));
    }
    if (n.is_float()) return Value(Number(-n.as_f64()));
    return Value(Number(n.as_decimal().negated()));
  }
  return fail(EngineError::make(ErrorCode::TryNeg, a.to_sql()));
}

}  // namespace qlr::engine::eval
