#include "engine/idx/vec/hnsw_rows.h"
#include "engine/idx/vec/kernel_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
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
// Eight doubles from eight floats of a narrow row: every float is a double
// exactly, so the sums then run on the very values a wide row holds.
// Element by element: a converted 32-byte vector is widened in two halves
// and put together again, where this is one load-and-convert.
[[gnu::always_inline]] inline void row_load(RowLanes64& x, const float* p) {
  x = RowLanes64{double(p[0]), double(p[1]), double(p[2]), double(p[3]),
                 double(p[4]), double(p[5]), double(p[6]), double(p[7])};
}

// A 64-byte lane as two 32-byte halves, for processors with 256-bit vectors:
// spelt out, both halves stay in registers, where a 64-byte vector is kept
// in memory and moved through general registers. Every element takes the
// very operations, in the same order, it takes in one 64-byte vector.
template <class H>
struct LanePair {
  H lo, hi;
  static constexpr int kHalf = int(sizeof(H) / sizeof(H{}[0]));
  [[gnu::always_inline]] auto operator[](int i) const { return i < kHalf ? lo[i] : hi[i - kHalf]; }
  [[gnu::always_inline]] friend LanePair operator-(const LanePair& a, const LanePair& b) {
    return {a.lo - b.lo, a.hi - b.hi};
  }
  [[gnu::always_inline]] friend LanePair operator*(const LanePair& a, const LanePair& b) {
    return {a.lo * b.lo, a.hi * b.hi};
  }
  [[gnu::always_inline]] friend LanePair operator+(const LanePair& a, const LanePair& b) {
    return {a.lo + b.lo, a.hi + b.hi};
  }
  [[gnu::always_inline]] LanePair& operator+=(const LanePair& b) {
    lo += b.lo;
    hi += b.hi;
    return *this;
  }
};
using Half64 = double __attribute__((vector_size(32)));
using Half32 = float __attribute__((vector_size(32)));
using PairLanes64 = LanePair<Half64>;
using PairLanes32 = LanePair<Half32>;
static_assert(sizeof(PairLanes64) == sizeof(RowLanes64) && sizeof(PairLanes32) == sizeof(RowLanes32));
[[gnu::always_inline]] inline void row_load(PairLanes64& x, const float* p) {
  x.lo = Half64{double(p[0]), double(p[1]), double(p[2]), double(p[3])};
  x.hi = Half64{double(p[4]), double(p[5]), double(p[6]), double(p[7])};
}
// Each half straight into its register: a lane copied as one 64-byte block
// goes through the stack, a store its halves' loads cannot be forwarded from.
[[gnu::always_inline]] inline void row_load(PairLanes64& x, const double* p) {
  std::memcpy(&x.lo, p, sizeof(Half64));
  std::memcpy(&x.hi, p + 4, sizeof(Half64));
}
[[gnu::always_inline]] inline void row_load(PairLanes32& x, const float* p) {
  std::memcpy(&x.lo, p, sizeof(Half32));
  std::memcpy(&x.hi, p + 8, sizeof(Half32));
}

template <class L, class T, int... I>
[[gnu::always_inline]] inline T row_hsum_lanes(const L& v, std::integer_sequence<int, I...>) {
  T s = 0;
  ((s += v[I]), ...);
  return s;
}
// A lane's elements summed first to last from zero. Doubles are taken each
// by a constant index, from its register: over doubles the compiler keeps
// the loop rolled, through a copy on the stack. Floats' loop it unrolls
// into adds from that copy, fewer instructions than sixteen taken out of
// registers. The same adds in the same order either way: the same bits.
template <class L, class T>
[[gnu::always_inline]] inline T row_hsum(const L& v) {
  constexpr int n = int(sizeof(L) / sizeof(T));
  if constexpr (std::is_same_v<T, double>)
    return row_hsum_lanes<L, T>(v, std::make_integer_sequence<int, n>{});
  T s = 0;
  for (int i = 0; i < n; ++i) s += v[i];
  return s;
}

