/*
 * Exercises the parser's token layer: the small ring of buffered tokens, the peeks over it, the
 * gluing of several tokens into one literal, and the readers that turn tokens into names, numbers
 * and other values. Peeking fills the ring and reading empties it, so what a call sees depends on
 * the calls before it. Many tests therefore walk one parser through its text in order, and a
 * failed reader leaves its token for the next check. The last test covers the depth counters in
 * the settings.
 */
#include "engine/syn/parser.h"

#include <gtest/gtest.h>

#include "engine/sql/value/regex.h"
#include "syn_test_util.h"

namespace qlr::engine::syn {
namespace {

using test::error_of;

// Uses default settings; a test that needs other limits builds its `Parser` directly. The source
// is passed as a view, and callers hand in literals, which outlive the parser.
Parser parser_of(std::string_view source) { return Parser(source, ParserSettings{}); }

TEST(TokenBuffer, HoldsThreeTokensInOrder) {
  TokenBuffer buffer;
  EXPECT_TRUE(buffer.empty());
  for (uint32_t i = 0; i < 3; ++i) buffer.push_back(Token{TokenTag::Comma, Span{i, 1}});
  EXPECT_TRUE(buffer.full());
  EXPECT_EQ(buffer.len(), 3);
  EXPECT_EQ(buffer.at(2)->span.offset, 2u);
  // Reading past the buffered tokens gives an empty result and does not stop the program, unlike
  // pushing a fourth token.
  EXPECT_FALSE(buffer.at(3));
  EXPECT_EQ(buffer.pop_front()->span.offset, 0u);
  // The pop just before freed a slot, so a token can go back in front of the two that remain.
  buffer.push_front(Token{TokenTag::Dot, Span{9, 1}});
  EXPECT_EQ(buffer.first()->kind, TokenTag::Dot);
  // Wrap around the ring several times.
  for (uint32_t i = 0; i < 10; ++i) {
    (void)buffer.pop_front();
    // Popping first is required: the ring is full at the start of each round, and a push would
    // abort.
    buffer.push_back(Token{TokenTag::Colon, Span{100 + i, 1}});
    EXPECT_EQ(buffer.len(), 3);
  }
  // After ten rounds the ring holds the last three pushes, offsets 107, 108 and 109, so the oldest
  // is 107.
  EXPECT_EQ(buffer.first()->span.offset, 107u);
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
}

// Overfilling is treated as a programming error: a push at either end of a full ring aborts with
// the message instead of returning a failure.
TEST(TokenBufferDeathTest, FourthTokenStops) {
  TokenBuffer buffer;
  for (uint32_t i = 0; i < 3; ++i) buffer.push_back(Token{TokenTag::Comma, Span{i, 1}});
  EXPECT_DEATH(buffer.push_back(Token{}), "token buffer full");
  EXPECT_DEATH(buffer.push_front(Token{}), "token buffer full");
}

TEST(Parser, PlainAndWhitespaceAwarePeeks) {
  auto p = parser_of(" :");
  // The whitespace-aware call sees the blank first, so it does not match the colon and consumes
  // nothing. The plain `eat_token` further down drops the blank and then takes the colon.
  EXPECT_FALSE(p.eat_whitespace(TokenKind(TokenTag::Colon)));
  EXPECT_EQ(p.peek_whitespace().kind, TokenTag::WhiteSpace);
  EXPECT_TRUE(p.eat_token(TokenKind(TokenTag::Colon)));
  EXPECT_EQ(p.last_span(), (Span{1, 1}));
  EXPECT_EQ(p.recent_span(), (Span{1, 1}));

  auto ab = parser_of("a b");
  // Peeking by index counts the blank as a token and leaves it in the buffer. That is why this
  // peek has to come before the two below, whose last one then returns whitespace.
  EXPECT_EQ(ab.peek_token_at(1).kind, TokenTag::WhiteSpace);
  EXPECT_EQ(ab.peek_token().kind, TokenTag::Identifier);
  EXPECT_EQ(ab.peek_second_token().kind, TokenTag::WhiteSpace);  // already buffered

  auto blank = parser_of("   -- only a comment");
  // Repeated peeks at the end keep giving the same token: an empty span at offset 20, the length
  // of the text with its comment.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(blank.peek_token(), (Token{TokenTag::Eof, Span{20, 0}}));
  EXPECT_EQ(blank.next_token().kind, TokenTag::Eof);
}

TEST(Parser, ClosingDelimiterNamesTheOpening) {
  auto p = parser_of("( ]");
  Token open = p.next_token();
  auto r = p.expect_closing_delimiter(TokenKind::close(Delim::Paren), open.span);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Unexpected token `]` expected delimiter `)`");
  // The token found comes first and the opening delimiter second, which is why the caller has to
  // keep the span of the opening token.
  EXPECT_EQ(r.error().label_spans(), (std::vector<Span>{{2, 1}, {0, 1}}));
  EXPECT_EQ(r.error().diagnostic().label_text, "expected this delimiter to close");
  EXPECT_EQ(p.peek_token().kind, TokenKind::close(Delim::Bracket));  // left waiting
}

TEST(Parser, ExpectedTokenShapes) {
  auto eof = parser_of("");
  // The wording follows the kind of token found. Only the end-of-file form is checked for
  // `end_of_input`, the mark that more text could help.
  auto e = eof.unexpected(eof.peek_token(), ":");
  EXPECT_EQ(e.message(), "Unexpected end of file, expected :");
  EXPECT_TRUE(e.end_of_input());
  auto ws = parser_of(" ");
  EXPECT_EQ(ws.unexpected(ws.peek_whitespace(), "a number").message(),
            "Unexpected whitespace, expected token a number to continue");
  auto other = parser_of("select");
  EXPECT_EQ(other.unexpected(other.peek_token(), "a number").message(),
            "Unexpected token `SELECT`, expected a number");
  // An invalid token reports itself, and the expectation passed in is left out of the message.
  auto bad = parser_of("^");
  EXPECT_EQ(bad.unexpected(bad.peek_token(), "a number").message(), "Invalid token `^`");
  auto expect = parser_of("x");
  EXPECT_EQ(error_of(expect.expect_token(TokenKind(TokenTag::Colon))),
            "Unexpected token `an identifier`, expected :");
}

TEST(Parser, GlueStep) {
  auto neg = parser_of("-5 x");
  // Gluing replaces the tokens at the front with one literal where they touch, then returns the
  // token behind it. For "-5 x" that is `x`, and the front becomes a number with span 0 to 2.
  auto second = neg.glue_and_peek_second();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, TokenTag::Identifier);
  Token glued = neg.peek_token();
  EXPECT_EQ(glued, (Token{TokenKind::glued(Glued::Number), Span{0, 2}}));
  EXPECT_EQ(neg.parse_number_token()->fmt(), "-5");

