// The datetime compound lexer and the bare datetime text reader.
#include <cstdio>
#include <cstdlib>

#include "engine/sql/value/datetime.h"
#include "engine/syn/lexer.h"
#include "engine/syn/utf8.h"
#include "platform/civil.h"

namespace qlr::engine::syn {

// Reads the quoted form: the opening token fixes which quote must close the literal, and
// lex_datetime_text reads everything between. Any other start token is a mistake in the calling
// code, not in the input, so it aborts instead of returning a syntax error.
Lexer::Res<sql::Datetime> Lexer::lex_datetime(Token start) {
  char quote;
  if (start.kind == TokenKind::quote(QuoteKind::DateTime)) {
    quote = '\'';
  } else if (start.kind == TokenKind::quote(QuoteKind::DateTimeDouble)) {
    quote = '"';
  } else {
    std::fprintf(stderr, "Invalid start token of datetime compound: %.*s\n",
                 static_cast<int>(start.kind.as_str().size()), start.kind.as_str().data());
    std::abort();
  }
  auto value = QLR_TRY(lex_datetime_text());
  QLR_TRY_VOID(expect(static_cast<char32_t>(quote)));
  return value;
}

// Reads exactly count digits and checks the value against lo..=hi, both ends included. A shorter
// section fails on the first non-digit, so the month in `2024-1-01` is rejected at its second
// character. The callers use two or four digits, far from overflowing 32 bits.
Lexer::Res<uint32_t> Lexer::lex_datetime_digits(unsigned count, uint32_t lo, uint32_t hi) {
  uint64_t section_start = reader_.offset();
  uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    uint64_t at = reader_.offset();
    auto b = reader_.next_byte();
    if (!b)
      return fail(SyntaxError("Expected end of file, expected datetime digit character")
                      .with_span(span_from(token_start_)));
    if (*b < '0' || *b > '9') {
      auto ch = reader_.convert_to_char(*b);
      if (!ch) return fail(utf8_error(ch.error()));
      return fail(SyntaxError("Invalid datetime, expected digit character found `" + utf8_of(*ch) +
                              "`")
                      .with_span(span_from(at)));
    }
    value = value * 10 + (*b - '0');
  }
  if (value < lo || value > hi)
    return fail(SyntaxError("Invalid datetime digit section, section not within allowed range")
                    .with_labeled_span(span_from(section_start), MessageKind::Error,
                                       "This section must be within " + std::to_string(lo) +
                                           "..=" + std::to_string(hi)));
  return value;
}

