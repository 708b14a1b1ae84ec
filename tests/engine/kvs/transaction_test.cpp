// The engine transaction handle: its call pattern over the transactor, its
// point and range operations on both backends, cancel and commit with the
// open index-build batches, and callers on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/key/root_keys.h"
#include "engine/kvs/backend_transaction.h"
#include "engine/kvs/rocksdb_transaction.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/veldrinkv_transaction.h"
#include "error_code.h"
#include "harness.h"
#include "platform/trace.h"
#include "support/trace_capture.h"

namespace qlr::engine::kvs::test {
namespace {

namespace trace = platform::trace;

// Five zero-padded digits make byte order equal numeric order, which the paging checks rely on:
// numbered("/r", 12) is "/r00012". Exactly five characters are copied, so i must stay within 0 to
// 99999; 100000 would give the same key as 10000.
Key numbered(const char* prefix, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", i);
  Key k(prefix, prefix + std::strlen(prefix));
  k.insert(k.end(), buf, buf + 5);
  return k;
}

// An in-memory backend that counts calls, can hold each call open for a
// while (to expose overlapping callers) and fails chosen operations.
class ScriptedBackend : public BackendTransaction {
 public:
  // The test holds this state through its own pointer, so it can script failures and read counters
  // while the transactor owns the backend. data, calls and deletes have no lock and rely on the
  // handle letting one caller in at a time. in_flight and overlapped are atomic because they must
  // still count correctly when two callers do meet.
  struct Shared {
    std::map<Key, Val> data;
    std::map<std::string, int> calls;
    std::atomic<int> in_flight{0};
    std::atomic<bool> overlapped{false};
    std::chrono::microseconds hold{0};
    std::optional<EngineError> fail_get;
    std::optional<EngineError> fail_commit;
    int fail_del_at = 0;  // the n-th delete fails (1-based), 0 never
    int deletes = 0;
  };

