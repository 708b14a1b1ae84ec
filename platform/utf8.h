// The one UTF-8 encoder of the code base.
#pragma once

#include <string>

namespace qlr::platform {

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t ch);

}  // namespace qlr::platform
