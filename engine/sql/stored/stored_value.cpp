/*
 * Encodes and decodes values and the literal types nested in them. Stored<Value> is the hub: it
 * writes its revision and the index of the kind, then hands over to that kind's codec, and
 * containers such as arrays, objects and functions come back to it for their elements. Readers
 * must take fields in exactly the order the writers appended them, as the bytes hold no field
 * names. Enum positions are written as they are, which makes the order of those enums part of the
 * format. Failures travel up as RevisionResult, and Stored<Value>::write cuts off partial output.
 */
#include "engine/sql/stored/stored_value.h"

#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/stored/stored_block.h"
#include "engine/sql/stored/stored_cast.h"
#include "engine/sql/stored/stored_closure.h"
#include "engine/sql/stored/stored_expression.h"
#include "engine/sql/stored/stored_function.h"
#include "engine/sql/stored/stored_graph.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_statement.h"
#include "engine/sql/stored/stored_subquery.h"
#include "engine/sql/stored/stored_variants.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {

namespace {

// Accepts revision 1 alone and drops the number, since a record with a single layout has nothing
// to choose by it. The type name is passed on to read_revision.
RevisionResult<void> check_one(Source& in, std::string_view type) {
  QLR_TRY(read_revision(in, type, 1, 1));
  return {};
}

RevisionError unsupported(const Value& v) {
  return RevisionError::serialize("the stored form of " + std::string(v.kind_name()) + " values is not yet supported");
}

RevisionError unsupported_read(uint32_t index) {
  return RevisionError::deserialize("the stored form of value variant " + std::to_string(index) +
                                    " is not yet supported");
}

// A bound over T: tag, then the value unless unbounded.
template <class T>
RevisionResult<void> write_bound(Sink& out, BoundKind kind, const T& v) {
  // An unbounded side is the tag alone, and v is ignored whatever it holds. A bounded side adds a
  // complete Stored<T> record after the tag.
  out.push_back(static_cast<uint8_t>(kind));
  if (kind != BoundKind::Unbounded) QLR_TRY_VOID(Stored<T>::write(v, out));
  return {};
}

// Fills kind and v in place, so one template serves id ranges and value ranges. For an unbounded
// side v keeps what it held before, which for the callers here is the bound of a newly constructed
// range.
template <class T>
RevisionResult<void> read_bound(Source& in, BoundKind& kind, T& v) {
  kind = static_cast<BoundKind>(QLR_TRY(read_bound_tag(in)));
  if (kind == BoundKind::Unbounded) return {};
  // A bound's own failure reaches the caller only as the debug form of its
  // error, wrapped once more.
  auto bound = Stored<T>::read(in);
  if (!bound) return fail(RevisionError::deserialize(bound.error().debug()));
  v = std::move(*bound);
  return {};
}

void write_coord(Sink& out, const Coord& c) {
  write_f64(out, c.x);
  write_f64(out, c.y);
}

RevisionResult<Coord> read_coord(Source& in) {
  Coord c;
  c.x = QLR_TRY(read_f64(in));
  c.y = QLR_TRY(read_f64(in));
  return c;
}

void write_line(Sink& out, const LineString& l) {
  varint_write_u64(out, l.size());
  for (const auto& c : l) write_coord(out, c);
}

RevisionResult<LineString> read_line(Source& in) {
  // 16 is the stored size of one Coord, two 8-byte floats, given to read_count as the least an
  // element takes. A line of three points is its count followed by 48 bytes.
  const size_t n = QLR_TRY(read_count(in, 16));
  LineString l;
  l.reserve(n);
  for (size_t i = 0; i < n; ++i) l.push_back(QLR_TRY(read_coord(in)));
  return l;
}

// A polygon has no revision or tag of its own: the exterior line, a count, then that many interior
// lines. Without interiors the count is still written, as 0, because read_polygon needs it to know
// where the polygon ends.
void write_polygon(Sink& out, const Polygon& p) {
  write_line(out, p.exterior);
  varint_write_u64(out, p.interiors.size());
  for (const auto& l : p.interiors) write_line(out, l);
}

RevisionResult<Polygon> read_polygon(Source& in) {
  Polygon p;
  p.exterior = QLR_TRY(read_line(in));
  const size_t n = QLR_TRY(read_count(in));
  for (size_t i = 0; i < n; ++i) p.interiors.push_back(QLR_TRY(read_line(in)));
  return p;
}

}  // namespace

