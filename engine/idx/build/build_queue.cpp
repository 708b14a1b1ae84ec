/*
 * Hands out batch and appending ids in rising order and keeps `pending` equal to the summed sizes
 * of the sets in `batches`, so every path that drops ids lowers the count by exactly what it
 * drops.
 */
#include "engine/idx/build/build_queue.h"

#include <limits>
#include <string>

namespace qlr::engine::idx::build {

namespace {
constexpr uint32_t kLastId = std::numeric_limits<uint32_t>::max();
}

EngineResult<uint32_t> IndexBuildQueue::new_batch() {
  // The top value is never handed out: 4294967294 is the last id given, then each call fails.
  if (next_batch_id == kLastId) return fail(EngineError::make(ErrorCode::Internal, std::string("The index build has run out of batch ids")));
  const uint32_t id = next_batch_id++;
  batches[id] = {};
  return id;
}

EngineResult<uint32_t> IndexBuildQueue::add_to_batch(uint32_t batch) {
  auto it = batches.find(batch);
  if (it == batches.end())
    return fail(EngineError::make(ErrorCode::Internal, "The batch does not exists: " + std::to_string(batch)));
  if (next_appending_id == kLastId) return fail(EngineError::make(ErrorCode::Internal, std::string("The index build has run out of appending ids")));
  const uint32_t id = next_appending_id++;
  it->second.insert(id);
  ++pending;
  return id;
}

void IndexBuildQueue::remove_batches(const std::vector<uint32_t>& ids) {
  for (uint32_t id : ids) {
    auto it = batches.find(id);
    if (it == batches.end()) continue;
    pending -= static_cast<uint32_t>(it->second.size());
    batches.erase(it);
  }
}

void IndexBuildQueue::remove_processed(const std::map<uint32_t, std::vector<uint32_t>>& applied) {
  for (const auto& [batch, ids] : applied) {
    auto it = batches.find(batch);
    if (it == batches.end()) continue;
    // `erase` gives 0 for an id already gone, so no change is counted off twice. With batch 3
    // holding {7, 8}, applying 7 leaves {8} and `pending` one lower.
    for (uint32_t id : ids) pending -= static_cast<uint32_t>(it->second.erase(id));
    if (it->second.empty()) batches.erase(it);
  }
}

}  // namespace qlr::engine::idx::build
