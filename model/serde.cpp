/*
 * Turns json::Value trees into checked C++ values and builds such trees for writing. A record is
 * read in two steps: RecordReader first sorts the members or elements into one slot per expected
 * field, then the req and opt templates decode each slot with the from_json overload of its type.
 * Enums and unions go through name tables, and the index found there is what callers cast to their
 * enum. Readers and Tagged hold pointers into the source tree and copy nothing, so that tree must
 * stay alive and unchanged while they are in use.
 */
#include "model/serde.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/float_text.h"

namespace qlr::model::serde {

// The error keeps the address of v in `at`, so that pointer is good only as long as the tree
// holding v.
DecodeError invalid_value(const json::Value& v, std::string_view expected) {
  DecodeError e = json::invalid_value(json::describe(v), expected);
  e.at = &v;
  return e;
}

DecodeError unknown_variant(std::string_view found, Names names) {
  return json::unknown_variant(found, names);
}

DecodeError too_deep() { return DecodeError{"nesting too deep"}; }

namespace {

// The model's records have up to a dozen fields: their members go into one
// allocation instead of moving at every doubling.
constexpr std::size_t kWriterRoom = 12;

}  // namespace

ObjectWriter& ObjectWriter::put(std::string_view key, json::Value value) {
  // Reserves on the first put only; a record with more members than that simply grows as a vector
  // does.
  if (members_.empty()) members_.reserve(kWriterRoom);
  members_.push_back(json::Member{std::string(key), std::move(value)});
  return *this;
}

// Moves the members out, which is why it can be called only on an rvalue: the writer is spent
// afterwards.
json::Value ObjectWriter::done() && { return json::Value(std::move(members_)); }

json::Value time_to_json(platform::UtcTime t) { return json::Value(platform::format_rfc3339(t)); }

json::Value f32_to_json(float f) {
  // NaN and the infinities have no decimal text to go through, so they are widened directly.
  if (!std::isfinite(f)) return json::Value(static_cast<double>(f));
  const std::string text = float_text(f);
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return json::Value(d);
}

DecodeStatus from_json(const json::Value& v, bool& out) {
  if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
  out = v.as_bool();
  return {};
}

// Accepts both integer representations: a 5 held as signed reads as 5, while -1 is reported as a
// wrong value and not as a wrong type.
DecodeStatus from_json(const json::Value& v, uint64_t& out) {
  if (v.is_uint()) {
    out = v.as_uint();
    return {};
  }
  if (v.is_int()) {
    if (v.as_int() < 0) return fail(invalid_value(v, "u64"));
    out = static_cast<uint64_t>(v.as_int());
    return {};
  }
  return fail(invalid_type(v, "u64"));
}

namespace {

// Separates the two refusals: a non-integer is a wrong type, an integer that does not fit U is a
// wrong value. For uint8_t, 255 passes and 256 is refused before the cast could wrap it to 0.
template <class U>
DecodeStatus narrow_unsigned(const json::Value& v, U& out, std::string_view name) {
  uint64_t wide = 0;
  if (!v.is_integer()) return fail(invalid_type(v, name));
  if (!v.get_u64(wide) || wide > std::numeric_limits<U>::max()) return fail(invalid_value(v, name));
  out = static_cast<U>(wide);
  return {};
}

}  // namespace

DecodeStatus from_json(const json::Value& v, uint32_t& out) {
  return narrow_unsigned(v, out, "u32");
}
DecodeStatus from_json(const json::Value& v, uint8_t& out) { return narrow_unsigned(v, out, "u8"); }

DecodeStatus from_json(const json::Value& v, int64_t& out) {
  if (!v.is_integer()) return fail(invalid_type(v, "i64"));
  if (!v.get_i64(out)) return fail(invalid_value(v, "i64"));
  return {};
}

DecodeStatus from_json(const json::Value& v, double& out) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  v.get_double(out);
  return {};
}

DecodeStatus from_json(const json::Value& v, float& out) {
  double d = 0;
  if (!v.is_number()) return fail(invalid_type(v, "f32"));
  v.get_double(d);
  out = static_cast<float>(d);
  return {};
}

DecodeStatus from_json(const json::Value& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  out = v.as_string();
  return {};
}

DecodeStatus from_json(const json::Value& v, platform::UtcTime& out) {
  if (!v.is_string()) return fail(invalid_type(v, "an RFC 3339 date-time"));
  auto t = platform::parse_rfc3339(v.as_string());
  // Text that does not parse is a wrong value, whereas a non-string above is a wrong type; both
  // name the same expectation.
  if (!t) return fail(invalid_value(v, "an RFC 3339 date-time"));
  out = *t;
  return {};
}

DecodeStatus from_json(const json::Value& v, json::Value& out) {
  out = v;
  return {};
}

// ---- records ----

namespace {

std::string struct_expectation(std::string_view type_name) {
  return "struct " + std::string(type_name);
}

// Gives for example "struct Lease with 2 elements", with the singular for n = 1.
std::string with_elements(std::string expectation, size_t n) {
  expectation += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return expectation;
}

}  // namespace

// The caller must have checked that v is an object. Absent fields are no error here; their slots
// stay nullptr for req or opt to judge.
Decoded<RecordReader> RecordReader::from_object(const json::Value& v, Names fields) {
  RecordReader r;
  r.fields_ = fields;
  r.slots_.assign(fields.size(), nullptr);
  for (const auto& m : v.as_object()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (m.key != fields[i]) continue;
      // A slot is filled even when the member's value is null, so a field given twice is refused
      // whatever its values are.
      if (r.slots_[i] != nullptr) return fail(duplicate_field(fields[i]));
      r.slots_[i] = &m.value;
      break;
    }
  }
  return r;
}

