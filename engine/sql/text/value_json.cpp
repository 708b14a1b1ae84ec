// Value::into_json: plain data in its natural JSON form, syntax variants in
// the JSON tree of their generic serialised form (content_json.h), so a
// statement inside a block, subquery, future or query is written whole.
#include <cmath>

#include "engine/sql/text/content_json.h"
#include "engine/sql/value/constant.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_content.h"
#include "engine/sql/value/value_ops.h"
#include "platform/content.h"
#include "platform/json.h"

namespace qlr::engine::sql {

namespace {

json::Value float_to_json(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

// The generic form can only fail on a NUL inside a syntax-tree text, which
// the parser and Strand refuse, so it never fails on parsed input; the
// conversion has no error result, and such a value becomes null rather than
// a partial tree.
json::Value syntax_json(const Value& v) {
  auto form = payload_form(v);
  if (!form) return json::Value();
  auto j = content_json(*form);
  return j ? std::move(*j) : json::Value();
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
    case ValueKind::Strand: return json::Value(u_.s);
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
    case ValueKind::Regex: return json::Value(as_regex().source);
    case ValueKind::Constant: return constant_value(u_.c).into_json();
    case ValueKind::Refs: return json::Value(json::Array{});
    case ValueKind::Param:
    case ValueKind::Idiom:
    case ValueKind::Table:
    case ValueKind::Mock:
    case ValueKind::Cast:
    case ValueKind::Block:
    case ValueKind::Range:
    case ValueKind::Edges:
    case ValueKind::Future:
    case ValueKind::Function:
    case ValueKind::Subquery:
    case ValueKind::Expression:
    case ValueKind::Query:
    case ValueKind::Model:
    case ValueKind::Closure: return syntax_json(*this);
  }
  return {};
}

json::Value Value::moved_into_json() {
  switch (kind_) {
    case ValueKind::Strand: return json::Value(std::move(u_.s));
    case ValueKind::Array: {
      json::Array a;
      a.reserve(u_.a.size());
      for (auto& x : u_.a) a.push_back(x.moved_into_json());
      return json::Value(std::move(a));
    }
    case ValueKind::Object: {
      json::Object o;
      o.reserve(u_.o.size());
      for (auto& [k, x] : u_.o.entries_mut()) o.push_back(json::Member{std::move(k), x.moved_into_json()});
      return json::Value(std::move(o));
    }
    default: return into_json();
  }
}

}  // namespace qlr::engine::sql
