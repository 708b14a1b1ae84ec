// The VeldrinQL lexer: cuts a query text into tokens, one per call, on
// demand. It decides nothing about literals: digits, quotes, `/` and `{` are
// first tokens whose rest a compound lexer reads once the parser knows what
// it expects. Problems come back as `Invalid` tokens whose error waits in the
// error slot for the parser to take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/syn/numeric.h"
#include "engine/syn/reader.h"
#include "engine/syn/syntax_error.h"
#include "engine/syn/token.h"
#include "platform/result.h"

namespace qlr::platform {
class Uuid;
}
namespace qlr::engine::sql {
class Datetime;
struct Regex;
}  // namespace qlr::engine::sql

namespace qlr::engine::syn {

template <class T>
struct CompoundToken {
  T value;
  Span span;  // from the start token's first byte to the literal's last
};

struct Unit {};

// The value of a number literal's text (sign, digits with separators,
// fraction, exponent and suffix as the lexer read them) of the given kind;
// failures are labelled with `span`.
Result<sql::Number, SyntaxError> number_from_text(std::string_view text, NumberKind kind, Span span);


class Lexer {
 public:
  template <class T>
  using Res = Result<T, SyntaxError>;
  template <class T>
  using CompoundLexer = Res<T> (Lexer::*)(Token start);

  // The source must be shorter than 2^32 bytes: spans are 32-bit, and the
  // entry points refuse longer texts before a lexer is made.
  explicit Lexer(std::string_view source) : reader_(source) {}

  [[nodiscard]] Token next_token();

  // Reads one character, which must be `expected`; it stays consumed either way.
  Res<Unit> expect(char32_t expected);
  // Stops the process for spans outside the source.
  [[nodiscard]] std::string_view span_str(Span span) const;

  std::optional<std::string> take_name() { return std::exchange(name_, std::nullopt); }
  std::optional<SyntaxError> take_error() { return std::exchange(error_, std::nullopt); }
  [[nodiscard]] bool has_error() const { return error_.has_value(); }

  // Re-lexing from an earlier offset: cursor and token start both move there.
  void backup_to(uint32_t offset);
  [[nodiscard]] uint32_t token_start() const { return token_start_; }
  [[nodiscard]] uint64_t cursor() const { return reader_.offset(); }
  [[nodiscard]] std::string_view source() const { return reader_.source(); }
  Reader& reader() { return reader_; }

  // The compound step: `start` must be the token lexed last.
  template <class T>
  Res<CompoundToken<T>> lex_compound(Token start, CompoundLexer<T> lexer) {
    begin_compound(start);
    auto value = (this->*lexer)(start);
    if (!value) return std::unexpected(std::move(value).error());
    return CompoundToken<T>{std::move(*value), finish_compound(start)};
  }

  // Compound lexers: run through lex_compound with their start token.
  Res<Unit> lex_js_body(Token start);            // OpenDelim Brace
  Res<platform::Uuid> lex_uuid(Token start);     // Qoute Uuid / UuidDouble
  Res<sql::Regex> lex_regex(Token start);        // ForwardSlash
  Res<std::string> lex_strand(Token start);      // Qoute Plain / PlainDouble
  Res<sql::Datetime> lex_datetime(Token start);  // Qoute DateTime / DateTimeDouble
  // Sign (+/-) or Digits starts.
  Res<sql::Number> lex_number(Token start);
  Res<NumberKind> lex_number_kind(Token start);
  Res<NumericKind> lex_numeric_kind(Token start);
  Res<Numeric> lex_numeric(Token start);
  Res<uint8_t> lex_u8(Token start);
  Res<uint16_t> lex_u16(Token start);
  Res<uint32_t> lex_u32(Token start);
  Res<uint64_t> lex_u64(Token start);
  Res<float> lex_f32(Token start);
  Res<double> lex_f64(Token start);
  Res<sql::Duration> lex_duration(Token start);  // Digits only

  // A bare datetime text at the cursor; reads nothing after it.
  Res<sql::Datetime> lex_datetime_text();

 private:
  Token finish(TokenKind kind);
  Token invalid(SyntaxError error);
  Span span_from(uint64_t start) const;
  SyntaxError utf8_error(CharError e) const;

  Token lex_whitespace();
  Token lex_line_comment();
  Token lex_block_comment();
  Token lex_ident_from(uint8_t first);
  Token lex_param();
  Token lex_escaped_ident(char32_t close, bool param, uint64_t open_offset);
  Token lex_operator_byte(uint8_t byte);
  Token lex_non_ascii(uint8_t lead);

  void begin_compound(Token start);
  Span finish_compound(Token start);

  Res<Unit> lex_digits(uint64_t error_start);
  Res<uint64_t> lex_unsigned(Token start, uint64_t max);
  Res<double> lex_float(Token start, bool single);
  Res<Unit> lex_strand_escape(char quote);
  Res<uint16_t> lex_unicode_escape_digits();
  Res<uint32_t> lex_datetime_digits(unsigned count, uint32_t lo, uint32_t hi);

  Reader reader_;
  std::string scratch_;
  std::optional<std::string> name_;
  std::optional<SyntaxError> error_;
  uint32_t token_start_ = 0;
};

}  // namespace qlr::engine::syn
