// One behaviour suite run against both backends on real files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "engine/kvs/change_feed_writer.h"
#include "engine/kvs/scanner.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "error_code.h"
#include "harness.h"

namespace qlr::engine::kvs::test {
namespace {

// Runs each test once per store given at the end of the file. The test framework makes a new
// fixture for every test, and with it a new Harness; tests rely on this when they expect keys such
// as /a to be absent at the start. Where the two stores are meant to differ, tests branch on
// rocks().
class BackendSuite : public ::testing::TestWithParam<Store> {
 protected:
  Harness h{GetParam()};
  bool rocks() const { return GetParam() == Store::Rocksdb; }
};

// Stores each key as its own value, so pair reads can be checked against the key list alone. A
// failed ASSERT returns from this helper only, and the calling test goes on.
void commit_pairs(Harness& h, const std::vector<Key>& keys) {
  auto tx = h.begin(true);
  for (const auto& k : keys) ASSERT_TRUE(tx.set(k, k));
  ASSERT_TRUE(tx.commit());
}

// Follows the continuation range of each page until none is returned. The range is moved into the
// call and pending is refilled from the page, so it must not be read in between. After an error
// the loop has to break, since EXPECT does not stop it and there is no page to read.
std::vector<Key> page_all_keys(KvTransactor& tx, KeyRange rng, uint32_t batch) {
  std::vector<Key> out;
  std::optional<KeyRange> pending = std::move(rng);
  while (pending) {
    auto page = tx.batch_keys(std::move(*pending), batch);
    EXPECT_TRUE(page);
    if (!page) break;
    out.insert(out.end(), page->result.begin(), page->result.end());
    pending = std::move(page->next);
  }
  return out;
}

TEST_P(BackendSuite, PointWritesAndReads) {
  auto tx = h.begin(true);
  EXPECT_EQ(tx.get("/a"_k).value(), std::nullopt);
  EXPECT_FALSE(tx.exists("/a"_k).value());
  ASSERT_TRUE(tx.set("/a"_k, "1"_k));
  EXPECT_EQ(tx.get("/a"_k).value(), "1"_k);
  EXPECT_TRUE(tx.exists("/a"_k).value());
  // put refuses a key that exists and leaves the old value in place, whereas set and replace
  // overwrite it.
  EXPECT_EQ(code_of(tx.put("/a"_k, "2"_k)), ErrorCode::TxKeyAlreadyExists);
  EXPECT_EQ(tx.get("/a"_k).value(), "1"_k);
  ASSERT_TRUE(tx.put("/b"_k, "2"_k));
  ASSERT_TRUE(tx.replace("/b"_k, "3"_k));
  EXPECT_EQ(tx.get("/b"_k).value(), "3"_k);
  ASSERT_TRUE(tx.del("/b"_k));
  // Removing a key that does not exist counts as success, for del and clr alike.
  ASSERT_TRUE(tx.del("/missing"_k));
  ASSERT_TRUE(tx.clr("/missing"_k));
  EXPECT_FALSE(tx.exists("/b"_k).value());
  ASSERT_TRUE(tx.commit());
}

TEST_P(BackendSuite, ConditionalWrites) {
  struct Case {
    const char* name;
    std::optional<Val> stored;
    std::optional<Val> chk;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"absent, expects absent", std::nullopt, std::nullopt, true},
      {"absent, expects value", std::nullopt, "v"_k, false},
      {"present, expects absent", "v"_k, std::nullopt, false},
      {"present, expects same", "v"_k, "v"_k, true},
      {"present, expects other", "v"_k, "w"_k, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = h.begin(true);
    if (c.stored) {
      ASSERT_TRUE(tx.set("/k"_k, *c.stored));
    }
    // The key is seeded inside the same transaction, so the condition is checked against the
    // transaction's own pending write. Cancelling afterwards gives the next case an absent key
    // again.
    auto put = tx.putc("/k"_k, "new"_k, c.chk);
    EXPECT_EQ(put.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(put.error().code(), ErrorCode::TxConditionNotMet);
    }
    // A refused write must leave what was there: in the last case /k still holds v, not new.
    EXPECT_EQ(tx.get("/k"_k).value(), c.ok ? std::optional<Val>("new"_k) : c.stored);
    ASSERT_TRUE(tx.cancel());

    auto tx2 = h.begin(true);
    if (c.stored) {
      ASSERT_TRUE(tx2.set("/k"_k, *c.stored));
    }
    auto del = tx2.delc("/k"_k, c.chk);
    EXPECT_EQ(del.has_value(), c.ok);
    // The key remains only if it was stored and the delete was refused. Expecting absence of an
    // absent key succeeds and still leaves nothing.
    EXPECT_EQ(tx2.exists("/k"_k).value(), c.stored.has_value() && !c.ok);
    ASSERT_TRUE(tx2.cancel());
  }
}

TEST_P(BackendSuite, FinishedAndReadOnlyTransactions) {
  auto ro = h.begin(false);
  EXPECT_EQ(code_of(ro.set("/a"_k, "1"_k)), ErrorCode::TxReadonly);
  EXPECT_EQ(code_of(ro.del("/a"_k)), ErrorCode::TxReadonly);
  EXPECT_EQ(code_of(ro.delp("/a"_k)), ErrorCode::TxReadonly);
  // A reader cannot commit, and the refusal does not finish it; cancel is what ends a read-only
  // transaction.
  EXPECT_EQ(code_of(ro.commit()), ErrorCode::TxReadonly);
  EXPECT_TRUE(ro.get("/a"_k));  // still open after the refused commit
  EXPECT_TRUE(ro.cancel());
  EXPECT_EQ(code_of(ro.cancel()), ErrorCode::TxFinished);
  // The same call gave TxReadonly while the transaction was open, so the finished state has to be
  // tested before the read-only one.
  EXPECT_EQ(code_of(ro.delp("/a"_k)), ErrorCode::TxFinished);

  auto tx = h.begin(true);
  // A writer with no writes may commit, and is finished by that like any other.
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(code_of(tx.commit()), ErrorCode::TxFinished);
  EXPECT_EQ(code_of(tx.cancel()), ErrorCode::TxFinished);
  EXPECT_EQ(code_of(tx.get("/a"_k)), ErrorCode::TxFinished);
  EXPECT_EQ(code_of(tx.set("/a"_k, "1"_k)), ErrorCode::TxFinished);
  EXPECT_EQ(code_of(tx.keys({"/"_k, "/z"_k}, 10)), ErrorCode::TxFinished);
  EXPECT_EQ(code_of(tx.count({"/"_k, "/z"_k})), ErrorCode::TxFinished);
  EXPECT_EQ(code_of(tx.getr({"/"_k, "/z"_k})), ErrorCode::TxFinished);
}

TEST_P(BackendSuite, CommitCancelAndReopen) {
  {
    // The enclosing braces end both transactions before reopen, so no transaction on the old store
    // is still alive when it closes.
    auto tx = h.begin(true);
    ASSERT_TRUE(tx.set("/kept"_k, "1"_k));
    ASSERT_TRUE(tx.commit());
    auto dropped = h.begin(true);
    ASSERT_TRUE(dropped.set("/dropped"_k, "1"_k));
    ASSERT_TRUE(dropped.cancel());
  }
  h.reopen();
  auto tx = h.begin(false);
  EXPECT_EQ(tx.get("/kept"_k).value(), "1"_k);
  EXPECT_EQ(tx.get("/dropped"_k).value(), std::nullopt);
  ASSERT_TRUE(tx.cancel());
}

TEST_P(BackendSuite, ConcurrentWritersConflict) {
  auto a = h.begin(true);
  auto b = h.begin(true);
  // Both sets succeed although they touch one key; the conflict shows up at commit, where the
  // first to commit wins.
  ASSERT_TRUE(a.set("/k"_k, "a"_k));
  ASSERT_TRUE(b.set("/k"_k, "b"_k));
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(code_of(b.commit()), ErrorCode::TxRetryable);
  // A refused commit also finishes the transaction, so there is nothing left to cancel and a retry
  // needs a new one.
  EXPECT_EQ(code_of(b.cancel()), ErrorCode::TxFinished);
  auto r = h.begin(false);
  EXPECT_EQ(r.get("/k"_k).value(), "a"_k);
  ASSERT_TRUE(r.cancel());
}

// Savepoints nest: the inner one rolls back alone, a released one goes
// with its enclosing savepoint, and the change-feed entries and id
// generators gathered under a savepoint go with it.
TEST_P(BackendSuite, SavepointsNestAndRollBackEverythingGathered) {
  auto tx = h.begin(true);
  ASSERT_TRUE(tx.set("/a"_k, "0"_k));
  // Drawn before any savepoint is open, so this id stays used whatever is rolled back later.
  const uint32_t first = tx.next_table_id(1, 1).value();
  tx.new_save_point();
  ASSERT_TRUE(tx.set("/a"_k, "1"_k));
  ASSERT_TRUE(tx.set("/b"_k, "1"_k));
  tx.record_document_change("n", "d", "t", sql::Thing{"t", sql::Id(int64_t(1))}, DocumentValue(),
                            DocumentValue(std::make_shared<const sql::Value>(int64_t(1))), false);
  EXPECT_EQ(tx.next_table_id(1, 1).value(), first + 1);
  // Second level: it covers just /c, so rolling it back must leave /b from the outer savepoint
  // visible.
  tx.new_save_point();
  ASSERT_TRUE(tx.set("/c"_k, "2"_k));
  ASSERT_TRUE(tx.rollback_to_save_point());
  EXPECT_EQ(tx.get("/c"_k).value(), std::nullopt);
  EXPECT_EQ(tx.get("/b"_k).value(), "1"_k);
  tx.new_save_point();
  ASSERT_TRUE(tx.set("/d"_k, "3"_k));
  // Releasing keeps /d readable but hands it to the outer savepoint, so the rollback that follows
  // removes /d together with /b.
  tx.release_last_save_point();
  EXPECT_EQ(tx.get("/d"_k).value(), "3"_k);
  ASSERT_TRUE(tx.rollback_to_save_point());
  EXPECT_EQ(tx.get("/a"_k).value(), "0"_k);
  for (const char* k : {"/b", "/d"}) EXPECT_EQ(tx.get(Key(k, k + 2)).value(), std::nullopt) << k;
  EXPECT_TRUE(tx.change_feed().empty());
  // The id first + 1 was handed out under the rolled-back savepoint, so it is free again and must
  // come out a second time.
  EXPECT_EQ(tx.next_table_id(1, 1).value(), first + 1);
  // Each rollback uses up its savepoint. The inner one was rolled back, the next released and the
  // outer rolled back, so a further rollback has nothing to return to.
  EXPECT_FALSE(tx.rollback_to_save_point()) << "no savepoint is open";
  ASSERT_TRUE(tx.commit());
  auto after = h.begin(false);
  EXPECT_EQ(after.get("/a"_k).value(), "0"_k);
  EXPECT_EQ(after.get("/b"_k).value(), std::nullopt);
}

// A value lent in place is the value get copies, from the store, from the
// transaction's own writes and deletions, after a rolled-back savepoint and
// at a version; absent keys and refusals (a version RocksDB cannot read, a
// finished transaction) alike.
TEST_P(BackendSuite, LentValuesAreWhatGetReads) {
  {
    auto tx = h.begin(true);
    for (int i = 0; i < 30; ++i) {
      const std::string k = "/k" + std::to_string(i);
      // The lengths i * 53 % 900 run from 0 for /k0 up to 848 for /k16, so an empty value and
      // quite large ones are both lent.
      ASSERT_TRUE(tx.set(Key(k.begin(), k.end()), Val(static_cast<size_t>(i * 53 % 900), static_cast<uint8_t>(i))));
    }
    ASSERT_TRUE(tx.commit());
  }
  std::vector<Key> keys;
  for (int i = 0; i < 30; ++i) {
    const std::string k = "/k" + std::to_string(i);
    keys.emplace_back(k.begin(), k.end());
  }
  for (const char* k : {"/absent", "/mine", "/undone"}) keys.emplace_back(k, k + std::strlen(k));
  // Turns a read into one comparable string. The leading = keeps an empty value, which becomes
  // "=", apart from an absent one, which becomes "none".
  auto text = [](const EngineResult<std::optional<Val>>& r) {
    if (!r) return "error " + r.error().message();
    return *r ? "=" + std::string(r->value().begin(), r->value().end()) : std::string("none");
  };
  auto compare = [&](KvTransactor& tx, Version version) {
    for (const Key& k : keys) {
      std::string lent = "none";
      // The bytes are copied inside the callback because they are only lent to it. If the callback
      // does not run, lent stays "none", and the returned flag must then be false; a disagreement
      // gets a text that no result of get can match.
      auto r = tx.get_view(k, [&](std::span<const uint8_t> v) { lent = "=" + std::string(v.begin(), v.end()); },
                           version);
      const std::string got = r ? (*r == (lent != "none") ? lent : "found flag disagrees") : "error " + r.error().message();
      EXPECT_EQ(got, text(tx.get(k, version))) << std::string(k.begin(), k.end());
    }
  };
  auto ro = h.begin(false);
  compare(ro, std::nullopt);
  // Neither store of this suite keeps versions, so both calls must fail here, and with the same
  // message.
  compare(ro, 5);
  auto w = h.begin(true);
  ASSERT_TRUE(w.set("/mine"_k, "pending"_k));
  ASSERT_TRUE(w.del("/k3"_k));
  w.new_save_point();
  ASSERT_TRUE(w.set("/undone"_k, "x"_k));
  // After the rollback /undone must be absent and /k4 must show its stored value again, while the
  // earlier write of /mine and the deletion of /k3 still hold.
  ASSERT_TRUE(w.set("/k4"_k, "replaced"_k));
  ASSERT_TRUE(w.rollback_to_save_point());
  compare(w, std::nullopt);
  ASSERT_TRUE(w.cancel());
  // The cancelled writer is compared once more: both ways of reading must refuse a finished
  // transaction alike.
  compare(w, std::nullopt);
}

TEST_P(BackendSuite, RangeReadsBothDirections) {
  commit_pairs(h, {"/a"_k, "/b"_k, "/c"_k, "/d"_k});
  auto tx = h.begin(false);
  // The start of a range is included and its end is not, so /b to /d gives /b and /c.
  EXPECT_EQ(tx.keys({"/b"_k, "/d"_k}, 10).value(), (std::vector<Key>{"/b"_k, "/c"_k}));
  EXPECT_EQ(tx.keys({"/a"_k, "/z"_k}, 2).value(), (std::vector<Key>{"/a"_k, "/b"_k}));
  EXPECT_TRUE(tx.keys({"/a"_k, "/z"_k}, 0).value().empty());
  auto pairs = tx.scan({"/c"_k, "/z"_k}, 10).value();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], KeyVal("/d"_k, "/d"_k));
  // An inverted range is empty on both backends, reverse reads included.
  EXPECT_TRUE(tx.keys({"/z"_k, "/a"_k}, 10).value().empty());
  EXPECT_TRUE(tx.scanr({"/z"_k, "/a"_k}, 10).value().empty());
  if (rocks()) {
    // Reverse reads begin at the end of the range: /d is excluded, so /c comes first and the limit
    // of 2 stops at /b.
    EXPECT_EQ(tx.keysr({"/a"_k, "/d"_k}, 2).value(), (std::vector<Key>{"/c"_k, "/b"_k}));
    EXPECT_EQ(tx.scanr({"/a"_k, "/z"_k}, 10).value().front(), KeyVal("/d"_k, "/d"_k));
  } else {
    EXPECT_EQ(code_of(tx.keysr({"/a"_k, "/d"_k}, 2)), ErrorCode::UnsupportedReversedScans);
    // Equal ends and a limit of 0 could only give an empty answer, yet the refusal comes first.
    // The inverted range above differs: it is answered as empty before the direction matters.
    EXPECT_EQ(code_of(tx.scanr({"/a"_k, "/a"_k}, 0)), ErrorCode::UnsupportedReversedScans);
  }
  ASSERT_TRUE(tx.cancel());
}

