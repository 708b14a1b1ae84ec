/*
 * Supplies the default visit operations and the walks over lists of parts, paths, graph subjects
 * and orderings. The .def list is expanded with two macros, so a node with children forwards to
 * its walk function and a leaf answers false. Each list walk goes in stored order and returns true
 * at the first child that asks to stop.
 */
#include "engine/sql/visit/visit.h"

#include "engine/sql/syntax/graph_subject.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/visit/visit_steps.h"

namespace qlr::engine::visit {

Visitor::~Visitor() = default;

bool Visitor::visit_param(std::string_view) { return false; }

#define QLR_VISIT_WALKED(name, Type) \
  bool Visitor::visit_##name(const sql::Type& node) { return walk_##name(*this, node); }
#define QLR_VISIT_LEAF(name, Type) \
  bool Visitor::visit_##name(const sql::Type&) { return false; }
#include "engine/sql/visit/visit_nodes.def"

bool walk_parts(Visitor& v, const std::vector<sql::Part>& parts) {
  for (const auto& p : parts)
    if (v.visit_part(p)) return true;
  return false;
}

// The parts are walked directly, so a visitor gets visit_part calls but none for a path as a
// whole.
bool walk_paths(Visitor& v, const std::vector<sql::Idiom>& paths) {
  for (const auto& i : paths)
    if (walk_parts(v, i.parts)) return true;
  return false;
}

bool walk_paths(Visitor& v, const sql::Splits& s) {
  for (const auto& x : s.list)
    if (walk_parts(v, x.value.parts)) return true;
  return false;
}

bool walk_paths(Visitor& v, const sql::Groups& g) {
  for (const auto& x : g.list)
    if (walk_parts(v, x.value.parts)) return true;
  return false;
}

bool walk_graph_subjects(Visitor& v, const std::vector<sql::GraphSubject>& what) {
  // Only a range subject is descended into; the other kinds are passed over.
  for (const auto& s : what)
    if (s.kind == sql::GraphSubject::Kind::Range && walk_id_range(v, s.range)) return true;
  return false;
}

bool walk_ordering(Visitor& v, const sql::Ordering& o) {
  if (o.kind == sql::Ordering::Kind::Random) return false;
  for (const auto& item : o.list)
    if (walk_parts(v, item.value.parts)) return true;
  return false;
}

// visit_permission runs only for a specific permission; for the other kinds the answer is false
// and the walk goes on.
bool visit_permission_if_specific(Visitor& v, const sql::Permission& p) {
  return p.kind == sql::Permission::Kind::Specific && v.visit_permission(p);
}

}  // namespace qlr::engine::visit

#undef QLR_VISIT_WALKED
#undef QLR_VISIT_LEAF
