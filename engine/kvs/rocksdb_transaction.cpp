#include "engine/kvs/rocksdb_transaction.h"

#include <rocksdb/snapshot.h>
#include <rocksdb/utilities/write_batch_with_index.h>
#include <rocksdb/write_batch.h>

#include <rocksdb/options.h>
#include <rocksdb/perf_level.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>

#include "engine/cnf/rocksdb_settings.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/key_text.h"
#include "engine/kvs/pair_page.h"
#include "engine/kvs/worker_pools.h"
#include "platform/line_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace qlr::engine::kvs {

using platform::trace::Level;

namespace {

// An empty key's vector may hold no buffer at all; the library asserts on a
// null slice, so the empty key points at a static empty text instead.
rocksdb::Slice slice(const Key& k) {
  if (k.empty()) return rocksdb::Slice("", 0);
  return rocksdb::Slice(reinterpret_cast<const char*>(k.data()), k.size());
}

Key to_bytes(const rocksdb::Slice& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  return Key(p, p + s.size());
}

EngineError err(ErrorCode c) { return EngineError(c); }

// The calling thread's perf level, turned off for one read (or commit)
// and put back, unless the transaction is counted.
class UncountedScope {
 public:
  explicit UncountedScope(bool counted)
      : before_(counted ? rocksdb::PerfLevel::kUninitialized : rocksdb::GetPerfLevel()) {
    if (before_ > rocksdb::PerfLevel::kDisable) rocksdb::SetPerfLevel(rocksdb::PerfLevel::kDisable);
  }
  ~UncountedScope() {
    if (before_ > rocksdb::PerfLevel::kDisable) rocksdb::SetPerfLevel(before_);
  }
  UncountedScope(const UncountedScope&) = delete;
  UncountedScope& operator=(const UncountedScope&) = delete;

 private:
  rocksdb::PerfLevel before_;
};

// Hands a batch's writes, in order, to the library's transaction, which
// then holds the same batch and checks the same keys at commit.
class Replay final : public rocksdb::WriteBatch::Handler {
 public:
  explicit Replay(rocksdb::Transaction& txn) : txn_(txn) {}
  rocksdb::Status PutCF(uint32_t, const rocksdb::Slice& key, const rocksdb::Slice& value) override {
    return txn_.Put(key, value);
  }
  rocksdb::Status DeleteCF(uint32_t, const rocksdb::Slice& key) override { return txn_.Delete(key); }

 private:
  rocksdb::Transaction& txn_;
};

}  // namespace

// A write transaction's own writes: the batch the commit writes, and where
// in it the latest write of each key lies (kDeleted: a deletion), so that
// values are kept once. Under a savepoint each write first keeps where the
// key's write lay before, so that a rollback restores it and cuts the batch
// back (which leaves every earlier record where it was).
// A batch whose buffer grows to twice what it must hold, not to exactly
// that: the library's own growth, appending a large value to a small batch,
// sizes the buffer to the value, and the next small write copies the whole
// value into a buffer twice that size while the first is still held.
class OwnBatch final : public rocksdb::WriteBatch {
 public:
  // Room for one more record of a key and a value of these sizes.
  void make_room(size_t key_size, size_t value_size) {
    constexpr size_t kRecordHead = 1 + 5 + 5;  // type, two varint32 lengths
    const size_t need = rep_.size() + kRecordHead + key_size + value_size;
    if (need > rep_.capacity()) rep_.reserve(std::max(need, rep_.capacity()) * 2);
  }
};

struct OwnWrites {
  static constexpr int64_t kDeleted = -1;
  OwnBatch batch;
  std::map<Key, int64_t> latest;
  struct Undo {
    Key key;
    std::optional<int64_t> before;  // none: the key had no write yet
  };
  std::vector<Undo> undo;
  std::vector<size_t> marks;  // the undo size at each open savepoint
  // The last keys a read found missing from the snapshot. The snapshot does
  // not move, so a put of one of them with no own write since knows it is
  // new without reading it again (an upsert reads its record, then puts it).
  std::array<Key, 4> absent;
  size_t next_absent = 0;