// Strand, Ident and Table records have the same bytes, revision 1 and the text. Nothing in them
// says which of the three they are, so the caller has to know which one is due and pick the
// matching reader.
void write_strand(Sink& out, std::string_view text) {
  out.push_back(1);
  write_text(out, text);
}

RevisionResult<std::string> read_strand(Source& in) {
  QLR_TRY_VOID(check_one(in, "Strand"));
  return read_text(in);
}

void write_ident(Sink& out, std::string_view name) {
  out.push_back(1);
  write_text(out, name);
}

RevisionResult<std::string> read_ident(Source& in) {
  QLR_TRY_VOID(check_one(in, "Ident"));
  return read_text(in);
}

void write_table(Sink& out, std::string_view name) {
  out.push_back(1);
  write_text(out, name);
}

RevisionResult<std::string> read_table(Source& in) {
  QLR_TRY_VOID(check_one(in, "Table"));
  return read_text(in);
}

// Two records, one inside the other: the Param revision and then a whole Ident. The text is
// therefore preceded by the bytes 1 and 1, and read_param checks both.
void write_param(Sink& out, std::string_view name) {
  out.push_back(1);
  write_ident(out, name);
}

RevisionResult<std::string> read_param(Source& in) {
  QLR_TRY_VOID(check_one(in, "Param"));
  return read_ident(in);
}

RevisionResult<void> Stored<Number>::write(const Number& n, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(n.kind()));
  switch (n.kind()) {
    case Number::Kind::Int:
      write_i64(out, n.as_i64());
      break;
    case Number::Kind::Float:
      write_f64(out, n.as_f64());
      break;
    case Number::Kind::Decimal:
      write_decimal(out, n.as_decimal());
      break;
  }
  return {};
}

RevisionResult<Number> Stored<Number>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Number"));
  switch (static_cast<Number::Kind>(QLR_TRY(read_variant(in, "Number", 1, kNumberKinds)))) {
    case Number::Kind::Int:
      return Number(static_cast<long long>(QLR_TRY(read_i64(in))));
    case Number::Kind::Float:
      return Number::stored_float(QLR_TRY(read_f64(in)));
    case Number::Kind::Decimal:
      break;
  }
  return Number(QLR_TRY(read_decimal(in)));
}

RevisionResult<void> Stored<Object>::write(const Object& o, Sink& out) {
  out.push_back(1);
  // Entries go out in the object's own iteration order, the keys as text without a revision. A
  // value that fails stops the loop and leaves the earlier entries in out, for an enclosing
  // Stored<Value>::write to cut off.
  varint_write_u64(out, o.size());
  for (const auto& [k, v] : o) {
    write_text(out, k);
    QLR_TRY_VOID(Stored<Value>::write(v, out));
  }
  return {};
}

RevisionResult<Object> Stored<Object>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Object"));
  // An entry takes at least 3 bytes: one for the length of an empty key and two for the smallest
  // value, its revision and kind index.
  const size_t n = QLR_TRY(read_count(in, 3));
  Object o;
  o.entries_mut().reserve(n);
  // Duplicates keep the value read last; the map restores key order.
  for (size_t i = 0; i < n; ++i) {
    std::string k = QLR_TRY(read_text(in));
    Value v = QLR_TRY(Stored<Value>::read(in));
    // Writers emit ascending keys, so appending is the common case; only
    // out-of-order or repeated keys pay for the sorted insert.
    auto& entries = o.entries_mut();
    // The test is strict, so a key equal to the last one also takes the insert path. With keys a,
    // c, b the first two are appended, and b, being less than c, is inserted between them.
    // Appending without the test would break the key order.
    if (entries.empty() || entries.back().first < k) {
      entries.emplace_back(std::move(k), std::move(v));
    } else {
      o.insert(std::move(k), std::move(v));
    }
  }
  return o;
}

