/*
 * Implements decimal arithmetic by widening 96-bit magnitudes to 256 bits, computing there and
 * narrowing at the end. Binary operations load both magnitudes, align, multiply or divide them,
 * and hand the raw result with its scale, sign and sticky flag to DecimalAccess::finish, which
 * brings the scale into 0..28, rounds and packs the words. Text takes the same route, and a float
 * is first printed and then parsed as scientific text. Operations whose result fits by
 * construction, such as trunc or normalized, call DecimalAccess::make directly, while negated and
 * abs edit the flags word.
 */
#include "engine/sql/value/decimal.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qlr::engine::sql {

using u128 = unsigned __int128;

namespace {

// Largest magnitude the words lo, mid and hi can hold together, 79228162514264337593543950335.
// from_parts rejects what lies above it, because make keeps the low 96 bits and nothing else.
constexpr u128 kMax96 = (u128(1) << 96) - 1;

// A 256-bit unsigned accumulator: wide enough for a 96-bit magnitude scaled
// by 10^56 or the product of two magnitudes, so intermediate results are
// exact and rounding happens once, at the end.
struct U256 {
  std::array<uint64_t, 4> w{};  // little-endian words

  static U256 from(u128 v) {
    U256 r;
    r.w[0] = static_cast<uint64_t>(v);
    r.w[1] = static_cast<uint64_t>(v >> 64);
    return r;
  }
  bool is_zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  bool fits_u128() const { return w[2] == 0 && w[3] == 0; }
  bool fits_96() const { return fits_u128() && (w[1] >> 32) == 0; }
  u128 low128() const { return (u128(w[1]) << 64) | w[0]; }

  // false on overflow
  bool mul_small(uint64_t m) {
    // A 64 by 64 bit product plus a carry below 2^64 still fits 128 bits, so no step loses a bit.
    // On false the words already hold the product modulo 2^256; the parsers therefore multiply a
    // copy.
    u128 carry = 0;
    for (auto& x : w) {
      u128 p = u128(x) * m + carry;
      x = static_cast<uint64_t>(p);
      carry = p >> 64;
    }
    return carry == 0;
  }
  // Adds into the lowest word and ripples upward, stopping at the first word that produces no
  // carry. A carry left after the top word means the sum passed 2^256.
  bool add_small(uint64_t a) {
    u128 carry = a;
    for (auto& x : w) {
      u128 s = u128(x) + carry;
      x = static_cast<uint64_t>(s);
      carry = s >> 64;
      if (carry == 0) break;
    }
    return carry == 0;
  }
  // returns remainder
  uint64_t div_small(uint64_t d) {
    // Schoolbook division from the top word down. The running remainder stays below d, so each
    // partial quotient fits 64 bits. d must be non-zero; dividing 127 by 10 leaves 12 in the words
    // and returns 7.
    u128 rem = 0;
    for (int i = 3; i >= 0; --i) {
      u128 cur = (rem << 64) | w[i];
      w[i] = static_cast<uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<uint64_t>(rem);
  }
  // The words are little-endian, so the comparison has to start at index 3; the first difference
  // from the top decides.
  friend std::strong_ordering operator<=>(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i)
      if (a.w[i] != b.w[i]) return a.w[i] <=> b.w[i];
    return std::strong_ordering::equal;
  }
  friend bool operator==(const U256&, const U256&) = default;
  bool add(const U256& o) {
    u128 carry = 0;
    for (int i = 0; i < 4; ++i) {
      u128 s = u128(w[i]) + o.w[i] + carry;
      w[i] = static_cast<uint64_t>(s);
      carry = s >> 64;
    }
    return carry == 0;
  }
  // requires *this >= o
  void sub(const U256& o) {
    // A subtraction that goes below zero wraps modulo 2^128 and sets the upper half of d, which is
    // how the borrow for the next word is detected.
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      u128 d = u128(w[i]) - o.w[i] - borrow;
      w[i] = static_cast<uint64_t>(d);
      borrow = (d >> 64) ? 1 : 0;
    }
  }
  bool bit(int i) const { return (w[i / 64] >> (i % 64)) & 1; }
  // Runs from the high word down, so that each word takes the top bit of its lower neighbour
  // before that neighbour is shifted itself. The old top bit of the number is lost.
  void shl1() {
    for (int i = 3; i > 0; --i) w[i] = (w[i] << 1) | (w[i - 1] >> 63);
    w[0] <<= 1;
  }
};

