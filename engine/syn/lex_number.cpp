// The number and duration compound lexers.
#include <cerrno>
#include <charconv>
#include <optional>
#include <cstdlib>
#include <limits>

#include "engine/sql/value/decimal.h"
#include "engine/syn/lexer.h"
#include "engine/syn/utf8.h"

namespace qlr::engine::syn {
namespace {

// Accepts the optional that peek returns, so the end of input simply counts as no digit.
bool is_digit(std::optional<uint8_t> b) { return b && *b >= '0' && *b <= '9'; }
bool is_letter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// After the digits of a number: a unit letter (or a non-ASCII byte, as in
// "µs") makes the token a duration; "d" followed by "e" starts the decimal
// suffix "dec" instead.
bool duration_follows(const Reader& reader) {
  auto b = reader.peek();
  if (!b) return false;
  switch (*b) {
    case 'h': case 'm': case 'n': case 's': case 'u': case 'w': case 'y': return true;
    // `3d` is a duration and `3dec` a decimal. When the input ends after the `d` there is no
    // second byte, which also differs from 'e', so the token is a duration.
    case 'd': return reader.peek_second() != 'e';
    default: return *b >= 0x80;
  }
}

SyntaxError not_numeric(const Token& start) {
  return SyntaxError("Unexpected token `" + std::string(start.kind.as_str()) +
                     "`, expected a numeric value, either a duration or number")
      .with_span(start.span);
}
// Tells whether the byte after a finished number or unit would run into it. The end of input,
// digits and ASCII punctuation are fine; a letter or a non-ASCII byte is not, so `12abc` is an
// error instead of two tokens.
bool ends_badly(std::optional<uint8_t> b) { return b && (is_letter(*b) || *b >= 0x80); }

bool is_sign(Token t) {
  return t.kind.is_operator(TokenOperator::Add) || t.kind.is_operator(TokenOperator::Subtract);
}

// Underscores are digit separators; a copy is made only when one is present.
std::string_view without_underscores(std::string_view text, std::string& buffer) {
  // The result views either the given text or the buffer, so both must outlive it, and reusing the
  // buffer invalidates an earlier result.
  if (text.find('_') == std::string_view::npos) return text;
  buffer.clear();
  for (char c : text)
    if (c != '_') buffer.push_back(c);
  return buffer;
}

// The integer texts of the standard parse failures.
constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";

// Reads an optional sign and decimal digits, and the whole text must fit. An empty text, a lone
// sign and a stray character each fail, as does a value outside the 64-bit range.
Result<int64_t, std::string> parse_i64(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmpty));
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return fail(std::string(kInvalidDigit));
  }
  // Accumulate toward the sign so that the minimum is reachable.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return fail(std::string(kInvalidDigit));
    int d = c - '0';
    // For `-9223372036854775808` the digits are subtracted one by one and reach the minimum
    // exactly. Building the positive value first would overflow, as the maximum is one smaller.
    if (__builtin_mul_overflow(value, 10, &value) ||
        (negative ? __builtin_sub_overflow(value, d, &value)
                  : __builtin_add_overflow(value, d, &value)))
      return fail(std::string(negative ? kTooSmall : kTooLarge));
  }
  return value;
}

// A leading `+` is allowed, but `-` is not a digit and fails as an invalid one. The result is at
// most max.
Result<uint64_t, std::string> parse_unsigned(std::string_view text, uint64_t max) {
  if (text.empty()) return fail(std::string(kEmpty));
  size_t i = 0;
  if (text[0] == '+') {
    i = 1;
    if (text.size() == 1) return fail(std::string(kInvalidDigit));
  }
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return fail(std::string(kInvalidDigit));
    // The limit is tested after every digit: with max 255, the text 256 passes at 2 and 25 and
    // fails at 256. The overflow checks are still needed for a max of UINT64_MAX, where value >
    // max can never hold.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value) || value > max)
      return fail(std::string(kTooLarge));
  }
  return value;
}

// Digits, points, exponents and a leading minus: texts that std::from_chars
// reads to the same correctly rounded value as strtod, without a copy.
bool plain_float_text(std::string_view text) {
  // std::from_chars does not accept a leading plus, so such a text goes to strtod. Reading text[0]
  // requires a non-empty text, which parse_double ensures first.
  if (text[0] == '+') return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  return true;
}

