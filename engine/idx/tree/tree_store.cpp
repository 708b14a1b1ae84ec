// Tree stores, tree caches and the per-transaction handling of successor
// caches.
#include "engine/idx/tree/tree_store.h"

#include <algorithm>
#include <functional>

#include "engine/idx/tree/lru.h"
#include "engine/key/index_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "platform/trace.h"

namespace qlr::engine::idx::tree {

namespace {

EngineError unreachable(const char* label) {
  return EngineError::make(ErrorCode::Unreachable, std::string("engine/idx/tree/tree_store.cpp: ") + label);
}

std::string key_text(const std::vector<uint8_t>& k) { return std::string(k.begin(), k.end()); }

}  // namespace

// ---- Families ------------------------------------------------------------------

EngineResult<std::vector<uint8_t>> TreeKeyFamily::node_key(TreeNodeId id) const {
  switch (kind) {
    case Kind::DocIdTree:
      return prefix->new_bd_key(id);
    case Kind::DocLengthTree:
      return prefix->new_bl_key(id);
    case Kind::PostingTree:
      return prefix->new_bp_key(id);
    case Kind::TermTree:
      return prefix->new_bt_key(id);
    case Kind::VectorTree:
      return prefix->new_vm_key(id);
    case Kind::Bare:
      break;
  }
  std::vector<uint8_t> k(8);
  for (int i = 0; i < 8; ++i) k[i] = static_cast<uint8_t>(id >> (56 - 8 * i));
  return k;
}

EngineResult<StoredNode> load_node(const TreeKeyFamily& family, kvs::KvTransaction& tx, TreeNodeId id) {
  auto key = QLR_TRY(family.node_key(id));
  auto val = QLR_TRY(tx.get(key));
  if (!val) return std::unexpected(EngineError::make(ErrorCode::CorruptedIndex, "TreeStore::load"));
  auto size = static_cast<uint32_t>(val->size());
  auto node = QLR_TRY(BTreeNode::decode(family.keys_kind(), *val));
  return StoredNode{std::move(node), id, std::move(key), size};
}

// ---- TreeCache -------------------------------------------------------------------

TreeCache::TreeCache(uint64_t generation, std::vector<uint8_t> cache_key, TreeKeyFamily family, uint32_t size)
    : generation_(generation), cache_key_(std::move(cache_key)), family_(std::move(family)), size_(size) {
  if (size_ > 0) lru_ = std::make_unique<ShardedLru<SharedNode>>(size_);
}

TreeCache::~TreeCache() = default;

// Cached nodes are created non-const: a write store may move out a node
// that only it still holds (TreeStore::get_node_mut).
EngineResult<SharedNode> TreeCache::get_node(kvs::KvTransaction& tx, TreeNodeId id) {
  if (lru_) {
    if (auto hit = lru_->get(id)) return *hit;
    auto node = std::make_shared<StoredNode>(QLR_TRY(load_node(family_, tx, id)));
    lru_->insert(id, node);
    return SharedNode(node);
  }
  {
    std::lock_guard<std::mutex> g(full_mutex_);
    auto it = full_.find(id);
    if (it != full_.end()) return it->second;
  }
  // Two racing misses both load; the entries hold equal nodes.
  auto node = std::make_shared<StoredNode>(QLR_TRY(load_node(family_, tx, id)));
  std::lock_guard<std::mutex> g(full_mutex_);
  auto [it, fresh] = full_.try_emplace(id, node);
  return it->second;
}

void TreeCache::put_node(SharedNode node) {
  TreeNodeId id = node->id;
  if (lru_) {
    lru_->insert(id, std::move(node));
    return;
  }
  std::lock_guard<std::mutex> g(full_mutex_);
  full_[id] = std::move(node);
}

void TreeCache::forget_node(TreeNodeId id) {
  if (lru_) {
    lru_->remove(id);
    return;
  }
  std::lock_guard<std::mutex> g(full_mutex_);
  full_.erase(id);
}

bool TreeCache::holds(TreeNodeId id) {
  if (lru_) return lru_->get(id).has_value();
  std::lock_guard<std::mutex> g(full_mutex_);
  return full_.contains(id);
}

SharedTreeCache TreeCache::successor(const std::unordered_set<TreeNodeId>& updated,
                                     const std::unordered_map<TreeNodeId, std::vector<uint8_t>>& removed,
                                     std::optional<uint64_t> generation) {
  auto next = std::make_shared<TreeCache>(generation.value_or(generation_ + 1), cache_key_, family_, 0);
  next->size_ = size_;
  auto keep = [&](uint64_t id) { return !updated.contains(id) && !removed.contains(id); };
  if (lru_) {
    next->lru_ = lru_->duplicate(keep);
  } else {
    std::lock_guard<std::mutex> g(full_mutex_);
    for (const auto& [id, n] : full_)
      if (keep(id)) next->full_.emplace(id, n);
  }
  return next;
}

SharedTreeCache TreeCache::copy() {
  auto same = std::make_shared<TreeCache>(generation_, cache_key_, family_, 0);
  same->size_ = size_;
  if (lru_) {
    same->lru_ = lru_->duplicate([](uint64_t) { return true; });
  } else {
    std::lock_guard<std::mutex> g(full_mutex_);
    same->full_ = full_;
  }
  return same;
}

// ---- TreeCaches --------------------------------------------------------------------

EngineResult<SharedTreeCache> TreeCaches::get_cache(uint64_t generation, const TreeKeyFamily& family,
                                                    uint32_t cache_size) {
  QLR_EVENT(platform::trace::Level::debug, "veldrindb_core::idx::trees::store::cache",
            "get_cache " + std::to_string(generation));
  auto key = QLR_TRY(family.node_key(0));
  std::lock_guard<std::mutex> g(mutex_);
  auto& slot = map_[key_text(key)];
  if (slot && slot->generation() == generation) return slot;
  auto fresh = std::make_shared<TreeCache>(generation, key, family, cache_size);
  if (!slot || slot->generation() < generation) slot = fresh;
  return fresh;
}

SharedTreeCache TreeCaches::held(const std::vector<uint8_t>& key, uint64_t generation) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = map_.find(key_text(key));
  if (it == map_.end() || !it->second || it->second->generation() != generation) return nullptr;
  return it->second;
}

