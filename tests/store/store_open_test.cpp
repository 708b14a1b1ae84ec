// Opening real RocksDB databases in a temporary profile.
#include <gtest/gtest.h>

#include <rocksdb/db.h>

#include <set>

#include "store/store_shortcuts.h"
#include "store/memory_store.h"
#include "store/query_runner.h"
#include "store/store_texts.h"
#include "support/file_text.h"
#include "tests/store/node_test_nodes.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {
namespace {

using qlr::test::entries_of;

// Both openings use the fixture's one folder in turn. The journal position goes from 0 to 5 before
// the first close, and must still read 5 after the second opening and after one more run of
// kSchema, so the schema may create the record but not overwrite it.
TEST_F(StoreTest, OpeningTwiceRunsTheSchemaBothTimesAndKeepsTheJournal) {
  {
    auto store = open_store();
    ASSERT_TRUE(store) << store.error();
    // The compact JSON lists position before version although the query names them the other way
    // round, so the expected text must keep that order. SELECT VALUE, used below, yields the bare
    // value instead of an object.
    EXPECT_EQ(last_json(*store, "SELECT version, position FROM ONLY qn_meta:journal;"),
              R"({"position":0,"version":1})");
    EXPECT_EQ(last_json(*store, "SELECT VALUE version FROM ONLY qn_meta:node_labels;"), "1");
    // canonical() fails on a path that does not exist, so this can be compared only once the
    // opening has created the folder. It also resolves symbolic links, which matters where the
    // temporary directory sits behind one.
    EXPECT_EQ(store->shared().root, std::filesystem::canonical(cognition()));
    EXPECT_EQ(store->shared().datastore.shortcuts(), shortcuts_under_test());
    // A position the schema must not reset.
    ASSERT_TRUE(run_query(*store, "UPDATE qn_meta:journal SET position = 5;", std::nullopt));
    ASSERT_TRUE(store->close()) << "first close";
  }
  {
    auto again = open_store();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(last_json(*again, "SELECT version, position FROM ONLY qn_meta:journal;"),
              R"({"position":5,"version":1})");
    // Running the schema once more changes nothing either.
    auto rerun = run_query(*again, texts::kSchema, std::nullopt);
    ASSERT_TRUE(rerun) << rerun.error();
    EXPECT_EQ(last_json(*again, "SELECT VALUE position FROM ONLY qn_meta:journal;"), "5");
    ASSERT_TRUE(again->close());
  }
}

TEST_F(StoreTest, OnlyTheExactTextTrueRefusesTheDeferredFlush) {
  // These are values that must be accepted. "True" is among them because the comparison is
  // case-sensitive.
  for (const char* flush : {"false", "0", "True", ""}) {
    SCOPED_TRACE(flush);
    // Declared before the store, so it is destroyed after it: the variable holds for the store's
    // whole life, then returns to the unset state the fixture gave it.
    ScopedEnv env("VELDRIN_ROCKSDB_BACKGROUND_FLUSH", std::string(flush));
    auto store = open_store();
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->close());
  }
}

TEST_F(StoreTest, AJournalRecordOfAnotherFormIsRefused) {
  const std::string version_refused = "magasin : version du magasin incompatible ou illisible";
  const std::string counter_refused = "magasin : compteur illisible";
  struct Case {
    const char* change;
    std::string error;
  };
  // Each row spoils one field of a good record. A wrong number, a fraction, a string and a
  // negative all give the same version error, while position tells two failures apart: NONE
  // removes the field and is reported as absent, but -1 and '3' are present and unreadable as a
  // counter.
  const Case cases[] = {
      {"UPDATE qn_meta:journal SET version = 2;", version_refused},
      {"UPDATE qn_meta:journal SET version = 1.5;", version_refused},
      {"UPDATE qn_meta:journal SET version = '1';", version_refused},
      {"UPDATE qn_meta:journal SET version = -1;", version_refused},
      {"UPDATE qn_meta:journal SET position = NONE;", "magasin : position du journal absente"},
      {"UPDATE qn_meta:journal SET position = -1;", counter_refused},
      {"UPDATE qn_meta:journal SET position = '3';", counter_refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // A fresh folder per case, because the spoiled record stays on disk. With a shared one,
    // version = 2 from the first row would make the second row's opening fail before its own
    // change ran.
    qlr::test::TempDir profile;
    auto dir = profile / "cognition";
    auto clock = std::make_shared<ports::SystemClock>();
    {
      auto store = open_store_under_test(dir, clock);
      ASSERT_TRUE(store) << store.error();
      ASSERT_TRUE(run_query(*store, c.change, std::nullopt));
      ASSERT_TRUE(store->close());
    }
    auto refused = open_store_under_test(dir, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), c.error);
  }
}

