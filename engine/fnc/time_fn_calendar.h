// Calendar readings of a UTC instant that the date facility does not give
// directly: ordinal day, ISO weekday and week, and strftime-style text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace qlr::engine::fnc::time::calendar {

[[nodiscard]] bool is_leap_year(int64_t year);
// Days since 1970-01-01, floored.
[[nodiscard]] int64_t days_since_epoch(platform::UtcTime t);
// 1..366.
[[nodiscard]] unsigned day_of_year(platform::UtcTime t);
// Monday = 1 .. Sunday = 7.
[[nodiscard]] unsigned iso_weekday(platform::UtcTime t);

struct IsoWeek {
  int64_t year;   // the ISO week-based year
  unsigned week;  // 1..53
};
[[nodiscard]] IsoWeek iso_week(platform::UtcTime t);

// The pattern with each %-specifier replaced by its field of `t` in UTC;
// other characters are copied, and so is an unknown specifier.
[[nodiscard]] std::string format(platform::UtcTime t, std::string_view pattern);

}  // namespace qlr::engine::fnc::time::calendar
