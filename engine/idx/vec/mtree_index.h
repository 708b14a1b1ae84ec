// The stored M-tree index of one definition: the tree's state ("!vm"), its
// nodes ("!vm" + id) and its document ids (a document-id B-tree) are read
// and written through the statement's transaction, so an index survives a
// restart and a cancelled transaction leaves it as it was. Decoded nodes go
// through the datastore's tree caches (MTREE_CACHE nodes, 0 for all):
// read-only transactions share those of the committed generation, a write
// transaction keeps its own until it commits.
// Internal to engine/idx/vec: callers go through vec_index.h.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/idx/vec/mtree_tree.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/sql/syntax/index_kind.h"

namespace qlr::engine::key {
class IndexKeyPrefix;
}
namespace qlr::engine::kvs {
class KvTransaction;
}
namespace qlr::engine::idx::ft {
class DocIds;
}

namespace qlr::engine::idx::vec {

class StoredMTree : public std::enable_shared_from_this<StoredMTree> {
 public:
  using Tx = std::shared_ptr<kvs::KvTransaction>;

  // Refuses a capacity below 2 (no node could split).
  [[nodiscard]] static EngineResult<std::shared_ptr<StoredMTree>> make(std::string ns, std::string db,
                                                                       const sql::DefineIndexStatement& ix);

  [[nodiscard]] EngineResult<void> update(const dbs::FrozenContext& ctx, const Tx& tx, const sql::Thing& rid,
                                          const std::optional<std::vector<sql::Value>>& old_values,
                                          const std::optional<std::vector<sql::Value>>& new_values);
  [[nodiscard]] EngineResult<void> validate(const std::vector<sql::Value>& values) const;
  [[nodiscard]] EngineResult<std::deque<KnnHit>> knn_search(const dbs::FrozenContext& ctx, const Tx& tx,
                                                            std::span<const sql::Number> query, size_t k,
                                                            const VectorConditionChecker& checker);
  // `open` keeps the document-id map opened for `tx` between calls (drop it
  // once the transaction changes the index).
  [[nodiscard]] EngineResult<std::optional<DocId>> doc_id(const dbs::FrozenContext& ctx, const Tx& tx,
                                                          const sql::Thing& rid,
                                                          std::unique_ptr<ft::DocIds>* open = nullptr);
  // Distinct vectors held (walks the tree).
  [[nodiscard]] EngineResult<size_t> vector_count(const Tx& tx);
  // {doc_ids: the document-id tree's statistics}.
  [[nodiscard]] EngineResult<sql::Value> statistics(const dbs::FrozenContext& ctx, const Tx& tx);
  // The stored state and the tree's own check, for tests.
  [[nodiscard]] EngineResult<MState> state(const Tx& tx);
  [[nodiscard]] EngineResult<MTreeOps::Check> check(const Tx& tx);

 private:
  StoredMTree() = default;
  EngineResult<MState> read_state(kvs::KvTransaction& tx) const;
  EngineResult<Vector> to_vector(const sql::Value& v) const;

  std::shared_ptr<const key::IndexKeyPrefix> prefix_;
  sql::MTreeParams p_;
  std::vector<uint8_t> state_key_;
};

}  // namespace qlr::engine::idx::vec
