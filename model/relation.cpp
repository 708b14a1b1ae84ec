/*
 * Enforces the rules for relations between nodes and converts them to and from JSON. A key and a
 * confidence are checked when they are created, so assembling a Relation from them cannot fail.
 * Later changes never edit a relation in place: apply_change returns a copy with the change
 * applied and the version raised by one. Name tables indexed by enum or variant position supply
 * the JSON text in both directions.
 */
#include "model/relation.h"

#include <array>
#include <cmath>

#include "model/serde.h"
#include "platform/float_text.h"

namespace qlr::model {

namespace {

// Indexed by RelationType, so "confirms" must be value 3. Sized by kRelationTypeCount: one name
// too many fails to compile, but one too few would leave an empty name at the end without an
// error.
constexpr std::array<std::string_view, kRelationTypeCount> kTypeNames{
    "resonates_with",
    "supersedes",
    "contradicts",
    "confirms",
    "distinct_from",
    "projected_from",
    "evidence_for",
    "derived_from",
    "belongs_to_subject",
    "belongs_to_workspace",
    "belongs_to_agent",
    "attached_session",
    "document_contains_requirement",
    "requirement_generates_ticket",
    "decision_justifies_constraint",
    "ticket_blocks_question",
    "bug_challenges_hypothesis",
    "cycle_defers_epic",
    "requires_skill",
    "consumes_knowledge_base",
    "method_includes_step",
    "profile_composes_skill",
    "emerged_from",
    "attached_to_concept",
    "depends_on",
    "triggered_by",
    "produced",
    "contributes_to",
    "documents",
    "applies_to",
    "possible_duplicate"};
constexpr std::array<std::string_view, 4> kRelationStatusNames{"proposed", "validated", "rejected",
                                                       "resolved"};
constexpr std::array<std::string_view, 4> kCreatorNames{"person", "worker", "resonance", "system"};
// Parallel to kCreatorNames, so the decoder can use the same variant index for both.
constexpr std::array<std::string_view, 4> kCreatorUnits{
    "CreatedBy::Person", "CreatedBy::Worker", "CreatedBy::Resonance", "CreatedBy::System"};
// Follows the alternatives of RelationChange's variant: 0 sets the status, 1 confirms, 2 sets the
// confidence.
constexpr std::array<std::string_view, 3> kRelationChangeNames{"set_status", "confirm", "set_confidence"};
constexpr std::array<std::string_view, 3> kKeyFields{"from", "to", "kind"};
// Positions are the slot numbers used in from_json; only slot 7, "last_confirmed_at", is optional.
constexpr std::array<std::string_view, 9> kRelationFields{
    "id",         "key",        "status",     "confidence",
    "created_by", "provenance", "created_at", "last_confirmed_at",
    "version"};

}  // namespace

std::string_view as_str(RelationType type) { return kTypeNames[static_cast<size_t>(type)]; }
std::string_view as_str(RelationStatus status) { return kRelationStatusNames[static_cast<size_t>(status)]; }
// Defined by exclusion: validated, rejected and resolved all count as decided, and so would any
// status added later.
bool is_decided(RelationStatus status) { return status != RelationStatus::proposed; }

Result<RelationKey> RelationKey::create(NodeId from, NodeId to, RelationType kind) {
  // The comparison comes before the moves, which would leave from and to without their values. It
  // applies to all relation types.
  if (from == to) return fail(ModelError::invariant("une relation relie deux nœuds distincts"));
  return RelationKey{std::move(from), std::move(to), kind};
}

// Both ends are included, so 0 and 1 pass while 1.5 is refused with its value in the message. Keep
// the negated form of the test: rewriting it as value < 0 or value > 1 would let NaN through.
Result<Confidence> Confidence::create(float value) {
  // NaN fails both comparisons; -0.0 compares equal to 0 and passes.
  if (!(value >= 0.0f && value <= 1.0f))
    return fail(ModelError::invariant_string("confiance hors [0,1] : " + float_text_plain(value)));
  return Confidence(value);
}

// Returns a plain Relation, not a Result, because the key and the confidence arrive already
// checked. Each call makes a new id, starts the version at 1 and leaves last_confirmed_at unset.
Relation Relation::create(RelationKey key, RelationStatus status, Confidence confidence,
                          CreatedBy created_by, Provenance provenance, UtcTime created_at) {
  Relation r;
  r.id = RelationId::create();
  r.key = std::move(key);
  r.status = status;
  r.confidence = confidence.get();
  r.created_by = std::move(created_by);
  r.provenance = std::move(provenance);
  r.created_at = created_at;
  r.version = 1;
  return r;
}

// Tells whether an existing decision should stand against an incoming proposal; it changes nothing
// itself. For a validated relation, a new proposed status from a worker or from resonance gives
// true. The same proposal from a person or the system gives false, as does an incoming status that
// is itself a decision.
bool Relation::keeps_decision(RelationStatus incoming_status,
                              const CreatedBy& incoming_creator) const {
  return is_decided(status) && incoming_status == RelationStatus::proposed &&
         !incoming_creator.is_person_or_system();
}

Result<Relation> Relation::apply_change(RelationChange change, UtcTime at) const {
  // Tested before the increment, since an unsigned version at its maximum would wrap to 0 and
  // appear older than its predecessors.
  if (version == UINT64_MAX) return fail(ModelError::invariant("version de relation épuisée"));
  // The work is done on a copy and the method is const, so the caller still has the previous
  // version to compare or keep.
  Relation next = *this;
  switch (change.type()) {
    // Only the status is taken over; who set it stays in the change and is not stored in the
    // relation.
    case RelationChange::Type::set_status: next.status = std::get<0>(change.v_).status; break;
    // The only case that uses the time passed in; the other two leave last_confirmed_at alone.
    case RelationChange::Type::confirm: next.last_confirmed_at = at; break;
    case RelationChange::Type::set_confidence: next.confidence = std::get<2>(change.v_); break;
  }
  // Raised for each change, even one that sets the value already there: version 1 becomes 2 after
  // a repeated status.
  next.version += 1;
  return next;
}

// These names differ from the JSON ones: index 0 is "relation.status-set" here but "set_status" in
// to_json. Both tables follow the variant order and must be extended together.
std::string_view RelationChange::event_name() const {
  static constexpr std::array<std::string_view, 3> kNames{
      "relation.status-set", "relation.confirmed", "relation.confidence-set"};
  return kNames[v_.index()];
}

// ---- serialised forms ----

json::Value to_json(RelationType type) { return json::Value(as_str(type)); }
json::Value to_json(RelationStatus status) { return json::Value(as_str(status)); }

DecodeStatus from_json(const json::Value& v, RelationType& out) {
  auto i = QLR_TRY(serde::read_enum(v, "RelationType", kTypeNames, {.null_object = true}));
  out = static_cast<RelationType>(i);
  return {};
}

DecodeStatus from_json(const json::Value& v, RelationStatus& out) {
  auto i = QLR_TRY(serde::read_enum(v, "RelationStatus", kRelationStatusNames, {.null_object = true}));
  out = static_cast<RelationStatus>(i);
  return {};
}

json::Value to_json(const CreatedBy& c) {
  serde::ObjectWriter w;
  w.put("kind", json::Value(kCreatorNames[static_cast<size_t>(c.kind())]));
  // Only a worker has a name; the other creators are written with "kind" alone.
  if (c.kind() == CreatedBy::Kind::worker) w.put("name", json::Value(c.name()));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, CreatedBy& out) {
  auto t = QLR_TRY(serde::read_adjacent(v, "CreatedBy", "kind", "name", kCreatorNames));
  const auto kind = static_cast<CreatedBy::Kind>(t.variant);
  if (kind == CreatedBy::Kind::worker) {
    QLR_TRY_VOID(serde::need_content(t, "name"));
    std::string name;
    QLR_TRY_VOID(serde::from_json(*t.content, name));
    out = CreatedBy::worker(std::move(name));
    return {};
  }
  QLR_TRY_VOID(serde::unit_content(t, kCreatorUnits[t.variant]));
  // With worker handled above, three creators remain, so the last arm means system.
  out = kind == CreatedBy::Kind::person      ? CreatedBy::person()
        : kind == CreatedBy::Kind::resonance ? CreatedBy::resonance()
                                             : CreatedBy::system();
  return {};
}

json::Value to_json(const RelationKey& key) {
  serde::ObjectWriter w;
  w.put("from", to_json(key.from)).put("to", to_json(key.to)).put("kind", to_json(key.kind));
  return std::move(w).done();
}

// Reads a key in three required slots, filling a local first so that a bad endpoint or kind leaves
// out unchanged.
DecodeStatus from_json(const json::Value& v, RelationKey& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "RelationKey", kKeyFields));
  RelationKey key;
  QLR_TRY_VOID(serde::req(r, 0, key.from));
  QLR_TRY_VOID(serde::req(r, 1, key.to));
  QLR_TRY_VOID(serde::req(r, 2, key.kind));
  out = std::move(key);
  return {};
}

