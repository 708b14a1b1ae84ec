#include "platform/os_error.h"

#include <cstring>

namespace qlr::platform {

std::string system_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, possibly in a static buffer, not buf.
  return std::string(strerror_r(code, buf, sizeof buf));
}

}  // namespace qlr::platform