  // Several backends may be built on one Shared in turn: the data and counters carry over, while
  // done_ starts false for each.
  explicit ScriptedBackend(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  TransactorBackend kind() const override { return TransactorBackend::Veldrinkv; }
  bool closed() const override { return done_; }
  bool writeable() const override { return true; }

  // Cancel only marks the backend finished. Writes went straight into the shared map and are not
  // rolled back, so rollback is tested on the real stores instead.
  EngineResult<void> cancel() override {
    Call c(*this, "cancel");
    if (done_) return fail(EngineError(ErrorCode::TxFinished));
    done_ = true;
    return {};
  }
  EngineResult<void> commit() override {
    Call c(*this, "commit");
    if (done_) return fail(EngineError(ErrorCode::TxFinished));
    // The scripted failure returns before done_ is set, so a failed commit leaves this backend
    // open.
    if (s_->fail_commit) return fail(*s_->fail_commit);
    done_ = true;
    return {};
  }
  // Like the other data operations here, this does not look at done_; only cancel and commit
  // report TxFinished.
  EngineResult<bool> exists(Key key, Version) override {
    Call c(*this, "exists");
    return s_->data.contains(key);
  }
  EngineResult<std::optional<Val>> get(Key key, Version) override {
    Call c(*this, "get");
    if (s_->fail_get) return fail(*s_->fail_get);
    auto it = s_->data.find(key);
    if (it == s_->data.end()) return std::optional<Val>();
    return std::optional<Val>(it->second);
  }
  EngineResult<void> set(Key key, Val val, Version) override {
    Call c(*this, "set");
    s_->data[std::move(key)] = std::move(val);
    return {};
  }
  EngineResult<void> put(Key key, Val val, Version) override {
    Call c(*this, "put");
    // emplace leaves an existing entry in place and reports false, so a refused put keeps the
    // first value.
    if (!s_->data.emplace(std::move(key), std::move(val)).second) return fail(EngineError(ErrorCode::TxKeyAlreadyExists));
    return {};
  }
  // The conditional writes are fixed answers, uncounted and without effect: putc refuses whatever
  // it is given and delc succeeds. Their real behaviour is checked on the datastores.
  EngineResult<void> putc(Key, Val, std::optional<Val>) override { return fail(EngineError(ErrorCode::TxConditionNotMet)); }
  EngineResult<void> del(Key key) override {
    Call c(*this, "del");
    // The counter is raised before the comparison, so it is at least 1 here and a fail_del_at of 0
    // cannot match. The failing call returns before erase, so its key stays stored.
    if (++s_->deletes == s_->fail_del_at) return fail(EngineError::make(ErrorCode::Tx, "disk unplugged"));
    s_->data.erase(key);
    return {};
  }
  EngineResult<void> delc(Key, std::optional<Val>) override { return {}; }
  // Reads the half-open range in key order and ignores the version. An inverted range ends at the
  // first test of the loop condition.
  EngineResult<std::vector<Key>> keys(KeyRange rng, uint32_t limit, Version) override {
    Call c(*this, "keys");
    std::vector<Key> out;
    for (auto it = s_->data.lower_bound(rng.first); it != s_->data.end() && it->first < rng.second; ++it) {
      // Testing the limit before the push makes a limit of 0 return no keys.
      if (out.size() == limit) break;
      out.push_back(it->first);
    }
    return out;
  }
  EngineResult<std::vector<KeyVal>> scan(KeyRange, uint32_t, Version) override { return std::vector<KeyVal>(); }

 private:
  // Records the call and detects a second caller inside the backend.
  struct Call {
    Call(ScriptedBackend& b, const char* name) : s(*b.s_) {
      // fetch_add returns the count before this call, so anything but 0 means another call has not
      // left yet.
      if (s.in_flight.fetch_add(1) != 0) s.overlapped = true;
      ++s.calls[name];
      // Sleeping with in_flight still raised widens the window in which a second caller would be
      // noticed.
      if (s.hold.count() > 0) std::this_thread::sleep_for(s.hold);
    }
    // Runs on each way out of an operation, early error returns included. The operations therefore
    // keep the Call in a named local; a temporary would end before the work began.
    ~Call() { s.in_flight.fetch_sub(1); }
    Shared& s;
  };

  std::shared_ptr<Shared> s_;
  bool done_ = false;
};

// Makes a writeable handle, the second flag being the write flag, over a new backend on the
// caller's state.
std::shared_ptr<KvTransaction> scripted(const std::shared_ptr<ScriptedBackend::Shared>& s) {
  return std::make_shared<KvTransaction>(true, true, KvTransactor(std::make_unique<ScriptedBackend>(s)));
}

TEST(TransactionCallPattern, OneTransactorCallWithItsResultUnchanged) {
  auto s = std::make_shared<ScriptedBackend::Shared>();
  auto tx = scripted(s);
  ASSERT_TRUE(tx->set("/a"_k, "1"_k));
  EXPECT_EQ(tx->get("/a"_k).value(), "1"_k);
  EXPECT_EQ(s->calls["get"], 1);
  EXPECT_EQ(s->calls["set"], 1);

  // make is given only the tail of the text; message() puts the wording of the Tx code in front.
  // The scripted error stays set, so a repeated attempt would show up as a higher get count.
  s->fail_get = EngineError::make(ErrorCode::Tx, "Transaction inner is None");
  auto r = tx->get("/a"_k);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Tx);
  EXPECT_EQ(r.error().message(), "There was a problem with a datastore transaction: Transaction inner is None");
  EXPECT_EQ(s->calls["get"], 2);  // not retried
}

TEST(TransactionCallPattern, SpansOnlyWhenTracingAndSameResults) {
  auto s = std::make_shared<ScriptedBackend::Shared>();
  auto tx = scripted(s);
  ASSERT_TRUE(tx->set("/a"_k, "1"_k));
  // Read with no capture active, this is the reference value for the traced read below.
  std::optional<Val> quiet = tx->get("/a"_k).value();
  std::vector<std::string> lines;
  {
    qlr::test::TraceCapture cap("veldrindb::core::kvs::tx=trace");
    EXPECT_EQ(tx->get("/a"_k).value(), quiet);
    EXPECT_EQ(code_of(tx->put("/a"_k, "2"_k)), ErrorCode::TxKeyAlreadyExists);
    lines = cap.lines();
  }
  // Two calls with an enter and an exit line each give four lines; the refused put has its span as
  // well.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("veldrindb::core::kvs::tx: get: enter"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("veldrindb::core::kvs::tx: get: exit"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("veldrindb::core::kvs::tx: put: enter"), std::string::npos) << lines[2];
  {
    // With the filter on the transactor's target, the handle's own spans must stay out of the
    // capture although the same call passes through both.
    qlr::test::TraceCapture cap("veldrindb::core::kvs::tr=trace");
    ASSERT_TRUE(tx->get("/a"_k));
    for (const auto& l : cap.lines()) EXPECT_EQ(l.find("kvs::tx"), std::string::npos) << l;
  }
}

// The handle accepts typed keys whose encode returns either a plain Key or a result that may hold
// an error. An encoding error has to become an engine error with code Encode before the backend is
// called.
TEST(TransactionCallPattern, TypedKeysThatFailToEncodeReachNoBackend) {
  struct FailingKey {
    key::EncodeResult<Key> encode() const { return fail(key::EncodeError{std::string(key::kNulInString)}); }
  };
  struct GoodKey {
    Key encode() const { return "/typed"_k; }
  };
  auto s = std::make_shared<ScriptedBackend::Shared>();
  auto tx = scripted(s);
  auto r = tx->set(FailingKey{}, "v"_k);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Encode);
  EXPECT_EQ(r.error().message(), "Key encoding error: to be serialized string contained a null byte");
  // operator[] creates a missing counter as 0, so this also holds when set was never entered.
  EXPECT_EQ(s->calls["set"], 0);
  ASSERT_TRUE(tx->set(GoodKey{}, "v"_k));
  EXPECT_EQ(tx->get("/typed"_k).value(), "v"_k);

