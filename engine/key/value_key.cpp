/*
 * Turns values into key bytes and back by walking the value tree. encode_value writes the kind's
 * variant index and passes the payload to a helper; decode_value reads the index and calls the
 * matching reader. The bytes hold no field names, so both sides must handle the same parts in the
 * same order, and a change to one needs the same change in the other. Ids, ranges, arrays and
 * objects call back into these functions for what they contain. skip_value steps over a value
 * without returning it, and vectors have a form of their own whose length the caller supplies.
 */
#include "engine/key/value_key.h"

#include <cstring>

#include "engine/err/engine_error.h"
#include "engine/key/clause_keys.h"
#include "engine/key/value_key_syntax.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/stored/stored_variants.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "platform/time.h"

namespace qlr::engine::key {

using sql::Value;
using sql::ValueKind;

namespace {

constexpr std::string_view kBoundExpected = "`Unbounded`, `Included` or `Excluded`";

// Writes key text and value for each entry, then the list end, so an empty object is the
// terminator alone. Only the key is wrapped in the element check: the reader looks for the
// terminator where a key would start, so an entry must not begin with that byte, while the value
// behind the key is never tested for it.
EncodeResult<void> encode_object(Encoder& e, const sql::Object& o) {
  // Entries are kept in ascending byte order of their keys.
  for (const auto& [k, v] : o) {
    const size_t start = e.begin_element();
    QLR_TRY_VOID(e.str(k));
    QLR_TRY_VOID(e.end_element(start));
    QLR_TRY_VOID(encode_value(e, v));
  }
  e.seq_end();
  return {};
}

DecodeResult<sql::Object> decode_object(Reader& r) {
  sql::Object o;
  while (!QLR_TRY(r.at_seq_end())) {
    std::string_view k = QLR_TRY(r.str());
    Value v = QLR_TRY(decode_value(r));
    o.insert(std::string(k), std::move(v));
  }
  return o;
}


// Two floats with no terminator, as their number is fixed. Nothing here can fail; the result type
// only matches the other encoders, which is why encode_line can call value() on it.
EncodeResult<void> encode_coord(Encoder& e, const sql::Coord& c) {
  e.f64(c.x);
  e.f64(c.y);
  return {};
}

EncodeResult<void> encode_line(Encoder& e, const sql::LineString& l) {
  for (const auto& c : l) {
    // A point starts with float data, not with a variant index, so its first byte may equal the
    // terminator. The element check covers that case, and its failure ends the whole line.
    const size_t start = e.begin_element();
    encode_coord(e, c).value();
    QLR_TRY_VOID(e.end_element(start));
  }
  e.seq_end();
  return {};
}

// The exterior ring ends with its own terminator, then come the inner rings, each ended likewise,
// then the polygon's terminator. A polygon without inner rings therefore ends in two terminators.
// An empty inner ring would be a terminator alone, which the reader would take for the end of the
// polygon, hence the element check around each ring.
EncodeResult<void> encode_polygon(Encoder& e, const sql::Polygon& p) {
  QLR_TRY_VOID(encode_line(e, p.exterior));
  for (const auto& ring : p.interiors) {
    const size_t start = e.begin_element();
    QLR_TRY_VOID(encode_line(e, ring));
    QLR_TRY_VOID(e.end_element(start));
  }
  e.seq_end();
  return {};
}

EncodeResult<void> encode_geometry(Encoder& e, const sql::Geometry& g) {
  using K = sql::Geometry::Kind;
  e.variant(static_cast<uint32_t>(g.kind));
  switch (g.kind) {
    case K::Point:
      return encode_coord(e, g.point);
    // Both kinds keep their coordinates in points and share one payload form; only the variant
    // index tells them apart.
    case K::Line:
    case K::MultiPoint:
      return encode_line(e, g.points);
    case K::Polygon:
      return encode_polygon(e, g.polygon);
    case K::MultiLine:
      for (const auto& l : g.lines) {
        const size_t start = e.begin_element();
        QLR_TRY_VOID(encode_line(e, l));
        QLR_TRY_VOID(e.end_element(start));
      }
      break;
    case K::MultiPolygon:
      for (const auto& p : g.polygons) {
        const size_t start = e.begin_element();
        QLR_TRY_VOID(encode_polygon(e, p));
        QLR_TRY_VOID(e.end_element(start));
      }
      break;
    case K::Collection:
      // Members need no element check, because each begins with its own variant index, whose first
      // byte is 0x00 for these small numbers.
      for (const auto& m : g.members) QLR_TRY_VOID(encode_geometry(e, m));
      break;
  }
  // Reached by the three list kinds, which break out of the switch. Points, lines and polygons
  // have already returned with their payload complete, and one more terminator after them would
  // shift everything read later.
  e.seq_end();
  return {};
}

DecodeResult<sql::Coord> decode_coord(Reader& r) {
  sql::Coord c;
  c.x = QLR_TRY(r.f64());
  c.y = QLR_TRY(r.f64());
  return c;
}

DecodeResult<sql::LineString> decode_line(Reader& r) {
  sql::LineString l;
  while (!QLR_TRY(r.at_seq_end())) l.push_back(QLR_TRY(decode_coord(r)));
  return l;
}

DecodeResult<sql::Polygon> decode_polygon(Reader& r) {
  sql::Polygon p;
  // decode_line also takes the exterior's terminator, so the loop below starts at the first inner
  // ring or at the polygon's own end.
  p.exterior = QLR_TRY(decode_line(r));
  while (!QLR_TRY(r.at_seq_end())) p.interiors.push_back(QLR_TRY(decode_line(r)));
  return p;
}

DecodeResult<sql::Geometry> decode_geometry(Reader& r) {
  using K = sql::Geometry::Kind;
  // The cast relies on the variant check having turned away an index of kGeometryKinds or more.
  const auto kind = static_cast<K>(QLR_TRY(r.variant(sql::kGeometryKinds)));
  sql::Geometry g;
  g.kind = kind;
  switch (kind) {
    case K::Point:
      g.point = QLR_TRY(decode_coord(r));
      break;
    case K::Line:
    case K::MultiPoint:
      g.points = QLR_TRY(decode_line(r));
      break;
    case K::Polygon:
      g.polygon = QLR_TRY(decode_polygon(r));
      break;
    case K::MultiLine:
      while (!QLR_TRY(r.at_seq_end())) g.lines.push_back(QLR_TRY(decode_line(r)));
      break;
    case K::MultiPolygon:
      while (!QLR_TRY(r.at_seq_end())) g.polygons.push_back(QLR_TRY(decode_polygon(r)));
      break;
    case K::Collection:
      while (!QLR_TRY(r.at_seq_end())) g.members.push_back(QLR_TRY(decode_geometry(r)));
      break;
  }
  return g;
}

// Writes the bound's variant, and its value only when there is one, so an open end is just the
// four bytes of the index. The value encoder is passed in, which lets id ranges and value ranges
// share this code.
template <class T, class Enc>
EncodeResult<void> encode_bound(Encoder& e, sql::BoundKind kind, const T& v, Enc enc) {
  e.variant(static_cast<uint32_t>(kind));
  if (kind != sql::BoundKind::Unbounded) QLR_TRY_VOID(enc(e, v));
  return {};
}

template <class T, class Dec>
DecodeResult<void> decode_bound(Reader& r, sql::BoundKind& kind, T& v, Dec dec) {
  kind = static_cast<sql::BoundKind>(QLR_TRY(r.variant(sql::kBoundKinds, kBoundExpected)));
  // An unbounded end has no value bytes, so nothing is read and v keeps what the caller's new
  // range object held.
  if (kind != sql::BoundKind::Unbounded) v = QLR_TRY(dec(r));
  return {};
}

// Copies the text, because r.str() returns a view and the decoded value has to own its string.
DecodeResult<std::string> owned_str(Reader& r) { return std::string(QLR_TRY(r.str())); }

}  // namespace

DecodeResult<sql::Duration> decode_duration(Reader& r) {
  const uint64_t secs = QLR_TRY(r.u64());
  const uint32_t nanos = QLR_TRY(r.u32());
  auto d = sql::Duration::from_parts(secs, nanos);
  // from_parts gives nothing for seconds and nanoseconds that do not fit a Duration; that becomes
  // a decode error.
  if (!d) return fail(DecodeError::msg("overflow deserializing Duration"));
  return *d;
}

void encode_uuid(Encoder& e, const sql::Uuid& u) { e.bytes(u.bytes().data(), u.bytes().size()); }

DecodeResult<sql::Uuid> decode_uuid(Reader& r) {
  std::string_view b = QLR_TRY(r.bytes());
  // UUIDs are written as a byte string, not as 16 bare bytes, so the length comes from the input
  // and must be checked before the copy.
  if (b.size() != 16)
    return fail(
        DecodeError::msg("UUID parsing failed: invalid length: expected 16 bytes, found " + std::to_string(b.size())));
  platform::Uuid::Bytes raw{};
  std::memcpy(raw.data(), b.data(), 16);
  return sql::Uuid(raw);
}

// Task leases use this text as well as Datetime values, and both read it back through
// parse_datetime_text. A change of format here affects both kinds of stored data.
std::string datetime_key_text(const sql::Datetime& d) { return platform::format_rfc3339(d.time()); }

DecodeResult<sql::Datetime> parse_datetime_text(std::string_view text) {
  auto d = sql::Datetime::from_rfc3339(text);
  if (!d) return fail(DecodeError::msg(std::move(d).error()));
  return *d;
}

// serialize_key writes straight into the encoder's buffer. It has to produce what decode_number
// reads: the number's variant index, then an i64, an f64 or the decimal's text.
void encode_number(Encoder& e, const sql::Number& n) { n.serialize_key(e.out()); }

DecodeResult<sql::Number> decode_number(Reader& r) {
  switch (static_cast<sql::Number::Kind>(QLR_TRY(r.variant(sql::kNumberKinds)))) {
    case sql::Number::Kind::Int:
      return sql::Number(static_cast<long long>(QLR_TRY(r.i64())));
    case sql::Number::Kind::Float:
      return sql::Number::stored_float(QLR_TRY(r.f64()));
    case sql::Number::Kind::Decimal:
      break;
  }
  // Only decimals get here. Plain notation is tried first and scientific notation if that fails;
  // text that neither parser takes is quoted in the error.
  std::string_view text = QLR_TRY(r.str());
  auto d = sql::Decimal::parse_plain(text);
  if (!d) d = sql::Decimal::parse_scientific(text);
  if (!d)
    return fail(DecodeError::msg("invalid value: string " + debug_quote(text) +
                                 ", expected a Decimal type representing a fixed-point number"));
  return sql::Number(*d);
}

// Writes the id's variant index and its payload. An id may be an array or object of values, or a
// range whose bounds are ids again, so this function and encode_id_range call each other.
EncodeResult<void> encode_id(Encoder& e, const sql::Id& id) {
  using K = sql::Id::Kind;
  e.variant(static_cast<uint32_t>(id.kind()));
  switch (id.kind()) {
    case K::Number:
      e.i64(id.as_number());
      return {};
    case K::String:
      return e.str(id.as_string());
    case K::Uuid:
      encode_uuid(e, id.as_uuid());
      return {};
    case K::Array:
      return encode_values(e, id.as_array());
    case K::Object:
      return encode_object(e, id.as_object());
    // What is stored is the index of the generator, not an id produced by it.
    case K::Generate:
      e.variant(static_cast<uint32_t>(id.as_gen()));
      return {};
    case K::Range: return encode_id_range(e, id.as_range());
  }
  return {};
}

// The begin bound comes before the end bound, with no terminator, since each bound's variant says
// whether a value follows. A range open at both ends is two indices, eight bytes in all.
EncodeResult<void> encode_id_range(Encoder& e, const sql::IdRange& rg) {
  QLR_TRY_VOID(encode_bound(e, rg.beg_kind, rg.beg, encode_id));
  return encode_bound(e, rg.end_kind, rg.end, encode_id);
}

DecodeResult<sql::IdRange> decode_id_range(Reader& r) {
  sql::IdRange rg;
  QLR_TRY_VOID(decode_bound(r, rg.beg_kind, rg.beg, decode_id));
  QLR_TRY_VOID(decode_bound(r, rg.end_kind, rg.end, decode_id));
  return rg;
}

DecodeResult<sql::Id> decode_id(Reader& r) {
  using K = sql::Id::Kind;
  switch (static_cast<K>(QLR_TRY(r.variant(sql::kIdKinds)))) {
    case K::Number:
      return sql::Id(QLR_TRY(r.i64()));
    case K::String:
      return sql::Id::string(QLR_TRY(owned_str(r)));
    case K::Uuid:
      return sql::Id(QLR_TRY(decode_uuid(r)));
    case K::Array:
      return sql::Id(QLR_TRY(decode_values(r)));
    case K::Object:
      return sql::Id(QLR_TRY(decode_object(r)));
    case K::Generate:
      return sql::Id(static_cast<sql::Gen>(QLR_TRY(r.variant(sql::kGenKinds))));
    case K::Range:
      break;
  }
  return sql::Id(QLR_TRY(decode_id_range(r)));
}

EncodeResult<void> encode_values(Encoder& e, const sql::Array& values) {
  // Values begin with 0x00 (their variant index), so they never collide with
  // the terminator; no element check is needed.
  for (const auto& v : values) QLR_TRY_VOID(encode_value(e, v));
  e.seq_end();
  return {};
}

DecodeResult<sql::Array> decode_values(Reader& r) {
  sql::Array out;
  while (!QLR_TRY(r.at_seq_end())) out.push_back(QLR_TRY(decode_value(r)));
  return out;
}

// Each case writes the index itself, so a kind without a case reaches the error at the end before
// anything is written for it. The index must equal the ValueKind number, because decode_value
// casts it back to choose the reader.
EncodeResult<void> encode_value(Encoder& e, const Value& v) {
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
      e.variant(v.index());
      return {};
    case ValueKind::Bool:
      e.variant(v.index());
      e.boolean(v.as_bool());
      return {};
    case ValueKind::Number:
      e.variant(v.index());
      encode_number(e, v.as_number());
      return {};
    // The three text kinds have the same payload, so the index alone keeps a strand, a param and a
    // table of the same text apart.
    case ValueKind::Strand:
    case ValueKind::Param:
    case ValueKind::Table:
      e.variant(v.index());
      return e.str(v.as_text());
    // Seconds first, then the nanoseconds within the second: 1.5 s is written as 1 and 500000000.
    case ValueKind::Duration:
      e.variant(v.index());
      e.u64(v.as_duration().secs());
      e.u32(v.as_duration().nanos());
      return {};
    case ValueKind::Datetime:
      e.variant(v.index());
      return e.str(datetime_key_text(v.as_datetime()));
    case ValueKind::Uuid:
      e.variant(v.index());
      encode_uuid(e, v.as_uuid());
      return {};
    case ValueKind::Array:
      e.variant(v.index());
      return encode_values(e, v.as_array());
    case ValueKind::Object:
      e.variant(v.index());
      return encode_object(e, v.as_object());
    case ValueKind::Geometry:
      e.variant(v.index());
      return encode_geometry(e, v.as_geometry());
    case ValueKind::Bytes:
      e.variant(v.index());
      e.bytes(v.as_bytes().data(), v.as_bytes().size());
      return {};
    case ValueKind::Thing:
      e.variant(v.index());
      // With the table name in front, things of one table share their leading bytes and differ
      // from the id on.
      QLR_TRY_VOID(e.str(v.as_thing().tb));
      return encode_id(e, v.as_thing().id);
    case ValueKind::Mock: {
      const auto& m = v.as_mock();
      e.variant(v.index());
      e.variant(static_cast<uint32_t>(m.kind));
      QLR_TRY_VOID(e.str(m.table));
      e.u64(m.from);
      // The second number exists only for a range: from 1 to 5 writes 1 and 5, while another kind
      // stops after from. The kind is written earlier so that the reader knows which to expect.
      if (m.kind == sql::Mock::Kind::Range) e.u64(m.to);
      return {};
    }
    case ValueKind::Regex:
      e.variant(v.index());
      return e.str(v.as_regex().source);
    case ValueKind::Range: {
      const auto& rg = v.as_range();
      e.variant(v.index());
      QLR_TRY_VOID(encode_bound(e, rg.beg_kind, rg.beg, encode_value));
      return encode_bound(e, rg.end_kind, rg.end, encode_value);
    }
    case ValueKind::Constant:
      e.variant(v.index());
      e.variant(static_cast<uint32_t>(v.as_constant()));
      return {};
    case ValueKind::Function: {
      const auto& f = v.as_function();
      e.variant(v.index());
      e.variant(static_cast<uint32_t>(f.kind));
      // An anonymous function has no name to store, so its callee value takes that place, and its
      // computed flag follows the arguments. Other kinds are a name and arguments only.
      if (f.kind == sql::Function::Kind::Anonymous) {
        QLR_TRY_VOID(encode_value(e, f.callee));
      } else {
        QLR_TRY_VOID(e.str(f.name));
      }
      QLR_TRY_VOID(encode_values(e, f.args));
      if (f.kind == sql::Function::Kind::Anonymous) e.boolean(f.computed);
      return {};
    }
    case ValueKind::Cast:
      e.variant(v.index());
      return encode_cast(e, v.as_cast());
    case ValueKind::Expression:
      e.variant(v.index());
      return encode_expression(e, v.as_expression());
    case ValueKind::Model: {
      const auto& m = v.as_model();
      e.variant(v.index());
      QLR_TRY_VOID(e.str(m.name));
      QLR_TRY_VOID(e.str(m.version));
      return encode_values(e, m.args);
    }
    case ValueKind::Idiom:
      e.variant(v.index());
      return encode_idiom(e, v.as_idiom());
    case ValueKind::Block:
      e.variant(v.index());
      return encode_block(e, v.as_block());
    case ValueKind::Edges:
      e.variant(v.index());
      return encode_edges(e, v.as_edges());
    // A future is written as its bare block; only the index separates it from a Block value.
    case ValueKind::Future:
      e.variant(v.index());
      return encode_block(e, v.as_future().block);
    case ValueKind::Subquery:
      e.variant(v.index());
      return encode_subquery(e, v.as_subquery());
    case ValueKind::Query:
      e.variant(v.index());
      return encode_query(e, v.as_query());
    case ValueKind::Closure:
      e.variant(v.index());
      return encode_closure(e, v.as_closure());
    case ValueKind::Refs:
      e.variant(v.index());
      return encode_refs(e, v.as_refs());
  }
  return fail(EncodeError{"the key form of " + std::string(v.kind_name()) + " values is not yet supported"});
}

