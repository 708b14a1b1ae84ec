/*
 * Turns the dynamic values of an argument list into the C++ types a built-in function works with,
 * and words the errors for a wrong count or a wrong type. A convert in namespace arg takes over
 * one value and hands back its content, or a refusal that carries the value and the expected word.
 * The templates in args.h pick the converters by position and usually pass a refusal through
 * wrong_type, which adds the function name and position. The helpers at the end are ready-made
 * signatures built on those same templates. No state is kept between calls.
 */
#include "engine/fnc/args.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/sql/value/value_error.h"
#include "platform/saturating.h"

namespace qlr::engine::fnc {

namespace {

// Takes over the value, so a caller must finish every read through a reference into it before
// calling this.
EngineError refused(sql::Value from, const char* into) { return sql::coerce_to_error(std::move(from), into); }

std::optional<int64_t> whole_i64(const sql::Number& n) {
  switch (n.kind()) {
    case sql::Number::Kind::Int: return n.as_i64();
    case sql::Number::Kind::Float: {
      const double f = n.as_f64();
      // The finite test is needed for the infinities: trunc leaves them equal to themselves, so
      // the second test alone would accept them.
      if (!std::isfinite(f) || std::trunc(f) != f) return std::nullopt;
      // A whole float beyond the 64-bit range is clamped, not refused: 1e300 gives the largest
      // int64_t.
      return platform::saturating_cast<int64_t>(f);
    }
    case sql::Number::Kind::Decimal: {
      const auto& d = n.as_decimal();
      if (!d.fract().is_zero()) return std::nullopt;
      return d.to_i64();
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> whole_u64(const sql::Number& n) {
  switch (n.kind()) {
    // Bit for bit: a negative count becomes 2^64 plus its value.
    case sql::Number::Kind::Int: return static_cast<uint64_t>(n.as_i64());
    case sql::Number::Kind::Float: {
      const double f = n.as_f64();
      if (!std::isfinite(f) || std::trunc(f) != f) return std::nullopt;
      // Negative floats do not follow the Int rule above: Int -1 gives 2^64 - 1, while -1.0
      // saturates to 0.
      return platform::saturating_cast<uint64_t>(f);
    }
    case sql::Number::Kind::Decimal: {
      const auto& d = n.as_decimal();
      if (!d.fract().is_zero()) return std::nullopt;
      return d.to_u64();
    }
  }
  return std::nullopt;
}

// Converts an array element by element, stopping at the first one that `take` rejects. The two
// refusals differ: a value that is no array is reported whole against "array", while a bad element
// is reported alone against `element`. `take` may receive the element by mutable reference, but
// must leave it intact when it returns nothing, because the element is then moved into the error.
template <class T, class F>
Result<std::vector<T>, EngineError> list_of(sql::Value v, const char* element, F&& take) {
  if (!v.is_array()) return fail(refused(std::move(v), "array"));
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (auto& e : v.as_array_mut()) {
    auto t = take(e);
    if (!t) return fail(refused(std::move(e), element));
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

EngineError invalid_arguments(std::string_view name, std::string message) {
  return EngineError::make(ErrorCode::InvalidArguments, std::string(name), std::move(message));
}

EngineError invalid_arguments_count_2_or_3(std::string_view name) {
  return invalid_arguments(name, "Expected 2 or 3 arguments.");
}

// With `pair` set the two counts are ignored. The closing forms write out exactly two optional
// positions, so `optional` is expected to be 0, 1 or 2; required 3 with optional 2 gives "Expected
// 3, 4, or 5 arguments."
std::string count_message(size_t required, size_t optional, bool pair) {
  if (pair) return "Expected 0 or 2 arguments.";
  if (optional == 0) {
    if (required == 0) return "Expected no arguments.";
    if (required == 1) return "Expected 1 argument.";
    return "Expected " + std::to_string(required) + " arguments.";
  }
  const std::string r = std::to_string(required);
  if (optional == 1) return "Expected " + r + " or " + std::to_string(required + 1) + " arguments.";
  // The 2-required form has no comma before "or"; the others do.
  if (required == 2) return "Expected 2, 3 or 4 arguments.";
  return "Expected " + r + ", " + std::to_string(required + 1) + ", or " + std::to_string(required + 2) +
         " arguments.";
}

// `position` counts from one; the templates pass their zero-based index plus one.
EngineError wrong_type(std::string_view name, size_t position, const EngineError& inner) {
  return invalid_arguments(name, "Argument " + std::to_string(position) + " was the wrong type. " + inner.message());
}

namespace arg {

// Never refuses, so a NONE argument passes through as a value like any other.
Result<sql::Value, EngineError> Any::convert(sql::Value v) { return v; }

Result<std::string, EngineError> Str::convert(sql::Value v) {
  switch (v.kind()) {
    case sql::ValueKind::Strand: return std::move(v.as_text_mut());
    case sql::ValueKind::Datetime: return v.as_datetime().to_rfc3339();
    case sql::ValueKind::Uuid: return v.as_uuid().to_string();
    default: return fail(refused(std::move(v), "string"));
  }
}

Result<int64_t, EngineError> I64::convert(sql::Value v) {
  if (v.is_number())
    if (auto i = whole_i64(v.as_number())) return *i;
  // Reached for non-numbers and for numbers without a whole value alike, so 3.5 is refused with
  // the same word as a text.
  return fail(refused(std::move(v), "i64"));
}

Result<uint64_t, EngineError> U64::convert(sql::Value v) {
  if (v.is_number())
    if (auto i = whole_u64(v.as_number())) return *i;
  return fail(refused(std::move(v), "u64"));
}

Result<double, EngineError> F64::convert(sql::Value v) {
  if (v.is_number()) {
    const auto& n = v.as_number();
    // Integers beyond 2^53 may be rounded here, since a double cannot hold them all exactly.
    if (n.is_int()) return static_cast<double>(n.as_i64());
    // NaN and the infinities pass when they arrive as floats; the finite test below applies to
    // decimals only.
    if (n.is_float()) return n.as_f64();
    const double f = n.as_decimal().to_f64();
    if (std::isfinite(f)) return f;
  }
  return fail(refused(std::move(v), "f64"));
}

Result<sql::Number, EngineError> Num::convert(sql::Value v) {
  if (v.is_number()) return v.as_number();
  return fail(refused(std::move(v), "number"));
}

Result<bool, EngineError> Bool::convert(sql::Value v) {
  if (v.is_bool()) return v.as_bool();
  return fail(refused(std::move(v), "bool"));
}

Result<sql::Array, EngineError> Arr::convert(sql::Value v) {
  if (v.is_array()) return std::move(v.as_array_mut());
  return fail(refused(std::move(v), "array"));
}

Result<std::vector<sql::Number>, EngineError> Numbers::convert(sql::Value v) {
  return list_of<sql::Number>(std::move(v), "array<number>", [](const sql::Value& e) -> std::optional<sql::Number> {
    if (e.is_number()) return e.as_number();
    return std::nullopt;
  });
}

Result<std::vector<sql::Datetime>, EngineError> Datetimes::convert(sql::Value v) {
  return list_of<sql::Datetime>(std::move(v), "array<datetime>",
                                [](const sql::Value& e) -> std::optional<sql::Datetime> {
                                  if (e.is(sql::ValueKind::Datetime)) return e.as_datetime();
                                  return std::nullopt;
                                });
}

Result<std::vector<std::string>, EngineError> Strings::convert(sql::Value v) {
  return list_of<std::string>(std::move(v), "array<string>", [](sql::Value& e) -> std::optional<std::string> {
    if (!e.is_strand() && !e.is(sql::ValueKind::Datetime) && !e.is(sql::ValueKind::Uuid)) return std::nullopt;
    // Converts a copy of the element. The kind test above lets through just the three kinds Str
    // accepts, which keeps both lists in step; a kind added to Str must be added there too.
    auto s = Str::convert(e);
    if (!s) return std::nullopt;
    return std::move(*s);
  });
}

Result<sql::Object, EngineError> Obj::convert(sql::Value v) {
  if (v.is_object()) return std::move(v.as_object_mut());
  return fail(refused(std::move(v), "object"));
}

Result<sql::Bytes, EngineError> Byt::convert(sql::Value v) {
  if (v.is(sql::ValueKind::Bytes)) return v.as_bytes();
  return fail(refused(std::move(v), "bytes"));
}

Result<sql::Uuid, EngineError> UuidK::convert(sql::Value v) {
  if (v.is(sql::ValueKind::Uuid)) return v.as_uuid();
  return fail(refused(std::move(v), "uuid"));
}

Result<sql::Duration, EngineError> Dur::convert(sql::Value v) {
  if (v.is(sql::ValueKind::Duration)) return v.as_duration();
  return fail(refused(std::move(v), "duration"));
}

Result<sql::Datetime, EngineError> Dt::convert(sql::Value v) {
  if (v.is(sql::ValueKind::Datetime)) return v.as_datetime();
  return fail(refused(std::move(v), "datetime"));
}

Result<sql::Value, EngineError> Geo::convert(sql::Value v) {
  if (v.is(sql::ValueKind::Geometry)) return v;
  return fail(refused(std::move(v), "geometry"));
}

Result<sql::Value, EngineError> Rec::convert(sql::Value v) {
  if (v.is_thing()) return v;
  return fail(refused(std::move(v), "record"));
}

Result<sql::Regex, EngineError> Rx::convert(sql::Value v) {
  if (v.is(sql::ValueKind::Regex)) return v.as_regex();
  if (v.is_strand()) {
    auto r = sql::Regex::from_str(v.as_text());
    // A text that does not compile reports the pattern error instead of a type refusal, though
    // wrong_type may still wrap its message.
    if (!r) return fail(sql::invalid_regex(std::move(r).error()));
    return std::move(*r);
  }
  return fail(refused(std::move(v), "regex"));
}

Result<sql::Value, EngineError> Func::convert(sql::Value v) {
  if (v.is(sql::ValueKind::Closure)) return v;
  return fail(refused(std::move(v), "function"));
}

}  // namespace arg

Result<std::tuple<sql::Array, sql::Value, std::optional<int64_t>>, EngineError>
from_args_array_value_optional_int(std::string_view name, std::vector<sql::Value> args) {
  // The extra parentheses keep the commas of the template list from splitting the macro's
  // argument. One valid array alone fails with "Expected 2 or 3 arguments.", and with four values
  // the first three are converted before the count is refused.
  auto r = QLR_TRY((from_args_opt<2, arg::Arr, arg::Any, arg::I64>(name, std::move(args))));
  return r;
}

Result<std::optional<bool>, EngineError> from_optional_bool_arg(std::string_view name, std::vector<sql::Value> args) {
  return std::get<0>(QLR_TRY((from_args_opt<0, arg::Bool>(name, std::move(args)))));
}

Result<std::optional<sql::Datetime>, EngineError> from_optional_datetime_arg(std::string_view name,
                                                                             std::vector<sql::Value> args) {
  return std::get<0>(QLR_TRY((from_args_opt<0, arg::Dt>(name, std::move(args)))));
}

Result<std::optional<sql::Value>, EngineError> from_optional_value_arg(std::string_view name,
                                                                       std::vector<sql::Value> args) {
  // An empty list gives nullopt, while an explicit NONE gives a filled optional holding NONE, so
  // callers can tell the two apart.
  return std::get<0>(QLR_TRY((from_args_opt<0, arg::Any>(name, std::move(args)))));
}

}  // namespace qlr::engine::fnc
