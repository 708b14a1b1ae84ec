/*
 * Checks the conversion between calendar dates and day counts from 1 January 1970 in both
 * directions, along with weekdays, month lengths, leap years and the day of the year. A table of
 * known dates pins absolute values, and a walk over consecutive days checks the steps between
 * them.
 */
#include "platform/civil.h"

#include <gtest/gtest.h>

namespace qlr::platform {
namespace {

TEST(Civil, KnownDaysAndWeekdays) {
  struct Case {
    CivilDate date;
    int64_t days;
    Weekday weekday;
  };
  // The range ends are cross-checked through the 400-year cycle (146097 days).
  const Case cases[] = {
      {{1970, 1, 1}, 0, Weekday::thursday},
      {{1969, 12, 31}, -1, Weekday::wednesday},
      {{2000, 3, 1}, 11017, Weekday::wednesday},
      {{2024, 2, 29}, 19782, Weekday::thursday},
      {{0, 1, 1}, -719528, Weekday::saturday},
      {{-1, 12, 31}, -719529, Weekday::friday},
      {{-262143, 1, 1}, -96465292, Weekday::thursday},
      {{262142, 12, 31}, 95026236, Weekday::monday},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date.year);
    EXPECT_EQ(days_from_civil(c.date), c.days);
    EXPECT_EQ(civil_from_days(c.days), c.date);
    EXPECT_EQ(weekday_from_days(c.days), c.weekday);
  }
}

TEST(Civil, ConsecutiveDaysStepThroughTheCalendar) {
  // Walk across 1970 and across year 0 day by day: each next day must be the
  // calendar successor, and the conversion must invert.
  for (int64_t start : {int64_t{-800000}, int64_t{-96465292 - 10}, int64_t{95026236 - 800}}) {
    CivilDate prev = civil_from_days(start);
    // The first start runs from -800000 to 799999 and so passes day 0 and year 0. The second bound
    // matters for the last start, which ends at 95026245, nine days past the last date in the
    // table.
    for (int64_t d = start + 1; d < start + 1'600'000 && d < 95026236 + 10; ++d) {
      const CivilDate cur = civil_from_days(d);
      ASSERT_EQ(days_from_civil(cur), d);
      // The branches work out the successor from prev alone. ASSERT stops at the first break,
      // which would otherwise be reported again for a great many days.
      if (prev.day < days_in_month(prev.year, prev.month)) {
        ASSERT_EQ(cur, (CivilDate{prev.year, prev.month, prev.day + 1}));
      } else if (prev.month < 12) {
        ASSERT_EQ(cur, (CivilDate{prev.year, prev.month + 1, 1}));
      } else {
        ASSERT_EQ(cur, (CivilDate{prev.year + 1, 1, 1}));
      }
      prev = cur;
    }
  }
}

TEST(Civil, LeapYearsAndDayOfYear) {
  const std::pair<int64_t, bool> leap[] = {{2000, true}, {1900, false}, {2024, true}, {2023, false},
                                           {0, true},    {-4, true},    {-100, false}, {-400, true}};
  // Years at or below zero follow the same rule: -100 divides by 100 but not by 400, -400 by both.
  for (auto [year, expected] : leap) EXPECT_EQ(is_leap_year(year), expected) << year;
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(days_in_month(1900, 2), 28u);
  EXPECT_EQ(day_of_year({2024, 12, 31}), 366u);
  EXPECT_EQ(day_of_year({2023, 12, 31}), 365u);
  // 31 days of January, 29 of February and 1 of March.
  EXPECT_EQ(day_of_year({2024, 3, 1}), 61u);
  EXPECT_EQ(day_of_year({-262143, 1, 1}), 1u);
}

}  // namespace
}  // namespace qlr::platform
