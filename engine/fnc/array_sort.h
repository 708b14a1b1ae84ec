// Array sorting: by the value order (optionally descending) and by the
// lexical, natural and natural-lexical text orders.
#pragma once

#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc::array {

[[nodiscard]] EngineResult<sql::Value> sort(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> sort_lexical(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> sort_natural(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> sort_natural_lexical(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> sort_asc(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> sort_desc(std::string_view name, std::vector<sql::Value> args);

}  // namespace qlr::engine::fnc::array
