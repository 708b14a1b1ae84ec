#include "engine/idx/vec/vector.h"
#include "engine/idx/vec/kernel_clones.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "engine/sql/value/number.h"
#include "engine/sql/value/value.h"
#include "engine/sql/value/value_error.h"
#include "platform/saturating.h"

namespace qlr::engine::idx::vec {
namespace {

using K = sql::SharedVector::Kind;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class F>
decltype(auto) visit(const Vector& v, F&& f) {
  switch (v.kind) {
    case K::F64: return f(v.f64);
    case K::F32: return f(v.f32);
    case K::I64: return f(v.i64);
    case K::I32: return f(v.i32);
    case K::I16: return f(v.i16);
  }
  return f(v.f64);
}

template <class T>
const std::vector<T>& elems(const Vector& v) {
  if constexpr (std::is_same_v<T, double>) return v.f64;
  else if constexpr (std::is_same_v<T, float>) return v.f32;
  else if constexpr (std::is_same_v<T, int64_t>) return v.i64;
  else if constexpr (std::is_same_v<T, int32_t>) return v.i32;
  else return v.i16;
}

// Floats are worked in their own precision; integers through doubles, which
// agree with element-type arithmetic wherever that does not overflow.
template <class T>
using Acc = std::conditional_t<std::is_same_v<T, float>, float, double>;

template <class T>
double chebyshev(const std::vector<T>& a, const std::vector<T>& b) {
  if constexpr (std::is_same_v<T, int16_t>) {
    double m = 0.0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(double(a[i]) - double(b[i])));
    return m;
  } else {
    if (a.empty() || a.size() != b.size()) return kInf;
    Acc<T> m = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      Acc<T> d = std::abs(Acc<T>(a[i]) - Acc<T>(b[i]));
      if (d > m) m = d;  // a NaN difference never replaces the maximum
    }
    return double(m);
  }
}

template <class T>
double euclidean(const std::vector<T>& a, const std::vector<T>& b) {
  if constexpr (std::is_same_v<T, int16_t>) {
    if (a.size() != b.size()) return kInf;
  } else if (a.empty() || a.size() != b.size()) {
    return kInf;
  }
  Acc<T> s = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    Acc<T> d = Acc<T>(a[i]) - Acc<T>(b[i]);
    s += d * d;
  }
  return std::sqrt(double(s));
}

template <class T>
double manhattan(const std::vector<T>& a, const std::vector<T>& b) {
  if constexpr (std::is_same_v<T, int16_t>) {
    double s = -0.0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      s += std::abs(double(int16_t(uint16_t(a[i]) - uint16_t(b[i]))));
    return s;
  } else {
    if (a.empty() || a.size() != b.size()) return kInf;
    Acc<T> s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += std::abs(Acc<T>(a[i]) - Acc<T>(b[i]));
    return double(s);
  }
}

template <class T>
double cosine(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return kInf;
  Acc<T> dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += Acc<T>(a[i]) * Acc<T>(b[i]);
    na += Acc<T>(a[i]) * Acc<T>(a[i]);
    nb += Acc<T>(b[i]) * Acc<T>(b[i]);
  }
  double norms = double(std::sqrt(na)) * double(std::sqrt(nb));
  return 1.0 - double(dot) / norms;
}

template <class T>
double hamming(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return kInf;
  double n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] < b[i] || a[i] > b[i] || !(a[i] == b[i])) n += 1;  // NaN differs from itself
  return n;
}

template <class T>
auto set_key(T x) {
  if constexpr (std::is_same_v<T, double>) return std::bit_cast<uint64_t>(x);
  else if constexpr (std::is_same_v<T, float>) return std::bit_cast<uint32_t>(x);
  else return x;
}

// A distance for every element type: 1 - J, where J counts b's elements met
// again (in a or earlier in b) over the size of the union.
template <class T>
double jaccard(const std::vector<T>& a, const std::vector<T>& b) {
  std::unordered_set<decltype(set_key(T{}))> u;
  for (T x : a) u.insert(set_key(x));
  double c = 0;
  for (T x : b)
    if (!u.insert(set_key(x)).second) c += 1;
  if (u.empty()) return kNaN;
  return 1.0 - c / double(u.size());
}

template <class T>
double minkowski(const std::vector<T>& a, const std::vector<T>& b, double p) {
  double s = -0.0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += std::pow(std::abs(double(a[i]) - double(b[i])), p);
  return std::pow(s, 1.0 / p);
}

