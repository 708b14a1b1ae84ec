/*
 * Exercises an interruptible sleep and a repeating task that runs on a thread of its own, using
 * real time. Upper bounds are loose to tolerate a busy machine, while lower bounds are tight
 * because a tick must not come early. A task is started, asked to stop through itself or a shared
 * stop source, and joined; data written by the ticks is read only after that join.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qlr::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SleepFor, EndsPromptlyOnStopAndAtOnceWhenAlreadyStopped) {
  std::stop_source stop;
  // Declared after the stop source, so its destructor joins the thread while the source still
  // exists.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  const auto t0 = Clock::now();
  EXPECT_FALSE(sleep_for(10s, stop.get_token()));
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_FALSE(sleep_for(10s, stop.get_token()));
  // A default token can never be stopped, so the sleep runs its full time and returns true.
  EXPECT_TRUE(sleep_for(1ms, std::stop_token{}));
}

TEST(PeriodicTask, FirstTickAfterOnePeriodAndStopsPromptly) {
  std::vector<Clock::duration> ticks;
  const auto t0 = Clock::now();
  auto task = PeriodicTask::start({"periodic", 30ms}, [&] { ticks.push_back(Clock::now() - t0); });
  ASSERT_TRUE(task.has_value());
  std::this_thread::sleep_for(200ms);
  const auto stop_at = Clock::now();
  task->request_stop();
  ASSERT_TRUE(task->join().has_value());
  EXPECT_LT(Clock::now() - stop_at, 500ms);
  // Ticks are due at 30, 60 and so on up to 180 ms, six in the 200 ms. Three allows for slow
  // scheduling and seven for a late stop.
  ASSERT_GE(ticks.size(), 3u);
  EXPECT_LE(ticks.size(), 7u);
  EXPECT_GE(ticks.front(), 30ms);
}

TEST(PeriodicTask, LongPeriodStillStopsAtOnce) {
  auto task = PeriodicTask::start({"periodic", 1h}, [] {});
  ASSERT_TRUE(task.has_value());
  const auto t0 = Clock::now();
  task->request_stop();
  ASSERT_TRUE(task->join().has_value());
  EXPECT_LT(Clock::now() - t0, 500ms);
}

TEST(PeriodicTask, MissedTicksAreNotMadeUp) {
  // The first tick overruns three periods. A catching-up timer would then
  // fire the missed ticks back to back; here each tick starts at least one
  // period (less the 5 ms grid tolerance) after the previous one.
  std::vector<Clock::time_point> starts;
  auto task = PeriodicTask::start({"periodic", 30ms}, [&] {
    starts.push_back(Clock::now());
    if (starts.size() == 1) std::this_thread::sleep_for(100ms);
  });
  ASSERT_TRUE(task.has_value());
  std::this_thread::sleep_for(320ms);
  task->request_stop();
  ASSERT_TRUE(task->join().has_value());
  ASSERT_GE(starts.size(), 4u);
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i] - starts[i - 1], 24ms) << "tick " << i;
}

TEST(PeriodicTask, SharedCancellerStopsAllAndRunsExitHook) {
  std::stop_source canceller;
  std::atomic<int> exited{0};
  std::vector<PeriodicTask> tasks;
  for (int i = 0; i < 3; ++i) {
    PeriodicTask::Options options{"periodic", 1h, canceller.get_token(), [&] { ++exited; }};
    auto task = PeriodicTask::start(std::move(options), [] {});
    ASSERT_TRUE(task.has_value());
    tasks.push_back(std::move(*task));
  }
  canceller.request_stop();
  for (auto& t : tasks) ASSERT_TRUE(t.join().has_value());
  // Reading the count after every join ensures that all three hooks have finished.
  EXPECT_EQ(exited.load(), 3);
}

TEST(PeriodicTask, PanickingTickEndsLoopWithoutExitHook) {
  bool exited = false;
  // The empty token leaves the panic as the way out of this loop; join then carries its message.
  PeriodicTask::Options options{"periodic", 1ms, {}, [&] { exited = true; }};
  auto task = PeriodicTask::start(std::move(options), [] { panic("tick failed"); });
  ASSERT_TRUE(task.has_value());
  auto r = task->join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "tick failed");
  EXPECT_FALSE(exited);
}

}  // namespace
}  // namespace qlr::platform
