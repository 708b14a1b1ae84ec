// The synchronous built-in dispatcher: an exact-name table of every
// built-in that completes without waiting, each converting its argument
// list to its signature and running its body.
//
//   auto v = fnc::run("math::abs", {sql::Value(-3)}, stk, ctx, opt, nullptr);
//
// install() plugs the dispatchers into the evaluator's seams once, before
// any query runs: built-in calls try this table, then the asynchronous
// dispatcher; method calls go to the method dispatcher.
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
struct CursorDoc;
}  // namespace qlr::engine::eval

namespace qlr::engine::fnc {

// A built-in call: the capability check on the name, then this table, then
// the asynchronous dispatcher; an unknown name fails with InvalidFunction
// "no such builtin function found".
[[nodiscard]] EngineResult<sql::Value> run(std::string_view name, std::vector<sql::Value> args, eval::Stk& stk,
                                           const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                           const eval::CursorDoc* doc);

// Whether the table holds the name (exact bytes).
[[nodiscard]] bool is_sync_name(std::string_view name);

// Installs the built-in and method seams of the evaluator; idempotent.
void install();

}  // namespace qlr::engine::fnc
