/*
 * Turns a stop signal into an ordinary failure that callers pass on.
 */
#include "app/common/interruption.h"

#include "platform/interrupts.h"

namespace qlr::app {

std::string interrupted_text(int signal) { return "interrompu par " + platform::signal_name(signal); }

Result<void> stop_if_interrupted(std::string_view point) {
  // Zero means that no stop signal came.
  if (int sig = platform::stop_requested(point)) return fail(interrupted_text(sig));
  return {};
}

}  // namespace qlr::app