template <class T>
double mean(const std::vector<T>& v) {
  if constexpr (std::is_same_v<T, double>) {
    double s = 0;
    for (double x : v) s += x;
    return s / double(v.size());
  } else if constexpr (std::is_same_v<T, float>) {
    float s = 0;
    for (float x : v) s += x;
    return double(s / float(v.size()));
  } else {
    // Integer means are truncated toward zero in the element type.
    if (v.empty()) return kNaN;
    int64_t s = 0;
    for (T x : v) s = int64_t(uint64_t(s) + uint64_t(int64_t(x)));
    return double(s / int64_t(v.size()));
  }
}

// A distance: 1 - r, so identical shapes are nearest (0) and opposite ones
// furthest (2); no correlation (a constant vector) gives 1.
template <class T>
double pearson(const std::vector<T>& a, const std::vector<T>& b) {
  double ma = mean(a), mb = mean(b);
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    double dx = double(a[i]) - ma, dy = double(b[i]) - mb;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  if (sxx * syy == 0) return 1.0;
  return 1.0 - sxy / std::sqrt(sxx * syy);
}

template <class T>
void put_be(std::vector<uint8_t>& out, T x) {
  for (int i = int(sizeof(T)) - 1; i >= 0; --i) out.push_back(uint8_t(uint64_t(x) >> (8 * i)));
}
template <class T>
void put_le(std::vector<uint8_t>& out, T x) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(uint8_t(uint64_t(x) >> (8 * i)));
}

EngineError not_a_vector(const sql::Value& v) {
  return EngineError::make(ErrorCode::InvalidVectorValue, v.to_sql());
}

// An integer element: an integer as it is, a float or a decimal truncated
// toward zero (NaN gives 0, beyond the range the nearest bound, so the
// narrower kinds refuse it).
int64_t integer_element(const sql::Number& n) {
  if (n.is_int()) return n.as_i64();
  if (n.is_float()) return platform::saturating_cast<int64_t>(n.as_f64());
  return n.as_int();
}

EngineResult<void> push_number(Vector& out, const sql::Number& n) {
  // The narrower kinds take the 64-bit element when it fits.
  auto fits = [&](auto lo, auto hi, const char* name) -> EngineResult<int64_t> {
    const int64_t i = integer_element(n);
    if (i >= int64_t(lo) && i <= int64_t(hi)) return i;
    return std::unexpected(sql::convert_to_error(sql::Value(n), name));
  };
  switch (out.kind) {
    case K::F64: out.f64.push_back(n.to_f64()); break;
    case K::F32: out.f32.push_back(float(n.to_f64())); break;
    case K::I64: out.i64.push_back(integer_element(n)); break;
    case K::I32: {
      auto i = fits(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "i32");
      if (!i) return std::unexpected(i.error());
      out.i32.push_back(int32_t(*i));
      break;
    }
    case K::I16: {
      auto i = fits(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), "i16");
      if (!i) return std::unexpected(i.error());
      out.i16.push_back(int16_t(*i));
      break;
    }
  }
  return {};
}

EngineResult<void> flatten(Vector& out, const sql::Value& v) {
  if (v.is_number()) return push_number(out, v.as_number());
  if (!v.is_array()) return std::unexpected(not_a_vector(v));
  for (const auto& e : v.as_array()) {
    auto r = flatten(out, e);
    if (!r) return r;
  }
  return {};
}

}  // namespace

size_t vector_len(const Vector& v) {
  return visit(v, [](const auto& e) { return e.size(); });
}

bool vector_eq(const Vector& a, const Vector& b) {
  if (a.hash != b.hash) return false;
  if (a.kind != b.kind) return false;
  return visit(a, [&](const auto& ea) {
    using T = typename std::decay_t<decltype(ea)>::value_type;
    const auto& eb = elems<T>(b);
    return ea == eb;
  });
}

bool vector_identical(const Vector& a, const Vector& b) {
  if (a.kind != b.kind) return false;
  return visit(a, [&](const auto& ea) {
    using T = typename std::decay_t<decltype(ea)>::value_type;
    const auto& eb = elems<T>(b);
    if (ea.size() != eb.size()) return false;
    for (size_t i = 0; i < ea.size(); ++i)
      if (set_key(ea[i]) != set_key(eb[i])) return false;
    return true;
  });
}

sql::SharedVector::Kind vector_kind(sql::VectorType t) {
  return static_cast<K>(static_cast<uint8_t>(t));
}

EngineResult<Vector> vector_from_value(const sql::Value& v, sql::VectorType t) {
  Vector out;
  out.kind = vector_kind(t);
  auto r = flatten(out, v);
  if (!r) return std::unexpected(r.error());
  out.hash = sql::vector_hash(out);
  return out;
}

namespace {
// The floating kinds take every number as push_number does, and never fail.
template <class T>
void put_floats(std::vector<T>& out, std::span<const sql::Number> ns) {
  out.resize(ns.size());
  for (size_t i = 0; i < ns.size(); ++i) {
    const sql::Number& n = ns[i];
    out[i] = static_cast<T>(n.is_float() ? n.as_f64() : n.to_f64());
  }
}
}  // namespace

