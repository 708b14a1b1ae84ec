// The named constants of the query language (math::PI, time::EPOCH ...).
#pragma once

#include <string_view>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

// "math::PI", "time::MINIMUM", "duration::MAX" ...
[[nodiscard]] std::string_view constant_text(Constant c);
// The constant's value: a Float, a Datetime or a Duration.
[[nodiscard]] Value constant_value(Constant c);

}  // namespace qlr::engine::sql
