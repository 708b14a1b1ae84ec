/*
 * Computes vector arithmetic, distances and similarities over spans of engine numbers, building
 * new vectors or single numbers and leaving the inputs untouched. Work done through add, sub, mul
 * and div stays in Number and can fail on overflow, and the first failure ends the call with no
 * partial result. Work done on to_f64 values is plain double arithmetic, where a bad case shows up
 * as NaN or infinity instead of an error. Where a two-vector body checks dimensions, it does so
 * before indexing both spans with one counter.
 */
#include "engine/idx/vec/vector_functions.h"

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "engine/sql/value/distance.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::vec {
namespace {

using sql::Number;
using Vec = std::vector<Number>;

// Has to run before loops bounded by a.size(), since they index b without a check of their own.
// Success is the empty result; name ends up in the error.
EngineResult<void> same_dimension(const char* name, Numbers a, Numbers b) {
  if (a.size() == b.size()) return {};
  return std::unexpected(EngineError::make(ErrorCode::InvalidArguments, std::string(name),
                                           std::string("The two vectors must be of the same dimension.")));
}

std::string text(const Number& n) { return sql::Value(n).to_sql(); }

// Integer overflow and division by zero become the operation's error
// instead of a wrong number.
EngineResult<Number> op(ErrorCode code, const Number& x, const Number& y, Result<Number, sql::NumberError> r) {
  // The operation has already run when op is entered, so this only translates its outcome. The
  // error carries both operands as SQL text, left one first.
  if (!r) return std::unexpected(EngineError::make(code, text(x), text(y)));
  return *r;
}
EngineResult<Number> add(const Number& x, const Number& y) { return op(ErrorCode::TryAdd, x, y, x.add(y)); }
EngineResult<Number> sub(const Number& x, const Number& y) { return op(ErrorCode::TrySub, x, y, x.sub(y)); }
EngineResult<Number> mul(const Number& x, const Number& y) { return op(ErrorCode::TryMul, x, y, x.mul(y)); }
EngineResult<Number> div(const Number& x, const Number& y) { return op(ErrorCode::TryDiv, x, y, x.div(y)); }

bool is_zero(const Number& n) {
  if (n.is_int()) return n.as_i64() == 0;
  if (n.is_float()) return n.as_f64() == 0.0;
  // A decimal counts as zero only when both its double form and its exact value do.
  return n.to_f64() == 0.0 && n.as_decimal() == sql::Decimal();
}
bool is_nan(const Number& n) { return n.is_float() && std::isnan(n.as_f64()); }

// The tests come before div because div reports a zero divisor as an error: 5 over 0 gives NaN
// here but TryDiv there. Other failures of div still come back as TryDiv.
EngineResult<Number> guarded_div(const Number& x, const Number& y) {
  if (is_nan(x) || is_nan(y) || is_zero(y)) return Number(std::nan(""));
  return div(x, y);
}

EngineResult<Number> abs(const Number& n) {
  if (n.is_int()) {
    // The lowest int64 has no positive counterpart, so negating it would overflow. It is reported
    // as the failed subtraction 0 - n.
    if (n.as_i64() == std::numeric_limits<int64_t>::min())
      return std::unexpected(EngineError::make(ErrorCode::TrySub, std::string("0"), text(n)));
    return Number(static_cast<long long>(n.as_i64() < 0 ? -n.as_i64() : n.as_i64()));
  }
  if (n.is_float()) return Number(std::fabs(n.as_f64()));
  return Number(n.as_decimal().abs());
}

// Expects equal lengths, which callers check first. The sum starts as the integer 0, so integer
// vectors are summed as integers and can fail with TryMul or TryAdd; [1, 2] and [3, 4] give 3,
// then 11. Empty vectors give the integer 0.
EngineResult<Number> dot(Numbers a, Numbers b) {
  Number acc(0);
  for (size_t i = 0; i < a.size(); ++i) {
    auto p = mul(a[i], b[i]);
    if (!p) return p;
    auto s = add(acc, *p);
    if (!s) return s;
    acc = *s;
  }
  return acc;
}

double magnitude(Numbers a) {
  // Negative zero is the exact identity of floating-point addition, so the start value never
  // alters a sum. An empty vector therefore has magnitude -0.0, which is_zero still treats as
  // zero.
  double s = -0.0;
  for (const auto& x : a) s += x.to_f64() * x.to_f64();
  return std::sqrt(s);
}

// f takes one number from each side and returns a result, so add, sub, mul and guarded_div all
// fit. The first failing pair ends the loop and drops the elements gathered so far.
template <class F>
EngineResult<Vec> elementwise(const char* name, Numbers a, Numbers b, F f) {
  auto ok = same_dimension(name, a, b);
  if (!ok) return std::unexpected(ok.error());
  Vec out;
  out.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    auto r = f(a[i], b[i]);
    if (!r) return std::unexpected(r.error());
    out.push_back(*r);
  }
  return out;
}

}  // namespace

