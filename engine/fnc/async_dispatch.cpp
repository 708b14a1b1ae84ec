// The asynchronous rows run on the caller's (big) stack: awaiting a body is
// calling it, so one call runs exactly one body and returns its result.
#include "engine/fnc/async_dispatch.h"

#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/fnc/api_invoke.h"
#include "engine/fnc/args.h"
#include "engine/fnc/array_closure.h"
#include "engine/fnc/method_invoke.h"
#include "engine/idx/ft/search_functions.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/syn/entry.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;

// Compared whole, because names such as "array::add" share the "array::" start and belong to the
// synchronous table. For the same reason "type::field" does not cover "type::fields", and each
// needs its own entry.
constexpr std::string_view kExact[] = {
    "sleep",         "api::invoke",       "array::all",  "array::any",     "array::every",    "array::filter_index",
    "array::filter", "array::find_index", "array::find", "array::fold",    "array::includes", "array::index_of",
    "array::map",    "array::reduce",     "array::some", "record::exists", "record::refs",    "type::field",
    "type::fields",  "value::diff",       "value::patch",  "vector::distance::knn",
};
// Matched with starts_with, so an unknown name under one of these, such as "search::foo", is still
// routed here and gets its error from run_async_as.
constexpr std::string_view kPrefixes[] = {
    "http", "search", "crypto::argon2", "crypto::bcrypt", "crypto::pbkdf2", "crypto::scrypt", "migration",
};

// Borrowed for the length of one call: the name and the references point at the caller's data, so
// a row must not keep an Env after it returns.
struct Env {
  std::string_view name;  // as the call's errors carry it
  eval::Stk& stk;
  const dbs::FrozenContext& ctx;
  const dbs::Options& opt;
  // Null outside a document, which the type::field rows answer with NONE.
  const eval::CursorDoc* doc;
};

using Row = EngineResult<Value> (*)(const Env& env, std::vector<Value> args);

// The body is a template argument, so each instantiation is a plain function that fits Row.
// Aliases can then share a body while errors still carry the name that was written.
template <array::ClosureBody Body>
EngineResult<Value> closure_row(const Env& e, std::vector<Value> args) {
  return Body(e.name, std::move(args), e.stk, e.ctx, &e.opt, e.doc);
}

// A row whose body lives with another family of the library: the
// arguments are checked here first, so a wrong call fails the same way
// whether or not that body is built yet.
template <class... K>
EngineResult<void> check_args(std::string_view name, const std::vector<Value>& args) {
  // The list is passed without a move, since library_row still needs it afterwards. The converted
  // values are dropped and only a failure is kept.
  auto r = from_args<K...>(name, args);
  if (!r) return fail(std::move(r).error());
  return {};
}

// R is how many leading arguments must be present. With <1, Rec, Str, Str>, as record::refs uses
// it, one to three arguments are accepted.
template <size_t R, class... K>
EngineResult<void> check_opt(std::string_view name, const std::vector<Value>& args) {
  auto r = from_args_opt<R, K...>(name, args);
  if (!r) return fail(std::move(r).error());
  return {};
}

// The route is found by the builtin's own name, not by e.name, which can be the method form. A
// name the synchronous table lacks, or holds as a family body, has no route and fails as not yet
// implemented.
EngineResult<Value> library_row(std::string_view builtin, const Env& e, std::vector<Value> args) {
  const Route* r = find_library_route(builtin);
  if (r == nullptr) return fail(EngineError::make(ErrorCode::FeatureNotYetImplemented, std::string(builtin)));
  Call call{e.name, std::move(args), e.stk, e.ctx, e.opt, e.doc};
  return call_route(*r, call);
}

// The check is variadic because the commas in its template arguments would otherwise split it into
// several macro arguments, and the doubled parentheses keep it whole for QLR_TRY_VOID. It may use
// `e` and `args`, the lambda's parameters, and has to run before args is moved. The lambda
// captures nothing, so it converts to Row.
#define QLR_LIBRARY_ROW(BUILTIN, ...)                             \
  [](const Env& e, std::vector<Value> args) -> EngineResult<Value> { \
    QLR_TRY_VOID((__VA_ARGS__));                                  \
    return library_row(BUILTIN, e, std::move(args));              \
  }

