// Array builtins that may call a closure per element (all, any, filter,
// find, map, fold, reduce) and the position searches (find_index,
// filter_index). Closures run through the evaluator, one element after the
// other; the first error ends the call.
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

namespace qlr::engine::fnc::array {

// `opt` may be null: closure forms then answer NONE without evaluating.
using ClosureBody = EngineResult<sql::Value> (*)(std::string_view name, std::vector<sql::Value> args,
                                                 eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                 const dbs::Options* opt, const eval::CursorDoc* doc);

#define QLR_FNC_CLOSURE_BODY(fn)                                                                    \
  [[nodiscard]] EngineResult<sql::Value> fn(std::string_view name, std::vector<sql::Value> args,    \
                                            eval::Stk& stk, const dbs::FrozenContext& ctx,          \
                                            const dbs::Options* opt, const eval::CursorDoc* doc);
QLR_FNC_CLOSURE_BODY(all)
QLR_FNC_CLOSURE_BODY(any)
QLR_FNC_CLOSURE_BODY(filter)
QLR_FNC_CLOSURE_BODY(find)
QLR_FNC_CLOSURE_BODY(map)
QLR_FNC_CLOSURE_BODY(fold)
QLR_FNC_CLOSURE_BODY(reduce)
QLR_FNC_CLOSURE_BODY(find_index)
QLR_FNC_CLOSURE_BODY(filter_index)
#undef QLR_FNC_CLOSURE_BODY

}  // namespace qlr::engine::fnc::array
