// The query planner: which index, if any, serves each table a data
// statement iterates, and the per-table query executor that index
// iterators, the MATCHES and nearest-neighbour operators and the search
// functions read.
//
//   auto planner = std::make_shared<idx::QueryPlanner>();
//   auto plan = QLR_TRY(planner->add_iterables(stk, ctx, opt, input, "person"));
//   // plan.iterators empty: scan the table; else one "Iterate Index" per ref.
//   auto exe = planner->get_query_executor("person");
//   auto it = QLR_TRY(exe->build_iterator(ctx, opt, ref));   // null: none
//   while (true) { auto batch = QLR_TRY(it->next_batch(ctx, opt, 500)); if (batch.empty()) break; ... }
//
// Index plans hand out candidates: the statement still checks its WHERE
// condition on every record it reads, so a plan changes speed, never rows.
// They come in the order the index gives them, each record once: a range
// in key order, a union value after value as written, the members of an
// OR plan one after another, a join grouped by linked record as the linked
// records are found. An ordered read (ORDER BY an indexed field) comes in
// the ORDER BY order, equal values in record-id order, so that the
// statement may stop at START + LIMIT.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
class Value;
struct Thing;
struct With;
struct Ordering;
struct Fields;
struct Groups;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs {
struct Options;
}

namespace qlr::engine::eval {
struct Stk;
}

namespace qlr::engine::idx {

using IteratorRef = uint64_t;
// The top-level fields an index iterator loads of each record; null: all.
using RecordFields = std::shared_ptr<const std::vector<std::string>>;

// A SELECT whose output is ordered first by one MATCHES reference's score,
// best first, and stops at START + LIMIT rows (`k`).
struct ScoreTop {
  uint8_t ref = 0;
  uint32_t k = 0;
  // Set when the next ORDER item is the record id itself (true: ascending):
  // hits tied at the k-th score are then cut by their ids, read from the
  // index, without reading their records.
  std::optional<bool> ties_by_id = std::nullopt;
};

// The score order of a SELECT, when one field is exactly
// `search::score(<ref>) AS <name>` and ORDER BY begins with `<name> DESC`,
// with a LIMIT and any START given as a plain integer. `ties_by_id` is set
// when the second ORDER item is a plain `id` that no field renames. The
// caller checks what else could change the rows: GROUP, SPLIT, OMIT,
// permissions.
[[nodiscard]] std::optional<ScoreTop> score_top(const sql::Fields* fields, const sql::Ordering* order,
                                                const sql::Value* start, std::optional<uint32_t> limit);

// What the planner reads of the running statement.
struct PlanInput {
  const sql::Value* cond = nullptr;  // the WHERE value, null without one
  const sql::With* with = nullptr;
  const sql::Ordering* order = nullptr;
  // The statement's output sorts on the record's own value of the first
  // ORDER idiom and nothing else (one plain ORDER item, no GROUP, SPLIT or
  // OMIT, no field renamed to it, no per-field permission): only then may an
  // index hand records out in that order.
  bool order_usable = false;
  // The statement's LIMIT, when known: how many records an ordered read
  // hands out first.
  std::optional<uint32_t> limit = std::nullopt;
  // Set when the WHERE value is a single MATCHES whose reference orders the
  // output: the full-text index then hands out only the hits that can
  // reach the first `k` rows (all those scoring at least the k-th best).
  std::optional<ScoreTop> score_top = std::nullopt;
  // The fields the statement reads nearest-neighbour hits in once they are
  // found (nullopt: not known), asked of `knn_fields_of` only when a search
  // may read its candidates in those fields too while checking them.
  using KnnFields = std::optional<std::vector<std::string>> (*)(const void* of);
  KnnFields knn_fields = nullptr;
  const void* knn_fields_of = nullptr;
};

// How one table is read: a table scan (no iterators) or the index iterators
// to ask, in order.
struct TablePlan {
  std::vector<IteratorRef> iterators;
  // Why a scan was chosen although an index could have been considered
  // ("WITH NOINDEX", "unary expressions not supported", ...).
  std::optional<std::string> fallback;
  // The single iterator already yields the ORDER BY order, so the statement
  // may stop once it holds START + LIMIT results.
  bool ordered = false;
  // The single iterator hands out exactly the records the WHERE accepts (it
  // is one MATCHES and nothing else): counting them needs no record read.
  bool exact = false;
};

// One record an index iterator hands out; the value is present when the
// iterator already loaded the record (maybe only the fields asked for).
struct IndexRecord {
  std::shared_ptr<const sql::Thing> id;
  std::shared_ptr<const sql::Value> value;
  // The statement's WHERE is known to hold for the record: a nearest-
  // neighbour hit its search checked against the rest of the condition.
  bool where_passed = false;
};

struct RowBatch;  // engine/planner/row_batch.h

class IndexIterator {
 public:
  virtual ~IndexIterator();
  // Up to `size` records; an empty batch ends the iteration.
  [[nodiscard]] virtual EngineResult<std::vector<IndexRecord>> next_batch(const dbs::FrozenContext& ctx,
                                                                         const dbs::Options& opt, size_t size) = 0;
  // How many records the next step covers, without handing them out; 0 ends
  // the counting.
  [[nodiscard]] virtual EngineResult<uint64_t> next_count(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                          size_t size);
  // Whether next_rows may stand for next_batch throughout: the records
  // come with their keys and the iterator was given the fields to read.
  [[nodiscard]] virtual bool gives_rows() const { return false; }
  // The batch next_batch would give, with each fetched record's fields read
  // into `rows` (an empty batch ends the iteration).
  [[nodiscard]] virtual EngineResult<void> next_rows(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                     size_t size, RowBatch& rows);
  // How many records are yet to be handed out, where known up front (0:
  // not known). Only a hint for the room their results take.
  [[nodiscard]] virtual size_t records_left() const { return 0; }
};

class QueryExecutor;

class QueryPlanner {
 public:
  QueryPlanner();
  ~QueryPlanner();
  QueryPlanner(const QueryPlanner&) = delete;
  QueryPlanner& operator=(const QueryPlanner&) = delete;

