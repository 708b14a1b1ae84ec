// One index build of the datastore's build manager: the task record shared
// by the manager's map, the build and appending threads and the writers
// that queue changes, and the bodies those threads run.
//
// Lock order: the manager's map, then a task's queue lock, then its status
// lock; the queue lock may be held while the finished-batch list or a
// writing transaction's batch map is locked. The three flags are read and
// written without locks: a stale read only delays an abort to the next
// check, which comes before every page and every record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/err/engine_error.h"
#include "engine/idx/build/appending.h"
#include "engine/idx/build/build_queue.h"
#include "engine/idx/build/build_status.h"
#include "engine/idx/build/index_update.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/types.h"
#include "platform/notifier.h"

namespace qlr::engine::sql {
struct DefineIndexStatement;
class Id;
}  // namespace qlr::engine::sql

namespace qlr::engine::idx::build {

using TransactionFactory =
    std::function<EngineResult<std::shared_ptr<kvs::KvTransaction>>(kvs::TransactionMode, kvs::LockMode)>;

// Appending ids applied in one page of the queue, per batch.
using AppliedMap = std::map<uint32_t, std::vector<uint32_t>>;

class IndexBuildTask {
 public:
  // The task's context is a new root sharing the caller's datastore
  // services (capabilities, index stores, caches, builder) with no
  // transaction, deadline or variables: the build outlives the statement.
  IndexBuildTask(const dbs::FrozenContext& caller, TransactionFactory factory, dbs::Options options,
                 std::shared_ptr<const sql::DefineIndexStatement> index, kvs::SharedIndexBuildKey key);

  const dbs::Options options;
  const std::string table;
  const dbs::FrozenContext context;
  const TransactionFactory transaction_factory;
  const std::shared_ptr<const sql::DefineIndexStatement> index;
  const kvs::SharedIndexBuildKey key;
  // Batches of transactions that committed or were cancelled, not yet
  // retired by the appending loop.
  const std::shared_ptr<kvs::AbandonedBatches> finished_batches;

  std::shared_mutex queue_lock;
  IndexBuildQueue queue;  // under queue_lock

  // Takes back the definition of a build that cannot go on (set by DEFINE):
  // the drain after a DEFINE that built the index itself fails as that
  // DEFINE would have, and a background build that cannot start leaves no
  // definition over a range it never built. `withdrawing` is set before
  // the Error status: writers then leave the index alone.
  std::function<void(const IndexBuildTask&)> withdraw;
  std::atomic<bool> withdrawing{false};

  // Called by the appending loop once the queue has drained, right before
  // Ready is stored (set by the manager).
  std::function<void(const IndexBuildTask&)> on_finished;

