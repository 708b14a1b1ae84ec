// KvTransactor: the single road from an engine transaction to its storage
// backend. Each operation converts its key, writes one TRACE event named
// after the operation and forwards to the backend transaction, whose result
// or error comes back unchanged. Apart from refusing inverted ranges in the
// four range reads, it judges nothing itself.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/key/codec.h"
#include "engine/kvs/backend_transaction.h"
#include "engine/kvs/document_value.h"
#include "engine/kvs/id_generator.h"
#include "engine/kvs/types.h"
#include "engine/kvs/versionstamp.h"

namespace qlr::engine::sql {
struct Thing;
struct DefineTableStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {

// A typed key of the key encoding: anything that encodes into a Key.
template <class K>
concept EncodesKey = requires(const K& k) {
  { k.encode() } -> std::convertible_to<key::EncodeResult<Key>>;
};

class ChangeFeedWriter;

class KvTransactor {
 public:
  KvTransactor(std::unique_ptr<BackendTransaction> backend, std::shared_ptr<const void> datastore_handle = {});
  ~KvTransactor();
  KvTransactor(KvTransactor&&) noexcept;
  KvTransactor& operator=(KvTransactor&&) noexcept;

  [[nodiscard]] TransactorBackend backend_kind() const { return backend_->kind(); }
  [[nodiscard]] bool is_rocksdb() const { return backend_kind() == TransactorBackend::Rocksdb; }
  [[nodiscard]] BackendTransaction& backend() { return *backend_; }
  [[nodiscard]] bool closed() const { return backend_->closed(); }
  [[nodiscard]] bool writeable() const { return backend_->writeable(); }
  [[nodiscard]] std::optional<uint64_t> read_state() const { return backend_->read_state(); }
  [[nodiscard]] bool reads_latest() const { return backend_->reads_latest(); }

  EngineResult<bool> exists(Key key, Version version = std::nullopt);
  // See BackendTransaction::changed_since_begin.
  EngineResult<bool> changed_since_begin(const std::vector<Key>& keys) { return backend_->changed_since_begin(keys); }
  EngineResult<std::optional<Val>> get(Key key, Version version = std::nullopt);
  EngineResult<bool> get_view(Key key, const ValueSink& sink, Version version = std::nullopt);
  EngineResult<void> del(Key key);
  EngineResult<void> set(Key key, Val val, Version version = std::nullopt);
  EngineResult<void> set_bytes(Key key, std::span<const uint8_t> val);
  EngineResult<void> put(Key key, Val val, Version version = std::nullopt);
  EngineResult<void> putc(Key key, Val val, std::optional<Val> chk);
  EngineResult<void> delc(Key key, std::optional<Val> chk);
  EngineResult<void> replace(Key key, Val val);
  EngineResult<void> delr(KeyRange rng);
  EngineResult<void> delp(Key prefix);
  EngineResult<void> clr(Key key);
  EngineResult<void> clrr(KeyRange rng);
  EngineResult<void> clrp(Key prefix);
  EngineResult<std::vector<KeyVal>> getr(KeyRange rng, Version version = std::nullopt);
  // A start above the end gives an empty list without reaching the backend.
  EngineResult<std::vector<Key>> keys(KeyRange rng, uint32_t limit, Version version = std::nullopt);
  EngineResult<std::vector<Key>> keysr(KeyRange rng, uint32_t limit, Version version = std::nullopt);
  EngineResult<std::vector<KeyVal>> scan(KeyRange rng, uint32_t limit, Version version = std::nullopt);
  EngineResult<std::vector<KeyVal>> scanr(KeyRange rng, uint32_t limit, Version version = std::nullopt);
  // As scan, into one flat page; false, nothing read, where the backend
  // has no such form.
  EngineResult<bool> scan_page(const KeyRange& rng, uint32_t limit, Version version, PairPage& out);
  [[nodiscard]] bool has_scan_page() const { return backend_ && backend_->has_scan_page(); }
  // As scan_page, the pairs lent in place (LentPage).
  EngineResult<bool> scan_lent(const KeyRange& rng, uint32_t limit, Version version, LentPage& out);
  [[nodiscard]] bool has_lent_scan() const { return backend_ && backend_->has_lent_scan(); }
  EngineResult<Batch<Key>> batch_keys(KeyRange rng, uint32_t batch, Version version = std::nullopt);
  EngineResult<Batch<KeyVal>> batch_keys_vals(KeyRange rng, uint32_t batch, Version version = std::nullopt);
  EngineResult<Batch<VersionedEntry>> batch_keys_vals_versions(KeyRange rng, uint32_t batch);
  EngineResult<uint64_t> count(KeyRange rng);
  EngineResult<void> cancel();
  EngineResult<void> commit();

