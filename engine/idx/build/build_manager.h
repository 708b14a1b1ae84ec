// The datastore's concurrent index builder: one task per index being built
// or kept by a DEFER appending loop, found by its four names. DEFINE INDEX
// registers builds, REMOVE aborts them, INFO FOR INDEX reads their status,
// and every writer of an indexed table asks it whether to queue its change.
//
//   auto* m = manager_of(ctx);           // null without a builder
//   QLR_TRY_VOID(m->submit(ctx, opt, ix, /*blocking=*/false));
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/idx/build/build_task.h"
#include "platform/thread.h"

namespace qlr::engine::kvs {
class DatastoreCache;
}

namespace qlr::engine::idx::build {

class IndexBuildManager {
 public:
  explicit IndexBuildManager(TransactionFactory factory);
  ~IndexBuildManager();
  IndexBuildManager(const IndexBuildManager&) = delete;
  IndexBuildManager& operator=(const IndexBuildManager&) = delete;

  // Registers a new build of `ix`, aborting and awaiting a running build of
  // the same index first. Blocking: waits for the build's own result.
  [[nodiscard]] EngineResult<void> submit(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                          const sql::DefineIndexStatement& ix, bool blocking,
                                          std::function<void(const IndexBuildTask&)> withdraw = {});
  // A DEFINE that builds inside its own transaction registers its index
  // here first, so that writers which commit before it hand their changes
  // to the index's queue. Once `tx` commits the queue is drained; when it
  // is cancelled (or dropped) the registration and its queue go.
  // Gives a read transaction opened as the build registered, for the
  // scan, when `tx` has written no record of the table: it sees every
  // commit that did not see the build, which `tx`'s older snapshot may not.
  // When the registration stopped a background build or the drain of a
  // committed definition in place, either of which may have committed
  // after `tx` began, that transaction is a write one
  // (`writes`): the entries go there, so that they neither conflict with
  // those pages nor miss them, and it commits right after `tx` (it is
  // dropped with a cancelled `tx`).
  struct InlineScan {
    std::shared_ptr<kvs::KvTransaction> tx;
    bool writes = false;
  };
  [[nodiscard]] EngineResult<InlineScan> register_inline(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                         const sql::DefineIndexStatement& ix, kvs::KvTransaction& tx,
                                                         std::function<void(const IndexBuildTask&)> withdraw);
  // A DEFINE with a background build registers it here, pending: writers
  // that see the definition are held to its queue from then on, but it
  // clears, scans and drains nothing until `tx` commits, and then starts
  // (a build that cannot start withdraws the definition as a failed drain
  // does). Cancelled (or dropped), `tx` takes the registration with it and
  // gives the index back to the build it stopped, as register_inline does.
  // Fails at once when the builder has stopped. Both refuse, with a
  // retryable error, a DEFINE of an index that another transaction's open
  // DEFINE has registered.
  [[nodiscard]] EngineResult<void> register_background(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                       const sql::DefineIndexStatement& ix, kvs::KvTransaction& tx,
                                                       std::function<void(const IndexBuildTask&)> withdraw);
  // A cancelled DEFINE that built in its own transaction had stopped the
  // build of a committed definition it was replacing: that build takes the
  // index back and goes on where it stopped (a queue drain, a background
  // scan or drain, a DEFER appending task), so the earlier definition keeps
  // its entries (a rebuild would clear them, and queries would read a
  // partial index until it is over). A build that had finished or failed
  // is registered again as it was. False, with nothing changed, when
  // `cancelled` is no longer the index's build, `replaced` is an
  // uncommitted definition, changes were queued to `cancelled` (they share
  // the queue's range) or no thread can start.
  [[nodiscard]] bool take_back(const SharedIndexBuildTask& cancelled, const SharedIndexBuildTask& replaced);
  // Forgets the build and sets its abort flag; never fails.
  void remove_index(std::string_view ns, std::string_view db, std::string_view tb, std::string_view ix);
  // The same for every build of a namespace, a database, a table or one
  // index (the names below the level empty); gives the tasks forgotten.
  std::vector<SharedIndexBuildTask> take(std::string_view ns, std::string_view db, std::string_view tb,
                                         std::string_view ix);
  // The indexes under a namespace, a database, a table or one index (the
  // names below the level empty) whose builds may have committed to their
  // ranges since `tx` began or may still do so: those registered, other
  // than a DEFINE's running in `tx`, and drains finished since. A removal
  // in `tx` leaves these ranges to its after-commit clean-up, which runs
  // once the builds have stopped: deleted in `tx`, a key a build rewrote
  // after `tx` began would make the removal's commit fail.
  struct BuildRange {
    std::string db, tb, ix;
    bool search = false;
  };
  [[nodiscard]] std::vector<BuildRange> writing_builds(std::string_view ns, std::string_view db, std::string_view tb,
                                                      std::string_view ix, const kvs::KvTransaction& tx) const;
  // Waits until a task forgotten by remove_index has stopped writing.
  static void await_stopped(IndexBuildTask& task);
  [[nodiscard]] SharedIndexBuildTask find(std::string_view ns, std::string_view db, std::string_view tb,
                                          std::string_view ix) const;
  // The build of an index running in its own transactions (CONCURRENTLY,
  // DEFER), or null (also while it is pending); cheap when there is no
  // build at all. A writer whose catalog still holds a definition it
  // replaces hands that build values computed with the build's definition.
  [[nodiscard]] SharedIndexBuildTask background_build(std::string_view ns, std::string_view db, std::string_view tb,
                                                      std::string_view ix) const;
  // The status of the index's build; aborted for one that an earlier
  // opening of the store left unfinished and that no build has taken up
  // since; none without either.
  [[nodiscard]] EngineResult<std::optional<IndexBuildStatus>> status(std::string_view ns, std::string_view db,
                                                                     std::string_view tb, std::string_view ix);
  // The indexes of table `tb` that a plan of `tx` may not read: a build of
  // them is pending, running, failed or has queued changes not yet applied,
  // or its queue drained after `tx` began (the snapshot lacks the replayed
  // entries), or an earlier opening of the store left it unfinished and no
  // build of it has been registered since. Two atomic reads while no build
  // is registered, none was left unfinished and the catalog has not moved
  // since `tx` began; the first call learns what was left unfinished.
  [[nodiscard]] EngineResult<std::vector<std::string>> unready_indexes(std::string_view ns, std::string_view db,
                                                                       std::string_view tb,
                                                                       const kvs::KvTransaction& tx);
  // Of those, the indexes whose build has not completed: failed, aborted,
  // not yet built, or left unfinished by an earlier opening, and a DEFER
  // index whose appending task has not applied its queue, which the queued
  // records may still fail. One otherwise built and only catching up on
  // queued changes (a drain just over) is not among them: an export writes
  // it in its place, before the records, and its import answers the same.
  [[nodiscard]] EngineResult<std::vector<std::string>> unbuilt_indexes(std::string_view ns, std::string_view db,
                                                                       std::string_view tb,
                                                                       const kvs::KvTransaction& tx);
  // A removal of an index, table, database or namespace (the names below
  // the removed level empty) has committed: what an earlier opening left
  // unfinished under it is gone.
  void forget_unfinished(std::string_view ns, std::string_view db, std::string_view tb, std::string_view ix);

