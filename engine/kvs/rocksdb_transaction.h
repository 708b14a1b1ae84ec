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

// The commit order of one database's writers. A commit that finds nothing
// committed since its snapshot writes its batch without the per-key
// conflict check (none of its keys can have changed), holding the order
// alone so that no other commit lands between that finding and its write;
// every other commit holds it shared and checks as before.
struct CommitOrder;
[[nodiscard]] std::shared_ptr<CommitOrder> make_commit_order();

// False makes every commit check its keys (the reference path); for tests
// and measurements. True by default.
void set_unchanged_commit_skip(bool enabled);

// Write transactions keep their writes themselves (a batch, and an ordered
// map of where each key's latest write lies in it) and hand them to the
// library's transaction only where its commit must check them; false
// leaves every write to the library's transaction (the reference path),
// for transactions begun afterwards. True by default.
void set_own_write_buffer(bool enabled);

// Read-only transactions read through a snapshot of their own, without the
// library's transaction (made only if a savepoint asks for it); false
// begins the library's transaction for them too (the reference path), for
// transactions begun afterwards. True by default.
void set_light_read_transactions(bool enabled);

// Forward range reads for the pair scanner fill one flat page (every key
// and value copied back to back into one buffer) instead of a list of two
// vectors per pair; false leaves the scanner on the lists (the reference
// path). True by default. The library documents no pinning of the values
// an iterator hands out, so the page copies them rather than lending them.
void set_flat_range_pages(bool enabled);
[[nodiscard]] bool flat_range_pages();

// Point and range reads run with the library's per-thread perf counters
// off and put the thread's level back afterwards: nothing here reads those
// counters, and while counting, every read and every step of the library's
// iterator pays for several thread-local lookups in the shared library.
// False leaves the thread's level as it is during the read (the reference
// path). True by default.
void set_uncounted_reads(bool enabled);
[[nodiscard]] bool uncounted_reads();

// Commits run with those counters off too and put the thread's level back:
// each key a commit inserts is compared a few dozen times in the memtable,
// and every comparison counted pays for thread-local lookups. False
// leaves the thread's level as it is during the commit (the reference
// path). True by default.
void set_uncounted_commits(bool enabled);

// Range reads through the store's own iterator leave the range's bounds to
// it (it stops at them by itself) instead of comparing every key read with
// both; false compares them (the reference path). The library's
// transaction iterator is always compared. True by default.
void set_iterator_kept_bounds(bool enabled);
[[nodiscard]] bool iterator_kept_bounds();

// A range read that fills its page keeps the store iterator where it
// stopped, and the read of the range after that page (the next page, in
// either direction) continues from it instead of making an iterator and
// seeking again; any other read makes its own, which the store's
// iterators are built over every memtable and sorted file afresh for.
// False makes every read its own (the reference path). True by default.
void set_resumed_range_reads(bool enabled);
[[nodiscard]] bool resumed_range_reads();

// A flat page over a range the store's iterator bounds itself, with none
// of the transaction's own writes inside it, is filled by a loop that only
// copies each stored pair, instead of the general walk that merges own
// writes, compares bounds and picks the output kind per pair. False leaves
// every page to the general walk (the reference path). True by default.
void set_plain_page_fills(bool enabled);
[[nodiscard]] bool plain_page_fills();

// A write transaction's put of a key that one of its last reads found
// missing from its snapshot, with no own write of it since, skips the
// existence read (the snapshot does not move, so the answer is the same);
// false reads it again (the reference path). True by default.
void set_known_absent_puts(bool enabled);
[[nodiscard]] bool known_absent_puts_on();

class RocksdbTransaction final : public BackendTransaction {
 public:
  // `sync` overrides VELDRIN_SYNC_DATA for this transaction's commit. Without
  // an `order` the commit always checks its keys; the skip holds only while
  // every writer of the database commits in its datastore's order, so a
  // transaction made beside the datastore must not run beside its writers.
  RocksdbTransaction(std::shared_ptr<rocksdb::OptimisticTransactionDB> db, bool write,
                     std::optional<DiskSpaceMonitor> monitor, std::optional<bool> sync = std::nullopt,
                     std::shared_ptr<CommitOrder> order = nullptr);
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
  [[nodiscard]] bool has_scan_page() const override { return flat_range_pages(); }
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
  bool read_and_deletion_only_ = false;
  std::optional<bool> deletions_only_;
};

}  // namespace qlr::engine::kvs