// Two chains, so that the adds of one overlap the loads of the other.
template <class L, class T, class A = T, class B = T>
[[gnu::always_inline]] inline T row_sq_body(const A* a, const B* b, size_t n) {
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

template <class L, class T, class A = T, class B = T>
[[gnu::always_inline]] inline T row_dot_body(const A* a, const B* b, size_t n) {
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

// Fused multiply-adds are welcome here (navigation only): the versions for
// processors that have them contract the sums into them. Each kernel has a
// version per processor level: 512-bit vectors, 256-bit ones (lanes as
// pairs) and the portable one.
#define QLR_ROW_KERNEL(name, R, body, T, A, B, L, P)                                                    \
  QLR_ABOVE_BASELINE(                                                                                   \
  [[gnu::target("arch=x86-64-v4"), gnu::noinline]] R name(const A* a, const B* b, size_t n) {          \
    return body<L, T>(a, b, n);                                                                         \
  }                                                                                                     \
  [[gnu::target("arch=x86-64-v3"), gnu::noinline]] R name(const A* a, const B* b, size_t n) {          \
    return body<P, T>(a, b, n);                                                                         \
  }                                                                                                     \
  )                                                                                                     \
  [[QLR_BASELINE_TARGET gnu::noinline]] R name(const A* a, const B* b, size_t n) { return body<L, T>(a, b, n); }
QLR_ROW_KERNEL(row_sq64, double, row_sq_body, double, double, double, RowLanes64, PairLanes64)
QLR_ROW_KERNEL(row_dot64, double, row_dot_body, double, double, double, RowLanes64, PairLanes64)
QLR_ROW_KERNEL(row_sq32, float, row_sq_body, float, float, float, RowLanes32, PairLanes32)
QLR_ROW_KERNEL(row_dot32, float, row_dot_body, float, float, float, RowLanes32, PairLanes32)
// F64 rows held narrow: against a wide probe (an outside query) or another
// narrow row (a kept element's probe).
QLR_ROW_KERNEL(row_sq64n, double, row_sq_body, double, double, float, RowLanes64, PairLanes64)
QLR_ROW_KERNEL(row_sq64nn, double, row_sq_body, double, float, float, RowLanes64, PairLanes64)
QLR_ROW_KERNEL(row_dot64n, double, row_dot_body, double, double, float, RowLanes64, PairLanes64)
QLR_ROW_KERNEL(row_dot64nn, double, row_dot_body, double, float, float, RowLanes64, PairLanes64)
#undef QLR_ROW_KERNEL

// Many rows against one probe: the loop is in the clone, so each row costs
// no dispatch, and rows ahead are asked for while one is measured. Each pair
// runs the very body the one-row kernels run (the same sums in the same
// order), so it gives their results bit for bit.
constexpr size_t kRowsAhead = 2;

template <class L, class T, bool kCos, class A, class B>
[[gnu::always_inline]] inline void rows_body(const A* q, double qnorm, const void* const* rows, const double* norms,
                                             size_t n, size_t stride, size_t bytes, double* out) {
  for (size_t j = 0; j < std::min(n, kRowsAhead); ++j)
    if (rows[j]) HnswRows::prefetch_lines(rows[j], bytes);
  for (size_t j = 0; j < n; ++j) {
    if (j + kRowsAhead < n && rows[j + kRowsAhead]) HnswRows::prefetch_lines(rows[j + kRowsAhead], bytes);
    const B* r = static_cast<const B*>(rows[j]);
    if (!r) continue;
    if constexpr (kCos) {
      out[j] = 1.0 - double(row_dot_body<L, T>(q, r, stride)) / (qnorm * norms[j]);
    } else {
      out[j] = double(row_sq_body<L, T>(q, r, stride));
    }
  }
}

// rows_body's Cosine sums over only the probe's blocks of 16 elements (two
// lanes of 8, one for each of row_dot_body's chains; a last half block goes
// to the first chain as its tail does) for rows marked finite: row_dot_body's
// very steps, less those whose probe lanes are all zeros. A skipped term is
// +0 or -0 (a zero times a finite element), which leaves a lane as it is but
// for the sign of a zero, and the horizontal sum from +0 drops that sign: so
// the same bits. Rows not marked finite are measured whole.
template <class L, class T, class A, class B>
[[gnu::always_inline]] inline void rows_blocks_body(const A* q, double qnorm, const double* blocks, size_t nb,
                                                    const void* const* rows, const double* norms,
                                                    const uint8_t* finite, size_t n, size_t stride, size_t bytes,
                                                    double* out) {
  constexpr size_t w = sizeof(L) / sizeof(T);
  static_assert(w == 8);
  for (size_t j = 0; j < n; ++j) {
    const B* r = static_cast<const B*>(rows[j]);
    if (!r) continue;
    if (!finite[j]) {
      HnswRows::prefetch_lines(r, bytes);
      out[j] = 1.0 - double(row_dot_body<L, T>(q, r, stride)) / (qnorm * norms[j]);
      continue;
    }
    L s0 = {}, s1 = {}, x0, y0, x1, y1;
    for (size_t k = 0; k < nb; ++k) {
      const size_t i = size_t(blocks[k]) * 2 * w;
      row_load(x0, q + i), row_load(y0, r + i);
      s0 += x0 * y0;
      if (i + 2 * w <= stride) {
        row_load(x1, q + i + w), row_load(y1, r + i + w);
        s1 += x1 * y1;
      }
    }
    const L s = s0 + s1;
    out[j] = 1.0 - double(row_hsum<L, T>(s)) / (qnorm * norms[j]);
  }
}

#define QLR_BLOCKS_KERNEL(name, A, B)                                                                            \
  QLR_ABOVE_BASELINE(                                                                                             \
  [[gnu::target("arch=x86-64-v4"), gnu::noinline]] void name(const A* q, double qnorm, const double* blocks,      \
                                              size_t nb, const void* const* rows, const double* norms,            \
                                              const uint8_t* finite, size_t n, size_t stride, size_t bytes,       \
                                              double* out) {                                                      \
    rows_blocks_body<RowLanes64, double, A, B>(q, qnorm, blocks, nb, rows, norms, finite, n, stride, bytes, out);  \
  }                                                                                                               \
  [[gnu::target("arch=x86-64-v3"), gnu::noinline]] void name(const A* q, double qnorm, const double* blocks,      \
                                              size_t nb, const void* const* rows, const double* norms,            \
                                              const uint8_t* finite, size_t n, size_t stride, size_t bytes,       \
                                              double* out) {                                                      \
    rows_blocks_body<PairLanes64, double, A, B>(q, qnorm, blocks, nb, rows, norms, finite, n, stride, bytes, out); \
  }                                                                                                               \
  )                                                                                                               \
  [[QLR_BASELINE_TARGET gnu::noinline]] void name(const A* q, double qnorm, const double* blocks, size_t nb,      \
                                       const void* const* rows, const double* norms, const uint8_t* finite,       \
                                       size_t n, size_t stride, size_t bytes, double* out) {                      \
    rows_blocks_body<RowLanes64, double, A, B>(q, qnorm, blocks, nb, rows, norms, finite, n, stride, bytes, out);  \
  }
QLR_BLOCKS_KERNEL(rows_dot64_blocks, double, double)
QLR_BLOCKS_KERNEL(rows_dot64n_blocks, double, float)
#undef QLR_BLOCKS_KERNEL

#define QLR_ROWS_KERNEL(name, T, cos, A, B, L, P)                                                               \
  QLR_ABOVE_BASELINE(                                                                                           \
  [[gnu::target("arch=x86-64-v4"), gnu::noinline]] void name(const A* q, double qnorm, const void* const* rows, \
                                              const double* norms, size_t n, size_t stride, size_t bytes,       \
                                              double* out) {                                                    \
    rows_body<L, T, cos, A, B>(q, qnorm, rows, norms, n, stride, bytes, out);                                   \
  }                                                                                                             \
  [[gnu::target("arch=x86-64-v3"), gnu::noinline]] void name(const A* q, double qnorm, const void* const* rows, \
                                              const double* norms, size_t n, size_t stride, size_t bytes,       \
                                              double* out) {                                                    \
    rows_body<P, T, cos, A, B>(q, qnorm, rows, norms, n, stride, bytes, out);                                   \
  }                                                                                                             \
  )                                                                                                             \
  [[QLR_BASELINE_TARGET gnu::noinline]] void name(const A* q, double qnorm, const void* const* rows,            \
                                       const double* norms, size_t n, size_t stride, size_t bytes,              \
                                       double* out) {                                                           \
    rows_body<L, T, cos, A, B>(q, qnorm, rows, norms, n, stride, bytes, out);                                   \
  }
QLR_ROWS_KERNEL(rows_sq64, double, false, double, double, RowLanes64, PairLanes64)
QLR_ROWS_KERNEL(rows_dot64, double, true, double, double, RowLanes64, PairLanes64)
QLR_ROWS_KERNEL(rows_sq32, float, false, float, float, RowLanes32, PairLanes32)
QLR_ROWS_KERNEL(rows_dot32, float, true, float, float, RowLanes32, PairLanes32)
QLR_ROWS_KERNEL(rows_sq64n, double, false, double, float, RowLanes64, PairLanes64)
QLR_ROWS_KERNEL(rows_dot64n, double, true, double, float, RowLanes64, PairLanes64)
QLR_ROWS_KERNEL(rows_sq64nn, double, false, float, float, RowLanes64, PairLanes64)
QLR_ROWS_KERNEL(rows_dot64nn, double, true, float, float, RowLanes64, PairLanes64)
#undef QLR_ROWS_KERNEL

}  // namespace

HnswRows::HnswRows(const sql::Distance& d, sql::VectorType t, size_t dim) : dim_(dim) {
  using DK = sql::Distance::Kind;
  const bool floating = t == sql::VectorType::F64 || t == sql::VectorType::F32;
  if (!floating || dim == 0 || (d.kind != DK::Euclidean && d.kind != DK::Cosine)) return;
  kind_ = d.kind == DK::Euclidean ? Kind::Euclid : Kind::Cos;
  f32_ = t == sql::VectorType::F32;
  const size_t w = f32_ ? sizeof(RowLanes32) / sizeof(float) : sizeof(RowLanes64) / sizeof(double);
  stride_ = (dim + w - 1) / w * w;
  narrow_ = !f32_;
  row_bytes_ = stride_ * (held32() ? sizeof(float) : sizeof(double));
}

namespace {
// A double a float holds exactly (the range test first: converting a finite
// double beyond it is undefined); NaN never is, so a row with one stays wide.
bool narrows(double x) {
  if (std::isinf(x)) return true;
  return std::abs(x) <= double(std::numeric_limits<float>::max()) && double(float(x)) == x;
}

// The floats of src[0, n) into dst, and whether narrows() holds for every
// element, in one pass four elements a step: what the check and the copy
// give one element at a time (an element that does not narrow is written
// as some float; the caller then widens and writes the row again). A value
// beyond the floats' range is zeroed before it is converted.
using Quad64 = double __attribute__((vector_size(32)));
using Quad32 = float __attribute__((vector_size(16)));
using QuadMask = int64_t __attribute__((vector_size(32)));
[[QLR_AVX2_CLONES]] bool narrow_into(const double* src, size_t n, float* dst) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMax = double(std::numeric_limits<float>::max());
  QuadMask all = ~QuadMask{};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Quad64 x;
    std::memcpy(&x, src + i, sizeof x);
    const Quad64 a = x < 0 ? -x : x;
    const QuadMask inf = a == kInf;
    const QuadMask in = a <= kMax;
    const Quad64 safe = (in | inf) ? x : Quad64{};
    const Quad32 f = __builtin_convertvector(safe, Quad32);
    std::memcpy(dst + i, &f, sizeof f);
    all &= inf | (in & (__builtin_convertvector(f, Quad64) == x));
  }
  bool ok = (all[0] & all[1] & all[2] & all[3]) != 0;
  for (; i < n; ++i) {
    const bool one = narrows(src[i]);
    dst[i] = one ? float(src[i]) : 0.0f;
    ok = ok && one;
  }
  return ok;
}
}  // namespace