  // Key records of the key encoding, whose encoders report engine errors.
  ASSERT_TRUE(tx->put(key::NamespaceKey{"test"}, "ns"_k));
  EXPECT_EQ(tx->get(key::NamespaceKey{"test"}.encode().value()).value(), "ns"_k);
  // The explicit length of 5 keeps the null byte and what follows it; a view built from the
  // literal alone would end after "te" and encode without error.
  auto nul = tx->get(key::NamespaceKey{std::string_view("te\0st", 5)});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code(), ErrorCode::Encode);
  ASSERT_TRUE(tx->replace(key::VersionKey{}, "vv"_k));
  EXPECT_EQ(tx->get("!v"_k).value(), "vv"_k);
}

TEST(TransactionConcurrency, TwoThreadsOnOneHandleNeverOverlapInTheBackend) {
  auto s = std::make_shared<ScriptedBackend::Shared>();
  // hold is a plain field, so it is set before the threads start. Each backend call then lasts at
  // least 200 microseconds, long enough for an unlocked second caller to run into it.
  s->hold = std::chrono::microseconds(200);
  auto tx = scripted(s);
  // The prefixes differ per thread, so no put can be refused because of the other one. A failed
  // ASSERT returns from the lambda only and the test goes on to the final checks.
  auto worker = [&](const char* prefix) {
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(tx->put(numbered(prefix, i), "v"_k));
      ASSERT_TRUE(tx->get(numbered(prefix, i)));
    }
  };
  std::thread a(worker, "/a");
  std::thread b(worker, "/b");
  a.join();
  b.join();
  EXPECT_FALSE(s->overlapped.load());
  // Two threads with 40 puts each leave 80 keys.
  EXPECT_EQ(s->data.size(), 80u);
}

TEST(TransactionConcurrency, RangeDeletionHoldsTheLockForAllItsPages) {
  auto s = std::make_shared<ScriptedBackend::Shared>();
  // 1200 keys need three pages of 500, 500 and 200. If the lock were released between pages, the
  // reader could count 700 or 200 keys.
  for (int i = 0; i < 1200; ++i) s->data[numbered("/r", i)] = "v"_k;
  // At 10 microseconds or more per call, the 1200 deletes take at least 12 milliseconds, which
  // gives the reader time to compete for the lock.
  s->hold = std::chrono::microseconds(10);
  auto tx = scripted(s);
  std::atomic<bool> done{false};
  std::thread deleter([&] {
    EXPECT_TRUE(tx->delr({"/r"_k, "/s"_k}));
    done = true;
  });
  // A read that gets the lock sees the range untouched or fully removed.
  while (!done) {
    // The limit of 2000 lies above the 1200 stored keys, so it cannot hide a partly deleted range.
    size_t n = tx->keys({"/r"_k, "/s"_k}, 2000).value().size();
    EXPECT_TRUE(n == 0 || n == 1200) << n;
    std::this_thread::yield();
  }
  deleter.join();
  EXPECT_FALSE(s->overlapped.load());
  EXPECT_TRUE(s->data.empty());
}

TEST(TransactionRangeDeletion, PagesOfTheFetchSizeAndOneDeletePerKey) {
  struct Case {
    int stored;
    int page_reads;
  };
  // Pages hold 500 keys and a page that is not full ends the loop. 1000 keys are read as 500, 500
  // and 0, and 1001 as 500, 500 and 1, so both take three reads; 0 and 1 key take one.
  for (const Case& c : std::vector<Case>{{0, 1}, {1, 1}, {1000, 3}, {1001, 3}}) {
    SCOPED_TRACE(c.stored);
    auto s = std::make_shared<ScriptedBackend::Shared>();
    for (int i = 0; i < c.stored; ++i) s->data[numbered("/r", i)] = "v"_k;
    // This key sits exactly on the exclusive end of the range and must be the one entry left.
    s->data["/s"_k] = "outside"_k;
    auto tx = scripted(s);
    ASSERT_TRUE(tx->delr({"/r"_k, "/s"_k}));
    EXPECT_EQ(s->calls["keys"], c.page_reads);
    EXPECT_EQ(s->calls["del"], c.stored);
    EXPECT_EQ(s->data.size(), 1u);
  }
}

TEST(TransactionRangeDeletion, AFailingDeleteKeepsEarlierDeletesAndStops) {
  auto s = std::make_shared<ScriptedBackend::Shared>();
  for (int i = 0; i < 510; ++i) s->data[numbered("/r", i)] = "v"_k;
  // The first page deletes keys 0 to 499. The second starts at 500, so the 503rd delete is aimed
  // at key 502.
  s->fail_del_at = 503;  // the third key of the second page
  auto tx = scripted(s);
  auto r = tx->delr({"/r"_k, "/s"_k});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "There was a problem with a datastore transaction: disk unplugged");
  EXPECT_FALSE(s->data.contains(numbered("/r", 501)));
  EXPECT_TRUE(s->data.contains(numbered("/r", 502)));
  // 502 of 510 keys were deleted, numbers 0 to 501, which leaves 8. The error ends the operation
  // without reading a third page.
  EXPECT_EQ(s->data.size(), 8u);
  EXPECT_EQ(s->calls["keys"], 2);
}

