// What only the log-structured backend has: versions, and clearing versus
// deleting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "engine/kvs/veldrinkv_transaction.h"
#include "engine/kvs/worker_pools.h"
#include "error_code.h"
#include "harness.h"

namespace qlr::engine::kvs::test {
namespace {

// Checks the veldrinkv store at several levels: start strings are parsed directly, while the other
// tests open a store through a Harness and work through the transactions it begins. The versioned
// tests share a fixture that commits a known history first and then compares what a later reader
// sees with it. The savepoint test reaches below the transaction wrapper to the backend object.
// The last test runs on both store kinds and keeps a map from read-state number to contents across
// all its steps, so each read is judged against earlier ones.
TEST(VeldrinkvBackend, StartStrings) {
  struct Case {
    const char* text;
    const char* path;
    bool versioned;
  };
  // Both "://" and a bare ":" end the scheme, so "veldrinkv+versioned:/x" keeps its single slash
  // and gives the path "/x". An empty path still parses.
  for (auto c : {Case{"veldrinkv://data/db", "data/db", false}, Case{"veldrinkv+versioned://data/db", "data/db", true},
                 Case{"veldrinkv:C:/db", "C:/db", false}, Case{"veldrinkv+versioned:/x", "/x", true},
                 Case{"veldrinkv://", "", false}}) {
    SCOPED_TRACE(c.text);
    auto r = parse_start_string(c.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, c.path);
    EXPECT_EQ(r->second, c.versioned);
  }
  // An extra letter after the scheme, a missing colon and different letter case are each refused.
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
  // Ordered by key, and by commit order within a key. The version field stays 0 here: the tests
  // compare keys and values, and check version order on the entries they read.
  std::vector<VersionedEntry> expected;

  void SetUp() override {
    for (int round = 0; round < 2; ++round) {
      // "/a\x01" extends "/a" and sorts between it and "/b", so a range or page that runs past
      // "/a" would show up.
      for (const char* k : {"/a", "/a\x01", "/b"}) {
        auto tx = h.begin(true);
        Key key(k, k + std::strlen(k));
        Val val = {static_cast<uint8_t>('0' + round)};
        ASSERT_TRUE(tx.set(key, val));
        ASSERT_TRUE(tx.commit());
        expected.push_back({key, val, 0, false});
      }
    }
    // The sort compares keys alone, so it must be stable: each key's '0' entry was pushed a round
    // before its '1' entry and has to stay ahead of it.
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
    // The limit counts keys, not versions: with 1, a page still carries both versions of its key,
    // and the scan has to resume after each key.
    auto page = tx.batch_keys_vals_versions(std::move(*pending), 1).value();
    seen.insert(seen.end(), page.result.begin(), page.result.end());
    // The moved-from range is replaced here before the loop tests it again; an empty next ends the
    // loop.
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
  // "/a\0" is the very next key after "/a", so the range holds that one key. Its three entries are
  // the two values and the deletion marker.
  auto a = tx.batch_keys_vals_versions({"/a"_k, "/a\0"_k}, 10).value().result;
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(a.back().deleted);
  EXPECT_TRUE(tx.batch_keys_vals_versions({"/b"_k, "/c"_k}, 10).value().result.empty());
  ASSERT_TRUE(tx.cancel());
}

TEST(VeldrinkvBackend, Savepoints) {
  Harness h(Store::Veldrinkv);
  auto t = h.begin(true);
  // The cast holds only because the harness opened a veldrinkv store. The reference points into t,
  // which must outlive its use after the commit below.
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
      // Each thread writes its own key, "/a" to "/d", so no commit conflicts with another.
      Key k = {'/', static_cast<uint8_t>('a' + i)};
      if (tx.set(k, k) && tx.commit()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_TRUE(commit_pool_built());
}

// A reader's read state names what it reads: every reader given one number
// reads the same keys and values, whatever ran between (commits, cancelled
// and refused writes, empty commits, a reader kept across later commits).
// Writers, finished readers and the switch turned off name none.
TEST(VeldrinkvBackend, OneReadStateNamesOneStoredState) {
  for (Store store : {Store::Veldrinkv, Store::VeldrinkvVersioned}) {
    SCOPED_TRACE(store_name(store));
    Harness h(store);
    const KeyRange all{"/"_k, "/~"_k};
    std::map<uint64_t, std::vector<KeyVal>> named;
    auto read = [&](KvTransactor& r, const std::string& step) {
      auto st = r.read_state();
      auto got = r.scan(all, 100);
      ASSERT_TRUE(st.has_value()) << step;
      ASSERT_TRUE(got.has_value()) << step;
      // emplace leaves an existing entry alone, so a number seen before yields the contents first
      // recorded under it, and the next line compares against those.
      auto at = named.emplace(*st, *got).first;
      EXPECT_EQ(at->second, *got) << step;
    };
    auto commit = [&](std::vector<std::pair<const char*, const char*>> writes, bool keep) {
      auto w = h.begin(true);
      EXPECT_FALSE(w.read_state().has_value());
      for (auto [k, v] : writes) {
        Key key(k, k + std::strlen(k));
        // A null value stands for a deletion. A failed ASSERT leaves only this lambda, not the
        // test.
        ASSERT_TRUE(v ? w.set(key, Key(v, v + std::strlen(v))) : w.del(key));
      }
      ASSERT_TRUE(keep ? w.commit() : w.cancel());
    };
    // Begun before any write and held open through every step, so it is read again after each
    // later commit.
    auto kept = h.begin(false);
    read(kept, "empty store");
    struct Step {
      const char* what;
      std::vector<std::pair<const char*, const char*>> writes;  // value none: deleted
      bool commit = true;
    };
    const std::vector<Step> steps = {
        {"first keys", {{"/a", "1"}, {"/b", "2"}}},
        {"nothing written", {}},
        {"cancelled", {{"/a", "x"}, {"/c", "3"}}, false},
        {"one key changed", {{"/a", "9"}}},
        {"same value again", {{"/a", "9"}}},
        {"a key deleted", {{"/b", nullptr}}},
        {"an absent key deleted", {{"/zz", nullptr}}},
        {"key back", {{"/b", "2"}}},
    };
    auto fresh_reads = [&](const std::string& step) {
      for (int i = 0; i < 2; ++i) {
        auto r = h.begin(false);
        read(r, step);
        ASSERT_TRUE(r.cancel());
      }
      read(kept, step + ", reader begun first");
    };
    for (const Step& s : steps) {
      commit(s.writes, s.commit);
      fresh_reads(s.what);
    }
    // A commit refused for a rival's write changes nothing.
    auto refused = h.begin(true);
    // This write must come before the rival's commit to the same key; that overlap is what makes
    // the later commit fail as retryable.
    ASSERT_TRUE(refused.set("/k"_k, "b"_k));
    commit({{"/k", "a"}}, true);
    EXPECT_EQ(code_of(refused.commit()), ErrorCode::TxRetryable);
    fresh_reads("after a refused commit");
    ASSERT_TRUE(kept.cancel());
    EXPECT_FALSE(kept.read_state().has_value());
    h.log()->replace_options(VeldrinkvOptions{.named_read_states = false});
    auto off = h.begin(false);
    EXPECT_FALSE(off.read_state().has_value());
    h.log()->replace_options(VeldrinkvOptions{});
    ASSERT_TRUE(off.cancel());
  }
}

}  // namespace
}  // namespace qlr::engine::kvs::test
