// api::invoke(path, options): calls an endpoint of the current database
// from a query and gives back its response as a value (NONE when no
// endpoint answers the path and method).
#pragma once

#include <string_view>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::dbs {
struct Options;
}
namespace qlr::engine::eval {
struct Stk;
}

namespace qlr::engine::fnc {

[[nodiscard]] EngineResult<sql::Value> api_invoke(std::string_view name, std::vector<sql::Value> args,
                                                  eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                  const dbs::Options& opt);

}  // namespace qlr::engine::fnc
