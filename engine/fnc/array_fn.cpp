/*
 * Carries out the array builtins that look up, edit, join and combine arrays. Apart from concat,
 * which checks its variable argument list by hand, the bodies move args into one of the from_args
 * helpers to get typed locals, and QLR_TRY returns a conversion error before any work is done. The
 * body then works on those locals and moves the array, or one element of it, into the result. The
 * six two-array boolean and logical builtins are thin wrappers that choose an Op for boolean_op or
 * logical_op, and both loops take each outcome from apply. The random generator is kept per thread
 * and outlives a call.
 */
#include "engine/fnc/array_fn.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "engine/cnf/settings.h"
#include "engine/fnc/args.h"

namespace qlr::engine::fnc::array {

namespace {

using sql::Array;
using sql::Value;

// A linear scan by Value::eq. add calls it once for each candidate, so its cost grows with the
// array length times the number of candidates.
bool contains_eq(const Array& a, const Value& v) {
  return std::any_of(a.begin(), a.end(), [&](const Value& e) { return e.eq(v); });
}

// The text of an element in a join: strings bare, datetimes and uuids in
// their plain form, everything else as query-language text.
std::string raw_text(const Value& v) {
  switch (v.kind()) {
    case sql::ValueKind::Strand: return v.as_text();
    case sql::ValueKind::Datetime: return v.as_datetime().to_rfc3339();
    case sql::ValueKind::Uuid: return v.as_uuid().to_string();
    default: return v.to_sql();
  }
}

// A position p of 0 or more clamps to the length; a negative one counts
// from the end and stops at 0.
size_t clamp_position(int64_t p, size_t len) {
  // With a length of 5, position 3 stays 3 and position 9 becomes 5.
  if (p >= 0) return std::min(static_cast<uint64_t>(p), static_cast<uint64_t>(len));
  // Adding 1 before negating keeps the lowest int64_t in range, since its direct negation does not
  // fit the type. For p = -2 this gives 1 + 1 = 2, so a length of 5 yields position 3, while p =
  // -9 yields 0.
  const uint64_t back = static_cast<uint64_t>(-(p + 1)) + 1;  // |p| without overflow
  return back > len ? 0 : len - back;
}

// Each thread has its own generator, seeded on that thread's first call, so shuffles on different
// threads share no state and need no lock.
std::mt19937_64& thread_rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

enum class Op { And, Or, Xor };

bool apply(Op op, bool p, bool q) {
  switch (op) {
    case Op::And: return p && q;
    case Op::Or: return p || q;
    case Op::Xor: return p != q;
  }
  // Reached only for a value outside the enumerators, as each case above returns.
  return false;
}

// The longer array sets the length of the result, and a position past the end of the shorter one
// reads as false. AND of [true, true] with [true] gives [true, false]; XOR of the same two gives
// [false, true].
EngineResult<Value> boolean_op(std::string_view name, std::vector<Value> args, Op op) {
  auto [a, b] = QLR_TRY((from_args<arg::Arr, arg::Arr>(name, std::move(args))));
  const size_t n = std::max(a.size(), b.size());
  Array out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const bool p = i < a.size() && a[i].is_truthy();
    const bool q = i < b.size() && b[i].is_truthy();
    out.emplace_back(apply(op, p, q));
  }
  return Value(std::move(out));
}

// The chosen operand is returned where one stands for the outcome; a
// missing position reads as NULL.
EngineResult<Value> logical_op(std::string_view name, std::vector<Value> args, Op op) {
  auto [a, b] = QLR_TRY((from_args<arg::Arr, arg::Arr>(name, std::move(args))));
  const size_t n = std::max(a.size(), b.size());
  Array out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Value x = i < a.size() ? std::move(a[i]) : Value::null();
    Value y = i < b.size() ? std::move(b[i]) : Value::null();
    const bool p = x.is_truthy();
    const bool q = y.is_truthy();
    const bool r = apply(op, p, q);
    // x is tried first, so it wins when both operands match the outcome. A truthy x AND a falsy y
    // has r = false, which equals q, so y is returned. The outcome of AND and OR always equals p
    // or q; the bare bool is left for XOR of two truthy operands, where r is false and neither
    // operand is.
    if (r == p) out.push_back(std::move(x));
    else if (r == q) out.push_back(std::move(y));
    else out.emplace_back(r);
  }
  return Value(std::move(out));
}

}  // namespace

