// Calling a builtin by its name while errors carry another name: a method
// call converts under the method's name ("len"), not the builtin's
// ("string::len"). Shared by the method and asynchronous dispatchers.
#pragma once

#include <string_view>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/fnc/routes.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc {

// Runs `builtin` with `shown` as the call's name: the bodies of the time,
// geometry, record-type and array families, the asynchronous rows, then
// the synchronous table. A builtin none of them has fails with
// FeatureNotYetImplemented.
[[nodiscard]] EngineResult<sql::Value> invoke_builtin(std::string_view builtin, std::string_view shown,
                                                      std::vector<sql::Value> args, eval::Stk& stk,
                                                      const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                      const eval::CursorDoc* doc);

}  // namespace qlr::engine::fnc
