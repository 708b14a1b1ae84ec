// The compound lexers of script bodies, uuids and regex literals.
#include <cstdio>
#include <cstdlib>

#include "engine/sql/value/regex.h"
#include "engine/syn/lexer.h"
#include "engine/syn/utf8.h"
#include "platform/uuid.h"

namespace qlr::engine::syn {
namespace {

// Ends the process. The lexers below call it when they are handed the wrong start token, which is
// a mistake in the calling code and so is not reported as a SyntaxError.
[[noreturn]] void stop(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// Value 0 to 15 of a hex digit in either case, or -1 for another byte; lex_uuid tells the two
// apart by the sign.
int hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

}  // namespace

// Skips a script body up to the brace that closes it. The opening brace is already read, so the
// count starts at 1: in `{ a { b } }` the inner pair takes it to 2 and back to 1, and the last
// brace to 0. Braces inside quotes and comments are consumed by the inner loops and do not count.
Lexer::Res<Unit> Lexer::lex_js_body(Token start) {
  if (start.kind != TokenKind::open(Delim::Brace)) stop("Invalid start of JavaScript compound token");
  auto eof = [&] {
    return fail(SyntaxError("Invalid JavaScript function, encountered unexpected eof")
                    .with_span(Span{start.span.offset,
                                    static_cast<uint32_t>(reader_.offset() - start.span.offset)})
                    .with_end_of_input());
  };
  uint64_t depth = 1;
  while (true) {
    auto b = reader_.next_byte();
    if (!b) return eof();
    switch (*b) {
      case '{': ++depth; break;
      case '}':
        if (--depth == 0) return Unit{};
        break;
      case '\'': case '"': case '`': {
        uint8_t quote = *b;
        while (true) {
          auto c = reader_.next_byte();
          if (!c) return eof();
          if (*c == quote) break;
          // The byte after a backslash is taken whatever it is, so an escaped quote does not end
          // the string.
          if (*c == '\\') {
            c = reader_.next_byte();
            if (!c) return eof();
          }
          if (*c >= 0x80) {
            auto ch = reader_.complete_char(*c);
            if (!ch) return fail(utf8_error(ch.error()));
          }
        }
        break;
      }
      case '/':
        if (reader_.eat('/')) {
          while (true) {
            auto c = reader_.next_byte();
            // Unlike a line end, the end of the text is an error here: the closing brace of the
            // body is still missing.
            if (!c) return eof();
            if (*c == '\n' || *c == '\r') break;
            if (*c >= 0x80) {
              auto ch = reader_.complete_char(*c);
              if (!ch) return fail(utf8_error(ch.error()));
              // JavaScript also ends a line at U+2028 and U+2029, so a brace after one of them is
              // code again.
              if (*ch == 0x2028 || *ch == 0x2029) break;
            }
          }
        } else if (reader_.eat('*')) {
          while (true) {
            auto c = reader_.next_byte();
            if (!c) return eof();
            if (*c == '*' && reader_.eat('/')) break;
          }
        }
        break;
      default:
        if (*b >= 0x80) {
          auto ch = reader_.complete_char(*b);
          if (!ch) return fail(utf8_error(ch.error()));
        }
        break;
    }
  }
}

Lexer::Res<platform::Uuid> Lexer::lex_uuid(Token start) {
  bool dbl;
  if (start.kind == TokenKind::quote(QuoteKind::Uuid)) dbl = false;
  else if (start.kind == TokenKind::quote(QuoteKind::UuidDouble)) dbl = true;
  else stop("Invalid start token of uuid compound: " + std::string(start.kind.as_str()));

  platform::Uuid::Bytes bytes{};
  // The groups add up to 4 + 2 + 2 + 2 + 6 = 16 bytes, which is what index reaches when the loops
  // finish.
  static constexpr unsigned kGroups[] = {4, 2, 2, 2, 6};  // bytes per group
  auto digit = [&]() -> Res<int> {
    // Noted before the read, so that the error span starts at the bad character itself.
    uint64_t at = reader_.offset();
    auto b = reader_.next_byte();
    if (!b)
      return fail(SyntaxError("Unexpected end of file, expected UUID token to finish")
                      .with_span(span_from(token_start_))
                      .with_end_of_input());
    int v = hex_value(*b);
    if (v >= 0) return v;
    auto ch = reader_.convert_to_char(*b);
    if (!ch) return fail(utf8_error(ch.error()));
    return fail(SyntaxError("Unexpected character `" + utf8_of(*ch) + "` expected hexidecimal digit")
                    .with_span(span_from(at)));
  };
  size_t index = 0;
  for (unsigned g = 0; g < 5; ++g) {
    if (g > 0) QLR_TRY_VOID(expect('-'));
    for (unsigned i = 0; i < kGroups[g]; ++i) {
      int hi = QLR_TRY(digit());
      int lo = QLR_TRY(digit());
      // The digits `a7` give 10 * 16 + 7 = 167.
      bytes[index++] = static_cast<uint8_t>(hi * 16 + lo);
    }
  }
  // The closing quote must be of the same sort as the opening one.
  QLR_TRY_VOID(expect(dbl ? '"' : '\''));
  return platform::Uuid(bytes);
}

Lexer::Res<sql::Regex> Lexer::lex_regex(Token start) {
  if (start.kind != TokenKind(TokenTag::ForwardSlash)) stop("Invalid start token of regex compound");
  // The scratch buffer belongs to the lexer and is shared, so it is emptied here and again on each
  // way out.
  scratch_.clear();
  auto failed = [&](SyntaxError e) {
    scratch_.clear();
    return fail(std::move(e).with_span(span_from(token_start_)));
  };
  while (true) {
    auto b = reader_.next_byte();
    if (!b) return failed(SyntaxError("Failed to lex regex, unexpected eof"));
    if (*b == '\\') {
      // `\/` becomes a plain slash, because the backslash is there only to keep the slash from
      // ending the literal. Other escapes such as `\d` keep their backslash for the regex engine.
      if (reader_.eat('/')) {
        scratch_.push_back('/');
        continue;
      }
      scratch_.push_back('\\');
      // An escaped backslash is one unit: the slash of "\\/" ends the regex.
      if (reader_.eat('\\')) scratch_.push_back('\\');
      continue;  // the next character is read normally
    }
    if (*b == '/') break;
    auto ch = reader_.convert_to_char(*b);
    if (!ch) return failed(SyntaxError("Invalid token: " + std::string(as_str(ch.error()))));
    append_utf8(scratch_, *ch);
  }
  // The escapes were read above: the scratch text is the pattern itself.
  auto regex = sql::Regex::from_source(scratch_);
  scratch_.clear();
  if (!regex) return failed(SyntaxError("Invalid regex: " + regex.error()));
  return std::move(*regex);
}

}  // namespace qlr::engine::syn
