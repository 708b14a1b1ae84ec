// Directed, typed links between two memory nodes: kinds, creators, keys,
// the relation record, its changes and the checked constructors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/ids.h"
#include "model/lib.h"
#include "model/provenance.h"
#include "model/serde_fwd.h"
#include "platform/time.h"

namespace qlr::model {

// Declaration order is the variant index.
enum class RelationType : uint8_t {
  resonates_with,
  supersedes,
  contradicts,
  confirms,
  distinct_from,
  projected_from,
  evidence_for,
  derived_from,
  belongs_to_subject,
  belongs_to_workspace,
  belongs_to_agent,
  attached_session,
  document_contains_requirement,
  requirement_generates_ticket,
  decision_justifies_constraint,
  ticket_blocks_question,
  bug_challenges_hypothesis,
  cycle_defers_epic,
  requires_skill,
  consumes_knowledge_base,
  method_includes_step,
  profile_composes_skill,
  emerged_from,
  attached_to_concept,
  depends_on,
  triggered_by,
  produced,
  contributes_to,
  documents,
  applies_to,
  possible_duplicate,
};
inline constexpr size_t kRelationTypeCount = 31;

[[nodiscard]] std::string_view as_str(RelationType type);

enum class RelationStatus : uint8_t { proposed, validated, rejected, resolved };

[[nodiscard]] std::string_view as_str(RelationStatus status);
// Every status but proposed.
[[nodiscard]] bool is_decided(RelationStatus status);

// Who or what made a relation; a worker carries a free name.
class CreatedBy {
 public:
  enum class Kind : uint8_t { person, worker, resonance, system };

  CreatedBy() = default;  // person
  [[nodiscard]] static CreatedBy person() { return CreatedBy(Kind::person, {}); }
  [[nodiscard]] static CreatedBy worker(std::string name) {
    return CreatedBy(Kind::worker, std::move(name));
  }
  [[nodiscard]] static CreatedBy resonance() { return CreatedBy(Kind::resonance, {}); }
  [[nodiscard]] static CreatedBy system() { return CreatedBy(Kind::system, {}); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // Empty unless a worker.
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool is_person_or_system() const {
    return kind_ == Kind::person || kind_ == Kind::system;
  }

  friend bool operator==(const CreatedBy&, const CreatedBy&) = default;

 private:
  CreatedBy(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_ = Kind::person;
  std::string name_;
};

// From one node to another; the direction matters.
struct RelationKey {
  NodeId from;
  NodeId to;
  RelationType kind = RelationType::resonates_with;

  // Refuses a key from a node to itself (equal id texts).
  [[nodiscard]] static Result<RelationKey> create(NodeId from, NodeId to, RelationType kind);

  friend bool operator==(const RelationKey&, const RelationKey&) = default;
};

// A relation's confidence, finite and within [0, 1].
class Confidence {
 public:
  // Refuses NaN, the infinities and values outside [0, 1] with
  // "confiance hors [0,1] : <value>".
  [[nodiscard]] static Result<Confidence> create(float value);
  [[nodiscard]] static Confidence certain() { return Confidence(1.0f); }
  [[nodiscard]] float get() const { return value_; }
  friend bool operator==(const Confidence&, const Confidence&) = default;

 private:
  explicit Confidence(float value) : value_(value) {}
  float value_ = 0;
};

class RelationChange;

struct Relation {
  RelationId id;
  RelationKey key;
  RelationStatus status = RelationStatus::proposed;
  // Not enforced by the record nor its reading: set_confidence and stored
  // data may hold any value; callers check outside data with Confidence.
  float confidence = 0;
  CreatedBy created_by;
  Provenance provenance;
  UtcTime created_at;
  std::optional<UtcTime> last_confirmed_at;
  uint64_t version = 1;

  // A fresh id, no confirmation, version 1.
  [[nodiscard]] static Relation create(RelationKey key, RelationStatus status,
                                       Confidence confidence, CreatedBy created_by,
                                       Provenance provenance, UtcTime created_at);

  // True when this stored relation is decided and stands unchanged against an
  // incoming proposal from a worker or resonance with the same key.
  [[nodiscard]] bool keeps_decision(RelationStatus incoming_status,
                                    const CreatedBy& incoming_creator) const;

  // The next relation with version + 1; `at` is the confirmation time of
  // `confirm`. Fails only when the version can grow no further.
  [[nodiscard]] Result<Relation> apply_change(RelationChange change, UtcTime at) const;

  friend bool operator==(const Relation&, const Relation&) = default;
};

class RelationChange {
 public:
  struct SetStatus {
    RelationStatus status = RelationStatus::proposed;
    Actor by;  // travels in the change only; the relation does not keep it
    friend bool operator==(const SetStatus&, const SetStatus&) = default;
  };
  struct Confirm {
    friend bool operator==(const Confirm&, const Confirm&) = default;
  };
  enum class Type : uint8_t { set_status, confirm, set_confidence };

  [[nodiscard]] static RelationChange set_status(RelationStatus status, Actor by) {
    return RelationChange(Storage(std::in_place_index<0>, SetStatus{status, std::move(by)}));
  }
  [[nodiscard]] static RelationChange confirm() {
    return RelationChange(Storage(std::in_place_index<1>));
  }
  // Unchecked, as the change itself carries no rule.
  [[nodiscard]] static RelationChange set_confidence(float value) {
    return RelationChange(Storage(std::in_place_index<2>, value));
  }

  [[nodiscard]] Type type() const { return static_cast<Type>(v_.index()); }
  // "relation.status-set", "relation.confirmed", "relation.confidence-set".
  [[nodiscard]] std::string_view event_name() const;

  friend bool operator==(const RelationChange&, const RelationChange&) = default;

 private:
  friend struct Relation;
  friend json::Value to_json(const RelationChange& change);
  using Storage = std::variant<SetStatus, Confirm, float>;
  explicit RelationChange(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

[[nodiscard]] json::Value to_json(RelationType type);
[[nodiscard]] json::Value to_json(RelationStatus status);
[[nodiscard]] json::Value to_json(const CreatedBy& created_by);
[[nodiscard]] json::Value to_json(const RelationKey& key);
[[nodiscard]] json::Value to_json(const Relation& relation);
// Written only. The confidence of set_confidence is the widened 64-bit value.
[[nodiscard]] json::Value to_json(const RelationChange& change);

DecodeStatus from_json(const json::Value& value, RelationType& out);
DecodeStatus from_json(const json::Value& value, RelationStatus& out);
DecodeStatus from_json(const json::Value& value, CreatedBy& out);
DecodeStatus from_json(const json::Value& value, RelationKey& out);
DecodeStatus from_json(const json::Value& value, Relation& out);

}  // namespace qlr::model
