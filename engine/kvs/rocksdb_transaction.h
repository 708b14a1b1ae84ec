// A RocksDB backend transaction: an optimistic transaction with a snapshot
// taken at begin, so every read sees the store as it was then plus the
// transaction's own writes; conflicts are found at commit. Keeps no
// versions: any given version is refused.
#pragma once

#include <memory>
#include <optional>

#include "engine/kvs/drop_check.h"
#include "engine/kvs/backend_transaction.h"
#include "engine/kvs/disk_space_monitor.h"

namespace rocksdb {
class OptimisticTransactionDB;
class Status;
}  // namespace rocksdb

namespace qlr::engine::kvs {

// Busy and try-again become TxRetryable; anything else Tx with RocksDB's text.
[[nodiscard]] EngineError from_rocksdb(const rocksdb::Status& status);

class RocksdbTransaction final : public BackendTransaction {
 public:
  // `sync` overrides VELDRIN_SYNC_DATA for this transaction's commit.
  RocksdbTransaction(std::shared_ptr<rocksdb::OptimisticTransactionDB> db, bool write,
                     std::optional<DiskSpaceMonitor> monitor, std::optional<bool> sync = std::nullopt);
  ~RocksdbTransaction() override;

  [[nodiscard]] TransactorBackend kind() const override { return TransactorBackend::Rocksdb; }
  [[nodiscard]] bool closed() const override { return done_; }
  [[nodiscard]] bool writeable() const override { return writable_; }
  // The sequence number of the snapshot a read-only transaction reads.
  [[nodiscard]] std::optional<uint64_t> read_state() const override;
  [[nodiscard]] bool is_done() const { return done_; }
  [[nodiscard]] bool read_and_deletion_only() const { return read_and_deletion_only_; }

  // The state checks that every data operation runs first.
  EngineResult<void> check_read(Version version);
  EngineResult<void> check_write(Version version);
  EngineResult<void> check_delete(Version version);

  EngineResult<void> cancel() override;
  EngineResult<void> commit() override;
  EngineResult<bool> exists(Key key, Version version) override;
  EngineResult<std::optional<Val>> get(Key key, Version version) override;
  EngineResult<void> set(Key key, Val val, Version version) override;
  EngineResult<void> put(Key key, Val val, Version version) override;
  EngineResult<void> putc(Key key, Val val, std::optional<Val> chk) override;
  EngineResult<void> del(Key key) override;
  EngineResult<void> delc(Key key, std::optional<Val> chk) override;
  EngineResult<std::vector<Key>> keys(KeyRange rng, uint32_t limit, Version version) override;
  EngineResult<std::vector<KeyVal>> scan(KeyRange rng, uint32_t limit, Version version) override;
  EngineResult<std::vector<Key>> keysr(KeyRange rng, uint32_t limit, Version version) override;
  EngineResult<std::vector<KeyVal>> scanr(KeyRange rng, uint32_t limit, Version version) override;
  void new_save_point() override;
  EngineResult<void> rollback_to_save_point() override;
  void release_last_save_point() override;

 private:
  struct Impl;
  EngineResult<std::optional<Val>> read_current(const Key& key);
  // Both directions; fills keys or pairs.
  EngineResult<void> range_read(const KeyRange& rng, uint32_t limit, bool reverse, std::vector<Key>* keys,
                                std::vector<KeyVal>* pairs);

  std::unique_ptr<Impl> impl_;
  bool done_ = false;
  // The level at which a release without commit or cancel is reported.
  DropCheck drop_check_ = DropCheck::Error;
  bool writable_ = false;
  bool read_and_deletion_only_ = false;
  std::optional<bool> deletions_only_;
};

}  // namespace qlr::engine::kvs
