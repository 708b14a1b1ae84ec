// Type conversions and variant tests, record-id parts, the session fields,
// count and not. Conversions use the lenient casts of the value core; the
// tests look at the variant only and never fail.
#include "engine/dbs/context.h"
#include "engine/eval/convert.h"
#include "engine/fnc/body_util.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"
#include "engine/syn/entry.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;
using sql::ValueKind;

// A record-id key as a value (a generator key first generates its key).
using eval::id_into_value;

// Serves the type:: routes that differ only in the target kind. The outcome of sql::convert_to,
// value or error, is returned as it is. For type::array the target is an array of Any, so the cast
// sets no element kind of its own.
EngineResult<Value> convert(Call& c, sql::Kind::Tag tag) {
  Value v = QLR_FNC_ARG1(arg::Any);
  // Collections need their element kind: a bare array kind has none, and
  // its error text would read past it.
  if (tag == sql::Kind::Tag::Array) return sql::convert_to(std::move(v), sql::Kind::array(sql::Kind(sql::Kind::Tag::Any)));
  if (tag == sql::Kind::Tag::Set) return sql::convert_to(std::move(v), sql::Kind::set(sql::Kind(sql::Kind::Tag::Any)));
  return sql::convert_to(std::move(v), sql::Kind(tag));
}

// Compares the variant and converts nothing: a string of digits is a Strand here, so
// type::is::number answers false for it.
EngineResult<Value> is_kind(Call& c, ValueKind k) {
  const Value v = QLR_FNC_ARG1(arg::Any);
  return Value(v.is(k));
}

// The number variants share ValueKind::Number, so the sub-kind needs a second test. is_number
// comes first, so as_number is reached for numbers only and other values give false.
EngineResult<Value> is_number_kind(Call& c, sql::Number::Kind k) {
  const Value v = QLR_FNC_ARG1(arg::Any);
  return Value(v.is_number() && v.as_number().kind() == k);
}

// The same two-step test for geometries: a point gives true for type::is::geometry and
// type::is::point, but false for type::is::polygon.
EngineResult<Value> is_geometry_kind(Call& c, sql::Geometry::Kind k) {
  const Value v = QLR_FNC_ARG1(arg::Any);
  return Value(v.is(ValueKind::Geometry) && v.as_geometry().kind == k);
}

// Reads one field of the context value named session. A missing context, a session that is absent
// or not an object, and a field that is not set all yield None, so a caller cannot tell these
// cases apart.
EngineResult<Value> session_field(Call& c, std::string_view field) {
  QLR_FNC_ARGS();
  if (!c.ctx) return Value::none();
  auto session = c.ctx->lookup_value("session");
  if (!session || !session->is_object()) return Value::none();
  // v points into the session object, so the return statement copies the value out before session
  // goes out of scope.
  const Value* v = session->as_object().get(field);
  return v ? *v : Value::none();
}

EngineError tb_invalid(std::string text) { return EngineError::make(ErrorCode::TbInvalid, std::move(text)); }
EngineError id_invalid(std::string text) { return EngineError::make(ErrorCode::IdInvalid, std::move(text)); }

bool is_empty_strand(const Value& v) { return v.is_strand() && v.as_text().empty(); }

// One bound of a key range: only keys that can be ids are kept.
Result<sql::Id, EngineError> bound_key(const Value& v) {
  // Stricter than key_of: a float or decimal bound fails with IdInvalid, while the same number as
  // a whole key becomes a string key. Other kinds not listed here fail too, with their kind name
  // as the error text.
  if (v.is_number() && v.as_number().is_int()) return sql::Id(v.as_number().as_i64());
  if (v.is_strand()) return sql::Id::string(v.as_text());
  if (v.is_array()) return sql::Id(v.as_array());
  if (v.is_object()) return sql::Id(v.as_object());
  if (v.is(ValueKind::Range)) return fail(id_invalid(std::string(v.kind_name())));
  return fail(id_invalid(std::string(v.kind_name())));
}

