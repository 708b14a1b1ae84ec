/*
 * Converts between calendar dates and day counts in integer arithmetic, and derives weekdays and
 * days of the year from those counts. days_from_civil and civil_from_days are inverses that share
 * the March-based year and the 719468-day offset, so neither can change alone.
 */
#include "platform/civil.h"

namespace qlr::platform {

bool is_leap_year(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[(month - 1) % 12];
}

// Years are shifted to start in March so the leap day is the last day of the
// shifted year; eras of 400 years (146097 days) repeat exactly.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  // Rounding down keeps yoe in range before year 0: y = -1 gives era -1 and yoe 399, where plain
  // division would give -1.
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;                                   // [0, 399]
  const int64_t mp = month > 2 ? month - 3 : month + 9;                // [0, 11]
  const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
  // 719468 is the count at 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

int64_t days_from_civil(const CivilDate& date) {
  return days_from_civil(date.year, date.month, date.day);
}

CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                     // [0, 146096]
  // Takes the leap days out before dividing by 365. On the era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives 399; without the final term it would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                   // [0, 11]
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

Weekday weekday_from_days(int64_t days) {
  // 1970-01-01 was a Thursday (ISO 4).
  int64_t r = (days + 3) % 7;
  // The remainder takes the sign of the dividend: day -4 gives -1, then 6, which is Sunday.
  if (r < 0) r += 7;
  return static_cast<Weekday>(r + 1);
}

unsigned day_of_year(const CivilDate& date) {
  return static_cast<unsigned>(days_from_civil(date) - days_from_civil(date.year, 1, 1) + 1);
}

}  // namespace qlr::platform
