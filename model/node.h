// Memory nodes: kinds and statuses, scopes and headers, the changeable state
// (rights, content, attributes, tombstone), its checks and its changes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/ids.h"
#include "model/lib.h"
#include "model/provenance.h"
#include "model/serde_fwd.h"
#include "platform/time.h"

namespace qlr::model {

// Declaration order is the variant index.
enum class NodeKind : uint8_t {
  workspace,
  subject,
  session,
  turn,
  note,
  synthesis,
  episode,
  learning,
  knowledge,
  document,
  source,
  agent,
  automation,
  work,
  configuration,
  objective,
  workstream,
};

[[nodiscard]] std::string_view as_str(NodeKind kind);
// Bytes of content a node of this kind may hold inline (inclusive bound).
[[nodiscard]] uint64_t inline_limit(NodeKind kind);
// learning and knowledge: the only kinds that accept govern_memory.
[[nodiscard]] bool is_memory(NodeKind kind);

enum class NodeStatus : uint8_t {
  proposed,
  active,
  contested,
  revoked,
  resolved,
  obsolete,
  archived,
};

[[nodiscard]] std::string_view as_str(NodeStatus status);

// Where something lives. The serialised form is part of a scope's identity:
// the store selects by comparing it.
class Scope {
 public:
  enum class Kind : uint8_t { profile, subject, agent, workspace };

