// SELECT field lists and the classification of function calls the
// grouping relies on.
//
//   auto row = eval::compute_fields(stmt.expr, stk, ctx, opt, &doc, grouped);
#pragma once

#include <cstdint>
#include <vector>

#include "engine/eval/eval.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Fields;
struct Function;
struct Fetch;
struct Idiom;
}  // namespace qlr::engine::sql

namespace qlr::engine::eval {

// The output of one record through a field list. Without a document the
// list reads a NONE document. With `grouped`, an aggregate call with
// arguments yields only its first argument's value (the grouping applies
// the aggregate later).
[[nodiscard]] EngineResult<sql::Value> compute_fields(const sql::Fields& f, Stk& stk, const dbs::FrozenContext& ctx,
                                                      const dbs::Options& opt, const CursorDoc* doc, bool grouped);
// The same with `futures` (when not null) the caller's opt.with_futures(true),
// made once for many records instead of once a record.
[[nodiscard]] EngineResult<sql::Value> compute_fields(const sql::Fields& f, Stk& stk, const dbs::FrozenContext& ctx,
                                                      const dbs::Options& opt, const dbs::Options* futures,
                                                      const CursorDoc* doc, bool grouped);

// Values that compute to a copy of themselves at any depth above the two
// dives an idiom's evaluation makes: no stored syntax, no future, no id
// whose parts are computed. A one-step field path without alias on a
// record object yields such a field's value as it is (NONE when missing).
[[nodiscard]] bool computes_to_itself(const sql::Value& v);

// The paths one FETCH entry stands for, appended to `out` in order: an
// idiom, a parameter holding a text or an idiom, or the names given to
// type::field / type::fields (never called). InvalidFetch otherwise.
[[nodiscard]] EngineResult<void> resolve_fetch(const sql::Fetch& f, Stk& stk, const dbs::FrozenContext& ctx,
                                               const dbs::Options& opt, std::vector<sql::Idiom>& out);

// Every entry a count() call without arguments.
[[nodiscard]] bool is_count_all(const sql::Fields& f);
// `*`, and VALUE id.
[[nodiscard]] sql::Fields all_fields();
[[nodiscard]] sql::Fields id_only();

enum class AggregateKind : uint8_t { None, Count, CountFunction, MathMax, MathMin, MathSum, MathMean, TimeMax, TimeMin };
[[nodiscard]] bool is_aggregate(const sql::Function& f);
[[nodiscard]] AggregateKind aggregate_kind(const sql::Function& f);
[[nodiscard]] bool is_rolling(const sql::Function& f);
// The arguments of a Normal or Custom call; none for scripts and
// anonymous calls, whose arguments are not inspected.
[[nodiscard]] const std::vector<sql::Value>& function_args(const sql::Function& f);

}  // namespace qlr::engine::eval
