// Evaluating path operations on values: reading along an idiom's parts
// (fetching records, traversing the graph, calling methods, filtering),
// and writing, extending, incrementing and decrementing along a path.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "engine/eval/eval.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Part;
struct Idiom;
struct Recurse;
struct RecurseInstruction;
struct RepeatSite;
struct Graph;
struct SelectStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::eval {

using Path = std::span<const sql::Part>;

// Value::get: what lies at `path` inside `v`, evaluating on the way. Absent
// fields and positions give NONE, never an error.
[[nodiscard]] EngineResult<sql::Value> get(const sql::Value& v, Stk& stk, const dbs::FrozenContext& ctx,
                                           const dbs::Options& opt, const CursorDoc* doc, Path path);

// The record read of a path step: the whole record behind `t` (NONE when
// it does not exist), read as a SELECT would under the caller's rules.
[[nodiscard]] EngineResult<sql::Value> read_record(const sql::Thing& t, Stk& stk, const dbs::FrozenContext& ctx,
                                                   const dbs::Options& opt);

// The clauses of a graph step (WHERE, SPLIT, GROUP, ORDER, LIMIT, START)
// copied onto the SELECT that walks it.
void graph_clauses(const sql::Graph& g, sql::SelectStatement& s);

// The recursion bounds as (min, max); InvalidBound outside 1..limit.
struct Bounds {
  uint32_t min = 1;
  std::optional<uint32_t> max;
};
[[nodiscard]] EngineResult<Bounds> recurse_bounds(const sql::Recurse& r);

// The parts before the first part that holds a recursion plan (a `@`
// step, or a destructuring holding one), that plan, and the parts after.
struct RecursionSplit {
  Path before;
  std::shared_ptr<const sql::RepeatSite> plan;
  Path after;
};
[[nodiscard]] std::optional<RecursionSplit> split_at_recursion(Path parts);

// Array elements that are NONE, NULL, [] or arrays of only those removed,
// the rest flattened one level.
[[nodiscard]] sql::Value clean_iteration(sql::Value v);

// Tests count the values a recursion reads its path from with this: `seen`
// runs once for each read (none: nothing runs).
void set_recursion_step_seen(std::function<void()> seen);

// Value::set: writes `val` at `path`, creating missing objects.
[[nodiscard]] EngineResult<void> set(sql::Value& target, Stk& stk, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt, Path path, sql::Value val);
// Value::extend (+= for arrays without duplicates), increment (+=) and
// decrement (-=) along a path.
[[nodiscard]] EngineResult<void> extend(sql::Value& target, Stk& stk, const dbs::FrozenContext& ctx,
                                        const dbs::Options& opt, Path path, sql::Value val);
[[nodiscard]] EngineResult<void> increment(sql::Value& target, Stk& stk, const dbs::FrozenContext& ctx,
                                           const dbs::Options& opt, Path path, sql::Value val);
[[nodiscard]] EngineResult<void> decrement(sql::Value& target, Stk& stk, const dbs::FrozenContext& ctx,
                                           const dbs::Options& opt, Path path, sql::Value val);
// Value::fetch: replaces the record ids at `path` by their records.
[[nodiscard]] EngineResult<void> fetch(sql::Value& target, Stk& stk, const dbs::FrozenContext& ctx,
                                       const dbs::Options& opt, Path path);

}  // namespace qlr::engine::eval
