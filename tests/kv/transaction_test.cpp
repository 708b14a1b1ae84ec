// Transactions: write sets and savepoints, reads merged with the snapshot,
// the commit pipeline's conflict checks, and snapshot isolation under threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include <atomic>
#include <thread>

#include "kv/commit_pool.h"
#include "kv/file.h"
#include "kv/store.h"
#include "kv_test_util.h"

namespace qlr::kv {
namespace {

using K = StoreError::Kind;

class TxnTest : public testing::Test {
 protected:
  Store open(IsolationLevel iso = IsolationLevel::SnapshotIsolation, bool keep_versions = false,
             bool persistent = true) {
    Options o = kvtest::options_for(tmp_.path());
    o.isolation_level = iso;
    o.keep_versions = keep_versions;
    o.persistent = persistent;
    auto s = Store::open(o);
    EXPECT_TRUE(s) << s.error().display();
    return std::move(*s);
  }
  StoreTransaction rw(Store& s) { return std::move(s.begin(TransactionMode::ReadWrite).value()); }
  void put(Store& s, std::string_view k, std::string_view v) {
    auto t = rw(s);
    ASSERT_TRUE(t.set(k, v));
    ASSERT_TRUE(t.commit());
  }
  static std::vector<std::pair<std::string, std::string>> collect(ScanIterator it) {
    std::vector<std::pair<std::string, std::string>> out;
    while (auto item = it.next()) out.emplace_back(item->key, item->value.value());
    return out;
  }
  kvtest::TempDir tmp_;
};

TEST_F(TxnTest, CheckOrderOfWritesAndReads) {
  Store s = open();
  auto ro = std::move(s.begin(TransactionMode::ReadOnly).value());
  ro.rollback();
  EXPECT_EQ(ro.set("k", "v").error().kind(), K::TransactionReadOnly);  // mode before closed
  EXPECT_EQ(ro.commit().error().kind(), K::TransactionClosed);
  auto closed = rw(s);
  closed.rollback();
  closed.rollback();
  EXPECT_EQ(closed.set("", "v").error().kind(), K::TransactionClosed);
  EXPECT_EQ(closed.get("").error().kind(), K::TransactionClosed);
  EXPECT_EQ(closed.commit().error().kind(), K::TransactionClosed);
  auto open_txn = rw(s);
  EXPECT_EQ(open_txn.set("", "v").error().kind(), K::EmptyKey);
  EXPECT_EQ(open_txn.write_seqno(), 0u);
  EXPECT_EQ(open_txn.rollback_to_savepoint().error().kind(), K::TransactionWithoutSavepoint);
  auto wo = std::move(s.begin(TransactionMode::WriteOnly).value());
  EXPECT_FALSE(wo.has_snapshot());
  EXPECT_EQ(wo.read_ts(), 0u);
  EXPECT_EQ(wo.get("k").error().kind(), K::TransactionWriteOnly);
  EXPECT_EQ(wo.scan("a", "b").error().kind(), K::TransactionWriteOnly);
}

TEST_F(TxnTest, WriteSetsAndSavepoints) {
  Store s = open();
  auto t = rw(s);
  ASSERT_TRUE(t.set("k", "1"));
  ASSERT_TRUE(t.set("k", "2"));
  EXPECT_EQ(t.write_set().at("k").size(), 1u);
  EXPECT_EQ(t.write_seqno(), 2u);
  ASSERT_TRUE(t.set_savepoint());
  ASSERT_TRUE(t.set("k", "3"));
  ASSERT_TRUE(t.set("other", "x"));
  EXPECT_EQ(t.write_set().at("k").size(), 2u);
  ASSERT_TRUE(t.rollback_to_savepoint());
  EXPECT_EQ(t.savepoints(), 0u);
  EXPECT_EQ(t.write_set().size(), 1u);
  EXPECT_EQ(t.get("k").value(), "2");
  ASSERT_TRUE(t.del("k"));
  EXPECT_EQ(t.write_set().at("k").size(), 1u);
  EXPECT_EQ(t.get("k").value(), std::nullopt);
  ASSERT_TRUE(t.set_at_ts("v", "a", 5));
  ASSERT_TRUE(t.set_at_ts("v", "b", 7));
  EXPECT_EQ(t.write_set().at("v").size(), 2u);
}

// A released savepoint hands its writes to the enclosing one: rolling that
// back undoes them too, and a key written at both levels keeps one entry.
TEST_F(TxnTest, ReleasedSavepointsNestUnderTheEnclosingOne) {
  Store s = open(IsolationLevel::SerializableSnapshotIsolation);
  auto t = rw(s);
  EXPECT_EQ(t.release_savepoint().error().kind(), K::TransactionWithoutSavepoint);
  ASSERT_TRUE(t.set("k", "base"));
  ASSERT_TRUE(t.set_savepoint());
  ASSERT_TRUE(t.set("k", "outer"));
  ASSERT_TRUE(t.set_savepoint());
  ASSERT_TRUE(t.set("k", "inner"));
  ASSERT_TRUE(t.set("only-inner", "x"));
  EXPECT_EQ(t.get("absent").value(), std::nullopt);
  ASSERT_TRUE(t.release_savepoint());
  EXPECT_EQ(t.savepoints(), 1u);
  EXPECT_EQ(t.write_set().at("k").size(), 2u);
  EXPECT_EQ(t.write_set().at("k").back().savepoint_no, 1u);
  EXPECT_EQ(t.get("k").value(), "inner");
  EXPECT_EQ(t.read_set().back().savepoint_no, 1u);
  ASSERT_TRUE(t.rollback_to_savepoint());
  EXPECT_EQ(t.savepoints(), 0u);
  EXPECT_EQ(t.get("k").value(), "base");
  EXPECT_EQ(t.get("only-inner").value(), std::nullopt);
  EXPECT_TRUE(std::none_of(t.read_set().begin(), t.read_set().end(),
                           [](const ReadSetEntry& r) { return r.key == "absent"; }));
}

TEST_F(TxnTest, CommitOrderTimestampsAndReopen) {
  {
    Store s = open(IsolationLevel::SnapshotIsolation, true);
    EXPECT_EQ(s.core()->oracle.read_ts(), 0u);
    auto empty = rw(s);
    ASSERT_TRUE(empty.commit());
    EXPECT_FALSE(empty.closed());
    EXPECT_EQ(s.core()->oracle.counter.load(), 1u);
    ASSERT_TRUE(empty.set("k2", "first"));
    ASSERT_TRUE(empty.set_savepoint());
    ASSERT_TRUE(empty.set("k1", "x"));
    ASSERT_TRUE(empty.set("k2", "second"));
    ASSERT_TRUE(empty.set_at_ts("v", "five", 5));
    ASSERT_TRUE(empty.set_at_ts("v", "seven", 7));
    ASSERT_TRUE(empty.commit());
    EXPECT_TRUE(empty.closed());
    EXPECT_EQ(empty.committed_stamp()->first, 1u);
    auto r = std::move(s.begin(TransactionMode::ReadOnly).value());
    EXPECT_EQ(r.get("k2").value(), "second");
    EXPECT_EQ(r.get_at_ts("v", 6).value(), "five");
    EXPECT_EQ(r.get_at_ts("v", 7).value(), "seven");
  }
  // Logged in write order, all with the commit's id.
  Record rec;
  auto refs = read_segments_from_directory(tmp_ / "clog");
  RecordReader reader(std::move(MultiSegmentReader::create(*refs).value()));
  std::vector<std::string> order;
  while (rec.decode(reader)) {
    EXPECT_EQ(rec.id, 1u);
    order.push_back(rec.key + "=" + rec.value);
    rec.reset();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"k2=first", "k1=x", "k2=second", "v=five", "v=seven"}));
  Store again = open(IsolationLevel::SnapshotIsolation, true);
  auto r = std::move(again.begin(TransactionMode::ReadOnly).value());
  EXPECT_EQ(r.get("k2").value(), "second");
  EXPECT_EQ(r.get_at_ts("v", 6).value(), "five");
  EXPECT_EQ(again.core()->oracle.counter.load(), 2u);
}