// The open batches of index builds, handed back by cancel and failed commits.
struct Build {
  // The batch map is keyed by this pointer, while the tests below expect it to compare the content
  // behind it.
  SharedIndexBuildKey key;
  // Each batch opened for the build is given this object, so the test can still take the returned
  // ids after the transaction has ended.
  std::shared_ptr<AbandonedBatches> abandoned = std::make_shared<AbandonedBatches>();
};

Build build(const char* ix) { return Build{std::make_shared<IndexBuildKey>(IndexBuildKey{"ns", "db", "tb", ix})}; }

// Registers a batch as an index build would. The local map handle is gone when the function
// returns, which the callers need, since they lock the map again or end the transaction next.
void open_batch(KvTransaction& tx, const Build& b, uint32_t id) {
  auto map = tx.lock_index_batches();
  map->emplace(b.key, IndexBatch{id, b.abandoned});
}

TEST(TransactionIndexBatches, KeysOfEqualContentNameOneBuild) {
  auto tx = scripted(std::make_shared<ScriptedBackend::Shared>());
  Build a = build("ix");
  open_batch(*tx, a, 1);
  // A second key object with the same four names but another address. Insertion must be refused
  // and lookup through the twin must find batch 1; comparing addresses would give two entries for
  // one build.
  auto twin = std::make_shared<IndexBuildKey>(*a.key);
  auto map = tx->lock_index_batches();
  EXPECT_FALSE(map->emplace(twin, IndexBatch{2, a.abandoned}).second);
  EXPECT_EQ(map->at(twin).batch_id, 1u);
}

TEST(TransactionIndexBatches, CancelHandsEachBatchBackOnce) {
  auto tx = scripted(std::make_shared<ScriptedBackend::Shared>());
  Build a = build("a"), b = build("b");
  open_batch(*tx, a, 7);
  open_batch(*tx, b, 9);
  ASSERT_TRUE(tx->cancel());
  EXPECT_TRUE(tx->lock_index_batches()->empty());
  // Ending the transaction again is refused. take() is read only after these attempts, so an id
  // handed back twice would appear twice in its vector.
  EXPECT_EQ(code_of(tx->cancel()), ErrorCode::TxFinished);
  EXPECT_EQ(code_of(tx->commit()), ErrorCode::TxFinished);
  EXPECT_EQ(a.abandoned->take(), std::vector<uint32_t>{7});
  EXPECT_EQ(b.abandoned->take(), std::vector<uint32_t>{9});
}

// A build counts a batch only while its transaction is open: whether the
// commit succeeds or fails, the batch goes back to its build.
TEST(TransactionIndexBatches, CommitHandsBatchesBackWhateverItsOutcome) {
  auto s = std::make_shared<ScriptedBackend::Shared>();
  {
    auto tx = scripted(s);
    Build a = build("a");
    open_batch(*tx, a, 3);
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(a.abandoned->take(), std::vector<uint32_t>{3});
    EXPECT_TRUE(tx->lock_index_batches()->empty());
  }
  // Set once the first handle has committed, so it hits only the second. That handle has a new
  // backend and starts open although it shares the state.
  s->fail_commit = EngineError(ErrorCode::TxRetryable);
  auto tx = scripted(s);
  Build a = build("a");
  open_batch(*tx, a, 4);
  auto r = tx->commit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::TxRetryable);
  EXPECT_EQ(a.abandoned->take(), std::vector<uint32_t>{4});
  EXPECT_TRUE(tx->lock_index_batches()->empty());
}

// The handle over real datastores of every backend.
class TransactionSuite : public ::testing::TestWithParam<Store> {
 protected:
  // GoogleTest constructs the fixture anew for each test and parameter, so no harness is shared
  // between tests.
  Harness h{GetParam()};
  bool rocks() const { return GetParam() == Store::Rocksdb; }

  // The write flag goes to the handle and to the transactor below it, and the two must agree. The
  // leading true is what opened_by_datastore reports.
  std::shared_ptr<KvTransaction> begin(bool write) {
    return std::make_shared<KvTransaction>(true, write, h.begin(write));
  }
  // The value carries the same number as its key, so a reader can check that pairs were not mixed
  // up. Plain set lets a test call this again over keys that are already there.
  void commit_keys(int n, const char* prefix) {
    auto tx = begin(true);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(tx->set(numbered(prefix, i), numbered("v", i)));
    ASSERT_TRUE(tx->commit());
  }
};

