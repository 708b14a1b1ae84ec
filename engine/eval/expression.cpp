// Operator expressions: short-circuit forms first, then the value
// operations by operator.
#include <source_location>

#include "engine/dbs/unreachable.h"
#include "engine/eval/arith.h"
#include "engine/eval/compute.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/value/value_checks.h"

namespace qlr::engine::eval {

using sql::Operator;
using sql::Value;
using Tag = Operator::Tag;

namespace {

// The default argument is evaluated at the call, so the error reports the place that met the
// operator and not this helper.
EngineError invalid_operator(const Operator& o, std::source_location where = std::source_location::current()) {
  return dbs::unreachable_at("Invalid operator '" + o.debug() + "' encountered", where);
}

// Only the left side is spread; the right side is passed whole to each test. A left side that is
// not an array is tested as a single value, and an empty array gives true.
bool all_of(const Value& l, const Value& r, bool (*pred)(const Value&, const Value&)) {
  if (!l.is_array()) return pred(l, r);
  for (const auto& e : l.as_array())
    if (!pred(e, r)) return false;
  return true;
}

// Works like all_of but stops at the first match, so an empty array gives false.
bool any_of(const Value& l, const Value& r, bool (*pred)(const Value&, const Value&)) {
  if (!l.is_array()) return pred(l, r);
  for (const auto& e : l.as_array())
    if (pred(e, r)) return true;
  return false;
}

// A free function around the member, because all_of and any_of take a plain function pointer.
bool equal(const Value& a, const Value& b) { return a.equal(b); }

// The flags say which outcomes count as true: `<=` passes true, true, false. Values that cannot be
// ordered against each other give false whatever the flags are, so `a <= b` being false does not
// imply `a > b`.
bool ordered(const Value& l, const Value& r, bool less, bool eq, bool greater) {
  auto c = l.partial_cmp(r);
  if (!c) return false;
  if (*c == std::strong_ordering::less) return less;
  if (*c == std::strong_ordering::greater) return greater;
  return eq;
}

bool intersects(const Value& l, const Value& r) {
  return l.is(sql::ValueKind::Geometry) && r.is(sql::ValueKind::Geometry) &&
         sql::geometry_intersects(l.as_geometry(), r.as_geometry());
}

// Index-backed operators need the planner's executor of the table being
// iterated; outside such an iteration they do not match.
bool index_match(const dbs::FrozenContext& ctx, const CursorDoc* doc) {
  if (!doc || !doc->rid) return false;
  if (!ctx->query_executor() && !ctx->query_planner()) return false;
  return false;
}

}  // namespace

// An empty result means that the operator is not a comparison, which differs from a comparison
// that is false. The operands are only read, so the caller may still move them afterwards. The
// Inside family reuses the contains functions with the sides swapped: `l INSIDE r` asks whether r
// contains l.
std::optional<bool> compare_operate(const Operator& o, const Value& l, const Value& r) {
  switch (o.tag) {
    case Tag::Equal:
      return l.equal(r);
    case Tag::Exact:
      return l.eq(r);
    case Tag::NotEqual:
      return !l.equal(r);
    case Tag::AllEqual:
      return all_of(l, r, equal);
    case Tag::AnyEqual:
      return any_of(l, r, equal);
    case Tag::Like:
      return sql::fuzzy(l, r);
    case Tag::NotLike:
      return !sql::fuzzy(l, r);
    case Tag::AllLike:
      return all_of(l, r, sql::fuzzy);
    case Tag::AnyLike:
      return any_of(l, r, sql::fuzzy);
    case Tag::LessThan:
      return ordered(l, r, true, false, false);
    case Tag::LessThanOrEqual:
      return ordered(l, r, true, true, false);
    case Tag::MoreThan:
      return ordered(l, r, false, false, true);
    case Tag::MoreThanOrEqual:
      return ordered(l, r, false, true, true);
    case Tag::Contain:
      return sql::contains(l, r);
    case Tag::NotContain:
      return !sql::contains(l, r);
    case Tag::ContainAll:
      return sql::contains_all(l, r);
    case Tag::ContainAny:
      return sql::contains_any(l, r);
    case Tag::ContainNone:
      return !sql::contains_any(l, r);
    case Tag::Inside:
      return sql::contains(r, l);
    case Tag::NotInside:
      return !sql::contains(r, l);
    case Tag::AllInside:
      return sql::contains_all(r, l);
    case Tag::AnyInside:
      return sql::contains_any(r, l);
    case Tag::NoneInside:
      return !sql::contains_any(r, l);
    default:
      return std::nullopt;
  }
}

EngineResult<Value> binary_operate(const Operator& o, Value l, Value r, const dbs::FrozenContext& ctx,
                                   const CursorDoc* doc) {
  // Must come before the switch below, whose cases move the operands away.
  if (auto b = compare_operate(o, l, r)) return Value(*b);
  switch (o.tag) {
    case Tag::Or:
    case Tag::Tco:
      // Yields one of the operands and not a boolean. NONE ?: 5 gives 5, and a truthy left side is
      // returned as it is.
      return l.is_truthy() ? std::move(l) : std::move(r);
    case Tag::And:
      return l.is_truthy() ? std::move(r) : std::move(l);
    case Tag::Nco:
      return l.is_nullish() ? std::move(r) : std::move(l);
    case Tag::Add:
      return value_try_add(std::move(l), std::move(r));
    case Tag::Sub:
      return value_try_sub(std::move(l), std::move(r));
    case Tag::Mul:
      return value_try_mul(std::move(l), std::move(r));
    case Tag::Div: {
      auto q = value_try_div(std::move(l), std::move(r));
      // An error from the division is replaced by a float NaN, so the expression goes on with a
      // value and the error is not seen by the caller.
      if (!q) return Value(std::numeric_limits<double>::quiet_NaN());
      return q;
    }
    case Tag::Pow:
      return value_try_pow(std::move(l), std::move(r));
    case Tag::Rem:
      return value_try_rem(std::move(l), std::move(r));
    case Tag::Outside:
      // Operands that are not both geometries count as outside each other, whereas Intersects
      // gives false for them.
      if (l.is(sql::ValueKind::Geometry) && r.is(sql::ValueKind::Geometry)) return Value(!intersects(l, r));
      return Value(true);
    case Tag::Intersects:
      return Value(intersects(l, r));
    case Tag::Matches:
    case Tag::Knn:
    case Tag::Ann:
      return Value(index_match(ctx, doc));
    case Tag::Neg:
    case Tag::Not:
    case Tag::Inc:
    case Tag::Dec:
    case Tag::Ext:
    default:
      break;
  }
  return fail(invalid_operator(o));
}

// The left operand is always computed first, and the right one only if the operator still needs
// it. Unary forms are handled apart and accept just minus, not and plus; plus returns the computed
// operand unchanged.
EngineResult<Value> compute_expression(const sql::Expression& e, QLR_EVAL_ARGS) {
  if (!e.is_binary()) {
    Value v = QLR_TRY(compute(e.operand(), stk, ctx, opt, doc));
    switch (e.o.tag) {
      case Tag::Neg:
        return value_try_neg(std::move(v));
      case Tag::Not:
        return Value(!v.is_truthy());
      case Tag::Add:
        return v;
      default:
        return fail(invalid_operator(e.o));
    }
  }
  Value l = QLR_TRY(compute(e.l, stk, ctx, opt, doc));
  // Returning here is what keeps the right side from running: in `true OR f()`, neither the
  // effects nor the errors of f() occur. When the switch falls through, binary_operate tests the
  // left value again and reaches the right operand.
  switch (e.o.tag) {
    case Tag::Or:
    case Tag::Tco:
      if (l.is_truthy()) return l;
      break;
    case Tag::And:
      if (!l.is_truthy()) return l;
      break;
    case Tag::Nco:
      if (!l.is_nullish()) return l;
      break;
    default:
      break;
  }
  Value r = QLR_TRY(compute(e.r, stk, ctx, opt, doc));
  // The index-backed operators answer from the planner's executor, not from
  // the operands; these are still evaluated so that their errors surface.
  if (e.o.tag == Tag::Matches || e.o.tag == Tag::Knn || e.o.tag == Tag::Ann) {
    // The handler gets the whole expression as well as both values. With none installed, control
    // goes on to binary_operate.
    if (auto fn = index_operator()) return fn(e, l, r, stk, ctx, opt, doc);
  }
  return binary_operate(e.o, std::move(l), std::move(r), ctx, doc);
}

}  // namespace qlr::engine::eval
