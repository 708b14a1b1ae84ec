// The walks of values and of the nodes that hang below values.
#include <optional>

#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/value/range.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/visit/visit.h"
#include "engine/sql/visit/visit_steps.h"

namespace qlr::engine::visit {

namespace {

// Shared by arrays, array ids, call arguments and path parts. It reports each element through
// visit_value but calls nothing for the list as a whole.
bool walk_each_value(Visitor& v, const std::vector<sql::Value>& values) {
  for (const auto& x : values)
    if (v.visit_value(x)) return true;
  return false;
}

// Serves both the inner types of a kind and the items of an array literal type; an empty list
// simply continues the walk.
bool each_kind(Visitor& v, const std::vector<sql::Kind>& kinds) {
  for (const auto& k : kinds)
    if (v.visit_kind(k)) return true;
  return false;
}

bool walk_optional_value(Visitor& v, const std::optional<sql::Value>& x) { return x && v.visit_value(*x); }

}  // namespace

bool walk_value(Visitor& v, const sql::Value& x) {
  using sql::ValueKind;
  // The kinds without children are listed by name instead of being left to a default, so a new
  // value kind can show up in a compiler's switch warning.
  switch (x.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Strand:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Bytes:
    case ValueKind::Table:
    case ValueKind::Regex:
    // No operation is called for the kinds above. A visitor interested in, say, a string or a
    // table name has to look at the value inside its own visit_value.
    case ValueKind::Constant: return false;
    case ValueKind::Number: return v.visit_number(x.as_number());
    case ValueKind::Geometry: return v.visit_geometry(x.as_geometry());
    case ValueKind::Mock: return v.visit_mock(x.as_mock());
    case ValueKind::Array: return v.visit_array(x.as_array());
    case ValueKind::Object: return v.visit_object(x.as_object());
    case ValueKind::Thing: return v.visit_thing(x.as_thing());
    // A parameter is handed over as its text. FOREACH calls the same operation for its loop
    // variable, so a visitor cannot tell the two apart by the call alone.
    case ValueKind::Param: return v.visit_param(x.as_text());
    case ValueKind::Idiom: return v.visit_idiom(x.as_idiom());
    case ValueKind::Cast: return v.visit_cast(x.as_cast());
    case ValueKind::Block: return v.visit_block(x.as_block());
    case ValueKind::Range: return v.visit_range(x.as_range());
    case ValueKind::Edges: return v.visit_edges(x.as_edges());
    case ValueKind::Future: return v.visit_future(x.as_future());
    case ValueKind::Function: return v.visit_function(x.as_function());
    case ValueKind::Subquery: return v.visit_subquery(x.as_subquery());
    case ValueKind::Expression: return v.visit_expression(x.as_expression());
    case ValueKind::Query: return v.visit_query(x.as_query());
    case ValueKind::Model: return v.visit_model(x.as_model());
    case ValueKind::Closure: return v.visit_closure(x.as_closure());
    case ValueKind::Refs: return v.visit_refs(x.as_refs());
  }
  return false;
}

bool walk_array(Visitor& v, const sql::Array& a) { return walk_each_value(v, a); }

// Keys are plain names and are skipped; values are visited in the order in which the object
// iterates.
bool walk_object(Visitor& v, const sql::Object& o) {
  for (const auto& [key, x] : o)
    if (v.visit_value(x)) return true;
  return false;
}

bool walk_thing(Visitor& v, const sql::Thing& t) { return v.visit_id(t.id); }

bool walk_id(Visitor& v, const sql::Id& id) {
  switch (id.kind()) {
    // Array and object ids are walked directly, so visit_array and visit_object are not called for
    // them, though their elements still reach visit_value. Only a range id has an operation of its
    // own.
    case sql::Id::Kind::Array: return walk_each_value(v, id.as_array());
    case sql::Id::Kind::Object: return walk_object(v, id.as_object());
    case sql::Id::Kind::Range: return v.visit_id_range(id.as_range());
    default: return false;
  }
}

bool walk_id_range(Visitor& v, const sql::IdRange& r) {
  // The bound kind is tested first, because an unbounded side has no id to visit. Included and
  // excluded bounds are treated alike. A range with only an end visits just that end.
  if (r.beg_kind != sql::BoundKind::Unbounded && v.visit_id(r.beg)) return true;
  return r.end_kind != sql::BoundKind::Unbounded && v.visit_id(r.end);
}

bool walk_idiom(Visitor& v, const sql::Idiom& i) { return walk_parts(v, i.parts); }

bool walk_part(Visitor& v, const sql::Part& p) {
  using K = sql::Part::Kind;
  switch (p.kind) {
    case K::Where:
    case K::Value:
    case K::Start:
    // These four kinds share the values list: a condition, an index or start expression, or the
    // arguments of a method.
    case K::Method: return walk_each_value(v, p.values);
    case K::Graph: return p.graph && v.visit_graph(*p.graph);
    case K::Destructure:
      for (const auto& d : p.destructure)
        if (v.visit_destructure_part(d)) return true;
      return false;
    case K::Recurse:
      // The path and the instruction are containers used as optional slots, so only the front
      // element is read, and only after the empty test. The path is visited before the
      // instruction.
      if (!p.recurse_path.empty() && walk_parts(v, p.recurse_path.front().parts)) return true;
      // Only the shortest instruction carries a target. The parser fills this list with one record
      // id or one parameter.
      if (!p.instruction.empty() && p.instruction.front().kind == sql::RecurseInstruction::Kind::Shortest)
        return walk_each_value(v, p.instruction.front().expects);
      return false;
    default: return false;
  }
}

bool walk_destructure_part(Visitor& v, const sql::DestructurePart& d) {
  using K = sql::DestructurePart::Kind;
  switch (d.kind) {
    // The parser stores an aliased expression that is not an idiom as a single start part, so
    // walking the path reaches that expression too.
    case K::Aliased: return walk_parts(v, d.path.parts);
    case K::Destructure:
      // Nested destructurings return to the visitor for each entry, so its operation sees every
      // level it lets the walk descend to.
      for (const auto& e : d.entries)
        if (v.visit_destructure_part(e)) return true;
      return false;
    default: return false;
  }
}

// Unlike SELECT, a graph step keeps its condition, limit and start as plain optional values, with
// no wrapper to open. The alias comes last and is walked by its parts, without visit_idiom.
bool walk_graph(Visitor& v, const sql::Graph& g) {
  if (g.expr && v.visit_fields(*g.expr)) return true;
  if (walk_graph_subjects(v, g.what)) return true;
  if (walk_optional_value(v, g.cond)) return true;
  if (g.split && walk_paths(v, *g.split)) return true;
  if (g.group && walk_paths(v, *g.group)) return true;
  if (g.order && walk_ordering(v, *g.order)) return true;
  if (walk_optional_value(v, g.limit) || walk_optional_value(v, g.start)) return true;
  return g.alias && walk_parts(v, g.alias->parts);
}

bool walk_kind(Visitor& v, const sql::Kind& k) {
  using T = sql::Kind::Tag;
  switch (k.tag) {
    case T::Option:
    case T::Set:
    case T::Array:
    case T::Either: return each_kind(v, k.inner);
    case T::Function:
      // The argument types of a function kind are in inner and the result type is held apart, so
      // both must be visited, arguments first.
      if (each_kind(v, k.inner)) return true;
      return k.returns && v.visit_kind(*k.returns);
    case T::Literal: return k.literal && v.visit_literal(*k.literal);
    case T::References: return k.ref_path && walk_parts(v, k.ref_path->parts);
    // The remaining tags are treated as types with nothing nested to visit.
    default: return false;
  }
}

bool walk_literal(Visitor& v, const sql::Literal& l) {
  using T = sql::Literal::Tag;
  switch (l.tag) {
    case T::Array: return each_kind(v, l.items);
    case T::Object:
      for (const auto& [name, k] : l.fields)
        if (v.visit_kind(k)) return true;
      return false;
    case T::DiscriminatedObject:
      // Each variant is a full list of fields. A field name shared by several variants has its
      // type visited once per variant.
      for (const auto& shape : l.variants)
        for (const auto& [name, k] : shape)
          if (v.visit_kind(k)) return true;
      return false;
    default: return false;
  }
}

// The target type is met before the value being cast.
bool walk_cast(Visitor& v, const sql::Cast& c) { return v.visit_kind(c.kind) || v.visit_value(c.value); }

bool walk_block(Visitor& v, const sql::Block& b) {
  for (const auto& e : b.entries)
    if (v.visit_entry(e)) return true;
  return false;
}

bool walk_entry(Visitor& v, const sql::Entry& e) {
  using K = sql::Entry::Kind;
  switch (e.kind) {
    case K::Value: return v.visit_value(e.value);
    // These entries end here without an operation, whereas the same statements outside a block
    // reach visit_break_statement and its siblings through walk_statement. A visitor looking for
    // them inside blocks must check the kind in visit_entry.
    case K::Break:
    case K::Continue:
    case K::Rebuild: return false;
    // The other kinds keep their statement behind a pointer; a null one is passed over.
    default: return e.statement && v.visit_statement(*e.statement);
  }
}

bool walk_range(Visitor& v, const sql::Range& r) {
  // An unbounded side is not read, so `1..` visits only the 1.
  if (r.beg_kind != sql::BoundKind::Unbounded && v.visit_value(r.beg)) return true;
  return r.end_kind != sql::BoundKind::Unbounded && v.visit_value(r.end);
}

// The starting record is reported by its id alone; visit_thing is not called for it.
bool walk_edges(Visitor& v, const sql::Edges& e) { return v.visit_id(e.from.id) || walk_graph_subjects(v, e.what); }

// The body is walked without calling visit_block, unlike a block that stands as a value. Visitors
// that must see each future body have to act in visit_future.
bool walk_future(Visitor& v, const sql::Future& f) { return walk_block(v, f.block); }

bool walk_function(Visitor& v, const sql::Function& f) {
  // Only an anonymous call has a callee that is itself an expression, and it is visited before the
  // arguments.
  if (f.kind == sql::Function::Kind::Anonymous && v.visit_value(f.callee)) return true;
  return walk_each_value(v, f.args);
}

bool walk_subquery(Visitor& v, const sql::Subquery& s) {
  using K = sql::Subquery::Kind;
  switch (s.kind) {
    case K::Value: return v.visit_value(s.value);
    case K::Rebuild: return false;
    default: return s.statement && v.visit_statement(*s.statement);
  }
}

bool walk_expression(Visitor& v, const sql::Expression& e) {
  if (v.visit_value(e.l)) return true;
  // A unary expression keeps its operand on the left, so the right side is read only for binary
  // ones.
  return e.is_binary() && v.visit_value(e.r);
}

bool walk_query(Visitor& v, const sql::Query& q) {
  for (const auto& s : q.statements)
    if (v.visit_statement(s)) return true;
  return false;
}

bool walk_model(Visitor& v, const sql::Model& m) { return walk_each_value(v, m.args); }

bool walk_closure(Visitor& v, const sql::Closure& c) {
  for (const auto& [name, k] : c.args)
    if (v.visit_kind(k)) return true;
  // The return type comes before the body, so a visitor has seen the whole signature by the time
  // it enters the body.
  if (c.returns && v.visit_kind(*c.returns)) return true;
  return v.visit_value(c.body);
}

bool walk_refs(Visitor& v, const sql::Refs& r) {
  // The table name is skipped, and an entry without a path adds nothing.
  for (const auto& [table, path] : r.entries)
    if (path && walk_parts(v, path->parts)) return true;
  return false;
}

bool walk_fields(Visitor& v, const sql::Fields& f) {
  for (const auto& field : f.fields) {
    // The `*` field has neither expression nor alias, so it is skipped and the loop goes on to the
    // fields after it.
    if (field.kind == sql::Field::Kind::All) continue;
    if (v.visit_value(field.expr)) return true;
    if (field.alias && walk_parts(v, field.alias->parts)) return true;
  }
  return false;
}

bool walk_output(Visitor& v, const sql::Output& o) {
  // The statement walks already filter on this kind; testing it again keeps the walk correct for a
  // caller that passes a unit form.
  return o.kind == sql::Output::Kind::Fields && v.visit_fields(o.fields);
}

bool walk_data(Visitor& v, const sql::Data& d) {
  using K = sql::Data::Kind;
  switch (d.kind) {
    case K::EmptyExpression: return false;
    case K::SetExpression:
    case K::UpdateExpression:
      // The assigned path is walked before its value, and both before the next assignment.
      for (const auto& a : d.assignments)
        if (walk_parts(v, a.path.parts) || v.visit_value(a.value)) return true;
      return false;
    case K::UnsetExpression: return walk_paths(v, d.paths);
    case K::ValuesExpression:
      // Paths are stored with each row, so columns are met again per row. Rows {a: 1, b: 2} and
      // {a: 3, b: 4} give a, 1, b, 2, a, 3, b, 4.
      for (const auto& row : d.rows)
        for (const auto& [path, x] : row)
          if (walk_parts(v, path.parts) || v.visit_value(x)) return true;
      return false;
    // The remaining kinds keep one expression in value. A new kind that stores its content
    // elsewhere needs its own case, or it would be walked wrongly without any warning.
    default: return v.visit_value(d.value);
  }
}

bool walk_view(Visitor& v, const sql::View& view) {
  if (v.visit_fields(view.expr)) return true;
  if (walk_optional_value(v, view.cond)) return true;
  return view.group && walk_paths(v, *view.group);
}

bool walk_permission(Visitor& v, const sql::Permission& p) {
  return p.kind == sql::Permission::Kind::Specific && v.visit_value(p.cond);
}

bool walk_permissions(Visitor& v, const sql::Permissions& p) {
  // Pointers keep the loop from copying four permissions into the list. The order is select,
  // create, update, delete.
  for (const sql::Permission* one : {&p.select, &p.create, &p.update, &p.del})
    if (visit_permission_if_specific(v, *one)) return true;
  return false;
}

bool walk_api_config(Visitor& v, const sql::ApiConfig& c) {
  // Middleware is an optional list; only the arguments of each item are visited, before the
  // permission.
  if (c.middleware)
    for (const auto& m : *c.middleware)
      if (walk_each_value(v, m.args)) return true;
  return c.permissions && visit_permission_if_specific(v, *c.permissions);
}

}  // namespace qlr::engine::visit
