// The 10-byte commit-order stamp: a big-endian 64-bit counter and two
// trailing bytes that a successor carries over unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engine/kvs/types.h"

namespace qlr::engine::kvs {

class Versionstamp {
 public:
  static constexpr size_t kSize = 10;

  [[nodiscard]] static Versionstamp from_u64(uint64_t counter);
  // Exactly 10 bytes, else none ("Invalid version stamp conversion").
  [[nodiscard]] static std::optional<Versionstamp> try_from_slice(const uint8_t* data, size_t size);
  [[nodiscard]] static std::optional<Versionstamp> try_from_slice(const Val& v) { return try_from_slice(v.data(), v.size()); }

  // Counter + 1, trailing bytes kept; none at the counter's maximum.
  [[nodiscard]] std::optional<Versionstamp> next() const;
  [[nodiscard]] uint64_t counter() const;
  [[nodiscard]] const std::array<uint8_t, kSize>& bytes() const { return bytes_; }
  [[nodiscard]] Val to_val() const { return Val(bytes_.begin(), bytes_.end()); }

  friend auto operator<=>(const Versionstamp&, const Versionstamp&) = default;

 private:
  std::array<uint8_t, kSize> bytes_{};
};

}  // namespace qlr::engine::kvs
