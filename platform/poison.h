// A mutex that stays marked ("poisoned") once a holder left its scope by an
// exception or a panic, so later users learn that the guarded state may be
// half-changed instead of using it blindly. The mark is never cleared.
#pragma once

#include "platform/result.h"

#include <mutex>
#include <utility>

namespace qlr::platform {

struct PoisonedError {};

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : m_(std::exchange(other.m_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    // Marks the mutex when unwinding past this guard.
    ~Guard();

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& m);
    PoisonMutex* m_;
    int exceptions_;
  };

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks for the lock; fails (holding nothing) when the mutex is poisoned.
  Result<Guard, PoisonedError> lock();
  // Takes the lock whatever the mark, for state that stays usable anyway.
  Guard lock_even_if_poisoned();
  // Not to be called while holding the lock (it takes it).
  bool poisoned() const;

 private:
  mutable std::mutex mu_;
  bool poisoned_ = false;  // written only by the holder, read under mu_
};

// A value reachable only through a PoisonMutex guard.
template <class T>
class PoisonLock {
 public:
  class Access {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class PoisonLock;
    Access(PoisonMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    PoisonMutex::Guard guard_;
    T* value_;
  };

  template <class... Args>
  explicit PoisonLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Result<Access, PoisonedError> lock() {
    auto guard = mutex_.lock();
    if (!guard) return fail(PoisonedError{});
    return Access(std::move(*guard), &value_);
  }
  Access lock_even_if_poisoned() { return Access(mutex_.lock_even_if_poisoned(), &value_); }
  bool poisoned() const { return mutex_.poisoned(); }

 private:
  PoisonMutex mutex_;
  T value_;
};

}  // namespace qlr::platform
