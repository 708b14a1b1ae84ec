#include "platform/poison.h"

#include <exception>

namespace qlr::platform {

PoisonMutex::Guard::Guard(PoisonMutex& m) : m_(&m), exceptions_(std::uncaught_exceptions()) {}

PoisonMutex::Guard::~Guard() {
  if (!m_) return;
  // More exceptions in flight than at locking time: this scope is being
  // unwound, so the holder did not finish its work.
  if (std::uncaught_exceptions() > exceptions_) m_->poisoned_ = true;
  m_->mu_.unlock();
}

Result<PoisonMutex::Guard, PoisonedError> PoisonMutex::lock() {
  mu_.lock();
  if (poisoned_) {
    mu_.unlock();
    return fail(PoisonedError{});
  }
  return Guard(*this);
}

PoisonMutex::Guard PoisonMutex::lock_even_if_poisoned() {
  mu_.lock();
  return Guard(*this);
}

bool PoisonMutex::poisoned() const {
  std::lock_guard lock(mu_);
  return poisoned_;
}

}  // namespace qlr::platform
