#include "engine/kvs/transaction.h"

#include <functional>

#include "engine/cnf/settings.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/transactor.h"

namespace qlr::engine::kvs {

// The method's span on the handle's target: no fields, built only when
// trace output of that target is on.
#define KVS_TX_SPAN(name) KVS_SPAN(span_, kTraceTx, name)

// One transactor call under the lock, which is released as soon as the
// call returns; its result goes back unchanged.
#define KVS_TX_CALL(name, ...)             \
  KVS_TX_SPAN(name);                       \
  return lock()->__VA_ARGS__

// As KVS_TX_CALL for methods with a key argument: the key is resolved
// under the lock, right before the call that would have encoded it.
#define KVS_TX_KEY_CALL(name, key_arg, ...) \
  KVS_TX_SPAN(name);                        \
  LockedRef<KvTransactor> tr = lock();      \
  Key key = QLR_TRY(std::move(key_arg).take()); \
  return tr->__VA_ARGS__


void AbandonedBatches::push(uint32_t batch_id) {
  std::lock_guard<std::mutex> g(mutex_);
  ids_.push_back(batch_id);
}

std::vector<uint32_t> AbandonedBatches::take() {
  std::lock_guard<std::mutex> g(mutex_);
  return std::exchange(ids_, {});
}

size_t IndexBuildKeyHash::operator()(const SharedIndexBuildKey& k) const {
  if (!k) return 0;
  std::hash<std::string> h;
  size_t seed = h(k->ns);
  for (const std::string* part : {&k->db, &k->tb, &k->ix}) seed = seed * 31 + h(*part);
  return seed;
}

KvTransaction::KvTransaction(bool opened_by_datastore, bool write, KvTransactor transactor)
    : transactor_(std::make_unique<KvTransactor>(std::move(transactor))),
      tree_caches_{std::make_shared<TreeCacheMap>(), std::make_shared<TreeCacheMap>(),
                   std::make_shared<TreeCacheMap>(), std::make_shared<TreeCacheMap>()},
      write_(write),
      rocksdb_(transactor_->is_rocksdb()),
      opened_by_datastore_(opened_by_datastore) {}

KvTransaction::~KvTransaction() = default;

LockedRef<KvTransactor> KvTransaction::lock() {
  return LockedRef<KvTransactor>(std::unique_lock<std::mutex>(transactor_mutex_), *transactor_);
}

std::atomic<uint64_t>& tree_life_clock() {
  static std::atomic<uint64_t> clock{0};
  return clock;
}

std::atomic<uint64_t>& index_replay_clock() {
  static std::atomic<uint64_t> clock{0};
  return clock;
}

std::optional<uint64_t> KvTransaction::read_state() {
  if (write_) return std::nullopt;
  return lock()->read_state();
}

bool KvTransaction::reads_latest() {
  if (write_) return false;
  return lock()->reads_latest();
}

LockedRef<KvTransaction::CommitCheck> KvTransaction::lock_commit_check() {
  return LockedRef<CommitCheck>(std::unique_lock<std::mutex>(commit_check_mutex_), commit_check_);
}

bool KvTransaction::beside_build_of(const CommitCheck& check) {
  const bool refused = build_refused_.load(std::memory_order_relaxed);
  // Refused before it wrote any record: no other writer's commit can be
  // the cause.
  if (!check.beside_build) return refused;
  return check.beside_build(check.state, *this, refused);
}

bool KvTransaction::failed_beside_build() {
  if (failed_beside_build_) return *failed_beside_build_;
  CommitCheck check;
  {
    auto held = lock_commit_check();
    check.state = held->state;
    check.beside_build = held->beside_build;
  }
  return beside_build_of(check);
}

LockedRef<IndexBatchMap> KvTransaction::lock_index_batches() {
  return LockedRef<IndexBatchMap>(std::unique_lock<std::mutex>(index_batches_mutex_), index_batches_);
}

void KvTransaction::abandon_index_batches() {
  IndexBatchMap moved;
  {
    std::lock_guard<std::mutex> g(index_batches_mutex_);
    moved.swap(index_batches_);
  }
  // The map's lock is released before any build's list is locked, and one
  // list lock is held at a time.
  for (auto& [build, batch] : moved) {
    if (batch.abandoned) batch.abandoned->push(batch.batch_id);
  }
}

EngineResult<void> KvTransaction::cancel() {
  KVS_TX_SPAN("cancel");
  abandon_index_batches();
  (void)std::exchange(*lock_commit_check(), CommitCheck{});
  {
    std::lock_guard<std::mutex> g(after_commit_mutex_);
    after_commit_.clear();
    before_commit_.clear();
  }
  auto r = lock()->cancel();
  cache().release_pin();
  return r;
}

EngineResult<void> KvTransaction::commit() {
  KVS_TX_SPAN("commit");
  EngineResult<void> r = run_before_commit();
  std::shared_ptr<void> held;
  CommitCheck check = r ? std::exchange(*lock_commit_check(), CommitCheck{}) : CommitCheck{};
  // Asked while the check's record of the writes and the backend's
  // snapshot are still held.
  auto note_beside = [&] {
    if (r.error().is(ErrorCode::TxRetryable)) failed_beside_build_ = beside_build_of(check);
  };
  if (r) {
    if (check.run) {
      auto h = check.run();
      if (h) {
        held = std::move(*h);
      } else {
        r = fail(std::move(h).error());
      }
    }
  }
  if (!r) {
    {
      std::lock_guard<std::mutex> g(after_commit_mutex_);
      after_commit_.clear();
      before_commit_.clear();
    }
    abandon_index_batches();
    note_beside();
    (void)lock()->cancel();
    return r;
  }
  {
    LockedRef<KvTransactor> tr = lock();
    r = tr->commit();
  }
  held.reset();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard<std::mutex> g(after_commit_mutex_);
    hooks.swap(after_commit_);
  }
  // Committed or not, the batches are handed back: the builds retire what
  // they still count, so a change rolled back to a savepoint after it was
  // counted never keeps a build waiting for it.
  abandon_index_batches();
  if (!r) note_beside();
  cache().release_pin();
  if (!r) return r;
  // Run without the transactor lock: hooks may publish to shared stores.
  for (auto& fn : hooks) fn();
  return r;
}

