/*
 * Builds journal events and converts them, their payloads and their references to JSON and back. A
 * new event passes the name check in create; from_new then adds stream, sequence and recording
 * time, and with_origin can set an origin. One template walks an event's members and feeds either
 * a tree builder or a text writer, so both outputs share names and order. Decoders read fields by
 * their index in the name tables, fill a local object and assign the out parameter once the reads
 * have succeeded. Size and name checks run on construction, not on decoding.
 */
#include "model/event.h"

#include <array>
#include <optional>

#include "model/canonical_size.h"
#include "model/serde.h"

namespace qlr::model {

namespace {

// Indexed by the EventClass value when writing, and the index found here is cast back when
// reading, so the order must follow the enum: telemetry is 4 in both.
constexpr std::array<std::string_view, 6> kClassNames{"matter",    "understanding", "governance",
                                                      "execution", "telemetry",     "maintenance"};
// The position is the payload's variant index: 0 for Inline, 1 for Blob.
constexpr std::array<std::string_view, 2> kPayloadKinds{"inline", "blob"};
constexpr std::array<std::string_view, 1> kInlineFields{"value"};
constexpr std::array<std::string_view, 2> kBlobFields{"blob", "summary"};
constexpr std::array<std::string_view, 2> kRefFields{"stream", "sequence"};
// Positions are the indexes that from_json passes to req and opt. A name inserted in the middle
// shifts every later index there.
constexpr std::array<std::string_view, 12> kEventFields{
    "stream", "sequence",  "recorded_at", "class",   "name",       "occurred_at",
    "actor",  "causation", "correlation", "payload", "provenance", "origin"};

Result<void> check_size(const json::Value& value, std::string_view field) {
  const uint64_t size = canonical_json_size(value);
  // The bound is inclusive: 16384 bytes pass, 16385 fail with the measured size in the error.
  if (size > Payload::kMaxBytes)
    return fail(ModelError::bound_exceeded(field, Payload::kMaxBytes, size));
  return {};
}

}  // namespace

std::string_view as_str(EventClass c) { return kClassNames[static_cast<size_t>(c)]; }

Retention retention(EventClass c) {
  using R = Retention::Rule;
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a class added without a rule.
  switch (c) {
    case EventClass::matter: return {R::while_node_lives, std::nullopt};
    case EventClass::understanding:
    case EventClass::governance: return {R::forever, std::nullopt};
    case EventClass::execution:
    case EventClass::maintenance: return {R::after_days_or_work_ended, 30};
    case EventClass::telemetry: return {R::after_days, 7};
  }
  // Reached only with a value outside the enumerators; the default Retention keeps such an event
  // forever.
  return {};
}

Result<Payload> Payload::with_inline(json::Value value) {
  QLR_TRY_VOID(check_size(value, "payload"));
  // The value is measured before it is moved in, and true records that the check passed.
  return Payload(Inline{std::move(value)}, true);
}

Result<Payload> Payload::with_blob(BlobRef blob, json::Value summary) {
  QLR_TRY_VOID(check_size(summary, "payload.summary"));
  return Payload(Blob{std::move(blob), std::move(summary)}, true);
}

// The reference points into this payload, so it must not outlive the payload or an assignment to
// it.
const json::Value& Payload::json() const {
  if (const auto* i = std::get_if<Inline>(&v_)) return i->value;
  return std::get<Blob>(v_).summary;
}

Result<NewEvent> Event::create(EventClass event_class, std::string name, UtcTime occurred_at,
                               Actor actor, Payload payload, Provenance provenance) {
  QLR_TRY_VOID(validate_kebab_key("event.name", name));
  // Tests only that a dot is present: "node" is refused here even when it is a valid kebab key.
  // The characters are left to the check above.
  if (name.find('.') == std::string::npos) {
    return fail(ModelError::invariant_string(
        "le nom d'un événement porte son domaine : `domaine.nom` (" + name + ")"));
  }
  // Causation and correlation stay empty; a caller that has them sets them on the result before
  // from_new.
  NewEvent e;
  e.class_ = event_class;
  e.name = std::move(name);
  e.occurred_at = occurred_at;
  e.actor = std::move(actor);
  e.payload = std::move(payload);
  e.provenance = std::move(provenance);
  return e;
}

// Takes the new event as it stands and does not repeat create's name check. The payload's
// size_checked flag moves along with its content.
Event Event::from_new(StreamId stream, StreamSequence sequence, UtcTime recorded_at, NewEvent n) {
  Event e;
  e.stream = std::move(stream);
  e.sequence = sequence;
  e.recorded_at = recorded_at;
  e.class_ = n.class_;
  e.name = std::move(n.name);
  e.occurred_at = n.occurred_at;
  e.actor = std::move(n.actor);
  e.causation = std::move(n.causation);
  e.correlation = std::move(n.correlation);
  e.payload = std::move(n.payload);
  e.provenance = std::move(n.provenance);
  return e;
}

Event Event::with_origin(Event event, std::optional<std::string> origin) {
  // Replaces an origin already set; nullopt clears it, and the serialised event then has no such
  // member.
  event.origin = std::move(origin);
  return event;
}

// ---- serialised forms ----

json::Value to_json(EventClass c) { return json::Value(as_str(c)); }

DecodeStatus from_json(const json::Value& v, EventClass& out) {
  auto i = QLR_TRY(serde::read_enum(v, "EventClass", kClassNames));
  out = static_cast<EventClass>(i);
  return {};
}

json::Value to_json(const EventRef& ref) {
  serde::ObjectWriter w;
  w.put("stream", to_json(ref.stream)).put("sequence", to_json(ref.sequence));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, EventRef& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "EventRef", kRefFields));
  EventRef ref;
  QLR_TRY_VOID(serde::req(r, 0, ref.stream));
  QLR_TRY_VOID(serde::req(r, 1, ref.sequence));
  out = std::move(ref);
  return {};
}

