// The whole content of a file, for tests that check what was written.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/hash.h"

namespace qlr::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry below `dir`, folders and empty files included, with each
// file's digest: a name made, renamed or removed shows as well as new bytes.
inline std::set<std::string> entries_of(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string line = std::filesystem::relative(e.path(), dir).string();
    if (e.is_regular_file()) line += " " + platform::sha256_hex(slurp(e.path()));
    out.insert(line);
  }
  return out;
}

}  // namespace qlr::test
