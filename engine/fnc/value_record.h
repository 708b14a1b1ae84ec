// Bodies of the built-ins that evaluate values or read records: value::diff,
// value::patch, record::exists and record::refs. They are reached through
// the asynchronous name list; the method dispatcher calls them for the
// diff, patch, exists and refs methods (receiver first).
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

#define QLR_FNC_CONTEXT_BODY(fn)                                                                         \
  [[nodiscard]] EngineResult<sql::Value> fn(std::string_view name, std::vector<sql::Value> args,         \
                                            eval::Stk& stk, const dbs::FrozenContext& ctx,               \
                                            const dbs::Options& opt, const eval::CursorDoc* doc);
QLR_FNC_CONTEXT_BODY(value_diff)
QLR_FNC_CONTEXT_BODY(value_patch)
QLR_FNC_CONTEXT_BODY(record_exists)
QLR_FNC_CONTEXT_BODY(record_refs)
#undef QLR_FNC_CONTEXT_BODY

}  // namespace qlr::engine::fnc
