// The vector indexes (HNSW and M-tree) of a datastore: the per-document
// update the document pipeline calls, and the k-nearest search the planner
// calls. One shared index object per index definition and datastore.
// Both kinds are stored: every change is written through the statement's
// transaction, so an index survives a restart and a cancelled transaction
// leaves it as it was. An HNSW index keeps a shared in-memory graph, a cache
// brought in step with what the transaction sees before each use; an M-tree
// reads its nodes through the datastore's tree caches (read-only
// transactions share the decoded nodes of the committed state, at most
// MTREE_CACHE of them).
//
// Writers (the document pipeline's index step, HNSW and M-tree branches):
//   QLR_TRY_VOID(vec::index_vector(ctx, opt, ix, std::move(old_vals), std::move(new_vals), rid));
//
// Readers (the planner's `<|k,ef|>` / `<|k|>` operator):
//   auto idx = QLR_TRY(vec::VectorIndex::get(ctx, opt, ix));
//   auto hits = QLR_TRY(idx->knn_search(query_numbers, k, ef, checker));   // ascending distance
//
// DDL calls vec::forget_index when an index, its table, database or
// namespace is removed, so a later definition with the same name starts empty.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {
class Value;
class Number;
struct DefineIndexStatement;
struct HnswParams;
struct MTreeParams;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs {
struct Options;
}

namespace qlr::engine::idx::vec {

using DocId = uint64_t;

// One record found by a k-nearest search.
struct KnnHit {
  sql::Thing rid;
  double distance = 0;
  // Accepted by a verdict an earlier search kept (see SharedVerdicts): the
  // checker was not asked.
  bool shared_verdict = false;
  // What the checker gave as the record's projection with that verdict.
  std::shared_ptr<const sql::Value> projection;
};

// The query's further condition, asked once per record (verdicts are cached
// for the search). Empty: every record qualifies.
using VectorConditionChecker = std::function<EngineResult<bool>(const sql::Thing&)>;

// A condition whose verdicts later searches may take: `condition` names it
// (equal names give equal verdicts on equal data), and after each checker
// call `*last_shareable` says whether that verdict may be kept (false where
// the check read anything a later read could compute otherwise). An index
// keeps them only for read-only transactions whose backend names the state
// they read, and serves them to searches reading that same state.
// `*last_projection`, when given, is kept with an accepted verdict (while
// the index has room) and handed out with the hits it accepts.
struct SharedVerdicts {
  std::string condition;
  const bool* last_shareable = nullptr;
  const std::shared_ptr<const sql::Value>* last_projection = nullptr;
};

class VectorIndex {
 public:
  // The shared index of `ix` (kind HNSW or MTREE) in the context's datastore,
  // created on first use, seen through the context's transaction:
  // searches, document ids and counts read what it sees. Fails for other
  // kinds and for parameters the index cannot be built with.
  [[nodiscard]] static EngineResult<std::shared_ptr<VectorIndex>> get(const dbs::FrozenContext& ctx,
                                                                      const dbs::Options& opt,
                                                                      const sql::DefineIndexStatement& ix);
  // An index outside any datastore (tests, tools). `seed` fixes the HNSW
  // level generator.
  [[nodiscard]] static EngineResult<std::shared_ptr<VectorIndex>> create(const sql::DefineIndexStatement& ix,
                                                                         std::optional<uint64_t> seed = {});
  virtual ~VectorIndex();

  // Takes the record's old vectors out, then puts its new ones in (either
  // list may be absent). NONE and NULL values are skipped; a vector of the
  // wrong length fails with InvalidVectorDimension, values before it stay.
  [[nodiscard]] virtual EngineResult<void> update(const sql::Thing& rid,
                                                  const std::optional<std::vector<sql::Value>>& old_values,
                                                  const std::optional<std::vector<sql::Value>>& new_values) = 0;
  // Fails as `update` would on the first value that is not a vector of the
  // index's dimension; changes nothing.
  [[nodiscard]] virtual EngineResult<void> validate(const std::vector<sql::Value>& values) = 0;
  // The k records nearest to `query`, ascending distance; records sharing a
  // vector come in the order they were indexed. `ef` is the HNSW search
  // breadth (ignored by an M-tree). Fails with InvalidVectorDimension before
  // searching when the query's length differs from the dimension.
  [[nodiscard]] virtual EngineResult<std::deque<KnnHit>> knn_search(std::span<const sql::Number> query, size_t k,
                                                                    size_t ef,
                                                                    const VectorConditionChecker& checker) = 0;
  // As knn_search, serving and keeping the verdicts of `shared` where the
  // index keeps them (by default it does not).
  [[nodiscard]] virtual EngineResult<std::deque<KnnHit>> knn_search_shared(std::span<const sql::Number> query, size_t k,
                                                                           size_t ef,
                                                                           const VectorConditionChecker& checker,
                                                                           const SharedVerdicts& shared);
  // The record's document id, if indexed.
  [[nodiscard]] virtual std::optional<DocId> doc_id(const sql::Thing& rid) = 0;
  [[nodiscard]] virtual size_t vector_count() = 0;

 protected:
  VectorIndex() = default;
};

// How many searches so far took at least one verdict an earlier search
// kept (for tests).
[[nodiscard]] uint64_t shared_verdict_searches();

// The HNSW and M-tree branches of the per-document index update.
// The change is written through the context's transaction at once
// (conversion and dimension errors fail the statement; values before the
// faulty one stay in the transaction), so a cancelled transaction leaves no
// vector, record or document id behind.
[[nodiscard]] EngineResult<void> index_vector(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                              const sql::DefineIndexStatement& ix,
                                              std::optional<std::vector<sql::Value>> old_values,
                                              std::optional<std::vector<sql::Value>> new_values,
                                              const sql::Thing& rid);

// Refuses HNSW parameters no graph can work with (M, M0 or EFC of 0, a level
// factor that is negative or not finite, as the default 1/ln M is for M 1)
// with "The HNSW index parameters cannot work: ...". DEFINE INDEX asks it, so
// a definition that stands always accepts writes.
[[nodiscard]] EngineResult<void> check_hnsw_params(const sql::HnswParams& p);
// The same for the M-tree ("The M-tree index parameters cannot work: ..."):
// a CAPACITY below 2 (no node could split) and a DOC_IDS_ORDER the
// document-id tree cannot be made with.
[[nodiscard]] EngineResult<void> check_mtree_params(const sql::MTreeParams& p);

// ANALYZE of an M-tree index: {doc_ids: the statistics of its document-id
// tree}. Other kinds fail with FeatureNotYetImplemented.
[[nodiscard]] EngineResult<sql::Value> analyze_index(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                     const sql::DefineIndexStatement& ix);

// Drops the shared indexes under a namespace, database, table or index name
// (an empty name matches every name at that level and below).
void forget_index(const dbs::FrozenContext& ctx, std::string_view ns, std::string_view db = {},
                  std::string_view tb = {}, std::string_view ix = {});
// The same by the datastore's index stores, for work that runs after the
// statement's context is gone (an after-commit hook must not hold it).
void forget_index(const kvs::IndexStoreRegistry* owner, std::string_view ns, std::string_view db = {},
                  std::string_view tb = {}, std::string_view ix = {});

}  // namespace qlr::engine::idx::vec