// The empty key is the least key: a range starting there reads from the
// beginning (the RocksDB wrapper once handed the library a null slice).
TEST_P(BackendSuite, RangesFromTheEmptyKey) {
  commit_pairs(h, {"/a"_k, "/b"_k});
  auto tx = h.begin(false);
  auto keys = tx.keys({Key{}, "/z"_k}, 10);
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(*keys, (std::vector<Key>{"/a"_k, "/b"_k}));
  auto pairs = tx.scan({Key{}, "/b"_k}, 10);
  ASSERT_TRUE(pairs) << pairs.error().message();
  // /b is the excluded end, so /a alone is left.
  EXPECT_EQ(pairs->size(), 1u);
  ASSERT_TRUE(tx.cancel());
}

// Every key comes with two keys extending it, so a page can end on a key
// whose extensions follow it: continuing from an incremented last key
// would skip them.
std::vector<Key> extending_keys(int groups) {
  std::vector<Key> keys;
  for (int i = 0; i < groups; ++i) {
    char buf[8];
    // Four digits with leading zeros keep the groups in numeric order as bytes. The text has 6
    // characters for groups up to 9999, which fits the buffer with its terminator.
    std::snprintf(buf, sizeof buf, "/k%04d", i);
    Key base(buf, buf + 6);
    keys.push_back(base);
    keys.push_back(base);
    keys.back().push_back(0x00);
    // Copies the key that already ends in one zero, so the group becomes base, base 00, base 00
    // 00, in ascending order. Callers compare read results with this vector directly and depend on
    // that order.
    keys.push_back(keys.back());
    keys.back().push_back(0x00);
  }
  return keys;
}