// Blocks the calling thread for the shortest of three times: the duration asked for, what the
// clock can still represent, and what is left until the deadline.
EngineResult<Value> sleep_row(const Env& e, std::vector<Value> args) {
  auto [d] = QLR_TRY((from_args<arg::Dur>(e.name, std::move(args))));
  using Clock = dbs::Context::Clock;
  // The largest wait the clock can represent from now.
  const auto now = Clock::now();
  const auto room = Clock::time_point::max() - now;
  std::chrono::nanoseconds wait = std::chrono::nanoseconds::max();
  const auto room_secs = std::chrono::duration_cast<std::chrono::seconds>(room).count();
  // Comparing whole seconds first keeps the conversion to nanoseconds within range. A duration of
  // 2^63 seconds, which the signed cast could not hold, takes the other branch and is cut to the
  // clock's room.
  if (d.secs() < static_cast<uint64_t>(room_secs)) {
    wait = std::chrono::seconds(static_cast<int64_t>(d.secs())) + std::chrono::nanoseconds(d.nanos());
  } else {
    wait = std::chrono::duration_cast<std::chrono::nanoseconds>(room);
  }
  // Never beyond the statement's deadline.
  if (e.ctx) {
    if (auto deadline = e.ctx->deadline()) {
      // With 3 seconds left, a sleep of 10 seconds waits 3. A deadline already past gives zero, so
      // the call returns NONE at once without an error of its own.
      const auto remaining = *deadline > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now)
                                             : std::chrono::nanoseconds::zero();
      if (remaining < wait) wait = remaining;
    }
  }
  if (wait > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(wait);
  return Value::none();
}

// Parses the text as an idiom and evaluates it against the current document, so a path that does
// not parse fails the call here.
EngineResult<Value> field_at(const std::string& path, const Env& e) {
  sql::Idiom idiom = QLR_TRY(syn::idiom(path));
  return eval::compute(Value(std::move(idiom)), e.stk, e.ctx, e.opt, e.doc);
}

EngineResult<Value> type_field_row(const Env& e, std::vector<Value> args) {
  // The conversion comes before the document test, so a wrong argument fails even where the answer
  // would be NONE.
  auto [path] = QLR_TRY((from_args<arg::Str>(e.name, std::move(args))));
  // Outside a document the path is not even parsed.
  if (e.doc == nullptr) return Value::none();
  return field_at(path, e);
}

// Gives one value per path, in the order of the paths, and the first path that fails ends the call
// with its error. Outside a document the result is a single NONE, not an array of them.
EngineResult<Value> type_fields_row(const Env& e, std::vector<Value> args) {
  auto [paths] = QLR_TRY((from_args<arg::Strings>(e.name, std::move(args))));
  if (e.doc == nullptr) return Value::none();
  sql::Array out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(QLR_TRY(field_at(p, e)));
  return Value(std::move(out));
}

// The body takes no document, so e.doc is not passed on.
EngineResult<Value> api_invoke_row(const Env& e, std::vector<Value> args) {
  return api_invoke(e.name, std::move(args), e.stk, e.ctx, e.opt);
}

// Network access is never attempted: the conversion runs, then the call
// fails as disabled.
template <size_t Required, size_t Total>
EngineResult<Value> http_row(const Env& e, std::vector<Value> args) {
  // Chosen at compile time from the row's argument count. "http::get" without arguments fails in
  // the check, and with one it passes and reaches HttpDisabled.
  if constexpr (Total == 2) {
    QLR_TRY_VOID((check_opt<Required, arg::Any, arg::Any>(e.name, args)));
  } else {
    QLR_TRY_VOID((check_opt<Required, arg::Any, arg::Any, arg::Any>(e.name, args)));
  }
  return fail(EngineError::make(ErrorCode::HttpDisabled));
}

