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

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

namespace qlr::engine::idx::vec {
struct MNode;
}

namespace qlr::engine::idx::tree {

template <class V>
class ShardedLru;
template <class V>
class WeighedLru;

struct TreeKeyFamily {
  enum class Kind : uint8_t { DocIdTree, DocLengthTree, PostingTree, TermTree, VectorTree, Bare };
  Kind kind = Kind::Bare;
  std::shared_ptr<const key::IndexKeyPrefix> prefix;  // all but Bare

  [[nodiscard]] EngineResult<std::vector<uint8_t>> node_key(TreeNodeId id) const;
  [[nodiscard]] KeysKind keys_kind() const { return kind == Kind::TermTree ? KeysKind::Fst : KeysKind::Trie; }
};

// Reads and decodes one node; CorruptedIndex "TreeStore::load" when absent.
[[nodiscard]] EngineResult<StoredNode> load_node(const TreeKeyFamily& family, kvs::KvTransaction& tx, TreeNodeId id);

// Reads and decodes one node of kind `Node` (specialised where a tree cache
// of that kind is instantiated: tree_store.cpp for B-tree nodes).
template <class Node>
[[nodiscard]] EngineResult<Node> load_tree_node(const TreeKeyFamily& family, kvs::KvTransaction& tx, TreeNodeId id);

// Decoded nodes of one tree at one generation, shared: a cached node is
// never changed in place. Size 0 keeps every node; any other size bounds an
// LRU. `Node` is StoredNode for the B-trees and the M-tree's node for its
// tree (members defined in tree_cache_impl.h, instantiated per kind).
//
// Behind a bounded LRU of B-tree nodes (and of any kind of node that gives
// its weight, see tree_cache_impl.h), nodes it let go stay decoded up to a
// budget of bytes (kSpillBudget) until a change of the tree drops them with
// the generation: readers whose nodes do not fit the LRU (queries spread
// over many postings) do not read and decode them again while the tree
// stays unchanged. holds() and len() count the LRU alone.
template <class Node>
class TreeCacheOf {
 public:
  using Shared = std::shared_ptr<const Node>;

  TreeCacheOf(uint64_t generation, std::vector<uint8_t> cache_key, TreeKeyFamily family, uint32_t size);
  ~TreeCacheOf();

  [[nodiscard]] uint64_t generation() const { return generation_; }
  [[nodiscard]] const std::vector<uint8_t>& cache_key() const { return cache_key_; }
  [[nodiscard]] const TreeKeyFamily& family() const { return family_; }

  // A miss loads the node through `tx` and keeps it.
  [[nodiscard]] EngineResult<Shared> get_node(kvs::KvTransaction& tx, TreeNodeId id);
  // The node when this cache holds it (behind the LRU too), else null;
  // nothing is loaded.
  [[nodiscard]] Shared find_node(TreeNodeId id);
  void put_node(TreeNodeId id, Shared node);
  void forget_node(TreeNodeId id);
  // A later generation (the next one unless given): this cache's entries
  // except the changed ids. `shared` (the transaction's Caches shortcut):
  // the successor shares this cache's shards and spill layers until either
  // side changes them, rather than copying the entries it keeps; the
  // values served are the same.
  [[nodiscard]] std::shared_ptr<TreeCacheOf> successor(const std::unordered_set<TreeNodeId>& updated,
                                                       const std::unordered_map<TreeNodeId, std::vector<uint8_t>>& removed,
                                                       std::optional<uint64_t> generation, bool shared);
  // The same generation and entries, independent of this cache (sharing
  // its shards and spill layers, as successor() does, when `shared`).
  [[nodiscard]] std::shared_ptr<TreeCacheOf> copy(bool shared);
  [[nodiscard]] bool holds(TreeNodeId id);
  [[nodiscard]] size_t len();
  // Nodes kept behind the LRU and their weight in bytes (none for a cache
  // without bound, nor for kinds of node that give no weight).
  [[nodiscard]] size_t spilled();
  [[nodiscard]] size_t spilled_bytes();

  // What a writer of the tree's index keeps beside this generation (the
  // full-text index's term documents): it describes the stored state of
  // this generation only, so a successor starts without it, and it has one
  // holder at a time. copy() moves it to the copy (the write transaction
  // that takes it over); take() hands it out and leaves none.
  void attach(std::shared_ptr<void> kept);
  [[nodiscard]] std::shared_ptr<void> take();