TEST_P(TransactionSuite, FlagsAndEmptyParts) {
  auto w = begin(true);
  auto r = begin(false);
  EXPECT_TRUE(w->write());
  EXPECT_FALSE(r->write());
  EXPECT_EQ(w->rocksdb(), rocks());
  EXPECT_TRUE(w->opened_by_datastore());
  EXPECT_EQ(w->cache().capacity(), 10000u);
  // The two index caches must be separate objects and not one cache under two names.
  EXPECT_NE(w->tree_caches().btree_fst, w->tree_caches().btree_trie);
  EXPECT_TRUE(w->lock_index_batches()->empty());
  ASSERT_TRUE(w->cancel());
  ASSERT_TRUE(r->cancel());
}

TEST_P(TransactionSuite, PointWritesAndTheirRefusals) {
  auto tx = begin(true);
  EXPECT_EQ(tx->get("/a"_k).value(), std::nullopt);
  ASSERT_TRUE(tx->put("/a"_k, "1"_k));
  EXPECT_EQ(code_of(tx->put("/a"_k, "2"_k)), ErrorCode::TxKeyAlreadyExists);
  EXPECT_EQ(tx->get("/a"_k).value(), "1"_k);

  // With nullopt as the expected value, putc demands that the key is absent, so the second attempt
  // fails.
  ASSERT_TRUE(tx->putc("/c"_k, "x"_k, std::nullopt));
  EXPECT_EQ(code_of(tx->putc("/c"_k, "y"_k, std::nullopt)), ErrorCode::TxConditionNotMet);
  EXPECT_EQ(code_of(tx->putc("/absent"_k, "y"_k, "x"_k)), ErrorCode::TxConditionNotMet);
  // The whole value is compared: "xx" fails against the stored "x" although it starts with it, and
  // "z" fails at equal length.
  EXPECT_EQ(code_of(tx->putc("/c"_k, "y"_k, "xx"_k)), ErrorCode::TxConditionNotMet);
  EXPECT_EQ(code_of(tx->putc("/c"_k, "y"_k, "z"_k)), ErrorCode::TxConditionNotMet);
  EXPECT_EQ(tx->get("/c"_k).value(), "x"_k);
  ASSERT_TRUE(tx->putc("/c"_k, "y"_k, "x"_k));

  ASSERT_TRUE(tx->replace("/r"_k, "1"_k));
  // replace works whether or not the key exists, and clr succeeds on a key that was never written.
  ASSERT_TRUE(tx->replace("/r"_k, "2"_k));
  ASSERT_TRUE(tx->clr("/a"_k));
  ASSERT_TRUE(tx->clr("/never"_k));
  EXPECT_FALSE(tx->exists("/a"_k).value());
  // Refusals left the transaction usable.
  ASSERT_TRUE(tx->commit());

  auto rd = begin(false);
  EXPECT_EQ(rd->get("/a"_k).value(), std::nullopt);
  EXPECT_EQ(rd->get("/c"_k).value(), "y"_k);
  EXPECT_EQ(rd->get("/r"_k).value(), "2"_k);
  ASSERT_TRUE(rd->cancel());
}