void KvTransaction::after_commit(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(after_commit_mutex_);
  after_commit_.push_back(std::move(fn));
}

void KvTransaction::before_commit(std::function<EngineResult<void>()> fn) {
  std::lock_guard<std::mutex> g(after_commit_mutex_);
  before_commit_.push_back(std::move(fn));
}

EngineResult<void> KvTransaction::run_before_commit() {
  // Work may register more work (or write): run until none is left, without
  // the list's lock.
  for (;;) {
    std::vector<std::function<EngineResult<void>()>> work;
    {
      std::lock_guard<std::mutex> g(after_commit_mutex_);
      if (before_commit_.empty()) return {};
      work.swap(before_commit_);
    }
    for (auto& fn : work) QLR_TRY_VOID(fn());
  }
}

EngineResult<void> KvTransaction::new_save_point() {
  QLR_TRY_VOID(run_before_commit());
  std::vector<SavePointMark> states;
  {
    std::lock_guard<std::mutex> g(save_points_mutex_);
    states = save_point_states_;
  }
  // Marked without the list's lock: a mark takes the lock of its own state.
  std::vector<std::function<void()>> restores;
  restores.reserve(states.size());
  for (auto& mark : states) restores.push_back(mark());
  lock()->new_save_point();
  std::lock_guard<std::mutex> g(save_points_mutex_);
  save_points_.push_back(std::move(restores));
  return {};
}

EngineResult<void> KvTransaction::rollback_to_save_point() {
  std::vector<std::function<void()>> restores;
  {
    std::lock_guard<std::mutex> g(save_points_mutex_);
    if (!save_points_.empty()) {
      restores = std::move(save_points_.back());
      save_points_.pop_back();
    }
  }
  EngineResult<void> r = lock()->rollback_to_save_point();
  // Later states first, as they were marked after the earlier ones.
  for (auto it = restores.rbegin(); it != restores.rend(); ++it) (*it)();
  cache_.clear();
  return r;
}

void KvTransaction::release_last_save_point() {
  lock()->release_last_save_point();
  std::lock_guard<std::mutex> g(save_points_mutex_);
  if (!save_points_.empty()) save_points_.pop_back();
}

void KvTransaction::join_save_points(SavePointMark mark) {
  size_t open = 0;
  {
    std::lock_guard<std::mutex> g(save_points_mutex_);
    open = save_points_.size();
  }
  std::vector<std::function<void()>> restores;
  for (size_t i = 0; i < open; ++i) restores.push_back(mark());
  std::lock_guard<std::mutex> g(save_points_mutex_);
  for (size_t i = 0; i < restores.size() && i < save_points_.size(); ++i) {
    save_points_[i].push_back(std::move(restores[i]));
  }
  save_point_states_.push_back(std::move(mark));
}

EngineResult<bool> KvTransaction::exists(KeyArg key_arg, Version version) {
  KVS_TX_KEY_CALL("exists", key_arg, exists(std::move(key), version));
}

EngineResult<std::optional<Val>> KvTransaction::get(KeyArg key_arg, Version version) {
  KVS_TX_KEY_CALL("get", key_arg, get(std::move(key), version));
}

EngineResult<bool> KvTransaction::get_view(KeyArg key_arg, const ValueSink& sink, Version version) {
  KVS_TX_KEY_CALL("get", key_arg, get_view(std::move(key), sink, version));
}

EngineResult<void> KvTransaction::set(KeyArg key_arg, Val val, Version version) {
  KVS_TX_KEY_CALL("set", key_arg, set(std::move(key), std::move(val), version));
}

