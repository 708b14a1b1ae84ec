/*
 * Converts between engine values and content trees, the generic serialised form of host data.
 * value_from_content walks a tree recursively: plain nodes map directly, while a struct or enum
 * whose name carries the reserved prefix goes to the reader for that engine type, and nested nodes
 * pass through the same function again. serialize_to_content walks the other way, and
 * host::to_content turns JSON into a tree that can then be read as a value. Nothing is shared
 * between calls, and a failure at any depth ends the walk and comes back as a Serialization error.
 */
#include "engine/sql/value/host_value.h"

#include <algorithm>
#include <array>
#include <limits>

#include "engine/sql/value/geometry.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_content.h"
#include "engine/sql/value/value_error.h"
#include "platform/content_reader.h"
#include "platform/json.h"
#include "platform/time.h"
#include "platform/utf8.h"

namespace qlr::engine::sql {

using platform::Content;
using platform::ContentWidth;

namespace detail {
EngineError serialization_error(std::string text) {
  return EngineError::make(ErrorCode::Serialization, std::move(text));
}

// host_to_value picks among these overloads by static type alone. A nested list of coordinates
// therefore becomes a multi-line, never a polygon, because a polygon has a type of its own.
Value shape_value(const platform::UtcTime& t) { return Value(Datetime(t)); }
Value shape_value(const Coord& c) { return Value(Geometry::make_point(c.x, c.y)); }
Value shape_value(std::vector<Coord> line) { return Value(Geometry::make_line(std::move(line))); }
Value shape_value(sql::Polygon p) { return Value(Geometry::make_polygon(std::move(p))); }
Value shape_value(std::vector<std::vector<Coord>> lines) { return Value(Geometry::make_multi_line(std::move(lines))); }
Value shape_value(std::vector<sql::Polygon> polygons) {
  return Value(Geometry::make_multi_polygon(std::move(polygons)));
}

// The span does not own the elements, so the tree has to outlive it. into_host_list keeps its tree
// in a local variable for as long as it loops.
EngineResult<std::span<const Content>> content_items(const Content& c) {
  auto items = platform::read_seq(c);
  if (!items) return fail(serialization_error(std::move(items).error()));
  return *items;
}
}  // namespace detail

namespace {

using detail::serialization_error;

constexpr std::string_view kNulText = "to be serialized string contained a null byte";

// The reserved name's type part, or empty when `name` is not reserved.
std::string_view reserved(std::string_view name) {
  // A name equal to the bare prefix also gives an empty result, so callers treat it as an ordinary
  // name.
  if (!name.starts_with(kReservedTypePrefix)) return {};
  return name.substr(kReservedTypePrefix.size());
}

EngineResult<Value> from_number(const platform::ContentNumber& n) {
  // Floats leave before the integer conversion, so a whole 3.0 stays a float and is not turned
  // into an Int. id_from_content relies on this to tell the two apart.
  if (n.is_float()) return Value(n.f);
  // A host integer that no Int holds would otherwise wrap into another
  // number, silently changing the data it stands for.
  auto i = n.to_i64();
  // For example, an unsigned 9223372036854775808 is one more than the largest signed 64-bit
  // integer, so it ends here.
  if (!i) return fail(serialization_error("integer out of range"));
  return Value(static_cast<long long>(*i));
}

// Texts that become table names or string ids end in a key; a NUL there
// would end it early and make distinct ids collide.
EngineResult<std::string> key_text(const Content& c, std::string_view what) {
  // `what` is a noun phrase with its article that starts the message, as in "a table name must be
  // a string".
  if (c.kind() != Content::Kind::Text) return fail(serialization_error(std::string(what) + " must be a string"));
  if (c.as_text().find('\0') != std::string::npos) return fail(serialization_error(std::string(kNulText)));
  return c.as_text();
}

// Finds a named member in a struct or in a map, so a caller accepts both forms. The first match
// wins, map keys that are not text are passed over, and null means absent. The pointer refers into
// `c` and is valid only while `c` is.
const Content* field(const Content& c, std::string_view name) {
  if (c.kind() == Content::Kind::Struct && c.shape() == Content::Shape::Struct) {
    for (const auto& f : c.fields())
      if (f.name == name) return &f.value;
  } else if (c.kind() == Content::Kind::Map) {
    for (const auto& e : c.entries())
      if (e.key.kind() == Content::Kind::Text && e.key.as_text() == name) return &e.value;
  }
  return nullptr;
}

// The single node a newtype struct or variant carries.
const Content* newtype_node(const Content& c) {
  // Unit, tuple and struct shapes give null, as does a newtype with no item, so callers must test
  // the result before using it.
  if (c.shape() != Content::Shape::Newtype || c.items().empty()) return nullptr;
  return &c.items()[0];
}

// Accepts a bare number or text as well as the enum form that id_content writes. The enum is told
// apart by its variant name alone; its type name and variant index are not looked at.
EngineResult<Id> id_from_content(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Number: {
      auto v = QLR_TRY(from_number(c.as_number()));
      // from_number lets floats through, so an id of 1.5, or even 1.0, is refused at this point.
      if (!v.as_number().is_int()) return fail(serialization_error("a record id number must be an integer"));
      return Id(v.as_number().as_i64());
    }
    case Content::Kind::Text: return Id::string(QLR_TRY(key_text(c, "a record id")));
    case Content::Kind::Enum: {
      const Content* inner = newtype_node(c);
      if (!inner) return fail(serialization_error("unsupported record id form"));
      const std::string& v = c.variant_name();
      // The payload's own kind decides the id type here: it goes through the bare number and text
      // cases above, with the same range and NUL checks.
      if (v == "Number" || v == "String") return id_from_content(*inner);
      auto value = QLR_TRY(value_from_content(*inner));
      if (v == "Uuid" && value.kind() == ValueKind::Uuid) return Id(value.as_uuid());
      // An untagged run of bytes is read as Bytes, not as a Uuid, so the test above misses it.
      // id_content writes uuid keys in exactly this form, and without this branch they could not
      // be read back.
      if (v == "Uuid" && inner->kind() == Content::Kind::Bytes && inner->as_bytes().size() == 16) {
        platform::Uuid::Bytes b{};
        std::copy(inner->as_bytes().begin(), inner->as_bytes().end(), b.begin());
        return Id(platform::Uuid(b));
      }
      if (v == "Array" && value.is_array()) return Id(value.as_array());
      if (v == "Object" && value.is_object()) return Id(value.as_object());
      return fail(serialization_error("unsupported record id variant `" + v + "`"));
    }
    default: return fail(serialization_error("unsupported record id form"));
  }
}

EngineResult<Value> thing_from_content(const Content& c) {
  // The derived record's rules: unknown fields skipped, a field given twice
  // or missing refused with its name.
  constexpr std::array<std::string_view, 2> kFields = {"tb", "id"};
  // The result holds one pointer per name in the order of kFields, null where the field is absent.
  // The loop below rules out nulls, which is why `tb` and `id` can be dereferenced after it.
  auto f = platform::read_fields(c, std::string(kReservedTypePrefix) + "Thing", kFields);
  if (!f) return fail(serialization_error(std::move(f).error()));
  for (size_t i = 0; i < kFields.size(); ++i)
    if (!(*f)[i]) return fail(serialization_error(platform::missing_field_message(kFields[i])));
  const Content* tb = (*f)[0];
  const Content* id = (*f)[1];
  // id_from_content has no case for these two variants and would refuse them, so the whole record,
  // not just its id, goes to the reader of the derived form.
  if (id->kind() == Content::Kind::Enum && (id->variant_name() == "Generate" || id->variant_name() == "Range")) {
    auto t = thing_from_form(c);
    if (!t) return fail(serialization_error(std::move(t).error()));
    return std::move(*t);
  }
  // The table is read before the id, so when both are bad the error names the table.
  std::string table = QLR_TRY(key_text(*tb, "a table name"));
  Id key = QLR_TRY(id_from_content(*id));
  return Value(Thing{std::move(table), std::move(key)});
}

EngineResult<Value> uuid_from_content(const Content& c) {
  // Bytes of another length match neither form and fall through to the error, as does text that
  // does not parse.
  if (c.kind() == Content::Kind::Bytes && c.as_bytes().size() == 16) {
    platform::Uuid::Bytes b{};
    std::copy(c.as_bytes().begin(), c.as_bytes().end(), b.begin());
    return Value(platform::Uuid(b));
  }
  if (c.kind() == Content::Kind::Text)
    if (auto u = platform::Uuid::parse(c.as_text())) return Value(*u);
  return fail(serialization_error("invalid UUID"));
}

EngineResult<Value> datetime_from_content(const Content& c) {
  if (c.kind() == Content::Kind::Text)
    if (auto t = platform::parse_rfc3339(c.as_text())) return Value(Datetime(*t));
  return fail(serialization_error("invalid datetime"));
}

EngineResult<Value> duration_from_content(const Content& c) {
  // The lookup works on maps too, so an object with `secs` and `nanos` is accepted under the
  // Duration marker just like a struct.
  const Content* secs = field(c, "secs");
  const Content* nanos = field(c, "nanos");
  if (!secs || !nanos || secs->kind() != Content::Kind::Number || nanos->kind() != Content::Kind::Number)
    return fail(serialization_error("a duration needs the fields `secs` and `nanos`"));
  auto s = secs->as_number().to_u64();
  auto n = nanos->as_number().to_u64();
  if (!s || !n) return fail(serialization_error("invalid duration"));
  // Each part fitting 64 bits is not enough: from_parts can still refuse the pair, and that gives
  // the same error.
  auto d = Duration::from_parts(*s, *n);
  if (!d) return fail(serialization_error("invalid duration"));
  return Value(*d);
}

EngineResult<Value> generic_struct(const Content& c);

// The marked structures: the value types host input carries are read here
// with the host's leniencies (a plain text or number as a record id, a UUID
// as text); the syntax-tree types through their derived readers. A marker
// no engine type is read from (Refs, Reference ...) takes the generic rules.
EngineResult<Value> reserved_struct(std::string_view type, const Content& c) {
  // May be null. Thing and Duration cope with that themselves; the kPlain types need a payload and
  // are checked further down.
  const Content* inner = newtype_node(c);
  if (type == "Thing") return thing_from_content(c);
  if (type == "Duration") return duration_from_content(inner ? *inner : c);
  constexpr std::array<std::string_view, 7> kPlain = {"Strand", "Table", "Param", "Uuid", "Datetime", "Array", "Object"};
  if (std::find(kPlain.begin(), kPlain.end(), type) == kPlain.end()) {
    // The result has two layers. An empty optional means no reader knows this marker, so the
    // generic rules apply; a filled one holds either the value or an error, and that error is
    // final, with no fallback to the generic rules.
    auto marked = read_marked(type, c);
    if (!marked) return generic_struct(c);
    if (!*marked) return fail(serialization_error(std::move(*marked).error()));
    return std::move(**marked);
  }
  if (!inner) return fail(serialization_error("invalid " + std::string(type)));
  if (type == "Strand") {
    if (inner->kind() != Content::Kind::Text) return fail(serialization_error("a Strand must be a string"));
    return Value::strand(inner->as_text());
  }
  if (type == "Table") return Value::table(QLR_TRY(key_text(*inner, "a table name")));
  if (type == "Param") {
    // The name is itself a newtype record "Ident" around the text.
    const Content* name = inner->kind() == Content::Kind::Struct ? newtype_node(*inner) : inner;
    if (!name) return fail(serialization_error("invalid Param"));
    return Value::param(QLR_TRY(key_text(*name, "a parameter name")));
  }
  if (type == "Uuid") return uuid_from_content(*inner);
  if (type == "Datetime") return datetime_from_content(*inner);
  if (type == "Array" || type == "Object") {
    auto v = QLR_TRY(value_from_content(*inner));
    // The marker is a promise about the payload: an Array marker around a map is an error and is
    // not passed on as an object.
    if ((type == "Array" && !v.is_array()) || (type == "Object" && !v.is_object()))
      return fail(serialization_error("invalid " + std::string(type)));
    return v;
  }
  return generic_struct(c);
}

EngineResult<Array> items_of(const std::vector<Content>& items) {
  Array out;
  out.reserve(items.size());
  // Elements are read in order and the first failure drops what was collected so far.
  for (const auto& item : items) out.push_back(QLR_TRY(value_from_content(item)));
  return out;
}

EngineResult<Object> fields_of(const std::vector<platform::ContentField>& fields) {
  Object out;
  for (const auto& f : fields) {
    // Names become object keys, so each one is checked before its value is read.
    QLR_TRY_VOID(check_text(f.name));
    out.insert(f.name, QLR_TRY(value_from_content(f.value)));
  }
  return out;
}

// An ordinary variant keeps its name: as a text alone, or as the key of a
// one-entry object holding its data.
EngineResult<Value> plain_variant(const Content& c) {
  // The name ends up in the value whatever the shape, so it is checked once for all of them. A
  // unit variant Red gives the text "Red", and Circle with a field r of 2 gives { Circle: { r: 2 }
  // }.
  QLR_TRY_VOID(check_text(c.variant_name()));
  Value data;
  switch (c.shape()) {
    case Content::Shape::Unit: return Value::strand(c.variant_name());
    case Content::Shape::Newtype: data = QLR_TRY(value_from_content(c.items().at(0))); break;
    case Content::Shape::Tuple: data = Value(QLR_TRY(items_of(c.items()))); break;
    case Content::Shape::Struct: data = Value(QLR_TRY(fields_of(c.fields()))); break;
  }
  Object o;
  o.insert(c.variant_name(), std::move(data));
  return Value(std::move(o));
}

// Unlike a variant, a struct loses its name. A newtype around 5 gives 5, a tuple of 1 and 2 gives
// [1, 2], named fields give an object, and a unit struct gives NONE.
EngineResult<Value> generic_struct(const Content& c) {
  switch (c.shape()) {
    case Content::Shape::Unit: return Value::none();
    case Content::Shape::Newtype: return value_from_content(c.items().at(0));
    case Content::Shape::Tuple: return Value(QLR_TRY(items_of(c.items())));
    case Content::Shape::Struct: return Value(QLR_TRY(fields_of(c.fields())));
  }
  return Value::none();
}

}  // namespace