// Full product of two magnitudes from four partial products, added by column. Two 96-bit factors
// give at most 192 bits, so the result always fits.
U256 mul_wide(u128 a, u128 b) {
  // Both below 2^96; split into 64-bit halves.
  uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
  uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
  U256 r;
  u128 p00 = u128(a0) * b0;
  u128 p01 = u128(a0) * b1;
  u128 p10 = u128(a1) * b0;
  u128 p11 = u128(a1) * b1;
  r.w[0] = static_cast<uint64_t>(p00);
  // Three values below 2^64 are summed in 128 bits, so the column cannot overflow; its carry moves
  // on into hi.
  u128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
  r.w[1] = static_cast<uint64_t>(mid);
  u128 hi = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<uint64_t>(p11);
  r.w[2] = static_cast<uint64_t>(hi);
  r.w[3] = static_cast<uint64_t>((hi >> 64) + (p11 >> 64));
  return r;
}

// Long division by shift and subtract; divisor must be non-zero.
void divmod(const U256& n, const U256& d, U256& q, U256& r) {
  // Builds the quotient bit by bit from the top of n. r is below d before every shift, so a single
  // subtraction per step is enough. For 7 / 2 the last three steps bring r to 1, 1 and 1 and set
  // the quotient bits 0, 1, 1, which is 3 with remainder 1.
  q = U256{};
  r = U256{};
  for (int i = 255; i >= 0; --i) {
    r.shl1();
    if (n.bit(i)) r.w[0] |= 1;
    q.shl1();
    if (r >= d) {
      r.sub(d);
      q.w[0] |= 1;
    }
  }
}

// Multiplies by 10^digits in steps of up to 19 digits, as 10^19 is the largest power of ten a
// uint64_t holds. 28 digits take two steps, 10^19 and 10^9. After false the content of v is no
// longer usable.
bool scale_up(U256& v, unsigned digits) {
  while (digits > 0) {
    unsigned step = digits > 19 ? 19 : digits;
    uint64_t m = 1;
    for (unsigned i = 0; i < step; ++i) m *= 10;
    if (!v.mul_small(m)) return false;
    digits -= step;
  }
  return true;
}

}  // namespace

// Friend of Decimal through which the free helpers here reach its private constructor.
struct DecimalAccess {
  // Packs the words without checking them: mag must be below 2^96 and scale at most 28. The value
  // -1.5 arrives as 15, scale 1, negative and gives flags 0x80010000 and lo 15.
  static Decimal make(u128 mag, unsigned scale, bool neg) {
    uint32_t flags = (uint32_t(scale) << 16) | (neg ? 0x80000000u : 0);
    return Decimal(flags, static_cast<uint32_t>(mag), static_cast<uint32_t>(mag >> 32),
                   static_cast<uint32_t>(mag >> 64));
  }

  // Brings an exact wide result into range: scale to at most 28 and the
  // magnitude to 96 bits, rounding half to even over every dropped digit
  // (sticky carries digits already dropped before the call). nullopt when even
  // scale 0 cannot hold it.
  static std::optional<Decimal> finish(U256 m, int scale, bool neg, bool sticky = false) {
    // A negative scale means trailing integer zeros: 125 at scale -1 becomes 1250 at scale 0. If
    // the multiplication leaves 256 bits, the value is far beyond 96 bits as well.
    if (scale < 0) {
      if (!scale_up(m, static_cast<unsigned>(-scale))) return std::nullopt;
      scale = 0;
    }
    for (;;) {
      bool dropped = false;
      uint64_t last = 0;
      // Digits go for two reasons, a scale above 28 or a magnitude above 96 bits. Each drop
      // divides the magnitude by ten and lowers the scale by one, so the value stays the same but
      // for the lost digit.
      while (scale > static_cast<int>(Decimal::kMaxScale) || !m.fits_96()) {
        if (scale == 0) return std::nullopt;
        // Before last is overwritten, a non-zero digit dropped earlier is folded into sticky.
        // Without this, a tail such as 51 would look like an exact half.
        if (dropped && last != 0) sticky = true;
        last = m.div_small(10);
        dropped = true;
        --scale;
      }
      if (dropped) {
        bool odd = (m.w[0] & 1) != 0;
        // Half to even on the last dropped digit: 25 at scale 29 becomes 2, 35 becomes 4, and 25
        // with sticky set becomes 3 because the tail is then above one half.
        if (last > 5 || (last == 5 && (sticky || odd))) {
          m.add_small(1);
          if (!m.fits_96()) {
            sticky = true;
            continue;  // 2^96 after rounding up: drop one more digit
          }
        }
      } else if (sticky) {
        // Digits were dropped by the caller and rounding was already applied.
      }
      return make(m.low128(), static_cast<unsigned>(scale), neg);
    }
  }
};

