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
  if (d.secs() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  auto t = time_.checked_add(static_cast<int64_t>(d.secs()), d.nanos());
  if (!t) return std::nullopt;
  return Datetime(*t);
}

std::optional<Datetime> Datetime::checked_sub(const Duration& d) const {
  if (d.secs() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  auto t = time_.checked_add(-static_cast<int64_t>(d.secs()), -static_cast<int64_t>(d.nanos()));
  if (!t) return std::nullopt;
  return Datetime(*t);
}

std::optional<Duration> Datetime::since(const Datetime& other) const {
  if (*this < other) return std::nullopt;
  // The year range keeps the difference far below 2^63 seconds.
  int64_t secs = unix_secs() - other.unix_secs();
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
    if (c.nanos % 1000000 == 0) n = std::snprintf(buf, sizeof buf, ".%03u", c.nanos / 1000000);
    else if (c.nanos % 1000 == 0) n = std::snprintf(buf, sizeof buf, ".%06u", c.nanos / 1000);
    else n = std::snprintf(buf, sizeof buf, ".%09u", c.nanos);
    out.append(buf, static_cast<size_t>(n));
  }
  out += " UTC";
  return out;
}

}  // namespace qlr::engine::sql