template <class F>
std::optional<double> float_from_chars(std::string_view text) {
  F v{};
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, v);
  // A value out of range, or a text read only in part, takes the strtod way.
  if (ec != std::errc() || at != end) return std::nullopt;
  return static_cast<double>(v);
}

// Nearest value; magnitudes beyond the range become infinities.
Result<double, std::string> parse_double(std::string_view text, bool single) {
  if (text.empty()) return fail(std::string("cannot parse float from empty string"));
  if (plain_float_text(text)) {
    // With single set, the text is rounded straight to float and then widened. Rounding to double
    // first and to float afterwards could give a different last bit.
    auto v = single ? float_from_chars<float>(text) : float_from_chars<double>(text);
    if (v) return *v;
  }
  // strtod and strtof need a terminating null, which a string_view does not promise.
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  double v = single ? static_cast<double>(std::strtof(copy.c_str(), &end))
                    : std::strtod(copy.c_str(), &end);
  // A text that was read only in part is an error, so trailing characters are not silently
  // dropped.
  if (end != copy.c_str() + copy.size()) return fail(std::string("invalid float literal"));
  return v;
}

}  // namespace

// Consumes a run of digits without computing a value. The first byte must be a digit and
// underscores may follow, so `1_000` passes and `_1` fails. Callers cut the text out of the source
// afterwards; error_start is where the error span begins.
Lexer::Res<Unit> Lexer::lex_digits(uint64_t error_start) {
  auto b = reader_.peek();
  if (!b)
    return fail(SyntaxError("Unexpected end of file, expected a number token digit")
                    .with_span(span_from(error_start))
                    .with_end_of_input());
  if (!is_digit(b)) {
    uint64_t at = reader_.offset();
    reader_.next_byte();
    auto ch = reader_.convert_to_char(*b);
    // The bad byte was consumed only to decode the whole character for the message; the reader
    // goes back so that it stays unread.
    reader_.backup(at);
    if (!ch) return fail(utf8_error(ch.error()));
    return fail(SyntaxError("Invalid number token, expected a digit, found: " + utf8_of(*ch))
                    .with_span(span_from(error_start)));
  }
  reader_.next_byte();
  while (auto n = reader_.peek()) {
    if (!((*n >= '0' && *n <= '9') || *n == '_')) break;
    reader_.next_byte();
  }
  return Unit{};
}

// Consumes the rest of a number after its sign or first digits and classifies it without computing
// the value. `12` is Integer, `1.5`, `1e3` and `12f` are Float, and `12dec` is Decimal.
Lexer::Res<NumberKind> Lexer::lex_number_kind(Token start) {
  if (is_sign(start)) {
    QLR_TRY_VOID(lex_digits(start.span.offset));
  } else if (!start.is(TokenTag::Digits)) {
    return fail(SyntaxError("Unexpected start token for integer: " + std::string(start.kind.as_str()))
                    .with_span(start.span));
  }
  NumberKind kind = NumberKind::Integer;
  // The point belongs to the number only if a digit comes after it. In `1..5` the reader stops
  // after the 1 and both points stay for the next tokens.
  if (reader_.peek() == '.' && is_digit(reader_.peek_second())) {
    reader_.next_byte();
    QLR_TRY_VOID(lex_digits(token_start_));
    kind = NumberKind::Float;
  }
  if (reader_.peek() == 'e' || reader_.peek() == 'E') {
    uint64_t e_at = reader_.offset();
    reader_.next_byte();
    // At most one sign is taken: after `-` a `+` is no longer eaten, so `1e-+5` fails in
    // lex_digits.
    if (!reader_.eat('-')) reader_.eat('+');
    QLR_TRY_VOID(lex_digits(e_at));
    kind = NumberKind::Float;
  }
  // A suffix overrides the kind found so far, so `1.5e3dec` is a Decimal although its exponent had
  // made it a Float. The two suffixes exclude each other.
  if (reader_.eat('f')) {
    kind = NumberKind::Float;
  } else if (reader_.eat('d')) {
    QLR_TRY_VOID(expect('e'));
    QLR_TRY_VOID(expect('c'));
    kind = NumberKind::Decimal;
  }
  if (auto b = reader_.peek(); ends_badly(b)) {
    reader_.next_byte();
    auto ch = reader_.convert_to_char(*b);
    if (!ch) return fail(utf8_error(ch.error()));
    return fail(SyntaxError("Invalid token, found unexpected character `" + utf8_of(*ch) +
                            "` after number token")
                    .with_span(span_from(token_start_)));
  }
  return kind;
}

