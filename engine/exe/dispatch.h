// The evaluation of every statement kind: the dispatch the evaluator's
// statement seam reaches, and the per-kind evaluations it chooses between.
// All take the evaluation's four arguments and run in the caller's
// transaction (ctx->transaction_handle()).
#pragma once

#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/eval/eval.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Statement;
struct SetStatement;
struct IfelseStatement;
struct OutputStatement;
struct ForeachStatement;
struct SleepStatement;
struct ThrowStatement;
struct SelectStatement;
struct CreateStatement;
struct UpdateStatement;
struct UpsertStatement;
struct DeleteStatement;
struct InsertStatement;
struct RelateStatement;
struct LiveStatement;
struct KillStatement;
struct ShowStatement;
struct AnalyzeStatement;
struct RebuildStatement;
struct Fetch;
}  // namespace qlr::engine::sql

namespace qlr::engine::exe {

#define QLR_EXE_ARGS eval::Stk &stk, const dbs::FrozenContext &ctx, const dbs::Options &opt, const eval::CursorDoc *doc

// Statement::compute. BEGIN, CANCEL, COMMIT, OPTION and USE belong to the
// statement loop and are Unreachable here.
[[nodiscard]] EngineResult<sql::Value> compute_statement(const sql::Statement& stm, QLR_EXE_ARGS);

// LET: the value (coerced to the declared kind), without binding it.
[[nodiscard]] EngineResult<sql::Value> compute_set(const sql::SetStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_ifelse(const sql::IfelseStatement& stm, QLR_EXE_ARGS);
// RETURN: always fails, with Return carrying the value on success.
[[nodiscard]] EngineResult<sql::Value> compute_output(const sql::OutputStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_foreach(const sql::ForeachStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_sleep(const sql::SleepStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_throw(const sql::ThrowStatement& stm, QLR_EXE_ARGS);

[[nodiscard]] EngineResult<sql::Value> compute_select(const sql::SelectStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_create(const sql::CreateStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_update(const sql::UpdateStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_upsert(const sql::UpsertStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_delete(const sql::DeleteStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_insert(const sql::InsertStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_relate(const sql::RelateStatement& stm, QLR_EXE_ARGS);

[[nodiscard]] EngineResult<sql::Value> compute_live(const sql::LiveStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_kill(const sql::KillStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_show(const sql::ShowStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_analyze(const sql::AnalyzeStatement& stm, QLR_EXE_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_rebuild(const sql::RebuildStatement& stm, QLR_EXE_ARGS);

// FETCH of RETURN: replaces the record ids at each fetched path by their
// records.
[[nodiscard]] EngineResult<sql::Value> fetch_value(sql::Value v, const std::vector<sql::Fetch>& fetch, eval::Stk& stk,
                                                   const dbs::FrozenContext& ctx, const dbs::Options& opt);

// The raw text of a value: a string without quotes, a datetime in RFC 3339,
// a uuid hyphenated, anything else as its query-language text.
[[nodiscard]] std::string raw_text(const sql::Value& v);

}  // namespace qlr::engine::exe
