#include "engine/idx/build/commit_check.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <mutex>

#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/idx/build/build_manager.h"
#include "engine/idx/build/index_update.h"
#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/kvs/transactor.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "platform/test_hook.h"

namespace qlr::engine::idx::build {

namespace {

platform::TestHook commit_check_pause;
platform::TestHook hand_over_pause;

// One written record: the registration count its first step had read, the
// builds that step found and those later steps found.
struct Written {
  uint64_t first_seen = 0;
  std::vector<uint64_t> handled_first;
  std::vector<uint64_t> handled_later;
  CountedDeltas counted;
  std::vector<uint64_t> counted_by;  // the number of the note of each
  Handlings handlings;  // of all its steps
};

// A note whose record key is not encoded yet: most transactions never
// need the keys (no build registered, no catalog change by their commit).
struct Unkeyed {
  dbs::SharedText ns;
  dbs::SharedText db;
  std::shared_ptr<const sql::Thing> rid;
  uint64_t seen = 0;
  std::vector<uint64_t> handled;
  CountedDeltas counted;
  Handlings handlings;
  uint64_t no = 0;
};

struct WriteLog {
  std::shared_ptr<kvs::IndexBuilder> builder;
  dbs::FrozenContext root;
  dbs::Options options;
  std::weak_ptr<kvs::KvTransaction> tx;
  std::mutex lock;
  uint64_t min_seen = UINT64_MAX;
  std::map<kvs::Key, Written> records;  // by record key: grouped by table
  std::vector<Unkeyed> unkeyed;          // noted after `records`, in order
  std::set<std::vector<std::string>> direct;  // {ns, db, tb, ix}
  std::set<std::vector<std::string>> defined;  // {ns, db, tb}: note_definition
  // Noted so far, numbering them: written under `lock`, read by the
  // savepoint marks without it.
  std::atomic<uint64_t> notes{0};
  std::atomic<bool> joined{false};  // to the transaction's savepoints
  uint64_t settled = 0;  // the number of the first note still unkeyed
};

bool contains(const std::vector<uint64_t>& v, uint64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The first note of a record keeps the registration count it read.
void add_record(WriteLog& log, kvs::Key key, uint64_t seen, std::vector<uint64_t> handled, CountedDeltas counted,
                const Handlings& handlings, uint64_t no) {
  auto [it, first] = log.records.try_emplace(std::move(key));
  it->second.handlings.wrote |= handlings.wrote;
  it->second.handlings.handed |= handlings.handed;
  for (auto& c : counted) {
    it->second.counted.push_back(std::move(c));
    it->second.counted_by.push_back(no);
  }
  if (first) {
    it->second.first_seen = seen;
    it->second.handled_first = std::move(handled);
  } else {
    for (uint64_t h : handled)
      if (!contains(it->second.handled_later, h)) it->second.handled_later.push_back(h);
  }
}

// Keys the unkeyed notes into `records`, in the order they were noted
// (the log's lock held). A note whose key fails stays, with those after it.
EngineResult<void> settle(WriteLog& log) {
  size_t done = 0;
  EngineResult<void> r;
  for (; done < log.unkeyed.size(); ++done) {
    auto& n = log.unkeyed[done];
    auto key = key::Thing::encode(*n.ns, *n.db, n.rid->tb, n.rid->id);
    if (!key) {
      r = fail(std::move(key).error());
      break;
    }
    add_record(log, std::move(*key), n.seen, std::move(n.handled), std::move(n.counted), n.handlings, n.no);
  }
  log.unkeyed.erase(log.unkeyed.begin(), log.unkeyed.begin() + static_cast<std::ptrdiff_t>(done));
  log.settled = log.unkeyed.empty() ? log.notes.load(std::memory_order_relaxed) : log.unkeyed.front().no;
  return r;
}

// A savepoint rolled back to its mark takes the count entries written
// since with it: they are no longer the transaction's own to undo. The
// notes stay (the commit check compares what is stored with what the
// transaction holds).
void forget_counts_since(WriteLog& log, uint64_t mark) {
  for (auto it = log.unkeyed.rbegin(); it != log.unkeyed.rend() && it->no >= mark; ++it) it->counted.clear();
  if (log.settled <= mark) return;
  for (auto& [key, w] : log.records) {
    for (size_t i = w.counted_by.size(); i-- > 0;) {
      if (w.counted_by[i] < mark) continue;
      w.counted.erase(w.counted.begin() + static_cast<std::ptrdiff_t>(i));
      w.counted_by.erase(w.counted_by.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

EngineError retry() { return EngineError(ErrorCode::TxRetryable); }

dbs::FrozenContext with_tx(const dbs::FrozenContext& root, std::shared_ptr<kvs::KvTransaction> tx) {
  dbs::Context c = dbs::Context::new_child(root);
  c.replace_transaction(std::move(tx));
  return dbs::Context::freeze(std::move(c));
}

EngineResult<sql::Value> record_in(kvs::KvTransaction& tx, const kvs::Key& key) {
  auto stored = QLR_TRY(tx.get(key));
  if (!stored) return sql::Value::none();
  return kvs::catalog::decode<sql::Value>(*stored);
}

// The change of one record, between what is committed and what this
// transaction holds, as one index sees it.
struct Sides {
  dbs::FrozenContext before;
  dbs::FrozenContext after;
  sql::Value old_record;
  sql::Value new_record;
};

// The change goes to the build's queue (true). Where the build is over (or has
// left the registry), the entries would have to be written here, but this
// transaction's snapshot predates them: it cannot see what to remove or
// which unique entry is taken, so the commit is refused and can be retried
// (the retry sees the index and updates it as any writer does).
// `sees_it`: the step knew the definition and updated its index (itself or
// through the build then registered).
EngineResult<bool> hand_over(IndexBuildManager& builds, const SharedIndexBuildTask* task,
                             const sql::DefineIndexStatement& ix, const dbs::Options& opt, const Sides& s,
                             const std::shared_ptr<const sql::Thing>& rid, kvs::KvTransaction& tx,
                             bool sees_it = false) {
  eval::Stk stk;
  IndexValues o = QLR_TRY(compute_index_values(stk, s.before, opt, ix, eval::CursorDoc(rid, s.old_record)));
  IndexValues n = QLR_TRY(compute_index_values(stk, s.after, opt, ix, eval::CursorDoc(rid, s.new_record)));
  if (index_values_equal(o, n)) return false;
  using H = IndexBuildManager::Handoff;
  if (task) {
    const H h = QLR_TRY(builds.queue_to(*task, tx, o, n, rid->id, sees_it));
    if (h == H::Queued) return true;
    if (h == H::Skip) return false;
  }
  return fail(retry());
}

// The count entries the steps wrote themselves into the range of a build
// that now takes the change from its queue or its scan: the cleaning
// deletes them only if its snapshot holds them, so they are undone here
// and the change is counted once, whenever this commits.
EngineResult<void> undo_counted(const Written& w, const IndexBuildTask& task, const dbs::FrozenContext& ctx,
                                const sql::Thing& rid, kvs::KvTransaction& tx) {
  if (task.index->index.kind != sql::Index::Kind::Count || w.counted.empty()) return {};
  int net = 0;
  for (const auto& [name, delta] : w.counted)
    if (name == task.index->name) net += delta;
  eval::Stk stk;
  bool compact = false;
  for (; net != 0; net += net > 0 ? -1 : 1) {
    const IndexValues present = std::vector<sql::Value>{};
    const bool add = net < 0;
    compact = QLR_TRY(update_index(stk, ctx, task.options, *task.index, add ? IndexValues() : present,
                                   add ? present : IndexValues(), rid)) ||
              compact;
  }
  if (compact) QLR_TRY_VOID(trigger_compaction(tx, task.options, *task.index));
  return {};
}

// The entries the steps wrote themselves, for a record whose change the
// index of `task` takes from a scan that starts once this has committed:
// the cleaning before it deletes them only if its snapshot holds them, and
// left there beside the scan's own, a unique one would be met as taken and
// a plain one would outlive a later change of the record. A later write of
// the record that met the build left the index alone: what the earlier
// ones wrote can no longer be told, and the commit is refused.
EngineResult<void> undo_entries(const Written& w, const IndexBuildTask& task, const Sides& s,
                                const std::shared_ptr<const sql::Thing>& rid) {
  const auto kind = task.index->index.kind;
  if (kind != sql::Index::Kind::Idx && kind != sql::Index::Kind::Uniq) return {};
  eval::Stk stk;
  const sql::DefineIndexStatement& ix = *task.index;
  IndexValues o = QLR_TRY(compute_index_values(stk, s.before, task.options, ix, eval::CursorDoc(rid, s.old_record)));
  IndexValues n = QLR_TRY(compute_index_values(stk, s.after, task.options, ix, eval::CursorDoc(rid, s.new_record)));
  if (index_values_equal(o, n)) return {};
  if (contains(w.handled_later, task.seq)) return fail(retry());
  if (!n) return {};
  (void)QLR_TRY(update_index(stk, s.after, task.options, ix, std::move(n), IndexValues(), *rid));
  return {};
}

// Whether one step of the record wrote the entries of `task`'s plain or
// unique index itself and another handed its change to a build. What the
// index's range holds of the record then differs from its net change (an
// entry written, its removal left to the build), and an entry committed
// past the cleaning's snapshot would outlive it. The commit is refused.
bool wrote_and_handed(const Written& w, const IndexBuildTask& task) {
  const auto kind = task.index->index.kind;
  if (kind != sql::Index::Kind::Idx && kind != sql::Index::Kind::Uniq) return false;
  const uint64_t bit = index_bit(task.index->name);
  return (w.handlings.wrote & bit) != 0 && (w.handlings.handed & bit) != 0;
}

// Whether the step wrote count entries of `task`'s index itself.
bool counted_itself(const Written& w, const IndexBuildTask& task) {
  if (task.index->index.kind != sql::Index::Kind::Count) return false;
  return std::any_of(w.counted.begin(), w.counted.end(), [&](const auto& c) { return c.first == task.index->name; });
}

// The definitions a step of this transaction could not have indexed:
// those committed since its snapshot by a DEFINE whose build has already
// left the registry (built in its own transaction, queue drained). A
// definition the step did index but that has been replaced or removed
// since would leave entries under a range no longer its own, and a record
// written into a table removed since would be left behind: such a commit
// is refused and can be retried.
EngineResult<std::vector<sql::DefineIndexStatement>> unseen_definitions(IndexBuildManager& builds,
                                                                       kvs::KvTransaction& tx, const key::Thing& t,
                                                                       uint64_t epoch) {
  std::vector<sql::DefineIndexStatement> out;
  auto changes = builds.catalog_changes_since(t.ns, t.db, t.tb, epoch);
  if (changes.empty()) return out;
  auto mine = QLR_TRY(tx.all_tb_indexes(t.ns, t.db, t.tb));
  auto known = [&](const std::string& name) -> const sql::DefineIndexStatement* {
    for (const auto& ix : *mine)
      if (ix.name == name) return &ix;
    return nullptr;
  };
  for (const auto& c : changes) {
    if (!c.def) {
      if (c.ix.empty()) return fail(retry());
      if (known(c.ix) && !builds.find(t.ns, t.db, t.tb, c.ix)) return fail(retry());
      continue;
    }
    if (builds.find(t.ns, t.db, t.tb, c.ix)) continue;
    const auto* seen = known(c.ix);
    if (!seen) {
      out.push_back(*c.def);
    } else if (!sql::node_eq(*seen, *c.def)) {
      return fail(retry());
    }
  }
  return out;
}

// How this transaction knows the index of `ix`'s name.
enum class Known : uint8_t { Not, Same, Other };
EngineResult<Known> known_as(kvs::KvTransaction& tx, const key::Thing& t, const sql::DefineIndexStatement& ix) {
  auto mine = QLR_TRY(tx.all_tb_indexes(t.ns, t.db, t.tb));
  for (const auto& m : *mine)
    if (m.name == ix.name) return sql::node_eq(m, ix) ? Known::Same : Known::Other;
  return Known::Not;
}

EngineResult<void> check_records(IndexBuildManager& builds, WriteLog& log, const std::shared_ptr<kvs::KvTransaction>& tx,
                                 bool catalog_moved, uint64_t epoch) {
  std::shared_ptr<kvs::KvTransaction> fresh;
  auto body = [&]() -> EngineResult<void> {
    if (catalog_moved) {
      for (const auto& d : log.direct) {
        for (const auto& c : builds.catalog_changes_since(d[0], d[1], d[2], epoch))
          if (c.finished && c.ix == d[3]) return fail(retry());
      }
    }
    QLR_TRY_VOID(settle(log));
    std::map<std::string, std::vector<sql::DefineIndexStatement>> unseen_by_table;
    for (const auto& [key, w] : log.records) {
      const bool registered = builds.registrations() > w.first_seen;
      if (!registered && !catalog_moved) continue;
      auto thing = QLR_TRY(key::Thing::decode(key));
      std::vector<SharedIndexBuildTask> tasks;
      std::vector<SharedIndexBuildTask> starting;
      if (registered) tasks = builds.builds_since(thing.ns, thing.db, thing.tb, w.first_seen, *tx, &starting);
      const std::vector<sql::DefineIndexStatement>* unseen = nullptr;
      if (catalog_moved) {
        std::string table = std::string(thing.ns) + '\0' + std::string(thing.db) + '\0' + std::string(thing.tb);
        auto it = unseen_by_table.find(table);
        if (it == unseen_by_table.end())
          it = unseen_by_table.emplace(std::move(table), QLR_TRY(unseen_definitions(builds, *tx, thing, epoch))).first;
        unseen = &it->second;
      }
      if (tasks.empty() && starting.empty() && (!unseen || unseen->empty())) continue;
      if (!fresh) fresh = QLR_TRY(builds.transactions()(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
      auto rid = std::make_shared<const sql::Thing>(sql::Thing{std::string(thing.tb), thing.id});
      Sides s{with_tx(log.root, fresh), with_tx(log.root, tx), QLR_TRY(record_in(*fresh, key)),
              QLR_TRY(record_in(*tx, key))};
      for (const auto& task : tasks) {
        if (wrote_and_handed(w, *task)) return fail(retry());
        if (contains(w.handled_first, task->seq)) continue;
        // The step wrote the entries of the definition this build replaces
        // into the range the build starts over.
        const Known known = QLR_TRY(known_as(*tx, thing, *task->index));
        if (known == Known::Other) return fail(retry());
        // A later write of the record reached the build, an earlier one did
        // not: the change in between cannot be told apart any more.
        if (contains(w.handled_later, task->seq)) return fail(retry());
        hand_over_pause.run();
        // A count the step wrote itself beside a redefinition still open
        // stands however that ends: the redefinition's cleaning and scan
        // read snapshots without it. Undone and queued instead, it would
        // be lost with a cancelled one, whose queue goes.
        if (known == Known::Same && task->replaces_committed && task->uncommitted() && counted_itself(w, *task)) {
          QLR_TRY_VOID(IndexBuildManager::drop_stopped_batch(*tx, *task));
          continue;
        }
        // A batch this transaction holds of a build this one stopped keeps
        // its drain waiting: let go before the change is in this build's
        // queue, it lets the drain end first, and the change is then lost
        // to the index (or the commit refused). Queuing drops it under the
        // build's queue lock; a change not queued drops it here.
        if (QLR_TRY(hand_over(builds, &task, *task->index, task->options, s, rid, *tx, known == Known::Same))) {
          QLR_TRY_VOID(undo_counted(w, *task, s.after, *rid, *tx));
        } else {
          QLR_TRY_VOID(IndexBuildManager::drop_stopped_batch(*tx, *task));
        }
      }
      for (const auto& task : starting) {
        if (wrote_and_handed(w, *task)) return fail(retry());
        // Entries of another definition the step may have written cannot
        // be told from the build's.
        const Known known = QLR_TRY(known_as(*tx, thing, *task->index));
        if (known == Known::Other) return fail(retry());
        // Changes queued to a build of the index stopped since lie in the
        // range this one's cleaning empties: kept when its snapshot predates
        // them, they would be replayed, in key order, beside its own. They
        // go: the scan, which starts once this has committed, reads the
        // records.
        QLR_TRY_VOID(IndexBuildManager::drop_stopped_batch(*tx, *task));
        // Its scan, which starts once this has committed, counts the record
        // and writes its entries.
        QLR_TRY_VOID(undo_counted(w, *task, s.after, *rid, *tx));
        if (known == Known::Same) QLR_TRY_VOID(undo_entries(w, *task, s, rid));
      }
      if (unseen)
        for (const auto& ix : *unseen) (void)QLR_TRY(hand_over(builds, nullptr, ix, log.options, s, rid, *tx));
    }
    return {};
  };
  auto r = body();
  if (fresh) (void)fresh->cancel();
  return r;
}

}  // namespace

void set_commit_check_pause(std::function<void()> pause) { commit_check_pause.set(std::move(pause)); }
void set_hand_over_pause(std::function<void()> pause) { hand_over_pause.set(std::move(pause)); }

bool wrote_table(kvs::KvTransaction& tx, std::string_view ns, std::string_view db, std::string_view tb) {
  std::shared_ptr<WriteLog> log;
  {
    auto check = tx.lock_commit_check();
    log = std::static_pointer_cast<WriteLog>(check->state);
  }
  if (!log) return false;
  auto prefix = key::TableRootKey::records_prefix(ns, db, tb);
  auto suffix = key::TableRootKey::records_suffix(ns, db, tb);
  if (!prefix || !suffix) return true;
  std::lock_guard g(log->lock);
  // A key that cannot be encoded: conservatively, the table was written.
  if (!settle(*log)) return true;
  auto it = log->records.lower_bound(*prefix);
  return it != log->records.end() && it->first < *suffix;
}

bool catalog_moved(const kvs::KvTransaction& tx) {
  auto& cache = const_cast<kvs::KvTransaction&>(tx).cache();
  const auto& shared = cache.linked();
  return !shared || shared->epoch() != cache.shared_epoch();
}

namespace {

// Whether a failure of `tx` comes from a build rather than from another
// writer: a build `refused` it, or may have written, since `tx` began,
// where it wrote (a build of a table it wrote is registered or has drained
// since, or an index of such a table was defined or removed since); and no
// other transaction has committed a record `tx` wrote since it began, a
// conflict the build would not have caused.
bool beside_builds(IndexBuildManager& builds, WriteLog& log, kvs::KvTransaction& tx, bool refused) {
  std::vector<kvs::Key> written;
  {
    std::lock_guard g(log.lock);
    if (!settle(log)) return false;
    auto& cache = tx.cache();
    const uint64_t epoch = cache.linked() ? cache.shared_epoch() : 0;
    std::string last;  // ns, db and tb of the table last asked about
    bool beside = refused;
    written.reserve(log.records.size());
    for (const auto& [key, w] : log.records) {
      written.push_back(key);
      if (beside) continue;
      auto t = key::Thing::decode(key);
      if (!t) return false;
      std::string table = std::string(t->ns) + '\0' + std::string(t->db) + '\0' + std::string(t->tb);
      if (table == last) continue;
      if (!builds.writing_builds(t->ns, t->db, t->tb, "", tx).empty()) beside = true;
      for (const auto& c : builds.catalog_changes_since(t->ns, t->db, t->tb, epoch))
        if (c.def || !c.ix.empty()) beside = true;
      last = std::move(table);
    }
    if (!beside) return false;
  }
  auto changed = tx.lock()->changed_since_begin(written);
  return changed && !*changed;
}

// Joins the log to the transaction's savepoints at its first note that
// counts: a savepoint open before had no count to take back, and every
// savepoint from here on marks where its notes begin. Most transactions
// never count and never pay for the marks.
void join_counts(kvs::KvTransaction& tx, const std::shared_ptr<WriteLog>& log) {
  tx.join_save_points([weak = std::weak_ptr<WriteLog>(log)]() -> std::function<void()> {
    auto held = weak.lock();
    if (!held) return [] {};
    const uint64_t mark = held->notes.load(std::memory_order_relaxed);
    return [weak, mark] {
      if (auto l = weak.lock()) {
        std::lock_guard g(l->lock);
        forget_counts_since(*l, mark);
      }
    };
  });
}

// The transaction's write log, made with its commit check on first use.
std::shared_ptr<WriteLog> write_log(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                    const std::shared_ptr<kvs::KvTransaction>& tx) {
  auto check = tx->lock_commit_check();
  if (check->state) return std::static_pointer_cast<WriteLog>(check->state);
  auto log = std::make_shared<WriteLog>();
  log->root = detached_root(ctx);
  log->options = opt;
  log->tx = tx;
  check->state = log;
  log->builder = ctx->index_builder();
  check->beside_build = [](const std::shared_ptr<void>& state, kvs::KvTransaction& tx, bool refused) {
    auto& log = *std::static_pointer_cast<WriteLog>(state);
    IndexBuildManager* builds = manager_of(log.builder);
    return builds && beside_builds(*builds, log, tx, refused);
  };
  check->run = [log]() -> EngineResult<std::shared_ptr<void>> {
    bool wrote = false;
    {
      std::lock_guard g(log->lock);
      wrote = log->min_seen != UINT64_MAX;
    }
    // The pause holds writers; a transaction that only defined indexes
    // passes.
    if (wrote) commit_check_pause.run();
    IndexBuildManager* builds = manager_of(log->builder);
    if (!builds) return std::shared_ptr<void>();
    auto tx = log->tx.lock();
    if (!tx) return std::shared_ptr<void>();
    auto held = builds->hold_registrations();
    std::lock_guard g(log->lock);
    // A catalog change committed since this transaction began moves the
    // shared cache's epoch on (conservatively: the epoch is read before
    // the snapshot is taken).
    const auto& shared = tx->cache().linked();
    const uint64_t epoch = tx->cache().shared_epoch();
    const bool catalog_moved = !shared || shared->epoch() != epoch;
    if (catalog_moved) {
      for (const auto& d : log->defined)
        for (const auto& c : builds->catalog_changes_since(d[0], d[1], d[2], epoch))
          if (!c.def && c.ix.empty()) return fail(retry());
    }
    if (builds->registrations() <= log->min_seen && !catalog_moved) return held;
    QLR_TRY_VOID(check_records(*builds, *log, tx, catalog_moved, epoch));
    return held;
  };
  return log;
}

}  // namespace

EngineResult<void> note_definition(const dbs::FrozenContext& ctx, const dbs::Options& opt, std::string_view tb) {
  auto tx = QLR_TRY(ctx->transaction_handle());
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto log = write_log(ctx, opt, tx);
  std::lock_guard g(log->lock);
  log->defined.insert({std::string(ns), std::string(db), std::string(tb)});
  return {};
}

EngineResult<void> note_write(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                              const std::shared_ptr<const sql::Thing>& shared_rid, uint64_t seen,
                              std::vector<uint64_t> handled, std::vector<std::string> direct,
                              CountedDeltas counted, Handlings handlings) {
  const sql::Thing& rid = *shared_rid;
  auto tx = QLR_TRY(ctx->transaction_handle());
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  std::shared_ptr<WriteLog> log = write_log(ctx, opt, tx);
  if (!counted.empty() && !log->joined.exchange(true)) join_counts(*tx, log);
  std::lock_guard g(log->lock);
  for (auto& ix : direct) log->direct.insert({std::string(ns), std::string(db), rid.tb, std::move(ix)});
  log->min_seen = std::min(log->min_seen, seen);
  // The names and the id are the statement's own, which stay unchanged
  // while they are shared; the record key is encoded when first needed.
  log->unkeyed.push_back(
      Unkeyed{opt.ns_name, opt.db_name, shared_rid, seen, std::move(handled), std::move(counted),
              handlings, log->notes.fetch_add(1, std::memory_order_relaxed)});
  return {};
}

}  // namespace qlr::engine::idx::build