  // A write transaction's copy of a committed cache remembers it, so that a
  // node the writer is about to change can leave the committed cache too
  // and, held by nothing else, be changed without a copy (readers of the
  // committed generation load it again from the unchanged stored bytes).
  void set_origin(const std::shared_ptr<TreeCacheOf>& origin) { origin_ = origin; }
  // With `shared` (the copy shares the origin's spill layers), a walk of
  // those layers the copy just made for the id is not made again.
  void forget_in_origin(TreeNodeId id, bool shared);
  // attach() on the committed cache this copy was made from, or on this
  // cache when there is none (a transaction's own successor, or an origin
  // gone): for a writer that changed nothing of the tree, whose kept object
  // still describes this generation.
  void attach_to_origin(std::shared_ptr<void> kept) {
    if (auto o = origin_.lock()) o->attach(std::move(kept));
    else attach(std::move(kept));
  }

  // Marks a write transaction's own cache, let go once its finish made the
  // successor: that successor takes the LRU's shards (when shared).
  // The cache itself keeps its spill and loads what its LRU then misses.
  void set_writer_own() { writer_own_.store(true, std::memory_order_relaxed); }
  // A cache that other transactions read is nobody's own any more.
  void clear_writer_own() { writer_own_.store(false, std::memory_order_relaxed); }

  static constexpr size_t kSpillBudget = size_t{128} << 20;

 private:
  // `walked`: the spill layers a copy just walked for the id.
  void forget_node(TreeNodeId id, const WeighedLru<Shared>* walked);

  uint64_t generation_;
  std::vector<uint8_t> cache_key_;
  TreeKeyFamily family_;
  uint32_t size_;
  std::unique_ptr<ShardedLru<Shared>> lru_;  // size > 0
  std::unique_ptr<WeighedLru<Shared>> spill_;  // size > 0, kinds that weigh their nodes
  std::mutex full_mutex_;                    // size == 0
  std::unordered_map<TreeNodeId, Shared> full_;
  // Ids a reader is loading into full_: a reader missing one of them waits
  // for that load instead of loading the node again.
  std::unordered_set<TreeNodeId> full_loading_;
  std::condition_variable full_loaded_;
  std::mutex kept_mutex_;
  std::shared_ptr<void> kept_;
  std::weak_ptr<TreeCacheOf> origin_;
  std::atomic<bool> writer_own_{false};
};

// Which clearings of index trees a transaction's snapshot surely saw: the
// KvTransaction::tree_life() it was opened at, and the transaction itself
// (it sees the clearings it made).
struct TreeLife {
  uint64_t at = 0;
  const void* by = nullptr;
};

// Per cache key, the cache of the highest generation asked for or stored.
//
// A tree whose keys are cleared (its index removed or rebuilt) lives again
// under the same keys and counts its generations from 0 again, so a cache
// of its earlier life must never serve the new one. Each clearing is kept:
// open from the moment its transaction forgets the trees until that
// transaction committed or went, then closed at the tree_life_clock() it
// moved the clock to. A transaction whose life is below the close of a
// clearing of the tree, or that meets an open one, may see the earlier
// life: it neither takes nor installs the shared caches of that tree, and
// works with caches of its own. `life` defaults to that of a transaction
// opened before any clearing.
template <class Node>
class TreeCachesOf {
 public:
  using Cache = std::shared_ptr<TreeCacheOf<Node>>;

