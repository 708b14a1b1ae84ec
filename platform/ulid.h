// ULID: a 128-bit id whose 48 high bits are milliseconds since the Unix
// epoch and whose 80 low bits are random, written as 26 characters of
// Crockford base32 (5 bits each, most significant first).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlr::platform {

class Ulid {
 public:
  static constexpr size_t kTextLength = 26;

  constexpr Ulid() = default;  // all zero
  constexpr Ulid(uint64_t high, uint64_t low) : high_(high), low_(low) {}

  // The current time in ms and 80 bits from the thread's random generator.
  // No monotonic counter: ids of one millisecond order by their random bits.
  [[nodiscard]] static Ulid generate();
  // Only the low 48 bits of `millis` and the low 16 bits of `random_high` are used.
  [[nodiscard]] static Ulid from_parts(uint64_t millis, uint16_t random_high, uint64_t random_low);
  [[nodiscard]] static Ulid from_bytes(const std::array<uint8_t, 16>& bytes);  // big-endian

  // Exactly 26 characters of the alphabet in either case; I, L, O and U are
  // refused (no aliasing to 1 or 0), as are separators. The first character
  // may be any of the 32: bits above 128 are dropped.
  [[nodiscard]] static std::optional<Ulid> decode(std::string_view text);

  // 26 upper-case characters; the first is always 0..7.
  [[nodiscard]] std::string encode() const;

  [[nodiscard]] constexpr uint64_t high() const { return high_; }
  [[nodiscard]] constexpr uint64_t low() const { return low_; }
  [[nodiscard]] constexpr uint64_t timestamp_ms() const { return high_ >> 16; }
  [[nodiscard]] std::array<uint8_t, 16> to_bytes() const;  // big-endian

  friend constexpr auto operator<=>(const Ulid&, const Ulid&) = default;
  friend constexpr bool operator==(const Ulid&, const Ulid&) = default;

 private:
  uint64_t high_ = 0;
  uint64_t low_ = 0;
};

// True when `decode` would accept the text.
[[nodiscard]] bool is_ulid_text(std::string_view text);

}  // namespace qlr::platform
