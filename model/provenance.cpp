/*
 * Builds provenance records and converts them, with their actors and evidence, to and from JSON.
 * Name tables indexed by enum value serve both directions, so the text written is the text
 * accepted. Decoding a Provenance reads numbered slots and hands nested values to the overloads
 * for source kind, actor, basis and evidence. Evidence may arrive as an object or as an array;
 * both routes end in one shared field reader. Decoders assign their output only after the parts
 * they need have been read.
 */
#include "model/provenance.h"

#include <array>

#include "model/serde.h"

namespace qlr::model {

namespace {

// The order must equal that of SourceKind: to_str indexes by the enum and from_json casts the
// index back, so "import" stands for value 3.
constexpr std::array<std::string_view, 9> kSourceKinds{
    "chat", "live", "capture", "import", "connector", "worker", "resonance", "person", "system"};
constexpr std::array<std::string_view, 3> kBases{"observed", "declared", "inferred"};
constexpr std::array<std::string_view, 7> kActorKinds{
    "person", "assistant", "tool", "system", "worker", "external_agent", "derived_task"};
// Parallel to kActorKinds, entry for entry, so that one variant index works in both tables.
constexpr std::array<std::string_view, 7> kActorUnits{
    "Actor::Person", "Actor::Assistant",     "Actor::Tool",       "Actor::System",
    "Actor::Worker", "Actor::ExternalAgent", "Actor::DerivedTask"};
// The order is that of the alternatives in EvidenceRef::ref, since the writer indexes this table
// with ref.index().
constexpr std::array<std::string_view, 3> kEvidenceKinds{"event", "node", "relation"};
// Lists only the fields beside the tag; "kind" is read separately, so "stream" is slot 0.
constexpr std::array<std::string_view, 2> kEventRefFields{"stream", "sequence"};
constexpr std::array<std::string_view, 1> kIdField{"id"};
constexpr std::array<std::string_view, 7> kProvenanceFields{
    "source_kind", "source_id", "actor", "basis", "captured_at", "content_hash", "evidence"};

}  // namespace

Result<Provenance> Provenance::create(SourceKind source_kind, std::string source_id, Actor actor,
                                      Basis basis, UtcTime captured_at) {
  // Has to run before source_id is moved into the record, because it inspects the text. On failure
  // no record is built.
  QLR_TRY_VOID(validate_bounded_text("provenance.source_id", source_id, kMaxSourceIdBytes));
  Provenance p;
  p.source_kind = source_kind;
  p.source_id = std::move(source_id);
  p.actor = std::move(actor);
  p.basis = basis;
  p.captured_at = captured_at;
  return p;
}

// Goes through create, so the limit on the source id applies here too and the call can fail.
Result<Provenance> Provenance::system(std::string source_id, UtcTime captured_at) {
  return create(SourceKind::system, std::move(source_id), Actor::system(), Basis::observed,
                captured_at);
}

std::string_view to_str(SourceKind kind) { return kSourceKinds[static_cast<size_t>(kind)]; }
std::string_view to_str(Basis basis) { return kBases[static_cast<size_t>(basis)]; }
std::string_view to_str(Actor::Kind kind) { return kActorKinds[static_cast<size_t>(kind)]; }

json::Value to_json(SourceKind kind) { return json::Value(to_str(kind)); }
json::Value to_json(Basis basis) { return json::Value(to_str(basis)); }

// Actors without a name get no "name" key: {"kind":"person"} against {"kind":"tool","name":"..."}.
json::Value to_json(const Actor& actor) {
  serde::ObjectWriter w;
  w.put("kind", json::Value(to_str(actor.kind())));
  if (Actor::kind_has_name(actor.kind())) w.put("name", json::Value(actor.name()));
  return std::move(w).done();
}

// The tag and the fields share one flat object, for example "kind", "stream" and "sequence" side
// by side for an event, with no nested value object.
json::Value to_json(const EvidenceRef& evidence) {
  serde::ObjectWriter w;
  w.put("kind", json::Value(kEvidenceKinds[evidence.ref.index()]));
  if (const auto* e = std::get_if<EvidenceRef::Event>(&evidence.ref)) {
    w.put("stream", to_json(e->stream)).put("sequence", to_json(e->sequence));
  } else if (const auto* n = std::get_if<EvidenceRef::Node>(&evidence.ref)) {
    w.put("id", to_json(n->id));
  } else {
    // Relation is the only alternative left once the two get_if tests have failed, so std::get
    // finds what it asks for.
    w.put("id", to_json(std::get<EvidenceRef::Relation>(evidence.ref).id));
  }
  return std::move(w).done();
}

json::Value to_json(const Provenance& p) {
  serde::ObjectWriter w;
  w.put("source_kind", to_json(p.source_kind))
      .put("source_id", json::Value(p.source_id))
      .put("actor", to_json(p.actor))
      .put("basis", to_json(p.basis))
      .put("captured_at", serde::time_to_json(p.captured_at))
      .put("content_hash", p.content_hash ? to_json(*p.content_hash) : json::Value())
      .put("evidence", serde::list_to_json(p.evidence));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, SourceKind& out) {
  auto i = QLR_TRY(serde::read_enum(v, "SourceKind", kSourceKinds, {.null_object = true}));
  out = static_cast<SourceKind>(i);
  return {};
}

DecodeStatus from_json(const json::Value& v, Basis& out) {
  auto i = QLR_TRY(serde::read_enum(v, "Basis", kBases, {.null_object = true}));
  out = static_cast<Basis>(i);
  return {};
}

// kind_has_name, which the writer also uses, decides whether a name is expected. Keeping both
// directions on that one test stops them from drifting apart.
DecodeStatus from_json(const json::Value& v, Actor& out) {
  auto t = QLR_TRY(serde::read_adjacent(v, "Actor", "kind", "name", kActorKinds));
  const auto kind = static_cast<Actor::Kind>(t.variant);
  if (!Actor::kind_has_name(kind)) {
    QLR_TRY_VOID(serde::unit_content(t, kActorUnits[t.variant]));
    // Only person, assistant and system can get here, so the last arm means system. A further kind
    // without a name would also fall into it unless it gets its own arm.
    out = kind == Actor::Kind::person      ? Actor::person()
          : kind == Actor::Kind::assistant ? Actor::assistant()
                                           : Actor::system();
    return {};
  }
  QLR_TRY_VOID(serde::need_content(t, "name"));
  std::string name;
  QLR_TRY_VOID(serde::from_json(*t.content, name));
  switch (kind) {
    case Actor::Kind::tool: out = Actor::tool(std::move(name)); break;
    case Actor::Kind::worker: out = Actor::worker(std::move(name)); break;
    case Actor::Kind::external_agent: out = Actor::external_agent(std::move(name)); break;
    // Stands for derived_task, the one named kind not listed above; another named kind would need
    // its own case to avoid ending up here.
    default: out = Actor::derived_task(std::move(name)); break;
  }
  return {};
}

namespace {

// Shared by the array and object forms. Slot numbers refer to the table from evidence_field_names
// for the same variant, so slot 0 is the stream for an event but the id for a node or relation.
DecodeStatus evidence_fields(const serde::RecordReader& r, size_t variant, EvidenceRef& out) {
  if (variant == 0) {
    EvidenceRef::Event e;
    QLR_TRY_VOID(serde::req(r, 0, e.stream));
    QLR_TRY_VOID(serde::req(r, 1, e.sequence));
    out.ref = std::move(e);
  } else if (variant == 1) {
    EvidenceRef::Node n;
    QLR_TRY_VOID(serde::req(r, 0, n.id));
    out.ref = std::move(n);
  } else {
    EvidenceRef::Relation rel;
    QLR_TRY_VOID(serde::req(r, 0, rel.id));
    out.ref = std::move(rel);
  }
  return {};
}

// Must be called with the same variant as evidence_fields. Nodes and relations both have just an
// id, so they share one table.
serde::Names evidence_field_names(size_t variant) {
  if (variant == 0) return kEventRefFields;
  return kIdField;
}

}  // namespace

DecodeStatus from_json(const json::Value& v, EvidenceRef& out) {
  // In the array form the first element is the kind and the rest are fields by position: ["event",
  // stream, sequence] or ["node", id].
  if (v.is_array()) {
    const auto& a = v.as_array();
    // Guards the access to a[0]; an empty array is reported as a missing "kind".
    if (a.empty()) return fail(serde::missing_field("kind"));
    auto variant = QLR_TRY(serde::read_enum(a[0], "EvidenceRef", kEvidenceKinds));
    // The element counts leave out the tag, because subspan(1) drops it before the reader sees the
    // array: an event array of three elements has two here.
    static constexpr std::array<std::string_view, 3> kExpect{
        "struct variant EvidenceRef::Event with 2 elements",
        "struct variant EvidenceRef::Node with 1 element",
        "struct variant EvidenceRef::Relation with 1 element"};
    auto r = QLR_TRY(serde::RecordReader::from_elements(std::span(a).subspan(1), kExpect[variant],
                                                        evidence_field_names(variant)));
    return evidence_fields(r, variant, out);
  }
  auto variant = QLR_TRY(serde::read_internal_tag(v, "EvidenceRef", "kind", kEvidenceKinds));
  // The tag sits beside the fields, so the same object is read a second time, now with the field
  // names of the variant it named.
  auto r = QLR_TRY(serde::RecordReader::from_object(v, evidence_field_names(variant)));
  return evidence_fields(r, variant, out);
}

DecodeStatus from_json(const json::Value& v, Provenance& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Provenance", kProvenanceFields));
  Provenance p;
  QLR_TRY_VOID(serde::req(r, 0, p.source_kind));
  QLR_TRY_VOID(serde::req(r, 1, p.source_id));
  QLR_TRY_VOID(serde::req(r, 2, p.actor));
  QLR_TRY_VOID(serde::req(r, 3, p.basis));
  QLR_TRY_VOID(serde::req(r, 4, p.captured_at));
  // The hash is the one slot read as optional; evidence is required, and a record without any is
  // written with an empty list.
  QLR_TRY_VOID(serde::opt(r, 5, p.content_hash));
  QLR_TRY_VOID(serde::req(r, 6, p.evidence));
  out = std::move(p);
  return {};
}

}  // namespace qlr::model
