/*
 * Supplies kernel randomness directly or through a per-thread pool, and a seeded generator for
 * work that needs no secrecy. secure_random_bytes asks getrandom and falls back to /dev/urandom;
 * thread_random_bytes serves small requests from a pool filled that way. A fork raises a
 * generation counter in the child, which makes the pool copied from the parent count as empty.
 */
#include "platform/random.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qlr::platform {

namespace {

[[noreturn]] void no_entropy(int err) {
  std::fprintf(stderr, "no kernel random source: %s\n", std::strerror(err));
  std::abort();
}

// Old kernels or seccomp sandboxes may lack getrandom; /dev/urandom gives
// the same pool.
void urandom_fill(uint8_t* p, size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) no_entropy(errno);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read error is saved first.
      int err = errno;
      ::close(fd);
      no_entropy(err);
    }
    // End of file would otherwise repeat forever, since n would never shrink.
    if (r == 0) {
      ::close(fd);
      no_entropy(EIO);
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  ::close(fd);
}

std::atomic<uint64_t> g_fork_generation{0};

void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct ThreadPool {
  uint8_t buf[256];
  // Bytes before pos are used up; pos equal to the buffer size means a refill is due.
  size_t pos = sizeof(buf);  // empty until first use
  uint64_t generation = 0;
};

thread_local ThreadPool t_pool;

}  // namespace

void secure_random_bytes(std::span<uint8_t> out) {
  uint8_t* p = out.data();
  size_t n = out.size();
  while (n > 0) {
    // Requests above 256 bytes may be cut short by a signal; loop on short reads.
    ssize_t r = ::getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS || errno == EPERM) {
        // p and n have advanced with each partial read, so only the missing rest is filled here.
        urandom_fill(p, n);
        return;
      }
      no_entropy(errno);
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
}

uint64_t secure_random_u64() {
  uint64_t v = 0;
  secure_random_bytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&v), sizeof v));
  return v;
}

void thread_random_bytes(std::span<uint8_t> out) {
  // The static initialiser registers the handler once per process, whichever thread comes first.
  static const int registered = pthread_atfork(nullptr, nullptr, on_fork_child);
  (void)registered;
  ThreadPool& pool = t_pool;
  const uint64_t gen = g_fork_generation.load(std::memory_order_relaxed);
  if (pool.generation != gen) {
    pool.generation = gen;
    pool.pos = sizeof(pool.buf);
  }
  // Requests above 128 bytes bypass the pool, so a large draw does not drain it.
  if (out.size() > sizeof(pool.buf) / 2) {
    secure_random_bytes(out);
    return;
  }
  size_t done = 0;
  while (done < out.size()) {
    if (pool.pos == sizeof(pool.buf)) {
      secure_random_bytes(pool.buf);
      pool.pos = 0;
    }
    // With pos at 200, a request for 100 bytes takes 56, refills, then takes 44.
    size_t take = std::min(out.size() - done, sizeof(pool.buf) - pool.pos);
    std::memcpy(out.data() + done, pool.buf + pool.pos, take);
    // Wipe what was handed out so a later memory disclosure cannot replay it.
    std::memset(pool.buf + pool.pos, 0, take);
    pool.pos += take;
    done += take;
  }
}

uint64_t thread_random_u64() {
  uint64_t v = 0;
  thread_random_bytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&v), sizeof v));
  return v;
}

namespace {

// Advances x through the reference, so successive calls with the same variable give different
// words.
uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// k must lie in 1 to 63: a shift by 64 is undefined.
constexpr uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

FastRng::FastRng() : FastRng(secure_random_u64()) {}

FastRng::FastRng(uint64_t seed) {
  // Splitmix expansion guarantees a non-zero state for every seed.
  for (auto& s : s_) s = splitmix64(seed);
}

uint64_t FastRng::next_u64() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

uint64_t FastRng::below(uint64_t bound) {
  // Lemire's multiply-shift with rejection: unbiased without a division per draw.
  unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * bound;
  uint64_t low = static_cast<uint64_t>(m);
  if (low < bound) {
    // This is 2^64 mod bound, worked out in 64 bits by unsigned wraparound. For bound 6 it is 4,
    // so draws whose low word is 0 to 3 are repeated, which leaves each result equally many draws.
    // The outer test avoids the division in most cases when bound is small.
    const uint64_t threshold = -bound % bound;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(next_u64()) * bound;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

// Keeps the top 53 bits, which a double holds exactly; the largest result is 1 - 2^-53.
double FastRng::next_double() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

}  // namespace qlr::platform
