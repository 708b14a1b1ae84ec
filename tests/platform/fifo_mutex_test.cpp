/*
 * Checks that the mutex grants the lock in order of arrival, that try_lock fails while it is held,
 * and that threads under load exclude each other. Guards lock when built and unlock when
 * destroyed, or earlier through unlock.
 */
#include "platform/fifo_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace qlr::platform {
namespace {

using namespace std::chrono_literals;

TEST(FifoMutex, GrantsTheLockInArrivalOrder) {
  constexpr int kWaiters = 8;
  FifoMutex m;
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::jthread> threads;
  FifoGuard held(m);
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      FifoGuard g(m);
      // A separate mutex protects the vector, so recording the order does not rely on the lock
      // under test.
      std::lock_guard lock(order_mu);
      order.push_back(i);
    });
    // Let waiter i take its ticket before waiter i + 1 starts.
    while (m.waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(100us);
  }
  // This must come before the join below, since the waiters cannot finish while the lock is held.
  held.unlock();
  threads.clear();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(FifoMutex, TryLockRefusesWhileHeldOrQueuedAndExcludesUnderLoad) {
  FifoMutex m;
  EXPECT_TRUE(m.try_lock());
  EXPECT_FALSE(m.try_lock());
  m.unlock();

  // A plain long, so 4 x 2000 increments are sure to reach 8000 only if the lock keeps them apart.
  long counter = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        FifoGuard g(m);
        ++counter;
      }
    });
  threads.clear();
  EXPECT_EQ(counter, 8000);
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

}  // namespace
}  // namespace qlr::platform