Decoded<RecordReader> RecordReader::from_elements(std::span<const json::Value> elements,
                                                  std::string_view expectation, Names fields) {
  // Needs exactly one element per field; unlike open, it lets no trailing field be left out.
  if (elements.size() != fields.size()) return fail(invalid_length(elements.size(), expectation));
  RecordReader r;
  r.fields_ = fields;
  for (const auto& e : elements) r.slots_.push_back(&e);
  return r;
}

Decoded<RecordReader> RecordReader::open(const json::Value& v, std::string_view type_name,
                                         Names fields, size_t min_array) {
  if (v.is_object()) return from_object(v, fields);
  if (!v.is_array()) return fail(invalid_type(v, struct_expectation(type_name)));
  const auto& a = v.as_array();
  // The default SIZE_MAX is cut down to the field count here, so by default an array must be
  // complete. With 3 fields and min_array 2, arrays of 2 or 3 elements pass, and 1 or 4 are
  // refused.
  if (min_array > fields.size()) min_array = fields.size();
  if (a.size() < min_array || a.size() > fields.size())
    return fail(
        invalid_length(a.size(), with_elements(struct_expectation(type_name), fields.size())));
  RecordReader r;
  r.fields_ = fields;
  // Slots beyond the array's end stay nullptr, so a left-out trailing element looks the same to
  // callers as a missing key in an object.
  r.slots_.assign(fields.size(), nullptr);
  for (size_t i = 0; i < a.size(); ++i) r.slots_[i] = &a[i];
  return r;
}

// ---- enums ----

namespace {

Decoded<size_t> variant_by_name(std::string_view name, Names names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return fail(unknown_variant(name, names));
}

Decoded<size_t> variant_of_tag(const json::Value& v, Names names, EnumForms forms) {
  if (v.is_string()) return variant_by_name(v.as_string(), names);
  if (forms.index && v.is_integer()) {
    uint64_t index = 0;
    // The index must be below the number of names: with 6 names, 5 is the last one accepted.
    if (!v.get_u64(index) || index >= names.size())
      return fail(invalid_value(v, "variant index 0 <= i < " + std::to_string(names.size())));
    return static_cast<size_t>(index);
  }
  return fail(invalid_type(v, "variant identifier"));
}

}  // namespace

Decoded<size_t> read_enum(const json::Value& v, std::string_view enum_name, Names names,
                          EnumForms forms) {
  if (forms.null_object && v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) return fail(invalid_type(v, "enum " + std::string(enum_name)));
    // The name is looked up before the payload is checked, so an unknown name is reported first
    // even if its value is not null.
    auto index = QLR_TRY(variant_by_name(o.front().key, names));
    if (!o.front().value.is_null()) return fail(invalid_type(o.front().value, "unit variant"));
    return index;
  }
  if (v.is_string() || (forms.index && v.is_integer()))
    return variant_of_tag(v, names, forms);
  return fail(invalid_type(v, "variant identifier"));
}

// Scans all members without stopping at the first match, since a second tag further on must be
// refused. The tag itself must be a string, as no other enum form is enabled.
Decoded<size_t> read_internal_tag(const json::Value& v, std::string_view enum_name,
                                  std::string_view tag_key, Names names) {
  if (!v.is_object())
    return fail(invalid_type(v, "internally tagged enum " + std::string(enum_name)));
  const json::Value* tag = nullptr;
  for (const auto& m : v.as_object()) {
    if (m.key != tag_key) continue;
    if (tag != nullptr) return fail(duplicate_field(tag_key));
    tag = &m.value;
  }
  if (tag == nullptr) return fail(missing_field(tag_key));
  return read_enum(*tag, enum_name, names);
}

Decoded<Tagged> read_adjacent(const json::Value& v, std::string_view enum_name,
                              std::string_view tag_key, std::string_view content_key, Names names,
                              EnumForms forms) {
  const std::string expectation = "adjacently tagged enum " + std::string(enum_name);
  if (v.is_array()) {
    const auto& a = v.as_array();
    // The array form always has two elements, so a variant without payload is written there as
    // [name, null].
    if (a.size() != 2) return fail(invalid_length(a.size(), expectation));
    auto variant = QLR_TRY(variant_of_tag(a[0], names, forms));
    return Tagged{variant, &a[1]};
  }
  if (!v.is_object()) return fail(invalid_type(v, expectation));
  const json::Value* tag = nullptr;
  const json::Value* content = nullptr;
  for (const auto& m : v.as_object()) {
    if (m.key == tag_key) {
      if (tag != nullptr) return fail(duplicate_field(tag_key));
      tag = &m.value;
    } else if (m.key == content_key) {
      if (content != nullptr) return fail(duplicate_field(content_key));
      content = &m.value;
    }
  }
  if (tag == nullptr) return fail(missing_field(tag_key));
  // Decoded only after the loop, so the content may come before the tag. A null content gives a
  // non-null pointer, which keeps it distinct from an absent key.
  auto variant = QLR_TRY(variant_of_tag(*tag, names, forms));
  return Tagged{variant, content};
}

DecodeStatus unit_content(const Tagged& t, std::string_view unit_name) {
  if (t.content == nullptr || t.content->is_null()) return {};
  return fail(invalid_type(*t.content, "unit variant " + std::string(unit_name)));
}

// Checks presence only: a null content passes, and the payload's own from_json decides on it.
DecodeStatus need_content(const Tagged& t, std::string_view content_key) {
  if (t.content == nullptr) return fail(missing_field(content_key));
  return {};
}

}  // namespace qlr::model::serde
