// The time source of the store's writes. Implementations are shared between
// threads and must be callable concurrently.
#pragma once

#include "platform/time.h"

#include <memory>

namespace qlr::ports {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual platform::UtcTime now() const = 0;
};

// The product's clock: the system's current UTC time, no state.
class SystemClock final : public Clock {
 public:
  platform::UtcTime now() const override;
};

using ClockHandle = std::shared_ptr<const Clock>;

}  // namespace qlr::ports
