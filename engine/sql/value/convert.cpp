/*
 * Fits a Value to a Kind and returns it, changed where the kind allows, or returns a refusal that
 * carries the value. convert_to and coerce_to share one path and differ only in Mode: dispatch
 * calls step, which goes back to dispatch for inner kinds, directly or through elements for array
 * items. On the way out dispatch renames a refusal after its own kind, so the outermost kind is
 * the one reported, while other errors pass unchanged. Literal::validate_value re-enters through
 * coerce_to, and the text parsers near the end give an empty optional on input they can't read.
 */
#include "engine/sql/value/convert.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "engine/cnf/settings.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/text_readers.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::sql {

namespace {

using VResult = Result<Value, EngineError>;

// Selects which sources step accepts and also which refusal code is raised, so one mode has to be
// kept through the whole recursion.
enum class Mode { Convert, Coerce };

// The recursion compares errors with this code to tell "the value does not fit" from failures such
// as LengthInvalid, which are neither renamed nor skipped in favour of another alternative.
ErrorCode refusal_code(Mode m) { return m == Mode::Convert ? ErrorCode::ConvertTo : ErrorCode::CoerceTo; }

EngineError refuse(Mode m, Value from, std::string into) {
  return m == Mode::Convert ? convert_to_error(std::move(from), std::move(into))
                            : coerce_to_error(std::move(from), std::move(into));
}

// The refusal renamed after the whole kind the caller asked for.
EngineError rename(EngineError e, const std::string& into) {
  // Field 1 holds the target's name and must exist; the code and the other fields are carried over
  // as they were.
  std::vector<ErrorField> fields = e.fields();
  fields[1] = into;
  return EngineError(e.code(), std::move(fields));
}

// Takes an optional sign and ASCII digits only. Empty text, a lone sign, spaces and numbers
// outside int64_t give nothing.
std::optional<int64_t> parse_int_text(std::string_view t) {
  bool neg = false;
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars reads a minus but no plus, so a plus is dropped and a minus put back. Parsing the
  // sign together with the digits lets -9223372036854775808 through, whose magnitude alone would
  // not fit.
  std::string s = neg ? "-" + std::string(digits) : std::string(digits);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The words inf, infinity and nan are matched in any letter case; other text must be consumed
// whole by from_chars. "1e3" gives 1000, while "1.5x" and the out-of-range "1e999" give nothing.
std::optional<double> parse_float_text(std::string_view t) {
  std::string s(t);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  std::string lower;
  for (char c : s) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string_view body = lower;
  bool neg = !body.empty() && body[0] == '-';
  if (neg) body.remove_prefix(1);
  if (body == "inf" || body == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (body == "nan") return std::nan("");
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Int, Float and Decimal sources, shared by both families.
std::optional<Number> number_to_int(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::Int: return n;
    case Number::Kind::Float:
      // 3.0 becomes 3 and 3.5 is refused. The finite test is needed because an infinity equals its
      // own truncation.
      if (!std::isfinite(n.as_f64()) || std::trunc(n.as_f64()) != n.as_f64()) return std::nullopt;
      return Number(n.as_int());
    case Number::Kind::Decimal: {
      if (!n.as_decimal().fract().is_zero()) return std::nullopt;
      // A whole decimal can still lie outside int64_t, so having no fraction is not enough.
      auto v = n.as_decimal().to_i64();
      if (!v) return std::nullopt;
      return Number(*v);
    }
  }
  return std::nullopt;
}

// Only a decimal source can be refused here; a float keeps its NaN or infinity, and a large int
// may lose low digits.
std::optional<Number> number_to_float(const Number& n) {
  if (n.is_decimal()) {
    double d = n.as_decimal().to_f64();
    if (!std::isfinite(d)) return std::nullopt;
    return Number(d);
  }
  return Number(n.to_f64());
}

std::optional<Number> number_to_decimal(const Number& n) {
  auto d = n.try_to_decimal();  // refuses NaN, infinities and out-of-range floats
  if (!d) return std::nullopt;
  return Number(*d);
}

// Declared ahead because elements and step call it, while its definition calls step.
VResult dispatch(Value v, const Kind& kind, Mode m);

// `into` names the whole array kind and is used for item refusals and the length error. A value
// that is no array is refused as plain "array", which stays so unless a dispatch above renames it.
VResult elements(Value v, const Kind& elem, bool set, std::optional<uint64_t> max, const std::string& into,
                 Mode m) {
  Array items;
  if (v.is_array()) {
    items = v.as_array();
  } else if (m == Mode::Convert && v.is(ValueKind::Range)) {
    // The pair is half-open: 1 and 4 give the items 1, 2 and 3. An error from the range check
    // leaves here, before any item is built.
    auto range = QLR_TRY(to_integer_range(v.as_range(), cnf::generation_allocation_limit()));
    for (int64_t i = range.first; i < range.second; ++i) items.emplace_back(Number(i));
  } else {
    return fail(refuse(m, std::move(v), "array"));
  }
  if (set) items = array_uniq(std::move(items));
  Array out;
  out.reserve(items.size());
  for (auto& item : items) {
    auto r = dispatch(std::move(item), elem, m);
    if (!r) {
      // A refused item is reported under the array's kind, not the item's. The first failure ends
      // the loop, so no partly converted array is returned.
      if (r.error().code() == refusal_code(m)) return fail(rename(std::move(r).error(), into));
      return r;
    }
    out.push_back(std::move(*r));
  }
  // Counted after duplicates are dropped, so a set with a maximum of 2 accepts [1, 1, 2]. As this
  // is not a refusal code, it also ends the search through an Either.
  if (max && out.size() > *max) return fail(EngineError::make(ErrorCode::LengthInvalid, into, out.size()));
  return Value(std::move(out));
}

// Numbers go through the number_to_* helpers in both modes; text is parsed only in Convert. An
// empty result from either route ends in the same refusal.
VResult number_step(Value v, Kind::Tag tag, Mode m, const char* into) {
  if (v.is_number()) {
    const Number& n = v.as_number();
    std::optional<Number> r;
    switch (tag) {
      case Kind::Tag::Int: r = number_to_int(n); break;
      case Kind::Tag::Float: r = number_to_float(n); break;
      case Kind::Tag::Decimal: r = number_to_decimal(n); break;
      default: r = n; break;
    }
    // The helpers only read the value, so the refusal can still carry it unchanged.
    if (r) return Value(*r);
    return fail(refuse(m, std::move(v), into));
  }
  if (m == Mode::Convert && v.is_strand()) {
    const std::string& t = v.as_text();
    switch (tag) {
      case Kind::Tag::Int:
        if (auto i = parse_int_text(t)) return Value(Number(*i));
        break;
      case Kind::Tag::Float:
        if (auto f = parse_float_text(t)) return Value(Number(*f));
        break;
      case Kind::Tag::Decimal:
        if (!t.empty())
          if (auto d = Decimal::from_str(t)) return Value(Number(*d));
        break;
      default:
        // Int is tried first because the float reader would accept "12" as well. "12" gives an
        // Int, "1.5" a Float, and "99999999999999999999" overflows the int reader and also ends as
        // a Float.
        if (auto i = parse_int_text(t)) return Value(Number(*i));
        if (auto f = parse_float_text(t)) return Value(Number(*f));
        break;
    }
  }
  return fail(refuse(m, std::move(v), into));
}

// Handles a single tag. Each case finishes reading the value before moving it into a refusal, and
// that order has to be kept when a case is added.
VResult step(Value v, const Kind& kind, Mode m) {
  const bool conv = m == Mode::Convert;
  switch (kind.tag) {
    case Kind::Tag::Any: return v;
    case Kind::Tag::Null:
      if (v.is_null()) return v;
      return fail(refuse(m, std::move(v), "null"));
    case Kind::Tag::Bool:
      if (v.is_bool()) return v;
      if (conv && v.is_strand() && (v.as_text() == "true" || v.as_text() == "false"))
        return Value(v.as_text() == "true");
      return fail(refuse(m, std::move(v), "bool"));
    case Kind::Tag::Int: return number_step(std::move(v), kind.tag, m, "int");
    case Kind::Tag::Float: return number_step(std::move(v), kind.tag, m, "float");
    case Kind::Tag::Decimal: return number_step(std::move(v), kind.tag, m, "decimal");
    case Kind::Tag::Number: return number_step(std::move(v), kind.tag, m, "number");
    case Kind::Tag::String:
      if (v.is_strand()) return v;
      if (conv) {
        // None, Null and Bytes are refused even in Convert mode; without this test to_plain_text
        // would give them a text form.
        if (v.is_nullish() || v.is(ValueKind::Bytes)) return fail(refuse(m, std::move(v), "string"));
        return Value::strand(to_plain_text(v));
      }
      // Coerce also turns datetimes and UUIDs into text, but no numbers or booleans.
      if (v.is(ValueKind::Datetime) || v.is(ValueKind::Uuid)) return Value::strand(to_plain_text(v));
      return fail(refuse(m, std::move(v), "string"));
    case Kind::Tag::Datetime:
      if (v.is(ValueKind::Datetime)) return v;
      if (conv && v.is_strand())
        if (auto d = read_datetime_text(v.as_text())) return Value(*d);
      return fail(refuse(m, std::move(v), "datetime"));
    case Kind::Tag::Duration:
      if (v.is(ValueKind::Duration)) return v;
      if (conv && v.is_strand())
        if (auto d = read_duration_text(v.as_text())) return Value(*d);
      return fail(refuse(m, std::move(v), "duration"));
    case Kind::Tag::Uuid:
      if (v.is(ValueKind::Uuid)) return v;
      if (conv && v.is_strand())
        if (auto u = Uuid::parse(v.as_text())) return Value(*u);
      return fail(refuse(m, std::move(v), "uuid"));
    case Kind::Tag::Bytes:
      if (v.is(ValueKind::Bytes)) return v;
      if (conv && v.is_strand()) return Value::bytes(Bytes(v.as_text().begin(), v.as_text().end()));
      return fail(refuse(m, std::move(v), "bytes"));
    case Kind::Tag::Object:
      if (v.is_object()) return v;
      return fail(refuse(m, std::move(v), "object"));
    case Kind::Tag::Point:
      if (v.is(ValueKind::Geometry) && v.as_geometry().kind == Geometry::Kind::Point) return v;
      // Exactly two numbers are needed, taken in order as the point's two arguments; [1, 2, 3] or
      // ["1", 2] is refused.
      if (conv && v.is_array() && v.as_array().size() == 2 && v.as_array()[0].is_number() &&
          v.as_array()[1].is_number())
        return Value(Geometry::make_point(v.as_array()[0].as_number().to_f64(), v.as_array()[1].as_number().to_f64()));
      return fail(refuse(m, std::move(v), "point"));
    case Kind::Tag::Regex:
      if (v.is(ValueKind::Regex)) return v;
      if (v.is_strand()) {
        // Text is compiled in both modes, but a bad pattern fails differently: Convert reports a
        // plain refusal, Coerce an InvalidRegex with the compiler's message, which an enclosing
        // Either does not skip.
        auto r = Regex::from_str(v.as_text());
        if (r) return Value(std::move(*r));
        if (!conv) return fail(EngineError::make(ErrorCode::InvalidRegex, r.error()));
      }
      return fail(refuse(m, std::move(v), "regex"));
    case Kind::Tag::Record: {
      if (v.is_thing()) {
        // An empty name list accepts a record of any table; otherwise the record's table must
        // equal one of the names.
        if (kind.names.empty()) return v;
        for (const auto& t : kind.names)
          if (v.as_thing().tb == t) return v;
      } else if (conv && v.is_strand()) {
        if (auto t = read_record_text(v.as_text())) {
          if (kind.names.empty()) return *t;
          for (const auto& n : kind.names)
            if (t->as_thing().tb == n) return *t;
        }
      }
      return fail(refuse(m, std::move(v), "record"));
    }
    case Kind::Tag::Geometry:
      if (v.is(ValueKind::Geometry) && (kind.names.empty() || is_geometry_type(v, kind.names))) return v;
      return fail(refuse(m, std::move(v), "geometry"));
    case Kind::Tag::Option:
      // Only None is let through here. Null goes on to the inner kind and passes only if that
      // accepts it.
      if (v.is_none()) return v;
      return dispatch(std::move(v), kind.inner.at(0), m);
    case Kind::Tag::Either: {
      for (const auto& alt : kind.inner) {
        // Each alternative gets its own copy, so a failed attempt leaves the value intact for the
        // next one and for the final refusal. The first match wins: converting "5" to int or
        // string gives the Int 5, but with string listed first it stays text.
        auto r = dispatch(v, alt, m);
        if (r) return r;
        if (r.error().code() != refusal_code(m)) return r;
      }
      return fail(refuse(m, std::move(v), kind.to_string()));
    }
    case Kind::Tag::Array:
    case Kind::Tag::Set:
      return elements(std::move(v), kind.inner.at(0), kind.tag == Kind::Tag::Set, kind.max, kind.to_string(), m);
    case Kind::Tag::Function:
      if (v.is(ValueKind::Closure)) return v;
      return fail(refuse(m, std::move(v), "function"));
    case Kind::Tag::Range:
      if (v.is(ValueKind::Range)) return v;
      // The first item becomes the included start and the second the excluded end, so [1, 5]
      // covers 1 up to but not including 5.
      if (conv && v.is_array() && v.as_array().size() == 2)
        return Value(Range{BoundKind::Included, v.as_array()[0], BoundKind::Excluded, v.as_array()[1]});
      return fail(refuse(m, std::move(v), "range"));
    case Kind::Tag::Literal:
      // The check is the same in both modes and hands back the original value, even where its
      // parts matched only through coercion.
      if (kind.literal->validate_value(v)) return v;
      return fail(refuse(m, std::move(v), kind.to_string()));
    // Refused with the CoerceTo code in both modes and already under the full kind name, which is
    // why dispatch leaves this tag out of its renaming.
    case Kind::Tag::References: return fail(coerce_to_error(std::move(v), kind.to_string()));
  }
  return fail(refuse(m, std::move(v), kind.to_string()));
}

VResult dispatch(Value v, const Kind& kind, Mode m) {
  auto r = step(std::move(v), kind, m);
  // This runs at every level of nesting, so an int refusal inside an option is first named after
  // int and then after the option.
  if (!r && r.error().code() == refusal_code(m) && kind.tag != Kind::Tag::References)
    return fail(rename(std::move(r).error(), kind.to_string()));
  return r;
}

}  // namespace

Result<Value, EngineError> convert_to(Value v, const Kind& kind) { return dispatch(std::move(v), kind, Mode::Convert); }
Result<Value, EngineError> coerce_to(Value v, const Kind& kind) { return dispatch(std::move(v), kind, Mode::Coerce); }

// Calls elements without going through dispatch, so nothing renames the "array" refusal
// afterwards.
Result<Value, EngineError> convert_to_array_type(Value v, const Kind& element) {
  return elements(std::move(v), element, false, std::nullopt, Kind::array(element).to_string(), Mode::Convert);
}

Result<Value, EngineError> coerce_to_array_type(Value v, const Kind& element) {
  return elements(std::move(v), element, false, std::nullopt, Kind::array(element).to_string(), Mode::Coerce);
}

Result<std::vector<Datetime>, EngineError> from_arg_datetimes(Value arg) {
  Value list = QLR_TRY(coerce_to_array_type(std::move(arg), Kind(Kind::Tag::Datetime)));
  std::vector<Datetime> out;
  out.reserve(list.as_array().size());
  // The coercion above has ensured that every item is a datetime. An empty array gives an empty
  // vector.
  for (const auto& v : list.as_array()) out.push_back(v.as_datetime());
  return out;
}

std::string to_plain_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Strand: return v.as_text();
    case ValueKind::Datetime: return v.as_datetime().to_rfc3339();
    case ValueKind::Uuid: return v.as_uuid().to_string();
    default: return v.to_sql();
  }
}

