// The flavour of an HNSW graph: which kind of neighbour set its upper layers
// and its layer 0 hold, chosen once from M and M0. An array kind of
// capacity N serves neighbour limits up to N - 1 (a set holds one link more
// than the limit before it is selected again); beyond the table every set
// is hashed.
//
//   HnswFlavour f = hnsw_flavour(12, 24);   // index 7: ArraySet<13> above, ArraySet<25> on layer 0
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlr::engine::idx::vec {

// In the order of the graph's layer variants (hnsw.cpp).
enum class HnswSetKind : uint8_t { Array5, Array9, Array13, Array17, Array21, Array25, Array29, Hashed };

// The capacity of an array kind; 0 for the hashed one.
constexpr size_t set_kind_capacity(HnswSetKind k) {
  return k == HnswSetKind::Hashed ? 0 : 5 + 4 * size_t(k);
}

struct HnswFlavour {
  uint8_t index = 13;
  HnswSetKind upper = HnswSetKind::Hashed;
  HnswSetKind layer0 = HnswSetKind::Hashed;
  bool operator==(const HnswFlavour&) const = default;
};

constexpr HnswFlavour hnsw_flavour(size_t m, size_t m0) {
  using K = HnswSetKind;
  auto in = [](size_t x, size_t lo, size_t hi) { return x >= lo && x <= hi; };
  if (in(m, 1, 4)) {
    if (in(m0, 1, 8)) return {0, K::Array5, K::Array9};
    if (in(m0, 9, 16)) return {1, K::Array5, K::Array17};
    if (in(m0, 17, 24)) return {2, K::Array5, K::Array25};
    return {3, K::Array5, K::Hashed};
  }
  if (in(m, 5, 8)) {
    if (in(m0, 1, 16)) return {4, K::Array9, K::Array17};
    if (in(m0, 17, 24)) return {5, K::Array9, K::Array25};
    return {6, K::Array9, K::Hashed};
  }
  if (in(m, 9, 12)) {
    if (in(m0, 17, 24)) return {7, K::Array13, K::Array25};
    return {8, K::Array13, K::Hashed};
  }
  if (in(m, 13, 16)) return {9, K::Array17, K::Hashed};
  if (in(m, 17, 20)) return {10, K::Array21, K::Hashed};
  if (in(m, 21, 24)) return {11, K::Array25, K::Hashed};
  if (in(m, 25, 28)) return {12, K::Array29, K::Hashed};
  return {13, K::Hashed, K::Hashed};
}

}  // namespace qlr::engine::idx::vec
