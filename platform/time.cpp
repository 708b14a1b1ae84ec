/*
 * Converts between Unix counts, calendar fields and RFC 3339 text, with UtcTime as the meeting
 * point. An instant is held as floored seconds plus 0..999999999 nanoseconds, so a time before the
 * epoch still has a non-negative fraction. Checked construction and addition end in from_parts or
 * from_civil, which enforce the year range. Parsing walks the text with a Cursor, fills a
 * CivilDateTime and then removes the offset; formatting goes back through to_civil and the append
 * helpers.
 */
#include "platform/time.h"

#include <time.h>

#include "platform/civil.h"

namespace qlr::platform {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// From the remainder, not as a - floor_div(a, b) * b: that product leaves
// the int64 range at its lower end.
constexpr int64_t floor_mod(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so r takes the sign of a. For -1 and 1000, r is -1 and
  // adding b gives 999, the remainder that pairs with a quotient of -1.
  const int64_t r = a % b;
  return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

int64_t min_seconds() {
  // A function-local static is set on first call, so the bound is ready even when another static
  // initialiser asks for it.
  static const int64_t v = days_from_civil(UtcTime::kMinYear, 1, 1) * kSecondsPerDay;
  return v;
}

int64_t max_seconds() {
  // The last second of the last day, inclusive, which is why in_range compares with <=.
  static const int64_t v = days_from_civil(UtcTime::kMaxYear, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;
  return v;
}

bool in_range(int64_t seconds) { return seconds >= min_seconds() && seconds <= max_seconds(); }

}  // namespace

std::optional<UtcTime> UtcTime::from_parts(int64_t unix_seconds, uint32_t nanos) {
  if (nanos >= kNanosPerSecond || !in_range(unix_seconds)) return std::nullopt;
  return UtcTime(unix_seconds, nanos);
}

std::optional<UtcTime> UtcTime::from_unix_seconds(int64_t seconds) { return from_parts(seconds, 0); }

std::optional<UtcTime> UtcTime::from_unix_millis(int64_t millis) {
  // Flooring keeps the fraction non-negative: -1 ms becomes second -1 with 999000000 ns. The
  // remainder is at most 999, so the product fits uint32_t.
  return from_parts(floor_div(millis, 1000), static_cast<uint32_t>(floor_mod(millis, 1000) * 1'000'000));
}

std::optional<UtcTime> UtcTime::from_unix_micros(int64_t micros) {
  return from_parts(floor_div(micros, 1'000'000), static_cast<uint32_t>(floor_mod(micros, 1'000'000) * 1000));
}

UtcTime UtcTime::from_unix_nanos(int64_t nanos) {
  // Uses the private constructor without a range check, since an int64 count of nanoseconds spans
  // only about 292 years either side of 1970.
  return UtcTime(floor_div(nanos, kNanosPerSecond), static_cast<uint32_t>(floor_mod(nanos, kNanosPerSecond)));
}

std::optional<UtcTime> UtcTime::from_civil(const CivilDateTime& c) {
  if (c.year < kMinYear || c.year > kMaxYear) return std::nullopt;
  // The month is tested before days_in_month is called with it, so that call sees only 1..12. The
  // day limit depends on the year: 29 February passes in 2024 and is refused in 2023.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month)) return std::nullopt;
  if (c.hour > 23 || c.minute > 59 || c.second > 59 || c.nanos >= kNanosPerSecond) return std::nullopt;
  const int64_t seconds = days_from_civil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 +
                          c.minute * 60 + c.second;
  // No further range check is needed: the year limits tested above are the same ones min_seconds
  // and max_seconds are built from.
  return UtcTime(seconds, c.nanos);
}

UtcTime UtcTime::min() { return UtcTime(min_seconds(), 0); }
UtcTime UtcTime::max() { return UtcTime(max_seconds(), kNanosPerSecond - 1); }

int64_t UtcTime::unix_millis() const { return seconds_ * 1000 + nanos_ / 1'000'000; }
// At most about 8.3e12 seconds times 1e6 is 8.3e18, below the int64 limit of about 9.22e18.
// Nanoseconds would not fit, hence the optional in unix_nanos.
int64_t UtcTime::unix_micros() const { return seconds_ * 1'000'000 + nanos_ / 1000; }

std::optional<int64_t> UtcTime::unix_nanos() const {
  // Before the epoch the count is built from the next second down, so the
  // earliest representable instant (1677-09-21T00:12:43.145224192Z) does not
  // overflow in the multiplication while its sum still fits.
  const bool before = seconds_ < 0;
  // For -1.5 s the fields are -2 and 500000000; this gives secs -1 and sub -500000000, which add
  // up to -1500000000.
  const int64_t secs = before ? seconds_ + 1 : seconds_;
  const int64_t sub = before ? static_cast<int64_t>(nanos_) - kNanosPerSecond : static_cast<int64_t>(nanos_);
  int64_t scaled = 0;
  int64_t total = 0;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &scaled)) return std::nullopt;
  if (__builtin_add_overflow(scaled, sub, &total)) return std::nullopt;
  return total;
}

