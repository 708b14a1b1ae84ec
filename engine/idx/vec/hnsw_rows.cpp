#include "engine/idx/vec/hnsw_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace qlr::engine::idx::vec {
namespace {

// Ids below this keep their slot in an array, as Visited stamps them.
constexpr uint64_t kRowDenseIds = uint64_t(1) << 24;

// 64-byte lanes: one register where the processor has 512-bit vectors, two
// or four otherwise. Rows are padded with zeros to whole lanes, which add
// nothing to a sum of squares or a dot product. aligned(...) of the element
// lets a row start anywhere in its array.
using RowLanes64 = double __attribute__((vector_size(64), aligned(8)));
using RowLanes32 = float __attribute__((vector_size(64), aligned(4)));

// Lanes go by reference: a 64-byte vector by value has another calling
// convention in each clone.
template <class L, class T>
[[gnu::always_inline]] inline void row_load(L& x, const T* p) {
  std::memcpy(&x, p, sizeof(L));
}

template <class L, class T>
[[gnu::always_inline]] inline T row_hsum(const L& v) {
  constexpr int n = int(sizeof(L) / sizeof(T));
  T s = 0;
  for (int i = 0; i < n; ++i) s += v[i];
  return s;
}

// Two chains, so that the adds of one overlap the loads of the other.
template <class L, class T>
[[gnu::always_inline]] inline T row_sq_body(const T* a, const T* b, size_t n) {
  constexpr size_t w = sizeof(L) / sizeof(T);
  L s0 = {}, s1 = {}, x0, y0, x1, y1;
  size_t i = 0;
  for (; i + 2 * w <= n; i += 2 * w) {
    row_load(x0, a + i), row_load(y0, b + i), row_load(x1, a + i + w), row_load(y1, b + i + w);
    const L d0 = x0 - y0, d1 = x1 - y1;
    s0 += d0 * d0;
    s1 += d1 * d1;
  }
  if (i < n) {
    row_load(x0, a + i), row_load(y0, b + i);
    const L d0 = x0 - y0;
    s0 += d0 * d0;
  }
  const L s = s0 + s1;
  return row_hsum<L, T>(s);
}

template <class L, class T>
[[gnu::always_inline]] inline T row_dot_body(const T* a, const T* b, size_t n) {
  constexpr size_t w = sizeof(L) / sizeof(T);
  L s0 = {}, s1 = {}, x0, y0, x1, y1;
  size_t i = 0;
  for (; i + 2 * w <= n; i += 2 * w) {
    row_load(x0, a + i), row_load(y0, b + i), row_load(x1, a + i + w), row_load(y1, b + i + w);
    s0 += x0 * y0;
    s1 += x1 * y1;
  }
  if (i < n) {
    row_load(x0, a + i), row_load(y0, b + i);
    s0 += x0 * y0;
  }
  const L s = s0 + s1;
  return row_hsum<L, T>(s);
}

// Fused multiply-adds are welcome here (navigation only): the clones for
// processors that have them contract the sums into them.
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]] double row_sq64(const double* a, const double* b,
                                                                                    size_t n) {
  return row_sq_body<RowLanes64, double>(a, b, n);
}
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]] double row_dot64(const double* a,
                                                                                     const double* b, size_t n) {
  return row_dot_body<RowLanes64, double>(a, b, n);
}
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]] float row_sq32(const float* a, const float* b,
                                                                                   size_t n) {
  return row_sq_body<RowLanes32, float>(a, b, n);
}
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]] float row_dot32(const float* a, const float* b,
                                                                                    size_t n) {
  return row_dot_body<RowLanes32, float>(a, b, n);
}

}  // namespace

HnswRows::HnswRows(const sql::Distance& d, sql::VectorType t, size_t dim) : dim_(dim) {
  using DK = sql::Distance::Kind;
  const bool floating = t == sql::VectorType::F64 || t == sql::VectorType::F32;
  if (!floating || dim == 0 || (d.kind != DK::Euclidean && d.kind != DK::Cosine)) return;
  kind_ = d.kind == DK::Euclidean ? Kind::Euclid : Kind::Cos;
  f32_ = t == sql::VectorType::F32;
  const size_t w = f32_ ? sizeof(RowLanes32) / sizeof(float) : sizeof(RowLanes64) / sizeof(double);
  stride_ = (dim + w - 1) / w * w;
  row_bytes_ = stride_ * (f32_ ? sizeof(float) : sizeof(double));
}

uint32_t HnswRows::far_slot(uint64_t e) const {
  if (e < kRowDenseIds) return 0;
  auto it = far_.find(e);
  return it == far_.end() ? 0 : it->second;
}

void* HnswRows::base_mut(uint32_t s) { return const_cast<void*>(base(s)); }

