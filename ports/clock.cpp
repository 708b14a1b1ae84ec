/*
 * Forwards each reading to platform::now(), keeping no value between calls.
 */
#include "ports/clock.h"

namespace qlr::ports {

platform::UtcTime SystemClock::now() const { return platform::now(); }

}  // namespace qlr::ports
