#include "engine/sql/value/value_del.h"

#include <utility>

#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {

namespace {

using DelResult = Result<void, EngineError>;

DelResult del_field(Object& o, const std::string& key, PathView rest, const DelEvaluator& eval) {
  if (rest.empty()) {
    o.remove(key);
    return {};
  }
  Value* e = o.get_mut(key);
  if (!e || e->is_nullish()) return {};
  return del(*e, rest, eval);
}

DelResult del_object(Value& v, const Part& p, PathView path, const DelEvaluator& eval) {
  Object& o = v.as_object_mut();
  const PathView rest = path.subspan(1);
  switch (p.kind) {
    case Part::Kind::All:
      if (rest.empty()) {
        o.clear();
        return {};
      }
      for (auto& [k, e] : o.entries_mut()) QLR_TRY_VOID(del(e, rest, eval));
      return {};
    case Part::Kind::Field: return del_field(o, p.name, rest, eval);
    case Part::Kind::Index: return del_field(o, p.index.fmt(), rest, eval);
    case Part::Kind::Value: {
      if (p.values.empty()) return {};
      const Value key = QLR_TRY(eval.compute(p.values[0]));
      if (key.is_strand()) return del_field(o, key.as_text(), rest, eval);
      if (key.is_thing()) return del_field(o, key.as_thing().to_sql(), rest, eval);
      return {};
    }
    case Part::Kind::Destructure:
      for (const DestructurePart& d : p.destructure) {
        if (d.kind == DestructurePart::Kind::Aliased)
          return fail(EngineError::make(ErrorCode::UnsupportedDestructure, std::string("An aliased")));
        std::vector<Part> sub = d.read_path();
        sub.insert(sub.end(), rest.begin(), rest.end());
        QLR_TRY_VOID(del(v, sub, eval));
      }
      return {};
    default: return {};
  }
}

DelResult del_at(Array& a, uint64_t i, PathView rest, const DelEvaluator& eval) {
  if (i >= a.size()) return {};
  if (rest.empty()) {
    a.erase(a.begin() + static_cast<std::ptrdiff_t>(i));
    return {};
  }
  return del(a[i], rest, eval);
}

DelResult del_where(Array& a, const Part& p, PathView rest, const DelEvaluator& eval) {
  const Value& cond = p.values.empty() ? Value() : p.values[0];
  std::vector<size_t> hits;
  for (size_t i = 0; i < a.size(); ++i)
    if (QLR_TRY(eval.holds(cond, a[i]))) hits.push_back(i);
  if (rest.empty()) {
    // One pass, keeping the survivors in their order.
    size_t out = 0, h = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      if (h < hits.size() && hits[h] == i) {
        ++h;
        continue;
      }
      if (out != i) a[out] = std::move(a[i]);
      ++out;
    }
    a.resize(out);
    return {};
  }
  if (rest.front().kind == Part::Kind::Index) {
    // [WHERE c][k]...: only the k-th match is touched, at its own position.
    // Rewriting every match from a shifted copy would move matches into
    // each other's places and reorder the array.
    const uint64_t k = rest.front().index.as_usize();
    if (k >= hits.size()) return {};
    return del_at(a, hits[k], rest.subspan(1), eval);
  }
  for (size_t i : hits) QLR_TRY_VOID(del(a[i], rest, eval));
  return {};
}

DelResult del_array(Value& v, const Part& p, PathView path, const DelEvaluator& eval) {
  Array& a = v.as_array_mut();
  const PathView rest = path.subspan(1);
  switch (p.kind) {
    case Part::Kind::All:
      if (rest.empty()) {
        a.clear();
        return {};
      }
      for (auto& e : a) QLR_TRY_VOID(del(e, rest, eval));
      return {};
    case Part::Kind::First: return a.empty() ? DelResult{} : del_at(a, 0, rest, eval);
    case Part::Kind::Last: return a.empty() ? DelResult{} : del_at(a, a.size() - 1, rest, eval);
    case Part::Kind::Index: return del_at(a, p.index.as_usize(), rest, eval);
    case Part::Kind::Value: {
      if (p.values.empty()) return {};
      const Value at = QLR_TRY(eval.compute(p.values[0]));
      if (!at.is_number()) return {};
      return del_at(a, at.as_number().as_usize(), rest, eval);
    }
    case Part::Kind::Where: return del_where(a, p, rest, eval);
    default:
      for (auto& e : a) QLR_TRY_VOID(del(e, path, eval));
      return {};
  }
}

}  // namespace

DelResult del(Value& v, PathView path, const DelEvaluator& eval) {
  if (path.empty()) return {};
  if (v.is_object()) return del_object(v, path.front(), path, eval);
  if (v.is_array()) return del_array(v, path.front(), path, eval);
  return {};
}

}  // namespace qlr::engine::sql
