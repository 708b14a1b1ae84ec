// The names the content archive makes in its folder, told from what other
// programs leave there: a table of names, then every file a real archive
// made, opened, written and closed, with its connections open.
#include "archive/archive_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/archive_file.h"
#include "archive/sqlite.h"
#include "support/temp_dir.h"

namespace qlr::archive {
namespace {

TEST(ArchiveNames, TheArchiveOwnsItsDatabaseAndItsJournalsAlone) {
  struct Case {
    const char* path;
    bool owned;
  };
  const Case cases[] = {
      {"archive.sqlite3", true},
      {"archive.sqlite3-journal", true},
      {"archive.sqlite3-wal", true},
      {"archive.sqlite3-shm", true},
      {".DS_Store", false},
      {"._archive.sqlite3", false},
      {"Icon\r", false},
      {".localized", false},
      {"Thumbs.db", false},
      {"archive (conflicted copy).sqlite3", false},
      {"archive.sqlite3 (1)", false},
      {"archive.sqlite3~", false},
      {"archive.sqlite3-wal~", false},
      {"archive.sqlite3-journal.bak", false},
      {"archive.sqlite3-", false},
      {"archive.sqlite", false},
      {"Archive.sqlite3", false},
      {"archive", false},
      {"CURRENT", false},
      {"000008.log", false},
      {".Trashes", false},
      {".Trashes/archive.sqlite3", false},
      {"System Volume Information", false},
      {"sub/archive.sqlite3", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(archive_owns(c.path), c.owned) << ::testing::PrintToString(std::string(c.path));
}

// What an archive's two connections leave beside the database while both
// are open and written through, and once closed: the archive's own.
TEST(ArchiveNames, EveryFileARealArchiveMakesIsItsOwn) {
  test::TempDir tmp;
  const std::filesystem::path dir = tmp / "archive";
  auto file = archive_file_path(dir);
  ASSERT_TRUE(file);
  std::vector<std::string> seen;
  auto list = [&] {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      const std::string rel = e.path().lexically_relative(dir).string();
      seen.push_back(rel);
      EXPECT_TRUE(archive_owns(rel)) << rel;
    }
  };
  {
    auto writer = open_write_connection(*file);
    ASSERT_TRUE(writer);
    auto reader = open_read_connection(*file);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(writer->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    list();
  }
  list();
  for (const char* made : {"archive.sqlite3", "archive.sqlite3-wal", "archive.sqlite3-shm"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), made), seen.end()) << made;
}

}  // namespace
}  // namespace qlr::archive
