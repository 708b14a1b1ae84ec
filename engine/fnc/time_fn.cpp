/*
 * Implements the datetime builtins that read calendar parts, count from the epoch, align to a
 * duration, truncate to a calendar unit and format. Arguments are first converted to typed values,
 * and a conversion error returns at once. Component functions share one_datetime, the three
 * alignment functions share align, and week arithmetic and formatting are left to the calendar
 * helpers. No state is kept between calls.
 */
#include "engine/fnc/time_fn.h"

#include <cstdio>
#include <string>
#include <utility>

#include "engine/fnc/args.h"
#include "engine/fnc/time_fn_calendar.h"
#include "platform/time.h"

namespace qlr::engine::fnc::time {

namespace {

using platform::UtcTime;
using sql::Datetime;
using sql::Value;

// The component functions answer for the given datetime, or for the clock
// read once at the call.
EngineResult<Datetime> one_datetime(std::string_view name, std::vector<Value> args) {
  // The 0 says that no argument is required. The extra parentheses keep the comma between template
  // arguments from splitting the macro's argument.
  auto [dt] = QLR_TRY((from_args_opt<0, arg::Dt>(name, std::move(args))));
  return dt ? *dt : Datetime(platform::now());
}

// Used for all refusals in align, including those caused by the datetime and not by the duration.
constexpr std::string_view kAlignMessage =
    "The second argument must be a duration, and must be able to be represented as nanoseconds.";

enum class Align { Floor, Ceil, Round };

// Finds the distance down to the previous multiple of the span and derives the three modes from
// it. The name goes to argument conversion, while builtin is the fixed name put into refusals.
EngineResult<Value> align(std::string_view name, std::string_view builtin, std::vector<Value> args, Align mode) {
  auto [dt, d] = QLR_TRY((from_args<arg::Dt, arg::Dur>(name, std::move(args))));
  auto refuse = [&] { return fail(invalid_arguments(builtin, std::string(kAlignMessage))); };
  // The signed delta holds at most 2^63-1 milliseconds.
  constexpr uint64_t kMaxDeltaSecs = 9'223'372'036'854'775ULL;
  if (d.secs() > kMaxDeltaSecs || (d.secs() == kMaxDeltaSecs && d.nanos() > 807'000'000U)) return refuse();
  // A zero span leaves every datetime as it is, before any range test.
  if (d.is_zero()) return Value(dt);
  constexpr uint64_t kMaxSpanSecs = 9'223'372'036ULL;
  // The limit is 2^63-1 nanoseconds split into seconds and rest, so the multiplication and
  // addition below cannot overflow.
  if (d.secs() > kMaxSpanSecs || (d.secs() == kMaxSpanSecs && d.nanos() > 854'775'807U)) return refuse();
  const int64_t span = static_cast<int64_t>(d.secs()) * 1'000'000'000 + d.nanos();
  // Empty when the datetime's own nanosecond count does not fit in 64 signed bits, roughly outside
  // the years 1677 to 2262.
  const auto stamp = dt.time().unix_nanos();
  if (!stamp) return refuse();
  const int64_t r = *stamp % span;
  // Exact multiples leave here in all modes. Below, down therefore lies between 1 and span - 1,
  // and ceil can add one full span without overshooting.
  if (r == 0) return Value(dt);
  const UtcTime t = dt.time();
  // Every multiple counts from the epoch; before it the floor moves away.
  const int64_t down = r > 0 ? r : span + r;
  if (mode == Align::Round) {
    const int64_t up = span - down;
    // A tie goes to the later multiple, also before the epoch: with a 60 s span, 30 s rounds to 60
    // s and -30 s rounds to 0.
    auto moved = up <= down ? t.checked_add_nanos(up) : t.checked_add_nanos(-down);
    if (!moved) return refuse();
    return Value(Datetime(*moved));
  }
  auto floored = t.checked_add_nanos(-down);
  if (!floored) return refuse();
  if (mode == Align::Floor) return Value(Datetime(*floored));
  // Ceil starts from the floor, so it is also refused when the floor itself cannot be represented.
  auto ceiled = floored->checked_add(static_cast<int64_t>(d.secs()), d.nanos());
  if (!ceiled) return refuse();
  return Value(Datetime(*ceiled));
}

}  // namespace

EngineResult<Value> year(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(static_cast<int64_t>(dt.time().to_civil().year));
}
EngineResult<Value> month(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(static_cast<int64_t>(dt.time().to_civil().month));
}
EngineResult<Value> day(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(static_cast<int64_t>(dt.time().to_civil().day));
}
EngineResult<Value> hour(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(static_cast<int64_t>(dt.time().to_civil().hour));
}
EngineResult<Value> minute(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(static_cast<int64_t>(dt.time().to_civil().minute));
}
EngineResult<Value> second(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(static_cast<int64_t>(dt.time().to_civil().second));
}
EngineResult<Value> yday(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(static_cast<int64_t>(calendar::day_of_year(dt.time())));
}
EngineResult<Value> wday(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(static_cast<int64_t>(calendar::iso_weekday(dt.time())));
}
// Gives the week number alone, which near New Year can belong to the neighbouring year: 2021-01-01
// is week 53, of ISO year 2020.
EngineResult<Value> week(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(static_cast<int64_t>(calendar::iso_week(dt.time()).week));
}
EngineResult<Value> micros(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(dt.time().unix_micros());
}
// A count that does not fit gives 0 and no error, so 0 does not identify the epoch by itself.
EngineResult<Value> nano(std::string_view name, std::vector<Value> args) {
  const Datetime dt = QLR_TRY(one_datetime(name, std::move(args)));
  return Value(dt.time().unix_nanos().value_or(0));
}

EngineResult<Value> floor(std::string_view name, std::vector<Value> args) {
  return align(name, "time::floor", std::move(args), Align::Floor);
}
EngineResult<Value> ceil(std::string_view name, std::vector<Value> args) {
  return align(name, "time::ceil", std::move(args), Align::Ceil);
}
EngineResult<Value> round(std::string_view name, std::vector<Value> args) {
  return align(name, "time::round", std::move(args), Align::Round);
}

EngineResult<Value> group(std::string_view name, std::vector<Value> args) {
  auto [dt, unit] = QLR_TRY((from_args<arg::Dt, arg::Str>(name, std::move(args))));
  platform::CivilDateTime c = dt.time().to_civil();
  // Starts as midnight on January 1 of the year, which is already the answer for 'year'; that
  // branch is therefore empty. The others copy back the fields down to their unit:
  // 2024-05-17T10:20:30 by 'hour' gives 2024-05-17T10:00:00. Unit names are compared exactly, so
  // 'Hour' is refused.
  platform::CivilDateTime g{c.year, 1, 1, 0, 0, 0, 0};
  if (unit == "year") {
  } else if (unit == "month") {
    g.month = c.month;
  } else if (unit == "day") {
    g.month = c.month, g.day = c.day;
  } else if (unit == "hour") {
    g.month = c.month, g.day = c.day, g.hour = c.hour;
  } else if (unit == "minute") {
    g.month = c.month, g.day = c.day, g.hour = c.hour, g.minute = c.minute;
  } else if (unit == "second") {
    g = c;
    g.nanos = 0;
  } else {
    return fail(invalid_arguments("time::group",
                                  "The second argument must be a string, and can be one of 'year', 'month', "
                                  "'day', 'hour', 'minute', or 'second'."));
  }
  // The start of a unit of a valid datetime always exists.
  return Value(Datetime(*UtcTime::from_civil(g)));
}

// Can fail only on its arguments: specifiers the formatter does not know are copied into the
// result as they stand.
EngineResult<Value> format(std::string_view name, std::vector<Value> args) {
  auto [dt, pattern] = QLR_TRY((from_args<arg::Dt, arg::Str>(name, std::move(args))));
  return Value::strand(calendar::format(dt.time(), pattern));
}

}  // namespace qlr::engine::fnc::time
