/*
 * Covers opening a datastore from a connection string and what it passes on to its users: refused
 * strings, fresh defaults, log lines, shortcuts, session options, query contexts and notification
 * channels. Opening tests run the string parser and check the backend, while the fixture tests
 * start from one open store and reconfigure it through builder steps. Those steps work on a
 * datastore taken out by value, which then has to be put back. Backends are shut down explicitly
 * before the temporary directory goes away.
 */
#include "engine/kvs/datastore.h"

#include <gtest/gtest.h>

#include "engine/dbs/context.h"
#include "engine/dbs/notification.h"
#include "engine/dbs/options.h"
#include "engine/dbs/session.h"
#include "engine/iam/auth.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/veldrinkv_datastore.h"
#include "engine/kvs/worker_pools.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace qlr::engine::kvs {
namespace {

using dbs::Session;

// Prefix shared by the messages of ErrorCode::Ds, kept in one place so that the table below lists
// just the varying part.
std::string ds_message(std::string_view text) { return "There was a problem with the underlying datastore: " + std::string(text); }

TEST(KvDatastore, RefusedConnectionStrings) {
  const std::string not_enabled = " storage engine as it is not enabled in this build of VeldrinDB";
  struct Case {
    const char* path;
    std::string message;
  };
  // Three outcomes are told apart. A recognised engine that is not built in is named, with fdb
  // reported as foundationdb; a string that begins with veldrinkv but does not continue properly
  // is an invalid start string; the rest is unknown. Matching is case-sensitive, and memory is
  // accepted as a bare word but not with a colon.
  const Case cases[] = {
      {"memory", "Cannot connect to the `memory`" + not_enabled},
      {"Memory", "Unable to load the specified datastore"},
      {"memory:", "Unable to load the specified datastore"},
      {"reduduzid://x", "Cannot connect to the `reduduzid`" + not_enabled},
      {"indexeddb:x", "Cannot connect to the `indexeddb`" + not_enabled},
      {"tikv://127.0.0.1:2379", "Cannot connect to the `tikv`" + not_enabled},
      {"fdb:x", "Cannot connect to the `foundationdb`" + not_enabled},
      {"veldrinkvx://x", "Invalid start string"},
      {"veldrinkv+versionedx:x", "Invalid start string"},
      {"veldrinkv", "Invalid start string"},
      {"ROCKSDB:x", "Unable to load the specified datastore"},
      {"", "Unable to load the specified datastore"},
  };
  for (const auto& c : cases) {
    auto ds = KvDatastore::open(c.path);
    ASSERT_FALSE(ds) << c.path;
    EXPECT_EQ(ds.error().code(), ErrorCode::Ds) << c.path;
    EXPECT_EQ(ds.error().message(), ds_message(c.message)) << c.path;
  }
}

// Run after each successful open, so that the defaults are shown not to depend on the backend or
// the form of the path.
void expect_fresh_defaults(const KvDatastore& ds) {
  EXPECT_FALSE(ds.strict());
  EXPECT_FALSE(ds.auth_required());
  EXPECT_FALSE(ds.query_time_limit());
  EXPECT_FALSE(ds.second_time_limit());
  EXPECT_FALSE(ds.has_notification_channel());
  EXPECT_FALSE(ds.notifications());
  EXPECT_EQ(ds.temp_directory(), nullptr);
  // Version 4 ids are random, which is why two datastores opened in a row get different ones.
  EXPECT_EQ(ds.cluster_node_id().version(), 4u);
  EXPECT_EQ(ds.get_capabilities(), cnf::Capabilities::default_capabilities());
  ASSERT_NE(ds.index_builder(), nullptr);
  // The builder starts transactions of its own, so it must point to the same backend as the
  // datastore.
  EXPECT_EQ(ds.index_builder()->backend, ds.backend());
  EXPECT_NE(ds.cache(), nullptr);
  EXPECT_NE(ds.index_caches(), nullptr);
  // Guards the unit: a clock counting seconds would give a value about a thousand times smaller
  // than this bound.
  EXPECT_GT(ds.clock_now().value, 1'600'000'000'000u);
}

// The shortcut set travels from the datastore into what it begins later:
// transactions (the index builder's too), query contexts and their children.
TEST(KvDatastore, ShortcutSetReachesLaterTransactionsAndContexts) {
  test::TempDir dir;
  auto ds = KvDatastore::open("veldrinkv://" + (dir / "v").string());
  ASSERT_TRUE(ds) << ds.error().message();
  EXPECT_EQ(ds->shortcuts(), dbs::Shortcuts::all_on());
  // Begun before the set is changed. It must keep the full set, as a transaction takes its
  // shortcuts at the start and does not follow later changes.
  auto before = ds->transaction(TransactionMode::Read, LockMode::Optimistic);
  ASSERT_TRUE(before);
  const auto some = dbs::Shortcuts::all_on().without(dbs::Shortcut::Caches).without(dbs::Shortcut::Ranking);
  ds->set_shortcuts_for_tests(some);
  EXPECT_FALSE(some.on(dbs::Shortcut::Caches));
  EXPECT_TRUE(some.on(dbs::Shortcut::RowPipeline));
  EXPECT_EQ((*before)->shortcuts(), dbs::Shortcuts::all_on());
  auto after = ds->transaction(TransactionMode::Read, LockMode::Optimistic);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)->shortcuts(), some);
  // The index builder begins transactions without going through ds->transaction, so the new set
  // has to reach it separately.
  auto built = ds->index_builder()->begin(TransactionMode::Read, LockMode::Optimistic);
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->shortcuts(), some);
  auto ctx = ds->query_context();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->shortcuts(), some);
  auto frozen = dbs::Context::freeze(std::move(*ctx));
  EXPECT_EQ(dbs::Context::new_child(frozen).shortcuts(), some);
  EXPECT_EQ(dbs::Context::new_isolated_child(frozen).shortcuts(), some);
  ds->set_shortcuts_for_tests(dbs::Shortcuts::all_off());
  // Steps through ten single-bit values, from 1 up to 512, and stops when the shift reaches 1024.
  for (uint16_t bit = 1; bit < (1u << 10); bit <<= 1)
    EXPECT_FALSE(ds->shortcuts().on(static_cast<dbs::Shortcut>(bit))) << bit;
  // The transactions are still open, so they are cancelled before the backend they belong to is
  // shut down.
  for (auto* t : {before->get(), after->get(), built->get()}) ASSERT_TRUE(t->cancel());
  ds->backend()->veldrinkv()->shutdown();
}

