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

// A versioned write is history at its own time: a later plain write or
// deletion of the key in the same transaction, at the same level or from a
// released savepoint, adds a version instead of taking its place.
TEST_F(TxnTest, VersionedWritesOutliveLaterWritesOfTheirKey) {
  const struct {
    bool savepoints;  // each write in a savepoint of its own, released
    bool deletion;    // the last write deletes (else it sets "c")
  } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.savepoints ? "released savepoints, " : "one level, ") +
                 (c.deletion ? "deletion" : "plain write"));
    Store s = open(IsolationLevel::SnapshotIsolation, true);
    const std::string k = "k" + std::to_string(run++);
    auto t = rw(s);
    auto step = [&](auto write) {
      if (c.savepoints) ASSERT_TRUE(t.set_savepoint());
      ASSERT_TRUE(write());
      if (c.savepoints) ASSERT_TRUE(t.release_savepoint());
    };
    step([&] { return t.set_at_ts(k, "a", 5); });
    step([&] { return t.set_at_ts(k, "b", 7); });
    step([&] { return c.deletion ? t.del(k) : t.set(k, "c"); });
    EXPECT_EQ(t.write_set().at(k).size(), 3u);
    ASSERT_TRUE(t.commit());
    auto r = std::move(s.begin(TransactionMode::ReadOnly).value());
    EXPECT_EQ(r.get_at_ts(k, 6).value(), "a");
    EXPECT_EQ(r.get_at_ts(k, 7).value(), "b");
    EXPECT_EQ(r.get(k).value(), c.deletion ? std::nullopt : std::optional<std::string>("c"));
    std::vector<std::string> versions;
    auto all = std::move(r.scan_all_versions(k, k + "\xff").value());
    while (auto v = all.next()) versions.push_back((*v)->deleted ? "deleted" : (*v)->value);
    EXPECT_EQ(versions, (std::vector<std::string>{"a", "b", c.deletion ? "deleted" : "c"}));
  }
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

// What a transaction's write set holds, by the rules of the write calls
// alone: a write replaces the key's last one when both lie at the same
// savepoint level (a timed write is always appended); a rollback drops the
// writes of the level it closes; a release moves them to the enclosing
// level, where the first of them, unless timed, replaces the write before
// it at that level.
struct WriteSetModel {
  struct Write {
    std::string value;
    uint32_t level = 0;
    uint32_t seqno = 0;
    uint64_t ts = 0;
    bool replace = false;
    int mark = -1;  // -1 none, 0 Deleted, 1 Cleared
  };
  explicit WriteSetModel(bool keep_versions) : keep(keep_versions) {}
  bool keep;
  std::map<std::string, std::vector<Write>> keys;
  uint32_t level = 0;
  uint32_t seqno = 0;

  void write(const std::string& k, std::string v, uint64_t ts, bool replace, int mark, bool append) {
    Write w{std::move(v), level, ++seqno, ts, replace, mark};
    auto& list = keys[k];
    if (!append && !list.empty() && list.back().level == level && list.back().ts == 0) list.back() = std::move(w);
    else list.push_back(std::move(w));
  }
  void set(const std::string& k, std::string v) { write(k, std::move(v), 0, !keep, -1, false); }
  void replace(const std::string& k, std::string v) { write(k, std::move(v), 0, true, -1, false); }
  void set_at_ts(const std::string& k, std::string v, uint64_t ts) { write(k, std::move(v), ts, !keep, -1, true); }
  void del(const std::string& k) { write(k, "", 0, !keep, 0, false); }
  void clear(const std::string& k) { write(k, "", 0, false, 1, false); }
  void save() { ++level; }
  void rollback() {
    for (auto it = keys.begin(); it != keys.end();) {
      std::erase_if(it->second, [&](const Write& w) { return w.level == level; });
      it = it->second.empty() ? keys.erase(it) : std::next(it);
    }
    --level;
  }
  void release() {
    for (auto& [k, list] : keys) {
      size_t first = 0;
      while (first < list.size() && list[first].level != level) ++first;
      if (first == list.size()) continue;
      for (size_t i = first; i < list.size(); ++i) list[i].level = level - 1;
      if (first > 0 && list[first - 1].level == level - 1 && list[first].ts == 0 && list[first - 1].ts == 0)
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(first - 1));
    }
    --level;
  }
  // The writes in write order, as a commit logs them.
  std::vector<std::pair<std::string, const Write*>> in_order() const {
    std::vector<std::pair<std::string, const Write*>> out;
    for (const auto& [k, list] : keys)
      for (const Write& w : list) out.emplace_back(k, &w);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second->seqno < b.second->seqno; });
    return out;
  }
  // The newest value of each key once committed over `values`.
  void commit_into(std::map<std::string, std::string>& values) const {
    for (const auto& [k, w] : in_order()) {
      if (w->mark < 0) values[k] = w->value;
      else values.erase(k);
    }
  }
  // The pending read of a key: none when unwritten, else the value or
  // nullopt for a removal.
  std::optional<std::optional<std::string>> pending(const std::string& k) const {
    auto it = keys.find(k);
    if (it == keys.end()) return std::nullopt;
    const Write& w = it->second.back();
    return w.mark < 0 ? std::optional<std::string>(w.value) : std::optional<std::string>();
  }
  std::string render() const {
    std::string out;
    for (const auto& [k, list] : keys) {
      out += k + ":";
      for (const Write& w : list)
        out += " [" + k + " " + w.value + " " + std::to_string(w.level) + " " + std::to_string(w.seqno) + " " +
               std::to_string(w.ts) + " " + std::to_string(w.replace) + " " + std::to_string(w.mark) + "]";
      out += "\n";
    }
    return out;
  }
};


