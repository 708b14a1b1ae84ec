// KvTransaction: the engine's transaction handle, shared by every task that
// works for one statement or one BEGIN ... COMMIT block. It owns the
// KvTransactor behind a lock so that one operation at a time reaches the
// backend transaction; each method takes the lock, makes exactly one
// transactor call and hands its result back unchanged.
//
// Lock order: the index step of the document pipeline holds the
// index-batch lock while it writes through the transactor lock, and a
// failed commit takes the index-batch lock while it holds the transactor
// lock. The two meet only because a transaction is committed or cancelled
// after all work on it has finished; never commit concurrently with writes.
//
// Whether the transaction is finished is known only to the backend: every
// operation after a commit or cancel fails there with TxFinished.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/dbs/shortcuts.h"
#include "engine/err/engine_error.h"
#include "engine/key/codec.h"
#include "engine/kvs/transaction_cache.h"
#include "engine/kvs/types.h"
#include "engine/kvs/value_sink.h"

namespace qlr::engine::kvs {

class KvTransactor;
struct PairPage;
struct LentPage;

inline constexpr std::string_view kTraceTx = "veldrindb::core::kvs::tx";

// A key argument: an encoded key, or a key record encoded on the way. A
// record that cannot be encoded gives Encode and reaches no backend.
class KeyArg {
 public:
  KeyArg(Key key) : key_(std::move(key)) {}  // NOLINT: implicit by design
  template <class K>
    requires requires(const K& k) { k.encode(); }
  KeyArg(const K& record) : key_(encode_record(record)) {}  // NOLINT

  [[nodiscard]] EngineResult<Key> take() && { return std::move(key_); }

 private:
  template <class K>
  static EngineResult<Key> encode_record(const K& record) {
    auto r = record.encode();
    if constexpr (std::is_convertible_v<decltype(r), Key>) {
      return Key(std::move(r));
    } else if constexpr (std::is_same_v<decltype(r), EngineResult<Key>>) {
      return r;
    } else {
      if (!r) return fail(key::to_engine(r.error()));
      return Key(std::move(*r));
    }
  }

  EngineResult<Key> key_;
};

// The index tree caches this transaction built, one holder per kind of tree
// node. The index layer (engine/idx/tree) owns what `slot` holds: caches of
// generations this transaction wrote, seen by it alone until it commits.
struct TreeCacheMap {
  std::mutex mutex;
  std::shared_ptr<void> slot;
};

struct TreeCaches {
  std::shared_ptr<TreeCacheMap> btree_fst;
  std::shared_ptr<TreeCacheMap> btree_trie;
  std::shared_ptr<TreeCacheMap> mtree;
  // Index objects this transaction keeps open from one document to the next.
  std::shared_ptr<TreeCacheMap> objects;
};

// The identity of one running concurrent index build.
struct IndexBuildKey {
  std::string ns;
  std::string db;
  std::string tb;
  std::string ix;
  friend bool operator==(const IndexBuildKey&, const IndexBuildKey&) = default;
};
using SharedIndexBuildKey = std::shared_ptr<const IndexBuildKey>;

// The batch ids a build must drop, behind the build's own lock.
class AbandonedBatches {
 public:
  void push(uint32_t batch_id);
  // Takes the whole list, leaving it empty.
  [[nodiscard]] std::vector<uint32_t> take();

 private:
  std::mutex mutex_;
  std::vector<uint32_t> ids_;
};

// The batch this transaction opened in one build, and the queue keys it
// wrote for it: a build that replaces that one takes the changes over.
struct IndexBatch {
  uint32_t batch_id = 0;
  std::shared_ptr<AbandonedBatches> abandoned;
  std::vector<Key> written;
};

// Two keys name one build when they are the same handle or hold equal names.
struct IndexBuildKeyHash {
  size_t operator()(const SharedIndexBuildKey& k) const;
};
struct IndexBuildKeyEq {
  bool operator()(const SharedIndexBuildKey& a, const SharedIndexBuildKey& b) const {
    return a == b || (a && b && *a == *b);
  }
};
using IndexBatchMap = std::unordered_map<SharedIndexBuildKey, IndexBatch, IndexBuildKeyHash, IndexBuildKeyEq>;

// Exclusive access to one locked part of the handle until destroyed.
template <class T>
class LockedRef {
 public:
  LockedRef(std::unique_lock<std::mutex> lock, T& target) : lock_(std::move(lock)), target_(&target) {}
  T& operator*() const { return *target_; }
  T* operator->() const { return target_; }

