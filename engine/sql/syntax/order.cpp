/*
 * Compares, orders, hashes and prints ORDER BY clauses. Comparison and hashing take the kind
 * first, then the list entry by entry with the path and its three flags. Printing looks at the
 * list only when the kind is Order.
 */
#include "engine/sql/syntax/order.h"

#include "engine/sql/value/node_ops.h"

namespace qlr::engine::sql {

namespace {

bool order_eq(const Order& a, const Order& b) {
  return node_eq(a.value, b.value) && a.collate == b.collate && a.numeric == b.numeric &&
         a.direction == b.direction;
}

}  // namespace

bool node_eq(const Ordering& a, const Ordering& b) {
  if (a.kind != b.kind || a.list.size() != b.list.size()) return false;
  for (size_t i = 0; i < a.list.size(); ++i)
    if (!order_eq(a.list[i], b.list[i])) return false;
  return true;
}

std::optional<std::strong_ordering> node_cmp(const Ordering& a, const Ordering& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  // Only the common prefix is walked; the lengths settle the rest at the end, so "a" sorts before
  // "a, b".
  const size_t n = std::min(a.list.size(), b.list.size());
  for (size_t i = 0; i < n; ++i) {
    const Order &x = a.list[i], &y = b.list[i];
    auto c = node_cmp(x.value, y.value);
    // A path comparison that yields no order also differs from equal, so it ends the walk here
    // too.
    if (c != std::strong_ordering::equal) return c;
    if (x.collate != y.collate) return x.collate <=> y.collate;
    if (x.numeric != y.numeric) return x.numeric <=> y.numeric;
    // false sorts before true, so a descending entry comes before the same entry ascending.
    if (x.direction != y.direction) return x.direction <=> y.direction;
  }
  return a.list.size() <=> b.list.size();
}

void node_hash(const Ordering& o, NodeHasher& h) {
  h.add(static_cast<uint64_t>(o.kind));
  // The length goes in ahead of the entries to mark how many follow.
  h.add(o.list.size());
  for (const auto& x : o.list) {
    node_hash(x.value, h);
    h.add(x.collate);
    h.add(x.numeric);
    h.add(x.direction);
  }
}

void node_fmt(const Ordering& o, SqlWriter& w) {
  if (o.kind == Ordering::Kind::Random) {
    w.write("RAND()");
    return;
  }
  for (size_t i = 0; i < o.list.size(); ++i) {
    if (i) w.write(", ");
    const Order& x = o.list[i];
    node_fmt(x.value, w);
    if (x.collate) w.write(" COLLATE");
    if (x.numeric) w.write(" NUMERIC");
    // Ascending is the default and is left unwritten.
    if (!x.direction) w.write(" DESC");
  }
}

}  // namespace qlr::engine::sql
