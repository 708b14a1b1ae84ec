// Every `from` in a text replaced by `to`, for tests that fill placeholders.
#pragma once

#include <string>
#include <string_view>

namespace qlr::test {

// Each search starts after the text it put in: a `to` that holds `from`
// (a path ending in the placeholder's own letters) is not replaced again,
// which would never end.
inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace qlr::test
