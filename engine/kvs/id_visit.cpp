/*
 * Walks an id depth first, with range bounds recursing through walk_id and a true result passed
 * straight up to end the walk.
 */
#include "engine/kvs/id_visit.h"

#include "engine/sql/thing.h"

namespace qlr::engine::visit {

Visitor::~Visitor() = default;
bool Visitor::visit_id(const sql::Id&) { return false; }
bool Visitor::visit_value(const sql::Value&) { return false; }

bool walk_id(const sql::Id& id, Visitor& visitor) {
  if (visitor.visit_id(id)) return true;
  switch (id.kind()) {
    case sql::Id::Kind::Array:
      for (const auto& v : id.as_array()) {
        // Held values go to the hook alone; the walk does not descend into them, so ids nested
        // inside are left to the visitor.
        if (visitor.visit_value(v)) return true;
      }
      return false;
    case sql::Id::Kind::Object:
      for (const auto& [key, v] : id.as_object()) {
        if (visitor.visit_value(v)) return true;
      }
      return false;
    case sql::Id::Kind::Range:
      return walk_id_range(id.as_range(), visitor);
    default:
      return false;
  }
}

bool walk_id_range(const sql::IdRange& range, Visitor& visitor) {
  // A stop at the start bound keeps the end bound from being visited.
  if (range.beg_kind != sql::BoundKind::Unbounded && walk_id(range.beg, visitor)) return true;
  if (range.end_kind == sql::BoundKind::Unbounded) return false;
  return walk_id(range.end, visitor);
}

}  // namespace qlr::engine::visit