RevisionResult<void> Stored<Array>::write(const Array& a, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, a.size());
  for (const auto& v : a) QLR_TRY_VOID(Stored<Value>::write(v, out));
  return {};
}

RevisionResult<Array> Stored<Array>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Array"));
  // A value is at least 2 bytes long, its revision and kind index; None and Null are exactly that.
  const size_t n = QLR_TRY(read_count(in, 2));
  Array a;
  a.reserve(n);
  for (size_t i = 0; i < n; ++i) a.push_back(QLR_TRY(Stored<Value>::read(in)));
  return a;
}

RevisionResult<void> Stored<Bytes>::write(const Bytes& b, Sink& out) {
  out.push_back(1);
  write_byte_string(out, b.data(), b.size());
  return {};
}

RevisionResult<Bytes> Stored<Bytes>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Bytes"));
  return read_byte_string(in);
}

RevisionResult<void> Stored<Uuid>::write(const Uuid& u, Sink& out) {
  out.push_back(1);
  write_uuid_bytes(out, u.bytes());
  return {};
}

RevisionResult<Uuid> Stored<Uuid>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Uuid"));
  // Exactly 16 bytes are taken with no length in front, because a uuid has a fixed size. The view
  // is copied into raw, which must be just as long, since std::copy does not check the end of its
  // target.
  std::string_view b = QLR_TRY(in.take(16));
  Uuid::Bytes raw{};
  std::copy(b.begin(), b.end(), raw.begin());
  return Uuid(raw);
}

RevisionResult<void> Stored<Id>::write(const Id& id, Sink& out) {
  out.push_back(2);
  out.push_back(static_cast<uint8_t>(id.kind()));
  switch (id.kind()) {
    case Id::Kind::Number:
      write_i64(out, id.as_number());
      return {};
    case Id::Kind::String:
      write_text(out, id.as_string());
      return {};
    case Id::Kind::Uuid:
      return Stored<Uuid>::write(id.as_uuid(), out);
    case Id::Kind::Array:
      return Stored<Array>::write(id.as_array(), out);
    case Id::Kind::Object:
      return Stored<Object>::write(id.as_object(), out);
    case Id::Kind::Generate:
      // Gen counts as a record too, so its revision 1 goes before the generator's index; read
      // checks it under that name.
      out.push_back(1);
      out.push_back(static_cast<uint8_t>(id.as_gen()));
      return {};
    case Id::Kind::Range:
      return Stored<IdRange>::write(id.as_range(), out);
  }
  return {};
}

RevisionResult<Id> Stored<Id>::read(Source& in) {
  const uint16_t rev = QLR_TRY(read_revision(in, "Id", 1, 2));
  // Revision 1 allows one index fewer, so after the shift below the highest possible index is
  // kIdKinds - 1 and still names a kind. In a revision 1 record, an index equal to Uuid's place
  // stands for the kind that follows Uuid.
  uint32_t index = QLR_TRY(read_variant(in, "Id", rev, rev == 2 ? kIdKinds : kIdKinds - 1));
  // Revision 1 had no Uuid variant: its later variants sit one lower.
  if (rev == 1 && index >= static_cast<uint32_t>(Id::Kind::Uuid)) ++index;
  switch (static_cast<Id::Kind>(index)) {
    case Id::Kind::Number:
      return Id(QLR_TRY(read_i64(in)));
    case Id::Kind::String:
      return Id::string(QLR_TRY(read_text(in)));
    case Id::Kind::Uuid:
      return Id(QLR_TRY(Stored<Uuid>::read(in)));
    case Id::Kind::Array:
      return Id(QLR_TRY(Stored<Array>::read(in)));
    case Id::Kind::Object:
      return Id(QLR_TRY(Stored<Object>::read(in)));
    case Id::Kind::Generate: {
      QLR_TRY_VOID(check_one(in, "Gen"));
      return Id(static_cast<Gen>(QLR_TRY(read_variant(in, "Gen", 1, kGenKinds))));
    }
    case Id::Kind::Range:
      return Id(QLR_TRY(Stored<IdRange>::read(in)));
  }
  return Id();
}

