/*
 * Walks the whole tree with a ClosureFinder and then reads its found flag, since the walk results
 * say nothing about a find. Objects and field lists have walks of their own that test each value
 * themselves, because they call walk_value directly and so bypass the test in visit_value.
 */
#include "engine/sql/visit/visit_closures.h"

#include "engine/sql/syntax/field.h"

namespace qlr::engine::visit {

bool ClosureFinder::visit_value(const sql::Value& node) {
  if (node.is(sql::ValueKind::Closure)) found = true;
  return walk_value(*this, node);
}

bool ClosureFinder::visit_object(const sql::Object& node) { return walk_for_closures_object(*this, node); }

bool ClosureFinder::visit_fields(const sql::Fields& node) { return walk_for_closures_fields(*this, node.fields); }

bool walk_for_closures_object(ClosureFinder& v, const sql::Object& object) {
  for (const auto& [key, x] : object) {
    if (x.is(sql::ValueKind::Closure)) v.found = true;
    (void)walk_value(v, x);
  }
  return false;
}

bool walk_for_closures_fields(ClosureFinder& v, const std::vector<sql::Field>& fields) {
  for (const auto& f : fields) {
    if (f.kind == sql::Field::Kind::All) continue;
    if (f.expr.is(sql::ValueKind::Closure)) v.found = true;
    (void)walk_value(v, f.expr);
    if (f.alias)
      for (const auto& p : f.alias->parts) (void)walk_part(v, p);
  }
  return false;
}

bool has_nested_closures(const sql::Value& document) {
  // Starting at walk_value rather than visit_value leaves the document itself untested: a bare
  // closure gives false unless another lies below it.
  ClosureFinder finder;
  (void)walk_value(finder, document);
  return finder.found;
}

bool has_nested_closures(const sql::Statement& statement) {
  ClosureFinder finder;
  (void)walk_statement(finder, statement);
  return finder.found;
}

}  // namespace qlr::engine::visit
