/*
 * Runs a built-in call by name, through one table of synchronous bodies or through the
 * asynchronous rows. A call enters at run, which checks the capability, tries run_last with its
 * per-thread memory of the last name, and turns to run_async for names found in neither place. A
 * table entry leads to a route or to a family body, and both run inside guarded. The table is
 * built on first use and never changes, so pointers into it can be kept.
 */
#include "engine/fnc/dispatch.h"

#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine/eval/eval.h"
#include "engine/fnc/async_dispatch.h"
#include "engine/fnc/body.h"
#include "engine/fnc/method.h"
#include "engine/fnc/routes.h"

namespace qlr::engine::fnc {

namespace {

// Built-ins whose bodies live with the time, geometry, record-type and
// array families of the other half of this module.
constexpr std::string_view kFamilyNames[] = {
    "array::add", "array::at", "array::boolean_and", "array::boolean_not", "array::boolean_or",
    "array::boolean_xor", "array::concat", "array::fill", "array::first", "array::insert", "array::is_empty",
    "array::join", "array::last", "array::len", "array::logical_and", "array::logical_or", "array::logical_xor",
    "array::pop", "array::repeat", "array::reverse", "array::shuffle", "array::sort", "array::sort_natural",
    "array::sort_lexical", "array::sort_natural_lexical", "array::swap", "array::sort::asc", "array::sort::desc",
    "geo::area", "geo::bearing", "geo::centroid", "geo::distance", "geo::hash::decode", "geo::hash::encode",
    "time::ceil", "time::day", "time::floor", "time::format", "time::group", "time::hour", "time::minute",
    "time::month", "time::nano", "time::micros", "time::round", "time::second", "time::wday", "time::week",
    "time::yday", "time::year", "type::record", "type::is::record",
};

// vector::distance::knn reads the statement's query executor: it is an
// asynchronous row (async_dispatch.cpp).

// A result too large to allocate (array::range of 10^18 integers) is an
// error of the query, not the end of the process.
template <class F>
EngineResult<sql::Value> guarded(F&& body) {
  // Containers throw length_error when asked for more than their maximum size, before any
  // allocation is tried, so both exceptions mean the same here. Other exceptions pass through.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return EngineResult<sql::Value>(fail(EngineError::make(ErrorCode::QueryBeyondMemoryThreshold)));
  } catch (const std::length_error&) {
    return EngineResult<sql::Value>(fail(EngineError::make(ErrorCode::QueryBeyondMemoryThreshold)));
  }
}

// At most one pointer is set. Both are null when find_family_body has no body for a listed name,
// and run_entry then answers "not yet supported".
struct Entry {
  const Route* route = nullptr;
  SyncBody family = nullptr;
};

using Table = std::unordered_map<std::string_view, Entry>;

const Table& table() {
  static const Table t = [] {
    Table m;
    for (auto list : {math_routes(), duration_routes(), time_routes(), rand_routes(), type_routes(),
                      parse_routes(), encoding_routes(), crypto_routes(), object_routes(), array_routes(),
                      string_routes(), string_metric_routes(), semver_routes(), password_routes(), value_routes(), record_routes(), vector_routes(), migration_routes()}) {
      // The table stores the route's address and a view of its name, so the lists must refer to
      // storage that outlives it. For a repeated name the later list wins.
      for (const Route& r : list) m[r.name] = Entry{&r, nullptr};
    }
    // Filled last, so a family name replaces a route of the same name, even when its body is null.
    for (std::string_view n : kFamilyNames) m[n] = Entry{nullptr, find_family_body(n)};
    return m;
  }();
  return t;
}

EngineResult<sql::Value> builtin_seam(std::string_view name, std::vector<sql::Value> args, eval::Stk& stk,
                                      const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                      const eval::CursorDoc* doc) {
  return run(name, std::move(args), stk, ctx, opt, doc);
}

EngineResult<sql::Value> method_seam(std::string_view name, sql::Value receiver, std::vector<sql::Value> args,
                                     eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                     const eval::CursorDoc* doc) {
  return call_method(name, std::move(receiver), std::move(args), stk, ctx, opt, doc);
}

}  // namespace

