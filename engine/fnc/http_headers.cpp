/*
 * Converts HTTP headers between an engine object and an ordered list of name and text pairs,
 * checking characters on the way. An incoming entry has its name checked, its value turned into
 * text and checked, and is then stored through header_set under its lower-case name. Either
 * conversion stops at the first bad entry and returns an error, not a partial result. Setting,
 * removing and looking up compare names exactly, so a caller must pass the name through header_key
 * first.
 */
#include "engine/fnc/http_headers.h"

#include <algorithm>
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

bool is_header_name(std::string_view name) { return is_token(name); }

std::string header_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // The inner cast is needed because std::tolower is undefined for negative values, which a plain
  // char may hold.
  for (char c : name) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// An empty value passes. Carriage return and line feed do not, so a value cannot run on into
// another header line.
bool is_header_value(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == 0x09 || (b >= 0x20 && b != 0x7F))) return false;
  }
  return true;
}

void header_set(HeaderMap& headers, std::string name, std::string value) {
  // A replaced header keeps its place in the list; a new name goes to the end.
  for (auto& [n, v] : headers)
    if (n == name) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

void header_remove(HeaderMap& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
}

// The pointer leads into the list and may dangle once a header is added or removed.
const std::string* header_get(const HeaderMap& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

EngineResult<HeaderMap> headers_from_object(const sql::Object& o) {
  HeaderMap out;
  for (const auto& [key, value] : o) {
    if (!is_token(key)) return fail(EngineError::make(ErrorCode::Unreachable, std::string("invalid HTTP header name")));
    std::string text = QLR_TRY(arg::Str::convert(value));
    if (!is_header_value(text))
      return fail(EngineError::make(ErrorCode::Unreachable, std::string("failed to parse header value")));
    // "Accept" and "accept" share one key here, so the object ends up as one header with the later
    // value.
    header_set(out, header_key(key), std::move(text));
  }
  return out;
}

EngineResult<sql::Object> headers_into_object(const HeaderMap& headers) {
  sql::Object out;
  for (const auto& [name, value] : headers) {
    if (name.empty())
      return fail(EngineError::make(ErrorCode::Unreachable, std::string("Encountered a header without a name")));
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      // Stricter than is_header_value: bytes from 0x80 upwards are accepted there but cannot be
      // turned back into text here.
      if (!(b == 0x09 || (b >= 0x20 && b <= 0x7E)))
        return fail(EngineError::make(ErrorCode::Unreachable, std::string("failed to convert header to a str")));
    }
    out.insert(name, sql::Value::strand(value));
  }
  return out;
}

}  // namespace qlr::engine::fnc