DecodeResult<Value> decode_value(Reader& r) {
  // The macro is given this same call to make, so it must stand before the first read: a call
  // repeated after the index was taken would start in the middle of the value.
  QLR_DEEPER_ON_FRESH_STACK(decode_value(r));
  // Counts this level of recursion while the function runs. The limit is tested before the index
  // is read, so deeply nested input ends in an error and not in ever deeper calls.
  Reader::Nesting depth(r);
  if (depth.too_deep()) return fail(DecodeError::msg("value nested too deeply"));
  // Kept as a plain number because the error at the end reports it.
  const uint32_t index = QLR_TRY(r.variant(sql::kValueKindCount));
  switch (static_cast<ValueKind>(index)) {
    case ValueKind::None:
      return Value();
    case ValueKind::Null:
      return Value::null();
    case ValueKind::Bool:
      return Value(QLR_TRY(r.boolean()));
    case ValueKind::Number:
      return Value(QLR_TRY(decode_number(r)));
    case ValueKind::Strand:
      return Value::strand(QLR_TRY(owned_str(r)));
    case ValueKind::Param:
      return Value::param(QLR_TRY(owned_str(r)));
    case ValueKind::Table:
      return Value::table(QLR_TRY(owned_str(r)));
    case ValueKind::Duration:
      return Value(QLR_TRY(decode_duration(r)));
    case ValueKind::Datetime:
      return Value(QLR_TRY(parse_datetime_text(QLR_TRY(r.str()))));
    case ValueKind::Uuid:
      return Value(QLR_TRY(decode_uuid(r)));
    case ValueKind::Array:
      return Value(QLR_TRY(decode_values(r)));
    case ValueKind::Object:
      return Value(QLR_TRY(decode_object(r)));
    case ValueKind::Geometry:
      return Value(QLR_TRY(decode_geometry(r)));
    case ValueKind::Bytes: {
      std::string_view b = QLR_TRY(r.bytes());
      return Value::bytes(sql::Bytes(b.begin(), b.end()));
    }
    case ValueKind::Thing: {
      sql::Thing t;
      t.tb = QLR_TRY(owned_str(r));
      t.id = QLR_TRY(decode_id(r));
      return Value(std::move(t));
    }
    case ValueKind::Mock: {
      sql::Mock m;
      // The kind is read first since it decides whether a second number is there to read.
      m.kind = static_cast<sql::Mock::Kind>(QLR_TRY(r.variant(sql::kMockKinds)));
      m.table = QLR_TRY(owned_str(r));
      m.from = QLR_TRY(r.u64());
      if (m.kind == sql::Mock::Kind::Range) m.to = QLR_TRY(r.u64());
      return Value(std::move(m));
    }
    case ValueKind::Regex: {
      // Only the pattern's source is stored and the regex is rebuilt from it, so a source that
      // from_source refuses fails the whole value.
      auto re = sql::Regex::from_source(QLR_TRY(r.str()));
      if (!re) return fail(DecodeError::msg("invalid regex"));
      return Value(std::move(*re));
    }
    case ValueKind::Range: {
      sql::Range rg;
      QLR_TRY_VOID(decode_bound(r, rg.beg_kind, rg.beg, decode_value));
      QLR_TRY_VOID(decode_bound(r, rg.end_kind, rg.end, decode_value));
      return Value(std::move(rg));
    }
    case ValueKind::Constant:
      return Value(static_cast<sql::Constant>(QLR_TRY(r.variant(sql::kConstantCount))));
    case ValueKind::Function: {
      sql::Function f;
      f.kind =
          static_cast<sql::Function::Kind>(QLR_TRY(r.variant(sql::variants_through(sql::Function::Kind::Anonymous))));
      // Mirrors the two layouts of encode_value: callee, arguments and flag for an anonymous
      // function, name and arguments for the others. Reading the flag for a named one would take a
      // byte from whatever follows.
      if (f.kind == sql::Function::Kind::Anonymous) {
        f.callee = QLR_TRY(decode_value(r));
      } else {
        f.name = QLR_TRY(owned_str(r));
      }
      f.args = QLR_TRY(decode_values(r));
      if (f.kind == sql::Function::Kind::Anonymous) f.computed = QLR_TRY(r.boolean());
      return Value(std::move(f));
    }
    case ValueKind::Cast:
      return Value(QLR_TRY(decode_cast(r)));
    case ValueKind::Expression:
      return Value(QLR_TRY(decode_expression(r)));
    case ValueKind::Model: {
      sql::Model m;
      m.name = QLR_TRY(owned_str(r));
      m.version = QLR_TRY(owned_str(r));
      m.args = QLR_TRY(decode_values(r));
      return Value(std::move(m));
    }
    case ValueKind::Idiom: return Value(QLR_TRY(decode_idiom(r)));
    case ValueKind::Block: return Value(QLR_TRY(decode_block(r)));
    case ValueKind::Edges: return Value(QLR_TRY(decode_edges(r)));
    case ValueKind::Future: return Value(sql::Future{QLR_TRY(decode_block(r))});
    case ValueKind::Subquery: return Value(QLR_TRY(decode_subquery(r)));
    case ValueKind::Query: return Value(QLR_TRY(decode_query(r)));
    case ValueKind::Closure: return Value(QLR_TRY(decode_closure(r)));
    case ValueKind::Refs: return Value(QLR_TRY(decode_refs(r)));
  }
  // Reached by an index that passed the range check but has no case above.
  return fail(DecodeError::msg("the key form of value variant " + std::to_string(index) + " is not yet supported"));
}

