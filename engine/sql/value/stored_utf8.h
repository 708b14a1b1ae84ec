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

}  // namespace qlr::engine::sql