  void note_absent(const Key& key) {
    absent[next_absent].assign(key.begin(), key.end());
    next_absent = (next_absent + 1) % absent.size();
  }
  [[nodiscard]] bool known_absent(const Key& key) const {
    if (latest.contains(key)) return false;
    for (const Key& k : absent) {
      if (!k.empty() && k == key) return true;
    }
    return false;
  }

  rocksdb::Status write(const Key& key, const std::optional<Val>& val) {
    return val ? write(key, std::optional<rocksdb::Slice>(slice(*val))) : write(key, std::optional<rocksdb::Slice>());
  }
  rocksdb::Status write(const Key& key, std::optional<rocksdb::Slice> val) {
    const auto at = static_cast<int64_t>(batch.GetDataSize());
    batch.make_room(key.size(), val ? val->size() : 0);
    rocksdb::Status status = val ? batch.Put(slice(key), *val) : batch.Delete(slice(key));
    if (!status.ok()) return status;
    auto [it, added] = latest.try_emplace(key);
    if (!marks.empty()) undo.push_back(Undo{key, added ? std::nullopt : std::optional<int64_t>(it->second)});
    it->second = val ? at : kDeleted;
    return status;
  }
  // The value of the put record at `at`: a value-type byte, then the key and
  // the value, each after its length as a varint32 (the batch's own layout
  // for the default column family); none where the bytes are not that.
  std::optional<rocksdb::Slice> value_at(int64_t at) const {
    const std::string& rep = batch.Data();
    size_t pos = static_cast<size_t>(at);
    constexpr char kValueRecord = 0x1;
    if (pos >= rep.size() || rep[pos] != kValueRecord) return std::nullopt;
    ++pos;
    auto length = [&]() -> std::optional<size_t> {
      uint32_t n = 0;
      for (int shift = 0; shift <= 28 && pos < rep.size(); shift += 7) {
        const auto byte = static_cast<uint8_t>(rep[pos++]);
        n |= static_cast<uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return n;
      }
      return std::nullopt;
    };
    auto key_size = length();
    if (!key_size || rep.size() - pos < *key_size) return std::nullopt;
    pos += *key_size;
    auto value_size = length();
    if (!value_size || rep.size() - pos < *value_size) return std::nullopt;
    return rocksdb::Slice(rep.data() + pos, *value_size);
  }
  void open() {
    marks.push_back(undo.size());
    batch.SetSavePoint();
  }
  void roll_back() {
    for (size_t keep = marks.back(); undo.size() > keep; undo.pop_back()) {
      Undo& u = undo.back();
      if (u.before) {
        latest[u.key] = *u.before;
      } else {
        latest.erase(u.key);
      }
    }
    (void)batch.RollbackToSavePoint();
    close();
  }
  // Without a rollback the kept positions stay for the enclosing savepoint.
  void close() {
    marks.pop_back();
    if (marks.empty()) undo.clear();
  }
};

EngineError unreadable_own_write() {
  return EngineError::make(ErrorCode::Unreachable, "a transaction's own write could not be read back");
}

// The store iterator a full page left off in, with the bounds it was made
// with (it reads them through pointers) and the range of the page that
// continues it: past the last key handed out, or below it in reverse.
// Over one snapshot it stands where a seek to that range would put it.
struct ResumedRead {
  std::string lower, upper;
  rocksdb::Slice lower_bound, upper_bound;
  rocksdb::ReadOptions options;
  std::unique_ptr<rocksdb::Iterator> it;
  bool reverse = false;
  KeyRange next;
};

struct CommitOrder {
  std::shared_mutex mutex;
};

std::shared_ptr<CommitOrder> make_commit_order() { return std::make_shared<CommitOrder>(); }

std::string rocksdb_text(const rocksdb::Status& status) {
  return std::string(platform::without_final_line_break(status.ToString()));
}

EngineError from_rocksdb(const rocksdb::Status& status) {
  if (status.IsBusy() || status.IsTryAgain()) return EngineError(ErrorCode::TxRetryable);
  return EngineError::make(ErrorCode::Tx, rocksdb_text(status));
}

