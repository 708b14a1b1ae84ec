// The headers of an HTTP message given as an engine object: one header per
// entry, in key order; names compare without regard to case, so a later
// key replaces an earlier one differing only in case.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc {

// Names in lower case, in insertion order.
using HeaderMap = std::vector<std::pair<std::string, std::string>>;

[[nodiscard]] EngineResult<HeaderMap> headers_from_object(const sql::Object& o);

}  // namespace qlr::engine::fnc
