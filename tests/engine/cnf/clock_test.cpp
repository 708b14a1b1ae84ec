/*
 * Checks the conversion of a UTC time to whole milliseconds since the epoch, and that the current
 * reading agrees with the system clock.
 */
#include "engine/cnf/clock.h"

#include <gtest/gtest.h>

#include "platform/time.h"

namespace qlr::engine::cnf {
namespace {

TEST(Clock, MillisecondsSinceTheEpoch) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    uint64_t millis;
  };
  // One second and 999999999 ns give 1000 + 999 = 1999. Times before the epoch give 0, as the
  // unsigned result cannot hold a negative count.
  const Case cases[] = {
      {0, 0, 0},
      {0, 999999, 0},  // the remainder is dropped, not rounded
      {1, 999999999, 1999},
      {1765843200, 123456789, 1765843200123},
      {-1, 999999999, 0},  // before the epoch
      {-86400, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = platform::UtcTime::from_parts(c.seconds, c.nanos);
    ASSERT_TRUE(t);
    EXPECT_EQ(clock_millis(*t), c.millis) << c.seconds << "s " << c.nanos << "ns";
  }
}

TEST(Clock, ReadsTheSystemTime) {
  const uint64_t before = clock_millis(platform::now());
  const uint64_t read = clock_now_millis();
  const uint64_t after = clock_millis(platform::now());
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

}  // namespace
}  // namespace qlr::engine::cnf
