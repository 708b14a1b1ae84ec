#include "platform/stack.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <string>

#include "platform/thread.h"

namespace qlr::platform {
namespace {

// Frames of a little over 4 KiB each, until the stack is low; the levels
// reached. The frame is read after the call so the recursion stays one.
[[gnu::noinline]] size_t descend(size_t level) {
  volatile char frame[4096];
  frame[0] = 1;
  if (stack_low() || level > 100'000) return level;
  const size_t reached = descend(level + 1);
  return reached + frame[0] - 1;
}

template <class F>
auto on_thread(size_t stack_bytes, F f) {
  auto handle = spawn("stack-test", stack_bytes, std::move(f));
  EXPECT_TRUE(handle.has_value());
  auto joined = handle->join();
  EXPECT_TRUE(joined.has_value());
  return std::move(*joined);
}

// On threads of several sizes, a recursion that checks each level stops
// before the end of the stack (it would crash otherwise) and after using
// most of what was left; the room left is read from the thread's own bounds.
TEST(Stack, LowIsSeenBeforeTheEndOfAnyThreadsStack) {
  for (size_t bytes : {size_t{128} << 10, size_t{1} << 20, size_t{8} << 20}) {
    SCOPED_TRACE(bytes);
    const auto [left, levels] = on_thread(bytes, [] { return std::pair(stack_left(), descend(0)); });
    EXPECT_LE(left, bytes);
    EXPECT_LE(levels * 4096, left);
    // The thread's own data sits at the top of its stack, and a sanitizer
    // keeps much of its own there: where that leaves room, most is used.
    if (left >= (size_t{768} << 10)) EXPECT_GE(levels * 4096, left / 2);
  }
}

// Work that needs more room than the thread has left runs on a helper with
// that room; work that fits runs where it was called.
TEST(Stack, RunWithStackFindsTheRoomItIsAskedFor) {
  const auto [inline_here, big_left] = on_thread(size_t{128} << 10, [] {
    const pthread_t caller = pthread_self();
    bool here = true;
    size_t left = 0;
    run_with_stack("stack-test", size_t{4} << 20, [&] {
      here = pthread_equal(caller, pthread_self()) != 0;
      left = stack_left();
    });
    return std::pair(here, left);
  });
  EXPECT_FALSE(inline_here);
  EXPECT_GE(big_left, size_t{4} << 20);

  const bool small_inline = on_thread(size_t{1} << 20, [] {
    const pthread_t caller = pthread_self();
    bool here = false;
    run_with_stack("stack-test", size_t{64} << 10, [&] { here = pthread_equal(caller, pthread_self()) != 0; });
    return here;
  });
  EXPECT_TRUE(small_inline);
}

// A recursion that goes on on a fresh stack gets its value back, and a
// panic there reaches the caller's thread with its message.
TEST(Stack, FreshStackHandsBackValuesAndPanics) {
  const auto got = on_fresh_stack([] { return std::string(stack_left() > (size_t{32} << 20) ? "roomy" : "tight"); });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "roomy");

  auto t = Thread::start("stack-test", kBigStackBytes, [] { (void)on_fresh_stack([]() -> int { panic("deep trouble"); }); });
  ASSERT_TRUE(t.has_value());
  auto joined = t->join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message, "deep trouble");
}

}  // namespace
}  // namespace qlr::platform
