// Argument conversion of the built-in "search::highlight": three values and
// an optional fourth, passed on as they came; the function checks kinds.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine {

using ValueValueValueOptValue = std::tuple<sql::Value, sql::Value, sql::Value, std::optional<sql::Value>>;

// InvalidArguments { name, "Expected 3 or 4 arguments." } for any other count.
[[nodiscard]] EngineResult<ValueValueValueOptValue> from_args_value_value_value_opt_value(
    std::string_view name, std::vector<sql::Value> args);

}  // namespace qlr::engine
