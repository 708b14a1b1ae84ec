// Each closure call is an anonymous-function call node computed through
// the evaluator, so it takes its depth budget like any nested call.
// Elements are handled one after the other; the first error ends the call.
#include "engine/fnc/array_closure.h"

#include <utility>

#include "engine/eval/eval.h"
#include "engine/fnc/args.h"
#include "engine/sql/syntax/function.h"

namespace qlr::engine::fnc::array {

namespace {

using sql::Array;
using sql::Value;

// Bundles what the evaluator needs for the length of one array call. It only borrows: the
// references and `doc` must outlive it, and because `opt` is a reference, each function tests its
// options pointer for null before building one.
struct Env {
  eval::Stk& stk;
  const dbs::FrozenContext& ctx;
  const dbs::Options& opt;
  const eval::CursorDoc* doc;

  EngineResult<Value> evaluate(const Value& v) const { return eval::compute(v, stk, ctx, opt, doc); }

  // Wraps the closure and its arguments in a fresh call node each time. The closure is copied into
  // the node, so the caller can use the same one for the next element.
  EngineResult<Value> call(const Value& closure, std::vector<Value> args) const {
    sql::Function f;
    f.kind = sql::Function::Kind::Anonymous;
    f.callee = closure;
    f.args = std::move(args);
    f.computed = true;
    return eval::compute(Value(std::move(f)), stk, ctx, opt, doc);
  }

  // Hands the closure the element alone, with no index, and judges the result by truthiness, so
  // the closure need not return a bool.
  EngineResult<bool> test(const Value& closure, Value element) const {
    const Value r = QLR_TRY(call(closure, {std::move(element)}));
    return r.is_truthy();
  }
};

bool is_closure(const Value& v) { return v.is(sql::ValueKind::Closure); }

Value index_value(size_t i) { return Value(static_cast<int64_t>(i)); }

// First = true: stop at the first match and answer its index, else NONE.
EngineResult<Value> search_index(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                                 const dbs::FrozenContext& ctx, const dbs::Options* opt,
                                 const eval::CursorDoc* doc, bool first) {
  auto [a, check] = QLR_TRY((from_args<arg::Arr, arg::Any>(name, std::move(args))));
  Array found;
  // Anything but a closure is compared for equality with the elements as they stand, which needs
  // no evaluator and so works without options. For [5, 7, 5] and 5, the first match is index 0 and
  // the full list is [0, 2].
  if (!is_closure(check)) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (!a[i].eq(check)) continue;
      if (first) return index_value(i);
      found.push_back(index_value(i));
    }
    if (first) return Value::none();
    return Value(std::move(found));
  }
  // Without options a closure cannot be run, so both modes answer NONE here, even the one that
  // otherwise returns an array.
  if (opt == nullptr) return Value::none();
  const Env env{stk, ctx, *opt, doc};
  found.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    Value v = QLR_TRY(env.evaluate(a[i]));
    // The closure gets the index as a second argument here, unlike the calls made through
    // Env::test.
    const Value r = QLR_TRY(env.call(check, {std::move(v), index_value(i)}));
    if (!r.is_truthy()) continue;
    if (first) return index_value(i);
    found.push_back(index_value(i));
  }
  if (first) return Value::none();
  return Value(std::move(found));
}

}  // namespace

EngineResult<Value> all(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                        const dbs::FrozenContext& ctx, const dbs::Options* opt, const eval::CursorDoc* doc) {
  auto [a, check] = QLR_TRY((from_args_opt<1, arg::Arr, arg::Any>(name, std::move(args))));
  // Only an omitted argument leads here. An explicit NONE fills `check` and is compared with the
  // elements below.
  if (!check) {
    for (const Value& e : a) {
      if (!e.is_truthy()) return Value(false);
    }
    // An empty array passes, since no element failed.
    return Value(true);
  }
  if (!is_closure(*check)) {
    for (const Value& e : a) {
      if (!e.eq(*check)) return Value(false);
    }
    return Value(true);
  }
  if (opt == nullptr) return Value::none();
  const Env env{stk, ctx, *opt, doc};
  for (const Value& e : a) {
    Value v = QLR_TRY(env.evaluate(e));
    // Stops at the first falsy answer, so later elements are neither evaluated nor able to raise
    // an error.
    if (!QLR_TRY(env.test(*check, std::move(v)))) return Value(false);
  }
  return Value(true);
}

// Mirrors all with the outcome reversed: the first match ends the loop with true, and an empty
// array gives false, except that a closure without options still gives NONE.
EngineResult<Value> any(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                        const dbs::FrozenContext& ctx, const dbs::Options* opt, const eval::CursorDoc* doc) {
  auto [a, check] = QLR_TRY((from_args_opt<1, arg::Arr, arg::Any>(name, std::move(args))));
  if (!check) {
    for (const Value& e : a) {
      if (e.is_truthy()) return Value(true);
    }
    return Value(false);
  }
  if (!is_closure(*check)) {
    for (const Value& e : a) {
      if (e.eq(*check)) return Value(true);
    }
    return Value(false);
  }
  if (opt == nullptr) return Value::none();
  const Env env{stk, ctx, *opt, doc};
  for (const Value& e : a) {
    Value v = QLR_TRY(env.evaluate(e));
    if (QLR_TRY(env.test(*check, std::move(v)))) return Value(true);
  }
  return Value(false);
}

