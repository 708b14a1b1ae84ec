// Reading and changing a plain value along a path of idiom parts without
// evaluating anything. Parts that would need evaluation (WHERE, graph,
// method, ...) select nothing; a path that leads nowhere is never an error.
#pragma once

#include <span>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

using PathView = std::span<const Part>;

// A copy of what lies at the path, NONE where nothing is.
[[nodiscard]] Value pick(const Value& v, PathView path);
// Writes x at the path, creating the objects missing on the way.
void put(Value& v, PathView path, Value x);
// Removes the entry or element the path names.
void cut(Value& v, PathView path);
// Adds x to what lies at the path: numbers are summed, arrays grow.
void inc(Value& v, PathView path, Value x);

}  // namespace qlr::engine::sql
