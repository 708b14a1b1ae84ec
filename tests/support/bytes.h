// Text as the byte span the blob operations take.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qlr::test {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::vector<std::uint8_t> to_vector(std::string_view text) {
  auto bytes = as_bytes(text);
  return {bytes.begin(), bytes.end()};
}

}  // namespace qlr::test
