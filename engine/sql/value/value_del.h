// Deleting what lies at a path inside a value, evaluating the computed
// parts of the path (WHERE conditions, computed keys) through the caller's
// evaluator. Elements are handled one after another.
#pragma once

#include <functional>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::sql {

struct DelEvaluator {
  // The value of a computed part (no current document).
  std::function<Result<Value, EngineError>(const Value& expr)> compute;
  // Whether a WHERE condition holds for an element (the element being the
  // current document).
  std::function<Result<bool, EngineError>(const Value& cond, const Value& element)> holds;
};

// Fails only when an evaluation fails or a destructuring entry is aliased;
// removals made before a failure are kept.
[[nodiscard]] Result<void, EngineError> del(Value& v, PathView path, const DelEvaluator& eval);

}  // namespace qlr::engine::sql
