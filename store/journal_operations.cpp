// The journal operation set of the memory store.
#include "store/memory_store.h"

#include "model/event.h"
#include "model/state.h"
#include "ports/journal_records.h"
#include "store/checkpoints.h"
#include "store/journal.h"
#include "store/journal_read.h"
#include "store/journal_wait.h"

namespace qlr::store {

ports::Result<std::vector<model::Event>> MemoryStore::append(const model::StreamId& stream,
                                                             std::optional<std::uint64_t> expected_head,
                                                             std::vector<model::NewEvent> events) {
  // Only the events are moved on; the stream and expected_head go through as given, with no check
  // at this level.
  return append_events(*this, stream, expected_head, std::move(events));
}

ports::Result<std::vector<model::Event>> MemoryStore::read_stream(const model::StreamId& stream,
                                                                  std::optional<std::uint64_t> after,
                                                                  std::uint64_t limit) {
  // Here `after` is a sequence number within the stream, not a journal position. With none, the
  // read starts from cursor 0.
  return read_stream_events(*this, stream, after, limit);
}

ports::Result<std::optional<std::uint64_t>> MemoryStore::stream_head(const model::StreamId& stream) {
  // The store:: qualifier is needed: inside this member a bare stream_head finds the member
  // itself, which hides the free function. The checkpoint and snapshot calls below are qualified
  // for the same reason.
  return store::stream_head(*this, stream);
}

ports::Result<std::optional<std::uint64_t>> MemoryStore::journal_position() { return read_journal_position(*this); }

ports::Result<std::vector<model::Event>> MemoryStore::read_journal(std::optional<std::uint64_t> after,
                                                                   const ports::JournalFilter& filter,
                                                                   std::uint64_t limit) {
  // Here `after` is a journal position, unlike the sequence number read_stream takes. The loop
  // below keeps the order but drops each entry's position, so the result alone does not give the
  // cursor for a next call.
  auto entries = QLR_TRY(read_journal_entries(*this, after, filter, limit));
  std::vector<model::Event> events;
  events.reserve(entries.size());
  for (JournalEntry& entry : entries) events.push_back(std::move(entry.event));
  return events;
}

ports::Result<ports::Subscription> MemoryStore::wait(ports::WaitRequest request) {
  // Returns once the feed task is submitted, without waiting for an event. start_feed takes the
  // store's write lock first, so this call can block behind a writer, and it fails once the store
  // is closed.
  return start_feed(*this, std::move(request));
}

ports::Result<void> MemoryStore::save_checkpoint(std::string_view name, std::uint64_t position) {
  return store::save_checkpoint(*this, name, position);
}

ports::Result<std::optional<std::uint64_t>> MemoryStore::load_checkpoint(std::string_view name) {
  // start_feed reads the same checkpoint when a WaitRequest carries this name and no `after`; none
  // makes that feed begin at the start of the journal.
  return store::load_checkpoint(*this, name);
}

ports::Result<void> MemoryStore::save_snapshot(model::Snapshot snapshot) {
  return store::save_snapshot(*this, std::move(snapshot));
}

ports::Result<std::optional<model::Snapshot>> MemoryStore::load_snapshot(const model::StreamId& stream) {
  return store::load_snapshot(*this, stream);
}

}  // namespace qlr::store