namespace {

// The scalars an index entry usually holds, stepped over; false for any
// other kind or a short read, which the full decoder then settles.
bool skip_plain(Reader& r) {
  auto index = r.variant(sql::kValueKindCount);
  if (!index) return false;
  switch (static_cast<ValueKind>(*index)) {
    case ValueKind::None:
    case ValueKind::Null: return true;
    case ValueKind::Bool: return r.boolean().has_value();
    case ValueKind::Number: {
      auto kind = r.variant(sql::kNumberKinds);
      if (!kind) return false;
      switch (static_cast<sql::Number::Kind>(*kind)) {
        case sql::Number::Kind::Int: return r.i64().has_value();
        case sql::Number::Kind::Float: return r.f64().has_value();
        case sql::Number::Kind::Decimal: return false;  // its text is checked as it is parsed
      }
      return false;
    }
    case ValueKind::Strand: return r.str().has_value();
    default: return false;
  }
}

}  // namespace

// Moves r past one value by the cheapest way that works: the fixed-size test, then skip_plain,
// then a full decode. All three must stop at the same position for the same bytes, or the caller
// would read its next key part from the wrong place.
DecodeResult<void> skip_value(Reader& r) {
  // An integer or a float, read straight from its bytes: the Value variant,
  // the Number variant, eight bytes.
  const std::string_view b = r.rest();
  // The length test comes first, so the eight bytes compared here exist and the 16 bytes taken
  // below are known to be present: 4 for the value index, 4 for the number index, 8 for the
  // number.
  if (b.size() >= 16 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == static_cast<char>(ValueKind::Number) &&
      b[4] == 0 && b[5] == 0 && b[6] == 0 &&
      (b[7] == static_cast<char>(sql::Number::Kind::Int) || b[7] == static_cast<char>(sql::Number::Kind::Float))) {
    (void)r.raw(16);
    return {};
  }
  // The attempt runs on a copy. If it stops halfway, r still stands at the value's index, where
  // the full decode has to begin.
  Reader probe = r;
  if (skip_plain(probe)) {
    r = probe;
    return {};
  }
  // Builds the value only to drop it, which covers the remaining kinds and gives malformed input
  // its proper error.
  QLR_TRY_VOID(decode_value(r));
  return {};
}

