/*
 * Turns a relation into engine values and statements, and writes it together with its journal
 * event. write_relation gathers the binds and the statement text for create or update, then hands
 * both to append along with the event and the stream head it expects. validate_relation is not
 * called on that path, so the caller has to run it first. Failures travel back as results through
 * QLR_TRY.
 */
#include "store/relation_rows.h"

#include "model/event.h"
#include "model/serde.h"
#include "platform/json.h"
#include "platform/record.h"
#include "ports/port_error_from.h"
#include "store/journal.h"
#include "store/operation.h"
#include "store/query_runner.h"

namespace qlr::store {

namespace {

using ports::PortError;

// The key row's `target` holds the edge's record id, which leads from a relation key to its edge.
// The quiet variant below writes the same rows but asks for none of them back.
constexpr std::string_view kCreateStatements =
    "RELATE $from->$entity_id->$to CONTENT $entity; CREATE $key_id CONTENT { target: $entity_id }; ";
constexpr std::string_view kQuietCreateStatements =
    "RELATE $from->$entity_id->$to CONTENT $entity RETURN NONE; CREATE $key_id CONTENT { target: $entity_id } RETURN "
    "NONE; ";
// The version test stands before the merge, so a mismatch throws and the merge is not reached.
constexpr std::string_view kUpdateStatements =
    "IF (SELECT VALUE version FROM ONLY $entity_id) != $expected_version { THROW 'concurrent relation version "
    "change'; }; UPDATE $entity_id MERGE $entity;";

}  // namespace

ports::Result<engine::sql::Value> relation_entity(const model::Relation& relation) {
  std::string record = QLR_TRY(json_text(relation));
  json::Object entity;
  entity.push_back({"record", json::Value(std::move(record))});
  entity.push_back({"version", json::Value(relation.version)});
  entity.push_back({"kind", to_json(relation.key.kind)});
  entity.push_back({"status", to_json(relation.status)});
  // Widened exactly: the engine compares the stored double with the bound
  // 32-bit threshold widened the same way.
  entity.push_back({"confidence", json::Value(static_cast<double>(relation.confidence))});
  return bind_value(json::Value(std::move(entity)));
}

engine::sql::Value relation_record_id(const model::RelationId& id) { return record_id(kRelationTable, id.as_str()); }

engine::sql::Value node_record_id(const model::NodeId& id) { return record_id(kNodeTable, id.as_str()); }

ports::Result<engine::sql::Value> relation_key_id(const model::RelationKey& key) {
  std::string text = QLR_TRY(json_text(key));
  return record_id(kRelationKeyTable, std::move(text));
}

// The key and confidence built here are discarded; only their constructors' refusals matter.
// Version 0 is refused by hand because int_value is there for the upper end, and because
// write_relation subtracts 1 from the version, which would wrap 0 to the largest 64-bit value.
ports::Result<void> validate_relation(const model::Relation& relation) {
  QLR_TRY(model::RelationKey::create(relation.key.from, relation.key.to, relation.key.kind));
  QLR_TRY(model::Confidence::create(relation.confidence));
  if (relation.version == 0) return fail(PortError::store("version de relation nulle"));
  QLR_TRY(int_value(relation.version));
  return {};
}

// The row is filled in a local and moved out last, so `out` keeps its former content when either
// read fails.
model::DecodeStatus from_json(const json::Value& value, FilteredNeighbor& out) {
  if (!value.is_object()) return fail(json::invalid_type(value, "struct FilteredNeighbor"));
  const json::Value* record = value.find("record");
  if (record == nullptr) return fail(json::missing_field("record"));
  FilteredNeighbor row;
  QLR_TRY_VOID(model::serde::from_json(*record, row.record));
  QLR_TRY_VOID(ports::from_json(value, row.visited));
  out = std::move(row);
  return {};
}

ports::Result<void> write_relation(const MemoryStore& store, const model::Relation& relation, model::NewEvent event,
                                   bool create, std::optional<engine::sql::Value> key_id) {
  Bindings binds;
  binds.emplace_back("entity_id", relation_record_id(relation.id));
  binds.emplace_back("entity", QLR_TRY(relation_entity(relation)));
  std::string statements;
  ExpectedHead expected = ExpectedHead::any();
  if (create) {
    binds.emplace_back("from", node_record_id(relation.key.from));
    binds.emplace_back("to", node_record_id(relation.key.to));
    binds.emplace_back("key_id", key_id ? std::move(*key_id) : QLR_TRY(relation_key_id(relation.key)));
    const bool rewritten = store_rewrites(store);
    // One flag picks both the quiet statements and the matching counter text, so the two halves of
    // the joined text stay in the same mode.
    statements = rewritten ? kQuietCreateStatements : kCreateStatements;
    static const CounterText kRelationCount("qn_meta:counts", "relations", "1");
    statements += kRelationCount.get(rewritten, rewritten);
    expected = ExpectedHead::empty();
  } else {
    // A relation arriving as version 4 binds 3: the merge goes through only if the stored row
    // still holds 3. The stream head stays ExpectedHead::any() here, since this guard is what
    // detects a concurrent change.
    binds.emplace_back("expected_version", QLR_TRY(int_value(relation.version - 1)));
    statements = kUpdateStatements;
  }
  std::vector<model::NewEvent> events;
  events.push_back(std::move(event));
  QLR_TRY(append(store, model::StreamId::relation(relation.id), expected, std::move(events), statements,
                 std::move(binds)));
  return {};
}

}  // namespace qlr::store
