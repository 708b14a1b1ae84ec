/*
 * Holds the engine-wide settings and the two machine facts, processor count and total memory, from
 * which other defaults are computed. Each accessor computes its value on first call and returns
 * the same one afterwards, so an environment variable must be set before the first use of its
 * accessor. Some initialisers call another accessor; such calls must never form a cycle, because
 * re-entering a static's initialiser is undefined.
 */
#include "engine/cnf/settings.h"

#include <unistd.h>

#include <thread>

#include "engine/cnf/setting_parse.h"
#include "engine/cnf/setting_read.h"

namespace qlr::engine::cnf {

// Each accessor keeps its value in a function-local static: initialised
// once, on first use, with other first users waiting (C++ guarantees it).
#define QLR_SETTING(type, fn, expr) \
  type fn() {                       \
    static const type value = expr; \
    return value;                   \
  }

// The numeric settings here take plain digits without units, and their readers apply no bounds
// beyond the range of the type, so 0 is passed on to callers.
QLR_SETTING(uint64_t, datastore_cache_size, read_u64("VELDRIN_DATASTORE_CACHE_SIZE", 1000))
QLR_SETTING(uint64_t, transaction_cache_size, read_u64("VELDRIN_TRANSACTION_CACHE_SIZE", 10000))
QLR_SETTING(uint64_t, max_concurrent_tasks, read_u64("VELDRIN_MAX_CONCURRENT_TASKS", 64))
QLR_SETTING(uint32_t, max_computation_depth, read_u32("VELDRIN_MAX_COMPUTATION_DEPTH", 120))
QLR_SETTING(uint64_t, idiom_recursion_limit, read_u64("VELDRIN_IDIOM_RECURSION_LIMIT", 256))
QLR_SETTING(uint32_t, max_query_parsing_depth, read_u32("VELDRIN_MAX_QUERY_PARSING_DEPTH", 20))
QLR_SETTING(uint32_t, max_object_parsing_depth, read_u32("VELDRIN_MAX_OBJECT_PARSING_DEPTH", 100))
QLR_SETTING(uint64_t, generation_allocation_limit, [] {
  // The variable is an exponent: the default 20 gives 1048576 and "0" gives 1. The lambda is a
  // macro argument, so any comma in it has to stay inside parentheses.
  uint32_t n = read_u32("VELDRIN_GENERATION_ALLOCATION_LIMIT", 20);
  // 2^64 does not fit: such an exponent keeps the default rather than wrap.
  return n < 64 ? uint64_t{1} << n : uint64_t{1} << 20;
}())
QLR_SETTING(uint64_t, regex_cache_size, read_u64("VELDRIN_REGEX_CACHE_SIZE", 1000))
QLR_SETTING(uint64_t, regex_size_limit, read_u64("VELDRIN_REGEX_SIZE_LIMIT", 10485760))
QLR_SETTING(uint32_t, normal_fetch_size, read_u32("VELDRIN_NORMAL_FETCH_SIZE", 500))
QLR_SETTING(uint32_t, count_batch_size, read_u32("VELDRIN_COUNT_BATCH_SIZE", 10000))
QLR_SETTING(uint32_t, export_batch_size, read_u32("VELDRIN_EXPORT_BATCH_SIZE", 1000))
QLR_SETTING(uint32_t, indexing_batch_size, read_u32("VELDRIN_INDEXING_BATCH_SIZE", 250))
QLR_SETTING(uint64_t, external_sorting_buffer_limit, read_u64("VELDRIN_EXTERNAL_SORTING_BUFFER_LIMIT", 50000))
QLR_SETTING(uint32_t, max_order_limit_priority_queue_size,
            read_u32("VELDRIN_MAX_ORDER_LIMIT_PRIORITY_QUEUE_SIZE", 1000))
QLR_SETTING(uint64_t, migration_table_probe_count, read_u64("VELDRIN_MIGRATION_TABLE_PROBE_COUNT", 1024))
QLR_SETTING(bool, skip_import_success_results, read_presence_flag("VELDRIN_SKIP_IMPORT_SUCCESS_RESULTS"))
QLR_SETTING(bool, insecure_forward_access_errors, read_strict_flag("VELDRIN_INSECURE_FORWARD_ACCESS_ERRORS"))

const std::vector<std::string>& file_allowlist() {
  // Written out because the macro above returns by value and would copy the vector on every call.
  // The paths are resolved during the first call and not again.
  static const std::vector<std::string> value = [] {
    auto t = read_setting("VELDRIN_FILE_ALLOWLIST");
    return t ? parse_path_list(*t) : std::vector<std::string>{};
  }();
  return value;
}

// The segment size and the value threshold take digits only, while the cache size also accepts
// units. VELDRIN_SYNC_DATA is the same variable that rocksdb_sync_data reads, so it sets both.
QLR_SETTING(uint64_t, veldrinkv_max_segment_size, read_u64("VELDRIN_VELDRINKV_MAX_SEGMENT_SIZE", 536870912))
QLR_SETTING(uint64_t, veldrinkv_max_value_threshold, read_u64("VELDRIN_VELDRINKV_MAX_VALUE_THRESHOLD", 64))
QLR_SETTING(uint64_t, veldrinkv_max_value_cache_size,
            read_byte_size("VELDRIN_VELDRINKV_MAX_VALUE_CACHE_SIZE", memory_share_default(total_memory())))
QLR_SETTING(bool, veldrinkv_sync_data, read_strict_flag("VELDRIN_SYNC_DATA"))

QLR_SETTING(uint64_t, processor_count, [] {
  // hardware_concurrency may return 0 when the count is unknown; 1 keeps the thread and job
  // defaults derived from it above zero.
  unsigned n = std::thread::hardware_concurrency();
  return uint64_t{n == 0 ? 1u : n};
}())

QLR_SETTING(uint64_t, total_memory, [] {
  // sysconf returns -1 on failure, so both values are checked before the casts to unsigned. For
  // example, 4194304 pages of 4096 bytes make 16 GiB. A result of 0 means unknown and leads to the
  // smallest memory-based defaults.
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : uint64_t{0};
}())

#undef QLR_SETTING

}  // namespace qlr::engine::cnf
