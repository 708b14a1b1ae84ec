// Byte vectors for the stored-form tests, written by hand from the
// revision tables and joined piece by piece.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql::test_bytes {

using B = std::vector<uint8_t>;

inline B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The reader's text for bytes that end too early.
inline constexpr const char* kEof = "An IO error occured: failed to fill whole buffer";

// The reader's text for a stored form it cannot decode.
inline std::string deser(const std::string& text) { return "A deserialization error occured: " + text; }

// "ok", or the error text of reading `bytes` as a stored T.
template <class T>
std::string read_error(const B& bytes) {
  auto r = decode_stored_record<T>(bytes);
  return r ? std::string("ok") : r.error().text();
}

}  // namespace qlr::engine::sql::test_bytes
