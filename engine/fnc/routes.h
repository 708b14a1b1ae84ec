// The internal shape of the synchronous dispatch table: each family file
// lists its built-ins as (name, body) routes, and the dispatcher joins the
// lists into one exact-name table.
#pragma once

#include <span>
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
struct CursorDoc;
}  // namespace qlr::engine::eval

namespace qlr::engine::fnc {

// One call as a body sees it: the name it was called by (errors carry it),
// the owned argument list, and the evaluation context for the few bodies
// that read the session, the document or the transaction.
struct Call {
  std::string_view name;
  std::vector<sql::Value> args;
  eval::Stk& stk;
  const dbs::FrozenContext& ctx;
  const dbs::Options& opt;
  const eval::CursorDoc* doc;
  // The route's own name, set when its body runs: a body names its errors
  // after the built-in even when it was reached as a method.
  std::string_view builtin = {};
};

using Body = EngineResult<sql::Value> (*)(Call& call);

struct Route {
  std::string_view name;
  Body body;
};

// The families, one list each (defined in the family's file).
// The dispatch table's route of `builtin` (one table for the function,
// method and asynchronous paths), or nullptr.
[[nodiscard]] const Route* find_library_route(std::string_view builtin);
// Runs a route's body; a result too large to allocate is the query's error.
[[nodiscard]] EngineResult<sql::Value> call_route(const Route& route, Call& call);

std::span<const Route> math_routes();
std::span<const Route> duration_routes();
std::span<const Route> time_routes();
std::span<const Route> rand_routes();
std::span<const Route> type_routes();
std::span<const Route> parse_routes();
std::span<const Route> encoding_routes();
std::span<const Route> crypto_routes();
std::span<const Route> object_routes();
std::span<const Route> array_routes();
std::span<const Route> vector_routes();
std::span<const Route> migration_routes();
std::span<const Route> string_routes();
std::span<const Route> string_metric_routes();
std::span<const Route> semver_routes();
std::span<const Route> password_routes();
std::span<const Route> value_routes();
std::span<const Route> record_routes();

// InvalidFunction with "not yet supported": an unbuilt built-in fails
// clearly instead of giving a wrong result.
[[nodiscard]] EngineError not_yet_supported(std::string_view name);

}  // namespace qlr::engine::fnc