// Declaration order is release order reversed: the optimistic transaction
// goes before the read options, and the database handle last.
struct RocksdbTransaction::Impl {
  std::shared_ptr<rocksdb::DB> db;
  // The library's transactions on `db`; null on a database opened read-only.
  rocksdb::OptimisticTransactionDB* occ = nullptr;
  std::shared_ptr<CommitOrder> order;
  RocksdbTransactionOptions options;
  std::optional<DiskSpaceMonitor> monitor;
  rocksdb::WriteOptions write_options;
  rocksdb::ReadOptions read_options;
  std::unique_ptr<rocksdb::Transaction> txn;
  // A write transaction's writes (null for a read-only one).
  std::unique_ptr<OwnWrites> own;
  // A light read-only transaction reads through this snapshot and makes the
  // library's transaction only for savepoints, which answer as before.
  std::unique_ptr<rocksdb::ManagedSnapshot> snapshot;
  // Last: it reads the snapshot and the database.
  std::unique_ptr<ResumedRead> resumed;

  rocksdb::Transaction& library() {
    if (!txn) txn.reset(occ->BeginTransaction(write_options, rocksdb::OptimisticTransactionOptions()));
    return *txn;
  }

  // Reads see the database as it was when the transaction began.
  void read_at_own_snapshot(rocksdb::DB* from) {
    snapshot = std::make_unique<rocksdb::ManagedSnapshot>(from);
    read_options.snapshot = snapshot->snapshot();
  }
  void fill_read_options() {
    read_options.async_io = true;
    read_options.fill_cache = true;
  }
};

RocksdbTransaction::RocksdbTransaction(std::shared_ptr<rocksdb::OptimisticTransactionDB> db, bool write,
                                       std::optional<DiskSpaceMonitor> monitor, std::optional<bool> sync,
                                       std::shared_ptr<CommitOrder> order, RocksdbTransactionOptions options)
    : impl_(std::make_unique<Impl>()), writable_(write) {
  rocksdb::OptimisticTransactionOptions txn_options;
  txn_options.set_snapshot = true;
  impl_->write_options.sync = sync.value_or(cnf::rocksdb_sync_data());
  impl_->order = std::move(order);
  impl_->options = options;
  if (!write) {
    impl_->read_at_own_snapshot(db.get());
  } else {
    impl_->txn.reset(db->BeginTransaction(impl_->write_options, txn_options));
    impl_->read_options.snapshot = impl_->txn->GetSnapshot();
  }
  impl_->fill_read_options();
  if (write) impl_->own = std::make_unique<OwnWrites>();
  impl_->occ = db.get();
  impl_->db = std::move(db);
  impl_->monitor = std::move(monitor);
  read_and_deletion_only_ = impl_->monitor && impl_->monitor->check();
}

RocksdbTransaction::RocksdbTransaction(std::shared_ptr<rocksdb::DB> read_only, bool write,
                                       RocksdbTransactionOptions options)
    : impl_(std::make_unique<Impl>()), writable_(write), read_only_database_(true) {
  impl_->options = options;
  impl_->read_at_own_snapshot(read_only.get());
  impl_->fill_read_options();
  impl_->db = std::move(read_only);
}

std::optional<uint64_t> RocksdbTransaction::read_state() const {
  if (writable_ || done_ || impl_->read_options.snapshot == nullptr) return std::nullopt;
  return impl_->read_options.snapshot->GetSequenceNumber();
}

bool RocksdbTransaction::reads_latest() const {
  // No write is visible to a new snapshot before the sequence moves past it.
  const std::optional<uint64_t> at = read_state();
  return at && !impl_->txn && impl_->db->GetLatestSequenceNumber() == *at;
}

RocksdbTransaction::~RocksdbTransaction() {
  report_drop(drop_check_, done_, writable_, kTraceRocksdbModule);
}

EngineResult<void> RocksdbTransaction::check_read(Version version) {
  if (version) return fail(err(ErrorCode::UnsupportedVersionedQueries));
  if (done_) return fail(err(ErrorCode::TxFinished));
  return {};
}

