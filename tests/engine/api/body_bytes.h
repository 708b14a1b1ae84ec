// Test bodies written by hand: hex byte pairs, with 'text' standing for the
// raw bytes of the quoted ASCII text (its head is still written in hex).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/body_decode.h"

namespace qlr::engine::api::test {

inline std::vector<uint8_t> body_bytes(std::string_view spec) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < spec.size();) {
    const char c = spec[i];
    if (c == ' ') {
      ++i;
    } else if (c == '\'') {
      const size_t end = spec.find('\'', i + 1);
      for (size_t j = i + 1; j < end; ++j) out.push_back(static_cast<uint8_t>(spec[j]));
      i = end + 1;
    } else {
      out.push_back(static_cast<uint8_t>(std::stoi(std::string(spec.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// "=" + the value's query-language text, "!" + the conversion message, or
// "PARSE": one string per outcome keeps the case tables flat.
inline std::string outcome(const Result<sql::Value, BodyDecodeError>& r) {
  if (r) return "=" + r->to_sql();
  if (r.error().kind == BodyDecodeError::Kind::Parse) return "PARSE";
  return "!" + r.error().message;
}

}  // namespace qlr::engine::api::test
