// Query-language text of values (Value::to_sql).
#include <cmath>

#include "engine/sql/value/constant.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

// Base64 without "=" padding. Three bytes form a 24-bit number that is cut into four 6-bit
// indexes; a rest of one byte gives two characters and a rest of two gives three. The bytes 4D 61
// become 4D6100, indexes 19, 22 and 4, so "TWE".
std::string base64_unpadded(const Bytes& b) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 3 <= size because size - 3 would wrap around for inputs shorter than three
  // bytes.
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlpha[(v >> s) & 63]);
  }
  size_t rest = b.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t{b[i]} << 16;
    out.push_back(kAlpha[(v >> 18) & 63]);
    out.push_back(kAlpha[(v >> 12) & 63]);
  } else if (rest == 2) {
    uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8);
    out.push_back(kAlpha[(v >> 18) & 63]);
    out.push_back(kAlpha[(v >> 12) & 63]);
    out.push_back(kAlpha[(v >> 6) & 63]);
  }
  return out;
}

}  // namespace

// The bare list, without brackets and with ", " in pretty mode too, unlike fmt_array, which leaves
// the separator to the writer.
void fmt_values(const Array& a, SqlWriter& w) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (i) w.write(", ");
    fmt_value(a[i], w);
  }
}

void fmt_array(const Array& a, SqlWriter& w) {
  w.write("[");
  // An empty array opens no block, so it stays "[]" in either layout.
  if (!a.empty()) {
    w.open_block();
    for (size_t i = 0; i < a.size(); ++i) {
      if (i) w.separator();
      fmt_value(a[i], w);
    }
    w.close_block();
  }
  w.write("]");
}

// True when the object has exactly two fields, `type` and either `geometries` or `coordinates`,
// and their contents would make that geometry. Coordinates are tested by running the real
// conversion for the named type and dropping the result.
bool object_spells_geometry(const Object& o) {
  const Value* type = o.get("type");
  if (o.size() != 2 || !type || !type->is(ValueKind::Strand)) return false;
  const std::string_view t = type->as_text();
  if (const Value* g = o.get("geometries")) {
    if (t != "GeometryCollection" || !g->is(ValueKind::Array)) return false;
    // Members must already be geometry values; an object that only spells one does not count. An
    // empty array passes.
    for (const auto& m : g->as_array())
      if (!m.is(ValueKind::Geometry)) return false;
    return true;
  }
  const Value* c = o.get("coordinates");
  if (!c) return false;
  if (t == "Point") return point_from_value(*c).has_value();
  if (t == "LineString") return line_from_value(*c).has_value();
  if (t == "Polygon") return polygon_from_value(*c).has_value();
  if (t == "MultiPoint") return multipoint_from_value(*c).has_value();
  if (t == "MultiLineString") return multiline_from_value(*c).has_value();
  if (t == "MultiPolygon") return multipolygon_from_value(*c).has_value();
  return false;
}

void fmt_object(const Object& o, SqlWriter& w) {
  // A plain object that looks like a geometry gets a cast on its `type` field in readable text,
  // `type: <string> ...`, which sets it apart from the spelling of a real geometry.
  const bool cast_type = w.readable() && object_spells_geometry(o);
  if (w.pretty() && !o.empty()) {
    w.write("{");
    w.open_block();
  } else {
    // An empty object comes here in pretty mode as well and prints as braces around two blanks.
    // The test at the end must match this one, or a block would be opened and not closed.
    w.write("{ ");
  }
  bool first = true;
  for (const auto& [k, v] : o) {
    if (!first) w.separator();
    first = false;
    std::string key;
    append_object_key(key, k);
    key += ": ";
    if (cast_type && k == "type") key += "<string> ";
    w.write(key);
    fmt_value(v, w);
  }
  if (w.pretty() && !o.empty()) {
    w.close_block();
    w.write("}");
  } else {
    w.write(" }");
  }
}

namespace {

// The kinds a computed value is made of; any other kind inside one is code,
// whose names are written as they were read.
bool holds_computed_parts(ValueKind k) {
  switch (k) {
    case ValueKind::Array:
    case ValueKind::Object:
    case ValueKind::Thing:
    case ValueKind::Range:
    case ValueKind::Geometry: return true;
    default: return false;
  }
}

// Declared ahead because printing is mutually recursive: an array or object in fmt_kind calls
// fmt_value for its parts, which leads back here.
void fmt_kind(const Value& v, SqlWriter& w);

}  // namespace

// The lexer cannot read an empty pattern (`//` opens a comment). A pattern
// whose last character is a backslash is written as a cast too: an older
// lexer took that backslash to escape the closing slash.
bool regex_literal_reads_back(std::string_view source) { return !source.empty() && source.back() != '\\'; }

namespace {

// In computed mode a table is written as a type::table(...) call instead of a bare name.
// Containers keep the mode for their parts, so a table within an array is written as the call too.
void fmt_unbracketed(const Value& v, SqlWriter& w) {
  if (w.computed() && v.is(ValueKind::Table)) {
    w.write("type::table(" + quote_str(v.as_text()) + ")");
    return;
  }
  if (w.computed() && !holds_computed_parts(v.kind())) {
    // Switches the mode off for this whole sub-tree; the scope object has to live until fmt_kind
    // returns. A table name inside a closure therefore stays a bare name.
    const SqlWriter::ComputedScope code(w, false);
    fmt_kind(v, w);
    return;
  }
  fmt_kind(v, w);
}

}  // namespace

