/*
 * Converts the selection clauses of a query to and from stored bytes. Lists are written as a
 * revision, a count and then complete element records, so each reader checks a revision at both
 * levels. Splits and Groups share one pair of helpers, and Limit and Start share a reader, because
 * their layouts are alike. Idioms and values are passed to their own codecs, and the first failure
 * is returned at once.
 */
#include "engine/sql/stored/stored_fields.h"

#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

// Group and Split: revision 1 around an idiom.
RevisionResult<void> write_idioms(const auto& list, Sink& out) {
  // The list and every item carry their own revision. A GROUP BY of two idioms becomes 1, 2, 1,
  // first idiom, 1, second idiom.
  out.push_back(1);
  varint_write_u64(out, list.size());
  for (const auto& item : list) {
    out.push_back(1);
    QLR_TRY_VOID(Stored<Idiom>::write(item.value, out));
  }
  return {};
}

// Splits and Groups have identical bytes, so the caller must know which clause it expects; the
// type names passed in are the only difference between the two reads.
template <class Item>
RevisionResult<std::vector<Item>> read_idioms(Source& in, std::string_view list_type, std::string_view item_type) {
  QLR_TRY(read_revision(in, list_type, 1, 1));
  const size_t n = QLR_TRY(read_count(in, 3));
  std::vector<Item> list;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    QLR_TRY(read_revision(in, item_type, 1, 1));
    list.push_back(Item{QLR_TRY(Stored<Idiom>::read(in))});
  }
  return list;
}

// Suits clauses that are just a revision around one value, as Limit and Start write them.
RevisionResult<Value> read_wrapped_value(Source& in, std::string_view type) {
  QLR_TRY(read_revision(in, type, 1, 1));
  return Stored<Value>::read(in);
}

}  // namespace

RevisionResult<void> Stored<Field>::write(const Field& f, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(f.kind));
  // The All form ends here with no expression or alias tag, which is why read also returns as soon
  // as it sees variant 0.
  if (f.kind == Field::Kind::All) return {};
  QLR_TRY_VOID(Stored<Value>::write(f.expr, out));
  write_option_tag(out, f.alias.has_value());
  if (f.alias) return Stored<Idiom>::write(*f.alias, out);
  return {};
}

RevisionResult<Field> Stored<Field>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Field", 1, 1));
  if (QLR_TRY(read_variant(in, "Field", revision, 2)) == 0) return Field::all();
  Value expr = QLR_TRY(Stored<Value>::read(in));
  std::optional<Idiom> alias;
  if (QLR_TRY(read_option_tag(in))) alias = QLR_TRY(Stored<Idiom>::read(in));
  return Field::single(std::move(expr), std::move(alias));
}

RevisionResult<void> Stored<Fields>::write(const Fields& fs, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, fs.fields.size());
  for (const Field& f : fs.fields) QLR_TRY_VOID(Stored<Field>::write(f, out));
  // Written after the elements, so read can reach it only once all the fields are consumed.
  write_bool(out, fs.single);
  return {};
}

RevisionResult<Fields> Stored<Fields>::read(Source& in) {
  QLR_TRY(read_revision(in, "Fields", 1, 1));
  // The 2 matches the shortest Field record, the All form: one revision byte and one kind byte.
  const size_t n = QLR_TRY(read_count(in, 2));
  Fields fs;
  fs.fields.reserve(n);
  for (size_t i = 0; i < n; ++i) fs.fields.push_back(QLR_TRY(Stored<Field>::read(in)));
  fs.single = QLR_TRY(read_bool(in));
  return fs;
}

RevisionResult<void> Stored<Fetch>::write(const Fetch& f, Sink& out) {
  out.push_back(2);
  return Stored<Value>::write(f.value, out);
}

RevisionResult<Fetch> Stored<Fetch>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Fetch", 1, 2));
  // Both revisions begin the same way, but 2 holds any value where 1 holds a bare idiom, so the
  // revision must pick the codec before another byte is consumed.
  if (revision == 2) return Fetch{QLR_TRY(Stored<Value>::read(in))};
  Idiom path = QLR_TRY(Stored<Idiom>::read(in));
  // An old entry with an empty path becomes NONE rather than an idiom value without parts.
  if (path.parts.empty()) return Fetch{Value()};
  return Fetch{Value(std::move(path))};
}

// This is a free function because the list is a plain vector with no clause type of its own; the
// layout matches the other lists.
RevisionResult<void> write_fetchs(const std::vector<Fetch>& list, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, list.size());
  for (const Fetch& f : list) QLR_TRY_VOID(Stored<Fetch>::write(f, out));
  return {};
}

RevisionResult<std::vector<Fetch>> read_fetchs(Source& in) {
  QLR_TRY(read_revision(in, "Fetchs", 1, 1));
  const size_t n = QLR_TRY(read_count(in, 3));
  std::vector<Fetch> list;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) list.push_back(QLR_TRY(Stored<Fetch>::read(in)));
  return list;
}

RevisionResult<void> Stored<Order>::write(const Order& o, Sink& out) {
  out.push_back(1);
  QLR_TRY_VOID(Stored<Idiom>::write(o.value, out));
  // The three flags are untagged and look alike in the bytes. Swapping two of them in just one of
  // write and read would still read without error but give the flags each other's meaning.
  write_bool(out, o.collate);
  write_bool(out, o.numeric);
  write_bool(out, o.direction);
  return {};
}

RevisionResult<Order> Stored<Order>::read(Source& in) {
  QLR_TRY(read_revision(in, "Order", 1, 1));
  Order o;
  o.value = QLR_TRY(Stored<Idiom>::read(in));
  o.collate = QLR_TRY(read_bool(in));
  o.numeric = QLR_TRY(read_bool(in));
  o.direction = QLR_TRY(read_bool(in));
  return o;
}

// The item type does not reach the bytes; the helper needs only that each item has an idiom in
// value.
RevisionResult<void> Stored<Splits>::write(const Splits& s, Sink& out) { return write_idioms(s.list, out); }

RevisionResult<Splits> Stored<Splits>::read(Source& in) {
  return Splits{QLR_TRY(read_idioms<Split>(in, "Splits", "Split"))};
}

RevisionResult<void> Stored<Groups>::write(const Groups& g, Sink& out) { return write_idioms(g.list, out); }

RevisionResult<Groups> Stored<Groups>::read(Source& in) {
  return Groups{QLR_TRY(read_idioms<Group>(in, "Groups", "Group"))};
}

RevisionResult<void> Stored<Limit>::write(const Limit& l, Sink& out) {
  out.push_back(1);
  // The value is stored as an expression of any kind, not as an integer, so this codec does not
  // check that it is a number.
  return Stored<Value>::write(l.value, out);
}

RevisionResult<Limit> Stored<Limit>::read(Source& in) { return Limit{QLR_TRY(read_wrapped_value(in, "Limit"))}; }

RevisionResult<void> Stored<Start>::write(const Start& s, Sink& out) {
  out.push_back(1);
  return Stored<Value>::write(s.value, out);
}

RevisionResult<Start> Stored<Start>::read(Source& in) { return Start{QLR_TRY(read_wrapped_value(in, "Start"))}; }

}  // namespace qlr::engine::sql
