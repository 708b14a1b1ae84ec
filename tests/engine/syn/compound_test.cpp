/*
 * Reads tokens that span many characters, such as script bodies, UUIDs and regexes, by handing a
 * Lexer member function to the compound helper. A success carries the decoded value and the span
 * it covers, and the tests check both because text after the token must stay unread. Failures are
 * compared by exact message, in places with the labelled span. The last test covers the
 * precondition on the start token.
 */
#include <gtest/gtest.h>

#include "engine/sql/value/regex.h"
#include "engine/syn/lexer.h"
#include "platform/uuid.h"
#include "syn_test_util.h"

namespace qlr::engine::syn {
namespace {

using test::compound;
using test::error_of;

TEST(Compound, ScriptBodies) {
  // The braces in the double-quoted string, the block comment, the line comment and after the
  // escaped quote must not count towards nesting. Only the brace just before `tail` closes the
  // body.
  std::string_view body = "{ let o = { a: \"}\" }; /* } */ // }\n return '\\'}'; }tail";
  auto r = compound(body, &Lexer::lex_js_body);
  ASSERT_TRUE(r) << error_of(r);
  // Leaves out the four characters of `tail`.
  EXPECT_EQ(r->span, (Span{0, static_cast<uint32_t>(body.size() - 4)}));
  for (std::string_view open : {"{ /* never closed", "{ 'abc", "{ { }", "{ // x"}) {
    auto e = compound(open, &Lexer::lex_js_body);
    ASSERT_FALSE(e) << open;
    EXPECT_EQ(e.error().message(), "Invalid JavaScript function, encountered unexpected eof");
    // The label runs from the opening brace to the end of the input, not just to the point where
    // reading stopped.
    EXPECT_EQ(e.error().label_spans(), (std::vector<Span>{{0, static_cast<uint32_t>(open.size())}}));
    EXPECT_TRUE(e.error().end_of_input());
  }
}

TEST(Compound, Uuids) {
  auto lower = compound("u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b'", &Lexer::lex_uuid);
  ASSERT_TRUE(lower) << error_of(lower);
  EXPECT_EQ(lower->value.to_string(), "0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b");
  // 39 is the prefix, two quotes and 36 UUID characters.
  EXPECT_EQ(lower->span, (Span{0, 39}));
  auto upper = compound("u\"0190D7A5-A5F1-7C3E-9F0B-1C2D3E4F5A6B\"", &Lexer::lex_uuid);
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->value, lower->value);

  struct Case {
    std::string_view source;
    std::string message;
  };
  // A group that is too short meets `-` where a digit is due, and one that is too long meets a
  // digit where `-` is due. The end of input also gives two messages: after a full group `-` is
  // expected, inside a group the rest of the token.
  const Case cases[] = {
      {"u'0190d7a-a5f1-7c3e-9f0b-1c2d3e4f5a6b'", "Unexpected character `-` expected hexidecimal digit"},
      {"u'0190d7a5a-a5f1-7c3e-9f0b-1c2d3e4f5a6b'", "Unexpected character `a` expected `-`"},
      {"u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b\"", "Unexpected character `\"` expected `'`"},
      {"u'0190d7a5-a5f1", "Unexpected end of file, expected character `-`"},
      {"u'0190d7a5-a5f", "Unexpected end of file, expected UUID token to finish"},
      {"u'0190g7a5", "Unexpected character `g` expected hexidecimal digit"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(compound(c.source, &Lexer::lex_uuid)), c.message) << c.source;
}

TEST(Compound, Regexes) {
  auto slash = compound("/a\\/b/", &Lexer::lex_regex);
  ASSERT_TRUE(slash) << error_of(slash);
  // The backslash before a slash is dropped, since it only kept the slash from ending the literal.
  // Other escapes, such as `\d` below, keep theirs.
  EXPECT_EQ(slash->value.source, "a/b");
  EXPECT_TRUE(slash->value.is_match("xa/by"));
  auto digit = compound("/\\d+/ rest", &Lexer::lex_regex);
  ASSERT_TRUE(digit);
  EXPECT_EQ(digit->value.source, "\\d+");
  EXPECT_EQ(digit->span, (Span{0, 5}));
  auto bad = compound("/(a/", &Lexer::lex_regex);
  ASSERT_FALSE(bad);
  // Only the start of the message is compared, by an rfind that can match at position 0 alone,
  // because the rest is the detail about the pattern.
  EXPECT_EQ(bad.error().message().rfind("Invalid regex: ", 0), 0u) << bad.error().message();
  EXPECT_EQ(bad.error().label_spans(), (std::vector<Span>{{0, 4}}));
  EXPECT_EQ(error_of(compound("/abc", &Lexer::lex_regex)), "Failed to lex regex, unexpected eof");
  // The byte 0xFF can't occur in valid UTF-8.
  EXPECT_EQ(error_of(compound("/a\xFF/", &Lexer::lex_regex)), "Invalid token: string is not valid utf-8");
}

// An escaped backslash is one unit: a slash after it ends the regex, and
// "\\\/" is that backslash and a slash.
TEST(Compound, RegexEscapedBackslashes) {
  struct Case {
    const char* text;
    const char* source;
    size_t end;
  };
  // In the first row the scan takes `\\` as a pair and then `\/` as a slash, so the literal ends
  // at 8. In `/a\\/b/` the slash after the pair is bare, so the regex ends at 5 and `b/` stays
  // unread.
  const Case cases[] = {
      {R"(/a\\\/b/)", R"(a\\/b)", 8},
      {R"(/\\\//)", R"(\\/)", 6},
      {R"(/x\\\\\/y/)", R"(x\\\\/y)", 10},
      {R"(/[\\\/]+/)", R"([\\/]+)", 9},
      {R"(/a\\/b/)", R"(a\\)", 5},
      {R"(/\\d\//)", R"(\\d/)", 7},
  };
  for (const Case& c : cases) {
    auto r = compound(c.text, &Lexer::lex_regex);
    ASSERT_TRUE(r) << c.text << ": " << error_of(r);
    EXPECT_EQ(r->value.source, c.source) << c.text;
    EXPECT_EQ(r->span, (Span{0, static_cast<uint32_t>(c.end)})) << c.text;
  }
}

TEST(CompoundDeathTest, StartTokenMustBeTheLastLexed) {
  // Taking one more token makes `first` stale: a compound read would go on from the lexer's
  // position, which no longer follows that token.
  Lexer lexer("1 2");
  Token first = lexer.next_token();
  (void)lexer.next_token();
  EXPECT_DEATH((void)lexer.lex_compound(first, &Lexer::lex_number),
               "The start token given to compound was not the last token consumed.");
}

}  // namespace
}  // namespace qlr::engine::syn