EngineResult<void> RocksdbTransaction::check_write(Version version) {
  if (read_and_deletion_only_) return fail(err(ErrorCode::DbReadAndDeleteOnly));
  if (version) return fail(err(ErrorCode::UnsupportedVersionedQueries));
  if (done_) return fail(err(ErrorCode::TxFinished));
  if (!writable_ || read_only_database_) return fail(err(ErrorCode::TxReadonly));
  deletions_only_ = false;
  return {};
}

EngineResult<void> RocksdbTransaction::check_delete(Version version) {
  if (version) return fail(err(ErrorCode::UnsupportedVersionedQueries));
  if (done_) return fail(err(ErrorCode::TxFinished));
  if (!writable_ || read_only_database_) return fail(err(ErrorCode::TxReadonly));
  if (!deletions_only_) deletions_only_ = true;
  return {};
}

EngineResult<void> RocksdbTransaction::commit() {
  KVS_SPAN(span, kTraceApi, "commit");
  if (done_) return fail(err(ErrorCode::TxFinished));
  if (!writable_) return fail(err(ErrorCode::TxReadonly));
  done_ = true;
  impl_->resumed.reset();
  // Every write was refused: there is nothing to commit.
  if (read_only_database_) return {};
  if (impl_->monitor && impl_->monitor->check() && deletions_only_ == false)
    return fail(err(ErrorCode::DbReadAndDeleteOnly));
  rocksdb::Status status;
  {
    const UncountedScope quiet(impl_->options.perf_counted);
    status = commit_in_order();
  }
  // A refused transaction keeps its snapshot: it can still tell what
  // changed since.
  if (!status.ok()) return fail(from_rocksdb(status));
  impl_->txn.reset();
  if (read_and_deletion_only_) {
    // Deletions free space only once compaction drops them.
    (void)impl_->db->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr);
  }
  return {};
}

rocksdb::Status RocksdbTransaction::commit_in_order() {
  rocksdb::Transaction& txn = *impl_->txn;
  OwnWrites& own = *impl_->own;
  // The library's commit, with the own writes handed over first.
  auto checked = [&] {
    Replay replay(txn);
    rocksdb::Status replayed = own.batch.Iterate(&replay);
    if (!replayed.ok()) return replayed;
    return txn.Commit();
  };
  CommitOrder* order = impl_->order.get();
  if (order == nullptr) return checked();
  rocksdb::WriteBatch* batch = &own.batch;
  // An empty batch and a waiting turn take the library's path: neither
  // gains from the skip, and nobody waits for the order alone.
  if (impl_->options.shortcuts.on(dbs::Shortcut::SkippedChecks) && batch->Count() > 0 && order->mutex.try_lock()) {
    std::unique_lock alone(order->mutex, std::adopt_lock);
    // Every commit holds the order, so an unchanged sequence means no key
    // this transaction wrote has changed since its snapshot: the check
    // would pass, and none can land before this write.
    if (impl_->db->GetLatestSequenceNumber() == txn.GetSnapshot()->GetSequenceNumber()) {
      return impl_->db->Write(impl_->write_options, batch);
    }
    return checked();
  }
  std::shared_lock shared(order->mutex);
  return checked();
}

EngineResult<bool> RocksdbTransaction::changed_since_begin(const std::vector<Key>& keys) {
  if (!writable_ || impl_->read_options.snapshot == nullptr) return true;
  const UncountedScope quiet(impl_->options.perf_counted);
  rocksdb::ColumnFamilyHandle* cf = impl_->db->DefaultColumnFamily();
  rocksdb::ReadOptions latest;
  for (const auto& key : keys) {
    rocksdb::PinnableSlice then;
    rocksdb::PinnableSlice now;
    const rocksdb::Status a = impl_->db->Get(impl_->read_options, cf, slice(key), &then);
    const rocksdb::Status b = impl_->db->Get(latest, cf, slice(key), &now);
    if ((!a.ok() && !a.IsNotFound()) || (!b.ok() && !b.IsNotFound())) return fail(from_rocksdb(a.ok() ? b : a));
    if (a.IsNotFound() != b.IsNotFound() || (a.ok() && then != now)) return true;
  }
  return false;
}

