// Writing along a path: assignment, extend, increment, decrement and the
// fetching of linked records.
#include <unordered_set>

#include "engine/eval/arith.h"
#include "engine/eval/compute.h"
#include "engine/eval/path.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/range.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::eval {

using sql::Part;
using sql::Value;
using PK = sql::Part::Kind;
using VK = sql::ValueKind;

namespace {

// The object key a computed part stands for, or none when it has none.
std::optional<std::string> computed_key(const Value& x) {
  // A string gives its bare text, while numbers, ranges and record ids give their SQL text. Other
  // kinds give no key, which makes assign write nothing.
  switch (x.kind()) {
    case VK::Strand: return x.as_text();
    case VK::Number:
    case VK::Range: return x.to_sql();
    case VK::Thing: return x.as_thing().to_sql();
    default: return std::nullopt;
  }
}

// Replaces `place` with `val` wrapped in one object for each part of `path`, built from the
// innermost part outwards. For path a.b and value 1 it makes {b: 1}, then {a: {b: 1}}. An empty
// path stores `val` itself.
EngineResult<void> assign(Value& place, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                          Path path, Value val) {
  Value current = std::move(val);
  // The body sees size - 1 down to 0. The comparison uses the count before the decrement, so the
  // body does not run with a wrapped index.
  for (size_t n = path.size(); n-- > 0;) {
    const Part& p = path[n];
    std::string key;
    switch (p.kind) {
      case PK::Field: key = p.name; break;
      case PK::Index: key = p.index.fmt(); break;
      case PK::Graph: key = p.graph->to_string(); break;
      case PK::Value: {
        Value x = QLR_TRY(compute(p.values.front(), stk, ctx, opt, nullptr));
        auto k = computed_key(x);
        // `place` is assigned only after the loop, so leaving early keeps its old value.
        if (!k) return {};
        key = std::move(*k);
        break;
      }
      default:
        // The remaining kinds of part, such as a wildcard or a filter, give no single key to build
        // an object from.
        return {};
    }
    sql::Object o;
    o.insert(std::move(key), std::move(current));
    current = Value(std::move(o));
  }
  place = std::move(current);
  return {};
}

// Adds the key as NONE first, because assign needs an existing place to fill, then stores the
// value there, nested under whatever is left of the path.
EngineResult<void> insert_and_assign(sql::Object& o, std::string key, Stk& stk, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt, Path rest, Value val) {
  // The key is copied here rather than moved, since the lookup below uses it again.
  o.insert(key, Value());
  return assign(*o.get_mut(key), stk, ctx, opt, rest, std::move(val));
}

// Each element receives its own copy of `val`, so it is not moved from inside the loop. An error
// stops the loop with the earlier elements already written.
EngineResult<void> set_each(sql::Array& a, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                            Path path, const Value& val) {
  for (auto& e : a) QLR_TRY_VOID(set(e, stk, ctx, opt, path, val));
  return {};
}

// Writes to the elements that satisfy `cond`. What follows the filter is applied inside each
// match, except that a directly following index counts positions among the matches.
EngineResult<void> set_where(sql::Array& a, const Value& cond, Stk& stk, const dbs::FrozenContext& ctx,
                             const dbs::Options& opt, Path rest, Value val) {
  // The element serves as the current document while the condition is computed, so fields named in
  // it are read from that element.
  auto matches = [&](const Value& e) -> EngineResult<bool> {
    CursorDoc edoc(nullptr, e);
    Value ok = QLR_TRY(compute(cond, stk, ctx, opt, &edoc));
    return ok.is_truthy();
  };
  // With [5, 8, 9], a filter for values above 6 and index 1, `picked` is [8, 9] and `at` is [1,
  // 2]. The write changes picked position 1, which then goes back to position 2 of `a`.
  if (!rest.empty() && rest.front().kind == PK::Index) {
    sql::Array picked;
    std::vector<size_t> at;
    for (size_t i = 0; i < a.size(); ++i)
      if (QLR_TRY(matches(a[i]))) {
        picked.push_back(a[i]);
        at.push_back(i);
      }
    Value sub(std::move(picked));
    QLR_TRY_VOID(set(sub, stk, ctx, opt, rest, std::move(val)));
    // `at` and `picked` were filled together, so position k of one belongs to position k of the
    // other. All matches are copied back, including those the write left alone.
    for (size_t k = 0; k < at.size(); ++k) {
      Part idx = Part::at(sql::Number(static_cast<int64_t>(k)));
      a[at[k]] = sql::pick(sub, Path(&idx, 1));
    }
    return {};
  }
  for (auto& e : a)
    if (QLR_TRY(matches(e))) QLR_TRY_VOID(set(e, stk, ctx, opt, rest, val));
  return {};
}

}  // namespace

