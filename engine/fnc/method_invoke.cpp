/*
 * Looks for a builtin in a fixed order of places and runs the first match, so a name known to two
 * of them gets the earlier one's body.
 */
#include "engine/fnc/method_invoke.h"

#include <string>
#include <utility>

#include "engine/fnc/async_dispatch.h"
#include "engine/fnc/body.h"

namespace qlr::engine::fnc {

EngineResult<sql::Value> invoke_builtin(std::string_view builtin, std::string_view shown,
                                        std::vector<sql::Value> args, eval::Stk& stk,
                                        const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                        const eval::CursorDoc* doc) {
  // args is moved only on branches that return, so it is still whole when the next lookup is
  // tried. Keep that when adding a branch.
  if (SyncBody body = find_family_body(builtin)) return body(shown, std::move(args));
  // The asynchronous rows convert before their body runs, also where the
  // body lives in the synchronous table.
  if (is_async_name(builtin)) return *run_async_as(builtin, shown, std::move(args), stk, ctx, opt, doc);
  if (const Route* r = find_library_route(builtin)) {
    Call call{shown, std::move(args), stk, ctx, opt, doc};
    return call_route(*r, call);
  }
  return fail(EngineError::make(ErrorCode::FeatureNotYetImplemented, std::string(builtin)));
}

}  // namespace qlr::engine::fnc
