// Date and time builtins over UTC instants: components, epoch counts,
// alignment to a duration, calendar grouping and formatting.
#pragma once

#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc::time {

// From here to nano the datetime may be left out, and the current time is used.
[[nodiscard]] EngineResult<sql::Value> year(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> month(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> day(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> hour(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> minute(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> second(std::string_view name, std::vector<sql::Value> args);
// Counts from 1, so December 31 is 365 or 366.
[[nodiscard]] EngineResult<sql::Value> yday(std::string_view name, std::vector<sql::Value> args);
// Monday is 1 and Sunday is 7.
[[nodiscard]] EngineResult<sql::Value> wday(std::string_view name, std::vector<sql::Value> args);
// ISO week, 1 to 53; do not pair it with year, which gives the calendar year.
[[nodiscard]] EngineResult<sql::Value> week(std::string_view name, std::vector<sql::Value> args);
// The whole count since the epoch, not the part within the second.
[[nodiscard]] EngineResult<sql::Value> micros(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> nano(std::string_view name, std::vector<sql::Value> args);
// For floor, ceil and round both arguments are required. A zero duration returns the datetime
// unchanged.
[[nodiscard]] EngineResult<sql::Value> floor(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> ceil(std::string_view name, std::vector<sql::Value> args);
// Halfway values move to the later multiple.
[[nodiscard]] EngineResult<sql::Value> round(std::string_view name, std::vector<sql::Value> args);
// The unit is a lower-case name from year to second; others are an error.
[[nodiscard]] EngineResult<sql::Value> group(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> format(std::string_view name, std::vector<sql::Value> args);

}  // namespace qlr::engine::fnc::time
