// A pool of named threads that run submitted tasks, each awaited through a
// handle. A task that panics fails its own handle; the pool and the process
// go on.
//
// The pool may grow on demand (up to `max_threads`) when every thread is
// busy, which the blocking-call pool needs: blocking tasks may wait on one
// another and must not starve each other out of a fixed set of threads.
#pragma once

#include "platform/result.h"
#include "platform/thread.h"

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qlr::platform {

// Why a task gave no result. `message` is the runtime's text, which callers
// append to their own step label.
struct TaskError {
  std::string message;
};

namespace detail {

// Completion state shared by a queued task and its handle.
class TaskStateBase {
 public:
  void complete(std::optional<std::string> panic_message);
  void cancel(std::string reason);
  void wait() const;
  bool wait_for(std::chrono::milliseconds timeout) const;
  bool finished() const;
  std::optional<TaskError> take_error();
  std::stop_source& stop_source() { return stop_; }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  std::optional<TaskError> error_;
  std::stop_source stop_;
};

template <class T>
struct TaskState : TaskStateBase {
  std::optional<T> value;
};

template <>
struct TaskState<void> : TaskStateBase {};

template <class Fn, bool WithToken>
struct TaskResult {
  using type = std::invoke_result_t<Fn&>;
};
template <class Fn>
struct TaskResult<Fn, true> {
  using type = std::invoke_result_t<Fn&, std::stop_token>;
};

}  // namespace detail

// Waits for one task's result. Dropping the handle does not stop the task:
// it runs to its end and its result is discarded.
template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state)
      : state_(std::move(state)) {}

  // Blocks until the task ended; the value, or why there is none. Call once.
  Result<T, TaskError> wait() {
    state_->wait();
    if (auto error = state_->take_error()) return fail(std::move(*error));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*state_->value);
    }
  }

  // True when the task ended within `timeout`; `wait` then returns at once.
  bool wait_for(std::chrono::milliseconds timeout) const {
    return state_->wait_for(timeout);
  }
  bool finished() const { return state_->finished(); }

  // Asks a task that takes a std::stop_token to end early; others ignore it.
  void request_stop() { state_->stop_source().request_stop(); }

  bool valid() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

class WorkerPool {
 public:
  struct Options {
    std::string name;             // logical name of every pool thread
    std::size_t threads = 1;      // started at once; 0: started on demand
    std::size_t max_threads = 0;  // 0: same as threads (fixed size)
    std::size_t stack_bytes = kBigStackBytes;
  };

  // Starts `threads` threads; fails with the system text when the first
  // cannot start (a pool with some threads up runs with those). A pool of
  // 0 threads starts them when tasks come and never fails here.
  static Result<std::unique_ptr<WorkerPool>, ThreadStartError> start(Options options);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();  // shutdown()

  // Stops taking tasks, lets the queued ones run, and joins every thread.
  // Must not be called from one of the pool's own threads.
  void shutdown();

  // Queues `f` and returns its handle. `f` may take a std::stop_token, which
  // the handle's request_stop() signals. After shutdown the handle fails at
  // once with "task cancelled: the worker pool is shut down"; when no thread
  // at all can be started, with "task not started: " + the system text.
  template <class F>
  auto submit(F&& f) {
    using Fn = std::decay_t<F>;
    constexpr bool with_token = std::invocable<Fn&, std::stop_token>;
    using T = typename detail::TaskResult<Fn, with_token>::type;
    auto state = std::make_shared<detail::TaskState<T>>();
    auto job = [state, fn = std::optional<Fn>(std::forward<F>(f))]() mutable {
      auto token = state->stop_source().get_token();
      auto panic_message = catch_panic([&] {
        if constexpr (std::is_void_v<T>) {
          if constexpr (with_token) (*fn)(token); else (*fn)();
        } else {
          if constexpr (with_token) state->value.emplace((*fn)(token));
          else state->value.emplace((*fn)());
        }
      });
      // Release what the task captured before the waiter wakes, so a waiter
      // never sees the task done while it still holds shared state.
      fn.reset();
      state->complete(std::move(panic_message));
    };
    if (auto refused = enqueue(std::move(job))) state->cancel(std::move(*refused));
    return TaskHandle<T>(std::move(state));
  }

  std::size_t thread_count() const;
  const std::string& name() const { return options_.name; }

 private:
  explicit WorkerPool(Options options);
  // Nothing when queued; otherwise why the job was refused.
  std::optional<std::string> enqueue(std::move_only_function<void()> job);
  Result<void, ThreadStartError> add_thread_locked();
  void run_worker();

  Options options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<Thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace qlr::platform
