#include "engine/fnc/method_invoke.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "engine/fnc/async_dispatch.h"
#include "engine/fnc/body.h"

namespace qlr::engine::fnc {

// The same family lists the synchronous table joins (dispatch.cpp); a list
// added there must be added here.
const Route* find_library_route(std::string_view builtin) {
  static const std::unordered_map<std::string_view, const Route*> table = [] {
    std::unordered_map<std::string_view, const Route*> m;
    for (auto list : {math_routes(), duration_routes(), time_routes(), rand_routes(), type_routes(),
                      parse_routes(), encoding_routes(), crypto_routes(), object_routes(), array_routes(),
                      string_routes(), string_metric_routes(), semver_routes(), password_routes(),
                      value_routes(), record_routes()}) {
      for (const Route& r : list) m.emplace(r.name, &r);
    }
    return m;
  }();
  auto it = table.find(builtin);
  return it == table.end() ? nullptr : it->second;
}

EngineResult<sql::Value> invoke_builtin(std::string_view builtin, std::string_view shown,
                                        std::vector<sql::Value> args, eval::Stk& stk,
                                        const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                        const eval::CursorDoc* doc) {
  if (SyncBody body = find_family_body(builtin)) return body(shown, std::move(args));
  // The asynchronous rows convert before their body runs, also where the
  // body lives in the synchronous table.
  if (is_async_name(builtin)) return *run_async_as(builtin, shown, std::move(args), stk, ctx, opt, doc);
  if (const Route* r = find_library_route(builtin)) {
    Call call{shown, std::move(args), stk, ctx, opt, doc};
    return r->body(call);
  }
  return fail(EngineError::make(ErrorCode::FeatureNotYetImplemented, std::string(builtin)));
}

}  // namespace qlr::engine::fnc
