// Randomness. Secure bytes come from the kernel (getrandom); they cannot
// fail from the caller's view: if the kernel has no source at all the
// process aborts, since no id, key or nonce may be made without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qlr::platform {

// Fills `out` with cryptographically secure bytes from the kernel, straight
// through (no buffering); blocks only until the kernel pool is first seeded.
void secure_random_bytes(std::span<uint8_t> out);
[[nodiscard]] uint64_t secure_random_u64();

// Unpredictable bytes from a per-thread buffer refilled from the kernel;
// far cheaper than one system call per draw. Suitable for ids and nonces.
// The buffer is discarded in a forked child so parent and child never share draws.
void thread_random_bytes(std::span<uint8_t> out);
[[nodiscard]] uint64_t thread_random_u64();

// Fast non-cryptographic generator (xoshiro256**) for sampling, shuffles and
// test data; never for secrets or ids. Deterministic for a given seed.
class FastRng {
 public:
  // Seeded from the kernel.
  FastRng();
  explicit FastRng(uint64_t seed);

  uint64_t next_u64();
  // Uniform in [0, bound); bound must be non-zero.
  uint64_t below(uint64_t bound);
  // Uniform in [0, 1).
  double next_double();

  // UniformRandomBitGenerator, for <random> distributions and std::shuffle.
  using result_type = uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() { return next_u64(); }

 private:
  uint64_t s_[4];
};

}  // namespace qlr::platform
