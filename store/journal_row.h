// A recorded event as the journal stores it: a flat row repeating the
// columns queries select, range and filter on, beside the whole event as
// compact JSON text, so the event comes back exactly as it was recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/event.h"
#include "engine/sql/value/host_value.h"
#include "model/serde_fwd.h"
#include "ports/port_error.h"

namespace qlr::store {

// Stored twice: in qn_journal under the integer position, and in
// qn_stream_events under [stream, sequence]. Neither number ever passes
// 9223372036854775807, so both fit the engine's integers.
struct JournalRow {
  std::uint64_t position = 0;
  std::uint64_t sequence = 0;
  std::string stream;  // StreamId::key of the event's stream
  model::EventClass class_ = model::EventClass::matter;  // "class"
  std::string name;
  std::string record;  // the Event as compact JSON; the position is not in it

  friend bool operator==(const JournalRow&, const JournalRow&) = default;
};

// What a batch adds to the per-class total of qn_event_counts.
struct ClassCount {
  model::EventClass class_ = model::EventClass::matter;  // "class"
  std::uint64_t count = 0;

  friend bool operator==(const ClassCount&, const ClassCount&) = default;
};

// A decoded row: the event its record holds, at the row's position.
struct JournalEntry {
  model::Event event;
  std::uint64_t position = 0;
};

// The row of `event` at journal position `position`; fails only when the
// event cannot be written as JSON.
[[nodiscard]] ports::Result<JournalRow> journal_row(const model::Event& event, std::uint64_t position);

// One count per class present in the batch, in no particular order.
[[nodiscard]] std::vector<ClassCount> class_counts(const std::vector<JournalRow>& rows);

// The rows and the counts as bound parameters: what bind_value gives for
// them (arrays of objects with the fields in order), built without the host
// conversion's content tree; a number past
// the largest Int takes that conversion, whose error stands.
[[nodiscard]] ports::Result<engine::sql::Value> bind_rows(std::vector<JournalRow> rows);
[[nodiscard]] ports::Result<engine::sql::Value> bind_counts(const std::vector<ClassCount>& counts);

// Decodes the record and checks that the row's columns agree with it:
// "index du journal incompatible avec son événement" otherwise.
[[nodiscard]] ports::Result<JournalEntry> into_entry(JournalRow row);

// Serialised forms: objects with the fields in declaration order; reading
// also takes an array of exactly the fields, skips unknown keys and refuses
// a repeated or missing one.
[[nodiscard]] json::Value to_json(const JournalRow& row);
[[nodiscard]] json::Value to_json(const ClassCount& count);
model::DecodeStatus from_json(const json::Value& value, JournalRow& out);
model::DecodeStatus from_json(const json::Value& value, ClassCount& out);

// Bound as query parameters (lists of rows and counts): records of the
// fields in declaration order, the class as its variant, so that each
// becomes an object keyed by the field names. The positions and sequences
// stay within the engine's integers (see JournalRow).
[[nodiscard]] engine::sql::ContentResult to_content(const JournalRow& row);
[[nodiscard]] engine::sql::ContentResult to_content(const ClassCount& count);

}  // namespace qlr::store