// Separate from closure_row because these bodies have another signature: they take no name and
// receive the options by reference.
template <EngineResult<Value> (*Body)(std::vector<Value>, eval::Stk&, const dbs::FrozenContext&,
                                      const dbs::Options&, const eval::CursorDoc*)>
EngineResult<Value> search_row(const Env& e, std::vector<Value> args) {
  return Body(std::move(args), e.stk, e.ctx, e.opt, e.doc);
}

// The distance the running nearest-neighbour search found for the current
// record; NONE outside one. The optional reference picks the search when
// the statement has several; anything but a number means the first.
EngineResult<Value> knn_distance_row(const Env& e, std::vector<Value> args) {
  auto [ref] = QLR_TRY((from_args_opt<0, arg::Any>(e.name, std::move(args))));
  size_t at = 0;
  if (ref && ref->is_number()) at = static_cast<size_t>(ref->as_number().as_usize());
  // The test is for presence, so a distance of 0 is returned as 0, not as NONE.
  if (auto d = eval::knn_distance(e.ctx, e.doc, at)) return Value(*d);
  return Value::none();
}

struct AsyncRow {
  std::string_view name;
  Row row;
};

// A row's position is its identity: find_row keeps pointers into this array, and async_row_at
// hands out indexes that the synchronous dispatcher remembers per thread. A new row is reachable
// only if is_async_name accepts its name too. For library rows the name is repeated inside the
// macro, where it selects the route.
const AsyncRow kRows[] = {
    {"api::invoke", api_invoke_row},
    {"array::all", closure_row<array::all>},
    {"array::any", closure_row<array::any>},
    {"array::every", closure_row<array::all>},
    {"array::filter", closure_row<array::filter>},
    {"array::filter_index", closure_row<array::filter_index>},
    {"array::find", closure_row<array::find>},
    {"array::find_index", closure_row<array::find_index>},
    {"array::fold", closure_row<array::fold>},
    {"array::includes", closure_row<array::any>},
    {"array::index_of", closure_row<array::find_index>},
    {"array::map", closure_row<array::map>},
    {"array::reduce", closure_row<array::reduce>},
    {"array::some", closure_row<array::any>},
    {"crypto::argon2::compare", QLR_LIBRARY_ROW("crypto::argon2::compare", check_args<arg::Str, arg::Str>(e.name, args))},
    {"crypto::argon2::generate", QLR_LIBRARY_ROW("crypto::argon2::generate", check_args<arg::Str>(e.name, args))},
    {"crypto::bcrypt::compare", QLR_LIBRARY_ROW("crypto::bcrypt::compare", check_args<arg::Str, arg::Str>(e.name, args))},
    {"crypto::bcrypt::generate", QLR_LIBRARY_ROW("crypto::bcrypt::generate", check_args<arg::Str>(e.name, args))},
    {"crypto::pbkdf2::compare", QLR_LIBRARY_ROW("crypto::pbkdf2::compare", check_args<arg::Str, arg::Str>(e.name, args))},
    {"crypto::pbkdf2::generate", QLR_LIBRARY_ROW("crypto::pbkdf2::generate", check_args<arg::Str>(e.name, args))},
    {"crypto::scrypt::compare", QLR_LIBRARY_ROW("crypto::scrypt::compare", check_args<arg::Str, arg::Str>(e.name, args))},
    {"crypto::scrypt::generate", QLR_LIBRARY_ROW("crypto::scrypt::generate", check_args<arg::Str>(e.name, args))},
    {"http::head", http_row<1, 2>},
    {"http::get", http_row<1, 2>},
    {"http::put", http_row<1, 3>},
    {"http::post", http_row<1, 3>},
    {"http::patch", http_row<1, 3>},
    {"http::delete", http_row<1, 2>},
    {"migration::diagnose", QLR_LIBRARY_ROW("migration::diagnose", check_opt<0, arg::Bool>(e.name, args))},
    {"record::exists", QLR_LIBRARY_ROW("record::exists", check_args<arg::Rec>(e.name, args))},
    {"record::refs", QLR_LIBRARY_ROW("record::refs", check_opt<1, arg::Rec, arg::Str, arg::Str>(e.name, args))},
    {"search::analyze", search_row<idx::ft::search_analyze>},
    {"search::score", search_row<idx::ft::search_score>},
    {"search::highlight", search_row<idx::ft::search_highlight>},
    {"search::offsets", search_row<idx::ft::search_offsets>},
    {"sleep", sleep_row},
    {"type::field", type_field_row},
    {"type::fields", type_fields_row},
    {"value::diff", QLR_LIBRARY_ROW("value::diff", check_args<arg::Any, arg::Any>(e.name, args))},
    {"value::patch", QLR_LIBRARY_ROW("value::patch", check_args<arg::Any, arg::Any>(e.name, args))},
    {"vector::distance::knn", knn_distance_row},
};