  auto spaced = parser_of("- 5");
  // The blank keeps sign and digit apart, so nothing is glued and the minus itself comes back,
  // still at the front.
  auto sign = spaced.glue_and_peek_second();
  ASSERT_TRUE(sign);
  EXPECT_TRUE(sign->kind.is_operator(TokenOperator::Subtract));
  EXPECT_TRUE(spaced.peek_token().kind.is_operator(TokenOperator::Subtract));

  auto ms = parser_of("5ms");
  ASSERT_TRUE(ms.glue_and_peek_second());
  EXPECT_EQ(ms.peek_token().kind, TokenKind::glued(Glued::Duration));
  // `glued_value` holds the value already built while gluing: 5 ms is 5,000,000 ns.
  EXPECT_EQ(std::get<sql::Duration>(ms.glued_value()).nanos(), 5'000'000u);

  auto strand = parser_of("'a b' , u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b'");
  auto comma = strand.glue_and_peek_second();
  ASSERT_TRUE(comma);
  EXPECT_EQ(comma->kind, TokenTag::Comma);
  EXPECT_EQ(strand.parse_strand_token(), "a b");
  EXPECT_TRUE(strand.eat_token(TokenKind(TokenTag::Comma)));
  // The quote behind the comma was lexed while peeking; gluing reads it anew.
  ASSERT_TRUE(strand.glue_and_peek_second());
  EXPECT_EQ(strand.parse_uuid_token()->to_string(), "0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b");

