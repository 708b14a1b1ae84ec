// A RocksDB backend transaction: an optimistic transaction with a snapshot
// taken at begin, so every read sees the store as it was then plus the
// transaction's own writes; conflicts are found at commit. Keeps no
// versions: any given version is refused.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/dbs/shortcuts.h"
#include "engine/kvs/drop_check.h"
#include "engine/kvs/backend_transaction.h"
#include "engine/kvs/disk_space_monitor.h"

namespace rocksdb {
class DB;
class OptimisticTransactionDB;
class Status;
}  // namespace rocksdb

namespace qlr::engine::kvs {

// RocksDB's text of a status, without the line break (and the spaces
// around it) that ends some of its messages.
[[nodiscard]] std::string rocksdb_text(const rocksdb::Status& status);
// Busy and try-again become TxRetryable; anything else Tx with RocksDB's text.
[[nodiscard]] EngineError from_rocksdb(const rocksdb::Status& status);

// The commit order of one database's writers. A commit that finds nothing
// committed since its snapshot writes its batch without the per-key
// conflict check (none of its keys can have changed), holding the order
// alone so that no other commit lands between that finding and its write;
// every other commit holds it shared and checks as before.
struct CommitOrder;
[[nodiscard]] std::shared_ptr<CommitOrder> make_commit_order();


// What a transaction takes from its datastore besides the database.
struct RocksdbTransactionOptions {
  // The library's per-thread perf counters count this transaction's reads
  // and commit. Off (the default), reads and commits run with the thread's
  // level off and put it back: nothing here reads those counters, and
  // counting costs several thread-local lookups per iterator step and per
  // key comparison in the memtable.
  bool perf_counted = false;
  // From the datastore's shortcut set: a commit whose snapshot is still the
  // latest state writes without the library's key check (skipped checks),
  // and a put of a key one of the transaction's last reads found missing,
  // with no own write of it since, skips the existence read (reused reads:
  // the snapshot does not move).
  dbs::Shortcuts shortcuts;
};

class RocksdbTransaction final : public BackendTransaction {
 public:
  // `sync` overrides VELDRIN_SYNC_DATA for this transaction's commit. Without
  // an `order` the commit always checks its keys; the skip holds only while
  // every writer of the database commits in its datastore's order, so a
  // transaction made beside the datastore must not run beside its writers.
  RocksdbTransaction(std::shared_ptr<rocksdb::OptimisticTransactionDB> db, bool write,
                     std::optional<DiskSpaceMonitor> monitor, std::optional<bool> sync = std::nullopt,
                     std::shared_ptr<CommitOrder> order = nullptr, RocksdbTransactionOptions options = {});
  // Over a database opened read-only: reads see what the opening found. A
  // write transaction refuses every write (TxReadonly) and so commits
  // nothing; its savepoints have nothing to keep.
  RocksdbTransaction(std::shared_ptr<rocksdb::DB> read_only, bool write, RocksdbTransactionOptions options = {});
  ~RocksdbTransaction() override;

  [[nodiscard]] TransactorBackend kind() const override { return TransactorBackend::Rocksdb; }
  [[nodiscard]] bool closed() const override { return done_; }
  [[nodiscard]] bool writeable() const override { return writable_; }
  // The sequence number of the snapshot a read-only transaction reads.
  [[nodiscard]] std::optional<uint64_t> read_state() const override;
  // A light read-only transaction whose snapshot is the latest sequence.
  [[nodiscard]] bool reads_latest() const override;
  [[nodiscard]] bool is_done() const { return done_; }
  [[nodiscard]] bool read_and_deletion_only() const { return read_and_deletion_only_; }

  // The state checks that every data operation runs first.
  EngineResult<void> check_read(Version version);
  EngineResult<void> check_write(Version version);
  EngineResult<void> check_delete(Version version);

  EngineResult<void> cancel() override;
  EngineResult<bool> changed_since_begin(const std::vector<Key>& keys) override;
  EngineResult<void> commit() override;
  EngineResult<bool> exists(Key key, Version version) override;
  EngineResult<std::optional<Val>> get(Key key, Version version) override;
  // The value pinned where the store holds it.
  EngineResult<bool> get_view(Key key, Version version, const ValueSink& sink) override;
  EngineResult<void> set(Key key, Val val, Version version) override;
  EngineResult<void> set_bytes(Key key, std::span<const uint8_t> val) override;
  EngineResult<void> put(Key key, Val val, Version version) override;
  EngineResult<void> putc(Key key, Val val, std::optional<Val> chk) override;
  EngineResult<void> del(Key key) override;
  EngineResult<void> delc(Key key, std::optional<Val> chk) override;
  EngineResult<std::vector<Key>> keys(KeyRange rng, uint32_t limit, Version version) override;
  EngineResult<std::vector<KeyVal>> scan(KeyRange rng, uint32_t limit, Version version) override;
  EngineResult<std::vector<Key>> keysr(KeyRange rng, uint32_t limit, Version version) override;
  EngineResult<std::vector<KeyVal>> scanr(KeyRange rng, uint32_t limit, Version version) override;
  [[nodiscard]] bool has_scan_page() const override { return true; }
  EngineResult<bool> scan_page(const KeyRange& rng, uint32_t limit, Version version, PairPage& out) override;
  void new_save_point() override;
  EngineResult<void> rollback_to_save_point() override;
  void release_last_save_point() override;

 private:
  struct Impl;
  // `note_missing`: a key found missing from the snapshot is noted for a
  // later put (reads do; the writers' own checks write the key next).
  EngineResult<std::optional<Val>> read_current(const Key& key, bool note_missing = true);
  // The library's commit, or the batch written alone when nothing committed
  // since the snapshot.
  rocksdb::Status commit_in_order();
  // Into the own writes, else the library's transaction; none deletes.
  rocksdb::Status write(const Key& key, std::optional<Val> val);
  rocksdb::Status write_bytes(const Key& key, std::span<const uint8_t> val);
  // Both directions; fills keys, pairs or a flat page.
  EngineResult<void> range_read(const KeyRange& rng, uint32_t limit, bool reverse, std::vector<Key>* keys,
                                std::vector<KeyVal>* pairs, PairPage* page = nullptr);

  std::unique_ptr<Impl> impl_;
  bool done_ = false;
  // The level at which a release without commit or cancel is reported.
  DropCheck drop_check_ = DropCheck::Error;
  bool writable_ = false;
  bool read_only_database_ = false;
  bool read_and_deletion_only_ = false;
  std::optional<bool> deletions_only_;
};

}  // namespace qlr::engine::kvs
