/*
 * Resolves the storage backend's tuning values from the environment and turns a few of their texts
 * into enums. Each accessor made by the two macros runs its read expression on the first call and
 * returns that stored result from then on. Defaults that depend on the machine come from
 * processor_count and total_memory, the latter passed through the tier functions or
 * memory_share_default. The text parsers are not called by the accessors: those hand out the raw
 * text, so a wrong compression or log level name shows up only when a caller parses it.
 */
#include "engine/cnf/rocksdb_settings.h"

#include <cctype>

#include "engine/cnf/setting_parse.h"
#include "engine/cnf/setting_read.h"
#include "engine/cnf/settings.h"

namespace qlr::engine::cnf {

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 0x7F.
std::string ascii_lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Processor counts are 64-bit while these settings are int32_t; a count above INT32_MAX stops at
// that limit instead of turning negative in the cast.
int32_t clamp_i32(uint64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

// Lower bounds are inclusive: exactly 1 GiB gives 64 MiB and exactly 16 GiB gives 128 MiB. A
// memory of 0, which total_memory returns when the size cannot be read, falls into the smallest
// tier.
uint64_t write_buffer_size_for(uint64_t memory) {
  if (memory < kGiB) return 32 * kMiB;
  if (memory < 16 * kGiB) return 64 * kMiB;
  return 128 * kMiB;
}

// Grows separately from the buffer size, so the two defaults multiply: at 16 GiB it is 8 buffers
// of 128 MiB, 1 GiB together, and at 64 GiB it is 32 of them, 4 GiB. Overriding one variable
// leaves the other's default as it was.
int32_t max_write_buffer_number_for(uint64_t memory) {
  if (memory < 4 * kGiB) return 2;
  if (memory < 16 * kGiB) return 4;
  if (memory < 64 * kGiB) return 8;
  return 32;
}

// A machine with 8 GiB gets 8 MiB; the steps are at 4 and 16 GiB.
uint64_t compaction_readahead_size_for(uint64_t memory) {
  if (memory < 4 * kGiB) return 4 * kMiB;
  if (memory < 16 * kGiB) return 8 * kMiB;
  return 16 * kMiB;
}

// Defines an accessor that returns a small value by copy. The static's initialiser runs once even
// when several threads make the first call together. Commas in expr must stay inside parentheses,
// or the preprocessor takes them as further macro arguments.
#define QLR_SETTING(type, fn, expr) \
  type fn() {                       \
    static const type value = expr; \
    return value;                   \
  }
// Same scheme for strings and optional strings, returned by reference to avoid a copy on each
// call; the reference stays valid because the static outlives the call.
#define QLR_SETTING_REF(type, fn, expr) \
  const type& fn() {                    \
    static const type value = expr;     \
    return value;                       \
  }

// With 8 processors the defaults are 8 threads and 16 jobs. Fallback arguments are evaluated
// before the read, so the machine is queried even when the variable is set. The reader decides the
// accepted text: read_byte_size takes "64m", while read_u64 takes digits only, so "64k" for the
// block size leaves 65536. Parsed numbers get no further range check here; a signed setting given
// "-1" returns -1.
QLR_SETTING(int32_t, rocksdb_thread_count, read_i32("VELDRIN_ROCKSDB_THREAD_COUNT", clamp_i32(processor_count())))
QLR_SETTING(int32_t, rocksdb_jobs_count, read_i32("VELDRIN_ROCKSDB_JOBS_COUNT", clamp_i32(2 * processor_count())))
QLR_SETTING(int32_t, rocksdb_max_open_files, read_i32("VELDRIN_ROCKSDB_MAX_OPEN_FILES", 1024))
QLR_SETTING(uint64_t, rocksdb_keep_log_file_num, read_u64("VELDRIN_ROCKSDB_KEEP_LOG_FILE_NUM", 10))
QLR_SETTING_REF(std::string, rocksdb_storage_log_level, read_text("VELDRIN_ROCKSDB_STORAGE_LOG_LEVEL", "warn"))
QLR_SETTING(bool, rocksdb_enable_memory_mapped_reads, read_strict_flag("VELDRIN_ROCKSDB_ENABLE_MEMORY_MAPPED_READS"))
QLR_SETTING(bool, rocksdb_enable_memory_mapped_writes,
            read_strict_flag("VELDRIN_ROCKSDB_ENABLE_MEMORY_MAPPED_WRITES"))
QLR_SETTING(uint64_t, rocksdb_sst_max_allowed_space_usage,
            read_byte_size("VELDRIN_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", 0))
QLR_SETTING(uint64_t, rocksdb_write_buffer_size,
            read_byte_size("VELDRIN_ROCKSDB_WRITE_BUFFER_SIZE", write_buffer_size_for(total_memory())))
QLR_SETTING(int32_t, rocksdb_max_write_buffer_number,
            read_i32("VELDRIN_ROCKSDB_MAX_WRITE_BUFFER_NUMBER", max_write_buffer_number_for(total_memory())))
QLR_SETTING(int32_t, rocksdb_min_write_buffer_number_to_merge,
            read_i32("VELDRIN_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE", 2))
QLR_SETTING(bool, rocksdb_enable_pipelined_writes, read_parsed_flag("VELDRIN_ROCKSDB_ENABLE_PIPELINED_WRITES"))
QLR_SETTING(uint64_t, rocksdb_wal_size_limit, read_u64("VELDRIN_ROCKSDB_WAL_SIZE_LIMIT", 0))
QLR_SETTING(bool, rocksdb_sync_data, read_strict_flag("VELDRIN_SYNC_DATA"))
QLR_SETTING(bool, rocksdb_background_flush, read_strict_flag("VELDRIN_ROCKSDB_BACKGROUND_FLUSH"))
QLR_SETTING(uint64_t, rocksdb_background_flush_interval, read_u64("VELDRIN_ROCKSDB_BACKGROUND_FLUSH_INTERVAL", 200))
QLR_SETTING_REF(std::string, rocksdb_compaction_style, read_text("VELDRIN_ROCKSDB_COMPACTION_STYLE", "level"))
QLR_SETTING(int32_t, rocksdb_file_compaction_trigger, read_i32("VELDRIN_ROCKSDB_FILE_COMPACTION_TRIGGER", 4))
QLR_SETTING(uint64_t, rocksdb_target_file_size_base,
            read_byte_size("VELDRIN_ROCKSDB_TARGET_FILE_SIZE_BASE", 64 * kMiB))
QLR_SETTING(int32_t, rocksdb_target_file_size_multiplier, read_i32("VELDRIN_ROCKSDB_TARGET_FILE_SIZE_MULTIPLIER", 2))
QLR_SETTING(uint64_t, rocksdb_compaction_readahead_size,
            read_byte_size("VELDRIN_ROCKSDB_COMPACTION_READAHEAD_SIZE", compaction_readahead_size_for(total_memory())))
QLR_SETTING(uint32_t, rocksdb_max_concurrent_subcompactions,
            read_u32("VELDRIN_ROCKSDB_MAX_CONCURRENT_SUBCOMPACTIONS", 4))
QLR_SETTING(uint64_t, rocksdb_deletion_factory_window_size,
            read_u64("VELDRIN_ROCKSDB_DELETION_FACTORY_WINDOW_SIZE", 1000))
QLR_SETTING(uint64_t, rocksdb_deletion_factory_delete_count,
            read_u64("VELDRIN_ROCKSDB_DELETION_FACTORY_DELETE_COUNT", 50))
QLR_SETTING(double, rocksdb_deletion_factory_ratio, read_f64("VELDRIN_ROCKSDB_DELETION_FACTORY_RATIO", 0.5))
QLR_SETTING_REF(std::optional<std::string>, rocksdb_compression_type, read_setting("VELDRIN_ROCKSDB_COMPRESSION_TYPE"))
QLR_SETTING(uint64_t, rocksdb_block_size, read_u64("VELDRIN_ROCKSDB_BLOCK_SIZE", 65536))
QLR_SETTING(uint64_t, rocksdb_block_cache_size,
            read_byte_size("VELDRIN_ROCKSDB_BLOCK_CACHE_SIZE", memory_share_default(total_memory())))
QLR_SETTING(bool, rocksdb_enable_blob_files, read_parsed_flag("VELDRIN_ROCKSDB_ENABLE_BLOB_FILES"))
QLR_SETTING(uint64_t, rocksdb_min_blob_size, read_byte_size("VELDRIN_ROCKSDB_MIN_BLOB_SIZE", 4096))
QLR_SETTING(uint64_t, rocksdb_blob_file_size, read_byte_size("VELDRIN_ROCKSDB_BLOB_FILE_SIZE", 256 * kMiB))
QLR_SETTING_REF(std::optional<std::string>, rocksdb_blob_compression_type,
                read_setting("VELDRIN_ROCKSDB_BLOB_COMPRESSION_TYPE"))
QLR_SETTING(bool, rocksdb_enable_blob_gc, read_strict_flag("VELDRIN_ROCKSDB_ENABLE_BLOB_GC"))
QLR_SETTING(double, rocksdb_blob_gc_age_cutoff, read_f64("VELDRIN_ROCKSDB_BLOB_GC_AGE_CUTOFF", 0.25))
QLR_SETTING(double, rocksdb_blob_gc_force_threshold, read_f64("VELDRIN_ROCKSDB_BLOB_GC_FORCE_THRESHOLD", 1.0))
QLR_SETTING(uint64_t, rocksdb_blob_compaction_readahead_size,
            read_byte_size("VELDRIN_ROCKSDB_BLOB_COMPACTION_READAHEAD_SIZE", 0))

#undef QLR_SETTING
#undef QLR_SETTING_REF

Result<Compression, std::string> parse_sst_compression(const std::string& text) {
  // Matching uses a lower-cased copy, so "LZ4" is accepted, while the error quotes the text as the
  // user wrote it.
  std::string t = ascii_lower(text);
  if (t == "none") return Compression::None;
  if (t == "snappy") return Compression::Snappy;
  if (t == "lz4") return Compression::Lz4;
  return fail("Invalid SST compression type: " + text);
}

Result<Compression, std::string> parse_blob_compression(const std::string& text) {
  // Compared as written, unlike the SST parser: "LZ4" is refused here. Zstd is reachable only
  // through this function.
  if (text == "none") return Compression::None;
  if (text == "snappy") return Compression::Snappy;
  if (text == "lz4") return Compression::Lz4;
  if (text == "zstd") return Compression::Zstd;
  return fail("Invalid compression type: " + text);
}

Result<StorageLogLevel, std::string> parse_storage_log_level(const std::string& text) {
  // Whole names only: "WARN" matches after lower-casing, but "warning" is an error.
  std::string t = ascii_lower(text);
  if (t == "debug") return StorageLogLevel::Debug;
  if (t == "info") return StorageLogLevel::Info;
  if (t == "warn") return StorageLogLevel::Warn;
  if (t == "error") return StorageLogLevel::Error;
  if (t == "fatal") return StorageLogLevel::Fatal;
  return fail("Invalid storage engine log level specified: " + text);
}

// There is no error result, so a misspelt style reads the same as "level".
bool is_universal_compaction(const std::string& text) { return ascii_lower(text) == "universal"; }

}  // namespace qlr::engine::cnf