  // `key`: the family's node_key(0) when the caller has it.
  [[nodiscard]] EngineResult<Cache> get_cache(uint64_t generation, const TreeKeyFamily& family, uint32_t cache_size,
                                              TreeLife life = {}, const std::vector<uint8_t>* key = nullptr);
  // The held cache when it has exactly that generation.
  [[nodiscard]] Cache held(const std::vector<uint8_t>& key, uint64_t generation, TreeLife life = {});
  void put_if_newer(Cache cache, TreeLife life = {});
  // A committed write's successor: it holds what its generation stored, so
  // it also replaces a held cache of the same or (when the tree was made
  // anew by that write) any generation.
  void put_committed(Cache cache, bool new_tree, TreeLife life = {});
  // A clearing of the trees whose family prefix matches (empty names match
  // every name) by the transaction `by`: their caches go now. Gives what
  // end_clearing takes once the transaction committed or went, with the
  // clock reading moved on to after that.
  [[nodiscard]] uint64_t begin_clearing(std::string ns, std::string db, std::string tb, std::string ix,
                                        const void* by);
  void end_clearing(uint64_t clearing, uint64_t at);
  // Whether snapshots opened at tree lives `a` and `b` may see other lives
  // of the trees of index ns.db.tb.ix: a clearing of them is open, or closed
  // after the earlier of the two.
  [[nodiscard]] bool lives_may_differ(std::string_view ns, std::string_view db, std::string_view tb,
                                      std::string_view ix, uint64_t a, uint64_t b);

  // Closed clearings kept; one let go leaves the lives below its close with
  // no shared caches at all.
  static constexpr size_t kKeptClearings = 64;

 private:
  struct Clearing {
    std::string ns, db, tb, ix;
    const void* by;
    uint64_t id;
    uint64_t closed = 0;  // 0 while open
  };
  // Under mutex_.
  [[nodiscard]] bool may_see_earlier_life(const TreeKeyFamily& family, TreeLife life) const {
    return life.at < settled_at_ && earlier_life_slow(family, life);
  }
  [[nodiscard]] bool earlier_life_slow(const TreeKeyFamily& family, TreeLife life) const;

  std::mutex mutex_;
  std::unordered_map<std::string, Cache> map_;
  std::vector<Clearing> clearings_;
  uint64_t next_clearing_ = 0;
  // Lives at or past it meet no clearing (none at all while one is open).
  uint64_t settled_at_ = 0;
  // The latest close among clearings let go.
  uint64_t forgotten_below_ = 0;
};

using TreeCache = TreeCacheOf<StoredNode>;
using TreeCaches = TreeCachesOf<StoredNode>;
using SharedTreeCache = std::shared_ptr<TreeCache>;

// A loaded mapper file: term -> replacement.
using MapperMap = std::unordered_map<std::string, std::string>;

// How a tree store writes (a datastore's in IndexStores::writes).
struct TreeWriteOptions {
  // The threads TreeStore::finish encodes a commit's changed nodes on (the
  // calling thread among them): 1 encodes them one after the other, 0 takes
  // up to four of the machine's cores. The stored bytes and the order they
  // are written in are the same for every count.
  unsigned encoding_threads = 0;
  // The most slots a write store remembers its last looked-at nodes in
  // (rounded down to a power of two, at least 64, the number every store
  // starts with).
  size_t most_looks = 4096;
};

// The datastore-wide stores of the index layer, kept in the registry slot.
struct IndexStores {
  // Set before the datastore's first write of a tree.
  TreeWriteOptions writes;
  TreeCaches btree_fst;
  TreeCaches btree_trie;
  TreeCachesOf<vec::MNode> mtree;
  std::mutex mappers_mutex;
  std::unordered_map<std::string, std::shared_ptr<const MapperMap>> mappers;  // by path as written
  // What the readers of each full-text index share, by index (engine/idx/ft).
  std::mutex fulltext_reads_mutex;
  std::unordered_map<std::string, std::shared_ptr<void>> fulltext_reads;
  // What the last opening of each full-text index read, by index.
  std::mutex fulltext_opened_mutex;
  std::unordered_map<std::string, std::shared_ptr<const void>> fulltext_opened;
};
[[nodiscard]] IndexStores& index_stores(kvs::IndexStoreRegistry& registry);

// The cache a transaction uses for a tree at a generation. A read
// transaction shares the datastore's cache; a write transaction works on
// its own caches (a copy of the committed one, or the successors its own
// finishes built), so nothing it loads or writes reaches other
// transactions before it commits.
// `root_key`, when given, is the family's node_key(0), which names the
// cache: a caller that keeps it spares encoding it at every opening.
[[nodiscard]] EngineResult<SharedTreeCache> open_tree_cache(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry,
                                                            const TreeKeyFamily& family, uint64_t generation,
                                                            uint32_t cache_size,
                                                            const std::vector<uint8_t>* root_key = nullptr);
// Installs a finished write's successor for this transaction, and for the
// datastore after the transaction commits (dropped when it cancels).
void publish_tree_cache(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry, SharedTreeCache cache);

// An index's keys are going (removed, or rebuilt under the same name): a
// tree made anew under the same keys goes through the same generations with
// other nodes, so its tree caches leave this transaction and the datastore
// at once, and transactions that may see the earlier life keep out of the
// datastore's caches of those trees from now on (TreeCachesOf). Empty names
// match every name (a removed table, database or namespace).
void forget_tree_caches(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry, std::string ns,
                        std::string db, std::string tb, std::string ix);

// The same for index caches kept outside the tree caches (an HNSW graph):
// false without a registry, which records no clearing.
[[nodiscard]] bool lives_may_differ(kvs::IndexStoreRegistry* registry, std::string_view ns, std::string_view db,
                                    std::string_view tb, std::string_view ix, uint64_t a, uint64_t b);

// For tests: `fn` runs on the calling thread right before a committed
// transaction hands its tree cache successors to the datastore. Null
// removes it.
void set_tree_cache_seam(std::function<void()> fn);

class TreeStore {
 public:
  TreeStore(TreeKeyFamily family, SharedTreeCache cache, bool write, const TreeWriteOptions& options = {});
  ~TreeStore();
  TreeStore(TreeStore&&) = default;
  TreeStore(const TreeStore&) = delete;
  TreeStore& operator=(const TreeStore&) = delete;

