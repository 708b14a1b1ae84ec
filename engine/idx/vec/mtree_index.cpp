#include "engine/idx/vec/mtree_index.h"

#include <map>
#include <set>
#include <unordered_set>

#include "engine/idx/ft/stores.h"
#include "engine/key/index_keys.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/number.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::vec {
namespace {

EngineError mt_dimension_error(size_t current, size_t expected) {
  return EngineError::make(ErrorCode::InvalidVectorDimension, uint64_t(current), uint64_t(expected));
}

// The nodes of one operation: changes stay here until finish() writes them
// into the transaction; a read-only transaction of the committed generation
// reads through the shared cache.
class KvNodeStore final : public MNodeStore {
 public:
  KvNodeStore(kvs::KvTransaction& tx, const key::IndexKeyPrefix& prefix, StoredMTree::NodeCache* shared,
              uint64_t generation)
      : tx_(tx), prefix_(prefix), shared_(shared), generation_(generation) {}

  EngineResult<std::shared_ptr<const MNode>> get(MNodeId id) override {
    if (removed_.contains(id))
      return std::unexpected(EngineError::make(ErrorCode::Unreachable, "TreeStore::get_node: removed node"));
    if (auto it = dirty_.find(id); it != dirty_.end()) return it->second;
    if (auto it = local_.find(id); it != local_.end()) return it->second;
    if (shared_) {
      std::lock_guard lock(shared_->mu);
      if (shared_->generation == generation_)
        if (auto it = shared_->nodes.find(id); it != shared_->nodes.end()) return it->second;
    }
    auto key = QLR_TRY(prefix_.new_vm_key(id));
    auto bytes = QLR_TRY(tx_.get(key));
    if (!bytes) return std::unexpected(EngineError::make(ErrorCode::CorruptedIndex, "TreeStore::load"));
    auto node = std::make_shared<const MNode>(QLR_TRY(decode_mnode(*bytes)));
    local_.emplace(id, node);
    if (shared_) {
      std::lock_guard lock(shared_->mu);
      if (shared_->generation == generation_) shared_->nodes.emplace(id, node);
    }
    return node;
  }

  EngineResult<void> put(MNodeId id, MNode n) override {
    removed_.erase(id);
    dirty_[id] = std::make_shared<const MNode>(std::move(n));
    return {};
  }

  EngineResult<void> remove(MNodeId id) override {
    dirty_.erase(id);
    local_.erase(id);
    removed_.insert(id);
    return {};
  }

  // True when a node was written or deleted.
  EngineResult<bool> finish() {
    for (const auto& [id, n] : dirty_) QLR_TRY_VOID(tx_.set(QLR_TRY(prefix_.new_vm_key(id)), encode_mnode(*n)));
    for (MNodeId id : removed_) QLR_TRY_VOID(tx_.del(QLR_TRY(prefix_.new_vm_key(id))));
    return !dirty_.empty() || !removed_.empty();
  }

 private:
  kvs::KvTransaction& tx_;
  const key::IndexKeyPrefix& prefix_;
  StoredMTree::NodeCache* shared_;
  uint64_t generation_;
  std::map<MNodeId, std::shared_ptr<const MNode>> dirty_;
  std::set<MNodeId> removed_;
  std::unordered_map<MNodeId, std::shared_ptr<const MNode>> local_;
};

EngineResult<std::vector<uint8_t>> mt_record_key(const sql::Thing& rid) {
  auto r = sql::encode_stored_record(rid);
  if (!r) return std::unexpected(sql::to_engine(r.error()));
  return std::move(*r);
}

}  // namespace

EngineResult<std::shared_ptr<StoredMTree>> StoredMTree::make(std::string ns, std::string db,
                                                             const sql::DefineIndexStatement& ix) {
  const auto& p = ix.index.mtree;
  if (p.capacity < 2)
    return std::unexpected(
        EngineError::make(ErrorCode::Thrown, "The M-tree index parameters cannot work: CAPACITY must be at least 2"));
  std::shared_ptr<StoredMTree> t(new StoredMTree());
  t->prefix_ = key::IndexKeyPrefix::make(std::move(ns), std::move(db), ix.what, ix.name);
  t->p_ = p;
  t->state_key_ = QLR_TRY(t->prefix_->new_vm_key(std::nullopt));
  return t;
}

EngineResult<MState> StoredMTree::read_state(kvs::KvTransaction& tx) const {
  auto bytes = QLR_TRY(tx.get(state_key_));
  if (bytes) return decode_mstate(*bytes);
  MState s;
  s.capacity = p_.capacity;
  return s;
}

EngineResult<Vector> StoredMTree::to_vector(const sql::Value& v) const {
  auto vec = QLR_TRY(vector_from_value(v, p_.vector_type));
  if (vector_len(vec) != p_.dimension) return std::unexpected(mt_dimension_error(vector_len(vec), p_.dimension));
  return vec;
}

EngineResult<void> StoredMTree::validate(const std::vector<sql::Value>& values) const {
  for (const auto& v : values)
    if (!v.is_nullish()) (void)QLR_TRY(to_vector(v));
  return {};
}

