// The members of the tree caches (tree_store.h) and the per-transaction
// handling of their successors, for each kind of node. Included only by
// the files that instantiate a kind: tree_store.cpp (B-tree nodes) and the
// M-tree's node store.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <functional>
#include <string>
#include <type_traits>

#include "engine/idx/tree/lru.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/key/index_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "platform/trace.h"

namespace qlr::engine::idx::tree {

namespace tree_cache_detail {

inline std::string key_text(const std::vector<uint8_t>& k) { return std::string(k.begin(), k.end()); }

// Other kinds of node spill when they give their weight in bytes by a
// tree_node_weight(node) found beside their type.
template <class Node>
inline constexpr bool kSpills = std::is_same_v<Node, StoredNode> || requires(const Node& n) {
  { tree_node_weight(n) } -> std::convertible_to<size_t>;
};

// The bytes a decoded node holds, for the spill budget; 0 keeps no spill.
template <class Node>
size_t node_weight(const Node& n) {
  if constexpr (std::is_same_v<Node, StoredNode>) {
    return sizeof(StoredNode) + n.node.keys.memory() + n.node.children.capacity() * sizeof(TreeNodeId) +
           n.key.capacity();
  } else if constexpr (kSpills<Node>) {
    return tree_node_weight(n);
  } else {
    return 0;
  }
}

inline bool family_matches(const TreeKeyFamily& f, std::string_view ns, std::string_view db, std::string_view tb,
                           std::string_view ix) {
  if (!f.prefix) return false;
  return (ns.empty() || f.prefix->ns() == ns) && (db.empty() || f.prefix->db() == db) &&
         (tb.empty() || f.prefix->tb() == tb) && (ix.empty() || f.prefix->ix() == ix);
}

// The test seam (set_tree_cache_seam): only a flag is looked at on the way.
inline std::atomic<bool> seam_set{false};
void run_seam();

}  // namespace tree_cache_detail

// ---- TreeCacheOf -----------------------------------------------------------------

template <class Node>
TreeCacheOf<Node>::TreeCacheOf(uint64_t generation, std::vector<uint8_t> cache_key, TreeKeyFamily family,
                               uint32_t size)
    : generation_(generation), cache_key_(std::move(cache_key)), family_(std::move(family)), size_(size) {
  if (size_ > 0) lru_ = std::make_unique<ShardedLru<Shared>>(size_);
  if (size_ > 0 && tree_cache_detail::kSpills<Node>) spill_ = std::make_unique<WeighedLru<Shared>>(kSpillBudget);
}

template <class Node>
TreeCacheOf<Node>::~TreeCacheOf() = default;

// Cached nodes are created non-const: a write store may move out a node
// that only it still holds (TreeStore::get_node_mut).
template <class Node>
EngineResult<typename TreeCacheOf<Node>::Shared> TreeCacheOf<Node>::get_node(kvs::KvTransaction& tx, TreeNodeId id) {
  if (lru_) {
    if (auto hit = lru_->get(id)) return *hit;
    if (spill_) {
      if (auto kept = spill_->get(id)) {
        lru_->insert(id, *kept);
        return *kept;
      }
    }
    auto node = std::make_shared<Node>(QLR_TRY(load_tree_node<Node>(family_, tx, id)));
    lru_->insert(id, node);
    if (spill_) spill_->insert(id, node, tree_cache_detail::node_weight(*node), false);
    return Shared(node);
  }
  std::unique_lock<std::mutex> g(full_mutex_);
  for (;;) {
    auto it = full_.find(id);
    if (it != full_.end()) return it->second;
    if (!full_loading_.contains(id)) break;
    full_loaded_.wait(g);
  }
  // The id stays reserved while it loads, outside the lock: a miss on it
  // meanwhile waits, so one id loads once. A failed load inserts nothing
  // and a waiter then tries the load itself.
  full_loading_.insert(id);
  g.unlock();
  auto loaded = load_tree_node<Node>(family_, tx, id);
  g.lock();
  full_loading_.erase(id);
  full_loaded_.notify_all();
  if (!loaded) return std::unexpected(std::move(loaded).error());
  auto [it, fresh] = full_.try_emplace(id, std::make_shared<Node>(std::move(*loaded)));
  return it->second;
}

template <class Node>
typename TreeCacheOf<Node>::Shared TreeCacheOf<Node>::find_node(TreeNodeId id) {
  if (lru_) {
    if (auto hit = lru_->get(id)) return *hit;
    if (spill_)
      if (auto kept = spill_->get(id)) return *kept;
    return nullptr;
  }
  std::lock_guard<std::mutex> g(full_mutex_);
  auto it = full_.find(id);
  return it == full_.end() ? nullptr : it->second;
}

template <class Node>
void TreeCacheOf<Node>::put_node(TreeNodeId id, Shared node) {
  if (lru_) {
    if (spill_) spill_->insert(id, node, tree_cache_detail::node_weight(*node));
    lru_->insert(id, std::move(node));
    return;
  }
  std::lock_guard<std::mutex> g(full_mutex_);
  full_[id] = std::move(node);
}

template <class Node>
void TreeCacheOf<Node>::forget_node(TreeNodeId id) {
  forget_node(id, nullptr);
}

template <class Node>
void TreeCacheOf<Node>::forget_node(TreeNodeId id, const WeighedLru<Shared>* walked) {
  if (lru_) {
    lru_->remove(id);
    // Frozen layers are the committed cache's too: they let go of the node
    // as it does, handing it over to the writer.
    if (spill_) spill_->remove(id, true, walked);
    return;
  }
  std::lock_guard<std::mutex> g(full_mutex_);
  full_.erase(id);
}

template <class Node>
void TreeCacheOf<Node>::forget_in_origin(TreeNodeId id, bool shared) {
  auto o = origin_.lock();
  if (!o) return;
  o->forget_node(id, spill_ && shared ? spill_->walked_for(id) : nullptr);
}

template <class Node>
bool TreeCacheOf<Node>::holds(TreeNodeId id) {
  if (lru_) return lru_->get(id).has_value();
  std::lock_guard<std::mutex> g(full_mutex_);
  return full_.contains(id);
}

template <class Node>
size_t TreeCacheOf<Node>::len() {
  if (lru_) return lru_->total();
  std::lock_guard<std::mutex> g(full_mutex_);
  return full_.size();
}

template <class Node>
size_t TreeCacheOf<Node>::spilled() {
  return spill_ ? spill_->len() : 0;
}

template <class Node>
size_t TreeCacheOf<Node>::spilled_bytes() {
  return spill_ ? spill_->used() : 0;
}

template <class Node>
std::shared_ptr<TreeCacheOf<Node>> TreeCacheOf<Node>::successor(
    const std::unordered_set<TreeNodeId>& updated, const std::unordered_map<TreeNodeId, std::vector<uint8_t>>& removed,
    std::optional<uint64_t> generation, bool shared) {
  auto next = std::make_shared<TreeCacheOf>(generation.value_or(generation_ + 1), cache_key_, family_, 0);
  next->size_ = size_;
  auto keep = [&](uint64_t id) { return !updated.contains(id) && !removed.contains(id); };
  if (lru_) {
    // What `keep` refuses, listed for shared copies only: copies filter.
    std::vector<uint64_t> dropped;
    if (shared) {
      dropped.assign(updated.begin(), updated.end());
      for (const auto& [id, key] : removed) dropped.push_back(id);
    }
    // A write transaction's own cache is let go once its successor is
    // made: the successor takes its LRU shards rather than sharing them,
    // which its first write to each would rebuild.
    next->lru_ = shared && writer_own_.load(std::memory_order_relaxed) ? lru_->hand_on(dropped)
                                                                       : lru_->duplicate(keep, dropped, shared);
    if (spill_) next->spill_ = spill_->duplicate(keep, dropped, shared);
  } else {
    std::lock_guard<std::mutex> g(full_mutex_);
    for (const auto& [id, n] : full_)
      if (keep(id)) next->full_.emplace(id, n);
  }
  return next;
}

template <class Node>
void TreeCacheOf<Node>::attach(std::shared_ptr<void> kept) {
  std::lock_guard<std::mutex> g(kept_mutex_);
  kept_ = std::move(kept);
}

template <class Node>
std::shared_ptr<void> TreeCacheOf<Node>::take() {
  std::lock_guard<std::mutex> g(kept_mutex_);
  return std::move(kept_);
}

template <class Node>
std::shared_ptr<TreeCacheOf<Node>> TreeCacheOf<Node>::copy(bool shared) {
  auto same = std::make_shared<TreeCacheOf>(generation_, cache_key_, family_, 0);
  same->size_ = size_;
  same->kept_ = take();
  if (lru_) {
    const auto all = [](uint64_t) { return true; };
    same->lru_ = lru_->duplicate(all, {}, shared);
    if (spill_) same->spill_ = spill_->duplicate(all, {}, shared);
  } else {
    std::lock_guard<std::mutex> g(full_mutex_);
    same->full_ = full_;
  }
  return same;
}

// ---- TreeCachesOf ------------------------------------------------------------------

template <class Node>
EngineResult<typename TreeCachesOf<Node>::Cache> TreeCachesOf<Node>::get_cache(uint64_t generation,
                                                                               const TreeKeyFamily& family,
                                                                               uint32_t cache_size, TreeLife life,
                                                                               const std::vector<uint8_t>* given) {
  QLR_EVENT(platform::trace::Level::debug, "veldrindb_core::idx::trees::store::cache",
            "get_cache " + std::to_string(generation));
  std::vector<uint8_t> made;
  if (!given) made = QLR_TRY(family.node_key(0));
  const std::vector<uint8_t>& key = given ? *given : made;
  std::lock_guard<std::mutex> g(mutex_);
  // A reader that may see an earlier life reads through a cache of its own.
  if (may_see_earlier_life(family, life))
    return std::make_shared<TreeCacheOf<Node>>(generation, key, family, cache_size);
  auto& slot = map_[tree_cache_detail::key_text(key)];
  if (slot && slot->generation() == generation) return slot;
  auto fresh = std::make_shared<TreeCacheOf<Node>>(generation, key, family, cache_size);
  if (!slot || slot->generation() < generation) slot = fresh;
  return fresh;
}

template <class Node>
typename TreeCachesOf<Node>::Cache TreeCachesOf<Node>::held(const std::vector<uint8_t>& key, uint64_t generation,
                                                            TreeLife life) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = map_.find(tree_cache_detail::key_text(key));
  if (it == map_.end() || !it->second || it->second->generation() != generation) return nullptr;
  if (may_see_earlier_life(it->second->family(), life)) return nullptr;
  return it->second;
}