TEST(KvDatastore, OpensEachBackendWithDefaults) {
  test::TempDir dir;
  struct Case {
    std::string path;
    bool rocksdb;
  };
  // Both scheme spellings, with and without slashes, are accepted, and a doubled rocksdb prefix is
  // stripped twice. The directory checks after the loop would fail if a part of a prefix ended up
  // in the path.
  const Case cases[] = {
      {"rocksdb:" + (dir / "r1").string(), true},
      {"rocksdb://" + (dir / "r2").string(), true},
      {"rocksdb://rocksdb:" + (dir / "r3").string(), true},
      {"file://" + (dir / "f").string(), true},
      {"veldrinkv://" + (dir / "v1").string(), false},
      {"veldrinkv:" + (dir / "v2").string(), false},
      {"veldrinkv+versioned://" + (dir / "v3").string(), false},
  };
  std::vector<platform::Uuid> ids;
  platform::WorkerPool* first_pool = nullptr;
  for (const auto& c : cases) {
    auto ds = KvDatastore::open(c.path);
    ASSERT_TRUE(ds) << c.path << ": " << ds.error().message();
    EXPECT_EQ(ds->backend()->rocksdb() != nullptr, c.rocksdb) << c.path;
    EXPECT_EQ(ds->backend()->veldrinkv() != nullptr, !c.rocksdb) << c.path;
    expect_fresh_defaults(*ds);
    // Read after the first open, because opening is what registers the pool. Its address is
    // compared again once the remaining stores have been opened.
    if (!first_pool) first_pool = registered_worker_pool();
    ids.push_back(ds->cluster_node_id());
    if (auto* r = ds->backend()->rocksdb()) r->shutdown();
    if (auto* v = ds->backend()->veldrinkv()) v->shutdown();
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_TRUE(std::filesystem::exists(dir / "r2"));
  EXPECT_TRUE(std::filesystem::exists(dir / "r3"));
  ASSERT_NE(first_pool, nullptr);
  EXPECT_EQ(registered_worker_pool(), first_pool);  // later opens keep the first pool
  EXPECT_TRUE(std::filesystem::exists(dir / "f"));
}

TEST(KvDatastore, OpeningIsLogged) {
  test::TempDir dir;
  const std::string file = "file:" + (dir / "f").string();
  const std::string kv = "veldrinkv+versioned://" + (dir / "v").string();
  // Has to exist before the first open, since the lines of interest are written during that call.
  qlr::test::TraceCapture capture;
  {
    auto ds = KvDatastore::open(file);
    ASSERT_TRUE(ds) << ds.error().message();
    ds->backend()->rocksdb()->shutdown();
  }
  EXPECT_TRUE(capture.saw("veldrindb::core::kvs::ds", "Starting kvs store at " + file));
  // The deprecation warning carries a slightly different target from the start and end lines, with
  // an underscore in place of the first colons.
  EXPECT_TRUE(capture.saw("veldrindb_core::kvs::ds", "file:// is deprecated, please use veldrinkv:// or rocksdb://"));
  EXPECT_TRUE(capture.saw("veldrindb::core::kvs::ds", "Started kvs store at " + file));
  {
    auto ds = KvDatastore::open(kv);
    ASSERT_TRUE(ds) << ds.error().message();
    ds->backend()->veldrinkv()->shutdown();
  }
  // For this backend the line shows the bare path without its scheme and mentions versions,
  // whereas the file: store above is logged under its full string.
  EXPECT_TRUE(capture.saw("INFO", "Started kvs store at " + (dir / "v").string() + " with versions enabled"));
  // A refused string is logged too, at INFO, in addition to the returned error.
  EXPECT_FALSE(KvDatastore::open("nowhere"));
  EXPECT_TRUE(capture.saw("INFO", "Unable to load the specified datastore nowhere"));
}

// Provides one open veldrinkv store per test. ds_ is declared after dir_ and so is destroyed
// before the directory that holds its files.
class OpenDatastore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ds = KvDatastore::open("veldrinkv://" + (dir_ / "db").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
  }
  void TearDown() override {
    if (ds_) ds_->backend()->veldrinkv()->shutdown();
  }
  // Leaves a moved-from datastore inside ds_, so put must follow before ds_ is used again.
  KvDatastore take() { return std::move(*ds_); }
  // Takes its argument by value: the builder chain is complete before emplace destroys the old
  // object that it was moved from.
  void put(KvDatastore ds) { ds_.emplace(std::move(ds)); }

  test::TempDir dir_;
  std::optional<KvDatastore> ds_;
};

