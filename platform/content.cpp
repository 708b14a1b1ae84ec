/*
 * Builds, prints and compares trees of Content nodes. A factory starts from a default node,
 * directly or through a simpler factory, sets the kind and fills the members that kind uses.
 * to_debug and operator== switch on the kind and read those same members, so a new kind needs a
 * branch in both. Both recurse into child nodes, so their stack use grows with the depth of the
 * tree.
 */
#include "platform/content.h"

#include <limits>

#include "platform/float_text.h"
#include "platform/json.h"
#include "platform/utf8.h"

namespace qlr::platform {

// Digits come out lowest first, so each goes in at the front: 305 builds "5", "05", "305". Zero
// needs its own return because the loop would leave the text empty.
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

namespace {

std::string i128_text(__int128 v) {
  if (v >= 0) return u128_text(static_cast<unsigned __int128>(v));
  // The negation is done unsigned because the lowest value, -2^127, has no positive signed
  // counterpart; modulo 2^128 it comes out as 2^127, the right magnitude.
  return "-" + u128_text(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v));
}

// In ContentWidth order.
constexpr const char* kSuffix[] = {"i8", "u8", "i16", "u16", "i32", "u32", "f32", "i64", "u64", "f64", "i128", "u128"};

using platform::append_utf8;

void debug_list(std::string& out, const std::vector<Content>& items, char open, char close) {
  out.push_back(open);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i].to_debug();
  }
  out.push_back(close);
}

// Follows directly after a name, hence the leading space: a struct Point with one field prints as
// Point { x: 1i32 }, and one with an empty field list as Point { }.
void debug_fields(std::string& out, const std::vector<ContentField>& fields) {
  out += " {";
  for (size_t i = 0; i < fields.size(); ++i) {
    out += i ? ", " : " ";
    out += fields[i].name + ": " + fields[i].value.to_debug();
  }
  out += " }";
}

// A newtype and a one-element tuple print alike, as Name(...), so equal debug texts do not prove
// equal nodes; operator== compares the shape too.
void debug_data(std::string& out, const Content& c) {
  switch (c.shape()) {
    case Content::Shape::Unit: break;
    case Content::Shape::Newtype:
    case Content::Shape::Tuple: debug_list(out, c.items(), '(', ')'); break;
    case Content::Shape::Struct: debug_fields(out, c.fields()); break;
  }
}

// Fills only the member that matches the width and leaves the other two at zero. A signed width
// must come here and an unsigned one to unsigned_integer, since ContentNumber picks the member to
// read by width alone.
Content integer(ContentWidth w, __int128 v) {
  ContentNumber n;
  n.width = w;
  n.i = v;
  return Content::number(n);
}

Content unsigned_integer(ContentWidth w, unsigned __int128 v) {
  ContentNumber n;
  n.width = w;
  n.u = v;
  return Content::number(n);
}

Content floating(ContentWidth w, double v) {
  ContentNumber n;
  n.width = w;
  n.f = v;
  return Content::number(n);
}

}  // namespace

bool ContentNumber::is_unsigned() const {
  switch (width) {
    case ContentWidth::U8:
    case ContentWidth::U16:
    case ContentWidth::U32:
    case ContentWidth::U64:
    case ContentWidth::U128: return true;
    default: return false;
  }
}