// Value scans against a model of the merge: the committed values read back
// one key at a time by point reads, the pending writes by the write-set
// model, merged in key order with the pending write winning, as a writer's
// iterator over its own writes meets writes made during the scan. Pulled,
// lent, or filled into a sink in one pass (in lent runs once no pending
// write is left ahead, against the lent pulls): the same pairs, stamps,
// errors, lent views (still good once held) and recorded reads, over stores
// smaller and larger than the scan's queue, runs of removed keys longer
// than it, kept versions read at a timestamp, logged values the log can no
// longer read, pending writes and deletes over the snapshot, a savepoint
// rolled back and one released, limits that turn the queue on and off,
// empty and reversed ranges, and a writer that writes and deletes just
// ahead of its own scan between pulls.
TEST(ScanQueueTest, QueuedScansReadAsTheModel) {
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
    // Per key, the commit that last wrote it: (version, stamp).
    std::map<std::string, std::pair<uint64_t, uint64_t>> written;
    auto stamp = [&](const StoreTransaction& t, const std::string& k) { written[k] = *t.committed_stamp(); };
    for (int from = 0; from < c.keys; from += 8) {
      auto t = rw();
      for (int i = from; i < std::min(c.keys, from + 8); ++i)
        ASSERT_TRUE(t.set(key(i), std::string(static_cast<size_t>(i * 37 % 300), static_cast<char>('a' + i % 26))));
      ASSERT_TRUE(t.commit());
      for (int i = from; i < std::min(c.keys, from + 8); ++i) stamp(t, key(i));
      if (c.read_while_written) ASSERT_TRUE(s.begin(TransactionMode::ReadOnly).value().get(key(from)));
    }
    const uint64_t ts = s.begin(TransactionMode::ReadOnly).value().read_ts();
    {
      auto t = rw();
      std::vector<std::string> changed;
      for (int i = 0; i < c.keys; ++i) {
        if (c.removed_run > 0 && (i / c.removed_run) % 3 == 1) {
          ASSERT_TRUE(t.del(key(i)));
          changed.push_back(key(i));
        } else if (i % 7 == 1) {
          ASSERT_TRUE(t.set(key(i), "second"));
          changed.push_back(key(i));
        }
      }
      ASSERT_TRUE(t.commit());
      for (const auto& k : changed) stamp(t, k);
    }
    if (c.failed_sync) {
      auto t = rw();
      t.set_sync_on_commit(true);
      ASSERT_TRUE(t.set("t:", "refused"));
      fault::fail_next_syncs(1);
      ASSERT_FALSE(t.commit());
      fault::reset();
    }
    // The committed answers, by point reads: per key its value or the read's error.
    std::vector<std::string> known = {"t:"};
    for (int i = 0; i < c.keys + 12; ++i) known.push_back(key(i));
    struct Committed {
      std::string key;
      KvResult<std::optional<std::string>> value;
    };
    std::vector<Committed> now, at_ts_then;
    {
      auto ro = std::move(s.begin(TransactionMode::ReadOnly).value());
      for (const auto& k : known) {
        now.push_back({k, ro.get(k)});
        at_ts_then.push_back({k, ro.get_at_ts(k, ts)});
      }
    }
    struct Reader {
      const char* name;
      bool writes;        // pending writes, deletes and savepoints
      bool writes_ahead;  // writes and deletes ahead of its scan as it reads
    } readers[] = {{"read-only", false, false}, {"writer", true, false}, {"writer reading", true, true}};
    // The writer's writes before it scans, on the transaction or the model.
    auto write_before = [&](auto& t) {
      for (int i = 2; i < c.keys + 4; i += 5) t.set(key(i), "mine");
      for (int i = c.keys / 2; i < c.keys / 2 + 20; ++i) t.del(key(i));
      t.set_savepoint();
      t.set(key(3), "undone");
      t.del(key(6));
      t.rollback_to_savepoint();
      t.set_savepoint();
      t.set(key(8), "released");
      t.release_savepoint();
    };
    struct ModelWriter {  // the model's side of write_before
      WriteSetModel& m;
      void set(const std::string& k, std::string v) { m.set(k, std::move(v)); }
      void del(const std::string& k) { m.del(k); }
      void set_savepoint() { m.save(); }
      void rollback_to_savepoint() { m.rollback(); }
      void release_savepoint() { m.release(); }
    };
    struct TxnWriter {
      StoreTransaction& t;
      void set(const std::string& k, std::string v) { EXPECT_TRUE(t.set(k, v)); }
      void del(const std::string& k) { EXPECT_TRUE(t.del(k)); }
      void set_savepoint() { EXPECT_TRUE(t.set_savepoint()); }
      void rollback_to_savepoint() { EXPECT_TRUE(t.rollback_to_savepoint()); }
      void release_savepoint() { EXPECT_TRUE(t.release_savepoint()); }
    };
    const std::vector<std::pair<std::string, std::string>> ranges = {
        {"", "\xff"},           {key(0), key(c.keys / 2)}, {key(c.keys / 3) + "0", key(c.keys + 10)},
        {key(7), key(8)},       {key(5), key(5)},          {key(9), key(3)},
        {key(c.keys + 1), "\xff"}};
    const std::vector<std::optional<uint64_t>> limits = {std::nullopt, 1, 16, 17, 33, 40};
    enum Form { Pulled, Lent, Filled };
    const bool records = c.iso == SSI;
    // What a scan gives by the model, lent lines without their lasting mark.
    auto model = [&](const Reader& rd, const std::pair<std::string, std::string>& r, std::optional<uint64_t> limit,
                     bool at_ts, Form form) {
      std::vector<std::string> out;
      WriteSetModel writes(c.keep_versions);
      if (rd.writes) {
        ModelWriter w{writes};
        write_before(w);
      }
      std::map<std::string, std::optional<std::string>> pending;
      for (const auto& [k, list] : writes.keys) pending[k] = *writes.pending(k);
      std::vector<const Committed*> snap;
      for (const Committed& e : at_ts ? at_ts_then : now)
        if (e.key >= r.first && e.key < r.second && (!e.value || *e.value)) snap.push_back(&e);
      std::vector<std::string> reads;
      auto w = pending.end(), w_end = pending.end();
      if (r.first < r.second) {
        w = pending.lower_bound(r.first);
        w_end = pending.lower_bound(r.second);
      } else {
        snap.clear();
      }
      size_t si = 0;
      uint64_t count = 0;
      int pulled = 0;
      for (;;) {
        if (limit && count >= *limit) break;
        const bool snap_has = si < snap.size(), write_has = w != w_end;
        if (!snap_has && !write_has) break;
        bool take_write = write_has;
        if (write_has && snap_has) {
          const int cmp = w->first.compare(snap[si]->key);
          if (cmp > 0) take_write = false;
          else if (cmp == 0) ++si;
        }
        std::string k, v;
        if (take_write) {
          k = w->first;
          const std::optional<std::string> value = w->second;
          ++w;
          if (!value) continue;
          v = *value;
          ++count;
          out.push_back(k + "=" + v + (form == Pulled ? " @0" : ""));
        } else {
          const Committed& e = *snap[si++];
          k = e.key;
          ++count;
          if (records && !at_ts) reads.push_back("read " + k + " v" + std::to_string(written.at(k).first));
          const std::string at = " @" + std::to_string(written.at(k).second);
          if (!e.value) {
            out.push_back(form == Pulled ? k + " failed " + e.value.error().display() + at
                                         : " failed " + e.value.error().display());
            break;
          }
          out.push_back(k + "=" + **e.value + (form == Pulled ? at : ""));
        }
        if (rd.writes_ahead && ++pulled % 3 == 1) {
          pending.insert_or_assign(k + "+", std::optional<std::string>("ahead"));
          pending.insert_or_assign(key(std::atoi(k.c_str() + 2) + 2), std::optional<std::string>());
        }
      }
      const bool ranged = records && !at_ts;
      out.push_back("reads " + std::to_string(reads.size()) + " ranges " + std::to_string(ranged ? 1 : 0));
      out.insert(out.end(), reads.begin(), reads.end());
      return out;
    };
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
    auto read = [&](const Reader& rd, const std::pair<std::string, std::string>& r, std::optional<uint64_t> limit,
                    bool at_ts, Form form) {
      std::vector<std::string> out;
      auto t = std::move(s.begin(rd.writes ? TransactionMode::ReadWrite : TransactionMode::ReadOnly).value());
      if (rd.writes) {
        TxnWriter w{t};
        write_before(w);
      }
      auto it = at_ts ? t.scan_at_ts(r.first, r.second, ts, limit) : t.scan(r.first, r.second, limit);
      if (!it) return std::vector<std::string>{"error " + it.error().display()};
      std::vector<std::pair<std::string_view, std::string>> views;  // lasting views and what they showed
      bool lasting = false;
      int pulled = 0;
      if (form == Filled) {
        Sink sink(out, views);
        if (auto filled = it->lend_rest(sink); !filled) out.push_back(" failed " + filled.error().display());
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
          EXPECT_TRUE(t.del(key(std::atoi(k.c_str() + 2) + 2)));
        }
      }
      ScanHold hold;
      it->hold(hold);
      for (const auto& [view, was] : views) EXPECT_EQ(view, was) << "a held view moved";
      out.push_back("reads " + std::to_string(t.read_set().size()) + " ranges " + std::to_string(t.read_ranges().size()));
      for (const auto& e : t.read_set()) out.push_back("read " + e.key + " v" + std::to_string(e.version));
      return out;
    };
    // Lent lines without their lasting mark; a pending write is never lasting.
    auto unmarked = [](std::vector<std::string> lines) {
      for (std::string& l : lines)
        for (std::string_view mark : {" lasting", " brief"})
          if (l.ends_with(mark)) l.resize(l.size() - mark.size());
      return lines;
    };
    bool some_lasting = false;
    for (const auto& rd : readers) {
      for (const auto& r : ranges) {
        for (const auto& limit : limits) {
          for (bool at_ts : {false, true}) {
            SCOPED_TRACE(testing::Message() << rd.name << " " << r.first << ".." << r.second << " limit "
                                            << limit.value_or(0) << (at_ts ? " at ts" : ""));
            EXPECT_EQ(read(rd, r, limit, at_ts, Pulled), model(rd, r, limit, at_ts, Pulled));
            const auto lent = read(rd, r, limit, at_ts, Lent);
            EXPECT_EQ(unmarked(lent), model(rd, r, limit, at_ts, Lent));
            for (const std::string& l : lent) {
              some_lasting = some_lasting || l.ends_with(" lasting");
              if (l.find("=mine ") != std::string::npos || l.find("=released ") != std::string::npos ||
                  l.find("=ahead ") != std::string::npos)
                EXPECT_TRUE(l.ends_with(" brief")) << l;
            }
            if (!rd.writes_ahead) EXPECT_EQ(read(rd, r, limit, at_ts, Filled), lent);
          }
        }
      }
    }
    if (c.keys > 0 && !c.failed_sync) EXPECT_TRUE(some_lasting);
  }
}

}  // namespace
}  // namespace qlr::kv