// Settings are replaced, not merged. An explicit nullopt clears an earlier value, as with the
// temporary directory here and the query time limit in the second chain.
TEST_F(OpenDatastore, BuilderStepsReplaceSettingsLastCallWins) {
  cnf::Capabilities caps;
  caps.guest_access = true;
  const platform::Uuid zero;
  put(take()
          .with_strict_mode(true)
          .with_auth_required(true)
          .with_capability_set(caps)
          .with_query_time_limit(sql::Duration::from_secs(5))
          .with_second_time_limit(sql::Duration::from_secs(7))
          .with_temp_directory("/tmp/one")
          .with_temp_directory(std::nullopt)
          .with_cluster_node_id(zero));
  EXPECT_TRUE(ds_->strict());
  EXPECT_TRUE(ds_->auth_required());
  EXPECT_TRUE(ds_->get_capabilities().guest_access);
  EXPECT_EQ(ds_->query_time_limit()->secs(), 5u);
  EXPECT_EQ(ds_->second_time_limit()->secs(), 7u);
  EXPECT_EQ(ds_->temp_directory(), nullptr);
  EXPECT_EQ(ds_->cluster_node_id(), zero);
  put(take().with_temp_directory("/tmp/two").with_query_time_limit(std::nullopt));
  EXPECT_EQ(*ds_->temp_directory(), "/tmp/two");
  EXPECT_FALSE(ds_->query_time_limit());
}

TEST_F(OpenDatastore, AnonymousAccessCheck) {
  const Session anon;
  const Session signed_in = Session::for_level(sql::Level::database("a", "b"), sql::Role::Viewer);
  struct Case {
    bool auth_required, guest_access;
    bool refused;
  };
  // Covers the four combinations. Refusal needs both conditions at once: authentication is
  // required and guest access is off.
  const Case cases[] = {{false, false, false}, {false, true, false}, {true, true, false}, {true, false, true}};
  for (const auto& c : cases) {
    cnf::Capabilities caps;
    caps.guest_access = c.guest_access;
    put(take().with_auth_required(c.auth_required).with_capability_set(caps));
    auto e = ds_->anonymous_access_error(anon);
    ASSERT_EQ(e.has_value(), c.refused) << c.auth_required << c.guest_access;
    if (e) {
      // The error names the anonymous actor but leaves action and resource empty, as the check
      // happens before a particular operation is known.
      EXPECT_EQ(e->kind, iam::Error::Kind::NotAllowed);
      EXPECT_EQ(e->actor, "anonymous");
      EXPECT_EQ(e->action, "");
      EXPECT_EQ(e->resource, "");
      EXPECT_EQ(e->message(), "Not enough permissions to perform this action");
    }
    // Sessions with an identity pass in each of the four cases, even a mere viewer, because this
    // check concerns anonymous use and not rights.
    EXPECT_FALSE(ds_->anonymous_access_error(signed_in));
    EXPECT_FALSE(ds_->anonymous_access_error(Session::owner()));
  }
}

