/*
 * Turns a system time into unsigned epoch milliseconds, with the current-time reader going through
 * the same conversion as any stored instant.
 */
#include "engine/cnf/clock.h"

#include "platform/time.h"

namespace qlr::engine::cnf {

uint64_t clock_millis(const platform::UtcTime& t) {
  if (t.unix_seconds() < 0) return 0;
  return static_cast<uint64_t>(t.unix_seconds()) * 1000 + t.subsec_nanos() / 1000000;
}

uint64_t clock_now_millis() { return clock_millis(platform::now()); }

}  // namespace qlr::engine::cnf
