// Jobs spawned on the CPU pool: when they start, where they run, and what
// their futures give back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "engine/exe/spawn.h"
#include "engine/sql/value/value.h"
#include "platform/cpu_pool.h"
#include "platform/thread.h"

namespace qlr::engine::exe {
namespace {

using namespace std::chrono_literals;

TEST(Spawn, TheJobRunsOnAPoolThreadOnceTheFutureIsPolled) {
  const auto caller = std::this_thread::get_id();
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    // Never polled: never submitted, and its inputs are freed with it.
    auto idle = spawn([ran]() -> EngineResult<sql::Value> {
      ++*ran;
      return sql::Value(1);
    });
    // One reference is held here and one by the closure inside the unpolled future. The count
    // falling back to 1 after the block shows that the closure was destroyed with it.
    EXPECT_EQ(ran.use_count(), 2);
  }
  EXPECT_EQ(ran.use_count(), 1);
  EXPECT_EQ(*ran, 0);

  auto job = spawn([ran, caller]() -> EngineResult<sql::Value> {
    ++*ran;
    const bool elsewhere = std::this_thread::get_id() != caller;
    // The suffix folds two checks into one comparison: a job run on the calling thread could not
    // return the bare pool name.
    return sql::Value::strand(platform::current_thread_name() + (elsewhere ? "" : " (caller)"));
  });
  auto r = job.wait();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->as_text(), platform::kCpuPoolName);
  EXPECT_EQ(*ran, 1);
  // The result is taken once.
  auto again = job.poll();
  // wait() has already moved the value out, so a later poll is ready at once with an error,
  // neither pending nor the value again.
  ASSERT_TRUE(again.has_value());
  ASSERT_FALSE(*again);
  EXPECT_TRUE(again->error().is(ErrorCode::Unreachable));
}

// An error the job returns arrives unchanged. A panic inside it is turned into an Unreachable
// error that carries the panic's text, and the pool thread survives to run the next job.
TEST(Spawn, ErrorsComeBackAndAPanicFailsOnlyItsCall) {
  auto refused = spawn([]() -> EngineResult<sql::Value> {
    return fail(EngineError::make(ErrorCode::InvalidArguments, "crypto::bcrypt::generate", "Expected 1 argument."));
  });
  auto r = refused.wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Incorrect arguments for function crypto::bcrypt::generate(). Expected 1 argument.");

  auto broken = spawn([]() -> EngineResult<sql::Value> { platform::panic("hash state lost"); });
  auto p = broken.wait();
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().is(ErrorCode::Unreachable));
  EXPECT_NE(p.error().message().find("task panicked: hash state lost"), std::string::npos) << p.error().message();
  // The pool goes on.
  EXPECT_EQ(spawn([]() -> EngineResult<sql::Value> { return sql::Value(7); }).wait()->to_sql(), "7");
}

TEST(Spawn, AFutureDroppedWhileItsJobRunsLeavesTheJobToFinish) {
  std::promise<void> gate;
  // A std::future cannot be copied into the closure, a shared one can.
  auto opened = gate.get_future().share();
  // The job holds its own share of the promise, so it can still signal after the future that
  // spawned it is gone.
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  {
    auto job = spawn([opened, finished]() -> EngineResult<sql::Value> {
      opened.wait();
      finished->set_value();
      return sql::Value(1);
    });
    // The first poll submits the job, which then blocks on the gate. The second must not submit it
    // again: another run would set the same promise twice, which throws.
    EXPECT_FALSE(job.poll().has_value());
    EXPECT_FALSE(job.poll().has_value());
  }
  // The gate opens only after the block has dropped the future, so the job is certainly unfinished
  // at that moment. The bounded wait turns a lost job into a failure, not a hang.
  gate.set_value();
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(Spawn, JobsRunSideBySideWhileThreadsAreFree) {
  // With a single thread the first job would occupy it until its deadline and the second could not
  // arrive.
  if (platform::cpu_pool_threads() < 2) GTEST_SKIP() << "one processor";
  // Each job waits for the other: they end only if both run at once.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto meet = [arrived]() -> EngineResult<sql::Value> {
    ++*arrived;
    // The deadline makes a job that never meets its partner return false and free its thread.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (*arrived < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return sql::Value(arrived->load() >= 2);
  };
  auto a = spawn(meet);
  auto b = spawn(meet);
  // Waiting on a first would fail: b is submitted only when polled, so a would spend its ten
  // seconds alone and return false.
  EXPECT_FALSE(a.poll().has_value());  // a waits for b, not submitted yet
  EXPECT_EQ(b.wait()->to_sql(), "true");
  EXPECT_EQ(a.wait()->to_sql(), "true");
}

}  // namespace
}  // namespace qlr::engine::exe
