// The event journal of the memory store: streams of events, checkpoints of
// waiters and snapshots of streams.
#pragma once

#include "ports/port_error.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qlr::model {
class StreamId;
struct Event;
struct NewEvent;
struct Snapshot;
}  // namespace qlr::model

namespace qlr::ports {

struct JournalFilter;
struct WaitRequest;
struct Subscription;

class JournalStore {
 public:
  virtual ~JournalStore() = default;

  // Records the events after the stream's head, all or none. With
  // `expected_head`, a different head is a VersionConflict on the stream's
  // text key. An empty list records nothing.
  virtual Result<std::vector<model::Event>> append(const model::StreamId& stream,
                                                   std::optional<std::uint64_t> expected_head,
                                                   std::vector<model::NewEvent> events) = 0;
  // Events with a sequence above `after` (from the first when none), in
  // order, at most `limit`. With no `after` and limit 1: the first event or
  // nothing, which is how a stream's existence is tested.
  virtual Result<std::vector<model::Event>> read_stream(const model::StreamId& stream,
                                                        std::optional<std::uint64_t> after,
                                                        std::uint64_t limit) = 0;
  virtual Result<std::optional<std::uint64_t>> stream_head(const model::StreamId& stream) = 0;
  virtual Result<std::optional<std::uint64_t>> journal_position() = 0;
  virtual Result<std::vector<model::Event>> read_journal(std::optional<std::uint64_t> after,
                                                         const JournalFilter& filter,
                                                         std::uint64_t limit) = 0;
  // Registers a waiter and returns at once.
  virtual Result<Subscription> wait(WaitRequest request) = 0;
  // A checkpoint never moves back.
  virtual Result<void> save_checkpoint(std::string_view name, std::uint64_t position) = 0;
  virtual Result<std::optional<std::uint64_t>> load_checkpoint(std::string_view name) = 0;
  // Keeps a more recent stored snapshot; refuses one whose hash does not
  // match its state ("empreinte de l'instantané invalide").
  virtual Result<void> save_snapshot(model::Snapshot snapshot) = 0;
  virtual Result<std::optional<model::Snapshot>> load_snapshot(const model::StreamId& stream) = 0;
};

}  // namespace qlr::ports
