// What one API invocation's middleware decides (the body limits, raw
// bodies, response headers, the time limit), and the dispatcher that writes
// it by middleware name.
//
//   ApiInvocationConfig cfg;
//   QLR_TRY_VOID(apply_middleware_list(cfg, collected));
//   if (cfg.timeout) ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/fnc/http_headers.h"
#include "engine/sql/value/duration.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Middleware;
}

namespace qlr::engine::fnc {

struct ApiInvocationConfig {
  std::optional<uint64_t> max_body;
  bool req_raw_body = false;
  bool res_raw_body = false;
  std::optional<HeaderMap> headers;  // absent until a header middleware runs
  std::optional<sql::Duration> timeout;
};

// One middleware by its exact name; on failure nothing is written.
[[nodiscard]] EngineResult<void> invoke_middleware(std::string_view name, std::vector<sql::Value> args,
                                                   ApiInvocationConfig& cfg);
// In order; the first failure ends the run.
[[nodiscard]] EngineResult<void> apply_middleware_list(ApiInvocationConfig& cfg,
                                                       std::span<const sql::Middleware* const> list);

// Sets one response header (NONE removes it); the value must be a text, a
// datetime or a UUID.
[[nodiscard]] EngineResult<void> api_res_header(std::optional<HeaderMap>& headers, std::string_view name,
                                                sql::Value value);
// Sets every header of the object at once, any value but NULL and bytes
// written as its text; NONE removes the name. All or nothing.
[[nodiscard]] EngineResult<void> api_res_headers(std::optional<HeaderMap>& headers, const sql::Object& o);

}  // namespace qlr::engine::fnc
