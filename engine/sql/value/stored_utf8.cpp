#include "engine/sql/value/stored_utf8.h"

#include <cstdint>
#include <cstring>

namespace qlr::engine::sql {

std::string Utf8Fault::text() const {
  if (error_len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Fault> check_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  // Long texts are mostly runs of ASCII, checked eight bytes at a time;
  // short ones (keys, tags) cost less byte by byte.
  const bool words = n >= 16;
  while (i < n) {
    while (words && i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Utf8Lead lead = utf8_lead(b);
    if (lead.width == 0) return Utf8Fault{i, 1};
    const size_t width = lead.width;
    const uint8_t lo = lead.lo, hi = lead.hi;
    // The fault length counts the lead byte and every continuation byte that
    // was still acceptable before the one that broke the sequence.
    for (size_t k = 1; k < width; ++k) {
      if (i + k >= n) return Utf8Fault{i, 0};
      const uint8_t c = p[i + k];
      const uint8_t min = k == 1 ? lo : 0x80;
      const uint8_t max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace qlr::engine::sql
