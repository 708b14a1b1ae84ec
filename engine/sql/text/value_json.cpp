// Value::into_json: plain data in its natural JSON form, syntax variants in
// their generic serialised form.
#include <cmath>

#include "engine/sql/value/constant.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/value_ops.h"
#include "platform/json.h"

// g++ 12 reports json::Value temporaries built from initializer lists as
// maybe-uninitialized; the variant is always initialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace qlr::engine::sql {

namespace {

json::Value float_to_json(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

json::Value one_key(std::string key, json::Value v) {
  json::Value o = json::Value::object();
  o.insert(std::move(key), std::move(v));
  return o;
}

json::Value generic(const Value& v);

json::Value generic_list(const Array& a) {
  json::Array out;
  out.reserve(a.size());
  for (const auto& x : a) out.push_back(generic(x));
  return json::Value(std::move(out));
}

json::Value number_generic(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::Int: return one_key("Int", json::Value(n.as_i64()));
    case Number::Kind::Float: return one_key("Float", float_to_json(n.as_f64()));
    case Number::Kind::Decimal: return one_key("Decimal", json::Value(n.as_decimal().to_string()));
  }
  return {};
}

json::Value bound_generic(BoundKind k, const Value& v) {
  switch (k) {
    case BoundKind::Unbounded: return json::Value("Unbounded");
    case BoundKind::Included: return one_key("Included", generic(v));
    case BoundKind::Excluded: return one_key("Excluded", generic(v));
  }
  return {};
}

json::Value part_generic(const Part& p) {
  switch (p.kind) {
    case Part::Kind::All: return json::Value("All");
    case Part::Kind::Flatten: return json::Value("Flatten");
    case Part::Kind::Last: return json::Value("Last");
    case Part::Kind::First: return json::Value("First");
    case Part::Kind::Field: return one_key("Field", json::Value(p.name));
    case Part::Kind::Index: return one_key("Index", number_generic(p.index));
    case Part::Kind::Where: return one_key("Where", generic(p.values.at(0)));
    case Part::Kind::Graph: return json::Value("Graph");
    case Part::Kind::Value: return one_key("Value", generic(p.values.at(0)));
    case Part::Kind::Start: return one_key("Start", generic(p.values.at(0)));
    case Part::Kind::Method:
      return one_key("Method", json::Value(json::Array{json::Value(p.name), generic_list(p.values)}));
    case Part::Kind::Destructure: return json::Value("Destructure");
    case Part::Kind::Optional: return json::Value("Optional");
    case Part::Kind::Recurse: return json::Value("Recurse");
    case Part::Kind::Doc: return json::Value("Doc");
    case Part::Kind::RepeatRecurse: return json::Value("RepeatRecurse");
  }
  return {};
}

json::Value mock_json(const Mock& m) {
  if (m.kind == Mock::Kind::Count)
    return one_key("Count", json::Value(json::Array{json::Value(m.table), json::Value(m.from)}));
  return one_key("Range", json::Value(json::Array{json::Value(m.table), json::Value(m.from), json::Value(m.to)}));
}

json::Value range_json(const Range& r) {
  json::Value o = json::Value::object();
  o.insert("beg", bound_generic(r.beg_kind, r.beg));
  o.insert("end", bound_generic(r.end_kind, r.end));
  return o;
}

json::Value function_json(const Function& f) {
  static constexpr const char* kNames[] = {"Normal", "Custom", "Script", "Anonymous"};
  if (f.kind == Function::Kind::Anonymous)
    return one_key(kNames[3], json::Value(json::Array{generic(f.callee), generic_list(f.args), json::Value(f.computed)}));
  return one_key(kNames[static_cast<unsigned>(f.kind)],
                 json::Value(json::Array{json::Value(f.name), generic_list(f.args)}));
}

json::Value statement_json(const Statement& s) {
  const std::string name(statement_name(s.kind()));
  if (const Value* v = s.value()) return one_key(name, generic(*v));
  // The generic forms of the statement records come with their serialisation.
  return json::Value(name);
}

json::Value subquery_json(const Subquery& s) {
  const std::string name(subquery_name(s.kind));
  if (s.kind == Subquery::Kind::Value || !s.statement) return one_key(name, generic(s.value));
  return one_key(name, statement_json(*s.statement));
}

json::Value distance_json(const Distance& d) {
  const std::string name(distance_variant(d.kind));
  if (d.kind == Distance::Kind::Minkowski) return one_key(name, number_generic(d.order));
  return json::Value(name);
}

json::Value operator_json(const Operator& op) {
  const std::string name(op.name());
  switch (op.tag) {
    case Operator::Tag::Matches:
      return one_key(name, op.reference ? json::Value(static_cast<int>(*op.reference)) : json::Value());
    case Operator::Tag::Knn:
      return one_key(name, json::Value(json::Array{json::Value(static_cast<int64_t>(op.k)),
                                                   op.distance ? distance_json(*op.distance) : json::Value()}));
    case Operator::Tag::Ann:
      return one_key(name, json::Value(json::Array{json::Value(static_cast<int64_t>(op.k)),
                                                   json::Value(static_cast<int64_t>(op.ef))}));
    default: return json::Value(name);
  }
}

json::Value expression_json(const Expression& e) {
  json::Value o = json::Value::object();
  if (e.is_binary()) {
    o.insert("l", generic(e.l));
    o.insert("o", operator_json(e.o));
    o.insert("r", generic(e.r));
    return one_key("Binary", std::move(o));
  }
  o.insert("o", operator_json(e.o));
  o.insert("v", generic(e.operand()));
  return one_key("Unary", std::move(o));
}

json::Value model_json(const Model& m) {
  json::Value o = json::Value::object();
  o.insert("name", json::Value(m.name));
  o.insert("version", json::Value(m.version));
  o.insert("args", generic_list(m.args));
  return o;
}

json::Value closure_json(const Closure& c) {
  json::Array args;
  for (const auto& [n, k] : c.args)
    args.push_back(json::Value(json::Array{json::Value(n), k.to_json()}));
  json::Value o = json::Value::object();
  o.insert("args", json::Value(std::move(args)));
  o.insert("returns", c.returns ? c.returns->to_json() : json::Value());
  o.insert("body", generic(c.body));
  return o;
}

json::Value edges_json(const Edges& e) {
  static constexpr const char* kDirs[] = {"In", "Out", "Both"};
  json::Array what;
  for (const auto& w : e.what) {
    std::string text;
    SqlWriter sw(text, false);
    node_fmt(w, sw);
    what.push_back(json::Value(std::move(text)));
  }
  json::Value o = json::Value::object();
  o.insert("dir", json::Value(kDirs[static_cast<unsigned>(e.dir)]));
  o.insert("from", json::Value(e.from.to_sql()));
  o.insert("what", json::Value(std::move(what)));
  return o;
}

json::Value block_json(const Block& b) {
  json::Array a;
  a.reserve(b.entries.size());
  for (const auto& e : b.entries) {
    const std::string name(entry_name(e.kind));
    if (e.kind == Entry::Kind::Value) {
      a.push_back(one_key(name, generic(e.value)));
    } else {
      a.push_back(one_key(name, e.statement ? statement_json(*e.statement) : json::Value()));
    }
  }
  return json::Value(std::move(a));
}

json::Value idiom_json(const Idiom& i) {
  json::Array a;
  a.reserve(i.parts.size());
  for (const auto& p : i.parts) a.push_back(part_generic(p));
  return json::Value(std::move(a));
}

json::Value constant_json(Constant c) { return constant_value(c).into_json(); }

// The generic serialised form of a value nested in a syntax node: the
// variant name as key, its payload as value.
json::Value generic(const Value& v) {
  switch (v.kind()) {
    case ValueKind::None: return json::Value("None");
    case ValueKind::Null: return json::Value("Null");
    case ValueKind::Bool: return one_key("Bool", json::Value(v.as_bool()));
    case ValueKind::Number: return one_key("Number", number_generic(v.as_number()));
    case ValueKind::Strand: return one_key("Strand", json::Value(v.as_text()));
    case ValueKind::Array: return one_key("Array", generic_list(v.as_array()));
    case ValueKind::Object: {
      json::Value o = json::Value::object();
      for (const auto& [k, x] : v.as_object()) o.insert(k, generic(x));
      return one_key("Object", std::move(o));
    }
    default: {
      static constexpr const char* kNames[kValueKindCount] = {
          "None",  "Null",     "Bool",       "Number", "Strand", "Duration", "Datetime", "Uuid",
          "Array", "Object",   "Geometry",   "Bytes",  "Thing",  "Param",    "Idiom",    "Table",
          "Mock",  "Regex",    "Cast",       "Block",  "Range",  "Edges",    "Future",   "Constant",
          "Function", "Subquery", "Expression", "Query", "Model", "Closure", "Refs"};
      return one_key(kNames[v.index()], v.into_json());
    }
  }
}

}  // namespace