RevisionResult<void> Stored<IdRange>::write(const IdRange& r, Sink& out) {
  // The begin bound goes first, and either side has its own tag, so one can be unbounded without
  // the other. With both unbounded the record is three bytes: the revision and two tags.
  out.push_back(1);
  QLR_TRY_VOID(write_bound(out, r.beg_kind, r.beg));
  return write_bound(out, r.end_kind, r.end);
}

RevisionResult<IdRange> Stored<IdRange>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "IdRange"));
  IdRange r;
  QLR_TRY_VOID(read_bound(in, r.beg_kind, r.beg));
  QLR_TRY_VOID(read_bound(in, r.end_kind, r.end));
  return r;
}

RevisionResult<void> Stored<Thing>::write(const Thing& t, Sink& out) {
  out.push_back(1);
  // The table name is plain text here, without the revision byte that write_table would add. Using
  // write_table instead would shift the text by a byte, and read would take the revision for part
  // of it.
  write_text(out, t.tb);
  return Stored<Id>::write(t.id, out);
}

RevisionResult<Thing> Stored<Thing>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Thing"));
  Thing t;
  t.tb = QLR_TRY(read_text(in));
  t.id = QLR_TRY(Stored<Id>::read(in));
  return t;
}

RevisionResult<void> Stored<Duration>::write(const Duration& d, Sink& out) {
  out.push_back(1);
  write_time_span(out, d);
  return {};
}

RevisionResult<Duration> Stored<Duration>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Duration"));
  return read_time_span(in);
}

RevisionResult<void> Stored<Datetime>::write(const Datetime& d, Sink& out) {
  out.push_back(1);
  write_utc_instant(out, d);
  return {};
}

RevisionResult<Datetime> Stored<Datetime>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Datetime"));
  return read_utc_instant(in);
}

RevisionResult<void> Stored<Geometry>::write(const Geometry& g, Sink& out) {
  using K = Geometry::Kind;
  out.push_back(1);
  // The kind byte decides which field of g is written, and the other fields are ignored. Lines and
  // polygons follow as bare coordinates and counts, while the members of a Collection are whole
  // Geometry records.
  out.push_back(static_cast<uint8_t>(g.kind));
  switch (g.kind) {
    case K::Point:
      write_coord(out, g.point);
      break;
    case K::Line:
    case K::MultiPoint:
      write_line(out, g.points);
      break;
    case K::Polygon:
      write_polygon(out, g.polygon);
      break;
    case K::MultiLine:
      varint_write_u64(out, g.lines.size());
      for (const auto& l : g.lines) write_line(out, l);
      break;
    case K::MultiPolygon:
      varint_write_u64(out, g.polygons.size());
      for (const auto& p : g.polygons) write_polygon(out, p);
      break;
    case K::Collection:
      varint_write_u64(out, g.members.size());
      // Calls this same function, so a member has its own revision and kind. A point inside a
      // collection takes 18 bytes: 2 for those and 16 for the coordinate.
      for (const auto& m : g.members) QLR_TRY_VOID(write(m, out));
      break;
  }
  return {};
}

