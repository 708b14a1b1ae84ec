// Containment, fuzzy matching and structural checks on values, and the
// conversions of values into record ids and integer ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

struct Thing;
struct Idiom;
struct Range;
class Id;
struct IdRange;

// "~": a case-insensitive subsequence match of the right text in the left.
[[nodiscard]] bool fuzzy(const Value& left, const Value& right);
// CONTAINS: texts in texts, elements by "=", object keys, range bounds.
[[nodiscard]] bool contains(const Value& container, const Value& item);
[[nodiscard]] bool contains_all(const Value& value, const Value& other);
[[nodiscard]] bool contains_any(const Value& value, const Value& other);

// Only data, no unevaluated syntax: fails with NonComputed.
[[nodiscard]] Result<void, EngineError> validate_computed(const Value& v);
// Whether the text form begins with NONE or NULL (an output clause then
// puts the value in parentheses).
[[nodiscard]] bool starts_with_none_or_null(const Value& v);
// Whether a closure lies anywhere in the value's data.
[[nodiscard]] bool has_closures(const Value& v);
// Whether a future lies anywhere in the value, itself included.
[[nodiscard]] bool has_futures(const Value& v);

// The record id a value stands for: a Thing, an object's "id" Thing, or the
// only element of a one-element array.
[[nodiscard]] std::optional<Thing> record_id(const Value& v);
// The record id for a new record of table `tb` from the id given (None for
// a random one). Refusals: IdInvalid with the value's text.
[[nodiscard]] Result<Thing, EngineError> generate_record_id(Value id, std::string_view tb);
// IdInvalid with the kind name for values that are no id.
[[nodiscard]] Result<Id, EngineError> id_from_value(Value v);
[[nodiscard]] Result<IdRange, EngineError> id_range_from(Range r);
// [start, end) of integers; RangeTooBig beyond `limit` integers.
[[nodiscard]] Result<std::pair<int64_t, int64_t>, EngineError> to_integer_range(const Range& r, uint64_t limit);

// Whether evaluating the value may write (custom and script calls,
// api::invoke, writing subqueries ...).
[[nodiscard]] bool is_write(const Value& v);
// The idiom naming the value as an output field.
[[nodiscard]] Idiom to_idiom(const Value& v);

// Typed extractions; other variants fail with TryFrom ("String", "Number",
// "Datetime", "Vec<Value>").
[[nodiscard]] Result<std::string, EngineError> take_string(Value v);
[[nodiscard]] Result<Number, EngineError> take_number(Value v);
[[nodiscard]] Result<Datetime, EngineError> take_datetime(Value v);
[[nodiscard]] Result<Array, EngineError> take_array(Value v);

// Array difference: each element on the right removes the first element on
// the left that is eq to it; the rest keep their order.
[[nodiscard]] Array array_sub(Array left, const Array& right);

}  // namespace qlr::engine::sql
