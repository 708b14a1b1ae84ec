// exe::spawn: a job that costs much processor time runs on the CPU pool
// (platform/cpu_pool.h) and its caller awaits it through a future.
//
//   auto hashed = exe::spawn([pw = std::move(pw)] { return hash(pw); });
//   EngineResult<sql::Value> r = hashed.wait();
//
// Building the future submits nothing: the first poll (or wait) does. A
// future dropped before that frees the job unrun; one dropped while the job
// runs leaves it to finish, and its result is discarded. There is no way to
// stop a job once submitted. Header-only, so that the built-in functions, a
// layer below the executor, can spawn their jobs.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/err/engine_error.h"
#include "platform/cpu_pool.h"
#include "platform/worker_pool.h"

namespace qlr::engine::exe {

template <class T>
class SpawnFuture {
 public:
  // Run exactly once, on a pool thread; owns its inputs.
  using Job = std::move_only_function<EngineResult<T>()>;

  explicit SpawnFuture(Job job) : job_(std::move(job)) {}
  SpawnFuture(SpawnFuture&&) noexcept = default;
  SpawnFuture& operator=(SpawnFuture&&) noexcept = default;

  // Submits the job on the first call; then the job's result once it has
  // ended, nothing while it runs. The job's own errors come back unchanged;
  // a job that panicked, a job the pool could not run and a poll after the
  // result was taken give Unreachable.
  std::optional<EngineResult<T>> poll() {
    if (state_ == State::Done)
      return fail(EngineError::make(ErrorCode::Unreachable, "spawned job polled after its result"));
    if (state_ == State::NotStarted) {
      handle_ = platform::cpu_pool().submit(std::move(job_));
      job_ = nullptr;
      state_ = State::Waiting;
    }
    // Tested right after the submission: a job already done answers now.
    if (!handle_.finished()) return std::nullopt;
    return take();
  }

  // Polls, then waits for the job to end; its result as poll gives it.
  EngineResult<T> wait() {
    if (auto r = poll()) return std::move(*r);
    return take();
  }

 private:
  enum class State : unsigned char { NotStarted, Waiting, Done };

  EngineResult<T> take() {
    state_ = State::Done;
    auto r = handle_.wait();
    handle_ = {};
    if (!r) return fail(EngineError::make(ErrorCode::Unreachable, r.error().message));
    return std::move(*r);
  }

  State state_ = State::NotStarted;
  Job job_;
  platform::TaskHandle<EngineResult<T>> handle_;
};

// The future of `job`, a callable taking nothing and returning an
// EngineResult; nothing runs until it is polled.
template <class F>
auto spawn(F job) {
  using Future = SpawnFuture<typename std::invoke_result_t<F&>::value_type>;
  return Future(typename Future::Job(std::move(job)));
}

}  // namespace qlr::engine::exe