EngineResult<Vector> vector_from_numbers(std::span<const sql::Number> ns, sql::VectorType t) {
  Vector out;
  out.kind = vector_kind(t);
  // A query vector of 1,024 numbers is converted once a search.
  if (out.kind == K::F64 || out.kind == K::F32) {
    if (out.kind == K::F64) put_floats(out.f64, ns);
    else put_floats(out.f32, ns);
    out.hash = sql::vector_hash(out);
    return out;
  }
  for (const auto& n : ns) {
    auto r = push_number(out, n);
    if (!r) return std::unexpected(r.error());
  }
  out.hash = sql::vector_hash(out);
  return out;
}

double compute_distance(const sql::Distance& d, const Vector& a, const Vector& b) {
  using DK = sql::Distance::Kind;
  if (a.kind != b.kind) {
    switch (d.kind) {
      case DK::Cosine:
      case DK::Euclidean:
      case DK::Hamming: return kInf;
      default: return kNaN;
    }
  }
  double p = d.order.to_f64();
  return visit(a, [&](const auto& ea) -> double {
    using T = typename std::decay_t<decltype(ea)>::value_type;
    const auto& eb = elems<T>(b);
    switch (d.kind) {
      case DK::Chebyshev: return chebyshev(ea, eb);
      case DK::Cosine: return cosine(ea, eb);
      case DK::Euclidean: return euclidean(ea, eb);
      case DK::Hamming: return hamming(ea, eb);
      case DK::Jaccard: return jaccard(ea, eb);
      case DK::Manhattan: return manhattan(ea, eb);
      case DK::Minkowski: return minkowski(ea, eb, p);
      case DK::Pearson: return pearson(ea, eb);
    }
    return kNaN;
  });
}

namespace {

// Pairs of one floating type in lanes: W of them a 256-bit register (four
// doubles, eight floats), pair t in lane t % W of chain t / W. Each lane
// runs its pair's sums element by element as euclidean() and cosine() do,
// in the element type, so the results keep their bits. One lane's sums are
// a chain of dependent adds; two chains keep the adder busy where one
// leaves it waiting. A clone for AVX2 is chosen at load time where the
// processor has it; FMA stays off in both (a fused multiply-add rounds
// otherwise than the one-pair form).
using Lanes64 = double __attribute__((vector_size(32)));
using Lanes32 = float __attribute__((vector_size(32)));
template <class T>
using Lanes = std::conditional_t<std::is_same_v<T, double>, Lanes64, Lanes32>;
template <class T>
constexpr int kWidth = int(32 / sizeof(T));

// Element i of each of W rows (an out parameter: a 256-bit return would
// change the ABI of the default clone).
template <class T>
[[gnu::always_inline]] inline void gather(Lanes<T>& x, const T* const* g, size_t i) {
  if constexpr (kWidth<T> == 4) x = Lanes<T>{g[0][i], g[1][i], g[2][i], g[3][i]};
  else x = Lanes<T>{g[0][i], g[1][i], g[2][i], g[3][i], g[4][i], g[5][i], g[6][i], g[7][i]};
}

template <class T, int C>
[[gnu::always_inline]] inline void euclidean_body(const T* q, size_t n, const T* const* b, double* out) {
  constexpr int W = kWidth<T>;
  Lanes<T> s[C] = {};
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < C; ++c) {
      Lanes<T> x;
      gather(x, b + W * c, i);
      const Lanes<T> d = q[i] - x;
      s[c] += d * d;
    }
  for (int t = 0; t < W * C; ++t) out[t] = std::sqrt(double(s[t / W][t % W]));
}

template <class T, int C>
[[gnu::always_inline]] inline void cosine_body(const T* q, size_t n, T na, const T* const* b, double* out) {
  constexpr int W = kWidth<T>;
  Lanes<T> dot[C] = {}, nb[C] = {};
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < C; ++c) {
      Lanes<T> x;
      gather(x, b + W * c, i);
      dot[c] += q[i] * x;
      nb[c] += x * x;
    }
  const double ra = double(std::sqrt(na));
  for (int t = 0; t < W * C; ++t) out[t] = 1.0 - double(dot[t / W][t % W]) / (ra * double(std::sqrt(nb[t / W][t % W])));
}

// A clone set per element type and width (target_clones takes no templates).
#define QLR_LANES(name, T, C)                                                                                 \
  [[QLR_AVX2_CLONES]] void euclidean_##name(const T* q, size_t n, const T* const* b,    \
                                                                   double* out) {                            \
    euclidean_body<T, C>(q, n, b, out);                                                                      \
  }                                                                                                          \
  [[QLR_AVX2_CLONES]] void cosine_##name(const T* q, size_t n, T na, const T* const* b, \
                                                                double* out) {                               \
    cosine_body<T, C>(q, n, na, b, out);                                                                     \
  }
