/*
 * Splits source text into tokens by switching on the first byte and then looking ahead for longer
 * forms. token_start_ marks where the current token began; finish closes the token at the reader's
 * position and moves the mark there, so whitespace and comments also come out as tokens. Errors do
 * not stop lexing: invalid stores the error in error_ and returns an Invalid token. Identifier and
 * parameter names are left in name_, and scratch_, where escaped text is built, has to be empty
 * again between tokens. For compounds, begin_compound moves the mark back over the start token and
 * finish_compound moves it past the whole.
 */
#include "engine/syn/lexer.h"

#include <cstdio>
#include <cstdlib>

#include "engine/syn/keyword_table.h"
#include "engine/syn/utf8.h"

namespace qlr::engine::syn {
namespace {

constexpr char32_t kAngleOpen = 0x27E8;
constexpr char32_t kAngleClose = 0x27E9;

[[noreturn]] void stop(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

bool is_ident_byte(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}
// Digits may continue a word but not start one: a1 is one word, while 1a becomes a Digits token
// followed by an identifier.
bool is_ident_start(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

TokenKind op(TokenOperator o) { return TokenKind::op(o); }

}  // namespace

// The length counts bytes consumed so far, so a peeked byte is not covered. start must not lie
// beyond the reader's offset, or the unsigned subtraction wraps.
Span Lexer::span_from(uint64_t start) const {
  return Span{static_cast<uint32_t>(start), static_cast<uint32_t>(reader_.offset() - start)};
}

SyntaxError Lexer::utf8_error(CharError e) const {
  return SyntaxError("Invalid, non valid UTF-8 bytes, in source")
      .with_end_of_input(e == CharError::Eof);
}

// The span must be taken before the mark moves, since it is measured from the old token_start_.
// Any byte consumed by now belongs to this token, so lookahead that does not belong must be backed
// up first.
Token Lexer::finish(TokenKind kind) {
  Token t{kind, span_from(token_start_)};
  token_start_ = static_cast<uint32_t>(reader_.offset());
  return t;
}

// error_ holds one error, and the next invalid token overwrites it. The token covers the bytes
// consumed so far, so lexing resumes after them.
Token Lexer::invalid(SyntaxError error) {
  error_ = std::move(error);
  return finish(TokenTag::Invalid);
}

// Reader and mark have to move together; otherwise the next token's span would start at the old
// position.
void Lexer::backup_to(uint32_t offset) {
  reader_.backup(offset);
  token_start_ = offset;
}

std::string_view Lexer::span_str(Span span) const {
  std::string_view src = reader_.source();
  // Only the range is checked: a text holding invalid UTF-8 may put a stray
  // continuation byte right behind a valid token.
  if (span.end() > src.size()) stop("invalid span segment for source");
  // This is a view into the source, not a copy. A span ending exactly at the end of the source is
  // valid.
  return src.substr(span.offset, span.len);
}

// Consumes the character even when it does not match, and leaves token_start_ alone. A mismatch is
// labelled with that character alone, using the offset saved before the read, while end of input
// is labelled from token_start_.
Lexer::Res<Unit> Lexer::expect(char32_t expected) {
  uint64_t at = reader_.offset();
  auto b = reader_.next_byte();
  if (!b)
    return fail(SyntaxError("Unexpected end of file, expected character `" + utf8_of(expected) +
                            "`")
                    .with_span(span_from(token_start_)));
  auto ch = reader_.convert_to_char(*b);
  if (!ch) return fail(utf8_error(ch.error()));
  if (*ch == expected) return Unit{};
  return fail(SyntaxError("Unexpected character `" + utf8_of(*ch) + "` expected `" +
                          utf8_of(expected) + "`")
                  .with_span(span_from(at)));
}

Token Lexer::next_token() {
  auto first = reader_.next_byte();
  // The Eof token is empty and sits at token_start_, which stays where it is.
  if (!first) return Token{TokenTag::Eof, Span{token_start_, 0}};
  uint8_t b = *first;
  switch (b) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
      return lex_whitespace();
    case '!':
      if (reader_.eat('=')) return finish(op(TokenOperator::NotEqual));
      if (reader_.eat('~')) return finish(op(TokenOperator::NotLike));
      return finish(op(TokenOperator::Not));
    case '"': return finish(TokenKind::quote(QuoteKind::PlainDouble));
    case '\'': return finish(TokenKind::quote(QuoteKind::Plain));
    case '#': return lex_line_comment();
    case '$': return lex_param();
    case '%': return finish(op(TokenOperator::Modulo));
    case '&':
      if (reader_.eat('&')) return finish(op(TokenOperator::And));
      return invalid(
          SyntaxError("Invalid token `&`, single `&` are not a valid token, did you mean `&&`?")
              .with_span(span_from(token_start_)));
    case '(': return finish(TokenKind::open(Delim::Paren));
    case ')': return finish(TokenKind::close(Delim::Paren));
    case '[': return finish(TokenKind::open(Delim::Bracket));
    case ']': return finish(TokenKind::close(Delim::Bracket));
    case '{': return finish(TokenKind::open(Delim::Brace));
    case '}': return finish(TokenKind::close(Delim::Brace));
    case '*':
      if (reader_.eat('~')) return finish(op(TokenOperator::AllLike));
      if (reader_.eat('=')) return finish(op(TokenOperator::AllEqual));
      if (reader_.eat('*')) return finish(op(TokenOperator::Power));
      return finish(TokenTag::Star);
    case '+':
      // Once the question mark is eaten there is no way back to a plain plus, so +? without =
      // becomes a two-byte Invalid token.
      if (reader_.eat('?')) {
        if (reader_.eat('=')) return finish(op(TokenOperator::Ext));
        return invalid(SyntaxError("Invalid token `+?` did you maybe mean `+?=` ?")
                           .with_span(span_from(token_start_)));
      }
      if (reader_.eat('=')) return finish(op(TokenOperator::Inc));
      return finish(op(TokenOperator::Add));
    case ',': return finish(TokenTag::Comma);
    case ';': return finish(TokenTag::SemiColon);
    case '@': return finish(TokenTag::At);
    case '~': return finish(op(TokenOperator::Like));
    case '-':
      // Two dashes start a comment, so in a--b everything after the a is skipped up to the line's
      // end.
      if (reader_.eat('-')) return lex_line_comment();
      if (reader_.eat('=')) return finish(op(TokenOperator::Dec));
      if (reader_.eat('>')) return finish(TokenTag::ArrowRight);
      return finish(op(TokenOperator::Subtract));
    case '.':
      if (reader_.peek() == '.') {
        reader_.next_byte();
        // At most three dots are joined: four in a row give DotDotDot and then Dot.
        if (reader_.eat('.')) return finish(TokenTag::DotDotDot);
        return finish(TokenTag::DotDot);
      }
      return finish(TokenTag::Dot);
    case '/':
      if (reader_.eat('/')) return lex_line_comment();
      if (reader_.eat('*')) return lex_block_comment();
      return finish(TokenTag::ForwardSlash);
    case ':':
      if (reader_.eat(':')) return finish(TokenTag::PathSeperator);
      return finish(TokenTag::Colon);
    case '<':
      if (reader_.eat('|')) return finish(op(TokenOperator::KnnOpen));
      if (reader_.eat('=')) return finish(op(TokenOperator::LessEqual));
      return finish(TokenTag::LeftChefron);
    case '=':
      if (reader_.eat('=')) return finish(op(TokenOperator::Exact));
      return finish(op(TokenOperator::Equal));
    case '>':
      if (reader_.eat('=')) return finish(op(TokenOperator::GreaterEqual));
      return finish(TokenTag::RightChefron);
    case '?':
      if (reader_.eat('~')) return finish(op(TokenOperator::AnyLike));
      if (reader_.eat('?')) return finish(op(TokenOperator::Nco));
      if (reader_.eat(':')) return finish(op(TokenOperator::Tco));
      if (reader_.eat('=')) return finish(op(TokenOperator::AnyEqual));
      return finish(TokenTag::Question);
    // The backquote is the token's first byte, so token_start_ is also the offset of the opening
    // delimiter.
    case '`': return lex_escaped_ident('`', false, token_start_);
    case '|':
      if (reader_.eat('>')) return finish(op(TokenOperator::KnnClose));
      if (reader_.eat('|')) return finish(op(TokenOperator::Or));
      return finish(TokenTag::Vert);
    default: break;
  }
  if (b >= '0' && b <= '9') {
    // Signs, points and suffixes are not part of the token: 1_000 is one Digits token, but 1.5 is
    // Digits, Dot, Digits.
    while (auto n = reader_.peek()) {
      if (!((*n >= '0' && *n <= '9') || *n == '_')) break;
      reader_.next_byte();
    }
    return finish(TokenTag::Digits);
  }
  // The letter is a prefix only when a quote follows directly. The quote is peeked, so otherwise
  // nothing has been consumed and the letter starts a word below. Only the opening is taken here;
  // the body is left unread.
  if (b == 'd' || b == 'r' || b == 's' || b == 'u') {
    auto n = reader_.peek();
    if (n == '\'' || n == '"') {
      reader_.next_byte();
      bool dbl = *n == '"';
      QuoteKind q;
      switch (b) {
        case 'd': q = dbl ? QuoteKind::DateTimeDouble : QuoteKind::DateTime; break;
        case 'r': q = dbl ? QuoteKind::RecordIdDouble : QuoteKind::RecordId; break;
        case 'u': q = dbl ? QuoteKind::UuidDouble : QuoteKind::Uuid; break;
        // An s prefix gives the same kinds as a bare quote, so lex_strand accepts both; just the
        // span differs, being two bytes long.
        default: q = dbl ? QuoteKind::PlainDouble : QuoteKind::Plain; break;
      }
      return finish(TokenKind::quote(q));
    }
  }
  if (is_ident_start(b)) return lex_ident_from(b);
  if (b >= 0x80) return lex_non_ascii(b);
  // What is left here is ASCII: control characters other than whitespace, the backslash, the caret
  // and DEL. One byte is therefore the whole character.
  return invalid(SyntaxError("Invalid token `" + utf8_of(b) + "`").with_span(span_from(token_start_)));
}

// Non-ASCII letters do not start a bare identifier; they fall to the default case and need the
// escaped form.
Token Lexer::lex_non_ascii(uint8_t lead) {
  auto ch = reader_.complete_char(lead);
  if (!ch) return invalid(utf8_error(ch.error()));
  // The decoded character is already consumed, so lex_whitespace just extends the run from there.
  if (is_token_whitespace(*ch)) return lex_whitespace();
  switch (*ch) {
    case 0x2026: return finish(TokenTag::DotDotDot);
    case 0x00D7: return finish(op(TokenOperator::Mult));
    case 0x00F7: return finish(op(TokenOperator::Divide));
    case 0x2208: return finish(op(TokenOperator::Inside));
    case 0x2209: return finish(op(TokenOperator::NotInside));
    case 0x220B: return finish(op(TokenOperator::Contains));
    case 0x220C: return finish(op(TokenOperator::NotContains));
    case 0x2282: return finish(op(TokenOperator::AnyInside));
    case 0x2283: return finish(op(TokenOperator::ContainsAny));
    case 0x2284: return finish(op(TokenOperator::NoneInside));
    case 0x2285: return finish(op(TokenOperator::ContainsNone));
    case 0x2286: return finish(op(TokenOperator::AllInside));
    case 0x2287: return finish(op(TokenOperator::ContainsAll));
    case kAngleOpen: return lex_escaped_ident(kAngleClose, false, token_start_);
    default:
      return invalid(
          SyntaxError("Invalid token `" + utf8_of(*ch) + "`").with_span(span_from(token_start_)));
  }
}

// Expects the first whitespace character to be consumed and merges the rest of the run, ASCII or
// not, into one token.
Token Lexer::lex_whitespace() {
  while (auto b = reader_.peek()) {
    if (*b < 0x80) {
      if (!((*b >= 0x09 && *b <= 0x0D) || *b == 0x20)) break;
      reader_.next_byte();
      continue;
    }
    uint64_t at = reader_.offset();
    reader_.next_byte();
    auto ch = reader_.complete_char(*b);
    if (!ch || !is_token_whitespace(*ch)) {
      // The character had to be read to be judged. Going back to its first byte keeps it out of
      // this token and lets the next one handle it or report bad UTF-8.
      reader_.backup(at);
      break;
    }
  }
  return finish(TokenTag::WhiteSpace);
}

// The line terminator becomes part of the comment's token, and end of input ends the comment
// without an error.
Token Lexer::lex_line_comment() {
  while (auto b = reader_.next_byte()) {
    if (*b == '\n') break;
    if (*b == '\r') {
      // CR LF counts as one terminator; if no LF follows, the CR alone ends the line.
      reader_.eat('\n');
      break;
    }
    if (*b >= 0x80) {
      // The lead byte has already been read, so its own offset is one less than the reader's.
      uint64_t at = reader_.offset() - 1;
      auto ch = reader_.complete_char(*b);
      if (!ch) {
        // The undecodable byte is left for the next token to report.
        reader_.backup(at);
        break;
      }
      // These are the Unicode next line, line separator and paragraph separator characters.
      if (*ch == 0x85 || *ch == 0x2028 || *ch == 0x2029) break;
    }
  }
  return finish(TokenTag::WhiteSpace);
}

Token Lexer::lex_block_comment() {
  while (auto b = reader_.next_byte()) {
    if (*b == '*' && reader_.eat('/')) return finish(TokenTag::WhiteSpace);
  }
  // The label covers just the two opening bytes rather than everything up to the end of the
  // source.
  return invalid(SyntaxError("Unexpected end of file, expected multi-line comment to end.")
                     .with_labeled_span(Span{token_start_, 2}, MessageKind::Error,
                                        "Comment starts here."));
}

Token Lexer::lex_ident_from(uint8_t first) {
  if (!is_ident_start(first))
    stop("assertion failed: matches!(start, b'a'..=b'z' | b'A'..=b'Z' | b'_')");
  // The word is looked up where it lies; only an identifier is copied out.
  while (auto b = reader_.peek()) {
    if (!is_ident_byte(*b)) break;
    reader_.next_byte();
  }
  // The first byte is already consumed, and the word is cut from token_start_, so that mark must
  // be the offset of first.
  const std::string_view word = reader_.source().substr(token_start_, reader_.offset() - token_start_);
  // Keywords win over identifiers. On this path and for NaN, name_ is not touched, so it may still
  // hold an earlier name; read it only after an Identifier or Parameter token.
  if (auto kind = lookup_keyword(word)) return finish(*kind);
  if (word == "NaN") return finish(TokenTag::NaN);
  name_.emplace(word);
  return finish(TokenTag::Identifier);
}

// The dollar sign is already consumed. If no name can start at the next character, it stands
// alone: $1 gives Dollar and then Digits.
Token Lexer::lex_param() {
  auto b = reader_.peek();
  if (!b) return finish(TokenTag::Dollar);
  if (is_ident_start(*b)) {
    // Text left over from an earlier token would end up in front of this name, which is why the
    // other users of scratch_ clear it on success and on failure.
    if (!scratch_.empty()) stop("assertion failed: self.scratch.is_empty()");
    while (auto n = reader_.peek()) {
      if (!is_ident_byte(*n)) break;
      scratch_.push_back(static_cast<char>(*n));
      reader_.next_byte();
    }
    // The name excludes the dollar sign, though the token's span includes it.
    name_ = std::move(scratch_);
    scratch_.clear();
    return finish(TokenTag::Parameter);
  }
  if (*b == '`') {
    reader_.next_byte();
    // The offset minus one is that of the backquote, so errors point at the opening delimiter and
    // not at the dollar sign.
    return lex_escaped_ident('`', true, reader_.offset() - 1);
  }
  if (*b < 0x80) return finish(TokenTag::Dollar);
  // Serves both as the opening delimiter's offset for errors and as the point to return to when
  // the character is something else.
  uint64_t after_dollar = reader_.offset();
  reader_.next_byte();
  auto ch = reader_.complete_char(*b);
  if (!ch) return invalid(utf8_error(ch.error()));
  if (*ch == kAngleOpen) return lex_escaped_ident(kAngleClose, true, after_dollar);
  // The character after the dollar sign is handed back whole, to be lexed as its own token.
  reader_.backup(after_dollar);
  return finish(TokenTag::Dollar);
}

// Shared by identifiers and parameters in backquotes or angle brackets, with the opening delimiter
// already consumed. open_offset is used for error spans alone; the token itself still starts at
// token_start_.
Token Lexer::lex_escaped_ident(char32_t close, bool param, uint64_t open_offset) {
  const bool angle = close == kAngleClose;
  auto failed = [&](SyntaxError e) {
    // A half-built name must not survive the error, or the emptiness check in lex_param would
    // abort on a later parameter.
    scratch_.clear();
    return invalid(std::move(e));
  };
  while (true) {
    auto b = reader_.next_byte();
    if (!b)
      return failed(SyntaxError("Unexpected end of file, expected identifier to end with `" +
                                utf8_of(close) + "`")
                        .with_span(span_from(open_offset))
                        .with_end_of_input());
    if (*b == 0)
      return failed(
          SyntaxError("Invalid null byte in source, null bytes are not valid VeldrinQL characters")
              .with_span(span_from(open_offset)));
    auto ch = reader_.convert_to_char(*b);
    if (!ch) return failed(utf8_error(ch.error()));
    // Tested on unescaped characters only, because the escape path below reads its own character.
    // Two delimiters with nothing between them are accepted and give an empty name.
    if (*ch == close) break;
    if (*ch != '\\') {
      append_utf8(scratch_, *ch);
      continue;
    }
    auto e = reader_.next_byte();
    if (!e)
      return failed(SyntaxError("Unexpected end of file, expected identifier to end with `" +
                                utf8_of(close) + "`")
                        .with_span(span_from(open_offset))
                        .with_end_of_input());
    auto esc = reader_.convert_to_char(*e);
    if (!esc) return failed(utf8_error(esc.error()));
    switch (*esc) {
      // Inside this switch, continue goes on with the enclosing while loop, so reaching the code
      // below means no case matched.
      case '\\': scratch_.push_back('\\'); continue;
      case '/': scratch_.push_back('/'); continue;
      case 'n': scratch_.push_back('\n'); continue;
      case 'r': scratch_.push_back('\r'); continue;
      case 't': scratch_.push_back('\t'); continue;
      case 'b': scratch_.push_back('\b'); continue;
      case 'f': scratch_.push_back('\f'); continue;
      // An escaped backquote is accepted in both forms, even between angle brackets, where it
      // needs no escape.
      case '`': scratch_.push_back('`'); continue;
      default: break;
    }
    // For the backquote form the switch has already handled the delimiter, so this matches just
    // the closing angle bracket. Escaping that bracket inside backquotes is an error.
    if (*esc == close) {
      append_utf8(scratch_, close);
      continue;
    }
    std::string delim = angle ? "`⟩`" : "```";
    return failed(SyntaxError("Invalid escape character `" + utf8_of(*esc) +
                              "` for identifier, valid characters are `\\`, " + delim +
                              ", `/`, `b`, `f`, `n`, `r`, or `t`")
                      .with_span(span_from(open_offset)));
  }
  name_ = std::move(scratch_);
  // Makes scratch_ certainly empty after the move, as lex_param requires.
  scratch_.clear();
  return finish(param ? TokenTag::Parameter : TokenTag::Identifier);
}

// finish leaves token_start_ at the end of the last token, so equality shows that nothing was
// lexed since start. Moving the mark back makes errors inside the compound cover its opening too.
void Lexer::begin_compound(Token start) {
  if (start.span.end() != token_start_)
    stop("The start token given to compound was not the last token consumed.");
  token_start_ = start.span.offset;
}

// Call it once the body is consumed. For 'ab' at offset 10, begin_compound moves the mark from 11
// back to 10; the reader ends at 14, so the span is offset 10, length 4, and the next token starts
// at 14.
Span Lexer::finish_compound(Token start) {
  Span span = span_from(start.span.offset);
  token_start_ = static_cast<uint32_t>(reader_.offset());
  return span;
}

}  // namespace qlr::engine::syn
