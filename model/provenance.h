// Where a record comes from: source, actor, basis, capture time, optional
// content hash and supporting evidence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/ids.h"
#include "model/lib.h"
#include "model/serde_fwd.h"
#include "platform/time.h"

namespace qlr::model {

using platform::UtcTime;

// The order is tied to kSourceKinds, which is indexed by these values, so a new kind must be added
// at the same place in both.
enum class SourceKind : uint8_t {
  chat,
  live,
  capture,
  import,
  connector,
  worker,
  resonance,
  person,
  system,
};

// The values index kBases, and observed, being 0, is also the default in Provenance.
enum class Basis : uint8_t { observed, declared, inferred };

// Who acted. tool, worker, external_agent and derived_task carry a free name.
class Actor {
 public:
  // The values index both kActorKinds and kActorUnits, so this order fixes the text written for an
  // actor.
  enum class Kind : uint8_t {
    person,
    assistant,
    tool,
    system,
    worker,
    external_agent,
    derived_task,
  };

  Actor() = default;  // person
  [[nodiscard]] static Actor person() { return Actor(Kind::person, {}); }
  [[nodiscard]] static Actor assistant() { return Actor(Kind::assistant, {}); }
  [[nodiscard]] static Actor system() { return Actor(Kind::system, {}); }
  [[nodiscard]] static Actor tool(std::string name) { return Actor(Kind::tool, std::move(name)); }
  [[nodiscard]] static Actor worker(std::string name) {
    return Actor(Kind::worker, std::move(name));
  }
  [[nodiscard]] static Actor external_agent(std::string name) {
    return Actor(Kind::external_agent, std::move(name));
  }
  [[nodiscard]] static Actor derived_task(std::string name) {
    return Actor(Kind::derived_task, std::move(name));
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The single test for which kinds carry a name; the JSON writer and decoder both follow it, so a
  // new named kind has to be added here as well.
  [[nodiscard]] static bool kind_has_name(Kind k) {
    return k == Kind::tool || k == Kind::worker || k == Kind::external_agent ||
           k == Kind::derived_task;
  }
  // Empty for the three kinds without a name.
  [[nodiscard]] const std::string& name() const { return name_; }

  friend bool operator==(const Actor&, const Actor&) = default;

 private:
  // Private, so a kind and name pair can only come from the factories. Those for person, assistant
  // and system pass an empty name, which means the defaulted equality never sees two such actors
  // differ by a stray name.
  Actor(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_ = Kind::person;
  std::string name_;
};

// A reference to an event, node or relation that supports a record; the
// referenced thing is not checked to exist.
struct EvidenceRef {
  // An event is identified by two values together, where the other alternatives need a single id.
  struct Event {
    StreamId stream;
    StreamSequence sequence;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Node {
    NodeId id;
    friend bool operator==(const Node&, const Node&) = default;
  };
  // Has the same shape as Node but is a separate type, which lets the variant tell the two apart.
  struct Relation {
    RelationId id;
    friend bool operator==(const Relation&, const Relation&) = default;
  };
  // The index of the active alternative selects the "kind" text, so Event, Node, Relation must
  // stay in this order. A default-constructed reference holds an Event.
  std::variant<Event, Node, Relation> ref;
  friend bool operator==(const EvidenceRef&, const EvidenceRef&) = default;
};

struct Provenance {
  // Counts bytes, not characters: an "é" takes two bytes in UTF-8, so accented text reaches the
  // limit sooner.
  static constexpr uint64_t kMaxSourceIdBytes = 1024;

  SourceKind source_kind = SourceKind::system;
  std::string source_id;
  // Defaults to person, even though source_kind defaults to system; Provenance::system therefore
  // sets the actor explicitly.
  Actor actor;
  Basis basis = Basis::observed;
  UtcTime captured_at;
  std::optional<ContentHash> content_hash;
  std::vector<EvidenceRef> evidence;

  // Checks the source id ("provenance.source_id", 1024 bytes); no content
  // hash, no evidence.
  [[nodiscard]] static Result<Provenance> create(SourceKind source_kind, std::string source_id,
                                                 Actor actor, Basis basis, UtcTime captured_at);
  // Source kind system, actor system, basis observed.
  [[nodiscard]] static Result<Provenance> system(std::string source_id, UtcTime captured_at);

  // Compares every member, so the same evidence in a different order makes two records unequal.
  friend bool operator==(const Provenance&, const Provenance&) = default;
};

// The views point into constant tables that live as long as the program, so callers may keep them.
[[nodiscard]] std::string_view to_str(SourceKind kind);
[[nodiscard]] std::string_view to_str(Basis basis);
[[nodiscard]] std::string_view to_str(Actor::Kind kind);

[[nodiscard]] json::Value to_json(SourceKind kind);
[[nodiscard]] json::Value to_json(Basis basis);
[[nodiscard]] json::Value to_json(const Actor& actor);
[[nodiscard]] json::Value to_json(const EvidenceRef& evidence);
[[nodiscard]] json::Value to_json(const Provenance& provenance);

// These five overloads write out only on success; after an error it still holds its earlier value.
DecodeStatus from_json(const json::Value& value, SourceKind& out);
DecodeStatus from_json(const json::Value& value, Basis& out);
DecodeStatus from_json(const json::Value& value, Actor& out);
DecodeStatus from_json(const json::Value& value, EvidenceRef& out);
DecodeStatus from_json(const json::Value& value, Provenance& out);

}  // namespace qlr::model
