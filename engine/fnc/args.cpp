#include "engine/fnc/args.h"

#include <string>

#include "engine/sql/convert.h"
#include "engine/sql/kind.h"
#include "engine/sql/value_error.h"

namespace qlr::engine::fnc {

namespace {

// A refused coercion names the parameter type of the signature.
EngineError refused(sql::Value from, const char* into) {
  return sql::coerce_to_error(std::move(from), into);
}

Result<sql::Array, EngineError> coerce_to_array(sql::Value v) {
  if (!v.is_array()) return fail(refused(std::move(v), "array"));
  return v.as_array();
}

Result<int64_t, EngineError> coerce_to_i64(sql::Value v) {
  const sql::Value original = v;
  auto r = sql::coerce_to(std::move(v), sql::Kind(sql::Kind::Tag::Int));
  if (!r) {
    if (r.error().is(ErrorCode::CoerceTo)) return fail(refused(original, "i64"));
    return fail(std::move(r).error());
  }
  return r->as_number().as_int();
}

}  // namespace

EngineError invalid_arguments(std::string_view name, std::string message) {
  return EngineError::make(ErrorCode::InvalidArguments, std::string(name), std::move(message));
}

EngineError invalid_arguments_count_2_or_3(std::string_view name) {
  return invalid_arguments(name, "Expected 2 or 3 arguments.");
}

Result<std::tuple<sql::Array, sql::Value, std::optional<int64_t>>, EngineError>
from_args_array_value_optional_int(std::string_view name, std::vector<sql::Value> args) {
  // Checks in argument order: a wrong type is reported before a wrong count.
  if (args.empty()) return fail(invalid_arguments_count_2_or_3(name));
  auto array = coerce_to_array(std::move(args[0]));
  if (!array) return fail(invalid_arguments(name, "Argument 1 was the wrong type. " + array.error().message()));
  if (args.size() < 2) return fail(invalid_arguments_count_2_or_3(name));
  sql::Value value = std::move(args[1]);
  std::optional<int64_t> index;
  if (args.size() >= 3) {
    auto i = coerce_to_i64(std::move(args[2]));
    if (!i) return fail(invalid_arguments(name, "Argument 3 was the wrong type. " + i.error().message()));
    index = *i;
  }
  if (args.size() > 3) return fail(invalid_arguments_count_2_or_3(name));
  return std::tuple{std::move(*array), std::move(value), index};
}

}  // namespace qlr::engine::fnc
