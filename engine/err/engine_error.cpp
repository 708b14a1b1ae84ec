/*
 * Renders errors as messages or debug text from a static table with one row per error code. An
 * error holds its code and a vector of field values, while field names and wording come from the
 * row. parse_fields splits the row's field list anew for each lookup, and a name's position there
 * is the index of its value in fields_. Carried objects render themselves through their own text()
 * or debug().
 */
#include "engine/err/engine_error.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qlr::engine {

namespace {

struct Entry {
  std::string_view name;
  std::string_view fields;
  std::string_view message;
};

// Expands the same list as the ErrorCode enum, so a code's numeric value is its row index. Both
// expansions must keep the same entries in the same order.
constexpr Entry kTable[] = {
#define QLR_ENGINE_ERROR(name, fields, message) {#name, fields, message},
#include "engine/err/engine_error.def"
#undef QLR_ENGINE_ERROR
};

const Entry& entry(ErrorCode c) { return kTable[static_cast<size_t>(c)]; }

// The i-th field name and kind of a field list.
struct FieldSpec {
  std::string_view name;
  char kind;
};

// "a:x,b:y" gives {a, x} and {b, y}; an empty list gives no specs. A piece needs a character after
// its colon, since [0] reads it. The names are views into spec, whose text must outlive the
// result.
std::vector<FieldSpec> parse_fields(std::string_view spec) {
  std::vector<FieldSpec> out;
  while (!spec.empty()) {
    size_t comma = spec.find(',');
    std::string_view one = spec.substr(0, comma);
    size_t colon = one.find(':');
    out.push_back({one.substr(0, colon), one.substr(colon + 1)[0]});
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  return out;
}

// Shortest round-trip digits, no exponent, no fraction when whole.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Fixed notation can run long: the smallest double, 5e-324, takes 326 characters, so 400 leaves
  // room and r.ec needs no test.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string field_text(const ErrorField& f) {
  struct V {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const { return float_text(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const ErrorObjectPtr& p) const { return p ? p->text() : std::string(); }
  };
  return std::visit(V{}, f);
}

std::string field_debug(const ErrorField& f) {
  if (const auto* s = std::get_if<std::string>(&f)) return debug_quote(*s);
  if (const auto* p = std::get_if<ErrorObjectPtr>(&f)) return *p ? (*p)->debug() : std::string();
  return field_text(f);
}

}  // namespace

ErrorObject::~ErrorObject() = default;

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes of 0x80 and above do not turn negative and pass the c < 0x20 test;
  // UTF-8 text goes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

EngineError::EngineError(ErrorCode code, std::vector<ErrorField> fields) : code_(code), fields_(std::move(fields)) {
  // The parameter has been moved from by now, so the count comes from fields_. With NDEBUG the
  // check disappears, and the loops over specs therefore stop at fields_.size() too.
  assert(fields_.size() == parse_fields(entry(code).fields).size());
}

size_t EngineError::variant_count() { return std::size(kTable); }
std::string_view EngineError::field_spec(ErrorCode code) { return entry(code).fields; }
std::string_view EngineError::message_template(ErrorCode code) { return entry(code).message; }
std::string_view EngineError::name() const { return entry(code_).name; }

const ErrorField* EngineError::field(std::string_view name) const {
  auto specs = parse_fields(entry(code_).fields);
  for (size_t i = 0; i < specs.size() && i < fields_.size(); ++i)
    if (specs[i].name == name) return &fields_[i];
  return nullptr;
}

// An unknown name, a field of another type and an empty pointer all give nullptr.
const ErrorObject* EngineError::object(std::string_view name) const {
  const ErrorField* f = field(name);
  if (!f) return nullptr;
  const auto* p = std::get_if<ErrorObjectPtr>(f);
  return p ? p->get() : nullptr;
}

const std::string* EngineError::text(std::string_view name) const {
  const ErrorField* f = field(name);
  return f ? std::get_if<std::string>(f) : nullptr;
}

// Handles {name}, {name:debug} and {flag?text}, the last writing its text only when the bool field
// is true. With fields 5 and true, "Limit {0}{1?, retry}" becomes "Limit 5, retry". Each opening
// brace needs a closing one, because scanning resumes just after it.
std::string EngineError::message() const {
  std::string_view t = entry(code_).message;
  std::string out;
  out.reserve(t.size() + 32);
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t close = t.find('}', i);
    std::string_view ref = t.substr(i + 1, close - i - 1);
    i = close + 1;
    size_t q = ref.find('?');
    if (q != std::string_view::npos) {
      const ErrorField* f = field(ref.substr(0, q));
      const bool* b = f ? std::get_if<bool>(f) : nullptr;
      if (b && *b) out.append(ref.substr(q + 1));
      continue;
    }
    size_t colon = ref.find(':');
    const ErrorField* f = field(ref.substr(0, colon));
    if (!f) continue;
    if (colon != std::string_view::npos) out += field_debug(*f);  // ":debug"
    else out += field_text(*f);
  }
  return out;
}

std::string EngineError::debug() const {
  auto specs = parse_fields(entry(code_).fields);
  std::string out(name());
  if (specs.empty()) return out;
  // The first field's name decides for the whole list: a leading digit means positional.
  bool positional = !specs[0].name.empty() && specs[0].name[0] >= '0' && specs[0].name[0] <= '9';
  out += positional ? "(" : " { ";
  for (size_t i = 0; i < specs.size() && i < fields_.size(); ++i) {
    if (i) out += ", ";
    if (!positional) {
      out.append(specs[i].name);
      out += ": ";
    }
    out += field_debug(fields_[i]);
  }
  out += positional ? ")" : " }";
  return out;
}

}  // namespace qlr::engine
