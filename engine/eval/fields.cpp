/*
 * Builds the output of a field list for one record and answers questions about such lists, such as
 * whether a call is an aggregate. The output starts as an empty object, or as the computed record
 * when the list has `*`, and the fields are then written into it in list order, so a later field
 * can replace an earlier one. Plain record fields take a shortcut around the evaluator, and paths
 * with aliased graph steps and the type::field calls have their own branches. Fetch clauses are
 * resolved here too, into the paths they name.
 */
#include "engine/eval/fields.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/dbs/options.h"
#include "engine/eval/compute.h"
#include "engine/eval/path.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/visit/field_reads.h"
#include "engine/syn/entry.h"

namespace qlr::engine::eval {

using sql::Part;
using sql::Value;

namespace {

// Consulted through is_aggregate, which compares whole names. The array size is written out:
// adding a name without raising it fails to compile, and raising it too far leaves empty names at
// the end.
constexpr std::array<std::string_view, 25> kAggregates = {
    "array::distinct", "array::first",    "array::flatten",   "array::group",      "array::last",
    "count",           "math::bottom",    "math::interquartile", "math::max",      "math::mean",
    "math::median",    "math::midhinge",  "math::min",        "math::mode",        "math::nearestrank",
    "math::percentile", "math::sample",   "math::spread",     "math::stddev",      "math::sum",
    "math::top",       "math::trimean",   "math::variance",   "time::max",         "time::min"};

const sql::Function* call_of(const Value& v) { return v.is(sql::ValueKind::Function) ? &v.as_function() : nullptr; }

// The name of a normal or custom call; script and anonymous calls have none.
std::string_view call_name(const sql::Function& f) {
  return (f.kind == sql::Function::Kind::Normal || f.kind == sql::Function::Kind::Custom) ? std::string_view(f.name)
                                                                                            : std::string_view();
}

// True when a graph step anywhere in the path has its own alias. Such a path yields several output
// fields, so it cannot go through the normal one-field route.
bool has_aliased_graph(const Value& v) {
  if (!v.is(sql::ValueKind::Idiom)) return false;
  const auto& parts = v.as_idiom().parts;
  return std::any_of(parts.begin(), parts.end(),
                     [](const Part& p) { return p.kind == Part::Kind::Graph && p.graph && p.graph->alias; });
}

// All three conditions are needed: the flag alone is not enough if the list has several fields or
// its one field is `*`.
bool single_value(const sql::Fields& f) {
  return f.single && f.fields.size() == 1 && f.fields[0].kind == sql::Field::Kind::Single;
}

// Gives the name argument of a type::field or type::fields call. Only a parameter is resolved;
// another kind of argument is returned uncomputed, and a call without arguments gives NONE.
EngineResult<Value> name_value(const sql::Function& call, Stk& stk, const dbs::FrozenContext& ctx,
                               const dbs::Options& opt, const CursorDoc* doc) {
  if (call.args.empty()) return Value();
  const Value& a = call.args.front();
  if (a.is(sql::ValueKind::Param)) return compute_param(a.as_text(), stk, ctx, opt, doc);
  return a;
}

// The text is parsed as a path, so "a.b" means field b inside a and not a field whose name has a
// dot.
EngineResult<sql::Idiom> idiom_of(const Value& name) {
  return syn::idiom(sql::to_plain_text(name));
}

Value flatten_one(Value v) { return flatten(std::move(v)); }

// Splits the path after each aliased graph step and stores the result of every piece under its
// alias. For `->a AS x->b.name` the pieces are `->a AS x` and `->b.name`: the first result goes to
// x, and the second is read starting from it.
EngineResult<void> multi_yield(Value& out, const sql::Field& field, Stk& stk, const dbs::FrozenContext& ctx,
                               const dbs::Options& opt, const CursorDoc* doc) {
  const auto& parts = field.expr.as_idiom().parts;
  struct Piece {
    std::vector<Part> parts;
    Value result;
  };
  std::vector<Piece> pieces;
  std::vector<Part> cur;
  for (const auto& p : parts) {
    cur.push_back(p);
    // The clear after the move puts `cur` back into a known empty state before the next piece is
    // collected.
    if (p.kind == Part::Kind::Graph && p.graph && p.graph->alias) pieces.push_back({std::move(cur), Value()}), cur.clear();
  }
  if (!cur.empty()) pieces.push_back({std::move(cur), Value()});
  Value from = doc ? doc->value() : Value();
  for (auto& piece : pieces) {
    Value got = QLR_TRY(get(from, stk, ctx, opt, doc, piece.parts));
    got = QLR_TRY(compute(got, stk, ctx, opt, doc));
    piece.result = flatten_one(std::move(got));
    // Chains the pieces: the next one starts from this flattened result, so the steps already
    // taken are not walked again.
    from = piece.result;
  }
  // Writing starts only after every piece has been computed, so an error during evaluation leaves
  // `out` as it was.
  for (const auto& piece : pieces) {
    const Part& last = piece.parts.back();
    if (last.kind == Part::Kind::Graph && last.graph && last.graph->alias) {
      // Each aliased step also writes to the alias of the whole field. The pieces overwrite one
      // another there, and the result of the last one remains.
      if (field.alias) QLR_TRY_VOID(set(out, stk, ctx, opt, field.alias->parts, piece.result));
      QLR_TRY_VOID(set(out, stk, ctx, opt, last.graph->alias->parts, piece.result));
    } else if (field.alias) {
      QLR_TRY_VOID(set(out, stk, ctx, opt, field.alias->parts, piece.result));
    } else {
      QLR_TRY_VOID(set(out, stk, ctx, opt, parts, piece.result));
    }
  }
  return {};
}

}  // namespace

namespace {

EngineError invalid_fetch(const Value& v) { return EngineError::make(ErrorCode::InvalidFetch, sql::error_object(v)); }

// A string becomes a single field step and is not parsed, so "a.b" here names one field. The
// strings in a type::fields list are parsed instead.
EngineResult<sql::Idiom> fetch_path(const Value& v) {
  if (v.is_strand()) return sql::Idiom{{Part::field(v.as_text())}};
  if (v.is(sql::ValueKind::Idiom)) return v.as_idiom();
  return fail(invalid_fetch(v));
}

EngineResult<Value> fetch_arg(const Value& a, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  if (a.is(sql::ValueKind::Param)) return compute_param(a.as_text(), stk, ctx, opt, nullptr);
  return a;
}

}  // namespace

// Appends to `out` and does not clear it, so several fetch entries can share one list. If a
// type::fields list fails partway, the paths found before the failure stay in `out`; callers
// should use the list only on success.
EngineResult<void> resolve_fetch(const sql::Fetch& f, Stk& stk, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt, std::vector<sql::Idiom>& out) {
  const Value& v = f.value;
  if (v.is(sql::ValueKind::Idiom)) {
    out.push_back(v.as_idiom());
    return {};
  }
  if (v.is(sql::ValueKind::Param)) {
    Value r = QLR_TRY(compute_param(v.as_text(), stk, ctx, opt, nullptr));
    out.push_back(QLR_TRY(fetch_path(r)));
    return {};
  }
  const sql::Function* call = call_of(v);
  const std::string_view name = call ? call_name(*call) : std::string_view();
  // This also rejects values that are not calls, since their name is empty. Past this line `call`
  // is not null, which the code below relies on.
  if (name != "type::field" && name != "type::fields") return fail(invalid_fetch(v));
  if (call->args.empty()) return fail(invalid_fetch(v));
  Value arg = QLR_TRY(fetch_arg(call->args.front(), stk, ctx, opt));
  if (name == "type::field") {
    out.push_back(QLR_TRY(fetch_path(arg)));
    return {};
  }
  sql::Array list = QLR_TRY(sql::take_array(std::move(arg)));
  for (const auto& e : list) {
    if (e.is_strand()) {
      out.push_back(QLR_TRY(syn::idiom(e.as_text())));
    } else if (e.is(sql::ValueKind::Param)) {
      Value r = QLR_TRY(compute_param(e.as_text(), stk, ctx, opt, nullptr));
      out.push_back(QLR_TRY(fetch_path(r)));
    } else if (e.is(sql::ValueKind::Idiom)) {
      out.push_back(e.as_idiom());
    } else {
      return fail(invalid_fetch(e));
    }
  }
  return {};
}

// Only built-in calls qualify. A custom function does not become an aggregate by having the same
// name as one.
bool is_aggregate(const sql::Function& f) {
  if (f.kind != sql::Function::Kind::Normal) return false;
  return std::find(kAggregates.begin(), kAggregates.end(), std::string_view(f.name)) != kAggregates.end();
}

const std::vector<sql::Value>& function_args(const sql::Function& f) {
  // A static empty list lets the function return a reference for script and anonymous calls too.
  // In the other case the reference points into `f` and lives no longer than it does.
  static const std::vector<sql::Value> kNone;
  if (f.kind == sql::Function::Kind::Normal || f.kind == sql::Function::Kind::Custom) return f.args;
  return kNone;
}

AggregateKind aggregate_kind(const sql::Function& f) {
  if (f.kind != sql::Function::Kind::Normal) return AggregateKind::None;
  const std::string_view n = f.name;
  // The argument decides between the two forms: `count()` is Count, while `count(x)` is
  // CountFunction.
  if (n == "count") return f.args.empty() ? AggregateKind::Count : AggregateKind::CountFunction;
  if (n == "math::max") return AggregateKind::MathMax;
  if (n == "math::min") return AggregateKind::MathMin;
  if (n == "math::sum") return AggregateKind::MathSum;
  if (n == "math::mean") return AggregateKind::MathMean;
  if (n == "time::max") return AggregateKind::TimeMax;
  if (n == "time::min") return AggregateKind::TimeMin;
  return AggregateKind::None;
}

// Accepts exactly the calls for which aggregate_kind gives something other than None, so a name
// added to one belongs in the other as well.
bool is_rolling(const sql::Function& f) {
  if (f.kind != sql::Function::Kind::Normal) return false;
  const std::string_view n = f.name;
  return n == "count" || n == "math::max" || n == "math::mean" || n == "math::min" || n == "math::sum" ||
         n == "time::max" || n == "time::min";
}

bool is_count_all(const sql::Fields& f) {
  // Needed because all_of is true for an empty range, which would make an empty field list look
  // like a count.
  if (f.fields.empty()) return false;
  return std::all_of(f.fields.begin(), f.fields.end(), [](const sql::Field& e) {
    const sql::Function* c = e.kind == sql::Field::Kind::Single ? call_of(e.expr) : nullptr;
    return c && c->kind == sql::Function::Kind::Normal && c->name == "count" && c->args.empty();
  });
}

sql::Fields all_fields() {
  sql::Fields f;
  f.fields.push_back(sql::Field::all());
  return f;
}

sql::Fields id_only() {
  sql::Fields f;
  f.fields.push_back(sql::Field::single(Value(sql::Idiom{{Part::field("id")}})));
  // With the flag set and one field in the list, compute_fields returns the bare id and not an
  // object holding it.
  f.single = true;
  return f;
}

// Tells whether a stored value can be copied without running the evaluator. Record links qualify
// only with number, string or uuid keys; array, object, range and generated keys go to the
// evaluator, because they can hold parts that still need work.
bool computes_to_itself(const Value& v) {
  if (sql::is_plain_scalar(v)) return true;
  if (!v.is_thing()) return false;
  const sql::Id::Kind k = v.as_thing().id.kind();
  return k == sql::Id::Kind::Number || k == sql::Id::Kind::String || k == sql::Id::Kind::Uuid;
}

namespace {

// What Object::insert does, without its search and moves where the name
// sorts after every entry (a field list in name order).
void put_field(sql::Object& o, const std::string& name, Value v) {
  auto& entries = o.entries_mut();
  // The comparison is strict, so an equal name goes to insert and no duplicate entry arises. With
  // entries a and c, adding d appends at the end, while adding b or c takes the slower way.
  // Appending out of order would break the sorted order that lookups depend on.
  if (entries.empty() || entries.back().first < name) {
    entries.emplace_back(name, std::move(v));
    return;
  }
  o.insert(name, std::move(v));
}

// The value a one-step field path computes to on `doc`, where computing it
// could only copy the record's own value; null where the evaluator decides.
const Value* plain_field(const sql::Field& e, const CursorDoc* doc, uint32_t depth) {
  // With little depth left the evaluator takes over, so that an exceeded budget is still reported
  // by it and not hidden by this shortcut.
  if (doc == nullptr || depth < 3 || !e.expr.is(sql::ValueKind::Idiom)) return nullptr;
  const auto& parts = e.expr.as_idiom().parts;
  if (parts.size() != 1 || parts[0].kind != Part::Kind::Field) return nullptr;
  const Value& record = doc->value();
  if (!record.is_object()) return nullptr;
  const Value* v = record.as_object().get(parts[0].name);
  static const Value kNone;
  // A missing field is a definite answer, NONE, and must stay distinct from the null pointer that
  // asks for the evaluator. The static gives that answer a lasting address.
  if (v == nullptr) return &kNone;
  // The pointer refers into the document, so the caller has to copy the value before the document
  // changes.
  return computes_to_itself(*v) ? v : nullptr;
}

}  // namespace

EngineResult<Value> compute_fields(const sql::Fields& f, Stk& stk, const dbs::FrozenContext& ctx,
                                   const dbs::Options& opt_in, const CursorDoc* doc_in, bool grouped) {
  return compute_fields(f, stk, ctx, opt_in, nullptr, doc_in, grouped);
}

// Works through the list field by field. Each field either takes the shortcut, is written by its
// own branch, which ends in `continue`, or leaves its value in `result` for the common write at
// the bottom. A caller with many records can pass `futures_in` to have one copy of the options
// serve them all.
EngineResult<Value> compute_fields(const sql::Fields& f, Stk& stk, const dbs::FrozenContext& ctx,
                                   const dbs::Options& opt_in, const dbs::Options* futures_in,
                                   const CursorDoc* doc_in, bool grouped) {
  // Futures are computed in the output; the copy of the options is made
  // only for a field the evaluator computes, unless the caller made it.
  std::optional<dbs::Options> futures;
  auto options = [&]() -> const dbs::Options& {
    if (futures_in != nullptr) return *futures_in;
    if (!futures) futures.emplace(opt_in.with_futures(true));
    return *futures;
  };
  // Stands in when no document is given, so the expressions below see a document whose value is
  // NONE and not a null pointer.
  CursorDoc none_doc;
  const CursorDoc* doc = doc_in ? doc_in : &none_doc;
  const bool has_all =
      std::any_of(f.fields.begin(), f.fields.end(), [](const sql::Field& e) { return e.kind == sql::Field::Kind::All; });
  const bool single = single_value(f);
  // With `*` the record is computed and not merely copied, so futures stored in it are resolved.
  // The result need not be an object, which is why the writes below test is_object() first.
  Value out = has_all ? QLR_TRY(compute(doc->value(), stk, ctx, options(), doc)) : Value(sql::Object());
  if (!has_all && !single) out.as_object_mut().entries_mut().reserve(f.fields.size());
  for (const auto& e : f.fields) {
    if (e.kind == sql::Field::Kind::All) continue;
    if (const Value* v = e.alias ? nullptr : plain_field(e, doc_in, opt_in.depth)) {
      if (single) {
        out = *v;
      } else if (out.is_object()) {
        put_field(out.as_object_mut(), e.expr.as_idiom().parts[0].name, *v);
      } else {
        QLR_TRY_VOID(set(out, stk, ctx, options(), e.expr.as_idiom().parts, *v));
      }
      continue;
    }
    const dbs::Options& opt = options();
    // A path of plain field steps names itself: no copy per record.
    sql::Idiom made;
    const sql::Idiom* named = nullptr;
    if (e.alias) {
      // The alias comes first as the output name. `named` may point to the alias, to the
      // expression or to the local `made`, so `made` has to be declared outside the branches.
      named = &*e.alias;
    } else if (e.expr.is(sql::ValueKind::Idiom) &&
               std::all_of(e.expr.as_idiom().parts.begin(), e.expr.as_idiom().parts.end(),
                           [](const sql::Part& p) { return p.kind == sql::Part::Kind::Field; })) {
      named = &e.expr.as_idiom();
    } else {
      made = sql::to_idiom(e.expr);
      named = &made;
    }
    const sql::Idiom& name = *named;
    const sql::Function* call = call_of(e.expr);
    Value result;
    // In a grouped query this gives only the input of the aggregate for one record:
    // `math::sum(price)` yields the price here, not a sum. Only the first argument is computed. A
    // call without arguments, such as `count()`, has no input to give, so the function itself is
    // run.
    if (grouped && call && is_aggregate(*call)) {
      result = call->args.empty() ? QLR_TRY(compute_function(*call, stk, ctx, opt, doc))
                                  : QLR_TRY(compute(call->args.front(), stk, ctx, opt, doc));
    } else if (has_aliased_graph(e.expr)) {
      // This branch has to come before the common write, since multi_yield stores its results
      // itself and there is no single result left to write.
      QLR_TRY_VOID(multi_yield(out, e, stk, ctx, opt, doc));
      continue;
    } else if (call && call_name(*call) == "type::fields") {
      result = QLR_TRY(compute(e.expr, stk, ctx, opt, doc));
      // For a single value the whole array of results is the answer, and the names are not looked
      // at.
      if (single) {
        out = std::move(result);
        continue;
      }
      Value names = QLR_TRY(name_value(*call, stk, ctx, opt, doc));
      sql::Array values = QLR_TRY(sql::take_array(std::move(result)));
      sql::Array keys = QLR_TRY(sql::take_array(std::move(names)));
      // Pairs names and values by position and stops at the shorter list. Names ["a", "b.c"] with
      // values [1, 2] write 1 at a and 2 at the path b.c.
      for (size_t i = 0; i < values.size() && i < keys.size(); ++i) {
        sql::Idiom at = QLR_TRY(idiom_of(keys[i]));
        QLR_TRY_VOID(set(out, stk, ctx, opt, at.parts, std::move(values[i])));
      }
      continue;
    } else if (call && call_name(*call) == "type::field") {
      result = QLR_TRY(compute(e.expr, stk, ctx, opt, doc));
      if (single) {
        out = std::move(result);
        continue;
      }
      // Computed even when an alias is present and the name goes unused, so an error in resolving
      // the parameter still ends the projection.
      Value n = QLR_TRY(name_value(*call, stk, ctx, opt, doc));
      if (e.alias) {
        QLR_TRY_VOID(set(out, stk, ctx, opt, e.alias->parts, std::move(result)));
      } else {
        sql::Idiom at = QLR_TRY(idiom_of(n));
        QLR_TRY_VOID(set(out, stk, ctx, opt, at.parts, std::move(result)));
      }
      continue;
    } else {
      result = QLR_TRY(compute(e.expr, stk, ctx, opt, doc));
    }
    // A single value replaces the output completely, dropping the empty object it started with.
    if (single) {
      out = std::move(result);
    } else if (out.is_object() && name.parts.size() == 1 && name.parts[0].kind == sql::Part::Kind::Field) {
      // What set does for one field step into an object, without its copies.
      put_field(out.as_object_mut(), name.parts[0].name, std::move(result));
    } else {
      // Remaining cases: names of several steps, names with steps that are not plain fields, and
      // an output that is not an object.
      QLR_TRY_VOID(set(out, stk, ctx, opt, name.parts, std::move(result)));
    }
  }
  return out;
}

}  // namespace qlr::engine::eval
