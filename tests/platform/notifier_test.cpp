/*
 * Pins the contract between arming a waiter and waiting on it: a signal counts from the moment
 * `arm` returns, even if the wait has not begun, and earlier signals do not. A wait ends as
 * notified, timed out or stopped. The 10 s limits keep a lost wake-up from hanging the run.
 */
#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qlr::platform {
namespace {

using namespace std::chrono_literals;

TEST(Notifier, SignalBetweenArmAndWaitIsNotLost) {
  Notifier n;
  auto w = n.arm();
  n.notify_waiters();  // e.g. an append committing while the waiter reads
  EXPECT_TRUE(w.notified());
  EXPECT_EQ(w.wait_for(0ns), WakeReason::notified);
  EXPECT_EQ(w.wait(), WakeReason::notified);
}

TEST(Notifier, SignalBeforeArmingIsNotKept) {
  Notifier n;
  n.notify_waiters();
  auto w = n.arm();
  EXPECT_FALSE(w.notified());
  EXPECT_EQ(w.wait_for(20ms), WakeReason::timed_out);
}

TEST(Notifier, WakesEveryArmedWaiter) {
  Notifier n;
  std::atomic<int> woken{0};
  std::vector<Notifier::Waiter> armed;
  // All are armed before any thread starts, so the signal reaches even a thread that is not yet
  // waiting.
  for (int i = 0; i < 3; ++i) armed.push_back(n.arm());
  std::vector<std::jthread> threads;
  for (auto& w : armed)
    threads.emplace_back([&woken, &w] {
      if (w.wait_for(10s) == WakeReason::notified) ++woken;
    });
  std::this_thread::sleep_for(20ms);
  n.notify_waiters();
  threads.clear();
  EXPECT_EQ(woken.load(), 3);
}

TEST(Notifier, ArmReadWaitLoopSeesEveryUpdate) {
  // The feed pattern: arm, read the state, wait only when nothing is new.
  Notifier n;
  std::atomic<int> published{0};
  constexpr int kUpdates = 2000;
  std::jthread consumer([&] {
    int seen = 0;
    while (seen < kUpdates) {
      // Arming must precede the load: an update stored and signalled between a load and a later
      // arm would go unseen.
      auto w = n.arm();
      int now = published.load();
      if (now > seen) {
        seen = now;
        continue;
      }
      ASSERT_EQ(w.wait_for(10s), WakeReason::notified) << "lost wake-up at " << seen;
    }
  });
  for (int i = 1; i <= kUpdates; ++i) {
    published.store(i);
    n.notify_waiters();
  }
}

TEST(Notifier, StopTokenEndsTheWait) {
  Notifier n;
  std::stop_source stop;
  auto w = n.arm();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(w.wait(stop.get_token()), WakeReason::stopped);
  // The stop is already requested here, so this wait must end without a new request.
  auto w2 = n.arm();
  EXPECT_EQ(w2.wait_for(10s, stop.get_token()), WakeReason::stopped);
}

}  // namespace
}  // namespace qlr::platform
