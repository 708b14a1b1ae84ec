// The forwarded journal operations of the archived-store adapter and its
// journal compaction with the clean-up of orphaned blobs.
#include "ports/archived_store.h"

#include "model/event.h"
#include "model/node.h"
#include "model/state.h"
#include "ports/journal_records.h"
#include "ports/maintenance_merge.h"

#include <utility>

namespace qlr::ports {

Result<std::vector<model::Event>> ArchivedStore::append(const model::StreamId& stream,
                                                        std::optional<std::uint64_t> expected_head,
                                                        std::vector<model::NewEvent> events) {
  // Only the events are moved; expected_head is a small optional number and is copied.
  return store_->append(stream, expected_head, std::move(events));
}

Result<std::vector<model::Event>> ArchivedStore::read_stream(const model::StreamId& stream,
                                                             std::optional<std::uint64_t> after,
                                                             std::uint64_t limit) {
  return store_->read_stream(stream, after, limit);
}

Result<std::optional<std::uint64_t>> ArchivedStore::stream_head(const model::StreamId& stream) {
  return store_->stream_head(stream);
}

Result<std::optional<std::uint64_t>> ArchivedStore::journal_position() {
  return store_->journal_position();
}

Result<std::vector<model::Event>> ArchivedStore::read_journal(std::optional<std::uint64_t> after,
                                                              const JournalFilter& filter,
                                                              std::uint64_t limit) {
  return store_->read_journal(after, filter, limit);
}

Result<Subscription> ArchivedStore::wait(WaitRequest request) {
  // The waiter is registered with the store, so the events of the returned Subscription do not
  // pass through this adapter.
  return store_->wait(std::move(request));
}

Result<void> ArchivedStore::save_checkpoint(std::string_view name, std::uint64_t position) {
  return store_->save_checkpoint(name, position);
}

Result<std::optional<std::uint64_t>> ArchivedStore::load_checkpoint(std::string_view name) {
  return store_->load_checkpoint(name);
}

Result<void> ArchivedStore::save_snapshot(model::Snapshot snapshot) {
  return store_->save_snapshot(std::move(snapshot));
}

Result<std::optional<model::Snapshot>> ArchivedStore::load_snapshot(
    const model::StreamId& stream) {
  return store_->load_snapshot(stream);
}

Result<bool> ArchivedStore::owner_is_gone(const model::StreamId& owner) {
  using Kind = model::StreamId::Kind;
  switch (owner.kind()) {
    case Kind::session:
    case Kind::subject:
    case Kind::workspace:
    case Kind::agent:
    case Kind::node: {
      // These five kinds share one test because the payload of their stream id is the text of a
      // node id. It is converted without a format check.
      auto node = QLR_TRY(store_->get(model::NodeId::from_text_unchecked(owner.payload())));
      // The order matters: the tombstone may be read only once the node is known to be present.
      return !node || node->state.tombstone.has_value();
    }
    case Kind::relation:
    case Kind::work: {
      // One event is enough to prove that the stream exists, so the limit of 1 avoids loading its
      // history.
      auto first = QLR_TRY(store_->read_stream(owner, std::nullopt, 1));
      return first.empty();
    }
    case Kind::profile:
    case Kind::quorin_agent:
    case Kind::governance:
    case Kind::session_identifiers:
    case Kind::maintenance:
    case Kind::projection:
      return false;
  }
  // Reached only by a value outside the listed kinds. Such an owner counts as present, so its
  // blobs are kept.
  return false;
}

Result<CompactionReport> ArchivedStore::compact_journal(CompactionPolicy policy) {
  // The store compacts before the owners are examined, so a relation or work stream that this run
  // empties is already seen as gone below.
  auto report = QLR_TRY(store_->compact_journal(policy));
  auto share = QLR_TRY(archive_->probe(policy));
  report = merge_compaction(std::move(report), share);

  // One page of owners at a time, whatever the archive's size. The cursor is
  // the last owner of the page even when that owner was just released: the
  // archive orders by key, so the next page still starts right after it.
  std::optional<model::StreamId> cursor;
  for (;;) {
    // A failure here or below returns the error without the report, so the count of blobs already
    // released is lost. A later run carries on, since released owners are no longer listed.
    auto page = QLR_TRY(archive_->owners_page(cursor, kOwnerPageSize));
    for (const auto& owner : page) {
      if (!QLR_TRY(owner_is_gone(owner))) continue;
      auto released = QLR_TRY(archive_->release(owner));
      // Only deleted blobs count. If two gone owners share one blob, the first release adds 0 and
      // the second adds 1.
      report.released_blobs = saturating_add(report.released_blobs, released);
    }
    // A short page is the last one: 600 owners come as 256, 256 and 88. With exactly 512, a third,
    // empty page ends the loop, so back() below is reached only with a full page.
    if (page.size() < kOwnerPageSize) break;
    cursor = page.back();
  }
  return report;
}

}  // namespace qlr::ports
