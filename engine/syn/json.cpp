// Inert JSON-like values. The nesting of arrays and objects is kept on an
// explicit stack, so the parse itself never deepens the thread's stack; the
// nesting still draws on the object budget, because values are copied,
// compared and destroyed recursively and an unbounded depth would exhaust
// the stack there.
#include <cstdint>
#include <vector>

#include "engine/sql/value/thing.h"
#include "engine/syn/legacy_strand.h"
#include "engine/syn/parser.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {
namespace {

struct Level {
  bool is_array = true;
  Span open;
  sql::Array array;
  sql::Object object;
  std::string key;  // of the member being read
};

}  // namespace

Parser::Res<sql::Value> Parser::parse_json() {
  std::vector<Level> levels;
  struct Restore {
    uint64_t* counter;
    uint64_t saved;
    ~Restore() { *counter = saved; }
  } restore{&settings_.object_depth, settings_.object_depth};
  // Reads a key and its `:` for the innermost object.
  auto read_member_key = [&]() -> Res<Unit> {
    levels.back().key = QLR_TRY(parse_object_key());
    QLR_TRY(expect_token(kColon));
    return Unit{};
  };

  while (true) {
    sql::Value value;
    Token t = peek_token();
    if (t.kind == kOpenBracket || t.kind == kOpenBrace) {
      pop_peeked_token();
      if (settings_.object_depth == 0)
        return fail(SyntaxError("Exceeded query recursion depth limit").with_span(t.span));
      bool is_array = t.kind == kOpenBracket;
      if (eat_token(is_array ? kCloseBracket : kCloseBrace)) {
        value = is_array ? sql::Value(sql::Array()) : sql::Value(sql::Object());
      } else {
        --settings_.object_depth;
        levels.push_back(Level{is_array, t.span, {}, {}, {}});
        if (!is_array) QLR_TRY(read_member_key());
        continue;
      }
    } else if (t.kind.is_keyword(Keyword::True) || t.kind.is_keyword(Keyword::False)) {
      pop_peeked_token();
      value = sql::Value(t.kind.is_keyword(Keyword::True));
    } else if (t.kind.is_keyword(Keyword::Null)) {
      pop_peeked_token();
      value = sql::Value::null();
    } else if (t.is(TokenTag::Digits) || t.kind.is_operator(TokenOperator::Add) ||
               t.kind.is_operator(TokenOperator::Subtract)) {
      pop_peeked_token();
      auto n = QLR_TRY(lex_compound(t, &Lexer::lex_numeric)).value;
      if (auto* d = std::get_if<sql::Duration>(&n)) {
        value = sql::Value(*d);
      } else {
        value = sql::Value(std::get<sql::Number>(std::move(n)));
      }
    } else if (t.kind == TokenKind::quote(QuoteKind::Plain) ||
               t.kind == TokenKind::quote(QuoteKind::PlainDouble)) {
      auto text = QLR_TRY(parse_strand_token());
      std::optional<sql::Value> legacy;
      if (settings_.legacy_strands) legacy = reparse_legacy_strand(text);
      value = legacy ? std::move(*legacy) : sql::Value::strand(std::move(text));
    } else if (t.kind == TokenKind::glued(Glued::Duration)) {
      value = sql::Value(QLR_TRY(parse_duration_token()));
    } else if (t.kind == TokenKind::glued(Glued::Strand)) {
      value = sql::Value::strand(QLR_TRY(parse_strand_token()));
    } else {
      auto table = QLR_TRY(parse_ident_token());
      value = sql::Value(QLR_TRY(parse_record_id_from_table(std::move(table))));
    }

    // Hand the finished value to the levels it completes.
    while (true) {
      if (levels.empty()) return value;
      Level& level = levels.back();
      if (level.is_array) {
        level.array.push_back(std::move(value));
      } else {
        level.object.insert(std::move(level.key), std::move(value));
      }
      TokenKind close = level.is_array ? kCloseBracket : kCloseBrace;
      bool more = false;
      if (eat_token(kComma)) {
        more = !eat_token(close);
      } else {
        QLR_TRY(expect_closing_delimiter(close, level.open));
      }
      if (more) {
        if (!level.is_array) QLR_TRY(read_member_key());
        break;
      }
      value = level.is_array ? sql::Value(std::move(level.array)) : sql::Value(std::move(level.object));
      levels.pop_back();
      ++settings_.object_depth;
    }
  }
}

}  // namespace qlr::engine::syn
