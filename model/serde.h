// Helpers with which the model's units write their records to json::Value
// and read them back under the model's conventions: records by field name
// (any order, unknown keys skipped, duplicates refused) or as an array of
// their fields; bare-name enums; adjacently tagged unions. Included by .cpp
// files (the model's, and those of layers whose records hold model records);
// the error texts are the platform's (platform/record.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/serde_fwd.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/time.h"

namespace qlr::model::serde {

using Names = std::span<const std::string_view>;

// ---- error texts (the platform's, plus the model's own) ----
using json::describe;
using json::duplicate_field;
using json::invalid_length;
using json::invalid_type;
using json::missing_field;
// Names the found value, unlike the platform builder that takes its text.
[[nodiscard]] DecodeError invalid_value(const json::Value& v, std::string_view expected);
[[nodiscard]] DecodeError unknown_variant(std::string_view found, Names names);
[[nodiscard]] DecodeError too_deep();

// ---- writing ----
class ObjectWriter {
 public:
  ObjectWriter& put(std::string_view key, json::Value value);
  [[nodiscard]] json::Value done() &&;

 private:
  json::Object members_;
};

[[nodiscard]] json::Value time_to_json(platform::UtcTime t);
// The shortest decimal text of the 32-bit value, held as the double of that
// text, so 0.7f is written 0.7 (not the widened 0.699999988079071).
[[nodiscard]] json::Value f32_to_json(float f);

// ---- scalars ----
DecodeStatus from_json(const json::Value& v, bool& out);
DecodeStatus from_json(const json::Value& v, uint64_t& out);
DecodeStatus from_json(const json::Value& v, uint32_t& out);
DecodeStatus from_json(const json::Value& v, uint8_t& out);
DecodeStatus from_json(const json::Value& v, int64_t& out);
DecodeStatus from_json(const json::Value& v, double& out);
DecodeStatus from_json(const json::Value& v, float& out);  // nearest 32-bit value
DecodeStatus from_json(const json::Value& v, std::string& out);
DecodeStatus from_json(const json::Value& v, platform::UtcTime& out);  // any RFC 3339 offset
DecodeStatus from_json(const json::Value& v, json::Value& out);        // copied unchanged

template <class T>
DecodeStatus from_json(const json::Value& v, std::vector<T>& out) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.as_array().size());
  for (const auto& element : v.as_array()) {
    T item{};
    QLR_TRY_VOID(from_json(element, item));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// ---- records ----
// Collects the fields of a record from an object (by name) or an array (by
// position). `type_name` is the name used in expectations ("NodeState").
class RecordReader {
 public:
  // `min_array`: the fewest elements an array may hold (trailing fields with
  // defaults may be left out); by default all fields.
  [[nodiscard]] static Decoded<RecordReader> open(const json::Value& v, std::string_view type_name,
                                                  Names fields, size_t min_array = SIZE_MAX);
  // The same over the elements of an array that a variant tag precedes;
  // `expectation` names it ("struct variant EvidenceRef::Node with 1 element").
  [[nodiscard]] static Decoded<RecordReader> from_elements(std::span<const json::Value> elements,
                                                           std::string_view expectation,
                                                           Names fields);
  // From an object whose keys not among `fields` (a tag, say) are skipped.
  [[nodiscard]] static Decoded<RecordReader> from_object(const json::Value& v, Names fields);

  // nullptr when absent.
  [[nodiscard]] const json::Value* get(size_t index) const { return slots_[index]; }
  [[nodiscard]] std::string_view name(size_t index) const { return fields_[index]; }

 private:
  Names fields_;
  std::vector<const json::Value*> slots_;
};

// A required field, decoded with the from_json overload of its type.
template <class T>
DecodeStatus req(const RecordReader& r, size_t index, T& out) {
  const json::Value* v = r.get(index);
  if (v == nullptr) return fail(missing_field(r.name(index)));
  return from_json(*v, out);
}

// An optional field: absent and null both read as empty.
template <class T>
DecodeStatus opt(const RecordReader& r, size_t index, std::optional<T>& out) {
  const json::Value* v = r.get(index);
  if (v == nullptr || v->is_null()) {
    out.reset();
    return {};
  }
  T value{};
  QLR_TRY_VOID(from_json(*v, value));
  out = std::move(value);
  return {};
}

template <class T>
json::Value list_to_json(const std::vector<T>& items) {
  json::Array a;
  a.reserve(items.size());
  for (const auto& item : items) a.push_back(to_json(item));
  return json::Value(std::move(a));
}

// ---- enums ----
struct EnumForms {
  bool index = false;        // an unsigned integer stands for the variant index
  bool null_object = false;  // {"name": null} stands for the name
};
// A bare-name enum: exact, case-sensitive names in variant order.
[[nodiscard]] Decoded<size_t> read_enum(const json::Value& v, std::string_view enum_name,
                                        Names names, EnumForms forms = {});

// The variant of an internally tagged union in its object form: the value of
// `tag_key`, given exactly once, read as a bare-name enum.
[[nodiscard]] Decoded<size_t> read_internal_tag(const json::Value& v, std::string_view enum_name,
                                                std::string_view tag_key, Names names);

// An adjacently tagged union: {tag: name, content: payload} in either order,
// or [name, payload]. `content` is nullptr when the key is absent.
struct Tagged {
  size_t variant = 0;
  const json::Value* content = nullptr;
};
[[nodiscard]] Decoded<Tagged> read_adjacent(const json::Value& v, std::string_view enum_name,
                                            std::string_view tag_key, std::string_view content_key,
                                            Names names, EnumForms forms = {});
// A variant without payload: the content must be absent or null.
[[nodiscard]] DecodeStatus unit_content(const Tagged& t, std::string_view unit_name);
// A variant with a payload: the content must be present.
[[nodiscard]] DecodeStatus need_content(const Tagged& t, std::string_view content_key);

}  // namespace qlr::model::serde