size_t generation_allocation_limit() { return static_cast<size_t>(cnf::generation_allocation_limit()); }

// An array argument is merged element by element, one level deep, while any other value is a
// single candidate. Repeats that the first array already holds stay in it.
EngineResult<Value> add(std::string_view name, std::vector<Value> args) {
  auto [a, v] = QLR_TRY((from_args<arg::Arr, arg::Any>(name, std::move(args))));
  if (v.is_array()) {
    for (Value& e : v.as_array_mut()) {
      // The check runs against the growing array, so a repeat inside v is added once: [1, 1] with
      // [2, 2] gives [1, 1, 2].
      if (!contains_eq(a, e)) a.push_back(std::move(e));
    }
  } else if (!contains_eq(a, v)) {
    a.push_back(std::move(v));
  }
  return Value(std::move(a));
}

EngineResult<Value> at(std::string_view name, std::vector<Value> args) {
  auto [a, i] = QLR_TRY((from_args<arg::Arr, arg::I64>(name, std::move(args))));
  const auto len = static_cast<int64_t>(a.size());
  // With 3 elements, -1 becomes 2, and -4 becomes -1, which the next check answers with NONE. An
  // empty array gives NONE for every index.
  if (i < 0) i += len;
  if (i < 0 || i >= len) return Value::none();
  return std::move(a[static_cast<size_t>(i)]);
}

EngineResult<Value> concat(std::string_view name, std::vector<Value> args) {
  if (args.empty()) return fail(invalid_arguments("array::concat", "Expected at least one argument"));
  size_t total = 0;
  // The first pass reports a non-array by its one-based position before any element has been
  // moved, and sums the lengths so that out is allocated once.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].is_array()) {
      auto r = arg::Arr::convert(std::move(args[i]));
      return fail(wrong_type(name, i + 1, r.error()));
    }
    total += args[i].as_array().size();
  }
  Array out;
  out.reserve(total);
  for (Value& v : args) {
    for (Value& e : v.as_array_mut()) out.push_back(std::move(e));
  }
  return Value(std::move(out));
}

EngineResult<Value> fill(std::string_view name, std::vector<Value> args) {
  auto [a, v, start, end] =
      QLR_TRY((from_args_opt_bare<2, arg::Arr, arg::Any, arg::I64, arg::I64>(name, std::move(args))));
  const size_t len = a.size();
  const size_t s = clamp_position(start.value_or(0), len);
  // The end is exclusive and defaults to the length. Filling [1, 2, 3, 4] with 0 from 1 to -1
  // gives s = 1 and e = 3, so the result is [1, 0, 0, 4].
  const size_t e = end ? clamp_position(*end, len) : len;
  // A start after the end fills nothing.
  for (size_t i = s; i < e; ++i) a[i] = v;
  return Value(std::move(a));
}

EngineResult<Value> first(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  if (a.empty()) return Value::none();
  return std::move(a.front());
}

EngineResult<Value> insert(std::string_view name, std::vector<Value> args) {
  auto [a, v, pos] = QLR_TRY(from_args_array_value_optional_int(name, std::move(args)));
  const auto len = static_cast<int64_t>(a.size());
  if (!pos) {
    a.push_back(std::move(v));
  } else {
    int64_t p = *pos;
    if (p < 0) p += len;
    // p equal to len is allowed and appends; a position outside the range leaves the array as it
    // was. With 3 elements, -1 becomes 2, so the value lands before the last element.
    if (p >= 0 && p <= len) a.insert(a.begin() + p, std::move(v));
  }
  return Value(std::move(a));
}

EngineResult<Value> is_empty(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  return Value(a.empty());
}

