/*
 * Encodes the clause records that statements embed, in pairs of functions that write and read the
 * same fields in the same order. No length is stored around a clause, so a reader that took one
 * byte too many or too few would misread everything after it. Lists are a count followed by the
 * elements, and the count goes through read_count before any memory is reserved. Version and the
 * old ORDER BY list also accept layouts that are not written here.
 */
#include "engine/sql/stored/stored_clauses.h"

#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/stored/stored_expression.h"
#include "engine/sql/stored/stored_fields.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {

namespace {
// Limits handed to read_variant, which refuses an index at or above them before it is cast to the
// enum. Each is tied to the enumerator named, so a variant added at the end must be named here.
constexpr uint32_t kWithKinds = variants_through(With::Kind::Index);
constexpr uint32_t kDataKinds = variants_through(Data::Kind::UpdateExpression);
constexpr uint32_t kOutputKinds = variants_through(Output::Kind::Fields);
constexpr uint32_t kOrderingKinds = variants_through(Ordering::Kind::Order);
}  // namespace

RevisionResult<void> write_values(const std::vector<Value>& list, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, list.size());
  for (const Value& v : list) QLR_TRY_VOID(Stored<Value>::write(v, out));
  return {};
}

RevisionResult<std::vector<Value>> read_values(Source& in) {
  QLR_TRY(read_revision(in, "Values", 1, 1));
  // A value is taken to need at least two bytes, so with 9 bytes left a count of 5 is refused.
  const size_t n = QLR_TRY(read_count(in, 2));
  std::vector<Value> list;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) list.push_back(QLR_TRY(Stored<Value>::read(in)));
  return list;
}

RevisionResult<void> Stored<Timeout>::write(const Timeout& t, Sink& out) {
  out.push_back(1);
  return Stored<Duration>::write(t.value, out);
}

RevisionResult<Timeout> Stored<Timeout>::read(Source& in) {
  QLR_TRY(read_revision(in, "Timeout", 1, 1));
  return Timeout{QLR_TRY(Stored<Duration>::read(in))};
}

RevisionResult<void> Stored<Version>::write(const Version& v, Sink& out) {
  out.push_back(2);
  return Stored<Value>::write(v.value, out);
}

RevisionResult<Version> Stored<Version>::read(Source& in) {
  // The old payload has no Value record around it, so the revision decides which codec reads the
  // bytes. Such a version becomes revision 2 when it is written again.
  if (QLR_TRY(read_revision(in, "Version", 1, 2)) == 1) return Version{Value(QLR_TRY(Stored<Datetime>::read(in)))};
  return Version{QLR_TRY(Stored<Value>::read(in))};
}

RevisionResult<void> Stored<Explain>::write(const Explain& e, Sink& out) {
  out.push_back(1);
  write_bool(out, e.full);
  return {};
}

RevisionResult<Explain> Stored<Explain>::read(Source& in) {
  QLR_TRY(read_revision(in, "Explain", 1, 1));
  return Explain{QLR_TRY(read_bool(in))};
}

RevisionResult<void> Stored<With>::write(const With& w, Sink& out) {
  out.push_back(1);
  // A raw byte equals the varint that read_variant decodes only up to 250; a larger index would
  // need varint_write_u64. The other clauses that push their kind rely on the same range.
  out.push_back(static_cast<uint8_t>(w.kind));
  // Names held by a With of another kind are not written, and read leaves the list empty for it.
  if (w.kind == With::Kind::Index) {
    varint_write_u64(out, w.indexes.size());
    for (const std::string& name : w.indexes) write_text(out, name);
  }
  return {};
}

RevisionResult<With> Stored<With>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "With", 1, 1));
  With w;
  w.kind = static_cast<With::Kind>(QLR_TRY(read_variant(in, "With", revision, kWithKinds)));
  if (w.kind == With::Kind::Index) {
    const size_t n = QLR_TRY(read_count(in));
    w.indexes.reserve(n);
    for (size_t i = 0; i < n; ++i) w.indexes.push_back(QLR_TRY(read_text(in)));
  }
  return w;
}

// The kind picks the one member that is stored: assignments, paths, value or rows. Whatever the
// others hold is left out, and read does not fill them. EmptyExpression is complete after its two
// head bytes.
RevisionResult<void> Stored<Data>::write(const Data& d, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(d.kind));
  switch (d.kind) {
    case Data::Kind::EmptyExpression:
      return {};
    case Data::Kind::SetExpression:
    case Data::Kind::UpdateExpression:
      varint_write_u64(out, d.assignments.size());
      for (const Assignment& a : d.assignments) {
        QLR_TRY_VOID(Stored<Idiom>::write(a.path, out));
        QLR_TRY_VOID(Stored<Operator>::write(a.op, out));
        QLR_TRY_VOID(Stored<Value>::write(a.value, out));
      }
      return {};
    case Data::Kind::UnsetExpression:
      varint_write_u64(out, d.paths.size());
      for (const Idiom& p : d.paths) QLR_TRY_VOID(Stored<Idiom>::write(p, out));
      return {};
    case Data::Kind::PatchExpression:
    case Data::Kind::MergeExpression:
    case Data::Kind::ReplaceExpression:
    case Data::Kind::ContentExpression:
    case Data::Kind::SingleExpression:
      return Stored<Value>::write(d.value, out);
    case Data::Kind::ValuesExpression:
      varint_write_u64(out, d.rows.size());
      for (const Data::Row& row : d.rows) {
        // Each row has its own count, so rows may differ in length and an empty row is a single 0
        // byte.
        varint_write_u64(out, row.size());
        for (const auto& [path, value] : row) {
          QLR_TRY_VOID(Stored<Idiom>::write(path, out));
          QLR_TRY_VOID(Stored<Value>::write(value, out));
        }
      }
      return {};
  }
  return {};
}

