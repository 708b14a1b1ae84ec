// Small records kept beside the journal: checkpoints (a position saved
// under a consumer's name) and snapshots (a stream's state as of one of its
// sequences). Neither save ever moves back: the stored value decides,
// inside the save's own engine transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/ids.h"
#include "model/state.h"
#include "ports/port_error.h"

namespace qlr::store {

class MemoryStore;

// The save transactions, one statement per line.
extern const std::string_view kSaveCheckpointText;
extern const std::string_view kSaveSnapshotText;

// Under the write lock; keeps the largest position saved under the name.
[[nodiscard]] ports::Result<void> save_checkpoint(const MemoryStore& store, std::string_view name,
                                                  std::uint64_t position);
// None when never saved; a saved 0 is 0.
[[nodiscard]] ports::Result<std::optional<std::uint64_t>> load_checkpoint(const MemoryStore& store,
                                                                          std::string_view name);

// Refuses a snapshot whose hash is not its state's before taking the lock;
// an older snapshot than the stored one is silently not written.
[[nodiscard]] ports::Result<void> save_snapshot(const MemoryStore& store, model::Snapshot snapshot);
// Checks the stored snapshot's stream and hash again.
[[nodiscard]] ports::Result<std::optional<model::Snapshot>> load_snapshot(const MemoryStore& store,
                                                                          const model::StreamId& stream);

}  // namespace qlr::store
