/*
 * Runs a vector index's tree inside one transaction. An operation reads the state record, opens a
 * node cache at the state's generation and lays a KvNodeStore over it for MTreeOps to work on.
 * Changed nodes gather in that store until finish writes them; update then stores the state under
 * the next generation and publishes the matching cache. The tree knows documents by number only,
 * so ft::DocIds translates record ids to numbers on the way in and back to records for the hits of
 * a search.
 */
#include "engine/idx/vec/mtree_index.h"

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/idx/ft/stores.h"
#include "engine/idx/tree/tree_cache_impl.h"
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

using MTreeCache = tree::TreeCacheOf<MNode>;

tree::TreeKeyFamily mt_family(const std::shared_ptr<const key::IndexKeyPrefix>& prefix) {
  return tree::TreeKeyFamily{tree::TreeKeyFamily::Kind::VectorTree, prefix};
}

// Null without a registry; the transaction's own caches are passed separately.
tree::TreeCachesOf<MNode>* mt_shared_caches(kvs::IndexStoreRegistry* registry) {
  return registry ? &tree::index_stores(*registry).mtree : nullptr;
}

// The cache an operation of `tx` reads the tree's nodes through, at the
// generation of the state it sees. Writers never start from the
// datastore's cache: a tree made anew under the same keys meets the
// generations of its earlier life again, and what a writer takes for the
// stored nodes is written back.
EngineResult<std::shared_ptr<MTreeCache>> mt_open_cache(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry,
                                                        const tree::TreeKeyFamily& family, uint64_t generation,
                                                        uint32_t cache_size) {
  return tree::open_tx_cache<MNode>(tx, tx.tree_caches().mtree, mt_shared_caches(registry), family, generation,
                                    cache_size, false);
}

// The nodes of one operation: changes stay here until finish() writes them
// into the transaction; reads of unchanged nodes go through the cache.
class KvNodeStore final : public MNodeStore {
 public:
  KvNodeStore(kvs::KvTransaction& tx, tree::TreeKeyFamily family, std::shared_ptr<MTreeCache> cache)
      : tx_(tx), family_(std::move(family)), cache_(std::move(cache)) {}

  EngineResult<std::shared_ptr<const MNode>> get(MNodeId id) override {
    // A removed id fails here instead of falling through to the cache, which may still hold the
    // node as it was before this operation.
    if (removed_.contains(id))
      return std::unexpected(EngineError::make(ErrorCode::Unreachable, "TreeStore::get_node: removed node"));
    // Changed nodes hide the cached ones, so the tree reads its own writes.
    if (auto it = dirty_.find(id); it != dirty_.end()) return it->second;
    return cache_->get_node(tx_, id);
  }

  EngineResult<void> put(MNodeId id, MNode n) override {
    // Putting an id cancels its removal, and remove drops a pending put, so no id is in both sets
    // and finish never writes and deletes the same key.
    removed_.erase(id);
    // A new node object is made for each put, so a caller still holding the pointer from an
    // earlier get keeps the older node unchanged.
    dirty_[id] = std::make_shared<MNode>(std::move(n));
    return {};
  }

  EngineResult<void> remove(MNodeId id) override {
    dirty_.erase(id);
    // Recorded even for a node that was only put in this operation; finish then issues a delete
    // for its key as well.
    removed_.insert(id);
    return {};
  }

  // Writes the changed nodes (in id order) and deletes the removed ones;
  // the cache of `generation` holding the new versions when anything
  // changed, else none.
  EngineResult<std::shared_ptr<MTreeCache>> finish(uint64_t generation) {
    // Null tells update that no node changed, so the generation and the stored state stay as they
    // are.
    if (dirty_.empty() && removed_.empty()) return nullptr;
    std::unordered_set<tree::TreeNodeId> updated;
    for (const auto& [id, n] : dirty_) {
      QLR_TRY_VOID(tx_.set(QLR_TRY(family_.node_key(id)), encode_mnode(*n)));
      updated.insert(id);
    }
    std::unordered_map<tree::TreeNodeId, std::vector<uint8_t>> removed;
    for (MNodeId id : removed_) {
      auto key = QLR_TRY(family_.node_key(id));
      QLR_TRY_VOID(tx_.del(key));
      removed.emplace(id, std::move(key));
    }
    // The next cache is derived from the current one, which is told which ids were rewritten and
    // which are gone; the new versions are added below.
    auto next = cache_->successor(updated, removed, generation, tx_.shortcuts().on(dbs::Shortcut::Caches));
    // Readers of the next generation measure the written nodes as they do
    // nodes read from the store.
    for (auto& [id, n] : dirty_) {
      // Packing comes after the encoding above, so the stored bytes are made from the node as the
      // tree left it.
      pack_lanes(*n);
      next->put_node(id, std::move(n));
    }
    // The moves above left null pointers in the map, which get would otherwise hand out.
    dirty_.clear();
    removed_.clear();
    return next;
  }

