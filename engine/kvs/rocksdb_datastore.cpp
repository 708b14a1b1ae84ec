#include "engine/kvs/rocksdb_datastore.h"

#include <rocksdb/cache.h>
#include <rocksdb/env.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/options.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/table.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/table_properties_collectors.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/cnf/rocksdb_settings.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/rocksdb_info_log.h"
#include "platform/float_text.h"
#include "platform/timer.h"

namespace qlr::engine::kvs {

using platform::trace::Level;

namespace {

void info(const std::string& line) { QLR_EVENT(Level::info, kTraceRocksdb, line); }

std::string flag(bool b) { return b ? "true" : "false"; }

std::string decimal(double d) { return float_text_plain(d); }

rocksdb::CompressionType compression_of(cnf::Compression c) {
  switch (c) {
    case cnf::Compression::None: return rocksdb::kNoCompression;
    case cnf::Compression::Snappy: return rocksdb::kSnappyCompression;
    case cnf::Compression::Lz4: return rocksdb::kLZ4Compression;
    case cnf::Compression::Zstd: return rocksdb::kZSTD;
  }
  return rocksdb::kNoCompression;
}

rocksdb::InfoLogLevel log_level_of(cnf::StorageLogLevel l) {
  switch (l) {
    case cnf::StorageLogLevel::Debug: return rocksdb::DEBUG_LEVEL;
    case cnf::StorageLogLevel::Info: return rocksdb::INFO_LEVEL;
    case cnf::StorageLogLevel::Warn: return rocksdb::WARN_LEVEL;
    case cnf::StorageLogLevel::Error: return rocksdb::ERROR_LEVEL;
    case cnf::StorageLogLevel::Fatal: return rocksdb::FATAL_LEVEL;
  }
  return rocksdb::WARN_LEVEL;
}

constexpr uint32_t kCommitLockBuckets = 1u << 16;

EngineError rocksdb_ds_error(std::string text) { return EngineError::make(ErrorCode::Ds, std::move(text)); }

// Successive writes of one kind of entry tend to land near each other
// (journal rows in position order, counters and heads rewritten, the pages
// of one index), so each kind keeps its own memtable insert position.
class EntryKindPrefix final : public rocksdb::SliceTransform {
 public:
  const char* Name() const override { return "qlr.EntryKindPrefix"; }
  rocksdb::Slice Transform(const rocksdb::Slice& key) const override {
    return rocksdb::Slice(key.data(), insert_hint_prefix(std::string_view(key.data(), key.size())));
  }
  bool InDomain(const rocksdb::Slice& key) const override {
    return entry_kind_prefix(std::string_view(key.data(), key.size())) != 0;
  }
};

}  // namespace

// Called twice for every memtable insert: the name ends are found with
// memchr rather than byte by byte.
size_t entry_kind_prefix(std::string_view key) {
  const char* const begin = key.data();
  const char* const end = begin + key.size();
  const char* p = begin;
  for (int names = 0; names < 3; ++names) {
    const void* nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
    if (nul == nullptr) return 0;
    p = static_cast<const char*>(nul) + 1;
  }
  if (p == end) return 0;
  if (*p != '+') return static_cast<size_t>(p - begin) + 1;
  const void* nul = std::memchr(p + 1, '\0', static_cast<size_t>(end - p - 1));
  const size_t name_end = nul == nullptr ? key.size() : static_cast<size_t>(static_cast<const char*>(nul) - begin);
  return name_end + 4 <= key.size() ? name_end + 4 : 0;
}

namespace {

// The index entry kinds whose keys name the nodes of a stored tree.
bool tree_node_kind(std::string_view kind) {
  for (std::string_view k : {"!bc", "!bd", "!bl", "!bp", "!bt", "!vm"}) {
    if (kind == k) return true;
  }
  return false;
}

std::atomic<rocksdb::Env*> test_env{nullptr};

}  // namespace

void set_test_env(rocksdb::Env* env) { test_env.store(env); }

size_t insert_hint_prefix(std::string_view key) {
  const size_t kind_end = entry_kind_prefix(key);
  if (kind_end == 0) return kind_end;
  // A table's own entry: its marker right after the table name's end.
  if (key[kind_end - 1] == '!' && kind_end >= 2 && key[kind_end - 2] == '\0') return key.size();
  if (kind_end >= 4 && tree_node_kind(key.substr(kind_end - 3, 3))) return key.size();
  // A record with a text id: its first byte too, so that records rewritten
  // in turn (counters, positions) each keep their own position while ids
  // written in order still share theirs.
  constexpr std::string_view kTextId{"\0\0\0\x01", 4};
  if (key[kind_end - 1] == '*' && kind_end >= 2 && key[kind_end - 2] == '\0' && key.size() > kind_end + kTextId.size() &&
      key.substr(kind_end, kTextId.size()) == kTextId) {
    return kind_end + kTextId.size() + 1;
  }
  return kind_end;
}

size_t entry_kind_prefix_bytewise(std::string_view key) {
  size_t names = 0;
  size_t i = 0;
  for (; i < key.size() && names < 3; ++i) names += key[i] == '\0';
  if (names < 3 || i >= key.size()) return 0;
  if (key[i] != '+') return i + 1;
  for (++i; i < key.size() && key[i] != '\0'; ++i) {
  }
  return i + 4 <= key.size() ? i + 4 : 0;
}

// The flusher holds its own database handle and is stopped and joined by
// shutdown, so a datastore can be closed and reopened within one process.
struct RocksdbDatastore::Flusher {
  platform::PeriodicTask task;
};

EngineResult<std::unique_ptr<RocksdbDatastore>> RocksdbDatastore::open(const std::string& path, RocksdbOptions options) {
  rocksdb::Options opts;
  if (rocksdb::Env* env = test_env.load()) opts.env = env;
  opts.use_fsync = false;
  opts.create_if_missing = true;
  opts.create_missing_column_families = true;

  const int32_t threads = cnf::rocksdb_thread_count();
  info("Background thread count: " + std::to_string(threads));
  opts.IncreaseParallelism(threads);
  info("Maximum background jobs count: " + std::to_string(cnf::rocksdb_jobs_count()));
  opts.max_background_jobs = cnf::rocksdb_jobs_count();
  info("Maximum number of open files: " + std::to_string(cnf::rocksdb_max_open_files()));
  opts.max_open_files = cnf::rocksdb_max_open_files();
  info("Number of log files to keep: " + std::to_string(cnf::rocksdb_keep_log_file_num()));
  opts.keep_log_file_num = cnf::rocksdb_keep_log_file_num();
  info("Maximum write buffers: " + std::to_string(cnf::rocksdb_max_write_buffer_number()));
  opts.max_write_buffer_number = cnf::rocksdb_max_write_buffer_number();
  info("Write buffer size: " + std::to_string(cnf::rocksdb_write_buffer_size()));
  opts.write_buffer_size = cnf::rocksdb_write_buffer_size();
  info("Target file size for compaction: " + std::to_string(cnf::rocksdb_target_file_size_base()));
  opts.target_file_size_base = cnf::rocksdb_target_file_size_base();
  info("Target file size compaction multiplier: " + std::to_string(cnf::rocksdb_target_file_size_multiplier()));
  opts.target_file_size_multiplier = cnf::rocksdb_target_file_size_multiplier();
  info("Minimum write buffers to merge: " + std::to_string(cnf::rocksdb_min_write_buffer_number_to_merge()));
  opts.min_write_buffer_number_to_merge = cnf::rocksdb_min_write_buffer_number_to_merge();
  info("Number of files to trigger compaction: " + std::to_string(cnf::rocksdb_file_compaction_trigger()));
  opts.level0_file_num_compaction_trigger = cnf::rocksdb_file_compaction_trigger();
  info("Compaction readahead size: " + std::to_string(cnf::rocksdb_compaction_readahead_size()));
  opts.compaction_readahead_size = cnf::rocksdb_compaction_readahead_size();
  info("Maximum concurrent subcompactions: " + std::to_string(cnf::rocksdb_max_concurrent_subcompactions()));
  opts.max_subcompactions = cnf::rocksdb_max_concurrent_subcompactions();
  info("Use separate thread queues: " + flag(cnf::rocksdb_enable_pipelined_writes()));
  opts.enable_pipelined_write = cnf::rocksdb_enable_pipelined_writes();
  info("Enable separation of keys and values: " + flag(cnf::rocksdb_enable_blob_files()));
  opts.enable_blob_files = cnf::rocksdb_enable_blob_files();
  info("Minimum blob value size: " + std::to_string(cnf::rocksdb_min_blob_size()));
  opts.min_blob_size = cnf::rocksdb_min_blob_size();
  info("Target blob file size: " + std::to_string(cnf::rocksdb_blob_file_size()));
  opts.blob_file_size = cnf::rocksdb_blob_file_size();
  if (const auto& blob = cnf::rocksdb_blob_compression_type()) {
    info("Blob compression type: " + *blob);
    auto c = cnf::parse_blob_compression(*blob);
    if (!c) return fail(rocksdb_ds_error(c.error()));
    opts.blob_compression_type = compression_of(*c);
  }
  info("Enable blob garbage collection: " + flag(cnf::rocksdb_enable_blob_gc()));
  opts.enable_blob_garbage_collection = cnf::rocksdb_enable_blob_gc();
  info("Blob GC age cutoff: " + decimal(cnf::rocksdb_blob_gc_age_cutoff()));
  opts.blob_garbage_collection_age_cutoff = cnf::rocksdb_blob_gc_age_cutoff();
  info("Blob GC force threshold: " + decimal(cnf::rocksdb_blob_gc_force_threshold()));
  opts.blob_garbage_collection_force_threshold = cnf::rocksdb_blob_gc_force_threshold();
  info("Blob compaction readahead size: " + std::to_string(cnf::rocksdb_blob_compaction_readahead_size()));
  opts.blob_compaction_readahead_size = cnf::rocksdb_blob_compaction_readahead_size();
  info("Write-ahead-log file size limit: " + std::to_string(cnf::rocksdb_wal_size_limit()) + "MB");
  opts.WAL_size_limit_MB = cnf::rocksdb_wal_size_limit();

  opts.allow_concurrent_memtable_write = true;
  info("Allow concurrent memtable writes: true");
  opts.avoid_unnecessary_blocking_io = true;
  info("Avoid unnecessary blocking IO: true");
  opts.enable_write_thread_adaptive_yield = true;
  info("Allow adaptive write thread yielding: true");
  // Most keys a write reads (existence checks, commit conflict checks) are
  // new; a whole-key filter per memtable answers those without a skip-list
  // search in each live and immutable memtable.
  opts.memtable_prefix_bloom_size_ratio = 0.02;
  opts.memtable_whole_key_filtering = true;
  info("Memtable whole-key filter: 0.02 of the write buffer");
  opts.memtable_insert_with_hint_prefix_extractor = std::make_shared<EntryKindPrefix>();
  info("Memtable insert hints: one per kind of entry");

  info("Wait for disk sync acknowledgement: " + flag(cnf::rocksdb_sync_data()));
  info("Block cache size: " + std::to_string(cnf::rocksdb_block_cache_size()));

  // One cache bounds data blocks, blob values and rows together.
  std::shared_ptr<rocksdb::Cache> cache = rocksdb::NewLRUCache(cnf::rocksdb_block_cache_size());
  rocksdb::BlockBasedTableOptions table;
  table.pin_l0_filter_and_index_blocks_in_cache = true;
  table.pin_top_level_index_and_filter = true;
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10, false));
  table.block_size = cnf::rocksdb_block_size();
  table.block_cache = cache;
  opts.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  opts.blob_cache = cache;
  opts.row_cache = cache;

  info("Enable memory-mapped reads: " + flag(cnf::rocksdb_enable_memory_mapped_reads()));
  opts.allow_mmap_reads = cnf::rocksdb_enable_memory_mapped_reads();
  info("Enable memory-mapped writes: " + flag(cnf::rocksdb_enable_memory_mapped_writes()));
  opts.allow_mmap_writes = cnf::rocksdb_enable_memory_mapped_writes();

  info("Setting delete compaction factory: " + std::to_string(cnf::rocksdb_deletion_factory_window_size()) + " / " +
       std::to_string(cnf::rocksdb_deletion_factory_delete_count()) + " (" +
       decimal(cnf::rocksdb_deletion_factory_ratio()) + ")");
  opts.table_properties_collector_factories.emplace_back(rocksdb::NewCompactOnDeletionCollectorFactory(
      cnf::rocksdb_deletion_factory_window_size(), cnf::rocksdb_deletion_factory_delete_count(),
      cnf::rocksdb_deletion_factory_ratio()));

  info("Setting compaction style: " + cnf::rocksdb_compaction_style());
  opts.compaction_style = cnf::is_universal_compaction(cnf::rocksdb_compaction_style())
                              ? rocksdb::kCompactionStyleUniversal
                              : rocksdb::kCompactionStyleLevel;

  if (const auto& sst = cnf::rocksdb_compression_type()) {
    info("Setting uniform SST compression: " + *sst);
    auto c = cnf::parse_sst_compression(*sst);
    if (!c) return fail(rocksdb_ds_error(c.error()));
    opts.compression = compression_of(*c);
  } else {
    opts.compression_per_level = {rocksdb::kNoCompression, rocksdb::kNoCompression, rocksdb::kSnappyCompression,
                                  rocksdb::kSnappyCompression, rocksdb::kSnappyCompression};
  }

  info("Setting storage engine log level: " + cnf::rocksdb_storage_log_level());
  auto level = cnf::parse_storage_log_level(cnf::rocksdb_storage_log_level());
  if (!level) return fail(rocksdb_ds_error(level.error()));
  opts.info_log_level = log_level_of(*level);

  std::unique_ptr<RocksdbDatastore> store(new RocksdbDatastore());
  store->options_ = options;
  if (options.read_only) {
    // Nothing is written: no space to guard, no log to flush.
    QLR_TRY_VOID(store->open_read_only(path, opts));
    return store;
  }
  if (uint64_t limit = cnf::rocksdb_sst_max_allowed_space_usage(); limit > 0) {
    store->space_monitor_ = QLR_TRY(DiskSpaceMonitor::create(limit, opts));
  }

  const bool background = cnf::rocksdb_background_flush();
  const uint64_t interval = cnf::rocksdb_background_flush_interval();
  if (background) {
    info("Background write-ahead-log flushing: enabled every " + std::to_string(interval) + "ms");
  } else {
    info("Background write-ahead-log flushing: disabled");
  }
  opts.manual_wal_flush = background;

  std::error_code ec;
  if (options.make_parents)
    std::filesystem::create_directories(path, ec);
  else
    std::filesystem::create_directory(path, ec);
  opts.info_log = open_info_log(path, opts);
  // Commit validation locks one bucket per written key; the library's
  // default of a million buckets costs ~40 MiB and their set-up at every
  // opening, far more than the writers of one process ever contend for.
  rocksdb::OptimisticTransactionDBOptions occ;
  occ.occ_lock_buckets = kCommitLockBuckets;
  std::vector<rocksdb::ColumnFamilyDescriptor> families{
      rocksdb::ColumnFamilyDescriptor(rocksdb::kDefaultColumnFamilyName, rocksdb::ColumnFamilyOptions(opts))};
  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  rocksdb::OptimisticTransactionDB* raw = nullptr;
  rocksdb::Status status =
      rocksdb::OptimisticTransactionDB::Open(rocksdb::DBOptions(opts), occ, path, families, &handles, &raw);
  if (!status.ok()) return fail(from_rocksdb(status));
  // The database keeps its own handle of the default family.
  for (rocksdb::ColumnFamilyHandle* handle : handles) delete handle;
  store->database_.reset(raw);
  store->commit_order_ = make_commit_order();

  if (background) {
    platform::PeriodicTask::Options po;
    po.name = "rocksdb-wal-flush";
    po.period = std::chrono::milliseconds(interval);
    std::shared_ptr<rocksdb::OptimisticTransactionDB> db = store->database_;
    auto task = platform::PeriodicTask::start(std::move(po), [db] {
      rocksdb::Status s = db->FlushWAL(cnf::rocksdb_sync_data());
      if (!s.ok()) QLR_EVENT(Level::error, kTraceRocksdbModule, "Failed to flush WAL: " + s.ToString());
    });
    if (!task) return fail(EngineError::make(ErrorCode::Ds, "failed to spawn thread"));
    store->flusher_ = std::make_unique<Flusher>(Flusher{std::move(*task)});
  }
  return store;
}

