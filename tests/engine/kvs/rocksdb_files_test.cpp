// The names the store's engine makes in its folder, told from what other
// programs leave there: a table of names, then every file a real database
// made through a few openings, writes, flushes and compactions.
#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/rocksdb_files.h"
#include "support/temp_dir.h"

namespace qlr::engine::kvs {
namespace {

namespace fs = std::filesystem;

TEST(RocksdbFiles, TheEngineOwnsItsNamesAndNoOther) {
  struct Case {
    const char* path;
    bool owned;
  };
  const Case cases[] = {
      {"CURRENT", true},
      {"IDENTITY", true},
      {"LOCK", true},
      {"LOG", true},
      {"LOG.old.1798804973298891", true},
      {"MANIFEST-000014", true},
      {"OPTIONS-000016", true},
      {"OPTIONS-000016.dbtmp", true},
      {"000018.log", true},
      {"000019.sst", true},
      {"000010.blob", true},
      {"000001.dbtmp", true},
      {"12345678.sst", true},  // past six digits, the number grows
      {"archive", true},       // where the write-ahead logs kept go
      {"archive/000008.log", true},
      // Other programs', whatever they look like.
      {".DS_Store", false},
      {"._CURRENT", false},
      {"._000018.log", false},
      {"Thumbs.db", false},
      {"desktop.ini", false},
      {"Icon\r", false},
      {".localized", false},
      {".directory", false},
      {"CURRENT~", false},
      {"000018.log~", false},
      {"CURRENT (conflicted copy)", false},
      {"000019 (1).sst", false},
      {"000019.sst (1)", false},
      {"current", false},
      {"LOG.old", false},
      {"LOG.old.", false},
      {"LOG.old.12a", false},
      {"MANIFEST-", false},
      {"MANIFEST-000014.bak", false},
      {"OPTIONS-.dbtmp", false},
      {".log", false},
      {"-1.sst", false},
      {"000019.SST", false},
      {"000019.ldb.tmp", false},
      {"archive.sqlite3", false},
      {".Trashes", false},
      {".Trashes/501/000008.log", false},
      {".Spotlight-V100", false},
      {".Spotlight-V100/Store-V2/CURRENT", false},
      {".fseventsd", false},
      {"System Volume Information", false},
      {"sub/CURRENT", false},
      {"archive/.DS_Store", false},
      {"archive/CURRENT", false},
      {"archive/000008.log/x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rocksdb_owns(c.path), c.owned) << ::testing::PrintToString(std::string(c.path));
}

// Each file a database of this build makes, opened three times (its
// information log rolled each time), written, flushed and compacted, is
// one the engine owns.
TEST(RocksdbFiles, EveryFileARealDatabaseMakesIsTheEngines) {
  ::qlr::test::TempDir dir;
  const fs::path db = dir / "cognition";
  for (int round = 0; round < 3; ++round) {
    auto store = RocksdbDatastore::open(db.string());
    ASSERT_TRUE(store) << store.error().message();
    const auto& raw = (*store)->database();
    ASSERT_TRUE(raw);
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(raw->Put(rocksdb::WriteOptions(), "k" + std::to_string(round * 1000 + i), std::string(512, 'v')).ok());
    ASSERT_TRUE(raw->Flush(rocksdb::FlushOptions()).ok());
    if (round == 1) ASSERT_TRUE(raw->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr).ok());
    (*store)->shutdown();
  }
  std::vector<std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(db)) {
    const std::string rel = e.path().lexically_relative(db).string();
    seen.push_back(rel);
    EXPECT_TRUE(rocksdb_owns(rel)) << rel;
  }
  // What the table above says of them is what the engine made.
  for (const char* made : {"CURRENT", "IDENTITY", "LOCK", "LOG"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), made), seen.end()) << made;
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s.starts_with("LOG.old."); }));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s.starts_with("MANIFEST-"); }));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s.ends_with(".sst"); }));
}

}  // namespace
}  // namespace qlr::engine::kvs
