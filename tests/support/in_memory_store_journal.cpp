// The journal, checkpoints and snapshots of the in-memory store.
#include "support/in_memory_store.h"

#include "model/event.h"
#include "model/state.h"
#include "platform/json.h"
#include "ports/journal_records.h"
#include "ports/replication.h"

#include <algorithm>
#include <cstdlib>

namespace qlr::test {

using ports::PortError;
using ports::Result;

// Keeps journal, checkpoint and snapshot data in ordinary containers behind the store's mutex.
// append numbers events twice, by sequence within their stream and by position across the whole
// journal; the read methods walk the single vector and return copies. The store methods that
// return a Result, except wait, first ask fault() whether to fail, before they touch any state.
// The heads and position counters live apart from the entries, so numbering goes on from where it
// was even after forget_stream has removed a stream's events.
struct InMemoryStore::JournalState {
  struct Entry {
    std::uint64_t position;
    model::Event event;
  };
  std::vector<Entry> journal;                      // in position order
  std::map<std::string, std::uint64_t> heads;      // stream key -> last sequence
  std::uint64_t position = 0;                      // of the last recorded event
  std::uint64_t replica_position = 0;
  std::map<std::string, std::uint64_t> checkpoints;
  std::map<std::string, model::Snapshot> snapshots;  // by stream key
};

void InMemoryStore::JournalStateDeleter::operator()(JournalState* state) const { delete state; }

std::unique_ptr<InMemoryStore::JournalState, InMemoryStore::JournalStateDeleter>
InMemoryStore::make_journal_state() {
  // The deleter is a named type defined in this file because JournalState is complete only here;
  // code that sees just the declaration can still destroy the pointer.
  return std::unique_ptr<JournalState, JournalStateDeleter>(new JournalState());
}

namespace {

// The checks the journal applies once more to every event before an append.
model::Result<void> recheck(const model::NewEvent& e) {
  // Rebuilds the payload from its parts so that the checks of its factories run again, by the
  // inline or the blob route as the event has it. The payload and the event built from it are then
  // dropped; only success or the error counts.
  model::Result<model::Payload> payload =
      e.payload.is_inline()
          ? model::Payload::with_inline(e.payload.json())
          : model::Payload::with_blob(std::get<model::Payload::Blob>(e.payload.variant()).blob,
                                      e.payload.json());
  QLR_TRY_VOID(payload);
  QLR_TRY_VOID(model::Event::create(e.class_, e.name, e.occurred_at, e.actor, *payload,
                                    e.provenance));
  return {};
}

}  // namespace

Result<std::vector<model::Event>> InMemoryStore::append(const model::StreamId& stream,
                                                        std::optional<std::uint64_t> expected_head,
                                                        std::vector<model::NewEvent> events) {
  if (auto e = fault("JournalStore::append")) return fail(*e);
  // An empty batch succeeds before any check, so neither expected_head nor the replica position is
  // looked at.
  if (events.empty()) return std::vector<model::Event>();
  // The whole batch is checked before anything is recorded: if the third of three events is
  // refused, the first two are not in the journal either.
  for (const auto& e : events) QLR_TRY_VOID(recheck(e));
  std::lock_guard hold(mutex_);
  const std::string key = stream.key();
  // operator[] creates a head of 0 for a new stream, and that entry stays even when the append is
  // refused below. stream_head therefore has to read 0 as no head.
  const std::uint64_t head = journal_->heads[key];
  // Without an expected head the append takes whatever head is there. An expected head of 0
  // demands a stream that was never appended to.
  if (expected_head && *expected_head != head) {
    return fail(PortError::version_conflict(key, *expected_head, head));
  }
  auto context = ports::replication::current();
  if (context) {
    // Replicated appends must arrive without gap or repeat: with replica_position at 4 only a
    // context at position 5 passes. The check comes after the version check, and no error is
    // returned after it, so a refused append leaves the replica position as it was.
    if (journal_->replica_position + 1 != context->position) {
      return fail(PortError::store("concurrent replica position change"));
    }
    journal_->replica_position = context->position;
  }
  std::vector<model::Event> recorded;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Sequences start at 1: with a head of 3, a batch of two gets 4 and 5, and the head stored
    // after the loop is 5.
    auto event = model::Event::from_new(stream, model::StreamSequence{head + i + 1},
                                        ports::replication::current_context(*clock_),
                                        std::move(events[i]));
    event = model::Event::with_origin(std::move(event),
                                      context ? std::optional(context->origin) : std::nullopt);
    // The event is copied here and moved only on the next line; the other order would journal a
    // moved-from event. Positions start at 1, which leaves 0 to mean an empty journal.
    journal_->journal.push_back({++journal_->position, event});
    recorded.push_back(std::move(event));
  }
  journal_->heads[key] = head + events.size();
  return recorded;
}

