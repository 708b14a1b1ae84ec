#include "engine/sql/render_debug.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/sql/access_type.h"
#include "engine/sql/base.h"
#include "engine/sql/permission.h"
#include "engine/sql/thing.h"
#include "engine/sql/value.h"

namespace qlr::engine::sql {

namespace {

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

void value_form(std::string& out, const Value& v);

void array_form(std::string& out, const Array& a) {
  out += "Array([";
  for (size_t i = 0; i < a.size(); ++i) {
    if (i) out += ", ";
    value_form(out, a[i]);
  }
  out += "])";
}

void object_form(std::string& out, const Object& o) {
  out += "Object({";
  bool first = true;
  for (const auto& [k, v] : o) {
    if (!first) out += ", ";
    first = false;
    debug_text(out, k);
    out += ": ";
    value_form(out, v);
  }
  out += "})";
}

void id_form(std::string& out, const Id& id) {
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
      static constexpr std::string_view kGen[] = {"Rand", "Ulid", "Uuid"};
      out += "Generate(";
      out += kGen[static_cast<size_t>(id.as_gen())];
      out += ")";
      return;
    }
    case Id::Kind::Range: {
      // Ranges have no record form of their own here: show the query text.
      out += "Range(";
      debug_text(out, Value(Thing{"_", id}).to_sql().substr(2));
      out += ")";
      return;
    }
  }
}

void thing_form(std::string& out, const Thing& t) {
  out += "Thing { tb: ";
  debug_text(out, t.tb);
  out += ", id: ";
  id_form(out, t.id);
  out += " }";
}

void value_form(std::string& out, const Value& v) {
  const std::string_view name = kValueVariants[v.index()];
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null: out += name; return;
    case ValueKind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case ValueKind::Number:
      out += "Number(";
      number_form(out, v.as_number());
      out += ")";
      return;
    case ValueKind::Strand:
    case ValueKind::Table:
      out += name;
      out += "(";
      out += name;
      out += "(";
      debug_text(out, v.as_text());
      out += "))";
      return;
    case ValueKind::Array:
      out += "Array(";
      array_form(out, v.as_array());
      out += ")";
      return;
    case ValueKind::Object:
      out += "Object(";
      object_form(out, v.as_object());
      out += ")";
      return;
    case ValueKind::Thing:
      out += "Thing(";
      thing_form(out, v.as_thing());
      out += ")";
      return;
    default:
      // Durations, datetimes, uuids and the syntax variants: the variant
      // name around the value's query text, which shows it unambiguously.
      out += name;
      out += "(";
      out += v.to_sql();
      out += ")";
      return;
  }
}

void permission_form(std::string& out, const Permission& p) {
  switch (p.kind) {
    case Permission::Kind::None: out += "None"; return;
    case Permission::Kind::Full: out += "Full"; return;
    case Permission::Kind::Specific:
      out += "Specific(";
      value_form(out, p.cond);
      out += ")";
      return;
  }
}

std::string algorithm_variant(Algorithm a) {
  static constexpr std::string_view kNames[] = {"EdDSA", "Es256", "Es384", "Es512", "Hs256", "Hs384", "Hs512",
                                                "Ps256", "Ps384", "Ps512", "Rs256", "Rs384", "Rs512"};
  return std::string(kNames[static_cast<size_t>(a)]);
}

}  // namespace

void debug_text(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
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
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  out += s;
}

std::string debug_form(const Value& v) {
  std::string out;
  value_form(out, v);
  return out;
}

std::string debug_form(const Id& id) {
  std::string out;
  id_form(out, id);
  return out;
}

std::string debug_form(const Thing& t) {
  std::string out;
  thing_form(out, t);
  return out;
}

std::string debug_form(const Permission& p) {
  std::string out;
  permission_form(out, p);
  return out;
}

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
    case Base::Kind::Sc: {
      std::string out = "Sc(Ident(";
      debug_text(out, b.name);
      return out + "))";
    }
  }
  return {};
}

}  // namespace qlr::engine::sql