EngineResult<Vec> vector_add(Numbers a, Numbers b) { return elementwise("vector::add", a, b, add); }
EngineResult<Vec> vector_subtract(Numbers a, Numbers b) { return elementwise("vector::subtract", a, b, sub); }
EngineResult<Vec> vector_multiply(Numbers a, Numbers b) { return elementwise("vector::multiply", a, b, mul); }
EngineResult<Vec> vector_divide(Numbers a, Numbers b) { return elementwise("vector::divide", a, b, guarded_div); }

EngineResult<Vec> vector_cross(Numbers a, Numbers b) {
  if (a.size() != 3 || b.size() != 3)
    return std::unexpected(EngineError::make(ErrorCode::InvalidArguments, std::string("vector::cross"),
                                             std::string("Both vectors must have a dimension of 3.")));
  Vec out;
  // Each row holds the indices i and j for one output component, computed as a[i] * b[j] - a[j] *
  // b[i]. For [1, 0, 0] and [0, 1, 0] the last row gives 1 * 1 - 0 * 0, so the result is [0, 0,
  // 1]. The length check above keeps index 2 in range.
  const size_t idx[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  for (const auto& [i, j] : idx) {
    auto p = mul(a[i], b[j]);
    if (!p) return std::unexpected(p.error());
    auto q = mul(a[j], b[i]);
    if (!q) return std::unexpected(q.error());
    auto d = sub(*p, *q);
    if (!d) return std::unexpected(d.error());
    out.push_back(*d);
  }
  return out;
}

// Scales b by dot(a, b) over the squared length of b. For a = [2, 3] and b = [4, 0] that is 8 / 16
// = 0.5, giving [2, 0].
EngineResult<Vec> vector_project(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::project", a, b);
  if (!ok) return std::unexpected(ok.error());
  auto d = dot(a, b);
  if (!d) return std::unexpected(d.error());
  // The squared length is summed directly, avoiding a square root that would only be squared
  // again. If b is all zeros, guarded_div turns the factor into NaN.
  double f = -0.0;
  for (const auto& x : b) f += x.to_f64() * x.to_f64();
  auto s = guarded_div(*d, Number(f));
  if (!s) return std::unexpected(s.error());
  Vec out;
  for (const auto& x : b) {
    auto p = mul(*s, x);
    if (!p) return std::unexpected(p.error());
    out.push_back(*p);
  }
  return out;
}

EngineResult<Number> vector_dot(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::dot", a, b);
  if (!ok) return std::unexpected(ok.error());
  return dot(a, b);
}

EngineResult<Number> vector_angle(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::angle", a, b);
  if (!ok) return std::unexpected(ok.error());
  auto d = dot(a, b);
  if (!d) return d;
  // A zero or empty vector makes the divisor zero, so the quotient is NaN and acos passes it on.
  // Otherwise the angle is in radians: [1, 0] and [0, 1] give acos(0), about 1.5708.
  auto c = guarded_div(*d, Number(magnitude(a) * magnitude(b)));
  if (!c) return c;
  return Number(std::acos(c->to_f64()));
}

EngineResult<Number> vector_cosine_distance(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::distance::cosine", a, b);
  if (!ok) return std::unexpected(ok.error());
  auto d = dot(a, b);
  if (!d) return d;
  Number m(magnitude(a) * magnitude(b));
  // A decimal dot product over a zero divisor has no quotient: NaN.
  auto q = d->is_decimal() && is_zero(m) ? EngineResult<Number>(Number(std::nan(""))) : div(*d, m);
  if (!q) return q;
  // Vectors pointing the same way give about 0, perpendicular ones 1 and opposite ones about 2.
  return sub(Number(1), *q);
}

Number vector_magnitude(Numbers a) { return Number(magnitude(a)); }

EngineResult<Vec> vector_normalize(Numbers a) {
  // The magnitude is taken once, before the loop, and divides each element: [3, 4] has magnitude 5
  // and becomes [0.6, 0.8].
  Number m(magnitude(a));
  Vec out;
  for (const auto& x : a) {
    // Float division: 0 / 0.0 is NaN, not an error.
    auto r = x.is_decimal() ? div(x, m) : EngineResult<Number>(Number(x.to_f64() / m.as_f64()));
    if (!r) return std::unexpected(r.error());
    out.push_back(*r);
  }
  return out;
}

EngineResult<Vec> vector_scale(Numbers a, const Number& factor) {
  Vec out;
  for (const auto& x : a) {
    auto r = mul(x, factor);
    if (!r) return std::unexpected(r.error());
    out.push_back(*r);
  }
  return out;
}

EngineResult<Number> vector_chebyshev_distance(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::distance::chebyshev", a, b);
  if (!ok) return std::unexpected(ok.error());
  // Starting at the lowest double lets the first ordinary difference replace it. A NaN difference
  // never compares greater, so it leaves m as it was.
  double m = std::numeric_limits<double>::lowest();
  for (size_t i = 0; i < a.size(); ++i) {
    double d = std::fabs(a[i].to_f64() - b[i].to_f64());
    if (d > m) m = d;
  }
  return Number(m);
}

EngineResult<Number> vector_euclidean_distance(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::distance::euclidean", a, b);
  if (!ok) return std::unexpected(ok.error());
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The subtraction is done in Number, so integers are subtracted before any rounding to double,
    // and an overflow fails with TrySub. Squaring and summing are then in double: [1, 2] and [4,
    // 6] give 9 + 16, hence 5.
    auto d = sub(a[i], b[i]);
    if (!d) return d;
    s += d->to_f64() * d->to_f64();
  }
  return Number(std::sqrt(s));
}

