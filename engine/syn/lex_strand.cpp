// The strand compound lexer: the text after an opening quote, with escapes.
#include <cstdio>
#include <cstdlib>

#include "engine/syn/lexer.h"
#include "engine/syn/utf8.h"

namespace qlr::engine::syn {
namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, so callers test the sign
// before using the result. For 'b' it computes 98 - 97 + 10 = 11.
int strand_hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

constexpr const char* kUnterminated = "Unexpected end of file, expected strand to end";
constexpr const char* kBadCodepoint = "Unicode escape sequences encode invalid character codepoint";
constexpr const char* kNullEscape = "Null bytes are not allowed in strings";
constexpr const char* kLoneLead =
    "Unicode escape sequence encoding a leading surrogate needs to be followed by a trailing "
    "surrogate";

}  // namespace

// Expects the opening quote to be consumed already, with start as its token. Only the two plain
// quote kinds are accepted; a date-time, record-id or uuid quote aborts the process.
Lexer::Res<std::string> Lexer::lex_strand(Token start) {
  char quote;
  if (start.kind == TokenKind::quote(QuoteKind::Plain)) {
    quote = '\'';
  } else if (start.kind == TokenKind::quote(QuoteKind::PlainDouble)) {
    quote = '"';
  } else {
    std::fputs("Invalid start of strand compound token\n", stderr);
    std::abort();
  }
  scratch_.clear();
  auto failed = [&](SyntaxError e) {
    // Keep the capacity for the next strand.
    scratch_.clear();
    // The span runs from token_start_ to wherever the reader stopped, so token_start_ must still
    // mark the strand's opening when this runs.
    return fail(std::move(e).with_span(span_from(token_start_)));
  };
  while (true) {
    // The run is appended unchanged; the single byte after it is then sorted by the checks below.
    scratch_.append(reader_.take_plain_run(static_cast<uint8_t>(quote)));
    auto b = reader_.next_byte();
    if (!b) return failed(SyntaxError(kUnterminated).with_end_of_input());
    // The closing quote is consumed but not stored. The other quote character is ordinary text, as
    // in "it's".
    if (*b == static_cast<uint8_t>(quote)) break;
    if (*b == 0)
      return failed(SyntaxError(
          "Invalid null byte in source, null bytes are not valid VeldrinQL characters"));
    if (*b == '\\') {
      auto r = lex_strand_escape(quote);
      if (!r) return failed(std::move(r).error());
      continue;
    }
    if (*b < 0x80) {
      scratch_.push_back(static_cast<char>(*b));
      continue;
    }
    auto ch = reader_.complete_char(*b);
    if (!ch) return failed(SyntaxError("Invalid, non valid UTF-8 bytes, in source"));
    append_utf8(scratch_, *ch);
  }
  // A moved-from string has unspecified contents, so the clear is what guarantees an empty
  // scratch_ for the next user.
  std::string out = std::move(scratch_);
  scratch_.clear();
  return out;
}

// Errors come back without a label; lex_strand adds the strand's span.
Lexer::Res<Unit> Lexer::lex_strand_escape(char quote) {
  // The backslash is already consumed. A successful escape appends exactly one character to
  // scratch_.
  auto b = reader_.next_byte();
  if (!b) return fail(SyntaxError(kUnterminated).with_end_of_input());
  switch (*b) {
    case '\\': scratch_.push_back('\\'); return Unit{};
    case '/': scratch_.push_back('/'); return Unit{};
    case 'b': scratch_.push_back('\b'); return Unit{};
    case 'f': scratch_.push_back('\f'); return Unit{};
    case 'n': scratch_.push_back('\n'); return Unit{};
    case 'r': scratch_.push_back('\r'); return Unit{};
    case 't': scratch_.push_back('\t'); return Unit{};
    case 'u': break;
    default: {
      // Only the strand's own delimiter can be escaped: \" works inside a double-quoted strand but
      // is an error inside a single-quoted one.
      if (*b == static_cast<uint8_t>(quote)) {
        scratch_.push_back(quote);
        return Unit{};
      }
      auto ch = reader_.convert_to_char(*b);
      if (!ch) return fail(SyntaxError("Invalid, non valid UTF-8 bytes, in source"));
      return fail(SyntaxError("Invalid escape character `" + utf8_of(*ch) +
                              "`, valid characters are `\\`, `" + std::string(1, quote) +
                              "`, `/`, `b`, `f`, `n`, `r`, `t`, or `u` "));
    }
  }
  char32_t value;
  if (reader_.eat('{')) {
    value = 0;
    // Peeking leaves a non-digit such as the closing brace unread. Six digits reach at most
    // 0xFFFFFF, so value cannot overflow; a seventh digit fails the brace check below. Empty
    // braces leave value at 0 and end in the null error.
    for (int i = 0; i < 6; ++i) {
      auto d = reader_.peek();
      if (!d) return fail(SyntaxError(kUnterminated).with_end_of_input());
      int v = strand_hex_value(*d);
      if (v < 0) break;
      reader_.next_byte();
      value = value * 16 + static_cast<char32_t>(v);
    }
    if (reader_.next_byte() != '}')
      return fail(SyntaxError("Missing end brace `}` of unicode escape sequence"));
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return fail(SyntaxError(kBadCodepoint));
    if (value == 0) return fail(SyntaxError(kNullEscape));
  } else {
    uint16_t lead = QLR_TRY(lex_unicode_escape_digits());
    // A trailing surrogate cannot come first, so it is rejected before the pair is considered.
    if (lead >= 0xDC00 && lead <= 0xDFFF) return fail(SyntaxError(kBadCodepoint));
    if (lead >= 0xD800 && lead <= 0xDBFF) {
      if (reader_.next_byte() != '\\' || reader_.next_byte() != 'u')
        return fail(SyntaxError(kLoneLead));
      uint16_t trail = QLR_TRY(lex_unicode_escape_digits());
      if (trail < 0xDC00 || trail > 0xDFFF) return fail(SyntaxError(kLoneLead));
      value = 0x10000 + (char32_t(lead) - 0xD800) * 0x400 + (char32_t(trail) - 0xDC00);
    } else {
      if (lead == 0) return fail(SyntaxError(kNullEscape));
      value = lead;
    }
  }
  append_utf8(scratch_, value);
  return Unit{};
}

Lexer::Res<uint16_t> Lexer::lex_unicode_escape_digits() {
  uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    auto b = reader_.next_byte();
    if (!b) return fail(SyntaxError("Missing characters after unicode escape sequence"));
    int v = strand_hex_value(*b);
    if (v < 0)
      return fail(SyntaxError("Invalid character `" + utf8_of(*b) +
                              "` in unicode escape sequence, must be a hex digit."));
    value = static_cast<uint16_t>(value * 16 + v);
  }
  return value;
}

}  // namespace qlr::engine::syn