template <class Node>
void TreeCachesOf<Node>::put_if_newer(Cache cache, TreeLife life) {
  cache->clear_writer_own();
  std::lock_guard<std::mutex> g(mutex_);
  if (may_see_earlier_life(cache->family(), life)) return;
  auto& slot = map_[tree_cache_detail::key_text(cache->cache_key())];
  if (!slot || slot->generation() < cache->generation()) slot = std::move(cache);
}

template <class Node>
void TreeCachesOf<Node>::put_committed(Cache cache, bool new_tree, TreeLife life) {
  cache->clear_writer_own();
  std::lock_guard<std::mutex> g(mutex_);
  if (may_see_earlier_life(cache->family(), life)) return;
  auto& slot = map_[tree_cache_detail::key_text(cache->cache_key())];
  if (!slot || new_tree || slot->generation() <= cache->generation()) slot = std::move(cache);
}

template <class Node>
bool TreeCachesOf<Node>::earlier_life_slow(const TreeKeyFamily& family, TreeLife life) const {
  if (life.at < forgotten_below_) return true;
  return std::any_of(clearings_.begin(), clearings_.end(), [&](const Clearing& c) {
    return c.by != life.by && (c.closed == 0 || life.at < c.closed) &&
           tree_cache_detail::family_matches(family, c.ns, c.db, c.tb, c.ix);
  });
}

