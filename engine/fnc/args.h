// Conversion of a built-in function's argument list into the typed
// parameters of its signature. Each conversion checks the count, converts
// each argument in order and reports the first problem as InvalidArguments
// naming the function as it was called.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value.h"

namespace qlr::engine::fnc {

[[nodiscard]] EngineError invalid_arguments(std::string_view name, std::string message);
[[nodiscard]] EngineError invalid_arguments_count_2_or_3(std::string_view name);

// (array, any value, optional 64-bit integer): the signature of
// array::insert, and of the insert method ("insert").
[[nodiscard]] Result<std::tuple<sql::Array, sql::Value, std::optional<int64_t>>, EngineError>
from_args_array_value_optional_int(std::string_view name, std::vector<sql::Value> args);

}  // namespace qlr::engine::fnc
