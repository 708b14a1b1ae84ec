/*
 * Compares, orders, hashes and prints a graph step, whose clauses are optional. Small templates
 * deal with presence and absence once, given a callable for the content, and the free functions
 * apply them clause by clause. Equality, ordering and hashing cover the same members, so a clause
 * added to Graph has to go into those three and into the printer. Printing passes one writer down
 * to subjects, paths and values, except for ORDER BY, which is rendered to a string first.
 */
#include "engine/sql/syntax/graph.h"

#include "engine/sql/text/render_clauses.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

using GraphOrd = std::optional<std::strong_ordering>;
constexpr std::strong_ordering kGraphEq = std::strong_ordering::equal;

template <class T, class Eq>
bool opt_eq(const std::optional<T>& a, const std::optional<T>& b, Eq eq) {
  if (a.has_value() != b.has_value()) return false;
  // Both are present or both absent here; `!a` settles the absent case before either is
  // dereferenced.
  return !a || eq(*a, *b);
}

template <class T, class Cmp>
GraphOrd opt_cmp(const std::optional<T>& a, const std::optional<T>& b, Cmp cmp) {
  // An absent clause sorts before a present one, and two absent ones are equal.
  if (!a || !b) return a.has_value() <=> b.has_value();
  return cmp(*a, *b);
}

template <class T, class Cmp>
GraphOrd graph_list_cmp(const std::vector<T>& a, const std::vector<T>& b, Cmp cmp) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    GraphOrd c = cmp(a[i], b[i]);
    // An empty result, meaning the pair has no order, also differs from equal and is passed up at
    // once.
    if (c != kGraphEq) return c;
  }
  return a.size() <=> b.size();
}

bool paths_eq(const std::vector<Idiom>& a, const std::vector<Idiom>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!node_eq(a[i], b[i])) return false;
  return true;
}

GraphOrd paths_cmp(const std::vector<Idiom>& a, const std::vector<Idiom>& b) {
  return graph_list_cmp(a, b, [](const Idiom& x, const Idiom& y) { return node_cmp(x, y); });
}

bool value_eq(const Value& a, const Value& b) { return a.eq(b); }
GraphOrd value_cmp(const Value& a, const Value& b) { return a.partial_cmp(b); }

template <class T, class H>
void opt_hash(const std::optional<T>& v, NodeHasher& h, H hash) {
  // The presence flag keeps neighbouring clauses apart: for limit and start, `LIMIT 5` alone feeds
  // 1, the value, 0, and `START 5` alone feeds 0, 1, the value.
  h.add(v.has_value());
  if (v) hash(*v);
}

void fmt_paths(const std::vector<Idiom>& ps, SqlWriter& w) {
  for (size_t i = 0; i < ps.size(); ++i) {
    if (i) w.write(", ");
    node_fmt(ps[i], w);
  }
}

void fmt_subjects(const std::vector<GraphSubject>& what, SqlWriter& w) {
  for (size_t i = 0; i < what.size(); ++i) {
    if (i) w.write(", ");
    node_fmt(what[i], w);
  }
}

}  // namespace

std::string Graph::to_string() const {
  std::string out;
  SqlWriter w(out, false);
  node_fmt(*this, w);
  return out;
}

bool node_eq(const Graph& a, const Graph& b) {
  if (a.dir != b.dir || a.what.size() != b.what.size()) return false;
  for (size_t i = 0; i < a.what.size(); ++i)
    if (!node_eq(a.what[i], b.what[i])) return false;
  auto fields_eq = [](const Fields& x, const Fields& y) { return node_eq(x, y); };
  auto order_eq = [](const Ordering& x, const Ordering& y) { return node_eq(x, y); };
  auto idiom_eq = [](const Idiom& x, const Idiom& y) { return node_eq(x, y); };
  return opt_eq(a.expr, b.expr, fields_eq) && opt_eq(a.cond, b.cond, value_eq) &&
         opt_eq(a.split, b.split, paths_eq) && opt_eq(a.group, b.group, paths_eq) &&
         opt_eq(a.order, b.order, order_eq) && opt_eq(a.limit, b.limit, value_eq) &&
         opt_eq(a.start, b.start, value_eq) && opt_eq(a.alias, b.alias, idiom_eq);
}

