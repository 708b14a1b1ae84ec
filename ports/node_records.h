// The node-side records that cross the store operation sets: the lexical
// index entry, search hits, traversal visits, and the node filter.
#pragma once

#include "model/node.h"
#include "model/serde_fwd.h"

#include <optional>
#include <string>

namespace qlr::ports {

// What the lexical index keeps for one node.
struct TextDocument {
  model::NodeId node;
  model::NodeKind kind = model::NodeKind::note;
  model::Scope scope;
  std::string title;
  std::string body;
  friend bool operator==(const TextDocument&, const TextDocument&) = default;
};

// One result of the lexical or the vector search.
struct Hit {
  model::NodeId node;
  float score = 0;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// One node reached by a graph traversal.
struct Visited {
  model::NodeId id;
  model::NodeKind kind = model::NodeKind::note;
  model::NodeStatus status = model::NodeStatus::proposed;
  friend bool operator==(const Visited&, const Visited&) = default;
};

// The three grants of a node's rights, in their fixed order.
enum class RightKind : std::uint8_t { retained, transmissible, applied };

[[nodiscard]] model::Right to_model_right(RightKind right);

// Which nodes a page, a count or a search takes. The default takes every
// node without a tombstone.
struct NodeFilter {
  std::optional<model::Scope> scope;
  std::optional<RightKind> right;
  bool include_tombstoned = false;
  std::optional<model::NodeStatus> status;
  std::optional<model::NodeKind> kind;

  // Kind, status, tombstone, then the scope and right test: with both, the
  // rights must grant the right and list the scope (the node's home scope
  // does not count).
  [[nodiscard]] bool matches(const model::Node& node) const;
  friend bool operator==(const NodeFilter&, const NodeFilter&) = default;
};

// The text of the node's attribute "type" when it holds a text, else that of
// "nature" when it holds one, else none: the node's label in the store.
[[nodiscard]] std::optional<std::string> type_label(const model::Node& node);

// Serialised forms: a TextDocument is written as its five fields in order;
// Hit and Visited are read from a map (unknown keys skipped, every field
// required, no repeats) or a sequence of exactly their field count.
[[nodiscard]] json::Value to_json(const TextDocument& document);
model::DecodeStatus from_json(const json::Value& value, Hit& out);
model::DecodeStatus from_json(const json::Value& value, Visited& out);

}  // namespace qlr::ports
