// The JSON form of kinds and literal kinds.
#include <cmath>

#include "engine/sql/syntax/kind.h"
#include "platform/json.h"

namespace qlr::engine::sql {

namespace {

// Indexed by the tag's number, so the names must keep the order of Kind::Tag. The assertion below
// checks only the count; two swapped names would still compile.
constexpr const char* kJsonKindNames[] = {
    "Any",    "Null",  "Bool",     "Bytes",    "Datetime", "Decimal", "Duration", "Float",    "Int",
    "Number", "Object", "Point",   "String",   "Uuid",     "Regex",   "Record",   "Geometry", "Option",
    "Either", "Set",    "Array",   "Function", "Range",    "Literal", "References"};
static_assert(std::size(kJsonKindNames) == static_cast<size_t>(Kind::Tag::References) + 1);

// Makes the one-key object used for each variant with content, the variant's name mapped to its
// payload.
json::Value tagged(const char* name, json::Value payload) {
  json::Value o = json::Value::object();
  o.insert(name, std::move(payload));
  return o;
}

json::Value pair(json::Value a, json::Value b) { return json::Value(json::Array{std::move(a), std::move(b)}); }

json::Value names_json(const std::vector<std::string>& names) {
  json::Array a;
  for (const auto& n : names) a.push_back(json::Value(n));
  return json::Value(std::move(a));
}

json::Value kinds_json(const std::vector<Kind>& kinds) {
  json::Array a;
  a.reserve(kinds.size());
  // Recurses through Kind::to_json, so nested kinds expand in place: int and string give
  // ["Int","String"].
  for (const auto& k : kinds) a.push_back(k.to_json());
  return json::Value(std::move(a));
}

json::Value map_json(const std::map<std::string, Kind>& m) {
  json::Value o = json::Value::object();
  // std::map iterates in key order, so the fields come out sorted by name.
  for (const auto& [k, v] : m) o.insert(k, v.to_json());
  return o;
}

// The number keeps its own variant tag inside the literal's, so the literal 3 gives
// {"Number":{"Int":3}}.
json::Value number_json(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::Int: return tagged("Int", json::Value(n.as_i64()));
    // JSON has no non-finite numbers; null as elsewhere in value JSON.
    case Number::Kind::Float:
      return tagged("Float", std::isfinite(n.as_f64()) ? json::Value(n.as_f64()) : json::Value());
    // Written as text, so the digits do not pass through a binary float and get rounded.
    case Number::Kind::Decimal: return tagged("Decimal", json::Value(n.as_decimal().to_string()));
  }
  return json::Value();
}

// No limit is null, which keeps it distinct from a limit of 0.
json::Value max_json(const std::optional<uint64_t>& max) { return max ? json::Value(*max) : json::Value(); }

}  // namespace

json::Value Literal::to_json() const {
  switch (tag) {
    case Tag::String: return tagged("String", json::Value(text));
    case Tag::Number: return tagged("Number", number_json(number));
    case Tag::Duration: return tagged("Duration", json::Value(duration.to_string()));
    case Tag::Array: return tagged("Array", kinds_json(items));
    case Tag::Object: return tagged("Object", map_json(fields));
    case Tag::DiscriminatedObject: {
      json::Array vs;
      for (const auto& m : variants) vs.push_back(map_json(m));
      // The payload is a two-item array of the text and the list of variants, each variant an
      // object of its fields and their kinds.
      return tagged("DiscriminatedObject", pair(json::Value(text), json::Value(std::move(vs))));
    }
    case Tag::Bool: return tagged("Bool", json::Value(flag));
  }
  return json::Value();
}

json::Value Kind::to_json() const {
  // Read before the switch because each case needs it, either as the key of an object or, in the
  // default case, as the whole result.
  const char* name = kJsonKindNames[static_cast<unsigned>(tag)];
  switch (tag) {
    case Tag::Record:
    case Tag::Geometry: return tagged(name, names_json(names));
    // An option without an inner kind is written as one of any: {"Option":"Any"}.
    case Tag::Option: return tagged(name, inner.empty() ? json::Value("Any") : inner[0].to_json());
    case Tag::Either: return tagged(name, kinds_json(inner));
    case Tag::Set:
    case Tag::Array:
      // An array of int with at most 5 items gives {"Array":["Int",5]}; without a limit the second
      // item is null, so the pair always has two items.
      return tagged(name, pair(inner.empty() ? json::Value("Any") : inner[0].to_json(), max_json(max)));
    case Tag::Function:
      // No argument list and an empty one are one state in the model.
      return tagged(name, pair(inner.empty() ? json::Value() : kinds_json(inner),
                               returns ? returns->to_json() : json::Value()));
    case Tag::Literal: return tagged(name, literal ? literal->to_json() : json::Value());
    case Tag::References:
      // Table and path are null independently of each other, and only the first name is written.
      return tagged(name, pair(names.empty() ? json::Value() : json::Value(names[0]),
                               ref_path ? Value(*ref_path).into_json() : json::Value()));
    // Kinds without content are a bare string, such as "Int", not an object.
    default: return json::Value(name);
  }
}

}  // namespace qlr::engine::sql
