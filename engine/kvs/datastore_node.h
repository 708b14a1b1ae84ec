// The record each datastore keeps of itself among the nodes that share a
// store, under "/!nd" and its id: when it last reported (its heartbeat) and
// whether it has been archived, awaiting clean-up.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/kvs/datastore.h"
#include "engine/sql/stored/stored_codec.h"
#include "platform/uuid.h"

namespace qlr::engine::dbs::node {

struct Node {
  platform::Uuid id;
  kvs::Timestamp heartbeat;
  bool archived = false;

  [[nodiscard]] static Node make(platform::Uuid id, kvs::Timestamp heartbeat, bool archived) {
    return Node{id, heartbeat, archived};
  }
  // Archiving never refreshes the heartbeat.
  [[nodiscard]] Node archive() const { return Node{id, heartbeat, true}; }
  [[nodiscard]] bool is_active() const { return !archived; }
  [[nodiscard]] std::optional<platform::Uuid> archived_id() const {
    return archived ? std::optional<platform::Uuid>(id) : std::nullopt;
  }

  friend bool operator==(const Node&, const Node&) = default;
};

}  // namespace qlr::engine::dbs::node

namespace qlr::engine::sql {

template <>
struct Stored<kvs::Timestamp> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const kvs::Timestamp& v, Sink& out);
  [[nodiscard]] static RevisionResult<kvs::Timestamp> read(Source& in);
};

// Revision 1 named the node by its id in text form; such a record always
// reads as archived, so that the clean-up removes it.
template <>
struct Stored<dbs::node::Node> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const dbs::node::Node& v, Sink& out);
  [[nodiscard]] static RevisionResult<dbs::node::Node> read(Source& in);
};

}  // namespace qlr::engine::sql
