// The owned intermediate tree of the generic serialised forms: what a
// type's writer produces and its reader takes apart, whatever the outside
// format. Nodes carry their shape (sequence, map, option, named struct,
// named enum ...) and numbers keep their width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlr::platform {

class Content;
struct ContentEntry;
struct ContentField;

enum class ContentWidth : uint8_t { I8, U8, I16, U16, I32, U32, F32, I64, U64, F64, I128, U128 };

// One number of a given width. Signed widths keep the value in `i`,
// unsigned ones in `u`, floats in `f` (a 32-bit float exactly widened).
struct ContentNumber {
  ContentWidth width = ContentWidth::I64;
  __int128 i = 0;
  unsigned __int128 u = 0;
  double f = 0;

  [[nodiscard]] bool is_float() const { return width == ContentWidth::F32 || width == ContentWidth::F64; }
  [[nodiscard]] bool is_unsigned() const;
  // The value when it is an integer of any width that fits the target.
  [[nodiscard]] std::optional<uint64_t> to_u64() const;
  [[nodiscard]] std::optional<int64_t> to_i64() const;
  // Any number, integers converted (possibly rounding).
  [[nodiscard]] double to_f64() const;

  friend bool operator==(const ContentNumber& a, const ContentNumber& b);
};

class Content {
 public:
  enum class Kind : uint8_t { Unit, Bool, Number, Char, Text, Bytes, Seq, Map, Option, Struct, Enum, Tuple };
  // The data of a named struct or of an enum variant.
  enum class Shape : uint8_t { Unit, Newtype, Tuple, Struct };

  Content();  // unit
  ~Content();
  Content(const Content&);
  Content(Content&&) noexcept;
  Content& operator=(const Content&);
  Content& operator=(Content&&) noexcept;

  [[nodiscard]] static Content unit();
  [[nodiscard]] static Content boolean(bool b);
  [[nodiscard]] static Content number(ContentNumber n);
  [[nodiscard]] static Content i8(int8_t v);
  [[nodiscard]] static Content i16(int16_t v);
  [[nodiscard]] static Content i32(int32_t v);
  [[nodiscard]] static Content i64(int64_t v);
  [[nodiscard]] static Content i128(__int128 v);
  [[nodiscard]] static Content u8(uint8_t v);
  [[nodiscard]] static Content u16(uint16_t v);
  [[nodiscard]] static Content u32(uint32_t v);
  [[nodiscard]] static Content u64(uint64_t v);
  [[nodiscard]] static Content u128(unsigned __int128 v);
  [[nodiscard]] static Content f32(float v);
  [[nodiscard]] static Content f64(double v);
  [[nodiscard]] static Content character(char32_t c);
  [[nodiscard]] static Content text(std::string s);
  [[nodiscard]] static Content bytes(std::vector<uint8_t> b);
  [[nodiscard]] static Content seq(std::vector<Content> items);
  [[nodiscard]] static Content tuple(std::vector<Content> items);
  [[nodiscard]] static Content map(std::vector<ContentEntry> entries);
  [[nodiscard]] static Content none();
  [[nodiscard]] static Content some(Content inner);
  // Named structs, by the shape of their data.
  [[nodiscard]] static Content unit_struct(std::string name);
  [[nodiscard]] static Content newtype_struct(std::string name, Content inner);
  [[nodiscard]] static Content tuple_struct(std::string name, std::vector<Content> items);
  [[nodiscard]] static Content fields_struct(std::string name, std::vector<ContentField> fields);
  // Named enum variants: the enum's name, the variant's index and name.
  [[nodiscard]] static Content unit_variant(std::string name, uint32_t index, std::string variant);
  [[nodiscard]] static Content newtype_variant(std::string name, uint32_t index, std::string variant,
                                               Content inner);
  [[nodiscard]] static Content tuple_variant(std::string name, uint32_t index, std::string variant,
                                             std::vector<Content> items);
  [[nodiscard]] static Content struct_variant(std::string name, uint32_t index, std::string variant,
                                              std::vector<ContentField> fields);

  [[nodiscard]] Kind kind() const { return kind_; }
  // Struct and Enum: the shape of the data; Unit for every other node.
  [[nodiscard]] Shape shape() const { return shape_; }

  // Unchecked accessors: the kind must match.
  [[nodiscard]] bool as_bool() const { return flag_; }
  [[nodiscard]] const ContentNumber& as_number() const { return number_; }
  [[nodiscard]] char32_t as_char() const { return char_; }
  [[nodiscard]] const std::string& as_text() const { return text_; }
  [[nodiscard]] const std::vector<uint8_t>& as_bytes() const { return bytes_; }
  // Seq and Tuple: the elements; Option: none or the one inner node;
  // Struct and Enum: the newtype's one node or the tuple's elements.
  [[nodiscard]] const std::vector<Content>& items() const { return items_; }
  [[nodiscard]] const std::vector<ContentEntry>& entries() const { return entries_; }  // Map
  [[nodiscard]] const std::vector<ContentField>& fields() const { return fields_; }   // Struct shape
  // Struct and Enum: the type's name.
  [[nodiscard]] const std::string& name() const { return text_; }
  // Enum: the variant.
  [[nodiscard]] uint32_t variant_index() const { return index_; }
  [[nodiscard]] const std::string& variant_name() const { return variant_; }
  // Option: the inner node, or nullptr for none.
  [[nodiscard]] const Content* inner() const { return items_.empty() ? nullptr : &items_[0]; }

  // A short debug text of the whole tree, for messages and test failures:
  // Kind::Set(Kind::Int, Some(5u64)).
  [[nodiscard]] std::string to_debug() const;

  friend bool operator==(const Content& a, const Content& b);

 private:
  Kind kind_ = Kind::Unit;
  Shape shape_ = Shape::Unit;
  bool flag_ = false;
  char32_t char_ = 0;
  uint32_t index_ = 0;
  ContentNumber number_;
  std::string text_;  // Text; Struct and Enum: the name
  std::string variant_;
  std::vector<uint8_t> bytes_;
  std::vector<Content> items_;
  std::vector<ContentEntry> entries_;
  std::vector<ContentField> fields_;
};

struct ContentEntry {
  Content key;
  Content value;
  friend bool operator==(const ContentEntry&, const ContentEntry&) = default;
};

struct ContentField {
  std::string name;
  Content value;
  friend bool operator==(const ContentField&, const ContentField&) = default;
};

// Decimal digits of an unsigned 128-bit number.
[[nodiscard]] std::string u128_text(unsigned __int128 v);

}  // namespace qlr::platform