TEST_F(StoreTest, AReadOnlyOpeningReadsTheStoreAndChangesNoFile) {
  const model::Node node = make_node("legacy:0.2:memory:lu");
  {
    auto store = open_store();
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->create(node.header, node.state));
    ASSERT_TRUE(store->close());
  }
  // Taken after the writer has closed, so that whatever closing writes is already counted and any
  // later difference comes from the read-only opening.
  const std::set<std::string> before = entries_of(cognition());
  {
    auto store = MemoryStore::open_read_only(cognition(), std::make_shared<ports::SystemClock>(),
                                             shortcuts_under_test());
    ASSERT_TRUE(store) << store.error();
    // The answer has two layers: the outer result says whether the lookup worked, the inner
    // optional whether a node has that key. An unknown key is therefore a success holding nothing,
    // as the second lookup checks.
    auto found = store->by_logical_key(*node.header.logical_key);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(**found, node);
    auto absent = store->by_logical_key(*model::LogicalKey::create("legacy:0.2:memory:absent"));
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(absent->has_value());
    const model::Node other = make_node("legacy:0.2:memory:autre");
    // The handle opens and reads normally; the refusal comes from the write itself, with the
    // database's own message after the store's prefix.
    auto written = store->create(other.header, other.state);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "magasin : Couldn't write to a read only transaction");
    ASSERT_TRUE(store->close());
  }
  EXPECT_EQ(entries_of(cognition()), before);
}

// A store that would need a write to open is refused by a read-only
// opening, which leaves its folder as it was; an opening for writing then
// puts the missing part in place.
TEST_F(StoreTest, AReadOnlyOpeningRefusesAStoreThatWouldNeedAWrite) {
  struct Case {
    const char* change;  // run on a complete store
    std::string error;
  };
  const std::string refused = "magasin : ouverture en lecture seule impossible : ";
  const Case cases[] = {
      {"REMOVE INDEX qn_nodes_status ON qn_nodes;", refused + "schéma du magasin incomplet"},
      {"DELETE qn_meta:journal;", refused + "schéma du magasin incomplet"},
      {"DELETE qn_meta:node_labels;", refused + "labels natifs à migrer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    qlr::test::TempDir profile;
    const auto dir = profile / "cognition";
    auto clock = std::make_shared<ports::SystemClock>();
    {
      auto store = open_store_under_test(dir, clock);
      ASSERT_TRUE(store) << store.error();
      ASSERT_TRUE(run_query(*store, c.change, std::nullopt));
      ASSERT_TRUE(store->close());
    }
    const std::set<std::string> before = entries_of(dir);
    auto checked = MemoryStore::open_read_only(dir, clock, shortcuts_under_test());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().to_string(), c.error);
    EXPECT_EQ(entries_of(dir), before);
    {
      auto store = open_store_under_test(dir, clock);
      ASSERT_TRUE(store) << store.error();
      ASSERT_TRUE(store->close());
    }
    // A read-only opening cannot add anything, so its success on the folder refused above proves
    // that the writing opening restored the missing part.
    auto again = MemoryStore::open_read_only(dir, clock, shortcuts_under_test());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->close());
  }

  // A database with data but no storage version would have it recorded.
  {
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::DB* raw = nullptr;
    // Writes through RocksDB directly, since opening a store here would record the version this
    // case needs to be missing. The cases above used their own folders, so this one is still
    // unused.
    ASSERT_TRUE(rocksdb::DB::Open(options, cognition().string(), &raw).ok());
    // Open hands ownership to the caller. Deleting the object at the end of the block closes the
    // database before the folder is listed and opened again.
    std::unique_ptr<rocksdb::DB> db(raw);
    ASSERT_TRUE(db->Put(rocksdb::WriteOptions(), "/!nsquorin", "").ok());
  }
  const std::set<std::string> before = entries_of(cognition());
  auto checked = MemoryStore::open_read_only(cognition(), std::make_shared<ports::SystemClock>(),
                                             shortcuts_under_test());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().to_string(), refused + "version du stockage absente");
  EXPECT_EQ(entries_of(cognition()), before);
}

