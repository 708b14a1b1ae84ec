#include "engine/kvs/rocksdb_transaction.h"

#include <rocksdb/options.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>

#include "engine/cnf/rocksdb_settings.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/key_text.h"
#include "engine/kvs/worker_pools.h"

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

}  // namespace

EngineError from_rocksdb(const rocksdb::Status& status) {
  if (status.IsBusy() || status.IsTryAgain()) return EngineError(ErrorCode::TxRetryable);
  return EngineError::make(ErrorCode::Tx, status.ToString());
}

// Declaration order is release order reversed: the optimistic transaction
// goes before the read options, and the database handle last.
struct RocksdbTransaction::Impl {
  std::shared_ptr<rocksdb::OptimisticTransactionDB> db;
  std::optional<DiskSpaceMonitor> monitor;
  rocksdb::ReadOptions read_options;
  std::unique_ptr<rocksdb::Transaction> txn;
};

RocksdbTransaction::RocksdbTransaction(std::shared_ptr<rocksdb::OptimisticTransactionDB> db, bool write,
                                       std::optional<DiskSpaceMonitor> monitor, std::optional<bool> sync)
    : impl_(std::make_unique<Impl>()), writable_(write) {
  rocksdb::OptimisticTransactionOptions txn_options;
  txn_options.set_snapshot = true;
  rocksdb::WriteOptions write_options;
  write_options.sync = sync.value_or(cnf::rocksdb_sync_data());
  impl_->txn.reset(db->BeginTransaction(write_options, txn_options));
  impl_->read_options.snapshot = impl_->txn->GetSnapshot();
  impl_->read_options.async_io = true;
  impl_->read_options.fill_cache = true;
  impl_->db = std::move(db);
  impl_->monitor = std::move(monitor);
  read_and_deletion_only_ = impl_->monitor && impl_->monitor->check();
}

std::optional<uint64_t> RocksdbTransaction::read_state() const {
  if (writable_ || done_ || impl_->read_options.snapshot == nullptr) return std::nullopt;
  return impl_->read_options.snapshot->GetSequenceNumber();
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
  if (!writable_) return fail(err(ErrorCode::TxReadonly));
  deletions_only_ = false;
  return {};
}

EngineResult<void> RocksdbTransaction::check_delete(Version version) {
  if (version) return fail(err(ErrorCode::UnsupportedVersionedQueries));
  if (done_) return fail(err(ErrorCode::TxFinished));
  if (!writable_) return fail(err(ErrorCode::TxReadonly));
  if (!deletions_only_) deletions_only_ = true;
  return {};
}

EngineResult<void> RocksdbTransaction::commit() {
  KVS_SPAN(span, kTraceApi, "commit");
  if (done_) return fail(err(ErrorCode::TxFinished));
  if (!writable_) return fail(err(ErrorCode::TxReadonly));
  done_ = true;
  if (impl_->monitor && impl_->monitor->check() && deletions_only_ == false)
    return fail(err(ErrorCode::DbReadAndDeleteOnly));
  std::unique_ptr<rocksdb::Transaction> txn = std::move(impl_->txn);
  rocksdb::Status status = txn->Commit();
  txn.reset();
  if (!status.ok()) return fail(from_rocksdb(status));
  if (read_and_deletion_only_) {
    // Deletions free space only once compaction drops them.
    (void)impl_->db->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr);
  }
  return {};
}

