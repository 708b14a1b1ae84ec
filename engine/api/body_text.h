// Text rules shared by the CBOR and MessagePack conversions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/value/value.h"

namespace qlr::engine::api {

// Texts from a body may not hold NUL (strands, keys, table names, string
// ids): it would end keys early and make distinct texts collide.
inline constexpr std::string_view kNulTextMessage = "contained NUL byte";
[[nodiscard]] inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A conversion's refusal: the message its BodyDecodeError will carry.
[[nodiscard]] inline std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// 32 hex digits, 8-4-4-4-12, that form in braces, or "urn:uuid:" + that form.
[[nodiscard]] std::optional<sql::Uuid> parse_uuid_text(std::string_view text);

// The key of an object entry: the key value's plain text.
[[nodiscard]] std::string object_key_text(const sql::Value& key);

}  // namespace qlr::engine::api
