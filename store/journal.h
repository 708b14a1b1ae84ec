// The one way events enter the journal: a batch for one stream, numbered
// and written in one engine transaction together with the caller's own
// statements, so a record and the events that describe it commit together.
//
// Callers hold the store's write lock for the whole call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/value/value.h"
#include "model/event.h"
#include "model/ids.h"
#include "ports/port_error.h"

namespace qlr::store {

class MemoryStore;

// What the caller expects of the stream's head (0 for a stream without
// events).
struct ExpectedHead {
  enum class Kind : std::uint8_t { Any, Empty, Exact };
  Kind kind = Kind::Any;
  std::uint64_t sequence = 0;  // for Exact

  [[nodiscard]] static ExpectedHead any() { return {Kind::Any, 0}; }
  [[nodiscard]] static ExpectedHead empty() { return {Kind::Empty, 0}; }
  [[nodiscard]] static ExpectedHead exact(std::uint64_t sequence) { return {Kind::Exact, sequence}; }
};

using Bindings = std::vector<std::pair<std::string, engine::sql::Value>>;

// The sequence of the stream's last event, none while it has none.
[[nodiscard]] ports::Result<std::optional<std::uint64_t>> stream_head(const MemoryStore& store,
                                                                      const model::StreamId& stream);

// The transaction text of a batch, with the replica guard and the caller's
// statements in their slots, as an append hands it to the engine: writes
// that answer their records unless `quiet`, a batch of one event on ids the
// append binds (`one_event`) or rows and counts in loops, a head found
// standing updated (`head_stands`). `rewritten` (the store's rewrites
// shortcut) reads the guards' fields in place and compares the head where
// it reads it; without it the guards SELECT and bind the head with a LET.
[[nodiscard]] std::string append_transaction_text(std::string_view guard, std::string_view statements,
                                                  bool quiet = false, bool one_event = false,
                                                  bool head_stands = false, bool rewritten = true);

// The store's rewritten statement texts, one switch of the datastore's
// shortcut set: writes that answer nothing, a one-event batch on bound ids,
// fetched guards, standing rows updated in place. Off, the plain texts.
[[nodiscard]] bool store_rewrites(const MemoryStore& store);

// The statement adding `amount` to the number `field` of record `target`
// (from 0 where it has none), ending with RETURN NONE when `quiet`: an
// upsert, or with `standing` an update where the field holds a value and
// the upsert otherwise. Built once per call site for every pairing.
class CounterText {
 public:
  CounterText(std::string_view target, std::string_view field, std::string_view amount);
  [[nodiscard]] const std::string& get(bool quiet, bool standing) const;

 private:
  std::string texts_[2][2];  // [standing rows updated][quiet]
};

// Checks every event again, tests the head, numbers the batch after the
// stream's head and the journal's position and runs one transaction; the
// recorded events in batch order. An empty batch writes nothing (the
// caller's statements included) once the head test passed.
[[nodiscard]] ports::Result<std::vector<model::Event>> append(const MemoryStore& store,
                                                              const model::StreamId& stream, ExpectedHead expected,
                                                              std::vector<model::NewEvent> events,
                                                              std::string_view statements, Bindings bindings);

// The journal operation set's append: under the write lock, with no
// statements of its own; a present expected head must match exactly.
[[nodiscard]] ports::Result<std::vector<model::Event>> append_events(const MemoryStore& store,
                                                                     const model::StreamId& stream,
                                                                     std::optional<std::uint64_t> expected_head,
                                                                     std::vector<model::NewEvent> events);

}  // namespace qlr::store