CivilDateTime UtcTime::to_civil() const {
  // Floored, so secs below stays within 0..86399 before the epoch too. Second -1 gives day -1 and
  // 86399, which is 1969-12-31T23:59:59.
  const int64_t days = floor_div(seconds_, kSecondsPerDay);
  const int64_t secs = seconds_ - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  CivilDateTime c;
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  c.hour = static_cast<unsigned>(secs / 3600);
  c.minute = static_cast<unsigned>(secs / 60 % 60);
  c.second = static_cast<unsigned>(secs % 60);
  c.nanos = nanos_;
  return c;
}

std::optional<UtcTime> UtcTime::checked_add(int64_t seconds, int64_t nanos) const {
  // Splitting nanos first keeps every intermediate far from int64 limits:
  // the stored seconds never exceed about 8.3e12 in magnitude.
  const int64_t carry = floor_div(nanos, kNanosPerSecond);
  // Both terms are below one second, so the sum is below two and a single carry is enough. Adding
  // -700000000 ns to 0.6 s gives carry -1 and n 900000000, which is second -1 plus 0.9 s, or -0.1
  // s.
  int64_t n = floor_mod(nanos, kNanosPerSecond) + nanos_;
  int64_t s = 0;
  // An overflow here can be refused at once: carry is at most about 9.2e9 in magnitude and could
  // not bring such a sum back into the year range.
  if (__builtin_add_overflow(seconds_, seconds, &s)) return std::nullopt;
  if (__builtin_add_overflow(s, carry, &s)) return std::nullopt;
  if (n >= kNanosPerSecond) {
    n -= kNanosPerSecond;
    if (__builtin_add_overflow(s, 1, &s)) return std::nullopt;
  }
  // The sums above only rule out int64 overflow; from_parts applies the year range.
  return from_parts(s, static_cast<uint32_t>(n));
}

std::optional<UtcTime> UtcTime::checked_add_seconds(int64_t seconds) const { return checked_add(seconds, 0); }

std::optional<UtcTime> UtcTime::checked_add_millis(int64_t millis) const {
  // Floored like from_unix_millis, so the nanosecond part passed on is 0..999000000 and a negative
  // amount lives in the seconds alone.
  return checked_add(floor_div(millis, 1000), floor_mod(millis, 1000) * 1'000'000);
}

std::optional<UtcTime> UtcTime::checked_add_nanos(int64_t nanos) const { return checked_add(0, nanos); }

std::optional<int64_t> nanos_between(UtcTime from, UtcTime to) {
  // Both second counts are small (|s| < 1e13), so their difference cannot overflow.
  const int64_t ds = to.unix_seconds() - from.unix_seconds();
  // May be negative while ds is positive: from 0.9 s to 1.1 s, ds is 1 and dn is -800000000,
  // giving 200000000.
  const int64_t dn = static_cast<int64_t>(to.subsec_nanos()) - static_cast<int64_t>(from.subsec_nanos());
  int64_t scaled = 0;
  int64_t total = 0;
  if (__builtin_mul_overflow(ds, kNanosPerSecond, &scaled)) return std::nullopt;
  if (__builtin_add_overflow(scaled, dn, &total)) return std::nullopt;
  return total;
}