TEST_F(TxnTest, ScansMergePendingWrites) {
  Store s = open();
  for (auto k : {"a", "b", "c", "e"}) put(s, k, std::string("committed-") + k);
  const std::string big(100, 'B');
  put(s, "d", big);
  auto t = rw(s);
  ASSERT_TRUE(t.del("b"));
  ASSERT_TRUE(t.set("c", "mine"));
  ASSERT_TRUE(t.set("bb", "new"));
  EXPECT_EQ(collect(std::move(t.scan("a", "z").value())),
            (std::vector<std::pair<std::string, std::string>>{
                {"a", "committed-a"}, {"bb", "new"}, {"c", "mine"}, {"d", big}, {"e", "committed-e"}}));
  EXPECT_EQ(collect(std::move(t.scan("a", "d", 2).value())),
            (std::vector<std::pair<std::string, std::string>>{{"a", "committed-a"}, {"bb", "new"}}));
  EXPECT_TRUE(collect(std::move(t.scan("k", "k").value())).empty());
  EXPECT_TRUE(collect(std::move(t.scan("z", "a").value())).empty());
  auto keys = std::move(t.keys("a", "z", 2).value());
  EXPECT_EQ(keys.next(), "a");
  EXPECT_EQ(keys.next(), "bb");
  EXPECT_EQ(keys.next(), std::nullopt);
}

TEST_F(TxnTest, PointReadsAtTimestamps) {
  Store s = open(IsolationLevel::SnapshotIsolation, true);
  {
    auto t = rw(s);
    ASSERT_TRUE(t.set_at_ts("k", "at10", 10));
    ASSERT_TRUE(t.commit());
  }
  auto t = rw(s);
  ASSERT_TRUE(t.set_at_ts("k", "at20", 20));
  EXPECT_EQ(t.get_at_ts("k", 15).value(), "at10");  // the pending write is newer than 15
  EXPECT_EQ(t.get_at_ts("k", 25).value(), "at20");
  auto plain = rw(s);
  ASSERT_TRUE(plain.set("k", "pending"));  // ts 0: older than any committed version
  EXPECT_EQ(plain.get_at_ts("k", 15).value(), "at10");
  EXPECT_EQ(plain.get_at_ts("k", 5).value(), "pending");
}

TEST_F(TxnTest, WriteConflictsIncludingDeletes) {
  Store s = open();
  put(s, "k", "0");
  struct Case {
    const char* name;
    bool first_deletes;
    bool second_deletes;
  };
  const Case cases[] = {{"write/write", false, false}, {"delete/write", true, false}, {"write/delete", false, true}};
  for (const auto& c : cases) {
    put(s, "k", "reset");
    auto a = rw(s), b = rw(s);
    ASSERT_TRUE(c.first_deletes ? a.del("k") : a.set("k", "a"));
    ASSERT_TRUE(c.second_deletes ? b.del("k") : b.set("k", "b"));
    const uint64_t before = s.core()->oracle.counter.load();
    ASSERT_TRUE(a.commit()) << c.name;
    auto second = b.commit();
    ASSERT_FALSE(second) << c.name;
    EXPECT_EQ(second.error().kind(), K::TransactionWriteConflict) << c.name;
    EXPECT_EQ(s.core()->oracle.counter.load(), before + 1) << c.name;
    EXPECT_FALSE(b.closed());
  }
}

TEST_F(TxnTest, SerializableReadAndRangeConflicts) {
  for (auto iso : {IsolationLevel::SnapshotIsolation, IsolationLevel::SerializableSnapshotIsolation}) {
    kvtest::TempDir dir;
    Options o = kvtest::options_for(dir.path());
    o.isolation_level = iso;
    Store s = std::move(Store::open(o).value());
    put(s, "k", "0");
    put(s, "a", "0");
    const bool ssi = iso == IsolationLevel::SerializableSnapshotIsolation;

    auto a = rw(s);  // reads k, writes another key: write skew
    ASSERT_TRUE(a.get("k"));
    put(s, "k", "changed");
    ASSERT_TRUE(a.set("other", "x"));
    auto r = a.commit();
    EXPECT_EQ(r.has_value(), !ssi);
    if (ssi) {
      EXPECT_EQ(r.error().kind(), K::TransactionReadConflict);
    }

    auto scanner = rw(s);  // a phantom inserted into a scanned range
    (void)collect(std::move(scanner.scan("a", "c").value()));
    put(s, "b", "phantom");
    ASSERT_TRUE(scanner.set("z", "x"));
    auto rs = scanner.commit();
    EXPECT_EQ(rs.has_value(), !ssi);

    auto deleter = rw(s);  // deleting an absent key inside a scanned range
    (void)collect(std::move(deleter.scan("m", "p").value()));
    ASSERT_TRUE(deleter.del("n"));
    auto rd = deleter.commit();
    EXPECT_EQ(rd.has_value(), !ssi);
    if (ssi) {
      EXPECT_EQ(rd.error().kind(), K::TransactionWriteConflict);
    }
  }
  auto ro = Store::open([&] {
    Options o = kvtest::options_for(tmp_.path());
    o.isolation_level = IsolationLevel::SerializableSnapshotIsolation;
    return o;
  }());
  auto t = std::move(ro->begin(TransactionMode::ReadOnly).value());
  ASSERT_TRUE(t.get("absent"));
  EXPECT_TRUE(t.read_set().empty());
}

TEST_F(TxnTest, LostUpdatesAreRefusedUnderThreads) {
  // Each thread increments a shared counter, retrying on conflict; every
  // increment that reports success must be in the final value.
  Store s = open();
  put(s, "n", "0");
  std::atomic<int> successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        for (;;) {
          auto txn = std::move(s.begin(TransactionMode::ReadWrite).value());
          int n = std::stoi(txn.get("n").value().value());
          (void)txn.set("n", std::to_string(n + 1));
          if (txn.commit()) {
            ++successes;
            break;
          }
        }
    });
  for (auto& th : threads) th.join();
  auto r = std::move(s.begin(TransactionMode::ReadOnly).value());
  EXPECT_EQ(std::stoi(r.get("n").value().value()), successes.load());
  EXPECT_EQ(successes.load(), 200);
}

TEST_F(TxnTest, SnapshotsStayStableWhileOthersCommit) {
  Store s = open();
  put(s, "x", "0");
  put(s, "y", "0");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 1; !stop; ++i) {
      auto t = std::move(s.begin(TransactionMode::ReadWrite).value());
      (void)t.set("x", std::to_string(i));
      (void)t.set("y", std::to_string(i));
      (void)t.commit();
    }
  });
  for (int i = 0; i < 300; ++i) {
    auto t = std::move(s.begin(TransactionMode::ReadOnly).value());
    auto x = t.get("x").value();
    std::this_thread::yield();
    auto y = t.get("y").value();
    ASSERT_EQ(x, y);  // both keys come from one commit
  }
  stop = true;
  writer.join();
}