// The rows by name, each only where is_async_name routes it here, so a
// lookup answers as the name check and the walk of kRows do together.
const AsyncRow* find_row(std::string_view name) {
  // Built once, on first use, and only read afterwards. The keys and pointers refer to kRows,
  // which lasts as long as the program. Should a name appear twice, emplace keeps the first row,
  // as a walk from the top would.
  static const std::unordered_map<std::string_view, const AsyncRow*> rows = [] {
    std::unordered_map<std::string_view, const AsyncRow*> m;
    for (const AsyncRow& r : kRows) {
      if (is_async_name(r.name)) m.emplace(r.name, &r);
    }
    return m;
  }();
  auto it = rows.find(name);
  return it == rows.end() ? nullptr : it->second;
}

}  // namespace

// A linear scan, which run_async_as reaches only after find_row has missed.
bool is_async_name(std::string_view name) {
  for (std::string_view n : kExact) {
    if (n == name) return true;
  }
  for (std::string_view p : kPrefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

// `name` selects the row, while `shown` travels in Env for the errors a row raises. The failure
// for an unknown routed name carries `name`.
std::optional<EngineResult<Value>> run_async_as(std::string_view name, std::string_view shown,
                                                std::vector<Value> args, eval::Stk& stk,
                                                const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                const eval::CursorDoc* doc) {
  if (const AsyncRow* r = find_row(name)) return r->row(Env{shown, stk, ctx, opt, doc}, std::move(args));
  // Empty means "not ours" and leaves the answer to the caller, as run does with its own
  // unknown-name error.
  if (!is_async_name(name)) return std::nullopt;
  // Routed here by a prefix but not one of the table's names.
  return EngineResult<Value>(
      fail(EngineError::make(ErrorCode::InvalidFunction, std::string(name), "no such builtin function found")));
}

std::optional<size_t> async_row_at(std::string_view name) {
  // The distance from the start of kRows is the index: "api::invoke" gives 0 and "array::all"
  // gives 1. Since 0 is a valid place, callers must test the optional itself and not its value.
  if (const AsyncRow* r = find_row(name)) return static_cast<size_t>(r - kRows);
  return std::nullopt;
}

EngineResult<Value> run_async_row(size_t at, std::string_view name, std::vector<Value> args, eval::Stk& stk,
                                  const dbs::FrozenContext& ctx, const dbs::Options& opt, const eval::CursorDoc* doc) {
  // Indexes the table directly, so `at` must be a value async_row_at returned. `name` does not
  // select the row here; it is what the row sees as the written name.
  return kRows[at].row(Env{name, stk, ctx, opt, doc}, std::move(args));
}

std::optional<EngineResult<Value>> run_async(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                                             const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                             const eval::CursorDoc* doc) {
  return run_async_as(name, name, std::move(args), stk, ctx, opt, doc);
}

}  // namespace qlr::engine::fnc

#undef QLR_LIBRARY_ROW