// Reads a date with an optional time and stops right after it without looking at what follows;
// lex_datetime then demands the closing quote. The result is a count of seconds in UTC plus
// nanoseconds.
Lexer::Res<sql::Datetime> Lexer::lex_datetime_text() {
  uint64_t p = reader_.offset();
  bool negative = false;
  bool signed_year = true;
  if (reader_.eat('-')) negative = true;
  else signed_year = reader_.eat('+');

  // Exactly four digits are required, and only a sign allows more. `+12024-01-01` reads 1202 here
  // and the 4 in the loop below, giving 12024; without the sign, the 4 meets the expected `-` and
  // fails.
  int64_t year = QLR_TRY(lex_datetime_digits(4, 0, 9999));
  // A signed year may run to six digits, as years before 0 and after 9999
  // are written: the whole datetime range reads back.
  for (unsigned extra = 0; signed_year && extra < 2; ++extra) {
    auto b = reader_.peek();
    if (!b || *b < '0' || *b > '9') break;
    reader_.next_byte();
    year = year * 10 + (*b - '0');
  }
  QLR_TRY_VOID(expect('-'));
  unsigned month = QLR_TRY(lex_datetime_digits(2, 1, 12));
  QLR_TRY_VOID(expect('-'));
  unsigned day = QLR_TRY(lex_datetime_digits(2, 1, 31));
  // The sign has to be applied before the calendar calls below, since the length of February
  // depends on the actual year.
  if (negative) year = -year;
  if (day > platform::days_in_month(year, month))
    return fail(SyntaxError("Invalid DateTime date: date outside of valid range")
                    .with_span(span_from(p)));
  int64_t days = platform::days_from_civil(year, month, day);

  int64_t secs_of_day = 0;
  uint32_t nanos = 0;
  int64_t offset_secs = 0;
  // A date alone is accepted and means midnight UTC. Once a `T` is read, hours, minutes, seconds
  // and a zone are all required.
  if (reader_.eat('T')) {
    uint64_t h = reader_.offset();
    unsigned hour = QLR_TRY(lex_datetime_digits(2, 0, 24));
    QLR_TRY_VOID(expect(':'));
    unsigned minute = QLR_TRY(lex_datetime_digits(2, 0, 59));
    QLR_TRY_VOID(expect(':'));
    unsigned second = QLR_TRY(lex_datetime_digits(2, 0, 60));

    if (reader_.peek() == '.') {
      uint64_t dot = reader_.offset();
      reader_.next_byte();
      unsigned digits = 0;
      while (auto b = reader_.peek()) {
        if (*b < '0' || *b > '9') break;
        reader_.next_byte();
        // The tenth digit is refused before it is added, so nanos never exceeds 999'999'999 and
        // fits its 32 bits.
        if (++digits > 9)
          return fail(SyntaxError("Invalid datetime nanoseconds, expected no more then 9 digits")
                          .with_span(span_from(dot)));
        nanos = nanos * 10 + (*b - '0');
      }
      if (digits == 0)
        return fail(SyntaxError("Invalid datetime nanoseconds, expected at least a single digit")
                        .with_span(span_from(dot)));
      // Scales the fraction to nine digits: `.5` arrives as nanos 5 with one digit and is
      // multiplied by ten eight times, giving 500'000'000.
      for (; digits < 9; ++digits) nanos *= 10;
    }
    // Hour 24 and second 60 pass the digit sections above and are turned down here, with an error
    // about the time as a whole.
    if (hour >= 24 || minute >= 60 || second >= 60)
      return fail(SyntaxError("Invalid DateTime time: time outside of valid range")
                      .with_span(span_from(h)));
    secs_of_day = int64_t{hour} * 3600 + minute * 60 + second;

    uint64_t at = reader_.offset();
    auto b = reader_.next_byte();
    if (!b)
      return fail(SyntaxError("Invalid end of file, expected datetime to finish")
                      .with_span(span_from(h)));
    if (*b == '+' || *b == '-') {
      unsigned oh = QLR_TRY(lex_datetime_digits(2, 0, 23));
      QLR_TRY_VOID(expect(':'));
      unsigned om = QLR_TRY(lex_datetime_digits(2, 0, 59));
      offset_secs = int64_t{oh} * 3600 + om * 60;
      // The offset is how far local time runs ahead of UTC, so it is subtracted below:
      // `2024-01-01T00:00:00+02:00` has offset 7'200 and becomes 22:00 on the day before.
      if (*b == '-') offset_secs = -offset_secs;
    } else if (*b != 'Z') {
      auto ch = reader_.convert_to_char(*b);
      if (!ch) return fail(utf8_error(ch.error()));
      return fail(SyntaxError("Invalid datetime timezone, expected `Z` or a timezone offset, found " +
                              utf8_of(*ch))
                      .with_span(span_from(at)));
    }
  }
  // Only a six-digit year, or an offset at either end, can leave the range.
  auto value = sql::Datetime::from_parts(days * 86400 + secs_of_day - offset_secs, nanos);
  // from_parts has the last word on the range, and a refusal is reported over the whole datetime
  // from its first character.
  if (!value)
    return fail(SyntaxError("Invalid DateTime date: date outside of valid range")
                    .with_span(span_from(p)));
  return *value;
}

}  // namespace qlr::engine::syn