namespace qlr::kv {
namespace {

// The transaction's write set in the model's form.
std::string render_write_set(const StoreTransaction& t) {
  std::string out;
  for (const auto& [k, list] : t.write_set()) {
    out += k + ":";
    for (const auto& w : list) {
      const int mark = !w.entry.metadata ? -1 : w.entry.metadata->contains(EntryMetadata::kCleared) ? 1 : 0;
      out += " [" + w.entry.key + " " + w.entry.value + " " + std::to_string(w.savepoint_no) + " " +
             std::to_string(w.seqno) + " " + std::to_string(w.entry.ts) + " " + std::to_string(w.entry.replace) +
             " " + std::to_string(mark) + "]";
    }
    out += "\n";
  }
  return out;
}

std::string record_line(const std::string& key, const std::string& value) {
  return key + " " + std::to_string(value.size()) + " " + std::to_string(std::hash<std::string>{}(value));
}

// The records of the log, in log order: the commit's ordinal among the
// logged commits (ids grow with each), key, value size and a hash of the
// value.
std::vector<std::string> logged_records(const kvtest::TempDir& tmp) {
  std::vector<std::string> logged;
  Record rec;
  auto refs = read_segments_from_directory(tmp / "clog");
  EXPECT_TRUE(refs);
  if (!refs) return logged;
  RecordReader reader(std::move(MultiSegmentReader::create(*refs).value()));
  uint64_t last_id = 0;
  int commit = -1;
  for (; rec.decode(reader); rec.reset()) {
    EXPECT_GE(rec.id, last_id);
    if (rec.id != last_id) ++commit;
    last_id = rec.id;
    logged.push_back(std::to_string(commit) + " " + record_line(rec.key, rec.value));
  }
  return logged;
}

// The newest value of every key a store holds.
std::map<std::string, std::string> store_values(Store& s) {
  auto r = std::move(s.begin(TransactionMode::ReadOnly).value());
  std::map<std::string, std::string> out;
  auto it = r.scan("", "\xff").value();
  while (auto item = it.next()) out[item->key] = item->value.value();
  return out;
}

// The closed store at `tmp` logged `want_log` and reopens holding `want`.
void expect_logged_and_reopened(const kvtest::TempDir& tmp, const std::vector<std::string>& want_log,
                                const std::map<std::string, std::string>& want) {
  EXPECT_EQ(logged_records(tmp), want_log);
  auto again = Store::open(kvtest::options_for(tmp.path()));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(store_values(*again), want);
}

// A committed model's records, after the `commit` ones before it.
void model_records(const WriteSetModel& m, int commit, std::vector<std::string>& out) {
  for (const auto& [k, w] : m.in_order()) out.push_back(std::to_string(commit) + " " + record_line(k, w->value));
}

// Commits log their writes in write order with the store's kept buffer:
// large commits, small ones after them, savepoints kept and rolled back,
// and refused commits log exactly the records the write-set model commits,
// and the reopened store reads back the last values.
TEST(CommitRecordsTest, CommitsLogTheModelsRecordsInWriteOrder) {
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
  kvtest::TempDir tmp;
  std::map<std::string, std::string> want;
  std::vector<std::string> want_log;
  {
    auto store = Store::open(kvtest::options_for(tmp.path()));
    ASSERT_TRUE(store) << store.error().display();
    for (size_t c = 0; c < commits.size(); ++c) {
      auto t = std::move(store->begin(TransactionMode::ReadWrite).value());
      WriteSetModel m(false);
      // Every third commit meets a concurrent write to its first key.
      std::optional<StoreTransaction> rival;
      if (c % 3 == 2) rival = std::move(store->begin(TransactionMode::ReadWrite).value());
      for (const auto& [k, size] : commits[c]) {
        if (size == 0) {
          ASSERT_TRUE(t.del(k));
          m.del(k);
          continue;
        }
        const std::string v(size, static_cast<char>('a' + (c + k.size() + size) % 26));
        ASSERT_TRUE(t.set(k, v));
        m.set(k, v);
      }
      // A savepoint's writes join a key's list after its earlier writes;
      // a rolled-back one leaves nothing.
      ASSERT_TRUE(t.set_savepoint());
      ASSERT_TRUE(t.set("k1", "saved " + std::to_string(c)));
      ASSERT_TRUE(t.set_savepoint());
      ASSERT_TRUE(t.set("k3", "dropped"));
      ASSERT_TRUE(t.rollback_to_savepoint());
      ASSERT_TRUE(t.set("a" + std::to_string(c), "after"));
      m.save();
      m.set("k1", "saved " + std::to_string(c));
      m.save();
      m.set("k3", "dropped");
      m.rollback();
      m.set("a" + std::to_string(c), "after");
      ASSERT_TRUE(t.commit());
      m.commit_into(want);
      model_records(m, static_cast<int>(c), want_log);
      if (rival) {
        ASSERT_TRUE(rival->set(commits[c].front().first, "late"));
        ASSERT_FALSE(rival->commit());  // refused: nothing of it is logged
      }
    }
    ASSERT_TRUE(store->close());
  }
  expect_logged_and_reopened(tmp, want_log, want);
}

// Writes go to the log in write order, placed at their sequence numbers or
// sorted where the numbers turn sparse: keys written out of order,
// overwritten within a level and across savepoints (released and rolled
// back), versioned writes of one key, deletes and clears, a key overwritten
// so often that the numbers turn sparse, one write alone, and a refused
// commit; the log and the reopened store hold what the model commits.
TEST(CommitRecordsTest, WritesReachTheLogInWriteOrder) {
  kvtest::TempDir tmp;
  std::vector<std::string> want_log;
  std::map<std::string, std::string> want;
  {
    auto store = Store::open(kvtest::options_for(tmp.path()));
    ASSERT_TRUE(store) << store.error().display();
    int logged = 0;
    // `fill` makes the same calls on the transaction and on the model.
    auto commit = [&](auto&& fill) {
      auto t = std::move(store->begin(TransactionMode::ReadWrite).value());
      WriteSetModel m(false);
      fill(t, m);
      EXPECT_EQ(render_write_set(t), m.render());
      EXPECT_TRUE(t.commit());
      m.commit_into(want);
      model_records(m, logged++, want_log);
    };
    commit([](StoreTransaction& t, WriteSetModel& m) {
      for (int i = 0; i < 300; ++i) {
        const std::string k = "k" + std::to_string((i * 37) % 300);
        EXPECT_TRUE(t.set(k, std::string(i % 90, 'a')));
        m.set(k, std::string(i % 90, 'a'));
      }
      for (int i = 0; i < 300; i += 7) {
        EXPECT_TRUE(t.set("k" + std::to_string(i), "again"));
        m.set("k" + std::to_string(i), "again");
      }
      for (int i = 0; i < 300; i += 11) {
        EXPECT_TRUE(t.del("k" + std::to_string(i)));
        m.del("k" + std::to_string(i));
      }
    });
    commit([](StoreTransaction& t, WriteSetModel& m) {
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
      m.set("b", "1");
      m.save();
      m.set("a", "released");
      m.set("b", "2");
      m.save();
      m.set("c", "dropped");
      m.set("b", "dropped");
      m.rollback();
      m.release();
      m.set_at_ts("v", "at 5", 5);
      m.set_at_ts("v", "at 6", 6);
      m.clear("k1");
      m.set("a", "last");
    });
    commit([](StoreTransaction& t, WriteSetModel& m) {
      for (int i = 0; i < 500; ++i) {
        EXPECT_TRUE(t.set("hot", std::to_string(i)));
        m.set("hot", std::to_string(i));
      }
      EXPECT_TRUE(t.set("cold", "x"));
      EXPECT_TRUE(t.set("hot", "last"));
      m.set("cold", "x");
      m.set("hot", "last");
    });
    commit([](StoreTransaction& t, WriteSetModel& m) {
      EXPECT_TRUE(t.set("alone", "y"));
      m.set("alone", "y");
    });
    auto rival = std::move(store->begin(TransactionMode::ReadWrite).value());
    commit([](StoreTransaction& t, WriteSetModel& m) {
      EXPECT_TRUE(t.set("b", "3"));
      m.set("b", "3");
    });
    EXPECT_TRUE(rival.set("b", "late"));
    EXPECT_FALSE(rival.commit());
    EXPECT_TRUE(store->close());
  }
  EXPECT_EQ(want.at("hot"), "last");
  expect_logged_and_reopened(tmp, want_log, want);
}

// A commit moves its keys into the index entries: short and long keys (a
// short string's bytes move with it), NUL and high bytes, values kept
// inline and logged, a key written twice in one commit (versioned writes, a
// released savepoint), deletes, clears, replaces, a rolled-back savepoint,
// a refused commit and its retry; every key reads its model value at the
// end, from a snapshot held across the last commits, and after reopening,
// in every store mode.
TEST(CommitRecordsTest, KeysHandedToTheIndexReadAsTheModel) {
  std::vector<std::string> keys{"a", std::string(15, 'b'), std::string(16, 'c'), std::string("d\0\xff", 3),
                                std::string(40, '\xfe'), std::string(300, 'e') + '\0'};
  for (size_t i = 0; i < 60; ++i) keys.push_back("t/" + std::string(i % 4 * 9, 'x') + std::to_string(i));
  keys.push_back("rival's own key");
  auto value = [](size_t i, int round) { return std::string(i % 3 == 0 ? 0 : i % 3 == 1 ? 20 : 900, 'a' + round); };
  using Values = std::map<std::string, std::string>;
  // Each key's value or "-", then the pairs a scan gives, against the model.
  auto check = [&](StoreTransaction& r, const Values& want) {
    for (const std::string& k : keys) {
      auto got = r.get(k);
      ASSERT_TRUE(got);
      auto w = want.find(k);
      EXPECT_EQ(got->value_or("-"), w == want.end() ? "-" : w->second) << k;
    }
    Values scanned;
    auto it = r.scan("", std::string(400, '\xff')).value();
    while (auto item = it.next()) scanned[item->key] = item->value.value();
    EXPECT_EQ(scanned, want);
  };
  for (bool persistent : {true, false})
    for (bool keep_versions : {false, true}) {
      SCOPED_TRACE(testing::Message() << "persistent " << persistent << " keep " << keep_versions);
      kvtest::TempDir tmp;
      Options o = kvtest::options_for(tmp.path());
      o.persistent = persistent;
      o.keep_versions = keep_versions;
      Values want, held_want;
      {
        auto s = Store::open(o);
        ASSERT_TRUE(s) << s.error().display();
        auto commit = [&](auto&& fill) {
          auto t = std::move(s->begin(TransactionMode::ReadWrite).value());
          WriteSetModel m(keep_versions);
          fill(t, m);
          EXPECT_TRUE(t.commit());
          m.commit_into(want);
        };
        commit([&](StoreTransaction& t, WriteSetModel& m) {
          for (size_t i = 0; i + 1 < keys.size(); ++i) {
            EXPECT_TRUE(t.set(keys[i], value(i, 0)));
            m.set(keys[i], value(i, 0));
          }
        });
        commit([&](StoreTransaction& t, WriteSetModel& m) {
          for (size_t i = 0; i + 1 < keys.size(); i += 2) {
            EXPECT_TRUE(t.set(keys[i], value(i + 1, 1)));
            m.set(keys[i], value(i + 1, 1));
          }
          for (size_t i = 1; i + 1 < keys.size(); i += 5) {
            EXPECT_TRUE(t.del(keys[i]));
            m.del(keys[i]);
          }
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
          m.clear(keys[3]);
          m.set_at_ts(keys[4], "at 7", 7);
          m.set_at_ts(keys[4], "at 9", 9);
          m.save();
          m.set(keys[0], "kept");
          m.set(keys[7], "kept too");
          m.release();
          m.save();
          m.set(keys[2], "dropped");
          m.set("new key in a dropped savepoint", "dropped");
          m.rollback();
        });
        EXPECT_EQ(want.at(keys[4]), "at 9");
        EXPECT_EQ(want.at(keys[0]), "kept");
        auto held = std::move(s->begin(TransactionMode::ReadOnly).value());
        held_want = want;
        auto rival = std::move(s->begin(TransactionMode::ReadWrite).value());
        commit([&](StoreTransaction& t, WriteSetModel& m) {
          for (size_t i = 1; i + 1 < keys.size(); i += 5) {
            EXPECT_TRUE(t.set(keys[i], value(i, 2)));
            m.set(keys[i], value(i, 2));
          }
          EXPECT_TRUE(t.replace(keys[5], "replaced"));
          EXPECT_TRUE(t.del(keys[6]));
          m.replace(keys[5], "replaced");
          m.del(keys[6]);
        });
        EXPECT_TRUE(rival.set(keys[5], "late"));
        EXPECT_TRUE(rival.set(keys.back(), "late"));
        EXPECT_FALSE(rival.commit());
        commit([&](StoreTransaction& t, WriteSetModel& m) {
          EXPECT_TRUE(t.set(keys[5], "retried"));
          EXPECT_TRUE(t.set(keys.back(), "retried"));
          m.set(keys[5], "retried");
          m.set(keys.back(), "retried");
        });
        check(held, held_want);
        auto r = std::move(s->begin(TransactionMode::ReadOnly).value());
        check(r, want);
        EXPECT_TRUE(s->close());
      }
      if (persistent) {
        auto again = Store::open(o);
        ASSERT_TRUE(again) << again.error().display();
        auto r = std::move(again->begin(TransactionMode::ReadOnly).value());
        check(r, want);
      }
    }
}

// Random transactions against the write-set model: ascending runs that
// land between held keys or at the end, the last key again, descending and
// random keys, keys written once, twice within a level, again inside
// savepoints that are rolled back (which takes keys out of the set,
// emptying an entry holding its lone write) or released (folding two
// writes into one), versioned writes, deletes, clears and replaces. Checked
// along the way: the write set, the reads inside the transaction (point,
// view, pending write, merged scans), and a snapshot held across commits;
// and once committed (or refused: a rival's write, and under serializable
// isolation a rival's change to what was read) the log's records and the
// store, open and reopened.
TEST(CommitRecordsTest, RandomWriteSetsActAsTheModel) {
  enum class Op { Set, Replace, SetAtTs, Del, Clear, Save, Rollback, Release, Read };
  auto key_of = [](int k) {
    return k % 5 == 0 ? "key/" + std::string(20, 'k') + std::to_string(k) : "k" + std::to_string(100000 + k);
  };
  using Values = std::map<std::string, std::string>;
  // What each read in t gives, and what the model says it gives.
  auto reads = [&](StoreTransaction& t, const WriteSetModel* m, const Values& committed, bool with_scan, int keys) {
    std::string got, want;
    Values merged = committed;
    if (m) m->commit_into(merged);
    for (int k = 0; k < keys; ++k) {
      const std::string key = key_of(k);
      auto read = t.get(key);
      got += read ? (*read ? **read : "-") : read.error().display();
      auto viewed = t.get_view(key, [&](std::string_view v) { got += "|" + std::string(v); });
      got += viewed ? (*viewed ? "" : "|-") : viewed.error().display();
      if (auto w = t.latest_write(key)) got += "|w " + w->first.value_or("-");
      got += "\n";
      auto it = merged.find(key);
      const std::string v = it == merged.end() ? "-" : it->second;
      want += v + (it == merged.end() ? "|-" : "|" + v);
      if (auto p = m ? m->pending(key) : std::nullopt) want += "|w " + p->value_or("-");
      want += "\n";
    }
    if (with_scan) {
      auto scanned = t.scan("", "\xff");
      if (scanned) {
        while (auto item = scanned->next()) got += item->key + "=" + item->value.value() + " ";
      } else {
        got += scanned.error().display();
      }
      for (const auto& [k, v] : merged) want += k + "=" + v + " ";
    }
    EXPECT_EQ(got, want);
  };
  struct Mode {
    IsolationLevel iso;
    bool keep_versions;
    bool persistent;
    bool timed;  // every write carries its own time
    bool runs;   // keys mostly in ascending runs over a wide range
  };
  const Mode modes[] = {{IsolationLevel::SnapshotIsolation, false, true, false, false},
                        {IsolationLevel::SerializableSnapshotIsolation, false, true, false, false},
                        {IsolationLevel::SnapshotIsolation, true, true, false, false},
                        {IsolationLevel::SnapshotIsolation, false, false, false, false},
                        {IsolationLevel::SerializableSnapshotIsolation, true, true, true, false},
                        {IsolationLevel::SnapshotIsolation, false, true, false, true},
                        {IsolationLevel::SnapshotIsolation, true, true, false, true}};
  bool committed_some = false, refused_some = false;
  for (const Mode& mode : modes)
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " keep " + std::to_string(mode.keep_versions) + " iso " +
                   std::to_string(static_cast<int>(mode.iso)) + " persistent " + std::to_string(mode.persistent) +
                   " runs " + std::to_string(mode.runs));
      const int key_count = mode.runs ? 400 : 24;
      std::mt19937_64 rng(seed);
      kvtest::TempDir tmp;
      Options o = kvtest::options_for(tmp.path());
      o.isolation_level = mode.iso;
      o.keep_versions = mode.keep_versions;
      o.persistent = mode.persistent;
      Values committed;
      std::vector<std::string> want_log;
      int logged = 0;
      {
        auto opened = Store::open(o);
        ASSERT_TRUE(opened) << opened.error().display();
        Store& s = *opened;
        std::optional<StoreTransaction> held;
        Values held_values;
        uint64_t ts = 1000;
        int at = 0;
        for (int round = 0; round < 8; ++round) {
          auto t = std::move(s.begin(TransactionMode::ReadWrite).value());
          auto rival = std::move(s.begin(TransactionMode::ReadWrite).value());
          WriteSetModel m(mode.keep_versions);
          for (int n = 0; n < (mode.runs ? 400 : 120); ++n) {
            const uint64_t pick = rng() % 48;
            if (mode.runs) {  // an ascending run, a step back, a jump, or the last key again
              const uint64_t how = rng() % 10;
              if (how < 6) at += 1 + static_cast<int>(rng() % 3);
              else if (how == 6) at -= 1 + static_cast<int>(rng() % 3);
              else if (how < 9) at = static_cast<int>(rng() % 400);
              at = std::clamp(at, 0, key_count - 1);
            } else {
              at = static_cast<int>(rng() % 24);
            }
            Op op = Op::Set;
            if (pick < 4) op = Op::Save;
            else if (pick < 6) op = m.level > 0 ? Op::Rollback : Op::Save;
            else if (pick < 8) op = m.level > 0 ? Op::Release : Op::Save;
            else if (pick < 11) op = Op::Read;
            else if (pick < 14) op = Op::Del;
            else if (pick < 15) op = Op::Clear;
            else if (pick < 17) op = Op::Replace;
            else if (pick < 21) op = Op::SetAtTs;
            if (mode.timed && (op == Op::Set || op == Op::Del || op == Op::Clear || op == Op::Replace))
              op = Op::SetAtTs;
            const std::string key = key_of(at);
            const std::string v =
                "v" + std::to_string(round) + "." + std::to_string(n) + std::string(n % 3 == 0 ? 30 : 0, 'x');
            switch (op) {
              case Op::Set: ASSERT_TRUE(t.set(key, v)); m.set(key, v); break;
              case Op::Replace: ASSERT_TRUE(t.replace(key, v)); m.replace(key, v); break;
              case Op::SetAtTs: ++ts; ASSERT_TRUE(t.set_at_ts(key, v, ts)); m.set_at_ts(key, v, ts); break;
              case Op::Del: ASSERT_TRUE(t.del(key)); m.del(key); break;
              case Op::Clear: ASSERT_TRUE(t.clear(key)); m.clear(key); break;
              case Op::Save: ASSERT_TRUE(t.set_savepoint()); m.save(); break;
              case Op::Rollback: ASSERT_TRUE(t.rollback_to_savepoint()); m.rollback(); break;
              case Op::Release: ASSERT_TRUE(t.release_savepoint()); m.release(); break;
              case Op::Read: {
                auto got = t.get(key);
                ASSERT_TRUE(got);
                Values merged = committed;
                m.commit_into(merged);
                auto it = merged.find(key);
                EXPECT_EQ(got->value_or("-"), it == merged.end() ? "-" : it->second) << key;
                break;
              }
            }
            if (n % 50 == 49) {
              ASSERT_EQ(render_write_set(t), m.render()) << "round " << round << " step " << n;
              reads(t, &m, committed, round % 2 == 1, std::min(key_count, 24));
            }
          }
          ASSERT_EQ(render_write_set(t), m.render()) << "round " << round;
          reads(t, &m, committed, round % 2 == 1, key_count);
          // The rival writes a key the round wrote, or changes one it read.
          const std::string contested = key_of(static_cast<int>(rng() % std::min(key_count, 24)));
          EXPECT_TRUE(mode.timed ? rival.set_at_ts(contested, "rival", ++ts) : rival.set(contested, "rival"));
          if (round % 4 == 3) {
            t.rollback();
            continue;
          }
          if (round % 2 == 1) {
            ASSERT_TRUE(rival.commit());
            committed[contested] = "rival";
            want_log.push_back(std::to_string(logged++) + " " + record_line(contested, "rival"));
          }
          if (t.commit()) {
            committed_some = true;
            m.commit_into(committed);
            model_records(m, logged++, want_log);
          } else {
            refused_some = true;
          }
          EXPECT_EQ(store_values(s), committed);
          if (round == 2) {
            held.emplace(std::move(s.begin(TransactionMode::ReadOnly).value()));
            held_values = committed;
          }
        }
        if (held) reads(*held, nullptr, held_values, true, key_count);
        EXPECT_TRUE(s.close());
      }
      if (mode.persistent) {
        EXPECT_EQ(logged_records(tmp), want_log);
        auto again = Store::open(o);
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(store_values(*again), committed);
      }
    }
  EXPECT_TRUE(committed_some);
  EXPECT_TRUE(refused_some);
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