void HnswRows::widen() {
  if (!narrow_) return;
  d64_.assign(d32_.begin(), d32_.end());
  d32_.clear();
  d32_.shrink_to_fit();
  narrow_ = false;
  row_bytes_ = stride_ * sizeof(double);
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
    in_id_slots_ = false;
  } else {
    s = used_++;
    in_id_slots_ = in_id_slots_ && e == s;
    if (held32()) d32_.resize(size_t(used_) * stride_, 0.0f);
    else d64_.resize(size_t(used_) * stride_, 0.0);
    if (kind_ == Kind::Cos) norms_.resize(used_, 0.0);
  }
  if (f32_) {
    std::memcpy(base_mut(s), v.f32.data(), dim_ * sizeof(float));
  } else if (!narrow_ || !narrow_into(v.f64.data(), dim_, static_cast<float*>(base_mut(s)))) {
    widen();  // a row that does not narrow widens them all, its own slot too
    std::memcpy(base_mut(s), v.f64.data(), dim_ * sizeof(double));
  }
  if (kind_ == Kind::Cos) {
    const void* r = base(s);
    if (f32_) {
      norms_[s] = double(std::sqrt(row_dot32(static_cast<const float*>(r), static_cast<const float*>(r), stride_)));
    } else if (narrow_) {
      norms_[s] = std::sqrt(row_dot64nn(static_cast<const float*>(r), static_cast<const float*>(r), stride_));
    } else {
      norms_[s] = std::sqrt(row_dot64(static_cast<const double*>(r), static_cast<const double*>(r), stride_));
    }
  }
  if (e < kRowDenseIds) {
    if (e >= slot_.size()) slot_.resize(std::max<size_t>(size_t(e) + 1, slot_.size() * 2), 0);
    slot_[e] = s + 1;
  } else {
    far_[e] = s + 1;
  }
  renew_by_id();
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
  in_id_slots_ = false;
  renew_by_id();
  // A freed row is zeroed again: rows are read whole, padding included.
  if (held32()) std::memset(base_mut(s - 1), 0, stride_ * sizeof(float));
  else std::memset(base_mut(s - 1), 0, stride_ * sizeof(double));
  free_.push_back(s - 1);
}

