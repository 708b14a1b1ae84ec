// Settings of the RocksDB storage backend (VELDRIN_ROCKSDB_* and
// VELDRIN_SYNC_DATA), read once on first use like every engine setting.
// Memory-tiered defaults use the machine's total memory at that moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace qlr::engine::cnf {

[[nodiscard]] int32_t rocksdb_thread_count();                 // processors
[[nodiscard]] int32_t rocksdb_jobs_count();                   // 2 x processors
[[nodiscard]] int32_t rocksdb_max_open_files();               // 1024
[[nodiscard]] uint64_t rocksdb_keep_log_file_num();           // 10
[[nodiscard]] const std::string& rocksdb_storage_log_level(); // "warn"
[[nodiscard]] bool rocksdb_enable_memory_mapped_reads();      // strict, false
[[nodiscard]] bool rocksdb_enable_memory_mapped_writes();     // strict, false
[[nodiscard]] uint64_t rocksdb_sst_max_allowed_space_usage(); // size, 0
[[nodiscard]] uint64_t rocksdb_write_buffer_size();           // size, by memory
[[nodiscard]] int32_t rocksdb_max_write_buffer_number();      // by memory
[[nodiscard]] int32_t rocksdb_min_write_buffer_number_to_merge();  // 2
[[nodiscard]] bool rocksdb_enable_pipelined_writes();         // parsed, true
[[nodiscard]] uint64_t rocksdb_wal_size_limit();              // 0 (MB)
[[nodiscard]] bool rocksdb_sync_data();                       // VELDRIN_SYNC_DATA, strict
[[nodiscard]] bool rocksdb_background_flush();                // strict, false
[[nodiscard]] uint64_t rocksdb_background_flush_interval();   // 200 ms
[[nodiscard]] const std::string& rocksdb_compaction_style();  // "level"
[[nodiscard]] int32_t rocksdb_file_compaction_trigger();      // 4
[[nodiscard]] uint64_t rocksdb_target_file_size_base();       // size, 64 MiB
[[nodiscard]] int32_t rocksdb_target_file_size_multiplier();  // 2
[[nodiscard]] uint64_t rocksdb_compaction_readahead_size();   // size, by memory
[[nodiscard]] uint32_t rocksdb_max_concurrent_subcompactions();  // 4
[[nodiscard]] uint64_t rocksdb_deletion_factory_window_size();   // 1000
[[nodiscard]] uint64_t rocksdb_deletion_factory_delete_count();  // 50
[[nodiscard]] double rocksdb_deletion_factory_ratio();           // 0.5
[[nodiscard]] const std::optional<std::string>& rocksdb_compression_type();
[[nodiscard]] uint64_t rocksdb_block_size();                  // 65536, no unit
[[nodiscard]] uint64_t rocksdb_block_cache_size();            // size, memory share
[[nodiscard]] bool rocksdb_enable_blob_files();               // parsed, true
[[nodiscard]] uint64_t rocksdb_min_blob_size();               // size, 4096
[[nodiscard]] uint64_t rocksdb_blob_file_size();              // size, 256 MiB
[[nodiscard]] const std::optional<std::string>& rocksdb_blob_compression_type();
[[nodiscard]] bool rocksdb_enable_blob_gc();                  // strict, false
[[nodiscard]] double rocksdb_blob_gc_age_cutoff();            // 0.25
[[nodiscard]] double rocksdb_blob_gc_force_threshold();       // 1.0
[[nodiscard]] uint64_t rocksdb_blob_compaction_readahead_size();  // size, 0

// Memory tiers of the defaults (memory in bytes).
[[nodiscard]] uint64_t write_buffer_size_for(uint64_t memory);
[[nodiscard]] int32_t max_write_buffer_number_for(uint64_t memory);
[[nodiscard]] uint64_t compaction_readahead_size_for(uint64_t memory);

// The texts the backend accepts.
enum class Compression : uint8_t { None, Snappy, Lz4, Zstd };
enum class StorageLogLevel : uint8_t { Debug, Info, Warn, Error, Fatal };
// Lower-cased; "none", "snappy", "lz4". Else "Invalid SST compression type: " + text.
[[nodiscard]] Result<Compression, std::string> parse_sst_compression(const std::string& text);
// Unchanged case; "none", "snappy", "lz4", "zstd". Else "Invalid compression type: " + text.
[[nodiscard]] Result<Compression, std::string> parse_blob_compression(const std::string& text);
// Lower-cased; else "Invalid storage engine log level specified: " + text.
[[nodiscard]] Result<StorageLogLevel, std::string> parse_storage_log_level(const std::string& text);
// "universal" in any case; every other text means level compaction.
[[nodiscard]] bool is_universal_compaction(const std::string& text);

}  // namespace qlr::engine::cnf
