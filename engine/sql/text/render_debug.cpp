/*
 * Values, record ids and some syntax nodes become a nested debug text such as Strand(Strand("a")),
 * appended piece by piece to one string. fmt_debug for a Value writes the variant name and its
 * parentheses, then picks the payload's form by kind; arrays, objects, ranges and record ids call
 * back into fmt_debug for their parts, so the recursion is as deep as the value is nested. Strings
 * go through debug_text and floats through debug_f64, which settle escaping and number layout. The
 * debug_form functions return the same forms as a fresh string.
 */
#include "engine/sql/text/render_debug.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/value/datetime.h"
#include "engine/sql/value/duration.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

namespace {

// fmt_debug looks names up by v.index(), so the order here must follow the value's variant order.
// The array size comes from kValueKindCount, so a name missing at the end would still compile and
// print as empty.
constexpr std::array<std::string_view, kValueKindCount> kValueVariants = {
    "None",  "Null",     "Bool",   "Number", "Strand",   "Duration", "Datetime", "Uuid",
    "Array", "Object",   "Geometry", "Bytes", "Thing",   "Param",    "Idiom",    "Table",
    "Mock",  "Regex",    "Cast",   "Block",  "Range",    "Edges",    "Future",   "Constant",
    "Function", "Subquery", "Expression", "Query", "Model", "Closure", "Refs",
};

void hex_escape(std::string& out, uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  out += buf;
}

void number_form(std::string& out, const Number& n) {
  if (n.is_int()) {
    out += "Int(" + std::to_string(n.as_int()) + ")";
  } else if (n.is_float()) {
    out += "Float(";
    debug_f64(out, n.as_f64());
    out += ")";
  } else {
    out += "Decimal(" + n.as_decimal().to_string() + ")";
  }
}

void list_form(std::string& out, const Array& a) {
  out += "[";
  for (size_t i = 0; i < a.size(); ++i) {
    if (i) out += ", ";
    fmt_debug(out, a[i]);
  }
  out += "]";
}

// The name written here is the inner one. fmt_debug puts the variant name around it, so an array
// holding the integer 1 reads Array(Array([Number(Int(1))])).
void array_form(std::string& out, const Array& a) {
  out += "Array(";
  list_form(out, a);
  out += ")";
}

void object_form(std::string& out, const Object& o) {
  out += "Object({";
  bool first = true;
  for (const auto& [k, v] : o) {
    if (!first) out += ", ";
    first = false;
    debug_text(out, k);
    out += ": ";
    fmt_debug(out, v);
  }
  out += "})";
}

void bound_form(std::string& out, BoundKind k, const Id& id) {
  switch (k) {
    // An open end returns before id is looked at, so whatever id holds there does not show.
    case BoundKind::Unbounded: out += "Unbounded"; return;
    case BoundKind::Included: out += "Included("; break;
    case BoundKind::Excluded: out += "Excluded("; break;
  }
  fmt_debug(out, id);
  out += ")";
}

void value_bound_form(std::string& out, BoundKind k, const Value& v) {
  switch (k) {
    case BoundKind::Unbounded: out += "Unbounded"; return;
    case BoundKind::Included: out += "Included("; break;
    case BoundKind::Excluded: out += "Excluded("; break;
  }
  fmt_debug(out, v);
  out += ")";
}

void bytes_form(std::string& out, const Bytes& b) {
  out += "Bytes([";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(b[i]);
  }
  out += "])";
}

// For a count, from holds the count and to is left out: Count("person", 5). A range prints both:
// Range("person", 1, 9).
void mock_form(std::string& out, const Mock& m) {
  out += m.kind == Mock::Kind::Count ? "Count(" : "Range(";
  debug_text(out, m.table);
  out += ", " + std::to_string(m.from);
  if (m.kind == Mock::Kind::Range) out += ", " + std::to_string(m.to);
  out += ")";
}

}  // namespace