EngineResult<void> RocksdbTransaction::cancel() {
  KVS_SPAN(span, kTraceApi, "cancel");
  if (done_) return fail(err(ErrorCode::TxFinished));
  done_ = true;
  impl_->resumed.reset();
  // A light transaction without savepoints has nothing to roll back.
  rocksdb::Status status = impl_->txn ? impl_->txn->Rollback() : rocksdb::Status::OK();
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

// With own writes the library's transaction still keeps the savepoints (it
// holds no writes, so they cost little) and answers for a missing one.
void RocksdbTransaction::new_save_point() {
  if (done_ || read_only_database_) return;
  impl_->library().SetSavePoint();
  if (impl_->own) impl_->own->open();
}

EngineResult<void> RocksdbTransaction::rollback_to_save_point() {
  if (done_) return fail(err(ErrorCode::TxFinished));
  if (read_only_database_) return {};
  rocksdb::Status status = impl_->library().RollbackToSavePoint();
  if (!status.ok()) return fail(from_rocksdb(status));
  if (impl_->own && !impl_->own->marks.empty()) impl_->own->roll_back();
  return {};
}

void RocksdbTransaction::release_last_save_point() {
  // NotFound (no savepoint open) leaves nothing to release.
  if (done_ || read_only_database_) return;
  if (impl_->library().PopSavePoint().ok() && impl_->own && !impl_->own->marks.empty()) {
    (void)impl_->own->batch.PopSavePoint();
    impl_->own->close();
  }
}

rocksdb::Status RocksdbTransaction::write(const Key& key, std::optional<Val> val) {
  return impl_->own->write(key, val);
}

rocksdb::Status RocksdbTransaction::write_bytes(const Key& key, std::span<const uint8_t> val) {
  const rocksdb::Slice v(reinterpret_cast<const char*>(val.data()), val.size());
  return impl_->own->write(key, std::optional<rocksdb::Slice>(v));
}

EngineResult<std::optional<Val>> RocksdbTransaction::read_current(const Key& key, bool note_missing) {
  const UncountedScope quiet(impl_->options.perf_counted);
  rocksdb::PinnableSlice value;
  rocksdb::Status status;
  if (impl_->own) {
    if (auto it = impl_->own->latest.find(key); it != impl_->own->latest.end()) {
      if (it->second == OwnWrites::kDeleted) return std::optional<Val>();
      auto v = impl_->own->value_at(it->second);
      if (!v) return fail(unreadable_own_write());
      return std::optional<Val>(to_bytes(*v));
    }
    status = impl_->db->Get(impl_->read_options, impl_->db->DefaultColumnFamily(), slice(key), &value);
    if (note_missing && status.IsNotFound() && impl_->options.shortcuts.on(dbs::Shortcut::ReusedReads)) {
      impl_->own->note_absent(key);
    }
  } else {
    status = impl_->txn ? impl_->txn->Get(impl_->read_options, impl_->db->DefaultColumnFamily(), slice(key), &value)
                        : impl_->db->Get(impl_->read_options, impl_->db->DefaultColumnFamily(), slice(key), &value);
  }
  if (status.IsNotFound()) return std::optional<Val>();
  if (!status.ok()) return fail(from_rocksdb(status));
  return std::optional<Val>(to_bytes(value));
}

EngineResult<bool> RocksdbTransaction::get_view(Key key, Version version, const ValueSink& sink) {
  KVS_SPAN(span, kTraceApi, "get", {"version", debug_version(version)}, {"key", print_key(key)});
  QLR_TRY_VOID(check_read(version));
  auto lend = [&](const rocksdb::Slice& s) {
    sink(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  const UncountedScope quiet(impl_->options.perf_counted);
  rocksdb::PinnableSlice value;
  rocksdb::Status status;
  if (impl_->own) {
    if (auto it = impl_->own->latest.find(key); it != impl_->own->latest.end()) {
      if (it->second == OwnWrites::kDeleted) return false;
      auto v = impl_->own->value_at(it->second);
      if (!v) return fail(unreadable_own_write());
      lend(*v);
      return true;
    }
    status = impl_->db->Get(impl_->read_options, impl_->db->DefaultColumnFamily(), slice(key), &value);
    if (status.IsNotFound() && impl_->options.shortcuts.on(dbs::Shortcut::ReusedReads)) impl_->own->note_absent(key);
  } else {
    status = impl_->txn ? impl_->txn->Get(impl_->read_options, impl_->db->DefaultColumnFamily(), slice(key), &value)
                        : impl_->db->Get(impl_->read_options, impl_->db->DefaultColumnFamily(), slice(key), &value);
  }
  if (status.IsNotFound()) return false;
  if (!status.ok()) return fail(from_rocksdb(status));
  lend(value);
  return true;
}

EngineResult<bool> RocksdbTransaction::exists(Key key, Version version) {
  KVS_SPAN(span, kTraceApi, "exists", {"version", debug_version(version)}, {"key", print_key(key)});
  QLR_TRY_VOID(check_read(version));
  auto v = QLR_TRY(read_current(key));
  return v.has_value();
}

EngineResult<std::optional<Val>> RocksdbTransaction::get(Key key, Version version) {
  KVS_SPAN(span, kTraceApi, "get", {"version", debug_version(version)}, {"key", print_key(key)});
  QLR_TRY_VOID(check_read(version));
  return read_current(key);
}

EngineResult<void> RocksdbTransaction::set(Key key, Val val, Version version) {
  KVS_SPAN(span, kTraceApi, "set", {"val", debug_bytes(val)}, {"version", debug_version(version)},
           {"key", print_key(key)});
  QLR_TRY_VOID(check_write(version));
  rocksdb::Status status = write(key, std::move(val));
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::set_bytes(Key key, std::span<const uint8_t> val) {
  KVS_SPAN(span, kTraceApi, "set", {"val", debug_bytes(val.data(), val.size())},
           {"version", debug_version(std::nullopt)}, {"key", print_key(key)});
  QLR_TRY_VOID(check_write(std::nullopt));
  rocksdb::Status status = write_bytes(key, val);
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::put(Key key, Val val, Version version) {
  KVS_SPAN(span, kTraceApi, "put", {"val", debug_bytes(val)}, {"version", debug_version(version)},
           {"key", print_key(key)});
  QLR_TRY_VOID(check_write(version));
  const bool known_new = impl_->options.shortcuts.on(dbs::Shortcut::ReusedReads) && impl_->own->known_absent(key);
  if (!known_new) {
    auto current = QLR_TRY(read_current(key, false));
    if (current) return fail(err(ErrorCode::TxKeyAlreadyExists));
  }
  rocksdb::Status status = write(key, std::move(val));
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::putc(Key key, Val val, std::optional<Val> chk) {
  KVS_SPAN(span, kTraceApi, "putc", {"val", debug_bytes(val)}, {"chk", debug_check(chk)}, {"key", print_key(key)});
  if (read_and_deletion_only_) return fail(err(ErrorCode::DbReadAndDeleteOnly));
  if (done_) return fail(err(ErrorCode::TxFinished));
  if (!writable_ || read_only_database_) return fail(err(ErrorCode::TxReadonly));
  deletions_only_ = false;
  auto current = QLR_TRY(read_current(key, false));
  if (current != chk) return fail(err(ErrorCode::TxConditionNotMet));
  rocksdb::Status status = write(key, std::move(val));
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::del(Key key) {
  KVS_SPAN(span, kTraceApi, "del", {"key", print_key(key)});
  QLR_TRY_VOID(check_delete(std::nullopt));
  rocksdb::Status status = write(key, std::nullopt);
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::delc(Key key, std::optional<Val> chk) {
  KVS_SPAN(span, kTraceApi, "delc", {"chk", debug_check(chk)}, {"key", print_key(key)});
  QLR_TRY_VOID(check_delete(std::nullopt));
  auto current = QLR_TRY(read_current(key, false));
  if (current != chk) return fail(err(ErrorCode::TxConditionNotMet));
  rocksdb::Status status = write(key, std::nullopt);
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::range_read(const KeyRange& rng, uint32_t limit, bool reverse,
                                                  std::vector<Key>* keys, std::vector<KeyVal>* pairs, PairPage* page) {
  const Key& start = rng.first;
  const Key& end = rng.second;
  const UncountedScope quiet(impl_->options.perf_counted);
  OwnWrites* own = impl_->own.get();
  const bool store_iterator = own != nullptr || !impl_->txn;
  const bool resumable = store_iterator && start < end;
  std::unique_ptr<ResumedRead> kept = std::move(impl_->resumed);
  if (kept && !(resumable && kept->reverse == reverse && kept->next == rng)) kept.reset();
  // A read that cannot be resumed reads through a local iterator over the
  // caller's bounds, as every read did before reads were resumed.
  ResumedRead local;
  ResumedRead* read = kept.get();
  // A one-key probe is seldom continued: it keeps nothing.
  const bool keepable = resumable && limit > 1;
  if (read == nullptr) {
    if (keepable) {
      kept = std::make_unique<ResumedRead>();
      read = kept.get();
      read->lower.assign(reinterpret_cast<const char*>(start.data()), start.size());
      read->upper.assign(reinterpret_cast<const char*>(end.data()), end.size());
      read->lower_bound = rocksdb::Slice(read->lower);
      read->upper_bound = rocksdb::Slice(read->upper);
    } else {
      read = &local;
      read->lower_bound = slice(start);
      read->upper_bound = slice(end);
    }
    read->reverse = reverse;
    rocksdb::ReadOptions& ro = read->options;
    ro.snapshot = impl_->read_options.snapshot;
    ro.async_io = true;
    ro.fill_cache = true;
    ro.iterate_lower_bound = &read->lower_bound;
    ro.iterate_upper_bound = &read->upper_bound;
    read->it.reset(store_iterator ? impl_->db->NewIterator(ro) : impl_->txn->GetIterator(ro));
    rocksdb::Iterator& fresh = *read->it;
    if (reverse) {
      // The library's transaction iterator puts SeekToLast on its own
      // greatest write even beyond the upper bound, which ended the read at
      // once; from the end itself both iterators step back to the last key
      // below it.
      fresh.SeekForPrev(read->upper_bound);
      while (fresh.Valid() && fresh.key().compare(read->upper_bound) >= 0) fresh.Prev();
    } else {
      fresh.Seek(read->lower_bound);
    }
  }
  rocksdb::Iterator* const it = read->it.get();
  // This page's own bounds; a resumed iterator still holds the wider ones
  // it was made with, which it no longer reaches back to.
  const rocksdb::Slice lower = slice(start);
  const rocksdb::Slice upper = slice(end);
  // The store's own iterator stops at the bound ahead of it by itself, and
  // the seek puts it inside the one behind, so over a proper range its keys
  // need no comparing with either.
  const bool compare_bounds = !(store_iterator && start < end);
  // The own writes inside the range, walked beside the stored keys; on an
  // equal key the own write wins, and a deletion hides the stored one.
  using Latest = std::map<Key, int64_t>;
  Latest::const_iterator first;
  Latest::const_iterator last;
  if (own != nullptr && start < end) {
    first = own->latest.lower_bound(start);
    last = own->latest.lower_bound(end);
  } else if (own != nullptr) {
    first = last = own->latest.end();
  }
  auto emit = [&](rocksdb::Slice k, rocksdb::Slice v) {
    if (page) {
      page->push(k.ToStringView(), v.ToStringView());
    } else if (keys) {
      keys->push_back(to_bytes(k));
    } else {
      pairs->emplace_back(to_bytes(k), to_bytes(v));
    }
  };
  auto step = [&] {
    if (reverse) {
      it->Prev();
    } else {
      it->Next();
    }
  };
  size_t n = 0;
  if (page != nullptr && !reverse && !compare_bounds && (own == nullptr || first == last)) {
    // Only stored pairs, all inside the range: each is copied as it comes,
    // and the iterator steps past the last as the walk below leaves it.
    for (; n < limit && it->Valid(); ++n, it->Next()) page->push(it->key().ToStringView(), it->value().ToStringView());
  }
  while (n < limit) {
    bool stored = it->Valid();
    rocksdb::Slice k;
    if (stored) {
      k = it->key();
      if (compare_bounds && (k.compare(lower) < 0 || k.compare(upper) >= 0)) stored = false;
    }
    const bool pending = own != nullptr && first != last;
    if (!stored && !pending) break;
    if (pending) {
      const Latest::value_type& w = reverse ? *std::prev(last) : *first;
      const rocksdb::Slice wk = slice(w.first);
      const int order = stored ? wk.compare(k) : 0;
      if (!stored || (reverse ? order >= 0 : order <= 0)) {
        if (stored && order == 0) step();
        if (w.second != OwnWrites::kDeleted) {
          auto v = own->value_at(w.second);
          if (!v) return fail(unreadable_own_write());
          emit(wk, *v);
          ++n;
        }
        if (reverse) {
          --last;
        } else {
          ++first;
        }
        continue;
      }
    }
    emit(k, it->value());
    ++n;
    step();
  }
  // An invalid iterator is either the end of the data or a failed read;
  // only the status tells them apart, and a failed read is no short page.
  rocksdb::Status status = it->status();
  if (!status.ok()) return fail(from_rocksdb(status));
  // A full page is likely continued by the next: keep the iterator where it
  // stopped, after the last key handed out.
  if (keepable && n > 0 && n == limit) {
    Key tail;
    if (page) {
      const auto k = page->key(page->size() - 1);
      tail.assign(k.begin(), k.end());
    } else {
      tail = keys ? keys->back() : pairs->back().first;
    }
    kept->next = reverse ? KeyRange(start, std::move(tail)) : KeyRange(key_successor(tail), end);
    impl_->resumed = std::move(kept);
  }
  return {};
}

EngineResult<std::vector<Key>> RocksdbTransaction::keys(KeyRange rng, uint32_t limit, Version version) {
  KVS_SPAN(span, kTraceApi, "keys", {"limit", limit}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(check_read(version));
  std::vector<Key> out;
  EngineResult<void> read;
  QLR_TRY_VOID(run_range_read([&] { read = range_read(rng, limit, false, &out, nullptr); }));
  QLR_TRY_VOID(std::move(read));
  return out;
}

EngineResult<std::vector<KeyVal>> RocksdbTransaction::scan(KeyRange rng, uint32_t limit, Version version) {
  KVS_SPAN(span, kTraceApi, "scan", {"limit", limit}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(check_read(version));
  std::vector<KeyVal> out;
  EngineResult<void> read;
  QLR_TRY_VOID(run_range_read([&] { read = range_read(rng, limit, false, nullptr, &out); }));
  QLR_TRY_VOID(std::move(read));
  return out;
}

EngineResult<bool> RocksdbTransaction::scan_page(const KeyRange& rng, uint32_t limit, Version version,
                                                 PairPage& out) {
  KVS_SPAN(span, kTraceApi, "scan", {"limit", limit}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(check_read(version));
  out.clear();
  EngineResult<void> read;
  QLR_TRY_VOID(run_range_read([&] { read = range_read(rng, limit, false, nullptr, nullptr, &out); }));
  if (!read) {
    out.clear();
    return fail(std::move(read).error());
  }
  return true;
}

EngineResult<std::vector<Key>> RocksdbTransaction::keysr(KeyRange rng, uint32_t limit, Version version) {
  KVS_SPAN(span, kTraceApi, "keysr", {"limit", limit}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(check_read(version));
  std::vector<Key> out;
  QLR_TRY_VOID(range_read(rng, limit, true, &out, nullptr));
  return out;
}

EngineResult<std::vector<KeyVal>> RocksdbTransaction::scanr(KeyRange rng, uint32_t limit, Version version) {
  KVS_SPAN(span, kTraceApi, "scanr", {"limit", limit}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(check_read(version));
  std::vector<KeyVal> out;
  QLR_TRY_VOID(range_read(rng, limit, true, nullptr, &out));
  return out;
}

}  // namespace qlr::engine::kvs
