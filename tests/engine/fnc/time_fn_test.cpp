/*
 * Checks the time functions through query text: each row pairs an expression with the text its
 * result should have, and failures are written as "ERR: " plus the message. The rows cover field
 * extraction, the ends of the calendar, alignment to a duration, and grouping and formatting. A
 * recurring theme is that datetimes reach much further than a signed 64-bit count of nanoseconds.
 */
#include "engine/fnc/method_bench.h"

namespace qlr::engine::fnc::test {
namespace {

constexpr std::string_view kAlign =
    "The second argument must be a duration, and must be able to be represented as nanoseconds.";

// One message serves both causes, a datetime outside the nanosecond range and a duration too long
// for it; only the function name varies.
std::string align_error(std::string_view fn) {
  return "ERR: Incorrect arguments for function " + std::string(fn) + "(). " + std::string(kAlign);
}

TEST(TimeFunctions, Components) {
  Bench b;
  // Weekdays run from Monday = 1 to Sunday = 7. Weeks follow ISO 8601, so 2021-01-01, a Friday,
  // still belongs to week 53 of 2020, while Monday 2024-12-30 opens week 1 of 2025. Half a second
  // before the epoch is -500000 microseconds. The year 2300 does not fit in 64-bit nanoseconds,
  // and time::nano then gives 0, not an error.
  b.check({
      {"time::year(d'2024-05-17T13:45:10.5Z')", "2024"},
      {"time::month(d'2024-05-17T13:45:10.5Z')", "5"},
      {"time::day(d'2024-05-17T13:45:10.5Z')", "17"},
      {"time::hour(d'2024-05-17T13:45:10.5Z')", "13"},
      {"time::minute(d'2024-05-17T13:45:10.5Z')", "45"},
      {"time::second(d'2024-05-17T13:45:10.5Z')", "10"},
      {"time::wday(d'2024-01-01T00:00:00Z')", "1"},
      {"time::wday(d'2024-01-07T00:00:00Z')", "7"},
      {"time::week(d'2021-01-01T00:00:00Z')", "53"},
      {"time::week(d'2024-12-30T00:00:00Z')", "1"},
      {"time::week(d'2024-06-15T00:00:00Z')", "24"},
      {"time::yday(d'2024-12-31T00:00:00Z')", "366"},
      {"time::yday(d'2023-12-31T00:00:00Z')", "365"},
      {"time::micros(d'1969-12-31T23:59:59.5Z')", "-500000"},
      {"time::nano(d'1970-01-01T00:00:01Z')", "1000000000"},
      {"time::nano(d'2300-01-01T00:00:00Z')", "0"},
      {"time::year(NONE)",
       "ERR: Incorrect arguments for function time::year(). Argument 1 was the wrong type. Expected a datetime "
       "but found NONE"},
      {"time::year(d'2024-01-01T00:00:00Z', 1)",
       "ERR: Incorrect arguments for function time::year(). Expected 0 or 1 arguments."},
      {"time::year() >= 2024", "true"},
  });
}

TEST(TimeFunctions, CalendarLimits) {
  Bench b;
  // The last year, 262142, is not divisible by 4, so its last day is number 365. At these limits
  // floor fails because it needs nanoseconds, whereas group still works. Years beyond four digits
  // print with a sign.
  b.check({
      {"time::year(time::MINIMUM)", "-262143"},
      {"time::year(time::MAXIMUM)", "262142"},
      {"time::yday(time::MAXIMUM)", "365"},
      {"time::month(time::MAXIMUM)", "12"},
      {"time::day(time::MINIMUM)", "1"},
      {"time::nano(time::MAXIMUM)", "0"},
      {"time::floor(time::MINIMUM, 1s)", "ERR: Incorrect arguments for function time::floor(). The second argument must be a duration, and must be able to be represented as nanoseconds."},
      {"time::group(time::MAXIMUM, 'year')", "d'+262142-01-01T00:00:00Z'"},
  });
}

TEST(TimeFunctions, AlignToADuration) {
  Bench b;
  // Steps are counted from the epoch, and floor moves to the earlier step even for negative times:
  // 30 seconds before 1970 goes to minus one minute. Round sends an exact half upward. 1970-01-01
  // was a Thursday, so one-week steps begin on Thursdays and 2024-01-03 falls back to 2023-12-28.
  // A time already on a step stays put under ceil. 300 years exceed the roughly 292 that 64-bit
  // nanoseconds hold.
  b.check({
      {"time::floor(d'1969-12-31T23:59:30Z', 1m)", "d'1969-12-31T23:59:00Z'"},
      {"time::ceil(d'1969-12-31T23:59:30Z', 1m)", "d'1970-01-01T00:00:00Z'"},
      {"time::round(d'1970-01-01T00:00:30Z', 1m)", "d'1970-01-01T00:01:00Z'"},
      {"time::round(d'1970-01-01T00:00:29.999999999Z', 1m)", "d'1970-01-01T00:00:00Z'"},
      {"time::floor(d'2024-01-03T12:00:00Z', 1w)", "d'2023-12-28T00:00:00Z'"},
      {"time::ceil(d'2024-01-03T12:00:00Z', 1d)", "d'2024-01-04T00:00:00Z'"},
      {"time::ceil(d'2024-01-03T00:00:00Z', 1d)", "d'2024-01-03T00:00:00Z'"},
      // A zero span returns the datetime, even outside the nanosecond range.
      {"time::floor(d'2300-01-01T00:00:00Z', 0ns)", "d'2300-01-01T00:00:00Z'"},
      {"time::floor(d'2300-01-01T00:00:00Z', 1h)", align_error("time::floor")},
      {"time::floor(d'2024-01-01T00:00:00Z', 300y)", align_error("time::floor")},
      {"time::ceil(d'2024-01-01T00:00:00Z', 300y)", align_error("time::ceil")},
      {"time::round(d'2024-01-01T00:00:00Z', 300y)", align_error("time::round")},
      {"time::floor(d'2024-01-01T00:00:00Z')", "ERR: Incorrect arguments for function time::floor(). Expected 2 arguments."},
  });
}

TEST(TimeFunctions, GroupAndFormat) {
  Bench b;
  const std::string unit =
      "ERR: Incorrect arguments for function time::group(). The second argument must be a string, and can be one "
      "of 'year', 'month', 'day', 'hour', 'minute', or 'second'.";
  // Grouping resets every field finer than the unit to its first value. Unit names are
  // case-sensitive, and 'week' is not one of them. In the last row %e pads the day with a space,
  // which gives two spaces after May, and %j is 31 + 29 + 31 + 30 + 7 = 128 in a leap year.
  b.check({
      {"time::group(d'2024-05-17T13:45:10.5Z', 'year')", "d'2024-01-01T00:00:00Z'"},
      {"time::group(d'2024-05-17T13:45:10.5Z', 'month')", "d'2024-05-01T00:00:00Z'"},
      {"time::group(d'2024-05-17T13:45:10.5Z', 'day')", "d'2024-05-17T00:00:00Z'"},
      {"time::group(d'2024-05-17T13:45:10.5Z', 'hour')", "d'2024-05-17T13:00:00Z'"},
      {"time::group(d'2024-05-17T13:45:10.5Z', 'minute')", "d'2024-05-17T13:45:00Z'"},
      {"time::group(d'2024-05-17T13:45:10.5Z', 'second')", "d'2024-05-17T13:45:10Z'"},
      {"time::group(d'2024-05-17T13:45:10.5Z', 'week')", unit},
      {"time::group(d'2024-05-17T13:45:10.5Z', 'Year')", unit},
      {"time::format(d'2024-05-07T03:04:05Z', '%Y-%m-%d %H:%M:%S')", "'2024-05-07 03:04:05'"},
      {"time::format(d'2024-05-07T03:04:05.123Z', '%a %b %e %j %.3f %%')", "'Tue May  7 128 .123 %'"},
  });
}

}  // namespace
}  // namespace qlr::engine::fnc::test