UtcTime now() {
  // Zeroed first, so ts reads as the epoch if the clock call does not fill it.
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UtcTime::from_parts(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec)).value_or(UtcTime());
}

// ---- RFC 3339 text ----

namespace {

TimeError rfc3339_error(std::string_view reason) {
  return TimeError{"invalid RFC 3339 date-time: " + std::string(reason)};
}

// A forward-only reader over text it does not own, so the text must outlive it. A failed digits
// call leaves the digits it already read consumed; the parser gives up at that point and never
// retries.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ == text_.size(); }
  // A NUL inside the text also yields '\0', so the end must be tested with at_end.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool is_digit() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Reads exactly `count` ASCII digits.
  std::optional<unsigned> digits(size_t count) {
    unsigned v = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!is_digit()) return std::nullopt;
      v = v * 10 + static_cast<unsigned>(text_[pos_++] - '0');
    }
    return v;
  }
  bool expect(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Does no bounds check; call it only after peek has shown a character.
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Result<UtcTime, TimeError> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  CivilDateTime c;
  auto year = in.digits(4);
  if (!year) return fail(rfc3339_error("expected a four-digit year"));
  if (!in.expect('-')) return fail(rfc3339_error("expected '-' after the year"));
  auto month = in.digits(2);
  if (!month) return fail(rfc3339_error("expected a two-digit month"));
  if (!in.expect('-')) return fail(rfc3339_error("expected '-' after the month"));
  auto day = in.digits(2);
  if (!day) return fail(rfc3339_error("expected a two-digit day"));
  // Tested ahead of the general case only to give the common space separator a clearer message.
  if (in.peek() == ' ') return fail(rfc3339_error("expected 'T' between date and time, found a space"));
  if (!in.expect('T') && !in.expect('t')) return fail(rfc3339_error("expected 'T' between date and time"));
  auto hour = in.digits(2);
  if (!hour) return fail(rfc3339_error("expected a two-digit hour"));
  if (!in.expect(':')) return fail(rfc3339_error("expected ':' after the hour"));
  auto minute = in.digits(2);
  if (!minute) return fail(rfc3339_error("expected two-digit minutes"));
  if (!in.expect(':')) return fail(rfc3339_error("expected ':' after the minutes"));
  auto second = in.digits(2);
  if (!second) return fail(rfc3339_error("expected two-digit seconds"));

  uint32_t nanos = 0;
  if (in.expect('.')) {
    unsigned count = 0;
    while (in.is_digit()) {
      // Counting before reading stops at nine digits, so nanos never exceeds 999999999 and fits
      // uint32_t.
      if (++count > 9) return fail(rfc3339_error("fraction has more than 9 digits"));
      // The dereference relies on the is_digit test in the loop condition.
      nanos = nanos * 10 + *in.digits(1);
    }
    if (count == 0) return fail(rfc3339_error("expected digits after '.'"));
    // Scales the fraction up to nanoseconds: ".25" leaves nanos 25 and count 2, and seven
    // multiplications give 250000000.
    for (unsigned i = count; i < 9; ++i) nanos *= 10;
  }

  int64_t offset_seconds = 0;
  if (in.expect('Z') || in.expect('z')) {
    // UTC.
  } else if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.advance();
    auto oh = in.digits(2);
    if (!oh || !in.expect(':')) return fail(rfc3339_error("expected an offset of the form +hh:mm or -hh:mm"));
    auto om = in.digits(2);
    if (!om) return fail(rfc3339_error("expected an offset of the form +hh:mm or -hh:mm"));
    if (*oh > 23 || *om > 59) return fail(rfc3339_error("offset out of range"));
    offset_seconds = (negative ? -1 : 1) * static_cast<int64_t>(*oh * 3600 + *om * 60);
  } else {
    return fail(rfc3339_error("expected 'Z' or a +hh:mm / -hh:mm offset"));
  }
  if (!in.at_end()) return fail(rfc3339_error("unexpected text after the offset"));

  // Ranges are checked only once the whole text has the right shape, so a malformed offset is
  // reported ahead of a bad month. The month again comes before days_in_month.
  if (*month < 1 || *month > 12) return fail(rfc3339_error("month out of range"));
  if (*day < 1 || *day > days_in_month(*year, *month)) return fail(rfc3339_error("day out of range for the month"));
  if (*hour > 23) return fail(rfc3339_error("hour out of range"));
  if (*minute > 59) return fail(rfc3339_error("minutes out of range"));
  if (*second == 60) return fail(rfc3339_error("leap second 60 is not supported"));
  if (*second > 59) return fail(rfc3339_error("seconds out of range"));

  c.year = *year;
  c.month = *month;
  c.day = *day;
  c.hour = *hour;
  c.minute = *minute;
  c.second = *second;
  c.nanos = nanos;
  // Years 0000..9999 shifted by at most a day stay far inside the range.
  auto local = UtcTime::from_civil(c);
  // The offset says how far local time is ahead of UTC, so it is subtracted: 10:00+02:00 becomes
  // 08:00Z, and 00:30+01:00 falls on the previous day.
  auto utc = local ? local->checked_add_seconds(-offset_seconds) : std::nullopt;
  if (!utc) return fail(rfc3339_error("date out of range"));
  return *utc;
}