// Entry point for every nested value. The writer is asked about this very node by its address, so
// an equal value elsewhere in the tree gets no brackets from it.
void fmt_value(const Value& v, SqlWriter& w) {
  if (!w.brackets(&v)) {
    fmt_unbracketed(v, w);
    return;
  }
  w.write("(");
  fmt_unbracketed(v, w);
  w.write(")");
}

void write_computed(const Value& v, SqlWriter& w) {
  const SqlWriter::ComputedScope computed(w, true);
  fmt_value(v, w);
}

namespace {

void fmt_kind(const Value& v, SqlWriter& w) {
  switch (v.kind()) {
    case ValueKind::None: w.write("NONE"); break;
    case ValueKind::Null: w.write("NULL"); break;
    case ValueKind::Bool: w.write(v.as_bool() ? "true" : "false"); break;
    case ValueKind::Number: {
      const Number& n = v.as_number();
      // Three spellings: fmt() for ordinary text, a named constant for a float infinity if the
      // writer asks for those, and fmt_literal() for the other readable numbers. NaN is not
      // infinite and takes the last.
      if (!w.readable()) w.write(n.fmt());
      else if (w.infinity_constants() && n.is_float() && std::isinf(n.as_f64()))
        w.write(n.as_f64() > 0 ? "math::INF" : "math::NEG_INF");
      else w.write(n.fmt_literal());
      break;
    }
    case ValueKind::Strand: w.write(quote_str(v.as_text())); break;
    case ValueKind::Duration: w.write(v.as_duration().to_string()); break;
    case ValueKind::Datetime: w.write("d" + quote_str(v.as_datetime().to_rfc3339())); break;
    case ValueKind::Uuid: w.write("u" + quote_str(v.as_uuid().to_string())); break;
    case ValueKind::Array: fmt_array(v.as_array(), w); break;
    case ValueKind::Object: fmt_object(v.as_object(), w); break;
    case ValueKind::Geometry: node_fmt(v.as_geometry(), w); break;
    // The base64 alphabet holds no quote or backslash, so the text needs no escaping here.
    case ValueKind::Bytes: w.write("encoding::base64::decode(\"" + base64_unpadded(v.as_bytes()) + "\")"); break;
    case ValueKind::Thing: node_fmt(v.as_thing(), w); break;
    case ValueKind::Param: w.write("$" + escape_bare_ident(v.as_text())); break;
    case ValueKind::Idiom: node_fmt(v.as_idiom(), w); break;
    case ValueKind::Table: w.write(escape_ident(v.as_text())); break;
    // A count prints as |person:10|, a range as |person:1..10|.
    case ValueKind::Mock: {
      const Mock& m = v.as_mock();
      std::string t = "|" + escape_ident(m.table) + ":" + std::to_string(m.from);
      if (m.kind == Mock::Kind::Range) t += ".." + std::to_string(m.to);
      w.write(t + "|");
      break;
    }
    case ValueKind::Regex: {
      if (w.readable() && !regex_literal_reads_back(v.as_regex().source)) {
        w.write("<regex> " + quote_str(v.as_regex().source));
        break;
      }
      // The lexer reads "\/" as a slash inside the pattern; a bare one would
      // end it. An escape is copied whole, so the slash of "\\/" gets its
      // own backslash, and one already escaped (kept by an older store) none.
      const std::string& src = v.as_regex().source;
      std::string t = "/";
      for (size_t i = 0; i < src.size(); ++i) {
        // Source a/b becomes /a\/b/, while a\/b is copied as it stands. A backslash in last place
        // with no partner skips this branch and is copied alone; readable text has already taken
        // the cast form by then.
        if (src[i] == '\\' && i + 1 < src.size()) {
          t += src[i];
          t += src[++i];
          continue;
        }
        if (src[i] == '/') t += '\\';
        t += src[i];
      }
      w.write(t + "/");
      break;
    }
    case ValueKind::Cast: node_fmt(v.as_cast(), w); break;
    case ValueKind::Block: fmt_block_value(v.as_block(), w); break;
    case ValueKind::Range: node_fmt(v.as_range(), w); break;
    case ValueKind::Edges: node_fmt(v.as_edges(), w); break;
    case ValueKind::Future:
      w.write("<future> ");
      node_fmt(v.as_future().block, w);
      break;
    case ValueKind::Constant: w.write(constant_text(v.as_constant())); break;
    case ValueKind::Function: node_fmt(v.as_function(), w); break;
    case ValueKind::Subquery: node_fmt(v.as_subquery(), w); break;
    case ValueKind::Expression: node_fmt(v.as_expression(), w); break;
    case ValueKind::Query: node_fmt(v.as_query(), w); break;
    case ValueKind::Model: node_fmt(v.as_model(), w); break;
    case ValueKind::Closure: node_fmt(v.as_closure(), w); break;
    // Prints as an empty array whatever the value holds.
    case ValueKind::Refs: w.write("[]"); break;
  }
}

}  // namespace

std::string Value::to_sql(bool pretty) const {
  std::string out;
  SqlWriter w(out, pretty);
  fmt_value(*this, w);
  return out;
}

// Compact text with both readable literals and named infinities.
std::string Value::to_readable_sql() const {
  std::string out;
  SqlWriter w(out, false);
  w.set_readable();
  w.set_infinity_constants();
  fmt_value(*this, w);
  return out;
}

// Readable like the above, but tables become calls, and infinities go through fmt_literal()
// because the constants are not switched on.
std::string Value::to_computed_sql() const {
  std::string out;
  SqlWriter w(out, false);
  w.set_readable();
  write_computed(*this, w);
  return out;
}

}  // namespace qlr::engine::sql
