// Interruptible sleeps and periodic background tasks.
#pragma once

#include "platform/result.h"
#include "platform/thread.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace qlr::platform {

// Sleeps until `deadline` unless `stop` is requested first. True when the
// deadline was reached; false when stopped (also when stopped beforehand).
bool sleep_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop);

// Runs `tick` every `period` on a thread of its own until stopped, either by
// the `canceller` token it was given or by request_stop() / destruction.
//
// Schedule: the first tick comes one period after the start. A tick taken
// within 5 ms of its deadline keeps the deadlines on a fixed grid; a later
// one re-anchors the grid at the moment it is taken (missed ticks are not
// made up). A running tick is never interrupted, and when stop and a tick
// are due together, stop wins.
class PeriodicTask {
 public:
  struct Options {
    std::string name;  // logical thread name
    std::chrono::nanoseconds period{std::chrono::seconds(1)};
    std::stop_token canceller;  // optional: shared stop signal
    // Runs on the task's thread when the loop leaves on a stop signal (for
    // the "Background task exited: " log); not after a panicking tick.
    std::move_only_function<void()> on_exit;
    std::size_t stack_bytes = kBigStackBytes;
  };

  PeriodicTask() = default;
  PeriodicTask(PeriodicTask&&) noexcept;
  PeriodicTask& operator=(PeriodicTask&&) noexcept;
  ~PeriodicTask();  // request_stop() then join()

  static Result<PeriodicTask, ThreadStartError> start(Options options,
                                                      std::move_only_function<void()> tick);

  void request_stop();
  // Waits for the loop to end (does not ask it to); the panic of a tick,
  // if one ended the loop.
  Result<void, ThreadPanic> join();
  bool joinable() const;

  struct State;  // opaque; shared with the task's thread

 private:
  std::unique_ptr<State> state_;
  Thread thread_;
};

}  // namespace qlr::platform
