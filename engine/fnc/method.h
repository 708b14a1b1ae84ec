// The method-call dispatcher: `receiver.name(args...)` picks a builtin from
// the receiver's value kind and the method name, and calls it with the
// receiver as its first argument. Unknown for the kind's own table, the
// name is looked up among the methods of any value; unknown there too, the
// call fails with InvalidFunction "no such method found for the <kind> type".
// A body's own error (other than InvalidFunction) is returned as itself.
//
//   auto v = fnc::call_method("len", sql::Value::strand("abc"), {}, stk, ctx, opt, nullptr);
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

[[nodiscard]] EngineResult<sql::Value> call_method(std::string_view name, sql::Value receiver,
                                                   std::vector<sql::Value> args, eval::Stk& stk,
                                                   const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                   const eval::CursorDoc* doc);

}  // namespace qlr::engine::fnc