// Null both for an unknown name and for one held as a family body.
const Route* find_library_route(std::string_view builtin) {
  const Table& t = table();
  auto it = t.find(builtin);
  return it == t.end() ? nullptr : it->second.route;
}

EngineResult<sql::Value> call_route(const Route& route, Call& call) {
  // call.name stays as the query wrote it, possibly a method name, while builtin gets the table's
  // name.
  call.builtin = route.name;
  return guarded([&] { return route.body(call); });
}

EngineError not_yet_supported(std::string_view name) {
  return EngineError::make(ErrorCode::InvalidFunction, std::string(name), "not yet supported");
}

bool is_sync_name(std::string_view name) { return table().contains(name); }

namespace {

EngineResult<sql::Value> run_entry(const Entry& e, std::string_view name, std::vector<sql::Value> args,
                                   eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                   const eval::CursorDoc* doc) {
  if (e.route) {
    Call call{name, std::move(args), stk, ctx, opt, doc};
    return call_route(*e.route, call);
  }
  if (e.family) return guarded([&] { return e.family(name, std::move(args)); });
  return EngineResult<sql::Value>(fail(not_yet_supported(name)));
}

// The last name this thread ran and where the tables hold it: a statement
// calls one function for each of its rows, and the tables never change.
struct LastCall {
  // An owned copy, since the caller's view may end with the call.
  std::string name;
  const Entry* entry = nullptr;
  std::optional<size_t> async_at;
};
// One per thread, so it is read and written without a lock.
thread_local LastCall t_last;

}  // namespace

namespace {

// What the one lookup below finds for a name the table or the asynchronous
// rows hold, from the last call where the name is the same.
std::optional<EngineResult<sql::Value>> run_last(std::string_view name, std::vector<sql::Value>& args,
                                                 eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                 const dbs::Options& opt, const eval::CursorDoc* doc) {
  LastCall& last = t_last;
  // A fresh LastCall has an empty name, so the second test keeps a call with an empty name from
  // matching it with nothing to run.
  if (last.name != name || (last.entry == nullptr && !last.async_at)) {
    const Table& t = table();
    if (auto it = t.find(name); it != t.end()) {
      last.entry = &it->second;
      last.async_at.reset();
    } else if (auto at = async_row_at(name)) {
      last.entry = nullptr;
      last.async_at = at;
    } else {
      // Nothing has been changed yet: the remembered call is intact, and args, taken by reference,
      // can still be moved into run_async.
      return std::nullopt;
    }
    last.name.assign(name);
  }
  // A body may call run again on this thread and overwrite t_last. That does no harm, as the entry
  // lives in the table and the row index is passed by value.
  if (last.entry != nullptr) return run_entry(*last.entry, name, std::move(args), stk, ctx, opt, doc);
  return run_async_row(*last.async_at, name, std::move(args), stk, ctx, opt, doc);
}

}  // namespace

EngineResult<sql::Value> run(std::string_view name, std::vector<sql::Value> args, eval::Stk& stk,
                             const dbs::FrozenContext& ctx, const dbs::Options& opt, const eval::CursorDoc* doc) {
  // Checked on every call, ahead of the remembered name, so a repeated call is tested again.
  // Without a context there is no check.
  if (ctx) QLR_TRY_VOID(ctx->allows_function(name));
  if (auto r = run_last(name, args, stk, ctx, opt, doc)) return std::move(*r);
  if (auto r = run_async(name, std::move(args), stk, ctx, opt, doc)) return std::move(*r);
  return fail(EngineError::make(ErrorCode::InvalidFunction, std::string(name), "no such builtin function found"));
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    eval::install_builtin_call(&builtin_seam);
    eval::install_method_call(&method_seam);
  });
}

}  // namespace qlr::engine::fnc
