// Duration sum and difference as the engine's value arithmetic reports
// them: an overflow names both operands in their text form.
#pragma once

#include "engine/err/engine_error.h"
#include "engine/sql/value/duration.h"

namespace qlr::engine::sql {

// ArithmeticOverflow "<a> + <b>" when the sum passes the longest duration.
[[nodiscard]] EngineResult<Duration> try_add(const Duration& a, const Duration& b);
// ArithmeticNegativeOverflow "<a> - <b>" when b is longer than a.
[[nodiscard]] EngineResult<Duration> try_sub(const Duration& a, const Duration& b);

}  // namespace qlr::engine::sql