RevisionResult<Geometry> Stored<Geometry>::read(Source& in) {
  using K = Geometry::Kind;
  QLR_TRY_VOID(check_one(in, "Geometry"));
  Geometry g;
  g.kind = static_cast<K>(QLR_TRY(read_variant(in, "Geometry", 1, kGeometryKinds)));
  switch (g.kind) {
    case K::Point:
      g.point = QLR_TRY(read_coord(in));
      break;
    case K::Line:
    case K::MultiPoint:
      g.points = QLR_TRY(read_line(in));
      break;
    case K::Polygon:
      g.polygon = QLR_TRY(read_polygon(in));
      break;
    case K::MultiLine: {
      const size_t n = QLR_TRY(read_count(in));
      for (size_t i = 0; i < n; ++i) g.lines.push_back(QLR_TRY(read_line(in)));
      break;
    }
    case K::MultiPolygon: {
      const size_t n = QLR_TRY(read_count(in, 2));
      for (size_t i = 0; i < n; ++i) g.polygons.push_back(QLR_TRY(read_polygon(in)));
      break;
    }
    case K::Collection: {
      const size_t n = QLR_TRY(read_count(in, 2));
      for (size_t i = 0; i < n; ++i) g.members.push_back(QLR_TRY(read(in)));
      break;
    }
  }
  return g;
}

RevisionResult<void> Stored<Constant>::write(const Constant& c, Sink& out) {
  out.push_back(1);
  // What is stored is the position in the enum, so inserting or moving a constant would change the
  // meaning of existing records, while appending one would not.
  out.push_back(static_cast<uint8_t>(c));
  return {};
}

RevisionResult<Constant> Stored<Constant>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Constant"));
  return static_cast<Constant>(QLR_TRY(read_variant(in, "Constant", 1, kConstantCount)));
}

RevisionResult<void> Stored<Range>::write(const Range& r, Sink& out) {
  out.push_back(1);
  QLR_TRY_VOID(write_bound(out, r.beg_kind, r.beg));
  return write_bound(out, r.end_kind, r.end);
}

RevisionResult<Range> Stored<Range>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Range"));
  Range r;
  // The begin bound has to be consumed in full before the end bound can be found, because nothing
  // in the record gives the length of either.
  QLR_TRY_VOID(read_bound(in, r.beg_kind, r.beg));
  QLR_TRY_VOID(read_bound(in, r.end_kind, r.end));
  return r;
}

RevisionResult<void> Stored<Regex>::write(const Regex& r, Sink& out) {
  out.push_back(1);
  write_text(out, r.source);
  return {};
}

RevisionResult<Regex> Stored<Regex>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Regex"));
  std::string pattern = QLR_TRY(read_text(in));
  // Only the source text is stored, so the regex is built anew here. A pattern that from_source
  // rejects fails the read of the value around it as well.
  auto re = Regex::from_source(pattern);
  if (!re) return fail(RevisionError::deserialize("invalid regex"));
  return std::move(*re);
}

RevisionResult<void> Stored<Mock>::write(const Mock& m, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(m.kind));
  write_text(out, m.table);
  varint_write_u64(out, m.from);
  // The upper number is written for a Range mock alone. In the other case read does not look for
  // it, and an extra number would be taken for the start of the next field.
  if (m.kind == Mock::Kind::Range) varint_write_u64(out, m.to);
  return {};
}

RevisionResult<Mock> Stored<Mock>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Mock"));
  Mock m;
  m.kind = static_cast<Mock::Kind>(QLR_TRY(read_variant(in, "Mock", 1, kMockKinds)));
  m.table = QLR_TRY(read_text(in));
  m.from = QLR_TRY(varint_read_u64(in));
  if (m.kind == Mock::Kind::Range) m.to = QLR_TRY(varint_read_u64(in));
  return m;
}

namespace {

// A bare list is a count and the values, with no revision in front, unlike Stored<Array>. Using
// one form in place of the other would put writer and reader one byte apart.
RevisionResult<void> write_values(Sink& out, const std::vector<Value>& values) {
  varint_write_u64(out, values.size());
  for (const auto& v : values) QLR_TRY_VOID(Stored<Value>::write(v, out));
  return {};
}

RevisionResult<std::vector<Value>> read_bare_values(Source& in) {
  const size_t n = QLR_TRY(read_count(in, 2));
  std::vector<Value> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(QLR_TRY(Stored<Value>::read(in)));
  return out;
}

}  // namespace

