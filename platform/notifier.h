// Wakes every waiter armed at the moment of the signal; keeps no permit for
// later waiters.
//
// A waiter arms first, then reads the state it waits on, then waits: a
// signal that comes between arming and waiting is not lost, because the
// armed waiter compares against the generation it saw when it armed.
//   auto w = notifier.arm();
//   if (nothing_new()) w.wait(stop);   // returns at once if signalled since arm
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace qlr::platform {

enum class WakeReason { notified, timed_out, stopped };

class Notifier {
  struct State;

 public:
  class Waiter {
   public:
    // Blocks until a signal after arming, or until `stop` is requested.
    WakeReason wait(std::stop_token stop = {});
    // As wait, giving up after `timeout`.
    WakeReason wait_for(std::chrono::nanoseconds timeout, std::stop_token stop = {});
    // True when a signal came after arming (never blocks).
    bool notified() const;

   private:
    friend class Notifier;
    Waiter(std::shared_ptr<State> state, std::uint64_t generation)
        : state_(std::move(state)), generation_(generation) {}
    std::shared_ptr<State> state_;
    std::uint64_t generation_;
  };

  Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Registers a waiter; signals from now on wake it.
  Waiter arm();
  // Wakes every waiter armed before this call.
  void notify_waiters();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qlr::platform