// Turns the second argument of type::thing into a key. Integers, arrays and objects keep their
// type; a value with no key form of its own falls back to text, so this step fails only for a
// range with an unusable bound.
Result<sql::Id, EngineError> key_of(Value key) {
  switch (key.kind()) {
    case ValueKind::Number:
      if (key.as_number().is_int()) return sql::Id(key.as_number().as_i64());
      return sql::Id::string(key.as_number().plain_text());
    case ValueKind::Array: return sql::Id(key.as_array());
    case ValueKind::Object: return sql::Id(key.as_object());
    // Only the key part is used and the table of the record id is dropped: table a with key b:1
    // gives a:1.
    case ValueKind::Thing: return key.as_thing().id;
    case ValueKind::Range: {
      const auto& r = key.as_range();
      sql::IdRange out;
      // The bound kinds are copied as they are and decide below which bounds are read: for a range
      // with a start and no end only beg is converted, and end keeps its default value.
      out.beg_kind = r.beg_kind;
      out.end_kind = r.end_kind;
      // A bound that is itself a range cannot be joined into a key range.
      if (r.beg_kind != sql::BoundKind::Unbounded) out.beg = QLR_TRY(bound_key(r.beg));
      if (r.end_kind != sql::BoundKind::Unbounded) out.end = QLR_TRY(bound_key(r.end));
      return sql::Id(std::move(out));
    }
    // Strings arrive here too and stay strings: the string 10 gives a string key, the number 10 an
    // integer key.
    default: return sql::Id::string(sql::to_plain_text(key));
  }
}

// With one argument the value must be a record id or a string that parses as one; with two, the
// first gives the table and the second the key. An empty string is rejected in either position, as
// TbInvalid for the first and IdInvalid for the second.
EngineResult<Value> thing(Call& c) {
  auto [first, second] = QLR_FNC_ARGS_OPT_BARE(1, arg::Any, arg::Any);
  if (is_empty_strand(first)) return fail(tb_invalid(""));
  if (!second) {
    if (first.is_thing()) return std::move(first);
    if (first.is_strand()) {
      // A string that does not parse is not reported here: control falls through to the conversion
      // error below, which it shares with arguments of other kinds.
      auto t = syn::thing_with_range(first.as_text());
      if (t) return Value(std::move(*t));
    }
    return fail(sql::convert_to_error(std::move(first), "record"));
  }
  // Tested before the key is built, because key_of would accept the empty string and make a string
  // key of it.
  if (is_empty_strand(*second)) return fail(id_invalid(""));
  sql::Thing t;
  t.tb = sql::to_plain_text(first);
  t.id = QLR_TRY(key_of(std::move(*second)));
  return Value(std::move(t));
}

