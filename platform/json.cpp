/*
 * Holds the checked access and editing of JSON values, a recursive-descent reader and the writers
 * that turn a value back into text. parse() runs a Parser that moves one cursor, pos_, forward
 * over the text; a step that fails stores its message and position in error_ and returns false,
 * and the callers pass that false up to run(), which turns it into the failed Result. The writers
 * run a Writer that walks the tree and appends to a single string, stopping at the first number
 * JSON cannot express. Strings go through append_quoted, and quoted_size has to count exactly the
 * escapes that function writes.
 */
#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "platform/float_text.h"
#include "platform/json_positions.h"
#include "platform/utf8.h"

namespace qlr::json {

// ---------------------------------------------------------------- Value

Value::Value(Array a) : v_(std::move(a)) {}
Value::Value(Object o) : v_(std::move(o)) {}

// Leaves out untouched when it returns false.
bool Value::get_i64(std::int64_t& out) const {
  if (is_int()) {
    out = as_int();
    return true;
  }
  // A UInt built in code can be small, as Value(5u) is, so the value decides here and not the
  // kind. The comparison is made unsigned, before the cast, so nothing above the i64 maximum can
  // wrap to a negative number.
  if (is_uint() && as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(as_uint());
    return true;
  }
  return false;
}

bool Value::get_u64(std::uint64_t& out) const {
  if (is_uint()) {
    out = as_uint();
    return true;
  }
  if (is_int() && as_int() >= 0) {
    out = static_cast<std::uint64_t>(as_int());
    return true;
  }
  return false;
}

// Integers beyond 2^53 may round: 9007199254740993 comes out as 9007199254740992.
bool Value::get_double(double& out) const {
  switch (kind()) {
    case Kind::Int: out = static_cast<double>(as_int()); return true;
    case Kind::UInt: out = static_cast<double>(as_uint()); return true;
    case Kind::Float: out = as_float(); return true;
    default: return false;
  }
}

// A linear scan in held order. When an object keeps repeated keys, only the first is found here,
// and the later ones are reached by walking as_object().
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // Lets the const overload do the search. Casting the const away is sound because this overload
  // is only called on a non-const Value.
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// The returned reference points into the member vector, so a later insert that appends can leave
// it dangling. On a value that is neither null nor an object, as_object() throws
// std::bad_variant_access.
Value& Value::insert(std::string key, Value value) {
  if (is_null()) v_ = Object{};
  Object& o = as_object();
  for (Member& m : o)
    if (m.key == key) {
      m.value = std::move(value);
      return m.value;
    }
  o.push_back(Member{std::move(key), std::move(value)});
  return o.back().value;
}

// As with insert, the reference lasts only until the vector grows again, and a value that is
// neither null nor an array makes as_array() throw.
Value& Value::push(Value value) {
  if (is_null()) v_ = Array{};
  Array& a = as_array();
  a.push_back(std::move(value));
  return a.back();
}

std::size_t Value::size() const {
  if (is_array()) return as_array().size();
  if (is_object()) return as_object().size();
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) {
    if (a.kind() == b.kind()) return a.v_ == b.v_;
    // Int vs UInt: equal only when the signed one is non-negative.
    std::int64_t i = a.is_int() ? a.as_int() : b.as_int();
    std::uint64_t u = a.is_uint() ? a.as_uint() : b.as_uint();
    // Without the sign test, -1 would convert to 18446744073709551615 and equal that UInt.
    return i >= 0 && static_cast<std::uint64_t>(i) == u;
  }
  // The variant compares the held alternative first and then its content, so Int 1 differs from
  // Float 1.0, and a tree that holds a NaN is not equal even to itself.
  return a.v_ == b.v_;
}

// ---------------------------------------------------------------- Reader