namespace {

// The members of a serialised payload and event, in their order, given to a
// sink: put(key, value) takes a made value, put_ref(key, value) one read in
// place, nested(key, members) an object member.
template <class Sink>
void payload_members(const Payload& p, Sink& s) {
  // The kind tag goes first and must match the names in kPayloadKinds, by which from_json picks
  // the variant.
  if (const auto* i = std::get_if<Payload::Inline>(&p.variant())) {
    s.put("kind", json::Value("inline"));
    s.put_ref("value", i->value);
  } else {
    const auto& b = std::get<Payload::Blob>(p.variant());
    s.put("kind", json::Value("blob"));
    s.put("blob", to_json(b.blob));
    s.put_ref("summary", b.summary);
  }
}

template <class Sink>
void event_members(const Event& e, Sink& s) {
  s.put("stream", to_json(e.stream));
  s.put("sequence", to_json(e.sequence));
  s.put("recorded_at", serde::time_to_json(e.recorded_at));
  s.put("class", to_json(e.class_));
  s.put("name", json::Value(e.name));
  s.put("occurred_at", serde::time_to_json(e.occurred_at));
  s.put("actor", to_json(e.actor));
  // An absent causation or correlation is written as null, so the member is present in either
  // case; an absent origin is left out altogether.
  s.put("causation", e.causation ? to_json(*e.causation) : json::Value());
  s.put("correlation", e.correlation ? json::Value(*e.correlation) : json::Value());
  // The parameter is generic because the inner sink has the type of the outer one, which differs
  // between the tree and text outputs.
  s.nested("payload", [&](auto& inner) { payload_members(e.payload, inner); });
  s.put("provenance", to_json(e.provenance));
  if (e.origin) s.put("origin", json::Value(*e.origin));
}

// Sink that builds a JSON tree. A nested object is completed in its own writer and then put under
// its key in the outer one.
class TreeMembers {
 public:
  void put(std::string_view key, json::Value value) { w_.put(key, std::move(value)); }
  void put_ref(std::string_view key, const json::Value& value) { w_.put(key, value); }
  template <class Members>
  void nested(std::string_view key, Members members) {
    TreeMembers inner;
    members(inner);
    w_.put(key, std::move(inner).done());
  }
  [[nodiscard]] json::Value done() && { return std::move(w_).done(); }

 private:
  serde::ObjectWriter w_;
};

// Writes `{"key":value,...}` as the compact writer writes an object; the
// first failing value's error is kept and nothing after it is written.
class CompactMembers {
 public:
  // Writes the opening brace at once, so nested must write the key and colon before it constructs
  // the inner object.
  CompactMembers(std::string& out, std::optional<json::WriteError>& error) : out_(out), error_(error) {
    out_.push_back('{');
  }
  void put(std::string_view key, const json::Value& value) { put_ref(key, value); }
  void put_ref(std::string_view key, const json::Value& value) {
    if (!open_member(key)) return;
    // The text may be incomplete after a failure; to_compact_json then returns the error in its
    // place.
    if (auto written = json::append_compact(out_, value); !written) error_ = std::move(written).error();
  }
  template <class Members>
  void nested(std::string_view key, Members members) {
    if (!open_member(key)) return;
    // The inner object shares the text and the error, so a failure inside the payload also stops
    // the event members that follow it.
    CompactMembers inner(out_, error_);
    members(inner);
    inner.close();
  }
  // Must be called once by whoever created the object, after the last member; no destructor does
  // it.
  void close() {
    if (!error_) out_.push_back('}');
  }