 private:
  std::unique_lock<std::mutex> lock_;
  T* target_;
};

// Moved on by the index layer each time a clearing of index trees has
// committed (their keys may then hold a new life of the same trees). Read
// before a snapshot, it tells which clearings that snapshot surely saw.
[[nodiscard]] std::atomic<uint64_t>& tree_life_clock();

// Moved on by the index builder each time a queue's replayed changes have
// committed. Read before a snapshot, it tells which replays that snapshot
// surely sees.
[[nodiscard]] std::atomic<uint64_t>& index_replay_clock();

class KvTransaction {
 public:
  // Called by the datastore right after it opened the backend transaction.
  KvTransaction(bool opened_by_datastore, bool write, KvTransactor transactor);
  ~KvTransaction();
  KvTransaction(const KvTransaction&) = delete;
  KvTransaction& operator=(const KvTransaction&) = delete;

  [[nodiscard]] bool write() const { return write_; }
  [[nodiscard]] bool rocksdb() const { return rocksdb_; }
  [[nodiscard]] bool opened_by_datastore() const { return opened_by_datastore_; }
  [[nodiscard]] TransactionCache& cache() { return cache_; }
  [[nodiscard]] const TreeCaches& tree_caches() const { return tree_caches_; }
  // See BackendTransaction::read_state: none for a transaction that may
  // write, a finished one, or a backend that names no state.
  [[nodiscard]] std::optional<uint64_t> read_state();
  // See BackendTransaction::reads_latest: false for a transaction that may
  // write.
  [[nodiscard]] bool reads_latest();
  // tree_life_clock() as the datastore read it before this transaction's
  // snapshot was taken (0 when opened otherwise).
  [[nodiscard]] uint64_t tree_life() const { return tree_life_; }
  void set_tree_life(uint64_t at) { tree_life_ = at; }
  // index_replay_clock() as the datastore read it before this transaction's
  // snapshot was taken (0 when opened otherwise).
  [[nodiscard]] uint64_t replays_seen() const { return replays_seen_; }
  void set_replays_seen(uint64_t at) { replays_seen_ = at; }
  // The datastore's shortcut set as it stood when this transaction began.
  [[nodiscard]] dbs::Shortcuts shortcuts() const { return shortcuts_; }
  void set_shortcuts(dbs::Shortcuts s) { shortcuts_ = s; }

  // Blocks while another caller holds the lock. Never call another method
  // of this handle while holding the guard.
  [[nodiscard]] LockedRef<KvTransactor> lock();
  [[nodiscard]] LockedRef<IndexBatchMap> lock_index_batches();
  // Hands every open batch back to its build (its finished list) and
  // empties the map.
  void abandon_index_batches();

  // The open batches are handed back before the backend is touched.
  EngineResult<void> cancel();
  // The open batches are handed back once the backend has committed or
  // refused: a build counts a batch only while its transaction is open.
  EngineResult<void> commit();
  // Runs `fn` once after a successful commit, in registration order; cancel
  // and a failed commit drop it. Shared state derived from this
  // transaction's writes is published this way, never before the commit.
  void after_commit(std::function<void()> fn);
  // Runs `fn` once before this transaction's writes are final: before the
  // backend commits (an error fails the commit and cancels it), before a
  // range deletion (an error fails the deletion) or before a savepoint
  // opens (an error fails the opening), whichever comes first.
  // Cancel drops it. Index state kept in memory between documents is
  // written this way.
  void before_commit(std::function<EngineResult<void>()> fn);
  // Runs the registered before-commit work now, in registration order.
  EngineResult<void> run_before_commit();
  // The index builder's last look at this transaction's writes: `run`
  // goes right before the backend commits, after the before-commit work;
  // what it returns is held until the backend has answered, and an error
  // fails the commit and cancels it. Cancel drops it. `state` is the
  // builder's record of the writes, kept here for the transaction's life.
  // `beside_build`, asked of `state` once the transaction has failed:
  // whether a build may have written where it wrote since it began (or
  // `refused` it), and no other transaction has committed a record it
  // wrote since.
  struct CommitCheck {
    std::shared_ptr<void> state;
    std::function<EngineResult<std::shared_ptr<void>>()> run;
    bool (*beside_build)(const std::shared_ptr<void>& state, KvTransaction& tx, bool refused) = nullptr;
  };
  [[nodiscard]] LockedRef<CommitCheck> lock_commit_check();
  // Whether a retryable failure of this transaction, at a statement or at
  // its commit, may come from an index build rather than from another
  // transaction: a build refused it (note_build_refusal), or wrote beside
  // it, and no record it wrote was changed by another transaction since
  // it began. Ask before cancelling a transaction that failed at a
  // statement.
  [[nodiscard]] bool failed_beside_build();
  void note_build_refusal() { build_refused_.store(true, std::memory_order_relaxed); }

