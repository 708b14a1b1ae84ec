// How the archived-store adapter joins a store's maintenance result with the
// archive's. Sums saturate at the largest 64-bit value instead of wrapping: a
// count that overflowed would read as a small number.
#pragma once

#include "ports/maintenance_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlr::ports {

[[nodiscard]] std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// Absent when both are absent; otherwise the sum, an absent value counting 0.
[[nodiscard]] std::optional<std::uint64_t> add_optional_counts(std::optional<std::uint64_t> a,
                                                               std::optional<std::uint64_t> b);

// The store's counters with the archive's blobs and folder size added; the
// rest of the archive's record is dropped.
[[nodiscard]] StoreCounters merge_counters(StoreCounters store, const StoreCounters& archive);

// The sizes summed as optional counts, the durations summed.
[[nodiscard]] SpaceReport merge_space(const SpaceReport& store, const SpaceReport& archive);

// Counters summed except `removed_index_rows` (the store's alone); the
// archive's streams follow the store's.
[[nodiscard]] CompactionReport merge_compaction(CompactionReport store,
                                                const CompactionReport& archive);

// The store's problems unchanged, then each archive problem after "archive : ".
[[nodiscard]] std::vector<std::string> merge_findings(std::vector<std::string> store,
                                                      const std::vector<std::string>& archive);

}  // namespace qlr::ports