TEST_P(TransactionSuite, WritesRefusedOnReadOnlyAndFinishedTransactions) {
  commit_keys(3, "/k");
  auto ro = begin(false);
  auto done = begin(true);
  // A committed write transaction differs from the read-only one: its writes must be refused as
  // finished, not as read-only.
  ASSERT_TRUE(done->commit());
  struct Case {
    const char* name;
    std::function<EngineResult<void>(KvTransaction&)> op;
  };
  // Each write would be acceptable in an open write transaction. putc is given the value really
  // stored, for example, so the refusal can only come from the transaction's state. Even an empty
  // range deletion, which has nothing to remove, is refused.
  const std::vector<Case> cases = {
      {"put", [](KvTransaction& t) { return t.put("/new"_k, "v"_k); }},
      {"set_bytes", [](KvTransaction& t) { return t.set_bytes("/new"_k, std::span<const uint8_t>("v"_k)); }},
      {"putc", [](KvTransaction& t) { return t.putc(numbered("/k", 0), "v"_k, numbered("v", 0)); }},
      {"replace", [](KvTransaction& t) { return t.replace(numbered("/k", 0), "v"_k); }},
      {"clr", [](KvTransaction& t) { return t.clr(numbered("/k", 0)); }},
      {"delr", [](KvTransaction& t) { return t.delr({"/k"_k, "/l"_k}); }},
      {"delr empty", [](KvTransaction& t) { return t.delr({"/x"_k, "/x"_k}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(c.op(*ro)), ErrorCode::TxReadonly);
    EXPECT_EQ(code_of(c.op(*done)), ErrorCode::TxFinished);
  }
  EXPECT_EQ(code_of(done->get("/new"_k)), ErrorCode::TxFinished);
  // The refused writes changed nothing, and the read-only transaction still answers reads.
  EXPECT_EQ(ro->keys({"/k"_k, "/l"_k}, 10).value().size(), 3u);
  EXPECT_EQ(ro->get(numbered("/k", 0)).value(), numbered("v", 0));
  ASSERT_TRUE(ro->cancel());
}

// Lent bytes write what a copy of them writes: read back in the
// transaction, over earlier writes of either kind, rolled back with a save
// point, empty, large, cancelled and committed.
TEST_P(TransactionSuite, LentBytesWriteWhatTheirCopyWrites) {
  const Key large(70000, 0xa5);
  const std::vector<Key> values = {"v1"_k, Key{}, large, "v2"_k};
  {
    const bool own = true;
    // What each form read in its transaction and left stored.
    std::map<bool, std::string> seen;
    for (const bool lent : {false, true}) {
      // Each form writes under its own prefix, "/o0" for copies and "/o1" for lent bytes, so the
      // second run does not meet keys of the first.
      const std::string tag = std::string(own ? "/o" : "/l") + (lent ? "1" : "0");
      auto k = [&](const char* name) {
        const std::string s = tag + name;
        return Key(s.begin(), s.end());
      };
      auto write = [&](KvTransaction& tx, const Key& key, const Key& v) {
        return lent ? tx.set_bytes(key, std::span<const uint8_t>(v)) : tx.set(key, v);
      };
      std::string log;
      // Logs the short name, not the prefixed key, so that the two logs can be equal. An entry
      // holds the size and up to three leading bytes: "later" under /b becomes "/b=5:lat;" and an
      // empty value gives "0:". A failed read and an absent key are told apart.
      auto note = [&](KvTransaction& tx, const char* name) {
        auto v = tx.get(k(name));
        log += std::string(name) + "=" + (!v ? "error" : !*v ? "none" : std::to_string((*v)->size()) + ":" + std::string((*v)->begin(), (*v)->begin() + std::min<size_t>(3, (*v)->size()))) + ";";
      };
      // The cancelled round comes first, so the committed round does not start from values kept by
      // this form.
      for (const bool commit : {false, true}) {
        auto tx = begin(true);
        for (size_t i = 0; i < values.size(); ++i) {
          ASSERT_TRUE(write(*tx, k("/a"), values[i]));
          note(*tx, "/a");
        }
        // Writes by plain set and then by the form under test, so lent bytes also have to replace
        // a copied value.
        ASSERT_TRUE(tx->set(k("/b"), "set"_k));
        ASSERT_TRUE(write(*tx, k("/b"), large));
        note(*tx, "/b");
        // The save point follows the large write. The two "later" writes come after it and are
        // what the rollback takes back, one over an existing key and one to a new key.
        ASSERT_TRUE(tx->new_save_point());
        ASSERT_TRUE(write(*tx, k("/b"), "later"_k));
        ASSERT_TRUE(write(*tx, k("/c"), "later"_k));
        note(*tx, "/b");
        ASSERT_TRUE(tx->rollback_to_save_point());
        note(*tx, "/b");
        note(*tx, "/c");
        ASSERT_TRUE(tx->del(k("/a")));
        // Writing a key again after deleting it in the same transaction is a path of its own for a
        // backend that buffers writes.
        ASSERT_TRUE(write(*tx, k("/a"), "back"_k));
        note(*tx, "/a");
        ASSERT_TRUE(commit ? tx->commit() : tx->cancel());
        // Refused writes: on the ended transaction, on a read transaction.
        log += "ended:" + std::to_string(static_cast<int>(code_of(write(*tx, k("/d"), large)))) + ";";
        auto rd = begin(false);
        log += "read:" + std::to_string(static_cast<int>(code_of(write(*rd, k("/d"), "v"_k)))) + ";";
        for (const char* name : {"/a", "/b", "/c", "/d"}) note(*rd, name);
        ASSERT_TRUE(rd->cancel());
      }
      seen[lent] = log;
    }
    // The steps are not compared with fixed values here; both forms must produce the same log,
    // including the error codes of refused writes.
    EXPECT_EQ(seen[true], seen[false]);
  }
}

TEST_P(TransactionSuite, CancelAndCommitEndTheTransaction) {
  auto tx = begin(true);
  ASSERT_TRUE(tx->set("/gone"_k, "v"_k));
  ASSERT_TRUE(tx->cancel());
  EXPECT_EQ(code_of(tx->cancel()), ErrorCode::TxFinished);
  EXPECT_EQ(code_of(tx->commit()), ErrorCode::TxFinished);

  auto ro = begin(false);
  Build b = build("ix");
  open_batch(*ro, b, 5);
  // A read-only transaction refuses to commit and stays open, yet its open batch goes back to the
  // build even so.
  EXPECT_EQ(code_of(ro->commit()), ErrorCode::TxReadonly);
  EXPECT_EQ(b.abandoned->take(), std::vector<uint32_t>{5});
  EXPECT_EQ(ro->get("/gone"_k).value(), std::nullopt);  // still open, nothing kept
  ASSERT_TRUE(ro->cancel());

  auto kept = begin(true);
  ASSERT_TRUE(kept->set("/kept"_k, "v"_k));
  ASSERT_TRUE(kept->commit());
  EXPECT_EQ(code_of(kept->commit()), ErrorCode::TxFinished);
  auto check = begin(false);
  EXPECT_EQ(check->get("/kept"_k).value(), "v"_k);
  ASSERT_TRUE(check->cancel());
}

TEST_P(TransactionSuite, VersionedArguments) {
  auto tx = begin(true);
  if (rocks()) {
    // A version of 0 still counts as given, so the RocksDB backend refuses it; only an omitted
    // version selects a plain read.
    EXPECT_EQ(code_of(tx->get("/a"_k, 0)), ErrorCode::UnsupportedVersionedQueries);
    EXPECT_EQ(code_of(tx->put("/a"_k, "v"_k, 5)), ErrorCode::UnsupportedVersionedQueries);
    EXPECT_EQ(code_of(tx->keys({"/a"_k, "/b"_k}, 1, 0)), ErrorCode::UnsupportedVersionedQueries);
    // The 0 here is the batch size. This operation is refused because it reads versions at all.
    EXPECT_EQ(code_of(tx->batch_keys_vals_versions({"/a"_k, "/b"_k}, 0)), ErrorCode::UnsupportedVersionedQueries);
    ASSERT_TRUE(tx->cancel());
    // The version check comes before the state check, so a cancelled transaction still answers
    // with the unsupported error and not with TxFinished.
    EXPECT_EQ(code_of(tx->get("/a"_k, 0)), ErrorCode::UnsupportedVersionedQueries);
    return;
  }
  ASSERT_TRUE(tx->set("/a"_k, "1"_k));
  ASSERT_TRUE(tx->commit());
  tx = begin(false);
  auto page = tx->batch_keys_vals_versions({"/a"_k, "/b"_k}, 10);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->result.size(), 1u);
  EXPECT_EQ(page->result[0].key, "/a"_k);
  EXPECT_FALSE(page->result[0].deleted);
  // One entry does not fill a batch of 10, so no further range is offered.
  EXPECT_FALSE(page->next);
  ASSERT_TRUE(tx->cancel());
}

// Follows next until no range is left and reports the number of requests in calls. EXPECT with an
// explicit break is used because ASSERT needs a function returning void.
std::vector<Key> page_all(KvTransaction& tx, KeyRange rng, uint32_t batch, int& calls) {
  std::vector<Key> out;
  std::optional<KeyRange> pending = std::move(rng);
  calls = 0;
  while (pending) {
    ++calls;
    auto page = tx.batch_keys(std::move(*pending), batch);
    EXPECT_TRUE(page);
    if (!page) break;
    out.insert(out.end(), page->result.begin(), page->result.end());
    pending = std::move(page->next);
  }
  return out;
}

TEST_P(TransactionSuite, PagingAcrossBoundaries) {
  commit_keys(7, "/p");
  auto tx = begin(false);
  const KeyRange all{"/p"_k, "/q"_k};
  struct Case {
    uint32_t batch;
    int calls;
    size_t keys;
  };
  // A full page offers a next range even when nothing remains. For 7 keys, batches of 3 give 3, 3
  // and 1; a batch of 7 needs a second, empty page; 8 finishes in one; batches of 1 take seven
  // pages and an empty one. A batch of 0 returns nothing and no next range, so the loop ends.
  for (const Case& c : std::vector<Case>{{3, 3, 7}, {7, 2, 7}, {8, 1, 7}, {1, 8, 7}, {0, 1, 0}}) {
    SCOPED_TRACE(c.batch);
    int calls = 0;
    auto got = page_all(*tx, all, c.batch, calls);
    EXPECT_EQ(calls, c.calls);
    ASSERT_EQ(got.size(), c.keys);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], numbered("/p", static_cast<int>(i)));
  }
  auto full = tx->batch_keys_vals(all, 7).value();
  ASSERT_TRUE(full.next);
  EXPECT_EQ(full.result.back(), KeyVal(numbered("/p", 6), numbered("v", 6)));
  auto rest = tx->batch_keys_vals(*full.next, 7).value();
  EXPECT_TRUE(rest.result.empty());
  EXPECT_FALSE(rest.next);

  auto inverted = tx->batch_keys({"/q"_k, "/p"_k}, 5).value();
  EXPECT_TRUE(inverted.result.empty());
  EXPECT_FALSE(inverted.next);
  EXPECT_TRUE(tx->keys({"/q"_k, "/p"_k}, 5).value().empty());
  EXPECT_EQ(tx->keys(all, 1).value(), std::vector<Key>{numbered("/p", 0)});
  EXPECT_EQ(tx->count(all).value(), 7u);
  ASSERT_TRUE(tx->cancel());
}

