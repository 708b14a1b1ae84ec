// The store's maintenance helpers, shared by the counters, the disk-size
// measure, journal compaction and verification: row counts, pages of 128
// rows in record-id order, integer fields of result rows, record ids read
// back from rows, and the size of the store's folder.
//
// None takes a lock; their callers hold the store's write lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/thing.h"
#include "platform/json.h"
#include "ports/maintenance_records.h"
#include "ports/port_error.h"
#include "store/query_runner.h"

namespace qlr::store {

class MemoryStore;

// Rows per maintenance page.
inline constexpr std::size_t kMaintenancePage = 128;

// "SELECT count() AS count FROM <table> WHERE <condition> GROUP ALL;": the
// count, 0 when nothing matches. Table and condition are fixed texts of the
// program; values go in `binds`.
[[nodiscard]] ports::Result<std::uint64_t> count_rows(const MemoryStore& store, std::string_view table,
                                                      std::string_view condition, std::optional<BindList> binds);

// The next (at most) 128 rows of `table` after `after`, in ascending id order.
[[nodiscard]] ports::Result<std::vector<json::Value>> maintenance_page(
    const MemoryStore& store, std::string_view table, const std::optional<engine::sql::Thing>& after);

// The field `name` of a result row: 0 when the row is no object or the
// field is absent or null; "compteur <name> illisible" unless it is a
// non-negative integer.
[[nodiscard]] ports::Result<std::uint64_t> read_counter(const json::Value& row, std::string_view name);
// The same reading, for a counters object read from qn_meta:counts.
[[nodiscard]] ports::Result<std::uint64_t> counter_value(const json::Value& object, std::string_view name);

// The record id in the row's `id` field; none when no row is given.
[[nodiscard]] ports::Result<std::optional<engine::sql::Thing>> read_record_id(const json::Value* row);

// The raw key of a record id text as the engine writes it ("table:key"),
// for ids that must be texts: `missing` when the field is no text,
// "identité native invalide" when it does not parse.
[[nodiscard]] ports::Result<std::string> record_key_text(const json::Value* id, std::string_view missing);

// The last statement result of a maintenance query, or none without one.
[[nodiscard]] ports::Result<std::optional<json::Value>> optional_row(const std::vector<json::Value>& results);

// The total size in bytes of the files below `path`; links are counted by
// their own length, not followed, and entries that vanish meanwhile are
// left out.
[[nodiscard]] ports::Result<std::uint64_t> directory_size(const std::filesystem::path& path);
// The same for the store's folder, measured on the pool for blocking calls.
[[nodiscard]] ports::Result<std::uint64_t> store_directory_size(const MemoryStore& store);

// The store's counters and disk-size operations, under the write lock.
[[nodiscard]] ports::Result<ports::StoreCounters> read_store_counters(const MemoryStore& store);
[[nodiscard]] ports::Result<ports::SpaceReport> measure_disk_size(const MemoryStore& store);

}  // namespace qlr::store
