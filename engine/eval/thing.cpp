// Record ids and value ranges: their computed parts evaluated.
#include "engine/eval/compute.h"
#include "engine/sql/syntax/graph_subject.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::eval {

using sql::Value;

namespace {

// Sends a bound back through compute_id, so arrays, objects and generated ids inside a range are
// evaluated like any other id.
EngineResult<sql::Id> compute_bound_id(const sql::Id& id, QLR_EVAL_ARGS) {
  return compute_id(id, stk, ctx, opt, doc);
}

}  // namespace

// Plain keys come back as copies, while arrays and objects are rebuilt from their computed
// elements. The first part that fails ends the evaluation with its error.
EngineResult<sql::Id> compute_id(const sql::Id& id, QLR_EVAL_ARGS) {
  switch (id.kind()) {
    case sql::Id::Kind::Number:
    case sql::Id::Kind::String:
    case sql::Id::Kind::Uuid:
      return id;
    case sql::Id::Kind::Array: {
      return sql::Id(QLR_TRY(compute_array(id.as_array(), stk, ctx, opt, doc)));
    }
    case sql::Id::Kind::Object: {
      return sql::Id(QLR_TRY(compute_object(id.as_object(), stk, ctx, opt, doc)));
    }
    case sql::Id::Kind::Generate:
      // Each evaluation asks for a generated id anew, so a caller that needs one id twice must
      // keep the result.
      return id.generated();
    case sql::Id::Kind::Range: {
      const auto& r = id.as_range();
      sql::IdRange out;
      out.beg_kind = r.beg_kind;
      out.end_kind = r.end_kind;
      // The bound kinds are copied as they are, and an open side is not evaluated, as it holds no
      // id to compute.
      if (r.beg_kind != sql::BoundKind::Unbounded) out.beg = QLR_TRY(compute_bound_id(r.beg, stk, ctx, opt, doc));
      if (r.end_kind != sql::BoundKind::Unbounded) out.end = QLR_TRY(compute_bound_id(r.end, stk, ctx, opt, doc));
      return sql::Id(std::move(out));
    }
  }
  return id;
}

EngineResult<sql::GraphSubject> compute_subject(const sql::GraphSubject& s, QLR_EVAL_ARGS) {
  // Only a range has ids to evaluate, and the other kinds are handed back unchanged.
  if (s.kind != sql::GraphSubject::Kind::Range) return s;
  sql::GraphSubject out = s;
  const auto& r = s.range;
  if (r.beg_kind != sql::BoundKind::Unbounded) out.range.beg = QLR_TRY(compute_id(r.beg, stk, ctx, opt, doc));
  if (r.end_kind != sql::BoundKind::Unbounded) out.range.end = QLR_TRY(compute_id(r.end, stk, ctx, opt, doc));
  return out;
}

EngineResult<sql::Thing> compute_thing(const sql::Thing& t, QLR_EVAL_ARGS) {
  return sql::Thing{t.tb, QLR_TRY(compute_id(t.id, stk, ctx, opt, doc))};
}

EngineResult<Value> compute_range(const sql::Range& r, QLR_EVAL_ARGS) {
  // The kinds carry over and only closed sides are computed, begin before end, so an error in the
  // begin is the one reported.
  sql::Range out;
  out.beg_kind = r.beg_kind;
  out.end_kind = r.end_kind;
  if (r.beg_kind != sql::BoundKind::Unbounded) out.beg = QLR_TRY(compute(r.beg, stk, ctx, opt, doc));
  if (r.end_kind != sql::BoundKind::Unbounded) out.end = QLR_TRY(compute(r.end, stk, ctx, opt, doc));
  return Value(std::move(out));
}

}  // namespace qlr::engine::eval