std::string ParseError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Holds a view of the text and a reference to the options, so both must outlive it. pos_ never
// passes text_.size(), which the substr(pos_, ...) calls rely on, since substr throws beyond the
// end.
class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options) : text_(text), options_(options) {}

  Result<Value, ParseError> run() {
    skip_ws();
    Value v;
    if (!parse_value(v, 0)) return fail(std::move(error_));
    skip_ws();
    // One value must use up the whole text: "1 2" stops here with pos_ at the 2.
    if (pos_ != text_.size()) {
      error_at(pos_, "trailing characters");
      return fail(std::move(error_));
    }
    return v;
  }

 private:
  std::string_view text_;
  const ParseOptions& options_;
  std::size_t pos_ = 0;
  ParseError error_;

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Returns false so that a caller can write `return error_at(...)`. The line and column are
  // worked out from the byte offset only on failure, so successful parsing keeps no line count.
  bool error_at(std::size_t offset, std::string message) {
    error_ = ParseError{std::move(message), 0, 0};
    line_column(text_, offset, error_.line, error_.column);
    return false;
  }

  bool eof_error() { return error_at(text_.size(), "unexpected end of input"); }

  void skip_ws() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Checks only the word itself. For "nulx" the first three bytes match and the error points at
  // the x; for "nul" the text ends inside the word and the end-of-input error is given. In "nullx"
  // the word is accepted and the caller meets the x as an unexpected byte.
  bool literal(std::string_view word, Value v, Value& out) {
    if (text_.substr(pos_, word.size()) != word) {
      // Point at the first byte that breaks the word.
      std::size_t i = 0;
      while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
      if (pos_ + i >= text_.size()) return eof_error();
      return error_at(i == 0 ? pos_ : pos_ + i, i == 0 ? "expected value" : "invalid literal");
    }
    pos_ += word.size();
    out = std::move(v);
    return true;
  }

  // depth is the number of arrays and objects already open around this value; a scalar adds none
  // and a container passes on one more. The first byte alone picks the branch.
  bool parse_value(Value& out, std::size_t depth) {
    if (at_end()) return eof_error();
    switch (peek()) {
      case 'n': return literal("null", Value(), out);
      case 't': return literal("true", Value(true), out);
      case 'f': return literal("false", Value(false), out);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case '[': return parse_array(out, depth + 1);
      case '{': return parse_object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return error_at(pos_, "expected value");
    }
  }

  // Called while pos_ is still on the opening bracket, so the error points at the bracket that
  // goes too deep. With a limit of 128, the 128th nested bracket is accepted and the 129th
  // refused; a limit of 0 allows scalars only.
  bool check_depth(std::size_t depth) {
    if (depth > options_.max_depth)
      return error_at(pos_, "nesting deeper than " + std::to_string(options_.max_depth) + " levels");
    return true;
  }

  bool parse_array(Value& out, std::size_t depth) {
    if (!check_depth(depth)) return false;
    ++pos_;  // [
    Array items;
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++pos_;
      out = Value(std::move(items));
      return true;
    }
    for (;;) {
      skip_ws();
      // The empty array was handled before the loop, so a `]` seen here can only follow a comma,
      // as in "[1,]".
      if (!at_end() && peek() == ']') return error_at(pos_, "trailing comma");
      Value item;
      if (!parse_value(item, depth)) return false;
      items.push_back(std::move(item));
      skip_ws();
      if (at_end()) return eof_error();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        out = Value(std::move(items));
        return true;
      }
      return error_at(pos_, "expected `,` or `]`");
    }
  }

  bool parse_object(Value& out, std::size_t depth) {
    if (!check_depth(depth)) return false;
    ++pos_;  // {
    Object members;
    // Past a handful of members a linear duplicate scan turns quadratic on
    // large inputs, so an index takes over.
    constexpr std::size_t kLinearLimit = 16;
    std::unordered_map<std::string, std::size_t> index;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
      out = Value(std::move(members));
      return true;
    }
    for (;;) {
      skip_ws();
      if (at_end()) return eof_error();
      if (peek() == '}') return error_at(pos_, "trailing comma");
      if (peek() != '"') return error_at(pos_, "key must be a string");
      // Kept for the duplicate-key error, which is raised only after the value has been read and
      // pos_ has moved on. A fault inside the value is therefore reported before the repeated key.
      std::size_t key_pos = pos_;
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (at_end()) return eof_error();
      if (peek() != ':') return error_at(pos_, "expected `:`");
      ++pos_;
      skip_ws();
      Value value;
      if (!parse_value(value, depth)) return false;

      // members.size() stands for "not found", so the append branch is taken unless a lookup below
      // sets an earlier position.
      std::size_t found = members.size();
      if (options_.keep_duplicate_keys) {
        // Every occurrence is kept: no lookup needed.
      } else if (members.size() < kLinearLimit) {
        for (std::size_t i = 0; i < members.size(); ++i)
          if (members[i].key == key) {
            found = i;
            break;
          }
      } else {
        // Filled once, when the first key arrives with 16 members already held. From then on the
        // index must hold every member, or a repeat would slip through.
        if (index.empty())
          for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].key, i);
        auto it = index.find(key);
        if (it != index.end()) found = it->second;
      }
      if (found != members.size()) {
        if (!options_.allow_duplicate_keys) return error_at(key_pos, "duplicate key `" + key + "`");
        // With repeats allowed, {"a":1,"b":2,"a":3} becomes a:3, b:2. The member count and
        // positions do not change, so the index needs no update.
        members[found].value = std::move(value);
      } else {
        // Must come before the push_back: the index takes its own copy of the key, which the next
        // line moves from, and members.size() is still the position the new member will get.
        if (!index.empty()) index.emplace(key, members.size());
        members.push_back(Member{std::move(key), std::move(value)});
      }

      skip_ws();
      if (at_end()) return eof_error();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        out = Value(std::move(members));
        return true;
      }
      return error_at(pos_, "expected `,` or `}`");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the 4 hex digits after "\u" at pos_ (which points at 'u').
  bool read_hex4(unsigned& out) {
    std::size_t start = pos_ + 1;
    out = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      if (start + i >= text_.size()) return eof_error();
      int d = hex_digit(text_[start + i]);
      if (d < 0) return error_at(start + i, "invalid \\u escape");
      out = out * 16 + static_cast<unsigned>(d);
    }
    pos_ = start + 4;
    return true;
  }

  static void append_utf8(std::string& s, unsigned cp) { platform::append_utf8(s, static_cast<char32_t>(cp)); }

  // Length of the well-formed UTF-8 sequence at pos_ (no overlongs, no
  // encoded surrogates, nothing above U+10FFFF), or 0.
  std::size_t utf8_length() const {
    // Bytes past the end read as 0, which is not a continuation byte, so a sequence cut off by the
    // end of the text fails the same checks as a malformed one.
    auto byte = [&](std::size_t i) -> unsigned {
      return pos_ + i < text_.size() ? static_cast<unsigned char>(text_[pos_ + i]) : 0u;
    };
    auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    unsigned b0 = byte(0);
    // Lead bytes C0 and C1 are left out because they could only encode ASCII in two bytes. The
    // second-byte limits below do the same for longer forms: ED A0 80, for example, would decode
    // to the surrogate U+D800.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(byte(1)) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      unsigned b1 = byte(1);
      if (b0 == 0xE0 && b1 < 0xA0) return 0;
      if (b0 == 0xED && b1 >= 0xA0) return 0;
      return cont(b1) && cont(byte(2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      unsigned b1 = byte(1);
      if (b0 == 0xF0 && b1 < 0x90) return 0;
      if (b0 == 0xF4 && b1 >= 0x90) return 0;
      return cont(b1) && cont(byte(2)) && cont(byte(3)) ? 4 : 0;
    }
    return 0;
  }

  // Appends the decoded bytes to out and leaves pos_ after the closing quote. Each turn of the
  // loop takes one plain run, one multi-byte character or one escape. On failure out may hold the
  // part read so far.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    bool sized = false;
    for (;;) {
      if (at_end()) return eof_error();
      // A long string is given, once, room for the rest of its literal
      // (escapes only shrink), so a text of many pieces is not grown by
      // doubling to twice its size.
      if (!sized && out.size() >= kSizedString) {
        sized = true;
        out.reserve(out.size() + literal_rest());
      }
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return error_at(pos_, "control character in string");
      if (c >= 0x80) {
        std::size_t n = utf8_length();
        if (n == 0) return error_at(pos_, "invalid UTF-8");
        out.append(text_.substr(pos_, n));
        pos_ += n;
        continue;
      }
      if (c != '\\') {
        // Plain ASCII runs are copied in one go.
        std::size_t end = pos_ + 1;
        while (end < text_.size()) {
          unsigned char d = static_cast<unsigned char>(text_[end]);
          if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
          ++end;
        }
        out.append(text_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      std::size_t escape_pos = pos_;
      ++pos_;
      if (at_end()) return eof_error();
      char e = peek();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp;
          if (!read_hex4(cp)) return false;
          // A low half cannot come first. The surrogate errors point at the backslash of the first
          // escape, even when the second half is the one that does not fit.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at(escape_pos, "lone surrogate in \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return error_at(escape_pos, "lone surrogate in \\u escape");
            ++pos_;  // now at 'u'
            unsigned low;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return error_at(escape_pos, "lone surrogate in \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          continue;  // pos_ already past the digits
        }
        default: return error_at(escape_pos, "invalid escape");
      }
      ++pos_;
    }
  }

  static constexpr std::size_t kSizedString = 4096;

  // The bytes from pos_ to the closing quote of the current literal (to the
  // end of the text when it has none).
  std::size_t literal_rest() const {
    std::size_t p = pos_;
    for (;;) {
      p = text_.find_first_of("\"\\", p);
      if (p == std::string_view::npos) return text_.size() - pos_;
      if (text_[p] == '"') return p - pos_;
      // Skips the backslash and the byte after it, so an escaped quote is not taken for the
      // closing one. For the remaining bytes a\"b" the scan stops at the backslash, jumps to b and
      // returns 4.
      p += 2;
      if (p >= text_.size()) return text_.size() - pos_;
    }
  }

  bool digits(std::size_t& count) {
    count = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      ++pos_;
      ++count;
    }
    return count > 0;
  }

  // For a well-formed literal out of double range: whether it is too small
  // (rather than too large), from the decimal position of its first
  // non-zero digit.
  static bool underflows(std::string_view lit) {
    std::size_t i = lit.front() == '-' ? 1 : 0;
    long long magnitude = 0;  // 10^magnitude <= |value| < 10^(magnitude+1)
    bool seen = false;
    for (; i < lit.size() && lit[i] >= '0' && lit[i] <= '9'; ++i) {
      if (lit[i] != '0') seen = true;
      if (seen) ++magnitude;
    }
    // The loop counted digits from the first non-zero one, so 123 gives 3 and becomes 2. With an
    // integer part of 0 this starts at -1, the right exponent for 0.1, and each further leading
    // zero in the fraction takes one more off.
    magnitude -= 1;
    if (i < lit.size() && lit[i] == '.') {
      for (++i; i < lit.size() && lit[i] >= '0' && lit[i] <= '9'; ++i) {
        if (!seen && lit[i] != '0') {
          seen = true;
        } else if (!seen) {
          --magnitude;
        }
      }
    }
    if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
      ++i;
      bool neg = false;
      if (lit[i] == '+' || lit[i] == '-') neg = lit[i++] == '-';
      long long e = 0;
      // The cap keeps a very long exponent from overflowing long long; it is applied at each
      // digit, so e * 10 stays near 10^10 at most.
      for (; i < lit.size(); ++i) e = std::min(e * 10 + (lit[i] - '0'), 1000000000LL);
      magnitude += neg ? -e : e;
    }
    return magnitude < 0;
  }

  // Checks the JSON grammar first and converts afterwards, because from_chars alone would accept
  // forms JSON forbids, such as 01 or "1.".
  bool parse_number(Value& out) {
    std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end()) return eof_error();
    std::size_t n;
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return error_at(pos_, "invalid number");
    } else if (!digits(n)) {
      return error_at(pos_, "invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) return eof_error();
      if (!digits(n)) return error_at(pos_, "invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return eof_error();
      if (!digits(n)) return error_at(pos_, "invalid number");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // 9223372036854775807 becomes Int, 9223372036854775808 becomes UInt, and 18446744073709551616
    // falls through to the float conversion, as does -9223372036854775809. "-0" becomes the
    // integer 0 and loses its sign, while "-0.0" stays a float and keeps it.
    if (!is_float) {
      if (negative) {
        std::int64_t i;
        auto r = std::from_chars(first, last, i);
        if (r.ec == std::errc()) {
          out = Value(i);
          return true;
        }
      } else {
        std::uint64_t u;
        auto r = std::from_chars(first, last, u);
        if (r.ec == std::errc()) {
          if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            out = Value(static_cast<std::int64_t>(u));
          else
            out = Value(u);
          return true;
        }
      }
      // Too large for 64 bits: read as a float, like any other literal.
    }
    double d;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero of the literal's sign; overflow has no
      // finite value and is refused rather than turned into infinity.
      if (!underflows(text_.substr(start, pos_ - start))) return error_at(start, "number out of range");
      // from_chars leaves d unset when the literal is out of range, so the zero is assigned here.
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return error_at(start, "invalid number");
    }
    out = Value(d);
    return true;
  }
};

}  // namespace

