// The operating system's own text for an error number, as the user-facing
// messages append it after their step label.
#pragma once

#include <string>

namespace qlr::platform {

std::string system_error_text(int code);

}  // namespace qlr::platform
