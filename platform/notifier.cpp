/*
 * Signals are counted rather than stored: arm copies the current generation, notify_waiters raises
 * it, and a waiter is notified once the two differ. Waiters share ownership of the state, so one
 * may outlive its Notifier.
 */
#include "platform/notifier.h"

#include <condition_variable>
#include <mutex>

namespace qlr::platform {

struct Notifier::State {
  std::mutex mu;
  std::condition_variable_any cv;
  std::uint64_t generation = 0;
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

Notifier::Waiter Notifier::arm() {
  std::lock_guard lock(state_->mu);
  return Waiter(state_, state_->generation);
}

void Notifier::notify_waiters() {
  {
    // Raised under the mutex, so a waiter cannot miss the change between testing its condition and
    // going to sleep.
    std::lock_guard lock(state_->mu);
    ++state_->generation;
  }
  state_->cv.notify_all();
}

bool Notifier::Waiter::notified() const {
  std::lock_guard lock(state_->mu);
  return state_->generation != generation_;
}

WakeReason Notifier::Waiter::wait(std::stop_token stop) {
  std::unique_lock lock(state_->mu);
  if (state_->cv.wait(lock, stop, [&] { return state_->generation != generation_; }))
    return WakeReason::notified;
  return WakeReason::stopped;
}

WakeReason Notifier::Waiter::wait_for(std::chrono::nanoseconds timeout, std::stop_token stop) {
  std::unique_lock lock(state_->mu);
  if (state_->cv.wait_for(lock, stop, timeout,
                          [&] { return state_->generation != generation_; }))
    return WakeReason::notified;
  // The wait ended without a signal, so the token tells a stop from a timeout.
  return stop.stop_requested() ? WakeReason::stopped : WakeReason::timed_out;
}

}  // namespace qlr::platform
