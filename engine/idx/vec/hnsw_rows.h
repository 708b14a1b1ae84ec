// The element vectors of an HNSW graph laid out for its walks: one
// contiguous array of the index's floating element type, a zero-padded row
// per element, and a navigation distance summed lane-parallel over it.
//
// A navigation distance orders pairs as the reported distance does but is
// not bit-equal to it (its sums run in another order, Euclidean stays
// squared): the graph only ever compares navigation distances with each
// other, and whatever it reports is measured again with compute_distance.
//
//   HnswRows rows(p.distance, p.vector_type, p.dimension);
//   rows.put(e, v);
//   HnswProbe q = rows.probe(query);      // copies the query once
//   double d = rows.between(q, rows.row(e), rows.norm(e));
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/idx/vec/vector.h"
#include "engine/sql/syntax/index_kind.h"

namespace qlr::engine::idx::vec {

// A vector ready to be measured against rows: `row` is null when it cannot
// be (another element type or length, or no row kind for the distance).
struct HnswProbe {
  const Vector* v = nullptr;
  const void* row = nullptr;
  double norm = 0;                 // Cosine: the vector's length
  std::vector<double> own64;       // the padded copy of an outside query
  std::vector<float> own32;
  bool narrow = false;             // `row` is a narrow row (floats of an F64 graph)
  // A Cosine query of an F64 graph that is mostly zeros: how many blocks of
  // 16 elements hold any of its set ones, their indices (ascending, exact
  // doubles) following the row in own64, which the kernels read no further
  // than the row; 0 for any other probe. Probes of kept elements are made
  // by the thousand: this fits where the struct had padding.
  uint32_t sparse_blocks = 0;
};

class HnswRows {
 public:
  HnswRows() = default;
  HnswRows(const sql::Distance& d, sql::VectorType t, size_t dim);

  // False when this graph keeps no rows: every distance is then the
  // reported one.
  [[nodiscard]] bool on() const { return kind_ != Kind::Off; }

  // An F64 graph holds its rows as floats while every element of every row
  // is a float exactly (as vectors that came as floats are): each is widened
  // again as it is read, so every distance is the one wide rows give, from
  // half the memory. The first row that does not narrow widens them all.
  [[nodiscard]] bool narrow() const { return narrow_; }
  // The bytes of a row as laid out (whole kernel vectors).
  [[nodiscard]] size_t row_bytes() const { return row_bytes_; }

  // Keeps a row for `v` when it is of the rows' type and length; any other
  // vector (and any id given no row) is measured with compute_distance.
  void put(uint64_t e, const Vector& v);
  void drop(uint64_t e);
  void clear();

  [[nodiscard]] const void* row(uint64_t e) const {
    if (e < by_id_end_) return base(uint32_t(e));
    const uint32_t s = e < slot_.size() ? slot_[e] : far_slot(e);
    return s == 0 ? nullptr : base(s - 1);
  }
  [[nodiscard]] double norm(uint64_t e) const {
    if (e < by_id_end_) return norms_.empty() ? 0 : norms_[e];
    const uint32_t s = e < slot_.size() ? slot_[e] : far_slot(e);
    return s == 0 || norms_.empty() ? 0 : norms_[s - 1];
  }
  // row(e), and norm(e) into `norm`, from one lookup.
  [[nodiscard]] const void* row_norm(uint64_t e, double& norm) const {
    if (e < by_id_end_) {
      norm = norms_.empty() ? 0 : norms_[e];
      return base(uint32_t(e));
    }
    const uint32_t s = e < slot_.size() ? slot_[e] : far_slot(e);
    norm = s == 0 || norms_.empty() ? 0 : norms_[s - 1];
    return s == 0 ? nullptr : base(s - 1);
  }
  // Asks for the whole row ahead of its measuring.
  [[gnu::always_inline]] void prefetch(const void* r) const { prefetch_lines(r, row_bytes_); }
  // Asks for every line of [r, r + bytes), four a step: narrow rows of odd
  // lengths need not start on a line. Always inlined: to the compiler a
  // prefetch has no effect, so a call left out of line has none either and
  // is dropped (as it was from a kernel grown past the inlining limits).
  [[gnu::always_inline]] static void prefetch_lines(const void* r, size_t bytes) {
    uintptr_t at = reinterpret_cast<uintptr_t>(r) & ~uintptr_t(63);
    const uintptr_t end = reinterpret_cast<uintptr_t>(r) + bytes;
    auto ask = [](uintptr_t a) __attribute__((always_inline)) { __builtin_prefetch(reinterpret_cast<const void*>(a)); };
    for (; at + 192 < end; at += 256) ask(at), ask(at + 64), ask(at + 128), ask(at + 192);
    for (; at < end; at += 64) ask(at);
  }

