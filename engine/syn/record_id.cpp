// Record ids, their keys and key ranges.
#include <charconv>
#include <cstdint>
#include <utility>

#include "engine/sql/value/thing.h"
#include "engine/syn/parser.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {
namespace {

bool is_ident_like(TokenKind k) { return k.is(TokenTag::Identifier) || k.is_reserved_word(); }

// Digits that fit a signed 64-bit integer become a number key, others stay text.
sql::Id digits_key(std::string_view digits) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc() && end == digits.data() + digits.size()) return sql::Id(n);
  return sql::Id::string(std::string(digits));
}

// Whether the character at `at` would join the digits before it: a letter, a
// character beyond ASCII, or a fraction.
bool touches_digits(std::string_view source, uint64_t at) {
  if (at >= source.size()) return false;
  const unsigned char c = static_cast<unsigned char>(source[at]);
  const auto digit = [](unsigned char d) { return d >= '0' && d <= '9'; };
  if (c == '.') return at + 1 < source.size() && digit(static_cast<unsigned char>(source[at + 1]));
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool starts_record_id_key(TokenKind k) {
  switch (k.tag) {
    case TokenTag::Keyword: case TokenTag::Algorithm: case TokenTag::Language:
    case TokenTag::Distance: case TokenTag::VectorType: case TokenTag::Identifier:
    case TokenTag::Digits:
      return true;
    case TokenTag::Operator:
      return k.is_operator(TokenOperator::Add) || k.is_operator(TokenOperator::Subtract);
    case TokenTag::OpenDelim:
      return k.as_delim() != Delim::Paren;
    case TokenTag::Qoute:
      switch (k.as_quote()) {
        case QuoteKind::Plain: case QuoteKind::PlainDouble: case QuoteKind::Uuid:
        case QuoteKind::UuidDouble:
          return true;
        default:
          return false;
      }
    case TokenTag::Glued:
      return k.as_glued() == Glued::Strand || k.as_glued() == Glued::Uuid;
    default:
      return false;
  }
}

Parser::Res<sql::Thing> Parser::parse_record_id() {
  auto table = QLR_TRY(parse_ident_token());
  return parse_record_id_from_table(std::move(table));
}

Parser::Res<sql::Thing> Parser::parse_record_id_from_table(std::string table) {
  QLR_TRY(expect_token(kColon));
  auto key = QLR_TRY(parse_record_id_key());
  return sql::Thing{std::move(table), std::move(key)};
}

Parser::Res<sql::Id> Parser::parse_plus_key() {
  Token plus = pop_peeked_token();
  Token digits = peek_whitespace();
  if (!digits.is(TokenTag::Digits)) {
    if (!digits.is(TokenTag::Eof) && !digits.is(TokenTag::Invalid)) pop_peeked_token();
    return fail(unexpected(digits, "an integer"));
  }
  pop_peeked_token();
  Token behind = peek_whitespace();
  if (behind.is(TokenTag::Dot))
    return fail(SyntaxError("Unexpected token `.`, expected an integer")
                    .with_labeled_span(behind.span, MessageKind::Error,
                                       "Numeric Record-id keys can only be integers"));
  if (is_ident_like(behind.kind))
    return fail(SyntaxError("Unexpected token `" + std::string(behind.kind.as_str()) +
                            "` expected an integer")
                    .with_span(plus.span.covering(behind.span)));
  return digits_key(span_str(digits.span));
}

Parser::Res<sql::Id> Parser::parse_minus_key() {
  pop_peeked_token();
  Token digits = peek_token();
  if (!digits.is(TokenTag::Digits)) return fail(unexpected(digits, "a number"));
  pop_peeked_token();
  std::string text(span_str(digits.span));
  auto magnitude = lex_compound(digits, &Lexer::lex_u64);
  // Only digits beyond 64 bits make a text key. A letter, another
  // character or a fraction touching them is refused with the lexer's
  // error: read as the digits alone, the key would lose the rest of itself.
  if (!magnitude && touches_digits(lexer_.source(), digits.span.end())) return fail(std::move(magnitude).error());
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (magnitude && magnitude->value <= kMinMagnitude) {
    // Negating in unsigned arithmetic reaches INT64_MIN without overflow.
    return sql::Id(static_cast<int64_t>(uint64_t{0} - magnitude->value));
  }
  return sql::Id::string("-" + text);
}

Parser::Res<sql::Id> Parser::parse_record_id_key() {
  Token t = peek_whitespace();
  switch (t.kind.tag) {
    case TokenTag::Keyword: {
      Keyword k = t.kind.as_keyword();
      if (k != Keyword::Rand && k != Keyword::Ulid && k != Keyword::Uuid) break;
      pop_peeked_token();
      if (eat_token(TokenKind::open(Delim::Paren))) {
        QLR_TRY(expect_token(TokenKind::close(Delim::Paren)));
        return sql::Id(k == Keyword::Rand ? sql::Gen::Rand
                       : k == Keyword::Ulid ? sql::Gen::Ulid
                                            : sql::Gen::Uuid);
      }
      return sql::Id::string(std::string(span_str(t.span)));
    }
    case TokenTag::OpenDelim:
      if (t.kind.as_delim() == Delim::Bracket) {
        pop_peeked_token();
        // The elements of an array or object key are expressions (t:[1 + 1]),
        // computed when the record id is evaluated.
        bool before = std::exchange(members_are_expressions_, true);
        auto array = parse_array(t.span);
        members_are_expressions_ = before;
        if (!array) return fail(std::move(array).error());
        return sql::Id(std::move(array->as_array_mut()));
      }
      if (t.kind.as_delim() == Delim::Brace) {
        pop_peeked_token();
        if (settings_.object_depth == 0)
          return fail(SyntaxError("Exceeded query recursion depth limit").with_span(t.span));
        auto guard = QLR_TRY(enter_object_depth());
        bool before = std::exchange(members_are_expressions_, true);
        auto object = parse_object_from_map(sql::Object(), t.span);
        members_are_expressions_ = before;
        if (!object) return fail(std::move(object).error());
        return sql::Id(std::move(object->as_object_mut()));
      }
      break;
    case TokenTag::Qoute:
      if (t.kind.as_quote() == QuoteKind::Uuid || t.kind.as_quote() == QuoteKind::UuidDouble)
        return sql::Id(QLR_TRY(parse_uuid_token()));
      break;
    case TokenTag::Digits: {
      Token behind = peek_token_at(1);
      if (!settings_.flexible_record_ids || !is_ident_like(behind.kind)) {
        pop_peeked_token();
        return digits_key(span_str(t.span));
      }
      return sql::Id::string(QLR_TRY(parse_flexible_ident()));
    }
    case TokenTag::Operator:
      if (t.kind.is_operator(TokenOperator::Add)) return parse_plus_key();
      if (t.kind.is_operator(TokenOperator::Subtract)) return parse_minus_key();
      break;
    case TokenTag::Glued: {
      if (settings_.flexible_record_ids && t.kind.as_glued() == Glued::Duration) {
        pop_peeked_token();
        take_glued(Glued::Duration);
        std::string_view text = span_str(t.span);
        for (char c : text)
          if (static_cast<unsigned char>(c) >= 0x80)
            return fail(SyntaxError("Unexpected token `" + std::string(t.kind.as_str()) +
                                    "`, expected a identifier")
                            .with_span(t.span));
        return sql::Id::string(std::string(text));
      }
      // The parsers glue only where no key can follow; input that still gets
      // here is refused instead of stopping the process.
      return fail(SyntaxError(
                      "Glueing tokens used in parsing a record id would result in inproper parsing")
                      .with_span(t.span));
    }
    default:
      break;
  }
  if (settings_.flexible_record_ids) return sql::Id::string(QLR_TRY(parse_flexible_ident()));
  return sql::Id::string(QLR_TRY(parse_ident_token()));
}

Parser::Res<sql::Thing> Parser::parse_range_end(std::string table, uint8_t beg_kind, sql::Id beg) {
  sql::IdRange range;
  range.beg_kind = static_cast<sql::BoundKind>(beg_kind);
  range.beg = std::move(beg);
  if (eat_whitespace(TokenKind::op(TokenOperator::Equal))) {
    range.end_kind = sql::BoundKind::Included;
    range.end = QLR_TRY(parse_record_id_key());
  } else if (starts_record_id_key(peek_whitespace().kind)) {
    range.end_kind = sql::BoundKind::Excluded;
    range.end = QLR_TRY(parse_record_id_key());
  }
  return sql::Thing{std::move(table), sql::Id(std::move(range))};
}

Parser::Res<sql::Thing> Parser::parse_record_id_or_range(std::string table) {
  Token colon = next_whitespace();
  if (colon.kind != kColon) return fail(unexpected(colon, ":"));
  Token t = peek_whitespace();
  if (t.kind == kDotDot) {
    pop_peeked_token();
    return parse_range_end(std::move(table), uint8_t(sql::BoundKind::Unbounded), sql::Id());
  }
  if (starts_record_id_key(t.kind)) {
    auto key = QLR_TRY(parse_record_id_key());
    bool excluded = eat_whitespace(TokenKind(TokenTag::RightChefron));
    if (eat_whitespace(kDotDot))
      return parse_range_end(std::move(table),
                             uint8_t(excluded ? sql::BoundKind::Excluded : sql::BoundKind::Included),
                             std::move(key));
    if (excluded) return fail(unexpected(peek_whitespace(), "the range operator `..`"));
    return sql::Thing{std::move(table), std::move(key)};
  }
  if (t.is(TokenTag::Parameter)) {
    QLR_TRY(parse_param_token());
    std::string param(span_str(t.span));
    return fail(SyntaxError("Unexpected token `$param` expected a record-id key")
                    .with_labeled_span(t.span, MessageKind::Error,
                                       "Record-id's can be create from a param with `type::thing(\"" +
                                           table + "\"," + param + ")`"));
  }
  if (!t.is(TokenTag::Eof) && !t.is(TokenTag::Invalid)) pop_peeked_token();
  return fail(unexpected(t, "a record-id key"));
}

Parser::Res<sql::Thing> Parser::parse_record_string(bool double_quoted) {
  auto thing = QLR_TRY(parse_record_id());
  TokenKind close = TokenKind::quote(double_quoted ? QuoteKind::PlainDouble : QuoteKind::Plain);
  // A look-ahead of the key parser may already have passed over whitespace;
  // the quote must still touch the key.
  uint64_t key_end = last_span_.end();
  Token t = next_whitespace();
  if (t.kind == close && t.span.offset == key_end) return thing;
  if (t.kind == close)
    return fail(SyntaxError("Unexpected whitespace, expected token " +
                            std::string(close.as_str()) + " to continue")
                    .with_span(t.span));
  return fail(unexpected(t, close.as_str()));
}

}  // namespace qlr::engine::syn