TEST_P(BackendSuite, PagingSeesKeysThatExtendThePageEnd) {
  const auto keys = extending_keys(400);  // 1200 keys: pages of 500 end inside groups
  commit_pairs(h, keys);
  auto tx = h.begin(true);
  const KeyRange all{"/k"_k, "/l"_k};
  // A page of 2 ends on base 00, and the next must start with base 00 00. For pages of 500, 166
  // groups make 498 keys, so the first page ends on the second key of the next group.
  EXPECT_EQ(page_all_keys(tx, all, 2), keys);
  EXPECT_EQ(page_all_keys(tx, all, 500), keys);
  EXPECT_EQ(tx.count(all).value(), keys.size());
  auto pairs = tx.getr(all).value();
  ASSERT_EQ(pairs.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(pairs[i].first, keys[i]);
  // The deletions are still uncommitted when count runs, so the 0 shows that counting sees the
  // transaction's own removals.
  ASSERT_TRUE(tx.delr(all));
  EXPECT_EQ(tx.count(all).value(), 0u);
  ASSERT_TRUE(tx.commit());
}

TEST_P(BackendSuite, PageBoundaries) {
  commit_pairs(h, {"/a"_k, "/b"_k});
  auto tx = h.begin(false);
  auto zero = tx.batch_keys({"/a"_k, "/z"_k}, 0).value();
  EXPECT_TRUE(zero.result.empty());
  // A page size of 0 returns no continuation; with one, a loop such as page_all_keys would ask for
  // empty pages forever.
  EXPECT_FALSE(zero.next);
  auto full = tx.batch_keys({"/a"_k, "/z"_k}, 2).value();
  ASSERT_TRUE(full.next);  // exactly full: one more (empty) page
  // The next page starts at /b followed by a zero byte, the smallest key above /b, so no key that
  // extends /b can be lost.
  EXPECT_EQ(*full.next, KeyRange("/b\0"_k, "/z"_k));
  auto rest = tx.batch_keys(*full.next, 2).value();
  EXPECT_TRUE(rest.result.empty());
  EXPECT_FALSE(rest.next);
  // Two keys for a page of 3 prove that the range is exhausted, so no further page is offered.
  EXPECT_FALSE(tx.batch_keys({"/a"_k, "/z"_k}, 3).value().next);
  EXPECT_EQ(tx.count({"/x"_k, "/z"_k}).value(), 0u);
  ASSERT_TRUE(tx.cancel());
}

TEST_P(BackendSuite, PrefixRemovals) {
  const std::vector<Key> inside = {"/a"_k, "/a\0"_k, "/a\xfe\x05"_k};
  // The removal covers keys from the prefix up to, but not including, the prefix followed by FF.
  // So /a FE 05 goes, while /a FF and what extends it stay, as does the shorter key /.
  const std::vector<Key> outside = {"/a\xff"_k, "/a\xff\0"_k, "/b"_k, "/"_k};
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clrp" : "delp");
    auto all = inside;
    all.insert(all.end(), outside.begin(), outside.end());
    // Written anew in both passes, because the delp pass has removed and committed the inside keys
    // before clrp gets its turn.
    commit_pairs(h, all);
    auto tx = h.begin(true);
    ASSERT_TRUE(clear ? tx.clrp("/a"_k) : tx.delp("/a"_k));
    for (const auto& k : inside) EXPECT_FALSE(tx.exists(k).value());
    for (const auto& k : outside) EXPECT_TRUE(tx.exists(k).value());
    ASSERT_TRUE(tx.commit());
  }
}