  // A probe of an outside vector (copied once) or of a kept element (no copy).
  [[nodiscard]] HnswProbe probe(const Vector& v) const;
  [[nodiscard]] HnswProbe probe_of(uint64_t e, const Vector& v) const;
  // probe_of for a kept element about to be measured against many rows (a
  // search from it): a narrow row is widened into the probe once, so each
  // pair widens one side only. The same distances either way.
  [[nodiscard]] HnswProbe probe_wide(uint64_t e, const Vector& v) const;

  // The navigation distance between a probe with a row and a kept row.
  [[nodiscard]] double between(const HnswProbe& q, const void* r, double rnorm) const;
  // between(q, rows[j], norms[j]) into out[j] for every j whose row is not
  // null (the others are left as they are), bit for bit as between gives it.
  void between_all(const HnswProbe& q, const void* const* rows, const double* norms, size_t n, double* out) const;
  // between_all for a sparse probe: rows with finite[j] set (every element
  // finite) take only the probe's blocks, since a zero block of the probe
  // adds terms of zero; the very sums otherwise, so the same bits.
  void between_all_sparse(const HnswProbe& q, const void* const* rows, const double* norms, const uint8_t* finite,
                          size_t n, double* out) const;
  // The navigation form of a reported distance (for pairs without rows).
  [[nodiscard]] double from_reported(double d) const { return kind_ == Kind::Euclid ? d * d : d; }
  // How far two navigation distances of one pair may lie apart; a result
  // beyond the k-th by more than this cannot be nearer than it once measured.
  [[nodiscard]] double slack(double d) const;

 private:
  enum class Kind : uint8_t { Off, Euclid, Cos };
  [[nodiscard]] uint32_t far_slot(uint64_t e) const;
  [[nodiscard]] bool held32() const { return f32_ || narrow_; }
  void widen();
  void renew_by_id() { by_id_end_ = in_id_slots_ ? used_ : 0; }
  [[nodiscard]] const void* base(uint32_t s) const {
    return held32() ? static_cast<const void*>(d32_.data() + size_t(s) * stride_)
                : static_cast<const void*>(d64_.data() + size_t(s) * stride_);
  }
  void* base_mut(uint32_t s);

  Kind kind_ = Kind::Off;
  bool f32_ = false;
  bool narrow_ = false;
  size_t dim_ = 0;
  size_t stride_ = 0;  // dim_ rounded up to whole kernel vectors
  size_t row_bytes_ = 0;
  // Slot + 1 by id (0: no row); ids beyond the dense range in far_.
  std::vector<uint32_t> slot_;
  std::unordered_map<uint64_t, uint32_t> far_;
  std::vector<uint32_t> free_;
  uint32_t used_ = 0;
  // Every id below used_ holds the slot of its own number and no other id
  // holds one; by_id_end_ is used_ then, else 0: a row is then found from
  // its id without reading the id's slot (one dependent load fewer for every
  // neighbour a walk measures), as a graph built in memory has them.
  bool in_id_slots_ = true;
  uint64_t by_id_end_ = 0;
  std::vector<double> d64_;
  std::vector<float> d32_;
  std::vector<double> norms_;
};

}  // namespace qlr::engine::idx::vec
