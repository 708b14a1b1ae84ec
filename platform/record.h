// Reading and writing the serialised forms of records and closed sets from
// and to json::Value, with the fixed error texts every reader shares:
//   invalid type: <found>, expected <expectation>
//   invalid value: <found>, expected <expectation>
//   invalid length <n>, expected <expectation>
//   missing field `name`      duplicate field `name`
//   unknown variant `x`, expected `a` | `a` or `b` | one of `a`, `b`, `c`
//
// Shapes are plain constexpr descriptions that domain code keeps beside its
// type; the helpers hand back the field values and the domain code reads
// each one with the primitive readers below or its own readers:
//
//   constexpr json::Field kBlobRefFields[] = {{"hash"}, {"bytes"}, {"media_type"}};
//   constexpr json::RecordShape kBlobRef{"BlobRef", kBlobRefFields};
//   auto f = QLR_TRY(json::read_record(v, kBlobRef));
//   auto bytes = QLR_TRY(json::read_u64(f.get("bytes")));
//
// Every Value pointer handed out points into the value being read, which
// must outlive the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace qlr::json {

struct DecodeError {
  std::string message;
  // The node where the fault was found, for locating it in the source text
  // (see json_positions.h). Identity only; may be null.
  const Value* at = nullptr;
};

// ---------------------------------------------------------- error builders

// How a found value is named in messages: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const Value& v);
DecodeError invalid_type(const Value& found, std::string_view expected);
DecodeError invalid_value(std::string_view found, std::string_view expected);
DecodeError invalid_length(std::size_t count, std::string_view expected, const Value* at = nullptr);
DecodeError missing_field(std::string_view name, const Value* at = nullptr);
DecodeError duplicate_field(std::string_view name, const Value* at = nullptr);
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                            const Value* at = nullptr);
// `a`, `a` or `b`, one of `a`, `b`, `c` (empty list: "there are no variants"
// is the caller's business).
std::string expected_names(std::span<const std::string_view> names);
// snake_case member name to the CamelCase used in expectations
// ("external_agent" -> "ExternalAgent").
std::string variant_title(std::string_view name);

// ---------------------------------------------------------- primitives

Result<std::string, DecodeError> read_string(const Value& v);  // "a string"
Result<bool, DecodeError> read_bool(const Value& v);           // "a boolean"
// Integers must be JSON integers (no fraction or exponent) in range;
// out-of-range integers are invalid values, other kinds invalid types.
Result<std::uint64_t, DecodeError> read_u64(const Value& v);
Result<std::uint32_t, DecodeError> read_u32(const Value& v);
Result<std::int64_t, DecodeError> read_i64(const Value& v);
// Any number; a float narrows to the nearest f32.
Result<double, DecodeError> read_f64(const Value& v);
Result<float, DecodeError> read_f32(const Value& v);
// A JSON array; `expected` names what the caller wanted ("a sequence").
Result<const Array*, DecodeError> read_array(const Value& v, std::string_view expected = "a sequence");

// ---------------------------------------------------------- records

struct Field {
  std::string_view name;
  // A missing or null optional field reads as absent.
  bool optional = false;
};

struct RecordShape {
  std::string_view type_name;  // "NodeState": expectations read "struct NodeState"
  std::span<const Field> fields;  // declaration order
  // Refuse the array form too (invalid type), for records that files must
  // spell out by name.
  bool object_only = false;
};

// The fields of one record as found in its object or array form.
class RecordFields {
 public:
  // The value of a field; a null Value for an absent optional field (a
  // required field is always present after a successful read).
  const Value& get(std::string_view name) const;
  const Value& at(std::size_t index) const;
  // Null for an absent optional field, or one that holds null.
  const Value* optional(std::string_view name) const;
  // Null only when the field is missing; a null value is handed back as
  // given (for fields that may be left out but may not be null).
  const Value* find(std::string_view name) const;
  const Value& source() const { return *source_; }

 private:
  friend struct RecordAccess;
  std::span<const Field> fields_;
  std::vector<const Value*> values_;
  const Value* source_ = nullptr;
};

// Object form: keys in any order, unknown keys skipped, a field twice is a
// duplicate, a missing required field is reported for the first one in
// declaration order. Array form: exactly the fields in order (shorter or
// longer: invalid length, expected "struct T with K elements"). Anything
// else: invalid type, expected "struct T".
Result<RecordFields, DecodeError> read_record(const Value& v, const RecordShape& shape);
// The result points into `v`: a temporary would leave it dangling.
Result<RecordFields, DecodeError> read_record(Value&& v, const RecordShape& shape) = delete;

// Writes a record: the members given, in order (absent optionals as null).
Value write_record(std::initializer_list<Member> members);

// ---------------------------------------------------------- closed sets

struct EnumShape {
  std::string_view type_name;  // "RelationStatus"
  std::span<const std::string_view> names;  // serialised names, index order
  // Also take a non-negative integer as the variant index; an index out of
  // range is an invalid value, expected "variant index 0 <= i < N".
  bool accept_index = false;
};

// Exact, case-sensitive match of a variant name.
Result<std::size_t, DecodeError> match_variant(std::string_view name, const EnumShape& shape,
                                               const Value* at = nullptr);
// A member without payload: its name as a string, or an object holding the
// name as its only key with a null value.
Result<std::size_t, DecodeError> read_unit_enum(const Value& v, const EnumShape& shape);

struct AdjacentShape {
  EnumShape variants;  // expectations read "adjacently tagged enum T"
  std::string_view tag_key;      // "kind"
  std::string_view content_key;  // "id"
};

struct Tagged {
  std::size_t variant = 0;
  // Null when the object form has no content key.
  const Value* content = nullptr;
  const Value* source = nullptr;
  const AdjacentShape* shape = nullptr;

  // A member with payload: the content, or missing field `content_key`.
  Result<const Value*, DecodeError> payload() const;
  // A member without payload: content must be missing or null, else
  // invalid type, expected "unit variant T::Member".
  Result<void, DecodeError> unit() const;
};

// Object form: the tag and content keys in either order, other keys
// skipped, either twice a duplicate, no tag a missing field. Array form:
// exactly [tag, content]. Anything else: invalid type.
Result<Tagged, DecodeError> read_adjacent(const Value& v, const AdjacentShape& shape);
Result<Tagged, DecodeError> read_adjacent(Value&& v, const AdjacentShape& shape) = delete;
// {tag: name, content_key: content} and {tag: name}.
Value write_adjacent(std::string_view tag_key, std::string_view name, std::string_view content_key,
                     Value content);
Value write_adjacent_unit(std::string_view tag_key, std::string_view name);

struct InternalShape {
  EnumShape variants;  // expectations read "internally tagged enum T"
  std::string_view tag_key;  // "kind"
};

struct InternalTagged {
  std::size_t variant = 0;
  const Value* source = nullptr;
  const InternalShape* shape = nullptr;

  // The variant's own fields: from the object (the tag key aside) or from
  // the array elements after the name; the array's length error expects
  // "struct variant T::Member with K elements".
  Result<RecordFields, DecodeError> fields(std::span<const Field> fields) const;
};

// Object form: the tag key among the variant's fields (any order, once).
// Array form: the variant name first, an empty array being missing field
// `tag_key`. Anything else: invalid type, expected "internally tagged enum T".
Result<InternalTagged, DecodeError> read_internal(const Value& v, const InternalShape& shape);
Result<InternalTagged, DecodeError> read_internal(Value&& v, const InternalShape& shape) = delete;

}  // namespace qlr::json
