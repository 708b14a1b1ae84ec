#include "engine/idx/vec/sparse_measure.h"
#include "engine/idx/vec/kernel_clones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qlr::engine::idx::vec {
namespace {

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
// infinities among them); false when there are more than `cap`.
[[QLR_AVX2_CLONES]] bool set_elements(const double* v, size_t len, size_t cap, SetElements& s) {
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
  for (; i + 16 <= len; i += 16)
    if (!sixteen(i)) return false;
  for (; i < len; ++i)
    if (!note(i)) return false;
  return true;
}

}  // namespace

SetPositions set_positions(const Vector& v) {
  SetPositions out;
  const size_t n = v.f64.size();
  const size_t cap = std::min(kMaxSet, n / 16);
  SetElements s;
  if (v.kind != sql::SharedVector::Kind::F64 || cap == 0 ||
      !set_elements(v.f64.data(), n, cap, s) || !s.finite)
    return out;
  out.at.assign(s.at, s.at + s.n);
  out.sparse = true;
  return out;
}

namespace {

// The sums over the set positions qs of q and xs of a target, in the
// kernel's order; false when the sums give NaN (the batch is then measured
// whole).
bool sparse_pair(bool cosine, const double* qv, std::span<const uint32_t> qs, double ra, const double* xv,
                 std::span<const uint32_t> xs, double& r) {
  if (cosine) {
    double dot = 0;
    double nb = 0;
    size_t a = 0;
    for (const uint32_t at : xs) {
      nb += xv[at] * xv[at];
      while (a < qs.size() && qs[a] < at) ++a;
      if (a < qs.size() && qs[a] == at) dot += qv[at] * xv[at];
    }
    r = 1.0 - dot / (ra * std::sqrt(nb));
  } else {
    // Both zero gives a term of +0; any other element is summed.
    double s = 0;
    size_t a = 0;
    size_t b = 0;
    while (a < qs.size() || b < xs.size()) {
      uint32_t at;
      if (b == xs.size() || (a < qs.size() && qs[a] < xs[b])) {
        at = qs[a++];
      } else {
        at = xs[b++];
        if (a < qs.size() && qs[a] == at) ++a;
      }
      const double diff = qv[at] - xv[at];
      s += diff * diff;
    }
    r = std::sqrt(s);
  }
  return !std::isnan(r);
}

// measure_exact, q's positions and the targets' taken from `qk` and `xk`
// where given, scanned otherwise.
void measure_with(const sql::Distance& d, const Vector& q, const SetPositions* qk, std::span<const Vector* const> vs,
                  const SetPositions* const* xk, double* out) {
  using DK = sql::Distance::Kind;
  using K = sql::SharedVector::Kind;
  const bool cosine = d.kind == DK::Cosine;
  const size_t n = q.f64.size();
  const size_t cap = std::min(kMaxSet, n / 16);
  SetElements qe;
  std::span<const uint32_t> qs;
  bool q_sparse = q.kind == K::F64 && (cosine || d.kind == DK::Euclidean) && cap != 0;
  if (q_sparse && qk) {
    q_sparse = qk->sparse;
    qs = qk->at;
  } else if (q_sparse) {
    q_sparse = set_elements(q.f64.data(), n, cap, qe) && qe.finite;
    qs = std::span<const uint32_t>(qe.at, qe.n);
  }
  if (!q_sparse) {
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
  for (const uint32_t at : qs) na += qv[at] * qv[at];
  const double ra = std::sqrt(na);
  SetElements xe;
  for (size_t i = 0; i < vs.size(); ++i) {
    const Vector& x = *vs[i];
    bool x_sparse = x.kind == K::F64 && x.f64.size() == n;
    std::span<const uint32_t> xs;
    if (x_sparse && xk && xk[i]) {
      x_sparse = xk[i]->sparse;
      xs = xk[i]->at;
    } else if (x_sparse) {
      x_sparse = set_elements(x.f64.data(), n, cap, xe) && xe.finite;
      xs = std::span<const uint32_t>(xe.at, xe.n);
    }
    if (!x_sparse || !sparse_pair(cosine, qv, qs, ra, x.f64.data(), xs, out[i])) {
      compute_distances(d, q, vs, out);
      return;
    }
  }
}

}  // namespace

void measure_exact(const sql::Distance& d, const Vector& q, std::span<const Vector* const> vs, double* out) {
  measure_with(d, q, nullptr, vs, nullptr, out);
}

void measure_exact(const sql::Distance& d, const Vector& q, const SetPositions& qk, std::span<const Vector* const> vs,
                   const SetPositions* const* xk, double* out) {
  measure_with(d, q, &qk, vs, xk, out);
}

}  // namespace qlr::engine::idx::vec
