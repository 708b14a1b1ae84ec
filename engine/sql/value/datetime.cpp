/*
 * Does the arithmetic and text forms of a UTC instant on top of platform::UtcTime. Sums and
 * differences give an empty optional when there is no valid result, while from_rfc3339 gives a
 * message.
 */
#include "engine/sql/value/datetime.h"

#include <cstdio>

#include "engine/sql/value/duration.h"

namespace qlr::engine::sql {

std::optional<Datetime> Datetime::from_parts(int64_t unix_secs, uint32_t nanos) {
  auto t = platform::UtcTime::from_parts(unix_secs, nanos);
  if (!t) return std::nullopt;
  return Datetime(*t);
}

std::optional<Datetime> Datetime::checked_add(const Duration& d) const {
  // A Duration's seconds are unsigned, and a count above INT64_MAX would not survive the cast to a
  // signed number.
  if (d.secs() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  auto t = time_.checked_add(static_cast<int64_t>(d.secs()), d.nanos());
  if (!t) return std::nullopt;
  return Datetime(*t);
}

std::optional<Datetime> Datetime::checked_sub(const Duration& d) const {
  if (d.secs() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  // With the seconds capped above, neither negation can overflow.
  auto t = time_.checked_add(-static_cast<int64_t>(d.secs()), -static_cast<int64_t>(d.nanos()));
  if (!t) return std::nullopt;
  return Datetime(*t);
}

std::optional<Duration> Datetime::since(const Datetime& other) const {
  if (*this < other) return std::nullopt;
  // The year range keeps the difference far below 2^63 seconds.
  int64_t secs = unix_secs() - other.unix_secs();
  // 5.2 s minus 3.7 s gives 2 seconds and -500000000 ns; the borrow below turns that into 1 second
  // and 500000000 ns.
  int64_t ns = static_cast<int64_t>(nanos()) - static_cast<int64_t>(other.nanos());
  if (ns < 0) {
    ns += Duration::kNanosPerSec;
    --secs;
  }
  return Duration::from_parts(static_cast<uint64_t>(secs), static_cast<uint64_t>(ns));
}

std::string Datetime::to_rfc3339() const { return platform::format_rfc3339(time_); }

std::string Datetime::to_display() const {
  const auto c = time_.to_civil();
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(c.year),
                        c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  if (c.nanos != 0) {
    // Takes the shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns prints ".120",
    // 120500000 ns ".120500".
    if (c.nanos % 1000000 == 0) n = std::snprintf(buf, sizeof buf, ".%03u", c.nanos / 1000000);
    else if (c.nanos % 1000 == 0) n = std::snprintf(buf, sizeof buf, ".%06u", c.nanos / 1000);
    else n = std::snprintf(buf, sizeof buf, ".%09u", c.nanos);
    out.append(buf, static_cast<size_t>(n));
  }
  out += " UTC";
  return out;
}

Result<Datetime, std::string> Datetime::from_rfc3339(std::string_view text) {
  // The platform parser knows four-digit years only. A signed year is moved
  // into 2000..2399 (same place in the 400-year Gregorian cycle, hence the
  // same calendar), parsed, and shifted back by whole cycles.
  int64_t cycles = 0;
  std::string buf;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    size_t i = 1;
    int64_t year = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 8) year = year * 10 + (text[i++] - '0');
    // The index counts the sign too, so at least four year digits are required; the loop reads at
    // most seven.
    if (i < 5) return fail(std::string("input contains invalid characters"));
    if (text[0] == '-') year = -year;
    // The inner + 400 keeps the remainder from being negative. Year -1 becomes 2399 with -6
    // cycles, year +12024 becomes 2024 with 25.
    const int64_t shifted = 2000 + ((year % 400) + 400) % 400;
    cycles = (year - shifted) / 400;
    buf = std::to_string(shifted) + std::string(text.substr(i));
    text = buf;
  }
  // RFC 3339 lets a space stand for the 'T' between date and time.
  if (const size_t sp = text.find(' '); sp != std::string_view::npos) {
    // When a year was shifted, `text` already views `buf`, so the position found is valid there
    // and no new copy is needed.
    if (buf.empty()) buf = std::string(text);
    buf[sp] = 'T';
    text = buf;
  }
  auto t = platform::parse_rfc3339(text);
  if (!t) return fail(t.error().message);
  platform::UtcTime time = *t;
  if (cycles != 0) {
    // A 400-year cycle always has 146097 days of 86400 seconds, and the shift can still leave the
    // supported range.
    auto moved = time.checked_add_seconds(cycles * 146097 * 86400);
    if (!moved) return fail(std::string("input is out of range"));
    time = *moved;
  }
  return Datetime(time);
}

}  // namespace qlr::engine::sql
