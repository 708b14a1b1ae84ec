#include "engine/syn/legacy_strand.h"

#include <cstdint>
#include <limits>

#include "engine/sql/value/thing.h"
#include "engine/syn/parser.h"

namespace qlr::engine::syn {

std::optional<sql::Value> reparse_legacy_strand(std::string_view text) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  {
    Parser parser(text, ParserSettings{});
    auto thing = parser.parse_record_id();
    if (thing && parser.peek_token().is(TokenTag::Eof)) return sql::Value(std::move(*thing));
  }
  // Datetimes and uuids are re-read only in their literal token forms
  // (d'...', u'...'): a bare text such as '2024-01-01' stays a string.
  // Each reading must still take the whole text, so nothing is dropped.
  {
    Parser parser(text, ParserSettings{});
    auto dt = parser.parse_datetime_token();
    if (dt && parser.peek_token().is(TokenTag::Eof)) return sql::Value(*dt);
  }
  {
    Parser parser(text, ParserSettings{});
    auto uuid = parser.parse_uuid_token();
    if (uuid && parser.peek_token().is(TokenTag::Eof)) return sql::Value(*uuid);
  }
  return std::nullopt;
}

}  // namespace qlr::engine::syn