// The key stays a nested object with its own "from", "to" and "kind". A relation that was never
// confirmed has null for "last_confirmed_at".
json::Value to_json(const Relation& rel) {
  serde::ObjectWriter w;
  w.put("id", to_json(rel.id))
      .put("key", to_json(rel.key))
      .put("status", to_json(rel.status))
      .put("confidence", serde::f32_to_json(rel.confidence))
      .put("created_by", to_json(rel.created_by))
      .put("provenance", to_json(rel.provenance))
      .put("created_at", serde::time_to_json(rel.created_at))
      .put("last_confirmed_at",
           rel.last_confirmed_at ? serde::time_to_json(*rel.last_confirmed_at) : json::Value())
      .put("version", json::Value(rel.version));
  return std::move(w).done();
}

// Restores a stored relation as it was: the id, version and creation time come from the input,
// where Relation::create would set a new id and version 1.
DecodeStatus from_json(const json::Value& v, Relation& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Relation", kRelationFields));
  Relation rel;
  QLR_TRY_VOID(serde::req(r, 0, rel.id));
  QLR_TRY_VOID(serde::req(r, 1, rel.key));
  QLR_TRY_VOID(serde::req(r, 2, rel.status));
  QLR_TRY_VOID(serde::req(r, 3, rel.confidence));
  QLR_TRY_VOID(serde::req(r, 4, rel.created_by));
  QLR_TRY_VOID(serde::req(r, 5, rel.provenance));
  QLR_TRY_VOID(serde::req(r, 6, rel.created_at));
  QLR_TRY_VOID(serde::opt(r, 7, rel.last_confirmed_at));
  QLR_TRY_VOID(serde::req(r, 8, rel.version));
  out = std::move(rel);
  return {};
}

json::Value to_json(const RelationChange& change) {
  serde::ObjectWriter w;
  w.put("change", json::Value(kRelationChangeNames[change.v_.index()]));
  switch (change.type()) {
    case RelationChange::Type::set_status: {
      // Here the author of the status change is kept next to the status, as this JSON is where
      // "by" is recorded.
      const auto& s = std::get<0>(change.v_);
      serde::ObjectWriter p;
      p.put("status", to_json(s.status)).put("by", to_json(s.by));
      w.put("value", std::move(p).done());
      break;
    }
    // A confirmation has no payload, so the "value" key is missing altogether:
    // {"change":"confirm"}.
    case RelationChange::Type::confirm: break;
    case RelationChange::Type::set_confidence:
      w.put("value", json::Value(static_cast<double>(std::get<2>(change.v_))));
      break;
  }
  return std::move(w).done();
}

}  // namespace qlr::model