void TreeCaches::put_if_newer(SharedTreeCache cache) {
  std::lock_guard<std::mutex> g(mutex_);
  auto& slot = map_[key_text(cache->cache_key())];
  if (!slot || slot->generation() < cache->generation()) slot = std::move(cache);
}

// ---- Registry and per-transaction caches ------------------------------------------

IndexStores& index_stores(kvs::IndexStoreRegistry& registry) {
  std::call_once(registry.once, [&] { registry.slot = std::make_shared<IndexStores>(); });
  return *static_cast<IndexStores*>(registry.slot.get());
}

namespace {

// The caches one transaction works with, by cache key: copies of committed
// caches and successors of its own finishes (marked for publishing).
struct TxCaches {
  struct Entry {
    SharedTreeCache cache;
    bool publish = false;
  };
  std::unordered_map<std::string, Entry> map;
  bool hooked = false;
  bool joined = false;  // restored with the transaction's savepoints
};

kvs::TreeCacheMap& tx_slot(kvs::KvTransaction& tx, KeysKind kind) {
  return kind == KeysKind::Fst ? *tx.tree_caches().btree_fst : *tx.tree_caches().btree_trie;
}

TxCaches& tx_caches(kvs::TreeCacheMap& slot) {
  if (!slot.slot) slot.slot = std::make_shared<TxCaches>();
  return *static_cast<TxCaches*>(slot.slot.get());
}

// A savepoint rolled back takes the generations its finishes wrote out of
// the store: the caches of those generations go with them, or a later
// finish of the same generation number would meet (and publish) caches
// of nodes that were never committed. Called without the slot's lock.
void join_save_points(kvs::KvTransaction& tx, const std::shared_ptr<kvs::TreeCacheMap>& slot) {
  {
    std::lock_guard<std::mutex> g(slot->mutex);
    TxCaches& mine = tx_caches(*slot);
    if (mine.joined) return;
    mine.joined = true;
  }
  tx.join_save_points([slot]() -> std::function<void()> {
    std::unordered_map<std::string, TxCaches::Entry> kept;
    {
      std::lock_guard<std::mutex> g(slot->mutex);
      kept = tx_caches(*slot).map;
    }
    return [slot, kept = std::move(kept)] {
      std::lock_guard<std::mutex> g(slot->mutex);
      tx_caches(*slot).map = kept;
    };
  });
}

const std::shared_ptr<kvs::TreeCacheMap>& tx_slot_handle(kvs::KvTransaction& tx, KeysKind kind) {
  return kind == KeysKind::Fst ? tx.tree_caches().btree_fst : tx.tree_caches().btree_trie;
}

TreeCaches* shared_caches(kvs::IndexStoreRegistry* registry, KeysKind kind) {
  if (!registry) return nullptr;
  IndexStores& s = index_stores(*registry);
  return kind == KeysKind::Fst ? &s.btree_fst : &s.btree_trie;
}

}  // namespace

