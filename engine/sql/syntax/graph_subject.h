// The target of one graph step or edge set: an edge table, or an edge
// table with a range of record ids.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

struct GraphSubject {
  enum class Kind : uint8_t { Table, Range };
  Kind kind = Kind::Table;
  std::string table;
  IdRange range;  // Range

  [[nodiscard]] static GraphSubject of_table(std::string table);
  [[nodiscard]] static GraphSubject of_range(std::string table, IdRange range);
};

[[nodiscard]] bool node_eq(const GraphSubject& a, const GraphSubject& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const GraphSubject& a, const GraphSubject& b);
void node_hash(const GraphSubject& s, NodeHasher& h);
// "likes", or "likes:1..5".
void node_fmt(const GraphSubject& s, SqlWriter& w);

}  // namespace qlr::engine::sql