// A store that keeps no versions (RocksDB, VeldrinKV opened without them)
// refuses every read or write at a version; a versioned VeldrinKV store
// answers it.
TEST_P(BackendSuite, VersionsWhereTheBackendHasThem) {
  auto tx = h.begin(true);
  EXPECT_EQ(code_of(tx.get("/a"_k, 5)), ErrorCode::UnsupportedVersionedQueries);
  EXPECT_EQ(code_of(tx.exists("/a"_k, 5)), ErrorCode::UnsupportedVersionedQueries);
  EXPECT_EQ(code_of(tx.set("/a"_k, "1"_k, 5)), ErrorCode::UnsupportedVersionedQueries);
  EXPECT_EQ(code_of(tx.put("/a"_k, "1"_k, 5)), ErrorCode::UnsupportedVersionedQueries);
  EXPECT_EQ(code_of(tx.batch_keys({"/a"_k, "/b"_k}, 10, 5)), ErrorCode::UnsupportedVersionedQueries);
  EXPECT_EQ(code_of(tx.batch_keys_vals({"/a"_k, "/b"_k}, 10, 5)), ErrorCode::UnsupportedVersionedQueries);
  // The listing of versions is checked on an open transaction for RocksDB alone; on a finished
  // one, at the end, both stores must answer TxFinished.
  if (rocks()) {
    EXPECT_EQ(code_of(tx.batch_keys_vals_versions({"/a"_k, "/b"_k}, 10)), ErrorCode::UnsupportedVersionedQueries);
  }
  // The refusals above must not finish the transaction: an ordinary read still works.
  EXPECT_TRUE(tx.get("/a"_k));
  if (!rocks()) {
    Harness versioned{Store::VeldrinkvVersioned};
    auto vtx = versioned.begin(true);
    EXPECT_TRUE(vtx.set("/a"_k, "1"_k, 5));
    EXPECT_TRUE(vtx.get("/a"_k, 5));
    ASSERT_TRUE(vtx.cancel());
  }
  ASSERT_TRUE(tx.cancel());
  EXPECT_EQ(code_of(tx.batch_keys_vals_versions({"/a"_k, "/b"_k}, 10)), ErrorCode::TxFinished);
}

