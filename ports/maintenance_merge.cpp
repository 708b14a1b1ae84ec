/*
 * Adds an archive's maintenance results to a store's, without shared state. Plain counts go
 * through saturating_add, optional ones through add_optional_counts. Except for merge_space, the
 * merges take the store's result by value, extend it and return it, so fields they do not touch
 * keep the store's values.
 */
#include "ports/maintenance_merge.h"

#include <limits>

namespace qlr::ports {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  // Unsigned addition wraps, so a sum below `a` means overflow: the maximum plus 1 gives 0, and
  // the maximum is returned instead.
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::optional<std::uint64_t> add_optional_counts(std::optional<std::uint64_t> a,
                                                 std::optional<std::uint64_t> b) {
  if (!a && !b) return std::nullopt;
  // Absent plus 40 gives 40; two present zeros give a present 0.
  return saturating_add(a.value_or(0), b.value_or(0));
}

StoreCounters merge_counters(StoreCounters store, const StoreCounters& archive) {
  store.blobs = saturating_add(store.blobs, archive.blobs);
  store.bytes_on_disk = add_optional_counts(store.bytes_on_disk, archive.bytes_on_disk);
  return store;
}

SpaceReport merge_space(const SpaceReport& store, const SpaceReport& archive) {
  // Values are matched by position, so this order must follow the fields of SpaceReport.
  return SpaceReport{add_optional_counts(store.bytes_before, archive.bytes_before),
                     add_optional_counts(store.bytes_after, archive.bytes_after),
                     saturating_add(store.elapsed_ms, archive.elapsed_ms)};
}

CompactionReport merge_compaction(CompactionReport store, const CompactionReport& archive) {
  store.removed_events = saturating_add(store.removed_events, archive.removed_events);
  store.touched_streams = saturating_add(store.touched_streams, archive.touched_streams);
  store.removed_snapshots = saturating_add(store.removed_snapshots, archive.removed_snapshots);
  store.released_blobs = saturating_add(store.released_blobs, archive.released_blobs);
  // Duplicates stay: a stream in both lists appears twice.
  store.streams.insert(store.streams.end(), archive.streams.begin(), archive.streams.end());
  return store;
}

std::vector<std::string> merge_findings(std::vector<std::string> store,
                                        const std::vector<std::string>& archive) {
  store.reserve(store.size() + archive.size());
  for (const auto& problem : archive) store.push_back("archive : " + problem);
  return store;
}

}  // namespace qlr::ports