void fmt_debug(std::string& out, const Id& id) {
  switch (id.kind()) {
    case Id::Kind::Number: out += "Number(" + std::to_string(id.as_number()) + ")"; return;
    case Id::Kind::String:
      out += "String(";
      debug_text(out, id.as_string());
      out += ")";
      return;
    case Id::Kind::Uuid: out += "Uuid(" + id.as_uuid().to_string() + ")"; return;
    case Id::Kind::Array:
      out += "Array(";
      array_form(out, id.as_array());
      out += ")";
      return;
    case Id::Kind::Object:
      out += "Object(";
      object_form(out, id.as_object());
      out += ")";
      return;
    case Id::Kind::Generate: {
      // Indexed by the generator's enum value, so the names must stay in the enum's order.
      static constexpr std::string_view kGen[] = {"Rand", "Ulid", "Uuid"};
      out += "Generate(";
      out += kGen[static_cast<size_t>(id.as_gen())];
      out += ")";
      return;
    }
    case Id::Kind::Range:
      out += "Range(";
      fmt_debug(out, id.as_range());
      out += ")";
      return;
  }
}

void fmt_debug(std::string& out, const IdRange& r) {
  out += "IdRange { beg: ";
  bound_form(out, r.beg_kind, r.beg);
  out += ", end: ";
  bound_form(out, r.end_kind, r.end);
  out += " }";
}

void fmt_debug(std::string& out, const Thing& t) {
  out += "Thing { tb: ";
  debug_text(out, t.tb);
  out += ", id: ";
  fmt_debug(out, t.id);
  out += " }";
}

void fmt_debug(std::string& out, const Duration& d) {
  // Seconds with the fraction the nanoseconds give, no trailing zeros.
  out += std::to_string(d.secs());
  // Padding to nine digits keeps leading zeros: 1 second and 5000000 nanoseconds give
  // ".005000000", cut to ".005", so 1.005s. Zero nanoseconds must skip this branch, since
  // stripping would leave a bare point.
  if (d.nanos() != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(d.nanos()));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  out += "s";
}

void fmt_debug(std::string& out, const Datetime& d) { out += d.to_rfc3339(); }

void fmt_debug(std::string& out, const Value& v) {
  const std::string_view name = kValueVariants[v.index()];
  // These two carry no payload, so the bare name is the whole text.
  if (v.kind() == ValueKind::None || v.kind() == ValueKind::Null) {
    out += name;
    return;
  }
  out += name;
  out += "(";
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null: break;
    case ValueKind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case ValueKind::Number: number_form(out, v.as_number()); break;
    case ValueKind::Strand:
    case ValueKind::Table:
      // Both kinds hold plain text, and the looked-up name tells them apart: Strand(Strand("a"))
      // against Table(Table("a")).
      out += name;
      out += "(";
      debug_text(out, v.as_text());
      out += ")";
      break;
    case ValueKind::Param:
      // The parameter's name sits one layer deeper than other texts: Param(Param(Ident("x"))).
      out += "Param(Ident(";
      debug_text(out, v.as_text());
      out += "))";
      break;
    case ValueKind::Duration:
      out += "Duration(";
      fmt_debug(out, v.as_duration());
      out += ")";
      break;
    case ValueKind::Datetime:
      out += "Datetime(";
      fmt_debug(out, v.as_datetime());
      out += ")";
      break;
    case ValueKind::Uuid: out += "Uuid(" + v.as_uuid().to_string() + ")"; break;
    case ValueKind::Array: array_form(out, v.as_array()); break;
    case ValueKind::Object: object_form(out, v.as_object()); break;
    case ValueKind::Geometry: fmt_debug(out, v.as_geometry()); break;
    case ValueKind::Bytes: bytes_form(out, v.as_bytes()); break;
    case ValueKind::Thing: fmt_debug(out, v.as_thing()); break;
    case ValueKind::Idiom: fmt_debug(out, v.as_idiom()); break;
    case ValueKind::Mock: mock_form(out, v.as_mock()); break;
    case ValueKind::Regex:
      // The compiled pattern shows as its source.
      out += "Regex(";
      debug_text(out, v.as_regex().source);
      out += ")";
      break;
    case ValueKind::Cast:
      out += "Cast(";
      fmt_debug(out, v.as_cast().kind);
      out += ", ";
      fmt_debug(out, v.as_cast().value);
      out += ")";
      break;
    case ValueKind::Block: fmt_debug(out, v.as_block()); break;
    case ValueKind::Range:
      // With the outer name, a range from 1 with an open end reads Range(Range { beg:
      // Included(Number(Int(1))), end: Unbounded }).
      out += "Range { beg: ";
      value_bound_form(out, v.as_range().beg_kind, v.as_range().beg);
      out += ", end: ";
      value_bound_form(out, v.as_range().end_kind, v.as_range().end);
      out += " }";
      break;
    case ValueKind::Edges: fmt_debug(out, v.as_edges()); break;
    case ValueKind::Future:
      out += "Future(";
      fmt_debug(out, v.as_future().block);
      out += ")";
      break;
    case ValueKind::Constant: out += constant_variant(v.as_constant()); break;
    case ValueKind::Function: fmt_debug(out, v.as_function()); break;
    case ValueKind::Subquery: fmt_debug(out, v.as_subquery()); break;
    case ValueKind::Expression: fmt_debug(out, v.as_expression()); break;
    case ValueKind::Query: fmt_debug(out, v.as_query()); break;
    case ValueKind::Model: fmt_debug(out, v.as_model()); break;
    case ValueKind::Closure: fmt_debug(out, v.as_closure()); break;
    case ValueKind::Refs: fmt_debug(out, v.as_refs()); break;
  }
  out += ")";
}