json::Value Value::into_json() const {
  switch (kind_) {
    case ValueKind::None:
    case ValueKind::Null: return json::Value();
    case ValueKind::Bool: return json::Value(u_.b);
    case ValueKind::Number:
      switch (u_.n.kind()) {
        case Number::Kind::Int: return json::Value(u_.n.as_i64());
        case Number::Kind::Float: return float_to_json(u_.n.as_f64());
        case Number::Kind::Decimal: return json::Value(u_.n.as_decimal().to_string());
      }
      return {};
    case ValueKind::Strand:
    case ValueKind::Param:
    case ValueKind::Table: return json::Value(u_.s);
    case ValueKind::Duration: return json::Value(u_.du.to_string());
    case ValueKind::Datetime: return json::Value(u_.dt.to_rfc3339());
    case ValueKind::Uuid: return json::Value(u_.uu.to_string());
    case ValueKind::Array: {
      json::Array a;
      a.reserve(u_.a.size());
      for (const auto& x : u_.a) a.push_back(x.into_json());
      return json::Value(std::move(a));
    }
    case ValueKind::Object: {
      json::Object o;
      o.reserve(u_.o.size());
      for (const auto& [k, x] : u_.o) o.push_back(json::Member{k, x.into_json()});
      return json::Value(std::move(o));
    }
    case ValueKind::Geometry: return node_json(as_geometry());
    case ValueKind::Bytes: {
      json::Array a;
      a.reserve(u_.by.size());
      for (uint8_t b : u_.by) a.push_back(json::Value(static_cast<int>(b)));
      return json::Value(std::move(a));
    }
    case ValueKind::Thing: return json::Value(as_thing().to_sql());
    case ValueKind::Idiom: return idiom_json(as_idiom());
    case ValueKind::Mock: return mock_json(as_mock());
    case ValueKind::Regex: return json::Value(as_regex().source);
    case ValueKind::Cast:
      return json::Value(json::Array{as_cast().kind.to_json(), generic(as_cast().value)});
    case ValueKind::Block: return block_json(as_block());
    case ValueKind::Range: return range_json(as_range());
    case ValueKind::Edges: return edges_json(as_edges());
    case ValueKind::Future: return block_json(as_future().block);
    case ValueKind::Constant: return constant_json(u_.c);
    case ValueKind::Function: return function_json(as_function());
    case ValueKind::Subquery: return subquery_json(as_subquery());
    case ValueKind::Expression: return expression_json(as_expression());
    case ValueKind::Query: {
      json::Array a;
      for (const auto& s : as_query().statements) a.push_back(statement_json(s));
      return json::Value(std::move(a));
    }
    case ValueKind::Model: return model_json(as_model());
    case ValueKind::Closure: return closure_json(as_closure());
    case ValueKind::Refs: return json::Value(json::Array{});
  }
  return {};
}

}  // namespace qlr::engine::sql