EngineResult<void> RocksdbDatastore::open_read_only(const std::string& path, const rocksdb::Options& options) {
  rocksdb::DBOptions opts(options);
  opts.create_if_missing = false;
  // On a read-only instance the library's row cache answers a key it has
  // served once as missing from then on.
  opts.row_cache = nullptr;
  opts.info_log = silent_info_log(opts);
  std::vector<rocksdb::ColumnFamilyDescriptor> families{
      rocksdb::ColumnFamilyDescriptor(rocksdb::kDefaultColumnFamilyName, rocksdb::ColumnFamilyOptions(options))};
  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  rocksdb::DB* raw = nullptr;
  rocksdb::Status status = rocksdb::DB::OpenForReadOnly(opts, path, families, &handles, &raw);
  if (!status.ok()) return fail(from_rocksdb(status));
  for (rocksdb::ColumnFamilyHandle* handle : handles) delete handle;
  read_only_.reset(raw);
  // The library's read-only open takes no lock. Taken once the database is
  // known to be there, so that a folder without one gains no LOCK file: a
  // read lock, which a writer's lock meets in any process, on an open file
  // description of its own, so that neither a lock this process already
  // holds there the same way nor the close of another descriptor of the file
  // ends it. Failures read as the library's own.
  const std::string lock_file = path + "/LOCK";
  auto failed = [&](const char* what, int err) {
    return fail(from_rocksdb(rocksdb::Status::IOError(what, lock_file + ": " + std::strerror(err))));
  };
  // On read-only media the file cannot be made, and nobody can make it
  // through this mount: a missing one has no holder.
  struct statvfs sv {};
  const bool read_only_media = ::statvfs(path.c_str(), &sv) == 0 && (sv.f_flag & ST_RDONLY) != 0;
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | (read_only_media ? 0 : O_CREAT), 0644);
  if (fd < 0 && errno == ENOENT && read_only_media) return {};
  if (fd < 0) return failed("While open a file for lock", errno);
  struct flock lk {};
  lk.l_type = F_RDLCK;
  lk.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lk) != 0) {
    const int err = errno;
    ::close(fd);
    return failed("While lock file", err);
  }
  read_lock_fd_ = fd;
  return {};
}