EngineResult<Value> join(std::string_view name, std::vector<Value> args) {
  auto [a, sep] = QLR_TRY((from_args<arg::Arr, arg::Str>(name, std::move(args))));
  std::string out;
  for (size_t i = 0; i < a.size(); ++i) {
    // The separator goes in front of every element but the first, so a single element comes out
    // without one.
    if (i > 0) out += sep;
    out += raw_text(a[i]);
  }
  return Value::strand(std::move(out));
}

EngineResult<Value> last(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  if (a.empty()) return Value::none();
  return std::move(a.back());
}

EngineResult<Value> len(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  return Value(static_cast<int64_t>(a.size()));
}

EngineResult<Value> pop(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  if (a.empty()) return Value::none();
  // The element is moved out before pop_back destroys its slot. The caller receives the element;
  // the shortened array ends with the call.
  Value v = std::move(a.back());
  a.pop_back();
  return v;
}

EngineResult<Value> repeat(std::string_view name, std::vector<Value> args) {
  auto [v, count] = QLR_TRY((from_args<arg::Any, arg::U64>(name, std::move(args))));
  // Each element is charged 56 bytes; the check comes before any allocation.
  constexpr uint64_t kElementBytes = 56;
  const uint64_t limit = cnf::generation_allocation_limit();
  // Dividing the limit avoids the overflow that count * kElementBytes could have. With a limit of
  // 1048576 bytes, 18724 elements pass and 18725 fail.
  if (count > limit / kElementBytes) {
    return fail(invalid_arguments("array::repeat", "Output must not exceed " + std::to_string(limit) + " bytes."));
  }
  return Value(Array(static_cast<size_t>(count), v));
}

EngineResult<Value> reverse(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  std::reverse(a.begin(), a.end());
  return Value(std::move(a));
}

EngineResult<Value> shuffle(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  std::shuffle(a.begin(), a.end(), thread_rng());
  return Value(std::move(a));
}

EngineResult<Value> swap(std::string_view name, std::vector<Value> args) {
  auto [a, one, two] = QLR_TRY((from_args<arg::Arr, arg::I64, arg::I64>(name, std::move(args))));
  const auto len = static_cast<int64_t>(a.size());
  // Takes the position by reference, so that a negative one is rewritten as a plain index once it
  // is known to be in range. With 3 elements, -3 becomes 0 and 3 is refused; an empty array
  // refuses every position.
  auto check = [&](int64_t& p, int which) -> EngineResult<void> {
    if (p < -len || p >= len) {
      return fail(invalid_arguments("array::swap", "Argument " + std::to_string(which) +
                                                       " is out of range. Expected a number between " +
                                                       std::to_string(-len) + " and " + std::to_string(len)));
    }
    if (p < 0) p += len;
    return {};
  };
  // Both positions are checked before the array is touched, and the first bad one is the one
  // reported.
  QLR_TRY_VOID(check(one, 1));
  QLR_TRY_VOID(check(two, 2));
  std::swap(a[static_cast<size_t>(one)], a[static_cast<size_t>(two)]);
  return Value(std::move(a));
}

EngineResult<Value> boolean_and(std::string_view name, std::vector<Value> args) {
  return boolean_op(name, std::move(args), Op::And);
}
EngineResult<Value> boolean_or(std::string_view name, std::vector<Value> args) {
  return boolean_op(name, std::move(args), Op::Or);
}
EngineResult<Value> boolean_xor(std::string_view name, std::vector<Value> args) {
  return boolean_op(name, std::move(args), Op::Xor);
}

EngineResult<Value> boolean_not(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  // Overwrites each slot in place, so the length is kept and every element becomes a bool.
  for (Value& e : a) e = Value(!e.is_truthy());
  return Value(std::move(a));
}

EngineResult<Value> logical_and(std::string_view name, std::vector<Value> args) {
  return logical_op(name, std::move(args), Op::And);
}
EngineResult<Value> logical_or(std::string_view name, std::vector<Value> args) {
  return logical_op(name, std::move(args), Op::Or);
}
EngineResult<Value> logical_xor(std::string_view name, std::vector<Value> args) {
  return logical_op(name, std::move(args), Op::Xor);
}

}  // namespace qlr::engine::fnc::array
