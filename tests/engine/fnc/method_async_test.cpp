#include <chrono>

#include "engine/fnc/async_dispatch.h"
#include "engine/fnc/method_bench.h"

namespace qlr::engine::fnc::test {
namespace {

TEST(AsyncDispatch, RoutingByNameAndPrefix) {
  for (std::string_view n : {"sleep", "array::map", "array::index_of", "type::fields", "http::anything",
                             "search::score", "crypto::argon2::generate", "migration::diagnose"}) {
    EXPECT_TRUE(is_async_name(n)) << n;
  }
  for (std::string_view n : {"array::len", "Sleep", "array::MAP", "crypto::md5", "type::is::record"}) {
    EXPECT_FALSE(is_async_name(n)) << n;
  }
}

TEST(AsyncDispatch, HttpIsDisabledAfterConversion) {
  Bench b;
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
  eval::run_on_big_stack([&] {
    eval::Stk stk;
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
  EXPECT_EQ(run(b, "searchx", {}),
            "ERR: There was a problem running the searchx() function. no such builtin function found");
  EXPECT_EQ(run(b, "array::len", {}), "<not async>");
  // The parser refuses api::invoke without the capability; the dispatcher
  // refuses it again for calls built without the parser.
  EXPECT_EQ(run(b, "api::invoke", {sql::Value::strand("/x")}),
            "ERR: There was a problem running the api::invoke() function. Experimental feature is disabled");
  EXPECT_EQ(run(b, "api::invoke", {}),
            "ERR: Incorrect arguments for function api::invoke(). Expected 1 or 2 arguments.");
}

TEST(AsyncDispatch, SleepWaitsAtMostUntilTheDeadline) {
  Bench b;
  using namespace std::chrono;
  auto start = steady_clock::now();
  EXPECT_EQ(run(b, "sleep", {sql::Value(sql::Duration())}), "NONE");
  EXPECT_EQ(run(b, "sleep", {sql::Value(sql::Duration::from_nanos(20'000'000))}), "NONE");
  EXPECT_GE(steady_clock::now() - start, milliseconds(20));
  EXPECT_EQ(run(b, "sleep", {sql::Value(1)}),
            "ERR: Incorrect arguments for function sleep(). Argument 1 was the wrong type. Expected a duration but "
            "found 1");
  EXPECT_EQ(run(b, "sleep", {}), "ERR: Incorrect arguments for function sleep(). Expected 1 argument.");

  // A 10-second sleep under a 50 ms timeout, and one far beyond any clock.
  dbs::Context limited = dbs::Context::new_child(b.context());
  ASSERT_TRUE(limited.limit_by_timeout(0, 50'000'000));
  const dbs::FrozenContext frozen = dbs::Context::freeze(std::move(limited));
  start = steady_clock::now();
  EXPECT_EQ(run(b, "sleep", {sql::Value(sql::Duration::from_secs(10))}, &frozen), "NONE");
  EXPECT_EQ(run(b, "sleep", {sql::Value(sql::Duration::max())}, &frozen), "NONE");
  EXPECT_LT(steady_clock::now() - start, seconds(5));
}

TEST(AsyncDispatch, FieldsByPathText) {
  Bench b;
  // Outside a document nothing is parsed, not even a bad path.
  EXPECT_EQ(b.eval("type::field('a.b')"), "NONE");
  EXPECT_EQ(b.eval("type::field('((')"), "NONE");
  EXPECT_EQ(b.eval("type::fields(['a'])"), "NONE");
  EXPECT_TRUE(b.eval("type::fields(['a', 1])")
                  .starts_with("ERR: Incorrect arguments for function type::fields(). Argument 1 was the wrong type."));

  eval::CursorDoc doc(nullptr, Bench::parse("{ a: { b: 2 }, list: [10, 20] }"));
  EXPECT_EQ(b.eval("type::field('a.b')", &doc), "2");
  EXPECT_EQ(b.eval("type::field('list[1]')", &doc), "20");
  EXPECT_EQ(b.eval("type::fields(['a.b', 'missing', 'list'])", &doc), "[2, NONE, [10, 20]]");
  EXPECT_EQ(b.eval("type::fields([])", &doc), "[]");
  EXPECT_EQ(b.eval("type::field('((')", &doc).substr(0, 5), "ERR: ");
}

}  // namespace
}  // namespace qlr::engine::fnc::test
