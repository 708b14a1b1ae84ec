// What only the RocksDB backend has: the disk-space monitor, the WAL
// flusher's lifecycle and read errors surfacing from its iterators.
#include <gtest/gtest.h>
#include <rocksdb/perf_context.h>
#include <rocksdb/perf_level.h>
#include <rocksdb/options.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include "engine/kvs/key_text.h"
#include "engine/kvs/pair_page.h"
#include "engine/kvs/rocksdb_transaction.h"
#include "engine/kvs/scanner.h"
#include "engine/kvs/worker_pools.h"
#include "harness.h"
#include "support/file_text.h"
#include "platform/thread.h"
#include "platform/worker_pool.h"

namespace qlr::engine::kvs::test {
namespace {

TEST(DiskSpaceMonitor, ThresholdsAndWarnings) {
  DiskSpaceMonitor m(1000);
  EXPECT_EQ(m.warn_threshold(), 800u);
  struct Step {
    uint64_t usage;
    bool read_and_delete_only;
  };
  for (auto s : {Step{799, false}, Step{800, false}, Step{900, false}, Step{1000, true}, Step{5000, true},
                 Step{500, false}, Step{850, false}}) {
    EXPECT_EQ(m.check_usage(s.usage), s.read_and_delete_only) << s.usage;
  }
  EXPECT_EQ(DiskSpaceMonitor(1).warn_threshold(), 0u);

  // The datastore's own monitor reads the SST file manager's total.
  Harness h(Store::Rocksdb);
  ASSERT_TRUE(h.rocks()->space_monitor());
  EXPECT_EQ(h.rocks()->space_monitor()->space_limit(), uint64_t{1} << 30);
  EXPECT_FALSE(h.rocks()->space_monitor()->check());
  auto tx = h.begin(true);
  EXPECT_TRUE(tx.set("/a"_k, "1"_k));
  EXPECT_TRUE(tx.commit());
}

// The memtable insert position is kept per kind of entry; a key without a
// table part, or cut short inside one, has none.
TEST(RocksdbBackend, EntryKindPrefixes) {
  using namespace std::string_literals;
  using namespace std::string_view_literals;
  const std::string_view table = "/*quorin\0*cognition\0*qn_text\0"sv;
  const std::string record = std::string(table) + "*";
  const std::string index = std::string(table) + "+ft_text\0!bf"s;
  struct Case {
    std::string key;
    size_t prefix;
  };
  const std::vector<Case> cases{
      {"", 0},
      {"/!nd", 0},
      {"/*quorin\0*cognition\0"s, 0},
      {std::string(table), 0},
      {record, record.size()},
      {record + "\x01\x02" "abc", record.size()},
      {std::string(table) + "~\x03id"s, table.size() + 1},
      {std::string(table) + "!ix", table.size() + 1},
      {index, index.size()},
      {index + "\0\0\0\0\0\0\0\x07"s, index.size()},
      {std::string(table) + "+ft_text\0!b"s, 0},
      {std::string(table) + "+ft_text", 0},
      {std::string(table) + "+\0abc"s, table.size() + 5},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_kind_prefix(c.key), c.prefix) << testing::PrintToString(c.key);
}

// The memchr reading answers as the byte-by-byte one on keys made mostly of
// the bytes it looks for, cut at every length.
TEST(RocksdbBackend, EntryKindPrefixesAnswerAsTheBytewiseReading) {
  using namespace std::string_view_literals;
  const std::string_view alphabet = "\0\0\0++*/!~ab\xff"sv;
  std::mt19937 rng(43);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<size_t> length(0, 48);
  for (int round = 0; round < 4000; ++round) {
    std::string key;
    const size_t n = length(rng);
    for (size_t i = 0; i < n; ++i) key.push_back(alphabet[pick(rng)]);
    for (size_t cut = 0; cut <= key.size(); ++cut) {
      const std::string_view k(key.data(), cut);
      ASSERT_EQ(entry_kind_prefix(k), entry_kind_prefix_bytewise(k)) << testing::PrintToString(std::string(k));
    }
  }
}

// A stored tree's nodes and a table's own entries keep an insert position
// each (the whole key); every other key its kind's, as without the switch.
TEST(RocksdbBackend, InsertHintPrefixes) {
  using namespace std::string_literals;
  using namespace std::string_view_literals;
  const std::string table = "/*quorin\0*cognition\0*qn_text\0"s;
  const std::string index = table + "+qn_text_bm25\0"s;
  const std::string node_id = "\x01\0\0\0\0\0\0\0\x07"s;
  const std::string text_id = table + "*\0\0\0\x01"s;
  struct Case {
    std::string key;
    bool whole;  // else the kind's prefix (or, for a text id, its first byte)
  };
  const std::vector<Case> cases{
      {"", false},
      {"/!nd", false},
      {table, false},
      {table + "*\x01\x02" "abc", false},
      {table + "*\0\0\0\0\x80\0\0\0\0\0\0\x07"s, false},
      {table + "*\0\0\0\x02\x01\x8a"s, false},
      {text_id, false},
      {text_id + "journal\0"s, false},
      {text_id + "c"s, false},
      {index + "*\0\0\0\x01journal\0"s, false},
      {index + "ab*\0\0\0\x01journal\0"s, false},
      {table + "~\x03id"s, false},
      {table + "!ix"s, true},
      {table + "!bsqn_text_bm25\0"s, true},
      {index + "!bc" + node_id.substr(1), true},
      {index + "!bd\0"s, true},
      {index + "!bl" + node_id, true},
      {index + "!bp" + node_id, true},
      {index + "!bt" + node_id, true},
      {index + "!vm" + node_id, true},
      {index + "!bf" + node_id + node_id, false},
      {index + "!bi" + node_id, false},
      {index + "!bk" + node_id, false},
      {index + "!bu" + node_id, false},
      {index + "*\x02!abc"s, false},
      {index + "\0!b"s, false},
      {index + "!b"s, false},
  };
  for (const Case& c : cases) {
    size_t want = c.whole ? c.key.size() : entry_kind_prefix(c.key);
    if (c.key.starts_with(text_id) && c.key.size() > text_id.size()) want = text_id.size() + 1;
    EXPECT_EQ(insert_hint_prefix(c.key), want) << testing::PrintToString(c.key);
  }
}

// The store takes commits whose keys get a position per node: tree nodes
// and table entries rewritten many times between appended and scattered
// records, index entries and deletions. Readers begun along the way keep
// seeing their versions, and every reader, the final contents and the
// reopened store hold what a map of the same writes holds.
TEST(RocksdbBackend, PerNodeInsertHintsKeepEveryVersionInPlace) {
  using namespace std::string_literals;
  Harness per_node(Store::Rocksdb);
  std::map<std::string, std::string> model;
  auto model_text = [&] {
    std::string out;
    for (const auto& [k, v] : model) out += k + "=" + v + "\n";
    return out;
  };
  const std::string table = "/*ns\0*db\0*tb\0"s;
  const std::string index = table + "+ix\0"s;
  std::mt19937 rng(4343);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto bytes = [](const std::string& s) { return Key(s.begin(), s.end()); };
  auto u64 = [](uint64_t v) {
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
    return out;
  };
  const std::vector<std::string> node_kinds{"!bc", "!bd", "!bp", "!bt", "!vm"};
  const KeyRange all{Key(), Key(1, 0xFF)};
  auto contents = [&](KvTransactor& tx) {
    auto pairs = tx.scan(all, 1000000);
    if (!pairs) return "error " + pairs.error().message();
    std::string out;
    for (const auto& [k, v] : *pairs) out += std::string(k.begin(), k.end()) + "=" + std::string(v.begin(), v.end()) + "\n";
    return out;
  };
  auto value = [](const EngineResult<std::optional<Val>>& v) -> std::string {
    if (!v) return "error " + v.error().message();
    return *v ? std::string((*v)->begin(), (*v)->end()) : "absent";
  };
  struct Reader {
    KvTransactor a;
    std::string seen;
    std::map<std::string, std::string> at;
  };
  std::vector<Reader> readers;
  for (int commit = 0; commit < 300; ++commit) {
    std::vector<std::pair<Key, std::optional<Val>>> writes;
    const std::string tag = std::to_string(commit);
    for (int n = 0, count = 1 + static_cast<int>(pick(8)); n < count; ++n) {
      const std::string& kind = node_kinds[pick(node_kinds.size())];
      writes.emplace_back(bytes(index + kind + u64(pick(12))), bytes("node " + tag));
    }
    if (pick(3) == 0) writes.emplace_back(bytes(index + "!bd\0"s), bytes("state " + tag));
    writes.emplace_back(bytes(table + "!bsix\0"s), bytes("ix " + tag));
    writes.emplace_back(bytes(table + "*" + u64(static_cast<uint64_t>(commit))), bytes("appended " + tag));
    for (const char* counter : {"journal", "counts"}) {
      writes.emplace_back(bytes(table + "*\0\0\0\x01"s + counter + '\0'), bytes(counter + (" " + tag)));
    }
    writes.emplace_back(bytes(table + "*\0\0\0\x01node:"s + u64(static_cast<uint64_t>(commit)) + '\0'),
                        bytes("text id " + tag));
    writes.emplace_back(bytes(table + "*" + u64(rng())), bytes("scattered " + tag));
    writes.emplace_back(bytes(index + "!bi" + u64(static_cast<uint64_t>(commit))), bytes("doc " + tag));
    writes.emplace_back(bytes(index + "!bf" + u64(pick(30)) + u64(static_cast<uint64_t>(commit))), bytes("f"));
    if (pick(4) == 0) writes.emplace_back(bytes(index + node_kinds[pick(node_kinds.size())] + u64(pick(12))), std::nullopt);
    {
      auto tx = per_node.begin(true);
      for (const auto& [k, v] : writes) {
        ASSERT_TRUE(v ? tx.set(k, *v) : tx.del(k));
        const std::string key(k.begin(), k.end());
        if (v) {
          model[key] = std::string(v->begin(), v->end());
        } else {
          model.erase(key);
        }
      }
      ASSERT_TRUE(tx.commit());
    }
    if (commit % 37 == 5) {
      Reader r{per_node.begin(false), model_text(), model};
      ASSERT_EQ(contents(r.a), r.seen);
      readers.push_back(std::move(r));
    }
  }
  for (Reader& r : readers) {
    EXPECT_EQ(contents(r.a), r.seen);
    for (const std::string& kind : node_kinds) {
      for (uint64_t id = 0; id < 12; ++id) {
        const std::string key = index + kind + u64(id);
        auto it = r.at.find(key);
        ASSERT_EQ(value(r.a.get(bytes(key))), it == r.at.end() ? "absent" : it->second);
      }
    }
    ASSERT_TRUE(r.a.cancel());
  }
  readers.clear();
  for (int round = 0; round < 2; ++round) {
    {
      auto a = per_node.begin(false);
      EXPECT_EQ(contents(a), model_text());
      ASSERT_TRUE(a.cancel());
    }
    per_node.reopen();
  }
}

// A reader reads the latest state until a commit with writes lands: while
// it says so, a reader begun then reads exactly what it reads. Cancelled
// writes and commits without writes leave it there; writers, finished
// readers and readers that opened a savepoint never say so, nor does the
// other backend.
TEST(RocksdbBackend, AReaderReadsTheLatestStateUntilACommitLands) {
  Harness h(Store::Rocksdb);
  const KeyRange all{"/"_k, "/~"_k};
  auto commit = [&](std::vector<std::pair<const char*, const char*>> writes, bool keep) {
    auto w = h.begin(true);
    EXPECT_FALSE(w.reads_latest());
    for (auto [k, v] : writes) {
      Key key(k, k + std::strlen(k));
      ASSERT_TRUE(v ? w.set(key, Key(v, v + std::strlen(v))) : w.del(key));
    }
    ASSERT_TRUE(keep ? w.commit() : w.cancel());
  };
  commit({{"/a", "1"}, {"/b", "2"}}, true);
  auto r = h.begin(false);
  const auto seen = r.scan(all, 100);
  ASSERT_TRUE(seen);
  struct Step {
    std::string name;
    std::function<void()> run;
    bool latest;
  };
  const std::vector<Step> steps{
      {"nothing", [] {}, true},
      {"cancelled write", [&] { commit({{"/a", "9"}}, false); }, true},
      {"commit without writes", [&] { commit({}, true); }, true},
      {"committed write", [&] { commit({{"/c", "3"}}, true); }, false},
      {"committed deletion", [&] { commit({{"/a", nullptr}}, true); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    EXPECT_EQ(r.reads_latest(), step.latest);
    auto fresh = h.begin(false);
    EXPECT_TRUE(fresh.reads_latest());
    auto now = fresh.scan(all, 100);
    ASSERT_TRUE(now);
    // Whatever it says, it still reads its snapshot.
    auto again = r.scan(all, 100);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *seen);
    EXPECT_EQ(step.latest, *now == *seen);
    ASSERT_TRUE(fresh.cancel());
  }
  ASSERT_TRUE(r.cancel());
  EXPECT_FALSE(r.reads_latest());

  auto saved = h.begin(false);
  saved.new_save_point();
  EXPECT_FALSE(saved.reads_latest());
  ASSERT_TRUE(saved.cancel());

  Harness other(Store::Veldrinkv);
  auto v = other.begin(false);
  EXPECT_FALSE(v.reads_latest());
  ASSERT_TRUE(v.cancel());
}

TEST(RocksdbBackend, ReadAndDeletionOnlyMode) {
  Harness h(Store::Rocksdb);
  {
    auto tx = h.begin(true);
    ASSERT_TRUE(tx.set("/a"_k, "1"_k));
    ASSERT_TRUE(tx.set("/b"_k, "2"_k));
    ASSERT_TRUE(tx.commit());
  }
  // A limit of 0 is always reached: every check reports the mode.
  KvTransactor tx(std::make_unique<RocksdbTransaction>(h.rocks()->database(), true, DiskSpaceMonitor(0)));
  EXPECT_EQ(tx.set("/c"_k, "3"_k).error().code(), ErrorCode::DbReadAndDeleteOnly);
  EXPECT_EQ(tx.set("/c"_k, "3"_k, 5).error().code(), ErrorCode::DbReadAndDeleteOnly);  // before the version
  EXPECT_EQ(tx.putc("/c"_k, "3"_k, std::nullopt).error().code(), ErrorCode::DbReadAndDeleteOnly);
  EXPECT_EQ(tx.get("/a"_k).value(), "1"_k);
  ASSERT_TRUE(tx.del("/a"_k));
  ASSERT_TRUE(tx.delp("/b"_k));
  ASSERT_TRUE(tx.commit());  // deletions only: allowed, then compacted

  auto check = h.begin(false);
  EXPECT_FALSE(check.exists("/a"_k).value());
  EXPECT_FALSE(check.exists("/b"_k).value());
  ASSERT_TRUE(check.cancel());
}

TEST(RocksdbBackend, ShutdownStopsTheFlusherSoTheStoreReopens) {
  Harness h(Store::Rocksdb);
  ASSERT_TRUE(h.rocks()->background_flush_running());
  {
    auto tx = h.begin(true);
    ASSERT_TRUE(tx.set("/a"_k, "1"_k));
    ASSERT_TRUE(tx.commit());
  }
  h.rocks()->shutdown();
  EXPECT_FALSE(h.rocks()->background_flush_running());
  // A flusher still holding the database would keep its lock: reopening
  // the same directory would fail.
  h.reopen();
  auto tx = h.begin(false);
  EXPECT_EQ(tx.get("/a"_k).value(), "1"_k);
  ASSERT_TRUE(tx.cancel());
}

// Opened read-only, the database is read as it lies, read after read;
// every write is refused, no file of the directory changes, and no writer
// opens it meanwhile.
TEST(RocksdbBackend, AReadOnlyOpeningReadsAndChangesNothing) {
  Harness h(Store::Rocksdb);
  {
    auto tx = h.begin(true);
    ASSERT_TRUE(tx.set("/a"_k, "1"_k));
    ASSERT_TRUE(tx.set("/b"_k, "2"_k));
    ASSERT_TRUE(tx.commit());
  }
  h.reopen();  // the reopening leaves a write-ahead log without records
  h.close();
  const std::string path = (h.dir() / "db").string();
  const std::set<std::string> before = qlr::test::entries_of(path);
  {
    auto opened = RocksdbDatastore::open(path, RocksdbOptions{.read_only = true});
    ASSERT_TRUE(opened) << opened.error().message();
    RocksdbDatastore& ro = **opened;
    EXPECT_TRUE(ro.read_only());
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      KvTransactor tx(ro.transaction(false, false).value());
      EXPECT_EQ(tx.get("/a"_k).value(), "1"_k);
      EXPECT_EQ(tx.get("/b"_k).value(), "2"_k);
      EXPECT_EQ(tx.keys({"/"_k, "0"_k}, 10).value(), (std::vector<Key>{"/a"_k, "/b"_k}));
      ASSERT_TRUE(tx.cancel());
    }
    KvTransactor w(ro.transaction(true, false).value());
    EXPECT_EQ(w.set("/c"_k, "3"_k).error().code(), ErrorCode::TxReadonly);
    EXPECT_EQ(w.putc("/c"_k, "3"_k, std::nullopt).error().code(), ErrorCode::TxReadonly);
    EXPECT_EQ(w.del("/a"_k).error().code(), ErrorCode::TxReadonly);
    EXPECT_EQ(w.get("/a"_k).value(), "1"_k);
    ASSERT_TRUE(w.commit());  // nothing to write
    ro.shutdown();
    EXPECT_EQ(qlr::test::entries_of(path), before);

    auto writer = RocksdbDatastore::open(path);
    EXPECT_FALSE(writer) << "a writer opened the directory a reader holds";
  }
  h.open();
  auto tx = h.begin(false);
  EXPECT_EQ(tx.get("/a"_k).value(), "1"_k);
  ASSERT_TRUE(tx.cancel());
}

// A database opens where its folder's parents are missing, making them;
// asked to make its own folder only, a missing parent fails the open and
// nothing is made.
TEST(RocksdbBackend, MissingParentFoldersAreMadeUnlessTheOpeningSaysNot) {
  qlr::test::TempDir tmp;
  const std::filesystem::path deep = tmp / "a" / "b" / "db";
  auto refused = RocksdbDatastore::open(deep.string(), RocksdbOptions{.make_parents = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(qlr::test::entries_of(tmp.path().string()), std::set<std::string>{});
  struct Case {
    std::filesystem::path path;
    bool make_parents;
  };
  for (const Case& c : {Case{tmp / "own", false}, Case{deep, true}}) {
    SCOPED_TRACE(c.path.string());
    for (int round = 0; round < 2; ++round) {
      auto opened = RocksdbDatastore::open(c.path.string(), RocksdbOptions{.make_parents = c.make_parents});
      ASSERT_TRUE(opened) << opened.error().message();
      KvTransactor tx((*opened)->transaction(true, false).value());
      if (round == 0) {
        ASSERT_TRUE(tx.set("/a"_k, "1"_k));
      } else {
        EXPECT_EQ(tx.get("/a"_k).value(), "1"_k);
      }
      ASSERT_TRUE(tx.commit());
      (*opened)->shutdown();
    }
  }
}

// Some RocksDB messages end with a line break; the text kept has none, and
// keeps the spaces that end a message without one.
TEST(RocksdbBackend, ATextEndingWithALineBreakLosesIt) {
  EXPECT_EQ(from_rocksdb(rocksdb::Status::Corruption("bloc illisible\n")).message(),
            "There was a problem with a datastore transaction: Corruption: bloc illisible");
  EXPECT_EQ(from_rocksdb(rocksdb::Status::IOError("While appending", "disque plein \r\n")).message(),
            "There was a problem with a datastore transaction: IO error: While appending: disque plein");
  EXPECT_EQ(from_rocksdb(rocksdb::Status::NotFound()).message(),
            "There was a problem with a datastore transaction: NotFound: ");
}

TEST(RocksdbBackend, ReadErrorsAreNotTheEndOfTheData) {
  Harness h(Store::Rocksdb);
  {
    auto tx = h.begin(true);
    for (int i = 0; i < 3000; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "/k%06d", i);
      ASSERT_TRUE(tx.set(Key(k, k + 8), Val(200, static_cast<uint8_t>(i))));
    }
    ASSERT_TRUE(tx.commit());
  }
  h.close();  // flushes the memtable into an SST file
  std::filesystem::path sst;
  for (const auto& e : std::filesystem::directory_iterator(h.dir() / "db"))
    if (e.path().extension() == ".sst") sst = e.path();
  ASSERT_FALSE(sst.empty());
  {
    // Damage a data block well inside the file; its checksum no longer matches.
    std::fstream f(sst, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(sst) / 3));
    std::string junk(512, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  h.open();
  auto tx = h.begin(false);
  auto keys = tx.keys({"/k"_k, "/l"_k}, 10000);
  ASSERT_FALSE(keys) << "a damaged block must not read as a short range (" << keys->size() << " keys)";
  EXPECT_EQ(keys.error().code(), ErrorCode::Tx);
  auto rev = tx.scanr({"/k"_k, "/l"_k}, 10000);
  EXPECT_FALSE(rev);
  ASSERT_TRUE(tx.cancel());
}

TEST(RocksdbBackend, RangeReadsGiveTheSameWithTheWorkerPoolRegistered) {
  Harness h(Store::Rocksdb);
  {
    auto tx = h.begin(true);
    for (uint8_t c = 'a'; c <= 'z'; ++c) ASSERT_TRUE(tx.set(Key{'/', c}, Val{c}));
    ASSERT_TRUE(tx.commit());
  }
  auto tx = h.begin(false);
  auto inline_read = tx.scan({"/"_k, "/z"_k}, 100).value();
  ASSERT_TRUE(build_worker_pool());
  ASSERT_NE(registered_worker_pool(), nullptr);
  EXPECT_GE(registered_worker_pool()->thread_count(), 8u);
  EXPECT_EQ(tx.scan({"/"_k, "/z"_k}, 100).value(), inline_read);
  EXPECT_EQ(inline_read.size(), 25u);
  ASSERT_TRUE(tx.cancel());
}

// Uncounted reads give what counted ones give, count nothing in the
// library's perf context whatever level the thread had, and leave the
// thread at its level: after a point read, a page, a list, a range read in
// either direction, reads over pending writes, and reads refused by a
// finished transaction.
TEST(RocksdbBackend, UncountedReadsLeaveTheThreadsPerfLevel) {
  // By perf_counted: the store that lets the library count, and the default.
  Harness counted_store(Store::Rocksdb, RocksdbOptions{.perf_counted = true});
  Harness uncounted_store(Store::Rocksdb);
  for (Harness* h : {&counted_store, &uncounted_store}) {
    auto tx = h->begin(true);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(tx.set(Key{'/', static_cast<uint8_t>('0' + i)}, Val(i, 'v')));
    ASSERT_TRUE(tx.commit());
  }
  const KeyRange rng{"/"_k, "/z"_k};
  using Read = std::function<std::string(KvTransactor&)>;
  auto text = [](const auto& r) { return r ? ::testing::PrintToString(*r) : "error " + r.error().message(); };
  const std::vector<std::pair<std::string, Read>> reads = {
      {"get", [&](KvTransactor& tx) { return text(tx.get("/7"_k)) + text(tx.get("/3"_k)) + text(tx.get("/5"_k)); }},
      {"exists", [&](KvTransactor& tx) { return text(tx.exists("/8"_k)) + text(tx.exists("/zz"_k)); }},
      {"scan", [&](KvTransactor& tx) { return text(tx.scan(rng, 25)); }},
      {"keys", [&](KvTransactor& tx) { return text(tx.keys(rng, 7)); }},
      {"scanr", [&](KvTransactor& tx) { return text(tx.scanr(rng, 30)); }},
      {"keysr", [&](KvTransactor& tx) { return text(tx.keysr(rng, 100)); }},
      {"page",
       [&](KvTransactor& tx) {
         PairPage page;
         auto r = tx.scan_page(rng, 13, std::nullopt, page);
         std::string out = text(r);
         for (size_t i = 0; i < page.size(); ++i) out += std::string(page.key(i).begin(), page.key(i).end()) + ";";
         return out;
       }},
  };
  struct Case {
    rocksdb::PerfLevel level;
    bool write;  // pending writes of its own over the stored keys
    bool finished;
  };
  const std::vector<Case> cases = {
      {rocksdb::PerfLevel::kDisable, false, false},
      {rocksdb::PerfLevel::kEnableCount, false, false},
      {rocksdb::PerfLevel::kEnableCount, true, false},
      {rocksdb::PerfLevel::kEnableTime, false, false},
      {rocksdb::PerfLevel::kEnableTimeExceptForMutex, true, false},
      {rocksdb::PerfLevel::kEnableCount, false, true},
  };
  const rocksdb::PerfLevel before = rocksdb::GetPerfLevel();
  for (const Case& c : cases) {
    for (const auto& [name, read] : reads) {
      SCOPED_TRACE(name + " at level " + std::to_string(c.level) + (c.write ? " writing" : "") +
                   (c.finished ? " finished" : ""));
      std::map<bool, std::pair<std::string, uint64_t>> got;  // uncounted or not: the answer, iterator steps counted
      for (bool uncounted : {false, true}) {
        auto tx = (uncounted ? uncounted_store : counted_store).begin(c.write);
        if (c.write) {
          ASSERT_TRUE(tx.set("/3"_k, "mine"_k));
          ASSERT_TRUE(tx.del("/5"_k));
          ASSERT_TRUE(tx.set("/55"_k, "new"_k));
        }
        if (c.finished) {
          ASSERT_TRUE(tx.cancel());
        }
        rocksdb::SetPerfLevel(c.level);
        rocksdb::get_perf_context()->Reset();
        const std::string answer = read(tx);
        EXPECT_EQ(int{rocksdb::GetPerfLevel()}, int{c.level});
        const rocksdb::PerfContext& counted = *rocksdb::get_perf_context();
        got[uncounted] = {answer, counted.internal_key_skipped_count + counted.next_on_memtable_count +
                                      counted.prev_on_memtable_count + counted.seek_on_memtable_count +
                                      counted.get_from_memtable_count};
        rocksdb::SetPerfLevel(before);
        if (!c.finished) {
          ASSERT_TRUE(tx.cancel());
        }
      }
      EXPECT_EQ(got[true].first, got[false].first);
      EXPECT_EQ(got[true].second, 0u);
      // Counting really happens in the counted store, so the zero above is the option's doing.
      if (c.level >= rocksdb::PerfLevel::kEnableCount && !c.finished) {
        EXPECT_GT(got[false].second, 0u);
      }
    }
  }
}

// Uncounted commits store what counted ones store, answer with the same
// error where they fail, count nothing in the library's perf context
// whatever level the thread had, and leave the thread at its level: on the
// unchanged-store path, the checked one, a refused commit, savepoints, and
// commits with nothing to write or nothing allowed.
TEST(RocksdbBackend, UncountedCommitsLeaveTheThreadsPerfLevel) {
  Harness counted_store(Store::Rocksdb, RocksdbOptions{.perf_counted = true});
  Harness uncounted_store(Store::Rocksdb);
  Harness* store = &uncounted_store;
  auto to_key = [](const std::string& s) { return Key(s.begin(), s.end()); };
  struct Commit {
    std::string name;
    std::function<void(KvTransactor& tx, const std::string& tag)> write;
    // Runs between the writes and the commit, on a transaction of its own.
    std::function<void(const std::string& tag)> meanwhile;
    bool refused = false;
    bool write_transaction = true;
    bool cancelled_first = false;
  };
  auto key = [&](const std::string& tag, const char* k) { return to_key(tag + k); };
  auto other_commit = [&](const std::string& tag, const char* k) {
    auto other = store->begin(true);
    ASSERT_TRUE(other.set(key(tag, k), "theirs"_k));
    ASSERT_TRUE(other.commit());
  };
  auto seed = [&](KvTransactor& tx, const std::string& tag) {
    ASSERT_TRUE(tx.set(key(tag, "/a"), "one"_k));
    ASSERT_TRUE(tx.set(key(tag, "/b"), "two"_k));
    ASSERT_TRUE(tx.set(key(tag, "/c"), Val(3000, 'c')));
  };
  const std::vector<Commit> commits = {
      {"new keys", seed, nullptr},
      {"over another commit", seed, [&](const std::string& tag) { other_commit(tag, "/z"); }},
      {"refused", seed, [&](const std::string& tag) { other_commit(tag, "/b"); }, true},
      {"savepoint rolled back",
       [&](KvTransactor& tx, const std::string& tag) {
         seed(tx, tag);
         tx.new_save_point();
         ASSERT_TRUE(tx.set(key(tag, "/a"), "dropped"_k));
         ASSERT_TRUE(tx.del(key(tag, "/b")));
         ASSERT_TRUE(tx.rollback_to_save_point());
         ASSERT_TRUE(tx.set(key(tag, "/d"), "after"_k));
       },
       nullptr},
      {"deletes and rewrites",
       [&](KvTransactor& tx, const std::string& tag) {
         seed(tx, tag);
         ASSERT_TRUE(tx.del(key(tag, "/a")));
         ASSERT_TRUE(tx.set(key(tag, "/b"), "again"_k));
       },
       nullptr},
      {"nothing written", [](KvTransactor&, const std::string&) {}, nullptr},
      {"read-only", [](KvTransactor&, const std::string&) {}, nullptr, true, false},
      {"already finished", seed, nullptr, true, true, true},
  };
  const std::vector<rocksdb::PerfLevel> levels = {rocksdb::PerfLevel::kDisable, rocksdb::PerfLevel::kEnableCount,
                                                  rocksdb::PerfLevel::kEnableTime};
  const rocksdb::PerfLevel before = rocksdb::GetPerfLevel();
  int round = 0;
  {
    for (const rocksdb::PerfLevel level : levels) {
      for (const Commit& c : commits) {
        SCOPED_TRACE(c.name + " at level " + std::to_string(level));
        // Uncounted or not: the commit's answer, the stored keys, comparisons counted.
        std::map<bool, std::tuple<std::string, std::string, uint64_t>> got;
        for (const bool uncounted : {false, true}) {
          store = uncounted ? &uncounted_store : &counted_store;
          Harness& h = *store;
          const std::string tag = "/r" + std::to_string(round++);
          {
            auto tx = h.begin(true);
            ASSERT_TRUE(tx.set(key(tag, "/b"), "stored"_k));
            ASSERT_TRUE(tx.commit());
          }
          auto tx = h.begin(c.write_transaction);
          c.write(tx, tag);
          if (c.meanwhile) c.meanwhile(tag);
          if (c.cancelled_first) {
            ASSERT_TRUE(tx.cancel());
          }
          rocksdb::SetPerfLevel(level);
          rocksdb::get_perf_context()->Reset();
          auto committed = tx.commit();
          EXPECT_EQ(int{rocksdb::GetPerfLevel()}, int{level});
          const uint64_t compared = rocksdb::get_perf_context()->user_key_comparison_count;
          rocksdb::SetPerfLevel(before);
          const std::string answer = committed ? "ok" : "error " + committed.error().message();
          auto reader = h.begin(false);
          auto stored = reader.scan({to_key(tag), to_key(tag + "0")}, 100);
          ASSERT_TRUE(stored);
          std::string rows;
          for (const auto& [k, v] : *stored) {
            rows += std::string(k.begin() + static_cast<std::ptrdiff_t>(tag.size()), k.end()) + "=" +
                    std::string(v.begin(), v.end()).substr(0, 8) + ";";
          }
          ASSERT_TRUE(reader.cancel());
          got[uncounted] = {answer, rows, compared};
        }
        EXPECT_EQ(std::get<0>(got[true]) != "ok", c.refused) << std::get<0>(got[true]);
        EXPECT_EQ(std::get<0>(got[true]), std::get<0>(got[false]));
        EXPECT_EQ(std::get<1>(got[true]), std::get<1>(got[false]));
        EXPECT_EQ(std::get<2>(got[true]), 0u);
        // Counting really happens in the counted store, so the zero above is the option's doing.
        const bool inserts = !c.refused && c.name != "nothing written";
        if (level >= rocksdb::PerfLevel::kEnableCount && inserts) {
          EXPECT_GT(std::get<2>(got[false]), 0u);
        }
      }
    }
  }
}

// The caller waits for a range read anyway, so the read runs on it; a read
// that panics still fails as a pool task does.
TEST(RangeReadJob, RunsOnTheCallerAndTurnsAPanicIntoUnreachable) {
  ASSERT_TRUE(build_worker_pool());
  const auto caller = std::this_thread::get_id();
  std::thread::id ran;
  ASSERT_TRUE(run_range_read([&] { ran = std::this_thread::get_id(); }));
  EXPECT_EQ(ran, caller);
  auto panicked = run_range_read([] { platform::panic("damaged page"); });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().code(), ErrorCode::Unreachable);
  EXPECT_NE(panicked.error().message().find("task panicked: damaged page"), std::string::npos)
      << panicked.error().message();
}

// Reads a range through a scanner: every pair (next_ref over flat pages,
// or next over lists) or every key, with the error that ended it.
// `between` runs after every 40 items.
enum class Drain { Refs, Lists, Keys };
std::string drain(KvTransactor& tx, Drain how, const KeyRange& rng, uint32_t batch, std::optional<uint64_t> limit,
                  ScanDirection dir, const std::function<void()>& between = {}) {
  std::string out;
  size_t n = 0;
  auto note = [&](std::span<const uint8_t> k, std::span<const uint8_t> v) {
    out.append(k.begin(), k.end());
    out += '=';
    out.append(v.begin(), v.end());
    out += ';';
    if (between && ++n % 40 == 0) between();
  };
  // Every item up to the end or the first error.
  auto pull_all = [&](auto&& pull, auto&& record) {
    while (auto item = pull()) {
      if (!*item) {
        out += "error " + item->error().message();
        break;
      }
      record(**item);
    }
  };
  if (how == Drain::Keys) {
    KeyScanner sc(tx, batch, rng, std::nullopt, limit, dir);
    pull_all([&] { return sc.next(); }, [&](const Key& k) { note(k, {}); });
  } else if (how == Drain::Lists) {
    PairScanner sc(tx, batch, rng, std::nullopt, limit, dir);
    pull_all([&] { return sc.next(); }, [&](const KeyVal& kv) { note(kv.first, kv.second); });
  } else {
    PairScanner sc(tx, batch, rng, std::nullopt, limit, dir);
    pull_all([&] { return sc.next_ref(); }, [&](const PairScanner::PairRef& r) { note(r.key, r.val); });
  }
  return out;
}

// What drain gives over `model` (the transaction's view): the pairs of the
// range in key order, or reversed, cut at the limit.
using Model = std::map<Key, Val>;
std::vector<std::pair<Key, Val>> model_range(const Model& model, const KeyRange& rng, ScanDirection dir) {
  std::vector<std::pair<Key, Val>> out;
  if (rng.first < rng.second) {
    for (auto it = model.lower_bound(rng.first); it != model.end() && it->first < rng.second; ++it) out.push_back(*it);
  }
  if (dir == ScanDirection::Backward) std::reverse(out.begin(), out.end());
  return out;
}
std::string model_drain(const Model& model, Drain how, const KeyRange& rng, std::optional<uint64_t> limit,
                        ScanDirection dir) {
  std::string out;
  uint64_t n = 0;
  for (const auto& [k, v] : model_range(model, rng, dir)) {
    if (limit && n++ >= *limit) break;
    out.append(k.begin(), k.end());
    out += '=';
    if (how != Drain::Keys) out.append(v.begin(), v.end());
    out += ';';
  }
  return out;
}

// Pages resumed where the last stopped, and flat pages filled by the plain
// loop, read what the store holds, over keys in a bottom level, in L0
// files above it and in the memtable (the newer runs overwriting and
// deleting older keys and adding keys that extend them): by a read-only
// transaction, by a writer with pending writes of its own and by a reader
// whose savepoint reads through the library's transaction; over every
// range of the table (bounds at keys, between them, one key, empty,
// inverted), page sizes, limits, both directions, pairs, lists and keys;
// with scanners taking turns on one transaction; with a writer writing
// ahead of its scan between pages; and after a savepoint. A map of the
// same writes gives every expected answer.
TEST(RocksdbBackend, ResumedAndPlainPageReadsReadWhatTheStoreHolds) {
  Harness h(Store::Rocksdb);
  auto key = [](int i, std::string_view tail = "") {
    char k[16];
    std::snprintf(k, sizeof k, "/r%05d", i);
    std::string text(k, 7);
    text += tail;
    return Key(text.begin(), text.end());
  };
  auto text = [](const std::string& t) { return Val(t.begin(), t.end()); };
  rocksdb::OptimisticTransactionDB& db = *h.rocks()->database();
  Model stored;
  for (int run = 0; run < 4; ++run) {
    auto tx = h.begin(true);
    for (int i = 0; i < 1200; ++i) {
      const std::string v = "run" + std::to_string(run) + "." + std::to_string(i) + std::string(i % 50, 'x');
      if (run == 0) {
        ASSERT_TRUE(tx.set(key(i), text(v)));
        stored[key(i)] = text(v);
      } else if ((i + run) % 31 == 0) {
        ASSERT_TRUE(tx.del(key(i)));
        stored.erase(key(i));
      } else if ((i + run) % 3 == 0) {
        ASSERT_TRUE(tx.set(key(i), text(v)));
        stored[key(i)] = text(v);
      } else if ((i + run) % 11 == 0) {
        ASSERT_TRUE(tx.set(key(i, std::string_view("\0x", 2)), text(v)));
        stored[key(i, std::string_view("\0x", 2))] = text(v);
      }
    }
    ASSERT_TRUE(tx.commit());
    // The first run goes down a level, the next two stay L0 files above
    // it (too few deletions for the store to compact them), the last stays
    // in the memtable.
    if (run < 3) {
      ASSERT_TRUE(db.Flush(rocksdb::FlushOptions()).ok());
    }
    if (run == 0) {
      ASSERT_TRUE(db.CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr).ok());
    }
  }
  std::string level0;
  ASSERT_TRUE(db.GetProperty("rocksdb.num-files-at-level0", &level0));
  ASSERT_EQ(level0, "2") << "the store must hold each kind of sorted run";

  std::vector<KeyRange> ranges = {{Key(), Key(1, 0xFF)},
                                  {key(100), key(700)},
                                  {key(100, "\x01"), key(950, "\x01")},
                                  {key(33), key(33, std::string_view("\0", 1))},
                                  {key(33), key(34)},
                                  {"/s"_k, "/t"_k},
                                  {key(500), key(100)},
                                  {"/r"_k, key(1199)}};
  auto pending = [&](KvTransactor& w, Model& view) {
    for (int i = 5; i < 1200; i += 97) {
      ASSERT_TRUE(w.set(key(i), text("own" + std::to_string(i))));
      view[key(i)] = text("own" + std::to_string(i));
      ASSERT_TRUE(w.del(key(i + 1)));
      view.erase(key(i + 1));
      ASSERT_TRUE(w.set(key(i, "+"), text("new")));
      view[key(i, "+")] = text("new");
    }
  };
  auto read = h.begin(false);
  auto write = h.begin(true);
  Model written = stored;
  pending(write, written);
  // A reader with a savepoint open reads through the library's transaction.
  auto saved_read = h.begin(false);
  saved_read.new_save_point();
  struct Reader {
    const char* who;
    KvTransactor* tx;
    const Model* view;
  };
  const Reader readers[] = {{"read", &read, &stored}, {"write", &write, &written}, {"saved read", &saved_read, &stored}};
  for (const Reader& r : readers) {
    for (const KeyRange& rng : ranges) {
      for (const uint32_t batch : {1u, 2u, 7u, 500u}) {
        for (const std::optional<uint64_t> limit : {std::optional<uint64_t>(), std::optional<uint64_t>(13)}) {
          for (const auto dir : {ScanDirection::Forward, ScanDirection::Backward}) {
            for (const Drain how : {Drain::Refs, Drain::Lists, Drain::Keys}) {
              SCOPED_TRACE(::testing::Message() << r.who << " range " << print_key(rng.first) << ".."
                                                << print_key(rng.second) << " batch " << batch << " limit "
                                                << limit.value_or(0) << " backward " << (dir == ScanDirection::Backward)
                                                << " how " << static_cast<int>(how));
              ASSERT_EQ(drain(*r.tx, how, rng, batch, limit, dir), model_drain(*r.view, how, rng, limit, dir));
            }
          }
        }
      }
    }
  }

  // Three scanners taking turns on one transaction, a page of each between
  // the pages of the others: two forwards over overlapping ranges, one
  // backwards.
  auto turns = [&](KvTransactor& tx) {
    PairScanner a(tx, 9, ranges[0], std::nullopt, std::nullopt, ScanDirection::Forward);
    PairScanner b(tx, 9, ranges[1], std::nullopt, std::nullopt, ScanDirection::Forward);
    PairScanner c(tx, 5, ranges[2], std::nullopt, std::nullopt, ScanDirection::Backward);
    std::string out;
    for (bool more = true; more;) {
      more = false;
      for (PairScanner* sc : {&a, &b, &c}) {
        for (int i = 0; i < 9; ++i) {
          auto item = sc->next_ref();
          if (!item) break;
          more = true;
          if (!*item) {
            out += "error;";
            break;
          }
          out.append((*item)->key.begin(), (*item)->key.end());
          out += sc == &a ? "<a;" : sc == &b ? "<b;" : "<c;";
        }
      }
    }
    return out;
  };
  // The same turns over the map.
  auto model_turns = [&](const Model& view) {
    const std::vector<std::pair<Key, Val>> lists[] = {model_range(view, ranges[0], ScanDirection::Forward),
                                                      model_range(view, ranges[1], ScanDirection::Forward),
                                                      model_range(view, ranges[2], ScanDirection::Backward)};
    size_t at[3] = {0, 0, 0};
    std::string out;
    for (bool more = true; more;) {
      more = false;
      for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < 9 && at[s] < lists[s].size(); ++i) {
          more = true;
          const Key& k = lists[s][at[s]++].first;
          out.append(k.begin(), k.end());
          out += s == 0 ? "<a;" : s == 1 ? "<b;" : "<c;";
        }
      }
    }
    return out;
  };
  for (const Reader& r : readers) ASSERT_EQ(turns(*r.tx), model_turns(*r.view)) << r.who;
  ASSERT_TRUE(write.cancel());
  ASSERT_TRUE(saved_read.cancel());

