// Record-id parsing through the parser, where the settings and the tokens
// left behind can be seen.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>

#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"
#include "engine/syn/parser.h"

namespace qlr::engine::syn {
namespace {

// Only this one flag departs from the defaults, so whatever differs from the tests that pass a
// plain ParserSettings{} comes down to it.
ParserSettings strict_ids() {
  ParserSettings s;
  s.flexible_record_ids = false;
  return s;
}

TEST(RecordIdParser, StrictIdsReadDigitsAsNumbers) {
  // Without flexible ids the key ends where the digits end: `123abc` gives the number key 123, and
  // the letters stay in the parser as an identifier token, which the peek below confirms.
  Parser p("person:123abc", strict_ids());
  auto t = p.parse_record_id();
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->to_sql(), "person:123");
  EXPECT_TRUE(p.peek_token().is(TokenTag::Identifier));

  Parser spaced("person: 1", strict_ids());
  auto e = spaced.parse_record_id();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "Unexpected token `a number`, expected an identifier");
}

TEST(RecordIdParser, PlusKeyLeavesTheNextTokenWaiting) {
  Parser p("person:+5,", ParserSettings{});
  auto t = p.parse_record_id();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->id.kind(), sql::Id::Kind::Number);
  EXPECT_TRUE(p.peek_token().is(TokenTag::Comma));

  // The refusal's wording sits in the snippet label, not the message, so the error has to be
  // rendered first. It must be rendered on the very text that was parsed, because its span is an
  // offset into that text.
  Parser dotted("person:+5.5", ParserSettings{});
  auto e = dotted.parse_record_id();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().render_on("person:+5.5").snippets.at(0).label,
            "Numeric Record-id keys can only be integers");
}

TEST(RecordIdParser, NegativeKeysAreReadWholeOrRefused) {
  struct Case {
    const char* in;
    const char* key;  // the key's text, or the error when refused
    bool refused;
  };
  // -9223372036854775808 is the smallest signed 64-bit value and stays a bare number, while twenty
  // nines do not fit and come back as a backquoted key. A blank after the sign and an underscore
  // between digits vanish from the result. `-1 x` succeeds because the blank ends the number and
  // parse_record_id does not ask for the end of the text, whereas the `x` in `-1x` touches the
  // digits and is refused.
  const Case cases[] = {
      {"t:-1x", "Invalid token, found unexpected character `x after integer token", true},
      {"t:-1\u2026", "Invalid token, found unexpected character `\u2026 after integer token", true},
      {"t:-1.5", "Unexpected character `.` starting float, only integers are allowed here", true},
      {"t:-99999999999999999999", "t:`-99999999999999999999`", false},
      {"t:-9223372036854775808", "t:-9223372036854775808", false},
      {"t:- 5", "t:-5", false},
      {"t:-1_0", "t:-10", false},
      {"t:-1 x", "t:-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Parser p(c.in, ParserSettings{});
    auto t = p.parse_record_id();
    if (c.refused) {
      ASSERT_FALSE(t) << t->to_sql();
      EXPECT_EQ(t.error().message(), c.key);
    } else {
      ASSERT_TRUE(t) << t.error().message();
      EXPECT_EQ(t->to_sql(), c.key);
    }
  }
}

TEST(RecordIdParser, RecordStringsMustCloseOnTheKey) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"r\"person:1\"", "person:1"},
      {"r'person:abc'", "person:abc"},
      {"r\"person:1 \"", "!Unexpected whitespace, expected token a strand to continue"},
      {"r\"person:1'", "!Unexpected token `a strand`, expected a strand"},
      {"r\"person:1", "!Unexpected end of file, expected a strand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = value_legacy_strand(c.text);
    // The `!` marks a refusal, so an error text can never match a row that expects an id. Only the
    // first message of the error is compared.
    std::string got = v ? v->to_sql() : "!" + rendered_error_of(v.error())->errors.front();
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RecordIdParser, DepthBudgetIsRestoredAfterFailures) {
  // The parse fails on the lone `+`, inside an array inside an object, so both levels are left
  // through the error path and not through their closing brackets.
  Parser p("t:{a: [1, +]}", ParserSettings{});
  ASSERT_FALSE(p.parse_record_id());
  EXPECT_EQ(p.settings().object_depth, ParserSettings{}.object_depth);
}

TEST(EntryErrors, TrailingTokenIsRenderedAtItsSpan) {
  // The first value is complete after `1`; the `2` at byte offset 2 is what is left over, hence
  // column 3 and length 1 below.
  auto v = json("1 2");
  ASSERT_FALSE(v);
  // rfind with position 0 is a prefix test, so the rest of the message may change without failing
  // here.
  EXPECT_EQ(v.error().message().rfind("Parse error: Unexpected token `a number`, expected no more tokens", 0), 0u);
  const RenderedError* e = rendered_error_of(v.error());
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->snippets.size(), 1u);
  EXPECT_EQ(e->snippets[0].location.column, 3u);
  EXPECT_EQ(e->snippets[0].length, 1u);
}

TEST(EntryErrors, TextsSpansCannotAddressAreRefused) {
  // Reserved, never touched: the size check comes before any reading.
  const size_t size = (size_t{1} << 32);
  void* region = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  std::string_view huge(static_cast<const char*>(region), size);
  EXPECT_TRUE(json(huge).error().is(ErrorCode::QueryTooLarge));
  EXPECT_TRUE(thing(huge).error().is(ErrorCode::QueryTooLarge));
  EXPECT_TRUE(datetime(huge).error().is(ErrorCode::QueryTooLarge));
  EXPECT_TRUE(duration(huge).error().is(ErrorCode::QueryTooLarge));
  EXPECT_EQ(json(huge).error().message(),
            "Size of query script exceeded maximum supported size of 4,294,967,295 bytes.");
  // The checks above are EXPECTs, which do not leave the test on failure, so the region is still
  // unmapped.
  munmap(region, size);
}

}  // namespace
}  // namespace qlr::engine::syn
