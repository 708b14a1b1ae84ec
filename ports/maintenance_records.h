// The records of the maintenance operations, shared by the store's
// StoreMaintenance and the archive's ArchiveMaintenance, which the
// archived-store adapter merges.
#pragma once

#include "model/ids.h"
#include "platform/time.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qlr::ports {

// Number of event classes; `StoreCounters::events` is indexed by a class's
// position in its declaration order.
inline constexpr std::size_t kEventClassCount = 6;

struct StoreCounters {
  std::uint64_t nodes = 0;
  std::uint64_t relations = 0;
  std::uint64_t works = 0;
  std::uint64_t embeddings = 0;
  std::array<std::uint64_t, kEventClassCount> events{};
  std::uint64_t snapshots = 0;
  std::optional<std::uint64_t> bytes_on_disk;  // size of the folder
  std::uint64_t blobs = 0;                     // blob contents; 0 from the memory store
  friend bool operator==(const StoreCounters&, const StoreCounters&) = default;
};

// The instant against which a journal compaction measures each event's
// retention; which events go is the memory store's rule.
struct CompactionPolicy {
  platform::UtcTime now;
  friend bool operator==(const CompactionPolicy&, const CompactionPolicy&) = default;
};

struct CompactionReport {
  std::vector<model::StreamId> streams;  // streams the compaction touched
  std::uint64_t removed_events = 0;
  std::uint64_t touched_streams = 0;
  std::uint64_t removed_snapshots = 0;
  std::uint64_t released_blobs = 0;      // blob contents deleted; 0 from the memory store
  std::uint64_t removed_index_rows = 0;  // text and embedding rows removed
  friend bool operator==(const CompactionReport&, const CompactionReport&) = default;
};

struct SpaceReport {
  std::optional<std::uint64_t> bytes_before;
  std::optional<std::uint64_t> bytes_after;
  std::uint64_t elapsed_ms = 0;
  friend bool operator==(const SpaceReport&, const SpaceReport&) = default;
};

}  // namespace qlr::ports