 private:
  kvs::KvTransaction& tx_;
  tree::TreeKeyFamily family_;
  std::shared_ptr<MTreeCache> cache_;
  std::map<MNodeId, std::shared_ptr<MNode>> dirty_;
  std::set<MNodeId> removed_;
};

// The encoded record id is the key under which the document-id map knows a record.
EngineResult<std::vector<uint8_t>> mt_record_key(const sql::Thing& rid) {
  auto r = sql::encode_stored_record(rid);
  if (!r) return std::unexpected(sql::to_engine(r.error()));
  return std::move(*r);
}

}  // namespace

}  // namespace qlr::engine::idx::vec

namespace qlr::engine::idx::tree {

// Loads one node for the tree caches by its key. A key without a value is reported as a corrupted
// index, not taken for an empty node.
template <>
EngineResult<vec::MNode> load_tree_node<vec::MNode>(const TreeKeyFamily& family, kvs::KvTransaction& tx,
                                                    TreeNodeId id) {
  auto key = QLR_TRY(family.node_key(id));
  auto bytes = QLR_TRY(tx.get(key));
  if (!bytes) return std::unexpected(EngineError::make(ErrorCode::CorruptedIndex, "TreeStore::load"));
  return vec::decode_mnode(*bytes);
}

template class TreeCacheOf<vec::MNode>;
template class TreeCachesOf<vec::MNode>;

}  // namespace qlr::engine::idx::tree

