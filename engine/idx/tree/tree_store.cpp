// Tree stores, tree caches and the per-transaction handling of successor
// caches.
#include "engine/idx/tree/tree_store.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/idx/tree/tree_cache_impl.h"
#include "platform/test_hook.h"

namespace qlr::engine::idx::tree {

namespace {

EngineError unreachable(const char* label) {
  return EngineError::make(ErrorCode::Unreachable, std::string("engine/idx/tree/tree_store.cpp: ") + label);
}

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
  // Decoded from the bytes the store lends.
  std::optional<EngineResult<BTreeNode>> node;
  uint32_t size = 0;
  const bool found = QLR_TRY(tx.get_view(key, [&](std::span<const uint8_t> v) {
    size = static_cast<uint32_t>(v.size());
    node.emplace(BTreeNode::decode(family.keys_kind(), v.data(), v.size()));
  }));
  if (!found || !node) return std::unexpected(EngineError::make(ErrorCode::CorruptedIndex, "TreeStore::load"));
  return StoredNode{QLR_TRY(std::move(*node)), id, std::move(key), size};
}

// ---- Caches of B-tree nodes ------------------------------------------------------

template <>
EngineResult<StoredNode> load_tree_node<StoredNode>(const TreeKeyFamily& family, kvs::KvTransaction& tx,
                                                    TreeNodeId id) {
  return load_node(family, tx, id);
}

template class TreeCacheOf<StoredNode>;
template class TreeCachesOf<StoredNode>;

IndexStores& index_stores(kvs::IndexStoreRegistry& registry) {
  std::call_once(registry.once, [&] { registry.slot = std::make_shared<IndexStores>(); });
  return *static_cast<IndexStores*>(registry.slot.get());
}

namespace {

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
                                              const TreeKeyFamily& family, uint64_t generation, uint32_t cache_size,
                                              const std::vector<uint8_t>* root_key) {
  return open_tx_cache<StoredNode>(tx, tx_slot_handle(tx, family.keys_kind()),
                                   shared_caches(registry, family.keys_kind()), family, generation, cache_size, true,
                                   root_key);
}

void publish_tree_cache(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry, SharedTreeCache cache) {
  KeysKind kind = cache->family().keys_kind();
  std::shared_ptr<void> keep = registry ? registry->slot : nullptr;  // the datastore's stores outlive the hook
  publish_tx_cache<StoredNode>(tx, tx_slot_handle(tx, kind), shared_caches(registry, kind), std::move(keep),
                               std::move(cache), false, false);
}

namespace {

// One clearing in the three kinds of shared caches: begun when its
// transaction forgets the trees, ended after that transaction committed, or
// when its hook is dropped (cancelled or failed): the clock is moved on
// either way, so a snapshot taken before the end may be of either life.
class TreeClearing {
 public:
  TreeClearing(std::shared_ptr<void> keep, const void* by, const std::string& ns, const std::string& db,
               const std::string& tb, const std::string& ix)
      : keep_(std::move(keep)), stores_(static_cast<IndexStores*>(keep_.get())) {
    ids_[0] = stores_->btree_fst.begin_clearing(ns, db, tb, ix, by);
    ids_[1] = stores_->btree_trie.begin_clearing(ns, db, tb, ix, by);
    ids_[2] = stores_->mtree.begin_clearing(ns, db, tb, ix, by);
  }
  TreeClearing(const TreeClearing&) = delete;
  TreeClearing& operator=(const TreeClearing&) = delete;
  ~TreeClearing() { end(); }

  void end() {
    if (std::exchange(ended_, true)) return;
    const uint64_t at = kvs::tree_life_clock().fetch_add(1) + 1;
    stores_->btree_fst.end_clearing(ids_[0], at);
    stores_->btree_trie.end_clearing(ids_[1], at);
    stores_->mtree.end_clearing(ids_[2], at);
  }

