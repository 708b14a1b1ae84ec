// The shape shared by the synchronous bodies of the time, geometry,
// record-id type and array families: the name the call was written with
// (a builtin name, or a method name when called as a method, so conversion
// errors name what the query wrote) and the owned argument list, receiver
// first for a method call. Each body converts its own arguments.
#pragma once

#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc {

using SyncBody = EngineResult<sql::Value> (*)(std::string_view name, std::vector<sql::Value> args);

// The body of one of these families by builtin name ("time::floor",
// "array::sort::asc", "geo::hash::encode" ...), or nullptr when the name
// is not one of theirs. The synchronous dispatcher routes those names here.
[[nodiscard]] SyncBody find_family_body(std::string_view builtin);

}  // namespace qlr::engine::fnc
