// A JSON tree bound as a parameter: the value the engine's host conversion
// makes of it, built straight from the tree.
#pragma once

#include "engine/sql/value/value.h"
#include "ports/port_error.h"

namespace qlr::json {
class Value;
}

namespace qlr::store {

// The engine value of a JSON tree, as engine::sql::host_to_value gives it:
// null as NONE, integers as Int, floats as Float, texts as strings, objects
// and arrays alike. A tree holding a number no Int holds or a key with NUL
// takes the host conversion, whose error stands.
[[nodiscard]] ports::Result<engine::sql::Value> json_bind_value(const json::Value& value);
// The same, moving the tree's texts into the value.
[[nodiscard]] ports::Result<engine::sql::Value> json_bind_value(json::Value&& value);

}  // namespace qlr::store
