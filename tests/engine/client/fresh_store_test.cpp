// A store made on a folder of its own records its storage version at its
// first open, the same two bytes on both backends, and every later open
// accepts it: a copy of a 0.2 store made this way is exported, never
// refused as out of date.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/client/client.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/storage_version.h"
#include "engine/kvs/transaction.h"
#include "support/temp_dir.h"

namespace qlr::engine::client {
namespace {

namespace fs = std::filesystem;

std::optional<kvs::Val> version_record(const std::string& url) {
  auto ds = kvs::KvDatastore::open(url);
  EXPECT_TRUE(ds) << ds.error().message();
  if (!ds) return std::nullopt;
  auto tx = ds->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic);
  EXPECT_TRUE(tx);
  auto v = (*tx)->get(kvs::Key{'!', 'v'});
  EXPECT_TRUE(v);
  EXPECT_TRUE((*tx)->cancel());
  EXPECT_TRUE(ds->insert_node(ds->cluster_node_id()));
  EXPECT_TRUE(ds->shutdown());
  return v ? *v : std::nullopt;
}

// Opened, checked, given data and shut down, then opened and checked again.
void open_twice(const std::string& url) {
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    auto ds = kvs::KvDatastore::open(url);
    ASSERT_TRUE(ds) << ds.error().message();
    auto v = ds->check_version();
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_TRUE(v->is_latest());
    ASSERT_TRUE(ds->insert_node(ds->cluster_node_id()));
    ASSERT_TRUE(ds->shutdown());
  }
}

TEST(FreshStore, EveryBackendRecordsTheVersionARocksdbStoreRecords) {
  qlr::test::TempDir dir;
  const std::string rocksdb = "rocksdb:" + (dir / "r").string();
  open_twice(rocksdb);
  const std::optional<kvs::Val> expected = version_record(rocksdb);
  ASSERT_EQ(expected, (kvs::Val{0x00, 0x02}));

  fs::create_directories(dir / "empty");
  for (const std::string& url : {"veldrinkv://" + (dir / "v").string(), "veldrinkv://" + (dir / "empty").string(),
                                "veldrinkv+versioned://" + (dir / "vv").string(), "veldrinkv:" + (dir / "c").string(), "veldrinkv://" + (dir / "s").string() + "/"}) {
    SCOPED_TRACE(url);
    open_twice(url);
    EXPECT_EQ(version_record(url), expected);
  }
}

// The export's road: the engine client opens the folder, and the copy of
// what it left there opens again.
TEST(FreshStore, ClientStoreAndItsCopyOpenAgain) {
  qlr::test::TempDir dir;
  const fs::path made = dir / "made";
  {
    auto db = connect_address("veldrinkv://" + made.string()).wait();
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(std::move(db->use_ns("quorin")).use_db("vesk").wait());
    auto r = db->query("CREATE workspace:w SET name = 'Atelier'").wait();
    ASSERT_TRUE(r) << r.error().message();
  }
  fs::copy(made, dir / "copy", fs::copy_options::recursive);
  for (const fs::path& p : {made, dir / "copy"}) {
    SCOPED_TRACE(p.string());
    auto db = connect_address("veldrinkv://" + p.string()).wait();
    ASSERT_TRUE(db) << db.error().message();
  }
  EXPECT_EQ(version_record("veldrinkv://" + (dir / "copy").string()), (kvs::Val{0x00, 0x02}));
}

}  // namespace
}  // namespace qlr::engine::client
