/*
 * Turns raw lexer tokens into a small look-ahead buffer and reads single values and restricted
 * field paths from it. Control usually runs from a peek, which fills the buffer, to a pop, which
 * records the span for later errors, and then to a compound lexer that rereads the text behind the
 * start token. The buffer, the lexer cursor and the one-value glue slot must stay in step, so
 * whatever rereads text first drops the tokens peeked beyond it. Most readers peek before they
 * consume, so a wrong token stays in the buffer when they fail.
 */
#include "engine/syn/parser.h"

#include <cstdio>
#include <cstdlib>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/regex.h"
#include "platform/stack.h"

namespace qlr::engine::syn {
namespace {

// Reserved for calls made in an order the parser does not allow, such as a pop without a peek. Bad
// query text is reported through `fail` with a SyntaxError instead.
[[noreturn]] void stop_parsing(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

bool is_sign(TokenKind k) {
  return k.is_operator(TokenOperator::Add) || k.is_operator(TokenOperator::Subtract);
}

}  // namespace

// The parser works on its own copy of the settings, because the depth limits in it count down and
// up again during the parse.
Parser::Parser(std::string_view source, ParserSettings settings)
    : lexer_(source), settings_(settings) {}

// The front of the buffer may be whitespace if a raw peek put it there.
Span Parser::recent_span() const {
  if (auto t = token_buffer_.first()) return t->span;
  return last_span_;
}

Token Parser::lex_significant() {
  while (true) {
    Token t = lexer_.next_token();
    if (!t.is(TokenTag::WhiteSpace)) return t;
  }
}

// Whitespace ahead of the token is dropped for good, both from the buffer and while lexing. A
// later peek_whitespace therefore returns the significant token and can no longer tell whether
// there was a gap, so code that cares about touching tokens must make the raw peek first.
Token Parser::peek_token() {
  while (auto t = token_buffer_.first()) {
    if (!t->is(TokenTag::WhiteSpace)) return *t;
    token_buffer_.pop_front();
  }
  Token t = lex_significant();
  token_buffer_.push_back(t);
  return t;
}

Token Parser::peek_whitespace() {
  if (auto t = token_buffer_.first()) return *t;
  Token t = lexer_.next_token();
  token_buffer_.push_back(t);
  return t;
}

// Counts raw tokens from the front of the buffer, with 0 as the next one. After peek_token on `-
// 5`, position 1 is the whitespace, while on `-5` it is the digits, which is how callers test that
// two tokens touch.
Token Parser::peek_token_at(uint8_t n) {
  while (token_buffer_.len() <= n) token_buffer_.push_back(lexer_.next_token());
  return *token_buffer_.at(n);
}

// New entries come from lex_significant, so whitespace behind the first token is skipped here,
// unlike in peek_token_at.
Token Parser::peek_second_token() {
  while (token_buffer_.len() < 2) token_buffer_.push_back(lex_significant());
  return *token_buffer_.at(1);
}

// Needs a peek first. It takes the front token as it is, so after peek_token that is a significant
// token and after peek_whitespace it may be whitespace.
Token Parser::pop_peeked_token() {
  auto t = token_buffer_.pop_front();
  if (!t) stop_parsing("pop_peeked_token called without a peeked token");
  last_span_ = t->span;
  return *t;
}

Token Parser::next_token() {
  while (true) {
    auto t = token_buffer_.pop_front();
    Token tok = t ? *t : lexer_.next_token();
    // Skipped whitespace leaves last_span_ alone, so errors keep pointing at the last significant
    // token.
    if (tok.is(TokenTag::WhiteSpace)) continue;
    last_span_ = tok.span;
    return tok;
  }
}

Token Parser::next_whitespace() {
  auto t = token_buffer_.pop_front();
  Token tok = t ? *t : lexer_.next_token();
  last_span_ = tok.span;
  return tok;
}

bool Parser::eat_token(TokenKind kind) {
  if (peek_token().kind != kind) return false;
  pop_peeked_token();
  return true;
}

bool Parser::eat_whitespace(TokenKind kind) {
  if (peek_whitespace().kind != kind) return false;
  pop_peeked_token();
  return true;
}

// A mismatch leaves the found token in the buffer, whereas expect_token consumes the token even
// when it is the wrong one.
Parser::Res<Unit> Parser::expect_closing_delimiter(TokenKind close, Span open) {
  Token t = peek_token();
  if (t.kind == close) {
    pop_peeked_token();
    return Unit{};
  }
  return fail(SyntaxError("Unexpected token `" + std::string(t.kind.as_str()) +
                          "` expected delimiter `" + std::string(close.as_str()) + "`")
                  .with_span(t.span)
                  .with_labeled_span(open, MessageKind::Error, "expected this delimiter to close"));
}

// Taking the error empties the lexer's slot, so a second call for the same Invalid token would
// stop the process.
SyntaxError Parser::take_lexer_error() {
  auto e = lexer_.take_error();
  if (!e) stop_parsing("Invalid token without a pending lexer error");
  return std::move(*e);
}

// Not a pure message builder: for an Invalid token it takes the pending lexer error, so call it
// once per failure and return the result.
SyntaxError Parser::unexpected(Token found, std::string_view expected) {
  switch (found.kind.tag) {
    case TokenTag::Invalid:
      return take_lexer_error();
    case TokenTag::WhiteSpace:
      return SyntaxError("Unexpected whitespace, expected token " + std::string(expected) +
                         " to continue")
          .with_span(found.span);
    // This is the one case marked as end of input, which keeps a text that stops too early
    // distinct from one that is wrong in the middle.
    case TokenTag::Eof:
      return SyntaxError("Unexpected end of file, expected " + std::string(expected))
          .with_span(found.span)
          .with_end_of_input();
    default:
      return SyntaxError("Unexpected token `" + std::string(found.kind.as_str()) + "`, expected " +
                         std::string(expected))
          .with_span(found.span);
  }
}

Parser::Res<Token> Parser::expect_token(TokenKind kind) {
  Token t = next_token();
  if (t.kind == kind) return t;
  return fail(unexpected(t, kind.as_str()));
}

// Puts the lexer directly behind `start`. With `12h`, if `h` was already peeked behind the digits
// at 0..2, the buffer is cleared and the cursor goes back to 2, so the compound lexer sees the `h`
// again. When nothing was lexed past `start`, both tests fail and no work is done. The buffer is
// empty afterwards in either case.
void Parser::rewind_after(Token start) {
  // Tokens lexed while peeking past the start token are dropped; the text
  // behind it is read again as part of the literal.
  if (!token_buffer_.empty() || lexer_.token_start() != start.span.end()) {
    token_buffer_.clear();
    lexer_.backup_to(static_cast<uint32_t>(start.span.end()));
  }
}

GluedValue Parser::take_glued(Glued kind) {
  if (glued_value_.index() != static_cast<size_t>(kind) + 1)
    stop_parsing("Glued value was already taken, while the glue token still in the token buffer.");
  // Leaving the slot empty makes a second take of the same token stop the process instead of
  // yielding an old value.
  return std::exchange(glued_value_, std::monostate{});
}

// Replaces the start token at the front of the buffer with one Glued token spanning the whole
// literal, and parks its value in glued_value_. There is a single slot, so a glued token has to be
// consumed through its reader before another literal is glued. Lexing the literal leaves the
// buffer empty, so the final peek reads on from the literal's end.
Parser::Res<Token> Parser::glue_and_peek_second() {
  Token t = peek_token();
  switch (t.kind.tag) {
    case TokenTag::Operator: {
      if (!is_sign(t.kind)) break;
      // The raw peek makes the sign part of the number only when the digits touch it: `-5` is
      // glued, `- 5` is not.
      Token behind = peek_token_at(1);
      if (!behind.is(TokenTag::Digits)) return t;
      // The sign is still buffered here, so clearing removes it together with the digits. The
      // cursor then returns to the first digit, which is also the sign's end, and the compound
      // lexer starts from the sign. For `-5` the glued span is 0..2.
      token_buffer_.clear();
      lexer_.backup_to(behind.span.offset);
      // Stands in for pop_peeked_token, which this branch bypasses by clearing the buffer.
      last_span_ = t.span;
      auto kind = QLR_TRY(lexer_.lex_compound(t, &Lexer::lex_numeric_kind));
      if (auto* d = std::get_if<sql::Duration>(&kind.value)) {
        glued_value_ = *d;
        token_buffer_.push_front(Token{TokenKind::glued(Glued::Duration), kind.span});
      } else {
        // The span pushed with this kind must cover the sign and the suffix, because
        // parse_number_token rebuilds the value from exactly that text.
        glued_value_ = std::get<NumberKind>(kind.value);
        token_buffer_.push_front(Token{TokenKind::glued(Glued::Number), kind.span});
      }
      break;
    }
    case TokenTag::Digits: {
      pop_peeked_token();
      auto kind = QLR_TRY(lex_compound(t, &Lexer::lex_numeric_kind));
      if (auto* d = std::get_if<sql::Duration>(&kind.value)) {
        glued_value_ = *d;
        token_buffer_.push_front(Token{TokenKind::glued(Glued::Duration), kind.span});
      } else {
        glued_value_ = std::get<NumberKind>(kind.value);
        token_buffer_.push_front(Token{TokenKind::glued(Glued::Number), kind.span});
      }
      break;
    }
    case TokenTag::Qoute:
      switch (t.kind.as_quote()) {
        case QuoteKind::Plain:
        case QuoteKind::PlainDouble: {
          pop_peeked_token();
          auto s = QLR_TRY(lex_compound(t, &Lexer::lex_strand));
          glued_value_ = std::move(s.value);
          token_buffer_.push_front(Token{TokenKind::glued(Glued::Strand), s.span});
          break;
        }
        case QuoteKind::Uuid:
        case QuoteKind::UuidDouble: {
          pop_peeked_token();
          auto u = QLR_TRY(lex_compound(t, &Lexer::lex_uuid));
          glued_value_ = u.value;
          token_buffer_.push_front(Token{TokenKind::glued(Glued::Uuid), u.span});
          break;
        }
        case QuoteKind::DateTime:
        case QuoteKind::DateTimeDouble: {
          pop_peeked_token();
          auto d = QLR_TRY(lex_compound(t, &Lexer::lex_datetime));
          glued_value_ = d.value;
          token_buffer_.push_front(Token{TokenKind::glued(Glued::Datetime), d.span});
          break;
        }
        // Record strings are not glued: the opening quote stays in front, and the token returned
        // is the first one inside the string.
        case QuoteKind::RecordId:
        case QuoteKind::RecordIdDouble:
          break;
      }
      break;
    default:
      break;
  }
  return peek_second_token();
}

// The limit is the number of guards that may be alive at once: with 20, twenty nested entries
// succeed and the next one fails. Low stack space fails the same way even if units remain. The
// guard points into settings_, so it must be kept in a local for the whole nested parse and must
// not outlive the parser.
Parser::Res<Parser::DepthGuard> Parser::enter_query_depth() {
  if (settings_.query_depth == 0 || platform::stack_low())
    return fail(SyntaxError("Exceeded query recursion depth limit").with_span(last_span_));
  --settings_.query_depth;
  return DepthGuard(&settings_.query_depth);
}

// Works like enter_query_depth but on its own counter, so nested objects and arrays do not use up
// the statement limit.
Parser::Res<Parser::DepthGuard> Parser::enter_object_depth() {
  if (settings_.object_depth == 0 || platform::stack_low())
    return fail(SyntaxError("Exceeded query recursion depth limit").with_span(last_span_));
  --settings_.object_depth;
  return DepthGuard(&settings_.object_depth);
}

Parser::Res<std::string> Parser::parse_ident_token() {
  Token t = peek_token();
  if (t.is(TokenTag::Identifier)) {
    pop_peeked_token();
    // The token carries no text; the name waits in the lexer's single slot and is moved out here.
    auto name = lexer_.take_name();
    if (!name) stop_parsing("Identifier token without a name");
    return std::move(*name);
  }
  // Reserved words are accepted as names, taken from the source with the spelling the query used.
  if (t.kind.is_reserved_word()) {
    pop_peeked_token();
    return std::string(span_str(t.span));
  }
  return fail(unexpected(t, "an identifier"));
}

Parser::Res<std::string> Parser::parse_param_token() {
  Token t = peek_token();
  if (!t.is(TokenTag::Parameter)) return fail(unexpected(t, "a parameter"));
  pop_peeked_token();
  auto name = lexer_.take_name();
  if (!name) stop_parsing("Parameter token without a name");
  return std::move(*name);
}

Parser::Res<sql::Regex> Parser::parse_regex_token() {
  Token t = peek_token();
  if (!t.is(TokenTag::ForwardSlash)) return fail(unexpected(t, "a regex"));
  pop_peeked_token();
  auto r = QLR_TRY(lex_compound(t, &Lexer::lex_regex));
  return std::move(r.value);
}

// Accepts both forms a datetime can have here: the opening quote, whose rest is lexed now, or a
// token that glue_and_peek_second has already turned into a value.
Parser::Res<sql::Datetime> Parser::parse_datetime_token() {
  Token t = peek_token();
  if (t.kind == TokenKind::quote(QuoteKind::DateTime) ||
      t.kind == TokenKind::quote(QuoteKind::DateTimeDouble)) {
    pop_peeked_token();
    return QLR_TRY(lex_compound(t, &Lexer::lex_datetime)).value;
  }
  if (t.kind == TokenKind::glued(Glued::Datetime)) {
    pop_peeked_token();
    return std::get<sql::Datetime>(take_glued(Glued::Datetime));
  }
  return fail(unexpected(t, "a datetime"));
}

// Raw digits are lexed as a duration at once. Text that was glued as a number, such as `5` without
// a unit, is refused.
Parser::Res<sql::Duration> Parser::parse_duration_token() {
  Token t = peek_token();
  if (t.is(TokenTag::Digits)) {
    pop_peeked_token();
    return QLR_TRY(lex_compound(t, &Lexer::lex_duration)).value;
  }
  if (t.kind == TokenKind::glued(Glued::Duration)) {
    pop_peeked_token();
    return std::get<sql::Duration>(take_glued(Glued::Duration));
  }
  return fail(unexpected(t, "a duration"));
}

Parser::Res<Language> Parser::parse_language_token() {
  Token t = peek_token();
  if (t.is(TokenTag::Language)) {
    pop_peeked_token();
    return t.kind.as_language();
  }
  // NO is a keyword, so the word table cannot list it for Norwegian.
  if (t.kind.is_keyword(Keyword::No)) {
    pop_peeked_token();
    return Language::Norwegian;
  }
  return fail(unexpected(t, "a language"));
}

Parser::Res<std::string> Parser::parse_strand_token() {
  Token t = peek_token();
  if (t.kind == TokenKind::quote(QuoteKind::Plain) ||
      t.kind == TokenKind::quote(QuoteKind::PlainDouble)) {
    pop_peeked_token();
    return std::move(QLR_TRY(lex_compound(t, &Lexer::lex_strand)).value);
  }
  if (t.kind == TokenKind::glued(Glued::Strand)) {
    pop_peeked_token();
    return std::get<std::string>(take_glued(Glued::Strand));
  }
  return fail(unexpected(t, "a strand"));
}

Parser::Res<sql::Number> Parser::parse_number_token() {
  Token t = peek_token();
  if (t.is(TokenTag::Digits) || is_sign(t.kind)) {
    pop_peeked_token();
    return std::move(QLR_TRY(lex_compound(t, &Lexer::lex_number)).value);
  }
  if (t.kind == TokenKind::glued(Glued::Number)) {
    pop_peeked_token();
    auto kind = std::get<NumberKind>(take_glued(Glued::Number));
    // The glue slot held just the kind, so failures can still arise here, and they are labelled
    // with the literal's span.
    return number_from_text(span_str(t.span), kind, t.span);
  }
  return fail(unexpected(t, "a number"));
}

// Shared by the unsigned readers, with `compound` setting the width. A leading `+` is allowed and
// a leading `-` gets its own message. Glued numbers are not accepted, so callers must not run the
// glue step on this token first.
template <class T>
Parser::Res<T> Parser::unsigned_token(Lexer::CompoundLexer<T> compound) {
  Token t = peek_token();
  if (t.kind.is_operator(TokenOperator::Subtract))
    return fail(SyntaxError("Unexpected token `-`")
                    .with_labeled_span(t.span, MessageKind::Error,
                                       "Only positive integers allowed here"));
  if (t.is(TokenTag::Digits) || t.kind.is_operator(TokenOperator::Add)) {
    pop_peeked_token();
    return QLR_TRY(lex_compound(t, compound)).value;
  }
  return fail(unexpected(t, "an unsigned integer"));
}

Parser::Res<uint8_t> Parser::parse_u8_token() { return unsigned_token(&Lexer::lex_u8); }
Parser::Res<uint16_t> Parser::parse_u16_token() { return unsigned_token(&Lexer::lex_u16); }
Parser::Res<uint32_t> Parser::parse_unsigned_token() { return unsigned_token(&Lexer::lex_u32); }
Parser::Res<uint64_t> Parser::parse_u64_token() { return unsigned_token(&Lexer::lex_u64); }

// Takes raw digits or a sign; like the unsigned readers, it does not accept a glued number.
Parser::Res<float> Parser::parse_f32_token() {
  Token t = peek_token();
  if (!t.is(TokenTag::Digits) && !is_sign(t.kind)) return fail(unexpected(t, "a floating point number"));
  pop_peeked_token();
  return QLR_TRY(lex_compound(t, &Lexer::lex_f32)).value;
}

Parser::Res<double> Parser::parse_float_token() {
  Token t = peek_token();
  if (!t.is(TokenTag::Digits) && !is_sign(t.kind)) return fail(unexpected(t, "a floating point number"));
  pop_peeked_token();
  return QLR_TRY(lex_compound(t, &Lexer::lex_f64)).value;
}

Parser::Res<platform::Uuid> Parser::parse_uuid_token() {
  Token t = peek_token();
  if (t.kind == TokenKind::quote(QuoteKind::Uuid) ||
      t.kind == TokenKind::quote(QuoteKind::UuidDouble)) {
    pop_peeked_token();
    return QLR_TRY(lex_compound(t, &Lexer::lex_uuid)).value;
  }
  if (t.kind == TokenKind::glued(Glued::Uuid)) {
    pop_peeked_token();
    return std::get<platform::Uuid>(take_glued(Glued::Uuid));
  }
  return fail(unexpected(t, "a uuid"));
}

// Also reads names that begin with digits: `123abc` arrives as digits and an identifier, and the
// result is the source text under both spans. Unlike parse_ident_token, it consumes the token even
// when it fails.
Parser::Res<std::string> Parser::parse_flexible_ident() {
  Token t = next_token();
  if (t.is(TokenTag::Identifier)) {
    auto name = lexer_.take_name();
    if (!name) stop_parsing("Identifier token without a name");
    return std::move(*name);
  }
  if (t.kind.is_reserved_word()) return std::string(span_str(t.span));
  if (t.is(TokenTag::Digits)) {
    // The raw peek keeps `12 ab` from being joined: whitespace is seen, `12` is returned and the
    // rest stays in the buffer.
    Token next = peek_whitespace();
    if (next.is(TokenTag::Identifier) || next.kind.is_reserved_word()) {
      pop_peeked_token();
      // The result comes from the source text, so the name is discarded to keep it from being
      // taken for a later token.
      if (next.is(TokenTag::Identifier)) lexer_.take_name();
      return std::string(span_str(t.span.covering(next.span)));
    }
    return std::string(span_str(t.span));
  }
  return fail(unexpected(t, "an identifier"));
}

// ---- Basic and local idioms

Parser::Res<sql::Idiom> Parser::parse_basic_idiom() { return parse_field_path(false); }

Parser::Res<sql::Idiom> Parser::parse_local_idiom() { return parse_field_path(true); }

// Collects parts until a token is neither `.` nor `[`. With `flatten` set, `a.b[0]...` gives the
// field a, the part for `b`, index 0 and a Flatten part. Without it, a `...` is left unread for
// the caller.
Parser::Res<sql::Idiom> Parser::parse_field_path(bool flatten) {
  sql::Idiom idiom;
  idiom.parts.push_back(sql::Part::field(QLR_TRY(parse_ident_token())));
  while (true) {
    Token t = peek_token();
    if (t.is(TokenTag::Dot)) {
      pop_peeked_token();
      idiom.parts.push_back(QLR_TRY(parse_dot_part()));
    } else if (t.kind == TokenKind::open(Delim::Bracket)) {
      pop_peeked_token();
      idiom.parts.push_back(QLR_TRY(parse_path_bracket(t.span)));
    } else {
      break;
    }
  }
  if (!flatten || !peek_token().is(TokenTag::DotDotDot)) return idiom;
  pop_peeked_token();
  Token after = peek_token();
  // Without this check the path would end at `...` and the leftover `.` or `[` would surface later
  // as a less helpful error.
  if (after.is(TokenTag::Dot) || after.kind == TokenKind::open(Delim::Bracket))
    return fail(SyntaxError("Unexpected token `...` expected a local idiom to end.")
                    .with_labeled_span(after.span, MessageKind::Error,
                                       "Flattening can only be done at the end of a local idiom"));
  idiom.parts.push_back(sql::Part::simple(sql::Part::Kind::Flatten));
  return idiom;
}

Parser::Res<sql::Part> Parser::parse_path_bracket(Span open) {
  // Only fixed positions: a path of a table's records or of a selection is
  // resolved without evaluating anything.
  Token t = peek_token();
  sql::Part part;
  if (t.is(TokenTag::Star)) {
    pop_peeked_token();
    part = sql::Part::simple(sql::Part::Kind::All);
  } else if (t.is(TokenTag::Dollar)) {
    pop_peeked_token();
    part = sql::Part::simple(sql::Part::Kind::Last);
  } else if (t.is(TokenTag::Digits) || t.kind == TokenKind::glued(Glued::Number) ||
             t.kind.is_operator(TokenOperator::Add)) {
    // The number token is left unconsumed for parse_number_token, which handles raw digits, a
    // leading `+` and an already glued number.
    part = sql::Part::at(QLR_TRY(parse_number_token()));
  } else if (Token digits = peek_token_at(1);
             t.kind.is_operator(TokenOperator::Subtract) && digits.is(TokenTag::Digits)) {
    return fail(SyntaxError("Unexpected token `-` expected $, *, or a number")
                    .with_labeled_span(recent_span().covering(digits.span), MessageKind::Error,
                                       "an index can't be negative"));
  } else {
    return fail(unexpected(t, "$, * or a number"));
  }
  QLR_TRY_VOID(expect_closing_delimiter(TokenKind::close(Delim::Bracket), open));
  return part;
}

}  // namespace qlr::engine::syn
