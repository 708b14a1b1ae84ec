// type::record and type::is::record: converting to and testing for record
// ids, optionally of one table.
#pragma once

#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc::type {

[[nodiscard]] EngineResult<sql::Value> record(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> is_record(std::string_view name, std::vector<sql::Value> args);

}  // namespace qlr::engine::fnc::type
