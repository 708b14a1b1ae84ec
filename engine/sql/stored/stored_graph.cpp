/*
 * Writes graph steps and edge values in their newest layout, and reads that layout and the older
 * ones. Both share the direction and subject-list helpers, and the optional clauses of a step go
 * through one pair of helpers that handle the tag. The fields carry no names, so the order of the
 * write calls is the format and the readers must follow it step for step. Older layouts are
 * brought to the current in-memory form while they are read, so the returned value does not tell
 * which revision was stored.
 */
#include "engine/sql/stored/stored_graph.h"

#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/graph_subject.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/stored/stored_clauses.h"
#include "engine/sql/stored/stored_cond.h"
#include "engine/sql/stored/stored_fields.h"
#include "engine/sql/stored/stored_function.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {

void write_dir(Dir d, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(d));
}

// The count kDirKinds goes to read_variant so that the index is bounded before it is cast to Dir.
RevisionResult<Dir> read_dir(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Dir", 1, 1));
  return static_cast<Dir>(QLR_TRY(read_variant(in, "Dir", revision, kDirKinds)));
}

// Takes the list by value so that each name can be moved into its subject; order and duplicates
// are kept.
std::vector<GraphSubject> table_subjects(std::vector<std::string> tables) {
  std::vector<GraphSubject> out;
  out.reserve(tables.size());
  for (auto& t : tables) out.push_back(GraphSubject::of_table(std::move(t)));
  return out;
}

// An optional field: the option tag, then the record through `write`.
template <class T, class F>
RevisionResult<void> write_opt(const std::optional<T>& v, Sink& out, F write) {
  write_option_tag(out, v.has_value());
  if (v) return write(*v);
  return {};
}

// The value type comes from the result type of `read`, so callers pass only a lambda. An absent
// field gives an empty optional without calling `read`, while a failure in the tag or the record
// is returned as a failure, not as an absent field.
template <class F>
auto read_opt(Source& in, F read) -> RevisionResult<std::optional<typename decltype(read())::value_type>> {
  using T = typename decltype(read())::value_type;
  if (!QLR_TRY(read_option_tag(in))) return std::optional<T>{};
  return std::optional<T>(QLR_TRY(read()));
}

// A step holds bare idioms, while the stored clause wraps each one in a Split. The idioms are
// copied, which leaves the step being written unchanged.
Splits to_splits(const std::vector<Idiom>& list) {
  Splits s;
  for (const auto& i : list) s.list.push_back(Split{i});
  return s;
}

// Wraps as to_splits does; the reader undoes it by taking `value` out of each item.
Groups to_groups(const std::vector<Idiom>& list) {
  Groups g;
  for (const auto& i : list) g.list.push_back(Group{i});
  return g;
}

}  // namespace

RevisionResult<void> Stored<GraphSubject>::write(const GraphSubject& s, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(s.kind));
  write_table(out, s.table);
  // Only a range subject has a field after the table. The reader returns right after the table for
  // the other kind, so an extra field there would shift whatever is read next.
  if (s.kind == GraphSubject::Kind::Range) return Stored<IdRange>::write(s.range, out);
  return {};
}

RevisionResult<GraphSubject> Stored<GraphSubject>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "GraphSubject", 1, 1));
  // The bound 2 admits just Table and Range, so past the Table test below the kind must be Range.
  const auto kind = static_cast<GraphSubject::Kind>(QLR_TRY(read_variant(in, "GraphSubject", revision, 2)));
  std::string table = QLR_TRY(read_table(in));
  if (kind == GraphSubject::Kind::Table) return GraphSubject::of_table(std::move(table));
  return GraphSubject::of_range(std::move(table), QLR_TRY(Stored<IdRange>::read(in)));
}

RevisionResult<void> write_graph_subjects(const std::vector<GraphSubject>& list, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, list.size());
  for (const auto& s : list) QLR_TRY_VOID(Stored<GraphSubject>::write(s, out));
  return {};
}

RevisionResult<std::vector<GraphSubject>> read_graph_subjects(Source& in) {
  QLR_TRY(read_revision(in, "GraphSubjects", 1, 1));
  const size_t n = QLR_TRY(read_count(in, 4));
  std::vector<GraphSubject> list;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) list.push_back(QLR_TRY(Stored<GraphSubject>::read(in)));
  return list;
}

