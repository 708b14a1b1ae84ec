/*
 * Paths are resolved by recursion over a value and the remaining path: each step taken is appended
 * to a copy of the prefix, and the prefix is put out once no step is left. One walk drops branches
 * that lead nowhere, the other carries them on as NONE. A separate recursion lists the paths
 * inside a value, and the merge uses that list, with arrays kept whole, to decide which parts of
 * the document to write or cut. Nothing is shared between calls but one constant NONE, and results
 * come out in the order of the walk.
 */
#include "engine/eval/sync_path.h"

#include "engine/sql/value/value_error.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::eval {

using sql::Idiom;
using sql::Part;
using sql::Value;
using PK = sql::Part::Kind;
using Path = std::span<const Part>;

namespace {

// Works on a copy, because the siblings of a wildcard step all extend the same prefix.
Idiom plus(const Idiom& prev, Part p) {
  Idiom out = prev;
  out.parts.push_back(std::move(p));
  return out;
}

Part index_part(size_t i) { return Part::at(sql::Number(static_cast<int64_t>(i))); }

// Callers pass a First, Last or Index step only, since any other kind would be read as an index
// here. Null means an empty array or an index past the end.
const Value* select(const sql::Array& a, const Part& p) {
  if (a.empty()) return nullptr;
  if (p.kind == PK::First) return &a.front();
  if (p.kind == PK::Last) return &a.back();
  uint64_t i = p.index.as_usize();
  return i < a.size() ? &a[i] : nullptr;
}

// A prefix is put out only when the whole path has been followed, so a missing field, an index out
// of range or a step into a scalar yields nothing. For {a: [1, 2]} the path a[*] gives a[0] and
// a[1].
void each_into(const Value& v, Path path, const Idiom& prev, std::vector<Idiom>& out) {
  if (path.empty()) {
    out.push_back(prev);
    return;
  }
  const Part& p = path.front();
  Path rest = path.subspan(1);
  if (v.is_object()) {
    if (p.kind == PK::Field) {
      if (const Value* e = v.as_object().get(p.name)) each_into(*e, rest, plus(prev, p), out);
    } else if (p.kind == PK::All) {
      for (const auto& [k, e] : v.as_object()) each_into(e, rest, plus(prev, Part::field(k)), out);
    }
    return;
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (p.kind == PK::First || p.kind == PK::Last || p.kind == PK::Index) {
      if (const Value* e = select(a, p)) each_into(*e, rest, plus(prev, p), out);
      return;
    }
    for (size_t i = 0; i < a.size(); ++i) each_into(a[i], rest, plus(prev, index_part(i)), out);
  }
}

void walk_into(const Value& v, Path path, const Idiom& prev, std::vector<std::pair<Idiom, Value>>& out) {
  // Stands in for a missing value by reference, and being static it outlives the recursion below
  // it.
  static const Value none;
  if (path.empty()) {
    out.emplace_back(prev, v);
    return;
  }
  const Part& p = path.front();
  Path rest = path.subspan(1);
  if (v.is_object()) {
    const auto& o = v.as_object();
    if (p.kind == PK::Field || p.kind == PK::Index) {
      // An index step on an object looks up the key spelled like the number. A key that is absent
      // goes on as NONE, so the full path still appears in the result.
      const Value* e = o.get(p.kind == PK::Field ? p.name : p.index.fmt());
      walk_into(e ? *e : none, rest, plus(prev, p), out);
    } else if (p.kind == PK::All) {
      for (const auto& [k, e] : o) walk_into(e, rest, plus(prev, Part::field(k)), out);
    }
    return;
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (p.kind == PK::First || p.kind == PK::Last || p.kind == PK::Index) {
      // Unlike a missing field, a position outside the array ends the branch without an entry.
      if (const Value* e = select(a, p)) walk_into(*e, rest, plus(prev, p), out);
      return;
    }
    for (size_t i = 0; i < a.size(); ++i) walk_into(a[i], rest, plus(prev, index_part(i)), out);
    return;
  }
  // A scalar has no fields, so the rest of the path is followed through NONE. Wildcard, first and
  // last steps end here with no entry.
  if (p.kind == PK::Field || p.kind == PK::Index) walk_into(none, rest, plus(prev, p), out);
}

bool same(const Idiom& a, const Idiom& b) {
  if (a.parts.size() != b.parts.size()) return false;
  for (size_t i = 0; i < a.parts.size(); ++i)
    if (!sql::node_eq(a.parts[i], b.parts[i])) return false;
  return true;
}

}  // namespace

