// The road from tree code to stored tree nodes: node keys per tree family,
// node caches shared between transactions (one per tree and generation),
// and the tree store of one transaction: a read view over the cache, or a
// write set of private node copies that finish() writes and turns into the
// cache of the next generation.
//
//   auto cache = QLR_TRY(open_tree_cache(tx, reg, family, generation, cache_size));
//   TreeStore store(family, cache, tx.write());
//   ... BTree operations ...
//   auto next = QLR_TRY(store.finish(tx));   // a successor cache when nodes changed
//   if (next) { state.generation += 1; write state; publish_tree_cache(tx, reg, *next); }
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/idx/tree/tree_node.h"

namespace qlr::engine::key {
class IndexKeyPrefix;
}
namespace qlr::engine::kvs {
class KvTransaction;
struct IndexStoreRegistry;
}  // namespace qlr::engine::kvs

namespace qlr::engine::idx::tree {

template <class V>
class ShardedLru;

struct TreeKeyFamily {
  enum class Kind : uint8_t { DocIdTree, DocLengthTree, PostingTree, TermTree, VectorTree, Bare };
  Kind kind = Kind::Bare;
  std::shared_ptr<const key::IndexKeyPrefix> prefix;  // all but Bare

  [[nodiscard]] EngineResult<std::vector<uint8_t>> node_key(TreeNodeId id) const;
  [[nodiscard]] KeysKind keys_kind() const { return kind == Kind::TermTree ? KeysKind::Fst : KeysKind::Trie; }
};

// Reads and decodes one node; CorruptedIndex "TreeStore::load" when absent.
[[nodiscard]] EngineResult<StoredNode> load_node(const TreeKeyFamily& family, kvs::KvTransaction& tx, TreeNodeId id);

// Decoded nodes of one tree at one generation. Size 0 keeps every node;
// any other size bounds an LRU.
class TreeCache {
 public:
  TreeCache(uint64_t generation, std::vector<uint8_t> cache_key, TreeKeyFamily family, uint32_t size);
  ~TreeCache();

  [[nodiscard]] uint64_t generation() const { return generation_; }
  [[nodiscard]] const std::vector<uint8_t>& cache_key() const { return cache_key_; }
  [[nodiscard]] const TreeKeyFamily& family() const { return family_; }

  [[nodiscard]] EngineResult<SharedNode> get_node(kvs::KvTransaction& tx, TreeNodeId id);
  void put_node(SharedNode node);
  void forget_node(TreeNodeId id);
  // A later generation (the next one unless given): this cache's entries
  // except the changed ids.
  [[nodiscard]] std::shared_ptr<TreeCache> successor(const std::unordered_set<TreeNodeId>& updated,
                                                     const std::unordered_map<TreeNodeId, std::vector<uint8_t>>& removed,
                                                     std::optional<uint64_t> generation = std::nullopt);
  // The same generation and entries, independent of this cache.
  [[nodiscard]] std::shared_ptr<TreeCache> copy();
  [[nodiscard]] bool holds(TreeNodeId id);

 private:
  uint64_t generation_;
  std::vector<uint8_t> cache_key_;
  TreeKeyFamily family_;
  uint32_t size_;
  std::unique_ptr<ShardedLru<SharedNode>> lru_;  // size > 0
  std::mutex full_mutex_;                        // size == 0
  std::unordered_map<TreeNodeId, SharedNode> full_;
};

using SharedTreeCache = std::shared_ptr<TreeCache>;

// Per cache key, the cache of the highest generation asked for or stored.
class TreeCaches {
 public:
  [[nodiscard]] EngineResult<SharedTreeCache> get_cache(uint64_t generation, const TreeKeyFamily& family,
                                                        uint32_t cache_size);
  // The held cache when it has exactly that generation.
  [[nodiscard]] SharedTreeCache held(const std::vector<uint8_t>& key, uint64_t generation);
  void put_if_newer(SharedTreeCache cache);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, SharedTreeCache> map_;
};

// A loaded mapper file: term -> replacement.
using MapperMap = std::unordered_map<std::string, std::string>;

// The datastore-wide stores of the index layer, kept in the registry slot.
struct IndexStores {
  TreeCaches btree_fst;
  TreeCaches btree_trie;
  std::mutex mappers_mutex;
  std::unordered_map<std::string, std::shared_ptr<const MapperMap>> mappers;  // by path as written
};
[[nodiscard]] IndexStores& index_stores(kvs::IndexStoreRegistry& registry);

// The cache a transaction uses for a tree at a generation. A read
// transaction shares the datastore's cache; a write transaction works on
// its own caches (a copy of the committed one, or the successors its own
// finishes built), so nothing it loads or writes reaches other
// transactions before it commits.
[[nodiscard]] EngineResult<SharedTreeCache> open_tree_cache(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry,
                                                            const TreeKeyFamily& family, uint64_t generation,
                                                            uint32_t cache_size);
// Installs a finished write's successor for this transaction, and for the
// datastore after the transaction commits (dropped when it cancels).
void publish_tree_cache(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry, SharedTreeCache cache);

class TreeStore {
 public:
  TreeStore(TreeKeyFamily family, SharedTreeCache cache, bool write);
  ~TreeStore();
  TreeStore(TreeStore&&) = default;
  TreeStore(const TreeStore&) = delete;
  TreeStore& operator=(const TreeStore&) = delete;

  [[nodiscard]] bool is_write() const { return write_; }

  // Read mode.
  [[nodiscard]] EngineResult<SharedNode> get_node(kvs::KvTransaction& tx, TreeNodeId id);
  // Write mode: take out, create, give back, remove.
  [[nodiscard]] EngineResult<StoredNode> get_node_mut(kvs::KvTransaction& tx, TreeNodeId id);
  // Write mode: a look at a node without taking it out (no copy). Valid
  // until the next call that takes out, gives back or removes that node.
  [[nodiscard]] EngineResult<const StoredNode*> peek_node(kvs::KvTransaction& tx, TreeNodeId id);
  [[nodiscard]] EngineResult<StoredNode> new_node(TreeNodeId id, BTreeNode node);
  [[nodiscard]] EngineResult<void> set_node(StoredNode node, bool updated);
  [[nodiscard]] EngineResult<void> remove_node(TreeNodeId id, std::vector<uint8_t> key);
  // Writes updated nodes, deletes removed ones; the cache of the next
  // generation (or of `generation`) when anything changed, else none
  // (always none in read mode).
  [[nodiscard]] EngineResult<SharedTreeCache> finish(kvs::KvTransaction& tx,
                                                     std::optional<uint64_t> generation = std::nullopt);
  // Grows with every change given back or removal: callers that keep one
  // store for several documents tell from it which documents changed nodes.
  [[nodiscard]] uint64_t changes() const { return changes_; }
  // Forgets every change without writing it (the transaction is dropped).
  void discard();

 private:
  TreeKeyFamily family_;
  SharedTreeCache cache_;
  bool write_;
  std::unordered_map<TreeNodeId, StoredNode> held_;
  std::unordered_set<TreeNodeId> updated_;
  std::unordered_map<TreeNodeId, std::vector<uint8_t>> removed_;
  std::unordered_set<TreeNodeId> taken_out_;
  std::unordered_map<TreeNodeId, SharedNode> peeked_;  // keeps peeked cache nodes alive
  uint64_t changes_ = 0;
};

}  // namespace qlr::engine::idx::tree