void HnswRows::put(uint64_t e, const Vector& v) {
  drop(e);
  if (!on()) return;
  const bool fits = f32_ ? v.kind == Vector::Kind::F32 && v.f32.size() == dim_
                         : v.kind == Vector::Kind::F64 && v.f64.size() == dim_;
  if (!fits) return;
  uint32_t s;
  if (!free_.empty()) {
    s = free_.back();
    free_.pop_back();
  } else {
    s = used_++;
    if (f32_) d32_.resize(size_t(used_) * stride_, 0.0f);
    else d64_.resize(size_t(used_) * stride_, 0.0);
    if (kind_ == Kind::Cos) norms_.resize(used_, 0.0);
  }
  if (f32_) std::memcpy(base_mut(s), v.f32.data(), dim_ * sizeof(float));
  else std::memcpy(base_mut(s), v.f64.data(), dim_ * sizeof(double));
  if (kind_ == Kind::Cos) {
    const void* r = base(s);
    norms_[s] = f32_ ? double(std::sqrt(row_dot32(static_cast<const float*>(r), static_cast<const float*>(r), stride_)))
                     : std::sqrt(row_dot64(static_cast<const double*>(r), static_cast<const double*>(r), stride_));
  }
  if (e < kRowDenseIds) {
    if (e >= slot_.size()) slot_.resize(std::max<size_t>(size_t(e) + 1, slot_.size() * 2), 0);
    slot_[e] = s + 1;
  } else {
    far_[e] = s + 1;
  }
}

void HnswRows::drop(uint64_t e) {
  uint32_t s = 0;
  if (e < slot_.size()) {
    s = std::exchange(slot_[e], 0);
  } else if (auto it = far_.find(e); it != far_.end()) {
    s = it->second;
    far_.erase(it);
  }
  if (s == 0) return;
  // A freed row is zeroed again: rows are read whole, padding included.
  if (f32_) std::memset(base_mut(s - 1), 0, stride_ * sizeof(float));
  else std::memset(base_mut(s - 1), 0, stride_ * sizeof(double));
  free_.push_back(s - 1);
}

void HnswRows::clear() {
  slot_.clear();
  far_.clear();
  free_.clear();
  used_ = 0;
  d64_.clear();
  d32_.clear();
  norms_.clear();
}

HnswProbe HnswRows::probe(const Vector& v) const {
  HnswProbe p;
  p.v = &v;
  if (!on()) return p;
  if (f32_) {
    if (v.kind != Vector::Kind::F32 || v.f32.size() != dim_) return p;
    p.own32.assign(stride_, 0.0f);
    std::memcpy(p.own32.data(), v.f32.data(), dim_ * sizeof(float));
    p.row = p.own32.data();
    if (kind_ == Kind::Cos) p.norm = double(std::sqrt(row_dot32(p.own32.data(), p.own32.data(), stride_)));
  } else {
    if (v.kind != Vector::Kind::F64 || v.f64.size() != dim_) return p;
    p.own64.assign(stride_, 0.0);
    std::memcpy(p.own64.data(), v.f64.data(), dim_ * sizeof(double));
    p.row = p.own64.data();
    if (kind_ == Kind::Cos) p.norm = std::sqrt(row_dot64(p.own64.data(), p.own64.data(), stride_));
  }
  return p;
}

HnswProbe HnswRows::probe_of(uint64_t e, const Vector& v) const {
  HnswProbe p;
  p.v = &v;
  p.row = row(e);
  p.norm = norm(e);
  return p;
}

double HnswRows::between(const HnswProbe& q, const void* r, double rnorm) const {
  if (kind_ == Kind::Euclid) {
    return f32_ ? double(row_sq32(static_cast<const float*>(q.row), static_cast<const float*>(r), stride_))
                : row_sq64(static_cast<const double*>(q.row), static_cast<const double*>(r), stride_);
  }
  const double dot = f32_ ? double(row_dot32(static_cast<const float*>(q.row), static_cast<const float*>(r), stride_))
                          : row_dot64(static_cast<const double*>(q.row), static_cast<const double*>(r), stride_);
  return 1.0 - dot / (q.norm * rnorm);
}

double HnswRows::slack(double d) const {
  if (!std::isfinite(d)) return std::numeric_limits<double>::infinity();
  // Each of the two sums is within about (n + 2) units of rounding of the
  // true value (relative for a sum of squares; against the product of the
  // lengths, so absolute, for a cosine); four times that covers both.
  const double u = f32_ ? 0x1p-24 : 0x1p-53;
  const double bound = 4.0 * double(dim_ + 4) * u;
  return kind_ == Kind::Euclid ? std::abs(d) * bound : bound * (1.0 + std::abs(d));
}

}  // namespace qlr::engine::idx::vec