std::vector<Idiom> each(const Value& v, Path path) {
  std::vector<Idiom> out;
  each_into(v, path, Idiom{}, out);
  return out;
}

std::vector<std::pair<Idiom, Value>> walk(const Value& v, Path path) {
  std::vector<std::pair<Idiom, Value>> out;
  walk_into(v, path, Idiom{}, out);
  return out;
}

std::vector<Idiom> every_under(const Value& v, bool recurse, uint8_t mode, Idiom prev) {
  std::vector<Idiom> out;
  auto drop_all = [&] {
    // The keys or indexes added below take the place of a trailing wildcard, which would otherwise
    // stay in the middle of each path.
    if (!prev.parts.empty() && prev.parts.back().kind == PK::All) prev.parts.pop_back();
  };
  if (v.is_object() && !v.as_object().empty()) {
    drop_all();
    // With `recurse` an object's own path comes before those of its fields, an order merge relies
    // on.
    if (recurse && !prev.parts.empty()) out.push_back(prev);
    for (const auto& [k, e] : v.as_object()) {
      auto sub = every_under(e, recurse, mode, plus(prev, Part::field(k)));
      out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
  }
  if (v.is_array() && !v.as_array().empty()) {
    drop_all();
    out.push_back(prev);
    const auto& a = v.as_array();
    if (mode == 2) {
      for (size_t i = 0; i < a.size(); ++i) {
        auto sub = every_under(a[i], recurse, mode, plus(prev, index_part(i)));
        out.insert(out.end(), sub.begin(), sub.end());
      }
    } else if (mode == 1) {
      // For a = [{b: 1}, {b: 2}] this gives a, a[1].b, a[0].b. Going from the end keeps the lower
      // indexes valid if a caller removes elements as it goes.
      for (size_t i = a.size(); i-- > 0;) {
        Idiom own = plus(prev, index_part(i));
        auto sub = every_under(a[i], recurse, mode, own);
        auto from = sub.begin();
        if (from != sub.end() && same(*from, own)) ++from;
        out.insert(out.end(), from, sub.end());
      }
    }
    return out;
  }
  // Scalars, empty objects and empty arrays are leaves. An empty root has no path and gives an
  // empty list.
  if (!prev.parts.empty()) out.push_back(prev);
  return out;
}

std::vector<Idiom> every(const Value& v, const std::optional<Idiom>& steps, bool recurse, bool arrays) {
  const uint8_t mode = arrays ? 2 : 0;
  if (steps) return every_under(sql::pick(v, steps->parts), recurse, mode, *steps);
  return every_under(v, recurse, mode, Idiom{});
}

EngineResult<void> merge(Value& doc, Value v) {
  if (!v.is_object()) return fail(EngineError::make(ErrorCode::InvalidMerge, sql::error_object(std::move(v))));
  for (const auto& path : every_under(v, true, 0, Idiom{})) {
    Value d = sql::pick(doc, path.parts);
    Value x = sql::pick(v, path.parts);
    // Two objects are merged field by field through the longer paths that follow. Merging {a: {b:
    // 3, c: NONE}} into {a: {b: 1, c: 2}} skips a, writes a.b and cuts a.c. Where the document
    // holds no object at a, the whole object is put first and its NONE fields are cut afterwards.
    if (d.is_object() && x.is_object()) continue;
    if (x.is_none())
      sql::cut(doc, path.parts);
    else
      sql::put(doc, path.parts, std::move(x));
  }
  return {};
}

}  // namespace qlr::engine::eval
