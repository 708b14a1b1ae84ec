/*
 * Reads datetime text into instants and checks their RFC 3339 form in UTC, or the exact error.
 * Most cases go through `bare`, which lexes the text without prefix or quotes, while the last test
 * wraps it in `d'...'` and so adds the closing-quote check. Failures come from separate stages,
 * namely single characters, the range of a digit section, and the date or time as a whole, and the
 * tables fix which stage reports what.
 */
#include <gtest/gtest.h>

#include "engine/sql/value/datetime.h"
#include "engine/syn/lexer.h"
#include "syn_test_util.h"

namespace qlr::engine::syn {
namespace {

using test::compound;
using test::error_of;

Result<sql::Datetime, SyntaxError> bare(std::string_view text) {
  Lexer lexer(text);
  return lexer.lex_datetime_text();
}

TEST(Datetimes, ReadInstants) {
  struct Case {
    std::string_view text;
    std::string rfc3339;
  };
  // The offset is subtracted to reach UTC: midnight at +01:00 is 23:00 of the day before, and at
  // -05:30 it is 05:30. Fraction digits count from the left, so `.5` is 500 milliseconds. In the
  // row with -23:59 the shift carries the instant into year 10000, which prints with a sign
  // because it no longer fits four digits.
  const Case cases[] = {
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"+2024-01-01", "2024-01-01T00:00:00Z"},
      {"0000-01-01", "0000-01-01T00:00:00Z"},
      {"-0001-01-01", "-0001-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00+01:00", "2023-12-31T23:00:00Z"},
      {"2024-01-01T00:00:00-05:30", "2024-01-01T05:30:00Z"},
      {"2024-01-01T00:00:00.123456789Z", "2024-01-01T00:00:00.123456789Z"},
      {"2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00.500Z"},
      {"9999-12-31T23:59:59-23:59", "+10000-01-01T23:58:59Z"},
      // A signed year reads as it is written, up to both ends of the range.
      {"+10000-01-01", "+10000-01-01T00:00:00Z"},
      {"-262143-01-01T00:00:00Z", "-262143-01-01T00:00:00Z"},
      {"+262142-12-31T23:59:59.999999999Z", "+262142-12-31T23:59:59.999999999Z"},
      {"-012024-01-01", "-12024-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto r = bare(c.text);
    // Stops at the first text that fails, since the next line reads the value.
    ASSERT_TRUE(r) << c.text << ": " << error_of(r);
    EXPECT_EQ(r->to_rfc3339(), c.rfc3339) << c.text;
  }
}

TEST(Datetimes, Failures) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  // Month 13 breaks its section's range, while 31 April passes the section check and fails only
  // when the date is built. Likewise hour 25 fails in its section, but hour 24 and second 60 get
  // as far as the time check. A year without a sign has four digits and a signed one at most six,
  // so the next digit is reported where `-` is due. The rows with an offset of one minute are in
  // range as written and leave it on conversion to UTC.
  const Case cases[] = {
      {"2023-02-29", "Invalid DateTime date: date outside of valid range"},
      {"2024-04-31", "Invalid DateTime date: date outside of valid range"},
      {"2024-13-01", "Invalid datetime digit section, section not within allowed range"},
      {"2024-1-01", "Invalid datetime, expected digit character found `-`"},
      {"12024-01-01", "Unexpected character `4` expected `-`"},
      {"+1234567-01-01", "Unexpected character `7` expected `-`"},
      {"+262143-01-01", "Invalid DateTime date: date outside of valid range"},
      {"-262144-12-31T23:59:59Z", "Invalid DateTime date: date outside of valid range"},
      {"+262142-12-31T23:59:59-00:01", "Invalid DateTime date: date outside of valid range"},
      {"-262143-01-01T00:00:00+00:01", "Invalid DateTime date: date outside of valid range"},
      {"2024-01-01T10:00:00", "Invalid end of file, expected datetime to finish"},
      {"2024-01-01T24:00:00Z", "Invalid DateTime time: time outside of valid range"},
      {"2024-01-01T23:59:60Z", "Invalid DateTime time: time outside of valid range"},
      {"2024-01-01T25:00:00Z", "Invalid datetime digit section, section not within allowed range"},
      {"2024-01-01T00:00:00.1234567891Z", "Invalid datetime nanoseconds, expected no more then 9 digits"},
      {"2024-01-01T00:00:00.Z", "Invalid datetime nanoseconds, expected at least a single digit"},
      {"2024-01-01T00:00:00z", "Invalid datetime timezone, expected `Z` or a timezone offset, found z"},
      {"2024-01-01T00:00:00+0100", "Unexpected character `0` expected `:`"},
      {"2024-01-01T00:00:00+24:00", "Invalid datetime digit section, section not within allowed range"},
      {"2024", "Unexpected end of file, expected character `-`"},
      {"2024-0", "Expected end of file, expected datetime digit character"},
      {"", "Expected end of file, expected datetime digit character"},
      {"2024-01-0\u00E9", "Invalid datetime, expected digit character found `\u00E9`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(bare(c.text)), c.message) << c.text;
}

TEST(Datetimes, SectionRangeLabels) {
  struct Case {
    std::string_view text;
    std::string label;
    Span span;
  };
  // Each span is a start offset and a length, so it marks just the two digits at fault. In the
  // second row `T` stands at offset 10 and the hour at 11. The label gives the section's own
  // limits, which admit 24 for the hour of the time but only 23 for the hour of the offset.
  const Case cases[] = {
      {"2024-13-01", "This section must be within 1..=12", {5, 2}},
      {"2024-01-01T25:00:00Z", "This section must be within 0..=24", {11, 2}},
      {"2024-01-01T00:00:00+24:00", "This section must be within 0..=23", {20, 2}},
  };
  for (const auto& c : cases) {
    auto r = bare(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().diagnostic().label_text, c.label) << c.text;
    EXPECT_EQ(r.error().diagnostic().span, c.span) << c.text;
  }
}

TEST(Datetimes, QuotedLiterals) {
  auto ok = compound("d'2024-01-01T00:00:00Z'", &Lexer::lex_datetime);
  ASSERT_TRUE(ok) << error_of(ok);
  // 23 is the prefix, two quotes and 20 characters of text.
  EXPECT_EQ(ok->span, (Span{0, 23}));
  EXPECT_EQ(ok->value.to_rfc3339(), "2024-01-01T00:00:00Z");
  EXPECT_TRUE(compound("d\"2024-01-01\"", &Lexer::lex_datetime));
  // Without an offset the closing quote is taken for the timezone.
  EXPECT_EQ(error_of(compound("d'2024-01-01T10:00:00'", &Lexer::lex_datetime)),
            "Invalid datetime timezone, expected `Z` or a timezone offset, found '");
  // A lower-case t ends the date; the closing-quote check then fails at it.
  EXPECT_EQ(error_of(compound("d'2024-01-01t10:00:00Z'", &Lexer::lex_datetime)),
            "Unexpected character `t` expected `'`");
  // The closing quote must be the same kind as the opening one.
  EXPECT_EQ(error_of(compound("d'2024-01-01\"", &Lexer::lex_datetime)),
            "Unexpected character `\"` expected `'`");
}

}  // namespace
}  // namespace qlr::engine::syn
