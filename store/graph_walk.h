// The reads of a breadth-first graph walk: the roots' kinds and statuses,
// then, per expanded node, one query that reads its filtered relations with
// the kind and status of the node at each other end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/relation.h"
#include "ports/node_records.h"
#include "ports/port_error.h"

namespace qlr::ports {
enum class Direction : std::uint8_t;
struct TraversalRequest;
struct Traversal;
}  // namespace qlr::ports

namespace qlr::store {

class MemoryStore;
struct SearchFilter;

// What one step read around a node: the accepted (node, relation) pairs in
// relation id order, and how many relations it read before the node filter.
struct NeighbourhoodStep {
  std::vector<std::pair<ports::Visited, model::Relation>> items;
  std::uint64_t edges = 0;
};

// The step's four statements, one clause per line, for the direction's
// arrow and the node clause of the accepted other ends.
[[nodiscard]] std::string neighbourhood_step_text(ports::Direction direction, std::string_view node_clause);

// The roots' records in the order given; NotFound "nœud " + id for a root
// without a node row.
[[nodiscard]] ports::Result<std::vector<ports::Visited>> load_roots(const MemoryStore& store,
                                                                    const std::vector<model::NodeId>& roots);

// At most `limit` relations of `node` that pass the request's relation
// filter, each checked again against the filter and the node; the other
// end must be a root or pass `node_filter`.
[[nodiscard]] ports::Result<NeighbourhoodStep> neighbourhood_step(const MemoryStore& store,
                                                                  const model::NodeId& node,
                                                                  const ports::TraversalRequest& request,
                                                                  const SearchFilter& node_filter,
                                                                  std::uint64_t limit);

// The breadth-first walk of GraphStore::traverse.
[[nodiscard]] ports::Result<ports::Traversal> walk_graph(const MemoryStore& store,
                                                         const ports::TraversalRequest& request);

}  // namespace qlr::store