Result<std::vector<model::Event>> InMemoryStore::read_stream(const model::StreamId& stream,
                                                             std::optional<std::uint64_t> after,
                                                             std::uint64_t limit) {
  if (auto e = fault("JournalStore::read_stream")) return fail(*e);
  std::lock_guard hold(mutex_);
  std::vector<model::Event> found;
  for (const auto& entry : journal_->journal) {
    if (found.size() >= limit) break;
    if (entry.event.stream != stream) continue;
    // `after` is exclusive: after 4, the first event returned is number 5.
    if (after && entry.event.sequence.value <= *after) continue;
    found.push_back(entry.event);
  }
  return found;
}

Result<std::optional<std::uint64_t>> InMemoryStore::stream_head(const model::StreamId& stream) {
  if (auto e = fault("JournalStore::stream_head")) return fail(*e);
  std::lock_guard hold(mutex_);
  auto it = journal_->heads.find(stream.key());
  if (it == journal_->heads.end() || it->second == 0) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(it->second);
}

Result<std::optional<std::uint64_t>> InMemoryStore::journal_position() {
  if (auto e = fault("JournalStore::journal_position")) return fail(*e);
  std::lock_guard hold(mutex_);
  // The counter, not the vector, is asked: once an event has been recorded there is a position,
  // even if forget_stream has since emptied the journal.
  if (journal_->position == 0) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(journal_->position);
}

Result<std::vector<model::Event>> InMemoryStore::read_journal(std::optional<std::uint64_t> after,
                                                              const ports::JournalFilter& filter,
                                                              std::uint64_t limit) {
  if (auto e = fault("JournalStore::read_journal")) return fail(*e);
  std::lock_guard hold(mutex_);
  std::vector<model::Event> found;
  for (const auto& entry : journal_->journal) {
    // The limit counts kept events only, so the walk goes past those the filter drops; a limit of
    // 0 returns nothing.
    if (found.size() >= limit) break;
    if (after && entry.position <= *after) continue;
    if (filter.keeps(entry.event)) found.push_back(entry.event);
  }
  return found;
}

Result<ports::Subscription> InMemoryStore::wait(ports::WaitRequest) {
  return fail(PortError::store("JournalStore::wait : non pris en charge par le magasin de test"));
}

Result<void> InMemoryStore::save_checkpoint(std::string_view name, std::uint64_t position) {
  if (auto e = fault("JournalStore::save_checkpoint")) return fail(*e);
  std::lock_guard hold(mutex_);
  // A new name starts at 0, and std::max keeps a checkpoint from moving back: saving 5 over 7
  // leaves 7 and still succeeds.
  auto& stored = journal_->checkpoints[std::string(name)];
  stored = std::max(stored, position);
  return {};
}

Result<std::optional<std::uint64_t>> InMemoryStore::load_checkpoint(std::string_view name) {
  if (auto e = fault("JournalStore::load_checkpoint")) return fail(*e);
  std::lock_guard hold(mutex_);
  auto it = journal_->checkpoints.find(std::string(name));
  // A checkpoint saved at 0 comes back as 0; only a name never saved gives an empty result.
  if (it == journal_->checkpoints.end()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(it->second);
}

Result<void> InMemoryStore::save_snapshot(model::Snapshot snapshot) {
  if (auto e = fault("JournalStore::save_snapshot")) return fail(*e);
  // The hash is computed again from the state, so a snapshot whose state and hash disagree is
  // never stored.
  if (model::ContentHash::of_json(snapshot.state) != snapshot.content_hash) {
    return fail(PortError::store("empreinte de l'instantané invalide"));
  }
  std::lock_guard hold(mutex_);
  std::string key = snapshot.stream.key();
  auto it = journal_->snapshots.find(key);
  // An older snapshot is dropped without an error, while one through the same sequence replaces
  // the stored one.
  if (it != journal_->snapshots.end() && it->second.through.value > snapshot.through.value) {
    return {};
  }
  journal_->snapshots.insert_or_assign(std::move(key), std::move(snapshot));
  return {};
}

Result<std::optional<model::Snapshot>> InMemoryStore::load_snapshot(
    const model::StreamId& stream) {
  if (auto e = fault("JournalStore::load_snapshot")) return fail(*e);
  std::lock_guard hold(mutex_);
  auto it = journal_->snapshots.find(stream.key());
  if (it == journal_->snapshots.end()) return std::optional<model::Snapshot>();
  return std::optional<model::Snapshot>(it->second);
}

void InMemoryStore::forget_stream(const model::StreamId& stream) {
  std::lock_guard hold(mutex_);
  // Only the entries go. Heads, checkpoints and snapshots stay, so the next append to this stream
  // continues its old sequence.
  std::erase_if(journal_->journal, [&](const auto& entry) { return entry.event.stream == stream; });
}

void InMemoryStore::record_event(const model::StreamId& stream) {
  auto event = model::Event::create(model::EventClass::maintenance, "test.recorded",
                                    clock_->now(), model::Actor::system(),
                                    model::Payload::with_inline(json::Value(nullptr)).value(),
                                    model::Provenance{});
  // append takes the mutex itself, so it must not be held here. Any failure, an injected append
  // fault included, ends the process, as this method has no result to report it with.
  auto appended = append(stream, std::nullopt, {std::move(event).value()});
  if (!appended) std::abort();
}

}  // namespace qlr::test