Result<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
  return Parser(text, options).run();
}

// ---------------------------------------------------------------- Writers

namespace {

// Whether any of the eight bytes at p is a control byte, a quote or a
// backslash. Each test is exact for the word as a whole (a borrow can only
// mark a wrong byte after a byte that truly matched), so a false answer
// lets all eight bytes be copied as they are.
bool word_needs_escape(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t w = 0;
  std::memcpy(&w, p, 8);
  auto has_zero_byte = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  // Subtracting 0x20 sets the top bit of a byte below it: 0x0A gives 0xEA. A byte such as 0xC3
  // also keeps its top bit, and `& ~w` rules it out, so UTF-8 text is not sent down the slow path.
  const bool below_space = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
  // The XOR turns a matching byte into zero, so one zero-byte test serves for both the quote and
  // the backslash.
  return below_space || has_zero_byte(w ^ (kOnes * '"')) || has_zero_byte(w ^ (kOnes * '\\'));
}

}  // namespace

// s must not view out's own buffer, which may move as out grows. Bytes from 0x80 up and 0x7F are
// copied unchanged, with no UTF-8 check.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Eight bytes at a time up to the next byte to escape.
    while (i + 8 <= s.size() && !word_needs_escape(s.data() + i)) i += 8;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Before each escape, the pending bytes from run to i are written and run moves past the
    // escaped byte. For ab"c this writes ab, then \", and the append after the loop writes c.
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

