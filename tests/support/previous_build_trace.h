// A profile's trace of installations as the previous build left it: the
// last completed stamp alone, or no file at all. That build wrote no start
// of an installation, so piles of cut installations whose run folders went
// in and out of the profile are profiles of that build: the tests of how
// they settle make them so after each cut.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace qlr::test {

inline void as_previous_build_trace(const std::filesystem::path& profile) {
  const std::filesystem::path at = profile / "recovery-last-install.json";
  std::string text;
  {
    std::ifstream in(at, std::ios::binary);
    if (!in) return;
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::smatch stamp;
  if (!std::regex_search(text, stamp, std::regex("\"stamp\": \"([0-9TZ.]+)\""))) {
    std::filesystem::remove(at);
    return;
  }
  std::ofstream(at, std::ios::binary | std::ios::trunc)
      << "{\n  \"format\": \"quorin.legacy-recovery-last-install/v1\",\n  \"stamp\": \"" << stamp[1].str() << "\"\n}";
}

}  // namespace qlr::test
