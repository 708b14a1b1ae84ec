// The dispatcher of the builtins whose work evaluates closures or idioms,
// reads the database, waits, or hashes passwords. Evaluation is synchronous
// here: "awaiting" a body is calling it on the caller's (big) stack.
#pragma once

#include <optional>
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

// True for the names the function-call evaluation sends to run_async: the
// 21 exact names and every name beginning with one of the 7 prefixes.
[[nodiscard]] bool is_async_name(std::string_view name);

// Runs an asynchronous builtin. Empty when `name` is not routed here
// (is_async_name is false); a routed name missing from the table (e.g.
// "http::foo") fails with InvalidFunction "no such builtin function found".
[[nodiscard]] std::optional<EngineResult<sql::Value>> run_async(std::string_view name,
                                                                std::vector<sql::Value> args, eval::Stk& stk,
                                                                const dbs::FrozenContext& ctx,
                                                                const dbs::Options& opt,
                                                                const eval::CursorDoc* doc);

// As run_async, with `shown` as the name conversion errors carry (the
// method form of an asynchronous builtin).
[[nodiscard]] std::optional<EngineResult<sql::Value>> run_async_as(std::string_view name, std::string_view shown,
                                                                   std::vector<sql::Value> args, eval::Stk& stk,
                                                                   const dbs::FrozenContext& ctx,
                                                                   const dbs::Options& opt,
                                                                   const eval::CursorDoc* doc);

// The place in the table of the row run_async would run for `name` when
// the name is routed here and the table holds it; empty otherwise.
[[nodiscard]] std::optional<size_t> async_row_at(std::string_view name);

// Runs the row async_row_at gave, as run_async runs it.
[[nodiscard]] EngineResult<sql::Value> run_async_row(size_t at, std::string_view name, std::vector<sql::Value> args,
                                                     eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                     const dbs::Options& opt, const eval::CursorDoc* doc);

}  // namespace qlr::engine::fnc