// Walks `place` down the path while the parts match existing data, and hands over to assign where
// the data ends. Parts that select several values recurse with copies of `val`. A part that does
// not fit the value it meets ends the call without a write or an error.
EngineResult<void> set(Value& target, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt, Path path,
                       Value val) {
  // Points into `target`. It stays valid because the walk does not resize a container it has
  // entered: the branches that insert a key return at once.
  Value* place = &target;
  for (size_t i = 0; i < path.size(); ++i) {
    const Part& p = path[i];
    Path from = path.subspan(i);
    Path rest = path.subspan(i + 1);
    // There is nothing to descend into here, so the missing objects are built. `from` includes the
    // current part because its key must become the outermost object. A record id in the middle of
    // a path is overwritten, not followed.
    if (place->is_nullish() || place->is_thing()) return assign(*place, stk, ctx, opt, from, std::move(val));
    const bool obj = place->is_object(), arr = place->is_array();
    switch (p.kind) {
      case PK::All:
        if (obj) {
          // With nothing left in the path, each entry is itself replaced by a copy of `val`.
          for (auto& [k, v] : place->as_object_mut().entries_mut()) QLR_TRY_VOID(set(v, stk, ctx, opt, rest, val));
        } else if (arr) {
          QLR_TRY_VOID(set_each(place->as_array_mut(), stk, ctx, opt, rest, val));
        }
        return {};
      case PK::Last:
      case PK::First:
        // An empty array has no first or last element, and none is created.
        if (!arr || place->as_array().empty()) return {};
        place = p.kind == PK::Last ? &place->as_array_mut().back() : &place->as_array_mut().front();
        continue;
      case PK::Field:
      case PK::Graph:
        if (obj) {
          std::string key = p.kind == PK::Field ? p.name : p.graph->to_string();
          if (Value* v = place->as_object_mut().get_mut(key)) {
            place = v;
            continue;
          }
          return insert_and_assign(place->as_object_mut(), std::move(key), stk, ctx, opt, rest, std::move(val));
        }
        // The array has not used up this part, so `from` and not `rest` is passed on: setting
        // `name` on an array of objects sets it in each object.
        if (arr) return set_each(place->as_array_mut(), stk, ctx, opt, from, val);
        return {};
      case PK::Index:
        if (obj) {
          std::string key = p.index.fmt();
          if (Value* v = place->as_object_mut().get_mut(key)) {
            place = v;
            continue;
          }
          return insert_and_assign(place->as_object_mut(), std::move(key), stk, ctx, opt, rest, std::move(val));
        }
        if (arr) {
          uint64_t n = p.index.as_usize();
          // Arrays do not grow on assignment: with three elements, index 3 writes nothing.
          if (n >= place->as_array().size()) return {};
          place = &place->as_array_mut()[n];
          continue;
        }
        return {};
      case PK::Where:
        if (arr) return set_where(place->as_array_mut(), p.values.front(), stk, ctx, opt, rest, std::move(val));
        return {};
      case PK::Value: {
        // The expression is computed without a current document, so it cannot read fields of the
        // value being written.
        Value x = QLR_TRY(compute(p.values.front(), stk, ctx, opt, nullptr));
        if (obj) {
          // Unlike computed_key, this accepts a value of whatever kind as a key, using its SQL
          // text when it is not a string.
          std::string key = x.is_strand() ? x.as_text() : x.to_sql();
          if (Value* v = place->as_object_mut().get_mut(key)) {
            place = v;
            continue;
          }
          return insert_and_assign(place->as_object_mut(), std::move(key), stk, ctx, opt, rest, std::move(val));
        }
        if (arr) {
          auto& a = place->as_array_mut();
          if (x.is_number()) {
            uint64_t n = x.as_number().as_usize();
            if (n >= a.size()) return {};
            place = &a[n];
            continue;
          }
          if (x.is(VK::Range)) {
            // The bounds are half-open: (1, 3) covers positions 1 and 2. Without usable bounds
            // nothing is written.
            auto b = x.as_range().slice_bounds(a.size());
            if (!b) return {};
            for (size_t k = b->first; k < b->second; ++k) QLR_TRY_VOID(set(a[k], stk, ctx, opt, rest, val));
          }
        }
        return {};
      }
      default:
        return {};
    }
  }
  *place = std::move(val);
  return {};
}

