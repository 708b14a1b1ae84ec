// Conversions into values: table types for INFO structures, values as
// their text, record-id keys as values, one-level flattening of lists.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct TableType;
class Id;
}  // namespace qlr::engine::sql

namespace qlr::engine::eval {

// { kind: 'ANY' | 'NORMAL' | 'RELATION', in, out, enforced }.
[[nodiscard]] sql::Value table_type_structure(const sql::TableType& t);
// The value's canonical text as a string ('abc' keeps its quotes).
[[nodiscard]] sql::Value into_text_value(const sql::Value& v);
// The key as a value; a generator makes a fresh id first.
[[nodiscard]] sql::Value id_into_value(const sql::Id& id);
// Arrays spread one level, other values kept, in order.
[[nodiscard]] sql::Array flatten_values(sql::Array values);

// Element-wise list conversions; the first element that does not convert
// ends them with its error.
// Numbers of an array; TryFrom naming "Number" for anything else.
[[nodiscard]] EngineResult<std::vector<sql::Number>> numbers_from_array(const sql::Array& a);
// Field names with their values as strict texts (CoerceTo "string").
[[nodiscard]] EngineResult<std::vector<std::pair<std::string, std::string>>> text_pairs_from_object(
    const sql::Object& o);

// One entry of an HTTP header map as the map hands them out, in its order:
// a further value of the header before it has no name.
struct HeaderEntry {
  std::optional<std::string> name;
  std::string value;  // the raw bytes
};
// Header names with their values as strings. A value that is not visible
// ASCII text, or an entry without a name, is Unreachable: a map of one
// value per name never holds either.
[[nodiscard]] EngineResult<sql::Object> headers_into_object(const std::vector<HeaderEntry>& headers);

}  // namespace qlr::engine::eval
