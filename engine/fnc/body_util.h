// Small helpers shared by the family files of the synchronous table.
#pragma once

#include <string>
#include <utility>

#include "engine/fnc/args.h"
#include "engine/fnc/routes.h"

// Converts the call's arguments to the signature given as argument kinds.
#define QLR_FNC_ARGS(...) QLR_TRY((::qlr::engine::fnc::from_args<__VA_ARGS__>(c.name, std::move(c.args))))
#define QLR_FNC_ARGS_OPT(R, ...) \
  QLR_TRY((::qlr::engine::fnc::from_args_opt<R, __VA_ARGS__>(c.name, std::move(c.args))))
#define QLR_FNC_ARGS_OPT_BARE(R, ...) \
  QLR_TRY((::qlr::engine::fnc::from_args_opt_bare<R, __VA_ARGS__>(c.name, std::move(c.args))))
#define QLR_FNC_ARG1(K) std::get<0>(QLR_FNC_ARGS(K))

// A route whose body is written in place.
#define QLR_FNC_ROUTE(NAME, ...) \
  ::qlr::engine::fnc::Route{NAME, [](::qlr::engine::fnc::Call& c) -> EngineResult<sql::Value> __VA_ARGS__}

namespace qlr::engine::fnc {

// The "Incorrect arguments" failure a body raises with its own text.
[[nodiscard]] inline EngineError body_error(std::string_view name, std::string text) {
  return invalid_arguments(name, std::move(text));
}

}  // namespace qlr::engine::fnc