void HnswRows::clear() {
  slot_.clear();
  far_.clear();
  free_.clear();
  used_ = 0;
  in_id_slots_ = true;
  renew_by_id();
  d64_.clear();
  d32_.clear();
  norms_.clear();
  if (kind_ != Kind::Off && !f32_) narrow_ = true, row_bytes_ = stride_ * sizeof(float);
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
    constexpr size_t kBlock = 2 * sizeof(RowLanes64) / sizeof(double);
    const size_t all = (stride_ + kBlock - 1) / kBlock;
    const bool sparse = kind_ == Kind::Cos;
    // The query copied once into room for its block list too (no zero
    // fill, no growth as blocks are listed), each block told set by one OR
    // of its words.
    p.own64.reserve(stride_ + (sparse ? all : 0));
    p.own64.assign(v.f64.begin(), v.f64.end());
    p.own64.resize(stride_, 0.0);
    p.row = p.own64.data();
    if (kind_ == Kind::Cos) p.norm = std::sqrt(row_dot64(p.own64.data(), p.own64.data(), stride_));
    if (sparse) {
      for (size_t b = 0; b < all; ++b) {
        const size_t end = std::min(stride_, (b + 1) * kBlock);
        // The shift (dropping the sign) distributes over the OR: once a block.
        uint64_t bits = 0;
        for (size_t i = b * kBlock; i < end; ++i) bits |= std::bit_cast<uint64_t>(p.own64[i]);
        if ((bits << 1) != 0) p.own64.push_back(double(b));
      }
      const size_t held = p.own64.size() - stride_;
      if (held > 0 && held * 4 <= all) p.sparse_blocks = uint32_t(held);
      else p.own64.resize(stride_);
      p.row = p.own64.data();
    }
  }
  return p;
}

