// Vector distance kinds of nearest-neighbour matches and vector indexes.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/number.h"

namespace qlr::engine::sql {

class NodeHasher;

struct Distance {
  enum class Kind : uint8_t { Chebyshev, Cosine, Euclidean, Hamming, Jaccard, Manhattan, Minkowski, Pearson };
  Kind kind = Kind::Euclidean;
  Number order;  // Minkowski

  // "EUCLIDEAN", "MINKOWSKI 3".
  [[nodiscard]] std::string to_string() const;
  // The variant index, then the order of Minkowski.
  void serialize_key(std::vector<uint8_t>& out) const;
};

// The variant's declared name: "Chebyshev" ... "Pearson".
[[nodiscard]] std::string_view distance_variant(Distance::Kind k);

[[nodiscard]] bool node_eq(const Distance& a, const Distance& b);
[[nodiscard]] std::strong_ordering node_cmp(const Distance& a, const Distance& b);
void node_hash(const Distance& d, NodeHasher& h);

}  // namespace qlr::engine::sql