RocksdbDatastore::~RocksdbDatastore() {
  if (flusher_) {
    flusher_->task.request_stop();
    (void)flusher_->task.join();
  }
  if (read_lock_fd_ >= 0) {
    read_only_.reset();
    ::close(read_lock_fd_);
  }
}

bool RocksdbDatastore::background_flush_running() const { return flusher_ && flusher_->task.joinable(); }

EngineResult<std::unique_ptr<RocksdbTransaction>> RocksdbDatastore::transaction(bool write, bool /*lock*/,
                                                                              std::optional<bool> sync,
                                                                              dbs::Shortcuts shortcuts) {
  if (read_only_) {
    return std::make_unique<RocksdbTransaction>(read_only_, write,
                                                RocksdbTransactionOptions{options_.perf_counted, shortcuts});
  }
  return std::make_unique<RocksdbTransaction>(database_, write, space_monitor_, sync, commit_order_,
                                              RocksdbTransactionOptions{options_.perf_counted, shortcuts});
}

void RocksdbDatastore::shutdown() {
  if (flusher_) {
    flusher_->task.request_stop();
    (void)flusher_->task.join();
    flusher_.reset();
  }
  if (!database_) return;
  rocksdb::FlushOptions fo;
  fo.wait = true;
  rocksdb::Status s = database_->FlushWAL(true);
  if (!s.ok())
    QLR_EVENT(Level::error, kTraceRocksdbModule, "An error occured flushing the WAL buffer to disk: " + s.ToString());
  s = database_->Flush(fo);
  if (!s.ok())
    QLR_EVENT(Level::error, kTraceRocksdbModule, "An error occured flushing memtables to SST files: " + s.ToString());
}

}  // namespace qlr::engine::kvs
