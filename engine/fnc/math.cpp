// The math family: single numbers, small fixed lists and the descriptive
// statistics over lists of numbers. Integer and decimal arithmetic stays
// checked: an overflow is an error, never a wrapped value.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/fnc/body_util.h"
#include "engine/fnc/math_stats.h"

namespace qlr::engine::fnc {

namespace {

using sql::Number;
using sql::Value;
using Numbers = std::vector<Number>;

// The answer of several statistics for an empty list, as opposed to NONE.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The operands appear in the order of the operation, so for a running total the total comes first
// and the element that broke it second.
EngineError try_error(ErrorCode code, const Number& a, const Number& b) {
  return EngineError::make(code, a.fmt(), b.fmt());
}

Value float_of(double f) { return Value(f); }

// Stable ascending sort by the total number order; lists of 0 or 1 element
// are left as they are.
Numbers sorted(Numbers v) {
  if (v.size() > 1)
    std::stable_sort(v.begin(), v.end(), [](const Number& a, const Number& b) { return a.cmp(b) < 0; });
  return v;
}

// Integers and decimals are converted to double first, so the result is a float whatever kind came
// in. An argument outside the function's domain is no error: math::acos of 2 gives NaN and
// math::ln of 0 gives negative infinity.
EngineResult<Value> unary_float(Call& c, double (*f)(double)) {
  const Number n = QLR_FNC_ARG1(arg::Num);
  return Value(f(n.to_f64()));
}

EngineResult<Value> k_positive(std::string_view name) {
  return fail(body_error(name, "The second argument must be an integer greater than 0."));
}

// A binary heap over an array: push sifts up; pop moves the last element to
// the root, walks the hole down to the bottom and sifts back up. `above(a, b)`
// says a belongs nearer the root than b.
template <class Above>
void heap_push(Numbers& h, Number x, Above above) {
  h.push_back(std::move(x));
  size_t pos = h.size() - 1;
  while (pos > 0) {
    const size_t parent = (pos - 1) / 2;
    // An equal element stays below its parent. The layout of the heap becomes the output order of
    // keep_k, so changing how ties are treated here could change results.
    if (!above(h[pos], h[parent])) break;
    std::swap(h[pos], h[parent]);
    pos = parent;
  }
}

template <class Above>
void heap_pop(Numbers& h, Above above) {
  if (h.empty()) return;
  // The last element is taken out first, so that the array shrinks by one without leaving a gap.
  // If it was also the root, the heap is now empty and the work is done.
  Number last = std::move(h.back());
  h.pop_back();
  if (h.empty()) return;
  h[0] = std::move(last);
  const size_t end = h.size();
  size_t pos = 0;
  size_t child = 1;
  // Runs while both children exist. The test for two elements comes first because end is unsigned
  // and end - 2 would wrap around for a single one.
  while (end >= 2 && child <= end - 2) {
    // On a tie the right child is taken.
    if (!above(h[child], h[child + 1])) ++child;
    // The moved element sinks without being compared with the children, so it can end up lower
    // than it belongs; the last loop lifts it again.
    std::swap(h[pos], h[child]);
    pos = child;
    child = 2 * pos + 1;
  }
  // The last level may hold a left child without a right one, which the loop above leaves out.
  if (child == end - 1) {
    std::swap(h[pos], h[child]);
    pos = child;
  }
  // Restores the heap order along the path the element sank. Stopping the descent early instead
  // would also give a valid heap, but possibly another layout and so another output order.
  while (pos > 0) {
    const size_t parent = (pos - 1) / 2;
    if (!above(h[pos], h[parent])) break;
    std::swap(h[pos], h[parent]);
    pos = parent;
  }
}

// Keeps the k best numbers with the worst of them at the root, so that one pop drops the right
// one. For math::top the smallest is at the root: with k = 2 and the list 3, 1, 2, the heap grows
// to 1, 3, 2, the 1 is popped and 2, 3 remain. At most k + 1 numbers are held at a time.
template <class Above>
EngineResult<Value> keep_k(Call& c, Above above) {
  auto [list, k] = QLR_FNC_ARGS(arg::Numbers, arg::I64);
  // This check also makes the cast to unsigned below valid, since a negative k would turn into a
  // huge limit.
  if (k < 1) return k_positive(c.builtin);
  Numbers heap;
  for (auto& n : list) {
    heap_push(heap, std::move(n), above);
    if (heap.size() > static_cast<uint64_t>(k)) heap_pop(heap, above);
  }
  sql::Array out;
  out.reserve(heap.size());
  // The numbers leave in heap order, which is not sorted: the top 3 of 1, 3, 2 come out as 1, 3,
  // 2.
  for (auto& n : heap) out.emplace_back(std::move(n));
  return Value(std::move(out));
}

double mean_of(const Numbers& v) {
  // Negative zero is the neutral start for a float sum: a list of only -0.0 keeps its sign, which
  // a start at 0.0 would lose.
  double sum = -0.0;
  for (const auto& n : v) sum += n.to_f64();
  // An empty list divides zero by zero and so gives NaN without a check of its own.
  return sum / static_cast<double>(v.size());
}

// Sample variance, divided by one less than the count. For 2, 4, 6 the mean is 4, the squares sum
// to 8 and the result is 8 / 2 = 4.
double variance_of(const Numbers& v) {
  if (v.empty()) return kNaN;
  // A single element would otherwise divide zero by zero and give NaN.
  if (v.size() == 1) return 0.0;
  const double mean = mean_of(v);
  double acc = 0.0;
  for (const auto& n : v) {
    const double d = n.to_f64() - mean;
    acc += d * d;
  }
  return acc / static_cast<double>(v.size() - 1);
}

// The caller has already turned negative numbers away. Zero returns at once, since the steps below
// divide by the estimate.
Number decimal_sqrt(const sql::Decimal& d) {
  if (d.is_zero()) return Number(d);
  auto x = sql::Decimal::from_f64(std::sqrt(d.to_f64()));
  if (!x) return Number(sql::Decimal());
  // A few Newton steps bring the float estimate to decimal precision.
  const sql::Decimal two = sql::Decimal::from_i64(2);
  // Each step averages x and d / x. The loop ends early when the estimate no longer changes, or
  // when a checked operation fails, in which case the last good estimate stands.
  for (int i = 0; i < 4; ++i) {
    auto q = d.checked_div(*x);
    if (!q) break;
    auto s = x->checked_add(*q);
    if (!s) break;
    auto n = s->checked_div(two);
    if (!n || n->compare(*x) == 0) break;
    *x = *n;
  }
  return Number(x->normalized());
}

// The kind of the base chooses the arithmetic. Two integers are computed exactly, a decimal base
// gives a decimal, and everything else, such as an integer base with a fractional exponent, goes
// through double.
Result<Number, EngineError> pow(const Number& base, const Number& exp) {
  const auto overflow = [&] { return try_error(ErrorCode::TryPow, base, exp); };
  if (base.is_int() && exp.is_int()) {
    const int64_t b = base.as_i64();
    const int64_t e = exp.as_i64();
    // Bases 1, -1 and 0 are settled before the range check below, because they have integer
    // results for exponents that it would refuse: 1 to the power -5 is 1.
    if (b == 1) return Number(1);
    // For a negative odd exponent the remainder is -1, not 1, so the test compares with 0.
    if (b == -1) return Number(e % 2 == 0 ? 1 : -1);
    if (b == 0) {
      if (e == 0) return Number(1);
      if (e > 0) return Number(0);
      // Zero to a negative power would be a division by zero and is reported with the same error
      // as an overflow.
      return fail(overflow());
    }
    // With the small bases gone, a negative exponent would give a fraction, which an integer
    // cannot hold, so it is refused.
    if (e < 0 || e > 4294967295LL) return fail(overflow());
    int64_t acc = 1;
    int64_t sq = b;
    uint64_t left = static_cast<uint64_t>(e);
    // Multiplies in the squares that match the set bits of the exponent. For 3 to the power 5,
    // binary 101, acc becomes 3, the square goes through 9 to 81, and 3 * 81 gives 243.
    while (left > 0) {
      if (left & 1) {
        if (__builtin_mul_overflow(acc, sq, &acc)) return fail(overflow());
      }
      left >>= 1;
      // No square is taken after the last bit. For 2 to the power 32 the result fits, but one more
      // squaring would reach 2 to the power 64 and report an overflow that did not happen.
      if (left > 0 && __builtin_mul_overflow(sq, sq, &sq)) return fail(overflow());
    }
    return Number(acc);
  }
  if (base.is_decimal()) {
    const sql::Decimal b = base.as_decimal();
    // An exponent counts as whole by its value, not its kind, so a float 2.0 takes the exact path
    // too. The finite test is needed because infinity equals its own truncation.
    const bool whole = exp.is_int() || (exp.is_decimal() && exp.as_decimal().fract().is_zero()) ||
                       (exp.is_float() && std::isfinite(exp.as_f64()) && std::trunc(exp.as_f64()) == exp.as_f64());
    if (whole) {
      const int64_t e = exp.as_int();
      // Adding 1 before negating avoids overflow for the smallest int64, which has no positive
      // counterpart. For -3 this gives 2 + 1 = 3.
      uint64_t left = e < 0 ? static_cast<uint64_t>(-(e + 1)) + 1 : static_cast<uint64_t>(e);
      sql::Decimal acc = sql::Decimal::from_i64(1);
      sql::Decimal sq = b;
      while (left > 0) {
        if (left & 1) {
          auto m = acc.checked_mul(sq);
          if (!m) return fail(overflow());
          acc = *m;
        }
        left >>= 1;
        if (left > 0) {
          auto m = sq.checked_mul(sq);
          if (!m) return fail(overflow());
          sq = *m;
        }
      }
      // A negative exponent is computed as its positive power and inverted at the end: 2 to the
      // power -2 goes through 4 to 0.25.
      if (e < 0) {
        auto inv = sql::Decimal::from_i64(1).checked_div(acc);
        if (!inv) return fail(overflow());
        acc = *inv;
      }
      return Number(acc);
    }
    // A fractional exponent goes through double, so this result has only float precision. One that
    // cannot be turned back into a decimal is reported as an overflow.
    auto d = sql::Decimal::from_f64(std::pow(b.to_f64(), exp.to_f64()));
    if (!d) return fail(overflow());
    return Number(*d);
  }
  return Number(std::pow(base.to_f64(), exp.to_f64()));
}

Number mode_of(const Numbers& v) {
  if (v.empty()) return Number(kNaN);
  auto less = [](const Number& a, const Number& b) { return a.cmp(b) < 0; };
  // Numbers are grouped by cmp, so any that compare equal share one count, under the one met
  // first.
  std::map<Number, size_t, decltype(less)> counts(less);
  for (const auto& n : v) ++counts[n];
  const Number* best = nullptr;
  size_t best_count = 0;
  // Ascending walk: a later equal count wins, so ties give the greatest.
  for (const auto& [n, count] : counts) {
    // For 1, 1, 2, 2, 3 the count of 2 ties with that of 1 and replaces it, while 3 falls short,
    // so the mode is 2.
    if (count >= best_count) {
      best = &n;
      best_count = count;
    }
  }
  // The list is not empty, so best points at an entry. It leads into the local map, and the number
  // is copied out before the map goes away.
  return *best;
}

// Empty lists are answered by family: max, min and median give NONE; mean, mode, nearestrank,
// spread, variance and stddev give NaN; sum gives 0 and product 1. The routes abs, ceil, floor,
// round and sign keep the kind of their number, while those built on unary_float give floats.
// Routes that use percentile or a median sort the list first.
const Route kMathRoutes[] = {
    QLR_FNC_ROUTE("math::abs", {
      const Number n = QLR_FNC_ARG1(arg::Num);
      switch (n.kind()) {
        case Number::Kind::Int:
          // The smallest int64 has no positive counterpart, so negating it would overflow; it must
          // be caught before the line below.
          if (n.as_i64() == std::numeric_limits<int64_t>::min())
            return fail(EngineError::make(ErrorCode::ArithmeticOverflow, "math::abs(" + n.fmt() + ")"));
          return Value(n.as_i64() < 0 ? -n.as_i64() : n.as_i64());
        case Number::Kind::Float: return Value(std::fabs(n.as_f64()));
        case Number::Kind::Decimal: return Value(n.as_decimal().abs());
      }
      return Value(n);
    }),
    QLR_FNC_ROUTE("math::acos", { return unary_float(c, [](double x) { return std::acos(x); }); }),
    QLR_FNC_ROUTE("math::acot", { return unary_float(c, [](double x) { return 1.5707963267948966 - std::atan(x); }); }),
    QLR_FNC_ROUTE("math::asin", { return unary_float(c, [](double x) { return std::asin(x); }); }),
    QLR_FNC_ROUTE("math::atan", { return unary_float(c, [](double x) { return std::atan(x); }); }),
    QLR_FNC_ROUTE("math::bottom", {
      return keep_k(c, [](const Number& a, const Number& b) { return a.cmp(b) > 0; });
    }),
    QLR_FNC_ROUTE("math::ceil", {
      const Number n = QLR_FNC_ARG1(arg::Num);
      if (n.is_float()) return Value(std::ceil(n.as_f64()));
      if (n.is_decimal()) return Value(n.as_decimal().negated().floor().negated());
      return Value(n);
    }),
    QLR_FNC_ROUTE("math::clamp", {
      auto [v, lo, hi] = QLR_FNC_ARGS(arg::Num, arg::Num, arg::Num);
      if (lo.cmp(hi) > 0) return fail(body_error(c.builtin, "Lowerbound for clamp must be smaller the the upperbound"));
      return Value(v.clamp(lo, hi));
    }),
    QLR_FNC_ROUTE("math::cos", { return unary_float(c, [](double x) { return std::cos(x); }); }),
    QLR_FNC_ROUTE("math::cot", { return unary_float(c, [](double x) { return 1.0 / std::tan(x); }); }),
    QLR_FNC_ROUTE("math::deg2rad", { return unary_float(c, [](double x) { return x * 0.017453292519943295; }); }),
    QLR_FNC_ROUTE("math::fixed", {
      auto [v, places] = QLR_FNC_ARGS(arg::Num, arg::I64);
      if (places < 1) return fail(body_error(c.builtin, "The second argument must be an integer greater than 0."));
      return Value(v.fixed(static_cast<uint32_t>(std::min<int64_t>(places, 65535))));
    }),
    QLR_FNC_ROUTE("math::floor", {
      const Number n = QLR_FNC_ARG1(arg::Num);
      if (n.is_float()) return Value(std::floor(n.as_f64()));
      if (n.is_decimal()) return Value(n.as_decimal().floor());
      return Value(n);
    }),
    QLR_FNC_ROUTE("math::interquartile", {
      const Numbers v = sorted(QLR_FNC_ARG1(arg::Numbers));
      return float_of(math::percentile(v, Number(75)) - math::percentile(v, Number(25)));
    }),
    QLR_FNC_ROUTE("math::lerp", {
      auto [from, to, t] = QLR_FNC_ARGS(arg::Num, arg::Num, arg::Num);
      auto r = Number::lerp(t, from, to);
      if (!r) return fail(EngineError::make(ErrorCode::ArithmeticOverflow, "math::lerp"));
      return Value(*r);
    }),
    QLR_FNC_ROUTE("math::lerpangle", {
      auto [from, to, t] = QLR_FNC_ARGS(arg::Num, arg::Num, arg::Num);
      auto r = Number::lerp_angle(t, from, to);
      if (!r) return fail(EngineError::make(ErrorCode::ArithmeticOverflow, "math::lerpangle"));
      return Value(*r);
    }),
    QLR_FNC_ROUTE("math::ln", { return unary_float(c, [](double x) { return std::log(x); }); }),
    QLR_FNC_ROUTE("math::log", {
      auto [v, base] = QLR_FNC_ARGS(arg::Num, arg::Num);
      return Value(std::log(v.to_f64()) / std::log(base.to_f64()));
    }),
    QLR_FNC_ROUTE("math::log10", { return unary_float(c, [](double x) { return std::log10(x); }); }),
    QLR_FNC_ROUTE("math::log2", { return unary_float(c, [](double x) { return std::log2(x); }); }),
    QLR_FNC_ROUTE("math::max", {
      Numbers v = QLR_FNC_ARG1(arg::Numbers);
      if (v.empty()) return Value::none();
      size_t best = 0;
      for (size_t i = 1; i < v.size(); ++i)
        if (!(v[best].cmp(v[i]) > 0)) best = i;
      return Value(v[best]);
    }),
    QLR_FNC_ROUTE("math::mean", { return float_of(mean_of(QLR_FNC_ARG1(arg::Numbers))); }),
    QLR_FNC_ROUTE("math::median", {
      Numbers v = QLR_FNC_ARG1(arg::Numbers);
      if (v.empty()) return Value::none();
      return float_of(math::median(sorted(std::move(v))));
    }),
    QLR_FNC_ROUTE("math::midhinge", {
      const Numbers v = sorted(QLR_FNC_ARG1(arg::Numbers));
      return float_of((math::percentile(v, Number(75)) + math::percentile(v, Number(25))) * 0.5);
    }),
    QLR_FNC_ROUTE("math::min", {
      Numbers v = QLR_FNC_ARG1(arg::Numbers);
      if (v.empty()) return Value::none();
      size_t best = 0;
      for (size_t i = 1; i < v.size(); ++i)
        if (v[best].cmp(v[i]) > 0) best = i;
      return Value(v[best]);
    }),
    QLR_FNC_ROUTE("math::mode", { return Value(mode_of(QLR_FNC_ARG1(arg::Numbers))); }),
    QLR_FNC_ROUTE("math::nearestrank", {
      auto [list, p] = QLR_FNC_ARGS(arg::Numbers, arg::Num);
      const Numbers v = sorted(std::move(list));
      const double q = p.to_f64();
      if (v.empty() || !(q >= 0.0 && q <= 100.0)) return float_of(kNaN);
      const double r = static_cast<double>(v.size()) * (q * 0.01);
      size_t idx = r <= 0 ? 0 : static_cast<size_t>(r);
      idx = std::min(idx, v.size() - 1);
      return Value(v[idx]);
    }),
    QLR_FNC_ROUTE("math::percentile", {
      auto [list, p] = QLR_FNC_ARGS(arg::Numbers, arg::Num);
      return float_of(math::percentile(sorted(std::move(list)), p));
    }),
    QLR_FNC_ROUTE("math::pow", {
      auto [b, e] = QLR_FNC_ARGS(arg::Num, arg::Num);
      return Value(QLR_TRY(pow(b, e)));
    }),
    QLR_FNC_ROUTE("math::product", {
      const Numbers list = QLR_FNC_ARG1(arg::Numbers);
      Number acc(1);
      for (const auto& n : list) {
        // The result goes into a separate variable first, so that on failure acc still holds the
        // product so far for the error text.
        auto r = acc.mul(n);
        if (!r) return fail(try_error(ErrorCode::TryMul, acc, n));
        acc = *r;
      }
      return Value(acc);
    }),
    QLR_FNC_ROUTE("math::rad2deg", { return unary_float(c, [](double x) { return x * 57.29577951308232; }); }),
    QLR_FNC_ROUTE("math::round", {
      const Number n = QLR_FNC_ARG1(arg::Num);
      if (n.is_float()) return Value(std::round(n.as_f64()));
      if (n.is_decimal()) return Value(n.as_decimal().round_dp(0));
      return Value(n);
    }),
    QLR_FNC_ROUTE("math::sign", {
      const Number n = QLR_FNC_ARG1(arg::Num);
      switch (n.kind()) {
        case Number::Kind::Int: return Value(n.as_i64() > 0 ? 1 : n.as_i64() < 0 ? -1 : 0);
        // A float never gives 0 here: 0.0 yields 1 and -0.0 yields -1, by the sign bit. NaN is
        // tested first because it has a sign bit too. Integer and decimal zeros do give 0.
        case Number::Kind::Float:
          if (std::isnan(n.as_f64())) return Value(kNaN);
          return Value(std::signbit(n.as_f64()) ? -1.0 : 1.0);
        case Number::Kind::Decimal: {
          const auto& d = n.as_decimal();
          return Value(sql::Decimal::from_i64(d.is_zero() ? 0 : d.is_negative() ? -1 : 1));
        }
      }
      return Value(n);
    }),
    QLR_FNC_ROUTE("math::sin", { return unary_float(c, [](double x) { return std::sin(x); }); }),
    QLR_FNC_ROUTE("math::spread", {
      const Numbers v = QLR_FNC_ARG1(arg::Numbers);
      if (v.empty()) return float_of(kNaN);
      size_t lo = 0, hi = 0;
      for (size_t i = 1; i < v.size(); ++i) {
        // On ties lo keeps the first element and hi takes the last, the same choices as in
        // math::min and math::max.
        if (v[lo].cmp(v[i]) > 0) lo = i;
        if (!(v[hi].cmp(v[i]) > 0)) hi = i;
      }
      auto r = v[hi].sub(v[lo]);
      if (!r) return fail(try_error(ErrorCode::TrySub, v[hi], v[lo]));
      return Value(*r);
    }),
    QLR_FNC_ROUTE("math::sqrt", {
      const Number n = QLR_FNC_ARG1(arg::Num);
      if (n.cmp(Number(0)) < 0) return Value::none();
      if (n.is_decimal()) return Value(decimal_sqrt(n.as_decimal()));
      return Value(std::sqrt(n.to_f64()));
    }),
    QLR_FNC_ROUTE("math::stddev", { return float_of(std::sqrt(variance_of(QLR_FNC_ARG1(arg::Numbers)))); }),
    QLR_FNC_ROUTE("math::sum", {
      const Numbers list = QLR_FNC_ARG1(arg::Numbers);
      Number acc(0);
      for (const auto& n : list) {
        // Each partial sum has to fit: the largest int64 followed by 1 and -1 fails at the 1,
        // although the full sum would fit.
        auto r = acc.add(n);
        if (!r) return fail(try_error(ErrorCode::TryAdd, acc, n));
        acc = *r;
      }
      return Value(acc);
    }),
    QLR_FNC_ROUTE("math::tan", { return unary_float(c, [](double x) { return std::tan(x); }); }),
    QLR_FNC_ROUTE("math::top", {
      return keep_k(c, [](const Number& a, const Number& b) { return a.cmp(b) < 0; });
    }),
    QLR_FNC_ROUTE("math::trimean", {
      const Numbers v = sorted(QLR_FNC_ARG1(arg::Numbers));
      const double midhinge = (math::percentile(v, Number(75)) + math::percentile(v, Number(25))) * 0.5;
      return float_of((midhinge + math::median(v)) * 0.5);
    }),
    QLR_FNC_ROUTE("math::variance", { return float_of(variance_of(QLR_FNC_ARG1(arg::Numbers))); }),
};

}  // namespace

// The table has static storage, so the span stays valid after the call.
std::span<const Route> math_routes() { return kMathRoutes; }

}  // namespace qlr::engine::fnc
