// Epoch counts to and from datetimes, the time stamps of ULIDs and UUIDs,
// leap years, the local offset, and the duration family (accessors and
// constructors). Overflowing duration arithmetic is an error.
#include <ctime>

#include "engine/fnc/body_util.h"
#include "platform/civil.h"
#include "platform/time.h"
#include "platform/ulid.h"

namespace qlr::engine::fnc {

namespace {

using sql::Datetime;
using sql::Duration;
using sql::Value;

Datetime now() { return Datetime(platform::now()); }

// The bounds are fixed words and are not derived from Datetime::from_parts, so a change to the
// range accepted there needs a matching change here.
std::string range_text(const char* unit) {
  return std::string("The argument must be a number of ") + unit +
         " relative to January 1, 1970 0:00:00 UTC that produces a datetime between -262143-01-01T00:00:00Z and "
         "+262142-12-31T23:59:59Z.";
}

// Floor division into seconds and a non-negative sub-second remainder.
EngineResult<Value> from_epoch(Call& c, int64_t unit, const char* unit_name) {
  // The unit is the number of counts in one second and must divide 1000000000 exactly, or the
  // scaling to nanoseconds below would lose precision.
  const int64_t count = QLR_FNC_ARG1(arg::I64);
  int64_t secs = count / unit;
  int64_t rem = count % unit;
  // C++ division truncates toward zero, so counts before 1970 need this step. For -1 millisecond,
  // secs 0 and rem -1 become secs -1 and rem 999, which is 999000000 ns after 23:59:59 on the last
  // day of 1969.
  if (rem < 0) {
    rem += unit;
    secs -= 1;
  }
  const auto nanos = static_cast<uint32_t>(rem * (1000000000 / unit));
  auto dt = Datetime::from_parts(secs, nanos);
  if (!dt) return fail(body_error(c.builtin, range_text(unit_name)));
  return Value(*dt);
}

// The clock is read only when the argument is absent.
Datetime optional_or_now(std::optional<Datetime> d) { return d ? *d : now(); }

// Seconds of the local offset now, as the C library knows it.
long local_offset_seconds() {
  // The offset depends on the moment asked about, since tm_gmtoff counts seconds east of UTC with
  // daylight saving included. localtime_r fills the caller's struct, so concurrent calls do not
  // share a buffer.
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

std::string offset_text(long off) {
  // The sign is split off first so that the divisions below work on a non-negative number;
  // otherwise minutes and seconds would print signs of their own. -12600 gives -03:30.
  const char sign = off < 0 ? '-' : '+';
  const long a = off < 0 ? -off : off;
  char buf[48];
  // Seconds appear only when the offset is not a whole number of minutes: 1172 gives +00:19:32.
  if (a % 60 != 0)
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld:%02ld", sign, a / 3600, (a / 60) % 60, a % 60);
  else
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, a / 3600, (a / 60) % 60);
  return buf;
}

// The factor is the number of seconds in one unit. For days (86400) the largest accepted count is
// 213503982334601; one more overflows 64 bits and yields an error that quotes the call, such as
// the function name followed by the count in parentheses.
EngineResult<Value> duration_times(Call& c, uint64_t factor, const char* fn) {
  const uint64_t n = QLR_FNC_ARG1(arg::U64);
  uint64_t secs = 0;
  if (__builtin_mul_overflow(n, factor, &secs))
    return fail(EngineError::make(ErrorCode::ArithmeticOverflow, std::string(fn) + "(" + std::to_string(n) + ")"));
  return Value(Duration::from_secs(secs));
}

// UUID time stamps: versions 1 and 6 count 100 ns from 1582-10-15, version
// 7 milliseconds from the epoch.
std::optional<std::pair<int64_t, uint32_t>> uuid_time(const sql::Uuid& u) {
  const auto& b = u.bytes();
  const unsigned version = u.version();
  constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ULL;  // 100 ns ticks to 1970-01-01
  uint64_t ticks = 0;
  // Version 1 stores the 60-bit count with its low 32 bits first, then the middle 16, then the
  // high 12 beside the version digit, so the three parts must be put back in order.
  if (version == 1) {
    const uint64_t low = (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3];
    const uint64_t mid = (uint64_t{b[4]} << 8) | b[5];
    const uint64_t high = ((uint64_t{b[6]} & 0x0F) << 8) | b[7];
    ticks = (high << 48) | (mid << 32) | low;
  } else if (version == 6) {
    // Version 6 stores the same count with the most significant bits first, so high has 32 bits
    // here and low has 12; hence the different shifts.
    const uint64_t high = (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3];
    const uint64_t mid = (uint64_t{b[4]} << 8) | b[5];
    const uint64_t low = ((uint64_t{b[6]} & 0x0F) << 8) | b[7];
    ticks = (high << 28) | (mid << 12) | low;
  } else if (version == 7) {
    const uint64_t ms = u.v7_millis();
    return std::pair{static_cast<int64_t>(ms / 1000), static_cast<uint32_t>((ms % 1000) * 1000000)};
  } else {
    // Other versions carry no time this function reads; the route turns the empty result into an
    // argument error.
    return std::nullopt;
  }
  // A count has at most 60 bits, so both casts and the subtraction stay within int64_t. The result
  // is negative for stamps before 1970.
  const int64_t since = static_cast<int64_t>(ticks) - static_cast<int64_t>(kGregorianOffset);
  int64_t secs = since / 10000000;
  int64_t rem = since % 10000000;
  // Same floor correction as in from_epoch: one tick before 1970 becomes second -1 with 9999999
  // ticks, that is 999999900 ns.
  if (rem < 0) {
    rem += 10000000;
    secs -= 1;
  }
  return std::pair{secs, static_cast<uint32_t>(rem * 100)};
}

// Where the datetime is optional (leap_year, millis, unix) the current time stands in. For max and
// min an empty list gives NONE, and among equal datetimes the later list entry is taken. A ULID
// that does not decode and one whose time is out of range give the same message. For a UUID the
// range failure is reported as Unreachable, because 60 bits of 100 ns ticks span only some 3650
// years.
const Route kTimeRoutes[] = {
    QLR_FNC_ROUTE("time::from::micros", { return from_epoch(c, 1000000, "microseconds"); }),
    QLR_FNC_ROUTE("time::from::millis", { return from_epoch(c, 1000, "milliseconds"); }),
    QLR_FNC_ROUTE("time::from::nanos", { return from_epoch(c, 1000000000, "nanoseconds"); }),
    QLR_FNC_ROUTE("time::from::secs", { return from_epoch(c, 1, "seconds"); }),
    QLR_FNC_ROUTE("time::from::unix", { return from_epoch(c, 1, "seconds"); }),
    QLR_FNC_ROUTE("time::from::ulid", {
      const std::string text = QLR_FNC_ARG1(arg::Str);
      auto u = platform::Ulid::decode(text);
      if (!u) return fail(body_error(c.builtin, "The first argument must be a string, containing a valid ULID."));
      const uint64_t ms = u->timestamp_ms();
      auto dt = Datetime::from_parts(static_cast<int64_t>(ms / 1000), static_cast<uint32_t>((ms % 1000) * 1000000));
      if (!dt) return fail(body_error(c.builtin, "The first argument must be a string, containing a valid ULID."));
      return Value(*dt);
    }),
    QLR_FNC_ROUTE("time::from::uuid", {
      const sql::Uuid u = QLR_FNC_ARG1(arg::UuidK);
      auto t = uuid_time(u);
      if (!t) return fail(body_error(c.builtin, "The first argument must be a v1, v6 or v7 UUID."));
      auto dt = Datetime::from_parts(t->first, t->second);
      if (!dt)
        return fail(EngineError::make(ErrorCode::Unreachable,
                                      std::string(__FILE__) + ":" + std::to_string(__LINE__) +
                                          ": Failed to convert UUID Timestamp to Datetime."));
      return Value(*dt);
    }),
    QLR_FNC_ROUTE("time::is::leap_year", {
      const Datetime d = optional_or_now(std::get<0>(QLR_FNC_ARGS_OPT(0, arg::Dt)));
      return Value(platform::is_leap_year(d.time().to_civil().year));
    }),
    QLR_FNC_ROUTE("time::max", {
      const auto list = QLR_FNC_ARG1(arg::Datetimes);
      if (list.empty()) return Value::none();
      Datetime best = list[0];
      for (size_t i = 1; i < list.size(); ++i)
        if (!(list[i] < best)) best = list[i];
      return Value(best);
    }),
    QLR_FNC_ROUTE("time::millis", {
      const Datetime d = optional_or_now(std::get<0>(QLR_FNC_ARGS_OPT(0, arg::Dt)));
      return Value(d.unix_secs() * 1000 + static_cast<int64_t>(d.nanos() / 1000000));
    }),
    QLR_FNC_ROUTE("time::min", {
      const auto list = QLR_FNC_ARG1(arg::Datetimes);
      if (list.empty()) return Value::none();
      Datetime best = list[0];
      for (size_t i = 1; i < list.size(); ++i)
        if (!(list[i] > best)) best = list[i];
      return Value(best);
    }),
    QLR_FNC_ROUTE("time::now", {
      QLR_FNC_ARGS();
      return Value(now());
    }),
    QLR_FNC_ROUTE("time::timezone", {
      QLR_FNC_ARGS();
      return Value::strand(offset_text(local_offset_seconds()));
    }),
    QLR_FNC_ROUTE("time::unix", {
      const Datetime d = optional_or_now(std::get<0>(QLR_FNC_ARGS_OPT(0, arg::Dt)));
      return Value(d.unix_secs());
    }),
};

// Both s and n are declared for EXPR to use; the void casts quiet unused-variable warnings in
// accessors that need just one of them. EXPR is computed in unsigned 64-bit arithmetic, where
// overflow wraps and is well defined, and is cast to signed at the end.
#define QLR_DURATION_ACCESSOR(NAME, EXPR)             \
  QLR_FNC_ROUTE(NAME, {                               \
    const Duration d = QLR_FNC_ARG1(arg::Dur);        \
    const uint64_t s = d.secs();                      \
    const uint64_t n = d.nanos();                     \
    (void)s;                                          \
    (void)n;                                          \
    return Value(static_cast<int64_t>(EXPR));         \
  })

// Accessors return the whole duration in their unit, rounded down, not the part left over from
// larger units: 36 hours gives days 1 and hours 36. A year counts as 365 days. As an example of
// the wrapping, 10000000000 seconds in nanoseconds comes out as -8446744073709551616. The micros
// and millis constructors split the count before scaling, so 1500 ms is 1 s and 500000000 ns; the
// remainder stays below one second, which is why the result is dereferenced without a test.
const Route kDurationRoutes[] = {
    QLR_DURATION_ACCESSOR("duration::days", s / 86400),
    QLR_DURATION_ACCESSOR("duration::hours", s / 3600),
    // Unchecked on purpose: the low 64 bits of the exact count, as signed.
    QLR_DURATION_ACCESSOR("duration::micros", s * 1000000 + n / 1000),
    QLR_DURATION_ACCESSOR("duration::millis", s * 1000 + n / 1000000),
    QLR_DURATION_ACCESSOR("duration::mins", s / 60),
    QLR_DURATION_ACCESSOR("duration::nanos", s * 1000000000 + n),
    QLR_DURATION_ACCESSOR("duration::secs", s),
    QLR_DURATION_ACCESSOR("duration::weeks", s / 604800),
    QLR_DURATION_ACCESSOR("duration::years", s / 31536000),
    QLR_FNC_ROUTE("duration::from::days", { return duration_times(c, 86400, "duration::from::days"); }),
    QLR_FNC_ROUTE("duration::from::hours", { return duration_times(c, 3600, "duration::from::hours"); }),
    QLR_FNC_ROUTE("duration::from::micros", {
      const uint64_t n = QLR_FNC_ARG1(arg::U64);
      return Value(*Duration::from_parts(n / 1000000, (n % 1000000) * 1000));
    }),
    QLR_FNC_ROUTE("duration::from::millis", {
      const uint64_t n = QLR_FNC_ARG1(arg::U64);
      return Value(*Duration::from_parts(n / 1000, (n % 1000) * 1000000));
    }),
    QLR_FNC_ROUTE("duration::from::mins", { return duration_times(c, 60, "duration::from::mins"); }),
    QLR_FNC_ROUTE("duration::from::nanos", { return Value(Duration::from_nanos(QLR_FNC_ARG1(arg::U64))); }),
    QLR_FNC_ROUTE("duration::from::secs", { return Value(Duration::from_secs(QLR_FNC_ARG1(arg::U64))); }),
    QLR_FNC_ROUTE("duration::from::weeks", { return duration_times(c, 604800, "duration::from::weeks"); }),
};
#undef QLR_DURATION_ACCESSOR

}  // namespace

// Both spans view constant tables with static storage, so they stay valid for the whole run and
// may be kept by the caller.
std::span<const Route> time_routes() { return kTimeRoutes; }
std::span<const Route> duration_routes() { return kDurationRoutes; }

}  // namespace qlr::engine::fnc
