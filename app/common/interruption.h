// Where a command looks whether a stop signal came (platform/interrupts.h):
// between its steps and between the records of its long loops. A run that
// stops there ends as a failed run does, what it made removed, and its
// command then says in its own words that it was interrupted.
#pragma once

#include <string>
#include <string_view>

#include "app/common/error.h"

namespace qlr::app {

// "interrompu par " + the signal's name ("SIGINT").
std::string interrupted_text(int signal);

// Fails with interrupted_text once a stop signal came. `point` names the
// place for the test seam.
Result<void> stop_if_interrupted(std::string_view point);

}  // namespace qlr::app
