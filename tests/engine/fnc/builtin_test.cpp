// What the query-language cases (tests/vql/fn_*) cannot show: names the
// parser would refuse or fold, the capability check, repeated random draws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "engine/cnf/capabilities.h"
#include "engine/eval/fixture.h"
#include "engine/fnc/dispatch.h"
#include "platform/cpu_pool.h"
#include "platform/worker_pool.h"

namespace qlr::engine::fnc {
namespace {

class Builtins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install(); }
  eval::test::EvalFixture bench;
};

TEST_F(Builtins, NamesMatchExactly) {
  // The parser would refuse or fold these names; the table sees them as called.
  for (const char* name : {"ARRAY::LEN", "array::len ", "no::such"}) {
    std::string out;
    eval::run_on_big_stack([&] {
      eval::Stk stk;
      auto r = run(name, {sql::Value(sql::Array{})}, stk, bench.context(), bench.options(), nullptr);
      out = r ? r->to_sql() : r.error().message();
    });
    EXPECT_EQ(out, std::string("There was a problem running the ") + name + "() function. no such builtin function found");
  }
  // A function the capabilities deny fails before anything runs.
  dbs::Context child = dbs::Context::new_child(bench.context());
  cnf::Capabilities caps;
  caps.deny_funcs = cnf::Targets<cnf::FuncTarget>::some({cnf::FuncTarget{"math", std::nullopt}});
  child.replace_capabilities(std::make_shared<const cnf::Capabilities>(caps));
  const dbs::FrozenContext denied = dbs::Context::freeze(std::move(child));
  std::string out;
  eval::run_on_big_stack([&] {
    eval::Stk stk;
    auto r = run("math::abs", {sql::Value(1)}, stk, denied, bench.options(), nullptr);
    out = r ? r->to_sql() : r.error().message();
  });
  EXPECT_EQ(out, "Function 'math::abs' is not allowed to be executed");
  EXPECT_TRUE(is_sync_name("array::len"));
  EXPECT_TRUE(is_sync_name("type::thing"));
  EXPECT_FALSE(is_sync_name("array::map"));
}

// A password built-in hashes on the CPU pool: with every pool thread held,
// even a compare that needs no hashing waits for one to come free.
TEST_F(Builtins, PasswordBuiltinsRunOnTheCpuPool) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<size_t> busy{0};
  std::vector<platform::TaskHandle<void>> holders;
  for (size_t i = 0; i < platform::cpu_pool_threads(); ++i)
    holders.push_back(platform::cpu_pool().submit([&busy, opened] {
      ++busy;
      opened.wait();
    }));
  while (busy < platform::cpu_pool_threads()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto answer = std::async(std::launch::async, [&] { return bench.eval("crypto::argon2::compare('not a hash', 'x')"); });
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  gate.set_value();
  EXPECT_EQ(answer.get(), "false");
  for (auto& h : holders) EXPECT_TRUE(h.wait());
}

// Draws stay within their bounds (the fixed cases are data: tests/vql/fn_rand).
TEST_F(Builtins, RandomDrawsStayInRange) {
  for (int i = 0; i < 50; ++i) {
    const std::string r = bench.eval("rand::int(5, 1)");
    EXPECT_TRUE(r >= "1" && r <= "5" && r.size() == 1) << r;
    const std::string t = bench.eval("time::unix(rand::time(10, 5))");
    EXPECT_TRUE((t >= "5" && t <= "9" && t.size() == 1) || t == "10") << t;
    const std::string alnum = bench.eval("rand::string(40)");
    EXPECT_EQ(alnum.find_first_not_of("'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
    EXPECT_EQ(bench.eval("rand::guid()").find_first_not_of("'0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    const std::string d = bench.eval("rand::duration(1s, 2s) >= 1s AND rand::duration(2s, 1s) <= 2s");
    EXPECT_EQ(d, "true");
    const std::string f = bench.eval("rand() < 1 AND rand() >= 0");
    EXPECT_EQ(f, "true");
  }
  EXPECT_NE(bench.eval("rand::uuid()"), bench.eval("rand::uuid()"));
}

}  // namespace
}  // namespace qlr::engine::fnc