  [[nodiscard]] bool is_write() const { return write_; }

  // Read mode.
  [[nodiscard]] EngineResult<SharedNode> get_node(kvs::KvTransaction& tx, TreeNodeId id);
  // Read mode: the node when the cache holds it, else null (nothing read).
  [[nodiscard]] SharedNode cached_node(TreeNodeId id);
  [[nodiscard]] const TreeKeyFamily& family() const { return family_; }
  // Write mode: take out, create, give back, remove.
  [[nodiscard]] EngineResult<StoredNode> get_node_mut(kvs::KvTransaction& tx, TreeNodeId id);
  // Write mode: a look at a node without taking it out (no copy). Valid
  // until the next call that takes out, gives back or removes that node.
  [[nodiscard]] EngineResult<const StoredNode*> peek_node(kvs::KvTransaction& tx, TreeNodeId id);
  // Write mode: a node to change where it lies, held by the store and
  // counted as changed (as get_node_mut, the change, then set_node(node,
  // true)). Valid until the next call that takes out, gives back or removes
  // that node.
  [[nodiscard]] EngineResult<StoredNode*> update_node(kvs::KvTransaction& tx, TreeNodeId id);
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
  unsigned encoding_threads_;
  size_t most_looks_;
  std::unordered_map<TreeNodeId, StoredNode> held_;
  std::unordered_set<TreeNodeId> updated_;
  std::unordered_map<TreeNodeId, std::vector<uint8_t>> removed_;
  std::unordered_set<TreeNodeId> taken_out_;
  std::unordered_map<TreeNodeId, SharedNode> peeked_;  // keeps peeked cache nodes alive
  uint64_t changes_ = 0;
  // The nodes last looked at, by id modulo its size: every descent looks at
  // the same few top nodes first. An entry goes whenever its node is taken
  // out, given back or removed; a node changed in place stays as `held`
  // (the store holds it and counts it as changed), so the next inserts into
  // the same leaf find it without a lookup.
  struct Looked {
    TreeNodeId id = ~TreeNodeId{0};
    const StoredNode* node = nullptr;
    StoredNode* held = nullptr;
  };
  // 64 slots to begin with; a store holding more nodes than that (a large
  // commit touches thousands of leaves, each several times) gets more, up to
  // most_looks_, so that its leaves keep their slots.
  std::vector<Looked> looked_ = std::vector<Looked>(64);
  Looked& look_slot(TreeNodeId id) { return looked_[id & (looked_.size() - 1)]; }
  void forget_look(TreeNodeId id) {
    Looked& l = look_slot(id);
    if (l.id == id) l = Looked{};
  }
  // Before a slot is taken: more slots (all empty) once the store holds
  // more nodes than there are.
  void widen_looks();
};

}  // namespace qlr::engine::idx::tree