  // Plans one table: builds its executor (opening the full-text indexes the
  // condition's MATCHES use and running its nearest-neighbour searches),
  // chooses the plan and registers the executor under the table name.
  // Nothing of the table is kept when planning fails.
  [[nodiscard]] EngineResult<TablePlan> add_iterables(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                      const dbs::Options& opt, const PlanInput& input,
                                                      const std::string& table);
  // A table read without condition. For a count-only statement (count()
  // ... GROUP ALL) over a table with a count index: the iterator that reads
  // the index's count entries; otherwise none (a table scan; WITH NOINDEX is
  // noted as its reason).
  [[nodiscard]] EngineResult<std::optional<IteratorRef>> add_unconditioned(const dbs::FrozenContext& ctx,
                                                                           const dbs::Options& opt,
                                                                           const sql::With* with,
                                                                           const std::string& table, bool count_only);
  [[nodiscard]] std::shared_ptr<QueryExecutor> get_query_executor(std::string_view table) const;
  [[nodiscard]] const std::vector<std::string>& fallbacks() const { return fallbacks_; }
  // Whether the iterator of `ref` yields the ORDER BY order.
  [[nodiscard]] bool is_ordered_iterator(IteratorRef ref) const;

 private:
  std::vector<IteratorRef> ordered_iterators_;
  std::map<std::string, std::shared_ptr<QueryExecutor>, std::less<>> executors_;
  std::vector<std::string> fallbacks_;
};

class QueryExecutor {
 public:
  struct Impl;
  explicit QueryExecutor(std::unique_ptr<Impl> impl);
  ~QueryExecutor();

  [[nodiscard]] const std::string& table() const;
  // The iterator of one planned index use; null when the reference names
  // none or the index cannot serve it. `fields`: the only top-level fields
  // the statement reads of each record (no permission reading the rest);
  // the records it loads may then hold those fields alone. `knn_fields`:
  // the same for what a SELECT reads besides its WHERE, which the hits of
  // a nearest-neighbour search marked where_passed may then hold alone.
  [[nodiscard]] EngineResult<std::unique_ptr<IndexIterator>> build_iterator(
      const dbs::FrozenContext& ctx, const dbs::Options& opt, IteratorRef ref,
      const std::vector<std::string>* fields = nullptr, const std::vector<std::string>* knn_fields = nullptr) const;
  // The EXPLAIN form of a planned index use ({index, operator, value}).
  [[nodiscard]] sql::Value explain(IteratorRef ref) const;

  [[nodiscard]] Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Installs the evaluation seams (MATCHES, KNN operators, search functions,
// the KNN distance) once; the statement iterator calls it before planning.
void install();

}  // namespace qlr::engine::idx
