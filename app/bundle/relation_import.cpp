// Legacy edges become relations between the imported knowledge nodes.
#include "app/bundle/bundle_import.h"

#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/common/error_text.h"
#include "model/relation.h"
#include "ports/graph_store.h"
#include "ports/store_records.h"

namespace qlr::app {

Result<bool> import_relation(const ImportPorts& store, const LegacyRelation& r, const NodeTable& knowledge) {
  auto from = knowledge.find(r.from_atom);
  auto to = knowledge.find(r.to_atom);
  // Tested before any mapping: an edge with an end outside the table gives false, not an error,
  // even if its type or status could not be mapped.
  if (from == knowledge.end() || to == knowledge.end()) return false;

  const model::RelationType type = QLR_TRY(map_relation_type(r.relation_type));
  const model::RelationStatus status = QLR_TRY(map_relation_status(r.status));
  // An edge without a score gets 1.0.
  const model::Confidence confidence = QLR_TRY(as_text(model::Confidence::create(r.score.value_or(1.0f))));
  // One value serves both the provenance and the relation, so the two agree even when the time is
  // missing and the clock fills it in.
  const UtcTime created_at = r.created_at.value_or(platform::now());
  // Edges without an id share their type as source id; the relation's key does not depend on it,
  // being made of both ends and the type.
  const std::string& source = r.id ? *r.id : r.relation_type;
  model::RelationKey key = QLR_TRY(as_text(model::RelationKey::create(from->second, to->second, type)));
  model::CreatedBy created_by = map_created_by(r.created_by);
  model::Provenance provenance = QLR_TRY(legacy_provenance("relation", source, created_at));
  model::Relation relation = model::Relation::create(std::move(key), status, confidence, std::move(created_by),
                                                     std::move(provenance), created_at);
  relation.last_confirmed_at = r.last_confirmed_at;
  QLR_TRY(as_text(store.graph.create_relation(std::move(relation))));
  return true;
}

}  // namespace qlr::app