EncodeResult<Bytes> value_key_bytes(const Value& v) {
  Bytes out;
  Encoder e(out);
  // On failure the partly filled buffer is dropped with this function, so a caller never receives
  // half a key.
  QLR_TRY_VOID(encode_value(e, v));
  return out;
}

DecodeResult<Value> value_from_key_bytes(const Bytes& b) {
  Reader r(b);
  return decode_value(r);
}

// Elements are written as they are, even one whose first byte is 0x01:
// every element is a valid vector component and must store, and the reader
// knows the count (the index's dimension), so the terminator is never
// guessed from an element's first byte.
EncodeResult<void> encode_vector(Encoder& e, const KeyVector& v) {
  using T = KeyVector::Type;
  e.variant(static_cast<uint32_t>(v.type));
  // Applies the writer to the one list that v.type selects; the vector's other lists are not
  // looked at.
  auto each = [](const auto& xs, auto put) {
    for (const auto& x : xs) put(x);
  };
  switch (v.type) {
    case T::F64:
      each(v.f64, [&](double x) { e.f64(x); });
      break;
    case T::F32:
      each(v.f32, [&](float x) { e.f32(x); });
      break;
    case T::I64:
      each(v.i64, [&](int64_t x) { e.i64(x); });
      break;
    case T::I32:
      each(v.i32, [&](int32_t x) { e.i32(x); });
      break;
    case T::I16:
      each(v.i16, [&](int16_t x) { e.i16(x); });
      break;
  }
  // The reader does not need this to find the end, but decode_vector uses it to confirm the
  // length. Three F32 elements take 4 + 3 * 4 + 1 = 17 bytes.
  e.seq_end();
  return {};
}

// Reads exactly dimension elements, so the caller must pass the dimension the vector was written
// with.
DecodeResult<KeyVector> decode_vector(Reader& r, size_t dimension) {
  using T = KeyVector::Type;
  KeyVector v;
  // I16 is the last type accepted; a type added after it must also move this bound.
  v.type = static_cast<T>(QLR_TRY(r.variant(sql::variants_through(T::I16))));
  for (size_t i = 0; i < dimension; ++i) {
    switch (v.type) {
      case T::F64:
        v.f64.push_back(QLR_TRY(r.f64()));
        break;
      case T::F32:
        v.f32.push_back(QLR_TRY(r.f32()));
        break;
      case T::I64:
        v.i64.push_back(QLR_TRY(r.i64()));
        break;
      case T::I32:
        v.i32.push_back(QLR_TRY(r.i32()));
        break;
      case T::I16:
        v.i16.push_back(QLR_TRY(r.i16()));
        break;
    }
  }
  // With dimension 3 the loop takes three elements and the terminator must come next. With
  // dimension 0 it must follow the type index directly.
  if (!QLR_TRY(r.at_seq_end())) return fail(DecodeError::msg("vector longer than its index's dimension"));
  return v;
}

}  // namespace qlr::engine::key