  // Savepoints around one record of the document pipeline, innermost last
  // (an event or a view that writes under one opens its own inside). A
  // rollback leaves the transaction as the savepoint found it: the
  // backend's writes, the change-feed entries and id generators, the cache
  // (emptied: it reads the restored store again) and every state that
  // joined with join_save_points. Opening first writes the index state
  // kept in memory between documents (the before-commit work), so that
  // none of it predates the backend's savepoint unwritten; its failure is
  // returned and no savepoint is opened. A release keeps everything for
  // the enclosing savepoint.
  EngineResult<void> new_save_point();
  EngineResult<void> rollback_to_save_point();
  void release_last_save_point();
  // State kept above the backend for the rest of the transaction: `mark`
  // is called whenever a savepoint opens (and, for each savepoint open
  // when the state joins, at joining) and returns what puts the state back
  // as it is now; that runs when the savepoint rolls back.
  using SavePointMark = std::function<std::function<void()>()>;
  void join_save_points(SavePointMark mark);

  // Point reads and writes.
  EngineResult<bool> exists(KeyArg key, Version version = std::nullopt);
  EngineResult<std::optional<Val>> get(KeyArg key, Version version = std::nullopt);
  // get() handing the value to `sink` in place of a copy (false, not called,
  // when absent): the bytes last for the call, which runs under this
  // handle's lock, so `sink` must not call back into the handle.
  EngineResult<bool> get_view(KeyArg key, const ValueSink& sink, Version version = std::nullopt);
  // Unconditional write.
  EngineResult<void> set(KeyArg key, Val val, Version version = std::nullopt);
  // set() of bytes the caller keeps: a backend that copies them where it
  // buffers the write takes them in place of a copy made for the call. The
  // same write and errors as set() of a copy without a version.
  EngineResult<void> set_bytes(KeyArg key, std::span<const uint8_t> val);
  // Inserts only an absent key: TxKeyAlreadyExists otherwise.
  EngineResult<void> put(KeyArg key, Val val, Version version = std::nullopt);
  // Writes only over `chk` (absent: no value stored): TxConditionNotMet
  // otherwise. A refusal writes nothing and leaves the transaction usable.
  EngineResult<void> putc(KeyArg key, Val val, std::optional<Val> chk);
  // Unconditional write without a version.
  EngineResult<void> replace(KeyArg key, Val val);
  EngineResult<void> del(KeyArg key);
  EngineResult<void> clr(KeyArg key);

  // Range removals; every page and delete runs under one lock acquisition.
  EngineResult<void> delr(KeyRange rng);
  EngineResult<void> delp(KeyArg prefix);
  EngineResult<void> clrr(KeyRange rng);
  EngineResult<void> clrp(KeyArg prefix);

  // Range reads, start included, end excluded, ascending unless reversed.
  EngineResult<std::vector<Key>> keys(KeyRange rng, uint32_t limit, Version version = std::nullopt);
  EngineResult<std::vector<Key>> keysr(KeyRange rng, uint32_t limit, Version version = std::nullopt);
  EngineResult<std::vector<KeyVal>> scan(KeyRange rng, uint32_t limit, Version version = std::nullopt);
  EngineResult<std::vector<KeyVal>> scanr(KeyRange rng, uint32_t limit, Version version = std::nullopt);
  // As scan, into one flat page; false, nothing read, where the backend
  // has no such form.
  EngineResult<bool> scan_page(const KeyRange& rng, uint32_t limit, Version version, PairPage& out);
  // As scan_page, the pairs lent where the backend holds them: they stay
  // good until `out` is cleared or read into again, whatever the
  // transaction does meanwhile. False, nothing read, where the backend
  // cannot lend.
  EngineResult<bool> scan_lent(const KeyRange& rng, uint32_t limit, Version version, LentPage& out);
  // The whole range at once, for ranges that fit in memory.
  EngineResult<std::vector<KeyVal>> getr(KeyRange rng, Version version = std::nullopt);
  EngineResult<uint64_t> count(KeyRange rng);

  // Paged reads: call again with `next` while it is present. The lock is
  // released between pages.
  EngineResult<Batch<Key>> batch_keys(KeyRange rng, uint32_t batch, Version version = std::nullopt);
  EngineResult<Batch<KeyVal>> batch_keys_vals(KeyRange rng, uint32_t batch, Version version = std::nullopt);
  EngineResult<Batch<VersionedEntry>> batch_keys_vals_versions(KeyRange rng, uint32_t batch);