TEST_F(TxnTest, FailedSyncRefusesLaterCommits) {
  Store s = open();
  put(s, "a", "1");
  auto t = rw(s);
  t.set_sync_on_commit(true);
  ASSERT_TRUE(t.set("b", "2"));
  fault::fail_next_syncs(1);
  auto r = t.commit();
  fault::reset();
  ASSERT_FALSE(r);
  auto next = rw(s);
  ASSERT_TRUE(next.set("c", "3"));
  auto refused = next.commit();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Log error: IO error: kind=other error, message=fsync failed");
  auto ro = std::move(s.begin(TransactionMode::ReadOnly).value());
  EXPECT_EQ(ro.get("a").value(), "1");
}

TEST_F(TxnTest, InMemoryStoreKeepsValues) {
  Store s = open(IsolationLevel::SnapshotIsolation, false, false);
  const std::string big(500, 'q');
  put(s, "k", big);
  auto t = std::move(s.begin(TransactionMode::ReadOnly).value());
  EXPECT_EQ(t.get("k").value(), big);
}

// What get_view lends is what get copies, for every source of a value: the
// log (through the mapping, across segments), inline values, the
// transaction's own writes and deletions, a rolled-back savepoint; absent
// keys and failures alike. Under serializable isolation it records its
// read as get does.
TEST_F(TxnTest, BorrowedReadsGiveWhatGetGives) {
  struct Case {
    const char* name;
    bool persistent;
    IsolationLevel iso;
  } cases[] = {{"logged", true, IsolationLevel::SnapshotIsolation},
               {"in memory", false, IsolationLevel::SnapshotIsolation},
               {"serializable", true, IsolationLevel::SerializableSnapshotIsolation}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    Options o = kvtest::options_for(dir.path());
    o.persistent = c.persistent;
    o.isolation_level = c.iso;
    o.max_segment_size = 4096;  // values spread over several segments
    Store s = std::move(Store::open(o).value());
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) {
      keys.push_back("k" + std::to_string(i));
      put(s, keys.back(), std::string(static_cast<size_t>(i * 37 % 700), static_cast<char>('a' + i % 26)));
    }
    keys.insert(keys.end(), {"absent", "mine", "gone", "undone"});
    auto read = [](StoreTransaction& t, const std::string& k) {
      std::string lent = "none";
      auto r = t.get_view(k, [&](std::string_view v) { lent = "=" + std::string(v); });
      if (!r) return "error " + r.error().display();
      if (*r != (lent != "none")) return std::string("found flag disagrees");
      return lent;
    };
    auto copied = [](StoreTransaction& t, const std::string& k) {
      auto r = t.get(k);
      if (!r) return "error " + r.error().display();
      return *r ? "=" + **r : std::string("none");
    };
    auto compare = [&](StoreTransaction& t) {
      for (const auto& k : keys) EXPECT_EQ(read(t, k), copied(t, k)) << k;
    };
    auto ro = std::move(s.begin(TransactionMode::ReadOnly).value());
    compare(ro);
    auto w = rw(s);
    ASSERT_TRUE(w.set("mine", "pending"));
    ASSERT_TRUE(w.del("k3"));
    ASSERT_TRUE(w.set_savepoint());
    ASSERT_TRUE(w.set("undone", "x"));
    ASSERT_TRUE(w.set("k4", "replaced"));
    ASSERT_TRUE(w.rollback_to_savepoint());
    compare(w);
    const size_t reads = w.read_set().size();
    ASSERT_TRUE(w.get_view("k5", [](std::string_view) {}));
    EXPECT_EQ(w.read_set().size() - reads, c.iso == IsolationLevel::SerializableSnapshotIsolation ? 1u : 0u);
    w.rollback();
    compare(w);  // closed: the same error
    EXPECT_EQ(read(w, ""), copied(w, ""));
  }
}

// Scans that fetch ahead with one cursor, or not at all, read what the scan
// with its two look-ahead cursors reads: stores of fewer entries
// than either cursor runs ahead and of many more, logged and in memory,
// removed keys among them, a writer's pending writes over them, limits
// that turn the look-ahead on and off, scans at a timestamp, and ranges
// ending inside and past the stored keys.
TEST_F(TxnTest, ScansReadTheSameWithEveryLookahead) {
  struct Case {
    const char* name;
    bool persistent;
    int keys;
  } cases[] = {{"empty", true, 0},    {"five", true, 5},         {"between", true, 11},
               {"seventeen", true, 17}, {"many logged", true, 300}, {"many in memory", false, 300}};
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    Options o = kvtest::options_for(dir.path());
    o.persistent = c.persistent;
    o.max_segment_size = 4096;  // values spread over several segments
    Store s = std::move(Store::open(o).value());
    auto key = [](int i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "k%04d", i);
      return std::string(buf);
    };
    for (int from = 0; from < c.keys; from += 8) {  // each commit fits a segment
      auto t = rw(s);
      for (int i = from; i < std::min(c.keys, from + 8); ++i)
        ASSERT_TRUE(t.set(key(i), std::string(static_cast<size_t>(i * 37 % 300), static_cast<char>('a' + i % 26))));
      ASSERT_TRUE(t.commit());
    }
    const uint64_t ts = s.begin(TransactionMode::ReadOnly).value().read_ts();
    for (int from = 0; from < c.keys; from += 24) {
      auto t = rw(s);
      for (int i = from; i < std::min(c.keys, from + 24); ++i) {
        if (i % 3 == 0) ASSERT_TRUE(t.del(key(i)));  // runs of removed keys to step over
        if (i % 7 == 1) ASSERT_TRUE(t.set(key(i), "second"));
      }
      ASSERT_TRUE(t.commit());
    }
    auto mine = rw(s);
    for (int i = 2; i < c.keys + 4; i += 5) ASSERT_TRUE(mine.set(key(i), "mine"));
    ASSERT_TRUE(mine.del(key(4)));
    const std::vector<std::pair<std::string, std::string>> ranges = {
        {"", "\xff"}, {key(0), key(c.keys / 2)}, {key(c.keys / 3), key(c.keys + 10)}, {key(7), key(8)}};
    const std::vector<std::optional<uint64_t>> limits = {std::nullopt, 3, 16, 17, 40};
    auto read = [&](ScanLookahead mode, StoreTransaction& t, const auto& r, std::optional<uint64_t> limit,
                    bool at_ts) {
      set_scan_lookahead(mode);
      Pairs out = collect(std::move((at_ts ? t.scan_at_ts(r.first, r.second, ts, limit) : t.scan(r.first, r.second, limit)).value()));
      set_scan_lookahead(ScanLookahead::Far);
      return out;
    };
    auto ro = std::move(s.begin(TransactionMode::ReadOnly).value());
    for (StoreTransaction* t : {&ro, &mine}) {
      for (const auto& r : ranges) {
        for (const auto& limit : limits) {
          for (bool at_ts : {false, true}) {
            SCOPED_TRACE(testing::Message() << r.first << ".." << r.second << " limit " << limit.value_or(0)
                                            << (at_ts ? " at ts" : "") << (t == &mine ? " writer" : ""));
            const Pairs want = read(ScanLookahead::Cursors, *t, r, limit, at_ts);
            EXPECT_EQ(read(ScanLookahead::Far, *t, r, limit, at_ts), want);
            EXPECT_EQ(read(ScanLookahead::None, *t, r, limit, at_ts), want);
          }
        }
      }
    }
    // Against the store itself: every live key once, in order.
    Pairs all = read(ScanLookahead::Far, mine, ranges[0], std::nullopt, false);
    int live = 0;
    for (int i = 0; i < c.keys + 4; ++i) {
      auto v = mine.get(key(i)).value();
      if (!v) continue;
      ASSERT_LT(static_cast<size_t>(live), all.size());
      EXPECT_EQ(all[static_cast<size_t>(live)], std::pair(key(i), *v));
      ++live;
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(live));
  }
}

