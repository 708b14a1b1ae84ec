// A scratch directory for one test, under $QLR_TEST_TMP when CTest sets it,
// removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qlr::test {

class TempDir {
 public:
  TempDir() : TempDir(default_root()) {}
  // Under `root` instead, e.g. a memory file system for tests that only
  // kill processes, where waiting on the disk's syncs would cost minutes.
  explicit TempDir(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    std::string pattern = (root / "qlr-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  static std::filesystem::path default_root() {
    const char* base = std::getenv("QLR_TEST_TMP");
    return base != nullptr && *base != '\0' ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace qlr::test