template <class Node>
uint64_t TreeCachesOf<Node>::begin_clearing(std::string ns, std::string db, std::string tb, std::string ix,
                                            const void* by) {
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(map_, [&](const auto& e) {
    return e.second && tree_cache_detail::family_matches(e.second->family(), ns, db, tb, ix);
  });
  const uint64_t id = ++next_clearing_;
  clearings_.push_back(Clearing{std::move(ns), std::move(db), std::move(tb), std::move(ix), by, id});
  settled_at_ = UINT64_MAX;
  return id;
}

template <class Node>
bool TreeCachesOf<Node>::lives_may_differ(std::string_view ns, std::string_view db, std::string_view tb,
                                          std::string_view ix, uint64_t a, uint64_t b) {
  const uint64_t earlier = std::min(a, b);
  std::lock_guard<std::mutex> g(mutex_);
  if (earlier >= settled_at_) return false;
  if (earlier < forgotten_below_) return true;
  return std::any_of(clearings_.begin(), clearings_.end(), [&](const Clearing& c) {
    return (c.closed == 0 || earlier < c.closed) && (c.ns.empty() || c.ns == ns) && (c.db.empty() || c.db == db) &&
           (c.tb.empty() || c.tb == tb) && (c.ix.empty() || c.ix == ix);
  });
}