bool is_geometry_type(const Value& v, const std::vector<std::string>& types) {
  if (!v.is(ValueKind::Geometry)) return false;
  static constexpr const char* kNames[] = {"point", "line", "polygon", "multipoint", "multiline", "multipolygon",
                                           "collection"};
  // The names are indexed by the number of Geometry::Kind, so their order has to follow that enum.
  const char* own = kNames[static_cast<unsigned>(v.as_geometry().kind)];
  for (const auto& t : types)
    if (t == "feature" || t == own) return true;
  return false;
}

// `seen` maps a hash to positions in `out`, and eq is run only on values with the same hash.
// Values that are eq must therefore hash alike, or a duplicate would be kept. [3, 1, 3] gives [3,
// 1].
Array array_uniq(Array a) {
  std::unordered_multimap<uint64_t, size_t> seen;
  Array out;
  out.reserve(a.size());
  for (auto& v : a) {
    uint64_t h = v.hash();
    bool dup = false;
    auto [lo, hi] = seen.equal_range(h);
    for (auto it = lo; it != hi && !dup; ++it) dup = out[it->second].eq(v);
    if (dup) continue;
    seen.emplace(h, out.size());
    out.push_back(std::move(v));
  }
  return out;
}

// Adds up number and unit pairs until the text is used up: "1h30m" is 3600 + 1800 = 5400 seconds.
// Units may come in any order and repeat. A missing number, an unknown unit or an overflow refuses
// the whole text.
std::optional<Duration> parse_duration_text(std::string_view t) {
  if (t.empty()) return std::nullopt;
  Duration total;
  while (!t.empty()) {
    size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    uint64_t count = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + n, count);
    if (ec != std::errc()) return std::nullopt;
    t.remove_prefix(n);
    struct Unit {
      std::string_view name;
      uint64_t secs;
      uint64_t nanos;
    };
    static constexpr Unit kUnits[] = {{"ns", 0, 1},       {"us", 0, 1000},      {"\u00B5s", 0, 1000},
                                      {"ms", 0, 1000000}, {"s", 1, 0},          {"m", 60, 0},
                                      {"h", 3600, 0},     {"d", 86400, 0},      {"w", 604800, 0},
                                      {"y", 31536000, 0}};
    const Unit* unit = nullptr;
    // The longest matching name wins, since "5ms" also starts with the unit "m"; the order of the
    // table does not matter.
    for (const auto& u : kUnits)
      if (t.starts_with(u.name) && (!unit || u.name.size() > unit->name.size())) unit = &u;
    if (!unit) return std::nullopt;
    t.remove_prefix(unit->name.size());
    // Units below a second have 0 in `secs` and are scaled from nanoseconds instead. A year counts
    // as 365 days.
    std::optional<Duration> part = unit->secs ? Duration::from_secs(unit->secs).checked_mul(count)
                                              : Duration::from_nanos(unit->nanos).checked_mul(count);
    if (!part) return std::nullopt;
    auto sum = total.checked_add(*part);
    if (!sum) return std::nullopt;
    total = *sum;
  }
  return total;
}

