/*
 * These tests follow a task from submit through its TaskHandle to either a value or an error whose
 * message says why it failed. Several use a single thread, so that tasks queue behind one another
 * and the outcome depends on the pool's rules, not on lucky scheduling. Latches fix the order of
 * events between test and task where it matters. The last test moves up to Runtime, which provides
 * the worker pool and the blocking pool while it is alive.
 */
#include "platform/blocking_pool.h"
#include "platform/runtime.h"
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <alloca.h>
#include <atomic>
#include <chrono>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qlr::platform {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<WorkerPool> make_pool(std::size_t threads, std::size_t max_threads = 0) {
  auto pool = WorkerPool::start({"test-pool-worker", threads, max_threads, kBigStackBytes});
  EXPECT_TRUE(pool.has_value());
  return std::move(*pool);
}

TEST(WorkerPool, RunsTasksOnNamedBigStackThreads) {
  auto pool = make_pool(2);
  std::vector<TaskHandle<std::string>> handles;
  for (int i = 0; i < 20; ++i)
    handles.push_back(pool->submit([i] {
      // Each task takes 10 MiB of stack and writes to it every 4096 bytes, from the high end down,
      // the way a stack grows: the first write is at 10485760 - 4096 = 10481664. A thread with an
      // ordinary 8 MiB stack would crash here. The volatile pointer keeps the writes from being
      // optimised away.
      auto* p = static_cast<volatile char*>(alloca(10u << 20));
      for (std::size_t at = 10u << 20; at >= 4096; at -= 4096) p[at - 4096] = 0;
      return current_thread_name() + ":" + std::to_string(i);
    }));
  for (int i = 0; i < 20; ++i) {
    auto r = handles[i].wait();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "test-pool-worker:" + std::to_string(i));
  }
  EXPECT_EQ(pool->thread_count(), 2u);
}

TEST(WorkerPool, PanicFailsOnlyItsOwnTask) {
  auto pool = make_pool(1);
  // The return type is spelled out because a lambda that only throws would otherwise deduce void,
  // and the handle would carry no int.
  auto thrown = pool->submit([]() -> int { throw std::runtime_error("boom"); });
  auto panicked = pool->submit([] { panic("gave up"); });
  auto fine = pool->submit([] { return 7; });

  auto a = thrown.wait();
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message, "task panicked: boom");
  auto b = panicked.wait();
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message, "task panicked: gave up");
  auto c = fine.wait();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, 7);
}

TEST(WorkerPool, CapturesAreReleasedBeforeTheWaiterWakes) {
  auto pool = make_pool(1);
  auto shared = std::make_shared<int>(1);
  // The lambda holds a second reference. A count of 1 straight after wait() means the task object
  // was destroyed before the result was published.
  auto h = pool->submit([shared] { return *shared; });
  EXPECT_EQ(h.wait().value(), 1);
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(WorkerPool, ShutdownRunsQueuedTasksThenRefusesNewOnes) {
  auto pool = make_pool(1);
  // The gate holds the only thread inside the first task while five more queue up. It must open
  // before shutdown(), which returns only after the queue has run: 1 + 5 = 6.
  std::latch gate(1);
  std::atomic<int> ran{0};
  auto first = pool->submit([&] { gate.wait(); ++ran; });
  std::vector<TaskHandle<void>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool->submit([&] { ++ran; }));
  gate.count_down();
  pool->shutdown();
  EXPECT_EQ(ran.load(), 6);
  for (auto& h : queued) EXPECT_TRUE(h.finished());

  auto late = pool->submit([] { return 1; });
  auto r = late.wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "task cancelled: the worker pool is shut down");
}

TEST(WorkerPool, GrowsWhenAllThreadsAreBusy) {
  // The first task waits for the second: a fixed single thread would hang.
  auto pool = make_pool(1, 4);
  std::latch second_ran(1);
  auto waiting = pool->submit([&] { return second_ran.try_wait() || (second_ran.wait(), true); });
  auto releasing = pool->submit([&] { second_ran.count_down(); });
  ASSERT_TRUE(waiting.wait_for(5s));
  EXPECT_TRUE(waiting.wait().value());
  EXPECT_TRUE(releasing.wait().has_value());
  EXPECT_EQ(pool->thread_count(), 2u);
}

TEST(WorkerPool, StopTokenReachesTasksThatTakeOne) {
  auto pool = make_pool(1);
  // The stop is requested once the task has looped: on a loaded machine the
  // thread may not have started after any fixed sleep.
  std::latch looping(1);
  // The latch is counted down in round one only, since a latch must not go below zero. Waiting for
  // it before request_stop() ensures that rounds is at least 1.
  auto h = pool->submit([&looping](std::stop_token stop) {
    int rounds = 0;
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(1ms);
      if (++rounds == 1) looping.count_down();
    }
    return rounds;
  });
  looping.wait();
  h.request_stop();
  ASSERT_TRUE(h.wait_for(5s));
  EXPECT_GT(h.wait().value(), 0);
}

TEST(Runtime, IsCurrentWhileAliveAndLendsItsBlockingPool) {
  {
    auto rt = Runtime::build();
    ASSERT_TRUE(rt.has_value());
    EXPECT_EQ(Runtime::current(), rt->get());
    EXPECT_EQ((*rt)->workers().thread_count(), 2u);
    EXPECT_EQ(&blocking_pool(), &(*rt)->blocking());
    auto name = spawn_blocking([] { return current_thread_name(); }).wait();
    EXPECT_EQ(name.value(), "runtime-blocking");
    // A worker task that waits for another worker task must not hang the
    // runtime, even with both starting threads taken.
    auto& workers = (*rt)->workers();
    // Each outer task blocks on an inner one, which blocks on a third, so a and b alone can fill
    // both starting threads. The pool has to add threads for the innermost tasks to run; each
    // chain yields 5, hence 10.
    auto inner = [&] { return workers.submit([] { return 5; }).wait().value(); };
    auto outer = [&] { return workers.submit(inner).wait().value(); };
    auto a = workers.submit(outer);
    auto b = workers.submit(outer);
    ASSERT_TRUE(a.wait_for(std::chrono::seconds(5)));
    ASSERT_TRUE(b.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(a.wait().value() + b.wait().value(), 10);
  }
  EXPECT_EQ(Runtime::current(), nullptr);
  // Without a runtime, blocking calls still have somewhere to run.
  EXPECT_EQ(spawn_blocking([] { return 3; }).wait().value(), 3);
}

}  // namespace
}  // namespace qlr::platform