  Scope() = default;  // profile
  [[nodiscard]] static Scope profile() { return Scope(Kind::profile, {}); }
  [[nodiscard]] static Scope agent() { return Scope(Kind::agent, {}); }
  [[nodiscard]] static Scope subject(NodeId id) { return Scope(Kind::subject, std::move(id)); }
  [[nodiscard]] static Scope workspace(NodeId id) { return Scope(Kind::workspace, std::move(id)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool has_id() const { return kind_ == Kind::subject || kind_ == Kind::workspace; }
  // Empty for profile and agent.
  [[nodiscard]] const NodeId& id() const { return id_; }

  friend bool operator==(const Scope&, const Scope&) = default;

 private:
  Scope(Kind kind, NodeId id) : kind_(kind), id_(std::move(id)) {}
  Kind kind_ = Kind::profile;
  NodeId id_;
};

[[nodiscard]] std::string_view as_str(Scope::Kind kind);

// The fixed identity of a node; no operation changes it after creation.
struct NodeHeader {
  NodeId id;
  NodeKind kind = NodeKind::note;
  std::optional<LogicalKey> logical_key;
  Scope scope;
  UtcTime created_at;
  Provenance provenance;

  // Mints a fresh id; checks nothing.
  [[nodiscard]] static NodeHeader create(NodeKind kind, std::optional<LogicalKey> logical_key,
                                         Scope scope, Provenance provenance, UtcTime created_at);

  friend bool operator==(const NodeHeader&, const NodeHeader&) = default;
};

enum class Right : uint8_t { Retained, Transmissible, Applied };

// "retained", "transmissible", "applied": the field that holds the right.
[[nodiscard]] std::string_view field_name(Right right);

struct Rights {
  static constexpr size_t kMaxReserves = 32;

  bool retained = false;
  bool transmissible = false;  // requires retained
  bool applied = false;        // requires transmissible
  std::vector<Scope> scopes;
  std::vector<std::string> reserves;

  [[nodiscard]] static Rights retained_only(std::vector<Scope> scopes);
  [[nodiscard]] static Rights full(std::vector<Scope> scopes);

  [[nodiscard]] bool grants(Right right) const;
  [[nodiscard]] Result<void> validate() const;

  friend bool operator==(const Rights&, const Rights&) = default;
};

// Inline text or an archived blob (with an optional excerpt), never both.
// `inline_` is the field named "inline" in the serialised form.
struct Content {
  static constexpr uint64_t kMaxExcerptBytes = 512;

  std::optional<std::string> inline_;
  std::optional<BlobRef> blob;
  std::optional<std::string> excerpt;

  [[nodiscard]] static Content empty() { return {}; }
  // Refuses a text over the inline limit of the kind ("content.inline").
  [[nodiscard]] static Result<Content> with_inline(NodeKind kind, std::string text);
  // Refuses an excerpt over 512 bytes ("content.excerpt"); never cuts it.
  [[nodiscard]] static Result<Content> with_blob(BlobRef blob, std::string excerpt);

  [[nodiscard]] Result<void> validate(NodeKind kind) const;

  friend bool operator==(const Content&, const Content&) = default;
};

struct Tombstone {
  std::string reason;
  UtcTime at;
  Actor by;
  friend bool operator==(const Tombstone&, const Tombstone&) = default;
};

// The typed value of a node attribute. Values nest; the bounds are those of
// validate(), not of the type.
class AttrValue {
 public:
  // Declaration order is the variant index.
  enum class Type : uint8_t { text, integer, float_, bool_, timestamp, id, list, object };
  using List = std::vector<AttrValue>;
  // Kept in ascending byte order of the keys.
  using Object = std::map<std::string, AttrValue>;

  static constexpr uint64_t kMaxTextBytes = 2048;
  static constexpr size_t kMaxListItems = 256;
  static constexpr size_t kMaxObjectEntries = 64;
  // Lists and objects inside one another. Far below what the readers admit,
  // so a validated value, inside any record that holds it, reads back from
  // JSON text under the reader's default nesting bound.
  static constexpr size_t kMaxNesting = 32;

  AttrValue() = default;  // empty text
  [[nodiscard]] static AttrValue text(std::string s) {
    return AttrValue(Storage(std::in_place_index<0>, std::move(s)));
  }
  [[nodiscard]] static AttrValue integer(int64_t i) {
    return AttrValue(Storage(std::in_place_index<1>, i));
  }
  [[nodiscard]] static AttrValue floating(double d) {
    return AttrValue(Storage(std::in_place_index<2>, d));
  }
  [[nodiscard]] static AttrValue boolean(bool b) {
    return AttrValue(Storage(std::in_place_index<3>, b));
  }
  [[nodiscard]] static AttrValue timestamp(UtcTime t) {
    return AttrValue(Storage(std::in_place_index<4>, t));
  }
  [[nodiscard]] static AttrValue id(NodeId id) {
    return AttrValue(Storage(std::in_place_index<5>, std::move(id)));
  }
  [[nodiscard]] static AttrValue list(List items) {
    return AttrValue(Storage(std::in_place_index<6>, std::move(items)));
  }
  [[nodiscard]] static AttrValue object(Object entries) {
    return AttrValue(Storage(std::in_place_index<7>, std::move(entries)));
  }

  [[nodiscard]] Type type() const { return static_cast<Type>(v_.index()); }
  // The text of a `text` value; nullptr for the seven other types.
  [[nodiscard]] const std::string* as_text() const { return std::get_if<0>(&v_); }
  [[nodiscard]] int64_t as_integer() const { return std::get<1>(v_); }
  [[nodiscard]] double as_float() const { return std::get<2>(v_); }
  [[nodiscard]] bool as_bool() const { return std::get<3>(v_); }
  [[nodiscard]] UtcTime as_timestamp() const { return std::get<4>(v_); }
  [[nodiscard]] const NodeId& as_id() const { return std::get<5>(v_); }
  [[nodiscard]] const List& as_list() const { return std::get<6>(v_); }
  [[nodiscard]] const Object& as_object() const { return std::get<7>(v_); }

  // Text at most 2048 bytes, finite floats, lists of at most 256 items,
  // objects of at most 64 entries with kebab keys, at most 32 nested lists
  // and objects; depth-first, first error wins.
  [[nodiscard]] Result<void> validate() const;

  friend bool operator==(const AttrValue&, const AttrValue&);

 private:
  using Storage = std::variant<std::string, int64_t, double, bool, UtcTime, NodeId, List, Object>;
  explicit AttrValue(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

using Attributes = std::map<std::string, AttrValue>;

class StateChange;

// The changeable part of a node.
struct NodeState {
  static constexpr uint64_t kMaxTitleBytes = 256;
  static constexpr size_t kMaxAttributes = 64;

  NodeStatus status = NodeStatus::proposed;
  Rights rights;
  std::string title;
  Content content;
  Attributes attributes;
  uint64_t version = 1;
  UtcTime updated_at;
  std::optional<Tombstone> tombstone;

  // Version 1, no attributes, no tombstone; validated for the kind.
  [[nodiscard]] static Result<NodeState> create(NodeKind kind, std::string title, Content content,
                                                NodeStatus status, Rights rights,
                                                UtcTime updated_at);

  // Title, content, rights, attribute count, keys and values, version; in
  // that order, the first failure is returned.
  [[nodiscard]] Result<void> validate(NodeKind kind) const;
  [[nodiscard]] bool is_tombstoned() const { return tombstone.has_value(); }

  // The next state: version + 1, updated_at = at, validated. This state is
  // left as it was, also on failure.
  [[nodiscard]] Result<NodeState> apply_change(NodeKind kind, StateChange change, UtcTime at) const;

  friend bool operator==(const NodeState&, const NodeState&) = default;
};

// One revision of a node's state.
class StateChange {
 public:
  struct GovernMemory {
    NodeStatus status = NodeStatus::proposed;
    Rights rights;
    Attributes attributes;
    friend bool operator==(const GovernMemory&, const GovernMemory&) = default;
  };
  struct SetAttribute {
    std::string key;
    AttrValue value;
    friend bool operator==(const SetAttribute&, const SetAttribute&) = default;
  };
  // Declaration order is the variant index.
  enum class Type : uint8_t {
    govern_memory,
    set_status,
    set_rights,
    set_title,
    set_content,
    set_attribute,
    remove_attribute,
    tombstone,
  };

  [[nodiscard]] static StateChange govern_memory(GovernMemory g) {
    return StateChange(Storage(std::in_place_index<0>, std::move(g)));
  }
  [[nodiscard]] static StateChange set_status(NodeStatus s) {
    return StateChange(Storage(std::in_place_index<1>, s));
  }
  [[nodiscard]] static StateChange set_rights(Rights r) {
    return StateChange(Storage(std::in_place_index<2>, std::move(r)));
  }
  [[nodiscard]] static StateChange set_title(std::string t) {
    return StateChange(Storage(std::in_place_index<3>, std::move(t)));
  }
  [[nodiscard]] static StateChange set_content(Content c) {
    return StateChange(Storage(std::in_place_index<4>, std::move(c)));
  }
  [[nodiscard]] static StateChange set_attribute(std::string key, AttrValue value) {
    return StateChange(
        Storage(std::in_place_index<5>, SetAttribute{std::move(key), std::move(value)}));
  }
  [[nodiscard]] static StateChange remove_attribute(std::string key) {
    return StateChange(Storage(std::in_place_index<6>, std::move(key)));
  }
  [[nodiscard]] static StateChange tombstone(Tombstone t) {
    return StateChange(Storage(std::in_place_index<7>, std::move(t)));
  }

  [[nodiscard]] Type type() const { return static_cast<Type>(v_.index()); }
  // "node.status-set", ...: the journal event that records the change.
  [[nodiscard]] std::string_view event_name() const;

  friend bool operator==(const StateChange&, const StateChange&) = default;

 private:
  friend struct NodeState;
  friend json::Value to_json(const StateChange& change);
  using Storage = std::variant<GovernMemory, NodeStatus, Rights, std::string, Content, SetAttribute,
                               std::string, Tombstone>;
  explicit StateChange(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

// The node record of the store's node operations.
struct Node {
  NodeHeader header;
  NodeState state;
  friend bool operator==(const Node&, const Node&) = default;
};

[[nodiscard]] json::Value to_json(NodeKind kind);
[[nodiscard]] json::Value to_json(NodeStatus status);
[[nodiscard]] json::Value to_json(const Scope& scope);
[[nodiscard]] json::Value to_json(const NodeHeader& header);
[[nodiscard]] json::Value to_json(const Rights& rights);
[[nodiscard]] json::Value to_json(const Content& content);
[[nodiscard]] json::Value to_json(const Tombstone& tombstone);
[[nodiscard]] json::Value to_json(const AttrValue& value);
[[nodiscard]] json::Value to_json(const Attributes& attributes);
[[nodiscard]] json::Value to_json(const NodeState& state);
// Written only: nothing reads a change back.
[[nodiscard]] json::Value to_json(const StateChange& change);
[[nodiscard]] json::Value to_json(const Node& node);

DecodeStatus from_json(const json::Value& value, NodeKind& out);
DecodeStatus from_json(const json::Value& value, NodeStatus& out);
DecodeStatus from_json(const json::Value& value, Scope& out);
DecodeStatus from_json(const json::Value& value, NodeHeader& out);
DecodeStatus from_json(const json::Value& value, Rights& out);
DecodeStatus from_json(const json::Value& value, Content& out);
DecodeStatus from_json(const json::Value& value, Tombstone& out);
// Nesting deeper than kMaxAttrDepth lists or objects is refused.
DecodeStatus from_json(const json::Value& value, AttrValue& out);
DecodeStatus from_json(const json::Value& value, Attributes& out);
DecodeStatus from_json(const json::Value& value, NodeState& out);
DecodeStatus from_json(const json::Value& value, Node& out);

inline constexpr size_t kMaxAttrDepth = 64;

}  // namespace qlr::model