RevisionResult<void> Stored<Function>::write(const Function& f, Sink& out) {
  out.push_back(2);
  out.push_back(static_cast<uint8_t>(f.kind));
  // The kind chooses what stands before the arguments: a name for Normal and Custom, a revision
  // and a name for Script, the callee as a full value for Anonymous. The arguments then have the
  // same form in all four cases.
  switch (f.kind) {
    case Function::Kind::Normal:
    case Function::Kind::Custom:
      write_text(out, f.name);
      break;
    case Function::Kind::Script:
      out.push_back(1);  // the Script record's revision
      write_text(out, f.name);
      break;
    case Function::Kind::Anonymous:
      QLR_TRY_VOID(Stored<Value>::write(f.callee, out));
      break;
  }
  QLR_TRY_VOID(write_values(out, f.args));
  // The flag goes last and only for anonymous calls. The other kinds end at their arguments, and
  // read expects nothing after them.
  if (f.kind == Function::Kind::Anonymous) write_bool(out, f.computed);
  return {};
}

RevisionResult<Function> Stored<Function>::read(Source& in) {
  const uint16_t rev = QLR_TRY(read_revision(in, "Function", 1, 2));
  Function f;
  f.kind = static_cast<Function::Kind>(
      QLR_TRY(read_variant(in, "Function", rev, variants_through(Function::Kind::Anonymous))));
  switch (f.kind) {
    case Function::Kind::Normal:
    case Function::Kind::Custom:
      f.name = QLR_TRY(read_text(in));
      break;
    case Function::Kind::Script:
      QLR_TRY_VOID(check_one(in, "Script"));
      f.name = QLR_TRY(read_text(in));
      break;
    case Function::Kind::Anonymous:
      f.callee = QLR_TRY(Stored<Value>::read(in));
      break;
  }
  f.args = QLR_TRY(read_bare_values(in));
  // Revision 1 had no flag after an anonymous call's arguments.
  // Revision 1 had no flag: its arguments were never precomputed.
  if (f.kind == Function::Kind::Anonymous && rev == 2) f.computed = QLR_TRY(read_bool(in));
  return f;
}

RevisionResult<void> Stored<Model>::write(const Model& m, Sink& out) {
  out.push_back(1);
  // Name and version are two plain texts in a row. Swapped on one side only, they would still read
  // without an error and give a wrong model, so the order must match read.
  write_text(out, m.name);
  write_text(out, m.version);
  return write_values(out, m.args);
}

RevisionResult<Model> Stored<Model>::read(Source& in) {
  QLR_TRY_VOID(check_one(in, "Model"));
  Model m;
  m.name = QLR_TRY(read_text(in));
  m.version = QLR_TRY(read_text(in));
  m.args = QLR_TRY(read_bare_values(in));
  return m;
}