TEST_P(BackendSuite, VersionstampsAndTimestampScan) {
  {
    auto tx = h.begin(true);
    auto first = tx.get_timestamp("/vs"_k).value();
    // An absent key counts as 0, so the first stamp is 1: eight bytes with the highest first, then
    // two zero bytes. The next call reads back its own write and gives 2.
    EXPECT_EQ(first.to_val(), Val({0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(tx.get_timestamp("/vs"_k).value().counter(), 2u);
    // Three bytes cannot be a stamp of ten, so the stored value is reported as corrupted instead
    // of being counted on from.
    ASSERT_TRUE(tx.set("/bad"_k, "123"_k));
    EXPECT_EQ(code_of(tx.get_timestamp("/bad"_k)), ErrorCode::CorruptedVersionstampInKey);
    // All eight counter bytes are FF, so one more would wrap to 0 and stamps would run backwards;
    // the call must fail.
    Val max(10, 0xFF);
    max[8] = max[9] = 0;
    ASSERT_TRUE(tx.set("/max"_k, max));
    EXPECT_EQ(code_of(tx.get_timestamp("/max"_k)), ErrorCode::Tx);
    EXPECT_EQ(tx.get("/max"_k).value()->size(), 10u);  // nothing written

    // Timestamp records 10, 20 and 30 of n/d, each holding the stamp of its number.
    for (uint64_t ts : {10, 20, 30}) {
      Key k = "/*n\0*d\0!ts"_k;
      // Appends the number as eight bytes, highest first, which makes key order equal numeric
      // order: 20 ends in 14 hex and sorts between 10 and 30.
      for (int s = 56; s >= 0; s -= 8) k.push_back(static_cast<uint8_t>(ts >> s));
      ASSERT_TRUE(tx.set(k, Versionstamp::from_u64(ts).to_val()));
    }
    ASSERT_TRUE(tx.commit());
  }
  auto tx = h.begin(false);
  struct Case {
    uint64_t ts;
    std::optional<uint64_t> stamp;
  };
  // The scan gives the newest record at or before the asked time: 9 is before the first, 29 falls
  // back to 20 and 30 matches exactly. UINT64_MAX tries the upper edge, where adding one to form a
  // range end would wrap to 0.
  for (auto c : {Case{9, std::nullopt}, Case{10, 10}, Case{29, 20}, Case{30, 30}, Case{UINT64_MAX, 30}}) {
    SCOPED_TRACE(c.ts);
    auto found = tx.db_timestamp_scan("n", "d", c.ts).value();
    ASSERT_EQ(found.has_value(), c.stamp.has_value());
    if (found) {
      EXPECT_EQ(found->counter(), *c.stamp);
    }
  }
  ASSERT_TRUE(tx.cancel());
}

TEST_P(BackendSuite, ScannerStreamsAcrossPages) {
  const auto keys = extending_keys(5);  // 15 keys
  commit_pairs(h, keys);
  auto tx = h.begin(false);
  // An item is an optional around a result: an empty optional ends the scan, a failed result is an
  // error within it. The loop stops at an error so that the result is not read.
  auto drain = [](auto& s) {
    std::vector<Key> out;
    while (auto item = s.next()) {
      EXPECT_TRUE(*item);
      if (!*item) break;
      // Lets one lambda drain both scanners, keeping just the key of a pair.
      if constexpr (std::is_same_v<std::decay_t<decltype(**item)>, KeyVal>) {
        out.push_back((*item)->first);
      } else {
        out.push_back(**item);
      }
    }
    return out;
  };
  KeyScanner all(tx, 2, {"/k"_k, "/l"_k}, std::nullopt, std::nullopt, ScanDirection::Forward);
  EXPECT_EQ(drain(all), keys);
  // The limit of 6 falls inside the second page of 4, so the scanner has to cut that page short.
  PairScanner limited(tx, 4, {"/k"_k, "/l"_k}, std::nullopt, 6, ScanDirection::Forward);
  EXPECT_EQ(drain(limited), std::vector<Key>(keys.begin(), keys.begin() + 6));
  PairScanner none(tx, 4, {"/x"_k, "/y"_k}, std::nullopt, std::nullopt, ScanDirection::Forward);
  EXPECT_TRUE(drain(none).empty());
  KeyScanner back(tx, 2, {"/k"_k, "/l"_k}, std::nullopt, std::nullopt, ScanDirection::Backward);
  if (rocks()) {
    EXPECT_EQ(drain(back), std::vector<Key>(keys.rbegin(), keys.rend()));
  } else {
    auto first = back.next();
    ASSERT_TRUE(first);
    // The refused direction arrives as an item that holds an error, so a caller cannot mistake it
    // for an empty range.
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error().code(), ErrorCode::UnsupportedReversedScans);
  }
  ASSERT_TRUE(tx.cancel());
}

// Read in place, the pair scanner yields exactly what next() yields: same
// pairs, same order, values of every length (empty included) intact, across
// page ends inside groups of extending keys, with limits and both ways.
TEST_P(BackendSuite, ScannerReadInPlaceMatchesNext) {
  const auto keys = extending_keys(7);  // 21 keys
  {
    auto tx = h.begin(true);
    // The lengths cycle through 0, 3, 6, 9 and 12 bytes and the fill byte is the index, so a value
    // given with the wrong key is noticed.
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(tx.set(keys[i], Val(i % 5 * 3, static_cast<uint8_t>(i))));
    ASSERT_TRUE(tx.commit());
  }
  struct Case {
    uint32_t batch;
    std::optional<uint64_t> limit;
    KeyRange range;
    ScanDirection dir;
  };
  // The batch of 3 divides the 21 keys into seven full pages. The range from keys[4] to keys[11]
  // starts on the second key of one group and ends before the third key of another, so both ends
  // cut through groups.
  const std::vector<Case> cases = {
      {1, std::nullopt, {"/k"_k, "/l"_k}, ScanDirection::Forward},
      {2, std::nullopt, {"/k"_k, "/l"_k}, ScanDirection::Forward},
      {3, std::nullopt, {"/k"_k, "/l"_k}, ScanDirection::Forward},  // pages end exactly at the range end
      {500, std::nullopt, {"/k"_k, "/l"_k}, ScanDirection::Forward},
      {4, 6, {"/k"_k, "/l"_k}, ScanDirection::Forward},
      {4, 0, {"/k"_k, "/l"_k}, ScanDirection::Forward},
      {2, std::nullopt, {keys[4], keys[11]}, ScanDirection::Forward},
      {2, std::nullopt, {"/x"_k, "/y"_k}, ScanDirection::Forward},
      {2, std::nullopt, {"/l"_k, "/k"_k}, ScanDirection::Forward},
      {2, std::nullopt, {"/k"_k, "/l"_k}, ScanDirection::Backward},
      {4, 5, {"/k"_k, "/l"_k}, ScanDirection::Backward},
  };
  auto tx = h.begin(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "batch " << c.batch << " limit " << c.limit.value_or(99) << " dir "
                                    << static_cast<int>(c.dir));
    // The results of next() serve as the model, including the error that a store without reverse
    // reads gives for the backward cases.
    PairScanner plain(tx, c.batch, c.range, std::nullopt, c.limit, c.dir);
    std::vector<KeyVal> want;
    std::optional<ErrorCode> want_error;
    while (auto item = plain.next()) {
      if (!*item) {
        want_error = item->error().code();
        break;
      }
      want.push_back(std::move(**item));
    }
    // Every other pair is taken, the rest only looked at.
    PairScanner in_place(tx, c.batch, c.range, std::nullopt, c.limit, c.dir);
    std::vector<KeyVal> got;
    std::optional<ErrorCode> got_error;
    while (auto item = in_place.next_ref()) {
      if (!*item) {
        got_error = item->error().code();
        break;
      }
      // The pair is copied out of the lent views before take() hands it over, so the comparison
      // does not depend on the views afterwards.
      KeyVal seen{Key((*item)->key.begin(), (*item)->key.end()), Val((*item)->val.begin(), (*item)->val.end())};
      // The size is odd for the second, fourth and later even pairs, which are taken; leaving the
      // others must not disturb the pairs that follow.
      if (got.size() % 2 == 1) EXPECT_EQ(in_place.take(), seen);
      got.push_back(std::move(seen));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(got_error, want_error);
    // Both scanners failing alike would satisfy the checks above, so forward scans are required to
    // have no error.
    if (c.dir == ScanDirection::Forward) EXPECT_FALSE(want_error);
  }
  ASSERT_TRUE(tx.cancel());
}

// Keys of the shapes the engine writes (records, graph edges and index
// entries of a few tables, keys without a table part, keys that are a
// prefix of others) written, removed and read back in transactions, some
// cancelled, across reopenings: every read, present or absent, and the
// final listing answer as a plain ordered map does.
TEST_P(BackendSuite, KeysOfEveryShapeReadAsAnOrderedMapDoes) {
  std::mt19937 rng(43);
  const std::vector<std::string> tables{"qn_nodes", "qn_text", "qn_journal"};
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto make_key = [&]() {
    // The zero bytes are appended as characters, because a zero inside a plain literal would end
    // the text there.
    std::string base = std::string("/*quorin") + '\0' + "*cognition" + '\0' + "*" + tables[pick(tables.size())] + '\0';
    // Just 300 ids for many operations, so keys come up again and get overwritten, deleted and
    // written once more.
    std::string id = std::to_string(pick(300));
    // Some shapes are prefixes of others: the bare table key begins all keys of its table, and the
    // one ending in !b begins those with !bf and an id. The last shape has no table part and cuts
    // the id short, so /!2 and /!29 may both occur.
    switch (pick(6)) {
      case 0: return Key(base.begin(), base.end());
      case 1: base += "*" + id; break;
      case 2: base += "~" + id + '\0' + "out"; break;
      case 3: base += std::string("+ft") + '\0' + "!bf" + id; break;
      case 4: base += std::string("+ft") + '\0' + "!b"; break;
      default: base = "/!" + id.substr(0, 1 + pick(id.size())); break;
    }
    return Key(base.begin(), base.end());
  };
  // Holds what has been committed. The pending map of a round keeps the last operation on each
  // key, with an empty value for a deletion, and is merged in only if the round commits.
  std::map<Key, Val> model;
  auto check_read = [&](KvTransactor& tx, const Key& k) {
    auto got = tx.get(k);
    ASSERT_TRUE(got);
    auto it = model.find(k);
    if (it == model.end()) {
      EXPECT_FALSE(got->has_value());
    } else {
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ(**got, it->second);
    }
  };
  for (int round = 0; round < 40; ++round) {
    // Happens before rounds 12, 25 and 38, when the transactions of the round before are gone.
    if (round % 13 == 12) h.reopen();
    auto tx = h.begin(true);
    std::map<Key, std::optional<Val>> pending;
    for (int op = 0; op < 60; ++op) {
      Key k = make_key();
      if (pick(4) == 0) {
        ASSERT_TRUE(tx.del(k));
        pending[k] = std::nullopt;
      } else {
        std::string text = std::to_string(round) + ":" + std::to_string(op);
        Val v(text.begin(), text.end());
        ASSERT_TRUE(tx.set(k, v));
        pending[k] = v;
      }
      // The transaction reads its own writes.
      auto seen = tx.get(k);
      ASSERT_TRUE(seen);
      // Compared with the latest operation of this round on k, so a deletion must hide a value
      // committed earlier.
      EXPECT_EQ(*seen, pending[k]);
    }
    // Rounds 3, 8, 13 and so on are cancelled, 8 of the 40.
    const bool keep = round % 5 != 3;
    ASSERT_TRUE(keep ? tx.commit() : tx.cancel());
    if (keep) {
      for (auto& [k, v] : pending) {
        if (v) {
          model[k] = *v;
        } else {
          model.erase(k);
        }
      }
    }
    auto r = h.begin(false);
    for (int probe = 0; probe < 80; ++probe) check_read(r, make_key());
    // After a cancelled round these keys must still read as the model has them, which shows that
    // none of its writes got through.
    for (const auto& [k, v] : pending) check_read(r, k);
    ASSERT_TRUE(r.cancel());
  }
  h.reopen();
  auto r = h.begin(false);
  // All keys made above begin with /, so the single byte FF lies beyond them and the range from
  // the empty key covers the whole store. At most 40 * 60 = 2400 keys can exist, far below the
  // limit.
  Key end(1, 0xFF);
  auto all = r.scan(KeyRange(Key(), end), 100000);
  ASSERT_TRUE(all);
  std::vector<KeyVal> want(model.begin(), model.end());
  EXPECT_EQ(*all, want);
  for (const auto& [k, v] : model) check_read(r, k);
  ASSERT_TRUE(r.cancel());
}

// Writers of many distinct keys never conflict with each other, however
// their keys share the commit's lock buckets; one shared key still makes
// the later commit fail.
TEST_P(BackendSuite, ManyKeyWritersConflictOnlyOnASharedKey) {
  auto key = [](int i) {
    std::string s = "/w" + std::to_string(i);
    return Key(s.begin(), s.end());
  };
  auto a = h.begin(true);
  auto b = h.begin(true);
  // Even numbers go to a and odd ones to b, 1500 keys each, so the two writers are open together
  // but share no key.
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE((i % 2 == 0 ? a : b).set(key(i), "v"_k));
  ASSERT_TRUE(a.commit());
  ASSERT_TRUE(b.commit());
  auto c = h.begin(true);
  auto d = h.begin(true);
  for (int i = 3000; i < 6000; ++i) ASSERT_TRUE((i % 2 == 0 ? c : d).set(key(i), "v"_k));
  // Key 3000 is even and so belongs to c; this is the single key that c and d have in common.
  ASSERT_TRUE(d.set(key(3000), "d"_k));
  ASSERT_TRUE(c.commit());
  EXPECT_EQ(code_of(d.commit()), ErrorCode::TxRetryable);
  auto r = h.begin(false);
  EXPECT_EQ(r.get(key(2999)).value(), "v"_k);
  EXPECT_EQ(r.get(key(3000)).value(), "v"_k);
  // Key 3001 was written by d alone and had no conflict, but the refused commit must drop all of
  // d's writes, not just the shared key.
  EXPECT_FALSE(r.get(key(3001)).value().has_value());
  ASSERT_TRUE(r.cancel());
}

// A writer's range reads, both ways, over stored keys and its own writes
// below, inside and above the range (sets over stored keys, deletions of
// stored keys and of keys never stored), with and without a short limit.
TEST_P(BackendSuite, RangeReadsOfAWriterSeeItsOwnWritesAroundTheRange) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::pair<std::string, std::optional<std::string>>> own;  // none: deleted
    std::string start, end;
    std::vector<std::string> want;  // ascending, with values
  };
  // In the wanted lists s marks a value that was stored before the transaction and a digit one
  // that the transaction wrote itself.
  const std::vector<Case> cases = {
      {"own write above the range", {"/b", "/c"}, {{"/z", "1"}}, "/a", "/m", {"/b=s", "/c=s"}},
      {"own write at the end", {"/b"}, {{"/m", "1"}}, "/a", "/m", {"/b=s"}},
      {"own write below the range", {"/c"}, {{"/a", "1"}}, "/b", "/m", {"/c=s"}},
      {"own writes only", {}, {{"/c", "1"}, {"/z", "2"}, {"/a", "3"}}, "/b", "/m", {"/c=1"}},
      {"own write over a stored key", {"/b", "/c"}, {{"/c", "1"}, {"/y", "2"}}, "/a", "/m", {"/b=s", "/c=1"}},
      {"deleted stored keys", {"/b", "/c", "/d"}, {{"/c", std::nullopt}, {"/x", "9"}}, "/a", "/m", {"/b=s", "/d=s"}},
      {"deletion of a key never stored", {"/b"}, {{"/c", std::nullopt}, {"/z", "9"}}, "/a", "/m", {"/b=s"}},
      {"own and stored keys interleaved", {"/b", "/d", "/f"}, {{"/c", "1"}, {"/e", "2"}, {"/q", "3"}}, "/a", "/m",
       {"/b=s", "/c=1", "/d=s", "/e=2", "/f=s"}},
      {"from the empty key", {"/b"}, {{"/a", "1"}, {"/z", "2"}}, "", "/m", {"/a=1", "/b=s"}},
  };
  auto to_key = [](const std::string& s) { return Key(s.begin(), s.end()); };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case under its own prefix, so that earlier cases stay out of it.
    const std::string p = "/" + std::to_string(round++);
    {
      auto seed = h.begin(true);
      for (const auto& k : c.stored) ASSERT_TRUE(seed.set(to_key(p + k), "s"_k));
      ASSERT_TRUE(seed.commit());
    }
    auto tx = h.begin(true);
    for (const auto& [k, v] : c.own) {
      if (v) {
        ASSERT_TRUE(tx.set(to_key(p + k), to_key(*v)));
      } else {
        ASSERT_TRUE(tx.del(to_key(p + k)));
      }
    }
    // The prefixes run from /0 to /8 and none begins another, so a range stays within its case. An
    // empty start turns into the bare prefix, below all keys of that case.
    const KeyRange range{to_key(p + c.start), to_key(p + c.end)};
    std::vector<KeyVal> want;
    for (const auto& w : c.want) {
      const auto eq = w.find('=');
      want.emplace_back(to_key(p + w.substr(0, eq)), to_key(w.substr(eq + 1)));
    }
    std::vector<KeyVal> backward(want.rbegin(), want.rend());
    std::vector<Key> want_keys;
    for (const auto& [k, v] : want) want_keys.push_back(k);
    std::vector<Key> backward_keys(want_keys.rbegin(), want_keys.rend());
    EXPECT_EQ(tx.scan(range, 100).value(), want);
    EXPECT_EQ(tx.keys(range, 100).value(), want_keys);
    // With a limit of 1 the answer must be the first key of the merged view. A store that applied
    // the limit before merging in the writer's own keys could return another one.
    if (want.size() > 1) EXPECT_EQ(tx.scan(range, 1).value(), std::vector<KeyVal>(want.begin(), want.begin() + 1));
    // The log-structured backend reads forward only.
    if (rocks()) {
      EXPECT_EQ(tx.scanr(range, 100).value(), backward);
      EXPECT_EQ(tx.keysr(range, 100).value(), backward_keys);
      if (want.size() > 1) {
        EXPECT_EQ(tx.scanr(range, 1).value(), std::vector<KeyVal>(backward.begin(), backward.begin() + 1));
      }
    }
    ASSERT_TRUE(tx.cancel());
  }
}

