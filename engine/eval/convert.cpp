/*
 * Turns engine values and definitions into other shapes: plain values, lists and objects. The
 * functions keep no state between calls and do not call one another, except that a record key
 * holding a generator or a range is converted by recursion. Conversions that can fail stop at the
 * first bad element and return its error, so a caller never receives a partly converted list.
 */
#include "engine/eval/convert.h"

#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/range.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::eval {

using sql::Value;

namespace {

// Leaves the key out altogether when the kind is absent or is not a record kind, so a reader of
// the structure must expect `in` and `out` to be missing. A record kind that names no table still
// writes the key, with an empty array.
void put_tables(sql::Object& o, const char* key, const std::optional<sql::Kind>& k) {
  if (!k || k->tag != sql::Kind::Tag::Record) return;
  sql::Array tables;
  for (const auto& t : k->names) tables.push_back(Value::strand(t));
  o.insert(key, Value(std::move(tables)));
}

}  // namespace

Value table_type_structure(const sql::TableType& t) {
  sql::Object o;
  switch (t.kind) {
    case sql::TableType::Kind::Any:
      o.insert("kind", Value::strand("ANY"));
      break;
    case sql::TableType::Kind::Normal:
      o.insert("kind", Value::strand("NORMAL"));
      break;
    case sql::TableType::Kind::Relation:
      o.insert("kind", Value::strand("RELATION"));
      put_tables(o, "in", t.relation.from);
      put_tables(o, "out", t.relation.to);
      o.insert("enforced", Value(t.relation.enforced));
      break;
  }
  return Value(std::move(o));
}

Value into_text_value(const Value& v) { return Value::strand(v.to_sql()); }

Value id_into_value(const sql::Id& id) {
  switch (id.kind()) {
    case sql::Id::Kind::Number: return Value(sql::Number(id.as_number()));
    case sql::Id::Kind::String: return Value::strand(id.as_string());
    case sql::Id::Kind::Uuid: return Value(id.as_uuid());
    case sql::Id::Kind::Array: return Value(id.as_array());
    case sql::Id::Kind::Object: return Value(id.as_object());
    // The new id goes through the same switch. A caller that needs one stable key must convert
    // once and keep the result.
    case sql::Id::Kind::Generate: return id_into_value(id.generated());
    case sql::Id::Kind::Range: {
      const auto& r = id.as_range();
      sql::Range out;
      out.beg_kind = r.beg_kind;
      out.end_kind = r.end_kind;
      // A bound is converted only when its kind says there is one. An open side keeps the default
      // value of the new range, and its Unbounded kind is what marks it as open.
      if (r.beg_kind != sql::BoundKind::Unbounded) out.beg = id_into_value(r.beg);
      if (r.end_kind != sql::BoundKind::Unbounded) out.end = id_into_value(r.end);
      return Value(std::move(out));
    }
  }
  return Value();
}

// [1, [2, [3]], []] becomes [1, 2, [3]]: the inner array loses one level and the empty one
// disappears. The list is taken by value so that its elements can be moved out.
sql::Array flatten_values(sql::Array values) {
  sql::Array out;
  for (auto& v : values) {
    if (v.is_array())
      for (auto& e : v.as_array_mut()) out.push_back(std::move(e));
    else
      out.push_back(std::move(v));
  }
  return out;
}

EngineResult<std::vector<sql::Number>> numbers_from_array(const sql::Array& a) {
  std::vector<sql::Number> out;
  out.reserve(a.size());
  for (const auto& v : a) {
    if (!v.is_number()) return fail(EngineError::make(ErrorCode::TryFrom, v.to_sql(), "Number"));
    out.push_back(v.as_number());
  }
  return out;
}

EngineResult<std::vector<std::pair<std::string, std::string>>> text_pairs_from_object(const sql::Object& o) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : o) {
    Value t = QLR_TRY(sql::coerce_to(v, sql::Kind(sql::Kind::Tag::String)));
    out.emplace_back(k, t.as_text());
  }
  return out;
}

EngineResult<sql::Object> headers_into_object(const std::vector<HeaderEntry>& headers) {
  sql::Object out;
  for (const auto& h : headers) {
    if (!h.name) return fail(EngineError::make(ErrorCode::Unreachable, "Encountered a header without a name"));
    // The unsigned type matters: where plain char is signed, a byte such as 0xE9 would compare as
    // negative, while here it is 233 and fails the upper limit. Tab and the range from space to
    // tilde pass, and so does an empty value.
    for (unsigned char c : h.value)
      if (c != '\t' && (c < 0x20 || c > 0x7e))
        return fail(EngineError::make(ErrorCode::Unreachable, "failed to convert header to a str"));
    out.insert(*h.name, Value::strand(h.value));
  }
  return out;
}

}  // namespace qlr::engine::eval