namespace {

// Digits are produced lowest first and then written in reverse. The width is a minimum: 7 at width
// 2 gives "07", while a longer value is written in full. The do loop gives zero its one digit, and
// 24 bytes hold the 20 digits of the largest uint64_t.
void append_padded(std::string& out, uint64_t value, unsigned width) {
  char buf[24];
  unsigned n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (unsigned i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

void append_year(std::string& out, int64_t year) {
  if (year >= 0 && year <= 9999) {
    append_padded(out, static_cast<uint64_t>(year), 4);
    return;
  }
  out.push_back(year < 0 ? '-' : '+');
  append_padded(out, year < 0 ? static_cast<uint64_t>(-year) : static_cast<uint64_t>(year), 4);
}

void append_fraction(std::string& out, uint32_t nanos, unsigned digits) {
  if (digits == 0) return;
  uint32_t v = nanos;
  // Drops low digits without rounding, so a time never reads as later than it is. With 3 digits,
  // 5999999 ns becomes 5 and is padded to ".005".
  for (unsigned i = digits; i < 9; ++i) v /= 10;
  out.push_back('.');
  append_padded(out, v, digits);
}

std::string format_with(UtcTime time, unsigned digits) {
  const CivilDateTime c = time.to_civil();
  std::string out;
  out.reserve(32);
  append_year(out, c.year);
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
  out.push_back('T');
  append_padded(out, c.hour, 2);
  out.push_back(':');
  append_padded(out, c.minute, 2);
  out.push_back(':');
  append_padded(out, c.second, 2);
  append_fraction(out, c.nanos, digits);
  out.push_back('Z');
  return out;
}

}  // namespace

std::string format_rfc3339(UtcTime time) {
  const uint32_t n = time.subsec_nanos();
  unsigned digits = 9;
  if (n == 0) {
    digits = 0;
  } else if (n % 1'000'000 == 0) {
    // The coarser unit is tested first, because a multiple of 1000000 is also a multiple of 1000.
    // For 1500000 ns this test fails and the next one picks 6 digits, ".001500".
    digits = 3;
  } else if (n % 1000 == 0) {
    digits = 6;
  }
  return format_with(time, digits);
}

std::string format_rfc3339_fixed(UtcTime time, FractionDigits digits) {
  // The enumerator's numeric value is the digit count itself, so a new enumerator must stay within
  // 0..9.
  return format_with(time, static_cast<unsigned>(digits));
}

std::string format_folder_stamp(UtcTime time) {
  const CivilDateTime c = time.to_civil();
  std::string out;
  out.reserve(24);
  append_year(out, c.year);
  append_padded(out, c.month, 2);
  append_padded(out, c.day, 2);
  out.push_back('T');
  append_padded(out, c.hour, 2);
  append_padded(out, c.minute, 2);
  append_padded(out, c.second, 2);
  // The fixed three digits keep stamps of four-digit years equally long, which their sorting as
  // text depends on.
  append_fraction(out, c.nanos, 3);
  out.push_back('Z');
  return out;
}

}  // namespace qlr::platform
