// UTC instants with nanosecond precision and their RFC 3339 text.
//
// A UtcTime always lies within years -262143..+262142 of the proleptic
// Gregorian calendar (the range the embedded engine's datetimes cover);
// every constructor and arithmetic helper refuses to leave that range.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::platform {

struct CivilDateTime {
  int64_t year = 1970;
  unsigned month = 1;   // 1..12
  unsigned day = 1;     // 1..31
  unsigned hour = 0;    // 0..23
  unsigned minute = 0;  // 0..59
  unsigned second = 0;  // 0..59
  uint32_t nanos = 0;   // 0..999999999

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

class UtcTime {
 public:
  static constexpr int64_t kMinYear = -262143;
  static constexpr int64_t kMaxYear = 262142;

  // The Unix epoch, 1970-01-01T00:00:00Z.
  constexpr UtcTime() = default;

  // nullopt when nanos > 999999999 or the instant is outside the year range.
  [[nodiscard]] static std::optional<UtcTime> from_parts(int64_t unix_seconds, uint32_t nanos);
  [[nodiscard]] static std::optional<UtcTime> from_unix_seconds(int64_t seconds);
  [[nodiscard]] static std::optional<UtcTime> from_unix_millis(int64_t millis);
  [[nodiscard]] static std::optional<UtcTime> from_unix_micros(int64_t micros);
  // Every int64 nanosecond count (about +-292 years) is in range.
  [[nodiscard]] static UtcTime from_unix_nanos(int64_t nanos);
  // nullopt for an invalid date or time of day, or a year out of range.
  [[nodiscard]] static std::optional<UtcTime> from_civil(const CivilDateTime& civil);

  [[nodiscard]] static UtcTime min();  // -262143-01-01T00:00:00Z
  [[nodiscard]] static UtcTime max();  // +262142-12-31T23:59:59.999999999Z

  // Seconds since the epoch, floored; the fraction is always non-negative.
  [[nodiscard]] constexpr int64_t unix_seconds() const { return seconds_; }
  [[nodiscard]] constexpr uint32_t subsec_nanos() const { return nanos_; }
  // Floored; always fits.
  [[nodiscard]] int64_t unix_millis() const;
  [[nodiscard]] int64_t unix_micros() const;
  // nullopt when the count does not fit in int64.
  [[nodiscard]] std::optional<int64_t> unix_nanos() const;

  [[nodiscard]] CivilDateTime to_civil() const;

  // nullopt when the result would leave the year range.
  [[nodiscard]] std::optional<UtcTime> checked_add(int64_t seconds, int64_t nanos) const;
  [[nodiscard]] std::optional<UtcTime> checked_add_seconds(int64_t seconds) const;
  [[nodiscard]] std::optional<UtcTime> checked_add_millis(int64_t millis) const;
  [[nodiscard]] std::optional<UtcTime> checked_add_nanos(int64_t nanos) const;

  friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;
  friend constexpr bool operator==(const UtcTime&, const UtcTime&) = default;

 private:
  constexpr UtcTime(int64_t seconds, uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}

  int64_t seconds_ = 0;
  uint32_t nanos_ = 0;
};

// `to - from` in nanoseconds; nullopt when it does not fit in int64.
[[nodiscard]] std::optional<int64_t> nanos_between(UtcTime from, UtcTime to);

// The system clock (CLOCK_REALTIME).
[[nodiscard]] UtcTime now();

struct TimeError {
  std::string message;
  friend bool operator==(const TimeError&, const TimeError&) = default;
};

// RFC 3339 date-time: YYYY-MM-DD, 'T' or 't', hh:mm:ss, an optional fraction
// of 1 to 9 digits, then 'Z', 'z' or a +hh:mm / -hh:mm offset; the result is
// the same instant in UTC. A space separator, leap second 60, fractions of
// more than 9 digits and expanded (signed) years are refused.
[[nodiscard]] Result<UtcTime, TimeError> parse_rfc3339(std::string_view text);

// The model's form: UTC with "Z", no fraction on a whole second, otherwise
// 3, 6 or 9 digits, the fewest that hold the value exactly.
// Years 0000..9999 are written with four digits; other years with a sign and
// at least four digits ("-0001", "+10000", "+262142"), as ISO 8601 expanded
// years. parse_rfc3339 refuses that expanded form, so only times within
// years 0000..9999 round-trip.
[[nodiscard]] std::string format_rfc3339(UtcTime time);

enum class FractionDigits : unsigned { none = 0, millis = 3, micros = 6, nanos = 9 };

// Always writes the chosen number of fraction digits, truncating the rest.
[[nodiscard]] std::string format_rfc3339_fixed(UtcTime time, FractionDigits digits);

// Compact form "YYYYMMDDThhmmss.mmmZ" (milliseconds truncated), used to name
// folders; texts of this form sort in time order for years 0000..9999.
[[nodiscard]] std::string format_folder_stamp(UtcTime time);

}  // namespace qlr::platform