// Floats are refused even when whole, so 5.0 gives no value. Integers are judged by value and not
// by width: an I128 holding 7 converts, an I8 holding -1 does not.
std::optional<uint64_t> ContentNumber::to_u64() const {
  if (is_float()) return std::nullopt;
  if (is_unsigned()) {
    if (u > std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return static_cast<uint64_t>(u);
  }
  if (i < 0 || i > static_cast<__int128>(std::numeric_limits<uint64_t>::max())) return std::nullopt;
  return static_cast<uint64_t>(i);
}

std::optional<int64_t> ContentNumber::to_i64() const {
  if (is_float()) return std::nullopt;
  if (is_unsigned()) {
    // The limit is cast to unsigned so that both sides compare as unsigned 128-bit: 2^63 - 1
    // passes and 2^63 is refused.
    if (u > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (i < std::numeric_limits<int64_t>::min() || i > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return static_cast<int64_t>(i);
}

// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
double ContentNumber::to_f64() const {
  if (is_float()) return f;
  return is_unsigned() ? static_cast<double>(u) : static_cast<double>(i);
}

bool operator==(const ContentNumber& a, const ContentNumber& b) {
  if (a.width != b.width) return false;
  if (a.is_float()) return a.f == b.f;
  return a.is_unsigned() ? a.u == b.u : a.i == b.i;
}

// These are defined where ContentEntry and ContentField are complete, as the vectors of them need
// in order to be created, copied or destroyed. At the class definition both are only
// forward-declared.
Content::Content() = default;
Content::~Content() = default;
Content::Content(const Content&) = default;
Content::Content(Content&&) noexcept = default;
Content& Content::operator=(const Content&) = default;
Content& Content::operator=(Content&&) noexcept = default;

Content Content::unit() { return Content(); }

Content Content::boolean(bool b) {
  Content c;
  c.kind_ = Kind::Bool;
  c.flag_ = b;
  return c;
}

// Stores the number as given: nothing checks that the value lies within its width. The typed
// factories below get that from their parameter types; other callers must see to it themselves.
Content Content::number(ContentNumber n) {
  Content c;
  c.kind_ = Kind::Number;
  c.number_ = n;
  return c;
}

Content Content::i8(int8_t v) { return integer(ContentWidth::I8, v); }
Content Content::i16(int16_t v) { return integer(ContentWidth::I16, v); }
Content Content::i32(int32_t v) { return integer(ContentWidth::I32, v); }
Content Content::i64(int64_t v) { return integer(ContentWidth::I64, v); }
Content Content::i128(__int128 v) { return integer(ContentWidth::I128, v); }
Content Content::u8(uint8_t v) { return unsigned_integer(ContentWidth::U8, v); }
Content Content::u16(uint16_t v) { return unsigned_integer(ContentWidth::U16, v); }
Content Content::u32(uint32_t v) { return unsigned_integer(ContentWidth::U32, v); }
Content Content::u64(uint64_t v) { return unsigned_integer(ContentWidth::U64, v); }
Content Content::u128(unsigned __int128 v) { return unsigned_integer(ContentWidth::U128, v); }
// Widening is exact but does not restore lost digits: 0.1f is held as about 0.10000000149, not as
// the double 0.1.
Content Content::f32(float v) { return floating(ContentWidth::F32, static_cast<double>(v)); }
Content Content::f64(double v) { return floating(ContentWidth::F64, v); }

Content Content::character(char32_t ch) {
  Content c;
  c.kind_ = Kind::Char;
  c.char_ = ch;
  return c;
}

Content Content::text(std::string s) {
  Content c;
  c.kind_ = Kind::Text;
  c.text_ = std::move(s);
  return c;
}

Content Content::bytes(std::vector<uint8_t> b) {
  Content c;
  c.kind_ = Kind::Bytes;
  c.bytes_ = std::move(b);
  return c;
}

Content Content::seq(std::vector<Content> items) {
  Content c;
  c.kind_ = Kind::Seq;
  c.items_ = std::move(items);
  return c;
}

Content Content::tuple(std::vector<Content> items) {
  Content c;
  c.kind_ = Kind::Tuple;
  c.items_ = std::move(items);
  return c;
}

// Entries keep the order given, and duplicate keys are neither merged nor refused.
Content Content::map(std::vector<ContentEntry> entries) {
  Content c;
  c.kind_ = Kind::Map;
  c.entries_ = std::move(entries);
  return c;
}

// An empty items_ is what marks none; some always adds one node. So some(none()) stays distinct
// from none(): its one item is itself an empty Option.
Content Content::none() {
  Content c;
  c.kind_ = Kind::Option;
  return c;
}

Content Content::some(Content inner) {
  Content c;
  c.kind_ = Kind::Option;
  c.items_.push_back(std::move(inner));
  return c;
}

// The base of the other struct factories, which change only the shape and its data. The name goes
// into text_, the member Text nodes use for their content, so check the kind before reading it.
Content Content::unit_struct(std::string name) {
  Content c;
  c.kind_ = Kind::Struct;
  c.text_ = std::move(name);
  return c;
}

Content Content::newtype_struct(std::string name, Content inner) {
  Content c = unit_struct(std::move(name));
  c.shape_ = Shape::Newtype;
  c.items_.push_back(std::move(inner));
  return c;
}

Content Content::tuple_struct(std::string name, std::vector<Content> items) {
  Content c = unit_struct(std::move(name));
  c.shape_ = Shape::Tuple;
  c.items_ = std::move(items);
  return c;
}

Content Content::fields_struct(std::string name, std::vector<ContentField> fields) {
  Content c = unit_struct(std::move(name));
  c.shape_ = Shape::Struct;
  c.fields_ = std::move(fields);
  return c;
}

// The base of the other variant factories. Index and variant name are stored side by side with no
// check that they belong together, and equality compares both.
Content Content::unit_variant(std::string name, uint32_t index, std::string variant) {
  Content c;
  c.kind_ = Kind::Enum;
  c.text_ = std::move(name);
  c.index_ = index;
  c.variant_ = std::move(variant);
  return c;
}

Content Content::newtype_variant(std::string name, uint32_t index, std::string variant, Content inner) {
  Content c = unit_variant(std::move(name), index, std::move(variant));
  c.shape_ = Shape::Newtype;
  c.items_.push_back(std::move(inner));
  return c;
}

Content Content::tuple_variant(std::string name, uint32_t index, std::string variant, std::vector<Content> items) {
  Content c = unit_variant(std::move(name), index, std::move(variant));
  c.shape_ = Shape::Tuple;
  c.items_ = std::move(items);
  return c;
}

Content Content::struct_variant(std::string name, uint32_t index, std::string variant,
                                std::vector<ContentField> fields) {
  Content c = unit_variant(std::move(name), index, std::move(variant));
  c.shape_ = Shape::Struct;
  c.fields_ = std::move(fields);
  return c;
}

std::string Content::to_debug() const {
  std::string out;
  switch (kind_) {
    case Kind::Unit: return "()";
    case Kind::Bool: return flag_ ? "true" : "false";
    case Kind::Number: {
      const auto w = static_cast<size_t>(number_.width);
      // A width added to ContentWidth without an entry in kSuffix would index past the end of that
      // array here.
      if (number_.is_float()) return float_text(number_.f) + kSuffix[w];
      return (number_.is_unsigned() ? u128_text(number_.u) : i128_text(number_.i)) + kSuffix[w];
    }
    case Kind::Char:
      out = "'";
      append_utf8(out, char_);
      return out + "'";
    case Kind::Text: return json::quote(text_);
    case Kind::Bytes:
      out = "b[";
      // to_string widens the byte to int, so it prints as a number and not a character: {1, 255}
      // gives b[1, 255].
      for (size_t i = 0; i < bytes_.size(); ++i) out += (i ? ", " : "") + std::to_string(bytes_[i]);
      return out + "]";
    case Kind::Seq: debug_list(out, items_, '[', ']'); return out;
    case Kind::Tuple: debug_list(out, items_, '(', ')'); return out;
    case Kind::Map:
      out = "{";
      for (size_t i = 0; i < entries_.size(); ++i)
        out += (i ? ", " : "") + entries_[i].key.to_debug() + ": " + entries_[i].value.to_debug();
      return out + "}";
    case Kind::Option: return items_.empty() ? "None" : "Some(" + items_[0].to_debug() + ")";
    case Kind::Struct: out = text_; debug_data(out, *this); return out;
    case Kind::Enum: out = text_ + "::" + variant_; debug_data(out, *this); return out;
  }
  // Each enumerator returns above; this serves only a kind_ holding some other value.
  return out;
}

// Strict about form as well as content: a Seq and a Tuple with the same elements are unequal, as
// the kinds must match first.
bool operator==(const Content& a, const Content& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Content::Kind::Unit: return true;
    case Content::Kind::Bool: return a.flag_ == b.flag_;
    case Content::Kind::Number: return a.number_ == b.number_;
    case Content::Kind::Char: return a.char_ == b.char_;
    case Content::Kind::Text: return a.text_ == b.text_;
    case Content::Kind::Bytes: return a.bytes_ == b.bytes_;
    case Content::Kind::Seq:
    case Content::Kind::Tuple:
    case Content::Kind::Option: return a.items_ == b.items_;
    // Compared position by position, so two maps with the same entries in a different order are
    // unequal.
    case Content::Kind::Map: return a.entries_ == b.entries_;
    case Content::Kind::Struct:
    case Content::Kind::Enum:
      // One branch serves both kinds because a Struct leaves index_ and variant_ at their
      // defaults, which then compare equal.
      return a.text_ == b.text_ && a.shape_ == b.shape_ && a.index_ == b.index_ && a.variant_ == b.variant_ &&
             a.items_ == b.items_ && a.fields_ == b.fields_;
  }
  return false;
}

}  // namespace qlr::platform