TEST_F(StoreTest, EveryCopyOfTheHandleSeesTheClose) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  // Copied before the close, so the refusal below shows that both handles share one state rather
  // than each keeping its own open flag.
  MemoryStore copy = *store;
  ASSERT_TRUE(store->close());
  auto refused = run_query(copy, "RETURN 1;", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "magasin : magasin fermé");
}

}  // namespace
}  // namespace qlr::store::test

#include <stdexcept>

#include "platform/worker_pool.h"

namespace qlr::store::test {
namespace {

TEST_F(StoreTest, CloseEndsWaitingFeedsAndReportsTheLastFailedOne) {
  auto pool = platform::WorkerPool::start({"store-feeds", 3, 3});
  ASSERT_TRUE(pool);
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  StoreShared& shared = store->shared();
  // A feed that waits for appends until it is stopped or the store closes.
  auto waiting_feed = [&shared](std::stop_token stop) {
    // The flag is read again after arm() because the close may fall between the loop test and
    // arm(). Its notification would then come before the waiter exists, and without the second
    // check the feed could sleep through the close.
    while (!stop.stop_requested() && !shared.closed.load(std::memory_order_acquire)) {
      auto waiter = shared.journal_notify.arm();
      if (shared.closed.load(std::memory_order_acquire)) break;
      waiter.wait(stop);
    }
  };
  {
    // feed_tasks is guarded by this mutex. The block releases it before close() runs, which has to
    // empty the list.
    std::lock_guard<std::mutex> guard(shared.feed_tasks_mutex);
    shared.feed_tasks.push_back((*pool)->submit(waiting_feed));
    shared.feed_tasks.push_back((*pool)->submit([](std::stop_token) { throw std::runtime_error("first"); }));
    shared.feed_tasks.push_back((*pool)->submit([](std::stop_token) { throw std::runtime_error("last"); }));
  }
  auto closed = store->close();
  ASSERT_FALSE(closed);
  // The kind of error is checked first, then its text by search, since the exception's message is
  // only part of what is reported.
  ASSERT_NE(closed.error().get_if<ports::PortError::Store>(), nullptr);
  EXPECT_NE(closed.error().to_string().find("last"), std::string::npos) << closed.error();
  EXPECT_TRUE(shared.feed_tasks.empty());

  // A feed that only waits ends without a failure. (The first store keeps
  // its files until its last handle goes, so this one opens elsewhere.)
  qlr::test::TempDir other;
  auto again = open_store_under_test(other / "cognition", std::make_shared<ports::SystemClock>());
  ASSERT_TRUE(again) << again.error();
  {
    std::lock_guard<std::mutex> guard(again->shared().feed_tasks_mutex);
    StoreShared& s = again->shared();
    // Capturing s by reference binds to the shared state itself, not to the local name, so the
    // task may outlive this block as long as the store remains.
    again->shared().feed_tasks.push_back((*pool)->submit([&s](std::stop_token stop) {
      while (!stop.stop_requested() && !s.closed.load(std::memory_order_acquire)) {
        auto waiter = s.journal_notify.arm();
        if (s.closed.load(std::memory_order_acquire)) break;
        waiter.wait(stop);
      }
    }));
  }
  EXPECT_TRUE(again->close());
}

}  // namespace
}  // namespace qlr::store::test