std::optional<Datetime> parse_datetime_text(std::string_view text) {
  auto t = platform::parse_rfc3339(text);
  if (!t) return std::nullopt;
  return Datetime(*t);
}

// Reads a table name, a colon and a key, and refuses anything left over. Both names go through
// take_name, which cuts what it read off the front of the text.
std::optional<Value> parse_record_text(std::string_view text) {
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto take_name = [&](std::string_view& t) -> std::optional<std::string> {
    if (!t.empty() && t[0] == '`') {
      std::string out;
      for (size_t i = 1; i < t.size(); ++i) {
        // A backslash takes the next character as it stands, so a backtick can be part of a name.
        // Text that ends before the closing backtick is refused.
        if (t[i] == '\\' && i + 1 < t.size()) {
          out.push_back(t[++i]);
        } else if (t[i] == '`') {
          t.remove_prefix(i + 1);
          return out;
        } else {
          out.push_back(t[i]);
        }
      }
      return std::nullopt;
    }
    size_t n = 0;
    while (n < t.size() && ident(t[n])) ++n;
    if (n == 0) return std::nullopt;
    std::string out(t.substr(0, n));
    t.remove_prefix(n);
    return out;
  };
  std::string_view t = text;
  auto tb = take_name(t);
  if (!tb || t.empty() || t[0] != ':') return std::nullopt;
  t.remove_prefix(1);
  // Noted before take_name strips the backticks, because a quoted key stays text: t:5 has the
  // number 5 as its key, t:`5` the string "5".
  bool quoted = !t.empty() && t[0] == '`';
  std::string_view key_start = t;
  auto key = take_name(t);
  // take_name does not accept a minus, so the key is read again behind it and the sign put back;
  // t:-5 then gives the number -5.
  if (!key && !key_start.empty() && key_start[0] == '-') {
    t = key_start.substr(1);
    key = take_name(t);
    if (key) key = "-" + *key;
  }
  if (!key || !t.empty() || tb->find('\0') != std::string::npos || key->find('\0') != std::string::npos)
    return std::nullopt;
  // Digits too large for int64_t fail this parse and become a string key.
  if (!quoted)
    if (auto n = parse_int_text(*key)) return Value(Thing{*tb, Id(*n)});
  return Value(Thing{*tb, Id::string(*key)});
}

