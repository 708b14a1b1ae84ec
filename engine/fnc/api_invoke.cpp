#include "engine/fnc/api_invoke.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/options.h"
#include "engine/err/api_error.h"
#include "engine/eval/eval.h"
#include "engine/fnc/api_middleware.h"
#include "engine/fnc/api_response.h"
#include "engine/fnc/args.h"
#include "engine/iam/auth.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/syntax/api_definition.h"
#include "engine/sql/value/convert.h"
#include "engine/syn/route_path.h"

namespace qlr::engine::fnc {

namespace {

std::vector<std::string> request_segments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Query parameters and headers are texts; other values give their text form.
HeaderMap text_entries(const sql::Object& o) {
  HeaderMap out;
  for (const auto& [k, v] : o) out.emplace_back(k, sql::to_plain_text(v));
  return out;
}

// A body given as bytes is what a wire would carry: limited by the
// middleware's size, then read in the format the headers name unless the
// action takes it raw. Any other value is the body as the query built it.
EngineResult<sql::Value> request_body(sql::Value body, const ApiInvocationConfig& cfg, const HeaderMap& headers) {
  if (!body.is(sql::ValueKind::Bytes)) return body;
  const auto& bytes = body.as_bytes();
  if (cfg.max_body && bytes.size() > *cfg.max_body) {
    return fail(EngineError::make(ErrorCode::ApiError, std::make_shared<const ApiError>(
                                                           ApiError::Kind::RequestBodyTooLarge, "", *cfg.max_body)));
  }
  if (cfg.req_raw_body) return body;
  const BodyFormat format = QLR_TRY(api_body_format_from_content_type(headers));
  return decode_request_body(format, bytes);
}

}  // namespace

EngineResult<sql::Value> api_invoke(std::string_view name, std::vector<sql::Value> args, eval::Stk& stk,
                                    const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  // A refused optional second argument is the bare conversion error.
  auto [path, options] = QLR_TRY((from_args_opt_bare<1, arg::Str, arg::Obj>(name, std::move(args))));
  if (!ctx || !ctx->capabilities().allows_experimental(cnf::ExperimentalTarget::DefineApi)) {
    return fail(EngineError::make(ErrorCode::InvalidFunction, "api::invoke", "Experimental feature is disabled"));
  }
  ApiInvocation inv;
  sql::Value body;
  if (options) {
    if (auto* b = options->get_mut("body")) body = std::move(*b);
    if (const auto* m = options->get("method")) {
      auto method = sql::method_try_from_value(*m);
      if (!method) return fail(EngineError::make(ErrorCode::Thrown, std::move(method).error()));
      inv.method = *method;
    }
    if (auto* q = options->get_mut("query")) inv.query = text_entries(QLR_TRY(arg::Obj::convert(std::move(*q))));
    if (auto* h = options->get_mut("headers")) {
      const sql::Object given = QLR_TRY(arg::Obj::convert(std::move(*h)));
      inv.headers = QLR_TRY(headers_from_object(given));
    }
  }
  const std::string ns(QLR_TRY(opt.ns()));
  const std::string db(QLR_TRY(opt.db()));
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto apis = QLR_TRY(tx->all_db_apis(ns, db));
  // No route holds more segments than the limit, so a longer request is
  // refused as a route would be.
  const auto segments = request_segments(path);
  if (segments.size() > syn::kMaxRouteSegments) {
    return fail(EngineError::make(ErrorCode::InvalidPath, "Path cannot have more than " +
                                                              std::to_string(syn::kMaxRouteSegments) + " segments"));
  }
  auto route = sql::find_api_route(*apis, segments, inv.method);
  if (!route) return sql::Value::none();
  const sql::ApiDefinition& api = *route->api;
  const sql::ApiAction* action = nullptr;
  for (const auto& a : api.actions) {
    if (std::find(a.methods.begin(), a.methods.end(), inv.method) != a.methods.end()) {
      action = &a;
      break;
    }
  }
  if (action == nullptr && !api.fallback) return sql::Value::none();
  const sql::Value& block = action != nullptr ? action->action : *api.fallback;

  // Middleware of the database's API configuration, then the definition's,
  // then the action's.
  auto db_config = QLR_TRY(tx->get_db_optional_config(ns, db, "api"));
  std::vector<const sql::RequestMiddleware*> lists;
  if (db_config && db_config->inner.kind == sql::ConfigInner::Kind::Api && db_config->inner.api.middleware)
    lists.push_back(&*db_config->inner.api.middleware);
  if (api.config && api.config->middleware) lists.push_back(&*api.config->middleware);
  if (action != nullptr && action->config && action->config->middleware) lists.push_back(&*action->config->middleware);
  const auto middleware = QLR_TRY(sql::collect_middleware(lists));
  // The action runs with permission checks off, so the PERMISSIONS of the
  // database's API configuration, the definition and the action decide
  // first whether this caller may reach it at all.
  std::vector<const sql::Permission*> permissions;
  if (db_config && db_config->inner.kind == sql::ConfigInner::Kind::Api && db_config->inner.api.permissions)
    permissions.push_back(&*db_config->inner.api.permissions);
  if (api.config && api.config->permissions) permissions.push_back(&*api.config->permissions);
  if (action != nullptr && action->config && action->config->permissions)
    permissions.push_back(&*action->config->permissions);
  ApiInvocationConfig cfg;
  QLR_TRY_VOID(apply_middleware_list(cfg, middleware));

  body = QLR_TRY(request_body(std::move(body), cfg, inv.headers));
  inv.params = std::move(route->params);
  sql::Value request = QLR_TRY(std::move(inv).request_value(std::move(body)));

  // The endpoint sees its request, not the caller's variables: a caller must
  // not steer what an action run without permissions reads or writes.
  auto child = dbs::Context::new_isolated_child(ctx);
  child.add_value("request", std::make_shared<const sql::Value>(std::move(request)));
  if (cfg.timeout) QLR_TRY_VOID(child.limit_by_timeout(cfg.timeout->secs(), cfg.timeout->nanos()));
  const dbs::FrozenContext actx = dbs::Context::freeze(std::move(child));
  if (!permissions.empty() && QLR_TRY(opt.check_perms(sql::Action::View))) {
    for (const sql::Permission* p : permissions) {
      bool allowed = p->kind == sql::Permission::Kind::Full;
      if (p->kind == sql::Permission::Kind::Specific)
        allowed = QLR_TRY(eval::compute(p->cond, stk, actx, opt.with_permissions(false), nullptr)).is_truthy();
      if (!allowed) {
        return fail(iam::to_engine_error(iam::Error::not_allowed("", "Invoke", "api")));
      }
    }
  }
  const dbs::Options aopt = opt.with_permissions(false).with_auth_limit(api.auth_limit);
  sql::Value out = QLR_TRY(eval::compute(block, stk, actx, aopt, nullptr));

  ApiResponse res = QLR_TRY(ApiResponse::try_from_value(std::move(out)));
  // What the middleware set is laid over what the action answered, as a
  // server's response stage would.
  if (!res.raw && cfg.res_raw_body) res.raw = true;
  if (cfg.headers)
    for (const auto& [n, v] : *cfg.headers) header_set(res.headers, n, v);
  return std::move(res).into_value();
}

}  // namespace qlr::engine::fnc
