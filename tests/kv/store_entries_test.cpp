// Which entries of a store folder are the store's own: the names it writes,
// told apart from what a file manager, a copy from another system or a sync
// client leaves beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kv/store.h"
#include "kv/store_entries.h"
#include "kv_test_util.h"

namespace qlr::kv {
namespace {

TEST(StoreEntriesTest, TellsTheStoresOwnNamesFromOtherPrograms) {
  struct Case {
    const char* path;
    bool own;
  };
  const Case cases[] = {
      // What the store writes.
      {"LOCK", true},
      {".recovery_state", true},
      {"clog", true},
      {"manifest", true},
      {".merge", true},
      {".tmp.merge", true},
      {"clog/00000000000000000000.clog", true},
      {"clog/00000000000000000042.clog", true},
      {"clog/18446744073709551615.clog", true},
      {"clog/00000000000000000003.repair", true},
      {"manifest/00000000000000000000.manifest", true},
      {".merge/clog", true},
      {".merge/manifest", true},
      {".merge/clog/00000000000000000005.clog", true},
      {".merge/manifest/00000000000000000000.manifest", true},
      {".tmp.merge/clog/00000000000000000001.clog", true},
      {".tmp.merge/manifest/00000000000000000000.manifest", true},
      // What other programs leave: a Mac's folder settings and resource
      // files, a Windows thumbnail cache and folder settings, a folder icon,
      // an editor's backup, trash and event folders, sync copies.
      {".DS_Store", false},
      {"clog/.DS_Store", false},
      {"manifest/.DS_Store", false},
      {"._clog", false},
      {"._LOCK", false},
      {"clog/._00000000000000000000.clog", false},
      {"manifest/._00000000000000000000.manifest", false},
      {"Thumbs.db", false},
      {"clog/Thumbs.db", false},
      {"desktop.ini", false},
      {"Icon\r", false},
      {"clog/Icon\r", false},
      {".localized", false},
      {".directory", false},
      {"clog/00000000000000000000.clog~", false},
      {"LOCK~", false},
      {".Trashes", false},
      {".Trashes/501", false},
      {".fseventsd", false},
      {".fseventsd/fseventsd-uuid", false},
      {".Spotlight-V100", false},
      {"System Volume Information", false},
      {"clog/00000000000000000000 (conflicted copy).clog", false},
      {"clog/00000000000000000000 (1).clog", false},
      {"clog/00000000000000000000.clog (1)", false},
      // Names near the store's own that it never writes.
      {"clog/0.clog", false},
      {"clog/+0000000000000000000.clog", false},
      {"clog/000000000000000000000.clog", false},
      {"clog/00000000000000000000", false},
      {"clog/00000000000000000000.", false},
      {"clog/00000000000000000000.manifest", false},
      {"clog/0000000000000000000a.clog", false},
      {"manifest/00000000000000000000.clog", false},
      {"manifest/00000000000000000000.repair", false},
      {"clog/clog", false},
      {"clog/00000000000000000000.clog/x", false},
      {".merge/LOCK", false},
      {".merge/.DS_Store", false},
      {".merge/clog/00000000000000000005.repair", false},
      {".merge/clog/.DS_Store", false},
      {".tmp.merge/._clog", false},
      {"lock", false},
      {"Manifest", false},
      {"merge", false},
      {".recovery_state.tmp", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_store_entry(c.path), c.own) << c.path;
}

// Every entry a store makes as it is written to, its commit log spread over
// several segments, is one the predicate calls its own.
TEST(StoreEntriesTest, EveryEntryAStoreWritesIsItsOwn) {
  kvtest::TempDir tmp;
  Options opts = kvtest::options_for(tmp.path());
  opts.max_segment_size = 4096;
  {
    auto store = Store::open(opts);
    ASSERT_TRUE(store) << store.error().display();
    for (int i = 0; i < 40; ++i) {
      auto txn = store->begin(TransactionMode::ReadWrite);
      ASSERT_TRUE(txn);
      ASSERT_TRUE(txn->set("k" + std::to_string(i), std::string(300, 'v')));
      ASSERT_TRUE(txn->commit());
    }
    ASSERT_TRUE(store->close());
  }
  ASSERT_TRUE(std::filesystem::exists(kvtest::clog_path(tmp.path(), 2)));
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
    const std::string rel = e.path().lexically_relative(tmp.path()).string();
    EXPECT_TRUE(is_store_entry(rel)) << rel;
  }
}

}  // namespace
}  // namespace qlr::kv