// A scan that queues the entries its one cursor walked past, one each step
// or a leaf's run at a time, reads what the scan walking a second cursor
// ahead reads, pulled, lent, or filled into a sink in one pass, pair by pair
// or in lent runs (against the lent pulls): the same pairs, stamps, errors,
// lent views (still good once held) and recorded reads, over stores smaller
// and larger than the queue, runs of removed keys longer than it, kept
// versions read at a timestamp, logged values the log can no longer read,
// pending writes and deletes over the snapshot, a savepoint rolled back and
// one released, and a writer that writes and deletes just ahead of its own
// scan between pulls.
TEST(ScanQueueTest, QueuedScansReadAsScansWalkingASecondCursor) {
  constexpr auto SI = IsolationLevel::SnapshotIsolation;
  constexpr auto SSI = IsolationLevel::SerializableSnapshotIsolation;
  struct Case {
    const char* name;
    bool persistent;
    bool keep_versions;
    IsolationLevel iso;
    int keys;
    int removed_run;  // keys i with (i / run) % 3 == 1 are removed
    bool failed_sync = false;  // logged values unreadable from then on
    // Reads after each commit, so later values lie past the mapping of the
    // log segment already open for reading, and are read into a buffer.
    bool read_while_written = false;
  } cases[] = {{"empty", true, false, SI, 0, 0},
               {"one", true, false, SI, 1, 0},
               {"sixteen", true, false, SI, 16, 0},
               {"seventeen in memory", false, false, SI, 17, 0},
               {"thirty-three", true, false, SI, 33, 0},
               {"removed runs past the queue", true, false, SI, 130, 40},
               {"versions kept", true, true, SI, 90, 5},
               {"serializable", true, false, SSI, 70, 3},
               {"many in memory", false, false, SI, 400, 7},
               {"unreadable log", true, false, SI, 60, 4, true},
               {"read while written", true, false, SI, 70, 5, false, true}};
  auto key = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "t:%04d", i);
    return std::string(buf);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    Options o = kvtest::options_for(dir.path());
    o.persistent = c.persistent;
    o.keep_versions = c.keep_versions;
    o.isolation_level = c.iso;
    o.max_segment_size = 4096;  // values spread over several segments
    Store s = std::move(Store::open(o).value());
    auto rw = [&] { return std::move(s.begin(TransactionMode::ReadWrite).value()); };
    for (int from = 0; from < c.keys; from += 8) {
      auto t = rw();
      for (int i = from; i < std::min(c.keys, from + 8); ++i)
        ASSERT_TRUE(t.set(key(i), std::string(static_cast<size_t>(i * 37 % 300), static_cast<char>('a' + i % 26))));
      ASSERT_TRUE(t.commit());
      if (c.read_while_written) ASSERT_TRUE(s.begin(TransactionMode::ReadOnly).value().get(key(from)));
    }
    const uint64_t ts = s.begin(TransactionMode::ReadOnly).value().read_ts();
    {
      auto t = rw();
      for (int i = 0; i < c.keys; ++i) {
        if (c.removed_run > 0 && (i / c.removed_run) % 3 == 1) ASSERT_TRUE(t.del(key(i)));
        else if (i % 7 == 1) ASSERT_TRUE(t.set(key(i), "second"));
      }
      ASSERT_TRUE(t.commit());
    }
    if (c.failed_sync) {
      auto t = rw();
      t.set_sync_on_commit(true);
      ASSERT_TRUE(t.set("t:", "refused"));
      fault::fail_next_syncs(1);
      ASSERT_FALSE(t.commit());
      fault::reset();
    }
    struct Reader {
      const char* name;
      bool writes;        // pending writes, deletes and savepoints
      bool writes_ahead;  // writes and deletes ahead of its scan as it reads
    } readers[] = {{"read-only", false, false}, {"writer", true, false}, {"writer reading", true, true}};
    const std::vector<std::pair<std::string, std::string>> ranges = {
        {"", "\xff"},           {key(0), key(c.keys / 2)}, {key(c.keys / 3) + "0", key(c.keys + 10)},
        {key(7), key(8)},       {key(5), key(5)},          {key(9), key(3)},
        {key(c.keys + 1), "\xff"}};
    const std::vector<std::optional<uint64_t>> limits = {std::nullopt, 1, 16, 17, 33, 40};
    enum Form { Pulled, Lent, Filled };
    struct Sink final : PairSink {
      std::vector<std::string>& out;
      std::vector<std::pair<std::string_view, std::string>>& views;
      Sink(std::vector<std::string>& o, std::vector<std::pair<std::string_view, std::string>>& v) : out(o), views(v) {}
      void lend(std::string_view key, std::string_view value) override {
        out.push_back(std::string(key) + "=" + std::string(value) + " lasting");
        views.emplace_back(value, std::string(value));
      }
      void copy(std::string_view key, std::string_view value) override {
        out.push_back(std::string(key) + "=" + std::string(value) + " brief");
      }
      void lend_run(std::span<const LentPair> run) override {
        EXPECT_FALSE(run.empty());
        for (const LentPair& p : run) lend(p.key, p.value);
      }
    };
    enum Queue { Cursor, OneByOne, Runs };
    auto read = [&](Queue queue, const Reader& rd, const std::pair<std::string, std::string>& r,
                    std::optional<uint64_t> limit, bool at_ts, Form form, bool runs = true) {
      std::vector<std::string> out;
      auto t = std::move(s.begin(rd.writes ? TransactionMode::ReadWrite : TransactionMode::ReadOnly).value());
      if (rd.writes) {
        for (int i = 2; i < c.keys + 4; i += 5) EXPECT_TRUE(t.set(key(i), "mine"));
        for (int i = c.keys / 2; i < c.keys / 2 + 20; ++i) EXPECT_TRUE(t.del(key(i)));
        EXPECT_TRUE(t.set_savepoint());
        EXPECT_TRUE(t.set(key(3), "undone"));
        EXPECT_TRUE(t.del(key(6)));
        EXPECT_TRUE(t.rollback_to_savepoint());
        EXPECT_TRUE(t.set_savepoint());
        EXPECT_TRUE(t.set(key(8), "released"));
        EXPECT_TRUE(t.release_savepoint());
      }
      set_scan_entry_queue(queue != Cursor);
      set_scan_queue_fills(queue == Runs);
      auto it = at_ts ? t.scan_at_ts(r.first, r.second, ts, limit) : t.scan(r.first, r.second, limit);
      set_scan_entry_queue(true);
      set_scan_queue_fills(true);
      if (!it) return std::vector<std::string>{"error " + it.error().display()};
      std::vector<std::pair<std::string_view, std::string>> views;  // lasting views and what they showed
      bool lasting = false;
      int pulled = 0;
      if (form == Filled) {
        Sink sink(out, views);
        set_lent_runs(runs);
        if (auto filled = it->lend_rest(sink); !filled) out.push_back(" failed " + filled.error().display());
        set_lent_runs(true);
      }
      const bool lent = form == Lent;
      while (auto item = form == Filled ? std::nullopt : lent ? it->next_lent(lasting) : it->next_ref()) {
        if (lent && !item->value) {  // as a fill reports it
          out.push_back(" failed " + item->value.error().display());
          break;
        }
        std::string line(item->key);
        line += item->value ? "=" + std::string(*item->value) : " failed " + item->value.error().display();
        if (!lent) line += " @" + std::to_string(item->ts);
        if (lent) line += lasting ? " lasting" : " brief";
        if (lent && lasting && item->value) views.emplace_back(*item->value, std::string(*item->value));
        out.push_back(std::move(line));
        if (!item->value) break;
        if (rd.writes_ahead && ++pulled % 3 == 1) {
          const std::string k(item->key);
          EXPECT_TRUE(t.set(k + "+", "ahead"));
          const int next = std::atoi(k.c_str() + 2) + 2;
          EXPECT_TRUE(t.del(key(next)));
        }
      }
      ScanHold hold;
      it->hold(hold);
      for (const auto& [view, was] : views) EXPECT_EQ(view, was) << "a held view moved";
      out.push_back("reads " + std::to_string(t.read_set().size()) + " ranges " + std::to_string(t.read_ranges().size()));
      for (const auto& e : t.read_set()) out.push_back("read " + e.key + " v" + std::to_string(e.version));
      return out;
    };
    for (const auto& rd : readers) {
      for (const auto& r : ranges) {
        for (const auto& limit : limits) {
          for (bool at_ts : {false, true}) {
            for (Form form : {Pulled, Lent}) {
              SCOPED_TRACE(testing::Message() << rd.name << " " << r.first << ".." << r.second << " limit "
                                              << limit.value_or(0) << (at_ts ? " at ts" : "") << " form " << form);
              const auto want = read(Cursor, rd, r, limit, at_ts, form);
              for (Queue queue : {OneByOne, Runs}) EXPECT_EQ(read(queue, rd, r, limit, at_ts, form), want) << queue;
              if (form == Lent && !rd.writes_ahead) {
                for (Queue queue : {Cursor, OneByOne, Runs})
                  for (bool runs : {false, true})
                    EXPECT_EQ(read(queue, rd, r, limit, at_ts, Filled, runs), want) << queue << " runs " << runs;
              }
            }
          }
        }
      }
    }
    // The queued full scan against the store itself: every live key once, in order.
    if (c.failed_sync) continue;
    auto t = std::move(s.begin(TransactionMode::ReadOnly).value());
    std::vector<std::string> want;
    for (int i = 0; i < c.keys; ++i)
      if (auto v = t.get(key(i)).value()) want.push_back(key(i) + "=" + *v);
    std::vector<std::string> got;
    auto it = t.scan("", "\xff").value();
    while (auto item = it.next()) got.push_back(item->key + "=" + item->value.value());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace qlr::kv

