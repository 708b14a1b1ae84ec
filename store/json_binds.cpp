/*
 * Converts a JSON tree into an engine value that can be bound as a query parameter. A first walk,
 * plain, looks for what the host conversion would refuse; a tree without it is built directly by
 * build, and any other goes to host_conversion, whose error reaches the caller. The walk must
 * finish before building starts, because build checks no ranges and its moving form empties the
 * source's texts.
 */
#include "store/json_binds.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/sql/value/host_value.h"
#include "platform/json.h"
#include "ports/port_error_from.h"
#include "store/query_runner.h"

namespace qlr::store {

namespace {

using engine::sql::Value;

constexpr std::uint64_t kLargestInt = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Whether the host conversion of the tree cannot fail: its two refusals are
// an unsigned number above the largest Int and an object key holding NUL.
bool plain(const json::Value& v) {
  switch (v.kind()) {
    // 9223372036854775807 passes and 9223372036854775808 does not; build relies on this when it
    // casts to long long.
    case json::Kind::UInt: return v.as_uint() <= kLargestInt;
    case json::Kind::Array:
      for (const json::Value& e : v.as_array())
        if (!plain(e)) return false;
      return true;
    case json::Kind::Object:
      for (const json::Member& m : v.as_object()) {
        if (std::string_view(m.key).find('\0') != std::string_view::npos || !plain(m.value)) return false;
      }
      return true;
    default: return true;
  }
}

// J is json::Value& (texts moved out) or const json::Value& (copied).
template <class J>
Value build(J&& v) {
  // Callers name J as an lvalue reference, so its constness alone selects move or copy. Handing J
  // on in the recursive calls keeps that choice for the whole tree.
  constexpr bool kMove = !std::is_const_v<std::remove_reference_t<J>>;
  switch (v.kind()) {
    case json::Kind::Null: return Value::none();
    case json::Kind::Bool: return Value(v.as_bool());
    case json::Kind::Int: return Value(static_cast<long long>(v.as_int()));
    case json::Kind::UInt: return Value(static_cast<long long>(v.as_uint()));
    case json::Kind::Float: return Value(v.as_float());
    case json::Kind::String:
      if constexpr (kMove) {
        return Value::strand(std::move(v.as_string()));
      } else {
        return Value::strand(v.as_string());
      }
    case json::Kind::Array: {
      engine::sql::Array items;
      items.reserve(v.as_array().size());
      for (auto& e : v.as_array()) items.push_back(build<J>(e));
      return Value(std::move(items));
    }
    case json::Kind::Object: {
      engine::sql::Object o;
      for (auto& m : v.as_object()) {
        if constexpr (kMove) {
          o.insert(std::move(m.key), build<J>(m.value));
        } else {
          o.insert(m.key, build<J>(m.value));
        }
      }
      return Value(std::move(o));
    }
  }
  return Value::none();
}

ports::Result<Value> host_conversion(const json::Value& value) {
  auto v = engine::sql::host_to_value(value);
  if (!v) return fail(ports::from_engine_error_ref(v.error()));
  return std::move(*v);
}

}  // namespace

ports::Result<Value> json_bind_value(const json::Value& value) {
  if (!plain(value)) return host_conversion(value);
  return build<const json::Value&>(value);
}

ports::Result<Value> json_bind_value(json::Value&& value) {
  if (!plain(value)) return host_conversion(value);
  // After this the caller's tree keeps its shape, but its texts and keys have been moved from.
  return build<json::Value&>(value);
}

ports::Result<Value> bind_value(const json::Value& value) { return json_bind_value(value); }
// std::move is needed: a named rvalue reference is an lvalue, so without it the const overload
// would be chosen and the texts copied.
ports::Result<Value> bind_value(json::Value&& value) { return json_bind_value(std::move(value)); }


}  // namespace qlr::store
