/*
 * Exercises KvDatastore on both backends: transactions, the stored version, node records,
 * shutdown, expiry and initial credentials, followed by tests of record bytes and defaults that
 * need no store. The fixture opens a datastore in a scratch directory with a fixed clock, and
 * tests change it through its own calls or through raw key writes. Stored results are read back in
 * separate transactions, so the comparisons see committed data. Closing and reopening keeps the
 * same path, which shows what survived on disk.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/key/root_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_credentials.h"
#include "engine/kvs/datastore_intervals.h"
#include "engine/kvs/datastore_node.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/storage_version.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/veldrinkv_datastore.h"
#include "engine/sql/statements/stmt_admin.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace qlr::engine::kvs {
namespace {

using dbs::node::Node;

// The result serves as key and as value alike. A literal passed here ends at its first zero byte,
// so a key that holds one is spelled out as a Key instead.
Key bytes(std::string_view s) { return Key(s.begin(), s.end()); }

const Key kVersionKey = bytes("!v");

// Gives the same instant on each call, so stored timestamps can be compared exactly.
class TxFixedClock : public DatastoreClock {
 public:
  explicit TxFixedClock(uint64_t ms) : ms_(ms) {}
  [[nodiscard]] Timestamp now() const override { return Timestamp{ms_}; }

 private:
  uint64_t ms_;
};

enum class TxBackend { Rocksdb, Veldrinkv };

// A datastore of one backend in a scratch directory, reopened on demand
// in the same process.
class DatastoreTx : public ::testing::TestWithParam<TxBackend> {
 protected:
  void SetUp() override { open(); }

  // Serves the first open and each reopen: the path stays the same while clock_ms may move on. A
  // failed assertion returns from this helper alone and leaves ds_ empty.
  void open(uint64_t clock_ms = 1'700'000'000'123) {
    // The old datastore is destroyed before its directory is opened again, so two instances do not
    // hold one store at once.
    ds_.reset();
    const std::string path = (dir_ / "db").string();
    auto ds = KvDatastore::open_inner(GetParam() == TxBackend::Rocksdb ? "rocksdb:" + path : "veldrinkv://" + path,
                                      std::make_shared<TxFixedClock>(clock_ms));
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
  }

  // A clean close that leaves no node record behind to trip over.
  void close_backend() {
    if (!ds_) return;
    // Stops the backend directly instead of through KvDatastore::shutdown(), which fails when the
    // node has no record and archives the record when there is one.
    if (auto* r = ds_->backend()->rocksdb()) r->shutdown();
    if (auto* v = ds_->backend()->veldrinkv()) v->shutdown();
    ds_.reset();
  }

  void TearDown() override { close_backend(); }

  std::shared_ptr<KvTransaction> begin(TransactionMode mode, LockMode lock = LockMode::Optimistic) {
    auto tx = ds_->transaction(mode, lock);
    EXPECT_TRUE(tx) << tx.error().message();
    return tx ? *tx : nullptr;
  }

  // Commits in a transaction of its own and goes around the datastore's version and node logic, so
  // tests can plant malformed or aged data.
  void write_raw(const Key& k, const Val& v) {
    auto tx = begin(TransactionMode::Write);
    ASSERT_TRUE(tx->set(k, v));
    ASSERT_TRUE(tx->commit());
  }

  // A missing key and a failed read both come back as nullopt, but the failed read also fails the
  // test.
  std::optional<Val> read_raw(const Key& k) {
    auto tx = begin(TransactionMode::Read);
    auto v = tx->get(k);
    EXPECT_TRUE(v);
    EXPECT_TRUE(tx->cancel());
    return v ? *v : std::nullopt;
  }

  std::optional<Node> stored_node(platform::Uuid id) {
    auto raw = read_raw(*key::NodeKey{id}.encode());
    if (!raw) return std::nullopt;
    auto node = sql::decode_stored_record<Node>(*raw);
    EXPECT_TRUE(node);
    return node ? std::optional<Node>(*node) : std::nullopt;
  }

  test::TempDir dir_;
  std::optional<KvDatastore> ds_;
};

TEST_P(DatastoreTx, TransactionsCarryTheirModeAndEndByCommitOrCancel) {
  for (LockMode lock : {LockMode::Pessimistic, LockMode::Optimistic}) {
    // Keeps the keys of the two passes apart ("/keptp", then "/kepto"); with shared keys the
    // second pass could read a value left by the first.
    const std::string tag = lock == LockMode::Pessimistic ? "p" : "o";
    auto w = begin(TransactionMode::Write, lock);
    EXPECT_TRUE(w->write());
    EXPECT_TRUE(w->opened_by_datastore());
    EXPECT_EQ(w->rocksdb(), GetParam() == TxBackend::Rocksdb);
    ASSERT_TRUE(w->set(bytes("/kept" + tag), bytes("1")));
    ASSERT_TRUE(w->commit());

    auto dropped = begin(TransactionMode::Write, lock);
    ASSERT_TRUE(dropped->set(bytes("/dropped" + tag), bytes("1")));
    ASSERT_TRUE(dropped->cancel());

    auto r = begin(TransactionMode::Read, lock);
    EXPECT_FALSE(r->write());
    EXPECT_EQ(r->get(bytes("/kept" + tag)).value(), bytes("1"));
    EXPECT_EQ(r->get(bytes("/dropped" + tag)).value(), std::nullopt);
    auto refused = r->set(bytes("/kept" + tag), bytes("2"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ErrorCode::TxReadonly);
    ASSERT_TRUE(r->cancel());
    EXPECT_EQ(read_raw(bytes("/kept" + tag)), bytes("1"));
  }
}

TEST_P(DatastoreTx, ConcurrentWritersBeginWithoutWaiting) {
  // Both are open at once on this thread: a begin that waited for the other
  // to end would never return.
  auto a = begin(TransactionMode::Write, LockMode::Pessimistic);
  auto b = begin(TransactionMode::Write, LockMode::Pessimistic);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->set(bytes("/a"), bytes("1")));
  ASSERT_TRUE(b->set(bytes("/b"), bytes("2")));
  ASSERT_TRUE(a->commit());
  ASSERT_TRUE(b->commit());
  EXPECT_EQ(read_raw(bytes("/a")), bytes("1"));
  EXPECT_EQ(read_raw(bytes("/b")), bytes("2"));
}

TEST_P(DatastoreTx, FreshStoreRecordsTheLatestVersion) {
  // Keys sorting before the version key, or from 0xFF on, are not data.
  write_raw(bytes("!a"), bytes("x"));
  // "!a" sorts before "!v", so neither of these two writes turns the store into one with
  // unversioned data, and the check below records version 2.
  write_raw(Key{0xFF, 0x01}, bytes("x"));
  auto v = ds_->check_version();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->value(), 2);
  EXPECT_EQ(read_raw(kVersionKey), (Val{0x00, 0x02}));

  close_backend();
  open();
  EXPECT_EQ(ds_->get_version().value().value(), 2);
  EXPECT_EQ(ds_->check_version().value().value(), 2);
}

TEST_P(DatastoreTx, StoreWithDataButNoVersionStaysOutdated) {
  // "/ns" is an ordinary data key, while "!v" followed by a zero byte is the smallest key after
  // the version key and so tests the lower edge of what counts as data.
  for (const Key& data : {bytes("/ns"), Key{'!', 'v', 0x00}}) {
    close_backend();
    // Removed after the close, so that each key meets an empty store; otherwise the version
    // written for the first key would decide the outcome for the second.
    std::filesystem::remove_all(dir_ / "db");
    open();
    write_raw(data, bytes("x"));
    // The first round finds no version and writes 1, the second finds that 1 on disk. Both must
    // report the same error, so a failed check followed by a reopen does not make an old store
    // pass as current.
    for (int reopen = 0; reopen < 2; ++reopen) {
      auto v = ds_->check_version();
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().code(), ErrorCode::OutdatedStorageVersion);
      EXPECT_EQ(v.error().message(),
                "The data stored on disk is out-of-date with this version. Please follow the upgrade guides in the "
                "documentation");
      EXPECT_EQ(read_raw(kVersionKey), (Val{0x00, 0x01}));
      close_backend();
      open();
    }
    EXPECT_EQ(ds_->get_version().value().value(), 1);
  }
}

TEST_P(DatastoreTx, StoredVersionIsJudgedAsItStands) {
  struct Case {
    Val stored;
    std::optional<ErrorCode> get_error;
    ErrorCode check_error;
  };
  // A version is exactly two bytes, high byte first, so one byte, three bytes and none are
  // invalid. Version 3 parses, but it is not 2 and is reported as outdated although it is higher.
  const Case cases[] = {
      {Val{0x02}, ErrorCode::InvalidStorageVersion, ErrorCode::InvalidStorageVersion},
      {Val{0x00, 0x02, 0x00}, ErrorCode::InvalidStorageVersion, ErrorCode::InvalidStorageVersion},
      {Val{}, ErrorCode::InvalidStorageVersion, ErrorCode::InvalidStorageVersion},
      {Val{0x00, 0x03}, std::nullopt, ErrorCode::OutdatedStorageVersion},
  };
  for (const auto& c : cases) {
    write_raw(kVersionKey, c.stored);
    auto got = ds_->get_version();
    if (c.get_error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code(), *c.get_error);
      EXPECT_EQ(got.error().message(), "There was an invalid storage version stored in the database");
    } else {
      EXPECT_EQ(got.value().value(), 3);
    }
    auto checked = ds_->check_version();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code(), c.check_error);
    EXPECT_EQ(read_raw(kVersionKey), c.stored);  // nothing rewritten
  }
}

TEST_P(DatastoreTx, NodeRecordMovesBetweenActiveAndArchived) {
  const platform::Uuid id = ds_->cluster_node_id();
  auto missing = ds_->delete_node(id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "The node '" + id.to_string() + "' does not exist");
  EXPECT_FALSE(stored_node(id));

  ASSERT_TRUE(ds_->insert_node(id));
  EXPECT_EQ(stored_node(id), Node::make(id, Timestamp{1'700'000'000'123}, false));
  auto twice = ds_->insert_node(id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code(), ErrorCode::ClAlreadyExists);
  EXPECT_EQ(twice.error().message(), "The node '" + id.to_string() + "' already exists");

  // close_backend does not archive, so the record is still active when the store reopens with a
  // clock 8,877 ms later.
  close_backend();
  open(1'700'000'009'000);
  ASSERT_TRUE(ds_->delete_node(id));
  ASSERT_TRUE(ds_->delete_node(id));  // archiving again changes nothing
  // Archiving sets the flag but keeps the old time, although the clock has moved on. The update
  // that follows stamps the current time and makes the node active again.
  EXPECT_EQ(stored_node(id), Node::make(id, Timestamp{1'700'000'000'123}, true));
  ASSERT_TRUE(ds_->update_node(id));
  EXPECT_EQ(stored_node(id), Node::make(id, Timestamp{1'700'000'009'000}, false));

  const platform::Uuid other = platform::Uuid::v4();
  ASSERT_TRUE(ds_->update_node(other));
  EXPECT_EQ(stored_node(other), Node::make(other, Timestamp{1'700'000'009'000}, false));
}

TEST_P(DatastoreTx, ShutdownArchivesTheNodeThenReopens) {
  // The version has to be recorded first. Node keys sort after "!v" and count as data, so writing
  // the record or "/kept" before it would make the check report an outdated store.
  ASSERT_TRUE(ds_->check_version());
  ASSERT_TRUE(ds_->insert_node(ds_->cluster_node_id()));
  write_raw(bytes("/kept"), bytes("1"));
  const platform::Uuid id = ds_->cluster_node_id();
  {
    qlr::test::TraceCapture capture;
    ASSERT_TRUE(ds_->shutdown());
    EXPECT_TRUE(capture.saw("veldrindb::core::kvs::ds", "Running datastore shutdown operations"));
  }
  ds_.reset();

  open();
  ASSERT_TRUE(ds_->check_version());
  EXPECT_EQ(read_raw(bytes("/kept")), bytes("1"));
  EXPECT_EQ(stored_node(id), Node::make(id, Timestamp{1'700'000'000'123}, true));
  ASSERT_TRUE(ds_->insert_node(ds_->cluster_node_id()));
  ASSERT_TRUE(ds_->shutdown());
  ds_.reset();
  open();
}

TEST_P(DatastoreTx, ShutdownWithoutANodeRecordFailsAndKeepsTheBackendOpen) {
  qlr::test::TraceCapture capture;
  auto r = ds_->shutdown();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::NdNotFound);
  EXPECT_TRUE(capture.saw("veldrindb::core::kvs::node", r.error().message()));
  write_raw(bytes("/after"), bytes("1"));
  EXPECT_EQ(read_raw(bytes("/after")), bytes("1"));
}

TEST_P(DatastoreTx, ExpiryArchivesOnlyStaleActiveNodes) {
  ASSERT_TRUE(ds_->expire_nodes());  // no records: nothing to do
  const uint64_t now = 1'700'000'000'123;
  auto id = [](uint8_t first) {
    platform::Uuid::Bytes b{};
    b[0] = first;
    return platform::Uuid(b);
  };
  // Age is measured against the fixed clock with a limit of 30,000 ms: 30,001 is stale, exactly
  // 30,000 is not. A time ahead of the clock must not pass for a huge age, as it would after a
  // wrapping unsigned subtraction.
  const Node records[] = {
      Node::make(id(1), Timestamp{now - 30'001}, false),  // stale
      Node::make(id(2), Timestamp{now - 30'000}, false),  // on the threshold
      Node::make(id(3), Timestamp{now + 5'000}, false),   // clock ahead
      Node::make(id(4), Timestamp{1}, true),              // already archived
      Node::make(id(5), Timestamp{2}, false),             // stale
  };
  // Written raw because insert_node stamps the current time and cannot produce aged records.
  for (const Node& n : records) write_raw(*key::NodeKey{n.id}.encode(), sql::encode_stored_record(n).value());
  {
    qlr::test::TraceCapture capture;
    ASSERT_TRUE(ds_->expire_nodes());
    EXPECT_TRUE(capture.saw("Archiving node in the cluster", id(1).to_string()));
    EXPECT_TRUE(capture.saw("Archiving node in the cluster", id(5).to_string()));
    EXPECT_FALSE(capture.saw("Archiving node in the cluster", id(2).to_string()));
  }
  for (const Node& n : records) {
    const bool expired = n.id == id(1) || n.id == id(5);
    EXPECT_EQ(stored_node(n.id), expired ? n.archive() : n) << n.id.to_string();
  }

  // A record that does not decode stops the call before anything is written.
  write_raw(*key::NodeKey{id(9)}.encode(), Val{0x07});
  // Record 2 now has time 0 and is stale. Its key sorts before that of the unreadable record 9, so
  // a loop that archived while scanning in key order would already have changed it when the error
  // came up.
  write_raw(*key::NodeKey{id(2)}.encode(), sql::encode_stored_record(Node::make(id(2), Timestamp{0}, false)).value());
  auto r = ds_->expire_nodes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Revision);
  EXPECT_TRUE(stored_node(id(2))->is_active());
}

// Stands in for the executor's DEFINE USER: records the definition under
// its root-user key so that the test sees what was committed.
int g_defined = 0;
// Writes into the caller's transaction without committing, so the entry can be read back later
// only if the caller commits.
EngineResult<void> record_definition(const KvDatastore&, KvTransaction& tx, const sql::DefineUserStatement& def) {
  ++g_defined;
  return tx.set(key::RootUserKey{def.name}, bytes(def.hash));
}

// Pairs installing the hook with removing it, also when a failed assertion leaves the test early.
// The hook outlives a single datastore, so one left in place would reach the test that expects
// Unimplemented.
class UserDefinerInstalled {
 public:
  UserDefinerInstalled() {
    g_defined = 0;
    install_user_definer(&record_definition);
  }
  ~UserDefinerInstalled() { install_user_definer(nullptr); }
};

TEST_P(DatastoreTx, InitialCredentialsCreateTheFirstRootUserOnly) {
  const std::string password = "s3cret-Passw0rd";
  UserDefinerInstalled definer;
  qlr::test::TraceCapture capture;
  // A namespace-level user is not a root user.
  write_raw(*key::NsUserKey{"app", "ns_admin"}.encode(), bytes("x"));
  ASSERT_TRUE(ds_->initialise_credentials("admin", password));
  EXPECT_EQ(g_defined, 1);
  EXPECT_TRUE(capture.saw(
      "INFO", "Credentials were provided, and no root users were found. The root user 'admin' will be created"));
  auto hash = read_raw(*key::RootUserKey{"admin"}.encode());
  ASSERT_TRUE(hash);
  // Compares just the algorithm and its parameters, because the random salt makes the remainder
  // differ between runs.
  EXPECT_TRUE(std::string(hash->begin(), hash->end()).starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));

  ASSERT_TRUE(ds_->initialise_credentials("other", password));
  EXPECT_EQ(g_defined, 1);
  EXPECT_FALSE(read_raw(*key::RootUserKey{"other"}.encode()));
  EXPECT_TRUE(capture.saw(
      "WARN",
      "Credentials were provided, but existing root users were found. The root user 'other' will not be created"));
  EXPECT_TRUE(capture.saw("WARN", "Consider removing the --user and --pass arguments from the server start command"));
  EXPECT_FALSE(capture.saw(password, ""));
}

TEST_P(DatastoreTx, InitialCredentialsWithoutTheExecutorWriteNothing) {
  auto r = ds_->initialise_credentials("admin", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Unimplemented);
  auto tx = begin(TransactionMode::Read);
  // Scans the whole root user range instead of the key of "admin", so an entry under another name
  // would show too.
  EXPECT_TRUE(tx->keys({key::RootUserKey::prefix(), key::RootUserKey::suffix()}, 10).value().empty());
  EXPECT_TRUE(tx->cancel());
}

INSTANTIATE_TEST_SUITE_P(Backends, DatastoreTx, ::testing::Values(TxBackend::Rocksdb, TxBackend::Veldrinkv),
                         [](const auto& info) { return info.param == TxBackend::Rocksdb ? "Rocksdb" : "Veldrinkv"; });

TEST(ClusterNodeRecord, StoredForm) {
  const platform::Uuid id = *platform::Uuid::parse("6f1c2a9e-0b7d-4c3e-8a51-2f9d4b6e1c07");
  const Key id_bytes{0x6F, 0x1C, 0x2A, 0x9E, 0x0B, 0x7D, 0x4C, 0x3E, 0x8A, 0x51, 0x2F, 0x9D, 0x4B, 0x6E, 0x1C, 0x07};
  Key key{0x2F, 0x21, 0x6E, 0x64};
  key.insert(key.end(), id_bytes.begin(), id_bytes.end());
  EXPECT_EQ(key::NodeKey{id}.encode().value(), key);

  const Node node = Node::make(id, Timestamp{1'700'000'000'123}, false);
  Val value{0x02};
  value.insert(value.end(), id_bytes.begin(), id_bytes.end());
  // After revision byte 2 and the raw id comes the time: its own revision byte 1, the marker 0xFD
  // and eight bytes, lowest first, which give 1'700'000'000'123. The last byte is the archived
  // flag, here 0.
  for (uint8_t b : {0x01, 0xFD, 0x7B, 0x68, 0xE5, 0xCF, 0x8B, 0x01, 0x00, 0x00, 0x00}) value.push_back(b);
  EXPECT_EQ(sql::encode_stored_record(node).value(), value);
  EXPECT_EQ(sql::decode_stored_record<Node>(value).value(), node);

  // A small time takes one byte instead of nine, so the size is 1 + 16 + 1 + 1 + 1 = 20, with the
  // time at index 18 and the flag at 19.
  Val zero = sql::encode_stored_record(Node::make(id, Timestamp{0}, true)).value();
  EXPECT_EQ(zero.size(), 20u);
  EXPECT_EQ(zero[18], 0x00);
  EXPECT_EQ(zero[19], 0x01);
}

TEST(ClusterNodeRecord, ReadsLegacyAndRefusesUnknownRevisions) {
  const std::string name = "6f1c2a9e-0b7d-4c3e-8a51-2f9d4b6e1c07";
  // Revision 1 holds the id as text, then a time with revision byte 1 and value 0x2A, which is 42.
  // It stores no archived flag, and such a node reads back as archived.
  Val legacy{0x01};
  sql::write_text(legacy, name);
  legacy.insert(legacy.end(), {0x01, 0x2A});
  EXPECT_EQ(sql::decode_stored_record<Node>(legacy).value(),
            Node::make(*platform::Uuid::parse(name), Timestamp{42}, true));

  Val not_a_uuid{0x01};
  sql::write_text(not_a_uuid, "node-1");
  not_a_uuid.insert(not_a_uuid.end(), {0x01, 0x2A});
  EXPECT_FALSE(sql::decode_stored_record<Node>(not_a_uuid));

  // One byte is enough, since the revision is refused before the missing fields matter.
  Val rev3{0x03};
  EXPECT_EQ(sql::decode_stored_record<Node>(rev3).error().detail(), "Invalid revision `3` for type `Node`");

  // Revision 2 and a zero id fill 17 bytes, so the time's revision byte is at index 17. The error
  // names the nested type, not Node.
  Val ts_rev2(17, 0x00);
  ts_rev2[0] = 0x02;
  ts_rev2.insert(ts_rev2.end(), {0x02, 0x00, 0x00});
  EXPECT_EQ(sql::decode_stored_record<Node>(ts_rev2).error().detail(), "Invalid revision `2` for type `Timestamp`");
}

TEST(RootUserDefinition, HoldsOnlyTheHashAndFreshSecrets) {
  // Both calls get the same input, so differences between a and b come from fresh random data.
  auto a = root_user_definition("admin", "pw-123");
  auto b = root_user_definition("admin", "pw-123");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "admin");
  EXPECT_EQ(a->base.kind, sql::Base::Kind::Root);
  EXPECT_EQ(a->roles, std::vector<std::string>{"owner"});
  EXPECT_EQ(a->duration.token, sql::Duration::from_secs(3600));
  EXPECT_FALSE(a->duration.session);
  EXPECT_FALSE(a->comment);
  EXPECT_TRUE(a->hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(a->hash.find("pw-123"), std::string::npos);
  EXPECT_NE(a->hash, b->hash);  // fresh salt
  ASSERT_EQ(a->code.size(), 128u);
  // The cast is needed because isalnum is undefined for negative char values.
  for (char c : a->code) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_NE(a->code, b->code);
}

TEST(BackgroundTaskIntervals, Defaults) {
  using std::chrono::seconds;
  const BackgroundTaskIntervals d = BackgroundTaskIntervals::defaults();
  EXPECT_EQ(d.node_registration, seconds(3));
  EXPECT_EQ(d.inactive_node_archiving, seconds(15));
  EXPECT_EQ(d.archived_node_cleanup, seconds(300));
  EXPECT_EQ(d.changefeed_cleanup, seconds(10));
  EXPECT_EQ(d.index_compaction, seconds(5));
}

}  // namespace
}  // namespace qlr::engine::kvs
