// UTF-8 validation with the position and length of the first fault, shared
// by the stored-record and key readers (both refuse ill-formed text).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qlr::engine::sql {

struct Utf8Fault {
  size_t valid_up_to = 0;
  // Length of the ill-formed sequence; 0 when the input ends inside one.
  size_t error_len = 0;

  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  [[nodiscard]] std::string text() const;
};

// nullopt when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
[[nodiscard]] std::optional<Utf8Fault> check_utf8(std::string_view bytes);

// A lead byte above ASCII: how many bytes its character takes (0: no
// character starts with it) and the bounds of its second byte, which rule
// out overlong forms, surrogates and code points past U+10FFFF.
struct Utf8Lead {
  size_t width = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};
[[nodiscard]] inline Utf8Lead utf8_lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b >= 0xE0 && b <= 0xEF) return {3, static_cast<unsigned char>(b == 0xE0 ? 0xA0 : 0x80),
                                      static_cast<unsigned char>(b == 0xED ? 0x9F : 0xBF)};
  if (b >= 0xF0 && b <= 0xF4) return {4, static_cast<unsigned char>(b == 0xF0 ? 0x90 : 0x80),
                                      static_cast<unsigned char>(b == 0xF4 ? 0x8F : 0xBF)};
  return {};
}

}  // namespace qlr::engine::sql