// Expects the literal as written, with underscores and suffix, and a kind that matches it, as
// lex_number_kind determines it. The span is used only for errors.
Result<sql::Number, SyntaxError> number_from_text(std::string_view literal, NumberKind kind,
                                                  Span span) {
  std::string buffer;
  std::string_view text = without_underscores(literal, buffer);
  switch (kind) {
    case NumberKind::Integer: {
      // An integer that does not fit in 64 bits is an error and does not turn into a float:
      // `9223372036854775808` fails.
      auto v = parse_i64(text);
      if (!v) return fail(SyntaxError("Failed to parse number: " + v.error()).with_span(span));
      return sql::Number(static_cast<long long>(*v));
    }
    case NumberKind::Float: {
      if (!text.empty() && text.back() == 'f') text.remove_suffix(1);
      auto v = parse_double(text, false);
      if (!v) return fail(SyntaxError("Failed to parse number: " + v.error()).with_span(span));
      return sql::Number(*v);
    }
    case NumberKind::Decimal: {
      // The suffix must go before the exponent search below, because the 'e' in "dec" would make
      // every decimal look scientific.
      if (text.size() >= 3 && text.substr(text.size() - 3) == "dec") text.remove_suffix(3);
      bool scientific = text.find_first_of("eE") != std::string_view::npos;
      auto v = scientific ? sql::Decimal::parse_scientific(text) : sql::Decimal::parse_plain(text);
      if (!v)
        return fail(SyntaxError("Failed to parser decimal: " + v.error().message).with_span(span));
      return sql::Number(*v);
    }
  }
  return sql::Number();
}

// The text is cut from token_start_ up to the reader, so the reader must stand directly after
// start and token_start_ must mark its first byte.
Lexer::Res<sql::Number> Lexer::lex_number(Token start) {
  NumberKind kind = QLR_TRY(lex_number_kind(start));
  return number_from_text(reader_.source().substr(token_start_, reader_.offset() - token_start_),
                          kind, span_from(token_start_));
}

// Shared by the fixed-width readers, which differ only in max. A minus sign gets through the
// lexing and fails in parse_unsigned, so `-5` reports an invalid digit.
Lexer::Res<uint64_t> Lexer::lex_unsigned(Token start, uint64_t max) {
  if (is_sign(start)) {
    QLR_TRY_VOID(lex_digits(start.span.offset));
  } else if (!start.is(TokenTag::Digits)) {
    return fail(SyntaxError("Unexpected token " + std::string(start.kind.as_str()) +
                            ", expected integer")
                    .with_span(start.span));
  }
  if (auto b = reader_.peek(); ends_badly(b)) {
    reader_.next_byte();
    auto ch = reader_.convert_to_char(*b);
    if (!ch) return fail(utf8_error(ch.error()));
    return fail(SyntaxError("Invalid token, found unexpected character `" + utf8_of(*ch) +
                            " after integer token")
                    .with_span(span_from(token_start_)));
  }
  // Only a point with a digit behind it is refused here. `1..5` yields 1 and leaves the points
  // unread.
  if (reader_.peek() == '.' && is_digit(reader_.peek_second()))
    return fail(SyntaxError("Unexpected character `.` starting float, only integers are allowed here")
                    .with_span(Span{static_cast<uint32_t>(reader_.offset()), 1}));
  std::string buffer;
  std::string_view text = without_underscores(
      reader_.source().substr(token_start_, reader_.offset() - token_start_), buffer);
  auto v = parse_unsigned(text, max);
  if (!v) return fail(SyntaxError("Invalid integer: " + v.error()).with_span(span_from(token_start_)));
  return *v;
}