 private:
  std::shared_ptr<void> keep_;  // the datastore's stores outlive the clearing
  IndexStores* stores_;
  uint64_t ids_[3];
  bool ended_ = false;
};

platform::TestHook seam;

}  // namespace

void set_tree_cache_seam(std::function<void()> fn) {
  tree_cache_detail::seam_set.store(fn != nullptr, std::memory_order_relaxed);
  seam.set(std::move(fn));
}

void tree_cache_detail::run_seam() { seam.run(); }

void forget_tree_caches(kvs::KvTransaction& tx, kvs::IndexStoreRegistry* registry, std::string ns, std::string db,
                        std::string tb, std::string ix) {
  forget_tx_caches<StoredNode>(*tx.tree_caches().btree_fst, ns, db, tb, ix);
  forget_tx_caches<StoredNode>(*tx.tree_caches().btree_trie, ns, db, tb, ix);
  forget_tx_caches<vec::MNode>(*tx.tree_caches().mtree, ns, db, tb, ix);
  if (!registry) return;
  (void)index_stores(*registry);  // created before the hook, which may run on another thread
  auto clearing = std::make_shared<TreeClearing>(registry->slot, &tx, ns, db, tb, ix);
  tx.after_commit([clearing] { clearing->end(); });
}

bool lives_may_differ(kvs::IndexStoreRegistry* registry, std::string_view ns, std::string_view db,
                      std::string_view tb, std::string_view ix, uint64_t a, uint64_t b) {
  if (!registry) return false;
  return index_stores(*registry).mtree.lives_may_differ(ns, db, tb, ix, a, b);
}

// ---- Encoding written nodes -------------------------------------------------------------

namespace {

// The pooled encoding of one node: its bytes at `off` in the committing
// thread's arena, or in a vector of its own when no bound was known ahead
// (FST keys) or the encoding went past it.
struct PooledValue {
  size_t off = 0;
  size_t len = 0;  // the room until encoded, then the bytes
  bool owned = false;
  std::vector<uint8_t> own;
  std::optional<EngineError> error;
};

// Room for the encodings of one chunk of nodes, kept by the committing
// thread from one commit to the next: its pages stay touched, where a
// fresh buffer per node made the allocator find (and the kernel fault in)
// new pages at every commit. A huge commit's arena is let go afterwards.
struct ValueArena {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  static constexpr size_t kKept = size_t{64} << 20;

  uint8_t* room(size_t bytes) {
    if (capacity < bytes) {
      data.reset();
      data = std::make_unique_for_overwrite<uint8_t[]>(bytes);
      capacity = bytes;
    }
    return data.get();
  }
  void trim() {
    if (capacity > kKept) {
      data.reset();
      capacity = 0;
    }
  }
};
thread_local ValueArena value_arena;
// The next chunk's room while the current one is written (overlapped writes).
thread_local ValueArena value_arena_ahead;

// Encodes straight into the node's room; a node whose encoding the room
// does not bound goes through a buffer the calling thread keeps, and what
// exceeds the room gets a vector of its own. The FST form is compiled
// first; the keys are packed after, since the node stays cached.
void encode_pooled(StoredNode& n, PooledValue& v, uint8_t* base) {
  thread_local std::vector<uint8_t> scratch;
  n.node.keys.to_map();
  if (const size_t written = n.node.encode_direct(base + v.off, v.len)) {
    v.len = written;
    n.node.keys.pack();
    return;
  }
  scratch.clear();
  auto done = n.node.encode_into(scratch);
  n.node.keys.pack();
  if (!done) {
    v.error = std::move(done.error());
  } else if (scratch.size() <= v.len) {
    std::memcpy(base + v.off, scratch.data(), scratch.size());
    v.len = scratch.size();
  } else {
    v.owned = true;
    v.own.assign(scratch.begin(), scratch.end());
    v.len = v.own.size();
  }
  if (scratch.capacity() > (size_t{1} << 20)) std::vector<uint8_t>().swap(scratch);
}

// A thread takes at least this many nodes: fewer do not pay for waking it.
constexpr size_t kNodesPerThread = 8;

// Helper threads for the encoding of written nodes, started on first use
// and kept waiting: a commit pays no thread start, and each helper keeps
// its heap and encoding buffers warm. One encoding at a time uses them; a
// second writer meanwhile encodes on its own thread. A forked child starts
// its own helpers (the parent's do not exist in it).
class EncodeHelpers {
 public:
  static EncodeHelpers& current() {
    static std::atomic<EncodeHelpers*> held{nullptr};
    const pid_t me = ::getpid();
    EncodeHelpers* h = held.load(std::memory_order_acquire);
    if (h && h->owner_ == me) return *h;
    // Never deleted: its threads wait as long as the process lives.
    auto* fresh = new EncodeHelpers(me);
    if (held.compare_exchange_strong(h, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread of this process installed its own first
    return *h;
  }

  // Runs `work` on the calling thread and on up to `helpers` kept threads;
  // false (nothing run) while another encoding holds them.
  bool run(size_t helpers, const std::function<void()>& work) {
    if (!start(helpers, work)) return false;
    join(work);
    return true;
  }

  // run() in two steps: start() sets up to `helpers` kept threads on
  // `work` and returns (false, nothing started, while another encoding
  // holds them); join() runs `work` on the calling thread too and waits for
  // the helpers. The thread that started joins before anything else.
  bool start(size_t helpers, const std::function<void()>& work) {
    std::unique_lock<std::mutex> busy(run_mutex_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    while (threads_ < helpers) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        break;
      }
      ++threads_;
    }
    {
      std::lock_guard<std::mutex> g(mutex_);
      job_ = &work;
      wanted_ = std::min(helpers, threads_);
      taken_ = 0;
      finished_ = 0;
      ++epoch_;
    }
    wake_.notify_all();
    busy_ = std::move(busy);
    return true;
  }

  void join(const std::function<void()>& work) {
    work();
    {
      std::unique_lock<std::mutex> g(mutex_);
      wanted_ = taken_;  // a helper not on it by now takes no part
      done_.wait(g, [&] { return finished_ == taken_; });
      job_ = nullptr;
    }
    // Taken out of the member while still held: the next start() may write
    // busy_ as soon as the mutex is free.
    std::unique_lock<std::mutex> held = std::move(busy_);
    held.unlock();
  }

 private:
  explicit EncodeHelpers(pid_t owner) : owner_(owner) {}

  void serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
      wake_.wait(g, [&] { return epoch_ != seen; });
      seen = epoch_;
      if (taken_ >= wanted_) continue;
      ++taken_;
      const std::function<void()>* job = job_;
      g.unlock();
      (*job)();
      g.lock();
      ++finished_;
      done_.notify_all();
    }
  }