namespace {

// First element equal to `x` removed.
void remove_one(sql::Array& a, const Value& x) {
  // The return straight after erase matters, since erase invalidates `it`. Only one occurrence
  // goes: removing 1 from [1, 2, 1] leaves [2, 1].
  for (auto it = a.begin(); it != a.end(); ++it)
    if (it->eq(x)) {
      a.erase(it);
      return;
    }
}

}  // namespace

// Integer sums and differences beyond i64 fail with the operator's error
// (TryAdd, TrySub) rather than wrap or leave the field silently unchanged.
EngineResult<void> increment(Value& target, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                             Path path, Value val) {
  // Reads the present value and then writes the result along the same path, so `target` is
  // untouched if the read or the sum fails.
  Value cur = QLR_TRY(get(target, stk, ctx, opt, nullptr, path));
  if (cur.is_number()) {
    if (!val.is_number()) return {};
    return set(target, stk, ctx, opt, path, Value(QLR_TRY(number_try_add(cur.as_number(), val.as_number()))));
  }
  if (cur.is_array()) {
    // `cur` is a separate result of get, so its elements can be moved out while `target` keeps its
    // own until set replaces them.
    sql::Array a = std::move(cur.as_array_mut());
    if (val.is_array())
      for (auto& e : val.as_array_mut()) a.push_back(std::move(e));
    else
      a.push_back(std::move(val));
    return set(target, stk, ctx, opt, path, Value(std::move(a)));
  }
  // An absent value counts as 0 for a number and as an empty array for the rest: adding 5 gives 5,
  // adding "x" gives ["x"].
  if (cur.is_none()) {
    if (val.is_number())
      return set(target, stk, ctx, opt, path, Value(QLR_TRY(number_try_add(sql::Number(0), val.as_number()))));
    if (val.is_array()) return set(target, stk, ctx, opt, path, std::move(val));
    return set(target, stk, ctx, opt, path, Value(sql::Array{std::move(val)}));
  }
  return {};
}

// Counterpart of increment: subtracts from a number, or takes elements out of an array. Other
// pairings leave `target` as it is.
EngineResult<void> decrement(Value& target, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                             Path path, Value val) {
  Value cur = QLR_TRY(get(target, stk, ctx, opt, nullptr, path));
  if (cur.is_number()) {
    if (!val.is_number()) return {};
    return set(target, stk, ctx, opt, path, Value(QLR_TRY(number_try_sub(cur.as_number(), val.as_number()))));
  }
  if (cur.is_array()) {
    sql::Array a = std::move(cur.as_array_mut());
    // Each element of `val` cancels at most one equal element: [1, 1, 2] minus [1, 2] leaves [1].
    // Elements without a match are ignored.
    if (val.is_array())
      for (const auto& e : val.as_array()) remove_one(a, e);
    else
      remove_one(a, val);
    return set(target, stk, ctx, opt, path, Value(std::move(a)));
  }
  // Absent counts as 0 for numbers only, so subtracting 3 gives -3. There is nothing to remove
  // from an absent array.
  if (cur.is_none() && val.is_number())
    return set(target, stk, ctx, opt, path, Value(QLR_TRY(number_try_sub(sql::Number(0), val.as_number()))));
  return {};
}

