// Geometry builtins: spherical area, centroid, initial bearing, great-circle
// distance and geohash encoding and decoding. Points are (longitude,
// latitude) in degrees.
#pragma once

#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc::geo {

[[nodiscard]] EngineResult<sql::Value> area(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> bearing(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> centroid(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> distance(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> hash_encode(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> hash_decode(std::string_view name, std::vector<sql::Value> args);

}  // namespace qlr::engine::fnc::geo