// Coercion serves only as a test here and its results are dropped, so an Int 1 matches a float
// item but stays an Int.
bool Literal::validate_value(const Value& v) const {
  switch (tag) {
    case Tag::String: return v.is_strand() && v.as_text() == text;
    case Tag::Number: return v.is_number() && v.as_number().eq(number);
    case Tag::Duration: return v.is(ValueKind::Duration) && v.as_duration() == duration;
    case Tag::Bool: return v.is_bool() && v.as_bool() == flag;
    case Tag::Array: {
      if (!v.is_array() || v.as_array().size() != items.size()) return false;
      for (size_t i = 0; i < items.size(); ++i)
        if (!coerce_to(v.as_array()[i], items[i])) return false;
      return true;
    }
    case Tag::Object:
    case Tag::DiscriminatedObject: {
      if (!v.is_object()) return false;
      const std::map<std::string, Kind>* map = &fields;
      if (tag == Tag::DiscriminatedObject) {
        // `text` names the key that tells the variants apart. If the object lacks it, None is
        // tested instead, so a variant with an optional discriminator can still match.
        const Value* d = v.as_object().get(text);
        Value disc = d ? *d : Value::none();
        map = nullptr;
        for (const auto& variant : variants) {
          auto it = variant.find(text);
          // The first variant that accepts the discriminator is final; if its other fields then
          // fail, no later variant is tried.
          if (it != variant.end() && coerce_to(disc, it->second)) {
            map = &variant;
            break;
          }
        }
        if (!map) return false;
      }
      if (v.as_object().size() > map->size()) return false;
      // A declared field may be absent only if its kind is Any or Option; a field that is present
      // must coerce to its kind.
      for (const auto& [key, kind] : *map) {
        const Value* x = v.as_object().get(key);
        if (x) {
          if (!coerce_to(*x, kind)) return false;
        } else if (kind.tag != Kind::Tag::Any && kind.tag != Kind::Tag::Option) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

}  // namespace qlr::engine::sql