  const pid_t owner_;
  std::mutex run_mutex_;  // one encoding at a time
  std::unique_lock<std::mutex> busy_;  // run_mutex_ from start() to join()
  size_t threads_ = 0;    // started, under run_mutex_
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void()>* job_ = nullptr;
  uint64_t epoch_ = 0;
  size_t wanted_ = 0, taken_ = 0, finished_ = 0;
};

unsigned encoding_threads(const TreeWriteOptions& options) {
  if (options.encoding_threads) return options.encoding_threads;
  static const unsigned automatic = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  return automatic;
}

// One chunk of encode_nodes_pooled(): each node gets the room its bound
// gives in `arena`, so the threads write apart; work() encodes the nodes
// not yet taken, on any thread (each node alone: its own keys, its own
// room).
struct PooledChunk {
  std::vector<StoredNode>& nodes;
  std::vector<PooledValue>& out;
  uint8_t* base = nullptr;
  std::atomic<size_t> next{0};

  PooledChunk(std::vector<StoredNode>& n, std::vector<PooledValue>& o, ValueArena& arena) : nodes(n), out(o) {
    out.clear();
    out.resize(nodes.size());
    size_t total = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      out[i].off = total;
      out[i].len = nodes[i].node.direct_bound();
      total += out[i].len;
    }
    base = arena.room(total);
  }
  void work() {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < nodes.size();)
      encode_pooled(nodes[i], out[i], base);
  }
  [[nodiscard]] size_t helpers(unsigned threads) const {
    return std::min<size_t>(threads, nodes.size() / kNodesPerThread + 1) - 1;
  }
};

// The stored value of each node into `arena` (the committing thread's), on
// up to `threads` threads; without helpers to hand, the calling thread
// encodes them all.
void encode_nodes_pooled(std::vector<StoredNode>& nodes, std::vector<PooledValue>& out, unsigned threads,
                         ValueArena& arena) {
  PooledChunk chunk(nodes, out, arena);
  const size_t helpers = chunk.helpers(threads);
  const std::function<void()> work = [&] { chunk.work(); };
  if (helpers == 0 || !EncodeHelpers::current().run(helpers, work)) work();
}

// The next chunk's encoding, started on the helpers while the committing
// thread writes the current one; finish() takes part and waits for it (the
// whole encoding on the calling thread when no helper could be had).
class ChunkAhead {
 public:
  ChunkAhead(std::vector<StoredNode>& nodes, std::vector<PooledValue>& out, unsigned threads, ValueArena& arena)
      : chunk_(nodes, out, arena), work_([this] { chunk_.work(); }) {
    const size_t helpers = chunk_.helpers(threads);
    started_ = helpers > 0 && EncodeHelpers::current().start(helpers, work_);
  }
  ChunkAhead(const ChunkAhead&) = delete;
  ChunkAhead& operator=(const ChunkAhead&) = delete;
  ~ChunkAhead() { finish(); }
  void finish() {
    if (finished_) return;
    finished_ = true;
    if (started_) EncodeHelpers::current().join(work_);
    else work_();
  }