  // Catalog reads. Each reads through the transaction cache: a miss reads
  // and decodes the stored definitions once, and the shared result is kept
  // until the cache evicts it or is cleared. A missing definition is not
  // cached. Listings are in key order; an empty one is cached too.
  // Empties the cache; called by the statements that change the catalog.
  void clear();

  // Cluster nodes and live queries are listed in the byte order of their ids.
  EngineResult<SharedList<dbs::node::Node>> all_nodes();
  // Missing: NdNotFound.
  EngineResult<std::shared_ptr<const dbs::node::Node>> get_node(const platform::Uuid& id);
  EngineResult<SharedList<sql::DefineNamespaceStatement>> all_ns();
  EngineResult<SharedList<sql::DefineAccessStatement>> all_root_accesses();
  EngineResult<SharedList<sql::DefineAccessStatement>> all_ns_accesses(std::string_view ns);
  EngineResult<SharedList<sql::DefineDatabaseStatement>> all_db(std::string_view ns);
  EngineResult<SharedList<sql::DefineAccessStatement>> all_db_accesses(std::string_view ns, std::string_view db);
  EngineResult<SharedList<sql::DefineAnalyzerStatement>> all_db_analyzers(std::string_view ns, std::string_view db);
  EngineResult<SharedList<sql::DefineFunctionStatement>> all_db_functions(std::string_view ns, std::string_view db);
  EngineResult<SharedList<sql::DefineModelStatement>> all_db_models(std::string_view ns, std::string_view db);
  EngineResult<SharedList<sql::DefineParamStatement>> all_db_params(std::string_view ns, std::string_view db);
  // The version is not part of the cache key: a cached list answers any.
  EngineResult<SharedList<sql::DefineTableStatement>> all_tb(std::string_view ns, std::string_view db,
                                                             Version version = std::nullopt);
  EngineResult<SharedList<sql::DefineEventStatement>> all_tb_events(std::string_view ns, std::string_view db,
                                                                    std::string_view tb);
  EngineResult<SharedList<sql::DefineFieldStatement>> all_tb_fields(std::string_view ns, std::string_view db,
                                                                    std::string_view tb, Version version = std::nullopt);
  EngineResult<SharedList<sql::DefineIndexStatement>> all_tb_indexes(std::string_view ns, std::string_view db,
                                                                     std::string_view tb);
  EngineResult<SharedList<sql::DefineTableStatement>> all_tb_views(std::string_view ns, std::string_view db,
                                                                   std::string_view tb);
  EngineResult<SharedList<sql::LiveStatement>> all_tb_lives(std::string_view ns, std::string_view db,
                                                             std::string_view tb);

  EngineResult<std::shared_ptr<const sql::DefineNamespaceStatement>> get_ns(std::string_view ns);
  EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> get_db(std::string_view ns, std::string_view db);
  EngineResult<std::shared_ptr<const sql::DefineTableStatement>> get_tb(std::string_view ns, std::string_view db,
                                                                        std::string_view tb);
  EngineResult<std::shared_ptr<const sql::DefineAccessStatement>> get_root_access(std::string_view ra);
  EngineResult<std::shared_ptr<const sql::DefineAccessStatement>> get_ns_access(std::string_view ns,
                                                                                std::string_view na);
  EngineResult<std::shared_ptr<const sql::DefineAccessStatement>> get_db_access(std::string_view ns,
                                                                                std::string_view db,
                                                                                std::string_view da);
  EngineResult<std::shared_ptr<const sql::DefineAnalyzerStatement>> get_db_analyzer(std::string_view ns,
                                                                                    std::string_view db,
                                                                                    std::string_view az);
  EngineResult<std::shared_ptr<const sql::DefineFunctionStatement>> get_db_function(std::string_view ns,
                                                                                    std::string_view db,
                                                                                    std::string_view fc);
  EngineResult<std::shared_ptr<const sql::DefineModelStatement>> get_db_model(std::string_view ns,
                                                                              std::string_view db,
                                                                              std::string_view ml,
                                                                              std::string_view vn);
  EngineResult<std::shared_ptr<const sql::DefineParamStatement>> get_db_param(std::string_view ns,
                                                                              std::string_view db,
                                                                              std::string_view pa);
  EngineResult<std::shared_ptr<const sql::DefineEventStatement>> get_tb_event(std::string_view ns,
                                                                              std::string_view db,
                                                                              std::string_view tb,
                                                                              std::string_view ev);
  EngineResult<std::shared_ptr<const sql::DefineFieldStatement>> get_tb_field(std::string_view ns,
                                                                              std::string_view db,
                                                                              std::string_view tb,
                                                                              std::string_view fd);
  EngineResult<std::shared_ptr<const sql::DefineIndexStatement>> get_tb_index(std::string_view ns,
                                                                              std::string_view db,
                                                                              std::string_view tb,
                                                                              std::string_view ix);

