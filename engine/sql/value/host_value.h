// Host values in and out of the engine: a host type reaches the engine as a
// Value either directly (it already is an engine value or one of their
// payload types) or through its generic serialised form, the content tree,
// which value_from_content rebuilds. The reverse, serialize_to_content, is
// how query results are read back as host types.
//
//   auto v = QLR_TRY(sql::host_to_value(std::vector<std::string>{"a", "b"}));  // ["a", "b"]
//   auto c = QLR_TRY(sql::serialize_to_content(v));
//
// A host type takes the generic route through `to_content(const T&)`, found
// by argument-dependent lookup (for domain types) or among the overloads
// below (texts, numbers, lists, optionals, maps, JSON values). The route is
// decided by the type alone, at compile time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"
#include "platform/content.h"
#include "platform/result.h"

namespace qlr::json {
class Value;
}
namespace qlr::platform {
class UtcTime;
}

namespace qlr::engine::sql {

struct Coord;
struct Polygon;

// The reserved type names of engine types in the content tree are this
// prefix followed by the type name ("Thing", "Value" ...).
inline constexpr std::string_view kReservedTypePrefix = "$veldrindb::private::sql::";

// A failure of a host type's serialised form; becomes Serialization.
using ContentError = std::string;
using ContentResult = Result<platform::Content, ContentError>;

// Rebuilds a value from a content tree. Integers must fit a signed 64-bit
// Int ("integer out of range" otherwise); a map key must be a text; record
// ids and table names from the tree may not hold NUL.
[[nodiscard]] EngineResult<Value> value_from_content(const platform::Content& content);
// The content form of a value, as host types read it back.
[[nodiscard]] EngineResult<platform::Content> serialize_to_content(const Value& value);

// Generic-route building blocks for the common host types.
namespace host {
inline ContentResult to_content(bool b) { return platform::Content::boolean(b); }
inline ContentResult to_content(int8_t v) { return platform::Content::i8(v); }
inline ContentResult to_content(int16_t v) { return platform::Content::i16(v); }
inline ContentResult to_content(int32_t v) { return platform::Content::i32(v); }
inline ContentResult to_content(int64_t v) { return platform::Content::i64(v); }
inline ContentResult to_content(uint8_t v) { return platform::Content::u8(v); }
inline ContentResult to_content(uint16_t v) { return platform::Content::u16(v); }
inline ContentResult to_content(uint32_t v) { return platform::Content::u32(v); }
inline ContentResult to_content(uint64_t v) { return platform::Content::u64(v); }
inline ContentResult to_content(__int128 v) { return platform::Content::i128(v); }
inline ContentResult to_content(unsigned __int128 v) { return platform::Content::u128(v); }
inline ContentResult to_content(float v) { return platform::Content::f32(v); }
inline ContentResult to_content(double v) { return platform::Content::f64(v); }
inline ContentResult to_content(const std::string& s) { return platform::Content::text(s); }
inline ContentResult to_content(const char* s) { return platform::Content::text(s); }
ContentResult to_content(const json::Value& v);

template <class T>
ContentResult to_content(const std::vector<T>& items);
template <class T>
ContentResult to_content(const std::optional<T>& v);
template <class T>
ContentResult to_content(const std::map<std::string, T>& m);

// Lookup point: the overloads above plus those found by ADL for T.
template <class T>
ContentResult content_of(const T& v) {
  return to_content(v);
}

template <class T>
ContentResult to_content(const std::vector<T>& items) {
  std::vector<platform::Content> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto c = content_of(item);
    if (!c) return fail(std::move(c).error());
    out.push_back(std::move(*c));
  }
  return platform::Content::seq(std::move(out));
}

template <class T>
ContentResult to_content(const std::optional<T>& v) {
  if (!v) return platform::Content::none();
  auto c = content_of(*v);
  if (!c) return fail(std::move(c).error());
  return platform::Content::some(std::move(*c));
}

template <class T>
ContentResult to_content(const std::map<std::string, T>& m) {
  std::vector<platform::ContentEntry> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) {
    auto c = content_of(v);
    if (!c) return fail(std::move(c).error());
    out.push_back({platform::Content::text(k), std::move(*c)});
  }
  return platform::Content::map(std::move(out));
}
}  // namespace host

namespace detail {
template <class T, class... C>
inline constexpr bool is_one_of = (std::is_same_v<T, C> || ...);

// The engine's own value types and their outside payload types: values of
// these types become the matching Value variant without a content tree.
template <class T>
inline constexpr bool is_direct_candidate =
    is_one_of<T, Value, Number, Decimal, Duration, Datetime, Uuid, Array, Object, Geometry, Thing, Idiom, Mock,
              Regex, Cast, Block, Range, Edges, Future, Constant, Function, Subquery, Expression, Query, Model,
              Closure>;

// The outside payload types of Datetime and Geometry: a UTC instant and
// the shapes. A list of coordinates is a line string (the multi-point,
// which has the same type, comes after it).
template <class T>
inline constexpr bool is_direct_shape =
    is_one_of<T, platform::UtcTime, Coord, std::vector<Coord>, sql::Polygon, std::vector<std::vector<Coord>>,
              std::vector<sql::Polygon>>;
[[nodiscard]] Value shape_value(const platform::UtcTime& t);
[[nodiscard]] Value shape_value(const Coord& c);
[[nodiscard]] Value shape_value(std::vector<Coord> line);
[[nodiscard]] Value shape_value(sql::Polygon p);
[[nodiscard]] Value shape_value(std::vector<std::vector<Coord>> lines);
[[nodiscard]] Value shape_value(std::vector<sql::Polygon> polygons);

[[nodiscard]] EngineError serialization_error(std::string text);
// The elements of a sequence node (a newtype around one unwrapped), or
// Serialization with the reader's shape error.
[[nodiscard]] EngineResult<std::span<const platform::Content>> content_items(const platform::Content& c);
}  // namespace detail

// The engine value of a host value (see the header comment for the routes).
template <class T>
[[nodiscard]] EngineResult<Value> host_to_value(T v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    return std::move(v);
  } else if constexpr (detail::is_direct_candidate<U>) {
    return Value(std::move(v));
  } else if constexpr (detail::is_direct_shape<U>) {
    return detail::shape_value(std::move(v));
  } else {
    auto tree = host::content_of(v);
    if (!tree) return fail(detail::serialization_error(std::move(tree).error()));
    return value_from_content(*tree);
  }
}

// A value read into a host record: its content form handed to `reader`,
// any callable taking a platform::Content and giving Result<T, std::string>
// (the record type's derived reader). The reader's failure becomes
// Serialization carrying its text.
template <class T, class Reader>
[[nodiscard]] EngineResult<T> into_host(const Value& v, Reader&& reader) {
  auto content = serialize_to_content(v);
  if (!content) return fail(std::move(content).error());
  auto record = reader(*content);
  if (!record) return fail(detail::serialization_error(std::move(record).error()));
  return std::move(*record);
}

// A list of host records (a statement's result): the value's content must
// be a sequence ("failed to deserialize; expected a sequence, ..."), each
// element read by `reader`; the first failure ends the reading.
template <class T, class Reader>
[[nodiscard]] EngineResult<std::vector<T>> into_host_list(const Value& v, Reader&& reader) {
  auto content = serialize_to_content(v);
  if (!content) return fail(std::move(content).error());
  auto items = detail::content_items(*content);
  if (!items) return fail(std::move(items).error());
  std::vector<T> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    auto record = reader(item);
    if (!record) return fail(detail::serialization_error(std::move(record).error()));
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace qlr::engine::sql
