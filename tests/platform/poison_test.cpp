/*
 * Checks when a lock gives up its value: a guard destroyed by an exception or panic that began
 * while it was held poisons the lock, while a normal exit, an exception handled within the guard's
 * life or an older unwinding does not. `catch_panic` ends the fault so that the lock can be
 * inspected afterwards.
 */
#include "platform/poison.h"

#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qlr::platform {
namespace {

TEST(PoisonLock, NormalExitLeavesItUsable) {
  PoisonLock<int> value(1);
  {
    auto a = value.lock();
    ASSERT_TRUE(a.has_value());
    **a = 2;
  }
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(**value.lock(), 2);
}

TEST(PoisonLock, ExceptionOrPanicWhileHeldPoisonsForGood) {
  struct Case {
    const char* what;
    void (*abort)();
  };
  const Case cases[] = {
      {"exception", [] { throw std::runtime_error("fault"); }},
      {"panic", [] { panic("fault"); }},
  };
  for (const auto& c : cases) {
    PoisonLock<std::string> slot("connection");
    // The guard lives inside the callable, so unwinding destroys it, and marks the slot, before
    // `catch_panic` returns.
    auto ended = catch_panic([&] {
      auto a = slot.lock();
      ASSERT_TRUE(a.has_value());
      c.abort();
    });
    ASSERT_TRUE(ended.has_value()) << c.what;
    EXPECT_TRUE(slot.poisoned()) << c.what;
    EXPECT_FALSE(slot.lock().has_value()) << c.what;
    EXPECT_FALSE(slot.lock().has_value()) << c.what << ": never cleared";
    EXPECT_EQ(*slot.lock_even_if_poisoned(), "connection") << c.what;
  }
}

TEST(PoisonLock, ExceptionCaughtInsideTheHolderDoesNotPoison) {
  PoisonLock<int> value(0);
  {
    auto a = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(value.poisoned());
}

TEST(PoisonLock, GuardTakenDuringUnwindingIsNotPoisonedByThatUnwinding) {
  // A destructor that runs while an exception is already in flight and
  // takes the lock must not count that older exception against it.
  PoisonLock<int> value(0);
  struct Cleanup {
    PoisonLock<int>* v;
    ~Cleanup() {
      // The unwinding is under way both when this guard is made and when it is released, so merely
      // testing for an exception in flight would poison the lock.
      auto a = v->lock();
      if (a) **a = 9;
    }
  };
  (void)catch_panic([&] {
    Cleanup c{&value};
    throw std::runtime_error("unrelated");
  });
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(**value.lock(), 9);
}

TEST(PoisonLock, PanickingPoolTaskPoisonsOnlyTheLockItHeld) {
  auto pool = std::move(*WorkerPool::start({"poison-test", 1, 1, kBigStackBytes}));
  PoisonLock<int> writer(0), reader(0);
  auto failed = pool->submit([&] {
    auto w = writer.lock();
    panic("fault in write");
  }).wait();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "task panicked: fault in write");
  // The pool still runs tasks after the panic, and the poisoned lock refuses at once rather than
  // blocking.
  EXPECT_FALSE(pool->submit([&] { return writer.lock().has_value(); }).wait().value());
  EXPECT_TRUE(pool->submit([&] { return reader.lock().has_value(); }).wait().value());
}

}  // namespace
}  // namespace qlr::platform