EngineResult<Number> vector_hamming_distance(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::distance::hamming", a, b);
  if (!ok) return std::unexpected(ok.error());
  long long n = 0;
  // Elements are compared with Number's own eq, so there is no arithmetic that could fail.
  for (size_t i = 0; i < a.size(); ++i) n += !a[i].eq(b[i]);
  return Number(n);
}

EngineResult<Number> vector_manhattan_distance(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::distance::manhattan", a, b);
  if (!ok) return std::unexpected(ok.error());
  // Starting from the integer 0 keeps the distance between integer vectors an integer: [1, 5] and
  // [4, 1] give 3 + 4 = 7. The difference, its absolute value and the running sum can each
  // overflow, so each is checked.
  Number acc(0);
  for (size_t i = 0; i < a.size(); ++i) {
    auto d = sub(a[i], b[i]);
    if (!d) return d;
    auto m = abs(*d);
    if (!m) return m;
    auto s = add(acc, *m);
    if (!s) return s;
    acc = *s;
  }
  return acc;
}

EngineResult<Number> vector_minkowski_distance(Numbers a, Numbers b, const Number& order) {
  auto ok = same_dimension("vector::distance::minkowski", a, b);
  if (!ok) return std::unexpected(ok.error());
  // The order is used as a double, and so are the differences. With order 3, differences of 3, 4
  // and 5 sum to 27 + 64 + 125 = 216, whose cube root is about 6.
  double q = order.to_f64(), s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += std::pow(std::fabs(a[i].to_f64() - b[i].to_f64()), q);
  return Number(std::pow(s, 1.0 / q));
}

