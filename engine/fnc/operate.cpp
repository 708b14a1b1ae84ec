/*
 * Chooses, divides and compares operand values for the operators, with only the vector conversion
 * able to hand back an error. The logical operators and the division own their operands and move
 * them on, while the comparisons borrow both. Those comparisons are two loops, one stopping at the
 * first failure and one at the first match, each paired with an equality or a fuzzy element test.
 */
#include "engine/fnc/operate.h"

#include <limits>

#include "engine/eval/arith.h"
#include "engine/fnc/args.h"
#include "engine/sql/value/value_checks.h"

namespace qlr::engine::fnc::operate {

using sql::Value;

Value or_(Value a, Value b) { return a.is_truthy() ? std::move(a) : std::move(b); }
Value and_(Value a, Value b) { return a.is_truthy() ? std::move(b) : std::move(a); }
Value nco(Value a, Value b) { return a.is_nullish() ? std::move(b) : std::move(a); }

// The reason for a failed division is dropped here, so callers see only NaN.
Value div(Value a, Value b) {
  auto r = eval::value_try_div(std::move(a), std::move(b));
  if (!r) return Value(std::numeric_limits<double>::quiet_NaN());
  return std::move(*r);
}

namespace {

// An empty array gives true, as no element fails; a non-array is tested as a single value.
template <class Test>
Value every(const Value& a, const Value& b, Test&& test) {
  if (!a.is_array()) return Value(test(a, b));
  for (const auto& e : a.as_array())
    if (!test(e, b)) return Value(false);
  return Value(true);
}

// An empty array gives false, the opposite of every.
template <class Test>
Value some(const Value& a, const Value& b, Test&& test) {
  if (!a.is_array()) return Value(test(a, b));
  for (const auto& e : a.as_array())
    if (test(e, b)) return Value(true);
  return Value(false);
}

bool equal(const Value& x, const Value& y) { return x.equal(y); }
bool like(const Value& x, const Value& y) { return sql::fuzzy(x, y); }

}  // namespace

Value all_equal(const Value& a, const Value& b) { return every(a, b, equal); }
Value any_equal(const Value& a, const Value& b) { return some(a, b, equal); }
Value all_like(const Value& a, const Value& b) { return every(a, b, like); }
Value any_like(const Value& a, const Value& b) { return some(a, b, like); }

EngineResult<std::vector<sql::Number>> to_vector(Value v) {
  if (!v.is_array()) return fail(EngineError::make(ErrorCode::InvalidVectorValue, v.to_sql()));
  std::vector<sql::Number> out;
  out.reserve(v.as_array().size());
  // The first element that does not convert ends the loop, and the numbers gathered so far are
  // discarded.
  for (auto& e : v.as_array_mut()) {
    auto n = arg::Num::convert(std::move(e));
    if (!n) return fail(EngineError::make(ErrorCode::InvalidVectorValue, n.error().message()));
    out.push_back(*n);
  }
  return out;
}

}  // namespace qlr::engine::fnc::operate
