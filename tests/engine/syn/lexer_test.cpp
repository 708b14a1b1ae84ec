/*
 * Drives the Lexer on its own, without a parser. Most checks are tables that pair a source with
 * its token kinds, or with the message and spans of an Invalid token. next_token moves through the
 * source, and take_name or take_error then fetches the text or error that belongs to the token
 * just read. expect is the other way in and reads single characters. The last test checks that
 * tokens cover the source without gaps, even for broken UTF-8.
 */
#include "engine/syn/lexer.h"

#include <gtest/gtest.h>

#include "syn_test_util.h"

namespace qlr::engine::syn {
namespace {

using test::kinds_of;
using test::lex_all;

// Table rows mix these constants with bare TokenTag values, which convert to TokenKind.
constexpr TokenKind kWs{TokenTag::WhiteSpace};
constexpr TokenKind kId{TokenTag::Identifier};
constexpr TokenKind kDigits{TokenTag::Digits};
constexpr TokenKind kEof{TokenTag::Eof};
constexpr TokenKind kInvalid{TokenTag::Invalid};
constexpr TokenKind op(TokenOperator o) { return TokenKind::op(o); }

// Numbers are not joined at this level: `1.5` is digits, a dot and digits. Comments count as white
// space, and `# x\r\ny` gives a single WhiteSpace token for the comment and its line end. Longest
// match works from the left, so `....` is `...` and then `.`, and `-=-` is `-=` and then `-`.
TEST(Lexer, CutsTokensByLongestMatch) {
  struct Case {
    std::string_view source;
    std::vector<TokenKind> kinds;
  };
  // Case matters in some places only. Keywords match in any case, but NaN needs exactly that
  // spelling, and a quote prefix must be lower case and touch its quote: `D'x'` and `d 'x'` both
  // start with a plain identifier.
  const Case cases[] = {
      {"a<=b", {kId, op(TokenOperator::LessEqual), kId, kEof}},
      {"a< =b", {kId, TokenTag::LeftChefron, kWs, op(TokenOperator::Equal), kId, kEof}},
      {"x+?=1", {kId, op(TokenOperator::Ext), kDigits, kEof}},
      {"x+?1", {kId, kInvalid, kDigits, kEof}},
      {"a & b", {kId, kWs, kInvalid, kWs, kId, kEof}},
      {"a && b", {kId, kWs, op(TokenOperator::And), kWs, kId, kEof}},
      {"...", {TokenTag::DotDotDot, kEof}},
      {"\u2026", {TokenTag::DotDotDot, kEof}},
      {"..", {TokenTag::DotDot, kEof}},
      {"....", {TokenTag::DotDotDot, TokenTag::Dot, kEof}},
      {"1_000", {kDigits, kEof}},
      {"_1", {kId, kEof}},
      {"1.5", {kDigits, TokenTag::Dot, kDigits, kEof}},
      {"SELECT select SeLeCt",
       {TokenKind::keyword(Keyword::Select), kWs, TokenKind::keyword(Keyword::Select), kWs,
        TokenKind::keyword(Keyword::Select), kEof}},
      {"nan NaN NAN", {kId, kWs, TokenTag::NaN, kWs, kId, kEof}},
      {"$_a1", {TokenTag::Parameter, kEof}},
      {"$1", {TokenTag::Dollar, kDigits, kEof}},
      {"$", {TokenTag::Dollar, kEof}},
      {"$\xC3\xA9", {TokenTag::Dollar, kInvalid, kEof}},
      {"D'x'", {kId, TokenKind::quote(QuoteKind::Plain), kId, TokenKind::quote(QuoteKind::Plain), kEof}},
      {"d 'x'", {kId, kWs, TokenKind::quote(QuoteKind::Plain), kId, TokenKind::quote(QuoteKind::Plain), kEof}},
      {"d\"", {TokenKind::quote(QuoteKind::DateTimeDouble), kEof}},
      {"r' u\" s' '", {TokenKind::quote(QuoteKind::RecordId), kWs, TokenKind::quote(QuoteKind::UuidDouble), kWs,
                       TokenKind::quote(QuoteKind::Plain), kWs, TokenKind::quote(QuoteKind::Plain), kEof}},
      {"a\u00A0b", {kId, kWs, kId, kEof}},
      {"a\u200Bb", {kId, kInvalid, kId, kEof}},
      {"-- note", {kWs, kEof}},
      {"# x\r\ny", {kWs, kId, kEof}},
      {"// x\u2028y", {kWs, kId, kEof}},
      {"/* a */b", {kWs, kId, kEof}},
      {"->", {TokenTag::ArrowRight, kEof}},
      {"-=-", {op(TokenOperator::Dec), op(TokenOperator::Subtract), kEof}},
      {"**~*=*", {op(TokenOperator::Power), op(TokenOperator::Like), op(TokenOperator::AllEqual), TokenTag::Star, kEof}},
      {"?~???:?=?", {op(TokenOperator::AnyLike), op(TokenOperator::Nco), op(TokenOperator::Tco),
                     op(TokenOperator::AnyEqual), TokenTag::Question, kEof}},
      {"<|||>|", {op(TokenOperator::KnnOpen), op(TokenOperator::Or), TokenTag::RightChefron, TokenTag::Vert, kEof}},
      {"!=!~!", {op(TokenOperator::NotEqual), op(TokenOperator::NotLike), op(TokenOperator::Not), kEof}},
      {"::: @", {TokenTag::PathSeperator, TokenTag::Colon, kWs, TokenTag::At, kEof}},
      {"\u2208\u2209\u220B\u220C\u2282\u2283\u2284\u2285\u2286\u2287\u00D7\u00F7",
       {op(TokenOperator::Inside), op(TokenOperator::NotInside), op(TokenOperator::Contains),
        op(TokenOperator::NotContains), op(TokenOperator::AnyInside), op(TokenOperator::ContainsAny),
        op(TokenOperator::NoneInside), op(TokenOperator::ContainsNone), op(TokenOperator::AllInside),
        op(TokenOperator::ContainsAll), op(TokenOperator::Mult), op(TokenOperator::Divide), kEof}},
      {"\u220A", {kInvalid, kEof}},
      {"cosine en F32 HS512",
       {TokenKind::distance(DistanceKind::Cosine), kWs, TokenKind::language(Language::English), kWs,
        TokenKind::vector_type(VectorType::F32), kWs, TokenKind::algorithm(Algorithm::Hs512), kEof}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds_of(c.source), c.kinds) << c.source;
}

TEST(Lexer, SpansAndNames) {
  Lexer lexer("  `sel\\`ect` $`p` \u27E8a`b\u27E9 $\u27E8x\u27E9");
  EXPECT_EQ(lexer.next_token().kind, kWs);
  Token t = lexer.next_token();
  EXPECT_EQ(t.kind, kId);
  // Spans count source bytes: two backticks, six letters, and the escaped backtick with its
  // backslash make 10.
  EXPECT_EQ(t.span, (Span{2, 10}));  // backticks included
  // The name is the unescaped text, so the backslash that the span still counts is gone.
  EXPECT_EQ(lexer.take_name(), "sel`ect");
  (void)lexer.next_token();
  t = lexer.next_token();
  EXPECT_EQ(t.kind, TokenTag::Parameter);
  // The space at byte 12 was skipped by the unchecked call. The span covers the `$` and the quoted
  // name, while take_name returns only the name.
  EXPECT_EQ(t.span, (Span{13, 4}));
  EXPECT_EQ(lexer.take_name(), "p");
  (void)lexer.next_token();
  EXPECT_EQ(lexer.next_token().kind, kId);
  EXPECT_EQ(lexer.take_name(), "a`b");  // a backtick needs no escape in angle form
  (void)lexer.next_token();
  EXPECT_EQ(lexer.next_token().kind, TokenTag::Parameter);
  EXPECT_EQ(lexer.take_name(), "x");
  // An escaped select is an identifier, never the keyword.
  Lexer kw("`select` ``");
  EXPECT_EQ(kw.next_token().kind, kId);
  EXPECT_EQ(kw.take_name(), "select");
  (void)kw.next_token();
  EXPECT_EQ(kw.next_token().kind, kId);
  EXPECT_EQ(kw.take_name(), "");
}

// Reading past the end is allowed and repeats the same token, so a caller may ask again after Eof
// without keeping track.
TEST(Lexer, EofIsStableAndEmpty) {
  Lexer lexer("");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lexer.next_token(), (Token{kEof, Span{0, 0}}));
  Lexer tail("a ");
  (void)tail.next_token();
  (void)tail.next_token();
  // Offset 2 is the length of `a `: the empty Eof span sits right behind the last byte.
  EXPECT_EQ(tail.next_token(), (Token{kEof, Span{2, 0}}));
  EXPECT_EQ(tail.next_token(), (Token{kEof, Span{2, 0}}));
}

TEST(Lexer, InvalidTokensCarryTheirErrors) {
  struct Case {
    std::string_view source;
    // Counts from 0 and includes white space, so the `&` in `a & b` has index 2.
    size_t index;  // of the Invalid token
    std::string message;
    Span token;
    std::vector<Span> labels;
    // Compared with end_of_input(). It is true for `\xE2\x88`, a three-byte sequence that lacks
    // its last byte, and false for `\x80`, which cannot start a character. An unclosed comment
    // also has false, although its message speaks of the end of file.
    bool eoi;
  };
  // Rows with a null byte pass an explicit length, since a plain literal would end at that byte.
  // The expected message is 17 bytes long: 15 up to and including the first backtick, the null
  // byte, and the closing backtick.
  const Case cases[] = {
      {"x+?1", 1, "Invalid token `+?` did you maybe mean `+?=` ?", {1, 2}, {{1, 2}}, false},
      {"a & b", 2, "Invalid token `&`, single `&` are not a valid token, did you mean `&&`?", {2, 1}, {{2, 1}}, false},
      {"&", 0, "Invalid token `&`, single `&` are not a valid token, did you mean `&&`?", {0, 1}, {{0, 1}}, false},
      {"a ^", 2, "Invalid token `^`", {2, 1}, {{2, 1}}, false},
      {std::string_view("\0", 1), 0, std::string("Invalid token `\0`", 17), {0, 1}, {{0, 1}}, false},
      {"$\xC3\xA9", 1, "Invalid token `\xC3\xA9`", {1, 2}, {{1, 2}}, false},
      {"a\u200Bb", 1, "Invalid token `\u200B`", {1, 3}, {{1, 3}}, false},
      {"x /* open", 2, "Unexpected end of file, expected multi-line comment to end.", {2, 7}, {{2, 2}}, false},
      {"`ab", 0, "Unexpected end of file, expected identifier to end with ```", {0, 3}, {{0, 3}}, true},
      {"\u27E8ab", 0, "Unexpected end of file, expected identifier to end with `\u27E9`", {0, 5}, {{0, 5}}, true},
      {"`a\\", 0, "Unexpected end of file, expected identifier to end with ```", {0, 3}, {{0, 3}}, true},
      {std::string_view("`a\0b`", 5), 0,
       "Invalid null byte in source, null bytes are not valid VeldrinQL characters", {0, 3}, {{0, 3}}, false},
      {"`a\\xb`", 0,
       "Invalid escape character `x` for identifier, valid characters are `\\`, ```, `/`, `b`, `f`, `n`, `r`, or `t`",
       {0, 4}, {{0, 4}}, false},
      {"\u27E8a\\x\u27E9", 0,
       "Invalid escape character `x` for identifier, valid characters are `\\`, `\u27E9`, `/`, `b`, `f`, `n`, `r`, or `t`",
       {0, 6}, {{0, 6}}, false},
      {"$`a", 0, "Unexpected end of file, expected identifier to end with ```", {0, 3}, {{1, 2}}, true},
      {"a\xE2\x88", 1, "Invalid, non valid UTF-8 bytes, in source", {1, 2}, {}, true},
      {"a\x80", 1, "Invalid, non valid UTF-8 bytes, in source", {1, 1}, {}, false},
      {"\xED\xA0\x80", 0, "Invalid, non valid UTF-8 bytes, in source", {0, 3}, {}, false},
  };
  for (const auto& c : cases) {
    Lexer lexer(c.source);
    Token t{};
    // Draws index + 1 tokens and keeps the last, so index 2 reads three.
    for (size_t i = 0; i <= c.index; ++i) t = lexer.next_token();
    ASSERT_EQ(t.kind, kInvalid) << c.message;
    EXPECT_EQ(t.span, c.token) << c.message;
    // Fetched right after the Invalid token, before another token is read.
    auto e = lexer.take_error();
    ASSERT_TRUE(e.has_value()) << c.message;
    EXPECT_EQ(e->message(), c.message);
    EXPECT_EQ(e->label_spans(), c.labels) << c.message;
    EXPECT_EQ(e->end_of_input(), c.eoi) << c.message;
  }
}

TEST(Lexer, CommentLabelAndRecovery) {
  Lexer lexer("/* x");
  EXPECT_EQ(lexer.next_token().kind, kInvalid);
  auto e = lexer.take_error();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->diagnostic().label_text, "Comment starts here.");
  // The unclosed comment took the rest of the source into its Invalid token, so only Eof is left.
  EXPECT_EQ(lexer.next_token().kind, kEof);
  // After an invalid token lexing goes on behind the offending text.
  EXPECT_EQ(kinds_of("a ^b"), (std::vector<TokenKind>{kId, kWs, kInvalid, kId, kEof}));
  // A line comment stops before bytes that do not decode; the next token reports them.
  EXPECT_EQ(kinds_of("# x\xFF"), (std::vector<TokenKind>{kWs, kInvalid, kEof}));
}

// A miss still consumes the character it read. `b` at byte 1 fails against `x`, and the next call
// goes on with the two-byte character at byte 2 instead of seeing `b` again. That is why the
// second miss has the span {2, 2} and the last call finds the end.
TEST(Lexer, ExpectReadsOneCharacter) {
  Lexer lexer("ab\u00E9");
  EXPECT_TRUE(lexer.expect('a').has_value());
  auto miss = lexer.expect('x');
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message(), "Unexpected character `b` expected `x`");
  EXPECT_EQ(miss.error().label_spans(), (std::vector<Span>{{1, 1}}));
  auto wide = lexer.expect('-');
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "Unexpected character `\u00E9` expected `-`");
  EXPECT_EQ(wide.error().label_spans(), (std::vector<Span>{{2, 2}}));
  auto end = lexer.expect('c');
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "Unexpected end of file, expected character `c`");
}

TEST(Lexer, NeverFailsOnArbitraryBytes) {
  // Every byte value in every position class; the lexer must end at Eof.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Besides all 256 byte values in a row, the sources are an open identifier ending in a
  // backslash, a multi-byte sequence cut after its first byte, an encoding of U+110000, which is
  // above the Unicode limit, and the overlong two-byte form of U+0000.
  for (std::string_view s : {std::string_view(all), std::string_view("`\\"), std::string_view("$\xE2"),
                             std::string_view("\xF4\x90\x80\x80"), std::string_view("\xC0\x80")}) {
    auto tokens = lex_all(s);
    EXPECT_EQ(tokens.back().kind, kEof);
    uint64_t covered = 0;
    for (Token t : tokens) {
      // Each token must start where the one before it ended, so a gap or an overlap fails at the
      // first token that breaks the chain. Invalid tokens take part too: bytes that do not decode
      // still belong to a span.
      EXPECT_EQ(t.span.offset, covered);  // tokens tile the source
      covered = t.span.end();
    }
    // The empty Eof token adds nothing, so the running end must equal the source length; this
    // catches a lexer that stops early.
    EXPECT_EQ(covered, s.size());
  }
}

}  // namespace
}  // namespace qlr::engine::syn
