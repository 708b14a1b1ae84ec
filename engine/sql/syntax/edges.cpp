/*
 * Compares, orders, hashes and prints an edge set by walking its direction, source record and
 * target list, handing records and targets to their own overloads. Equality, ordering and hashing
 * cover the same three members, so a change to one has to be made in the others.
 */
#include "engine/sql/syntax/edges.h"

#include "engine/sql/value/node_ops.h"

namespace qlr::engine::sql {

bool node_eq(const Edges& a, const Edges& b) {
  if (a.dir != b.dir || !node_eq(a.from, b.from) || a.what.size() != b.what.size()) return false;
  for (size_t i = 0; i < a.what.size(); ++i)
    if (!node_eq(a.what[i], b.what[i])) return false;
  return true;
}

std::optional<std::strong_ordering> node_cmp(const Edges& a, const Edges& b) {
  if (a.dir != b.dir) return a.dir <=> b.dir;
  auto c = node_cmp(a.from, b.from);
  if (c != std::strong_ordering::equal) return c;
  const size_t n = std::min(a.what.size(), b.what.size());
  for (size_t i = 0; i < n; ++i) {
    c = node_cmp(a.what[i], b.what[i]);
    if (c != std::strong_ordering::equal) return c;
  }
  // One list is a prefix of the other here, so the shorter sorts first: `person:1->likes` comes
  // before `person:1->(likes, knows)`.
  return a.what.size() <=> b.what.size();
}

void node_hash(const Edges& e, NodeHasher& h) {
  h.add(static_cast<uint64_t>(e.dir));
  node_hash(e.from, h);
  h.add(e.what.size());
  for (const auto& s : e.what) node_hash(s, h);
}

void node_fmt(const Edges& e, SqlWriter& w) {
  node_fmt(e.from, w);
  w.write(dir_arrow(e.dir));
  if (e.what.empty()) {
    w.write("?");
  } else if (e.what.size() == 1) {
    node_fmt(e.what[0], w);
  } else {
    w.write("(");
    for (size_t i = 0; i < e.what.size(); ++i) {
      if (i) w.write(", ");
      node_fmt(e.what[i], w);
    }
    w.write(")");
  }
}

}  // namespace qlr::engine::sql
