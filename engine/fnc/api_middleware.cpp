/*
 * Runs the built-in API middleware: a name is looked up in a fixed table, and the row's function
 * checks its arguments and records the outcome in an ApiInvocationConfig. Nothing is applied to a
 * request or response here; api_invoke reads the finished config before and after it runs the
 * action. Each function converts its arguments before it writes, so a failing one leaves the
 * config as it found it. The two header functions hold the rules for names, values and removal,
 * and work on the optional map directly.
 */
#include "engine/fnc/api_middleware.h"

#include <utility>

#include "engine/eval/values.h"
#include "engine/fnc/args.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::fnc {

namespace {

EngineError header_name_error() { return EngineError::make(ErrorCode::Unreachable, "invalid HTTP header name"); }
EngineError header_value_error() { return EngineError::make(ErrorCode::Unreachable, "failed to parse header value"); }

using MiddlewareBody = EngineResult<void> (*)(std::string_view name, std::vector<sql::Value> args,
                                              ApiInvocationConfig& cfg);

EngineResult<void> mw_max_body(std::string_view name, std::vector<sql::Value> args, ApiInvocationConfig& cfg) {
  auto [text] = QLR_TRY((from_args<arg::Str>(name, std::move(args))));
  cfg.max_body = QLR_TRY(eval::bytesize_from_str(text));
  return {};
}

EngineResult<void> mw_req_raw_body(std::string_view name, std::vector<sql::Value> args, ApiInvocationConfig& cfg) {
  auto raw = QLR_TRY(from_optional_bool_arg(name, std::move(args)));
  // Without an argument the middleware switches raw bodies on; an explicit false switches them off
  // again, even after an earlier entry set them.
  cfg.req_raw_body = raw.value_or(true);
  return {};
}

EngineResult<void> mw_res_raw_body(std::string_view name, std::vector<sql::Value> args, ApiInvocationConfig& cfg) {
  auto raw = QLR_TRY(from_optional_bool_arg(name, std::move(args)));
  cfg.res_raw_body = raw.value_or(true);
  return {};
}

EngineResult<void> mw_res_headers(std::string_view name, std::vector<sql::Value> args, ApiInvocationConfig& cfg) {
  auto [o] = QLR_TRY((from_args<arg::Obj>(name, std::move(args))));
  return api_res_headers(cfg.headers, o);
}

EngineResult<void> mw_res_header(std::string_view name, std::vector<sql::Value> args, ApiInvocationConfig& cfg) {
  // The value is taken as Any so that NONE gets through to api_res_header, where it means removal;
  // the conversion to text happens there.
  auto [header, value] = QLR_TRY((from_args<arg::Str, arg::Any>(name, std::move(args))));
  return api_res_header(cfg.headers, header, std::move(value));
}

EngineResult<void> mw_timeout(std::string_view name, std::vector<sql::Value> args, ApiInvocationConfig& cfg) {
  auto [d] = QLR_TRY((from_args<arg::Dur>(name, std::move(args))));
  cfg.timeout = d;
  return {};
}

struct MiddlewareRow {
  std::string_view name;
  MiddlewareBody body;
};

// The only list of known names: a middleware without a row here ends in the InvalidFunction error
// of invoke_middleware.
constexpr MiddlewareRow kMiddleware[] = {
    {"api::req::max_body", mw_max_body},   {"api::req::raw_body", mw_req_raw_body},
    {"api::res::raw_body", mw_res_raw_body}, {"api::res::headers", mw_res_headers},
    {"api::res::header", mw_res_header},   {"api::timeout", mw_timeout},
};

}  // namespace

EngineResult<void> invoke_middleware(std::string_view name, std::vector<sql::Value> args, ApiInvocationConfig& cfg) {
  for (const auto& row : kMiddleware)
    if (row.name == name) return row.body(name, std::move(args), cfg);
  return fail(EngineError::make(ErrorCode::InvalidFunction, std::string(name), "unknown middleware"));
}

EngineResult<void> apply_middleware_list(ApiInvocationConfig& cfg, std::span<const sql::Middleware* const> list) {
  // All entries write to one config, so a later max_body, raw_body or timeout replaces an earlier
  // one, while headers build up. The arguments are copied out of the const definition, which stays
  // intact for the next call. Entries that ran before a failing one keep their effect, so the
  // caller must drop the config on error.
  for (const sql::Middleware* m : list) QLR_TRY_VOID(invoke_middleware(m->name, m->args, cfg));
  return {};
}

EngineResult<void> api_res_header(std::optional<HeaderMap>& headers, std::string_view name, sql::Value value) {
  if (!is_header_name(name)) return fail(header_name_error());
  const std::string key = header_key(name);
  // Removing from an absent map leaves it absent; a map is created only once a value has passed
  // its check.
  if (value.is_none()) {
    if (headers) header_remove(*headers, key);
    return {};
  }
  std::string text = QLR_TRY(arg::Str::convert(std::move(value)));
  if (!is_header_value(text)) return fail(header_value_error());
  if (!headers) headers.emplace();
  header_set(*headers, key, std::move(text));
  return {};
}

EngineResult<void> api_res_headers(std::optional<HeaderMap>& headers, const sql::Object& o) {
  // Changes are gathered here first and headers is touched only after the whole object has passed,
  // so a bad last entry cannot leave the earlier ones applied.
  HeaderMap set;
  std::vector<std::string> removed;
  for (const auto& [key, value] : o) {
    if (value.is_none()) {
      removed.push_back(header_key(key));
      continue;
    }
    if (!is_header_name(key)) return fail(header_name_error());
    if (value.is_null() || value.is(sql::ValueKind::Bytes)) return fail(sql::convert_to_error(value, "string"));
    std::string text = sql::to_plain_text(value);
    if (!is_header_value(text)) return fail(header_value_error());
    header_set(set, header_key(key), std::move(text));
  }
  // With no earlier headers there is nothing to remove, so the gathered set becomes the map, even
  // when it is empty.
  if (!headers) {
    headers = std::move(set);
    return {};
  }
  for (auto& [n, v] : set) header_set(*headers, std::move(n), std::move(v));
  for (const auto& n : removed) header_remove(*headers, n);
  return {};
}

}  // namespace qlr::engine::fnc