  // A writer that writes ahead of its own scan (and deletes there) between
  // pages reads those writes in the later pages: with writes pending all
  // over the range, and with none at first, so that its first pages are
  // filled plainly and the later ones are not. Every pass hands out keys in
  // order, each once, and meets what it wrote ahead.
  for (const bool with_pending : {true, false}) {
    auto w = h.begin(true);
    Model view = stored;
    if (with_pending) pending(w, view);
    int step = 0;
    auto ahead = [&] {
      ++step;
      ASSERT_TRUE(w.set(key(step * 37 % 1200, "!"), text("ahead")));
      ASSERT_TRUE(w.del(key(step * 53 % 1200)));
    };
    bool met_ahead = false;
    for (const auto dir : {ScanDirection::Forward, ScanDirection::Backward}) {
      PairScanner sc(w, 50, ranges[0], std::nullopt, std::nullopt, dir);
      std::optional<Key> last;
      size_t n = 0;
      while (auto item = sc.next_ref()) {
        ASSERT_TRUE(*item) << item->error().message();
        const Key k((*item)->key.begin(), (*item)->key.end());
        if (last) {
          if (dir == ScanDirection::Forward) {
            ASSERT_LT(*last, k);
          } else {
            ASSERT_GT(*last, k);
          }
        }
        last = k;
        met_ahead |= std::string((*item)->val.begin(), (*item)->val.end()) == "ahead";
        if (++n % 40 == 0) ahead();
      }
    }
    EXPECT_TRUE(met_ahead);
    ASSERT_TRUE(w.cancel());
  }

