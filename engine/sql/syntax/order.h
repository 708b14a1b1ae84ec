// ORDER BY clauses: RANDOM, or a list of ordered paths.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/sql/syntax/idiom.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

struct Order {
  Idiom value;
  bool collate = false;
  bool numeric = false;
  bool direction = true;  // true: ascending
};

struct Ordering {
  enum class Kind : uint8_t { Random, Order };
  Kind kind = Kind::Order;
  std::vector<sql::Order> list;  // Order
};

[[nodiscard]] bool node_eq(const Ordering& a, const Ordering& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Ordering& a, const Ordering& b);
void node_hash(const Ordering& o, NodeHasher& h);
// "RAND()", or "a COLLATE NUMERIC DESC, b".
void node_fmt(const Ordering& o, SqlWriter& w);

}  // namespace qlr::engine::sql