GraphOrd node_cmp(const Graph& a, const Graph& b) {
  if (a.dir != b.dir) return a.dir <=> b.dir;
  // The sequence of tests is the sort order. The projection outranks the subjects, so of two steps
  // in the same direction the one without SELECT comes first, whatever tables they name.
  GraphOrd c = opt_cmp(a.expr, b.expr, [](const Fields& x, const Fields& y) { return node_cmp(x, y); });
  if (c != kGraphEq) return c;
  c = graph_list_cmp(a.what, b.what, [](const GraphSubject& x, const GraphSubject& y) { return node_cmp(x, y); });
  if (c != kGraphEq) return c;
  if ((c = opt_cmp(a.cond, b.cond, value_cmp)) != kGraphEq) return c;
  if ((c = opt_cmp(a.split, b.split, paths_cmp)) != kGraphEq) return c;
  if ((c = opt_cmp(a.group, b.group, paths_cmp)) != kGraphEq) return c;
  c = opt_cmp(a.order, b.order, [](const Ordering& x, const Ordering& y) { return node_cmp(x, y); });
  if (c != kGraphEq) return c;
  if ((c = opt_cmp(a.limit, b.limit, value_cmp)) != kGraphEq) return c;
  if ((c = opt_cmp(a.start, b.start, value_cmp)) != kGraphEq) return c;
  return opt_cmp(a.alias, b.alias, [](const Idiom& x, const Idiom& y) { return node_cmp(x, y); });
}

void node_hash(const Graph& g, NodeHasher& h) {
  auto hash_paths = [&](const std::vector<Idiom>& ps) {
    // The count marks where this list ends, so moving a path from the end of one list to the start
    // of the next changes what is fed to the hasher.
    h.add(ps.size());
    for (const auto& p : ps) node_hash(p, h);
  };
  auto hash_val = [&](const Value& v) { hash_value(v, h); };
  h.add(static_cast<uint64_t>(g.dir));
  opt_hash(g.expr, h, [&](const Fields& f) { node_hash(f, h); });
  h.add(g.what.size());
  for (const auto& s : g.what) node_hash(s, h);
  opt_hash(g.cond, h, hash_val);
  opt_hash(g.split, h, hash_paths);
  opt_hash(g.group, h, hash_paths);
  opt_hash(g.order, h, [&](const Ordering& o) { node_hash(o, h); });
  opt_hash(g.limit, h, hash_val);
  opt_hash(g.start, h, hash_val);
  opt_hash(g.alias, h, [&](const Idiom& i) { node_hash(i, h); });
}

void node_fmt(const Graph& g, SqlWriter& w) {
  w.write(dir_arrow(g.dir));
  // Each optional clause has to be named in this test: one left out would vanish from the text
  // when it is the only clause, because the short form returns early.
  const bool plain = !g.expr && !g.cond && !g.split && !g.group && !g.order && !g.limit && !g.start && !g.alias;
  // Parentheses are left out only for zero or one subject without clauses: `->?` and `->likes`,
  // but `->(likes, knows)` and `->(likes WHERE x)`.
  if (plain && g.what.size() <= 1) {
    if (g.what.empty()) {
      w.write("?");
    } else {
      node_fmt(g.what[0], w);
    }
    return;
  }
  w.write("(");
  // With a projection the text runs `->(SELECT a FROM likes)`; without one the subjects follow the
  // parenthesis directly.
  if (g.expr) {
    w.write("SELECT ");
    node_fmt(*g.expr, w);
    w.write(" FROM ");
  }
  // A step over any edge table keeps its clauses as "(? WHERE ...)", which
  // reads back; a bare "?" would lose them.
  if (g.what.empty()) {
    w.write("?");
  } else {
    fmt_subjects(g.what, w);
  }
  if (g.cond) {
    w.write(" WHERE ");
    fmt_value(*g.cond, w);
  }
  if (g.split) {
    w.write(" SPLIT ON ");
    fmt_paths(*g.split, w);
  }
  if (g.group) {
    // A present but empty list stands for GROUP ALL, and fmt_paths then adds nothing; an unset
    // `group` writes no clause at all.
    w.write(g.group->empty() ? " GROUP ALL" : " GROUP BY ");
    fmt_paths(*g.group, w);
  }
  if (g.order) {
    // The clause renderer owns the line feed that ends an ORDER BY list.
    w.write(" ");
    w.write(render_text([&](TextSink& s) { return render_ordering(*g.order, s); }));
  }
  if (g.limit) {
    w.write(" LIMIT ");
    fmt_value(*g.limit, w);
  }
  if (g.start) {
    w.write(" START ");
    fmt_value(*g.start, w);
  }
  if (g.alias) {
    w.write(" AS ");
    node_fmt(*g.alias, w);
  }
  w.write(")");
}

}  // namespace qlr::engine::sql