QLR_LANES(lanes4, double, 1)
QLR_LANES(lanes8, double, 2)
QLR_LANES(f32_lanes8, float, 1)
QLR_LANES(f32_lanes16, float, 2)
#undef QLR_LANES

// Targets of q's type and length go 2W or W at a time, a short last group
// padded with a repeat of its first; any other through the one-pair form.
template <class T>
void lanes_batch(const sql::Distance& d, const Vector& q, std::span<const Vector* const> vs, double* out) {
  using DK = sql::Distance::Kind;
  constexpr size_t W = kWidth<T>;
  const std::vector<T>& qe = elems<T>(q);
  const size_t n = qe.size();
  T na = 0;
  if (d.kind == DK::Cosine)
    for (T a : qe) na += a * a;
  const T* b[2 * W];
  size_t at[2 * W];
  double res[2 * W];
  size_t held = 0;
  auto flush = [&] {
    const bool wide = held > W;
    for (size_t t = held; t < (wide ? 2 * W : W); ++t) b[t] = b[0];
    const T* qd = qe.data();
    if constexpr (W == 4) {
      if (d.kind == DK::Euclidean) (wide ? euclidean_lanes8 : euclidean_lanes4)(qd, n, b, res);
      else (wide ? cosine_lanes8 : cosine_lanes4)(qd, n, na, b, res);
    } else {
      if (d.kind == DK::Euclidean) (wide ? euclidean_f32_lanes16 : euclidean_f32_lanes8)(qd, n, b, res);
      else (wide ? cosine_f32_lanes16 : cosine_f32_lanes8)(qd, n, na, b, res);
    }
    for (size_t t = 0; t < held; ++t) out[at[t]] = res[t];
    held = 0;
  };
  for (size_t i = 0; i < vs.size(); ++i) {
    if (vs[i]->kind != q.kind || elems<T>(*vs[i]).size() != n) {
      out[i] = compute_distance(d, q, *vs[i]);
      continue;
    }
    b[held] = elems<T>(*vs[i]).data();
    at[held++] = i;
    if (held == 2 * W) flush();
  }
  if (held > 0) flush();
}

}  // namespace

bool lanes_measure(const sql::Distance& d, const Vector& q) {
  using DK = sql::Distance::Kind;
  if (d.kind != DK::Euclidean && d.kind != DK::Cosine) return false;
  return q.kind == K::F64 || q.kind == K::F32;
}

void compute_distances(const sql::Distance& d, const Vector& q, std::span<const Vector* const> vs, double* out) {
  if (!lanes_measure(d, q) || vector_len(q) == 0) {
    for (size_t i = 0; i < vs.size(); ++i) out[i] = compute_distance(d, q, *vs[i]);
    return;
  }
  if (q.kind == K::F64) lanes_batch<double>(d, q, vs, out);
  else lanes_batch<float>(d, q, vs, out);
}

void vector_key_form(const Vector& v, std::vector<uint8_t>& out) {
  put_be(out, uint32_t(v.kind));
  visit(v, [&](const auto& e) {
    using T = typename std::decay_t<decltype(e)>::value_type;
    for (T x : e) {
      if constexpr (std::is_same_v<T, double>) {
        uint64_t bits = std::bit_cast<uint64_t>(x);
        put_be(out, bits ^ ((bits >> 63) ? ~uint64_t(0) : uint64_t(1) << 63));
      } else if constexpr (std::is_same_v<T, float>) {
        uint32_t bits = std::bit_cast<uint32_t>(x);
        put_be(out, bits ^ ((bits >> 31) ? ~uint32_t(0) : uint32_t(1) << 31));
      } else {
        using U = std::make_unsigned_t<T>;
        put_be(out, U(U(x) ^ (U(1) << (sizeof(T) * 8 - 1))));
      }
    }
  });
  out.push_back(0x01);
}

void vector_node_form(const Vector& v, std::vector<uint8_t>& out) {
  put_le(out, uint32_t(v.kind));
  visit(v, [&](const auto& e) {
    using T = typename std::decay_t<decltype(e)>::value_type;
    put_le(out, uint64_t(e.size()));
    for (T x : e) {
      if constexpr (std::is_same_v<T, double>) put_le(out, std::bit_cast<uint64_t>(x));
      else if constexpr (std::is_same_v<T, float>) put_le(out, std::bit_cast<uint32_t>(x));
      else put_le(out, std::make_unsigned_t<T>(x));
    }
  });
}

}  // namespace qlr::engine::idx::vec
