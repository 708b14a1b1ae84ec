/*
 * Checks when opening a store is refused, with which exact error text, and what the attempt leaves
 * on disk. The tests open through open_store or open_store_under_test, which give either a store
 * or an error, then look at the folder itself. The durability settings come from environment
 * variables, so ScopedEnv has to set them before the opening.
 */
#include "store/store_shortcuts.h"
#include "store/memory_store.h"

#include <gtest/gtest.h>

#include "store/query_runner.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {
namespace {

TEST_F(StoreTest, DurabilitySettingsAreCheckedBeforeTheDiskIsTouched) {
  const std::string sync_refused = "magasin : démarrer le processus avec VELDRIN_SYNC_DATA=true";
  const std::string flush_refused = "magasin : le flush différé du WAL doit être désactivé";
  struct Case {
    std::optional<std::string> sync;
    std::optional<std::string> flush;
    std::string error;
  };
  // Just the exact text "true" passes for the sync setting: "TRUE", "1" and " true" are refused
  // like an unset one. In the last row both settings are wrong and the sync error is the one
  // reported.
  const Case cases[] = {
      {std::nullopt, std::nullopt, sync_refused}, {"TRUE", std::nullopt, sync_refused},
      {"1", std::nullopt, sync_refused},          {" true", std::nullopt, sync_refused},
      {"", std::nullopt, sync_refused},           {"true", "true", flush_refused},
      {std::nullopt, "true", sync_refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync.value_or("<unset>") + " / " + c.flush.value_or("<unset>"));
    ScopedEnv sync("VELDRIN_SYNC_DATA", c.sync);
    ScopedEnv flush("VELDRIN_ROCKSDB_BACKGROUND_FLUSH", c.flush);
    auto store = open_store();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().to_string(), c.error);
    EXPECT_FALSE(std::filesystem::exists(cognition()));
  }
}

TEST_F(StoreTest, PathThatIsNotUtf8IsRefused) {
  // The byte 0xff never occurs in valid UTF-8, so this path cannot be turned into text for the
  // engine.
  auto store = open_store_under_test(profile_ / "cogn\xff" "ition", std::make_shared<ports::SystemClock>());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().to_string(), "magasin : chemin RocksDB non UTF-8");
}

// The store makes its own folder, never its missing parents: on a stick
// pulled out, they would be made where it was mounted.
TEST_F(StoreTest, AStoreMakesItsFolderButNeverItsMissingParents) {
  auto deep = open_store_under_test(profile_ / "absent" / "cognition", std::make_shared<ports::SystemClock>());
  ASSERT_FALSE(deep);
  EXPECT_FALSE(std::filesystem::exists(profile_ / "absent"));
  auto own = open_store();
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE(own->close());
}

}  // namespace
}  // namespace qlr::store::test
