/*
 * Appends the pieces of a sortable key to the caller's buffer and checks a written list element
 * against the list terminator.
 */
#include "engine/sql/syntax/syntax_key.h"

namespace qlr::engine::sql {

void key_be32(std::vector<uint8_t>& out, uint32_t v) {
  // Highest byte first, so 258 gives 00 00 01 02 and comparing bytes agrees with comparing
  // numbers.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

KeyResult key_str(std::vector<uint8_t>& out, std::string_view text, bool checked) {
  if (checked && text.find('\0') != std::string_view::npos)
    return fail(std::string("to be serialized string contained a null byte"));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return {};
}

// Runs after the element is written, so a refused element's bytes are still in out.
KeyResult key_element_end(const std::vector<uint8_t>& out, size_t start) {
  if (start < out.size() && out[start] == 0x01)
    return fail(std::string("to be serialized sequence element began with the sequence terminator"));
  return {};
}

}  // namespace qlr::engine::sql