// Appends like increment but then drops duplicates, and has no arithmetic: a number already at the
// path is left unchanged.
EngineResult<void> extend(Value& target, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                          Path path, Value val) {
  Value cur = QLR_TRY(get(target, stk, ctx, opt, nullptr, path));
  if (cur.is_array()) {
    sql::Array a = std::move(cur.as_array_mut());
    if (val.is_array())
      for (auto& e : val.as_array_mut()) a.push_back(std::move(e));
    else
      a.push_back(std::move(val));
    // Duplicates are removed from the joined array, not just from the added part: [1, 2] extended
    // by [2, 3] is [1, 2, 3].
    return set(target, stk, ctx, opt, path, Value(sql::array_uniq(std::move(a))));
  }
  if (cur.is_none()) {
    if (val.is_array()) return set(target, stk, ctx, opt, path, std::move(val));
    return set(target, stk, ctx, opt, path, Value(sql::Array{std::move(val)}));
  }
  return {};
}

namespace {

// Wraps the SELECT as a general statement so that call_statement can run it, with no current
// document.
EngineResult<Value> select_rows(sql::SelectStatement s, Stk& stk, const dbs::FrozenContext& ctx,
                                const dbs::Options& opt) {
  sql::Statement stm(sql::boxed<sql::SelectStatement>(std::move(s)));
  return call_statement(stm, stk, ctx, opt, nullptr);
}

// Declared ahead because finish and fetch_walk call each other.
EngineResult<void> fetch_walk(Value& target, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                              Path whole, Path path);

// Handles the value a walk stops at. A record id is replaced by its record, an array has each
// element walked again with `whole`, and other values stay as they are.
EngineResult<void> finish(Value& place, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                          Path whole) {
  if (place.is_array()) {
    for (auto& e : place.as_array_mut()) QLR_TRY_VOID(fetch_walk(e, stk, ctx, opt, whole, whole));
    return {};
  }
  if (place.is_thing()) place = QLR_TRY(read_record(place.as_thing(), stk, ctx, opt));
  return {};
}

// `path` is what this call walks and `whole` is what finish restarts with on array elements.
// Recursive calls pass the same span for both, so the restart covers only the part of the path
// that concerns the nested value.
EngineResult<void> fetch_walk(Value& target, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                              Path whole, Path path) {
  Value* place = &target;
  for (size_t i = 0; i < path.size(); ++i) {
    const Part& p = path[i];
    Path from = path.subspan(i);
    Path rest = path.subspan(i + 1);
    // Taken afresh for each part, because `place` moves as the walk descends.
    const bool obj = place->is_object(), arr = place->is_array(), thing = place->is_thing();
    switch (p.kind) {
      case PK::All:
        if (!rest.empty() && obj) {
          for (auto& [k, v] : place->as_object_mut().entries_mut())
            QLR_TRY_VOID(fetch_walk(v, stk, ctx, opt, rest, rest));
          return {};
        }
        if (!rest.empty() && arr) {
          for (auto& e : place->as_array_mut()) QLR_TRY_VOID(fetch_walk(e, stk, ctx, opt, rest, rest));
          return {};
        }
        // As the last part, `*` fetches the elements of an array through finish. An object is left
        // unchanged there, and a lone record id is read.
        return finish(*place, stk, ctx, opt, whole);
      case PK::Last:
      case PK::First:
        if (!arr || place->as_array().empty()) return {};
        place = p.kind == PK::Last ? &place->as_array_mut().back() : &place->as_array_mut().front();
        continue;
      case PK::Field:
        if (obj) {
          Value* v = place->as_object_mut().get_mut(p.name);
          // A missing field ends the walk without an error, and unlike set it creates nothing.
          if (!v) return {};
          place = v;
          continue;
        }
        if (arr) {
          for (auto& e : place->as_array_mut()) QLR_TRY_VOID(fetch_walk(e, stk, ctx, opt, from, from));
          return {};
        }
        // A record id reached before the path ends is read here, and the remaining parts are not
        // followed into the new record.
        return finish(*place, stk, ctx, opt, whole);
      case PK::Index:
        if (obj) {
          Value* v = place->as_object_mut().get_mut(p.index.fmt());
          if (!v) return {};
          place = v;
          continue;
        }
        if (arr) {
          uint64_t n = p.index.as_usize();
          if (n >= place->as_array().size()) return {};
          place = &place->as_array_mut()[n];
          continue;
        }
        return finish(*place, stk, ctx, opt, whole);
      case PK::Where:
        if (!arr) return {};
        for (auto& e : place->as_array_mut()) {
          // Each element is the document for its own test. Elements that fail it keep their record
          // ids.
          CursorDoc edoc(nullptr, e);
          Value ok = QLR_TRY(compute(p.values.front(), stk, ctx, opt, &edoc));
          if (ok.is_truthy()) QLR_TRY_VOID(fetch_walk(e, stk, ctx, opt, rest, rest));
        }
        return {};
      case PK::Graph: {
        if (arr) {
          for (auto& e : place->as_array_mut()) QLR_TRY_VOID(fetch_walk(e, stk, ctx, opt, from, from));
          return {};
        }
        if (thing) {
          const sql::Graph& g = *p.graph;
          sql::SelectStatement s;
          // A graph step without its own field list selects everything.
          if (g.expr) {
            s.expr = *g.expr;
          } else {
            s.expr.fields.push_back(sql::Field::all());
          }
          // The edges, with the direction and targets of the step and this record as origin,
          // become what the SELECT reads from.
          sql::Edges e;
          e.dir = g.dir;
          e.from = place->as_thing();
          e.what = g.what;
          s.what.push_back(Value(std::move(e)));
          graph_clauses(g, s);
          Value rows = QLR_TRY(select_rows(std::move(s), stk, ctx, opt));
          Value got = QLR_TRY(get(rows, stk, ctx, opt, nullptr, whole.subspan(1)));
          *place = flatten(std::move(got));
          return {};
        }
        if (obj) {
          const Value* id = place->as_object().get("id");
          if (!id || !id->is_thing()) return {};
          Value copy = *id;
          return fetch_walk(copy, stk, ctx, opt, rest, rest);
        }
        return {};
      }
      case PK::Value: {
        Value x = QLR_TRY(compute(p.values.front(), stk, ctx, opt, nullptr));
        if (obj) {
          // A key that cannot be coerced to a string fails the whole fetch, whereas a key that is
          // merely absent ends it quietly.
          auto key = QLR_TRY(sql::coerce_to(std::move(x), sql::Kind(sql::Kind::Tag::String)));
          Value* v = place->as_object_mut().get_mut(key.as_text());
          if (!v) return {};
          place = v;
          continue;
        }
        if (arr) {
          auto& a = place->as_array_mut();
          if (x.is(VK::Range)) {
            auto b = x.as_range().slice_bounds(a.size());
            if (!b) return {};
            // The range is copied into an array of its own so that the rest of the path applies to
            // that run alone. With bounds (1, 3), results 0 and 1 return to positions 1 and 2. On
            // an error nothing is copied back.
            sql::Array run(a.begin() + static_cast<long>(b->first), a.begin() + static_cast<long>(b->second));
            Value sub(std::move(run));
            QLR_TRY_VOID(fetch_walk(sub, stk, ctx, opt, rest, rest));
            for (size_t k = b->first; k < b->second; ++k) a[k] = std::move(sub.as_array_mut()[k - b->first]);
            return {};
          }
          // Whatever is not a range must coerce to an integer, or the fetch fails. A position past
          // the end is not an error.
          auto n = QLR_TRY(sql::coerce_to(std::move(x), sql::Kind(sql::Kind::Tag::Int)));
          uint64_t at = n.as_number().as_usize();
          if (at >= a.size()) return {};
          place = &a[at];
          continue;
        }
        return {};
      }
      case PK::Destructure:
        if (obj) {
          for (const auto& entry : p.destructure) {
            // The Path spans passed down only view this vector, so it must outlive the call that
            // uses it.
            std::vector<Part> full = entry.read_path();
            full.insert(full.end(), whole.begin(), whole.end());
            QLR_TRY_VOID(fetch_walk(*place, stk, ctx, opt, full, full));
          }
          return {};
        }
        if (arr) {
          for (auto& e : place->as_array_mut()) QLR_TRY_VOID(fetch_walk(e, stk, ctx, opt, from, from));
          continue;
        }
        return {};
      default:
        return finish(*place, stk, ctx, opt, whole);
    }
  }
  return finish(*place, stk, ctx, opt, whole);
}

}  // namespace

// Starts the walk with the full path in both roles. Records are replaced inside `target` as they
// are read, so an error can leave some already fetched.
EngineResult<void> fetch(Value& target, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                         Path path) {
  return fetch_walk(target, stk, ctx, opt, path, path);
}

}  // namespace qlr::engine::eval
