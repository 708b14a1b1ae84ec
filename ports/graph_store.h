// The relation and graph operations of the memory store.
#pragma once

#include "ports/port_error.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qlr::platform {
class UtcTime;
}
namespace qlr::model {
class NodeId;
class RelationId;
class RelationChange;
struct Relation;
struct RelationKey;
}  // namespace qlr::model

namespace qlr::ports {

enum class Direction : std::uint8_t;
struct RelationFilter;
struct RelationWrite;
struct Neighbour;
struct TraversalRequest;
struct Traversal;
struct GraphPath;

class GraphStore {
 public:
  virtual ~GraphStore() = default;

  // Stores the relation unless one with its key exists (then Kept,
  // Unchanged or Updated, tested in that order). NotFound "nœud " + id when
  // an end node does not exist.
  virtual Result<RelationWrite> create_relation(model::Relation relation) = 0;
  virtual Result<std::optional<model::Relation>> get_relation(const model::RelationId& id) = 0;
  virtual Result<std::optional<model::Relation>> relation_by_key(
      const model::RelationKey& key) = 0;
  virtual Result<model::Relation> update_relation(const model::RelationId& id,
                                                  std::uint64_t expected_version,
                                                  model::RelationChange change,
                                                  platform::UtcTime at) = 0;
  // At most `limit` (capped at 4294967295); limit 0 gives an empty list.
  virtual Result<std::vector<Neighbour>> neighbours(const model::NodeId& node,
                                                    Direction direction,
                                                    const RelationFilter& filter,
                                                    std::uint64_t limit) = 0;
  virtual Result<Traversal> traverse(const TraversalRequest& request) = 0;
  // A path along outgoing relations of at most `max_depth` steps; from ==
  // to gives the one-node path.
  virtual Result<std::optional<GraphPath>> neighbourhood(const model::NodeId& from,
                                                         const model::NodeId& to,
                                                         const RelationFilter& filter,
                                                         std::uint8_t max_depth) = 0;
};

}  // namespace qlr::ports