EngineResult<Number> vector_cosine_similarity(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::similarity::cosine", a, b);
  if (!ok) return std::unexpected(ok.error());
  auto d = dot(a, b);
  if (!d) return d;
  Number m(magnitude(a) * magnitude(b));
  if (d->is_decimal() && is_zero(m)) return Number(std::nan(""));
  return div(*d, m);
}

EngineResult<Number> vector_jaccard_similarity(Numbers a, Numbers b) {
  struct Hash {
    size_t operator()(const Number& n) const { return size_t(n.hash()); }
  };
  struct Eq {
    bool operator()(const Number& x, const Number& y) const { return x.eq(y); }
  };
  // The set needs numbers that are equal under eq to have equal hashes, or shared elements would
  // be missed.
  std::unordered_set<Number, Hash, Eq> set(a.begin(), a.end());
  double count = 0;
  // One set serves both counts: a failed insert means the element is already there, and new
  // elements grow the set to the union, so its size is read only after the loop. [1, 2, 3] and [2,
  // 3, 4] give 2 / 4 = 0.5. Two empty inputs give 0 / 0, which is NaN because count is a double.
  for (const auto& x : b)
    if (!set.insert(x).second) count += 1;
  return Number(count / double(set.size()));
}

// Divides the covariance by both standard deviations. For [1, 2, 3] and [2, 4, 6] the means are 2
// and 4, the covariance 4/3 and the variances 2/3 and 8/3, so the result is about 1.
EngineResult<Number> vector_pearson_similarity(Numbers a, Numbers b) {
  auto ok = same_dimension("vector::similarity::pearson", a, b);
  if (!ok) return std::unexpected(ok.error());
  double m = double(a.size()), k = double(b.size());
  double ma = 0, mb = 0;
  for (const auto& x : a) ma += x.to_f64();
  for (const auto& x : b) mb += x.to_f64();
  ma /= m;
  mb /= k;
  double c = 0, va = 0, vb = 0;
  for (size_t i = 0; i < a.size(); ++i) c += (b[i].to_f64() - mb) * (a[i].to_f64() - ma);
  c /= m;
  // Divides by the element count, as the covariance does, so the counts cancel in the final ratio.
  // A single element has variance 0, which makes the result NaN, as do empty vectors.
  auto variance = [](Numbers v, double mean) {
    if (v.empty()) return std::nan("");
    if (v.size() == 1) return 0.0;
    double s = 0;
    for (const auto& x : v) s += (x.to_f64() - mean) * (x.to_f64() - mean);
    return s / double(v.size());
  };
  va = variance(a, ma);
  vb = variance(b, mb);
  return Number(c / (std::sqrt(va) * std::sqrt(vb)));
}

// Returns the bare error, not a result holding one, so a caller wraps it itself.
EngineError vector_mahalanobis_distance() {
  return EngineError::make(ErrorCode::FeatureNotYetImplemented, std::string("vector::distance::mahalanobis() function"));
}
EngineError vector_spearman_similarity() {
  return EngineError::make(ErrorCode::FeatureNotYetImplemented, std::string("vector::similarity::spearman() function"));
}

EngineResult<sql::Number> compute_numbers(const sql::Distance& d, Numbers a, Numbers b) {
  using K = sql::Distance::Kind;
  switch (d.kind) {
    case K::Chebyshev: return vector_chebyshev_distance(a, b);
    case K::Cosine: return vector_cosine_distance(a, b);
    case K::Euclidean: return vector_euclidean_distance(a, b);
    case K::Hamming: return vector_hamming_distance(a, b);
    case K::Jaccard: return vector_jaccard_similarity(a, b);
    case K::Manhattan: return vector_manhattan_distance(a, b);
    // Minkowski is the one kind that reads d.order.
    case K::Minkowski: return vector_minkowski_distance(a, b, d.order);
    case K::Pearson: return vector_pearson_similarity(a, b);
  }
  // Reached only if kind holds a value outside the cases above.
  return vector_euclidean_distance(a, b);
}

}  // namespace qlr::engine::idx::vec