namespace {

DecimalError err(const char* text) { return DecimalError{text}; }

// Both magnitudes brought to the larger scale, exactly.
void align(const Decimal& a, const Decimal& b, U256& ma, U256& mb, unsigned& scale) {
  // The operand with the larger scale keeps its magnitude. For 1.5 and 2.25 the results are 150
  // and 225 at scale 2.
  ma = U256::from(a.magnitude());
  mb = U256::from(b.magnitude());
  unsigned sa = a.scale(), sb = b.scale();
  scale = sa > sb ? sa : sb;
  scale_up(ma, scale - sa);  // at most 2^96 * 10^28: always fits
  scale_up(mb, scale - sb);
}

Result<Decimal, DecimalError> add_signed(const Decimal& a, const Decimal& b, bool negate_b,
                                         const char* overflow) {
  U256 ma, mb;
  unsigned scale;
  align(a, b, ma, mb, scale);
  bool na = a.is_negative(), nb = b.is_negative() != negate_b;
  U256 m;
  bool neg;
  if (na == nb) {
    m = ma;
    m.add(mb);
    neg = na;
  } else if (ma >= mb) {
    m = ma;
    m.sub(mb);
    neg = na;
  } else {
    m = mb;
    m.sub(ma);
    neg = nb;
  }
  // 1.5 - 1.5 gives 0.0, never a negative zero; the scale of the operands is kept.
  if (m.is_zero()) neg = false;
  auto r = DecimalAccess::finish(m, static_cast<int>(scale), neg);
  if (!r) return fail(err(overflow));
  return *r;
}

}  // namespace

std::optional<Decimal> Decimal::from_parts(u128 magnitude, unsigned scale, bool negative) {
  if (magnitude > kMax96 || scale > kMaxScale) return std::nullopt;
  return DecimalAccess::make(magnitude, scale, negative);
}

Decimal Decimal::from_i64(int64_t value) {
  bool neg = value < 0;
  // Negating through unsigned keeps INT64_MIN defined.
  uint64_t mag = neg ? (~static_cast<uint64_t>(value) + 1) : static_cast<uint64_t>(value);
  return DecimalAccess::make(mag, 0, neg);
}

Decimal Decimal::from_u64(uint64_t value) { return DecimalAccess::make(value, 0, false); }

std::optional<Decimal> Decimal::from_f64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // The bound is 2^96, which a double represents exactly.
  if (std::fabs(value) >= 79228162514264337593543950336.0) return std::nullopt;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // Without a precision argument to_chars writes the shortest digits that read back as the same
  // double, so 0.1 arrives as 1e-01 and becomes exactly 0.1 rather than its long binary expansion.
  auto parsed = parse_scientific(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
  if (!parsed) return std::nullopt;
  return *parsed;
}

Result<Decimal, DecimalError> Decimal::parse_plain(std::string_view text) {
  if (text.empty()) return fail(err("Invalid decimal: empty"));
  size_t i = 0;
  bool neg = false;
  if (text[0] == '+' || text[0] == '-') {
    neg = text[0] == '-';
    ++i;
  }
  U256 m;
  int scale = 0;
  bool point = false, any_digit = false, sticky = false;
  int dropped_int_digits = 0;  // integer digits beyond what 256 bits hold
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (point) return fail(err("Invalid decimal: two decimal points"));
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return fail(err("Invalid decimal: invalid character"));
    any_digit = true;
    if (point && scale >= static_cast<int>(kMaxScale) + 1) {
      // One digit past the maximum scale is kept for rounding; the rest only
      // matter as a sticky bit.
      if (c != '0') sticky = true;
      continue;
    }
    // The digit is tried on a copy, so m keeps the exact value read so far when 256 bits do not
    // suffice. Such digits are counted and fail the parse after the loop, so a bad character
    // further on is reported first.
    U256 next = m;
    if (!next.mul_small(10) || !next.add_small(static_cast<uint64_t>(c - '0'))) {
      ++dropped_int_digits;
      continue;
    }
    m = next;
    if (point) ++scale;
  }
  if (!any_digit) return fail(err("Invalid decimal: no digits"));
  if (dropped_int_digits > 0) return fail(err("Invalid decimal: overflow from too many digits"));
  auto r = DecimalAccess::finish(m, scale, neg && !m.is_zero(), sticky);
  if (!r) return fail(err("Invalid decimal: overflow from too many digits"));
  return *r;
}