// Two writers begun together, each reading and writing some keys, a third
// commit maybe landing between their begins or commits: which commits fail
// and what the store then holds, against what optimistic commits must give.
// On RocksDB each case also runs with every commit checking its keys.
TEST_P(BackendSuite, WritersBegunTogetherConflictAsTheFullCheckSays) {
  // The between keys are committed after both writers have begun, so they count as a change for
  // both. The expected results follow from one rule: a commit fails if a key it writes was
  // committed by someone else since it began.
  struct Case {
    const char* name;
    std::vector<std::string> first;   // keys the first writer sets
    std::vector<std::string> second;  // keys the second writer sets
    std::vector<std::string> between; // set and committed after both began
    bool second_first;                // the second writer commits first
    bool first_ok;
    bool second_ok;
  };
  // An empty writer has no key to check and succeeds even after other commits. In the case with a
  // commit between on the first's key, that writer is refused while the second, which wrote only
  // /b, goes through.
  const std::vector<Case> cases = {
      {"disjoint keys", {"/a"}, {"/b"}, {}, false, true, true},
      {"one shared key", {"/a", "/s"}, {"/b", "/s"}, {}, false, true, false},
      {"shared key, other order", {"/a", "/s"}, {"/s"}, {}, true, false, true},
      {"a commit between, other keys", {"/a"}, {"/b"}, {"/c"}, false, true, true},
      {"a commit between on the first's key", {"/a"}, {"/b"}, {"/a"}, false, false, true},
      {"a commit between on both keys", {"/a"}, {"/b"}, {"/a", "/b"}, false, false, false},
      {"an empty writer", {}, {"/b"}, {}, false, true, true},
      {"an empty writer after a shared commit", {}, {"/a"}, {"/a"}, false, true, false},
      {"the same keys", {"/a", "/b"}, {"/b", "/a"}, {}, true, false, true},
  };
  auto to_key = [](const std::string& s) { return Key(s.begin(), s.end()); };
  auto run = [&](const Case& c, int round, dbs::Shortcuts shortcuts) {
    // The round number ends each key and value, so cases do not meet in the store, and a stale
    // value from another round would be recognised.
    const std::string tag = std::to_string(round);
    auto value = [&](const char* who) { return to_key(std::string(who) + tag); };
    // Both writers begin before either writes or commits. Starting the second after the first
    // commit would hide the conflict that the cases are about.
    auto first = h.begin(true, shortcuts);
    auto second = h.begin(true, shortcuts);
    for (const auto& k : c.first) ASSERT_TRUE(first.set(to_key(k + tag), value("1")));
    for (const auto& k : c.second) ASSERT_TRUE(second.set(to_key(k + tag), value("2")));
    if (!c.between.empty()) {
      auto other = h.begin(true);
      for (const auto& k : c.between) ASSERT_TRUE(other.set(to_key(k + tag), value("3")));
      ASSERT_TRUE(other.commit());
    }
    bool first_ok = false;
    bool second_ok = false;
    // Records the outcome without judging it; the one thing demanded here is that a refused commit
    // says it may be retried.
    auto finish = [](KvTransactor& tx, bool& ok) {
      auto done = tx.commit();
      ok = done.has_value();
      if (!ok) {
        EXPECT_EQ(code_of(done), ErrorCode::TxRetryable);
      }
    };
    if (c.second_first) {
      finish(second, second_ok);
      finish(first, first_ok);
    } else {
      finish(first, first_ok);
      finish(second, second_ok);
    }
    EXPECT_EQ(first_ok, c.first_ok);
    EXPECT_EQ(second_ok, c.second_ok);
    // The store holds the last successful write of each key.
    std::map<std::string, Key> want;
    // The model is filled in commit order: first the commit between, then the writers as they
    // finished. A later success replaces an earlier value, and a refused writer is skipped.
    for (const auto& k : c.between) want[k] = value("3");
    std::vector<std::pair<const std::vector<std::string>*, const char*>> order{{&c.first, "1"}, {&c.second, "2"}};
    if (c.second_first) std::swap(order[0], order[1]);
    for (auto [keys, who] : order) {
      // The address of the key list tells which writer this entry stands for, also after the swap.
      const bool ok = keys == &c.first ? first_ok : second_ok;
      if (!ok) continue;
      for (const auto& k : *keys) want[k] = value(who);
    }
    auto r = h.begin(false);
    // All four names are read, so keys that nobody managed to write are checked to be absent too.
    for (const char* k : {"/a", "/b", "/c", "/s"}) {
      auto got = r.get(to_key(k + tag));
      ASSERT_TRUE(got);
      auto it = want.find(k);
      EXPECT_EQ(*got, it == want.end() ? std::nullopt : std::optional<Val>(it->second)) << k;
    }
    ASSERT_TRUE(r.cancel());
  };
  int round = 0;
  for (const bool skip : {true, false}) {
    // The second pass, with the shortcut off, is meant for RocksDB; the other store stops after
    // the first.
    if (!rocks() && !skip) break;
    const auto shortcuts = skip ? dbs::Shortcuts::all_on() : dbs::Shortcuts::all_on().without(dbs::Shortcut::SkippedChecks);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (skip ? "" : ", every key checked"));
      // The round counter runs on across both passes, so the second pass works on new keys and not
      // on those the first has left.
      run(c, round++, shortcuts);
    }
  }
}