  // Savepoints, innermost last: the backend's, together with the
  // change-feed entries and id generators gathered in the transaction, so
  // that a rollback leaves both as they were when the savepoint opened. A
  // release keeps everything for the enclosing savepoint.
  void new_save_point();
  EngineResult<void> rollback_to_save_point();
  void release_last_save_point();

  // Untraced at this level; the backend operations trace as usual.
  EngineResult<Versionstamp> get_timestamp(Key key);
  EngineResult<void> set_versionstamp(Key ts_key, Key prefix, Key suffix, Val val);

  // Change feeds. A changed record is recorded as Write (it exists after
  // the change, and differences are not kept or it had no previous
  // version), WriteWithPatch (differences kept: the operations that turn the
  // new value back into the previous one), Remove or RemoveWithPrevious; a
  // current value of NULL counts as a removal.
  void record_document_change(std::string_view ns, std::string_view db, std::string_view tb, const sql::Thing& id,
                              DocumentValue previous, DocumentValue current, bool store_diff);
  // A DEFINE or ALTER TABLE: the definition as it stands now.
  void record_table_definition(std::string_view ns, std::string_view db, std::string_view tb,
                               const sql::DefineTableStatement& definition);
  [[nodiscard]] const ChangeFeedWriter& change_feed() const { return *change_feed_; }
  // Writes one entry per changed table under a fresh stamp of its database,
  // stopping at the first failure; the executor calls it right before
  // commit and cancels when it fails.
  EngineResult<void> write_change_feed_entries();
  // The stamp recorded for the greatest timestamp of ns/db not above ts.
  EngineResult<std::optional<Versionstamp>> db_timestamp_scan(const std::string& ns, const std::string& db,
                                                             uint64_t ts);

  // Id sequences: a generator is read from the store once per transaction
  // and advances in `id_generators_`, so ids taken in one transaction never
  // repeat; each taken id writes the sequence's state back with replace.
  EngineResult<U32IdGenerator> id_generator(Key key);
  EngineResult<uint32_t> next_namespace_id();
  EngineResult<uint32_t> next_database_id(uint32_t ns);
  EngineResult<uint32_t> next_table_id(uint32_t ns, uint32_t db);

  // Typed keys: encoded first; a failed encoding is Encode, with no event
  // and no backend call.
  template <EncodesKey K>
  EngineResult<bool> exists(const K& k, Version version = std::nullopt) {
    return exists(QLR_TRY(encode(k)), version);
  }
  template <EncodesKey K>
  EngineResult<std::optional<Val>> get(const K& k, Version version = std::nullopt) {
    return get(QLR_TRY(encode(k)), version);
  }
  template <EncodesKey K>
  EngineResult<void> del(const K& k) {
    return del(QLR_TRY(encode(k)));
  }
  template <EncodesKey K>
  EngineResult<void> set(const K& k, Val val, Version version = std::nullopt) {
    return set(QLR_TRY(encode(k)), std::move(val), version);
  }
  template <EncodesKey K>
  EngineResult<void> put(const K& k, Val val, Version version = std::nullopt) {
    return put(QLR_TRY(encode(k)), std::move(val), version);
  }
  template <EncodesKey K>
  EngineResult<void> putc(const K& k, Val val, std::optional<Val> chk) {
    return putc(QLR_TRY(encode(k)), std::move(val), std::move(chk));
  }
  template <EncodesKey K>
  EngineResult<void> delc(const K& k, std::optional<Val> chk) {
    return delc(QLR_TRY(encode(k)), std::move(chk));
  }
  template <EncodesKey K>
  EngineResult<void> replace(const K& k, Val val) {
    return replace(QLR_TRY(encode(k)), std::move(val));
  }
  template <EncodesKey K>
  EngineResult<void> delp(const K& k) {
    return delp(QLR_TRY(encode(k)));
  }
  template <EncodesKey K>
  EngineResult<void> clr(const K& k) {
    return clr(QLR_TRY(encode(k)));
  }
  template <EncodesKey K>
  EngineResult<void> clrp(const K& k) {
    return clrp(QLR_TRY(encode(k)));
  }
  template <EncodesKey K>
  EngineResult<Versionstamp> get_timestamp(const K& k) {
    return get_timestamp(QLR_TRY(encode(k)));
  }

 private:
  template <EncodesKey K>
  static EngineResult<Key> encode(const K& k) {
    key::EncodeResult<Key> r = k.encode();
    if (!r) return fail(key::to_engine(r.error()));
    return std::move(*r);
  }

  std::unique_ptr<BackendTransaction> backend_;
  std::unique_ptr<ChangeFeedWriter> change_feed_;
  EngineResult<uint32_t> next_id(Key key);

  std::shared_ptr<const void> datastore_handle_;
  std::map<Key, U32IdGenerator> id_generators_;
  struct SavePoint;
  std::vector<SavePoint> save_points_;
};

}  // namespace qlr::engine::kvs
