// A mutex that grants the lock in arrival order (a queue lock). Used where
// waiters must be served fairly, e.g. writers queueing on a store's write
// lock: a std::mutex lets a thread that just released barge back in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace qlr::platform {

class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock();
  // Succeeds only when nobody holds or waits for the lock.
  bool try_lock();
  void unlock();
  // Threads queued behind the holder (for diagnostics and tests).
  std::size_t waiting();

 private:
  struct Waiter;
  std::mutex mu_;
  bool held_ = false;
  // Queued threads in arrival order; each sleeps on its own condition, so
  // an unlock wakes only the next in line.
  std::deque<Waiter*> queue_;
};

// Holds a FifoMutex for its scope.
class FifoGuard {
 public:
  explicit FifoGuard(FifoMutex& m) : m_(&m) { m_->lock(); }
  FifoGuard(FifoGuard&& other) noexcept : m_(other.m_) { other.m_ = nullptr; }
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;
  FifoGuard& operator=(FifoGuard&&) = delete;
  ~FifoGuard() { unlock(); }

  // Releases early; the destructor then does nothing.
  void unlock() {
    if (m_) m_->unlock();
    m_ = nullptr;
  }

 private:
  FifoMutex* m_;
};

}  // namespace qlr::platform
