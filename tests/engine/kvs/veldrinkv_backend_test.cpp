// What only the log-structured backend has: versions, and clearing versus
// deleting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "engine/kvs/worker_pools.h"
#include "harness.h"

namespace qlr::engine::kvs::test {
namespace {

TEST(VeldrinkvBackend, StartStrings) {
  struct Case {
    const char* text;
    const char* path;
    bool versioned;
  };
  for (auto c : {Case{"veldrinkv://data/db", "data/db", false}, Case{"veldrinkv+versioned://data/db", "data/db", true},
                 Case{"veldrinkv:C:/db", "C:/db", false}, Case{"veldrinkv+versioned:/x", "/x", true},
                 Case{"veldrinkv://", "", false}}) {
    SCOPED_TRACE(c.text);
    auto r = parse_start_string(c.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, c.path);
    EXPECT_EQ(r->second, c.versioned);
  }
  for (const char* bad : {"veldrinkvx://p", "veldrinkv", "VeldrinKV://p"}) {
    auto r = parse_start_string(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "There was a problem with the underlying datastore: Invalid start string");
  }
}

// Versions of three keys, two versions each, with the version number the
// store gave each commit.
struct VersionedFixture : ::testing::Test {
  Harness h{Store::VeldrinkvVersioned};
  std::vector<VersionedEntry> expected;

  void SetUp() override {
    for (int round = 0; round < 2; ++round) {
      for (const char* k : {"/a", "/a\x01", "/b"}) {
        auto tx = h.begin(true);
        Key key(k, k + std::strlen(k));
        Val val = {static_cast<uint8_t>('0' + round)};
        ASSERT_TRUE(tx.set(key, val));
        ASSERT_TRUE(tx.commit());
        expected.push_back({key, val, 0, false});
      }
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const VersionedEntry& x, const VersionedEntry& y) { return x.key < y.key; });
  }
};

TEST_F(VersionedFixture, VersionedPagingKeepsEveryVersion) {
  auto tx = h.begin(false);
  std::vector<VersionedEntry> seen;
  std::optional<KeyRange> pending = KeyRange("/"_k, "/z"_k);
  int pages = 0;
  while (pending) {
    auto page = tx.batch_keys_vals_versions(std::move(*pending), 1).value();
    seen.insert(seen.end(), page.result.begin(), page.result.end());
    pending = std::move(page.next);
    ++pages;
  }
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].key, expected[i].key);
    EXPECT_EQ(seen[i].value, expected[i].value);
    EXPECT_FALSE(seen[i].deleted);
  }
  EXPECT_LT(seen[0].version, seen[1].version);
  EXPECT_EQ(pages, 4);  // three full pages of one key, then an empty one

  // Reading as of the first version of /a sees its first value.
  EXPECT_EQ(tx.get("/a"_k, seen[0].version).value(), Val{'0'});
  EXPECT_EQ(tx.get("/a"_k).value(), Val{'1'});
  ASSERT_TRUE(tx.cancel());
}

TEST_F(VersionedFixture, ClearDropsHistoryDeleteKeepsIt) {
  {
    auto tx = h.begin(true);
    ASSERT_TRUE(tx.del("/a"_k));
    ASSERT_TRUE(tx.clr("/b"_k));
    ASSERT_TRUE(tx.commit());
  }
  auto tx = h.begin(false);
  auto a = tx.batch_keys_vals_versions({"/a"_k, "/a\0"_k}, 10).value().result;
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(a.back().deleted);
  EXPECT_TRUE(tx.batch_keys_vals_versions({"/b"_k, "/c"_k}, 10).value().result.empty());
  ASSERT_TRUE(tx.cancel());
}

TEST(VeldrinkvBackend, Savepoints) {
  Harness h(Store::Veldrinkv);
  auto t = h.begin(true);
  auto& tx = static_cast<VeldrinkvTransaction&>(t.backend());
  auto none = tx.rollback_to_savepoint();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "There was a problem with a datastore transaction: Transaction does not have a savepoint set");
  ASSERT_TRUE(t.set("/kept"_k, "1"_k));
  tx.new_savepoint();
  ASSERT_TRUE(t.set("/undone"_k, "1"_k));
  ASSERT_TRUE(tx.rollback_to_savepoint());
  EXPECT_TRUE(t.exists("/kept"_k).value());
  EXPECT_FALSE(t.exists("/undone"_k).value());
  ASSERT_TRUE(t.commit());
  EXPECT_TRUE(tx.rollback_to_savepoint());  // the store transaction is gone: nothing to do
}

TEST(VeldrinkvBackend, CommitsRunOnTheOneCommitThread) {
  Harness h(Store::Veldrinkv);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto tx = h.begin(true);
      Key k = {'/', static_cast<uint8_t>('a' + i)};
      if (tx.set(k, k) && tx.commit()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_TRUE(commit_pool_built());
}

}  // namespace
}  // namespace qlr::engine::kvs::test