namespace {

// Compact and Pretty keep the held member order and differ only in white space; Canonical has
// Compact's spacing with sorted members.
enum class Style { Compact, Canonical, Pretty };

class Writer {
 public:
  explicit Writer(Style style) : style_(style) {}

  Result<std::string, WriteError> run(const Value& v) {
    if (!write(v, 0)) return fail(WriteError{std::move(error_)});
    return std::move(out_);
  }

  // Swaps the caller's string in, so the text is written straight after what it already holds,
  // without a temporary. The swap back happens before the result is tested, so the caller gets its
  // string back on failure too.
  Result<void, WriteError> append(std::string& out, const Value& v) {
    out_.swap(out);
    const bool written = write(v, 0);
    out_.swap(out);
    if (!written) return fail(WriteError{std::move(error_)});
    return {};
  }

 private:
  Style style_;
  std::string out_;
  std::string error_;

  template <class I>
  void append_integer(I i) {
    // The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so to_chars cannot run out of room and its error code is not tested.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
  }

  void newline(std::size_t level) {
    out_.push_back('\n');
    out_.append(level * 2, ' ');
  }

  // level is the indentation of the line v starts on and matters only to Pretty. A false result
  // means error_ is set and out_ holds a partial text.
  bool write(const Value& v, std::size_t level) {
    switch (v.kind()) {
      case Kind::Null: out_ += "null"; return true;
      case Kind::Bool: out_ += v.as_bool() ? "true" : "false"; return true;
      case Kind::Int: append_integer(v.as_int()); return true;
      case Kind::UInt: append_integer(v.as_uint()); return true;
      case Kind::Float:
        if (!std::isfinite(v.as_float())) {
          error_ = "cannot write non-finite number " + float_text(v.as_float()) + " as JSON";
          return false;
        }
        out_ += float_text(v.as_float());
        return true;
      case Kind::String: append_quoted(out_, v.as_string()); return true;
      case Kind::Array: return write_array(v.as_array(), level);
      case Kind::Object: return write_object(v.as_object(), level);
    }
    return true;
  }

