/*
 * Packs a counter big-endian, so comparing stamps byte by byte orders them by counter first;
 * next() steps it through counter() and from_u64().
 */
#include "engine/kvs/versionstamp.h"

#include <algorithm>

namespace qlr::engine::kvs {

Versionstamp Versionstamp::from_u64(uint64_t counter) {
  Versionstamp s;
  // 258 puts 1 in byte 6 and 2 in byte 7.
  for (int i = 7; i >= 0; --i) {
    s.bytes_[static_cast<size_t>(i)] = static_cast<uint8_t>(counter);
    counter >>= 8;
  }
  return s;
}

std::optional<Versionstamp> Versionstamp::try_from_slice(const uint8_t* data, size_t size) {
  if (size != kSize) return std::nullopt;
  Versionstamp s;
  std::copy(data, data + size, s.bytes_.begin());
  return s;
}

uint64_t Versionstamp::counter() const {
  uint64_t c = 0;
  for (size_t i = 0; i < 8; ++i) c = (c << 8) | bytes_[i];
  return c;
}

std::optional<Versionstamp> Versionstamp::next() const {
  uint64_t c = counter();
  if (c == UINT64_MAX) return std::nullopt;
  Versionstamp s = from_u64(c + 1);
  // from_u64 leaves these two bytes zero, so they are copied over.
  s.bytes_[8] = bytes_[8];
  s.bytes_[9] = bytes_[9];
  return s;
}

}  // namespace qlr::engine::kvs
