#include "engine/idx/build/build_manager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/idx/build/appending.h"
#include "engine/idx/build/commit_check.h"
#include "engine/idx/build/restart.h"
#include "engine/idx/vec/stored_state.h"
#include "engine/key/table_keys.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_codec.h"
#include "platform/test_hook.h"
#include "platform/trace.h"

namespace qlr::engine::idx::build {

namespace {

constexpr std::string_view kTarget = "veldrindb_core::kvs::index";
using platform::trace::Level;

// Tests' holds: on a drained build before it leaves the map, and on a
// definition in place before the entries it built apart commit.
platform::TestHook drain_end_pause;
platform::TestHook apart_commit_pause;

// A writer refused for a build's sake: its statements may be run again.
EngineError refused_for_build(kvs::KvTransaction& tx) {
  tx.note_build_refusal();
  return EngineError(ErrorCode::TxRetryable);
}

kvs::SharedIndexBuildKey build_key(std::string_view ns, std::string_view db, std::string_view tb,
                                   std::string_view ix) {
  return std::make_shared<const kvs::IndexBuildKey>(
      kvs::IndexBuildKey{std::string(ns), std::string(db), std::string(tb), std::string(ix)});
}

// A DEFER index's build marker: whether its scan completed (a missing
// marker: not).
EngineResult<bool> deferred_done(const std::optional<kvs::Val>& stored) {
  if (!stored) return false;
  sql::Source in(*stored);
  auto b = sql::read_bool(in);
  if (!b) return fail(sql::to_engine(b.error()));
  return *b;
}

}  // namespace

void set_drain_end_pause(std::function<void()> pause) { drain_end_pause.set(std::move(pause)); }

void set_apart_commit_pause(std::function<void()> pause) { apart_commit_pause.set(std::move(pause)); }

IndexBuildManager::IndexBuildManager(TransactionFactory factory) : transaction_factory_(std::move(factory)) {}

IndexBuildManager::~IndexBuildManager() { stop(); }

void IndexBuildManager::await_stopped(IndexBuildTask& task) {
  while (true) {
    auto w = task.notifier.arm();
    if (task.build_finished.load() && !task.appending_active.load()) return;
    w.wait();
  }
}

EngineResult<void> IndexBuildManager::spawn(std::function<void()> body) {
  std::lock_guard g(threads_lock_);
  if (stopping_) return fail(EngineError(ErrorCode::IndexingBuildingCancelled));
  // Threads that have ended are joined here, so that their stacks go.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      (void)it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto t = platform::Thread::start("index-build", platform::kBigStackBytes, [body = std::move(body), done]() mutable {
    body();
    done->store(true);
  });
  if (!t) return fail(EngineError::make(ErrorCode::Internal, "The index build could not start: " + t.error().message));
  threads_.push_back(Running{std::move(*t), std::move(done)});
  return {};
}

EngineResult<void> IndexBuildManager::submit(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                             const sql::DefineIndexStatement& ix, bool blocking,
                                             std::function<void(const IndexBuildTask&)> withdraw) {
  auto key = build_key(QLR_TRY(opt.ns()), QLR_TRY(opt.db()), ix.what, ix.name);
  QLR_TRY_VOID(learn_unfinished());
  Result sender;
  std::future<EngineResult<void>> receiver;
  if (blocking) {
    sender = std::make_shared<std::promise<EngineResult<void>>>();
    receiver = sender->get_future();
  }
  auto shared = std::make_shared<const sql::DefineIndexStatement>(ix);
  {
    // No writer commits while the build registers: the scan, which starts
    // now, sees every commit that could not see the build.
    std::unique_lock gate(gate_);
    std::unique_lock g(builds_lock_);
    auto it = builds_.find(key);
    if (it != builds_.end()) {
      // The map stays locked while the old build stops, so no one reaches
      // two tasks of one index; the old build only tries the map lock, and
      // stops trying once asked to stop.
      it->second->aborted.store(true);
      await_stopped(*it->second);
    }
    auto task = QLR_TRY(build(ctx, opt, shared, key, sender, false, std::move(withdraw)));
    install(key, std::move(task));
  }
  if (!blocking) return {};
  receiver.wait();
  return receiver.get();
}

EngineResult<SharedIndexBuildTask> IndexBuildManager::build(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                            std::shared_ptr<const sql::DefineIndexStatement> ix,
                                                            kvs::SharedIndexBuildKey key, Result sender, bool recover,
                                                            std::function<void(const IndexBuildTask&)> withdraw) {
  auto task = new_task(ctx, opt, std::move(ix), std::move(key));
  task->withdraw = std::move(withdraw);
  task->seq = registrations_.load() + 1;
  if (recover) QLR_TRY_VOID(task->restart_index_build());
  QLR_TRY_VOID(spawn([this, task, sender] { run_build_task(task, sender); }));
  return task;
}

void IndexBuildManager::run_build_task(const SharedIndexBuildTask& task, const Result& sender) {
  EngineResult<void> r = task->run();
  // A build that failed while it cleaned takes writers' changes again, as
  // any failed build does.
  if (task->starting.load()) end_start(*task);
  // A failed build keeps its definition, in error: no plan reads it, and
  // REBUILD INDEX or the next start builds it again.
  if (!r) task->set_status(IndexBuildStatus::failed(r.error().message()));
  const bool spawn_appending = r && task->index->defer;
  if (sender) {
    sender->set_value(std::move(r));
  } else if (!r) {
    QLR_EVENT(Level::error, kTarget, task->index->name + ": " + r.error().message());
  }
  if (spawn_appending) {
    // Marked active before the build counts as finished, so that a waiter
    // never sees a stopped task that is about to append.
    task->appending_active.store(true);
    if (!spawn([this, task] { run_appending_task(task); })) task->appending_active.store(false);
  }
  task->build_finished.store(true);
  task->notifier.notify_waiters();
}

namespace {

// The registration of a DEFINE whose transaction is open (an inline or a
// pending build). Lives as long as that transaction keeps its after-commit
// work: run on commit, dropped unrun on cancel.
struct OpenRegistration {
  std::shared_ptr<kvs::IndexBuilder> builder;
  SharedIndexBuildTask task;
  // A background build of the same index that this definition stopped:
  // taken up again if the definition never commits.
  SharedIndexBuildTask replaced;
  // The transaction holding the entries of a build kept apart from the
  // defining one (InlineScan::writes), committed right after it.
  std::shared_ptr<kvs::KvTransaction> apart;
  bool committed = false;
  ~OpenRegistration();
};

// Whether the snapshot of `tx` holds everything that `task`, stopped, wrote
// to its index: `tx` began once the build had reached Ready, or once the
// DEFINE that built it in its own transaction had committed while its drain
// had committed nothing yet; and no change is queued to it.
bool quiet_for(IndexBuildTask& task, const kvs::KvTransaction& tx) {
  if (task.index->defer) return false;
  const uint64_t at = task.quiet_at.load();
  if (at == 0 || at > tx.replays_seen()) return false;
  if (task.status().kind != IndexBuildStatus::Kind::Ready && !(task.inline_build && !task.loop_wrote.load()))
    return false;
  std::shared_lock q(task.queue_lock);
  return task.queue.pending == 0;
}

// An index that its DEFINE built in its own transaction, committed, whose
// drain has nothing queued and has replayed nothing: every snapshot since
// that commit holds its entries whole, whether the drain has run yet or
// not. Unless that DEFINE stopped an unfinished build or committed its
// entries apart: older snapshots hold that build's entries then, and with
// `tx` it counts only for a snapshot taken once the entries had committed.
bool whole_since_commit(IndexBuildTask& task, const kvs::KvTransaction* tx = nullptr) {
  if (!task.inline_build || task.outcome.load() != 1 || task.replayed.load()) return false;
  if (task.older_snapshots_hold_stopped()) {
    const uint64_t at = task.quiet_at.load();
    if (!tx || at == 0 || at > tx->replays_seen()) return false;
  }
  std::shared_lock q(task.queue_lock);
  return task.queue.pending == 0;
}

}  // namespace

