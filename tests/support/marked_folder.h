// Folders told apart by one small file naming each: the installation tests
// follow folders by it wherever they move. The file has a name the
// folder's store makes there (an archive's database, a cognition's
// CURRENT), so that it is part of what tells the folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace qlr::test {

// The name of the mark file of `folder`: an archive's by its name
// (`archive`, `appeared-archive-2`), a cognition's otherwise.
inline std::string mark_file(const std::filesystem::path& folder) {
  return folder.filename().string().find("archive") != std::string::npos ? "archive.sqlite3" : "CURRENT";
}

// Makes `folder` (and what is above it) holding its mark file = `text`.
inline void mark_folder(const std::filesystem::path& folder, const std::string& text) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / mark_file(folder)) << text;
}

// The mark of `folder`, "" when it has none.
inline std::string folder_mark(const std::filesystem::path& folder) {
  std::ifstream in(folder / mark_file(folder));
  std::string s;
  in >> s;
  return s;
}

}  // namespace qlr::test
