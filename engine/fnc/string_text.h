// Unicode helpers of the string family: code points of UTF-8 text and the
// character classes the tests and splitters use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlr::engine::fnc::text {

// The Unicode scalar values of valid UTF-8 text.
[[nodiscard]] std::vector<char32_t> code_points(std::string_view s);
void append_utf8(std::string& out, char32_t c);
[[nodiscard]] bool is_white_space(char32_t c);
[[nodiscard]] bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
[[nodiscard]] bool is_numeric(char32_t c);
// Full Unicode case mappings (final sigma included).
[[nodiscard]] std::string to_lower(std::string_view s);
[[nodiscard]] std::string to_upper(std::string_view s);
// ASCII text: each non-ASCII character by its decomposition's ASCII part,
// dropped when it has none.
[[nodiscard]] std::string to_ascii(std::string_view s);

}  // namespace qlr::engine::fnc::text