  auto record = parser_of("r'a:b'");
  ASSERT_TRUE(record.glue_and_peek_second());
  // A record id is not read while gluing; its opening quote stays as the front token.
  EXPECT_EQ(record.peek_token().kind, TokenKind::quote(QuoteKind::RecordId));

  auto dt = parser_of("d'2024-01-01' 1_000");
  ASSERT_TRUE(dt.glue_and_peek_second());
  EXPECT_EQ(dt.parse_datetime_token()->to_rfc3339(), "2024-01-01T00:00:00Z");
  ASSERT_TRUE(dt.glue_and_peek_second());
  EXPECT_EQ(dt.parse_number_token()->fmt(), "1000");

  auto broken = parser_of("'open");
  // An unterminated strand fails in the glue step itself, before a reader asks for its value.
  EXPECT_EQ(error_of(broken.glue_and_peek_second()), "Unexpected end of file, expected strand to end");
}

TEST(Parser, IdentifierAndValueReaders) {
  auto words = parser_of("Select cosine en F32 value NaN 12");
  // Keywords that may serve as names come back in the letter case of the source. `NaN` is refused
  // and stays in front, so it has to be skipped by hand before the next check.
  for (std::string_view w : {"Select", "cosine", "en", "F32", "value"}) EXPECT_EQ(words.parse_ident_token(), w);
  EXPECT_EQ(error_of(words.parse_ident_token()), "Unexpected token `NaN`, expected an identifier");
  (void)words.next_token();
  EXPECT_EQ(error_of(words.parse_ident_token()), "Unexpected token `a number`, expected an identifier");

  auto params = parser_of("$name $ 1");
  EXPECT_EQ(params.parse_param_token(), "name");
  EXPECT_EQ(error_of(params.parse_param_token()), "Unexpected token `$`, expected a parameter");

  auto langs = parser_of("NO nor NORWEGIAN english EN x");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(langs.parse_language_token(), Language::Norwegian);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(langs.parse_language_token(), Language::English);
  EXPECT_EQ(error_of(langs.parse_language_token()), "Unexpected token `an identifier`, expected a language");

  auto dur = parser_of("1h30m");
  EXPECT_EQ(dur.parse_duration_token()->secs(), 5400u);
  // A second read meets the end of the text, and the error must carry the mark for unfinished
  // input.
  auto end = dur.parse_duration_token();
  EXPECT_EQ(error_of(end), "Unexpected end of file, expected a duration");
  EXPECT_TRUE(end.error().end_of_input());

  auto strand_for_dt = parser_of("'2024-01-01'");
  EXPECT_EQ(error_of(strand_for_dt.parse_datetime_token()), "Unexpected token `a strand`, expected a datetime");
}

TEST(Parser, RegexRereadsPeekedText) {
  auto p = parser_of("/a b+/ x");
  EXPECT_EQ(p.peek_token().kind, TokenTag::ForwardSlash);
  (void)p.peek_second_token();  // lexes "a" as an identifier
  // The peeks above have already split the pattern into ordinary tokens. The reader must drop them
  // and go back to the text after the slash, or the blank in "a b+" would be lost. Lexing then
  // resumes behind the closing slash, at `x`.
  auto r = p.parse_regex_token();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->source, "a b+");
  EXPECT_EQ(p.parse_ident_token(), "x");
}