  // Writes inside the range under a savepoint: rolled back, they leave the
  // pages to the plain fill again; released, they stay and keep the pages
  // general. Either way the pages read what the transaction holds.
  for (const bool roll_back : {true, false}) {
    auto w = h.begin(true);
    Model view = stored;
    ASSERT_TRUE(w.set(key(1199, "+"), text("before")));
    view[key(1199, "+")] = text("before");
    w.new_save_point();
    Model inside = view;
    pending(w, inside);
    if (roll_back) {
      ASSERT_TRUE(w.rollback_to_save_point());
    } else {
      w.release_last_save_point();
      view = inside;
    }
    for (const KeyRange& rng : {ranges[0], ranges[1]}) {
      EXPECT_EQ(drain(w, Drain::Refs, rng, 7, std::nullopt, ScanDirection::Forward),
                model_drain(view, Drain::Refs, rng, std::nullopt, ScanDirection::Forward));
    }
    ASSERT_TRUE(w.cancel());
  }
  ASSERT_TRUE(read.cancel());
}

// A put of a key a read found missing skips its existence read: every
// answer, the commit and what is stored are those of the put that reads.
TEST(RocksdbBackend, PutsOfKeysReadMissingAnswerAsPutsThatRead) {
  Harness h(Store::Rocksdb);
  auto text = [](const std::string& t) { return Val(t.begin(), t.end()); };
  // Each answer is appended as its step runs, in the steps' order.
  using Log = std::string;
  auto note = [](Log& log, const auto& r) {
    if (!r) {
      log += "[error " + r.error().message() + "]";
    } else if constexpr (std::is_void_v<typename std::decay_t<decltype(r)>::value_type>) {
      log += "[ok]";
    } else {
      log += "[" + ::testing::PrintToString(*r) + "]";
    }
  };
  struct Case {
    std::string name;
    std::function<void(KvTransactor&, const std::string&, Log&)> steps;
    // Worked out by hand: the steps' answers, the commit's, the rows stored.
    Log expected;
  };
  auto k = [](const std::string& tag, const std::string& name) {
    const std::string t = tag + name;
    return Key(t.begin(), t.end());
  };
  const std::string stored_bytes = ::testing::PrintToString(std::optional<Val>(text("stored")));
  const std::vector<Case> cases = {
      {"read missing, then put",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         note(log, tx.get(k(t, "/n")));
         note(log, tx.put(k(t, "/n"), text("v")));
       },
       "[(nullopt)][ok][ok] /n=v /s=stored"},
      {"tested missing, then put",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         note(log, tx.exists(k(t, "/n")));
         note(log, tx.put(k(t, "/n"), text("v")));
       },
       "[false][ok][ok] /n=v /s=stored"},
      {"read missing, put twice",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         note(log, tx.get(k(t, "/n")));
         note(log, tx.put(k(t, "/n"), text("v")));
         note(log, tx.put(k(t, "/n"), text("w")));
       },
       "[(nullopt)][ok][error The key being inserted already exists][ok] /n=v /s=stored"},
      {"read missing, set, then put",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         note(log, tx.get(k(t, "/n")));
         note(log, tx.set(k(t, "/n"), text("v")));
         note(log, tx.put(k(t, "/n"), text("w")));
       },
       "[(nullopt)][ok][error The key being inserted already exists][ok] /n=v /s=stored"},
      {"read missing, set and deleted, then put",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         note(log, tx.get(k(t, "/n")));
         note(log, tx.set(k(t, "/n"), text("v")));
         note(log, tx.del(k(t, "/n")));
         note(log, tx.put(k(t, "/n"), text("w")));
       },
       "[(nullopt)][ok][ok][ok][ok] /n=w /s=stored"},
      {"read missing, set under a savepoint rolled back, then put",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         note(log, tx.get(k(t, "/n")));
         tx.new_save_point();
         note(log, tx.set(k(t, "/n"), text("v")));
         note(log, tx.rollback_to_save_point());
         note(log, tx.put(k(t, "/n"), text("w")));
       },
       "[(nullopt)][ok][ok][ok][ok] /n=w /s=stored"},
      {"put under a savepoint rolled back, then put twice",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         note(log, tx.get(k(t, "/n")));
         tx.new_save_point();
         note(log, tx.put(k(t, "/n"), text("v")));
         note(log, tx.rollback_to_save_point());
         note(log, tx.put(k(t, "/n"), text("w")));
         note(log, tx.put(k(t, "/n"), text("x")));
       },
       "[(nullopt)][ok][ok][ok][error The key being inserted already exists][ok] /n=w /s=stored"},
      {"read stored, then put",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         note(log, tx.get(k(t, "/s")));
         note(log, tx.put(k(t, "/s"), text("v")));
       },
       "[" + stored_bytes + "][error The key being inserted already exists][ok] /s=stored"},
      {"more read missing than are kept, then put of each",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         for (int i = 0; i < 7; ++i) note(log, tx.get(k(t, "/m" + std::to_string(i))));
         for (int i = 0; i < 7; ++i) note(log, tx.put(k(t, "/m" + std::to_string(i)), text("v")));
       },
       "[(nullopt)][(nullopt)][(nullopt)][(nullopt)][(nullopt)][(nullopt)][(nullopt)][ok][ok][ok][ok][ok][ok][ok][ok]"
       " /m0=v /m1=v /m2=v /m3=v /m4=v /m5=v /m6=v /s=stored"},
      {"read missing, written by another transaction, then put",
       [&, note](KvTransactor& tx, const std::string& t, Log& log) {
         note(log, tx.get(k(t, "/n")));
         auto other = h.begin(true);
         note(log, other.set(k(t, "/n"), text("other")));
         note(log, other.commit());
         note(log, tx.put(k(t, "/n"), text("v")));
       },
       "[(nullopt)][ok][ok][ok][error Failed to commit transaction due to a read or write conflict. This transaction can be retried] /n=other /s=stored"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // By the switch: the steps' answers, the commit's, and the rows stored.
    std::map<bool, std::string> got;
    for (const bool skip : {false, true}) {
      const auto shortcuts =
          skip ? dbs::Shortcuts::all_on() : dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads);
      const std::string tag = "/p" + std::to_string(round++);
      {
        auto seed = h.begin(true);
        ASSERT_TRUE(seed.set(k(tag, "/s"), text("stored")));
        ASSERT_TRUE(seed.commit());
      }
      Log log;
      auto tx = h.begin(true, shortcuts);
      c.steps(tx, tag, log);
      note(log, tx.commit());
      auto reader = h.begin(false);
      auto stored = reader.scan({k(tag, ""), k(tag, "0")}, 100);
      ASSERT_TRUE(stored);
      for (const auto& [key, v] : *stored) {
        log += " " + std::string(key.begin() + static_cast<std::ptrdiff_t>(tag.size()), key.end()) + "=" +
                   std::string(v.begin(), v.end());
      }
      ASSERT_TRUE(reader.cancel());
      got[skip] = log;
    }
    EXPECT_EQ(got[true], c.expected);
    EXPECT_EQ(got[false], c.expected);
    EXPECT_EQ(got[true], got[false]);
  }
}

