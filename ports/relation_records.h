// The relation-side records of the graph operations.
#pragma once

#include "model/relation.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qlr::ports {

// Which edges of a node a graph read follows.
enum class Direction : std::uint8_t { outgoing, incoming, both };

// "->", "<-", "<->": the arrow of the store's query text.
[[nodiscard]] std::string_view arrow(Direction direction);

// Which relations a graph read keeps; empty lists admit every value.
struct RelationFilter {
  std::vector<model::RelationType> types;
  std::vector<model::RelationStatus> statuses;
  std::optional<float> min_confidence;

  // A confidence that does not compare (NaN on either side) fails the bound.
  [[nodiscard]] bool matches(const model::Relation& relation) const;
  friend bool operator==(const RelationFilter&, const RelationFilter&) = default;
};

// One edge read around a node, with the id of the node at its other end.
struct Neighbour {
  model::Relation relation;
  model::NodeId node;
  friend bool operator==(const Neighbour&, const Neighbour&) = default;
};

}  // namespace qlr::ports