  // The writer's hand-off: queues the change of record `id` when the
  // index has a build that is not drained and ready (always for DEFER).
  // Direct: the writer updates the index itself; Skip: the index's build
  // failed and its definition is being withdrawn, nothing is written.
  // `definition_visible`: the writer's own catalog holds an index of that
  // name (`ix`). Against the build of a DEFINE that builds inside another
  // transaction, such a writer waits: for the queue to drain when it sees
  // that definition (then writes the entries itself; its commit is refused
  // with a retryable error when the drain replayed changes its snapshot
  // cannot see), for the DEFINE to end when it sees the definition being replaced
  // (refused if it commits). A pending build is met as such a DEFINE's,
  // except that nothing is queued to it: its scan, which starts once the
  // DEFINE has committed, reads the change, or the writer's commit check
  // hands it over. `found_seq`: the seq of the build found.
  // Values computed with another definition than the build's (it was
  // replaced since the writer looked) are refused with a retryable error.
  enum class Handoff : uint8_t { Direct, Queued, Skip };
  [[nodiscard]] EngineResult<Handoff> queue_change(kvs::KvTransaction& tx, const dbs::Options& opt,
                                                const sql::DefineIndexStatement& ix, const IndexValues& old_values,
                                                const IndexValues& new_values, const sql::Id& id,
                                                bool definition_visible = true, uint64_t* found_seq = nullptr);
  // As queue_change, into `task` if it is still the index's build (Skip
  // when it has gone), for a writer whose step did not reach it.
  // `sees_committed`: the writer's catalog holds the definition that `task`
  // is, and its step updated that index: an uncommitted redefinition then
  // takes the change (its cancel drops the queued copy, the committed
  // entries have it already) instead of refusing it.
  [[nodiscard]] EngineResult<Handoff> queue_to(const SharedIndexBuildTask& task, kvs::KvTransaction& tx,
                                            const IndexValues& old_values, const IndexValues& new_values,
                                            const sql::Id& id, bool sees_committed = false);