TEST_P(TransactionSuite, PagingKeepsKeysThatExtendTheLastKeyOfAPage) {
  auto tx = begin(true);
  // With a batch of 1, each next range must start directly after the last key returned. The
  // smallest key after "ab" is "ab" plus a null byte, which is stored here; a start any further on
  // would skip it.
  for (Key k : {"ab"_k, "ab\0"_k, "ab\x01"_k, "ab\xff"_k, "ac"_k}) ASSERT_TRUE(tx->set(k, "v"_k));
  int calls = 0;
  auto got = page_all(*tx, {"a"_k, "b"_k}, 1, calls);
  EXPECT_EQ(got, (std::vector<Key>{"ab"_k, "ab\0"_k, "ab\x01"_k, "ab\xff"_k, "ac"_k}));
  ASSERT_TRUE(tx->cancel());
}

TEST_P(TransactionSuite, WholeRangeReadsAcrossInternalPages) {
  commit_keys(1234, "/g");
  // These keys lie beyond the exclusive end "/h" and must not appear in the result.
  commit_keys(3, "/h");
  auto tx = begin(false);
  auto all = tx->getr({"/g"_k, "/h"_k}).value();
  ASSERT_EQ(all.size(), 1234u);
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].first, numbered("/g", static_cast<int>(i)));
    ASSERT_EQ(all[i].second, numbered("v", static_cast<int>(i)));
  }
  EXPECT_TRUE(tx->getr({"/h"_k, "/g"_k}).value().empty());
  ASSERT_TRUE(tx->cancel());
  EXPECT_EQ(code_of(tx->getr({"/g"_k, "/h"_k})), ErrorCode::TxFinished);
}