  EngineResult<SharedList<sql::ApiDefinition>> all_db_apis(std::string_view ns, std::string_view db);
  EngineResult<SharedList<sql::DefineConfigStatement>> all_db_configs(std::string_view ns, std::string_view db);
  EngineResult<std::shared_ptr<const sql::ApiDefinition>> get_db_api(std::string_view ns, std::string_view db,
                                                                      std::string_view ap);
  // Absence is an empty result here and CgNotFound in get_db_config.
  EngineResult<std::shared_ptr<const sql::DefineConfigStatement>> get_db_optional_config(std::string_view ns,
                                                                                          std::string_view db,
                                                                                          std::string_view cg);
  EngineResult<std::shared_ptr<const sql::DefineConfigStatement>> get_db_config(std::string_view ns,
                                                                                 std::string_view db,
                                                                                 std::string_view cg);

  // Records through the cache. An absent record reads as NONE and is not
  // cached; a versioned read bypasses the cache both ways.
  EngineResult<std::shared_ptr<const sql::Value>> get_record(std::string_view ns, std::string_view db,
                                                             std::string_view tb, const sql::Id& id,
                                                             Version version = std::nullopt);
  // Only the cache changes: the caller has just stored `val`.
  void set_record_cache(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id,
                        std::shared_ptr<const sql::Value> val);
  EngineResult<void> del_record(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id);

  // Containers on demand: a missing definition is written into this
  // transaction unless `strict`, which reports the highest missing level.
  // `upwards` also creates the missing levels above.
  EngineResult<std::shared_ptr<const sql::DefineNamespaceStatement>> get_or_add_ns(std::string_view ns, bool strict);
  EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> get_or_add_db(std::string_view ns,
                                                                                  std::string_view db, bool strict);
  EngineResult<std::shared_ptr<const sql::DefineTableStatement>> get_or_add_tb(std::string_view ns,
                                                                               std::string_view db,
                                                                               std::string_view tb, bool strict);
  EngineResult<std::shared_ptr<const sql::DefineTableStatement>> ensure_ns_db_tb(std::string_view ns,
                                                                                 std::string_view db,
                                                                                 std::string_view tb, bool strict);
  // A namespace has no level above it: `upwards` changes nothing.
  EngineResult<std::shared_ptr<const sql::DefineNamespaceStatement>> get_or_add_ns_upwards(std::string_view ns,
                                                                                           bool strict,
                                                                                           bool upwards);
  EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> get_or_add_db_upwards(std::string_view ns,
                                                                                          std::string_view db,
                                                                                          bool strict, bool upwards);
  EngineResult<std::shared_ptr<const sql::DefineTableStatement>> get_or_add_tb_upwards(std::string_view ns,
                                                                                       std::string_view db,
                                                                                       std::string_view tb,
                                                                                       bool strict, bool upwards);

 private:
  // failed_beside_build's answer from the check's record of the writes.
  bool beside_build_of(const CommitCheck& check);

  std::mutex transactor_mutex_;
  std::unique_ptr<KvTransactor> transactor_;
  std::mutex index_batches_mutex_;
  IndexBatchMap index_batches_;
  TransactionCache cache_;
  TreeCaches tree_caches_;
  std::mutex after_commit_mutex_;
  std::vector<std::function<void()>> after_commit_;
  std::vector<std::function<EngineResult<void>()>> before_commit_;
  std::mutex commit_check_mutex_;
  CommitCheck commit_check_;
  std::mutex save_points_mutex_;
  std::vector<SavePointMark> save_point_states_;
  std::vector<std::vector<std::function<void()>>> save_points_;  // restores, per open savepoint
  uint64_t tree_life_ = 0;
  uint64_t replays_seen_ = 0;
  std::atomic<bool> build_refused_{false};
  // failed_beside_build's answer, taken at a failed commit.
  std::optional<bool> failed_beside_build_;
  dbs::Shortcuts shortcuts_;
  bool write_;
  bool rocksdb_;
  bool opened_by_datastore_;
};

}  // namespace qlr::engine::kvs