 private:
  bool open_member(std::string_view key) {
    if (error_) return false;
    // A comma precedes each member but the first. In {"kind":"inline","value":1} only value gets
    // one. The flag belongs to one object, so a nested object starts afresh.
    if (!first_) out_.push_back(',');
    first_ = false;
    out_ += json::quote(key);
    out_.push_back(':');
    return true;
  }
  std::string& out_;
  std::optional<json::WriteError>& error_;
  bool first_ = true;
};

}  // namespace

json::Value to_json(const Payload& p) {
  TreeMembers members;
  payload_members(p, members);
  return std::move(members).done();
}

namespace {

// Serves both the array and the object form. Indexes count from the first field after the tag, as
// in kInlineFields and kBlobFields.
DecodeStatus payload_fields(const serde::RecordReader& r, size_t variant, Payload& out) {
  if (variant == 0) {
    Payload::Inline i;
    QLR_TRY_VOID(serde::req(r, 0, i.value));
    // The unchecked factory leaves size_checked false, which tells later code that this content
    // was not measured.
    out = Payload::from_variant_unchecked(std::move(i));
    return {};
  }
  Payload::Blob b;
  QLR_TRY_VOID(serde::req(r, 0, b.blob));
  QLR_TRY_VOID(serde::req(r, 1, b.summary));
  out = Payload::from_variant_unchecked(std::move(b));
  return {};
}

}  // namespace

DecodeStatus from_json(const json::Value& v, Payload& out) {
  const auto fields = [](size_t variant) -> serde::Names {
    if (variant == 0) return kInlineFields;
    return kBlobFields;
  };
  // The array form carries the tag first and the fields by position: ["inline", 5] selects variant
  // 0 and reads 5 as the value.
  if (v.is_array()) {
    const auto& a = v.as_array();
    // Must come before a[0] is read; an empty array is reported as lacking its tag.
    if (a.empty()) return fail(serde::missing_field("kind"));
    auto variant = QLR_TRY(serde::read_enum(a[0], "Payload", kPayloadKinds));
    static constexpr std::array<std::string_view, 2> kExpect{
        "struct variant Payload::Inline with 1 element",
        "struct variant Payload::Blob with 2 elements"};
    // Skips the tag, so that element 0 of the rest lines up with field 0 of the variant.
    auto r = QLR_TRY(serde::RecordReader::from_elements(std::span(a).subspan(1), kExpect[variant],
                                                        fields(variant)));
    return payload_fields(r, variant, out);
  }
  // The object form holds the tag beside the fields, as in {"kind":"inline","value":5}.
  auto variant = QLR_TRY(serde::read_internal_tag(v, "Payload", "kind", kPayloadKinds));
  auto r = QLR_TRY(serde::RecordReader::from_object(v, fields(variant)));
  return payload_fields(r, variant, out);
}

json::Value to_json(const Event& e) {
  TreeMembers members;
  event_members(e, members);
  return std::move(members).done();
}

qlr::Result<std::string, json::WriteError> to_compact_json(const Event& e) {
  std::string out;
  std::optional<json::WriteError> error;
  CompactMembers members(out, error);
  event_members(e, members);
  // Adds nothing after a failure, so it can run before the error is tested.
  members.close();
  if (error) return fail(std::move(*error));
  return out;
}

DecodeStatus from_json(const json::Value& v, Event& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Event", kEventFields, 11));
  Event e;
  QLR_TRY_VOID(serde::req(r, 0, e.stream));
  QLR_TRY_VOID(serde::req(r, 1, e.sequence));
  QLR_TRY_VOID(serde::req(r, 2, e.recorded_at));
  QLR_TRY_VOID(serde::req(r, 3, e.class_));
  QLR_TRY_VOID(serde::req(r, 4, e.name));
  QLR_TRY_VOID(serde::req(r, 5, e.occurred_at));
  QLR_TRY_VOID(serde::req(r, 6, e.actor));
  // Causation, correlation and origin are optional in Event and go through opt; the other fields
  // are required.
  QLR_TRY_VOID(serde::opt(r, 7, e.causation));
  QLR_TRY_VOID(serde::opt(r, 8, e.correlation));
  QLR_TRY_VOID(serde::req(r, 9, e.payload));
  QLR_TRY_VOID(serde::req(r, 10, e.provenance));
  QLR_TRY_VOID(serde::opt(r, 11, e.origin));
  out = std::move(e);
  return {};
}

}  // namespace qlr::model
