// The datastore's clock: the system time as whole milliseconds since the
// UNIX epoch.
#pragma once

#include <cstdint>

namespace qlr::platform {
class UtcTime;
}

namespace qlr::engine::cnf {

// Seconds x 1000 + nanoseconds / 1000000, the remainder dropped. An instant
// before the epoch reads as 0: the count is unsigned, and a clock set that
// far back would otherwise wrap to a time far in the future, which would make
// leases and change-feed expiry look long past.
[[nodiscard]] uint64_t clock_millis(const platform::UtcTime& t);
// The current system time, read through clock_millis.
[[nodiscard]] uint64_t clock_now_millis();

}  // namespace qlr::engine::cnf