// Nothing of the earlier life can have come in while the clearing was
// open: only its own transaction installed, after its commit.
template <class Node>
void TreeCachesOf<Node>::end_clearing(uint64_t clearing, uint64_t at) {
  std::lock_guard<std::mutex> g(mutex_);
  size_t closed = 0;
  for (auto& c : clearings_) {
    if (c.id == clearing) c.closed = at;
    closed += c.closed != 0;
  }
  for (; closed > kKeptClearings; --closed) {
    auto oldest = clearings_.end();
    for (auto it = clearings_.begin(); it != clearings_.end(); ++it)
      if (it->closed != 0 && (oldest == clearings_.end() || it->closed < oldest->closed)) oldest = it;
    forgotten_below_ = std::max(forgotten_below_, oldest->closed);
    clearings_.erase(oldest);
  }
  settled_at_ = forgotten_below_;
  for (const auto& c : clearings_) settled_at_ = c.closed == 0 ? UINT64_MAX : std::max(settled_at_, c.closed);
}

// ---- Per-transaction caches --------------------------------------------------------

// The caches one transaction works with, by cache key: copies of committed
// caches and successors of its own finishes (marked for publishing).
template <class Node>
struct TxCachesOf {
  struct Entry {
    std::shared_ptr<TreeCacheOf<Node>> cache;
    bool publish = false;
    bool new_tree = false;  // some finish of this transaction made the tree anew
  };
  std::unordered_map<std::string, Entry> map;
  bool hooked = false;
  bool joined = false;  // restored with the transaction's savepoints
};

template <class Node>
TxCachesOf<Node>& tx_caches_of(kvs::TreeCacheMap& slot) {
  if (!slot.slot) slot.slot = std::make_shared<TxCachesOf<Node>>();
  return *static_cast<TxCachesOf<Node>*>(slot.slot.get());
}

// A savepoint rolled back takes the generations its finishes wrote out of
// the store: the caches of those generations go with them, or a later
// finish of the same generation number would meet (and publish) caches
// of nodes that were never committed. Called without the slot's lock.
template <class Node>
void join_tx_caches(kvs::KvTransaction& tx, const std::shared_ptr<kvs::TreeCacheMap>& slot) {
  {
    std::lock_guard<std::mutex> g(slot->mutex);
    auto& mine = tx_caches_of<Node>(*slot);
    if (mine.joined) return;
    mine.joined = true;
  }
  tx.join_save_points([slot]() -> std::function<void()> {
    std::unordered_map<std::string, typename TxCachesOf<Node>::Entry> kept;
    {
      std::lock_guard<std::mutex> g(slot->mutex);
      kept = tx_caches_of<Node>(*slot).map;
    }
    return [slot, kept = std::move(kept)] {
      std::lock_guard<std::mutex> g(slot->mutex);
      tx_caches_of<Node>(*slot).map = kept;
    };
  });
}

