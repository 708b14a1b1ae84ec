// The store's query texts. They are fixed and byte-exact: a stored
// database and the tests that replay it rely on these texts, and every
// value they use arrives as a bound parameter, never spliced in.
#pragma once

#include <string_view>

namespace qlr::store::texts {

// Run at every opening: each definition is conditional, so a second run
// changes nothing, and the journal record is created whole in its own
// transaction when no version is stored.
extern const std::string_view kSchema;

// Opening checks.
inline constexpr std::string_view kSelectJournalVersion = "SELECT VALUE version FROM ONLY qn_meta:journal;";
inline constexpr std::string_view kSelectPositionById = "SELECT VALUE position FROM ONLY $id;";
inline constexpr std::string_view kSelectVersionById = "SELECT VALUE version FROM ONLY $id;";
inline constexpr std::string_view kSelectSequenceById = "SELECT VALUE sequence FROM ONLY $id;";

// The domain record of one row, read through its id as a link: one get.
inline constexpr std::string_view kSelectRecordById = "RETURN $id.record;";

// Node label migration.
inline constexpr std::string_view kSelectNodePage =
    "SELECT id, record FROM qn_nodes WHERE $after = NONE OR id > $after ORDER BY id ASC LIMIT $limit;";
inline constexpr std::string_view kUpdateNodeLabels =
    "BEGIN TRANSACTION; FOR $node IN $nodes { UPDATE $node.id SET label = $node.label; }; COMMIT TRANSACTION;";
inline constexpr std::string_view kMarkNodeLabelsDone = "UPSERT qn_meta:node_labels CONTENT { version: 1 };";

// Journal append: the replica guard goes into the transaction's slot when a
// replicated write is applied, so replays stay gapless and unrepeated.
inline constexpr std::string_view kReplicaGuard =
    "IF ((SELECT VALUE position FROM ONLY qn_meta:replica) ?? 0) != $replica_previous { THROW 'concurrent replica "
    "position change'; };\n             UPSERT qn_meta:replica CONTENT { position: $replica_position };";

}  // namespace qlr::store::texts