// Threads adding one to a few shared counters, each add a transaction of
// its own that reads the counter and writes it back, retried when its
// commit is refused: no add is lost and none counted twice, however the
// commits interleave (most find the store unchanged since they began).
TEST_P(BackendSuite, RacingCounterAddsAreNeverLost) {
  constexpr int kThreads = 4;
  constexpr int kAdds = 150;
  constexpr int kCounters = 3;
  auto counter = [](int i) { return Key{'/', 'n', static_cast<uint8_t>('0' + i)}; };
  // A counter that was never written counts as 0, so the first add to it stores 1.
  auto number = [](const std::optional<Val>& v) { return v ? std::stoi(std::string(v->begin(), v->end())) : 0; };
  std::atomic<int> refused{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop changes t while the threads are
    // running; the atomics are shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAdds && !failed; ++i) {
        // Each thread goes round all three counters, 50 adds to each. Threads 0 and 3 follow the
        // same sequence, so they contend for the same counter.
        const Key k = counter((t + i) % kCounters);
        // Each attempt needs a new transaction and a new read: the refused one is finished, and
        // the number it read may be out of date. Writing that number again would lose the other
        // thread's add.
        for (;;) {
          auto tx = h.begin(true);
          auto now = tx.get(k);
          if (!now) {
            failed = true;
            (void)tx.cancel();
            return;
          }
          const std::string next = std::to_string(number(*now) + 1);
          if (!tx.set(k, Val(next.begin(), next.end()))) {
            failed = true;
            (void)tx.cancel();
            return;
          }
          auto done = tx.commit();
          if (done) break;
          // Just a refusal that may be retried leads to another attempt. Other errors set failed,
          // which the remaining threads see before their next add.
          if (code_of(done) != ErrorCode::TxRetryable) {
            failed = true;
            return;
          }
          ++refused;
        }
      }
    });
  }
  // All threads are joined before the first ASSERT can leave the test, because destroying a
  // running thread object would end the program.
  for (auto& th : threads) th.join();
  ASSERT_FALSE(failed);
  auto r = h.begin(false);
  int total = 0;
  for (int i = 0; i < kCounters; ++i) total += number(r.get(counter(i)).value());
  ASSERT_TRUE(r.cancel());
  // 4 threads with 150 adds make 600. A lost add would give less, and one applied again after a
  // refusal would give more.
  EXPECT_EQ(total, kThreads * kAdds) << refused << " commits refused";
}

// Store::VeldrinkvVersioned is left out because the suite expects versioned reads to be refused;
// the one test that needs it opens its own. The names from store_name become part of the test
// names.
INSTANTIATE_TEST_SUITE_P(Backends, BackendSuite, ::testing::Values(Store::Rocksdb, Store::Veldrinkv),
                         [](const auto& info) { return store_name(info.param); });

}  // namespace
}  // namespace qlr::engine::kvs::test