EngineResult<Value> filter(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                           const dbs::FrozenContext& ctx, const dbs::Options* opt, const eval::CursorDoc* doc) {
  auto [a, check] = QLR_TRY((from_args<arg::Arr, arg::Any>(name, std::move(args))));
  Array kept;
  if (!is_closure(check)) {
    for (Value& e : a) {
      // The array belongs to this call, so matching elements can be moved out of it.
      if (e.eq(check)) kept.push_back(std::move(e));
    }
    return Value(std::move(kept));
  }
  if (opt == nullptr) return Value::none();
  const Env env{stk, ctx, *opt, doc};
  kept.reserve(a.size());
  for (const Value& e : a) {
    Value v = QLR_TRY(env.evaluate(e));
    // The test gets a copy because `v` is still needed: what is kept is the evaluated value, not
    // the element as it stood in the array.
    if (QLR_TRY(env.test(check, v))) kept.push_back(std::move(v));
  }
  return Value(std::move(kept));
}

EngineResult<Value> find(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                         const dbs::FrozenContext& ctx, const dbs::Options* opt, const eval::CursorDoc* doc) {
  auto [a, check] = QLR_TRY((from_args<arg::Arr, arg::Any>(name, std::move(args))));
  if (!is_closure(check)) {
    for (Value& e : a) {
      // `e` is a reference, so without the explicit move the element would be copied out.
      if (e.eq(check)) return std::move(e);
    }
    return Value::none();
  }
  if (opt == nullptr) return Value::none();
  const Env env{stk, ctx, *opt, doc};
  for (const Value& e : a) {
    Value v = QLR_TRY(env.evaluate(e));
    if (QLR_TRY(env.test(check, v))) return v;
  }
  // NONE also comes back when the matching element is itself NONE, so the result alone does not
  // tell a miss from such a match.
  return Value::none();
}

EngineResult<Value> map(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                        const dbs::FrozenContext& ctx, const dbs::Options* opt, const eval::CursorDoc* doc) {
  // arg::Func demands a closure, so any other second argument is a type error, reported even when
  // options are absent.
  auto [a, closure] = QLR_TRY((from_args<arg::Arr, arg::Func>(name, std::move(args))));
  if (opt == nullptr) return Value::none();
  const Env env{stk, ctx, *opt, doc};
  Array out;
  out.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    Value v = QLR_TRY(env.evaluate(a[i]));
    // Results keep the order of the elements, one for each; an error drops those already gathered.
    out.push_back(QLR_TRY(env.call(closure, {std::move(v), index_value(i)})));
  }
  return Value(std::move(out));
}

EngineResult<Value> fold(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                         const dbs::FrozenContext& ctx, const dbs::Options* opt, const eval::CursorDoc* doc) {
  auto [a, acc, closure] = QLR_TRY((from_args<arg::Arr, arg::Any, arg::Func>(name, std::move(args))));
  if (opt == nullptr) return Value::none();
  const Env env{stk, ctx, *opt, doc};
  // Elements reach the closure as they are, not evaluated first.
  for (size_t i = 0; i < a.size(); ++i) {
    // The accumulator is moved into the call and refilled from its result. Adding up [1, 2, 3]
    // from 10 gives 11, 13, then 16, with indexes 0, 1, 2. An empty array skips the loop and
    // returns the starting value.
    acc = QLR_TRY(env.call(closure, {std::move(acc), std::move(a[i]), index_value(i)}));
  }
  return acc;
}

EngineResult<Value> reduce(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                           const dbs::FrozenContext& ctx, const dbs::Options* opt, const eval::CursorDoc* doc) {
  auto [a, closure] = QLR_TRY((from_args<arg::Arr, arg::Func>(name, std::move(args))));
  // The empty test must come before a[0] is read below.
  if (opt == nullptr || a.empty()) return Value::none();
  const Env env{stk, ctx, *opt, doc};
  Value acc = std::move(a[0]);
  // The counter is the element's position minus one.
  for (size_t i = 1; i < a.size(); ++i) {
    // For [1, 2, 3] and a sum, the calls receive (1, 2, 0) and (3, 3, 1) and the result is 6. A
    // single element is returned without any call. As in fold, elements are not evaluated first.
    acc = QLR_TRY(env.call(closure, {std::move(acc), std::move(a[i]), index_value(i - 1)}));
  }
  return acc;
}

EngineResult<Value> find_index(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                               const dbs::FrozenContext& ctx, const dbs::Options* opt, const eval::CursorDoc* doc) {
  return search_index(name, std::move(args), stk, ctx, opt, doc, true);
}

EngineResult<Value> filter_index(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                                 const dbs::FrozenContext& ctx, const dbs::Options* opt,
                                 const eval::CursorDoc* doc) {
  // With no match this gives an empty array, where find_index gives NONE.
  return search_index(name, std::move(args), stk, ctx, opt, doc, false);
}

}  // namespace qlr::engine::fnc::array
