/*
 * Does arithmetic, ordering, hashing, conversion and text output for a number held as an int64, a
 * double or a Decimal, with the kind tag telling which union member may be read. The four
 * arithmetic methods share arith, which picks its rules from the kinds of both operands. cmp
 * compares mixed pairs without rounding an Int or a Decimal to double, eq falls back on cmp for
 * them, and hash is shaped to agree with eq, so a change to one must be carried through the
 * others.
 */
#include "engine/sql/value/number.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/float_text.h"
#include "platform/saturating.h"

namespace qlr::engine::sql {

namespace {

using i128 = __int128;

std::strong_ordering reverse(std::strong_ordering o) { return 0 <=> o; }

template <class T>
std::strong_ordering cmp3(const T& a, const T& b) {
  if (a < b) return std::strong_ordering::less;
  if (b < a) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// Truncation toward zero into i128, saturating at its limits.
i128 trunc_i128(double x) { return platform::saturating_cast<i128, 127, true>(x); }

int64_t trunc_i64_sat(double x) { return platform::saturating_cast<int64_t>(x); }

// Does not turn a into a double, which would round above 2^53: 9007199254740993 against
// 9007199254740992.0 must come out greater, not equal.
std::strong_ordering cmp_int_float(int64_t a, double x) {
  // NaN is placed by its sign bit like an infinity, as in float_total_cmp.
  if (!std::isfinite(x)) return std::signbit(x) ? std::strong_ordering::greater : std::strong_ordering::less;
  auto c = cmp3<i128>(a, trunc_i128(x));
  if (c != std::strong_ordering::equal) return c;
  // Whole parts are equal here, so only the fraction of x can decide. For a = -2 and x = -2.5, f
  // is -0.5 and a is greater.
  double f = x - std::trunc(x);
  if (f == 0) return std::strong_ordering::equal;
  return f > 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::strong_ordering cmp_float_decimal(double x, const Decimal& d) {
  if (!std::isfinite(x)) return std::signbit(x) ? std::strong_ordering::less : std::strong_ordering::greater;
  bool d_pos = !d.is_negative();
  auto c = cmp3<i128>(trunc_i128(x), *d.trunc_i128());
  if (c != std::strong_ordering::equal) return c;
  // Fractions compared in blocks of about 53 bits; the multiplier sits just
  // below 2^53 so each float product stays exact enough to compare.
  static const Decimal kMul = Decimal::from_i64(9007199254740000);
  double l = x - std::trunc(x);
  Decimal r = d.fract();
  // Each pass scales both fractions alike, compares the whole parts that come out and carries on
  // with the rest. 0.5 against 0.5dec gives 4503599627370000 on both sides with nothing left, so
  // they are equal.
  for (int pass = 0; pass < 12; ++pass) {
    l *= 9007199254740000.0;
    auto rm = r.checked_mul(kMul);
    // A scaled fraction that does not fit counts as farther from zero than x, so the sign of d
    // gives the answer.
    if (!rm) return d_pos ? std::strong_ordering::less : std::strong_ordering::greater;
    r = *rm;
    auto ri = r.to_i64();
    if (!ri) return d_pos ? std::strong_ordering::less : std::strong_ordering::greater;
    auto ci = cmp3<int64_t>(trunc_i64_sat(l), *ri);
    if (ci != std::strong_ordering::equal) return ci;
    l = l - std::trunc(l);
    r = r.fract();
    // The blocks matched, so the remainders decide. If one side is used up, the sign of the other
    // settles it: l at 0 with r still positive makes x the smaller.
    bool lz = l == 0, rz = r.is_zero();
    if (lz && rz) return std::strong_ordering::equal;
    if (lz) return r.is_negative() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (rz) return l > 0 ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return std::strong_ordering::equal;
}

// Every step can be undone (xor with a shifted copy, multiplication by an odd constant), so
// different inputs never share an output.
uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

NumberError nerr(std::string text) { return NumberError{std::move(text)}; }

enum class Op { Add, Sub, Mul, Div };

const char* overflow_text(Op op) {
  switch (op) {
    case Op::Add: return "Addition overflowed";
    case Op::Sub: return "Subtraction overflowed";
    case Op::Mul: return "Multiplication overflowed";
    case Op::Div: return "Division overflowed";
  }
  return "";
}

Result<Number, NumberError> arith(const Number& a, const Number& b, Op op) {
  if (a.is_int() && b.is_int()) {
    int64_t x = a.as_i64(), y = b.as_i64(), r = 0;
    bool ovf = false;
    switch (op) {
      case Op::Add: ovf = __builtin_add_overflow(x, y, &r); break;
      case Op::Sub: ovf = __builtin_sub_overflow(x, y, &r); break;
      case Op::Mul: ovf = __builtin_mul_overflow(x, y, &r); break;
      case Op::Div:
        if (y == 0) return fail(nerr("Division by zero"));
        // The quotient would be 2^63, one above the int64 maximum, and the C++ division is
        // undefined, so this is caught before x / y runs.
        if (x == std::numeric_limits<int64_t>::min() && y == -1) ovf = true;
        else r = x / y;
        break;
    }
    if (ovf) return fail(nerr(overflow_text(op)));
    return Number(r);
  }
  if (!a.is_decimal() && !b.is_decimal()) {
    // An Int is rounded to double here and can lose low bits above 2^53. Division by zero is no
    // failure on this path: 1 / 0f gives an infinity.
    double x = a.to_f64(), y = b.to_f64();
    switch (op) {
      case Op::Add: return Number(x + y);
      case Op::Sub: return Number(x - y);
      case Op::Mul: return Number(x * y);
      case Op::Div: return Number(x / y);
    }
  }
  // A float without a decimal value (NaN, an infinity, beyond 2^96) is
  // refused rather than taken as 0: NaN + 5dec is not 5dec.
  auto x = a.try_to_decimal();
  auto y = b.try_to_decimal();
  if (!x || !y) return fail(nerr("Cannot convert '" + (x ? b : a).fmt() + "' to a decimal"));
  Result<Decimal, DecimalError> r = [&] {
    switch (op) {
      case Op::Add: return x->checked_add(*y);
      case Op::Sub: return x->checked_sub(*y);
      case Op::Mul: return x->checked_mul(*y);
      case Op::Div: return x->checked_div(*y);
    }
    return x->checked_add(*y);
  }();
  if (!r) return fail(nerr(r.error().message));
  return Number(*r);
}

}  // namespace

std::strong_ordering float_total_cmp(double a, double b) {
  // Zeros are caught first because the key of -0.0 is -1 and that of 0.0 is 0.
  if (a == 0 && b == 0) return std::strong_ordering::equal;
  auto key = [](double v) {
    int64_t bits = std::bit_cast<int64_t>(v);
    // The bits of negative floats grow with magnitude, so the low 63 are flipped to reverse them:
    // -2.0 then gets a smaller key than -1.0. A NaN lands above +inf, or below -inf if its sign
    // bit is set.
    if (bits < 0) bits ^= std::numeric_limits<int64_t>::max();
    return bits;
  };
  return key(a) <=> key(b);
}

// Fixed notation of to_chars gives the exact binary expansion of large
// values (1e23 as 99999999999999991611392), not their shortest digits.
std::string float_positional(double value) { return float_text_plain(value); }

int64_t Number::as_int() const {
  switch (kind_) {
    case Kind::Int: return i_;
    case Kind::Float: return trunc_i64_sat(f_);
    case Kind::Decimal: {
      // An empty result is taken as out of range, and the sign picks the limit.
      if (auto v = d_.to_i64()) return *v;
      return d_.is_negative() ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
  }
  return 0;
}

uint64_t Number::as_usize() const {
  switch (kind_) {
    case Kind::Int: return static_cast<uint64_t>(i_);
    case Kind::Float: return platform::saturating_cast<uint64_t>(f_);
    case Kind::Decimal: {
      if (auto v = d_.to_u64()) return *v;
      return d_.is_negative() ? 0 : std::numeric_limits<uint64_t>::max();
    }
  }
  return 0;
}

double Number::to_f64() const {
  switch (kind_) {
    case Kind::Int: return static_cast<double>(i_);
    case Kind::Float: return f_;
    case Kind::Decimal: return d_.to_f64();
  }
  return 0;
}

std::optional<Decimal> Number::try_to_decimal() const {
  switch (kind_) {
    case Kind::Int: return Decimal::from_i64(i_);
    case Kind::Float: return Decimal::from_f64(f_);
    case Kind::Decimal: return d_;
  }
  return std::nullopt;
}

Decimal Number::to_decimal() const { return try_to_decimal().value_or(Decimal()); }

std::optional<int16_t> Number::to_i16() const {
  // as_int drops the fraction before the range test, so 32767.9f gives 32767. A value beyond int64
  // arrives as a saturated limit, which still fails the test.
  int64_t v = as_int();
  if (v < INT16_MIN || v > INT16_MAX) return std::nullopt;
  return static_cast<int16_t>(v);
}

std::optional<int32_t> Number::to_i32() const {
  int64_t v = as_int();
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::strong_ordering Number::cmp(const Number& o) const {
  switch (kind_) {
    case Kind::Int:
      switch (o.kind_) {
        case Kind::Int: return i_ <=> o.i_;
        case Kind::Float: return cmp_int_float(i_, o.f_);
        case Kind::Decimal: return Decimal::from_i64(i_).compare(o.d_);
      }
      break;
    case Kind::Float:
      switch (o.kind_) {
        case Kind::Int: return reverse(cmp_int_float(o.i_, f_));
        case Kind::Float: return float_total_cmp(f_, o.f_);
        case Kind::Decimal: return cmp_float_decimal(f_, o.d_);
      }
      break;
    case Kind::Decimal:
      switch (o.kind_) {
        case Kind::Int: return d_.compare(Decimal::from_i64(o.i_));
        case Kind::Float: return reverse(cmp_float_decimal(o.f_, d_));
        case Kind::Decimal: return d_.compare(o.d_);
      }
      break;
  }
  return std::strong_ordering::equal;
}

bool Number::eq(const Number& o) const {
  if (kind_ == Kind::Int && o.kind_ == Kind::Int) return i_ == o.i_;
  // A plain == would make NaN unequal to itself, and a set keyed by eq could not find it again.
  // Equal nonzero doubles have the same bits, so only the zeros need their own test.
  if (kind_ == Kind::Float && o.kind_ == Kind::Float)
    return std::bit_cast<uint64_t>(f_) == std::bit_cast<uint64_t>(o.f_) || (f_ == 0 && o.f_ == 0);
  return cmp(o) == std::strong_ordering::equal;
}

bool Number::identical(const Number& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Int: return i_ == o.i_;
    case Kind::Float: return std::bit_cast<uint64_t>(f_) == std::bit_cast<uint64_t>(o.f_);
    case Kind::Decimal: return d_ == o.d_;
  }
  return false;
}

bool Number::is_integer_valued() const {
  switch (kind_) {
    case Kind::Int: return true;
    // The finite test is needed because trunc of an infinity returns that infinity.
    case Kind::Float: return std::isfinite(f_) && std::trunc(f_) == f_;
    case Kind::Decimal: return d_.fract().is_zero();
  }
  return false;
}

uint64_t Number::hash() const {
  // Values equal across kinds must collide: integral values that fit i64 hash
  // as that integer, everything else by the bits of its nearest float (-0.0
  // is integral and so hashes as 0).
  if (is_integer_valued()) {
    std::optional<int64_t> v;
    if (kind_ == Kind::Int) v = i_;
    else if (kind_ == Kind::Float) {
      // The upper bound is excluded because 2^63 is no int64, and casting a double outside the
      // range is undefined.
      if (f_ >= -9223372036854775808.0 && f_ < 9223372036854775808.0) v = static_cast<int64_t>(f_);
    } else {
      v = d_.to_i64();
    }
    if (v) return mix64(static_cast<uint64_t>(*v));
  }
  // Fractions, non-finite floats and integral values beyond int64 end here; 0.5f and 0.5dec meet
  // as the same double. The xor keeps a float whose bits equal some integer n from hashing as n
  // does.
  return mix64(std::bit_cast<uint64_t>(to_f64()) ^ 0x5851F42D4C957F2Dull);
}

std::string Number::plain_text() const {
  switch (kind_) {
    case Kind::Int: return std::to_string(i_);
    case Kind::Float:
      if (std::isnan(f_)) return "NaN";
      if (std::isinf(f_)) return f_ > 0 ? "inf" : "-inf";
      return float_positional(f_);
    case Kind::Decimal: return d_.to_string();
  }
  return {};
}

std::string float_literal(double value) {
  if (std::isinf(value)) return value > 0 ? "1e309f" : "-1e309f";
  if (std::isnan(value)) return "NaN";
  return float_positional(value) + "f";
}

std::string Number::fmt_literal() const { return is_float() ? float_literal(f_) : fmt(); }

std::string Number::fmt() const {
  switch (kind_) {
    case Kind::Int: return std::to_string(i_);
    case Kind::Float:
      if (!std::isfinite(f_)) return plain_text();
      return float_positional(f_) + "f";
    case Kind::Decimal: return d_.to_string() + "dec";
  }
  return {};
}

void Number::serialize_key(std::vector<uint8_t>& out) const {
  // The most significant byte goes first, so comparing bytes orders keys as comparing the integers
  // would.
  auto put_u32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  auto put_u64 = [&](uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  // Keys group by kind before value, so 1 and 1f get different keys although eq holds them equal.
  put_u32(static_cast<uint32_t>(kind_));
  switch (kind_) {
    // Flipping the sign bit puts negatives below positives in unsigned order: -1 becomes 2^63 - 1
    // and 0 becomes 2^63.
    case Kind::Int: put_u64(static_cast<uint64_t>(i_) ^ (uint64_t(1) << 63)); break;
    case Kind::Float: {
      uint64_t bits = std::bit_cast<uint64_t>(f_);
      // A positive float only needs its sign bit set to sort above the negatives. A negative one
      // has all bits inverted, since a larger magnitude must sort lower; -0.0 lands directly
      // before 0.0.
      bits = (bits >> 63) ? ~bits : bits ^ (uint64_t(1) << 63);
      put_u64(bits);
      break;
    }
    case Kind::Decimal: {
      std::string text = d_.to_string();
      out.insert(out.end(), text.begin(), text.end());
      // The text varies in length, so a zero byte marks its end.
      out.push_back(0);
      break;
    }
  }
}

bool Number::is_truthy() const {
  switch (kind_) {
    case Kind::Int: return i_ != 0;
    case Kind::Float: return f_ != 0.0;  // NaN is truthy, -0.0 is not
    case Kind::Decimal: return !d_.is_zero();
  }
  return false;
}

Result<Number, NumberError> Number::add(const Number& o) const { return arith(*this, o, Op::Add); }
Result<Number, NumberError> Number::sub(const Number& o) const { return arith(*this, o, Op::Sub); }
Result<Number, NumberError> Number::mul(const Number& o) const { return arith(*this, o, Op::Mul); }
Result<Number, NumberError> Number::div(const Number& o) const { return arith(*this, o, Op::Div); }

namespace {

Result<Decimal, NumberError> dec_or_fail(const Result<Decimal, DecimalError>& r) {
  if (!r) return fail(nerr(r.error().message));
  return *r;
}

// Fails where to_decimal would give 0, so a NaN endpoint stops the interpolation instead of acting
// as 0.
Result<Decimal, NumberError> to_dec(const Number& n) {
  auto d = n.try_to_decimal();
  if (!d) return fail(nerr("Cannot convert '" + n.fmt() + "' to a decimal"));
  return *d;
}

}  // namespace

Result<Number, NumberError> Number::lerp(const Number& t, const Number& from, const Number& to) {
  // The kind of t alone picks the path: between the Ints 0 and 10, 0.5dec gives a Decimal 5 and
  // 0.5f gives 5f. Decimal endpoints are converted to double when t is not a Decimal.
  if (t.is_decimal()) {
    Decimal a = QLR_TRY(to_dec(from));
    Decimal b = QLR_TRY(to_dec(to));
    Decimal diff = QLR_TRY(dec_or_fail(b.checked_sub(a)));
    Decimal prod = QLR_TRY(dec_or_fail(t.as_decimal().checked_mul(diff)));
    return Number(QLR_TRY(dec_or_fail(a.checked_add(prod))));
  }
  double a = from.to_f64(), b = to.to_f64(), f = t.to_f64();
  return Number((b - a) * f + a);
}

Result<Number, NumberError> Number::lerp_angle(const Number& t, const Number& from, const Number& to) {
  if (t.is_decimal()) {
    Decimal a = QLR_TRY(to_dec(from));
    Decimal b = QLR_TRY(to_dec(to));
    const Decimal full = Decimal::from_i64(360), half = Decimal::from_i64(180), zero;
    Decimal d = QLR_TRY(dec_or_fail(b.checked_sub(a)));
    // Rounding down, not toward zero, is what brings a negative difference up into 0 to 360.
    Decimal turns = QLR_TRY(dec_or_fail(d.checked_div(full))).floor();
    d = QLR_TRY(dec_or_fail(d.checked_sub(QLR_TRY(dec_or_fail(turns.checked_mul(full))))));
    if (d.compare(zero) < 0) d = zero;
    if (d.compare(full) > 0) d = full;
    if (d.compare(half) > 0) d = QLR_TRY(dec_or_fail(full.checked_sub(d)));
    Decimal s = QLR_TRY(dec_or_fail(d.checked_add(a)));
    s = QLR_TRY(dec_or_fail(s.checked_sub(a)));
    s = QLR_TRY(dec_or_fail(s.checked_mul(t.as_decimal())));
    return Number(QLR_TRY(dec_or_fail(s.checked_add(a))));
  }
  double a = from.to_f64(), b = to.to_f64(), f = t.to_f64();
  double d = b - a;
  // From 350 to 10 the difference is -340, its floored turn count is -1, and d becomes 20. With t
  // = 0.5 the result is 360, as it is not wrapped back into one turn.
  d = d - std::floor(d / 360.0) * 360.0;
  if (d < 0) d = 0;
  if (d > 360) d = 360;
  if (d > 180) d = 360 - d;
  return Number(((d + a) - a) * f + a);
}

Number Number::clamp(const Number& lo, const Number& hi) const {
  // Staying in integers avoids rounding above 2^53. An Int with a Float or Decimal bound takes the
  // double path below, so 5 within 0f and 10f gives 5f.
  if (is_int() && lo.is_int() && hi.is_int()) {
    int64_t v = i_;
    if (v < lo.i_) v = lo.i_;
    if (v > hi.i_) v = hi.i_;
    return Number(v);
  }
  if (is_decimal()) {
    Decimal v = d_;
    // A bound with no decimal value (NaN) does not bound.
    if (auto l = lo.try_to_decimal(); l && v.compare(*l) < 0) v = *l;
    if (auto h = hi.try_to_decimal(); h && v.compare(*h) > 0) v = *h;
    return Number(v);
  }
  double v = to_f64(), l = lo.to_f64(), h = hi.to_f64();
  if (std::isnan(v)) return Number(v);
  if (!std::isnan(l) && v < l) v = l;
  if (!std::isnan(h) && v > h) v = h;
  return Number(v);
}

Number Number::fixed(uint32_t precision) const {
  if (precision > 65535) precision = 65535;
  switch (kind_) {
    case Kind::Int: return *this;
    case Kind::Decimal: return Number(d_.round_dp(precision));
    case Kind::Float: {
      if (!std::isfinite(f_)) return *this;
      // A double has at most 309 digits before the point, so 400 leaves room for them, the sign
      // and the point beside the requested fraction digits.
      std::string buf(400 + precision, '\0');
      auto res = std::to_chars(buf.data(), buf.data() + buf.size(), f_, std::chars_format::fixed,
                               static_cast<int>(precision));
      std::string_view text(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
      int64_t iv = 0;
      // Only text without a point is consumed whole, which happens at precision 0: 2.6 becomes "3"
      // and returns as Int 3, while precision 1 keeps the Float 2.6. Digits beyond int64 go on to
      // the float parse.
      auto ri = std::from_chars(text.data(), text.data() + text.size(), iv);
      if (ri.ec == std::errc() && ri.ptr == text.data() + text.size()) return Number(iv);
      double fv = 0;
      auto rf = std::from_chars(text.data(), text.data() + text.size(), fv);
      if (rf.ec == std::errc() && rf.ptr == text.data() + text.size()) return Number(fv);
      return Number(int64_t{0});
    }
  }
  return *this;
}

}  // namespace qlr::engine::sql
