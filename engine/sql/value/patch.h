// Applying a list of JSON-patch operations to a value, whole or not at all.
#pragma once

#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/patch_operation.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

// Reads the operation list: an array of operation objects. Failures are
// InvalidPatch ("Operations must be an array", "Operation must be an
// object", or the reading of one operation).
[[nodiscard]] Result<std::vector<Operation>, EngineError> to_operations(const Value& ops);

// Applies the operations in order to a copy of `v`; `v` takes the copy only
// when every operation succeeded. A failed test is PatchTest.
[[nodiscard]] Result<void, EngineError> patch(Value& v, const Value& ops);

}  // namespace qlr::engine::sql
