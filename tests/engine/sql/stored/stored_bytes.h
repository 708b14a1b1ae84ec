// Byte vectors for the stored-form tests, written by hand from the
// revision tables and joined piece by piece.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qlr::engine::sql::test_bytes {

using B = std::vector<uint8_t>;

inline B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace qlr::engine::sql::test_bytes
