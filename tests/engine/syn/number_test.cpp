/*
 * Feeds short source texts to the lexer's readers for numbers, durations and values that may be
 * either, and compares what comes back. Each `compound` call names one `Lexer` member function, so
 * a check picks both its text and its reader. Successes are compared by value and often by span,
 * failures by the text of their message. The general readers choose the kind from the text itself,
 * while the fixed-width ones are told the target type and refuse what does not fit it.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/sql/value/duration.h"
#include "engine/sql/value/number.h"
#include "engine/syn/lexer.h"
#include "syn_test_util.h"

namespace qlr::engine::syn {
namespace {

using test::compound;
using test::error_of;

TEST(Numbers, KindsAndValues) {
  struct Case {
    std::string_view source;
    std::string fmt;  // the value's text
    uint32_t len;     // of the literal
  };
  // A dot belongs to the number only when a digit follows, so "1..2", "1.e5" and "1.method()" stop
  // after one byte and leave the rest for ranges and calls. A fraction or exponent makes a float,
  // printed with `f`. The `dec` suffix makes a decimal even with both present: "1.5e3dec" prints
  // as "1500dec".
  const Case cases[] = {
      {"1..2", "1", 1},
      {"1.e5", "1", 1},
      {"1.method()", "1", 1},
      {"1.5", "1.5f", 3},
      {"1e3", "1000f", 3},
      {"1E-3", "0.001f", 4},
      {"1e+3", "1000f", 4},
      {"1f", "1f", 2},
      {"2dec", "2dec", 4},
      {"1.5dec", "1.5dec", 6},
      {"1.5e3dec", "1500dec", 8},
      {"1_000_000", "1000000", 9},
      {"1_", "1", 2},
      {"9223372036854775807", "9223372036854775807", 19},
      {"-9223372036854775808", "-9223372036854775808", 20},
      {"-42", "-42", 3},
      {"+7", "7", 2},
      {"+1.5dec", "1.5dec", 7},
      {"-0.5f", "-0.5f", 5},
      {"1e400", "inf", 5},
      {"12)", "12", 2},
  };
  for (const auto& c : cases) {
    auto r = compound(c.source, &Lexer::lex_number);
    ASSERT_TRUE(r) << c.source << ": " << error_of(r);
    EXPECT_EQ(r->value.fmt(), c.fmt) << c.source;
    // The span covers the literal as typed, not as printed: "+1.5dec" is 7 bytes though its sign
    // is dropped from the text, and "1_" is 2 bytes though its value is 1.
    EXPECT_EQ(r->span, (Span{0, c.len})) << c.source;
  }
  // The kind reader classifies the literal without giving its value; the suffix outranks the
  // fraction and exponent here too.
  auto kind = compound("1.5e3dec", &Lexer::lex_number_kind);
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->value, NumberKind::Decimal);
}

TEST(Numbers, Failures) {
  struct Case {
    std::string_view source;
    std::string message;
  };
  // A `d` after the digits commits the reader to `dec`, so "1de" still waits for `c` and "1dx"
  // complains about `x`. The integer range is lopsided: 9223372036854775808 fails here, yet the
  // same digits behind a minus are the smallest integer accepted above.
  const Case cases[] = {
      {"1e_5", "Invalid number token, expected a digit, found: _"},
      {"1e", "Unexpected end of file, expected a number token digit"},
      {"12abc", "Invalid token, found unexpected character `a` after number token"},
      {"12_x", "Invalid token, found unexpected character `x` after number token"},
      {"1\u00E9", "Invalid token, found unexpected character `\u00E9` after number token"},
      {"1de", "Unexpected end of file, expected character `c`"},
      {"1dx", "Unexpected character `x` expected `e`"},
      {"9223372036854775808", "Failed to parse number: number too large to fit in target type"},
      {"-9223372036854775809", "Failed to parse number: number too small to fit in target type"},
      {"- 1", "Invalid number token, expected a digit, found:  "},
      {"99999999999999999999999999999999999dec", "Failed to parser decimal: "},
  };
  for (const auto& c : cases) {
    auto r = compound(c.source, &Lexer::lex_number);
    ASSERT_FALSE(r) << c.source;
    // Compares just the beginning, because the decimal case lists its message up to the colon and
    // leaves out the detail behind it.
    EXPECT_EQ(r.error().message().substr(0, c.message.size()), c.message) << c.source;
  }
  // `end_of_input` separates text that more input could complete from text that is already wrong:
  // "1e" may still get its digit, "1ex" cannot.
  EXPECT_TRUE(compound("1e", &Lexer::lex_number).error().end_of_input());
  EXPECT_FALSE(compound("1ex", &Lexer::lex_number).error().end_of_input());
  auto bad_start = compound("x", &Lexer::lex_number);
  EXPECT_EQ(error_of(bad_start), "Unexpected start token for integer: an identifier");
}

// The target type sets the limits: 255 is the last value `lex_u8` takes and 256 the first it
// refuses. A plus sign and underscores are accepted as in general numbers.
TEST(Numbers, FixedWidth) {
  EXPECT_EQ(compound("255", &Lexer::lex_u8)->value, 255);
  EXPECT_EQ(compound("+7", &Lexer::lex_u8)->value, 7);
  EXPECT_EQ(compound("1_000", &Lexer::lex_u16)->value, 1000);
  EXPECT_EQ(compound("18446744073709551615", &Lexer::lex_u64)->value, UINT64_MAX);
  EXPECT_EQ(error_of(compound("256", &Lexer::lex_u8)),
            "Invalid integer: number too large to fit in target type");
  EXPECT_EQ(error_of(compound("4294967296", &Lexer::lex_u32)),
            "Invalid integer: number too large to fit in target type");
  // The minus gets as far as the integer conversion, so the complaint is an invalid integer rather
  // than an unexpected start token.
  EXPECT_EQ(error_of(compound("-1", &Lexer::lex_u8)), "Invalid integer: invalid digit found in string");
  // The label must point at the dot alone, offset 1 and length 1, since the 3 before it is a good
  // integer.
  auto dot = compound("3.5", &Lexer::lex_u32);
  EXPECT_EQ(error_of(dot), "Unexpected character `.` starting float, only integers are allowed here");
  EXPECT_EQ(dot.error().label_spans(), (std::vector<Span>{{1, 1}}));
  EXPECT_EQ(error_of(compound("3e5", &Lexer::lex_u32)),
            "Invalid token, found unexpected character `e after integer token");
  // Two dots start a range, so the integer ends before them instead of failing as "3.5" does.
  EXPECT_EQ(compound("3..", &Lexer::lex_u32)->value, 3u);

  // A float reader also takes text with neither fraction nor exponent. It commits to a fraction
  // once it meets the dot, so "3.x" is an error here, where `lex_number` would stop before the dot
  // as it does for "1.method()".
  EXPECT_EQ(compound("3", &Lexer::lex_f64)->value, 3.0);
  EXPECT_EQ(compound("2.5f", &Lexer::lex_f64)->value, 2.5);
  EXPECT_EQ(compound("-1.5e2", &Lexer::lex_f32)->value, -150.0f);
  EXPECT_EQ(error_of(compound("3.", &Lexer::lex_f64)),
            "Unexpected end of file, expected a number token digit");
  EXPECT_EQ(error_of(compound("3.x", &Lexer::lex_f64)),
            "Invalid number token, expected a digit, found: x");
  EXPECT_EQ(error_of(compound("2q", &Lexer::lex_f64)),
            "Invalid token, found invalid character `q` after number token");
  EXPECT_EQ(error_of(compound("'", &Lexer::lex_f64)),
            "Unexpected token a strand, expected floating point number");
}

// Dereferences the result of `from_parts` unchecked, so callers must pass parts it accepts; the
// nanoseconds used below stay under one second.
sql::Duration secs(uint64_t s, uint64_t ns = 0) { return *sql::Duration::from_parts(s, ns); }

TEST(Durations, Values) {
  struct Case {
    std::string_view source;
    sql::Duration value;
  };
  // Parts are summed in whatever order they come, and a unit may repeat: "1s1s" is 2 s.
  // Nanoseconds carry into seconds, so "999ms1ms" equals 1 s. A year counts as 31536000 s, which
  // makes 584942417355 the largest whole number of years whose seconds fit in 64 bits.
  const Case cases[] = {
      {"1d", secs(86400)},
      {"5m", secs(300)},
      {"5ms", secs(0, 5'000'000)},
      {"1\u00B5s", secs(0, 1000)},
      {"1us", secs(0, 1000)},
      {"7ns", secs(0, 7)},
      {"1h30m", secs(5400)},
      {"1s1s", secs(2)},
      {"1m1ms", secs(60, 1'000'000)},
      {"1_000ms", secs(1)},
      {"1500ms", secs(1, 500'000'000)},
      {"999ms1ms", secs(1)},
      {"2w1y", secs(2 * 604800 + 31536000)},
      {"584942417355y", secs(584942417355ull * 31536000ull)},
  };
  for (const auto& c : cases) {
    auto r = compound(c.source, &Lexer::lex_duration);
    ASSERT_TRUE(r) << c.source << ": " << error_of(r);
    EXPECT_EQ(r->value, c.value) << c.source;
    EXPECT_EQ(r->span.len, c.source.size()) << c.source;
  }
}

TEST(Durations, Failures) {
  struct Case {
    std::string_view source;
    std::string message;
  };
  // Overflow is caught at several steps: in the digits (one above the 64-bit maximum), in the unit
  // conversion (one year too many), in adding seconds, and in the carry, where 999999999 ns plus 1
  // ns adds a second to a full count. The Greek mu U+03BC is refused, although the micro sign
  // U+00B5 is a valid prefix.
  const Case cases[] = {
      {"1sec", "Invalid token, found invalid character `e` after duration suffix"},
      {"1n", "Unexpected end of file, expected character `s`"},
      {"1q", "Invalid duration token, expected a duration suffix found `q`"},
      {"1\u03BCs", "Invalid duration token, expected a duration suffix found `\u03BC`"},
      {"1", "Unexpected end of file, expected a duration suffix"},
      {"584942417356y", "Invalid duration, value overflowed maximum allowed value"},
      {"18446744073709551615s1s", "Invalid duration, value overflowed maximum allowed value"},
      {"18446744073709551615s999999999ns1ns", "Invalid duration, value overflowed maximum allowed value"},
      {"18446744073709551616ns", "Invalid token, failed to parse duration digits: number too large to fit in target type"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(compound(c.source, &Lexer::lex_duration)), c.message) << c.source;
  EXPECT_EQ(error_of(compound("-1s", &Lexer::lex_duration)), "Unexpected token -, expected duration");
}

// "1d" and "1dec" share their first two bytes, so the reader has to look past the `d` before
// choosing between a day and a decimal.
TEST(Numerics, DigitsDecideBetweenNumberAndDuration) {
  auto day = compound("1d", &Lexer::lex_numeric);
  ASSERT_TRUE(day);
  EXPECT_EQ(std::get<sql::Duration>(day->value), secs(86400));
  auto dec = compound("1dec", &Lexer::lex_numeric);
  ASSERT_TRUE(dec);
  EXPECT_TRUE(std::get<sql::Number>(dec->value).is_decimal());
  // A signed value is read as a number; `lex_duration` refuses the minus outright.
  auto signed_number = compound("-5", &Lexer::lex_numeric_kind);
  ASSERT_TRUE(signed_number);
  EXPECT_EQ(std::get<NumberKind>(signed_number->value), NumberKind::Integer);
  // Read as a number or duration, 1q is a number followed by a bad character.
  EXPECT_EQ(error_of(compound("1q", &Lexer::lex_numeric)),
            "Invalid token, found unexpected character `q` after number token");
  // `error_of` gives "<ok>" for a result without an error, so this line checks that the non-ASCII
  // suffix is accepted.
  EXPECT_EQ(error_of(compound("1\u00B5s", &Lexer::lex_numeric_kind)), "<ok>");
  EXPECT_EQ(error_of(compound("(", &Lexer::lex_numeric)),
            "Unexpected token `(`, expected a numeric value, either a duration or number");
}

}  // namespace
}  // namespace qlr::engine::syn
