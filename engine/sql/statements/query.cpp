/*
 * Compares, hashes and writes a list of statements by applying the single-statement functions to
 * each entry in order.
 */
#include "engine/sql/statements/query.h"

#include "engine/sql/value/node_ops.h"

namespace qlr::engine::sql {

bool node_eq(const Query& a, const Query& b) {
  if (a.statements.size() != b.statements.size()) return false;
  for (size_t i = 0; i < a.statements.size(); ++i)
    if (!node_eq(a.statements[i], b.statements[i])) return false;
  return true;
}

std::optional<std::strong_ordering> node_cmp(const Query& a, const Query& b) {
  const size_t n = std::min(a.statements.size(), b.statements.size());
  for (size_t i = 0; i < n; ++i) {
    auto c = node_cmp(a.statements[i], b.statements[i]);
    // The first pair that differs, or that has no order at all, decides the result.
    if (c != std::strong_ordering::equal) return c;
  }
  // With a common prefix the shorter list comes first: two statements sort before the same two
  // plus a third.
  return a.statements.size() <=> b.statements.size();
}

void node_hash(const Query& q, NodeHasher& h) {
  h.add(q.statements.size());
  for (const auto& s : q.statements) node_hash(s, h);
}

void node_fmt(const Query& q, SqlWriter& w) {
  for (size_t i = 0; i < q.statements.size(); ++i) {
    if (i) w.write("\n");
    node_fmt(q.statements[i], w);
    w.write(";");
  }
}

}  // namespace qlr::engine::sql
