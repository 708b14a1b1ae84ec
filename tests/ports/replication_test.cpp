/*
 * Checks where a write's time comes from: the clock when no replication context is installed, or
 * the recorded time of the context that a ScopedContext installs on the current thread until it is
 * destroyed.
 */
#include "ports/replication.h"

#include "ports/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace qlr::ports {
namespace {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(platform::UtcTime t) : t_(t) {}
  platform::UtcTime now() const override { return t_; }

 private:
  platform::UtcTime t_;
};

TEST(Replication, WithoutContextWritesTakeTheClockTime) {
  FixedClock clock(platform::UtcTime::from_unix_seconds(1700000000).value());
  EXPECT_EQ(replication::current(), std::nullopt);
  EXPECT_EQ(replication::current_context(clock), clock.now());
}

TEST(Replication, ScopedContextIsPerThreadAndRestored) {
  FixedClock clock(platform::UtcTime::from_unix_seconds(1700000000).value());
  // Its time differs from the clock's, so the check below can tell which of the two was used.
  ReplicationContext ctx{"peer-a", 4, platform::UtcTime::from_unix_seconds(1600000000).value()};
  {
    replication::ScopedContext installed(ctx);
    EXPECT_EQ(replication::current(), ctx);
    EXPECT_EQ(replication::current_context(clock), ctx.recorded_at);
    // Starts out filled, so finding it empty after the join proves that the other thread wrote to
    // it and saw no context.
    std::optional<ReplicationContext> seen_elsewhere = ctx;
    std::thread([&] { seen_elsewhere = replication::current(); }).join();
    EXPECT_EQ(seen_elsewhere, std::nullopt);
  }
  // The guard was destroyed at the closing brace, which puts back the earlier state, here no
  // context.
  EXPECT_EQ(replication::current(), std::nullopt);
}

}  // namespace
}  // namespace qlr::ports
