// Lenient conversion (casts: parses text where the target has a text form,
// refuses with ConvertTo) and strict coercion (declared types: parses
// nothing, refuses with CoerceTo). Both name the whole requested kind in
// their refusal, and keep the refused value in `from`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

struct Kind;

[[nodiscard]] Result<Value, EngineError> convert_to(Value v, const Kind& kind);
[[nodiscard]] Result<Value, EngineError> coerce_to(Value v, const Kind& kind);

// The typed array conversions called directly (not through a kind): a
// value that is no array is refused naming "array", an element naming
// array<K>.
[[nodiscard]] Result<Value, EngineError> convert_to_array_type(Value v, const Kind& element);
[[nodiscard]] Result<Value, EngineError> coerce_to_array_type(Value v, const Kind& element);
// The single argument of time::max and time::min: an array of datetimes.
[[nodiscard]] Result<std::vector<Datetime>, EngineError> from_arg_datetimes(Value arg);

// A Strand's own text, datetimes as RFC 3339, UUIDs hyphenated, every other
// value its query-language text.
[[nodiscard]] std::string to_plain_text(const Value& v);
// "feature" matches every geometry, else the variant's own name.
[[nodiscard]] bool is_geometry_type(const Value& v, const std::vector<std::string>& types);
// First occurrences kept, in order (by Value::eq, hashed).
[[nodiscard]] Array array_uniq(Array a);

// Text forms read by the conversions until the query parser provides them:
// durations ("1h30m", "1.5s" is refused), RFC 3339 datetimes, and record
// ids "table:id" with a number, identifier or backticked key.
[[nodiscard]] std::optional<Duration> parse_duration_text(std::string_view text);
[[nodiscard]] std::optional<Datetime> parse_datetime_text(std::string_view text);
[[nodiscard]] std::optional<Value> parse_record_text(std::string_view text);

}  // namespace qlr::engine::sql
