// Maintenance paths that give up on a write transaction cancel it first, so
// the backend's "dropped without being committed or cancelled" event only
// ever reports a real leak.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/key/root_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_leases.h"
#include "engine/kvs/transaction.h"
#include "platform/trace.h"
#include "support/temp_dir.h"

namespace qlr::engine::kvs {
namespace {

// Records the trace lines written while a datastore works and counts those that hold this text.
// Each test drives a call that opens a write transaction and gives up on it, then expects a count
// of zero. The text has to match the backend's message, or the count would be zero whatever
// happened.
constexpr std::string_view kDropped = "A transaction was dropped without being committed or cancelled";

class DroppedTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ds = KvDatastore::open("veldrinkv://" + (dir_ / "db").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
    auto filter = platform::trace::Filter::parse("trace");
    ASSERT_TRUE(filter);
    platform::trace::set_filter(*filter);
    // The writer keeps a raw pointer to this fixture, so TearDown removes it before anything else
    // is taken down.
    platform::trace::set_writer(&DroppedTransactionTest::capture, this);
  }
  void TearDown() override {
    platform::trace::reset_writer();
    platform::trace::set_filter(platform::trace::Filter());
    if (ds_) (void)ds_->shutdown();
  }

  static void capture(void* self, std::string_view line) {
    auto* t = static_cast<DroppedTransactionTest*>(self);
    // The writer and dropped() both take the lock, so a line traced from another thread cannot
    // disturb the count.
    std::lock_guard lock(t->mu_);
    t->lines_.emplace_back(line);
  }
  size_t dropped() {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(kDropped) != std::string::npos;
    return n;
  }

  qlr::test::TempDir dir_;
  std::optional<KvDatastore> ds_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(DroppedTransactionTest, UndecodableLiveQueryOfArchivedNode) {
  const platform::Uuid node = platform::Uuid::v4();
  ASSERT_TRUE(ds_->insert_node(node));
  ASSERT_TRUE(ds_->delete_node(node));
  {
    auto tx = ds_->transaction(TransactionMode::Write, LockMode::Optimistic);
    ASSERT_TRUE(tx);
    // The clean-up looks at archived nodes, so the node is inserted and deleted first, then given
    // a live query value that does not decode.
    ASSERT_TRUE((*tx)->set(key::Lq(node, platform::Uuid::v4()).encode(), Val{0xff, 0x00}));
    ASSERT_TRUE((*tx)->commit());
  }
  // The failure is needed: it makes the clean-up stop while its write transaction is open.
  EXPECT_FALSE(ds_->remove_nodes()) << "a live query that cannot be read stops the clean-up";
  EXPECT_EQ(dropped(), 0u);
}

TEST_F(DroppedTransactionTest, LeaseHeldByAnotherNode) {
  const sql::Duration term = sql::Duration::from_secs(60);
  auto mine = LeaseHandler::make(platform::Uuid::v4(), ds_->backend(), std::make_shared<DatastoreClock>(), TaskLeaseType::IndexCompaction, term);
  auto theirs =
      LeaseHandler::make(platform::Uuid::v4(), ds_->backend(), std::make_shared<DatastoreClock>(), TaskLeaseType::IndexCompaction, term);
  ASSERT_TRUE(mine && theirs);
  // Both handlers are given the same fixed time, so the 60 second lease has not run out when the
  // second one asks.
  const auto now = sql::Datetime(platform::UtcTime::from_unix_nanos(1'700'000'000'000'000'000));
  auto won = mine->acquire_lease(now);
  ASSERT_TRUE(won && *won);
  // The other node reads a fresh lease it does not own inside its write
  // transaction and gives up on it.
  auto lost = theirs->acquire_lease(now);
  ASSERT_TRUE(lost);
  EXPECT_FALSE(*lost);
  EXPECT_EQ(dropped(), 0u);
}

}  // namespace
}  // namespace qlr::engine::kvs
