// Scripted failures for the test doubles: "the third release fails with E".
#pragma once

#include "ports/port_error.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qlr::test {

class FaultPlan {
 public:
  // The `call`-th call (1-based) of `operation` fails with `error`; 0 means
  // every call from now on.
  void fail(std::string operation, ports::PortError error, std::uint64_t call = 0) {
    std::lock_guard hold(mutex_);
    planned_.insert_or_assign(std::move(operation), Planned{std::move(error), call});
  }

  // Counts the call; returns the planned failure when this call is the one.
  std::optional<ports::PortError> next(const std::string& operation) {
    std::lock_guard hold(mutex_);
    std::uint64_t n = ++calls_[operation];
    auto it = planned_.find(operation);
    if (it == planned_.end()) return std::nullopt;
    if (it->second.call == 0 || it->second.call == n) return it->second.error;
    return std::nullopt;
  }

  std::uint64_t calls(const std::string& operation) const {
    std::lock_guard hold(mutex_);
    auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
  }

 private:
  struct Planned {
    ports::PortError error;
    std::uint64_t call;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Planned> planned_;
  std::map<std::string, std::uint64_t> calls_;
};

}  // namespace qlr::test
