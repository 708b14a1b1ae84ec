#include "platform/fifo_mutex.h"

#include <condition_variable>

namespace qlr::platform {

struct FifoMutex::Waiter {
  std::condition_variable cv;
  bool granted = false;
};

void FifoMutex::lock() {
  std::unique_lock lock(mu_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return;
  }
  Waiter self;
  queue_.push_back(&self);
  self.cv.wait(lock, [&] { return self.granted; });
}

bool FifoMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (held_ || !queue_.empty()) return false;
  held_ = true;
  return true;
}

void FifoMutex::unlock() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  // Hand the lock over directly: held_ stays true, so no newcomer can
  // barge in between this unlock and the next waiter waking up.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  next->cv.notify_one();
}

std::size_t FifoMutex::waiting() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace qlr::platform
