#include "engine/sql/syntax/duration_arith.h"

namespace qlr::engine::sql {

EngineResult<Duration> try_add(const Duration& a, const Duration& b) {
  if (auto sum = a.checked_add(b)) return *sum;
  return fail(EngineError::make(ErrorCode::ArithmeticOverflow, a.to_string() + " + " + b.to_string()));
}

EngineResult<Duration> try_sub(const Duration& a, const Duration& b) {
  if (auto diff = a.checked_sub(b)) return *diff;
  return fail(EngineError::make(ErrorCode::ArithmeticNegativeOverflow, a.to_string() + " - " + b.to_string()));
}

}  // namespace qlr::engine::sql
