/*
 * Gives a Distance its text, key bytes, equality, ordering and hash. All of them start from the
 * kind and look at the order only for Minkowski, so an order left on another kind changes nothing.
 * A new enumerator needs an entry in both the name table and the to_string switch.
 */
#include "engine/sql/value/distance.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/syntax/syntax_key.h"

namespace qlr::engine::sql {

std::string_view distance_variant(Distance::Kind k) {
  // Indexed by the enumerator's value, so the names must keep the declaration order of Kind.
  static constexpr std::string_view kNames[] = {"Chebyshev", "Cosine",    "Euclidean", "Hamming",
                                                "Jaccard",   "Manhattan", "Minkowski", "Pearson"};
  return kNames[static_cast<size_t>(k)];
}

std::string Distance::to_string() const {
  switch (kind) {
    case Kind::Chebyshev: return "CHEBYSHEV";
    case Kind::Cosine: return "COSINE";
    case Kind::Euclidean: return "EUCLIDEAN";
    case Kind::Hamming: return "HAMMING";
    case Kind::Jaccard: return "JACCARD";
    case Kind::Manhattan: return "MANHATTAN";
    case Kind::Minkowski: return "MINKOWSKI " + number_text(order);
    case Kind::Pearson: return "PEARSON";
  }
  return "";
}

void Distance::serialize_key(std::vector<uint8_t>& out) const {
  key_be32(out, static_cast<uint32_t>(kind));
  if (kind == Kind::Minkowski) order.serialize_key(out);
}

// Two Cosine distances with orders 2 and 3 are equal here, and node_cmp and node_hash agree.
bool node_eq(const Distance& a, const Distance& b) {
  return a.kind == b.kind && (a.kind != Distance::Kind::Minkowski || a.order.eq(b.order));
}

std::strong_ordering node_cmp(const Distance& a, const Distance& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  if (a.kind != Distance::Kind::Minkowski) return std::strong_ordering::equal;
  return a.order.cmp(b.order);
}

void node_hash(const Distance& d, NodeHasher& h) {
  h.add(static_cast<uint64_t>(d.kind));
  if (d.kind == Distance::Kind::Minkowski) h.add(d.order.hash());
}

}  // namespace qlr::engine::sql
