/*
 * Checks the dispatcher for asynchronous built-ins: which names it claims, what it answers for
 * claimed names without a row, and how a few of its functions behave. Some tests evaluate query
 * texts through Bench; others call run_async or run_async_as directly to pass names and contexts
 * that a query text could not. The last test compares the general dispatcher and the asynchronous
 * one against fixed lists of names.
 */
#include <chrono>

#include "engine/fnc/async_dispatch.h"
#include "engine/fnc/dispatch.h"
#include "engine/fnc/method_bench.h"

namespace qlr::engine::fnc::test {
namespace {

TEST(AsyncDispatch, RoutingByNameAndPrefix) {
  // Claiming a name does not mean that it exists: http::anything is routed by its prefix alone.
  for (std::string_view n : {"sleep", "array::map", "array::index_of", "type::fields", "http::anything",
                             "search::score", "crypto::argon2::generate", "migration::diagnose"}) {
    EXPECT_TRUE(is_async_name(n)) << n;
  }
  // The array names are not claimed as a family, since array::map is asynchronous and array::len
  // is not. Case matters as well.
  for (std::string_view n : {"array::len", "Sleep", "array::MAP", "crypto::md5", "type::is::record"}) {
    EXPECT_FALSE(is_async_name(n)) << n;
  }
}

TEST(AsyncDispatch, HttpIsDisabledAfterConversion) {
  Bench b;
  // Argument counts and types are checked before a function's body runs, so http::get() reports
  // its count and only a well-formed call reaches the refusal.
  b.check({
      {"http::get()", "ERR: Incorrect arguments for function http::get(). Expected 1 or 2 arguments."},
      {"http::get('https://example.com')", "ERR: Remote HTTP request functions are not enabled"},
      {"http::post('u', {}, {}, 1)", "ERR: Incorrect arguments for function http::post(). Expected 1, 2, or 3 arguments."},
      {"http::delete('u', 1)", "ERR: Remote HTTP request functions are not enabled"},
      {"crypto::argon2::generate(1)",
       "ERR: Incorrect arguments for function crypto::argon2::generate(). Argument 1 was the wrong type. Expected "
       "a string but found 1"},
  });
}

// Calls the asynchronous dispatcher directly, with the bench's context.
std::string run(Bench& b, std::string_view name, std::vector<sql::Value> args,
                const dbs::FrozenContext* ctx = nullptr) {
  std::string out;
  // The lambda writes to out by reference, and out is read right after this call, so the work has
  // to be finished when it returns.
  eval::run_on_big_stack([&] {
    eval::Stk stk;
    // There are two layers to the answer: an empty optional means that the name is not
    // asynchronous, and a filled one holds the value or the error of the call.
    auto r = run_async(name, std::move(args), stk, ctx ? *ctx : b.context(), b.options(), nullptr);
    if (!r) out = "<not async>";
    else out = *r ? (*r)->to_sql() : "ERR: " + r->error().message();
  });
  return out;
}

TEST(AsyncDispatch, UnknownNamesUnderARoutedPrefix) {
  Bench b;
  EXPECT_EQ(run(b, "http::foo", {sql::Value::strand("u")}),
            "ERR: There was a problem running the http::foo() function. no such builtin function found");
  // The search prefix matches without the "::", so searchx is claimed here and then fails for lack
  // of a row, instead of being handed back like array::len.
  EXPECT_EQ(run(b, "searchx", {}),
            "ERR: There was a problem running the searchx() function. no such builtin function found");
  EXPECT_EQ(run(b, "array::len", {}), "<not async>");
  // The parser refuses api::invoke without the capability; the dispatcher
  // refuses it again for calls built without the parser.
  EXPECT_EQ(run(b, "api::invoke", {sql::Value::strand("/x")}),
            "ERR: There was a problem running the api::invoke() function. Experimental feature is disabled");
  // The argument count is checked before the capability, so a call without arguments gets the
  // count error even while the feature is off.
  EXPECT_EQ(run(b, "api::invoke", {}),
            "ERR: Incorrect arguments for function api::invoke(). Expected 1 or 2 arguments.");
}

TEST(AsyncDispatch, SleepWaitsAtMostUntilTheDeadline) {
  Bench b;
  using namespace std::chrono;
  auto start = steady_clock::now();
  EXPECT_EQ(run(b, "sleep", {sql::Value(sql::Duration())}), "NONE");
  EXPECT_EQ(run(b, "sleep", {sql::Value(sql::Duration::from_nanos(20'000'000))}), "NONE");
  // Only a lower bound is checked, as a busy machine can make a sleep longer but must not make it
  // shorter.
  EXPECT_GE(steady_clock::now() - start, milliseconds(20));
  EXPECT_EQ(run(b, "sleep", {sql::Value(1)}),
            "ERR: Incorrect arguments for function sleep(). Argument 1 was the wrong type. Expected a duration but "
            "found 1");
  EXPECT_EQ(run(b, "sleep", {}), "ERR: Incorrect arguments for function sleep(). Expected 1 argument.");

  // A 10-second sleep under a 50 ms timeout, and one far beyond any clock.
  dbs::Context limited = dbs::Context::new_child(b.context());
  // The limit is given as seconds and nanoseconds, here 50 ms. It is set on a child context before
  // freezing, so the bench's own context stays without a deadline.
  ASSERT_TRUE(limited.limit_by_timeout(0, 50'000'000));
  const dbs::FrozenContext frozen = dbs::Context::freeze(std::move(limited));
  start = steady_clock::now();
  EXPECT_EQ(run(b, "sleep", {sql::Value(sql::Duration::from_secs(10))}, &frozen), "NONE");
  EXPECT_EQ(run(b, "sleep", {sql::Value(sql::Duration::max())}, &frozen), "NONE");
  // Five seconds leaves wide room for a slow machine yet is below the 10 seconds of the first
  // sleep, so ignoring the deadline fails the test. Reaching the deadline ends the sleep with
  // NONE, not with an error.
  EXPECT_LT(steady_clock::now() - start, seconds(5));
}

TEST(AsyncDispatch, FieldsByPathText) {
  Bench b;
  // Outside a document nothing is parsed, not even a bad path.
  EXPECT_EQ(b.eval("type::field('a.b')"), "NONE");
  EXPECT_EQ(b.eval("type::field('((')"), "NONE");
  EXPECT_EQ(b.eval("type::fields(['a'])"), "NONE");
  // The element types are checked even without a document. One wrong element makes the whole array
  // the wrong type, hence argument 1.
  EXPECT_TRUE(b.eval("type::fields(['a', 1])")
                  .starts_with("ERR: Incorrect arguments for function type::fields(). Argument 1 was the wrong type."));

  // With a current document the same functions parse each text as a path and read it from this
  // object. A path that leads nowhere gives NONE and keeps its place in the list.
  eval::CursorDoc doc(nullptr, Bench::parse("{ a: { b: 2 }, list: [10, 20] }"));
  EXPECT_EQ(b.eval("type::field('a.b')", &doc), "2");
  EXPECT_EQ(b.eval("type::field('list[1]')", &doc), "20");
  EXPECT_EQ(b.eval("type::fields(['a.b', 'missing', 'list'])", &doc), "[2, NONE, [10, 20]]");
  EXPECT_EQ(b.eval("type::fields([])", &doc), "[]");
  // The same text gave NONE above without a document. Only the "ERR: " prefix is compared, which
  // keeps the parser's wording out of this test.
  EXPECT_EQ(b.eval("type::field('((')", &doc).substr(0, 5), "ERR: ");
}

// Built-in calls reach the row their name has, and only that: every
// asynchronous row, names under a routed prefix that no row has, synchronous
// names (some under an asynchronous prefix), names that differ by case, a
// space, a NUL or a missing part, and unknown ones, each called with no
// argument, a number and a text, through the dispatcher and through
// run_async_as, against the lists below of which names have a row.
TEST(AsyncDispatch, NamesReachTheirRowsAndNoOthers) {
  using namespace std::string_view_literals;
  // The loop below sees only what is listed, so a new asynchronous function has to be added here
  // to be covered.
  const std::vector<std::string_view> rows = {
      "api::invoke", "array::all", "array::any", "array::every", "array::filter", "array::filter_index",
      "array::find", "array::find_index", "array::fold", "array::includes", "array::index_of", "array::map",
      "array::reduce", "array::some", "crypto::argon2::compare", "crypto::argon2::generate",
      "crypto::bcrypt::compare", "crypto::bcrypt::generate", "crypto::pbkdf2::compare", "crypto::pbkdf2::generate",
      "crypto::scrypt::compare", "crypto::scrypt::generate", "http::head", "http::get", "http::put", "http::post",
      "http::patch", "http::delete", "migration::diagnose", "record::exists", "record::refs", "search::analyze",
      "search::score", "search::highlight", "search::offsets", "sleep", "type::field", "type::fields",
      "value::diff", "value::patch", "vector::distance::knn"};
  const std::vector<std::string_view> sync = {"math::abs",    "array::len", "string::len", "type::is::record",
                                              "array::sort::asc", "crypto::md5", "record::id", "vector::add"};
  // The sv suffix on "sleep\0" keeps the NUL as part of the name; a plain literal would end before
  // it and become the valid name sleep.
  const std::vector<std::string_view> none = {
      // Under a routed prefix, in no row.
      "http::foo", "search", "search::", "searchx", "migration::other", "migration::version", "crypto::argon2",
      "httpx::get",
      // Near misses and unknown names.
      "", "nosuch", "Sleep", "HTTP::get", "array::MAP", "search::score ", " search::score", "sleep\0"sv,
      "array::map::x", "type::fieldss"};
  // These need not be valid arguments. A count or type error still proves that the name reached
  // its row, and sleep with the number 1 fails its conversion instead of waiting.
  const std::vector<std::vector<sql::Value>> arg_lists = {
      {}, {sql::Value(int64_t{1})}, {sql::Value::strand("a")}};
  // Only the message separates an unknown name from other failures, so a change to its wording
  // must be made here too.
  const auto unknown = [](const EngineResult<sql::Value>& r) {
    return !r && r.error().message().find("no such builtin function found") != std::string::npos;
  };
  Bench b;
  eval::run_on_big_stack([&] {
    eval::Stk stk;
    for (const auto* list : {&rows, &sync, &none}) {
      for (std::string_view name : *list) {
        for (const auto& args : arg_lists) {
          const std::string what = std::string(name) + " with " + std::to_string(args.size());
          auto r = fnc::run(name, args, stk, b.context(), b.options(), nullptr);
          // This checks both directions: names in none must be unknown, and names in the other two
          // lists must not be.
          EXPECT_EQ(unknown(r), list == &none) << what;
          auto a = run_async_as(name, "shown", args, stk, b.context(), b.options(), nullptr);
          if (list == &rows) {
            // The next line dereferences the optional, so an empty one has to stop the run; the
            // assertion leaves only this lambda, and the checks after it still execute.
            ASSERT_TRUE(a.has_value()) << what;
            EXPECT_FALSE(unknown(*a)) << what;
          } else {
            // A name without an asynchronous row may be handed back or, under a routed prefix,
            // rejected as unknown. Any other answer means that it reached some row.
            EXPECT_TRUE(!a || unknown(*a)) << what;
          }
        }
      }
    }
  });
  EXPECT_EQ(b.eval("math::abs(-3)"), "3");
  EXPECT_EQ(b.eval("array::len([1, 2])"), "2");
}

}  // namespace
}  // namespace qlr::engine::fnc::test
