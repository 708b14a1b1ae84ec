#include "platform/random.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace qlr::platform {
namespace {

TEST(Random, KernelBytesFillLargeBuffers) {
  // Over 256 bytes getrandom may return short; every byte must still be drawn.
  std::vector<uint8_t> a(1 << 20, 0);
  std::vector<uint8_t> b(1 << 20, 0);
  secure_random_bytes(a);
  secure_random_bytes(b);
  EXPECT_NE(a, b);
  // A zero tail would betray a short read that was taken as complete.
  EXPECT_FALSE(std::all_of(a.end() - 64, a.end(), [](uint8_t x) { return x == 0; }));
  EXPECT_NE(secure_random_u64(), secure_random_u64());
}

TEST(Random, ThreadBufferNeverRepeats) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(seen.insert(thread_random_u64()).second);
  // Draws larger than the buffer go straight to the kernel.
  std::vector<uint8_t> big(1000, 0);
  thread_random_bytes(big);
  EXPECT_FALSE(std::all_of(big.end() - 64, big.end(), [](uint8_t x) { return x == 0; }));
}

TEST(Random, ForkedChildDoesNotReplayTheParentsBuffer) {
  (void)thread_random_u64();  // fill the buffer before forking
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::array<uint8_t, 16> mine{};
    thread_random_bytes(mine);
    (void)!write(fds[1], mine.data(), mine.size());
    _exit(0);
  }
  std::array<uint8_t, 16> parent{};
  thread_random_bytes(parent);
  std::array<uint8_t, 16> child{};
  ASSERT_EQ(read(fds[0], child.data(), child.size()), 16);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_NE(parent, child);
}

TEST(FastRng, DeterministicAndBounded) {
  FastRng a(42);
  FastRng b(42);
  FastRng zero(0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.next_u64(), b.next_u64());
  EXPECT_NE(zero.next_u64(), zero.next_u64());  // seed 0 must not give a stuck state
  std::array<int, 7> hits{};
  for (int i = 0; i < 70000; ++i) {
    const uint64_t v = a.below(7);
    ASSERT_LT(v, 7u);
    ++hits[v];
    const double d = a.next_double();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  for (int h : hits) EXPECT_NEAR(h, 10000, 600);
  EXPECT_EQ(a.below(1), 0u);
}

}  // namespace
}  // namespace qlr::platform