namespace {

// Appends the revision, the kind index and the payload. It may return an error with part of a
// payload already in out, which Stored<Value>::write then removes; callers should therefore go
// through that function and not come here directly.
RevisionResult<void> write_value_body(const Value& v, Sink& out) {
  out.push_back(2);
  const size_t start = out.size();
  out.push_back(static_cast<uint8_t>(v.index()));
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
      return {};
    case ValueKind::Bool:
      write_bool(out, v.as_bool());
      return {};
    case ValueKind::Number:
      return Stored<Number>::write(v.as_number(), out);
    case ValueKind::Strand:
      write_strand(out, v.as_text());
      return {};
    case ValueKind::Duration:
      return Stored<Duration>::write(v.as_duration(), out);
    case ValueKind::Datetime:
      return Stored<Datetime>::write(v.as_datetime(), out);
    case ValueKind::Uuid:
      return Stored<Uuid>::write(v.as_uuid(), out);
    case ValueKind::Array:
      return Stored<Array>::write(v.as_array(), out);
    case ValueKind::Object:
      return Stored<Object>::write(v.as_object(), out);
    case ValueKind::Geometry:
      return Stored<Geometry>::write(v.as_geometry(), out);
    case ValueKind::Bytes:
      return Stored<Bytes>::write(v.as_bytes(), out);
    case ValueKind::Thing:
      return Stored<Thing>::write(v.as_thing(), out);
    case ValueKind::Param:
      write_param(out, v.as_text());
      return {};
    case ValueKind::Table:
      write_table(out, v.as_text());
      return {};
    case ValueKind::Mock:
      return Stored<Mock>::write(v.as_mock(), out);
    case ValueKind::Regex:
      return Stored<Regex>::write(v.as_regex(), out);
    case ValueKind::Range:
      return Stored<Range>::write(v.as_range(), out);
    case ValueKind::Constant:
      return Stored<Constant>::write(v.as_constant(), out);
    case ValueKind::Function:
      return Stored<Function>::write(v.as_function(), out);
    case ValueKind::Model:
      return Stored<Model>::write(v.as_model(), out);
    case ValueKind::Idiom:
      return Stored<Idiom>::write(v.as_idiom(), out);
    case ValueKind::Cast:
      return Stored<Cast>::write(v.as_cast(), out);
    case ValueKind::Block:
      return Stored<Block>::write(v.as_block(), out);
    case ValueKind::Edges:
      return Stored<Edges>::write(v.as_edges(), out);
    case ValueKind::Future:
      return Stored<Future>::write(v.as_future(), out);
    case ValueKind::Subquery:
      return Stored<Subquery>::write(v.as_subquery(), out);
    case ValueKind::Expression:
      return Stored<Expression>::write(v.as_expression(), out);
    case ValueKind::Closure:
      return Stored<Closure>::write(v.as_closure(), out);
    case ValueKind::Refs:
      return Stored<Refs>::write(v.as_refs(), out);
    // The Query record is framed in place: its revision byte is written here, and
    // Stored<Value>::read checks it before calling read_statements.
    case ValueKind::Query:
      out.push_back(1);
      return write_statements(v.as_query().statements, out);
    default:
      // start was taken after the revision byte, so start - 1 is the size on entry. If out held 10
      // bytes, the revision makes it 11, start is 11, the index makes it 12, and this brings it
      // back to 10.
      out.resize(start - 1);
      return fail(unsupported(v));
  }
}

}  // namespace

// A payload that cannot be written leaves nothing of its value behind.
RevisionResult<void> Stored<Value>::write(const Value& v, Sink& out) {
  const size_t start = out.size();
  auto written = write_value_body(v, out);
  // With nested values this works in steps. If the third element of an array fails, its own call
  // cuts out back to the start of that element, and the array's call then cuts back to before the
  // array, so what the caller had in out earlier is intact.
  if (!written) out.resize(start);
  return written;
}

