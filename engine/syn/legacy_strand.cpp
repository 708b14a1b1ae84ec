#include "engine/syn/legacy_strand.h"

#include <cstdint>
#include <limits>

#include "engine/sql/thing.h"
#include "engine/syn/parser.h"

namespace qlr::engine::syn {

std::optional<sql::Value> reparse_legacy_strand(std::string_view text) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  {
    Parser parser(text, ParserSettings{});
    auto thing = parser.parse_record_id();
    if (thing && parser.peek_token().is(TokenTag::Eof)) return sql::Value(std::move(*thing));
  }
  {
    // The datetime text is bare here: the quoted `d"..."` form would never
    // be inside a strand, so reading only that form would never match.
    Lexer lexer(text);
    auto dt = lexer.lex_datetime_text();
    if (dt && lexer.cursor() == text.size()) return sql::Value(*dt);
  }
  if (auto uuid = platform::Uuid::parse(text)) return sql::Value(*uuid);
  return std::nullopt;
}

}  // namespace qlr::engine::syn
