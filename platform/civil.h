// Proleptic Gregorian calendar arithmetic on 64-bit day counts.
// Day 0 is 1970-01-01. The formulas are exact for any year whose day count
// fits comfortably in int64, far beyond the range UtcTime holds.
#pragma once

#include <cstdint>

namespace qlr::platform {

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31

  friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Weekday numbering follows ISO 8601: Monday = 1 .. Sunday = 7.
enum class Weekday : unsigned { monday = 1, tuesday, wednesday, thursday, friday, saturday, sunday };

// Division rounding toward negative infinity.
[[nodiscard]] constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

[[nodiscard]] bool is_leap_year(int64_t year);
// 28..31; month must be 1..12.
[[nodiscard]] unsigned days_in_month(int64_t year, unsigned month);
// Requires a valid date (month 1..12, day within the month).
[[nodiscard]] int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
[[nodiscard]] int64_t days_from_civil(const CivilDate& date);
[[nodiscard]] CivilDate civil_from_days(int64_t days);
[[nodiscard]] Weekday weekday_from_days(int64_t days);
// 1..366.
[[nodiscard]] unsigned day_of_year(const CivilDate& date);

}  // namespace qlr::platform
