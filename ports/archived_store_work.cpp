// The forwarded work-queue operations of the archived-store adapter.
#include "ports/archived_store.h"

#include "ports/store_records.h"
#include "ports/work_records.h"

#include <utility>

namespace qlr::ports {

Result<std::pair<model::Work, bool>> ArchivedStore::create(model::WorkRequest request,
                                                           platform::UtcTime now) {
  // The current time comes from the caller here and in update and due. The adapter reads no clock,
  // so a caller can use one instant across several calls.
  return store_->create(std::move(request), now);
}

Result<std::optional<model::Work>> ArchivedStore::get(const model::WorkId& id) {
  return store_->get(id);
}

Result<std::optional<model::Work>> ArchivedStore::by_key(const model::WorkKey& key) {
  return store_->by_key(key);
}

Result<std::optional<model::Work>> ArchivedStore::claim(const ClaimRequest& request) {
  // An empty optional is a normal answer, distinct from an error, and is passed on as such.
  return store_->claim(request);
}

Result<model::Work> ArchivedStore::update(const model::WorkId& id, std::uint64_t expected_version,
                                          model::WorkTransition transition,
                                          platform::UtcTime now) {
  // The transition is consumed even when the store refuses the update, so a caller that moved its
  // own in must build a new one before trying again.
  return store_->update(id, expected_version, std::move(transition), now);
}

Result<std::vector<model::Work>> ArchivedStore::waiting_on_stream(const model::StreamId& stream) {
  return store_->waiting_on_stream(stream);
}

Result<std::optional<platform::UtcTime>> ArchivedStore::next_deadline() {
  // The deadline is only reported; nothing is scheduled here, so the caller must arrange its own
  // wake-up and then call due.
  return store_->next_deadline();
}

Result<DueWork> ArchivedStore::due(platform::UtcTime now) { return store_->due(now); }

Result<WorkPage> ArchivedStore::list(const WorkFilter& filter, const PageRequest& page) {
  return store_->list(filter, page);
}

}  // namespace qlr::ports