EngineResult<void> RocksdbTransaction::cancel() {
  KVS_SPAN(span, kTraceApi, "cancel");
  if (done_) return fail(err(ErrorCode::TxFinished));
  done_ = true;
  rocksdb::Status status = impl_->txn->Rollback();
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

void RocksdbTransaction::new_save_point() {
  if (!done_) impl_->txn->SetSavePoint();
}

EngineResult<void> RocksdbTransaction::rollback_to_save_point() {
  if (done_) return fail(err(ErrorCode::TxFinished));
  rocksdb::Status status = impl_->txn->RollbackToSavePoint();
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

void RocksdbTransaction::release_last_save_point() {
  // NotFound (no savepoint open) leaves nothing to release.
  if (!done_) (void)impl_->txn->PopSavePoint();
}

EngineResult<std::optional<Val>> RocksdbTransaction::read_current(const Key& key) {
  rocksdb::PinnableSlice value;
  rocksdb::Status status = impl_->txn->Get(impl_->read_options, impl_->db->DefaultColumnFamily(),
                                           slice(key), &value);
  if (status.IsNotFound()) return std::optional<Val>();
  if (!status.ok()) return fail(from_rocksdb(status));
  return std::optional<Val>(to_bytes(value));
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
  rocksdb::Status status = impl_->txn->Put(slice(key), slice(val));
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::put(Key key, Val val, Version version) {
  KVS_SPAN(span, kTraceApi, "put", {"val", debug_bytes(val)}, {"version", debug_version(version)},
           {"key", print_key(key)});
  QLR_TRY_VOID(check_write(version));
  auto current = QLR_TRY(read_current(key));
  if (current) return fail(err(ErrorCode::TxKeyAlreadyExists));
  rocksdb::Status status = impl_->txn->Put(slice(key), slice(val));
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::putc(Key key, Val val, std::optional<Val> chk) {
  KVS_SPAN(span, kTraceApi, "putc", {"val", debug_bytes(val)}, {"chk", debug_check(chk)}, {"key", print_key(key)});
  if (read_and_deletion_only_) return fail(err(ErrorCode::DbReadAndDeleteOnly));
  if (done_) return fail(err(ErrorCode::TxFinished));
  if (!writable_) return fail(err(ErrorCode::TxReadonly));
  deletions_only_ = false;
  auto current = QLR_TRY(read_current(key));
  if (current != chk) return fail(err(ErrorCode::TxConditionNotMet));
  rocksdb::Status status = impl_->txn->Put(slice(key), slice(val));
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::del(Key key) {
  KVS_SPAN(span, kTraceApi, "del", {"key", print_key(key)});
  QLR_TRY_VOID(check_delete(std::nullopt));
  rocksdb::Status status = impl_->txn->Delete(slice(key));
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::delc(Key key, std::optional<Val> chk) {
  KVS_SPAN(span, kTraceApi, "delc", {"chk", debug_check(chk)}, {"key", print_key(key)});
  QLR_TRY_VOID(check_delete(std::nullopt));
  auto current = QLR_TRY(read_current(key));
  if (current != chk) return fail(err(ErrorCode::TxConditionNotMet));
  rocksdb::Status status = impl_->txn->Delete(slice(key));
  if (!status.ok()) return fail(from_rocksdb(status));
  return {};
}

EngineResult<void> RocksdbTransaction::range_read(const KeyRange& rng, uint32_t limit, bool reverse,
                                                  std::vector<Key>* keys, std::vector<KeyVal>* pairs) {
  const Key& start = rng.first;
  const Key& end = rng.second;
  rocksdb::ReadOptions ro;
  ro.snapshot = impl_->read_options.snapshot;
  ro.async_io = true;
  ro.fill_cache = true;
  rocksdb::Slice lower = slice(start);
  rocksdb::Slice upper = slice(end);
  ro.iterate_lower_bound = &lower;
  ro.iterate_upper_bound = &upper;
  std::unique_ptr<rocksdb::Iterator> it(impl_->txn->GetIterator(ro));
  if (reverse) {
    it->SeekToLast();  // the upper bound puts it on the greatest key below the end
  } else {
    it->Seek(lower);
  }
  size_t n = 0;
  while (n < limit && it->Valid()) {
    rocksdb::Slice k = it->key();
    if (k.compare(lower) < 0 || k.compare(upper) >= 0) break;
    if (keys) {
      keys->push_back(to_bytes(k));
    } else {
      pairs->emplace_back(to_bytes(k), to_bytes(it->value()));
    }
    ++n;
    if (reverse) {
      it->Prev();
    } else {
      it->Next();
    }
  }
  // An invalid iterator is either the end of the data or a failed read;
  // only the status tells them apart, and a failed read is no short page.
  rocksdb::Status status = it->status();
  if (!status.ok()) return fail(from_rocksdb(status));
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
