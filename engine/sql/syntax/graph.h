// The payload of a graph step of an idiom: ->likes, <-(likes WHERE x) AS l.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/value/dir.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/graph_subject.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

// Fields in the order every serialised form writes them. `cond`, `limit`
// and `start` hold their clause's value; `split` and `group` their paths.
struct Graph {
  Dir dir = Dir::Out;
  std::optional<Fields> expr;
  std::vector<GraphSubject> what;
  std::optional<Value> cond;
  std::optional<std::vector<Idiom>> split;
  std::optional<std::vector<Idiom>> group;
  std::optional<Ordering> order;
  std::optional<Value> limit;
  std::optional<Value> start;
  std::optional<Idiom> alias;

  // The canonical text; also the object key under which path writers
  // store a graph step's results.
  [[nodiscard]] std::string to_string() const;
};

[[nodiscard]] bool node_eq(const Graph& a, const Graph& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Graph& a, const Graph& b);
void node_hash(const Graph& g, NodeHasher& h);
void node_fmt(const Graph& g, SqlWriter& w);

}  // namespace qlr::engine::sql