// The narrowing cannot lose bits, since lex_unsigned refuses anything above the given maximum; the
// same holds for the two widths below.
Lexer::Res<uint8_t> Lexer::lex_u8(Token start) {
  return uint8_t(QLR_TRY(lex_unsigned(start, UINT8_MAX)));
}
Lexer::Res<uint16_t> Lexer::lex_u16(Token start) {
  return uint16_t(QLR_TRY(lex_unsigned(start, UINT16_MAX)));
}
Lexer::Res<uint32_t> Lexer::lex_u32(Token start) {
  return uint32_t(QLR_TRY(lex_unsigned(start, UINT32_MAX)));
}
Lexer::Res<uint64_t> Lexer::lex_u64(Token start) { return lex_unsigned(start, UINT64_MAX); }

// Reads a number where only a float is expected, so `3` is accepted and becomes 3.0. With single
// set, the value is rounded to float precision.
Lexer::Res<double> Lexer::lex_float(Token start, bool single) {
  if (is_sign(start)) {
    QLR_TRY_VOID(lex_digits(start.span.offset));
  } else if (!start.is(TokenTag::Digits)) {
    return fail(SyntaxError("Unexpected token " + std::string(start.kind.as_str()) +
                            ", expected floating point number")
                    .with_span(start.span));
  }
  // The point is taken without looking past it, so `1.` is an error here, whereas lex_number_kind
  // would leave the point alone.
  if (reader_.eat('.')) QLR_TRY_VOID(lex_digits(token_start_));
  if (reader_.peek() == 'e' || reader_.peek() == 'E') {
    uint64_t e_at = reader_.offset();
    reader_.next_byte();
    if (!reader_.eat('-')) reader_.eat('+');
    QLR_TRY_VOID(lex_digits(e_at));
  }
  // Marks the end before the `f` is eaten, because parse_double would reject the suffix as a
  // leftover character.
  uint64_t number_end = reader_.offset();
  reader_.eat('f');
  if (auto b = reader_.peek(); ends_badly(b)) {
    reader_.next_byte();
    auto ch = reader_.convert_to_char(*b);
    if (!ch) return fail(utf8_error(ch.error()));
    return fail(SyntaxError("Invalid token, found invalid character `" + utf8_of(*ch) +
                            "` after number token")
                    .with_span(span_from(token_start_)));
  }
  std::string buffer;
  std::string_view text = without_underscores(
      reader_.source().substr(token_start_, number_end - token_start_), buffer);
  auto v = parse_double(text, single);
  if (!v)
    return fail(SyntaxError("Invalid floating point number: " + v.error())
                    .with_span(span_from(token_start_)));
  return *v;
}

// parse_double has already rounded to float, so this cast changes nothing.
Lexer::Res<float> Lexer::lex_f32(Token start) {
  return static_cast<float>(QLR_TRY(lex_float(start, true)));
}
Lexer::Res<double> Lexer::lex_f64(Token start) { return lex_float(start, false); }

// Makes the same choice as lex_numeric, but a number yields only its kind, while a duration is
// read in full in both.
Lexer::Res<NumericKind> Lexer::lex_numeric_kind(Token start) {
  if (start.is(TokenTag::Digits)) {
    if (duration_follows(reader_)) return NumericKind(QLR_TRY(lex_duration(start)));
    return NumericKind(QLR_TRY(lex_number_kind(start)));
  }
  if (is_sign(start)) return NumericKind(QLR_TRY(lex_number_kind(start)));
  return fail(not_numeric(start));
}

// After digits, the next byte decides between duration and number. A sign always means a number,
// so `-1h` is not read as a negative duration: the number ends at the `h` and fails.
Lexer::Res<Numeric> Lexer::lex_numeric(Token start) {
  if (start.is(TokenTag::Digits)) {
    if (duration_follows(reader_)) return Numeric(QLR_TRY(lex_duration(start)));
    return Numeric(QLR_TRY(lex_number(start)));
  }
  if (is_sign(start)) return Numeric(QLR_TRY(lex_number(start)));
  return fail(not_numeric(start));
}