// Markers are looked for at every level, since items, fields and map values all return here. Only
// struct and enum nodes have a type name to test, so a map key that starts with the reserved
// prefix is just a key.
EngineResult<Value> value_from_content(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Unit: return Value::none();
    case Content::Kind::Bool: return Value(c.as_bool());
    case Content::Kind::Number: return from_number(c.as_number());
    case Content::Kind::Char: {
      std::string s;
      platform::append_utf8(s, c.as_char());
      return Value::strand(std::move(s));
    }
    case Content::Kind::Text: return Value::strand(c.as_text());
    case Content::Kind::Bytes: return Value::bytes(c.as_bytes());
    case Content::Kind::Seq:
    case Content::Kind::Tuple: return Value(QLR_TRY(items_of(c.items())));
    case Content::Kind::Map: {
      Object o;
      for (const auto& e : c.entries()) {
        // Keys are not converted to text: a map keyed by the number 1 is refused, not read as
        // having the key "1".
        if (e.key.kind() != Content::Kind::Text) return fail(serialization_error("map key is not a string"));
        QLR_TRY_VOID(check_text(e.key.as_text()));
        o.insert(e.key.as_text(), QLR_TRY(value_from_content(e.value)));
      }
      return Value(std::move(o));
    }
    case Content::Kind::Option: return c.inner() ? value_from_content(*c.inner()) : Value::none();
    case Content::Kind::Struct: {
      if (auto type = reserved(c.name()); !type.empty()) return reserved_struct(type, c);
      return generic_struct(c);
    }
    case Content::Kind::Enum: {
      if (auto type = reserved(c.name()); !type.empty()) {
        // As with structs, an empty optional means the marker has no reader, and the enum is then
        // kept as an ordinary variant. An error from a reader that does know it is returned.
        if (auto marked = read_marked(type, c)) {
          if (!*marked) return fail(serialization_error(std::move(*marked).error()));
          return std::move(**marked);
        }
      }
      return plain_variant(c);
    }
  }
  return Value::none();
}