HnswProbe HnswRows::probe_of(uint64_t e, const Vector& v) const {
  HnswProbe p;
  p.v = &v;
  p.row = row(e);
  p.norm = norm(e);
  p.narrow = narrow_;
  return p;
}

HnswProbe HnswRows::probe_wide(uint64_t e, const Vector& v) const {
  HnswProbe p = probe_of(e, v);
  if (!p.row || !p.narrow) return p;
  const float* r = static_cast<const float*>(p.row);
  p.own64.assign(r, r + stride_);
  p.row = p.own64.data();
  p.narrow = false;
  return p;
}

double HnswRows::between(const HnswProbe& q, const void* r, double rnorm) const {
  const auto* r32 = static_cast<const float*>(r);
  const auto* r64 = static_cast<const double*>(r);
  const auto* q32 = static_cast<const float*>(q.row);
  const auto* q64 = static_cast<const double*>(q.row);
  if (kind_ == Kind::Euclid) {
    if (f32_) return double(row_sq32(q32, r32, stride_));
    if (narrow_) return q.narrow ? row_sq64nn(q32, r32, stride_) : row_sq64n(q64, r32, stride_);
    return row_sq64(q64, r64, stride_);
  }
  double dot;
  if (f32_) dot = double(row_dot32(q32, r32, stride_));
  else if (narrow_) dot = q.narrow ? row_dot64nn(q32, r32, stride_) : row_dot64n(q64, r32, stride_);
  else dot = row_dot64(q64, r64, stride_);
  return 1.0 - dot / (q.norm * rnorm);
}