// Pairs each function name with its body. Some names are aliases: meta::id and record::id, or
// meta::tb, record::tb and record::table. The session field name can differ from the public one:
// origin reads "or" and token reads "tk". type::table takes only the table from a record id and
// uses the plain text of other values.
const Route kTypeRoutes[] = {
    QLR_FNC_ROUTE("count", {
      auto [v] = QLR_FNC_ARGS_OPT(0, arg::Any);
      if (!v) return Value(1);
      if (v->is_array()) {
        // Counts truthy elements, not the length: an array of five with two truthy elements gives
        // 2. A value that is not an array counts as 1 or 0, and a call without an argument gives
        // 1.
        int64_t n = 0;
        for (const auto& e : v->as_array()) n += e.is_truthy() ? 1 : 0;
        return Value(n);
      }
      return Value(v->is_truthy() ? 1 : 0);
    }),
    QLR_FNC_ROUTE("geo::is::valid", {
      const Value g = QLR_FNC_ARG1(arg::Geo);
      return Value(sql::geometry_is_valid(g.as_geometry()));
    }),
    QLR_FNC_ROUTE("meta::id", { return id_into_value(QLR_FNC_ARG1(arg::Rec).as_thing().id); }),
    QLR_FNC_ROUTE("meta::tb", { return Value::strand(QLR_FNC_ARG1(arg::Rec).as_thing().tb); }),
    QLR_FNC_ROUTE("not", { return Value(!QLR_FNC_ARG1(arg::Any).is_truthy()); }),
    QLR_FNC_ROUTE("record::id", { return id_into_value(QLR_FNC_ARG1(arg::Rec).as_thing().id); }),
    QLR_FNC_ROUTE("record::table", { return Value::strand(QLR_FNC_ARG1(arg::Rec).as_thing().tb); }),
    QLR_FNC_ROUTE("record::tb", { return Value::strand(QLR_FNC_ARG1(arg::Rec).as_thing().tb); }),
    QLR_FNC_ROUTE("session::ac", { return session_field(c, "ac"); }),
    QLR_FNC_ROUTE("session::db", { return session_field(c, "db"); }),
    QLR_FNC_ROUTE("session::id", { return session_field(c, "id"); }),
    QLR_FNC_ROUTE("session::ip", { return session_field(c, "ip"); }),
    QLR_FNC_ROUTE("session::ns", { return session_field(c, "ns"); }),
    QLR_FNC_ROUTE("session::origin", { return session_field(c, "or"); }),
    QLR_FNC_ROUTE("session::rd", { return session_field(c, "rd"); }),
    QLR_FNC_ROUTE("session::token", { return session_field(c, "tk"); }),
    QLR_FNC_ROUTE("type::array", { return convert(c, sql::Kind::Tag::Array); }),
    QLR_FNC_ROUTE("type::bool", { return convert(c, sql::Kind::Tag::Bool); }),
    QLR_FNC_ROUTE("type::bytes", { return convert(c, sql::Kind::Tag::Bytes); }),
    QLR_FNC_ROUTE("type::datetime", { return convert(c, sql::Kind::Tag::Datetime); }),
    QLR_FNC_ROUTE("type::decimal", { return convert(c, sql::Kind::Tag::Decimal); }),
    QLR_FNC_ROUTE("type::duration", { return convert(c, sql::Kind::Tag::Duration); }),
    QLR_FNC_ROUTE("type::float", { return convert(c, sql::Kind::Tag::Float); }),
    QLR_FNC_ROUTE("type::geometry", { return convert(c, sql::Kind::Tag::Geometry); }),
    QLR_FNC_ROUTE("type::int", { return convert(c, sql::Kind::Tag::Int); }),
    QLR_FNC_ROUTE("type::number", { return convert(c, sql::Kind::Tag::Number); }),
    QLR_FNC_ROUTE("type::point", { return convert(c, sql::Kind::Tag::Point); }),
    QLR_FNC_ROUTE("type::range", { return convert(c, sql::Kind::Tag::Range); }),
    QLR_FNC_ROUTE("type::string", { return convert(c, sql::Kind::Tag::String); }),
    QLR_FNC_ROUTE("type::table", {
      Value v = QLR_FNC_ARG1(arg::Any);
      if (v.is_thing()) return Value::table(v.as_thing().tb);
      return Value::table(sql::to_plain_text(v));
    }),
    QLR_FNC_ROUTE("type::thing", { return thing(c); }),
    QLR_FNC_ROUTE("type::uuid", { return convert(c, sql::Kind::Tag::Uuid); }),
    QLR_FNC_ROUTE("type::is::array", { return is_kind(c, ValueKind::Array); }),
    QLR_FNC_ROUTE("type::is::bool", { return is_kind(c, ValueKind::Bool); }),
    QLR_FNC_ROUTE("type::is::bytes", { return is_kind(c, ValueKind::Bytes); }),
    QLR_FNC_ROUTE("type::is::collection", { return is_geometry_kind(c, sql::Geometry::Kind::Collection); }),
    QLR_FNC_ROUTE("type::is::datetime", { return is_kind(c, ValueKind::Datetime); }),
    QLR_FNC_ROUTE("type::is::decimal", { return is_number_kind(c, sql::Number::Kind::Decimal); }),
    QLR_FNC_ROUTE("type::is::duration", { return is_kind(c, ValueKind::Duration); }),
    QLR_FNC_ROUTE("type::is::float", { return is_number_kind(c, sql::Number::Kind::Float); }),
    QLR_FNC_ROUTE("type::is::geometry", { return is_kind(c, ValueKind::Geometry); }),
    QLR_FNC_ROUTE("type::is::int", { return is_number_kind(c, sql::Number::Kind::Int); }),
    QLR_FNC_ROUTE("type::is::line", { return is_geometry_kind(c, sql::Geometry::Kind::Line); }),
    QLR_FNC_ROUTE("type::is::none", { return is_kind(c, ValueKind::None); }),
    QLR_FNC_ROUTE("type::is::null", { return is_kind(c, ValueKind::Null); }),
    QLR_FNC_ROUTE("type::is::multiline", { return is_geometry_kind(c, sql::Geometry::Kind::MultiLine); }),
    QLR_FNC_ROUTE("type::is::multipoint", { return is_geometry_kind(c, sql::Geometry::Kind::MultiPoint); }),
    QLR_FNC_ROUTE("type::is::multipolygon", { return is_geometry_kind(c, sql::Geometry::Kind::MultiPolygon); }),
    QLR_FNC_ROUTE("type::is::number", { return is_kind(c, ValueKind::Number); }),
    QLR_FNC_ROUTE("type::is::object", { return is_kind(c, ValueKind::Object); }),
    QLR_FNC_ROUTE("type::is::point", { return is_geometry_kind(c, sql::Geometry::Kind::Point); }),
    QLR_FNC_ROUTE("type::is::polygon", { return is_geometry_kind(c, sql::Geometry::Kind::Polygon); }),
    QLR_FNC_ROUTE("type::is::range", { return is_kind(c, ValueKind::Range); }),
    QLR_FNC_ROUTE("type::is::string", { return is_kind(c, ValueKind::Strand); }),
    QLR_FNC_ROUTE("type::is::uuid", { return is_kind(c, ValueKind::Uuid); }),
};

}  // namespace

std::span<const Route> type_routes() { return kTypeRoutes; }

}  // namespace qlr::engine::fnc