namespace qlr::engine::idx::vec {

EngineResult<std::shared_ptr<StoredMTree>> StoredMTree::make(std::string ns, std::string db,
                                                             const sql::DefineIndexStatement& ix) {
  const auto& p = ix.index.mtree;
  QLR_TRY_VOID(check_mtree_params(p));
  std::shared_ptr<StoredMTree> t(new StoredMTree());
  t->prefix_ = key::IndexKeyPrefix::make(std::move(ns), std::move(db), ix.what, ix.name);
  t->p_ = p;
  // Without a node id the key names the state record; node keys carry the id.
  t->state_key_ = QLR_TRY(t->prefix_->new_vm_key(std::nullopt));
  return t;
}

// With no stored record the result is a fresh state with the defined capacity and no root, on
// which a search returns no hits. A stored state is returned as decoded, and the definition's
// capacity is not applied to it.
EngineResult<MState> StoredMTree::read_state(kvs::KvTransaction& tx) const {
  auto bytes = QLR_TRY(tx.get(state_key_));
  if (bytes) return decode_mstate(*bytes);
  MState s;
  s.capacity = p_.capacity;
  return s;
}

// Converts to the index's element type first, then checks the length: three numbers for an index
// of dimension 4 fail with current 3, expected 4.
EngineResult<Vector> StoredMTree::to_vector(const sql::Value& v) const {
  auto vec = QLR_TRY(vector_from_value(v, p_.vector_type));
  if (vector_len(vec) != p_.dimension) return std::unexpected(mt_dimension_error(vector_len(vec), p_.dimension));
  return vec;
}

// Only the errors matter here, the vectors are thrown away. Nullish values pass, as update skips
// them too.
EngineResult<void> StoredMTree::validate(const std::vector<sql::Value>& values) const {
  for (const auto& v : values)
    if (!v.is_nullish()) (void)QLR_TRY(to_vector(v));
  return {};
}

// Moves a record from its old values to its new ones, removing before inserting. Either side may
// be absent. An error returns at once, and changes to nodes still held in the store are then not
// written.
EngineResult<void> StoredMTree::update(const dbs::FrozenContext& ctx, const Tx& tx, const sql::Thing& rid,
                                       const std::optional<std::vector<sql::Value>>& old_values,
                                       const std::optional<std::vector<sql::Value>>& new_values) {
  ft::OpenCtx oc{tx.get(), ctx->index_caches().get(), true};
  auto doc_ids = QLR_TRY(ft::DocIds::open(oc, prefix_, p_.doc_ids_order, p_.doc_ids_cache));
  auto stored = QLR_TRY(tx->get(state_key_));
  // The state is read here and not through read_state because publishing the cache needs to know
  // whether a tree was stored before.
  const bool new_tree = !stored;
  MState state;
  state.capacity = p_.capacity;
  if (stored) state = QLR_TRY(decode_mstate(*stored));
  auto* registry = ctx->index_caches().get();
  const auto family = mt_family(prefix_);
  KvNodeStore store(*tx, family, QLR_TRY(mt_open_cache(*tx, registry, family, state.generation, p_.mtree_cache)));
  // The operations change `state` in place, so a new root is part of what is encoded at the end.
  MTreeOps tree(state, p_.distance, store);
  auto rk = QLR_TRY(mt_record_key(rid));
  if (old_values) {
    // A record without a document id has nothing in the tree to remove. The number returned still
    // names the record's entries there, though its mapping has just been removed.
    if (auto doc = QLR_TRY(doc_ids->remove_doc_id(*tx, rk))) {
      for (const auto& v : *old_values) {
        if (v.is_nullish()) continue;
        (void)QLR_TRY(tree.remove(QLR_TRY(to_vector(v)), *doc));
      }
    }
  }
  if (new_values) {
    // Resolved before the values are looked at, so a record whose new values are all nullish still
    // goes through the document-id map but adds no vector.
    auto doc = QLR_TRY(doc_ids->resolve_doc_id(*tx, rk));
    for (const auto& v : *new_values) {
      if (v.is_nullish()) continue;
      QLR_TRY_VOID(tree.insert(QLR_TRY(to_vector(v)), doc.id));
    }
  }
  // Runs whether or not a node changed, since document ids can change without the tree doing so.
  QLR_TRY_VOID(doc_ids->finish(oc));
  // The cache and the stored state must carry the same generation, because the next operation
  // opens its cache at the number it reads from the state: from generation 7, both become 8.
  if (auto next = QLR_TRY(store.finish(state.generation + 1))) {
    state.generation += 1;
    QLR_TRY_VOID(tx->set(state_key_, encode_mstate(state)));
    // mt_shared_caches gives a plain pointer into the registry's stores, so a share of the slot is
    // handed over along with it.
    std::shared_ptr<void> keep = registry ? registry->slot : nullptr;
    tree::publish_tx_cache<MNode>(*tx, tx->tree_caches().mtree, mt_shared_caches(registry), std::move(keep),
                                  std::move(next), true, new_tree);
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
  // The query has been checked by now, so a wrong length fails on an empty index too.
  if (!state.root) return out;
  ft::OpenCtx oc{tx.get(), ctx->index_caches().get(), false};
  auto doc_ids = QLR_TRY(ft::DocIds::open(oc, prefix_, p_.doc_ids_order, p_.doc_ids_cache));
  const auto family = mt_family(prefix_);
  KvNodeStore store(*tx, family,
                    QLR_TRY(mt_open_cache(*tx, ctx->index_caches().get(), family, state.generation, p_.mtree_cache)));
  MTreeOps tree(state, p_.distance, store);
  // Record ids met by the condition are kept for the hits.
  std::unordered_map<MDocId, std::optional<sql::Thing>> things;
  // Reads each document's record at most once; a missing record is remembered as an empty
  // optional. The returned pointer stays valid while the map grows, as an unordered_map does not
  // move its elements when it rehashes.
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
  // Without a checker the tree gets null, so no record is read during the walk, only those of the
  // documents found.
  auto nearest = QLR_TRY(tree.knn_search(q, k, checker ? &accept : nullptr));
  for (const auto& [d, distance] : nearest) {
    const auto* t = QLR_TRY(thing_of(d));
    // An empty record can turn up here only when there was no checker, since accept has already
    // refused such documents. The hits keep the order in which the tree returned them.
    if (*t) out.push_back(KnnHit{**t, distance});
  }
  return out;
}

EngineResult<std::optional<DocId>> StoredMTree::doc_id(const dbs::FrozenContext& ctx, const Tx& tx,
                                                       const sql::Thing& rid, std::unique_ptr<ft::DocIds>* open) {
  std::unique_ptr<ft::DocIds> local;
  // Refers to the caller's holder when one is given, else to a local one. An empty holder is
  // filled on the first call and used again on later ones, which skips opening the map.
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
  const auto family = mt_family(prefix_);
  auto key = QLR_TRY(family.node_key(0));
  // A new cache, private to this call, starts out empty, so the check sees the nodes as this
  // transaction reads them and not those a shared cache holds. Nothing is written, as finish is
  // not called.
  KvNodeStore store(*tx, family, std::make_shared<MTreeCache>(state.generation, std::move(key), family, 0));
  MTreeOps tree(state, p_.distance, store);
  return tree.check();
}

// Counts objects, not documents: two records with the same vector share one object and add 1.
EngineResult<size_t> StoredMTree::vector_count(const Tx& tx) { return QLR_TRY(check(tx)).objects; }

// Covers the document-id tree only; the vector tree is not walked.
EngineResult<sql::Value> StoredMTree::statistics(const dbs::FrozenContext& ctx, const Tx& tx) {
  ft::OpenCtx oc{tx.get(), ctx->index_caches().get(), false};
  auto doc_ids = QLR_TRY(ft::DocIds::open(oc, prefix_, p_.doc_ids_order, p_.doc_ids_cache));
  auto stats = QLR_TRY(doc_ids->statistics(*tx));
  sql::Object o;
  o.insert("doc_ids", stats.into_value());
  return sql::Value(std::move(o));
}

}  // namespace qlr::engine::idx::vec
