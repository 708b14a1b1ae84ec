// The in-memory bookkeeping of an index build's stored queue: per batch
// (the changes one transaction queued) the appending ids not applied yet,
// and the count of all of them. Guarded by the task's queue lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/err/engine_error.h"

namespace qlr::engine::idx::build {

struct IndexBuildQueue {
  std::map<uint32_t, std::set<uint32_t>> batches;
  uint32_t pending = 0;
  uint32_t next_appending_id = 0;
  // Batch 0 is never handed out: it marks a pointer of the older format.
  uint32_t next_batch_id = 1;
  // The appending loop's last pass found changes in the stored queue. A
  // committed transaction's batch leaves `pending` before its changes are
  // applied, so until a pass finds the range empty they count here.
  bool stored_left = false;

  // Internal when the ids would wrap: a wrapped id would sort before
  // changes still queued and be applied out of order.
  [[nodiscard]] EngineResult<uint32_t> new_batch();
  // Internal "The batch does not exists: <id>" for an unknown batch.
  [[nodiscard]] EngineResult<uint32_t> add_to_batch(uint32_t batch);
  // Batches of ended transactions: what they still count leaves `pending`.
  void remove_batches(const std::vector<uint32_t>& ids);
  // Changes just applied, per batch; emptied batches go.
  void remove_processed(const std::map<uint32_t, std::vector<uint32_t>>& applied);
};

}  // namespace qlr::engine::idx::build