Result<Decimal, DecimalError> Decimal::parse_scientific(std::string_view text) {
  size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return fail(err("Invalid decimal: missing exponent"));
  std::string_view mant = text.substr(0, e);
  std::string_view exp = text.substr(e + 1);
  // std::from_chars accepts a leading minus but no plus, so the plus is removed here.
  if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
  int64_t x = 0;
  auto [p, ec] = std::from_chars(exp.data(), exp.data() + exp.size(), x);
  if (exp.empty() || ec != std::errc() || p != exp.data() + exp.size())
    return fail(err("Invalid decimal: invalid exponent"));
  // Keep every mantissa digit exact, then shift the scale by the exponent.
  if (mant.empty()) return fail(err("Invalid decimal: empty"));
  size_t i = 0;
  bool neg = false;
  if (mant[0] == '+' || mant[0] == '-') {
    neg = mant[0] == '-';
    ++i;
  }
  U256 m;
  int64_t scale = 0;
  bool point = false, any = false, sticky = false;
  for (; i < mant.size(); ++i) {
    char c = mant[i];
    if (c == '.') {
      if (point) return fail(err("Invalid decimal: two decimal points"));
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return fail(err("Invalid decimal: invalid character"));
    any = true;
    U256 next = m;
    if (!next.mul_small(10) || !next.add_small(static_cast<uint64_t>(c - '0'))) {
      // Past 77 digits: later digits only move the scale or the sticky bit.
      if (!point) --scale;
      if (c != '0') sticky = true;
      continue;
    }
    m = next;
    if (point) ++scale;
  }
  if (!any) return fail(err("Invalid decimal: no digits"));
  // Bound the exponent before using it: no representable decimal needs more
  // than a few hundred digits of shift, and INT64_MIN cannot be negated.
  if (x > 100000) {
    if (m.is_zero()) return DecimalAccess::make(0, 0, false);
    return fail(err("Invalid decimal: exponent too large"));
  }
  if (x < -100000) return DecimalAccess::make(0, kMaxScale, false);
  // The exponent moves the point: 1.25e3 has m = 125 and scale 2, becomes scale -1, and finish
  // turns it into 1250.
  scale -= x;
  if (m.is_zero()) return DecimalAccess::make(0, 0, false);
  // m is at least 1 here, so the value is above 10^100 and cannot fit 96 bits.
  if (scale < -100) return fail(err("Invalid decimal: exponent too large"));
  // m is below 2^256, about 1.2 * 10^77, so after more than 400 places nothing reaches half a unit
  // at scale 28. Both this bound and the one before also make the narrowing to int harmless.
  if (scale > 400) return DecimalAccess::make(0, kMaxScale, false);  // underflows to zero
  auto r = DecimalAccess::finish(m, static_cast<int>(scale), neg, sticky);
  if (!r) return fail(err("Invalid decimal: exponent too large"));
  return *r;
}

Result<Decimal, DecimalError> Decimal::from_str(std::string_view text) {
  if (text.empty()) return fail(err("Invalid decimal: empty"));
  // Text such as 1e5 fails here at the letter and is then read as scientific. Without an exponent
  // letter the error of the plain attempt is returned.
  auto plain = parse_plain(text);
  if (plain) return plain;
  if (text.find_first_of("eE") != std::string_view::npos) return parse_scientific(text);
  return plain;
}

Decimal Decimal::from_words(const Words& w) {
  // Masking first keeps other flag bits out of the value, where field-wise equality would see
  // them. Flags 0x80020000 with lo 150 read as -1.50.
  uint32_t flags = w[0] & 0x801F0000u;
  unsigned scale = (flags >> 16) & 0x1F;
  bool neg = (flags >> 31) != 0;
  u128 mag = (u128(w[3]) << 64) | (u128(w[2]) << 32) | w[1];
  if (scale > kMaxScale) {
    auto r = DecimalAccess::finish(U256::from(mag), static_cast<int>(scale), neg);
    return r ? *r : Decimal();
  }
  return DecimalAccess::make(mag, scale, neg);
}

u128 Decimal::magnitude() const { return (u128(hi_) << 64) | (u128(mid_) << 32) | lo_; }

std::string Decimal::to_string() const {
  u128 m = magnitude();
  char digits[40];
  // Digits are collected lowest first. Magnitude 5 at scale 3 is padded to four digits and comes
  // out as 0.005; the index equal to the scale is the units digit, so the point follows it.
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  unsigned sc = scale();
  while (n <= static_cast<int>(sc)) digits[n++] = '0';  // at least one integer digit
  std::string out;
  out.reserve(static_cast<size_t>(n) + 2);
  if (is_negative() && !is_zero()) out.push_back('-');
  for (int i = n - 1; i >= 0; --i) {
    out.push_back(digits[i]);
    if (i == static_cast<int>(sc) && sc != 0) out.push_back('.');
  }
  return out;
}

double Decimal::to_f64() const {
  std::string s = to_string();
  double d = 0;
  std::from_chars(s.data(), s.data() + s.size(), d);  // correctly rounded
  return d;
}

// Divides the fraction away one digit at a time. A magnitude below 2^96 always fits a signed
// 128-bit integer, so this never returns nullopt, and to_i64 and to_u64 dereference it directly.
std::optional<__int128> Decimal::trunc_i128() const {
  u128 m = magnitude();
  for (unsigned i = 0; i < scale(); ++i) m /= 10;
  __int128 v = static_cast<__int128>(m);  // m < 2^96
  return is_negative() ? -v : v;
}

std::optional<int64_t> Decimal::to_i64() const {
  __int128 v = *trunc_i128();
  if (v < INT64_MIN || v > INT64_MAX) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<uint64_t> Decimal::to_u64() const {
  __int128 v = *trunc_i128();
  if (v < 0 || v > static_cast<__int128>(UINT64_MAX)) return std::nullopt;
  return static_cast<uint64_t>(v);
}

// Flips the sign bit even for zero; to_string and compare treat the resulting negative zero as
// plain zero, while field-wise equality tells them apart.
Decimal Decimal::negated() const {
  Decimal d = *this;
  d.flags_ ^= 0x80000000u;
  return d;
}

Decimal Decimal::abs() const {
  Decimal d = *this;
  d.flags_ &= 0x7FFFFFFFu;
  return d;
}

// Stops at scale 0, so integer zeros stay: 100 remains 100. A zero of any scale ends at scale 0
// without a sign, which value_hash relies on.
Decimal Decimal::normalized() const {
  u128 m = magnitude();
  unsigned sc = scale();
  while (sc > 0 && m % 10 == 0) {
    m /= 10;
    --sc;
  }
  return DecimalAccess::make(m, sc, is_negative() && m != 0);
}

Decimal Decimal::trunc() const {
  u128 m = magnitude();
  for (unsigned i = 0; i < scale(); ++i) m /= 10;
  return DecimalAccess::make(m, 0, is_negative() && m != 0);
}

Decimal Decimal::fract() const {
  // 10^scale is at most 10^28 and fits easily. For -1.25 the remainder 125 % 100 gives -0.25.
  u128 p = 1;
  for (unsigned i = 0; i < scale(); ++i) p *= 10;
  u128 m = magnitude() % p;
  return DecimalAccess::make(m, scale(), is_negative() && m != 0);
}

Decimal Decimal::floor() const {
  Decimal t = trunc();
  // Truncation moves negative values up, so one is taken off when a fraction was lost: -1.5
  // truncates to -1 and ends at -2, while -2.0 stays -2. A value with a fraction has at least one
  // digit cut, so the subtraction has room.
  if (is_negative() && !fract().is_zero()) {
    auto r = t.checked_sub(from_i64(1));
    if (r) return *r;
  }
  return t;
}

Decimal Decimal::round_dp(uint32_t dp) const {
  // Never pads: asking for more digits than the value has returns it with its own scale.
  if (dp >= scale()) return *this;
  U256 m = U256::from(magnitude());
  unsigned drop = scale() - dp;
  bool sticky = false;
  uint64_t last = 0;
  for (unsigned i = 0; i < drop; ++i) {
    // The same digit loop as in finish, but with a fixed number of digits to drop. To two places
    // 2.345 stays 2.34 and 2.355 becomes 2.36.
    if (i > 0 && last != 0) sticky = true;
    last = m.div_small(10);
  }
  bool odd = (m.w[0] & 1) != 0;
  if (last > 5 || (last == 5 && (sticky || odd))) m.add_small(1);
  // Rounding up 9.99..9 at 96 bits can reach 2^96 only at dp < scale, where
  // dropping a digit already made room.
  return DecimalAccess::make(m.low128(), dp, is_negative() && !m.is_zero());
}

Result<Decimal, DecimalError> Decimal::checked_add(const Decimal& o) const {
  return add_signed(*this, o, false, "Addition overflowed");
}

Result<Decimal, DecimalError> Decimal::checked_sub(const Decimal& o) const {
  return add_signed(*this, o, true, "Subtraction overflowed");
}

Result<Decimal, DecimalError> Decimal::checked_mul(const Decimal& o) const {
  U256 m = mul_wide(magnitude(), o.magnitude());
  bool neg = (is_negative() != o.is_negative()) && !m.is_zero();
  // The scales add up, to at most 56, and finish brings the product back to 28 or less: 1.5 * 1.5
  // is 225 at scale 2.
  auto r = DecimalAccess::finish(m, static_cast<int>(scale() + o.scale()), neg);
  if (!r) return fail(err("Multiplication overflowed"));
  return *r;
}

Result<Decimal, DecimalError> Decimal::checked_div(const Decimal& o) const {
  u128 b = o.magnitude();
  if (b == 0) return fail(err("Division by zero"));
  u128 a = magnitude();
  // Integer quotient, then one fractional digit at a time until the
  // remainder is zero or one digit past the maximum scale is known.
  u128 q = a / b, rem = a % b;
  U256 m = U256::from(q);
  int eff = static_cast<int>(scale()) - static_cast<int>(o.scale());
  int digits = 0;
  while (rem != 0 && eff + digits <= static_cast<int>(kMaxScale)) {
    rem *= 10;  // rem < b < 2^96: no overflow
    if (!m.mul_small(10)) break;
    m.add_small(static_cast<uint64_t>(rem / b));
    rem %= b;
    ++digits;
  }
  bool neg = (is_negative() != o.is_negative()) && !(m.is_zero() && rem == 0);
  // A remainder still open after the loop becomes sticky. 1 / 3 arrives as 29 threes at scale 29,
  // and finish drops one of them.
  auto r = DecimalAccess::finish(m, eff + digits, neg, rem != 0);
  if (!r) return fail(err("Division overflowed"));
  // A small quotient may round to zero in finish, after the sign was chosen, so the sign is
  // removed here.
  if (r->is_zero()) return r->abs();
  return *r;
}

Result<Decimal, DecimalError> Decimal::checked_rem(const Decimal& o) const {
  if (o.is_zero()) return fail(err("Division by zero"));
  U256 ma, mb;
  unsigned sc;
  align(*this, o, ma, mb, sc);
  U256 q, r;
  // At a common scale the remainder of the integers is the remainder of the values: 7.5 % 2 is 75
  // % 20 = 15, or 1.5. It is no larger than either aligned operand, one of which was not scaled,
  // so it fits 96 bits.
  divmod(ma, mb, q, r);
  auto out = DecimalAccess::finish(r, static_cast<int>(sc), is_negative() && !r.is_zero());
  if (!out) return fail(err("Division overflowed"));
  return *out;
}

std::strong_ordering Decimal::compare(const Decimal& o) const {
  bool za = is_zero(), zb = o.is_zero();
  bool na = is_negative() && !za, nb = o.is_negative() && !zb;
  if (za && zb) return std::strong_ordering::equal;
  // Signs are settled first, with negative zero counted as zero; only operands of the same sign
  // need aligning.
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  U256 ma, mb;
  unsigned sc;
  align(*this, o, ma, mb, sc);
  auto c = ma <=> mb;
  // Among negative values the larger magnitude is the smaller value; comparing 0 with the ordering
  // reverses it.
  if (na) return 0 <=> c;
  return c;
}

uint64_t Decimal::value_hash() const {
  // Hashing the normalised words is what makes 1.5 and 1.50 hash alike. Hashing the words as
  // stored would break lookups that use same_value for equality.
  Decimal n = normalized();
  if (n.is_zero()) n = Decimal();
  // 64-bit mix of the four words (splitmix finaliser per word).
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint32_t w : n.words()) {
    h ^= w;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return h;
}

}  // namespace qlr::engine::sql
