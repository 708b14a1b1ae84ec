/*
 * Provides sleeps that a stop token can cut short, and a periodic loop built on them.
 * PeriodicTask::start runs the loop on its own thread, and both request_stop and the shared
 * canceller reach it through one stop source.
 */
#include "platform/timer.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace qlr::platform {

bool sleep_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is only "stopped": the wait ends at the deadline or on stop.
  cv.wait_until(lock, stop, deadline, [] { return false; });
  // Asks the token rather than the wait result, so a stop that arrives right at the deadline still
  // counts as stopped.
  return !stop.stop_requested();
}

bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  return sleep_until(std::chrono::steady_clock::now() + duration, std::move(stop));
}

struct PeriodicTask::State {
  std::stop_source own;
  // Forwards the shared canceller into `own`, so the loop waits on one token.
  std::optional<std::stop_callback<std::function<void()>>> forward;
};

PeriodicTask::PeriodicTask(PeriodicTask&&) noexcept = default;

PeriodicTask& PeriodicTask::operator=(PeriodicTask&& other) noexcept {
  if (this != &other) {
    // The old loop must have ended before its thread handle and state are replaced.
    request_stop();
    (void)join();
    thread_ = std::move(other.thread_);
    state_ = std::move(other.state_);
  }
  return *this;
}

PeriodicTask::~PeriodicTask() {
  request_stop();
  (void)join();
}

Result<PeriodicTask, ThreadStartError> PeriodicTask::start(Options options,
                                                           std::move_only_function<void()> tick) {
  using Clock = std::chrono::steady_clock;
  PeriodicTask task;
  task.state_ = std::make_unique<State>();
  std::stop_source own = task.state_->own;
  // If the canceller is already stopped, the callback runs inside emplace and the loop ends before
  // its first tick.
  if (options.canceller.stop_possible())
    task.state_->forward.emplace(options.canceller,
                                 std::function<void()>([own]() mutable { own.request_stop(); }));

  const auto period = options.period;
  auto on_exit = std::move(options.on_exit);
  auto thread = Thread::start(
      std::move(options.name), options.stack_bytes,
      [token = own.get_token(), period, tick = std::move(tick),
       on_exit = std::move(on_exit)]() mutable {
        constexpr auto kLateness = std::chrono::milliseconds(5);
        auto deadline = Clock::now() + period;
        while (sleep_until(deadline, token)) {
          const auto now = Clock::now();
          // With a 1000 ms period and a deadline of 1000, waking at 1003 keeps the next deadline
          // at 2000, while waking at 1020 moves it to 2020.
          if (now - deadline > kLateness) deadline = now;
          tick();
          deadline += period;
        }
        if (on_exit) on_exit();
      });
  if (!thread) return fail(std::move(thread).error());
  task.thread_ = std::move(*thread);
  return task;
}

void PeriodicTask::request_stop() {
  if (state_) state_->own.request_stop();
}

Result<void, ThreadPanic> PeriodicTask::join() { return thread_.join(); }

bool PeriodicTask::joinable() const { return thread_.joinable(); }

}  // namespace qlr::platform
