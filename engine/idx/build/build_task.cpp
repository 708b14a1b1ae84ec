#include "engine/idx/build/build_task.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "engine/cnf/settings.h"
#include "engine/eval/eval.h"
#include "engine/idx/build/appending.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/idx/vec/stored_state.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "platform/test_hook.h"
#include "platform/trace.h"

namespace qlr::engine::idx::build {

namespace {

constexpr std::string_view kTarget = "veldrindb_core::kvs::index";
constexpr auto kIdlePause = std::chrono::milliseconds(100);
// How long a finished build waits for the transactions begun before its
// end, and how often it looks whether they have ended.
constexpr auto kSettleWindow = std::chrono::milliseconds(500);
constexpr auto kSettlePause = std::chrono::milliseconds(2);

// A test's holds on the build and its appending loop.
platform::TestHook page_pause;
platform::TestHook cleaning_pause;
platform::TestHook appending_page_pause;

using platform::trace::Level;

// A failed step inside a transaction cancels it (a failing cancel is not
// reported) and returns the step's own error.
template <class T>
EngineResult<T> caught(EngineResult<T> r, kvs::KvTransaction& tx) {
  if (!r) (void)tx.cancel();
  return r;
}

EngineResult<void> commit_or_cancel(kvs::KvTransaction& tx) {
  auto r = tx.commit();
  if (!r) (void)tx.cancel();
  return r;
}

}  // namespace

void set_build_page_pause(std::function<void()> pause) { page_pause.set(std::move(pause)); }

void set_build_cleaning_pause(std::function<void()> pause) { cleaning_pause.set(std::move(pause)); }

void set_appending_page_pause(std::function<void()> pause) { appending_page_pause.set(std::move(pause)); }

dbs::FrozenContext detached_root(const dbs::FrozenContext& caller) {
  dbs::Context c = dbs::Context::new_root();
  c.replace_capabilities(caller->capabilities_handle());
  c.set_index_caches(caller->index_caches());
  c.set_index_builder(caller->index_builder());
  c.set_cache(caller->cache());
  c.set_temporary_directory(caller->temporary_directory());
  return dbs::Context::freeze(std::move(c));
}

namespace {

kvs::KeyRange to_range(key::KeyRange r) { return kvs::KeyRange(std::move(r.start), std::move(r.end)); }

EngineResult<void> write_bool(kvs::KvTransaction& tx, kvs::Key key, bool v) {
  kvs::Val val;
  sql::write_bool(val, v);
  return tx.set(std::move(key), std::move(val));
}

}  // namespace

EngineResult<void> write_build_marker(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                      std::string_view tb, std::string_view ix, bool done) {
  return write_bool(tx, QLR_TRY((key::DeferredIndexKey{ns, db, tb, ix}.encode())), done);
}

IndexBuildTask::IndexBuildTask(const dbs::FrozenContext& caller, TransactionFactory factory, dbs::Options opts,
                               std::shared_ptr<const sql::DefineIndexStatement> ix, kvs::SharedIndexBuildKey k)
    : options(std::move(opts)),
      table(ix->what),
      context(detached_root(caller)),
      transaction_factory(std::move(factory)),
      index(std::move(ix)),
      key(std::move(k)),
      finished_batches(std::make_shared<kvs::AbandonedBatches>()) {}

IndexBuildStatus IndexBuildTask::status() const {
  std::shared_lock g(status_lock_);
  return status_;
}

void IndexBuildTask::set_status(IndexBuildStatus next) {
  std::unique_lock g(status_lock_);
  if (next != status_) QLR_EVENT(Level::debug, kTarget, index->name + ": set_status: " + next.debug());
  if (status_.kind == IndexBuildStatus::Kind::Error) return;
  if (next.kind == IndexBuildStatus::Kind::Aborted && status_.kind != IndexBuildStatus::Kind::Aborted)
    before_abort_ = status_;
  status_ = std::move(next);
}

void IndexBuildTask::restore_status() {
  std::unique_lock g(status_lock_);
  if (status_.kind == IndexBuildStatus::Kind::Aborted && before_abort_) status_ = *before_abort_;
}

bool IndexBuildTask::abort_requested() {
  if (!aborted.load(std::memory_order_relaxed)) return false;
  set_status(IndexBuildStatus::of(IndexBuildStatus::Kind::Aborted));
  return true;
}

void IndexBuildTask::publish_indexing(std::optional<uint64_t> initial, std::optional<uint64_t> updated) {
  std::shared_lock q(queue_lock);
  set_status(IndexBuildStatus::indexing(initial, queue.pending, updated));
}

EngineResult<dbs::FrozenContext> IndexBuildTask::open_write_context() const {
  auto tx = QLR_TRY(transaction_factory(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
  dbs::Context c = dbs::Context::new_child(context);
  c.replace_transaction(std::move(tx));
  return dbs::Context::freeze(std::move(c));
}

// ---- build body

EngineResult<void> IndexBuildTask::clean(const std::string& ns, const std::string& db) {
  cleaning_pause.run();
  auto ctx = QLR_TRY(open_write_context());
  auto tx = QLR_TRY(ctx->transaction_handle());
  // Everything under the index's prefix goes: entries, the stored queue
  // and the deferred-build marker. The build marker of another index stays
  // as its DEFINE wrote it: rewritten here, it would conflict with a
  // removal that began since.
  const key::IndexRootKey root{ns, db, table, index->name};
  std::optional<kvs::Key> kept_marker;
  if (!index->defer) kept_marker = QLR_TRY((key::DeferredIndexKey{ns, db, table, index->name}.encode()));
  if (kept_marker && QLR_TRY(caught(tx->get(*kept_marker), *tx))) {
    kvs::Key start = QLR_TRY(root.encode());
    kvs::Key end = start;
    end.push_back(0xFF);
    kvs::Key after = *kept_marker;
    after.push_back(0x00);
    QLR_TRY_VOID(caught(tx->delr(kvs::KeyRange(std::move(start), *kept_marker)), *tx));
    QLR_TRY_VOID(caught(tx->delr(kvs::KeyRange(std::move(after), std::move(end))), *tx));
    kept_marker.reset();
  } else {
    QLR_TRY_VOID(caught(tx->delp(root), *tx));
  }
  // The trees start anew under the same keys and meet the generations of
  // their earlier life again: the node caches of that life go with it.
  tree::forget_tree_caches(*tx, context->index_caches().get(), ns, db, table, index->name);
  // The full-text totals lie beside the table's keys, outside the prefix:
  // totals of an earlier index of this name start over too.
  if (index->index.kind == sql::Index::Kind::Search) {
    auto bs = QLR_TRY(key::IndexKeyPrefix::make(ns, db, table, index->name)->new_bs_key());
    QLR_TRY_VOID(caught(tx->del(std::move(bs)), *tx));
  }
  if (index->defer) {
    auto prefix = QLR_TRY(root.encode());
    QLR_TRY_VOID(caught(write_bool(*tx, std::move(prefix), false), *tx));
  } else if (kept_marker) {
    // Until its queue has drained, an index cut short by a stop is built
    // again at the next start.
    QLR_TRY_VOID(caught(write_build_marker(*tx, ns, db, table, index->name, false), *tx));
  }
  cleaning_pause.run();
  return commit_or_cancel(*tx);
}

EngineResult<void> IndexBuildTask::run() {
  const std::string ns(QLR_TRY(options.ns()));
  const std::string db(QLR_TRY(options.db()));
  // Taken up again after an abort: what the build stored stays and the
  // scan goes on where it stopped (cleaning would empty an index that
  // queries are using and drop the queue of changes still to apply).
  const bool resumed = progress_.started;
  if (!resumed) {
    set_status(IndexBuildStatus::of(IndexBuildStatus::Kind::Cleaning));
    // Writers queue changes meanwhile; one that relied on a queued change
    // this deletes conflicts with it (queue_locked), and whichever commits
    // second is retried: the cleaning takes the whole queue of its snapshot.
    while (true) {
      auto cleaned = clean(ns, db);
      if (cleaned) break;
      if (!cleaned.error().is(ErrorCode::TxRetryable)) return cleaned;
      if (abort_requested()) return {};
    }
    cleaned.store(true);
  }
  // Started by a DEFINE that has committed: writers queue from here on.
  if (starting.load() && on_cleaned) on_cleaned(*this);
  if (abort_requested()) return {};
  if (!resumed) {
    std::unique_lock q(queue_lock);
    queue.remove_batches(recovered_batches_);
  }
  // Vector indexes keep their graph in memory: the cleared one (or, when
  // resumed, one a cancelled redefinition may have touched) is read again.
  vec::forget_index(context->index_caches().get(), ns, db, table, index->name);

  const kvs::Key first = QLR_TRY(key::TableRootKey::records_prefix(ns, db, table));
  const kvs::Key end = QLR_TRY(key::TableRootKey::records_suffix(ns, db, table));
  // Record keys and queue pointers end with the same id bytes: a page's
  // span of record keys maps onto the span of pointers of its records.
  const size_t record_base = first.size() - 1;
  const key::IndexRootKey index_root{ns, db, table, index->name};
  kvs::Key pointer_base = QLR_TRY(index_root.encode());
  pointer_base.insert(pointer_base.end(), {'!', 'i', 'p'});
  auto pointer_of = [&](const kvs::Key& record_key) {
    kvs::Key out = pointer_base;
    out.insert(out.end(), record_key.begin() + static_cast<long>(record_base), record_key.end());
    return out;
  };
  if (!resumed) progress_ = Progress{true, kvs::KeyRange(first, end), 0, 0};
  std::optional<kvs::KeyRange> next = progress_.next;
  uint64_t count = progress_.count;
  bool legacy_warned = false;
  if (!scan_done.load()) {
    publish_indexing(count, std::nullopt);
    while (next) {
      page_pause.run();
      if (abort_requested()) return {};
      const kvs::Key from = next->first;
      auto rtx = QLR_TRY(transaction_factory(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
      auto page = QLR_TRY(caught(rtx->batch_keys_vals(std::move(*next), cnf::indexing_batch_size()), *rtx));
      QLR_TRY_VOID(rtx->cancel());
      next = std::move(page.next);
      const kvs::KeyRange pointers(pointer_of(from), pointer_of(next ? next->first : end));
      auto ctx = QLR_TRY(open_write_context());
      auto tx = QLR_TRY(ctx->transaction_handle());
      QLR_TRY_VOID(caught(index_page(ctx, page.result, pointers, count, legacy_warned), *tx));
      if (aborted.load()) {
        // A page cut short is not stored, so that a run taking the build
        // up again indexes it whole, once (a count index counts each
        // record once, a queue pointer's record is indexed once).
        (void)tx->cancel();
        return {};
      }
      QLR_TRY_VOID(commit_or_cancel(*tx));
      progress_.next = next;
      progress_.count = count;
      if (page.result.empty()) break;
    }
    progress_.next.reset();
    publish_indexing(count, std::nullopt);
    // No scan reads the pointers any more: writers stop leaving them.
    scan_done.store(true);
  }
  if (!index->defer) return index_appending_loop(count);
  auto ctx = QLR_TRY(open_write_context());
  auto tx = QLR_TRY(ctx->transaction_handle());
  QLR_TRY_VOID(caught(write_build_marker(*tx, ns, db, index->what, index->name, true), *tx));
  QLR_TRY_VOID(commit_or_cancel(*tx));
  defer_marked.store(true);
  return {};
}

EngineResult<void> IndexBuildTask::index_page(const dbs::FrozenContext& ctx, const std::vector<kvs::KeyVal>& page,
                                              const kvs::KeyRange& pointers, uint64_t& count, bool& legacy_warned) {
  auto tx = QLR_TRY(ctx->transaction_handle());
  bool compact = false;
  eval::Stk stk;
  std::set<kvs::Key> scanned;
  for (const auto& [k, v] : page) {
    if (abort_requested()) return {};
    auto thing = QLR_TRY(key::Thing::decode(k));
    sql::Value record = QLR_TRY(kvs::catalog::decode<sql::Value>(v));
    auto rid = std::make_shared<const sql::Thing>(sql::Thing{std::string(thing.tb), thing.id});
    scanned.insert(QLR_TRY(QLR_TRY(key::Ip::make(thing.ns, thing.db, table, index->name, thing.id)).encode()));
    auto queued = QLR_TRY(queued_values(*tx, rid->id, legacy_warned));
    IndexValues values;
    if (queued) {
      values = std::move(*queued);
    } else {
      eval::CursorDoc doc(rid, std::move(record));
      values = QLR_TRY(compute_index_values(stk, ctx, options, *index, doc));
    }
    compact = QLR_TRY(update_index(stk, ctx, options, *index, std::nullopt, std::move(values), *rid)) || compact;
    ++count;
    publish_indexing(count, std::nullopt);
  }
  // A record whose change was queued before this page was read and that
  // the page does not hold (the change deleted it): its state from before
  // the change is indexed too, since the loop replays the change from
  // there. A count index would otherwise lose one per such deletion.
  for (const auto& [k, v] : QLR_TRY(tx->getr(pointers))) {
    if (abort_requested()) return {};
    if (scanned.contains(k)) continue;
    auto from = QLR_TRY(queued_change(*tx, k, v, legacy_warned));
    if (!from || !from->old_values) continue;
    const sql::Thing rid{table, from->id};
    compact = QLR_TRY(update_index(stk, ctx, options, *index, std::nullopt, std::move(from->old_values), rid)) ||
              compact;
  }
  return trigger_compaction_if_needed(ctx, compact);
}

EngineResult<std::optional<Appending>> IndexBuildTask::queued_change(kvs::KvTransaction& tx, const kvs::Key& ip_key,
                                                                   const kvs::Val& pointer_bytes,
                                                                   bool& legacy_warned) {
  sql::Source in(pointer_bytes);
  auto pointer = vec::read_primary_appending(in);
  if (!pointer) return fail(sql::to_engine(pointer.error()));
  if (pointer->batch_id == 0) {
    QLR_TRY_VOID(tx.del(ip_key));
    if (!legacy_warned) {
      legacy_warned = true;
      QLR_EVENT(Level::warn, kTarget,
                "Found legacy v1 primary appending entry from an older version; legacy queued updates will be "
                "ignored. Consider rebuilding index " +
                    index->name + " on table " + index->what + ".");
    }
    return std::optional<Appending>();
  }
  const auto ns = QLR_TRY(options.ns());
  const auto db = QLR_TRY(options.db());
  auto ib = QLR_TRY(key::Ib::make(ns, db, table, index->name, pointer->appending_id, pointer->batch_id));
  auto change = QLR_TRY(tx.get(QLR_TRY(ib.encode())));
  if (!change) return fail(EngineError::make(ErrorCode::CorruptedIndex, std::string("Appending record is missing")));
  sql::Source cin(*change);
  auto a = read_appending(cin);
  if (!a) return fail(sql::to_engine(a.error()));
  return std::optional<Appending>(std::move(*a));
}

EngineResult<std::optional<IndexValues>> IndexBuildTask::queued_values(kvs::KvTransaction& tx, const sql::Id& id,
                                                                       bool& legacy_warned) {
  auto ip = QLR_TRY(key::Ip::make(options.ns_name ? std::optional<std::string_view>(*options.ns_name) : std::nullopt,
                                  options.db_name ? std::optional<std::string_view>(*options.db_name) : std::nullopt,
                                  table, index->name, id));
  auto ip_key = QLR_TRY(ip.encode());
  auto stored = QLR_TRY(tx.get(ip_key));
  if (!stored) return std::optional<IndexValues>();
  auto change = QLR_TRY(queued_change(tx, ip_key, *stored, legacy_warned));
  if (!change) return std::optional<IndexValues>();
  return std::optional<IndexValues>(std::move(change->old_values));
}

EngineResult<void> IndexBuildTask::trigger_compaction_if_needed(const dbs::FrozenContext& ctx, bool& flag) {
  if (!flag) return {};
  auto tx = QLR_TRY(ctx->transaction_handle());
  QLR_TRY_VOID(trigger_compaction(*tx, options, *index));
  flag = false;
  return {};
}

// ---- appending loop

EngineResult<void> IndexBuildTask::index_appending_loop(std::optional<uint64_t> initial) {
  QLR_EVENT(Level::trace, kTarget,
            index->name + ": index_appending_loop: " + (initial ? "Some(" + std::to_string(*initial) + ")" : "None"));
  std::optional<uint64_t> updated;
  // A build taken up again goes on counting from where it stopped.
  if (initial) updated = progress_.updated;
  const auto ns = QLR_TRY(options.ns());
  const auto db = QLR_TRY(options.db());
  const kvs::KeyRange range = to_range(QLR_TRY(key::Ib::range(ns, db, table, index->name)));
  // A background build of an ordinary index announces its end (the epoch
  // on_finished moves on) before it stores Ready, then waits a while for
  // the writable transactions begun before: their snapshots may miss its
  // last commits, so a step of theirs that met Ready could not update the
  // index itself, and its statements would have to run again (see
  // KvTransaction::failed_beside_build). While it waits they queue their
  // changes to it. A replay commits after the announcement: it is
  // announced again.
  const bool settles = !index->defer && !inline_build && on_finished && context->cache();
  std::optional<uint64_t> announced;
  std::optional<std::chrono::steady_clock::time_point> settle_until;
  while (true) {
    if (updated) progress_.updated = *updated;
    if (abort_requested()) return {};
    if (stopped_batches_open()) {
      std::this_thread::sleep_for(kIdlePause);
      continue;
    }
    std::vector<kvs::Key> page;
    {
      std::unique_lock q(queue_lock);
      queue.remove_batches(finished_batches->take());
      auto rtx = QLR_TRY(transaction_factory(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
      page = QLR_TRY(caught(rtx->keys(range, cnf::normal_fetch_size()), *rtx));
      QLR_TRY_VOID(rtx->cancel());
      queue.stored_left = !page.empty();
      if (queue.pending == 0 && page.empty()) {
        if (settles) {
          const auto& cache = context->cache();
          if (!announced) {
            on_finished(*this);
            announced = cache->epoch();
          }
          const auto now = std::chrono::steady_clock::now();
          if (!settle_until) settle_until = now + kSettleWindow;
          if (cache->oldest_writer_epoch() < *announced && now < *settle_until) {
            q.unlock();
            std::this_thread::sleep_for(kSettlePause);
            continue;
          }
        }
        if (!index->defer && !inline_build) {
          // Whole: the next start has nothing to take up.
          auto done = clear_build_marker(ns, db);
          if (!done && done.error().is(ErrorCode::TxRetryable)) continue;
          QLR_TRY_VOID(std::move(done));
        }
        // A writer that updates the index itself from here on must see the
        // loop's last commit: one whose snapshot may be older is refused at
        // its commit (commit_check.h), by the epoch this moves on.
        // A drain behind a DEFINE that built in its own transaction and
        // replayed nothing wrote nothing such a writer could miss, unless
        // that DEFINE stopped an unfinished build or committed its entries
        // apart: the writer's older snapshot then holds that build's
        // entries, not the DEFINE's.
        if ((!index->defer || inline_build) && on_finished &&
            (replayed.load() || !inline_build || older_snapshots_hold_stopped()) && !settles)
          on_finished(*this);
        // A drain behind a DEFINE that built the index itself and wrote
        // nothing keeps the stamp of that DEFINE's commit.
        if (!inline_build || loop_wrote.load()) quiet_at.store(kvs::index_replay_clock().fetch_add(1) + 1);
        // Stored under the queue lock: a writer that enters afterwards sees
        // Ready with nothing pending and updates the index itself.
        set_status(IndexBuildStatus::ready(initial, 0, updated));
        return {};
      }
    }
    if (page.empty()) {
      // A transaction that queued changes is still open.
      std::this_thread::sleep_for(kIdlePause);
      continue;
    }
    appending_page_pause.run();
    auto ctx = QLR_TRY(open_write_context());
    auto tx = QLR_TRY(ctx->transaction_handle());
    AppliedMap applied = QLR_TRY(caught(index_appending_range(ctx, page, initial, updated), *tx));
    loop_wrote.store(true);
    if (auto r = commit_or_cancel(*tx); !r) {
      // A writer that touched the same pointer won: nothing of the page
      // was stored, so the next pass takes it again.
      if (r.error().is(ErrorCode::TxRetryable)) continue;
      return r;
    }
    if (!applied.empty()) {
      replayed.store(true);
      // Stored before the queue counts the changes applied: a plan that
      // finds nothing pending also finds the commit that applied them.
      replayed_at.store(kvs::index_replay_clock().fetch_add(1) + 1);
      std::unique_lock q(queue_lock);
      queue.remove_processed(applied);
      announced.reset();
    }
  }
}

bool IndexBuildTask::stopped_batches_open() const {
  if (!inline_build) return false;
  // A stopped build keeps the one it stopped in turn: writers may still
  // hold batches of any build down that line, each handed to this one.
  // Each link is held while it is asked: a stopped build's drain may let go
  // of the one below it meanwhile.
  for (std::shared_ptr<IndexBuildTask> stopped = displaced_now(); stopped && stopped->aborted.load();
       stopped = stopped->displaced_now()) {
    // The stopped build takes no new batch: once its open ones have ended
    // they stay so, and it is asked without this build's queue lock.
    std::unique_lock q(stopped->queue_lock);
    stopped->queue.remove_batches(stopped->finished_batches->take());
    // Batches read back from the store at a restart have no writer to end.
    const auto& recovered = stopped->recovered_batches_;
    for (const auto& [id, changes] : stopped->queue.batches)
      if (std::find(recovered.begin(), recovered.end(), id) == recovered.end()) return true;
  }
  return false;
}

EngineResult<AppliedMap> IndexBuildTask::index_appending_range(const dbs::FrozenContext& ctx,
                                                               const std::vector<kvs::Key>& page,
                                                               std::optional<uint64_t> initial,
                                                               std::optional<uint64_t>& updated) {
  QLR_EVENT(Level::trace, kTarget, index->name + ": index_appending_range STARTS- len: " + std::to_string(page.size()));
  auto tx = QLR_TRY(ctx->transaction_handle());
  AppliedMap applied;
  bool compact = false;
  eval::Stk stk;
  for (const auto& k : page) {
    if (abort_requested()) return applied;
    const auto ib = QLR_TRY(key::Ib::decode(k));
    auto stored = QLR_TRY(tx->get(k));
    if (stored) {
      sql::Source in(*stored);
      auto change = read_appending(in);
      if (!change) return fail(sql::to_engine(change.error()));
      const sql::Thing rid{table, change->id};
      compact = QLR_TRY(update_index(stk, ctx, options, *index, std::move(change->old_values),
                                     std::move(change->new_values), rid, SelfHeld::Accept)) ||
                compact;
      auto ip = QLR_TRY(key::Ip::make(ib.ns, ib.db, table, index->name, change->id));
      QLR_TRY_VOID(tx->del(QLR_TRY(ip.encode())));
    }
    if (updated) ++*updated;
    publish_indexing(initial, updated);
    applied[ib.batch].push_back(ib.appending);
    QLR_TRY_VOID(tx->del(k));
  }
  QLR_TRY_VOID(trigger_compaction_if_needed(ctx, compact));
  return applied;
}

EngineResult<void> IndexBuildTask::clear_build_marker(std::string_view ns, std::string_view db) {
  auto tx = QLR_TRY(transaction_factory(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
  QLR_TRY_VOID(caught(tx->del(QLR_TRY((key::DeferredIndexKey{ns, db, table, index->name}.encode()))), *tx));
  return commit_or_cancel(*tx);
}

// ---- queue recovery

EngineResult<void> IndexBuildTask::restart_index_build() {
  const auto ns = QLR_TRY(options.ns());
  const auto db = QLR_TRY(options.db());
  std::optional<kvs::KeyRange> next = to_range(QLR_TRY(key::Ib::range(ns, db, table, index->name)));
  std::map<uint32_t, std::set<uint32_t>> batches;
  std::optional<uint32_t> max_batch;
  std::optional<uint32_t> max_appending;
  uint32_t count = 0;
  while (next) {
    auto rtx = QLR_TRY(transaction_factory(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
    auto page = QLR_TRY(caught(rtx->batch_keys(std::move(*next), cnf::normal_fetch_size()), *rtx));
    QLR_TRY_VOID(rtx->cancel());
    next = std::move(page.next);
    for (const auto& k : page.result) {
      const auto ib = QLR_TRY(key::Ib::decode(k));
      batches[ib.batch].insert(ib.appending);
      max_batch = std::max(max_batch.value_or(0), ib.batch);
      max_appending = std::max(max_appending.value_or(0), ib.appending);
      ++count;
    }
  }
  recovered_batches_.clear();
  for (const auto& [id, ids] : batches) recovered_batches_.push_back(id);
  std::unique_lock q(queue_lock);
  // A stored id at the top of the range leaves no successor; the queue then
  // refuses new changes rather than wrap (new_batch / add_to_batch).
  queue.next_appending_id = max_appending ? (*max_appending == UINT32_MAX ? UINT32_MAX : *max_appending + 1) : 0;
  queue.next_batch_id = max_batch ? (*max_batch == UINT32_MAX ? UINT32_MAX : *max_batch + 1) : 1;
  queue.batches = std::move(batches);
  queue.pending = count;
  return {};
}

}  // namespace qlr::engine::idx::build
