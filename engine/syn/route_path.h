// Route patterns of API endpoints (/users/:id<int>/files/*rest): read in
// one pass with one character of look-ahead, refused at the first fault.
#pragma once

#include <string_view>

#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
struct Path;
}  // namespace qlr::engine::sql

namespace qlr::engine::syn {

// More segments than this are refused, not cut.
inline constexpr size_t kMaxRouteSegments = 85;

// The segments of a route pattern, or InvalidPath with the reason.
[[nodiscard]] EngineResult<sql::Path> parse_route_path(std::string_view text);

}  // namespace qlr::engine::syn
