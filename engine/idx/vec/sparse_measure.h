// The reported distances of a search's results, measured by the non-zero
// elements where both sides have few: an embedding of a few set dimensions
// among a thousand costs a handful of products instead of the whole row.
//
//   measure_exact(dist, q, targets, out);   // the bits compute_distances gives
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/idx/vec/vector.h"

namespace qlr::engine::idx::vec {

// compute_distances(d, q, vs, out), bit for bit. When the query and every
// target are F64 vectors of one length, mostly zeros and finite, a Cosine or
// Euclidean distance is summed over the elements that can add anything, in
// the kernel's order (a zero term leaves a sum as it is); any other batch,
// and one with a NaN distance, goes to compute_distances whole.
void measure_exact(const sql::Distance& d, const Vector& q, std::span<const Vector* const> vs, double* out);

// The ascending positions of a vector's set elements as measure_exact finds
// them, found once where the vector is kept so that measuring it again
// scans nothing; `sparse` false where it is measured whole (not F64, more
// set elements than its length allows, or one not finite).
struct SetPositions {
  std::vector<uint32_t> at;
  bool sparse = false;
};
[[nodiscard]] SetPositions set_positions(const Vector& v);
// measure_exact with q's positions (set_positions(q)) and each target's at
// hand; a null target entry is scanned. The same bits.
void measure_exact(const sql::Distance& d, const Vector& q, const SetPositions& qk, std::span<const Vector* const> vs,
                   const SetPositions* const* xk, double* out);

}  // namespace qlr::engine::idx::vec
