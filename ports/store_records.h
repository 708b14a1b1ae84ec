// The records declared with the node and graph operation sets: paging,
// relation write outcomes, traversals and paths.
#pragma once

#include "model/node.h"
#include "model/relation.h"
#include "ports/node_records.h"
#include "ports/relation_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlr::ports {

// One page of a cursor listing. The cursor is what an earlier page gave as
// `next`; callers never look into it.
struct PageRequest {
  std::optional<std::string> after;
  std::uint64_t limit = 0;
  friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

struct NodePage {
  std::vector<model::Node> nodes;
  std::optional<std::string> next;  // present when more nodes follow
  friend bool operator==(const NodePage&, const NodePage&) = default;
};

// The outcome of GraphStore::create_relation, with the relation as stored.
struct RelationWrite {
  enum class Outcome : std::uint8_t {
    created,    // no relation had the key; the given one was stored
    unchanged,  // one with the key already has the given status
    updated,    // one with the key had another status; it was changed
    kept,       // one with the key keeps its decision; left as it was
  };
  Outcome outcome = Outcome::created;
  model::Relation relation;
  friend bool operator==(const RelationWrite&, const RelationWrite&) = default;
};

struct TraversalRequest {
  std::vector<model::NodeId> roots;  // not empty
  Direction direction = Direction::outgoing;
  RelationFilter filter;
  std::uint8_t max_depth = 0;
  std::uint64_t max_nodes = 0;   // the most nodes the result may hold
  std::uint64_t max_visits = 0;  // the most roots and relations examined
};

struct Traversal {
  std::vector<Visited> nodes;             // roots first, then in order first reached
  std::vector<model::Relation> relations;  // each crossed once
  std::uint64_t visits = 0;
  bool truncated = false;
  friend bool operator==(const Traversal&, const Traversal&) = default;
};

struct GraphPath {
  std::vector<model::NodeId> nodes;          // from the start node to the end node
  std::vector<model::RelationId> relations;  // one per step, one fewer than the nodes
  friend bool operator==(const GraphPath&, const GraphPath&) = default;
};

}  // namespace qlr::ports
