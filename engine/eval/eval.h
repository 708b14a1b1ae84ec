// The evaluation entry every layer above the syntax tree calls: statements,
// clauses, field definitions, events, permissions and built-ins all compute
// values through `compute`. Later layers plug in through the seams at the
// end (statements inside values, built-in functions, methods), so this
// layer never depends on the executor or the function library.
//
//   eval::Stk stk;
//   auto v = eval::compute(value, stk, ctx, opt, nullptr);
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
class Value;
struct Thing;
struct Statement;
struct Expression;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs {
struct Options;
}

namespace qlr::engine::eval {

// The evaluation stack. Evaluation is synchronous and recursive; the query
// entries run it on a big-stack thread (run_on_big_stack) and the depth
// budget of Options::dive bounds how deep it goes.
struct Stk {};

// Runs `fn` on a thread with a stack large enough for the deepest
// evaluation the depth budget allows, and waits for it.
void run_on_big_stack(const std::function<void()>& fn);

// One side of a document: its value (owned or shared read-only), its record
// id, and the record an index iterator produced it from.
struct CursorDoc {
  std::optional<std::shared_ptr<const sql::Thing>> rid;
  std::shared_ptr<const sql::Value> ir;  // index-iterator record; may be null

  CursorDoc();
  CursorDoc(std::shared_ptr<const sql::Thing> rid, sql::Value value);
  // Borrows `value` read-only: the first as_mut_value() copies it, so the
  // sides of a document that only read a record never copy it.
  CursorDoc(std::shared_ptr<const sql::Thing> rid, std::shared_ptr<const sql::Value> value);
  ~CursorDoc();
  CursorDoc(const CursorDoc&);
  CursorDoc& operator=(const CursorDoc&);
  CursorDoc(CursorDoc&&) noexcept;
  CursorDoc& operator=(CursorDoc&&) noexcept;

  // A shared handle to the value; on first use the owned value moves into
  // the shared copy.
  [[nodiscard]] std::shared_ptr<const sql::Value> value_handle();
  // The value made owned again for writing.
  [[nodiscard]] sql::Value& as_mut_value();
  [[nodiscard]] const sql::Value& value() const;

 private:
  std::unique_ptr<sql::Value> owned_;
  std::shared_ptr<const sql::Value> shared_;
};

// Value::compute: dive 1, then evaluation by variant; a Return error raised
// inside becomes its carried value.
[[nodiscard]] EngineResult<sql::Value> compute(const sql::Value& value, Stk& stk, const dbs::FrozenContext& ctx,
                                               const dbs::Options& opt, const CursorDoc* doc);

// Seams filled by the layers above (installed once at start-up, before any
// query runs). Until installed, a statement inside a value and a built-in
// call fail with the engine's own errors.
using StatementCompute = EngineResult<sql::Value> (*)(const sql::Statement& stm, Stk& stk,
                                                      const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                      const CursorDoc* doc);
void install_statement_compute(StatementCompute fn);

// A built-in function call by name with its computed arguments.
using BuiltinCall = EngineResult<sql::Value> (*)(std::string_view name, std::vector<sql::Value> args, Stk& stk,
                                                 const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                 const CursorDoc* doc);
void install_builtin_call(BuiltinCall fn);

// A method call on a value (`"a".len()`), receiver first.
using MethodCall = EngineResult<sql::Value> (*)(std::string_view name, sql::Value receiver,
                                                std::vector<sql::Value> args, Stk& stk,
                                                const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                const CursorDoc* doc);
void install_method_call(MethodCall fn);

// The index-backed operators (MATCHES, KNN, ANN) answered by the query
// executor of the record's table, given the operands' values (a MATCHES
// through a record link is answered from them). Until installed they do
// not match.
using IndexOperatorCall = EngineResult<sql::Value> (*)(const sql::Expression& e, const sql::Value& l,
                                                       const sql::Value& r, Stk& stk,
                                                       const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                       const CursorDoc* doc);
void install_index_operator(IndexOperatorCall fn);
[[nodiscard]] IndexOperatorCall index_operator();

// The nearest-neighbour distance that the executor found for the current
// record (vector::distance::knn()); none outside such a search. `ref` is
// the position of the search among the statement's nearest-neighbour
// operators.
using KnnDistanceCall = std::optional<double> (*)(const dbs::FrozenContext& ctx, const CursorDoc* doc, size_t ref);
void install_knn_distance(KnnDistanceCall fn);
[[nodiscard]] std::optional<double> knn_distance(const dbs::FrozenContext& ctx, const CursorDoc* doc,
                                                 size_t ref = 0);

}  // namespace qlr::engine::eval
