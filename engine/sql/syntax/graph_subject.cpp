/*
 * Builds, compares, hashes and prints the target of a graph step: a table name, with a range of
 * record ids when the kind is Range. The bound helpers treat each end of a range as a kind plus an
 * id and ignore the id when the kind is Unbounded, so a leftover id there affects neither
 * equality, ordering nor hash.
 */
#include "engine/sql/syntax/graph_subject.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"

namespace qlr::engine::sql {

namespace {

using Ord = std::optional<std::strong_ordering>;
constexpr std::strong_ordering kSubjectEq = std::strong_ordering::equal;

bool bound_eq(BoundKind ka, const Id& a, BoundKind kb, const Id& b) {
  return ka == kb && (ka == BoundKind::Unbounded || node_eq(a, b));
}

Ord bound_cmp(BoundKind ka, const Id& a, BoundKind kb, const Id& b) {
  if (ka != kb) return ka <=> kb;
  if (ka == BoundKind::Unbounded) return kSubjectEq;
  return node_cmp(a, b);
}

void bound_hash(BoundKind k, const Id& id, NodeHasher& h) {
  h.add(static_cast<uint64_t>(k));
  if (k != BoundKind::Unbounded) node_hash(id, h);
}

}  // namespace

GraphSubject GraphSubject::of_table(std::string table) {
  // Kind defaults to Table, so only the name is set and the range stays unused.
  GraphSubject s;
  s.table = std::move(table);
  return s;
}

GraphSubject GraphSubject::of_range(std::string table, IdRange range) {
  GraphSubject s;
  s.kind = Kind::Range;
  s.table = std::move(table);
  s.range = std::move(range);
  return s;
}

bool node_eq(const GraphSubject& a, const GraphSubject& b) {
  if (a.kind != b.kind || a.table != b.table) return false;
  if (a.kind == GraphSubject::Kind::Table) return true;
  return bound_eq(a.range.beg_kind, a.range.beg, b.range.beg_kind, b.range.beg) &&
         bound_eq(a.range.end_kind, a.range.end, b.range.end_kind, b.range.end);
}

Ord node_cmp(const GraphSubject& a, const GraphSubject& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  // compare() returns an int whose sign alone matters; `<=> 0` turns it into a strong ordering.
  if (int c = a.table.compare(b.table); c != 0) return c <=> 0;
  if (a.kind == GraphSubject::Kind::Table) return kSubjectEq;
  // The start bound decides first, and the end bound is consulted only when the starts are equal.
  Ord c = bound_cmp(a.range.beg_kind, a.range.beg, b.range.beg_kind, b.range.beg);
  if (c != kSubjectEq) return c;
  return bound_cmp(a.range.end_kind, a.range.end, b.range.end_kind, b.range.end);
}

void node_hash(const GraphSubject& s, NodeHasher& h) {
  h.add(static_cast<uint64_t>(s.kind));
  h.add_text(s.table);
  if (s.kind == GraphSubject::Kind::Range) {
    bound_hash(s.range.beg_kind, s.range.beg, h);
    bound_hash(s.range.end_kind, s.range.end, h);
  }
}

void node_fmt(const GraphSubject& s, SqlWriter& w) {
  w.write(escape_ident(s.table));
  // Wrapping the range in a temporary Id reuses the text it has as a record key, which gives
  // `likes:1..5`.
  if (s.kind == GraphSubject::Kind::Range) w.write(":" + Id(s.range).to_sql());
}

}  // namespace qlr::engine::sql
