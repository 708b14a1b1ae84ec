// The operators of the query language: prefix and infix operators of
// expressions, assignment operators, the full-text match and the two
// nearest-neighbour matches. The variant order is the index every stored,
// serialised and key form writes.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/distance.h"

namespace qlr::engine::sql {

class NodeHasher;

struct Operator {
  enum class Tag : uint8_t {
    Neg, Not, Or, And, Tco, Nco, Add, Sub, Mul, Div, Pow, Inc, Dec, Ext,
    Equal, Exact, NotEqual, AllEqual, AnyEqual, Like, NotLike, AllLike, AnyLike,
    Matches, LessThan, LessThanOrEqual, MoreThan, MoreThanOrEqual,
    Contain, NotContain, ContainAll, ContainAny, ContainNone,
    Inside, NotInside, AllInside, AnyInside, NoneInside, Outside, Intersects,
    Knn, Ann, Rem,
  };

  Tag tag = Tag::Equal;
  std::optional<uint8_t> reference;  // Matches
  uint32_t k = 0;                    // Knn, Ann
  std::optional<Distance> distance;  // Knn
  uint32_t ef = 0;                   // Ann

  Operator() = default;
  Operator(Tag t) : tag(t) {}
  [[nodiscard]] static Operator matches(std::optional<uint8_t> reference);
  [[nodiscard]] static Operator knn(uint32_t k, std::optional<Distance> distance);
  [[nodiscard]] static Operator ann(uint32_t k, uint32_t ef);

  // Query text: "+", "CONTAINS", "@@", "@1@", "<|10|>", "<|10,40|>".
  [[nodiscard]] std::string to_string() const;
  // The variant name, with the data of Matches, Knn and Ann in parentheses.
  [[nodiscard]] std::string debug() const;
  [[nodiscard]] std::string_view name() const;
  // The variant index, then the data of Matches, Knn and Ann.
  void serialize_key(std::vector<uint8_t>& out) const;

  // Only the data of the operator's own variant takes part.
  friend bool operator==(const Operator& a, const Operator& b);
};
inline constexpr unsigned kOperatorCount = 43;

[[nodiscard]] std::strong_ordering node_cmp(const Operator& a, const Operator& b);
void node_hash(const Operator& o, NodeHasher& h);

}  // namespace qlr::engine::sql
