// The rows a node lives in: its document in `qn_nodes`, the same document in
// `qn_node_order` under an id that sorts by creation instant then id text,
// and the key row in `qn_node_keys` that links a logical key to the node.
//
//   auto entity = QLR_TRY(node_entity(node));
//   auto order_id = record_id("qn_node_order", node_order_id(node_order_key(node.header)));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "model/serde_fwd.h"
#include "ports/port_error.h"

namespace qlr::model {
struct Node;
struct NodeHeader;
}  // namespace qlr::model

namespace qlr::store {

// Where a node sits in the order table: whole seconds of its creation since
// the Unix epoch, the nanoseconds within that second, its id text.
struct NodeOrderKey {
  std::int64_t second = 0;
  std::uint32_t nanosecond = 0;
  std::string id;
  friend bool operator==(const NodeOrderKey&, const NodeOrderKey&) = default;
};

[[nodiscard]] NodeOrderKey node_order_key(const model::NodeHeader& header);

// The engine array id [second, nanosecond, id text]; array ids sort element
// by element, so the order table lists nodes by creation instant.
[[nodiscard]] engine::sql::Id node_order_id(const NodeOrderKey& key);

// The node document {record, version, kind, scope, status, rights,
// tombstoned, label} as a bound value; `record` is the node's compact JSON
// text, which the caller passes when it already wrote it.
[[nodiscard]] ports::Result<engine::sql::Value> node_entity(const model::Node& node);
[[nodiscard]] ports::Result<engine::sql::Value> node_entity(const model::Node& node, std::string record);

// The ids of `qn_node_keys` whose key begins with `prefix`: from the prefix
// (included) to the prefix with its last character advanced (excluded);
// without an end when that character is U+10FFFF. A prefix that is no valid
// logical key is refused with the model's error.
[[nodiscard]] ports::Result<engine::sql::Value> logical_key_prefix_range(std::string_view prefix);

// The text that follows every text beginning with `prefix` in byte order
// (its last scalar advanced, surrogates skipped); none after U+10FFFF.
[[nodiscard]] std::optional<std::string> prefix_successor(std::string_view prefix);

// The creation's statements after the journal's own: node row, order row,
// the key row when the node has a key, the node counter. Without a key row
// the text keeps both separating spaces. `rewritten` (the store's rewrites
// shortcut) writes answering nothing and the counter updated in place where
// it stands; without it, the plain texts.
[[nodiscard]] std::string node_creation_statements(bool with_key_row, bool rewritten);

// One row of "SELECT record::id(id) AS id, record FROM $ids;".
struct StoredNode {
  std::string id;
  std::string record;
};

model::DecodeStatus from_json(const json::Value& value, StoredNode& out);

// The checks every node read by id or prefix applies to what it returns:
// the state's own rules for its kind, and a version the engine can hold.
[[nodiscard]] ports::Result<void> check_stored_node(const model::Node& node);
// A node read for the id text `asked`: the row holds that very node, and it
// passes check_stored_node.
[[nodiscard]] ports::Result<void> check_node_read(const model::Node& node, std::string_view asked);

}  // namespace qlr::store
