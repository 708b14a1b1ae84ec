// A list of statements: what a query text parses to.
#pragma once

#include <compare>
#include <optional>
#include <vector>

#include "engine/sql/statements/statement.h"

namespace qlr::engine::sql {

struct Query {
  std::vector<Statement> statements;
};

[[nodiscard]] bool node_eq(const Query& a, const Query& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Query& a, const Query& b);
void node_hash(const Query& q, NodeHasher& h);
// Each statement followed by ";", one per line.
void node_fmt(const Query& q, SqlWriter& w);

}  // namespace qlr::engine::sql