  platform::Notifier notifier;
  std::atomic<bool> aborted{false};
  std::atomic<bool> build_finished{false};
  std::atomic<bool> appending_active{false};
  std::atomic<bool> scan_done{false};
  // The build's cleaning has committed: from then on only the appending
  // loop, which runs once the scan is over, deletes the queue's pointers.
  std::atomic<bool> cleaned{false};
  // A DEFER build has stored its deferred-build marker: only its appending
  // task is left to run.
  std::atomic<bool> defer_marked{false};
  // The appending loop has applied a queued change (kept across a drain
  // that was stopped and taken up again).
  std::atomic<bool> replayed{false};
  // kvs::index_replay_clock() once the loop's last replayed changes had
  // committed: a transaction whose snapshot predates it may not see them.
  std::atomic<uint64_t> replayed_at{0};
  // The appending loop has committed a page of the queue, or tried to.
  std::atomic<bool> loop_wrote{false};
  // kvs::index_replay_clock() once everything the build had written was
  // committed: once its DEFINE's entries were (a build inside the DEFINE),
  // and once the loop, having written, is about to store Ready. 0 before.
  std::atomic<uint64_t> quiet_at{0};
  // Registered by a DEFINE that builds inside its own transaction.
  bool inline_build = false;
  // Registered by a background DEFINE (CONCURRENTLY, DEFER) whose
  // transaction is still open: the build touches no entry until that
  // commits, and writers neither queue to it nor write its entries.
  std::atomic<bool> pending{false};
  // That DEFINE has committed and the build is cleaning the index, still
  // pending: a change queued now could be deleted by the cleaning while a
  // writer that began before it relies on it, so writers leave their
  // changes to the scan or to their commit check until `on_cleaned` has
  // ended the start (set by the manager).
  std::atomic<bool> starting{false};
  std::function<void(IndexBuildTask&)> on_cleaned;
  // Writers handed it changes they had queued to the build it replaced
  // (drop_stopped_batch): that build cannot take the index back as it was.
  std::atomic<bool> took_stopped{false};
  // That DEFINE replaces a committed definition of the index: until it
  // commits, a writer that sees neither cannot tell whose values to queue.
  bool replaces_committed = false;
  // That DEFINE builds in a transaction of its own, committed right after
  // the DEFINE's: until then its own transaction cannot read the entries.
  std::atomic<bool> built_apart{false};
  // That DEFINE's transaction, which indexes its own writes itself (an
  // inline build) or leaves them to the scan (a pending one), and what
  // became of it: 0 open, 1 committed, 2 cancelled (waiters are notified
  // of the change).
  std::weak_ptr<kvs::KvTransaction> owner;
  std::atomic<int> outcome{0};
  [[nodiscard]] bool owned_by(const kvs::KvTransaction& tx) const {
    auto o = owner.lock();
    return o && o.get() == &tx;
  }
  // The committed build such a DEFINE stopped, given back if it never
  // commits: a later DEFINE of the index in the same transaction takes it
  // over. Held until this build's drain has ended whole, which waits for
  // the batches writers still hold in it (stopped_batches_open): once
  // let go, those batches could no longer be told. Set under the manager's
  // map lock or by the drain's own thread, and read by the drain of a later
  // build while this one's drain may still let it go: every access takes
  // displaced_lock, a leaf lock held for the copy alone.
  std::shared_ptr<IndexBuildTask> displaced;
  mutable std::mutex displaced_lock;
  [[nodiscard]] std::shared_ptr<IndexBuildTask> displaced_now() const {
    std::lock_guard g(displaced_lock);
    return displaced;
  }
  void set_displaced(std::shared_ptr<IndexBuildTask> next) {
    {
      std::lock_guard g(displaced_lock);
      displaced.swap(next);
    }
    // The build let go, if this held its last reference, ends outside the lock.
  }
  // Such a DEFINE stopped an unfinished build of a committed definition
  // (set before its drain starts): a snapshot older than its commit holds
  // that build's entries, not whole, instead of the ones it wrote.
  bool stopped_unfinished = false;
  // Such a DEFINE's entries were committed apart, right after it (set
  // before its drain starts): a snapshot taken between the two commits
  // holds the definition with the entries of the build it stopped.
  bool committed_apart = false;
  // Either way, a snapshot older than the DEFINE's entries holds the
  // stopped build's: its drain announces its end, and readers wait for it.
  [[nodiscard]] bool older_snapshots_hold_stopped() const { return stopped_unfinished || committed_apart; }
  // Writers still hold changes queued to the build such a DEFINE stopped,
  // or to one that build had stopped in turn: their commit checks hand
  // them to this one, whose drain waits for them rather than end without
  // them.
  [[nodiscard]] bool stopped_batches_open() const;
  // Registered by a DEFINE whose transaction has not committed yet.
  [[nodiscard]] bool uncommitted() const { return (inline_build || pending.load()) && outcome.load() != 1; }
  // The manager's count of registrations once this one was made: a writer
  // that read a lower count before its index step may have missed it.
  uint64_t seq = 0;

  [[nodiscard]] IndexBuildStatus status() const;
  // An Error status is final: nothing replaces it.
  void set_status(IndexBuildStatus next);
  // Reads `aborted`; when set, stores Aborted and answers true.
  bool abort_requested();
  // A build taken up again after an abort reports what it did before.
  void restore_status();
  // Indexing with the queue's pending count, read under the queue lock.
  void publish_indexing(std::optional<uint64_t> initial, std::optional<uint64_t> updated);

  // A child of `context` carrying a new optimistic write transaction.
  [[nodiscard]] EngineResult<dbs::FrozenContext> open_write_context() const;

