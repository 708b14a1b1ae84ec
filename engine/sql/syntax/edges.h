// Edge sets: the edges of one record in one direction, towards some tables.
#pragma once

#include <compare>
#include <optional>
#include <vector>

#include "engine/sql/value/dir.h"
#include "engine/sql/syntax/graph_subject.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

struct Edges {
  using Dir = sql::Dir;
  Dir dir = Dir::Out;
  Thing from;
  std::vector<GraphSubject> what;  // empty: any edge table
};

[[nodiscard]] bool node_eq(const Edges& a, const Edges& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Edges& a, const Edges& b);
void node_hash(const Edges& e, NodeHasher& h);
// "person:1->likes", "person:1<-(likes, knows)", "person:1<->?".
void node_fmt(const Edges& e, SqlWriter& w);

}  // namespace qlr::engine::sql