// A value far larger than the batch it joins, then small writes and a
// rolled-back one after it: each own write reads back whole before the
// commit and after a reopen, as the plain map of them says.
TEST(RocksdbBackend, WritesAroundALargeValueReadBackWhole) {
  Harness h(Store::Rocksdb);
  std::map<Key, Val> model;
  auto text = [](const std::string& t) { return Val(t.begin(), t.end()); };
  Val large(3u << 20);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 131 + i / 977);
  {
    auto tx = h.begin(true);
    ASSERT_TRUE(tx.set("/a"_k, text("petit")));
    model["/a"_k] = text("petit");
    ASSERT_TRUE(tx.set("/big"_k, large));
    model["/big"_k] = large;
    for (int i = 0; i < 300; ++i) {
      const std::string k = "/s" + std::to_string(i);
      ASSERT_TRUE(tx.set(Key(k.begin(), k.end()), text(std::string(static_cast<size_t>(i % 40), 'v'))));
      model[Key(k.begin(), k.end())] = text(std::string(static_cast<size_t>(i % 40), 'v'));
  }
  tx.new_save_point();
  ASSERT_TRUE(tx.set("/big"_k, text("remplacé")));
  ASSERT_TRUE(tx.set("/z"_k, Val(1u << 20, 'z')));
  ASSERT_TRUE(tx.rollback_to_save_point());
  for (const auto& [k, v] : model) {
    auto got = tx.get(k);
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE(**got == v) << std::string(k.begin(), k.end());
  }
  ASSERT_TRUE(tx.commit());
  }
  h.reopen();
  auto read = h.begin(false);
  auto all = read.scan({"/"_k, "/~"_k}, 1000);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), model.size());
  for (const auto& [k, v] : *all) EXPECT_TRUE(model.at(k) == v) << std::string(k.begin(), k.end());
  ASSERT_TRUE(read.cancel());
}

