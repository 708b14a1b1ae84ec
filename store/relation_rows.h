// How a relation lives in the engine: an edge record in `qn_relations` from
// its source node's row to its target node's row, one key row in
// `qn_relation_keys` named by the compact JSON of its key, and the shared
// relation counter. Every relation is checked here before it is written and
// after it is read back.
//
//   QLR_TRY_VOID(validate_relation(relation));
//   auto entity = QLR_TRY(relation_entity(relation));
//   auto key_id = QLR_TRY(relation_key_id(relation.key));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/value/value.h"
#include "model/relation.h"
#include "model/serde_fwd.h"
#include "ports/node_records.h"
#include "ports/port_error.h"

namespace qlr::model {
struct NewEvent;
}

namespace qlr::store {

class MemoryStore;

inline constexpr std::string_view kRelationTable = "qn_relations";
inline constexpr std::string_view kRelationKeyTable = "qn_relation_keys";
inline constexpr std::string_view kNodeTable = "qn_nodes";

// The edge record's content: {record, version, kind, status, confidence}.
// The duplicated fields let the engine filter and guard without decoding
// `record`; confidence is the 32-bit value widened to a double.
[[nodiscard]] ports::Result<engine::sql::Value> relation_entity(const model::Relation& relation);

// The record id of the edge: qn_relations:<relation id>.
[[nodiscard]] engine::sql::Value relation_record_id(const model::RelationId& id);

// The record id of a node row: qn_nodes:<node id>.
[[nodiscard]] engine::sql::Value node_record_id(const model::NodeId& id);

// The key row id: qn_relation_keys:<compact JSON of the key>. Keys are
// directional, so (A, B) and (B, A) name different rows.
[[nodiscard]] ports::Result<engine::sql::Value> relation_key_id(const model::RelationKey& key);

// Distinct ends, confidence within [0, 1], a version from 1 up to the
// engine's largest integer. Status, creator, provenance and times are not
// looked at.
[[nodiscard]] ports::Result<void> validate_relation(const model::Relation& relation);

// One row of a traversal step: the relation's record text beside the id,
// kind and status of the node at its other end.
struct FilteredNeighbor {
  std::string record;
  ports::Visited visited;
};

// Reads `record` (required) and hands the whole object to the Visited
// reader, which skips `record` as an unknown member.
model::DecodeStatus from_json(const json::Value& value, FilteredNeighbor& out);

// Stores one relation with its one event in the journal's transaction:
// create mode writes the edge, the key row and the counter on an empty
// stream; update mode merges the edge under a guard on the previous
// version. The caller holds the write lock. `key_id`, when given, is
// relation_key_id of the relation's key, made by the caller already.
[[nodiscard]] ports::Result<void> write_relation(const MemoryStore& store, const model::Relation& relation,
                                                 model::NewEvent event, bool create,
                                                 std::optional<engine::sql::Value> key_id = std::nullopt);

}  // namespace qlr::store