EngineResult<SharedTreeCache> open_tree_cache(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry,
                                              const TreeKeyFamily& family, uint64_t generation, uint32_t cache_size) {
  auto key = QLR_TRY(family.node_key(0));
  TreeCaches* shared = shared_caches(registry, family.keys_kind());
  if (!tx.write()) {
    if (shared) return shared->get_cache(generation, family, cache_size);
    return std::make_shared<TreeCache>(generation, key, family, cache_size);
  }
  join_save_points(tx, tx_slot_handle(tx, family.keys_kind()));
  kvs::TreeCacheMap& slot = tx_slot(tx, family.keys_kind());
  std::lock_guard<std::mutex> g(slot.mutex);
  TxCaches& mine = tx_caches(slot);
  auto& e = mine.map[key_text(key)];
  if (e.cache && e.cache->generation() == generation) return e.cache;
  SharedTreeCache base = shared ? shared->held(key, generation) : nullptr;
  e.cache = base ? base->copy() : std::make_shared<TreeCache>(generation, key, family, cache_size);
  e.publish = false;
  return e.cache;
}

void publish_tree_cache(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry, SharedTreeCache cache) {
  KeysKind kind = cache->family().keys_kind();
  join_save_points(tx, tx_slot_handle(tx, kind));
  kvs::TreeCacheMap& slot = tx_slot(tx, kind);
  bool hook = false;
  {
    std::lock_guard<std::mutex> g(slot.mutex);
    TxCaches& mine = tx_caches(slot);
    auto& e = mine.map[key_text(cache->cache_key())];
    e.cache = std::move(cache);
    e.publish = true;
    hook = !mine.hooked;
    mine.hooked = true;
  }
  TreeCaches* shared = shared_caches(registry, kind);
  if (!hook || !shared) return;
  // The successors reach other transactions only once this one committed;
  // a cancelled transaction takes them away with it.
  std::weak_ptr<void> weak = slot.slot;
  std::shared_ptr<void> keep = registry->slot;  // the datastore's stores outlive the hook
  tx.after_commit([weak, shared, keep] {
    auto held = weak.lock();
    if (!held) return;
    auto* mine = static_cast<TxCaches*>(held.get());
    for (auto& [k, e] : mine->map)
      if (e.publish) shared->put_if_newer(e.cache);
  });
}

// ---- TreeStore -------------------------------------------------------------------------

TreeStore::TreeStore(TreeKeyFamily family, SharedTreeCache cache, bool write)
    : family_(std::move(family)), cache_(std::move(cache)), write_(write) {}

TreeStore::~TreeStore() {
  if (!write_) return;
  if (!updated_.empty()) {
    std::string ids;
    for (auto id : updated_) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    QLR_EVENT(platform::trace::Level::warn, "veldrindb_core::idx::trees::store",
              "TreeWrite::finish not called?: updated not empty: {" + ids + "}");
  }
  if (!removed_.empty()) {
    std::string ids;
    for (const auto& [id, k] : removed_) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    QLR_EVENT(platform::trace::Level::warn, "veldrindb_core::idx::trees::store",
              "TreeWrite::finish not called?: removed not empty: {" + ids + "}");
  }
}

EngineResult<SharedNode> TreeStore::get_node(kvs::KvTransaction& tx, TreeNodeId id) {
  if (write_) return std::unexpected(unreachable("TreeStore::get_node"));
  return cache_->get_node(tx, id);
}

EngineResult<StoredNode> TreeStore::get_node_mut(kvs::KvTransaction& tx, TreeNodeId id) {
  if (!write_) return std::unexpected(unreachable("TreeStore::get_node_mut"));
  taken_out_.insert(id);
  if (removed_.contains(id)) return std::unexpected(unreachable("TreeTransactionWrite::get_node_mut"));
  if (auto it = held_.find(id); it != held_.end()) {
    StoredNode n = std::move(it->second);
    held_.erase(it);
    return n;
  }
  SharedNode shared;
  if (auto it = peeked_.find(id); it != peeked_.end()) {
    shared = std::move(it->second);
    peeked_.erase(it);
  } else {
    shared = QLR_TRY(cache_->get_node(tx, id));
  }
  // A node taken out is about to change, and the next generation's cache
  // will not hold this version: when nothing else holds it, it is moved
  // out rather than copied. The cache reloads it if it comes back unchanged.
  cache_->forget_node(id);
  if (shared.use_count() == 1) return std::move(const_cast<StoredNode&>(*shared));
  return StoredNode(*shared);
}

