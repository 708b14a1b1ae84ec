#include "engine/api/body_text.h"

#include "engine/sql/value/convert.h"

namespace qlr::engine::api {

std::optional<sql::Uuid> parse_uuid_text(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  else if (text.size() == 45 && text.starts_with("urn:uuid:")) text = text.substr(9);
  if (text.size() != 32 && text.size() != 36) return std::nullopt;
  return sql::Uuid::parse(text);
}

std::string object_key_text(const sql::Value& key) { return sql::to_plain_text(key); }

}  // namespace qlr::engine::api
