/*
 * Finds what a data clause would write to one path without building the whole record. A SET list
 * is searched for an assignment to exactly that path, while the object forms are read by picking
 * the path out of them; other clause kinds give nothing.
 */
#include "engine/eval/data.h"

#include "engine/eval/compute.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::eval {

using sql::Value;

namespace {

bool same_path(const sql::Idiom& a, std::span<const sql::Part> b) {
  if (a.parts.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (!sql::node_eq(a.parts[i], b[i])) return false;
  return true;
}

// Folds NONE into an empty optional, so callers have one case to test. NULL is kept as a real
// value.
std::optional<Value> some(Value v) {
  if (v.is_none()) return std::nullopt;
  return v;
}

}  // namespace

EngineResult<std::optional<Value>> data_value_for_path(const sql::Data& d, Stk& stk, const dbs::FrozenContext& ctx,
                                                       const dbs::Options& opt, std::span<const sql::Part> path) {
  using K = sql::Data::Kind;
  switch (d.kind) {
    case K::SetExpression:
      // The first assignment to the path decides, and later ones to the same path are not
      // evaluated.
      for (const auto& a : d.assignments)
        if (same_path(a.path, path)) return some(QLR_TRY(compute(a.value, stk, ctx, opt, nullptr)));
      return std::nullopt;
    case K::MergeExpression:
    case K::ReplaceExpression:
    case K::ContentExpression:
      if (d.value.is(sql::ValueKind::Param)) {
        Value p = QLR_TRY(compute_param(d.value.as_text(), stk, ctx, opt, nullptr));
        return some(sql::pick(p, path));
      }
      // Picks before computing, so expressions in the other fields of the object are not run for
      // this lookup.
      if (d.value.is_object()) return some(QLR_TRY(compute(sql::pick(d.value, path), stk, ctx, opt, nullptr)));
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

EngineResult<std::optional<Value>> data_record_id(const sql::Data& d, Stk& stk, const dbs::FrozenContext& ctx,
                                                  const dbs::Options& opt) {
  static const sql::Part id = sql::Part::field("id");
  return data_value_for_path(d, stk, ctx, opt, std::span<const sql::Part>(&id, 1));
}

}  // namespace qlr::engine::eval
