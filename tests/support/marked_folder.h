// Folders told apart by one small file naming each: the installation tests
// follow folders by it wherever they move.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace qlr::test {

// Makes `folder` (and what is above it) holding the file `mark` = `text`.
inline void mark_folder(const std::filesystem::path& folder, const std::string& text) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "mark") << text;
}

// The mark of `folder`, "" when it has none.
inline std::string folder_mark(const std::filesystem::path& folder) {
  std::ifstream in(folder / "mark");
  std::string s;
  in >> s;
  return s;
}

}  // namespace qlr::test
