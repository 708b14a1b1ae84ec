/*
 * Checks how the lexer turns a quoted strand into its decoded text, and which error each malformed
 * strand gives. The two tables go through the compound helper, which lexes the opening token and
 * hands it to lex_strand, so the value and the span come back together. The last test drives a
 * Lexer by hand instead, because it needs a strand that starts after other tokens and a second
 * read after a failed one.
 */
#include <gtest/gtest.h>

#include "engine/syn/lexer.h"
#include "syn_test_util.h"

namespace qlr::engine::syn {
namespace {

using test::compound;
using test::error_of;

TEST(Strands, DecodeTextAndEscapes) {
  struct Case {
    std::string_view source;
    std::string text;
    // Counted in bytes of the source, not in characters or decoded text. The two-character strand
    // of U+00E9 and U+4E2D takes 2 + 3 bytes plus two quotes, which makes 7, and the s prefix
    // counts too.
    uint32_t len;  // of the literal, quotes included
  };
  // A doubled quote is no escape: "'it''s'" ends at the second quote, after 4 bytes, with the
  // value "it". The surrogate pair D83D DE00 must join into the one code point 1F600.
  const Case cases[] = {
      {"''", "", 2},
      {"\"\"", "", 2},
      {"'it''s'", "it", 4},
      {"'say \"hi\"'", "say \"hi\"", 10},
      {"\"it's\"", "it's", 6},
      {"'\\''", "'", 4},
      {"\"\\\"\"", "\"", 4},
      {"'\\\\\\/\\b\\f\\n\\r\\t'", "\\/\b\f\n\r\t", 16},
      {"'\\u0041'", "A", 8},
      {"'\\u{41}'", "A", 8},
      {"'\\u{1F600}'", "\U0001F600", 11},
      {"'\\uD83D\\uDE00'", "\U0001F600", 14},
      {"'a\nb\tc'", "a\nb\tc", 7},
      {"'\u00E9\u4E2D'", "\u00E9\u4E2D", 7},
      {"s'x'", "x", 4},
  };
  for (const auto& c : cases) {
    auto r = compound(c.source, &Lexer::lex_strand);
    ASSERT_TRUE(r) << c.source << ": " << error_of(r);
    EXPECT_EQ(r->value, c.text) << c.source;
    EXPECT_EQ(r->span, (Span{0, c.len})) << c.source;
  }
}

TEST(Strands, Failures) {
  struct Case {
    std::string_view source;
    std::string message;
  };
  // Close neighbours differ on purpose. Six hex digits in braces are read and then judged by
  // value, so 110000 is an invalid code point, while a seventh digit is met where the brace should
  // be. Empty braces count as zero and fail as a null byte. The row with a raw null passes its
  // length, 4, since a view made from the bare literal would end at that byte.
  const Case cases[] = {
      {"\"\\'\"", "Invalid escape character `'`, valid characters are `\\`, `\"`, `/`, `b`, `f`, `n`, `r`, `t`, or `u` "},
      {"'\\x41'", "Invalid escape character `x`, valid characters are `\\`, `'`, `/`, `b`, `f`, `n`, `r`, `t`, or `u` "},
      {"'\\u{110000}'", "Unicode escape sequences encode invalid character codepoint"},
      {"'\\u{D800}'", "Unicode escape sequences encode invalid character codepoint"},
      {"'\\u{1234567}'", "Missing end brace `}` of unicode escape sequence"},
      {"'\\u{41'", "Missing end brace `}` of unicode escape sequence"},
      {"'\\u{41", "Unexpected end of file, expected strand to end"},
      {"'\\uD83D'", "Unicode escape sequence encoding a leading surrogate needs to be followed by a trailing surrogate"},
      {"'\\uD83D\\u0041'", "Unicode escape sequence encoding a leading surrogate needs to be followed by a trailing surrogate"},
      {"'\\uDE00'", "Unicode escape sequences encode invalid character codepoint"},
      {"'\\u004'", "Invalid character `'` in unicode escape sequence, must be a hex digit."},
      {"'\\u00", "Missing characters after unicode escape sequence"},
      {"'\\u0000'", "Null bytes are not allowed in strings"},
      {"'\\u{0}'", "Null bytes are not allowed in strings"},
      {"'\\u{}'", "Null bytes are not allowed in strings"},
      {std::string_view("'a\0'", 4), "Invalid null byte in source, null bytes are not valid VeldrinQL characters"},
      {"'abc", "Unexpected end of file, expected strand to end"},
      {"'abc\\", "Unexpected end of file, expected strand to end"},
      {"'a\xFF'", "Invalid, non valid UTF-8 bytes, in source"},
  };
  for (const auto& c : cases) {
    auto r = compound(c.source, &Lexer::lex_strand);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error().message(), c.message) << c.source;
    // Only running out of text marks the failure as an early end of input.
    EXPECT_EQ(r.error().end_of_input(), c.message == "Unexpected end of file, expected strand to end")
        << c.source;
  }
}

TEST(Strands, ErrorSpanRunsFromTheQuote) {
  Lexer lexer("a 'b\\q c'");
  (void)lexer.next_token();
  (void)lexer.next_token();
  // The letter and the white space are tokens of their own, so two calls are spent before the
  // quote at offset 2 arrives.
  Token quote = lexer.next_token();
  auto r = lexer.lex_compound(quote, &Lexer::lex_strand);
  ASSERT_FALSE(r);
  // Offset 2 and length 4 cover the quote, the b, the backslash and the q: the span ends with the
  // rejected character, not at the closing quote.
  EXPECT_EQ(r.error().label_spans(), (std::vector<Span>{{2, 4}}));
  // The scratch buffer is empty again: the next strand starts clean.
  Lexer again("'ab\\q'y'");
  Token q1 = again.next_token();
  ASSERT_FALSE(again.lex_compound(q1, &Lexer::lex_strand));
  // Offset 5 is the quote after the bad escape, so the same lexer now reads a strand holding just
  // y. Had the failed read left its "ab" behind, the value would be "aby".
  again.backup_to(5);
  Token q2 = again.next_token();
  auto y = again.lex_compound(q2, &Lexer::lex_strand);
  ASSERT_TRUE(y);
  EXPECT_EQ(y->value, "y");
}

}  // namespace
}  // namespace qlr::engine::syn
