// Journal events: classes with their retention rules, payloads, events not
// yet recorded (NewEvent) and recorded events (Event).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "model/ids.h"
#include "model/lib.h"
#include "model/provenance.h"
#include "model/serde_fwd.h"
#include "platform/json.h"
#include "platform/time.h"

namespace qlr::model {

enum class EventClass : uint8_t {
  matter,
  understanding,
  governance,
  execution,
  telemetry,
  maintenance
};

[[nodiscard]] std::string_view as_str(EventClass event_class);

// When journal compaction may remove an event of a class.
struct Retention {
  enum class Rule : uint8_t {
    while_node_lives = 0,  // only once the stream's node is tombstoned
    forever = 1,
    after_days_or_work_ended = 2,  // work streams: once the item ended `days` ago
    after_days = 3,
  };
  Rule rule = Rule::forever;
  std::optional<uint32_t> days;  // for rules 2 and 3
  friend bool operator==(const Retention&, const Retention&) = default;
};

[[nodiscard]] Retention retention(EventClass event_class);

struct EventRef {
  StreamId stream;
  StreamSequence sequence;
  friend bool operator==(const EventRef&, const EventRef&) = default;
};

// An event's data: inline JSON, or a blob of the archive with a JSON summary.
// The constructors bound the canonical JSON of the value or summary to
// 16384 bytes; read payloads are not measured.
class Payload {
 public:
  static constexpr uint64_t kMaxBytes = 16384;

  struct Inline {
    json::Value value;
    friend bool operator==(const Inline&, const Inline&) = default;
  };
  struct Blob {
    BlobRef blob;
    json::Value summary;
    friend bool operator==(const Blob&, const Blob&) = default;
  };

  Payload() = default;  // inline null
  // Field "payload" in the bound error.
  [[nodiscard]] static Result<Payload> with_inline(json::Value value);
  // Field "payload.summary"; the blob itself is not checked.
  [[nodiscard]] static Result<Payload> with_blob(BlobRef blob, json::Value summary);
  // Unchecked, for readers.
  [[nodiscard]] static Payload from_variant_unchecked(std::variant<Inline, Blob> v) {
    return Payload(std::move(v), false);
  }

  [[nodiscard]] bool is_inline() const { return v_.index() == 0; }
  [[nodiscard]] const std::variant<Inline, Blob>& variant() const { return v_; }
  // The inline value or the blob's summary.
  [[nodiscard]] const json::Value& json() const;
  // Whether with_inline or with_blob built this payload, so that its size
  // check has passed; the payload cannot change afterwards. A default or
  // decoded payload has not been checked.
  [[nodiscard]] bool size_checked() const { return size_checked_; }

  // The content alone: a checked payload equals its decoded copy.
  friend bool operator==(const Payload& a, const Payload& b) { return a.v_ == b.v_; }

 private:
  Payload(std::variant<Inline, Blob> v, bool size_checked) : v_(std::move(v)), size_checked_(size_checked) {}
  std::variant<Inline, Blob> v_;
  bool size_checked_ = false;
};

// An event that the journal has not recorded yet.
struct NewEvent {
  EventClass class_ = EventClass::matter;  // "class"
  std::string name;
  UtcTime occurred_at;
  Actor actor;
  std::optional<EventRef> causation;
  std::optional<std::string> correlation;
  Payload payload;
  Provenance provenance;
  friend bool operator==(const NewEvent&, const NewEvent&) = default;
};

struct Event {
  StreamId stream;
  StreamSequence sequence;
  UtcTime recorded_at;
  EventClass class_ = EventClass::matter;  // "class"
  std::string name;
  UtcTime occurred_at;
  Actor actor;
  std::optional<EventRef> causation;
  std::optional<std::string> correlation;
  Payload payload;
  Provenance provenance;
  std::optional<std::string> origin;  // left out of the serialised form when absent

  // The name must be a kebab key ("event.name") holding a "." after its
  // domain. No causation, no correlation.
  [[nodiscard]] static Result<NewEvent> create(EventClass event_class, std::string name,
                                               UtcTime occurred_at, Actor actor, Payload payload,
                                               Provenance provenance);
  // Moves every field of the new event in; no origin.
  [[nodiscard]] static Event from_new(StreamId stream, StreamSequence sequence, UtcTime recorded_at,
                                      NewEvent event);
  [[nodiscard]] static Event with_origin(Event event, std::optional<std::string> origin);

  friend bool operator==(const Event&, const Event&) = default;
};

[[nodiscard]] json::Value to_json(EventClass event_class);
[[nodiscard]] json::Value to_json(const EventRef& ref);
[[nodiscard]] json::Value to_json(const Payload& payload);
[[nodiscard]] json::Value to_json(const Event& event);
// The compact text of to_json(event), written member by member with the
// payload's own JSON read in place instead of copied into a tree.
[[nodiscard]] qlr::Result<std::string, json::WriteError> to_compact_json(const Event& event);

DecodeStatus from_json(const json::Value& value, EventClass& out);
DecodeStatus from_json(const json::Value& value, EventRef& out);
DecodeStatus from_json(const json::Value& value, Payload& out);
DecodeStatus from_json(const json::Value& value, Event& out);

}  // namespace qlr::model
