// The operation set that both storage backends offer the transactor. The
// required operations are pure virtual; the rest have default bodies written
// once over them (a backend may replace the virtual ones). Every body checks
// a finished transaction first and, where it writes, a read-only one second.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/kvs/types.h"
#include "engine/kvs/value_sink.h"
#include "engine/kvs/versionstamp.h"

namespace qlr::engine::kvs {

// The page sizes of the paged defaults. A setting of 0 would turn every
// ranged removal into a silent no-op and every count into 0, so 0 falls
// back to the default.
[[nodiscard]] uint32_t normal_fetch_size();
[[nodiscard]] uint32_t count_batch_size();

// The first key after `key` in key order: `key` followed by 0x00. Paging
// continues from here so that keys extending the last key of a page (an
// index prefix record and the entries under it) are still read.
[[nodiscard]] Key key_successor(const Key& key);

struct PairPage;
struct LentPage;

class BackendTransaction {
 public:
  virtual ~BackendTransaction();

  [[nodiscard]] virtual TransactorBackend kind() const = 0;
  [[nodiscard]] virtual bool closed() const = 0;
  [[nodiscard]] virtual bool writeable() const = 0;
  // For a read-only transaction, a number naming the stored state it reads:
  // two transactions given the same number read the same data. Default:
  // none (the backend names no state).
  [[nodiscard]] virtual std::optional<uint64_t> read_state() const { return std::nullopt; }
  // For an unfinished read-only transaction, whether nothing has been
  // committed since its snapshot: one begun now would read the same data.
  // Default: false (the backend cannot tell).
  [[nodiscard]] virtual bool reads_latest() const { return false; }

  virtual EngineResult<void> cancel() = 0;
  virtual EngineResult<void> commit() = 0;
  // For a write transaction whose commit failed (or that is still open),
  // whether another transaction committed a change of one of `keys` since
  // its snapshot. Default: true (the backend cannot tell).
  virtual EngineResult<bool> changed_since_begin(const std::vector<Key>& keys) {
    (void)keys;
    return true;
  }

  virtual EngineResult<bool> exists(Key key, Version version) = 0;
  virtual EngineResult<std::optional<Val>> get(Key key, Version version) = 0;
  // get() handing the value to `sink` (false, not called, when absent), the
  // same value and errors. Default: get() and a view of its copy; a backend
  // that can lend its stored bytes passes those.
  virtual EngineResult<bool> get_view(Key key, Version version, const ValueSink& sink);
  virtual EngineResult<void> set(Key key, Val val, Version version) = 0;
  // set() of bytes the caller keeps, without a version. Default: set() of
  // a copy; a backend that copies a write into its own buffer anyway
  // takes them there.
  virtual EngineResult<void> set_bytes(Key key, std::span<const uint8_t> val);
  // Refused with TxKeyAlreadyExists when the key holds a value.
  virtual EngineResult<void> put(Key key, Val val, Version version) = 0;
  // Writes only when the stored value equals chk (absent: no value stored).
  virtual EngineResult<void> putc(Key key, Val val, std::optional<Val> chk) = 0;
  virtual EngineResult<void> del(Key key) = 0;
  virtual EngineResult<void> delc(Key key, std::optional<Val> chk) = 0;
  virtual EngineResult<std::vector<Key>> keys(KeyRange rng, uint32_t limit, Version version) = 0;
  virtual EngineResult<std::vector<KeyVal>> scan(KeyRange rng, uint32_t limit, Version version) = 0;

  // Defaults: UnsupportedReversedScans.
  virtual EngineResult<std::vector<Key>> keysr(KeyRange rng, uint32_t limit, Version version);
  virtual EngineResult<std::vector<KeyVal>> scanr(KeyRange rng, uint32_t limit, Version version);
  // As scan, into one flat page (cleared first), where has_scan_page.
  // Default: false, nothing read; the caller then reads with scan.
  [[nodiscard]] virtual bool has_scan_page() const { return false; }
  virtual EngineResult<bool> scan_page(const KeyRange& rng, uint32_t limit, Version version, PairPage& out);
  // As scan_page, the pairs lent where the backend holds them (cleared
  // first), where has_lent_scan. Default: false, nothing read.
  [[nodiscard]] virtual bool has_lent_scan() const { return false; }
  virtual EngineResult<bool> scan_lent(const KeyRange& rng, uint32_t limit, Version version, LentPage& out);
  // Default: set without a version.
  virtual EngineResult<void> replace(Key key, Val val);
  // Default: del.
  virtual EngineResult<void> clr(Key key);
  // Default: UnsupportedVersionedQueries. A backend that keeps versions
  // returns every version of at most `limit` keys, never splitting the
  // versions of one key, so that paging loses none at a page boundary.
  virtual EngineResult<std::vector<VersionedEntry>> scan_all_versions(KeyRange rng, uint32_t limit);

  // Savepoints, innermost last: a rollback undoes every write since the
  // last one opened and closes it; a release closes it and leaves its
  // writes to the enclosing savepoint (or the transaction). Opening reports
  // nothing: a backend that refused it refuses the rollback.
  // Defaults (a backend without savepoints): opening and releasing do
  // nothing and a rollback fails, so that no write is kept silently.
  virtual void new_save_point();
  virtual EngineResult<void> rollback_to_save_point();
  virtual void release_last_save_point();

  // Paged defaults, shared by both backends.
  EngineResult<Batch<Key>> batch_keys(KeyRange rng, uint32_t batch, Version version);
  EngineResult<Batch<KeyVal>> batch_keys_vals(KeyRange rng, uint32_t batch, Version version);
  EngineResult<Batch<VersionedEntry>> batch_keys_vals_versions(KeyRange rng, uint32_t batch);
  EngineResult<uint64_t> count(KeyRange rng);
  EngineResult<std::vector<KeyVal>> getr(KeyRange rng, Version version);
  EngineResult<void> delr(KeyRange rng);
  EngineResult<void> clrr(KeyRange rng);
  // The range [prefix, prefix + 0xFF).
  EngineResult<void> delp(Key prefix);
  EngineResult<void> clrp(Key prefix);

  // Advances the counter stored under `key` (absent: stamp 1) and returns it.
  EngineResult<Versionstamp> get_timestamp(Key key);
  // Writes val under prefix + a fresh stamp of ts_key + suffix.
  EngineResult<void> set_versionstamp(Key ts_key, Key prefix, Key suffix, Val val);

 protected:
  BackendTransaction() = default;

 private:
  EngineResult<void> remove_range(KeyRange rng, bool clear);
};

}  // namespace qlr::engine::kvs