EngineResult<IndexBuildManager::InlineScan> IndexBuildManager::register_inline(
    const dbs::FrozenContext& ctx, const dbs::Options& opt, const sql::DefineIndexStatement& ix,
    kvs::KvTransaction& tx, std::function<void(const IndexBuildTask&)> withdraw) {
  InlineScan scan;
  QLR_TRY_VOID(register_open(ctx, opt, ix, tx, std::move(withdraw), false, &scan));
  return scan;
}

EngineResult<void> IndexBuildManager::register_background(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                          const sql::DefineIndexStatement& ix, kvs::KvTransaction& tx,
                                                          std::function<void(const IndexBuildTask&)> withdraw) {
  {
    std::lock_guard g(threads_lock_);
    if (stopping_) return fail(EngineError(ErrorCode::IndexingBuildingCancelled));
  }
  return register_open(ctx, opt, ix, tx, std::move(withdraw), true, nullptr);
}

EngineResult<void> IndexBuildManager::register_open(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                    const sql::DefineIndexStatement& ix, kvs::KvTransaction& tx,
                                                    std::function<void(const IndexBuildTask&)> withdraw,
                                                    bool background, InlineScan* scan) {
  auto key = build_key(QLR_TRY(opt.ns()), QLR_TRY(opt.db()), ix.what, ix.name);
  QLR_TRY_VOID(learn_unfinished());
  auto shared = std::make_shared<const sql::DefineIndexStatement>(ix);
  auto task = new_task(ctx, opt, std::move(shared), key);
  task->withdraw = std::move(withdraw);
  task->inline_build = !background;
  task->pending.store(background);
  task->owner = QLR_TRY(ctx->transaction_handle());
  // The scan runs in the defining transaction (inline) or has not started
  // (pending): nothing is running for a replacing registration to await,
  // and no scan has passed the records writers change meanwhile.
  task->build_finished.store(true);
  if (!background) task->set_status(IndexBuildStatus::indexing(std::nullopt, 0, std::nullopt));
  {
    auto committed = QLR_TRY(transaction_factory_(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
    auto held = committed->get(key::IndexDefKey(key->ns, key->db, key->tb, key->ix));
    (void)committed->cancel();
    task->replaces_committed = QLR_TRY(std::move(held)).has_value();
  }
  auto reg = std::make_shared<OpenRegistration>();
  reg->builder = ctx->index_builder();
  reg->task = task;
  // Asked before the map is locked: a committing writer holds this
  // transaction's write log while it looks at the map.
  const bool scan_apart = scan && !wrote_table(tx, key->ns, key->db, key->tb);
  {
    std::unique_lock gate(gate_);
    std::unique_lock g(builds_lock_);
    auto it = builds_.find(key);
    if (it != builds_.end()) {
      // Another transaction's DEFINE of the index is open: only one of the
      // two can commit, and stopping its registration would leave it, if it
      // is the one, without a build.
      if (it->second->uncommitted() && !it->second->owned_by(tx)) return fail(EngineError(ErrorCode::TxRetryable));
      it->second->aborted.store(true);
      // A background build: its last pages or its drain may have committed
      // after `tx` began. So may the drain of a committed definition in
      // place and the changes writers' commit checks queued to it: left
      // beside entries built from a newer snapshot, they would be replayed
      // over records that scan has read already. Unless `tx` began once
      // all of them had committed.
      bool background_writes =
          it->second->inline_build ? !it->second->uncommitted()
                                   : !it->second->pending.load() || it->second->starting.load();
      await_stopped(*it->second);
      if (background_writes && quiet_for(*it->second, tx)) background_writes = false;
      if (scan && background_writes) scan->writes = true;
      if (!it->second->uncommitted()) {
        reg->replaced = it->second;
      } else if (it->second->owned_by(tx)) {
        reg->replaced = it->second->displaced_now();
      }
    }
    task->set_displaced(reg->replaced);
    // A failed build left its entries unfinished too. A blocking DEFINE
    // stopped before its drain ran did not: its entries were whole.
    task->stopped_unfinished =
        reg->replaced && (reg->replaced->status().kind == IndexBuildStatus::Kind::Error ||
                          (!stopped_whole(*reg->replaced) && !whole_since_commit(*reg->replaced)));
    task->seq = registrations_.load() + 1;
    install(key, task);
    // Opened while no writer commits: writers that committed before it
    // are in its snapshot, later ones hand their changes to the queue.
    if (scan_apart) {
      scan->tx = QLR_TRY(transaction_factory_(
          scan->writes ? kvs::TransactionMode::Write : kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
      task->built_apart.store(scan->writes);
      if (scan->writes) reg->apart = scan->tx;
    } else if (scan) {
      scan->writes = false;
    }
  }
  QLR_TRY_VOID(note_definition(ctx, opt, key->tb));
  if (background) {
    tx.after_commit([reg, this] {
      reg->committed = true;
      start_pending(reg->task);
    });
    return {};
  }
  tx.after_commit([reg, this, cache = ctx->cache()] {
    reg->committed = true;
    bool rebuild = false;
    if (reg->apart) {
      // Nothing else writes the range meanwhile (writers that see the
      // replaced definition wait for this one), so a failure is rare; the
      // index is then built again from the table, out of plans until done.
      apart_commit_pause.run();
      if (auto r = reg->apart->commit(); !r) {
        (void)reg->apart->cancel();
        QLR_EVENT(Level::error, kTarget, reg->task->index->name + ": " + r.error().message());
        rebuild = true;
      }
      reg->apart.reset();
      reg->task->built_apart.store(false);
      reg->task->committed_apart = true;
    }
    if (!rebuild) reg->task->quiet_at.store(kvs::index_replay_clock().fetch_add(1) + 1);
    reg->task->outcome.store(1);
    reg->task->notifier.notify_waiters();
    // Registered after the catalog's invalidation, which has run.
    note_catalog_change({std::string(reg->task->options.ns().value_or("")), std::string(reg->task->options.db().value_or("")),
                         reg->task->table, reg->task->index->name, reg->task->index, cache ? cache->epoch() : 0},
                        cache.get());
    if (rebuild) {
      if (auto r = submit(reg->task->context, reg->task->options, *reg->task->index, false); !r)
        QLR_EVENT(Level::error, kTarget, reg->task->index->name + ": " + r.error().message());
      return;
    }
    reg->task->appending_active.store(true);
    if (!spawn([this, task = reg->task] { run_drain_task(task); })) reg->task->appending_active.store(false);
  });
  return {};
}

void IndexBuildManager::start_pending(const SharedIndexBuildTask& task) {
  bool withdraw = false;
  {
    // It stays pending while it cleans (end_start): writers queue nothing
    // that the cleaning could take from under a transaction begun before.
    std::unique_lock gate(gate_);
    std::unique_lock g(builds_lock_);
    auto it = builds_.find(task->key);
    if (it != builds_.end() && it->second == task) {
      task->build_finished.store(false);
      task->starting.store(true);
      if (auto r = spawn([this, task] { run_build_task(task, nullptr); }); !r) {
        task->starting.store(false);
        task->pending.store(false);
        task->seq = registrations_.load() + 1;
        registrations_.store(task->seq, std::memory_order_release);
        // A build that cannot start takes its definition back: the
        // committed definition must not keep a range it never built.
        if (task->withdraw) task->withdrawing.store(true);
        task->set_status(IndexBuildStatus::failed(r.error().message()));
        task->build_finished.store(true);
        QLR_EVENT(Level::error, kTarget, task->index->name + ": " + r.error().message());
        withdraw = true;
      }
    } else {
      // Gone since: a removal committed after this definition clears the
      // range itself; a stopped builder leaves that to the withdrawal.
      std::lock_guard t(threads_lock_);
      withdraw = stopping_;
      if (withdraw && task->withdraw) task->withdrawing.store(true);
    }
    task->outcome.store(1);
  }
  task->notifier.notify_waiters();
  if (withdraw && task->withdraw) task->withdraw(*task);
}

void IndexBuildManager::end_start(IndexBuildTask& task) {
  // As a submission: no writer commits meanwhile, so the scan sees every
  // commit that did not see the build started, and a writer whose step met
  // it pending is checked again at its commit (the new seq). A stopping
  // build gives up: whoever stops it may hold the gate while it waits.
  std::unique_lock gate(gate_, std::defer_lock);
  while (!gate.try_lock()) {
    if (task.aborted.load()) return;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  std::unique_lock g(builds_lock_);
  if (!task.starting.load()) return;
  task.pending.store(false);
  task.starting.store(false);
  task.seq = registrations_.load() + 1;
  registrations_.store(task.seq, std::memory_order_release);
}

bool IndexBuildManager::take_back(const SharedIndexBuildTask& cancelled, const SharedIndexBuildTask& replaced) {
  if (replaced->inline_build && replaced->outcome.load() != 1) return false;
  // Swapped before the cancellation is announced: a writer waiting on it
  // finds the earlier build again and hands it its change, instead of
  // writing entries a queued change of the same record would be replayed
  // over.
  std::unique_lock gate(gate_);
  std::unique_lock g(builds_lock_);
  auto it = builds_.find(cancelled->key);
  if (it == builds_.end() || it->second != cancelled) return false;
  {
    std::shared_lock q(cancelled->queue_lock);
    if (cancelled->queue.next_batch_id != 1 || cancelled->took_stopped.load()) return false;
  }
  await_stopped(*replaced);
  // Its seq stays: the writers that handed it their changes are counted.
  std::function<void()> body;
  if (replaced->inline_build) {
    replaced->appending_active.store(true);
    body = [this, replaced] { run_drain_task(replaced); };
  } else if (!stopped_whole(*replaced)) {
    if (replaced->defer_marked.load()) {
      replaced->appending_active.store(true);
      body = [this, replaced] { run_appending_task(replaced); };
    } else {
      // Scanning or draining: it goes on from where it stopped.
      replaced->build_finished.store(false);
      body = [this, replaced] { run_build_task(replaced, nullptr); };
    }
  }
  replaced->aborted.store(false);
  if (body) {
    replaced->restore_status();
    if (auto r = spawn(std::move(body)); !r) {
      replaced->aborted.store(true);
      replaced->appending_active.store(false);
      replaced->build_finished.store(true);
      return false;
    }
  }
  it->second = replaced;
  return true;
}

bool IndexBuildManager::stopped_whole(IndexBuildTask& task) {
  const auto kind = task.status().kind;
  // An error is final: the build stays as it ended.
  if (kind == IndexBuildStatus::Kind::Error) return true;
  // A build that had drained its queue: its index is whole and writers
  // update it themselves.
  if (task.index->defer || kind != IndexBuildStatus::Kind::Ready) return false;
  std::shared_lock q(task.queue_lock);
  return task.queue.pending == 0;
}

void IndexBuildManager::run_drain_task(const SharedIndexBuildTask& task) {
  task->appending_active.store(true);
  if (auto r = task->index_appending_loop(std::nullopt); !r) {
    const bool withdraw = task->withdraw && !task->aborted.load();
    if (withdraw) task->withdrawing.store(true);
    task->set_status(IndexBuildStatus::failed(r.error().message()));
    if (withdraw) task->withdraw(*task);
  } else {
    // Drained: writers see the committed definition and update the index
    // themselves, without passing through the builder for every change.
    // A registration that replaces this build holds the map's lock while it
    // waits for this one to stop, so the lock is only tried, for as long as
    // nothing asks this build to stop; the replacement then takes its place.
    while (!task->aborted.load()) {
      drain_end_pause.run();
      std::unique_lock g(builds_lock_, std::try_to_lock);
      if (!g.owns_lock()) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      auto it = builds_.find(task->key);
      if (it != builds_.end() && it->second == task) {
        // Whole now, whatever an earlier opening left of it.
        forget_unfinished_locked(task->key);
        // No writer holds a batch of the build it stopped any more.
        task->set_displaced(nullptr);
        if (task->index->defer) {
          // A DEFER index keeps its upkeep: from here on every change goes
          // through the queue of an appending task, as after a restart. It
          // takes the build's place (and seq) in one step, so no writer
          // meets the index without either.
          auto kept = keep_deferred(task);
          if (kept) {
            it->second = std::move(kept);
          } else {
            builds_.erase(it);
          }
        } else {
          builds_.erase(it);
        }
      }
      any_builds_.store(!builds_.empty(), std::memory_order_release);
      break;
    }
  }
  task->appending_active.store(false);
  task->notifier.notify_waiters();
}

SharedIndexBuildTask IndexBuildManager::keep_deferred(const SharedIndexBuildTask& built) {
  auto task = new_task(built->context, built->options, built->index, built->key);
  task->seq = built->seq;
  task->defer_marked.store(true);
  task->build_finished.store(true);
  task->set_status(IndexBuildStatus::ready(std::nullopt, 0, std::nullopt));
  task->appending_active.store(true);
  if (!spawn([this, task] { run_appending_task(task); })) {
    // No thread: the index stays whole and writers update it themselves
    // until the next start takes its upkeep up.
    task->appending_active.store(false);
    return nullptr;
  }
  return task;
}

void IndexBuildManager::run_appending_task(const SharedIndexBuildTask& task) {
  task->appending_active.store(true);
  while (!task->abort_requested()) {
    auto r = task->index_appending_loop(std::nullopt);
    if (!r) {
      QLR_EVENT(Level::error, kTarget, "Index appending loop error: " + r.error().message());
      task->set_status(IndexBuildStatus::failed(r.error().message()));
      break;
    }
    // Woken early by an abort: the next check stores Aborted.
    for (int i = 0; i < 10 && !task->aborted.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  task->appending_active.store(false);
  task->notifier.notify_waiters();
}

void IndexBuildManager::remove_index(std::string_view ns, std::string_view db, std::string_view tb,
                                     std::string_view ix) {
  auto key = build_key(ns, db, tb, ix);
  std::unique_lock g(builds_lock_);
  auto it = builds_.find(key);
  if (it == builds_.end()) return;
  it->second->aborted.store(true);
  builds_.erase(it);
  any_builds_.store(!builds_.empty(), std::memory_order_release);
}

std::vector<SharedIndexBuildTask> IndexBuildManager::take(std::string_view ns, std::string_view db,
                                                           std::string_view tb, std::string_view ix) {
  std::vector<SharedIndexBuildTask> out;
  std::unique_lock g(builds_lock_);
  for (auto it = builds_.begin(); it != builds_.end();) {
    const auto& k = *it->first;
    if (k.ns == ns && (db.empty() || k.db == db) && (tb.empty() || k.tb == tb) && (ix.empty() || k.ix == ix)) {
      it->second->aborted.store(true);
      out.push_back(std::move(it->second));
      it = builds_.erase(it);
    } else {
      ++it;
    }
  }
  any_builds_.store(!builds_.empty(), std::memory_order_release);
  return out;
}

std::vector<IndexBuildManager::BuildRange> IndexBuildManager::writing_builds(std::string_view ns, std::string_view db,
                                                                             std::string_view tb, std::string_view ix,
                                                                             const kvs::KvTransaction& tx) const {
  std::vector<BuildRange> out;
  const auto under = [&](std::string_view d, std::string_view t, std::string_view i) {
    return (db.empty() || d == db) && (tb.empty() || t == tb) && (ix.empty() || i == ix);
  };
  const auto search = [](const sql::DefineIndexStatement& def) { return def.index.kind == sql::Index::Kind::Search; };
  if (any_builds_.load(std::memory_order_acquire)) {
    std::shared_lock g(builds_lock_);
    for (const auto& [k, task] : builds_) {
      // A build owned by `tx` writes its entries in `tx` itself. One that
      // has finished may have done so after `tx` began: it counts too.
      if (k->ns != ns || !under(k->db, k->tb, k->ix) || task->owned_by(tx)) continue;
      out.push_back(BuildRange{k->db, k->tb, k->ix, search(*task->index)});
    }
  }
  // A drain that has left the registry since `tx` began.
  auto& cache = const_cast<kvs::KvTransaction&>(tx).cache();
  const uint64_t epoch = cache.linked() ? cache.shared_epoch() : 0;
  std::lock_guard g(changes_lock_);
  for (const auto& c : changes_) {
    if (!c.finished || c.epoch <= epoch || c.ns != ns || !c.def || !under(c.db, c.tb, c.ix)) continue;
    const bool known = std::any_of(out.begin(), out.end(), [&](const BuildRange& r) {
      return r.db == c.db && r.tb == c.tb && r.ix == c.ix;
    });
    if (!known) out.push_back(BuildRange{c.db, c.tb, c.ix, search(*c.def)});
  }
  return out;
}

SharedIndexBuildTask IndexBuildManager::find(std::string_view ns, std::string_view db, std::string_view tb,
                                             std::string_view ix) const {
  auto key = build_key(ns, db, tb, ix);
  std::shared_lock g(builds_lock_);
  auto it = builds_.find(key);
  return it == builds_.end() ? nullptr : it->second;
}

SharedIndexBuildTask IndexBuildManager::background_build(std::string_view ns, std::string_view db,
                                                         std::string_view tb, std::string_view ix) const {
  if (!any_builds_.load(std::memory_order_acquire)) return nullptr;
  auto task = find(ns, db, tb, ix);
  return task && !task->inline_build && (!task->pending.load() || task->starting.load()) ? task : nullptr;
}

EngineResult<std::optional<IndexBuildStatus>> IndexBuildManager::status(std::string_view ns, std::string_view db,
                                                                        std::string_view tb, std::string_view ix) {
  QLR_TRY_VOID(learn_unfinished());
  auto key = build_key(ns, db, tb, ix);
  SharedIndexBuildTask task;
  {
    std::shared_lock g(builds_lock_);
    auto it = builds_.find(key);
    if (it == builds_.end()) {
      if (!unfinished_.contains(key)) return std::optional<IndexBuildStatus>();
      return std::optional<IndexBuildStatus>(IndexBuildStatus::of(IndexBuildStatus::Kind::Aborted));
    }
    task = it->second;
  }
  auto s = task->status();
  // An index built by its own DEFINE is ready once that has committed; its
  // queue drains behind the scenes.
  if (task->inline_build && s.kind != IndexBuildStatus::Kind::Error) return IndexBuildStatus::ready({}, {}, {});
  return s;
}

namespace {

// A build whose index holds every record for `tx`: Ready with no queued
// change left, open or stored, and its last replays in the snapshot. A
// DEFER index stays Ready while its loop applies what writers queued.
bool drained(IndexBuildTask& task, const kvs::KvTransaction& tx) {
  if (task.pending.load() || task.status().kind != IndexBuildStatus::Kind::Ready) return false;
  std::shared_lock q(task.queue_lock);
  return task.queue.pending == 0 && !task.queue.stored_left && task.replayed_at.load() <= tx.replays_seen();
}

// Whether `tx` may read the index of `task` (the index's registered build).
bool complete_for(IndexBuildTask& task, const kvs::KvTransaction& tx) {
  // Its own DEFINE: an inline build indexed what the transaction sees; a
  // pending one has built nothing yet.
  if (task.owned_by(tx)) return task.inline_build && !task.built_apart.load();
  if (task.pending.load()) return false;
  if (task.inline_build && task.outcome.load() != 1) {
    // Another transaction's DEFINE builds it: this one reads the committed
    // definition, if any, whose entries writers leave alone meanwhile
    // (until that DEFINE's entries, held apart, replace them).
    if (task.built_apart.load()) return false;
    const auto displaced = task.displaced_now();
    return !displaced || whole_since_commit(*displaced) || drained(*displaced, tx);
  }
  // Its DEFINE committed the entries: whole unless writers that could not
  // see the definition queued changes (a replayed change counts once the
  // drain has moved the epoch on, with Ready). A snapshot older than
  // entries committed apart, or than a DEFINE that stopped an unfinished
  // build, holds the stopped build's entries: such a drain moves the epoch
  // on too.
  if (whole_since_commit(task, &tx)) return true;
  return drained(task, tx);
}

}  // namespace

EngineResult<std::vector<std::string>> IndexBuildManager::unready_indexes(std::string_view ns, std::string_view db,
                                                                          std::string_view tb,
                                                                          const kvs::KvTransaction& tx) {
  std::vector<std::string> out;
  const bool moved = catalog_moved(tx);
  const Unfinished left = unfinished_state_.load(std::memory_order_acquire);
  if (!moved && !any_builds_.load(std::memory_order_acquire) && left == Unfinished::None) return out;
  if (left == Unfinished::Unlearned) QLR_TRY_VOID(learn_unfinished());
  {
    std::shared_lock g(builds_lock_);
    for (const auto& [k, task] : builds_) {
      if (k->ns == ns && k->db == db && k->tb == tb && !complete_for(*task, tx)) out.push_back(k->ix);
    }
    for (const auto& k : unfinished_) {
      if (k->ns == ns && k->db == db && k->tb == tb && !builds_.contains(k)) out.push_back(k->ix);
    }
  }
  auto& cache = const_cast<kvs::KvTransaction&>(tx).cache();
  if (moved && cache.linked()) {
    for (const auto& c : catalog_changes_since(ns, db, tb, cache.shared_epoch())) {
      if (!c.finished || (c.seen_from != 0 && c.seen_from <= tx.replays_seen())) continue;
      if (std::find(out.begin(), out.end(), c.ix) == out.end()) out.push_back(c.ix);
    }
  }
  return out;
}

EngineResult<std::vector<std::string>> IndexBuildManager::unbuilt_indexes(std::string_view ns, std::string_view db,
                                                                          std::string_view tb,
                                                                          const kvs::KvTransaction& tx) {
  std::vector<std::string> out = QLR_TRY(unready_indexes(ns, db, tb, tx));
  std::erase_if(out, [&](const std::string& ix) {
    const SharedIndexBuildTask task = find(ns, db, tb, ix);
    if (!task) return false;
    // A DEFER index whose queue this snapshot has not seen applied may yet
    // fail on the records queued in it: kept back like a build still
    // running, so that where it is written does not follow the timing.
    if (task->index->defer) return false;
    const IndexBuildStatus::Kind kind = task->status().kind;
    if (kind == IndexBuildStatus::Kind::Error || kind == IndexBuildStatus::Kind::Aborted) return false;
    return kind == IndexBuildStatus::Kind::Ready || (task->inline_build && task->outcome.load() == 1);
  });
  return out;
}

void IndexBuildManager::forget_unfinished(std::string_view ns, std::string_view db, std::string_view tb,
                                          std::string_view ix) {
  std::unique_lock g(builds_lock_);
  if (unfinished_.empty()) return;
  std::erase_if(unfinished_, [&](const kvs::SharedIndexBuildKey& k) {
    return k->ns == ns && (db.empty() || k->db == db) && (tb.empty() || k->tb == tb) && (ix.empty() || k->ix == ix);
  });
  if (unfinished_.empty()) unfinished_state_.store(Unfinished::None, std::memory_order_release);
}

void IndexBuildManager::forget_unfinished_locked(const kvs::SharedIndexBuildKey& key) {
  if (unfinished_.erase(key) > 0 && unfinished_.empty())
    unfinished_state_.store(Unfinished::None, std::memory_order_release);
}

EngineResult<void> IndexBuildManager::learn_unfinished() {
  if (unfinished_state_.load(std::memory_order_acquire) != Unfinished::Unlearned) return {};
  std::lock_guard once(learn_lock_);
  if (unfinished_state_.load(std::memory_order_acquire) != Unfinished::Unlearned) return {};
  auto tx = QLR_TRY(transaction_factory_(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
  std::vector<kvs::SharedIndexBuildKey> found;
  auto walked = for_each_index(*tx, [&](const std::string& ns, const std::string& db,
                                        const sql::DefineIndexStatement& ix) -> EngineResult<void> {
    auto stored = QLR_TRY(tx->get(QLR_TRY((key::DeferredIndexKey{ns, db, ix.what, ix.name}.encode()))));
    // Any other index keeps its marker until its queue has drained.
    bool whole = !stored;
    if (ix.defer) {
      // Its upkeep runs through the stored queue: whole only with nothing
      // left there to apply.
      whole = QLR_TRY(deferred_done(stored));
      if (whole) {
        auto queue = QLR_TRY(key::Ib::range(ns, db, ix.what, ix.name));
        whole = QLR_TRY(tx->keys(kvs::KeyRange(std::move(queue.start), std::move(queue.end)), 1)).empty();
      }
    }
    if (!whole) found.push_back(build_key(ns, db, ix.what, ix.name));
    return {};
  });
  // It wrote nothing; ending it releases its snapshot.
  (void)tx->cancel();
  QLR_TRY_VOID(std::move(walked));
  std::unique_lock g(builds_lock_);
  unfinished_.insert(found.begin(), found.end());
  unfinished_state_.store(unfinished_.empty() ? Unfinished::None : Unfinished::Some, std::memory_order_release);
  return {};
}

std::vector<std::shared_ptr<const sql::DefineIndexStatement>> IndexBuildManager::table_builds(
    std::string_view ns, std::string_view db, std::string_view tb) const {
  std::vector<std::shared_ptr<const sql::DefineIndexStatement>> out;
  if (!any_builds_.load(std::memory_order_acquire)) return out;
  std::shared_lock g(builds_lock_);
  for (const auto& [k, task] : builds_) {
    if (k->ns == ns && k->db == db && k->tb == tb && !task->withdrawing.load())
      out.push_back(task->index);
  }
  return out;
}

EngineResult<IndexBuildManager::Handoff> IndexBuildManager::queue_change(kvs::KvTransaction& tx, const dbs::Options& opt,
                                                   const sql::DefineIndexStatement& ix, const IndexValues& old_values,
                                                   const IndexValues& new_values, const sql::Id& id,
                                                   bool definition_visible, uint64_t* found_seq) {
  if (!any_builds_.load(std::memory_order_acquire)) return Handoff::Direct;
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto key = build_key(ns, db, ix.what, ix.name);
  while (true) {
    SharedIndexBuildTask task;
    std::optional<platform::Notifier::Waiter> waiter;
    {
      std::shared_lock g(builds_lock_);
      auto it = builds_.find(key);
      if (it == builds_.end()) return Handoff::Direct;
      task = it->second;
      if (found_seq) *found_seq = task->seq;
      const bool pending = task->pending.load();
      // A starting build is met as a pending one whose DEFINE has committed.
      if (!(task->inline_build || pending) || !definition_visible || task->starting.load()) {
        if (&ix != task->index.get() && !sql::node_eq(ix, *task->index)) return fail(refused_for_build(tx));
        if (blind_to_redefinition(*task, tx)) return fail(refused_for_build(tx));
        // Committed before the build starts, the change is in its scan;
        // after, the writer's commit check hands it to the started build.
        if (pending) return Handoff::Skip;
        return queue_locked(*task, tx, ns, db, old_values, new_values, id);
      }
      if (task->owned_by(tx)) {
        // The DEFINE's own writes commit with it, before its scan starts.
        if (pending) return Handoff::Skip;
        return queue_locked(*task, tx, ns, db, old_values, new_values, id);
      }
      waiter.emplace(task->notifier.arm());
      // A writer that knows an index built by another transaction's DEFINE.
      // Cancelled, that DEFINE leaves the definition the writer sees.
      if (task->outcome.load() == 2) return Handoff::Direct;
      if (sql::node_eq(ix, *task->index)) {
        // It sees the committed definition: it updates the index itself
        // once the queue has drained, never before (a queued change of the
        // same record would be replayed over its own). Its snapshot may not
        // see the replayed entries: its commit check refuses it then. A
        // pending build is waited for until it has started.
        const auto kind = task->status().kind;
        if (!pending && (kind == IndexBuildStatus::Kind::Ready || kind == IndexBuildStatus::Kind::Error)) {
          return queue_locked(*task, tx, ns, db, old_values, new_values, id);
        }
      } else if (task->outcome.load() == 1) {
        // It sees the definition this one replaced, whose entries are gone:
        // refused, its retry sees the new one.
        return fail(refused_for_build(tx));
      }
      // An in-place build's drain waits for the batches still open in it
      // and in the builds it stopped, of any index: a writer holding one
      // could wait here for ever, for that drain or for a build that waits
      // for it in turn (another drain, or a DEFINE whose transaction writes
      // next). Refused instead; its retry holds no such batch.
      if (holds_awaited_batch(tx)) return fail(refused_for_build(tx));
      // Otherwise it waits for the redefinition to commit or to be
      // cancelled, or for the queue to drain.
    }
    (void)waiter->wait_for(std::chrono::milliseconds(50));
  }
}

EngineResult<IndexBuildManager::Handoff> IndexBuildManager::queue_to(const SharedIndexBuildTask& task,
                                                                   kvs::KvTransaction& tx,
                                                                   const IndexValues& old_values,
                                                                   const IndexValues& new_values, const sql::Id& id,
                                                                   bool sees_committed) {
  const auto ns = QLR_TRY(task->options.ns());
  const auto db = QLR_TRY(task->options.db());
  std::shared_lock g(builds_lock_);
  auto it = builds_.find(task->key);
  if (it == builds_.end() || it->second != task) return Handoff::Skip;
  if (!sees_committed && blind_to_redefinition(*task, tx)) return fail(refused_for_build(tx));
  return queue_locked(*task, tx, ns, db, old_values, new_values, id);
}

bool IndexBuildManager::blind_to_redefinition(const IndexBuildTask& task, const kvs::KvTransaction& tx) {
  return task.replaces_committed && task.uncommitted() && !task.owned_by(tx);
}

std::shared_ptr<void> IndexBuildManager::hold_registrations() {
  return std::make_shared<std::shared_lock<std::shared_mutex>>(gate_);
}

std::vector<SharedIndexBuildTask> IndexBuildManager::builds_since(std::string_view ns, std::string_view db,
                                                                  std::string_view tb, uint64_t seen,
                                                                  const kvs::KvTransaction& tx,
                                                                  std::vector<SharedIndexBuildTask>* starting) const {
  std::vector<SharedIndexBuildTask> out;
  std::shared_lock g(builds_lock_);
  for (const auto& [k, task] : builds_) {
    if (task->seq <= seen || task->owned_by(tx) || k->ns != ns || k->db != db || k->tb != tb) continue;
    if (task->withdrawing.load()) continue;
    // A pending build takes nothing: what commits before it starts is in
    // its scan.
    if (task->pending.load()) {
      if (starting && task->starting.load()) starting->push_back(task);
      continue;
    }
    out.push_back(task);
  }
  return out;
}

void IndexBuildManager::note_catalog_change(CatalogChange change, kvs::DatastoreCache* cache) {
  const uint64_t horizon = cache ? cache->oldest_pinned_epoch() : 0;
  std::lock_guard g(changes_lock_);
  if (cache) std::erase_if(changes_, [&](const CatalogChange& c) { return c.epoch <= horizon; });
  changes_.push_back(std::move(change));
}

size_t IndexBuildManager::catalog_changes_held() const {
  std::lock_guard g(changes_lock_);
  return changes_.size();
}

std::vector<IndexBuildManager::CatalogChange> IndexBuildManager::catalog_changes_since(std::string_view ns,
                                                                                      std::string_view db,
                                                                                      std::string_view tb,
                                                                                      uint64_t epoch) const {
  std::vector<CatalogChange> out;
  std::lock_guard g(changes_lock_);
  for (const auto& c : changes_) {
    if (c.epoch > epoch && c.ns == ns && (c.db.empty() || c.db == db) && (c.tb.empty() || c.tb == tb))
      out.push_back(c);
  }
  return out;
}

SharedIndexBuildTask IndexBuildManager::new_task(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                 std::shared_ptr<const sql::DefineIndexStatement> ix,
                                                 kvs::SharedIndexBuildKey key) {
  auto task = std::make_shared<IndexBuildTask>(ctx, transaction_factory_, opt, std::move(ix), std::move(key));
  task->on_cleaned = [this](IndexBuildTask& t) { end_start(t); };
  task->on_finished = [this](const IndexBuildTask& t) {
    const auto& cache = t.context->cache();
    if (!cache) return;
    cache->clear();
    // Built inside its DEFINE, the index's entries changed last with that
    // DEFINE's commit or with the drain's last replay.
    const uint64_t quiet = t.quiet_at.load();
    const uint64_t seen_from = t.inline_build && quiet != 0 ? std::max(quiet, t.replayed_at.load()) : 0;
    note_catalog_change({std::string(t.options.ns().value_or("")), std::string(t.options.db().value_or("")), t.table,
                         t.index->name, t.index, cache->epoch(), true, seen_from},
                        cache.get());
  };
  return task;
}

void IndexBuildManager::install(const kvs::SharedIndexBuildKey& key, SharedIndexBuildTask task) {
  // Changes queued to the build this one replaces may still lie in the
  // range, under appending ids that build handed out; this one's follow
  // them. Counted again from zero, its changes would be written over those
  // (whose keys name the same ids) and replayed in another order than
  // they were queued.
  if (auto it = builds_.find(key); it != builds_.end() && it->second != task) {
    std::shared_lock before(it->second->queue_lock);
    std::unique_lock mine(task->queue_lock);
    task->queue.next_appending_id = std::max(task->queue.next_appending_id, it->second->queue.next_appending_id);
  }
  const uint64_t seq = task->seq;
  builds_.insert_or_assign(key, std::move(task));
  any_builds_.store(true, std::memory_order_release);
  // Counted last: a writer that reads the new count finds the build.
  registrations_.store(seq, std::memory_order_release);
}

// Whether the committed store holds the pointer `ip` past the build's
// cleaning: then only the appending loop deletes it, and only once the
// scan is over (its first pass waits for the queue lock this writer holds).
EngineResult<bool> IndexBuildManager::pointer_kept(const IndexBuildTask& task, const kvs::Key& ip) {
  if (!task.cleaned.load()) return false;
  auto fresh = QLR_TRY(transaction_factory_(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
  auto held = fresh->get(ip);
  (void)fresh->cancel();
  return QLR_TRY(std::move(held)).has_value();
}

EngineResult<IndexBuildManager::Handoff> IndexBuildManager::queue_locked(IndexBuildTask& task, kvs::KvTransaction& tx,
                                                                       std::string_view ns, std::string_view db,
                                                                       const IndexValues& old_values,
                                                                       const IndexValues& new_values,
                                                                       const sql::Id& id) {
  const sql::DefineIndexStatement& ix = *task.index;
  // The DEFINE's own later writes: its scan has passed, it indexes them.
  if (task.inline_build && task.owned_by(tx)) return Handoff::Direct;
  std::unique_lock q(task.queue_lock);
  const auto state = task.status().kind;
  if (task.withdrawing.load()) return Handoff::Skip;
  // A DEFER index's upkeep always queues; its build inside the DEFINE ends
  // as any other, with the writers updating it once its queue has drained.
  if (task.queue.pending == 0 && (!task.index->defer || task.inline_build) && state == IndexBuildStatus::Kind::Ready)
    return Handoff::Direct;
  // A batch of an earlier build of this index, stopped since: its changes
  // go, and the commit check hands this build those of the records written
  // before.
  QLR_TRY_VOID(drop_stopped_batch(tx, task));
  uint32_t batch = 0;
  {
    auto batches = tx.lock_index_batches();
    auto b = batches->find(task.key);
    if (b == batches->end()) {
      batch = QLR_TRY(task.queue.new_batch());
      batches->emplace(task.key, kvs::IndexBatch{batch, task.finished_batches, {}});
    } else {
      batch = b->second.batch_id;
    }
  }
  const uint32_t appending = QLR_TRY(task.queue.add_to_batch(batch));
  auto ib = QLR_TRY(key::Ib::make(ns, db, ix.what, ix.name, appending, batch));
  Appending change{old_values, new_values, id};
  auto bytes = write_appending(change);
  if (!bytes) return fail(sql::to_engine(bytes.error()));
  auto ib_key = QLR_TRY(ib.encode());
  note_queued(tx, task, ib_key);
  QLR_TRY_VOID(tx.set(std::move(ib_key), std::move(*bytes)));
  if (!task.build_finished.load() && !task.scan_done.load()) {
    // The pointer names the record's first queued change: the scan indexes
    // the values from before it and the loop replays every change from
    // there, so no change is counted twice (count indexes) or lost.
    auto ip = QLR_TRY(QLR_TRY(key::Ip::make(ns, db, ix.what, ix.name, id)).encode());
    auto pointer = QLR_TRY(tx.get(ip));
    if (!pointer) {
      sql::Sink out;
      vec::write_revisioned(out, vec::PrimaryAppending{appending, batch});
      pointer = std::move(out);
    } else if (QLR_TRY(pointer_kept(task, ip))) {
      // The loop deletes it once it has replayed that change, which may
      // commit before this transaction: written again, it would refuse
      // this write for nothing.
      return Handoff::Queued;
    }
    // A pointer the cleaning may have deleted since this transaction began
    // (one an earlier build left) is written again as it is: the change
    // then conflicts with that deletion, instead of being replayed from a
    // state the scan never indexed.
    note_queued(tx, task, ip);
    QLR_TRY_VOID(tx.set(std::move(ip), std::move(*pointer)));
  }
  return Handoff::Queued;
}

bool IndexBuildManager::holds_awaited_batch(kvs::KvTransaction& tx) const {
  auto batches = tx.lock_index_batches();
  return std::any_of(batches->begin(), batches->end(), [&](const auto& b) {
    auto it = builds_.find(b.first);
    if (it == builds_.end()) return true;
    const IndexBuildTask& task = *it->second;
    // A committed definition in place drains after it: its drain waits
    // for this batch as well.
    return b.second.abandoned != task.finished_batches || (task.inline_build && task.outcome.load() == 1);
  });
}

void IndexBuildManager::note_queued(kvs::KvTransaction& tx, const IndexBuildTask& task, const kvs::Key& key) {
  auto batches = tx.lock_index_batches();
  auto b = batches->find(task.key);
  if (b != batches->end()) b->second.written.push_back(key);
}

EngineResult<void> IndexBuildManager::drop_stopped_batch(kvs::KvTransaction& tx, IndexBuildTask& task) {
  kvs::IndexBatch stopped;
  {
    auto batches = tx.lock_index_batches();
    auto b = batches->find(task.key);
    if (b == batches->end() || b->second.abandoned == task.finished_batches) return {};
    stopped = std::move(b->second);
    batches->erase(b);
  }
  // The stopped build counts the batch as ended, should it be taken back.
  if (stopped.abandoned) stopped.abandoned->push(stopped.batch_id);
  task.took_stopped.store(true);
  // Left in the range, they would be replayed beside this build's own
  // changes (or named by a pointer the scan follows to nothing).
  for (auto& k : stopped.written) QLR_TRY_VOID(tx.del(std::move(k)));
  return {};
}

EngineResult<void> IndexBuildManager::restart_deferred_index(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                             const sql::DefineIndexStatement& ix) {
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  QLR_TRY_VOID(learn_unfinished());
  auto tx = QLR_TRY(ctx->transaction_handle());
  const key::DeferredIndexKey marker{ns, db, ix.what, ix.name};
  auto stored = QLR_TRY(tx->get(QLR_TRY(marker.encode())));
  // Any other index without a marker is whole; one with it was cut short
  // before its queue drained and is built again.
  if (!ix.defer && !stored) return {};
  const bool done = ix.defer && QLR_TRY(deferred_done(stored));
  auto key = build_key(ns, db, ix.what, ix.name);
  auto shared = std::make_shared<const sql::DefineIndexStatement>(ix);
  std::unique_lock gate(gate_);
  std::unique_lock g(builds_lock_);
  if (builds_.contains(key)) return {};
  auto task = done ? resume_appending(ctx, opt, shared, key) : build(ctx, opt, shared, key, nullptr, true);
  if (!task) return fail(std::move(task).error());
  install(key, std::move(*task));
  // From here on this build, or one that replaces it, decides.
  forget_unfinished_locked(key);
  return {};
}

EngineResult<SharedIndexBuildTask> IndexBuildManager::resume_appending(
    const dbs::FrozenContext& ctx, const dbs::Options& opt, std::shared_ptr<const sql::DefineIndexStatement> ix,
    kvs::SharedIndexBuildKey key) {
  auto task = new_task(ctx, opt, std::move(ix), std::move(key));
  task->seq = registrations_.load() + 1;
  QLR_TRY_VOID(task->restart_index_build());
  task->build_finished.store(true);
  task->appending_active.store(true);
  if (auto r = spawn([this, task] { run_appending_task(task); }); !r) {
    task->appending_active.store(false);
    return fail(std::move(r).error());
  }
  return task;
}

void IndexBuildManager::stop() {
  {
    std::unique_lock g(builds_lock_);
    for (auto& [k, task] : builds_) task->aborted.store(true);
    builds_.clear();
    any_builds_.store(!builds_.empty(), std::memory_order_release);
  }
  std::vector<Running> threads;
  {
    std::lock_guard g(threads_lock_);
    stopping_ = true;
    threads.swap(threads_);
  }
  for (auto& t : threads) (void)t.thread.join();
}

IndexBuildManager* manager_of(const dbs::FrozenContext& ctx) { return manager_of(ctx->index_builder()); }

IndexBuildManager* manager_of(const std::shared_ptr<kvs::IndexBuilder>& builder) {
  if (!builder || !builder->begin) return nullptr;
  std::call_once(builder->once, [&] {
    auto m = std::make_shared<IndexBuildManager>(builder->begin);
    std::weak_ptr<IndexBuildManager> weak = m;
    builder->slot = m;
    std::lock_guard g(builder->stop_lock);
    builder->stop = [weak] {
      if (auto m = weak.lock()) m->stop();
    };
  });
  return static_cast<IndexBuildManager*>(builder->slot.get());
}

namespace {

// Deletes what a stopped build or a late writer left under a removed index,
// unless the index has been defined again meanwhile (its new build owns the
// range). `search`: the full-text totals outside the range go too.
EngineResult<void> clear_removed_once(const kvs::IndexBuilder& builder, std::string_view ns, std::string_view db,
                                      std::string_view tb, std::string_view name, bool search) {
  auto tx = QLR_TRY(builder.begin(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
  auto step = [&]() -> EngineResult<void> {
    if (QLR_TRY(tx->get(key::IndexDefKey(std::string(ns), std::string(db), std::string(tb), std::string(name)))))
      return {};
    QLR_TRY_VOID(tx->delp(key::IndexRootKey{ns, db, tb, name}));
    if (search)
      QLR_TRY_VOID(tx->del(QLR_TRY(key::IndexKeyPrefix::make(std::string(ns), std::string(db), std::string(tb),
                                                             std::string(name))->new_bs_key())));
    return {};
  };
  if (auto r = step(); !r) {
    (void)tx->cancel();
    return r;
  }
  auto r = tx->commit();
  if (!r) (void)tx->cancel();
  return r;
}

// A removal leaves whole ranges to this clean-up: a conflict with a writer
// committing meanwhile is tried again.
EngineResult<void> clear_removed(const kvs::IndexBuilder& builder, std::string_view ns, std::string_view db,
                                 std::string_view tb, std::string_view name, bool search) {
  for (int attempt = 1;; ++attempt) {
    auto r = clear_removed_once(builder, ns, db, tb, name, search);
    if (r || attempt == 5 || !r.error().is(ErrorCode::TxRetryable)) return r;
  }
}

EngineResult<void> clear_removed(const kvs::IndexBuilder& builder, const IndexBuildTask& task) {
  const auto ns = QLR_TRY(task.options.ns());
  const auto db = QLR_TRY(task.options.db());
  const auto& ix = *task.index;
  return clear_removed(builder, ns, db, ix.what, ix.name, ix.index.kind == sql::Index::Kind::Search);
}

// The stored queue of a build that never started and whose definition
// never committed, left in the range of the definition it would have
// replaced.
EngineResult<void> clear_queue(const kvs::IndexBuilder& builder, IndexBuildTask& task) {
  {
    std::shared_lock q(task.queue_lock);
    if (task.queue.next_batch_id == 1) return {};
  }
  const auto ns = QLR_TRY(task.options.ns());
  const auto db = QLR_TRY(task.options.db());
  auto range = QLR_TRY(key::Ib::range(ns, db, task.table, task.index->name));
  auto tx = QLR_TRY(builder.begin(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
  if (auto r = tx->delr(kvs::KeyRange(std::move(range.start), std::move(range.end))); !r) {
    (void)tx->cancel();
    return r;
  }
  auto r = tx->commit();
  if (!r) (void)tx->cancel();
  return r;
}

}  // namespace

std::shared_ptr<void> IndexBuildManager::hold_registrations_exclusively() {
  return std::make_shared<std::unique_lock<std::shared_mutex>>(gate_);
}

OpenRegistration::~OpenRegistration() {
  if (committed) return;
  if (apart) (void)apart->cancel();
  if (replaced) {
    if (IndexBuildManager* m = manager_of(builder); m && m->take_back(task, replaced)) {
      task->outcome.store(2);
      task->notifier.notify_waiters();
      return;
    }
  }
  task->outcome.store(2);
  task->notifier.notify_waiters();
  // The definition never committed: the registration and whatever writers
  // queued under it go (unless the index has been defined meanwhile).
  IndexBuildManager* m = manager_of(builder);
  if (!m) return;
  const auto ns = task->options.ns();
  const auto db = task->options.db();
  if (!ns || !db) return;
  if (!replaced && task->replaces_committed) {
    // Writers that saw the committed definition handed their changes to
    // this one as well (their own steps updated the committed entries):
    // those queued copies lie in the committed index's range and go with
    // it. Under the gate: no writer is between queueing one and its
    // commit, and no other build registers before they are gone.
    auto exclusive = m->hold_registrations_exclusively();
    if (m->find(*ns, *db, task->table, task->index->name) != task) return;
    for (const auto& t : m->take(*ns, *db, task->table, task->index->name)) IndexBuildManager::await_stopped(*t);
    if (auto r = clear_queue(*builder, *task); !r)
      QLR_EVENT(Level::error, kTarget, task->index->name + ": " + r.error().message());
    return;
  }
  if (m->find(*ns, *db, task->table, task->index->name) != task) return;
  for (const auto& t : m->take(*ns, *db, task->table, task->index->name)) IndexBuildManager::await_stopped(*t);
  if (replaced) {
    // The earlier definition stays, but its build could not be taken up
    // again: it is built again from the table. Its failure withdraws
    // nothing: the committed catalog holds that definition.
    if (auto r = m->submit(replaced->context, replaced->options, *replaced->index, false); !r)
      QLR_EVENT(Level::error, kTarget, task->index->name + ": " + r.error().message());
    return;
  }
  if (auto r = clear_removed(*builder, *task); !r)
    QLR_EVENT(Level::error, kTarget, task->index->name + ": " + r.error().message());
}

void remove_builds_on_commit(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, std::string ns, std::string db,
                             std::string tb, std::string ix, bool search,
                             std::vector<IndexBuildManager::BuildRange> kept) {
  if (!manager_of(ctx)) return;
  tx.after_commit([builder = ctx->index_builder(), cache = ctx->cache(), ns = std::move(ns), db = std::move(db),
                   tb = std::move(tb), ix = std::move(ix), search, kept = std::move(kept)] {
    IndexBuildManager* m = manager_of(builder);
    m->note_catalog_change({ns, db, tb, ix, nullptr, cache ? cache->epoch() : 0}, cache.get());
    // Writers that checked the catalog before the removal committed finish
    // committing first; those that check later refuse to commit. What the
    // former wrote under the removed index goes with the clean-up below.
    auto exclusive = m->hold_registrations_exclusively();
    m->forget_unfinished(ns, db, tb, ix);
    using Range = IndexBuildManager::BuildRange;
    std::vector<Range> cleared;
    for (const auto& task : m->take(ns, db, tb, ix)) {
      IndexBuildManager::await_stopped(*task);
      cleared.push_back(Range{std::string(task->options.db().value_or("")), task->table, task->index->name});
      if (auto r = clear_removed(*builder, *task); !r)
        QLR_EVENT(Level::error, kTarget, task->index->name + ": " + r.error().message());
    }
    // The removed index, and the ranges the removal left to this clean-up
    // whose builds have left the registry since.
    std::vector<Range> rest = kept;
    if (!ix.empty()) rest.push_back(Range{db, tb, ix, search});
    for (const auto& r : rest) {
      if (std::any_of(cleared.begin(), cleared.end(),
                      [&](const Range& c) { return c.db == r.db && c.tb == r.tb && c.ix == r.ix; }))
        continue;
      cleared.push_back(r);
      if (auto done = clear_removed(*builder, ns, r.db, r.tb, r.ix, r.search); !done)
        QLR_EVENT(Level::error, kTarget, r.ix + ": " + done.error().message());
    }
  });
}

}  // namespace qlr::engine::idx::build