 private:
  PooledChunk chunk_;
  const std::function<void()> work_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace

// ---- TreeStore -------------------------------------------------------------------------

void TreeStore::widen_looks() {
  if (held_.size() <= looked_.size()) return;
  const size_t most = most_looks_;
  if (looked_.size() >= most) return;
  // The slots of the bigger table are other ones: all start empty.
  looked_.assign(std::min(most, std::bit_ceil(4 * held_.size())), Looked{});
}

TreeStore::TreeStore(TreeKeyFamily family, SharedTreeCache cache, bool write, const TreeWriteOptions& options)
    : family_(std::move(family)),
      cache_(std::move(cache)),
      write_(write),
      encoding_threads_(encoding_threads(options)),
      most_looks_(std::max<size_t>(64, std::bit_floor(options.most_looks))) {}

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

SharedNode TreeStore::cached_node(TreeNodeId id) {
  if (write_) return nullptr;
  return cache_->find_node(id);
}

EngineResult<StoredNode> TreeStore::get_node_mut(kvs::KvTransaction& tx, TreeNodeId id) {
  if (!write_) return std::unexpected(unreachable("TreeStore::get_node_mut"));
  forget_look(id);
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
  if (shared.use_count() > 1) cache_->forget_in_origin(id, tx.shortcuts().on(dbs::Shortcut::Caches));
  if (shared.use_count() == 1) return std::move(const_cast<StoredNode&>(*shared));
  const StoredNode& from = *shared;
  return StoredNode{BTreeNode{from.node.internal, from.node.keys.edit_copy(), from.node.children}, from.id, from.key,
                    from.size};
}

EngineResult<const StoredNode*> TreeStore::peek_node(kvs::KvTransaction& tx, TreeNodeId id) {
  if (!write_) return std::unexpected(unreachable("TreeStore::peek_node"));
  widen_looks();
  Looked& look = look_slot(id);
  if (look.id == id) return look.node;
  if (removed_.contains(id)) return std::unexpected(unreachable("TreeTransactionWrite::get_node_mut"));
  const StoredNode* at = nullptr;
  if (auto it = held_.find(id); it != held_.end()) {
    at = &it->second;
  } else if (auto pt = peeked_.find(id); pt != peeked_.end()) {
    at = pt->second.get();
  } else {
    SharedNode shared = QLR_TRY(cache_->get_node(tx, id));
    at = shared.get();
    peeked_.insert_or_assign(id, std::move(shared));
  }
  look = Looked{id, at};
  return at;
}

EngineResult<StoredNode*> TreeStore::update_node(kvs::KvTransaction& tx, TreeNodeId id) {
  if (!write_) return std::unexpected(unreachable("TreeStore::update_node"));
  widen_looks();
  Looked& look = look_slot(id);
  if (look.id == id && look.held) {
    // Held and counted as changed since its look: nothing to find again.
    ++changes_;
    return look.held;
  }
  forget_look(id);
  if (removed_.contains(id)) return std::unexpected(unreachable("TreeTransactionWrite::get_node_mut"));
  auto it = held_.find(id);
  if (it == held_.end()) {
    StoredNode n = QLR_TRY(get_node_mut(tx, id));
    taken_out_.erase(id);
    it = held_.emplace(id, std::move(n)).first;
  }
  updated_.insert(id);
  ++changes_;
  // A held node keeps its address until it leaves held_ (a node-based map).
  look = Looked{id, &it->second, &it->second};
  return &it->second;
}

EngineResult<StoredNode> TreeStore::new_node(TreeNodeId id, BTreeNode node) {
  if (!write_) return std::unexpected(unreachable("TreeStore::new_node"));
  forget_look(id);
  taken_out_.insert(id);
  auto key = QLR_TRY(family_.node_key(id));
  return StoredNode{std::move(node), id, std::move(key), 0};
}

EngineResult<void> TreeStore::set_node(StoredNode node, bool updated) {
  if (!write_) return std::unexpected(unreachable("TreeStore::set_node"));
  TreeNodeId id = node.id;
  forget_look(id);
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
  forget_look(id);
  if (held_.contains(id)) return std::unexpected(unreachable("TreeTransactionWrite::remove_node"));
  taken_out_.erase(id);
  updated_.erase(id);
  removed_.insert_or_assign(id, std::move(key));
  ++changes_;
  return {};
}

void TreeStore::discard() {
  std::fill(looked_.begin(), looked_.end(), Looked{});
  held_.clear();
  updated_.clear();
  removed_.clear();
  taken_out_.clear();
  peeked_.clear();
}

EngineResult<SharedTreeCache> TreeStore::finish(kvs::KvTransaction& tx, std::optional<uint64_t> generation) {
  if (!write_) return SharedTreeCache();
  std::fill(looked_.begin(), looked_.end(), Looked{});
  peeked_.clear();
  if (!taken_out_.empty()) return std::unexpected(unreachable("TreeTransactionWrite::finish(1)"));
  if (updated_.empty() && removed_.empty()) return SharedTreeCache();
  SharedTreeCache next = cache_->successor(updated_, removed_, generation, tx.shortcuts().on(dbs::Shortcut::Caches));
  std::unordered_set<TreeNodeId> updated;
  updated.swap(updated_);
  // Nodes are written in id order so that the write sequence is reproducible.
  std::vector<TreeNodeId> ids(updated.begin(), updated.end());
  std::sort(ids.begin(), ids.end());
  // Encoded a chunk at a time (on several threads when there are enough),
  // then written one by one in id order.
  const unsigned threads = encoding_threads_;
  const size_t chunk = threads > 1 ? size_t{256} * threads : 1;
  std::vector<StoredNode> nodes;
  std::vector<PooledValue> pooled;
  struct Trim {
    ~Trim() {
      value_arena.trim();
      value_arena_ahead.trim();
    }
  } trim;
  // On several threads, the helpers encode the next chunk while this
  // thread writes the current one.
  const bool ahead = threads > 1 && ids.size() > chunk;
  std::vector<StoredNode> nodes_ahead;
  std::vector<PooledValue> pooled_ahead;
  ValueArena* arena = &value_arena;
  ValueArena* arena_ahead = &value_arena_ahead;
  // Moves the held nodes of ids[from, from + chunk) into `into`; true when
  // one is missing (the nodes before it are taken).
  auto take = [&](size_t from, std::vector<StoredNode>& into) {
    into.clear();
    for (size_t i = from, to = std::min(ids.size(), from + chunk); i < to; ++i) {
      auto it = held_.find(ids[i]);
      if (it == held_.end()) return true;
      into.push_back(std::move(it->second));
      held_.erase(it);
    }
    return false;
  };
  bool missing = false;
  if (!ids.empty()) {
    missing = take(0, nodes);
    encode_nodes_pooled(nodes, pooled, threads, *arena);
  }
  for (size_t from = 0; from < ids.size(); from += chunk) {
    std::optional<ChunkAhead> next_chunk;
    bool missing_next = false;
    if (ahead && !missing && from + chunk < ids.size()) {
      missing_next = take(from + chunk, nodes_ahead);
      next_chunk.emplace(nodes_ahead, pooled_ahead, threads, *arena_ahead);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      StoredNode& n = nodes[i];
      if (pooled[i].error) return std::unexpected(std::move(*pooled[i].error));
      if (pooled[i].owned) {
        n.size = static_cast<uint32_t>(pooled[i].own.size());
        QLR_TRY_VOID(tx.set(n.key, std::move(pooled[i].own)));
      } else {
        // The write copies the bytes from the arena into its own buffer.
        n.size = static_cast<uint32_t>(pooled[i].len);
        QLR_TRY_VOID(tx.set_bytes(n.key, std::span<const uint8_t>(arena->data.get() + pooled[i].off, pooled[i].len)));
      }
      next->put_node(n.id, std::make_shared<StoredNode>(std::move(n)));
    }
    if (missing) return std::unexpected(unreachable("TreeTransactionWrite::finish(2)"));
    if (from + chunk >= ids.size()) break;
    if (next_chunk) {
      next_chunk->finish();
      nodes.swap(nodes_ahead);
      pooled.swap(pooled_ahead);
      std::swap(arena, arena_ahead);
      missing = missing_next;
    } else {
      missing = take(from + chunk, nodes);
      encode_nodes_pooled(nodes, pooled, threads, *arena);
    }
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
    if (n.size > 0) next->put_node(id, std::make_shared<StoredNode>(std::move(n)));
  held_.clear();
  return next;
}

}  // namespace qlr::engine::idx::tree