EngineResult<const StoredNode*> TreeStore::peek_node(kvs::KvTransaction& tx, TreeNodeId id) {
  if (!write_) return std::unexpected(unreachable("TreeStore::peek_node"));
  if (removed_.contains(id)) return std::unexpected(unreachable("TreeTransactionWrite::get_node_mut"));
  if (auto it = held_.find(id); it != held_.end()) return &it->second;
  if (auto it = peeked_.find(id); it != peeked_.end()) return it->second.get();
  SharedNode shared = QLR_TRY(cache_->get_node(tx, id));
  const StoredNode* at = shared.get();
  peeked_.insert_or_assign(id, std::move(shared));
  return at;
}

EngineResult<StoredNode> TreeStore::new_node(TreeNodeId id, BTreeNode node) {
  if (!write_) return std::unexpected(unreachable("TreeStore::new_node"));
  taken_out_.insert(id);
  auto key = QLR_TRY(family_.node_key(id));
  return StoredNode{std::move(node), id, std::move(key), 0};
}

EngineResult<void> TreeStore::set_node(StoredNode node, bool updated) {
  if (!write_) return std::unexpected(unreachable("TreeStore::set_node"));
  TreeNodeId id = node.id;
  taken_out_.erase(id);
  if (updated) {
    updated_.insert(id);
    ++changes_;
  }
  if (removed_.contains(id)) return std::unexpected(unreachable("TreeTransactionWrite::set_node(2)"));
  held_.insert_or_assign(id, std::move(node));
  return {};
}

EngineResult<void> TreeStore::remove_node(TreeNodeId id, std::vector<uint8_t> key) {
  if (!write_) return std::unexpected(unreachable("TreeStore::remove_node"));
  if (held_.contains(id)) return std::unexpected(unreachable("TreeTransactionWrite::remove_node"));
  taken_out_.erase(id);
  updated_.erase(id);
  removed_.insert_or_assign(id, std::move(key));
  ++changes_;
  return {};
}

void TreeStore::discard() {
  held_.clear();
  updated_.clear();
  removed_.clear();
  taken_out_.clear();
  peeked_.clear();
}

EngineResult<SharedTreeCache> TreeStore::finish(kvs::KvTransaction& tx, std::optional<uint64_t> generation) {
  if (!write_) return SharedTreeCache();
  peeked_.clear();
  if (!taken_out_.empty()) return std::unexpected(unreachable("TreeTransactionWrite::finish(1)"));
  if (updated_.empty() && removed_.empty()) return SharedTreeCache();
  SharedTreeCache next = cache_->successor(updated_, removed_, generation);
  std::unordered_set<TreeNodeId> updated;
  updated.swap(updated_);
  // Nodes are written in id order so that the write sequence is reproducible.
  std::vector<TreeNodeId> ids(updated.begin(), updated.end());
  std::sort(ids.begin(), ids.end());
  for (TreeNodeId id : ids) {
    auto it = held_.find(id);
    if (it == held_.end()) return std::unexpected(unreachable("TreeTransactionWrite::finish(2)"));
    StoredNode n = std::move(it->second);
    held_.erase(it);
    n.node.keys.to_map();
    auto bytes = QLR_TRY(n.node.encode());
    n.size = static_cast<uint32_t>(bytes.size());
    QLR_TRY_VOID(tx.set(n.key, std::move(bytes)));
    next->put_node(std::make_shared<StoredNode>(std::move(n)));
  }
  std::unordered_map<TreeNodeId, std::vector<uint8_t>> removed;
  removed.swap(removed_);
  for (auto& [id, key] : removed) {
    QLR_TRY_VOID(tx.del(key));
    next->forget_node(id);
  }
  // Nodes that were only read hold their stored version: they go back to
  // the cache they were taken from, so the next user does not reload them.
  // A node never written (size 0) is not stored and stays out.
  for (auto& [id, n] : held_)
    if (n.size > 0) next->put_node(std::make_shared<StoredNode>(std::move(n)));
  held_.clear();
  return next;
}

}  // namespace qlr::engine::idx::tree