EngineResult<void> KvTransaction::set_bytes(KeyArg key_arg, std::span<const uint8_t> val) {
  KVS_TX_KEY_CALL("set", key_arg, set_bytes(std::move(key), val));
}

EngineResult<void> KvTransaction::put(KeyArg key_arg, Val val, Version version) {
  KVS_TX_KEY_CALL("put", key_arg, put(std::move(key), std::move(val), version));
}

EngineResult<void> KvTransaction::putc(KeyArg key_arg, Val val, std::optional<Val> chk) {
  KVS_TX_KEY_CALL("putc", key_arg, putc(std::move(key), std::move(val), std::move(chk)));
}

EngineResult<void> KvTransaction::replace(KeyArg key_arg, Val val) {
  KVS_TX_KEY_CALL("replace", key_arg, replace(std::move(key), std::move(val)));
}

EngineResult<void> KvTransaction::del(KeyArg key_arg) { KVS_TX_KEY_CALL("del", key_arg, del(std::move(key))); }

EngineResult<void> KvTransaction::clr(KeyArg key_arg) { KVS_TX_KEY_CALL("clr", key_arg, clr(std::move(key))); }

// Range deletions first write what is deferred to commit, so that nothing
// written later lands under a removed range.
EngineResult<void> KvTransaction::delr(KeyRange rng) {
  QLR_TRY_VOID(run_before_commit());
  KVS_TX_CALL("delr", delr(std::move(rng)));
}

EngineResult<void> KvTransaction::delp(KeyArg key_arg) {
  QLR_TRY_VOID(run_before_commit());
  KVS_TX_KEY_CALL("delp", key_arg, delp(std::move(key)));
}

EngineResult<void> KvTransaction::clrr(KeyRange rng) {
  QLR_TRY_VOID(run_before_commit());
  KVS_TX_CALL("clrr", clrr(std::move(rng)));
}

EngineResult<void> KvTransaction::clrp(KeyArg key_arg) {
  QLR_TRY_VOID(run_before_commit());
  KVS_TX_KEY_CALL("clrp", key_arg, clrp(std::move(key)));
}

EngineResult<std::vector<Key>> KvTransaction::keys(KeyRange rng, uint32_t limit, Version version) {
  KVS_TX_CALL("keys", keys(std::move(rng), limit, version));
}

EngineResult<std::vector<Key>> KvTransaction::keysr(KeyRange rng, uint32_t limit, Version version) {
  KVS_TX_CALL("keysr", keysr(std::move(rng), limit, version));
}

EngineResult<std::vector<KeyVal>> KvTransaction::scan(KeyRange rng, uint32_t limit, Version version) {
  KVS_TX_CALL("scan", scan(std::move(rng), limit, version));
}

EngineResult<bool> KvTransaction::scan_page(const KeyRange& rng, uint32_t limit, Version version, PairPage& out) {
  LockedRef<KvTransactor> tr = lock();
  // Quietly declined where there is no flat page, so that the scan that
  // follows is the one traced.
  if (!tr->has_scan_page()) return false;
  KVS_TX_SPAN("scan");
  return tr->scan_page(rng, limit, version, out);
}

EngineResult<bool> KvTransaction::scan_lent(const KeyRange& rng, uint32_t limit, Version version, LentPage& out) {
  LockedRef<KvTransactor> tr = lock();
  if (!tr->has_lent_scan()) return false;
  KVS_TX_SPAN("scan");
  return tr->scan_lent(rng, limit, version, out);
}

EngineResult<std::vector<KeyVal>> KvTransaction::scanr(KeyRange rng, uint32_t limit, Version version) {
  KVS_TX_CALL("scanr", scanr(std::move(rng), limit, version));
}

EngineResult<std::vector<KeyVal>> KvTransaction::getr(KeyRange rng, Version version) {
  KVS_TX_CALL("getr", getr(std::move(rng), version));
}

EngineResult<uint64_t> KvTransaction::count(KeyRange rng) { KVS_TX_CALL("count", count(std::move(rng))); }

EngineResult<Batch<Key>> KvTransaction::batch_keys(KeyRange rng, uint32_t batch, Version version) {
  KVS_TX_CALL("batch_keys", batch_keys(std::move(rng), batch, version));
}

EngineResult<Batch<KeyVal>> KvTransaction::batch_keys_vals(KeyRange rng, uint32_t batch, Version version) {
  KVS_TX_CALL("batch_keys_vals", batch_keys_vals(std::move(rng), batch, version));
}

EngineResult<Batch<VersionedEntry>> KvTransaction::batch_keys_vals_versions(KeyRange rng, uint32_t batch) {
  KVS_TX_CALL("batch_keys_vals_versions", batch_keys_vals_versions(std::move(rng), batch));
}

}  // namespace qlr::engine::kvs

#undef KVS_TX_KEY_CALL
#undef KVS_TX_CALL
#undef KVS_TX_SPAN
