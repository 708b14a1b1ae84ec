// The node operations of the memory store.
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
class LogicalKey;
class StateChange;
struct Node;
struct NodeHeader;
struct NodeState;
}  // namespace qlr::model

namespace qlr::ports {

struct NodeFilter;
struct PageRequest;
struct NodePage;

class NodeStore {
 public:
  virtual ~NodeStore() = default;

  // Stores a new node and returns it as stored. A logical key held by
  // another node is refused with Duplicate "clé logique " + key.
  virtual Result<model::Node> create(model::NodeHeader header, model::NodeState state) = 0;
  // None when no node has the id (not NotFound).
  virtual Result<std::optional<model::Node>> get(const model::NodeId& id) = 0;
  // The nodes that exist among `ids`.
  virtual Result<std::vector<model::Node>> get_many(const std::vector<model::NodeId>& ids) = 0;
  virtual Result<std::optional<model::Node>> by_logical_key(const model::LogicalKey& key) = 0;
  virtual Result<std::vector<model::Node>> by_logical_keys(
      const std::vector<model::LogicalKey>& keys) = 0;
  // Applies the change through NodeState::apply_change. NotFound "nœud " +
  // id, VersionConflict when the stored version differs, Model when refused.
  virtual Result<model::Node> update(const model::NodeId& id, std::uint64_t expected_version,
                                     model::StateChange change, platform::UtcTime at) = 0;
  // Matching nodes in the store's fixed order after the cursor; limit 0
  // gives an empty page without reading.
  virtual Result<NodePage> page(const NodeFilter& filter, const PageRequest& page) = 0;
  virtual Result<std::uint64_t> count(const NodeFilter& filter) = 0;
};

}  // namespace qlr::ports