RevisionResult<Value> Stored<Value>::read(Source& in) {
  QLR_DEEPER_ON_FRESH_STACK(read(in));
  // Pairs enter with leave on every way out, including the early returns hidden in QLR_TRY. The
  // guard exists before enter is called, so leave also runs when enter refuses; enter must have
  // counted the level by then.
  struct DepthGuard {
    Source& source;
    ~DepthGuard() { source.leave(); }
  } guard{in};
  if (!in.enter()) return fail(RevisionError::deserialize("value nested too deeply"));
  const uint16_t rev = QLR_TRY(read_revision(in, "Value", 1, 2));
  // Revisions 1 and 2 accept the same indexes; at this level they differ in the payload of Range
  // alone.
  const uint32_t index = QLR_TRY(read_variant(in, "Value", rev, kValueKindCount));
  switch (static_cast<ValueKind>(index)) {
    case ValueKind::None:
      return Value();
    case ValueKind::Null:
      return Value::null();
    case ValueKind::Bool:
      return Value(QLR_TRY(read_bool(in)));
    case ValueKind::Number:
      return Value(QLR_TRY(Stored<Number>::read(in)));
    case ValueKind::Strand:
      // Strand, Param and Table are all std::string once read, so named factories set the kind,
      // which the type of the argument could not tell.
      return Value::strand(QLR_TRY(read_strand(in)));
    case ValueKind::Duration:
      return Value(QLR_TRY(Stored<Duration>::read(in)));
    case ValueKind::Datetime:
      return Value(QLR_TRY(Stored<Datetime>::read(in)));
    case ValueKind::Uuid:
      return Value(QLR_TRY(Stored<Uuid>::read(in)));
    case ValueKind::Array:
      return Value(QLR_TRY(Stored<Array>::read(in)));
    case ValueKind::Object:
      return Value(QLR_TRY(Stored<Object>::read(in)));
    case ValueKind::Geometry:
      return Value(QLR_TRY(Stored<Geometry>::read(in)));
    case ValueKind::Bytes:
      return Value::bytes(QLR_TRY(Stored<Bytes>::read(in)));
    case ValueKind::Thing:
      return Value(QLR_TRY(Stored<Thing>::read(in)));
    case ValueKind::Param:
      return Value::param(QLR_TRY(read_param(in)));
    case ValueKind::Table:
      return Value::table(QLR_TRY(read_table(in)));
    case ValueKind::Mock:
      return Value(QLR_TRY(Stored<Mock>::read(in)));
    case ValueKind::Regex:
      return Value(QLR_TRY(Stored<Regex>::read(in)));
    case ValueKind::Range: {
      if (rev == 2) return Value(QLR_TRY(Stored<Range>::read(in)));
      // Revision 1 stored an id range of one table here; it comes back as a
      // record id whose id is that range.
      QLR_TRY_VOID(check_one(in, "OldRange"));
      // For table person with bounds 1 and 5 the result is a Thing with tb person and the id range
      // 1 to 5. Written again, it is stored under the Thing index, no longer under Range.
      Thing t;
      t.tb = QLR_TRY(read_text(in));
      IdRange r;
      // The bounds follow the table name directly, with no IdRange revision between them.
      // Stored<IdRange>::read would take the first bound's tag for a revision, so the bounds are
      // read one by one.
      QLR_TRY_VOID(read_bound(in, r.beg_kind, r.beg));
      QLR_TRY_VOID(read_bound(in, r.end_kind, r.end));
      t.id = Id(std::move(r));
      return Value(std::move(t));
    }
    case ValueKind::Constant:
      return Value(QLR_TRY(Stored<Constant>::read(in)));
    case ValueKind::Function:
      return Value(QLR_TRY(Stored<Function>::read(in)));
    case ValueKind::Model:
      return Value(QLR_TRY(Stored<Model>::read(in)));
    case ValueKind::Idiom:
      return Value(QLR_TRY(Stored<Idiom>::read(in)));
    case ValueKind::Cast:
      return Value(QLR_TRY(Stored<Cast>::read(in)));
    case ValueKind::Block:
      return Value(QLR_TRY(Stored<Block>::read(in)));
    case ValueKind::Edges:
      return Value(QLR_TRY(Stored<Edges>::read(in)));
    case ValueKind::Future:
      return Value(QLR_TRY(Stored<Future>::read(in)));
    case ValueKind::Subquery:
      return Value(QLR_TRY(Stored<Subquery>::read(in)));
    case ValueKind::Expression:
      return Value(QLR_TRY(Stored<Expression>::read(in)));
    case ValueKind::Closure:
      return Value(QLR_TRY(Stored<Closure>::read(in)));
    case ValueKind::Refs:
      return Value(QLR_TRY(Stored<Refs>::read(in)));
    case ValueKind::Query:
      QLR_TRY_VOID(check_one(in, "Query"));
      return Value(Query{QLR_TRY(read_statements(in))});
    default:
      // Reached for an index within range whose kind has no arm above. The payload cannot be
      // skipped, as its length is not recorded, so the error also ends the read of the value
      // around it.
      return fail(unsupported_read(index));
  }
}

}  // namespace qlr::engine::sql