TEST_F(OpenDatastore, SessionOptionsCarryTheSessionAndTheDatastoreFlags) {
  put(take().with_strict_mode(true).with_auth_required(true));
  const Session bare;
  const dbs::Options plain = ds_->session_options(bare);
  EXPECT_EQ(plain.id().value(), ds_->cluster_node_id());
  EXPECT_EQ(plain.ns_name, nullptr);
  EXPECT_EQ(plain.db_name, nullptr);
  EXPECT_FALSE(plain.live);
  EXPECT_TRUE(plain.strict);
  EXPECT_TRUE(plain.auth_enabled);
  EXPECT_EQ(plain.auth, bare.au);
  EXPECT_EQ(plain.depth, 120u);

  const Session s = Session::for_level(sql::Level::database("app", "main"), sql::Role::Owner).with_realtime(true);
  const dbs::Options o = ds_->session_options(s);
  EXPECT_EQ(o.ns().value(), "app");
  EXPECT_EQ(o.db().value(), "main");
  EXPECT_TRUE(o.live);
  EXPECT_EQ(o.auth, s.au);

  // The session s is the same as before, so the change in the result shows that strict and
  // auth_enabled come from the datastore, while names, realtime and auth come from the session.
  put(take().with_strict_mode(false).with_auth_required(false));
  EXPECT_FALSE(ds_->session_options(s).strict);
  EXPECT_FALSE(ds_->session_options(s).auth_enabled);
}

TEST_F(OpenDatastore, QueryContextTakesTheSharedPartsAndTheTimeLimit) {
  auto plain = ds_->query_context();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->deadline());
  EXPECT_FALSE(plain->has_transaction());
  EXPECT_FALSE(plain->has_notification_sender());
  EXPECT_FALSE(plain->stop_reason(true));
  // Pointer equality is intended: a context shares the caches and the index builder with the
  // datastore instead of receiving copies.
  EXPECT_EQ(plain->cache(), ds_->cache());
  EXPECT_EQ(plain->index_builder(), ds_->index_builder());
  EXPECT_EQ(plain->index_caches(), ds_->index_caches());
  EXPECT_EQ(plain->temporary_directory(), nullptr);
  EXPECT_EQ(plain->slow_log(), nullptr);

  put(take().with_query_time_limit(sql::Duration::from_secs(30)).with_temp_directory("/tmp/q"));
  auto limited = ds_->query_context();
  ASSERT_TRUE(limited);
  ASSERT_TRUE(limited->deadline());
  // The deadline was fixed before this reading of the clock, so at most 30 s can remain. The lower
  // bound of 25 s leaves five seconds for a slow machine.
  EXPECT_LE(*limited->deadline() - dbs::Context::Clock::now(), std::chrono::seconds(30));
  EXPECT_GT(*limited->deadline() - dbs::Context::Clock::now(), std::chrono::seconds(25));
  EXPECT_EQ(limited->temporary_directory(), ds_->temp_directory());
  EXPECT_EQ(&limited->capabilities(), &ds_->get_capabilities());

  // Adding this duration to the current time overflows. The result is an error quoting the 2^64 -
  // 1 seconds, not a context that silently runs without a limit.
  put(take().with_query_time_limit(sql::Duration::max()));
  auto overflow = ds_->query_context();
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "Invalid timeout: 18446744073709551615 seconds");
}

TEST_F(OpenDatastore, NotificationReceiversShareOneChannel) {
  EXPECT_FALSE(ds_->notifications());
  put(take().with_notification_channel());
  auto first = ds_->notifications();
  auto second = ds_->notifications();
  ASSERT_TRUE(first && second);

  auto ctx = ds_->query_context();
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(ctx->has_notification_sender());
  dbs::Notification n;
  n.action = dbs::NotificationAction::Update;
  ASSERT_TRUE(ctx->notification_sender()->send(std::move(n)));
  // The receivers draw from one queue, so a message goes to whichever asks first. second takes it,
  // and first then finds the queue empty but still open.
  auto got = second->try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->action, dbs::NotificationAction::Update);
  EXPECT_EQ(first->try_recv().error(), platform::RecvError::empty);

  // A new channel leaves earlier receivers on the old one, which closes
  // once the datastore and the context have let go of its senders.
  put(take().with_notification_channel());
  auto fresh = ds_->notifications();
  ASSERT_TRUE(fresh);
  // Assigning the new context drops the old one and with it the last sender of the first channel.
  // As long as that context lived, first would report empty and not closed.
  ctx = ds_->query_context();
  EXPECT_EQ(first->try_recv().error(), platform::RecvError::closed);
  EXPECT_EQ(fresh->try_recv().error(), platform::RecvError::empty);
}

}  // namespace
}  // namespace qlr::engine::kvs