TEST(Parser, NumberTokenReaders) {
  auto p = parser_of("5 +5 -5 x");
  EXPECT_EQ(p.parse_u8_token(), 5);
  EXPECT_EQ(p.parse_u8_token(), 5);
  // The refusal leaves the minus unread, so `parse_float_token` below can take the same "-5" as a
  // float.
  auto neg = p.parse_unsigned_token();
  EXPECT_EQ(error_of(neg), "Unexpected token `-`");
  EXPECT_EQ(neg.error().diagnostic().label_text, "Only positive integers allowed here");
  EXPECT_EQ(p.parse_float_token(), -5.0);
  EXPECT_EQ(error_of(p.parse_u64_token()), "Unexpected token `an identifier`, expected an unsigned integer");
  auto at_end = parser_of("");
  EXPECT_EQ(error_of(at_end.parse_u16_token()), "Unexpected end of file, expected an unsigned integer");
  auto strand = parser_of("'1'");
  EXPECT_EQ(error_of(strand.parse_f32_token()), "Unexpected token `a strand`, expected a floating point number");
  EXPECT_EQ(error_of(strand.parse_uuid_token()), "Unexpected token `a strand`, expected a uuid");

  // Glued numbers keep their text in the source and are read from there.
  struct Case {
    std::string_view source;
    std::string result;
  };
  // Gluing succeeds even for 9223372036854775808, which is too large for an integer; the range
  // error appears when the number is read.
  const Case glued[] = {
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "Failed to parse number: number too large to fit in target type"},
      {"1.5f", "1.5f"},
      {"1.5dec", "1.5dec"},
      {"1e3dec", "1000dec"},
      {"-1_000", "-1000"},
  };
  for (const auto& c : glued) {
    auto g = parser_of(c.source);
    ASSERT_TRUE(g.glue_and_peek_second()) << c.source;
    ASSERT_EQ(g.peek_token().kind, TokenKind::glued(Glued::Number)) << c.source;
    auto n = g.parse_number_token();
    EXPECT_EQ(n ? n->fmt() : n.error().message(), c.result) << c.source;
  }
}

TEST(Parser, FlexibleNames) {
  auto p = parser_of("abc 123abc 123 abc select \"x\"");
  // Digits and letters that touch form one name, "123abc", while a blank makes two names of "123
  // abc". Keywords are taken as written, but a quoted strand is not a name.
  EXPECT_EQ(p.parse_flexible_ident(), "abc");
  EXPECT_EQ(p.parse_flexible_ident(), "123abc");
  EXPECT_EQ(p.parse_flexible_ident(), "123");
  EXPECT_EQ(p.parse_flexible_ident(), "abc");
  EXPECT_EQ(p.parse_flexible_ident(), "select");
  EXPECT_EQ(error_of(p.parse_flexible_ident()), "Unexpected token `a strand`, expected an identifier");
}

TEST(Parser, DepthCountersRestoreOnEveryExit) {
  ParserSettings settings;
  settings.query_depth = 2;
  Parser p("x", settings);
  {
    // Entering lowers the counter and the returned guard raises it again when it goes out of
    // scope, so the guards need names to live until the block ends.
    auto a = p.enter_query_depth();
    ASSERT_TRUE(a);
    auto b = p.enter_query_depth();
    ASSERT_TRUE(b);
    auto c = p.enter_query_depth();
    // With the counter at 0 the third entry fails and takes nothing, so leaving the block brings
    // it back to exactly 2.
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "Exceeded query recursion depth limit");
    EXPECT_EQ(p.settings().query_depth, 0u);
  }
  EXPECT_EQ(p.settings().query_depth, 2u);
  // Object nesting has its own counter, which the query guards do not touch.
  EXPECT_EQ(p.settings().object_depth, 100u);
}

}  // namespace
}  // namespace qlr::engine::syn
