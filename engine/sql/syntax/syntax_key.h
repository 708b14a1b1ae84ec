// Writers of the order-preserving key form shared by the syntax-tree types:
// variant indexes and integers big-endian, texts as UTF-8 then 0x00.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qlr::engine::sql {

class Value;
struct Idiom;

using KeyResult = Result<void, std::string>;
// The value key form lives with the key encoding; types that hold values
// take it from their caller.
using ValueKeyWriter = KeyResult (*)(const Value& v, std::vector<uint8_t>& out);
// Likewise the idiom key form, which a References kind's path needs.
using IdiomKeyWriter = KeyResult (*)(const Idiom& i, std::vector<uint8_t>& out);

// A list element whose first byte is the 0x01 list terminator would read
// back as the end of the list: refused.
[[nodiscard]] KeyResult key_element_end(const std::vector<uint8_t>& out, size_t start);

void key_be32(std::vector<uint8_t>& out, uint32_t v);
// `checked` refuses a NUL, which would end the text early in the key.
[[nodiscard]] KeyResult key_str(std::vector<uint8_t>& out, std::string_view text, bool checked);

}  // namespace qlr::engine::sql
