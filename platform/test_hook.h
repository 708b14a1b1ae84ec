// A hook a test sets to hold a thread at one point of the code (a pause, a
// latch); unset, the point costs one relaxed load.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace qlr::platform {

class TestHook {
 public:
  // Sets the hook (none: the point runs nothing).
  void set(std::function<void()> fn) {
    std::lock_guard g(lock_);
    set_.store(static_cast<bool>(fn));
    fn_ = std::move(fn);
  }
  // Runs the hook, if any, outside the lock so that it may block.
  void run() {
    if (!set_.load()) return;
    std::function<void()> fn;
    {
      std::lock_guard g(lock_);
      fn = fn_;
    }
    if (fn) fn();
  }

 private:
  std::atomic<bool> set_{false};
  std::mutex lock_;
  std::function<void()> fn_;
};

}  // namespace qlr::platform
