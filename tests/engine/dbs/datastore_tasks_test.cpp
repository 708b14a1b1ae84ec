/*
 * Exercises the datastore's background tasks against real stores on disk: node registration and
 * removal, task leases, changefeed timestamps and cleanup, and index compaction. The fixture opens
 * a store in a temporary directory; tests plant raw keys through short write transactions, run a
 * task and read the keys back in fresh transactions, so they see what was committed. Two clocks
 * are in play: the datastore is opened on a fixed one, while lease handlers built here run on real
 * time and are compared with the wall clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/key/db_keys.h"
#include "engine/key/index_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/key/task_lease.h"
#include "engine/kvs/changefeed_gc.h"
#include "engine/kvs/changefeed_timestamps.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_leases.h"
#include "engine/kvs/datastore_node.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/veldrinkv_datastore.h"
#include "engine/kvs/versionstamp.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_index.h"
#include "engine/sql/stored/stored_define_database.h"
#include "engine/sql/stored/stored_define_namespace.h"
#include "engine/sql/stored/stored_define_table.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace qlr::engine::kvs {
namespace {

using dbs::node::Node;

// Makes the time in a stored node record predictable, so that a test can compare the whole record
// for equality.
class FixedClock : public DatastoreClock {
 public:
  [[nodiscard]] Timestamp now() const override { return Timestamp{1'700'000'000'123}; }
};

// Test parameter: SetUp turns it into a connection string, and each TEST_P runs once per value.
enum class Backend { Rocksdb, Veldrinkv };

// Ids differ in their first and last byte only, so the first byte sets their order in keys:
// uuid(1) is met before uuid(2), which the removal tests depend on. The last byte gives further
// ids under the same first one.
platform::Uuid uuid(uint8_t first, uint8_t last = 0) {
  platform::Uuid::Bytes b{};
  b[0] = first;
  b[15] = last;
  return platform::Uuid(b);
}

// Hand-encoded value of a node's live-query entry: a leading 1, then the three names. Their order
// matters, because node removal decodes them to build the key of the matching table entry.
Val live_value(std::string_view ns, std::string_view db, std::string_view tb) {
  sql::Sink out;
  sql::varint_write_u64(out, 1);
  sql::write_text(out, ns);
  sql::write_text(out, db);
  sql::write_text(out, tb);
  return out;
}

// Dereferences the result at once, so the parts passed in must form a valid datetime.
sql::Datetime datetime_at(int64_t secs, uint32_t nanos = 0) { return *sql::Datetime::from_parts(secs, nanos); }

// Real time at nanosecond resolution, for comparison with lease handlers, which do not run on
// FixedClock.
sql::Datetime wall_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return sql::Datetime(platform::UtcTime::from_unix_nanos(ns));
}

// One store per test in its own temporary directory. dir_ is declared before ds_, so at
// destruction the store goes first, while its files still exist.
class DatastoreTasks : public ::testing::TestWithParam<Backend> {
 protected:
  // Goes through open_inner in order to hand in the clock. If opening fails, the ASSERT leaves ds_
  // empty and TearDown has to cope with that.
  void SetUp() override {
    const std::string path = (dir_ / "db").string();
    auto ds = KvDatastore::open_inner(GetParam() == Backend::Rocksdb ? "rocksdb:" + path : "veldrinkv://" + path,
                                      std::make_shared<FixedClock>());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
  }

  // Only the accessor for the backend in use yields a pointer, so one of the two shutdowns runs.
  // It comes before the reset that destroys the datastore.
  void TearDown() override {
    if (!ds_) return;
    if (auto* r = ds_->backend()->rocksdb()) r->shutdown();
    if (auto* v = ds_->backend()->veldrinkv()) v->shutdown();
    ds_.reset();
  }

  std::shared_ptr<KvTransaction> begin(TransactionMode mode) {
    auto tx = ds_->transaction(mode, LockMode::Optimistic);
    EXPECT_TRUE(tx) << tx.error().message();
    return *tx;
  }

  // Puts the entries in one transaction, so they become visible together. A failed ASSERT returns
  // from this helper alone; the calling test carries on with the failure recorded.
  void write(const std::vector<KeyVal>& entries) {
    auto tx = begin(TransactionMode::Write);
    for (const auto& [k, v] : entries) ASSERT_TRUE(tx->set(k, v));
    ASSERT_TRUE(tx->commit());
  }

  // Reads in a transaction of its own, so it sees committed state. An absent key gives nullopt; a
  // failed read gives nullopt as well, but also records a test failure.
  std::optional<Val> read(const Key& k) {
    auto tx = begin(TransactionMode::Read);
    auto v = tx->get(k);
    EXPECT_TRUE(v);
    (void)tx->cancel();
    return v ? *v : std::nullopt;
  }

  // Drops the values, since callers either count the entries or decode the keys themselves.
  std::vector<Key> keys_in(Key start, Key end) {
    auto tx = begin(TransactionMode::Read);
    auto entries = tx->getr({std::move(start), std::move(end)});
    EXPECT_TRUE(entries);
    (void)tx->cancel();
    std::vector<Key> out;
    for (auto& kv : *entries) out.push_back(kv.first);
    return out;
  }

  void put_node(const Node& n) { write({{*key::NodeKey{n.id}.encode(), sql::encode_stored_record(n).value()}}); }

  // A node live-query entry and its table twin.
  std::vector<KeyVal> live_query(const platform::Uuid& node, const platform::Uuid& lq, std::string_view tb) {
    // The node entry comes first and the table entry second, and tests index the pair in that
    // order. Both keys carry the same lq, which ties them together.
    return {{key::Lq(node, lq).encode(), live_value("ns", "db", tb)},
            {*key::TableLqKey{"ns", "db", tb, lq}.encode(), Val{1}}};
  }

  // Passes a plain DatastoreClock, so the handler's idea of now agrees with wall_now(). With the
  // default of 100 s, the seconds left on a lease read directly as a percentage of its duration.
  LeaseHandler lease_handler(platform::Uuid node, uint64_t secs = 100) {
    auto h = LeaseHandler::make(node, ds_->backend(), std::make_shared<DatastoreClock>(),
                                TaskLeaseType::IndexCompaction, sql::Duration::from_secs(secs));
    EXPECT_TRUE(h);
    return std::move(*h);
  }

  Key lease_key() { return key::TaskLeaseKey{}.encode(); }
  // Overwrites the record without asking a handler, so a test can stage any owner and expiry, even
  // one in the past.
  void put_lease(const platform::Uuid& owner, const sql::Datetime& expiration) {
    write({{lease_key(), *key::TaskLease{owner, expiration}.encode()}});
  }
  std::optional<key::TaskLease> stored_lease() {
    auto v = read(lease_key());
    if (!v) return std::nullopt;
    key::Reader r(*v);
    return *key::TaskLease::read(r);
  }

  void define_ns(std::string_view ns) {
    sql::DefineNamespaceStatement d;
    d.name = ns;
    write({{*key::NamespaceKey{ns}.encode(), sql::encode_stored_record(d).value()}});
  }
  // Without expiry_ms the database has no changefeed setting, which cleanup treats as a window of
  // zero. Otherwise milliseconds are scaled to nanoseconds: 1'500 becomes 1'500'000'000, a second
  // and a half.
  void define_db(std::string_view ns, std::string_view db, std::optional<uint64_t> expiry_ms = std::nullopt) {
    sql::DefineDatabaseStatement d;
    d.name = db;
    if (expiry_ms) d.changefeed = sql::ChangeFeed{sql::Duration::from_nanos(*expiry_ms * 1'000'000), false};
    write({{*key::DatabaseKey{ns, db}.encode(), sql::encode_stored_record(d).value()}});
  }
  void define_tb(std::string_view ns, std::string_view db, std::string_view tb, std::optional<uint64_t> expiry_ms) {
    sql::DefineTableStatement d;
    d.name = tb;
    if (expiry_ms) d.changefeed = sql::ChangeFeed{sql::Duration::from_nanos(*expiry_ms * 1'000'000), false};
    write({{*key::TableKey{ns, db, tb}.encode(), sql::encode_stored_record(d).value()}});
  }

  test::TempDir dir_;
  std::optional<KvDatastore> ds_;
};

TEST_P(DatastoreTasks, MembershipEntriesWrapTheNodeOperations) {
  const platform::Uuid self = ds_->cluster_node_id();
  {
    qlr::test::TraceCapture capture;
    ASSERT_TRUE(ds_->node_membership_update());  // no record yet: created
    EXPECT_TRUE(capture.saw("node_membership_update", ""));
    EXPECT_TRUE(capture.saw("Updating node registration information", ""));
    EXPECT_TRUE(capture.saw("update_node", ""));
  }
  auto stored = read(*key::NodeKey{self}.encode());
  ASSERT_TRUE(stored);
  // Whole-record equality holds because SetUp passed FixedClock, whose value appears here again.
  // The final false means the node is not archived.
  EXPECT_EQ(*sql::decode_stored_record<Node>(*stored), Node::make(self, Timestamp{1'700'000'000'123}, false));

  // The record is checked after both calls, so this pins the result of the pair and not what
  // delete_node leaves on its own.
  ASSERT_TRUE(ds_->delete_node(self));
  ASSERT_TRUE(ds_->node_membership_remove());
  EXPECT_FALSE(read(*key::NodeKey{self}.encode()));
  ASSERT_TRUE(ds_->node_membership_update());  // a lost record comes back
  EXPECT_TRUE(read(*key::NodeKey{self}.encode()));

  // Errors come through unchanged.
  write({{*key::NodeKey{uuid(9)}.encode(), Val{0x07}}});
  // Both calls run while the list is being built, before the first check. A single undecodable
  // record, stored under another node's id, is enough to fail either of them.
  for (auto r : {ds_->node_membership_expire(), ds_->node_membership_remove()}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Revision);
  }
}

// The three nodes carry the same old timestamp, so it is the archived flag alone, the last
// argument of Node::make, that decides which of them go.
TEST_P(DatastoreTasks, RemovalTakesArchivedNodesWithTheirLiveQueriesOnly) {
  const platform::Uuid gone = uuid(1), quiet = uuid(2), active = uuid(3);
  put_node(Node::make(gone, Timestamp{5}, true));
  put_node(Node::make(quiet, Timestamp{5}, true));
  put_node(Node::make(active, Timestamp{5}, false));
  // More live queries than one page holds, spread over two tables.
  std::vector<KeyVal> entries;
  for (int i = 0; i < 1200; ++i) {
    // Gives 1200 distinct ids: the remainder varies the first byte from 0x40 to 0xA3 and the
    // quotient varies the last from 0 to 11. For i = 1199 that is uuid(0xA3, 11). Odd i goes to
    // table a and even i to b, 600 each.
    auto lq = live_query(gone, uuid(0x40 + i % 100, static_cast<uint8_t>(i / 100)), i % 2 ? "a" : "b");
    entries.insert(entries.end(), lq.begin(), lq.end());
  }
  // 0xEE lies outside the range used in the loop, so this id cannot collide with one of gone's
  // live queries.
  auto kept = live_query(active, uuid(0xEE), "a");
  entries.insert(entries.end(), kept.begin(), kept.end());
  write(entries);
  {
    qlr::test::TraceCapture capture;
    ASSERT_TRUE(ds_->remove_nodes());
    // quiet has no live queries, yet it passes through the same two steps as a node that has some.
    EXPECT_TRUE(capture.saw("Deleting live queries for node", quiet.to_string()));
    EXPECT_TRUE(capture.saw("Deleting node from the cluster", quiet.to_string()));
  }
  EXPECT_FALSE(read(*key::NodeKey{gone}.encode()));
  EXPECT_FALSE(read(*key::NodeKey{quiet}.encode()));
  EXPECT_TRUE(read(*key::NodeKey{active}.encode()));
  auto range = key::Lq::range(gone);
  EXPECT_TRUE(keys_in(range.start, range.end).empty());
  for (std::string_view tb : {"a", "b"}) {
    auto tb_range = *key::TableLqKey::range("ns", "db", tb);
    const auto left = keys_in(tb_range.start, tb_range.end);
    // Table a still holds the entry of active. It shares a key range with 600 entries of gone, so
    // removal has to pick table entries by live-query id and cannot clear the table's whole range.
    EXPECT_EQ(left.size(), tb == "a" ? 1u : 0u) << tb;
  }
  EXPECT_TRUE(read(key::Lq(active, uuid(0xEE)).encode()));
}

// Nodes are removed one by one in key order, each with its own commit. The first removal therefore
// stands, while the failing one leaves its node and live queries untouched.
TEST_P(DatastoreTasks, RemovalStopsAtANodeWhoseLiveQueryDoesNotDecode) {
  const platform::Uuid first = uuid(1), second = uuid(2);
  put_node(Node::make(first, Timestamp{5}, true));
  put_node(Node::make(second, Timestamp{5}, true));
  auto lq = live_query(second, uuid(0x50), "a");
  write(lq);
  // Belongs to the same node as the valid entry at 0x50 but has a value that does not decode. The
  // valid pair must survive with it, since a half-removed node could not be told from a complete
  // one.
  write({{key::Lq(second, uuid(0x51)).encode(), Val{0x09}}});
  auto r = ds_->remove_nodes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Revision);
  EXPECT_FALSE(read(*key::NodeKey{first}.encode()));  // committed before
  EXPECT_TRUE(read(*key::NodeKey{second}.encode()));
  EXPECT_TRUE(read(lq[0].first));
  EXPECT_TRUE(read(lq[1].first));
}

TEST_P(DatastoreTasks, LeaseIsTakenKeptAndRenewedByItsHolder) {
  const platform::Uuid self = uuid(1), other = uuid(2);
  LeaseHandler h = lease_handler(self);
  // Taken before the call, so the expiry the handler computes from its own later reading is at
  // least this plus 100 s.
  const sql::Datetime before = wall_now();
  auto got = h.check_lease();
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  auto lease = stored_lease();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->owner, self);
  EXPECT_GE(lease->expiration, *before.checked_add(sql::Duration::from_secs(100)));
  const Val written = *read(lease_key());
  ASSERT_TRUE(h.check_lease().value());  // fresh: nothing written
  EXPECT_EQ(*read(lease_key()), written);

  // One instant is fixed and handed to check_lease_at, which makes the used share of a lease exact
  // and independent of how long the test takes.
  const sql::Datetime now = wall_now();
  // Own lease 40% used: kept as it stands; 60% used: renewed.
  put_lease(self, *now.checked_add(sql::Duration::from_secs(60)));
  const Val at40 = *read(lease_key());
  ASSERT_TRUE(h.check_lease_at(now).value());
  EXPECT_EQ(*read(lease_key()), at40);
  put_lease(self, *now.checked_add(sql::Duration::from_secs(40)));
  ASSERT_TRUE(h.check_lease_at(now).value());
  // Renewal counts from now and does not extend the old expiry: the result is now + 100 s, not now
  // + 140 s.
  EXPECT_EQ(stored_lease()->expiration, *now.checked_add(sql::Duration::from_secs(100)));

  // Another node's lease, fresh, renewable or ending exactly now, is not ours.
  for (uint64_t left : {90, 10, 0}) {
    const sql::Datetime exp = *now.checked_add(sql::Duration::from_secs(left));
    put_lease(other, exp);
    auto r = h.check_lease_at(now);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << left;
    EXPECT_EQ(stored_lease()->owner, other);
    if (left == 0) continue;  // the wall clock has moved past it by now
    // has_lease takes no instant and goes by the handler's own clock, so the 10 s lease has to
    // outlast the steps between taking now and this call.
    auto t = h.has_lease();
    ASSERT_TRUE(t);
    EXPECT_FALSE(*t);
  }
  // Expired: taken over.
  put_lease(other, *now.checked_sub(sql::Duration::from_nanos(1)));
  ASSERT_TRUE(h.check_lease_at(now).value());
  EXPECT_EQ(stored_lease()->owner, self);
  ASSERT_TRUE(h.try_maintain_lease());
}

// A decision made on a stale read must not lead to two owners. acquire_lease looks at the stored
// record again, finds a's fresh lease and reports the loss as false, not as an error.
TEST_P(DatastoreTasks, LeaseRaceHasOneWinner) {
  put_lease(uuid(9), datetime_at(1'000));  // long expired
  LeaseHandler a = lease_handler(uuid(1)), b = lease_handler(uuid(2));
  const sql::Datetime now = wall_now();
  // b decides on the expired record, then a takes it first.
  auto tx = ds_->transaction(TransactionMode::Read, LockMode::Optimistic).value();
  auto status = b.lease_status(*tx, now);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, LeaseStatus::Kind::Expired);
  (void)tx->cancel();
  ASSERT_TRUE(a.acquire_lease(now).value());
  auto lost = b.acquire_lease(now);
  ASSERT_TRUE(lost);
  EXPECT_FALSE(*lost);
  EXPECT_EQ(stored_lease()->owner, uuid(1));
}

TEST_P(DatastoreTasks, UnreadableLeaseIsRetriedThenTimesOut) {
  Val bad = *key::TaskLease{uuid(1), datetime_at(5)}.encode();
  bad[7] = 15;  // a 15-byte owner
  write({{lease_key(), bad}});
  LeaseHandler h = lease_handler(uuid(1));
  auto once = h.check_lease();
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().code(), ErrorCode::Decode);
  // check_lease makes one attempt and passes the Decode error on, whereas has_lease retries and
  // ends in a timeout. Replacing the sleeper records the delays without actually waiting.
  std::vector<uint64_t> sleeps;
  h.set_sleeper([&](uint64_t ms) { sleeps.push_back(ms); });
  auto r = h.has_lease();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::QueryTimedout);
  ASSERT_EQ(sleeps.size(), 13u);
  for (size_t i = 0; i < sleeps.size(); ++i) {
    EXPECT_GE(sleeps[i], 1u);
    // The upper bound doubles with each retry: 4 ms for the first sleep, 8 for the second and
    // 16384 for the thirteenth. Together the sleeps stay within 32764 ms.
    EXPECT_LE(sleeps[i], uint64_t{4} << i);
  }
}

TEST(LeaseHandler, DurationBeyondSignedMillisecondsIsRefused) {
  // The limit is 9223372036854775807 ms, the largest signed 64-bit value, which is the seconds
  // below plus 807'000'000 ns. One nanosecond more is already refused, although it would vanish
  // when cut to whole milliseconds.
  for (const uint64_t nanos : {807'000'001ULL, 807'999'999ULL, 808'000'000ULL}) {
    SCOPED_TRACE(nanos);
    const auto refused = sql::Duration::from_parts(9'223'372'036'854'775, nanos).value();
    // The backend and clock may be null here because make judges the duration without using them.
    auto r = LeaseHandler::make(uuid(1), nullptr, nullptr, TaskLeaseType::IndexCompaction, refused);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Internal database error: Source duration value is out of range for the target type");
  }
  EXPECT_TRUE(LeaseHandler::make(uuid(1), nullptr, nullptr, TaskLeaseType::IndexCompaction,
                                 sql::Duration::from_parts(9'223'372'036'854'775, 807'000'000).value()));
}

TEST_P(DatastoreTasks, TimestampMappingGrowsInSecondsAndStamps) {
  // With no database defined the call succeeds and returns an empty optional, which is distinct
  // from an error.
  auto none = ds_->changefeed_versionstamp(100);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  define_ns("n1");
  define_ns("n2");
  define_db("n1", "a");
  define_db("n1", "b");
  define_db("n2", "c");
  auto first = ds_->changefeed_versionstamp(100);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->bytes(), (Versionstamp::from_u64(1).bytes()));  // the last database's own counter
  const Val one = Versionstamp::from_u64(1).to_val();
  EXPECT_EQ(read(*key::Ts("n1", "a", 100).encode()), one);
  EXPECT_EQ(read(*key::VersionstampKey{"n2", "c"}.encode()), one);

  // Same second again, then a clock gone back: always one past the greatest.
  {
    qlr::test::TraceCapture capture;
    // Second 100 is already mapped, so the entry goes to 101 with stamp 2. The call with 50 then
    // goes to 102 with stamp 3, and 50 itself gets no entry.
    ASSERT_TRUE(ds_->changefeed_versionstamp(100));
    EXPECT_TRUE(capture.saw("WARN", "ts 100 is less than the latest ts 100"));
  }
  ASSERT_TRUE(ds_->changefeed_versionstamp(50));
  EXPECT_EQ(read(*key::Ts("n1", "a", 101).encode()), Versionstamp::from_u64(2).to_val());
  EXPECT_EQ(read(*key::Ts("n1", "a", 102).encode()), Versionstamp::from_u64(3).to_val());
  EXPECT_FALSE(read(*key::Ts("n1", "a", 50).encode()));

  // A corrupt counter in one database leaves nothing of the run anywhere.
  write({{*key::VersionstampKey{"n2", "c"}.encode(), Val(9, 0)}});
  // n2/c comes after both databases of n1, so their new entries had been prepared when the
  // nine-byte counter was met. Their absence shows that one transaction spans the run.
  auto r = ds_->changefeed_versionstamp(200);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::CorruptedVersionstampInKey);
  EXPECT_FALSE(read(*key::Ts("n1", "a", 200).encode()));
  EXPECT_EQ(read(*key::VersionstampKey{"n1", "a"}.encode()), Versionstamp::from_u64(3).to_val());
}

TEST_P(DatastoreTasks, CleanupDeletesEntriesBelowTheWindowOfEachDatabase) {
  define_ns("ns");
  define_db("ns", "a");
  // The name extends that of database a, so a deletion range for a that is too wide would show up
  // as lost entries here.
  define_db("ns", "ab");
  define_db("ns", "long", 3'600'000);  // 1 h, with tables of 10 min and 1 day
  define_tb("ns", "long", "t1", 600'000);
  define_tb("ns", "long", "t2", 86'400'000);
  // Rounding shows in the outcome: a window of 0 s would pick the mapping at ts and stamp 7, while
  // 2 s would find no mapping and delete nothing.
  define_db("ns", "frac", 1'500);  // 1.5 s counts as 1 s
  auto cf = [](std::string_view db, uint64_t counter, std::string_view tb) {
    return *key::Cf("ns", db, Versionstamp::from_u64(counter).bytes(), tb).encode();
  };
  // The three stamps lie below, at and above the expected watermark of 5. Cleanup must delete 3
  // and keep 5, since the bound is exclusive.
  std::vector<KeyVal> entries;
  for (std::string_view db : {"a", "ab", "long", "frac"}) {
    for (uint64_t c : {3, 5, 7})
      for (std::string_view tb : {"t1", "t2"}) entries.push_back({cf(db, c, tb), Val{1}});
  }
  const uint64_t ts = 100'000;
  // Watermarks: a at ts → 5; ab's mapping starts after ts; long needs
  // ts - 86400 → 5 (ts - 3600 would reach 7); frac needs ts - 1 → 5.
  entries.push_back({*key::Ts("ns", "a", ts - 10).encode(), Versionstamp::from_u64(5).to_val()});
  entries.push_back({*key::Ts("ns", "ab", ts + 10).encode(), Versionstamp::from_u64(7).to_val()});
  entries.push_back({*key::Ts("ns", "long", ts - 86'400).encode(), Versionstamp::from_u64(5).to_val()});
  entries.push_back({*key::Ts("ns", "long", ts - 3'600).encode(), Versionstamp::from_u64(7).to_val()});
  entries.push_back({*key::Ts("ns", "frac", ts - 1).encode(), Versionstamp::from_u64(5).to_val()});
  entries.push_back({*key::Ts("ns", "frac", ts).encode(), Versionstamp::from_u64(7).to_val()});
  write(entries);

  ASSERT_TRUE(ds_->changefeed_cleanup(ts));
  for (std::string_view db : {"a", "ab", "long", "frac"}) {
    const bool cleaned = db != "ab";
    for (std::string_view tb : {"t1", "t2"}) {
      EXPECT_EQ(read(cf(db, 3, tb)).has_value(), !cleaned) << db << tb;
      EXPECT_TRUE(read(cf(db, 5, tb))) << db << tb;
      EXPECT_TRUE(read(cf(db, 7, tb))) << db << tb;
    }
  }
  EXPECT_TRUE(read(*key::Ts("ns", "a", ts - 10).encode()));  // the mapping stays

  // A window longer than time since the epoch skips the database.
  write({{cf("long", 1, "t1"), Val{1}}});
  // The window of 86'400 s exceeds this time by one second. An unsigned subtraction would wrap to
  // a huge value, select the mapping with stamp 7 and delete the entry at stamp 1.
  ASSERT_TRUE(ds_->changefeed_cleanup(86'399));
  EXPECT_TRUE(read(cf("long", 1, "t1")));
}

// Database a is handled first and its entry at stamp 1 is below the watermark 5. The unreadable
// mapping of b then fails the run, so the deletion in a must not be committed.
TEST_P(DatastoreTasks, CleanupFailureKeepsEveryDeletionOfTheRun) {
  define_ns("ns");
  define_db("ns", "a");
  define_db("ns", "b");
  const Key entry = *key::Cf("ns", "a", Versionstamp::from_u64(1).bytes(), "t").encode();
  write({{entry, Val{1}},
         {*key::Ts("ns", "a", 10).encode(), Versionstamp::from_u64(5).to_val()},
         {*key::Ts("ns", "b", 10).encode(), Val(9, 0)}});
  auto r = ds_->changefeed_cleanup(20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::CorruptedVersionstampInKey);
  EXPECT_TRUE(read(entry));
}

TEST_P(DatastoreTasks, ProcessRecordsTheCurrentSecondThenCleans) {
  define_ns("ns");
  define_db("ns", "db");
  const Key old_entry = *key::Cf("ns", "db", Versionstamp::from_u64(0).bytes(), "t").encode();
  write({{old_entry, Val{1}}});
  // Order matters inside the call: before the new stamp 1 is recorded there is no mapping, and
  // cleaning first would leave the entry at stamp 0 in place.
  ASSERT_TRUE(ds_->changefeed_process());
  // Window 0: the stamp recorded for this second is the watermark.
  EXPECT_FALSE(read(old_entry));
  EXPECT_EQ(read(*key::VersionstampKey{"ns", "db"}.encode()), Versionstamp::from_u64(1).to_val());
}

TEST_P(DatastoreTasks, CompactionFoldsCountIndexesAndEmptiesTheQueue) {
  auto define_ix = [&](std::string_view ix, sql::Index::Kind kind) {
    sql::DefineIndexStatement d;
    d.name = ix;
    d.what = "tb";
    d.index.kind = kind;
    write({{*key::IndexDefKey{"ns", "db", "tb", ix}.encode(), sql::encode_stored_record(d).value()}});
  };
  define_ix("cnt", sql::Index::Kind::Count);
  define_ix("neg", sql::Index::Kind::Count);
  define_ix("uniq", sql::Index::Kind::Uniq);
  // The amount sits in the key and the value is empty. n feeds the pair of ids, which keeps
  // entries with equal sign and magnitude apart.
  auto count_entry = [](std::string_view ix, bool positive, uint64_t magnitude, uint8_t n) {
    key::IndexCountKey k;
    k.ns = "ns";
    k.db = "db";
    k.tb = "tb";
    k.ix = ix;
    k.pair = std::make_pair(uuid(n), uuid(n, 1));
    k.positive = positive;
    k.magnitude = magnitude;
    return KeyVal{*k.encode(), Val{}};
  };
  auto queued = [](std::string_view ix, uint8_t n) {
    return KeyVal{*key::IndexCompactionKey{"ns", "db", "tb", std::string(ix), uuid(1), uuid(n)}.encode(), Val{}};
  };
  // cnt adds up to 5 + 3 - 2 = 6 and neg to -4, stored as a sign and a magnitude. uniq is not a
  // count index, and gone has a queue item but no definition.
  write({count_entry("cnt", true, 5, 1), count_entry("cnt", true, 3, 2), count_entry("cnt", false, 2, 3),
         count_entry("neg", false, 4, 4), count_entry("uniq", true, 9, 5), queued("cnt", 1), queued("cnt", 2),
         queued("cnt", 3), queued("neg", 4), queued("uniq", 5), queued("gone", 6)});
  auto count_keys = [&](std::string_view ix) {
    auto r = *key::IndexCountKey::range("ns", "db", "tb", ix);
    return keys_in(r.start, r.end);
  };
  {
    qlr::test::TraceCapture capture;
    // Trouble with one index is logged and does not fail the run; its queue items are removed as
    // well, so they do not come back on the next run.
    ASSERT_TRUE(ds_->index_compaction(sql::Duration::from_secs(5)));
    EXPECT_TRUE(capture.saw("Index compaction: Index uniq does not support compaction, skipping", ""));
    EXPECT_TRUE(capture.saw("Index compaction error: The index 'gone' does not exist - Index gone", ""));
  }
  for (auto [ix, positive, magnitude] : {std::tuple{"cnt", true, 6u}, std::tuple{"neg", false, 4u}}) {
    const auto left = count_keys(ix);
    ASSERT_EQ(left.size(), 1u) << ix;
    auto folded = key::IndexCountKey::decode(left[0]);
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->positive, positive) << ix;
    EXPECT_EQ(folded->magnitude, magnitude) << ix;
    // A folded total carries no pair, unlike the single changes it replaces.
    EXPECT_FALSE(folded->pair) << ix;
  }
  EXPECT_EQ(count_keys("uniq").size(), 1u);
  auto queue = key::IndexCompactionKey::range();
  EXPECT_TRUE(keys_in(queue.start, queue.end).empty());
  // Shows that compaction took the task lease for this node before working.
  EXPECT_EQ(stored_lease()->owner, ds_->cluster_node_id());

  // Another node's live lease: nothing is done.
  put_lease(uuid(7), *wall_now().checked_add(sql::Duration::from_secs(60)));
  write({queued("cnt", 7), count_entry("cnt", true, 1, 8)});
  ASSERT_TRUE(ds_->index_compaction(sql::Duration::from_secs(5)));
  EXPECT_EQ(keys_in(queue.start, queue.end).size(), 1u);
  // The earlier total of 6 and the new entry stay side by side. Not holding the lease still counts
  // as success.
  EXPECT_EQ(count_keys("cnt").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Backends, DatastoreTasks, ::testing::Values(Backend::Rocksdb, Backend::Veldrinkv),
                         [](const auto& info) { return info.param == Backend::Rocksdb ? "Rocksdb" : "Veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::kvs