void HnswRows::between_all(const HnswProbe& q, const void* const* rows, const double* norms, size_t n,
                           double* out) const {
  const auto* q32 = static_cast<const float*>(q.row);
  const auto* q64 = static_cast<const double*>(q.row);
  const size_t b = row_bytes_;
  if (kind_ == Kind::Euclid) {
    if (f32_) rows_sq32(q32, 0, rows, norms, n, stride_, b, out);
    else if (narrow_ && q.narrow) rows_sq64nn(q32, 0, rows, norms, n, stride_, b, out);
    else if (narrow_) rows_sq64n(q64, 0, rows, norms, n, stride_, b, out);
    else rows_sq64(q64, 0, rows, norms, n, stride_, b, out);
  } else {
    if (f32_) rows_dot32(q32, q.norm, rows, norms, n, stride_, b, out);
    else if (narrow_ && q.narrow) rows_dot64nn(q32, q.norm, rows, norms, n, stride_, b, out);
    else if (narrow_) rows_dot64n(q64, q.norm, rows, norms, n, stride_, b, out);
    else rows_dot64(q64, q.norm, rows, norms, n, stride_, b, out);
  }
}

void HnswRows::between_all_sparse(const HnswProbe& q, const void* const* rows, const double* norms,
                                  const uint8_t* finite, size_t n, double* out) const {
  if (q.sparse_blocks == 0 || kind_ != Kind::Cos || f32_ || q.narrow) return between_all(q, rows, norms, n, out);
  const auto* q64 = static_cast<const double*>(q.row);
  const double* bl = q64 + stride_;
  const size_t nb = q.sparse_blocks;
  if (narrow_) rows_dot64n_blocks(q64, q.norm, bl, nb, rows, norms, finite, n, stride_, row_bytes_, out);
  else rows_dot64_blocks(q64, q.norm, bl, nb, rows, norms, finite, n, stride_, row_bytes_, out);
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
