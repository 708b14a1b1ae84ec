// The RocksDB storage backend: one optimistic-transaction database in a
// directory, tuned once from the VELDRIN_ROCKSDB_* settings, with the
// optional SST disk-space monitor and background write-ahead-log flusher.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/engine_error.h"
#include "engine/dbs/shortcuts.h"
#include "engine/kvs/disk_space_monitor.h"
#include "engine/kvs/rocksdb_transaction.h"

namespace rocksdb {
class DB;
class Env;
class FileLock;
class OptimisticTransactionDB;
struct Options;
}

namespace qlr::engine::kvs {

// The part of a key that names its kind of entry: the key up to the marker
// after its namespace, database and table names, and for an index entry up
// to the three marker bytes after the index name; 0 for a key without one.
// Each such part keeps its own memtable insert position.
[[nodiscard]] size_t entry_kind_prefix(std::string_view key);
// The same, read byte by byte: the reference the first is checked against.
[[nodiscard]] size_t entry_kind_prefix_bytewise(std::string_view key);

// The part of a key that keeps a memtable insert position. A stored tree's
// node and a table's own entries (index states, definitions) are rewritten
// in place commit after commit; a new version sorts just before the older
// ones, so a position kept per kind lies beyond every older version of the
// previous key and the insert searches down from high levels. Those keys
// keep a position each (the whole key), a record with a text id one per
// kind and first byte of its id, every other key its kind's.
[[nodiscard]] size_t insert_hint_prefix(std::string_view key);

// Test seam: databases opened from now on do their file work through `env`
// (nullptr: the library's default), e.g. one over a fault-injection file
// system. The caller keeps `env` alive while they are open.
void set_test_env(rocksdb::Env* env);

// How a database is opened, beyond what the VELDRIN_ROCKSDB_* settings say.
struct RocksdbOptions {
  // Let the library's per-thread perf counters count every transaction's
  // reads and commits (see RocksdbTransactionOptions).
  bool perf_counted = false;
  // Open the database as it lies, for reading only: no file of the
  // directory is made, changed or removed (no new MANIFEST, OPTIONS, LOG or
  // write-ahead log, no flush, no compaction, no disk-space monitor). The
  // directory's LOCK is held all the same, so that no writer opens it
  // meanwhile. Every transaction reads; a write one refuses each write.
  bool read_only = false;
  // Make the directory's missing parents as well. Off, only the directory
  // itself is made and a missing parent fails the open: on a medium gone,
  // the parents would be made on whatever disk lies under its mount point.
  bool make_parents = true;
};

class RocksdbDatastore {
 public:
  // Creates the directory (and its parents, unless make_parents is off)
  // when missing and opens or creates the database in it; read-only, opens
  // the database that is there.
  static EngineResult<std::unique_ptr<RocksdbDatastore>> open(const std::string& path, RocksdbOptions options = {});
  ~RocksdbDatastore();
  RocksdbDatastore(const RocksdbDatastore&) = delete;
  RocksdbDatastore& operator=(const RocksdbDatastore&) = delete;

  // `lock` is accepted and unused. `sync` overrides VELDRIN_SYNC_DATA, which
  // is read once per process (benchmarks compare both in one run).
  // `shortcuts` is the datastore's shortcut set the transaction follows.
  EngineResult<std::unique_ptr<RocksdbTransaction>> transaction(bool write, bool lock,
                                                                std::optional<bool> sync = std::nullopt,
                                                                dbs::Shortcuts shortcuts = {});

  // Stops and joins the flusher, then flushes the write-ahead log and the
  // memtables; failures are logged, never returned. The database closes
  // when the last transaction lets go of it.
  void shutdown();

  [[nodiscard]] const std::optional<DiskSpaceMonitor>& space_monitor() const { return space_monitor_; }
  [[nodiscard]] bool background_flush_running() const;
  [[nodiscard]] bool read_only() const { return read_only_ != nullptr; }
  // The open database, for tools that measure this layer against it; null
  // when opened read-only.
  [[nodiscard]] const std::shared_ptr<rocksdb::OptimisticTransactionDB>& database() const { return database_; }

 private:
  RocksdbDatastore() = default;
  struct Flusher;
  EngineResult<void> open_read_only(const std::string& path, const rocksdb::Options& options);

  std::shared_ptr<rocksdb::OptimisticTransactionDB> database_;
  std::shared_ptr<CommitOrder> commit_order_;
  RocksdbOptions options_;
  std::optional<DiskSpaceMonitor> space_monitor_;
  std::unique_ptr<Flusher> flusher_;
  std::shared_ptr<rocksdb::DB> read_only_;
  int read_lock_fd_ = -1;  // read-only: a read lock on the LOCK file
};

}  // namespace qlr::engine::kvs
