// JSON values, the strict reader and the three writers (compact, canonical,
// indented). Used for the model's serialised forms, the tool's files and
// receipts, and content hashes (which hash the canonical text).
//
// Non-finite floats: a Value may hold NaN or an infinity (model code widens
// whatever it holds), but JSON has no text for them, so every writer returns
// Result<std::string, WriteError> and refuses such a tree as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace qlr::json {

class Value;
struct Member;
using Array = std::vector<Value>;
// Members in insertion order; the reader refuses duplicate keys by default.
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}
  // A float is widened exactly: 0.7f is written 0.699999988079071.
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a);
  Value(Object o);

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  // Int holds every integer the reader finds in i64 range; UInt only those
  // above it. Built values keep the kind they were built with.
  bool is_int() const { return kind() == Kind::Int; }
  bool is_uint() const { return kind() == Kind::UInt; }
  bool is_integer() const { return is_int() || is_uint(); }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Unchecked accessors: the kind must match (std::get semantics).
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Checked numeric views: the integer when it is one and fits, else false.
  bool get_i64(std::int64_t& out) const;
  bool get_u64(std::uint64_t& out) const;
  // Any number as a double (integers converted, possibly rounding).
  bool get_double(double& out) const;

  // Objects: first member with this key, or nullptr (also on non-objects).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Objects: replaces the value of an existing key in place, else appends.
  // Turns a null into an empty object first.
  Value& insert(std::string key, Value value);
  // Arrays: appends. Turns a null into an empty array first.
  Value& push(Value value);
  // Element count of an array or object, 0 otherwise.
  std::size_t size() const;

  // Structural equality; integers compare by value across Int and UInt
  // (1 == 1u), an integer never equals a float, object order counts.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

struct ParseOptions {
  // Off: a repeated key is an error. On: the last value wins and sits at the
  // place of the first occurrence.
  bool allow_duplicate_keys = false;
  // On: every occurrence stays a member of its own, in text order, and
  // the reader refuses none (takes precedence over the option above). For
  // readers that refuse a repeated field at the record levels but fold
  // repeats inside a free-form value the record carries.
  bool keep_duplicate_keys = false;
  // Arrays and objects nested deeper than this are refused (no recursion
  // beyond it, so hostile input cannot overflow the stack).
  std::size_t max_depth = 128;
};

struct ParseError {
  std::string message;  // e.g. "expected value"
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, counted in UTF-8 characters
  // "expected value at line 1 column 5"
  std::string to_string() const;
};

// Strict RFC 8259 reading of one value, white space around it allowed.
// Integers that fit i64 (or u64 when positive) stay integers; any fraction or
// exponent makes a float, as do integers too large for 64 bits. Invalid
// UTF-8 and lone surrogate escapes are refused.
Result<Value, ParseError> parse(std::string_view text, const ParseOptions& options = {});

struct WriteError {
  std::string message;  // "cannot write non-finite number NaN as JSON"
};

// No white space, members in held order.
Result<std::string, WriteError> to_compact(const Value& v);
// The same text appended to `out`; on failure `out` holds a cut text.
Result<void, WriteError> append_compact(std::string& out, const Value& v);
// No white space, object members sorted by the bytes of their keys.
Result<std::string, WriteError> to_canonical(const Value& v);
// Two spaces per level, "key": value, one member or element per line, empty
// containers as {} and [], no final line feed.
Result<std::string, WriteError> to_pretty(const Value& v);

// A JSON string literal of `s` with the writers' escapes (quotes included).
std::string quote(std::string_view s);
// The same literal appended to `out`.
void append_quoted(std::string& out, std::string_view s);
// The length of quote(s), counted without writing it.
std::size_t quoted_size(std::string_view s);

}  // namespace qlr::json
