// Conversion of a built-in function's argument list into the typed
// parameters of its signature. Each conversion checks the count, converts
// each argument in order and reports the first problem as InvalidArguments
// naming the function as it was called.
//
// A signature is written as a list of argument kinds (arg::Str, arg::I64 ...):
//
//   auto [text, count] = QLR_TRY(fnc::from_args<arg::Str, arg::U64>(name, std::move(args)));
//   auto [a, start, len] = QLR_TRY((fnc::from_args_opt<1, arg::Arr, arg::I64, arg::I64>(name, std::move(args))));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"
#include "engine/sql/value/regex.h"

namespace qlr::engine::sql {
struct Geometry;
struct Thing;
}  // namespace qlr::engine::sql

namespace qlr::engine::fnc {

[[nodiscard]] EngineError invalid_arguments(std::string_view name, std::string message);
[[nodiscard]] EngineError invalid_arguments_count_2_or_3(std::string_view name);

// (array, any value, optional 64-bit integer): the signature of
// array::insert, and of the insert method ("insert").
[[nodiscard]] Result<std::tuple<sql::Array, sql::Value, std::optional<int64_t>>, EngineError>
from_args_array_value_optional_int(std::string_view name, std::vector<sql::Value> args);

// The argument kinds. Each names the word its refusal carries and converts
// one value by move (the strict coercions: no text is ever parsed, except a
// regex pattern).
namespace arg {

#define QLR_FNC_ARG_KIND(Name, T)                                   \
  struct Name {                                                     \
    using type = T;                                                 \
    static Result<type, EngineError> convert(sql::Value v);         \
  };
QLR_FNC_ARG_KIND(Any, sql::Value)
QLR_FNC_ARG_KIND(Str, std::string)         // "string": a text; datetimes and uuids as their text
QLR_FNC_ARG_KIND(I64, int64_t)             // "i64"
QLR_FNC_ARG_KIND(U64, uint64_t)            // "u64": a negative Int is read bit for bit
QLR_FNC_ARG_KIND(F64, double)              // "f64"
QLR_FNC_ARG_KIND(Num, sql::Number)         // "number"
QLR_FNC_ARG_KIND(Bool, bool)               // "bool"
QLR_FNC_ARG_KIND(Arr, sql::Array)          // "array"
QLR_FNC_ARG_KIND(Numbers, std::vector<sql::Number>)      // "array" / "array<number>"
QLR_FNC_ARG_KIND(Datetimes, std::vector<sql::Datetime>)  // "array" / "array<datetime>"
QLR_FNC_ARG_KIND(Strings, std::vector<std::string>)      // "array" / "array<string>"
QLR_FNC_ARG_KIND(Obj, sql::Object)         // "object"
QLR_FNC_ARG_KIND(Byt, sql::Bytes)          // "bytes"
QLR_FNC_ARG_KIND(UuidK, sql::Uuid)         // "uuid"
QLR_FNC_ARG_KIND(Dur, sql::Duration)       // "duration"
QLR_FNC_ARG_KIND(Dt, sql::Datetime)        // "datetime"
QLR_FNC_ARG_KIND(Geo, sql::Value)          // "geometry": the geometry value itself
QLR_FNC_ARG_KIND(Rec, sql::Value)          // "record": the record-id value itself
QLR_FNC_ARG_KIND(Rx, sql::Regex)           // "regex": a regex, or a text compiled to one
QLR_FNC_ARG_KIND(Func, sql::Value)         // "function": the closure value itself
#undef QLR_FNC_ARG_KIND

}  // namespace arg

// The whole message of a wrong count: "Expected 1 argument.",
// "Expected 1, 2, or 3 arguments." ... for `required` then `optional`
// positions; `pair` is the both-or-neither shape.
[[nodiscard]] std::string count_message(size_t required, size_t optional, bool pair = false);
// "Argument n was the wrong type. " and the inner error's text.
[[nodiscard]] EngineError wrong_type(std::string_view name, size_t position, const EngineError& inner);

namespace detail {

template <class K, size_t I, class Slots>
bool convert_at(std::string_view name, std::vector<sql::Value>& args, Slots& slots,
                std::optional<EngineError>& err) {
  if (err) return false;
  auto r = K::convert(std::move(args[I]));
  if (!r) {
    err = wrong_type(name, I + 1, r.error());
    return false;
  }
  std::get<I>(slots).emplace(std::move(*r));
  return true;
}

template <class... K, size_t... I>
Result<std::tuple<typename K::type...>, EngineError> from_args_fixed(std::string_view name,
                                                                     std::vector<sql::Value>& args,
                                                                     std::index_sequence<I...>) {
  (void)name;
  std::tuple<std::optional<typename K::type>...> slots;
  std::optional<EngineError> err;
  (convert_at<K, I>(name, args, slots, err), ...);
  if (err) return fail(std::move(*err));
  return std::tuple<typename K::type...>{std::move(*std::get<I>(slots))...};
}

template <size_t R, size_t I, class K>
using Slot = std::conditional_t<(I < R), typename K::type, std::optional<typename K::type>>;

template <size_t R, bool Bare, class K, size_t I, class Out>
bool take_at(std::string_view name, std::vector<sql::Value>& args, size_t total, bool pair, Out& out,
             std::optional<EngineError>& err) {
  if (err) return false;
  if (I >= args.size()) {
    if constexpr (I < R) err = invalid_arguments(name, count_message(R, total - R, pair));
    return false;
  }
  auto r = K::convert(std::move(args[I]));
  if (!r) {
    if (I >= R && Bare) err = std::move(r).error();
    else err = wrong_type(name, I + 1, r.error());
    return false;
  }
  if constexpr (I < R) std::get<I>(out).emplace(std::move(*r));
  else std::get<I>(out).emplace(std::optional<typename K::type>(std::move(*r)));
  return true;
}

template <size_t R, bool Bare, class... K, size_t... I>
Result<std::tuple<Slot<R, I, K>...>, EngineError> from_args_optional(std::string_view name,
                                                                     std::vector<sql::Value>& args,
                                                                     std::index_sequence<I...>,
                                                                     bool pair = false) {
  constexpr size_t total = sizeof...(K);
  std::tuple<std::optional<Slot<R, I, K>>...> out;
  std::optional<EngineError> err;
  (take_at<R, Bare, K, I>(name, args, total, pair, out, err), ...);
  if (err) return fail(std::move(*err));
  if (args.size() > total) return fail(invalid_arguments(name, count_message(R, total - R, pair)));
  auto value_of = [](auto& slot) {
    using S = std::remove_reference_t<decltype(*slot)>;
    return slot ? std::move(*slot) : S{};
  };
  return std::tuple<Slot<R, I, K>...>{value_of(std::get<I>(out))...};
}

}  // namespace detail

// Exactly sizeof...(K) values: the count is judged before any value.
template <class... K>
Result<std::tuple<typename K::type...>, EngineError> from_args(std::string_view name,
                                                               std::vector<sql::Value> args) {
  if (args.size() != sizeof...(K)) return fail(invalid_arguments(name, count_message(sizeof...(K), 0)));
  return detail::from_args_fixed<K...>(name, args, std::index_sequence_for<K...>{});
}

// R required positions then optional ones, read one value at a time: a
// wrong value before the point where the count goes wrong wins. An absent
// optional position is nullopt; a NONE given there is converted.
template <size_t R, class... K>
auto from_args_opt(std::string_view name, std::vector<sql::Value> args) {
  return detail::from_args_optional<R, false, K...>(name, args, std::index_sequence_for<K...>{});
}

// As from_args_opt, but a refused optional value is returned as the bare
// conversion error, with no position and no function name.
template <size_t R, class... K>
auto from_args_opt_bare(std::string_view name, std::vector<sql::Value> args) {
  return detail::from_args_optional<R, true, K...>(name, args, std::index_sequence_for<K...>{});
}

// No value or exactly two: both positions are converted first, then the
// count is judged ("Expected 0 or 2 arguments.").
template <class A, class B>
Result<std::optional<std::pair<typename A::type, typename B::type>>, EngineError> from_args_pair(
    std::string_view name, std::vector<sql::Value> args) {
  auto r = QLR_TRY((detail::from_args_optional<0, false, A, B>(name, args, std::index_sequence<0, 1>{}, true)));
  auto& [a, b] = r;
  if (a.has_value() != b.has_value())
    return fail(invalid_arguments(name, count_message(0, 2, true)));
  if (!a) return std::nullopt;
  return std::optional{std::pair{std::move(*a), std::move(*b)}};
}

// One optional argument: nothing when the list is empty, the type message
// before "Expected 0 or 1 arguments.".
[[nodiscard]] Result<std::optional<bool>, EngineError> from_optional_bool_arg(std::string_view name,
                                                                              std::vector<sql::Value> args);
[[nodiscard]] Result<std::optional<sql::Datetime>, EngineError> from_optional_datetime_arg(
    std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] Result<std::optional<sql::Value>, EngineError> from_optional_value_arg(std::string_view name,
                                                                                     std::vector<sql::Value> args);

}  // namespace qlr::engine::fnc
