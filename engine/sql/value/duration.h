// A span of time: whole seconds (u64) and nanoseconds (always < 10^9).
// Arithmetic is checked: results that leave the range give nullopt.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace qlr::engine::sql {

class Duration {
 public:
  static constexpr uint32_t kNanosPerSec = 1'000'000'000;

  constexpr Duration() = default;
  // Nanoseconds beyond a second carry into the seconds; nullopt on overflow.
  [[nodiscard]] static std::optional<Duration> from_parts(uint64_t secs, uint64_t nanos);
  [[nodiscard]] static constexpr Duration from_secs(uint64_t secs) { return Duration(secs, 0); }
  [[nodiscard]] static constexpr Duration from_nanos(uint64_t nanos) {
    return Duration(nanos / kNanosPerSec, static_cast<uint32_t>(nanos % kNanosPerSec));
  }
  [[nodiscard]] static constexpr Duration max() { return Duration(UINT64_MAX, kNanosPerSec - 1); }

  [[nodiscard]] constexpr uint64_t secs() const { return secs_; }
  [[nodiscard]] constexpr uint32_t nanos() const { return nanos_; }
  [[nodiscard]] constexpr bool is_zero() const { return secs_ == 0 && nanos_ == 0; }

  [[nodiscard]] std::optional<Duration> checked_add(const Duration& other) const;
  [[nodiscard]] std::optional<Duration> checked_sub(const Duration& other) const;
  [[nodiscard]] std::optional<Duration> checked_mul(uint64_t factor) const;

  // "0ns", or the non-zero counts of y, w, d, h, m, s, ms, µs, ns in that
  // order with nothing between them ("1h30m", "1s500ms").
  [[nodiscard]] std::string to_string() const;

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
  friend constexpr bool operator==(const Duration&, const Duration&) = default;

 private:
  constexpr Duration(uint64_t secs, uint32_t nanos) : secs_(secs), nanos_(nanos) {}
  uint64_t secs_ = 0;
  uint32_t nanos_ = 0;
};

}  // namespace qlr::engine::sql