  // The count of registrations so far. A writer reads it before its index
  // step looks for builds: every build registered later has a higher seq.
  [[nodiscard]] uint64_t registrations() const { return registrations_.load(std::memory_order_acquire); }
  // Held by a committing writer from its last look at the builds until
  // its backend has answered: no build registers in between, so a build's
  // scan sees every commit that did not see the build.
  [[nodiscard]] std::shared_ptr<void> hold_registrations();
  // Waits for the committing writers and keeps new ones out (removals).
  [[nodiscard]] std::shared_ptr<void> hold_registrations_exclusively();
  // The builds of a table registered after `seen`, other than those of a
  // DEFINE running in `tx` and those being withdrawn. `starting` gets the
  // pending ones whose DEFINE has committed and that are cleaning.
  [[nodiscard]] std::vector<SharedIndexBuildTask> builds_since(
      std::string_view ns, std::string_view db, std::string_view tb, uint64_t seen, const kvs::KvTransaction& tx,
      std::vector<SharedIndexBuildTask>* starting = nullptr) const;
  [[nodiscard]] const TransactionFactory& transactions() const { return transaction_factory_; }

  // An index definition committed by a DEFINE that built in its own
  // transaction (`def`), or a removal of an index, table, database or
  // namespace (no `def`, the names below the removed level empty), with
  // the shared cache's epoch once its commit had invalidated the cache. A
  // writer whose epoch is older may not have seen it.
  // `finished`: instead, the build of `ix` drained its queue; writers
  // update the index themselves from then on. `seen_from`, when not 0: a
  // reader whose snapshot saw that index replay clock holds the index whole.
  struct CatalogChange {
    std::string ns, db, tb, ix;
    std::shared_ptr<const sql::DefineIndexStatement> def;
    uint64_t epoch = 0;
    bool finished = false;
    uint64_t seen_from = 0;
  };
  // Readers ask with the epoch of a transaction still held, so what was
  // noted at or before the oldest epoch `cache` has pinned is let go here.
  void note_catalog_change(CatalogChange change, kvs::DatastoreCache* cache);
  // How many changes are held (for tests).
  [[nodiscard]] size_t catalog_changes_held() const;
  [[nodiscard]] std::vector<CatalogChange> catalog_changes_since(std::string_view ns, std::string_view db,
                                                                 std::string_view tb, uint64_t epoch) const;
  // Definitions of the builds registered on a table: a writer whose
  // snapshot predates a definition still hands its changes to the build.
  [[nodiscard]] std::vector<std::shared_ptr<const sql::DefineIndexStatement>> table_builds(std::string_view ns,
                                                                                          std::string_view db,
                                                                                          std::string_view tb) const;

