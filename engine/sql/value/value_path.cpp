/*
 * Walks a path by recursion: a call handles the first part and passes the rest down, and an empty
 * path ends the descent. On an array, a part other than all, first, last or index is not consumed:
 * the whole path is applied to each element, so `a.b` reaches `b` in every object of the list `a`.
 * pick returns a copy, put and cut change the value in place, and inc combines pick with put.
 */
#include "engine/sql/value/value_path.h"

#include <utility>

namespace qlr::engine::sql {

namespace {

// The object key a Field, Index or Graph part stands for.
std::optional<std::string> key_of(const Part& p) {
  // A number index serves as its text, so `[1]` names the key "1", and a graph part serves as its
  // own query text. Other parts name no single key, and put then writes nothing at that object.
  switch (p.kind) {
    case Part::Kind::Field: return p.name;
    case Part::Kind::Index: return p.index.fmt();
    case Part::Kind::Graph: return Value(Idiom{{p}}).to_sql();
    default: return std::nullopt;
  }
}

// An entry counts as present only when it holds something: writing into a
// NONE or NULL entry replaces it with a fresh object chain.
bool present(const Value* v) { return v && !v->is_nullish(); }

}  // namespace

Value pick(const Value& v, PathView path) {
  if (path.empty()) return v;
  const Part& p = path.front();
  const PathView rest = path.subspan(1);
  if (v.is_object()) {
    const Object& o = v.as_object();
    switch (p.kind) {
      case Part::Kind::Field:
      case Part::Kind::Index: {
        const Value* e = o.get(p.kind == Part::Kind::Field ? p.name : p.index.fmt());
        return e ? pick(*e, rest) : Value();
      }
      case Part::Kind::All: {
        Array out;
        out.reserve(o.size());
        for (const auto& [k, e] : o) out.push_back(pick(e, rest));
        return Value(std::move(out));
      }
      default: return Value();
    }
  }
  if (v.is_array()) {
    const Array& a = v.as_array();
    switch (p.kind) {
      case Part::Kind::All: {
        Array out;
        out.reserve(a.size());
        for (const auto& e : a) out.push_back(pick(e, rest));
        return Value(std::move(out));
      }
      case Part::Kind::First: return a.empty() ? Value() : pick(a.front(), rest);
      case Part::Kind::Last: return a.empty() ? Value() : pick(a.back(), rest);
      case Part::Kind::Index: {
        const uint64_t i = p.index.as_usize();
        return i < a.size() ? pick(a[i], rest) : Value();
      }
      default: {
        Array out;
        out.reserve(a.size());
        // An element without the entry gives NONE and keeps its place: `b` on [{b: 1}, {c: 2}]
        // gives [1, NONE].
        for (const auto& e : a) out.push_back(pick(e, path));
        return Value(std::move(out));
      }
    }
  }
  return Value();
}

void put(Value& v, PathView path, Value x) {
  if (path.empty()) {
    v = std::move(x);
    return;
  }
  // A NONE or NULL start becomes an object, so writing 1 at `a.b` into NONE gives {a: {b: 1}}. A
  // number or text in the way is kept, and nothing is written.
  if (v.is_nullish()) v = Value(Object());
  const Part& p = path.front();
  const PathView rest = path.subspan(1);
  if (v.is_object()) {
    Object& o = v.as_object_mut();
    if (p.kind == Part::Kind::All) {
      // x is copied for each entry, as moving it would leave nothing for the entries after the
      // first.
      for (auto& [k, e] : o.entries_mut()) put(e, rest, x);
      return;
    }
    const auto key = key_of(p);
    if (!key) return;
    if (Value* e = o.get_mut(*key); present(e)) {
      put(*e, rest, std::move(x));
      return;
    }
    // The rest of the path is built in a detached object; with no rest left, x simply takes that
    // object's place before the insert.
    Value fresh{Object()};
    put(fresh, rest, std::move(x));
    o.insert(*key, std::move(fresh));
    return;
  }
  if (v.is_array()) {
    Array& a = v.as_array_mut();
    switch (p.kind) {
      case Part::Kind::All:
        for (auto& e : a) put(e, rest, x);
        return;
      case Part::Kind::First:
        if (!a.empty()) put(a.front(), rest, std::move(x));
        return;
      case Part::Kind::Last:
        if (!a.empty()) put(a.back(), rest, std::move(x));
        return;
      case Part::Kind::Index: {
        const uint64_t i = p.index.as_usize();
        if (i < a.size()) put(a[i], rest, std::move(x));
        return;
      }
      default:
        for (auto& e : a) put(e, path, x);
        return;
    }
  }
}

void cut(Value& v, PathView path) {
  // An empty path names no entry within a container, so nothing is removed.
  if (path.empty()) return;
  const Part& p = path.front();
  const PathView rest = path.subspan(1);
  if (v.is_object()) {
    Object& o = v.as_object_mut();
    if (p.kind == Part::Kind::All) {
      if (rest.empty()) o.clear();
      else
        for (auto& [k, e] : o.entries_mut()) cut(e, rest);
      return;
    }
    if (p.kind != Part::Kind::Field && p.kind != Part::Kind::Index) return;
    const std::string key = p.kind == Part::Kind::Field ? p.name : p.index.fmt();
    if (rest.empty()) o.remove(key);
    else if (Value* e = o.get_mut(key)) cut(*e, rest);
    return;
  }
  if (!v.is_array()) return;
  Array& a = v.as_array_mut();
  // Erasing one element keeps the order of the others: elements are never
  // swapped into the gap.
  auto cut_at = [&](size_t i) {
    if (rest.empty()) a.erase(a.begin() + static_cast<std::ptrdiff_t>(i));
    else cut(a[i], rest);
  };
  switch (p.kind) {
    case Part::Kind::All:
      if (rest.empty()) a.clear();
      else
        for (auto& e : a) cut(e, rest);
      return;
    case Part::Kind::First:
      if (!a.empty()) cut_at(0);
      return;
    case Part::Kind::Last:
      if (!a.empty()) cut_at(a.size() - 1);
      return;
    case Part::Kind::Index: {
      const uint64_t i = p.index.as_usize();
      if (i < a.size()) cut_at(static_cast<size_t>(i));
      return;
    }
    default:
      // The elements themselves stay; only what the path names inside them is removed.
      for (auto& e : a) cut(e, path);
      return;
  }
}

void inc(Value& v, PathView path, Value x) {
  Value c = pick(v, path);
  // With nothing there yet, a number is added to 0, an array is stored as it is, and another value
  // becomes a list of one: adding "x" gives ["x"].
  if (c.is_none()) {
    if (x.is_number()) {
      if (auto sum = Number(0).add(x.as_number())) put(v, path, Value(*sum));
    } else if (x.is_array()) {
      put(v, path, std::move(x));
    } else {
      put(v, path, Value(Array{std::move(x)}));
    }
    return;
  }
  if (c.is_number()) {
    // An overflowing sum leaves the value as it was: the operation has no
    // way to report, and wrapping would corrupt the stored number.
    if (x.is_number())
      if (auto sum = c.as_number().add(x.as_number())) put(v, path, Value(*sum));
    return;
  }
  // c is a copy, so the grown array has to be written back with put. Duplicates stay: [1, 2] plus
  // [2, 3] gives [1, 2, 2, 3]. A NULL, text or object at the path matches no branch and is left
  // unchanged.
  if (c.is_array()) {
    Array& a = c.as_array_mut();
    if (x.is_array()) {
      Array& more = x.as_array_mut();
      a.insert(a.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    } else {
      a.push_back(std::move(x));
    }
    put(v, path, std::move(c));
  }
}

}  // namespace qlr::engine::sql
