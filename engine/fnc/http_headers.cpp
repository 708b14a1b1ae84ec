#include "engine/fnc/http_headers.h"

#include <cctype>
#include <string_view>

#include "engine/fnc/args.h"

namespace qlr::engine::fnc {

namespace {

// The field-name token: visible ASCII except separators.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

EngineResult<HeaderMap> headers_from_object(const sql::Object& o) {
  HeaderMap out;
  for (const auto& [key, value] : o) {
    if (!is_token(key)) return fail(EngineError::make(ErrorCode::Unreachable, std::string("invalid HTTP header name")));
    std::string text = QLR_TRY(arg::Str::convert(value));
    for (char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (!(b == 0x09 || (b >= 0x20 && b != 0x7F)))
        return fail(EngineError::make(ErrorCode::Unreachable, std::string("failed to parse header value")));
    }
    std::string name;
    for (char c : key) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    bool replaced = false;
    for (auto& [n, v] : out)
      if (n == name) {
        v = text;
        replaced = true;
      }
    if (!replaced) out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

}  // namespace qlr::engine::fnc
