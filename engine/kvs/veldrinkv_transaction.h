// A log-structured backend transaction: a thin record around one VeldrinKV
// store transaction. Reads see the transaction's own writes, then its
// snapshot; a version reads or writes at that commit timestamp, on a store
// that keeps versions (any other refuses it).
#pragma once

#include <memory>
#include <optional>

#include "engine/kvs/drop_check.h"
#include "engine/kvs/backend_transaction.h"

namespace qlr::kv {
class Store;
class StoreTransaction;
class StoreError;
}  // namespace qlr::kv

namespace qlr::engine::kvs {

// Read and write conflicts become TxRetryable; anything else Tx with the
// store's message.
[[nodiscard]] EngineError from_store_error(const kv::StoreError& e);

class VeldrinkvTransaction final : public BackendTransaction {
 public:
  // `sync` overrides VELDRIN_SYNC_DATA for this transaction's commit.
  static EngineResult<std::unique_ptr<VeldrinkvTransaction>> begin(kv::Store& store, bool write,
                                                                   std::optional<bool> sync = std::nullopt);
  ~VeldrinkvTransaction() override;

  [[nodiscard]] TransactorBackend kind() const override { return TransactorBackend::Veldrinkv; }
  [[nodiscard]] bool closed() const override { return closed_; }
  [[nodiscard]] bool writeable() const override { return writeable_; }
  [[nodiscard]] bool is_closed() const { return closed_; }
  [[nodiscard]] bool is_writeable() const { return writeable_; }
  // A read-only transaction's snapshot timestamp: the store publishes each
  // commit and moves its counter on under one lock, so two snapshots with
  // the same timestamp hold the same data.
  [[nodiscard]] std::optional<uint64_t> read_state() const override;
  // read_state() names no snapshot from now on, so readers keep nothing
  // across transactions (VeldrinkvOptions::named_read_states off).
  void name_no_read_state() { named_read_state_ = false; }

  EngineResult<void> cancel() override;
  EngineResult<void> commit() override;
  EngineResult<bool> exists(Key key, Version version) override;
  EngineResult<std::optional<Val>> get(Key key, Version version) override;
  // Without a version, the value's bytes in the mapped log.
  EngineResult<bool> get_view(Key key, Version version, const ValueSink& sink) override;
  EngineResult<void> set(Key key, Val val, Version version) override;
  EngineResult<void> set_bytes(Key key, std::span<const uint8_t> val) override;
  EngineResult<void> put(Key key, Val val, Version version) override;
  EngineResult<void> putc(Key key, Val val, std::optional<Val> chk) override;
  EngineResult<void> del(Key key) override;
  EngineResult<void> delc(Key key, std::optional<Val> chk) override;
  EngineResult<void> replace(Key key, Val val) override;
  EngineResult<void> clr(Key key) override;
  EngineResult<std::vector<Key>> keys(KeyRange rng, uint32_t limit, Version version) override;
  EngineResult<std::vector<KeyVal>> scan(KeyRange rng, uint32_t limit, Version version) override;
  [[nodiscard]] bool has_scan_page() const override { return true; }
  EngineResult<bool> scan_page(const KeyRange& rng, uint32_t limit, Version version, PairPage& out) override;
  [[nodiscard]] bool has_lent_scan() const override { return true; }
  EngineResult<bool> scan_lent(const KeyRange& rng, uint32_t limit, Version version, LentPage& out) override;
  EngineResult<std::vector<VersionedEntry>> scan_all_versions(KeyRange rng, uint32_t limit) override;

  // Savepoints of the store transaction; all do nothing once it is gone.
  void new_savepoint();
  EngineResult<void> rollback_to_savepoint();
  void new_save_point() override { new_savepoint(); }
  EngineResult<void> rollback_to_save_point() override { return rollback_to_savepoint(); }
  void release_last_save_point() override;
  EngineResult<bool> changed_since_begin(const std::vector<Key>& keys) override;

 private:
  VeldrinkvTransaction() = default;
  EngineResult<void> write_checks() const;
  EngineResult<void> read_checks() const;
  EngineResult<void> version_check(Version version) const;
  EngineResult<std::optional<Val>> read(const Key& key, Version version);

  std::unique_ptr<kv::StoreTransaction> inner_;
  bool closed_ = false;
  // The level at which a release without commit or cancel is reported.
  DropCheck drop_check_ = DropCheck::Error;
  bool writeable_ = false;
  // Whether the store keeps earlier versions of a key: without them a read
  // at a version would answer from the latest state alone.
  bool versioned_ = false;
  bool named_read_state_ = true;
};

}  // namespace qlr::engine::kvs
