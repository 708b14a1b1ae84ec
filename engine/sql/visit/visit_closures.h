// The closure scan: whether a closure value lies anywhere below a tree. The
// record store asks it before writing a document, since a stored closure
// would run later with rights it was never checked for.
#pragma once

#include <vector>

#include "engine/sql/visit/visit.h"

namespace qlr::engine::sql {
struct Field;
}  // namespace qlr::engine::sql

namespace qlr::engine::visit {

// Never stops a walk: `found` only goes from false to true, and every node
// is still reached.
class ClosureFinder : public Visitor {
 public:
  bool found = false;

  bool visit_value(const sql::Value& node) override;
  bool visit_object(const sql::Object& node) override;
  bool visit_fields(const sql::Fields& node) override;
};

// Each value in key order: a closure sets the flag, then the value's own
// children are walked.
bool walk_for_closures_object(ClosureFinder& v, const sql::Object& object);
// Each single field: its expression as for an object value, then the parts
// of its alias; `*` holds nothing.
bool walk_for_closures_fields(ClosureFinder& v, const std::vector<sql::Field>& fields);

// Whether a closure is nested below the document; the document itself is
// not tested.
[[nodiscard]] bool has_nested_closures(const sql::Value& document);
[[nodiscard]] bool has_nested_closures(const sql::Statement& statement);

}  // namespace qlr::engine::visit
