// The engine's process-wide settings, each read once from its VELDRIN_
// variable on first use (thread-safe), parsed by the rule of its type and
// replaced by its default when absent or unparsable. Later changes to the
// environment have no effect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlr::engine::cnf {

// General engine settings.
[[nodiscard]] uint64_t datastore_cache_size();          // VELDRIN_DATASTORE_CACHE_SIZE, 1000
[[nodiscard]] uint64_t transaction_cache_size();        // VELDRIN_TRANSACTION_CACHE_SIZE, 10000
[[nodiscard]] uint64_t max_concurrent_tasks();          // VELDRIN_MAX_CONCURRENT_TASKS, 64
[[nodiscard]] uint32_t max_computation_depth();         // VELDRIN_MAX_COMPUTATION_DEPTH, 120
[[nodiscard]] uint64_t idiom_recursion_limit();         // VELDRIN_IDIOM_RECURSION_LIMIT, 256
[[nodiscard]] uint32_t max_query_parsing_depth();       // VELDRIN_MAX_QUERY_PARSING_DEPTH, 20
[[nodiscard]] uint32_t max_object_parsing_depth();      // VELDRIN_MAX_OBJECT_PARSING_DEPTH, 100
// VELDRIN_GENERATION_ALLOCATION_LIMIT holds an exponent n (default 20); the
// limit is 2^n. Exponents of 64 or more keep the default.
[[nodiscard]] uint64_t generation_allocation_limit();
[[nodiscard]] uint64_t regex_cache_size();              // VELDRIN_REGEX_CACHE_SIZE, 1000
[[nodiscard]] uint64_t regex_size_limit();              // VELDRIN_REGEX_SIZE_LIMIT, 10485760
[[nodiscard]] uint32_t normal_fetch_size();             // VELDRIN_NORMAL_FETCH_SIZE, 500
[[nodiscard]] uint32_t count_batch_size();              // VELDRIN_COUNT_BATCH_SIZE, 10000
[[nodiscard]] uint32_t export_batch_size();             // VELDRIN_EXPORT_BATCH_SIZE, 1000
[[nodiscard]] uint32_t indexing_batch_size();           // VELDRIN_INDEXING_BATCH_SIZE, 250
[[nodiscard]] uint64_t external_sorting_buffer_limit(); // VELDRIN_EXTERNAL_SORTING_BUFFER_LIMIT, 50000
[[nodiscard]] uint32_t max_order_limit_priority_queue_size();  // VELDRIN_MAX_ORDER_LIMIT_PRIORITY_QUEUE_SIZE, 1000
[[nodiscard]] uint64_t migration_table_probe_count();   // VELDRIN_MIGRATION_TABLE_PROBE_COUNT, 1024
// True whenever the variable is set, whatever its text.
[[nodiscard]] bool skip_import_success_results();       // VELDRIN_SKIP_IMPORT_SUCCESS_RESULTS
[[nodiscard]] bool insecure_forward_access_errors();    // VELDRIN_INSECURE_FORWARD_ACCESS_ERRORS, strict
// Canonical paths; empty means every path is allowed.
[[nodiscard]] const std::vector<std::string>& file_allowlist();  // VELDRIN_FILE_ALLOWLIST

// Log-structured storage backend.
[[nodiscard]] uint64_t veldrinkv_max_segment_size();     // VELDRIN_VELDRINKV_MAX_SEGMENT_SIZE, 512 MiB
[[nodiscard]] uint64_t veldrinkv_max_value_threshold();  // VELDRIN_VELDRINKV_MAX_VALUE_THRESHOLD, 64
[[nodiscard]] uint64_t veldrinkv_max_value_cache_size(); // VELDRIN_VELDRINKV_MAX_VALUE_CACHE_SIZE, size
[[nodiscard]] bool veldrinkv_sync_data();                // VELDRIN_SYNC_DATA, strict

// Facts of the machine, taken once.
[[nodiscard]] uint64_t processor_count();
[[nodiscard]] uint64_t total_memory();

}  // namespace qlr::engine::cnf