namespace qlr::kv {
namespace {

// Lean commits order their writes through pointers into the write set and
// build their records in a buffer the store keeps between them: large
// commits, small ones after them, savepoints kept and rolled back, and
// refused commits log exactly the records (commit id, key, value, in write
// order) that moving, sorting and a fresh buffer log, and the reopened store
// reads back the last values.
TEST(CommitRecordsTest, LeanCommitsLogWhatMovedAndSortedWritesLog) {
  struct Restore {
    ~Restore() { set_lean_commits(true); }
  } restore;
  // Commits as (key, value size) lists; a size of 0 deletes the key.
  std::vector<std::vector<std::pair<std::string, size_t>>> commits;
  auto many = [](size_t n, size_t size, size_t step) {
    std::vector<std::pair<std::string, size_t>> c;
    for (size_t i = 0; i < n; i += step) c.emplace_back("k" + std::to_string(i), size + i % 7);
    return c;
  };
  commits.push_back(many(400, 3000, 1));
  commits.push_back({{"k1", 5}, {"k2", 0}, {"k399", 70}});
  commits.push_back(many(400, 40, 3));
  commits.push_back(many(50, 9000, 1));
  commits.push_back({{"k7", 1}});
  auto run = [&](bool keep, std::vector<std::string>& logged, std::map<std::string, std::string>& read) {
    set_lean_commits(keep);
    kvtest::TempDir tmp;
    std::map<std::string, std::string> want;
    {
      auto store = Store::open(kvtest::options_for(tmp.path()));
      ASSERT_TRUE(store) << store.error().display();
      for (size_t c = 0; c < commits.size(); ++c) {
        auto t = std::move(store->begin(TransactionMode::ReadWrite).value());
        // Every third commit meets a concurrent write to its first key.
        std::optional<StoreTransaction> rival;
        if (c % 3 == 2) rival = std::move(store->begin(TransactionMode::ReadWrite).value());
        for (const auto& [k, size] : commits[c]) {
          if (size == 0) {
            ASSERT_TRUE(t.del(k));
            continue;
          }
          ASSERT_TRUE(t.set(k, std::string(size, static_cast<char>('a' + (c + k.size() + size) % 26))));
        }
        // A savepoint's writes join a key's list after its earlier writes;
        // a rolled-back one leaves nothing.
        ASSERT_TRUE(t.set_savepoint());
        ASSERT_TRUE(t.set("k1", "saved " + std::to_string(c)));
        ASSERT_TRUE(t.set_savepoint());
        ASSERT_TRUE(t.set("k3", "dropped"));
        ASSERT_TRUE(t.rollback_to_savepoint());
        ASSERT_TRUE(t.set("a" + std::to_string(c), "after"));
        ASSERT_TRUE(t.commit());
        want["k1"] = "saved " + std::to_string(c);
        want["a" + std::to_string(c)] = "after";
        for (const auto& [k, size] : commits[c]) {
          if (k == "k1") continue;
          if (size == 0) want.erase(k);
          else want[k] = std::string(size, static_cast<char>('a' + (c + k.size() + size) % 26));
        }
        if (rival) {
          ASSERT_TRUE(rival->set(commits[c].front().first, "late"));
          ASSERT_FALSE(rival->commit());  // refused: nothing of it is logged
        }
      }
      ASSERT_TRUE(store->close());
    }
    Record rec;
    auto refs = read_segments_from_directory(tmp / "clog");
    ASSERT_TRUE(refs);
    RecordReader reader(std::move(MultiSegmentReader::create(*refs).value()));
    while (rec.decode(reader)) {
      logged.push_back(std::to_string(rec.id) + " " + rec.key + " " + std::to_string(rec.value.size()) + " " +
                       std::to_string(std::hash<std::string>{}(rec.value)));
      rec.reset();
    }
    auto again = Store::open(kvtest::options_for(tmp.path()));
    ASSERT_TRUE(again) << again.error().display();
    auto r = std::move(again->begin(TransactionMode::ReadOnly).value());
    for (const auto& [k, v] : want) {
      auto got = r.get(k);
      ASSERT_TRUE(got && *got) << k;
      read[k] = **got;
      EXPECT_EQ(**got, v) << k;
    }
  };
  std::vector<std::string> kept_log, fresh_log;
  std::map<std::string, std::string> kept_read, fresh_read;
  run(true, kept_log, kept_read);
  run(false, fresh_log, fresh_read);
  EXPECT_FALSE(kept_log.empty());
  EXPECT_EQ(kept_log, fresh_log);
  EXPECT_EQ(kept_read, fresh_read);
}

// The records of the writes in a commit, read back from the log: commit id,
// key, value size and a hash of the value, in log order.
std::vector<std::string> logged_records(const kvtest::TempDir& tmp) {
  std::vector<std::string> logged;
  Record rec;
  auto refs = read_segments_from_directory(tmp / "clog");
  EXPECT_TRUE(refs);
  if (!refs) return logged;
  RecordReader reader(std::move(MultiSegmentReader::create(*refs).value()));
  for (; rec.decode(reader); rec.reset())
    logged.push_back(std::to_string(rec.id) + " " + rec.key + " " + std::to_string(rec.value.size()) + " " +
                     std::to_string(std::hash<std::string>{}(rec.value)));
  return logged;
}

// Writes placed at their sequence numbers log the records sorting logs, in
// the same order: keys written out of order, overwritten within a level and
// across savepoints (released and rolled back), versioned writes of one key,
// deletes and clears, a key overwritten so often that the numbers turn
// sparse (sorted then), one write alone, and a refused commit; the reopened
// stores read the same.
TEST(CommitRecordsTest, WritesPlacedBySequenceNumberLogWhatSortingLogs) {
  struct Restore {
    ~Restore() { set_writes_placed_by_seqno(true); }
  } restore;
  auto run = [](bool placed) {
    set_writes_placed_by_seqno(placed);
    kvtest::TempDir tmp;
    std::string read;
    {
      auto store = Store::open(kvtest::options_for(tmp.path()));
      EXPECT_TRUE(store) << store.error().display();
      auto commit = [&](auto&& fill) {
        auto t = std::move(store->begin(TransactionMode::ReadWrite).value());
        fill(t);
        EXPECT_TRUE(t.commit());
      };
      commit([](StoreTransaction& t) {
        for (int i = 0; i < 300; ++i)
          EXPECT_TRUE(t.set("k" + std::to_string((i * 37) % 300), std::string(i % 90, 'a')));
        for (int i = 0; i < 300; i += 7) EXPECT_TRUE(t.set("k" + std::to_string(i), "again"));
        for (int i = 0; i < 300; i += 11) EXPECT_TRUE(t.del("k" + std::to_string(i)));
      });
      commit([](StoreTransaction& t) {
        EXPECT_TRUE(t.set("b", "1"));
        EXPECT_TRUE(t.set_savepoint());
        EXPECT_TRUE(t.set("a", "released"));
        EXPECT_TRUE(t.set("b", "2"));
        EXPECT_TRUE(t.set_savepoint());
        EXPECT_TRUE(t.set("c", "dropped"));
        EXPECT_TRUE(t.set("b", "dropped"));
        EXPECT_TRUE(t.rollback_to_savepoint());
        EXPECT_TRUE(t.release_savepoint());
        EXPECT_TRUE(t.set_at_ts("v", "at 5", 5));
        EXPECT_TRUE(t.set_at_ts("v", "at 6", 6));
        EXPECT_TRUE(t.clear("k1"));
        EXPECT_TRUE(t.set("a", "last"));
      });
      commit([](StoreTransaction& t) {
        for (int i = 0; i < 500; ++i) EXPECT_TRUE(t.set("hot", std::to_string(i)));
        EXPECT_TRUE(t.set("cold", "x"));
        EXPECT_TRUE(t.set("hot", "last"));
      });
      commit([](StoreTransaction& t) { EXPECT_TRUE(t.set("alone", "y")); });
      auto rival = std::move(store->begin(TransactionMode::ReadWrite).value());
      commit([](StoreTransaction& t) { EXPECT_TRUE(t.set("b", "3")); });
      EXPECT_TRUE(rival.set("b", "late"));
      EXPECT_FALSE(rival.commit());
      EXPECT_TRUE(store->close());
    }
    for (const std::string& r : logged_records(tmp)) read += r + "\n";
    auto again = Store::open(kvtest::options_for(tmp.path()));
    EXPECT_TRUE(again) << again.error().display();
    auto r = std::move(again->begin(TransactionMode::ReadOnly).value());
    auto it = r.scan("", "\xff");
    EXPECT_TRUE(it);
    while (auto item = it->next()) read += item->key + "=" + item->value.value() + "\n";
    return read;
  };
  const std::string sorted = run(false);
  EXPECT_NE(sorted.find("hot=last"), std::string::npos);
  EXPECT_EQ(run(true), sorted);
}

// A commit moving its keys into the index entries leaves the index that
// copying them leaves: short and long keys (a short string's bytes move
// with it), NUL and high bytes, values kept inline and logged, a key
// written twice in one commit (versioned writes, a released savepoint),
// deletes, clears, replaces, a rolled-back savepoint, a refused commit and
// its retry; read at the end, from a snapshot held across the last commit,
// and after reopening, in every store mode.
TEST(CommitRecordsTest, KeysHandedToTheIndexReadAsCopiedKeys) {
  struct Restore {
    ~Restore() { set_keys_handed_over(true); }
  } restore;
  std::vector<std::string> keys{"a", std::string(15, 'b'), std::string(16, 'c'), std::string("d\0\xff", 3),
                                std::string(40, '\xfe'), std::string(300, 'e') + '\0'};
  for (size_t i = 0; i < 60; ++i) keys.push_back("t/" + std::string(i % 4 * 9, 'x') + std::to_string(i));
  auto value = [](size_t i, int round) { return std::string(i % 3 == 0 ? 0 : i % 3 == 1 ? 20 : 900, 'a' + round); };
  auto render_scan = [](StoreTransaction& t) {
    std::string out;
    auto it = t.scan_all_versions("", std::string(400, '\xff'));
    EXPECT_TRUE(it);
    while (auto v = it->next()) {
      EXPECT_TRUE(*v);
      const VersionedItem& item = **v;
      out += item.key + " " + std::to_string(item.value.size()) + ":" + item.value.substr(0, 20) +
             (item.deleted ? " deleted" : "") + (item.ts < 1'000'000 ? " at " + std::to_string(item.ts) : "") + "\n";
    }
    return out;
  };
  auto run = [&](bool handed, bool persistent, bool keep_versions) {
    set_keys_handed_over(handed);
    kvtest::TempDir tmp;
    Options o = kvtest::options_for(tmp.path());
    o.persistent = persistent;
    o.keep_versions = keep_versions;
    std::string out;
    auto render = [&](Store& s) {
      auto r = std::move(s.begin(TransactionMode::ReadOnly).value());
      for (const std::string& k : keys) {
        auto got = r.get(k);
        EXPECT_TRUE(got);
        out += got && *got ? std::to_string((*got)->size()) + " " : "- ";
      }
      out += "\n" + render_scan(r);
    };
    {
      auto s = Store::open(o);
      EXPECT_TRUE(s) << s.error().display();
      auto commit = [&](auto&& fill) {
        auto t = std::move(s->begin(TransactionMode::ReadWrite).value());
        fill(t);
        EXPECT_TRUE(t.commit());
      };
      commit([&](StoreTransaction& t) {
        for (size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(t.set(keys[i], value(i, 0)));
      });
      commit([&](StoreTransaction& t) {
        for (size_t i = 0; i < keys.size(); i += 2) EXPECT_TRUE(t.set(keys[i], value(i + 1, 1)));
        for (size_t i = 1; i < keys.size(); i += 5) EXPECT_TRUE(t.del(keys[i]));
        EXPECT_TRUE(t.clear(keys[3]));
        EXPECT_TRUE(t.set_at_ts(keys[4], "at 7", 7));
        EXPECT_TRUE(t.set_at_ts(keys[4], "at 9", 9));
        EXPECT_TRUE(t.set_savepoint());
        EXPECT_TRUE(t.set(keys[0], "kept"));
        EXPECT_TRUE(t.set(keys[7], "kept too"));
        EXPECT_TRUE(t.release_savepoint());
        EXPECT_TRUE(t.set_savepoint());
        EXPECT_TRUE(t.set(keys[2], "dropped"));
        EXPECT_TRUE(t.set("new key in a dropped savepoint", "dropped"));
        EXPECT_TRUE(t.rollback_to_savepoint());
      });
      auto held = std::move(s->begin(TransactionMode::ReadOnly).value());
      auto rival = std::move(s->begin(TransactionMode::ReadWrite).value());
      commit([&](StoreTransaction& t) {
        for (size_t i = 1; i < keys.size(); i += 5) EXPECT_TRUE(t.set(keys[i], value(i, 2)));
        EXPECT_TRUE(t.replace(keys[5], "replaced"));
        EXPECT_TRUE(t.del(keys[6]));
      });
      EXPECT_TRUE(rival.set(keys[5], "late"));
      EXPECT_TRUE(rival.set("rival's own key", "late"));
      EXPECT_FALSE(rival.commit());
      commit([&](StoreTransaction& t) {
        EXPECT_TRUE(t.set(keys[5], "retried"));
        EXPECT_TRUE(t.set("rival's own key", "retried"));
      });
      out += render_scan(held);
      render(*s);
      EXPECT_TRUE(s->close());
    }
    if (persistent) {
      auto again = Store::open(o);
      EXPECT_TRUE(again) << again.error().display();
      render(*again);
    }
    return out;
  };
  for (bool persistent : {true, false})
    for (bool keep_versions : {false, true}) {
      const std::string copied = run(false, persistent, keep_versions);
      EXPECT_NE(copied.find("retried"), std::string::npos);
      EXPECT_EQ(run(true, persistent, keep_versions), copied) << persistent << keep_versions;
    }
}

// Writes placed from the last write's entry build the write set a search
// from the root builds: ascending runs that land between held keys or at
// the end, the last key again, descending and random keys, deletions and
// versioned writes, through savepoints set, rolled back (which takes keys
// out of the set) and released; the commits then read the same.
TEST_F(TxnTest, WritesPlacedAfterTheLastWriteBuildTheSearchedWriteSet) {
  struct Restore {
    ~Restore() { set_write_hints(true); }
  } restore;
  auto render = [](const StoreTransaction& t) {
    std::string out;
    for (const auto& [k, list] : t.write_set()) {
      out += k + ":";
      for (const auto& w : list)
        out += " [" + w.entry.value + " " + std::to_string(w.savepoint_no) + " " + std::to_string(w.seqno) + " " +
               std::to_string(w.entry.ts) + " " + std::to_string(w.entry.replace) + " " +
               std::to_string(w.entry.metadata ? w.entry.metadata->is_deleted() : 0) + "]";
      out += "\n";
    }
    return out;
  };
  enum class Op { Set, Del, SetAtTs, Save, Rollback, Release };
  struct Step {
    Op op;
    std::string key;
  };
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    kvtest::TempDir dirs[2];  // hinted, searched
    std::optional<Store> stores[2];
    for (int i = 0; i < 2; ++i) {
      Options o = kvtest::options_for(dirs[i].path());
      o.keep_versions = seed % 2 == 0;
      auto opened = Store::open(o);
      ASSERT_TRUE(opened) << opened.error().display();
      stores[i].emplace(std::move(*opened));
    }
    for (int round = 0; round < 6; ++round) {
      std::vector<Step> steps;
      int64_t at = static_cast<int64_t>(rng() % 300);
      int open = 0;
      for (int i = 0; i < 400; ++i) {
        const uint64_t pick = rng() % 40;
        if (pick < 3) {
          steps.push_back({Op::Save, ""});
          ++open;
          continue;
        }
        if (pick < 5 && open > 0) {
          steps.push_back({pick == 3 ? Op::Rollback : Op::Release, ""});
          --open;
          continue;
        }
        const uint64_t how = rng() % 10;
        if (how < 6) at += 1 + static_cast<int64_t>(rng() % 3);  // an ascending run
        else if (how == 6) at -= 1 + static_cast<int64_t>(rng() % 3);
        else if (how < 9) at = static_cast<int64_t>(rng() % 400);
        // how == 9: the last key again
        const Op op = rng() % 8 == 0 ? Op::Del : rng() % 10 == 0 ? Op::SetAtTs : Op::Set;
        steps.push_back({op, "key" + std::to_string(100000 + at)});
      }
      std::string written[2];
      for (int i = 0; i < 2; ++i) {
        set_write_hints(i == 0);
        auto t = rw(*stores[i]);
        for (size_t n = 0; n < steps.size(); ++n) {
          const Step& s = steps[n];
          const std::string v = "v" + std::to_string(round) + "." + std::to_string(n);
          switch (s.op) {
            case Op::Set: ASSERT_TRUE(t.set(s.key, v)); break;
            case Op::Del: ASSERT_TRUE(t.del(s.key)); break;
            case Op::SetAtTs: ASSERT_TRUE(t.set_at_ts(s.key, v, 1000 + n)); break;
            case Op::Save: ASSERT_TRUE(t.set_savepoint()); break;
            case Op::Rollback: ASSERT_TRUE(t.rollback_to_savepoint()); break;
            case Op::Release: ASSERT_TRUE(t.release_savepoint()); break;
          }
          if (n % 50 == 49) written[i] += render(t);
        }
        written[i] += render(t);
        if (round % 3 == 2) {
          t.rollback();
        } else {
          ASSERT_TRUE(t.commit());
        }
      }
      ASSERT_EQ(written[0], written[1]) << "round " << round;
    }
    // What the committed rounds left reads the same from both stores.
    std::vector<std::pair<std::string, std::string>> read[2];
    for (int i = 0; i < 2; ++i) {
      auto r = std::move(stores[i]->begin(TransactionMode::ReadOnly).value());
      read[i] = collect(std::move(r.scan("", "\xff").value()));
    }
    EXPECT_FALSE(read[0].empty());
    EXPECT_EQ(read[0], read[1]);
  }
}

// A key's first write kept in its write-set entry leaves what writes kept
// on the heap leave: keys written once, twice within a level, again inside
// savepoints that are rolled back (emptying an entry held in place) or
// released (folding two writes into one), versioned writes, deletes, clears
// and replaces; the reads inside each transaction (point, view, by time,
// pending write, merged scans), its write set, a snapshot held across the
// commits, refused commits (a rival's write, and under serializable
// isolation a rival's change to what was read), the log's records, its bytes
// where every write carries its own time, and the reopened store.
TEST(CommitRecordsTest, FirstWritesKeptInPlaceActAsHeapWrites) {
  struct Restore {
    ~Restore() { set_inline_first_writes(true); }
  } restore;
  enum class Op { Set, Replace, SetAtTs, Del, Clear, Save, Rollback, Release, Read };
  struct Step {
    Op op;
    int key;
  };
  auto key_of = [](int k) {
    return k % 5 == 0 ? "key/" + std::string(20, 'k') + std::to_string(k) : "k" + std::to_string(k);
  };
  auto render_set = [](const StoreTransaction& t) {
    std::string out;
    for (const auto& [k, list] : t.write_set()) {
      out += k + ":";
      for (const auto& w : list)
        out += " [" + w.entry.key + " " + w.entry.value + " " + std::to_string(w.savepoint_no) + " " +
               std::to_string(w.seqno) + " " + std::to_string(w.entry.ts) + " " + std::to_string(w.entry.replace) +
               " " + (w.entry.metadata ? w.entry.metadata->to_bytes() : "-") + "]";
      out += "\n";
    }
    return out;
  };
  // A serializable transaction's scan takes in the whole range: a delete of
  // a key it lacks is then refused, so scans come only in some rounds.
  auto render_reads = [&](StoreTransaction& t, bool with_scan) {
    std::string out;
    for (int k = 0; k < 24; ++k) {
      const std::string key = key_of(k);
      auto got = t.get(key);
      out += got ? (*got ? **got : "-") : got.error().display();
      auto viewed = t.get_view(key, [&](std::string_view v) { out += "|" + std::string(v); });
      out += viewed ? (*viewed ? "" : "|-") : viewed.error().display();
      auto at = t.get_at_ts(key, 1500);
      out += at ? (*at ? "|" + **at : "|-") : at.error().display();
      if (auto w = t.latest_write(key)) out += "|w " + w->first.value_or("-");
      out += "\n";
    }
    if (!with_scan) return out;
    auto scanned = t.scan("", "\xff");
    if (scanned) {
      while (auto item = scanned->next()) out += item->key + "=" + item->value.value() + " ";
    } else {
      out += scanned.error().display();
    }
    return out + "\n";
  };
  auto render_store = [&](Store& s) {
    auto r = std::move(s.begin(TransactionMode::ReadOnly).value());
    std::string out;
    auto it = r.scan_all_versions("", "\xff");
    EXPECT_TRUE(it);
    while (auto v = it->next()) {
      EXPECT_TRUE(*v);
      const VersionedItem& item = **v;
      out += item.key + "=" + item.value + (item.deleted ? " deleted" : "") +
             (item.ts < 1'000'000 ? " at " + std::to_string(item.ts) : "") + "\n";
    }
    return out;
  };
  auto log_bytes = [](const kvtest::TempDir& tmp) {
    std::vector<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(tmp / "clog")) names.push_back(f.path().string());
    std::sort(names.begin(), names.end());
    std::string bytes;
    for (const std::string& n : names) bytes += n.substr(n.rfind('/')) + ":" + kvtest::read_file(n);
    return bytes;
  };
  struct Mode {
    IsolationLevel iso;
    bool keep_versions;
    bool persistent;
    bool timed;  // every write carries its own time, so the log's bytes repeat
  };
  const Mode modes[] = {{IsolationLevel::SnapshotIsolation, false, true, false},
                        {IsolationLevel::SerializableSnapshotIsolation, false, true, false},
                        {IsolationLevel::SnapshotIsolation, true, true, false},
                        {IsolationLevel::SnapshotIsolation, false, false, false},
                        {IsolationLevel::SerializableSnapshotIsolation, true, true, true}};
  for (const Mode& mode : modes)
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " keep " + std::to_string(mode.keep_versions) + " iso " +
                   std::to_string(static_cast<int>(mode.iso)) + " persistent " + std::to_string(mode.persistent));
      std::string seen[2];
      std::string logged[2];
      for (int inl = 0; inl < 2; ++inl) {
        set_inline_first_writes(inl == 1);
        std::mt19937_64 rng(seed);
        kvtest::TempDir tmp;
        Options o = kvtest::options_for(tmp.path());
        o.isolation_level = mode.iso;
        o.keep_versions = mode.keep_versions;
        o.persistent = mode.persistent;
        std::string& out = seen[inl];
        {
          auto opened = Store::open(o);
          ASSERT_TRUE(opened) << opened.error().display();
          Store& s = *opened;
          std::optional<StoreTransaction> held;
          uint64_t ts = 1000;
          for (int round = 0; round < 8; ++round) {
            auto t = std::move(s.begin(TransactionMode::ReadWrite).value());
            auto rival = std::move(s.begin(TransactionMode::ReadWrite).value());
            int open = 0;
            for (int n = 0; n < 120; ++n) {
              const uint64_t pick = rng() % 48;
              const int k = static_cast<int>(rng() % 24);
              Step step{Op::Set, k};
              if (pick < 4) step.op = Op::Save;
              else if (pick < 6) step.op = open > 0 ? Op::Rollback : Op::Save;
              else if (pick < 8) step.op = open > 0 ? Op::Release : Op::Save;
              else if (pick < 11) step.op = Op::Read;
              else if (pick < 14) step.op = Op::Del;
              else if (pick < 15) step.op = Op::Clear;
              else if (pick < 17) step.op = Op::Replace;
              else if (pick < 21 || mode.timed) step.op = Op::SetAtTs;
              if (mode.timed && (step.op == Op::Set || step.op == Op::Del || step.op == Op::Clear ||
                                 step.op == Op::Replace))
                step.op = Op::SetAtTs;
              const std::string key = key_of(step.key);
              const std::string v = "v" + std::to_string(round) + "." + std::to_string(n) +
                                    std::string(n % 3 == 0 ? 30 : 0, 'x');
              KvResult<void> r;
              switch (step.op) {
                case Op::Set: r = t.set(key, v); break;
                case Op::Replace: r = t.replace(key, v); break;
                case Op::SetAtTs: r = t.set_at_ts(key, v, ++ts); break;
                case Op::Del: r = t.del(key); break;
                case Op::Clear: r = t.clear(key); break;
                case Op::Save: r = t.set_savepoint(); ++open; break;
                case Op::Rollback: r = t.rollback_to_savepoint(); --open; break;
                case Op::Release: r = t.release_savepoint(); --open; break;
                case Op::Read: {
                  auto got = t.get(key);
                  out += got ? (*got ? **got : "-") : got.error().display();
                  break;
                }
              }
              if (!r) out += r.error().display();
              if (n % 30 == 29) out += render_set(t) + render_reads(t, round % 2 == 1);
            }
            out += render_set(t) + render_reads(t, round % 2 == 1);
            // The rival writes a key the round wrote, or changes one it read.
            const std::string contested = key_of(static_cast<int>(rng() % 24));
            EXPECT_TRUE(mode.timed ? rival.set_at_ts(contested, "rival", ++ts) : rival.set(contested, "rival"));
            if (round % 4 == 3) {
              t.rollback();
              out += "rolled back\n";
            } else {
              if (round % 2 == 1) EXPECT_TRUE(rival.commit());
              auto c = t.commit();
              out += c ? "committed\n" : "refused: " + c.error().display() + "\n" + render_set(t);
              if (round == 2) held.emplace(std::move(s.begin(TransactionMode::ReadOnly).value()));
            }
          }
          if (held) out += render_reads(*held, true);
          out += render_store(s);
          EXPECT_TRUE(s.close());
        }
        if (mode.persistent) {
          for (const std::string& r : logged_records(tmp)) logged[inl] += r + "\n";
          if (mode.timed) logged[inl] += log_bytes(tmp);
          auto again = Store::open(o);
          ASSERT_TRUE(again) << again.error().display();
          logged[inl] += render_store(*again);
        }
      }
      EXPECT_NE(seen[0].find("committed"), std::string::npos);
      EXPECT_NE(seen[0].find("refused"), std::string::npos);
      EXPECT_EQ(seen[1], seen[0]);
      EXPECT_EQ(logged[1], logged[0]);
    }
}

TEST(CommitPoolTest, SerialisesCommitsFromManyCallers) {
  kvtest::TempDir tmp;
  auto store = Store::open(kvtest::options_for(tmp.path()));
  ASSERT_TRUE(store);
  auto pool = CommitPool::start();
  ASSERT_TRUE(pool);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto txn = std::move(store->begin(TransactionMode::ReadWrite).value());
        (void)txn.set("k" + std::to_string(t * 100 + i), "v");
        EXPECT_TRUE((*pool)->commit(std::move(txn)));
      }
    });
  for (auto& c : callers) c.join();
  auto ro = std::move(store->begin(TransactionMode::ReadOnly).value());
  auto keys = std::move(ro.keys("k", "l").value());
  int n = 0;
  while (keys.next()) ++n;
  EXPECT_EQ(n, 100);
  // The system name keeps 15 bytes; the logical name stays whole.
  EXPECT_EQ(platform::system_thread_name(CommitPool::kThreadName), "veldrinkv-commi");
}

}  // namespace
}  // namespace qlr::kv
