// Values written as JSON text for the patch and path tests (null is NULL).
#pragma once

#include <string_view>

#include "engine/sql/value/value.h"
#include "platform/json.h"

namespace qlr::engine::sql::testing {

// Walks the parsed tree depth first: arrays and objects call back into this function for their
// members, so [1, {"a": null}] becomes an Array holding an integer and an Object whose a is NULL.
inline Value from_json(const json::Value& j) {
  switch (j.kind()) {
    case json::Kind::Null: return Value::null();
    case json::Kind::Bool: return Value(j.as_bool());
    case json::Kind::Int: return Value(static_cast<long long>(j.as_int()));
    case json::Kind::UInt: return Value(static_cast<long long>(j.as_uint()));
    case json::Kind::Float: return Value(j.as_float());
    case json::Kind::String: return Value::strand(j.as_string());
    case json::Kind::Array: {
      Array a;
      for (const auto& e : j.as_array()) a.push_back(from_json(e));
      return Value(std::move(a));
    }
    case json::Kind::Object: {
      Object o;
      for (const auto& m : j.as_object()) o.insert(m.key, from_json(m.value));
      return Value(std::move(o));
    }
  }
  // Reached only when kind() matches none of the cases, as the switch has no default.
  return Value();
}

// The text must be valid JSON, since the parse result is dereferenced without a check.
inline Value js(std::string_view text) { return from_json(*json::parse(text)); }

}  // namespace qlr::engine::sql::testing