  // Drops from `tx` the changes it queued to an earlier build of the index
  // of `task`, stopped since (nothing without such a batch): left in the
  // range, they would be replayed beside `task`'s own. `task` then gets
  // those changes from the writer's commit check, and the stopped build
  // can no longer take the index back.
  [[nodiscard]] static EngineResult<void> drop_stopped_batch(kvs::KvTransaction& tx, IndexBuildTask& task);

  // Start-up: takes up the build of a DEFER index from what the store
  // holds (resume the queue when its build had completed, else rebuild),
  // and builds again any other index whose build never completed.
  [[nodiscard]] EngineResult<void> restart_deferred_index(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                          const sql::DefineIndexStatement& ix);

  // Aborts every build and joins their threads (datastore shutdown).
  void stop();

 private:
  using Result = std::shared_ptr<std::promise<EngineResult<void>>>;
  [[nodiscard]] EngineResult<SharedIndexBuildTask> build(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                         std::shared_ptr<const sql::DefineIndexStatement> ix,
                                                         kvs::SharedIndexBuildKey key, Result sender, bool recover,
                                                         std::function<void(const IndexBuildTask&)> withdraw = {});
  [[nodiscard]] EngineResult<SharedIndexBuildTask> resume_appending(const dbs::FrozenContext& ctx,
                                                                    const dbs::Options& opt,
                                                                    std::shared_ptr<const sql::DefineIndexStatement> ix,
                                                                    kvs::SharedIndexBuildKey key);
  // register_inline and register_background: `background` registers a
  // pending build, else an inline one (`scan` gets its read transaction).
  [[nodiscard]] EngineResult<void> register_open(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                 const sql::DefineIndexStatement& ix, kvs::KvTransaction& tx,
                                                 std::function<void(const IndexBuildTask&)> withdraw, bool background,
                                                 InlineScan* scan);
  // The commit of a pending build's DEFINE: it starts if it is still the
  // index's build; when the builder has stopped it, its definition goes.
  void start_pending(const SharedIndexBuildTask& task);
  [[nodiscard]] EngineResult<void> spawn(std::function<void()> body);
  void run_build_task(const SharedIndexBuildTask& task, const Result& sender);
  void run_appending_task(const SharedIndexBuildTask& task);
  void run_drain_task(const SharedIndexBuildTask& task);
  // The appending task that takes over a DEFER index built inside its
  // DEFINE once that build's queue has drained (the map locked); null when
  // no thread can start.
  [[nodiscard]] SharedIndexBuildTask keep_deferred(const SharedIndexBuildTask& built);
  // A writer that sees no definition of the index while `task`, the build
  // of an uncommitted DEFINE replacing a committed one, is registered: it
  // cannot tell which definition's values the index will want (queued to
  // the redefinition, its change would be lost if that is cancelled), so it
  // is refused with a retryable error and its retry sees the definition.
  [[nodiscard]] static bool blind_to_redefinition(const IndexBuildTask& task, const kvs::KvTransaction& tx);
  // A stopped background build with nothing left to run: failed, or
  // drained and ready.
  [[nodiscard]] static bool stopped_whole(IndexBuildTask& task);
  // A task whose appending loop reports its end (note_catalog_change).
  [[nodiscard]] SharedIndexBuildTask new_task(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                              std::shared_ptr<const sql::DefineIndexStatement> ix,
                                              kvs::SharedIndexBuildKey key);
  // Puts `task` in the map (replacing what is there) and counts the
  // registration; the caller holds the gate and the map exclusively.
  void install(const kvs::SharedIndexBuildKey& key, SharedIndexBuildTask task);
  // Once, before the first plan or registration: the indexes whose build an
  // earlier opening of the store left unfinished, from the build markers (a
  // DEFER index also when its stored queue holds changes). No build of this
  // opening has committed a marker before it runs. A failure leaves it to
  // the next call.
  [[nodiscard]] EngineResult<void> learn_unfinished();
  // The map locked exclusively: a build of `key` that no longer needs the
  // earlier opening's verdict.
  void forget_unfinished_locked(const kvs::SharedIndexBuildKey& key);
  [[nodiscard]] EngineResult<bool> pointer_kept(const IndexBuildTask& task, const kvs::Key& ip);
  // A starting build's cleaning is over: writers queue to it from now on.
  void end_start(IndexBuildTask& task);
  // Whether `tx` holds a batch of a build that is no longer its index's
  // registered one, or of a committed definition in place, of any index
  // (the map locked): a drain may wait for it.
  [[nodiscard]] bool holds_awaited_batch(kvs::KvTransaction& tx) const;
  // Notes a queue key `tx` wrote for its batch in `task`.
  static void note_queued(kvs::KvTransaction& tx, const IndexBuildTask& task, const kvs::Key& key);
  [[nodiscard]] EngineResult<Handoff> queue_locked(IndexBuildTask& task, kvs::KvTransaction& tx, std::string_view ns,
                                                std::string_view db, const IndexValues& old_values,
                                                const IndexValues& new_values, const sql::Id& id);

