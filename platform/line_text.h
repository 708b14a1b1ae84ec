// A library's message as part of one report line: some libraries end their
// texts with a line break, which would leave an empty line after the report.
#pragma once

#include <string_view>

namespace qlr::platform {

// `text` without its final run of white space when that run holds a line
// break; other trailing spaces ("NotFound: ") are part of the text.
[[nodiscard]] inline std::string_view without_final_line_break(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\n\v\f\r");
  const std::size_t kept = end == std::string_view::npos ? 0 : end + 1;
  if (text.find_first_of("\n\v\f\r", kept) == std::string_view::npos) return text;
  return text.substr(0, kept);
}

}  // namespace qlr::platform