// The cache a transaction uses for a tree at a generation: a read
// transaction shares the datastore's; a write transaction its own, its
// last finish's successor when that has the generation, otherwise a copy
// of the datastore's cache of that generation (`copy_shared`) or an empty
// one.
template <class Node>
EngineResult<std::shared_ptr<TreeCacheOf<Node>>> open_tx_cache(kvs::KvTransaction& tx,
                                                               const std::shared_ptr<kvs::TreeCacheMap>& slot,
                                                               TreeCachesOf<Node>* shared, const TreeKeyFamily& family,
                                                               uint64_t generation, uint32_t cache_size,
                                                               bool copy_shared,
                                                               const std::vector<uint8_t>* given = nullptr) {
  std::vector<uint8_t> made;
  if (!given) made = QLR_TRY(family.node_key(0));
  const std::vector<uint8_t>& key = given ? *given : made;
  const TreeLife life{tx.tree_life(), &tx};
  if (!tx.write()) {
    if (shared) return shared->get_cache(generation, family, cache_size, life, &key);
    return std::make_shared<TreeCacheOf<Node>>(generation, key, family, cache_size);
  }
  join_tx_caches<Node>(tx, slot);
  std::lock_guard<std::mutex> g(slot->mutex);
  auto& mine = tx_caches_of<Node>(*slot);
  auto& e = mine.map[tree_cache_detail::key_text(key)];
  if (!e.cache || e.cache->generation() != generation) {
    auto base = shared && copy_shared ? shared->held(key, generation, life) : nullptr;
    e.cache = base ? base->copy(tx.shortcuts().on(dbs::Shortcut::Caches))
                   : std::make_shared<TreeCacheOf<Node>>(generation, key, family, cache_size);
    if (base) e.cache->set_origin(base);
    e.publish = false;
  }
  e.cache->set_writer_own();
  return e.cache;
}

// Installs a finished write's successor for this transaction, and for the
// datastore after the transaction commits (dropped when it cancels). With
// `committed`, the datastore takes it by TreeCachesOf::put_committed, else
// by put_if_newer.
template <class Node>
void publish_tx_cache(kvs::KvTransaction& tx, const std::shared_ptr<kvs::TreeCacheMap>& slot,
                      TreeCachesOf<Node>* shared, std::shared_ptr<void> keep_shared,
                      std::shared_ptr<TreeCacheOf<Node>> cache, bool committed, bool new_tree) {
  join_tx_caches<Node>(tx, slot);
  bool hook = false;
  {
    std::lock_guard<std::mutex> g(slot->mutex);
    auto& mine = tx_caches_of<Node>(*slot);
    auto& e = mine.map[tree_cache_detail::key_text(cache->cache_key())];
    e.new_tree = (e.publish && e.new_tree) || new_tree;
    e.cache = std::move(cache);
    e.publish = true;
    hook = !mine.hooked;
    mine.hooked = true;
  }
  if (!hook || !shared) return;
  // The successors reach other transactions only once this one committed;
  // a cancelled transaction takes them away with it. The transaction's
  // address, kept past its end, only tells its own clearings from others.
  std::weak_ptr<void> weak = slot->slot;
  tx.after_commit([weak, shared, keep = std::move(keep_shared), committed, life = TreeLife{tx.tree_life(), &tx}] {
    if (tree_cache_detail::seam_set.load(std::memory_order_relaxed))
      tree_cache_detail::run_seam();
    auto held = weak.lock();
    if (!held) return;
    auto* mine = static_cast<TxCachesOf<Node>*>(held.get());
    for (auto& [k, e] : mine->map) {
      if (!e.publish) continue;
      if (committed) shared->put_committed(e.cache, e.new_tree, life);
      else shared->put_if_newer(e.cache, life);
    }
  });
}

template <class Node>
void forget_tx_caches(kvs::TreeCacheMap& slot, std::string_view ns, std::string_view db, std::string_view tb,
                      std::string_view ix) {
  std::lock_guard<std::mutex> g(slot.mutex);
  if (!slot.slot) return;
  std::erase_if(tx_caches_of<Node>(slot).map, [&](const auto& e) {
    return e.second.cache && tree_cache_detail::family_matches(e.second.cache->family(), ns, db, tb, ix);
  });
}

}  // namespace qlr::engine::idx::tree
