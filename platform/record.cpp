/*
 * Turns json::Value nodes into typed results or a DecodeError with fixed wording, and builds the
 * matching values for writing. Plain records and the fields of internally tagged variants both go
 * through RecordAccess::read, which collects one pointer per declared field. Tagged forms take two
 * steps: read_adjacent or read_internal settles the variant, then the caller asks that result for
 * its payload, unit check or fields. Record and tagged results point to the value read and to the
 * caller's shape or field list, so these must outlive them.
 */
#include "platform/record.h"

#include <cmath>
#include <limits>

#include "platform/float_text.h"

namespace qlr::json {

// ---------------------------------------------------------- error builders

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Kind::Float: return "floating point `" + float_text(v.as_float()) + "`";
    case Kind::String: return "string " + quote(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// The error keeps the address of the found value, so a position can be looked up only while that
// value's tree is alive and unmoved.
DecodeError invalid_type(const Value& found, std::string_view expected) {
  return DecodeError{"invalid type: " + describe(found) + ", expected " + std::string(expected), &found};
}

// Takes text instead of a Value and therefore leaves the error without a node; a caller that has
// one sets it afterwards, as out_of_range does.
DecodeError invalid_value(std::string_view found, std::string_view expected) {
  return DecodeError{"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

DecodeError invalid_length(std::size_t count, std::string_view expected, const Value* at) {
  return DecodeError{"invalid length " + std::to_string(count) + ", expected " + std::string(expected), at};
}

DecodeError missing_field(std::string_view name, const Value* at) {
  return DecodeError{"missing field `" + std::string(name) + "`", at};
}

DecodeError duplicate_field(std::string_view name, const Value* at) {
  return DecodeError{"duplicate field `" + std::string(name) + "`", at};
}

// One name stands alone, two are joined by "or", and longer lists follow "one of". An empty list
// would give a bare "one of ", so unknown_variant handles that case before calling.
std::string expected_names(std::span<const std::string_view> names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                            const Value* at) {
  std::string message = "unknown variant `" + std::string(name) + "`";
  message += expected.empty() ? ", there are no variants" : ", expected " + expected_names(expected);
  return DecodeError{std::move(message), at};
}

std::string variant_title(std::string_view name) {
  std::string out;
  // Set at the start and after each underscore, so the next character kept is raised if it is a
  // lower-case ASCII letter. Underscores are dropped: "external_agent" becomes "ExternalAgent",
  // and "a__2b" becomes "A2b" because the digit uses up the flag.
  bool upper = true;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// ---------------------------------------------------------- primitives

namespace {

std::string integer_text(const Value& v) {
  // Signed and unsigned integers are stored as different kinds, so the accessor must match the
  // kind.
  return "integer `" + (v.is_int() ? std::to_string(v.as_int()) : std::to_string(v.as_uint())) + "`";
}

DecodeError out_of_range(const Value& v, std::string_view expected) {
  DecodeError e = invalid_value(integer_text(v), expected);
  e.at = &v;
  return e;
}

}  // namespace

Result<std::string, DecodeError> read_string(const Value& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.as_string();
}

Result<bool, DecodeError> read_bool(const Value& v) {
  if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::uint64_t, DecodeError> read_u64(const Value& v) {
  // The kind is tested before the range, so that 1.5 is reported as an invalid type and an integer
  // that does not fit as an invalid value.
  if (!v.is_integer()) return fail(invalid_type(v, "u64"));
  std::uint64_t u;
  if (!v.get_u64(u)) return fail(out_of_range(v, "u64"));
  return u;
}

Result<std::uint32_t, DecodeError> read_u32(const Value& v) {
  if (!v.is_integer()) return fail(invalid_type(v, "u32"));
  std::uint64_t u;
  // u is read only if get_u64 succeeded. 4294967295 is accepted, while 4294967296 fits in 64 bits
  // but is refused here.
  if (!v.get_u64(u) || u > std::numeric_limits<std::uint32_t>::max()) return fail(out_of_range(v, "u32"));
  return static_cast<std::uint32_t>(u);
}

Result<std::int64_t, DecodeError> read_i64(const Value& v) {
  if (!v.is_integer()) return fail(invalid_type(v, "i64"));
  std::int64_t i;
  if (!v.get_i64(i)) return fail(out_of_range(v, "i64"));
  return i;
}

Result<double, DecodeError> read_f64(const Value& v) {
  double d;
  if (!v.get_double(d)) return fail(invalid_type(v, "f64"));
  return d;
}

Result<float, DecodeError> read_f32(const Value& v) {
  double d;
  // Read as a double first and narrowed afterwards, so a number that a float cannot hold exactly
  // is rounded rather than refused.
  if (!v.get_double(d)) return fail(invalid_type(v, "f32"));
  return static_cast<float>(d);
}

Result<const Array*, DecodeError> read_array(const Value& v, std::string_view expected) {
  if (!v.is_array()) return fail(invalid_type(v, expected));
  // Hands back the array inside v, not a copy, so the pointer is good only as long as v is.
  return &v.as_array();
}

// ---------------------------------------------------------- records

struct RecordAccess {
  // Returns fields.size() when the name is not declared; callers test for that value before using
  // the index. The search is linear and gives the first match, so field names should be distinct.
  static std::size_t index(std::span<const Field> fields, std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == name) return i;
    return fields.size();
  }

  // Shared by plain records and the fields of internally tagged variants:
  // `skip_key` is the tag (already checked), `skip_first` drops the
  // variant name leading the array form.
  static Result<RecordFields, DecodeError> read(const Value& v, std::span<const Field> fields,
                                                const std::string& what, std::string_view skip_key,
                                                bool skip_first, bool object_only = false) {
    RecordFields out;
    out.fields_ = fields;
    out.source_ = &v;
    // One slot per declared field, in the same order; a null slot means the field has not been
    // seen.
    out.values_.assign(fields.size(), nullptr);
    if (v.is_object()) {
      for (const Member& m : v.as_object()) {
        // An empty skip_key means there is no tag to pass over, so a plain record may still have a
        // member with an empty key.
        if (!skip_key.empty() && m.key == skip_key) continue;
        std::size_t i = index(fields, m.key);
        if (i == fields.size()) continue;
        // Slots hold addresses, so a field first given as null still counts as seen and a second
        // one is a duplicate. Repeated undeclared keys were already skipped above and raise no
        // error.
        if (out.values_[i]) return fail(duplicate_field(fields[i].name, &m.value));
        out.values_[i] = &m.value;
      }
      // Runs after all members are read, so the report follows declaration order rather than the
      // order in the text. A required field holding null passes here and is left to the reader of
      // that field.
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (!out.values_[i] && !fields[i].optional) return fail(missing_field(fields[i].name, &v));
      return out;
    }
    if (v.is_array() && !object_only) {
      const Array& a = v.as_array();
      std::size_t offset = skip_first ? 1 : 0;
      // Guards the unsigned subtraction: an empty array with skip_first would otherwise wrap to a
      // huge count.
      std::size_t count = a.size() > offset ? a.size() - offset : 0;
      if (count != fields.size()) {
        std::string expected = what + " with " + std::to_string(fields.size()) +
                               (fields.size() == 1 ? " element" : " elements");
        // The count leaves out the variant name. For two fields, ["a", 1] reports length 1 and
        // expects 2 elements.
        return fail(invalid_length(count, expected, &v));
      }
      // With skip_first, ["a", 1, 2] puts 1 in slot 0 and 2 in slot 1. The array form has no way
      // to leave a field out, so an absent optional is written as null.
      for (std::size_t i = 0; i < count; ++i) out.values_[i] = &a[offset + i];
      return out;
    }
    return fail(invalid_type(v, what));
  }
};

namespace {
// One shared null with static lifetime, so that get and at can return a reference even when there
// is no value to refer to.
const Value kNull;
}

const Value& RecordFields::get(std::string_view name) const {
  // An undeclared name becomes an index past the end and so reads as null, just like an absent
  // field; a misspelt name raises no error here.
  return at(RecordAccess::index(fields_, name));
}

const Value& RecordFields::at(std::size_t index) const {
  if (index >= values_.size() || !values_[index]) return kNull;
  return *values_[index];
}

const Value* RecordFields::optional(std::string_view name) const {
  std::size_t i = RecordAccess::index(fields_, name);
  // Three cases give a null pointer: an undeclared name, a missing field and a field holding null.
  // Use find where the last must be told apart.
  if (i >= values_.size() || !values_[i] || values_[i]->is_null()) return nullptr;
  return values_[i];
}

const Value* RecordFields::find(std::string_view name) const {
  std::size_t i = RecordAccess::index(fields_, name);
  return i < values_.size() ? values_[i] : nullptr;
}

Result<RecordFields, DecodeError> read_record(const Value& v, const RecordShape& shape) {
  return RecordAccess::read(v, shape.fields, "struct " + std::string(shape.type_name), {}, false,
                            shape.object_only);
}

Value write_record(std::initializer_list<Member> members) { return Value(Object(members)); }

// ---------------------------------------------------------- closed sets

namespace {

std::string index_expectation(const EnumShape& shape) {
  return "variant index 0 <= i < " + std::to_string(shape.names.size());
}

// A tag given as a name, or as an index where the shape takes one.
Result<std::size_t, DecodeError> read_tag(const Value& v, const EnumShape& shape) {
  // Passes the tag itself as the error's node, so an unknown name is located at the tag and not at
  // the enclosing object.
  if (v.is_string()) return match_variant(v.as_string(), shape, &v);
  if (shape.accept_index && v.is_integer()) {
    std::uint64_t i;
    // The bound is tested only on a successful read. With three names, 0 to 2 are accepted and 3
    // gives "invalid value: integer `3`, expected variant index 0 <= i < 3".
    if (!v.get_u64(i) || i >= shape.names.size()) return fail(out_of_range(v, index_expectation(shape)));
    return static_cast<std::size_t>(i);
  }
  return fail(invalid_type(v, "variant identifier"));
}

// variant must be a valid index into shape.names; both callers pass one that has already been
// matched.
std::string unit_expectation(const EnumShape& shape, std::size_t variant) {
  return "unit variant " + std::string(shape.type_name) + "::" + variant_title(shape.names[variant]);
}

}  // namespace

Result<std::size_t, DecodeError> match_variant(std::string_view name, const EnumShape& shape, const Value* at) {
  for (std::size_t i = 0; i < shape.names.size(); ++i)
    if (shape.names[i] == name) return i;
  return fail(unknown_variant(name, shape.names, at));
}

Result<std::size_t, DecodeError> read_unit_enum(const Value& v, const EnumShape& shape) {
  // A bare integer is sent to read_tag only where the shape accepts indexes; elsewhere it falls
  // through to the final error, which names the enum instead of a variant identifier.
  if (v.is_string() || (shape.accept_index && v.is_integer())) return read_tag(v, shape);
  if (v.is_object()) {
    const Object& o = v.as_object();
    if (o.size() != 1) return fail(DecodeError{"invalid value: map, expected map with a single key", &v});
    // A key is not a Value and has no address to report, so an unknown name is placed at the whole
    // object. Keys are matched as names only: {"0": null} is not read as an index.
    std::size_t variant = QLR_TRY(match_variant(o[0].key, shape, &v));
    if (!o[0].value.is_null()) return fail(invalid_type(o[0].value, unit_expectation(shape, variant)));
    return variant;
  }
  return fail(invalid_type(v, "enum " + std::string(shape.type_name)));
}

Result<const Value*, DecodeError> Tagged::payload() const {
  // Only absent content is an error. Content that is null is returned as it is, for the payload's
  // own reader to accept or refuse.
  if (!content) return fail(missing_field(shape->content_key, source));
  return content;
}

Result<void, DecodeError> Tagged::unit() const {
  // Accepts both written forms of a variant without payload: no content key at all, or a content
  // of null.
  if (content && !content->is_null())
    return fail(invalid_type(*content, unit_expectation(shape->variants, variant)));
  return {};
}

Result<Tagged, DecodeError> read_adjacent(const Value& v, const AdjacentShape& shape) {
  const std::string what = "adjacently tagged enum " + std::string(shape.variants.type_name);
  Tagged out;
  out.source = &v;
  out.shape = &shape;
  if (v.is_object()) {
    const Value* tag = nullptr;
    // The whole object is scanned before the tag is interpreted, so the content may come first. It
    // also means that a repeated key is reported ahead of an unknown variant.
    for (const Member& m : v.as_object()) {
      if (m.key == shape.tag_key) {
        if (tag) return fail(duplicate_field(shape.tag_key, &m.value));
        tag = &m.value;
      } else if (m.key == shape.content_key) {
        if (out.content) return fail(duplicate_field(shape.content_key, &m.value));
        out.content = &m.value;
      }
    }
    if (!tag) return fail(missing_field(shape.tag_key, &v));
    out.variant = QLR_TRY(read_tag(*tag, shape.variants));
    return out;
  }
  if (v.is_array()) {
    const Array& a = v.as_array();
    if (a.size() != 2) return fail(invalid_length(a.size(), what, &v));
    out.variant = QLR_TRY(read_tag(a[0], shape.variants));
    // The array form always has content, so a variant without payload is written [name, null] to
    // pass unit.
    out.content = &a[1];
    return out;
  }
  return fail(invalid_type(v, what));
}

Value write_adjacent(std::string_view tag_key, std::string_view name, std::string_view content_key,
                     Value content) {
  // Members are appended in a fixed order, tag first, although the reader takes them in either
  // order.
  Object o;
  o.push_back(Member{std::string(tag_key), Value(name)});
  o.push_back(Member{std::string(content_key), std::move(content)});
  return Value(std::move(o));
}

// Leaves the content key out entirely; reading this back gives a null content pointer, which unit
// accepts and payload reports as a missing field.
Value write_adjacent_unit(std::string_view tag_key, std::string_view name) {
  Object o;
  o.push_back(Member{std::string(tag_key), Value(name)});
  return Value(std::move(o));
}

Result<InternalTagged, DecodeError> read_internal(const Value& v, const InternalShape& shape) {
  InternalTagged out;
  out.source = &v;
  out.shape = &shape;
  if (v.is_object()) {
    const Value* tag = nullptr;
    for (const Member& m : v.as_object()) {
      // Other keys are passed over unchecked, since which of them belong depends on the variant;
      // fields looks at them once the caller has supplied that variant's list.
      if (m.key != shape.tag_key) continue;
      if (tag) return fail(duplicate_field(shape.tag_key, &m.value));
      tag = &m.value;
    }
    if (!tag) return fail(missing_field(shape.tag_key, &v));
    out.variant = QLR_TRY(read_tag(*tag, shape.variants));
    return out;
  }
  if (v.is_array()) {
    const Array& a = v.as_array();
    // The first element is the tag, so an empty array lacks the tag and not just some fields; this
    // also guards the a[0] below.
    if (a.empty()) return fail(missing_field(shape.tag_key, &v));
    out.variant = QLR_TRY(read_tag(a[0], shape.variants));
    return out;
  }
  return fail(invalid_type(v, "internally tagged enum " + std::string(shape.variants.type_name)));
}

Result<RecordFields, DecodeError> InternalTagged::fields(std::span<const Field> fields) const {
  const std::string what = "struct variant " + std::string(shape->variants.type_name) +
                           "::" + variant_title(shape->variants.names[variant]);
  // Reads the source a second time, now for the variant's fields. The tag is left out by key in an
  // object and by position in an array; the tag key should therefore not also be a field name, as
  // that field would never be filled from an object.
  return RecordAccess::read(*source, fields, what, shape->tag_key, source->is_array());
}

}  // namespace qlr::json
