// UUIDs (RFC 9562): random v4, time-ordered v7, the nil UUID, and the
// hyphenated (8-4-4-4-12) and simple (32 hex digits) text forms.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlr::platform {

class Uuid {
 public:
  using Bytes = std::array<uint8_t, 16>;

  constexpr Uuid() = default;  // nil
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  [[nodiscard]] static constexpr Uuid nil() { return Uuid(); }
  // 122 random bits from the thread's random generator.
  [[nodiscard]] static Uuid v4();
  // 48-bit Unix milliseconds, then 12 bits of sub-millisecond time, then 62
  // random bits. Within this process successive v7 values strictly increase,
  // even when the clock stands still or steps back.
  [[nodiscard]] static Uuid v7();

  // Hyphenated or simple form, hex digits in either case; nothing else
  // (no braces, no "urn:uuid:" prefix, no surrounding spaces).
  [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);

  [[nodiscard]] std::string to_string() const;  // lower-case hyphenated
  [[nodiscard]] std::string to_simple() const;  // 32 lower-case hex digits
  [[nodiscard]] constexpr const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] constexpr unsigned version() const { return bytes_[6] >> 4; }
  [[nodiscard]] constexpr bool is_nil() const { return *this == Uuid(); }
  // Milliseconds of a v7 UUID (any version: the top 48 bits).
  [[nodiscard]] uint64_t v7_millis() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace qlr::platform