EngineResult<void> StoredMTree::update(const dbs::FrozenContext& ctx, const Tx& tx, const sql::Thing& rid,
                                       const std::optional<std::vector<sql::Value>>& old_values,
                                       const std::optional<std::vector<sql::Value>>& new_values) {
  ft::OpenCtx oc{tx.get(), ctx->index_caches().get(), true};
  auto doc_ids = QLR_TRY(ft::DocIds::open(oc, prefix_, p_.doc_ids_order, p_.doc_ids_cache));
  MState state = QLR_TRY(read_state(*tx));
  KvNodeStore store(*tx, *prefix_, nullptr, state.generation);
  MTreeOps tree(state, p_.distance, store);
  auto rk = QLR_TRY(mt_record_key(rid));
  if (old_values) {
    if (auto doc = QLR_TRY(doc_ids->remove_doc_id(*tx, rk))) {
      for (const auto& v : *old_values) {
        if (v.is_nullish()) continue;
        (void)QLR_TRY(tree.remove(QLR_TRY(to_vector(v)), *doc));
      }
    }
  }
  if (new_values) {
    auto doc = QLR_TRY(doc_ids->resolve_doc_id(*tx, rk));
    for (const auto& v : *new_values) {
      if (v.is_nullish()) continue;
      QLR_TRY_VOID(tree.insert(QLR_TRY(to_vector(v)), doc.id));
    }
  }
  QLR_TRY_VOID(doc_ids->finish(oc));
  if (QLR_TRY(store.finish())) {
    state.generation += 1;
    QLR_TRY_VOID(tx->set(state_key_, encode_mstate(state)));
    // Readers share nodes by generation: once this one is committed, the
    // cache starts again from it (a rebuilt index reuses generations).
    tx->after_commit([self = shared_from_this(), g = state.generation] {
      std::lock_guard lock(self->cache_.mu);
      self->cache_.nodes.clear();
      self->cache_.generation = g;
    });
  }
  return {};
}

EngineResult<std::deque<KnnHit>> StoredMTree::knn_search(const dbs::FrozenContext& ctx, const Tx& tx,
                                                         std::span<const sql::Number> query, size_t k,
                                                         const VectorConditionChecker& checker) {
  auto q = QLR_TRY(vector_from_numbers(query, p_.vector_type));
  if (vector_len(q) != p_.dimension) return std::unexpected(mt_dimension_error(vector_len(q), p_.dimension));
  std::deque<KnnHit> out;
  MState state = QLR_TRY(read_state(*tx));
  if (!state.root) return out;
  ft::OpenCtx oc{tx.get(), ctx->index_caches().get(), false};
  auto doc_ids = QLR_TRY(ft::DocIds::open(oc, prefix_, p_.doc_ids_order, p_.doc_ids_cache));
  NodeCache* shared = nullptr;
  if (!tx->write()) {
    std::lock_guard lock(cache_.mu);
    if (state.generation > cache_.generation) {
      cache_.nodes.clear();
      cache_.generation = state.generation;
    }
    if (state.generation == cache_.generation) shared = &cache_;
  }
  KvNodeStore store(*tx, *prefix_, shared, state.generation);
  MTreeOps tree(state, p_.distance, store);
  // Record ids met by the condition are kept for the hits.
  std::unordered_map<MDocId, std::optional<sql::Thing>> things;
  auto thing_of = [&](MDocId d) -> EngineResult<const std::optional<sql::Thing>*> {
    if (auto it = things.find(d); it != things.end()) return &it->second;
    std::optional<sql::Thing> t;
    if (auto rk = QLR_TRY(doc_ids->get_record_key(*tx, d))) {
      auto decoded = sql::decode_stored_record<sql::Thing>(*rk);
      if (!decoded) return std::unexpected(sql::to_engine(decoded.error()));
      t = std::move(*decoded);
    }
    return &things.emplace(d, std::move(t)).first->second;
  };
  MAccept accept = [&](MDocId d) -> EngineResult<bool> {
    const auto* t = QLR_TRY(thing_of(d));
    if (!*t) return false;  // a document without a record never passes
    return checker(**t);
  };
  auto nearest = QLR_TRY(tree.knn_search(q, k, checker ? &accept : nullptr));
  for (const auto& [d, distance] : nearest) {
    const auto* t = QLR_TRY(thing_of(d));
    if (*t) out.push_back(KnnHit{**t, distance});
  }
  return out;
}

EngineResult<std::optional<DocId>> StoredMTree::doc_id(const dbs::FrozenContext& ctx, const Tx& tx,
                                                       const sql::Thing& rid, std::unique_ptr<ft::DocIds>* open) {
  std::unique_ptr<ft::DocIds> local;
  std::unique_ptr<ft::DocIds>& doc_ids = open ? *open : local;
  if (!doc_ids) {
    ft::OpenCtx oc{tx.get(), ctx->index_caches().get(), false};
    doc_ids = QLR_TRY(ft::DocIds::open(oc, prefix_, p_.doc_ids_order, p_.doc_ids_cache));
  }
  return doc_ids->get_doc_id(*tx, QLR_TRY(mt_record_key(rid)));
}

EngineResult<MState> StoredMTree::state(const Tx& tx) { return read_state(*tx); }

EngineResult<MTreeOps::Check> StoredMTree::check(const Tx& tx) {
  MState state = QLR_TRY(read_state(*tx));
  KvNodeStore store(*tx, *prefix_, nullptr, state.generation);
  MTreeOps tree(state, p_.distance, store);
  return tree.check();
}

EngineResult<size_t> StoredMTree::vector_count(const Tx& tx) { return QLR_TRY(check(tx)).objects; }

EngineResult<sql::Value> StoredMTree::statistics(const dbs::FrozenContext& ctx, const Tx& tx) {
  ft::OpenCtx oc{tx.get(), ctx->index_caches().get(), false};
  auto doc_ids = QLR_TRY(ft::DocIds::open(oc, prefix_, p_.doc_ids_order, p_.doc_ids_cache));
  auto stats = QLR_TRY(doc_ids->statistics(*tx));
  sql::Object o;
  o.insert("doc_ids", stats.into_value());
  return sql::Value(std::move(o));
}

}  // namespace qlr::engine::idx::vec