TEST(RocksdbBackend, OwnWritesAnswerAsTheOtherBackend) {
  Harness own_store(Store::Rocksdb);
  Harness reference_store(Store::Veldrinkv);
  std::mt19937 rng(4343);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto key = [&] {
    std::string k = "/k" + std::to_string(pick(40));
    if (pick(4) == 0) k += '\0' + std::to_string(pick(3));
    return Key(k.begin(), k.end());
  };
  auto text = [](const std::string& t) { return Val(t.begin(), t.end()); };
  auto answer = [](const auto& r) -> std::string {
    if (!r) return "error " + r.error().message();
    if constexpr (std::is_void_v<typename std::decay_t<decltype(r)>::value_type>) {
      return "ok";
    } else {
      return ::testing::PrintToString(*r);
    }
  };
  for (Harness* h : {&own_store, &reference_store}) {
    auto seed = h->begin(true);
    for (int i = 0; i < 40; i += 3) ASSERT_TRUE(seed.set(Key{'/', 'k', static_cast<uint8_t>('0' + i % 10)}, text("s")));
    ASSERT_TRUE(seed.commit());
  }
  for (int round = 0; round < 60; ++round) {
    if (round % 20 == 19) {
      own_store.reopen();
      reference_store.reopen();
    }
    SCOPED_TRACE("round " + std::to_string(round));
    auto a = own_store.begin(true);
    auto b = reference_store.begin(true);
    int open = 0;
    for (int op = 0; op < 50; ++op) {
      const Key k = key();
      const Val v = text(std::to_string(round) + "." + std::to_string(op));
      const std::optional<Val> chk = pick(2) == 0 ? std::optional<Val>(text("s")) : std::nullopt;
      std::string got_a;
      std::string got_b;
      switch (pick(12)) {
        case 0: got_a = answer(a.set(k, v)), got_b = answer(b.set(k, v)); break;
        case 1: got_a = answer(a.put(k, v)), got_b = answer(b.put(k, v)); break;
        case 2: got_a = answer(a.putc(k, v, chk)), got_b = answer(b.putc(k, v, chk)); break;
        case 3: got_a = answer(a.del(k)), got_b = answer(b.del(k)); break;
        case 4: got_a = answer(a.delc(k, chk)), got_b = answer(b.delc(k, chk)); break;
        case 5: got_a = answer(a.get(k)), got_b = answer(b.get(k)); break;
        case 6: got_a = answer(a.exists(k)), got_b = answer(b.exists(k)); break;
        case 7: {
          Key lo = key();
          Key hi = key();
          if (hi < lo) std::swap(lo, hi);
          const auto limit = static_cast<uint32_t>(1 + pick(12));
          // The other backend reads forwards only: RocksDB's reverse reads
          // must be its whole forward read reversed, cut at the limit.
          auto whole = a.scan({lo, hi}, 100000);
          ASSERT_TRUE(whole);
          std::vector<KeyVal> back(whole->rbegin(), whole->rend());
          if (back.size() > limit) back.resize(limit);
          std::vector<Key> back_keys;
          for (const auto& kv : back) back_keys.push_back(kv.first);
          if (pick(2) == 0) {
            got_a = answer(a.scan({lo, hi}, limit));
            got_b = answer(b.scan({lo, hi}, limit));
            EXPECT_EQ(answer(a.keysr({lo, hi}, limit)), ::testing::PrintToString(back_keys)) << "step " << op;
          } else {
            got_a = answer(a.keys({lo, hi}, limit));
            got_b = answer(b.keys({lo, hi}, limit));
            EXPECT_EQ(answer(a.scanr({lo, hi}, limit)), ::testing::PrintToString(back)) << "step " << op;
          }
          break;
        }
        case 8:
          a.new_save_point();
          b.new_save_point();
          ++open;
          break;
        case 9:
          a.release_last_save_point();
          b.release_last_save_point();
          open = std::max(0, open - 1);
          break;
        default:
          // With none open, both refuse (each backend in its own words).
          got_a = answer(a.rollback_to_save_point()).substr(0, 5);
          got_b = answer(b.rollback_to_save_point()).substr(0, 5);
          open = std::max(0, open - 1);
          break;
      }
      ASSERT_EQ(got_a, got_b) << "step " << op;
    }
    ASSERT_EQ(answer(a.scan({"/"_k, "/z"_k}, 1000)), answer(b.scan({"/"_k, "/z"_k}, 1000)));
    if (round % 4 == 1) {
      // Another writer commits first: on a key either may share, or not.
      const Key other = pick(2) == 0 ? key() : "/elsewhere"_k;
      for (Harness* h : {&own_store, &reference_store}) {
        auto w = h->begin(true);
        ASSERT_TRUE(w.set(other, text("other")));
        ASSERT_TRUE(w.commit());
      }
    }
    if (round % 7 == 3) {
      ASSERT_EQ(answer(a.cancel()), answer(b.cancel()));
    } else {
      ASSERT_EQ(answer(a.commit()), answer(b.commit()));
    }
  }
  auto ra = own_store.begin(false);
  auto rb = reference_store.begin(false);
  EXPECT_EQ(answer(ra.scan({Key(), Key(1, 0xFF)}, 100000)), answer(rb.scan({Key(), Key(1, 0xFF)}, 100000)));
  ASSERT_TRUE(ra.cancel());
  ASSERT_TRUE(rb.cancel());
}

}  // namespace
}  // namespace qlr::engine::kvs::test