  const TransactionFactory transaction_factory_;
  // Taken before the map's lock: exclusively to register, shared by
  // committing writers (hold_registrations). A committing writer takes its
  // transaction's write log (commit_check.cpp) between the two, so nothing
  // takes a write log while it holds the map.
  std::shared_mutex gate_;
  std::atomic<uint64_t> registrations_{0};
  mutable std::shared_mutex builds_lock_;
  // Mirrors !builds_.empty(), written under the map's lock: every write of
  // every record asks for builds, and almost always there are none.
  std::atomic<bool> any_builds_{false};
  std::unordered_map<kvs::SharedIndexBuildKey, SharedIndexBuildTask, kvs::IndexBuildKeyHash, kvs::IndexBuildKeyEq>
      builds_;
  // Left unfinished by an earlier opening, under the map's lock: read only
  // while the map holds no build of the index (a build registered since
  // decides), and forgotten once such a build has drained.
  std::unordered_set<kvs::SharedIndexBuildKey, kvs::IndexBuildKeyHash, kvs::IndexBuildKeyEq> unfinished_;
  enum class Unfinished : uint8_t { None, Some, Unlearned };
  // Mirrors unfinished_ once learned, written under the map's lock.
  std::atomic<Unfinished> unfinished_state_{Unfinished::Unlearned};
  std::mutex learn_lock_;
  std::mutex threads_lock_;
  struct Running {
    platform::Thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Running> threads_;
  bool stopping_ = false;
  mutable std::mutex changes_lock_;
  std::vector<CatalogChange> changes_;
};

// The manager of the context's datastore, created on first use; null for a
// context without an index builder.
[[nodiscard]] IndexBuildManager* manager_of(const dbs::FrozenContext& ctx);
[[nodiscard]] IndexBuildManager* manager_of(const std::shared_ptr<kvs::IndexBuilder>& builder);

// REMOVE INDEX, TABLE, DATABASE or NAMESPACE (the names below the removed
// level empty): once `tx` commits, the builds under what was removed are
// aborted and awaited, and whatever they or a writer committing meanwhile
// wrote after the removal's snapshot is deleted, so that no key is left
// under a removed index. `search`: a removed full-text index's totals go
// too. A cancelled removal keeps its builds.
// `kept`: the ranges the removal left to this clean-up (writing_builds).
void remove_builds_on_commit(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, std::string ns, std::string db,
                             std::string tb, std::string ix, bool search = false,
                             std::vector<IndexBuildManager::BuildRange> kept = {});


// Tests hold a drained build just before it leaves the map with this
// (none: no pause).
void set_drain_end_pause(std::function<void()> pause);

// Tests hold a definition in place between its commit and that of the
// entries it built apart with this (none: no pause).
void set_apart_commit_pause(std::function<void()> pause);

}  // namespace qlr::engine::idx::build