  // The build body: clean the index, scan the table page by page, then
  // drain the queue (or, for a DEFER index, mark the build done). Run again
  // after an abort, it goes on from the first page it had not stored.
  [[nodiscard]] EngineResult<void> run();
  // Drains the stored queue until it is empty and no counted transaction
  // is open, then reports Ready; an abort ends it with success.
  [[nodiscard]] EngineResult<void> index_appending_loop(std::optional<uint64_t> initial);
  // Rebuilds the queue bookkeeping from the stored batch keys.
  [[nodiscard]] EngineResult<void> restart_index_build();

  // The scan's step for one page of (record key, stored record) pairs;
  // `pointers` spans the queue pointers of the page's span of record keys.
  [[nodiscard]] EngineResult<void> index_page(const dbs::FrozenContext& ctx, const std::vector<kvs::KeyVal>& page,
                                              const kvs::KeyRange& pointers, uint64_t& count, bool& legacy_warned);
  // The values to index a record with when a change of it is queued: the
  // values from before its first queued change, which the appending loop
  // replays from there. None when nothing is queued for the record.
  [[nodiscard]] EngineResult<std::optional<IndexValues>> queued_values(kvs::KvTransaction& tx, const sql::Id& id,
                                                                       bool& legacy_warned);

 private:
  // Empties the index's range (entries, stored queue, deferred marker) in
  // one transaction, for a build that starts anew.
  [[nodiscard]] EngineResult<void> clean(const std::string& ns, const std::string& db);
  // The change a queue pointer names; none for a pointer of the older
  // format, which is removed.
  [[nodiscard]] EngineResult<std::optional<Appending>> queued_change(kvs::KvTransaction& tx, const kvs::Key& ip_key,
                                                                     const kvs::Val& pointer_bytes,
                                                                     bool& legacy_warned);
  [[nodiscard]] EngineResult<AppliedMap> index_appending_range(const dbs::FrozenContext& ctx,
                                                               const std::vector<kvs::Key>& page,
                                                               std::optional<uint64_t> initial,
                                                               std::optional<uint64_t>& updated);
  // Deletes the build marker of a non-DEFER index whose queue has drained.
  [[nodiscard]] EngineResult<void> clear_build_marker(std::string_view ns, std::string_view db);
  [[nodiscard]] EngineResult<void> trigger_compaction_if_needed(const dbs::FrozenContext& ctx, bool& flag);

  // Batches read back from the store by restart_index_build: a rebuild's
  // cleaning deletes their changes, so they are no longer waited for.
  std::vector<uint32_t> recovered_batches_;
  // How far the build had come, for a run that takes it up again: the
  // range of the next page to scan, the records indexed and the queued
  // changes applied. Only the thread running the build touches it, and one
  // runs at a time.
  struct Progress {
    bool started = false;
    std::optional<kvs::KeyRange> next;
    uint64_t count = 0;
    uint64_t updated = 0;
  };
  Progress progress_;
  mutable std::shared_mutex status_lock_;
  IndexBuildStatus status_;
  // What the build reported when it stopped for an abort.
  std::optional<IndexBuildStatus> before_abort_;
};

using SharedIndexBuildTask = std::shared_ptr<IndexBuildTask>;

// The build marker of an index (key::Df): false while a build is under
// way, true once a DEFER build has scanned the table; a non-DEFER index
// loses it once its queue has drained. Start-up takes up again the build
// of every index that still holds it.
[[nodiscard]] EngineResult<void> write_build_marker(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                                    std::string_view tb, std::string_view ix, bool done);

// A new root sharing the caller's datastore services (capabilities, index
// stores, caches, builder) with no transaction, deadline or variables.
[[nodiscard]] dbs::FrozenContext detached_root(const dbs::FrozenContext& caller);

// Tests hold a background build's scan with this: `pause` runs before
// every page the scan reads (none: no pause).
void set_build_page_pause(std::function<void()> pause);
// And a build's cleaning with this, before its transaction opens and again
// before it commits.
void set_build_cleaning_pause(std::function<void()> pause);
// And the appending loop with this, once it has read a page of the stored
// queue and before it applies it.
void set_appending_page_pause(std::function<void()> pause);

}  // namespace qlr::engine::idx::build