RevisionResult<Data> Stored<Data>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Data", 1, 1));
  Data d;
  d.kind = static_cast<Data::Kind>(QLR_TRY(read_variant(in, "Data", revision, kDataKinds)));
  switch (d.kind) {
    case Data::Kind::EmptyExpression:
      break;
    case Data::Kind::SetExpression:
    case Data::Kind::UpdateExpression: {
      // Six bytes is the floor for an assignment, two each for path, operator and value, so 20
      // bytes left allow at most 3.
      const size_t n = QLR_TRY(read_count(in, 6));
      d.assignments.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        Idiom path = QLR_TRY(Stored<Idiom>::read(in));
        Operator op = QLR_TRY(Stored<Operator>::read(in));
        Value value = QLR_TRY(Stored<Value>::read(in));
        d.assignments.push_back(Assignment{std::move(path), std::move(op), std::move(value)});
      }
      break;
    }
    case Data::Kind::UnsetExpression: {
      const size_t n = QLR_TRY(read_count(in, 2));
      d.paths.reserve(n);
      for (size_t i = 0; i < n; ++i) d.paths.push_back(QLR_TRY(Stored<Idiom>::read(in)));
      break;
    }
    case Data::Kind::PatchExpression:
    case Data::Kind::MergeExpression:
    case Data::Kind::ReplaceExpression:
    case Data::Kind::ContentExpression:
    case Data::Kind::SingleExpression:
      d.value = QLR_TRY(Stored<Value>::read(in));
      break;
    case Data::Kind::ValuesExpression: {
      // A row can be as small as its count byte alone, so no larger minimum is passed here, unlike
      // for the pairs inside it.
      const size_t rows = QLR_TRY(read_count(in));
      d.rows.reserve(rows);
      for (size_t r = 0; r < rows; ++r) {
        const size_t n = QLR_TRY(read_count(in, 4));
        Data::Row row;
        row.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          // The path is read first into a local; as two arguments of emplace_back, path and value
          // could be read in either order.
          Idiom path = QLR_TRY(Stored<Idiom>::read(in));
          row.emplace_back(std::move(path), QLR_TRY(Stored<Value>::read(in)));
        }
        d.rows.push_back(std::move(row));
      }
      break;
    }
  }
  return d;
}

RevisionResult<void> write_output(const Output& o, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(o.kind));
  // Only this kind has a payload; the others are complete after two bytes, and any fields they
  // hold are not stored.
  if (o.kind == Output::Kind::Fields) return Stored<Fields>::write(o.fields, out);
  return {};
}

RevisionResult<Output> read_output(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Output", 1, 1));
  Output o;
  o.kind = static_cast<Output::Kind>(QLR_TRY(read_variant(in, "Output", revision, kOutputKinds)));
  if (o.kind == Output::Kind::Fields) o.fields = QLR_TRY(Stored<Fields>::read(in));
  return o;
}

RevisionResult<void> write_ordering(const Ordering& o, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(o.kind));
  if (o.kind == Ordering::Kind::Random) return {};
  // Revision of the nested OrderList, which read_ordering checks under that name. Random has
  // already returned, so it takes two bytes in all and its list is not stored.
  out.push_back(1);
  varint_write_u64(out, o.list.size());
  for (const Order& item : o.list) QLR_TRY_VOID(Stored<Order>::write(item, out));
  return {};
}

RevisionResult<Ordering> read_ordering(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Ordering", 1, 1));
  Ordering o;
  o.kind = static_cast<Ordering::Kind>(QLR_TRY(read_variant(in, "Ordering", revision, kOrderingKinds)));
  if (o.kind == Ordering::Kind::Random) return o;
  QLR_TRY(read_revision(in, "OrderList", 1, 1));
  const size_t n = QLR_TRY(read_count(in, 6));
  o.list.reserve(n);
  for (size_t i = 0; i < n; ++i) o.list.push_back(QLR_TRY(Stored<Order>::read(in)));
  return o;
}

RevisionResult<Ordering> read_old_orders(Source& in) {
  QLR_TRY(read_revision(in, "OldOrders", 1, 1));
  // Seven bytes is the floor for an old item: one for its revision, two for the idiom and four for
  // the flags.
  const size_t n = QLR_TRY(read_count(in, 7));
  Ordering o;
  o.list.reserve(n);
  bool random = false;
  for (size_t i = 0; i < n; ++i) {
    QLR_TRY(read_revision(in, "OldOrder", 1, 1));
    Order item;
    item.value = QLR_TRY(Stored<Idiom>::read(in));
    // Collected instead of acted on at once, because the remaining flags and items must still be
    // consumed for the source to end up just past this list.
    random |= QLR_TRY(read_bool(in));
    item.collate = QLR_TRY(read_bool(in));
    item.numeric = QLR_TRY(read_bool(in));
    item.direction = QLR_TRY(read_bool(in));
    o.list.push_back(std::move(item));
  }
  // One random item drops the whole list: random flags of 0, 1, 0 over three items give Random
  // with no items.
  if (random) return Ordering{Ordering::Kind::Random, {}};
  return o;
}

}  // namespace qlr::engine::sql
