#include "engine/idx/vec/sparse_measure.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qlr::engine::idx::vec {
namespace {

std::atomic<bool> g_sparse{true};
std::atomic<bool> g_wide_zero_runs{true};

// At most this many set elements (and a sixteenth of the length) make a
// vector sparse: beyond that the whole-row kernel is as fast.
constexpr size_t kMaxSet = 64;

struct SetElements {
  uint32_t at[kMaxSet];
  size_t n = 0;
  bool finite = true;
};

constexpr uint64_t kMagnitude = ~(uint64_t{1} << 63);
constexpr uint64_t kExponent = uint64_t{0x7ff} << 52;

uint64_t bits_at(const double* v, size_t i) {
  uint64_t b;
  std::memcpy(&b, v + i, sizeof b);
  return b;
}

// The ascending positions of v's elements other than +0 and -0 (NaN and
// infinities among them); false when there are more than `cap`. `wide`:
// runs of 64 elements are passed over at once where all of them are zeros.
[[gnu::target_clones("avx2", "default")]] bool set_elements(const double* v, size_t len, size_t cap,
                                                              SetElements& s, bool wide) {
  s.n = 0;
  s.finite = true;
  auto note = [&](size_t i) {
    const uint64_t b = bits_at(v, i) & kMagnitude;
    if (b == 0) return true;
    if (s.n == cap) return false;
    s.at[s.n++] = uint32_t(i);
    if ((b & kExponent) == kExponent) s.finite = false;
    return true;
  };
  // Sixteen elements a step are looked at as four 256-bit words at once.
  using Word = uint64_t __attribute__((vector_size(32), aligned(8), may_alias));
  auto sixteen = [&](size_t at) {
    const Word* w = reinterpret_cast<const Word*>(v + at);
    const Word any = (w[0] | w[1] | w[2] | w[3]) & kMagnitude;
    if ((any[0] | any[1] | any[2] | any[3]) == 0) return true;
    for (size_t t = 0; t < 16; ++t)
      if (!note(at + t)) return false;
    return true;
  };
  size_t i = 0;
  // A sparse vector is nearly all zeros: a run of 64 takes one test of
  // sixteen words ORed together, where steps of sixteen take four tests.
  if (wide) {
    for (; i + 64 <= len; i += 64) {
      const Word* w = reinterpret_cast<const Word*>(v + i);
      // Spelt out: as a loop the ORs are not unrolled.
      const Word a = (w[0] | w[1]) | (w[2] | w[3]), b = (w[4] | w[5]) | (w[6] | w[7]);
      const Word c = (w[8] | w[9]) | (w[10] | w[11]), d = (w[12] | w[13]) | (w[14] | w[15]);
      const Word any = ((a | b) | (c | d)) & kMagnitude;
      if ((any[0] | any[1] | any[2] | any[3]) == 0) continue;
      for (size_t b = 0; b < 64; b += 16)
        if (!sixteen(i + b)) return false;
    }
  }
  for (; i + 16 <= len; i += 16)
    if (!sixteen(i)) return false;
  for (; i < len; ++i)
    if (!note(i)) return false;
  return true;
}

}  // namespace

void sparse_measures(bool on) { g_sparse.store(on, std::memory_order_relaxed); }
void wide_zero_runs(bool on) { g_wide_zero_runs.store(on, std::memory_order_relaxed); }

void measure_exact(const sql::Distance& d, const Vector& q, std::span<const Vector* const> vs, double* out) {
  using DK = sql::Distance::Kind;
  using K = sql::SharedVector::Kind;
  const bool cosine = d.kind == DK::Cosine;
  const size_t n = q.f64.size();
  const size_t cap = std::min(kMaxSet, n / 16);
  const bool wide = g_wide_zero_runs.load(std::memory_order_relaxed);
  SetElements qs;
  if (!g_sparse.load(std::memory_order_relaxed) || q.kind != K::F64 || (!cosine && d.kind != DK::Euclidean) ||
      cap == 0 || !set_elements(q.f64.data(), n, cap, qs, wide) || !qs.finite) {
    compute_distances(d, q, vs, out);
    return;
  }
  // The kernel's sums run element by element from +0; a term of +0 or -0
  // added to a sum that is never -0 leaves it as it is, so only the set
  // elements' terms are summed, in the kernel's order. A zero times an
  // infinity or NaN is no zero term. A batch with such a pair, or with one
  // the sums give NaN (0/0, inf/inf, inf - inf), is measured whole as one
  // call: the kernel's NaN signs depend on its instructions and on where
  // the pair sits in the batch, not on the order of the sums alone.
  const double* qv = q.f64.data();
  double na = 0;
  for (size_t j = 0; j < qs.n; ++j) na += qv[qs.at[j]] * qv[qs.at[j]];
  const double ra = std::sqrt(na);
  SetElements xs;
  for (size_t i = 0; i < vs.size(); ++i) {
    const Vector& x = *vs[i];
    if (x.kind != K::F64 || x.f64.size() != n || !set_elements(x.f64.data(), n, cap, xs, wide) || !xs.finite) {
      compute_distances(d, q, vs, out);
      return;
    }
    const double* xv = x.f64.data();
    double r;
    if (cosine) {
      double dot = 0;
      double nb = 0;
      size_t a = 0;
      for (size_t j = 0; j < xs.n; ++j) {
        const uint32_t at = xs.at[j];
        nb += xv[at] * xv[at];
        while (a < qs.n && qs.at[a] < at) ++a;
        if (a < qs.n && qs.at[a] == at) dot += qv[at] * xv[at];
      }
      r = 1.0 - dot / (ra * std::sqrt(nb));
    } else {
      // Both zero gives a term of +0; any other element is summed.
      double s = 0;
      size_t a = 0;
      size_t b = 0;
      while (a < qs.n || b < xs.n) {
        uint32_t at;
        if (b == xs.n || (a < qs.n && qs.at[a] < xs.at[b])) {
          at = qs.at[a++];
        } else {
          at = xs.at[b++];
          if (a < qs.n && qs.at[a] == at) ++a;
        }
        const double diff = qv[at] - xv[at];
        s += diff * diff;
      }
      r = std::sqrt(s);
    }
    if (std::isnan(r)) {
      compute_distances(d, q, vs, out);
      return;
    }
    out[i] = r;
  }
}

}  // namespace qlr::engine::idx::vec