  bool write_array(const Array& a, std::size_t level) {
    out_.push_back('[');
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i) out_.push_back(',');
      if (style_ == Style::Pretty) newline(level + 1);
      if (!write(a[i], level + 1)) return false;
    }
    // The closing bracket goes back to the container's own level. Skipping this for an empty array
    // keeps it as [] on one line.
    if (style_ == Style::Pretty && !a.empty()) newline(level);
    out_.push_back(']');
    return true;
  }

  bool write_object(const Object& o, std::size_t level) {
    // Holds pointers into o instead of copies of the members, and stays empty for the other
    // styles, which makes the loop below use the held order.
    std::vector<const Member*> order;
    if (style_ == Style::Canonical) {
      order.reserve(o.size());
      for (const Member& m : o) order.push_back(&m);
      // std::string compares as unsigned bytes (char_traits<char>::compare
      // is memcmp), which is the order wanted: non-ASCII keys last.
      std::stable_sort(order.begin(), order.end(),
                       [](const Member* a, const Member* b) { return a->key < b->key; });
    }
    out_.push_back('{');
    for (std::size_t i = 0; i < o.size(); ++i) {
      const Member& m = order.empty() ? o[i] : *order[i];
      if (i) out_.push_back(',');
      if (style_ == Style::Pretty) newline(level + 1);
      append_quoted(out_, m.key);
      out_.push_back(':');
      if (style_ == Style::Pretty) out_.push_back(' ');
      if (!write(m.value, level + 1)) return false;
    }
    if (style_ == Style::Pretty && !o.empty()) newline(level);
    out_.push_back('}');
    return true;
  }
};

}  // namespace

Result<std::string, WriteError> to_compact(const Value& v) { return Writer(Style::Compact).run(v); }
Result<void, WriteError> append_compact(std::string& out, const Value& v) {
  return Writer(Style::Compact).append(out, v);
}
Result<std::string, WriteError> to_canonical(const Value& v) { return Writer(Style::Canonical).run(v); }
Result<std::string, WriteError> to_pretty(const Value& v) { return Writer(Style::Pretty).run(v); }

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

// The escapes append_quoted writes: two bytes for the quote, the backslash
// and the five named controls, six (\u00XX) for any other control.
std::size_t quoted_size(std::string_view s) {
  std::size_t n = 2 + s.size();
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size() && !word_needs_escape(s.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i++]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    const bool named = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
    // The byte itself is already in n, so only the extra is added. For the three bytes a, line
    // feed, 0x01 the total is 2 + 3 + 1 + 5 = 11. A change to the escapes in append_quoted has to
    // be made here too.
    n += named ? 1 : 5;
  }
  return n;
}

}  // namespace qlr::json
