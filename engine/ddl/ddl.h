// The definition and administration statements: DEFINE (every kind), REMOVE
// (every kind), ALTER TABLE, INFO and ACCESS. The executor's statement
// dispatch calls one entry per family; each runs inside the caller's
// transaction (ctx->transaction_handle()) and returns the statement's value.
//
//   auto v = ddl::compute_define(*stm.get<sql::DefineStatement>(), stk, ctx, opt, doc);
#pragma once

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
class Value;
struct DefineStatement;
struct RemoveStatement;
struct AlterStatement;
struct InfoStatement;
struct AccessStatement;
struct DefineUserStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs {
struct Options;
}

namespace qlr::engine::eval {
struct Stk;
struct CursorDoc;
}  // namespace qlr::engine::eval

namespace qlr::engine::kvs {
class KvDatastore;
}

namespace qlr::engine::ddl {

[[nodiscard]] EngineResult<sql::Value> compute_define(const sql::DefineStatement& stm, eval::Stk& stk,
                                                      const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                      const eval::CursorDoc* doc);
[[nodiscard]] EngineResult<sql::Value> compute_remove(const sql::RemoveStatement& stm, eval::Stk& stk,
                                                      const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                      const eval::CursorDoc* doc);
[[nodiscard]] EngineResult<sql::Value> compute_alter(const sql::AlterStatement& stm, eval::Stk& stk,
                                                     const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                     const eval::CursorDoc* doc);
[[nodiscard]] EngineResult<sql::Value> compute_info(const sql::InfoStatement& stm, eval::Stk& stk,
                                                    const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                    const eval::CursorDoc* doc);
[[nodiscard]] EngineResult<sql::Value> compute_access(const sql::AccessStatement& stm, eval::Stk& stk,
                                                      const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                      const eval::CursorDoc* doc);

// Fills the datastore's hook for its initial root credentials with DEFINE
// USER. Idempotent; linking this layer already does it.
void install();

}  // namespace qlr::engine::ddl