namespace {

void permission_form(std::string& out, const Permission& p) {
  switch (p.kind) {
    case Permission::Kind::None: out += "None"; return;
    case Permission::Kind::Full: out += "Full"; return;
    case Permission::Kind::Specific:
      out += "Specific(";
      fmt_debug(out, p.cond);
      out += ")";
      return;
  }
}

std::string algorithm_variant(Algorithm a) {
  // The enum value is the index, so a new algorithm needs its name at the same position as in
  // Algorithm.
  static constexpr std::string_view kNames[] = {"EdDSA", "Es256", "Es384", "Es512", "Hs256", "Hs384", "Hs512",
                                                "Ps256", "Ps384", "Ps512", "Rs256", "Rs384", "Rs512"};
  return std::string(kNames[static_cast<size_t>(a)]);
}

}  // namespace

void debug_text(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    // The unsigned cast matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative
    // and pass the c < 0x20 test below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Each continue goes on to the next byte of the loop, past the numeric escapes and the plain
      // copy below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      hex_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls, two bytes in UTF-8.
      hex_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void debug_f64(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  const double mag = std::fabs(v);
  // Magnitudes from 1e-4 up to but not including 1e16 print in plain digits, the others with an
  // exponent: 0.0001 stays 0.0001, while 1e16 prints as 1e16. Zero is kept out of the small case
  // and prints as 0.0.
  if (mag >= 1e16 || (mag < 1e-4 && mag != 0.0)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1.5e+20" -> "1.5e20", "1e-05" -> "1e-5".
    const size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      neg = exp[0] == '-';
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    out += mant + "e" + (neg ? "-" : "") + exp;
    return;
  }
  // The fixed format is named because the default shortest form may choose an exponent: 100000
  // would come out as 1e+05.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // A whole number comes back without a point, so 5 gets ".0" and prints as 5.0.
  if (s.find('.') == std::string::npos) s += ".0";
  out += s;
}

std::string debug_form(const Value& v) {
  std::string out;
  fmt_debug(out, v);
  return out;
}

std::string debug_form(const Id& id) {
  std::string out;
  fmt_debug(out, id);
  return out;
}

std::string debug_form(const Thing& t) {
  std::string out;
  fmt_debug(out, t);
  return out;
}

std::string debug_form(const Permission& p) {
  std::string out;
  permission_form(out, p);
  return out;
}

// kRedacted takes the place of the key, which is not read here or in the next overload. Keep it so
// when adding fields, or key material would show in debug text.
std::string debug_form(const JwtAccessVerifyKey& k) {
  return "JwtAccessVerifyKey { alg: " + algorithm_variant(k.alg) + ", key: " + std::string(kRedacted) + " }";
}

std::string debug_form(const JwtAccessIssue& k) {
  return "JwtAccessIssue { alg: " + algorithm_variant(k.alg) + ", key: " + std::string(kRedacted) + " }";
}

std::string debug_form(const Base& b) {
  switch (b.kind) {
    case Base::Kind::Root: return "Root";
    case Base::Kind::Ns: return "Ns";
    case Base::Kind::Db: return "Db";
    // This kind alone carries a name, printed as Sc(Ident("x")).
    case Base::Kind::Sc: {
      std::string out = "Sc(Ident(";
      debug_text(out, b.name);
      return out + "))";
    }
  }
  return {};
}

}  // namespace qlr::engine::sql
