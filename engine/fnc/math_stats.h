// Order statistics over numbers sorted ascending by the caller: the
// median and the linear-interpolation percentile. Neither fails: an empty
// list or a percentile outside [0, 100] gives NaN.
#pragma once

#include <span>

#include "engine/sql/value/number.h"

namespace qlr::engine::fnc::math {

[[nodiscard]] double median(std::span<const sql::Number> sorted);
[[nodiscard]] double percentile(std::span<const sql::Number> sorted, const sql::Number& p);

}  // namespace qlr::engine::fnc::math