namespace {

// The variant names must stay the ones id_from_content compares against, or stored ids would no
// longer read back.
EngineResult<Content> id_content(const Id& id) {
  switch (id.kind()) {
    case Id::Kind::Number: return Content::newtype_variant("Id", 0, "Number", Content::i64(id.as_number()));
    case Id::Kind::String: return Content::newtype_variant("Id", 1, "String", Content::text(id.as_string()));
    case Id::Kind::Uuid:
      return Content::newtype_variant("Id", 2, "Uuid", QLR_TRY(serialize_to_content(Value(id.as_uuid()))));
    case Id::Kind::Array:
      return Content::newtype_variant("Id", 3, "Array", QLR_TRY(serialize_to_content(Value(id.as_array()))));
    case Id::Kind::Object:
      return Content::newtype_variant("Id", 4, "Object", QLR_TRY(serialize_to_content(Value(id.as_object()))));
    // The Thing case of serialize_to_content sends generated and range ids elsewhere before
    // calling this.
    default: return fail(serialization_error("a record id to generate or a range has no plain form"));
  }
}

}  // namespace

// The output is meant for host types, so several kinds do not survive a trip back through
// value_from_content: a Datetime or Table returns as a Strand, a Uuid as Bytes, and a Duration,
// whose struct name has no reserved prefix, as an object.
EngineResult<Content> serialize_to_content(const Value& v) {
  switch (v.kind()) {
    case ValueKind::None:
    // Both become the empty option, which reads back as NONE, so the difference between them is
    // lost here.
    case ValueKind::Null: return Content::none();
    case ValueKind::Bool: return Content::boolean(v.as_bool());
    case ValueKind::Number: {
      const Number& n = v.as_number();
      if (n.is_int()) return Content::i64(n.as_i64());
      if (n.is_float()) return Content::f64(n.as_f64());
      // A decimal leaves as text, not as a double, and value_from_content would read it as a
      // Strand.
      return Content::text(n.as_decimal().to_string());
    }
    case ValueKind::Strand: return Content::text(v.as_text());
    case ValueKind::Duration: {
      std::vector<platform::ContentField> f;
      f.push_back({"secs", Content::u64(v.as_duration().secs())});
      f.push_back({"nanos", Content::u32(v.as_duration().nanos())});
      return Content::fields_struct("Duration", std::move(f));
    }
    case ValueKind::Datetime: return Content::text(v.as_datetime().to_rfc3339());
    case ValueKind::Uuid: {
      const auto& b = v.as_uuid().bytes();
      return Content::bytes(std::vector<uint8_t>(b.begin(), b.end()));
    }
    case ValueKind::Array: {
      std::vector<Content> items;
      items.reserve(v.as_array().size());
      for (const auto& e : v.as_array()) items.push_back(QLR_TRY(serialize_to_content(e)));
      return Content::seq(std::move(items));
    }
    case ValueKind::Object: {
      std::vector<platform::ContentEntry> entries;
      entries.reserve(v.as_object().size());
      for (const auto& [k, e] : v.as_object()) {
        Content value = QLR_TRY(serialize_to_content(e));
        entries.push_back({Content::text(k), std::move(value)});
      }
      return Content::map(std::move(entries));
    }
    case ValueKind::Bytes: return Content::bytes(v.as_bytes());
    case ValueKind::Thing: {
      // Generated and range keys have no plain form: the derived one.
      const auto k = v.as_thing().id.kind();
      if (k == Id::Kind::Generate || k == Id::Kind::Range) {
        auto c = payload_form(v);
        if (!c) return fail(serialization_error(std::move(c).error()));
        return std::move(*c);
      }
      std::vector<platform::ContentField> f;
      f.push_back({"tb", Content::text(v.as_thing().tb)});
      f.push_back({"id", QLR_TRY(id_content(v.as_thing().id))});
      // The prefix is what makes value_from_content rebuild a record id; without it the node would
      // come back as an object with the fields `tb` and `id`.
      return Content::fields_struct(std::string(kReservedTypePrefix) + "Thing", std::move(f));
    }
    case ValueKind::Param: return Content::newtype_struct("Ident", Content::text(v.as_text()));
    case ValueKind::Table: return Content::text(v.as_text());
    // The contents of the Refs value are not consulted: the result is an empty sequence.
    case ValueKind::Refs: return Content::seq({});
    case ValueKind::Geometry: return geometry_shape_form(v.as_geometry());
    default: {
      // The syntax-tree values keep their marked forms, which
      // value_from_content reads back whole.
      auto c = payload_form(v);
      if (!c) return fail(serialization_error(std::move(c).error()));
      return std::move(*c);
    }
  }
}

namespace host {

// Builds only plain nodes, with no struct or enum among them, so JSON input cannot produce a
// marked engine type by this route.
ContentResult to_content(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return Content::none();
    case json::Kind::Bool: return Content::boolean(v.as_bool());
    case json::Kind::Int: return Content::i64(v.as_int());
    // Kept unsigned here without a range check; a number too large for an Int is refused later,
    // when from_number reads the tree.
    case json::Kind::UInt: return Content::u64(v.as_uint());
    case json::Kind::Float: return Content::f64(v.as_float());
    case json::Kind::String: return Content::text(v.as_string());
    case json::Kind::Array: {
      std::vector<Content> items;
      for (const auto& e : v.as_array()) items.push_back(QLR_TRY(to_content(e)));
      return Content::seq(std::move(items));
    }
    case json::Kind::Object: {
      std::vector<platform::ContentEntry> entries;
      for (const auto& m : v.as_object()) {
        Content value = QLR_TRY(to_content(m.value));
        entries.push_back({Content::text(m.key), std::move(value)});
      }
      return Content::map(std::move(entries));
    }
  }
  return Content::none();
}

}  // namespace host

}  // namespace qlr::engine::sql
