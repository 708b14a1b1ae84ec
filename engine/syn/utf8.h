// UTF-8 helpers shared by the lexer and the error renderer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qlr::engine::syn {

void append_utf8(std::string& out, char32_t ch);
[[nodiscard]] std::string utf8_of(char32_t ch);
// Every invalid sequence becomes U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);
// Unicode scalar values in valid UTF-8 (continuation bytes are not counted).
[[nodiscard]] size_t count_chars(std::string_view text);
// Decodes the character at `pos` of valid UTF-8 text and moves past it.
[[nodiscard]] char32_t decode_at(std::string_view text, size_t& pos);
// The Unicode White_Space property.
[[nodiscard]] bool is_unicode_whitespace(char32_t ch);
// The smaller set that separates tokens.
[[nodiscard]] bool is_token_whitespace(char32_t ch);

}  // namespace qlr::engine::syn
