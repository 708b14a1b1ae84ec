// Walking record ids for a syntax-tree visitor: the id itself, then what it
// holds (array elements, object values, range bounds). A hook that returns
// true stops the whole walk at once.
#pragma once

namespace qlr::engine::sql {
class Id;
class Value;
struct IdRange;
}  // namespace qlr::engine::sql

namespace qlr::engine::visit {

class Visitor {
 public:
  virtual ~Visitor();
  // Called for every id met, before its contents.
  virtual bool visit_id(const sql::Id& id);
  // Called for each value held by an array or object id.
  virtual bool visit_value(const sql::Value& value);
};

// True when the visitor asked to stop.
[[nodiscard]] bool walk_id(const sql::Id& id, Visitor& visitor);
// The start bound's id, then the end bound's; Unbounded ends are skipped
// without calling the visitor.
[[nodiscard]] bool walk_id_range(const sql::IdRange& range, Visitor& visitor);

}  // namespace qlr::engine::visit
