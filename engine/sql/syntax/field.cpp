/*
 * Builds projection and fetch entries, and compares, orders, hashes and prints projection lists. A
 * `*` entry uses neither expression nor alias, so equality, ordering and hashing stop at its kind,
 * and printing writes the star and moves on. The `single` flag belongs to the list and takes part
 * in comparison and hashing even where printing leaves VALUE out.
 */
#include "engine/sql/syntax/field.h"

#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

bool alias_eq(const std::optional<Idiom>& a, const std::optional<Idiom>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || node_eq(*a, *b);
}

}  // namespace

Field Field::single(Value expr, std::optional<Idiom> alias) {
  Field f;
  f.kind = Kind::Single;
  f.expr = std::move(expr);
  f.alias = std::move(alias);
  return f;
}

Fetch fetch_from_path(Idiom path) {
  // Tested before the move: a path with no parts gives a Fetch holding a default Value.
  if (path.parts.empty()) return Fetch{};
  return Fetch{Value(std::move(path))};
}

bool node_eq(const Field& a, const Field& b) {
  if (a.kind != b.kind) return false;
  return a.kind == Field::Kind::All || (a.expr.eq(b.expr) && alias_eq(a.alias, b.alias));
}

bool node_eq(const Fields& a, const Fields& b) {
  if (a.single != b.single || a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i)
    if (!node_eq(a.fields[i], b.fields[i])) return false;
  return true;
}

std::optional<std::strong_ordering> node_cmp(const Fields& a, const Fields& b) {
  const size_t n = std::min(a.fields.size(), b.fields.size());
  for (size_t i = 0; i < n; ++i) {
    const Field &x = a.fields[i], &y = b.fields[i];
    if (x.kind != y.kind) return x.kind <=> y.kind;
    if (x.kind == Field::Kind::All) continue;
    // An incomparable pair yields an empty optional, which also differs from equal, so it ends the
    // comparison and reaches the caller.
    auto c = x.expr.partial_cmp(y.expr);
    if (c != std::strong_ordering::equal) return c;
    // false orders before true, so `a` sorts before `a AS b`.
    if (x.alias.has_value() != y.alias.has_value()) return x.alias.has_value() <=> y.alias.has_value();
    if (x.alias) {
      c = node_cmp(*x.alias, *y.alias);
      if (c != std::strong_ordering::equal) return c;
    }
  }
  if (a.fields.size() != b.fields.size()) return a.fields.size() <=> b.fields.size();
  // Decides only between otherwise equal lists: `a` sorts before `VALUE a`.
  return a.single <=> b.single;
}

void node_hash(const Field& f, NodeHasher& h) {
  h.add(static_cast<uint64_t>(f.kind));
  // Has to leave out what node_eq ignores for `*`, or equal fields could hash differently.
  if (f.kind == Field::Kind::All) return;
  hash_value(f.expr, h);
  h.add(f.alias.has_value());
  if (f.alias) node_hash(*f.alias, h);
}

void node_hash(const Fields& f, NodeHasher& h) {
  h.add(f.fields.size());
  for (const auto& x : f.fields) node_hash(x, h);
  h.add(f.single);
}

void node_fmt(const Fields& f, SqlWriter& w) {
  // VALUE only over exactly one real field: "VALUE *" and "VALUE a, b" do
  // not read back, so those write the plain list.
  const bool value = f.single && f.fields.size() == 1 && f.fields[0].kind != Field::Kind::All;
  if (value) w.write("VALUE ");
  for (size_t i = 0; i < f.fields.size(); ++i) {
    if (i) w.write(", ");
    const Field& x = f.fields[i];
    if (x.kind == Field::Kind::All) {
      w.write("*");
      continue;
    }
    fmt_value(x.expr, w);
    if (x.alias) {
      w.write(" AS ");
      node_fmt(*x.alias, w);
    }
  }
}

}  // namespace qlr::engine::sql