TEST_P(TransactionSuite, RangeDeletionRemovesOnlyItsRange) {
  for (int n : {1001, 1000}) {
    SCOPED_TRACE(n);
    commit_keys(n, "/d");
    commit_keys(2, "/c");
    commit_keys(2, "/e");
    auto tx = begin(true);
    // The bare prefix is the inclusive start of the range, so the deletion must remove it too.
    ASSERT_TRUE(tx->set("/d"_k, "prefix itself"_k));
    ASSERT_TRUE(tx->delr({"/d"_k, "/e"_k}));
    EXPECT_EQ(tx->get(numbered("/d", 0)).value(), std::nullopt);
    EXPECT_EQ(tx->get(numbered("/d", n - 1)).value(), std::nullopt);
    EXPECT_TRUE(tx->keys({"/d"_k, "/e"_k}, 10).value().empty());
    // Two keys under /c and two under /e survive on either side of the deleted range.
    EXPECT_EQ(tx->keys({"/c"_k, "/f"_k}, 10).value().size(), 4u);
    ASSERT_TRUE(tx->delr({"/z"_k, "/z"_k}));
    ASSERT_TRUE(tx->commit());
    auto rd = begin(false);
    // "0" is the byte after "/" in ASCII, so this range covers each key starting with a slash. The
    // second round rewrites the same neighbours, so the count is 4 both times.
    EXPECT_EQ(rd->count({"/"_k, "0"_k}).value(), 4u);
    ASSERT_TRUE(rd->cancel());
  }
}

TEST_P(TransactionSuite, RangeDeletionIsUndoneByCancel) {
  commit_keys(10, "/d");
  auto tx = begin(true);
  ASSERT_TRUE(tx->delr({"/d"_k, "/e"_k}));
  ASSERT_TRUE(tx->cancel());
  auto rd = begin(false);
  EXPECT_EQ(rd->count({"/d"_k, "/e"_k}).value(), 10u);
  ASSERT_TRUE(rd->cancel());
}

TEST_P(TransactionSuite, ConcurrentCallersOnOneHandle) {
  auto tx = begin(true);
  auto worker = [&](const char* prefix) {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(tx->put(numbered(prefix, i), "v"_k));
    // The end is exclusive, so numbers 0 to 99 go and 100 to 199 stay. Two workers therefore leave
    // 200 keys, with "/b00100" the first one kept under its prefix.
    ASSERT_TRUE(tx->delr({numbered(prefix, 0), numbered(prefix, 100)}));
  };
  std::thread a(worker, "/a");
  std::thread b(worker, "/b");
  a.join();
  b.join();
  ASSERT_TRUE(tx->commit());
  auto rd = begin(false);
  EXPECT_EQ(rd->count({"/a"_k, "/c"_k}).value(), 200u);
  EXPECT_EQ(rd->get(numbered("/b", 100)).value(), "v"_k);
  ASSERT_TRUE(rd->cancel());
}

// Each TEST_P runs once per store, with the store's name as suffix. rocks() holds for the first
// one only, so both others take the versioned path.
INSTANTIATE_TEST_SUITE_P(Backends, TransactionSuite,
                         ::testing::Values(Store::Rocksdb, Store::Veldrinkv, Store::VeldrinkvVersioned),
                         [](const auto& info) { return store_name(info.param); });

}  // namespace
}  // namespace qlr::engine::kvs::test