RevisionResult<void> Stored<Graph>::write(const Graph& g, Sink& out) {
  out.push_back(4);
  write_dir(g.dir, out);
  QLR_TRY_VOID(write_opt(g.expr, out, [&](const Fields& f) { return Stored<Fields>::write(f, out); }));
  QLR_TRY_VOID(write_graph_subjects(g.what, out));
  // The step keeps a bare Value, and the Cond wrapper exists only for the record; limit and start
  // are wrapped the same way.
  QLR_TRY_VOID(write_opt(g.cond, out, [&](const Value& v) { return Stored<Cond>::write(Cond{v}, out); }));
  QLR_TRY_VOID(write_opt(g.split, out, [&](const auto& l) { return Stored<Splits>::write(to_splits(l), out); }));
  QLR_TRY_VOID(write_opt(g.group, out, [&](const auto& l) { return Stored<Groups>::write(to_groups(l), out); }));
  QLR_TRY_VOID(write_opt(g.order, out, [&](const Ordering& o) { return write_ordering(o, out); }));
  QLR_TRY_VOID(write_opt(g.limit, out, [&](const Value& v) { return Stored<Limit>::write(Limit{v}, out); }));
  QLR_TRY_VOID(write_opt(g.start, out, [&](const Value& v) { return Stored<Start>::write(Start{v}, out); }));
  return write_opt(g.alias, out, [&](const Idiom& i) { return Stored<Idiom>::write(i, out); });
}

RevisionResult<Graph> Stored<Graph>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Graph", 1, 4));
  Graph g;
  g.dir = QLR_TRY(read_dir(in));
  // Revisions 1 and 2 always held a projection; it is dropped.
  if (revision <= 2) {
    // The record still has to be read, because that moves the source on to the table list; g.expr
    // stays unset.
    QLR_TRY(Stored<Fields>::read(in));
  } else {
    g.expr = QLR_TRY(read_opt(in, [&] { return Stored<Fields>::read(in); }));
  }
  if (revision <= 3) {
    // An old list of two tables becomes two table subjects in the same order, so later code meets
    // one form of `what`.
    g.what = table_subjects(QLR_TRY(read_tables(in)));
  } else {
    g.what = QLR_TRY(read_graph_subjects(in));
  }
  if (auto c = QLR_TRY(read_opt(in, [&] { return Stored<Cond>::read(in); }))) g.cond = std::move(c->value);
  if (auto s = QLR_TRY(read_opt(in, [&] { return Stored<Splits>::read(in); }))) {
    // The list is created before it is filled, so a stored clause with no items stays present
    // instead of turning into an absent one.
    g.split.emplace();
    for (auto& item : s->list) g.split->push_back(std::move(item.value));
  }
  if (auto gr = QLR_TRY(read_opt(in, [&] { return Stored<Groups>::read(in); }))) {
    g.group.emplace();
    for (auto& item : gr->list) g.group->push_back(std::move(item.value));
  }
  if (revision == 1) {
    // Only the content of the clause differs by revision; the option tag in front of it is read
    // the same way in both branches.
    g.order = QLR_TRY(read_opt(in, [&] { return read_old_orders(in); }));
  } else {
    g.order = QLR_TRY(read_opt(in, [&] { return read_ordering(in); }));
  }
  if (auto l = QLR_TRY(read_opt(in, [&] { return Stored<Limit>::read(in); }))) g.limit = std::move(l->value);
  if (auto s = QLR_TRY(read_opt(in, [&] { return Stored<Start>::read(in); }))) g.start = std::move(s->value);
  g.alias = QLR_TRY(read_opt(in, [&] { return Stored<Idiom>::read(in); }));
  return g;
}

RevisionResult<void> Stored<Edges>::write(const Edges& e, Sink& out) {
  out.push_back(2);
  write_dir(e.dir, out);
  QLR_TRY_VOID(Stored<Thing>::write(e.from, out));
  return write_graph_subjects(e.what, out);
}

RevisionResult<Edges> Stored<Edges>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Edges", 1, 2));
  Edges e;
  e.dir = QLR_TRY(read_dir(in));
  e.from = QLR_TRY(Stored<Thing>::read(in));
  // Edge values have their own revision numbers: a table list is marked by 1 here, but by 1 to 3
  // in a graph step.
  if (revision == 1) {
    e.what = table_subjects(QLR_TRY(read_tables(in)));
  } else {
    e.what = QLR_TRY(read_graph_subjects(in));
  }
  return e;
}

}  // namespace qlr::engine::sql