// Sums up parts such as `1h30m`, each made of digits and a unit, in any order and with repeats
// allowed. The first digits come from the start token; later ones are read at the end of the loop.
// `1h30m` adds 3'600 and 1'800 to give 5'400 seconds.
Lexer::Res<sql::Duration> Lexer::lex_duration(Token start) {
  if (!start.is(TokenTag::Digits))
    return fail(SyntaxError("Unexpected token " + std::string(start.kind.as_str()) +
                            ", expected duration")
                    .with_span(start.span));
  auto overflow = [&] {
    return fail(SyntaxError("Invalid duration, value overflowed maximum allowed value")
                    .with_span(span_from(token_start_)));
  };
  uint64_t secs = 0;
  uint64_t nanos = 0;
  uint64_t digits_start = start.span.offset;
  uint64_t digits_end = start.span.end();
  std::string buffer;
  while (true) {
    auto b = reader_.next_byte();
    if (!b)
      return fail(SyntaxError("Unexpected end of file, expected a duration suffix")
                      .with_span(span_from(token_start_))
                      .with_end_of_input());
    // Length of one unit: in nanoseconds below a second, else in seconds.
    uint64_t unit_nanos = 0;
    uint64_t unit_secs = 0;
    switch (*b) {
      case 'n': QLR_TRY_VOID(expect('s')); unit_nanos = 1; break;
      case 'u': QLR_TRY_VOID(expect('s')); unit_nanos = 1'000; break;
      case 'm':
        // `ms` is tried first, so an `m` means minutes only when no `s` comes directly after it.
        if (reader_.eat('s')) unit_nanos = 1'000'000;
        else unit_secs = 60;
        break;
      case 's': unit_secs = 1; break;
      case 'h': unit_secs = 3'600; break;
      case 'd': unit_secs = 86'400; break;
      case 'w': unit_secs = 604'800; break;
      case 'y': unit_secs = 31'536'000; break;
      // The micro sign U+00B5 is the two bytes C2 B5 in UTF-8. C2 with any other byte after it
      // falls through to the error for an unknown suffix.
      case 0xC2:
        if (reader_.eat(0xB5)) {
          QLR_TRY_VOID(expect('s'));
          unit_nanos = 1'000;
          break;
        }
        [[fallthrough]];
      default: {
        auto ch = reader_.convert_to_char(*b);
        if (!ch) return fail(utf8_error(ch.error()));
        return fail(SyntaxError("Invalid duration token, expected a duration suffix found `" +
                                utf8_of(*ch) + "`")
                        .with_span(span_from(token_start_)));
      }
    }
    // A digit may follow a unit and starts the next part, but a letter may not: `5mx` is an error.
    if (auto n = reader_.peek(); ends_badly(n)) {
      reader_.next_byte();
      auto ch = reader_.convert_to_char(*n);
      if (!ch) return fail(utf8_error(ch.error()));
      return fail(SyntaxError("Invalid token, found invalid character `" + utf8_of(*ch) +
                              "` after duration suffix")
                      .with_span(span_from(token_start_)));
    }
    std::string_view digits = without_underscores(
        reader_.source().substr(digits_start, digits_end - digits_start), buffer);
    auto n = parse_unsigned(digits, UINT64_MAX);
    if (!n)
      return fail(SyntaxError("Invalid token, failed to parse duration digits: " + n.error())
                      .with_span(span_from(token_start_)));
    uint64_t part_secs;
    uint64_t part_nanos;
    if (unit_nanos != 0) {
      // Dividing before multiplying keeps large counts from overflowing. For `1500ms` per_sec is
      // 1'000, which gives 1 second and 500 * 1'000'000 = 500'000'000 nanoseconds.
      uint64_t per_sec = 1'000'000'000 / unit_nanos;
      part_secs = *n / per_sec;
      part_nanos = (*n % per_sec) * unit_nanos;
    } else {
      if (__builtin_mul_overflow(*n, unit_secs, &part_secs)) return overflow();
      part_nanos = 0;
    }
    if (__builtin_add_overflow(secs, part_secs, &secs)) return overflow();
    nanos += part_nanos;
    // Both summands are below one second, so their sum is below two and a single carry is enough.
    // When the loop ends, nanos is therefore below 1'000'000'000.
    if (nanos >= 1'000'000'000) {
      nanos -= 1'000'000'000;
      if (__builtin_add_overflow(secs, uint64_t{1}, &secs)) return overflow();
    }
    // Without another digit the duration is complete, and the byte that follows stays unread.
    if (!is_digit(reader_.peek())) break;
    digits_start = reader_.offset();
    QLR_TRY_VOID(lex_digits(digits_start));
    digits_end = reader_.offset();
  }
  return *sql::Duration::from_parts(secs, nanos);
}

}  // namespace qlr::engine::syn
