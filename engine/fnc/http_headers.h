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
// The map as an object of name to text: Unreachable "failed to convert
// header to a str" for a value outside tab and 0x20 to 0x7E.
[[nodiscard]] EngineResult<sql::Object> headers_into_object(const HeaderMap& headers);

// Header names are kept in lower case; a name compares without case.
[[nodiscard]] bool is_header_name(std::string_view name);
[[nodiscard]] std::string header_key(std::string_view name);
// Tab, 0x20 to 0x7E and 0x80 upwards.
[[nodiscard]] bool is_header_value(std::string_view value);
// Replaces every value the name had.
void header_set(HeaderMap& headers, std::string name, std::string value);
void header_remove(HeaderMap& headers, std::string_view name);
[[nodiscard]] const std::string* header_get(const HeaderMap& headers, std::string_view name);

}  // namespace qlr::engine::fnc
