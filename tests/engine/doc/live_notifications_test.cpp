// Live-query notifications end to end on a datastore with its notification
// channel: LIVE registers through the executor, the statements that change
// records send through the document pipeline, and the test reads the
// channel as the subscriber would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dbs/notification.h"
#include "engine/dbs/session.h"
#include "engine/exe/dispatch.h"
#include "engine/exe/query.h"
#include "engine/iam/auth.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/stored/stored_stmt_control.h"
#include "engine/sql/syntax/field.h"
#include "fixture.h"
#include "support/temp_dir.h"

namespace qlr::engine::doc::test {
namespace {

using dbs::NotificationAction;
using namespace std::chrono_literals;

class LiveNotifications : public ::testing::Test {
 protected:
  LiveNotifications() {
    auto ds = kvs::KvDatastore::open("veldrinkv://" + (dir_ / "db").string());
    if (!ds) throw std::runtime_error(ds.error().message());
    ds_.emplace(std::move(*ds).with_notification_channel());
    rx_.emplace(*ds_->notifications());
  }

  static dbs::Session owner() { return dbs::Session::owner().with_ns("test").with_db("test").with_realtime(true); }
  // A record user user:N signed in through the access method "user".
  static dbs::Session record_user(int n) {
    dbs::Session s;
    s.ns = "test";
    s.db = "test";
    s.ac = "user";
    s.realtime = true;
    const std::string id = "user:" + std::to_string(n);
    s.rd = sql::Value(sql::Thing{"user", sql::Id(static_cast<int64_t>(n))});
    s.au = std::make_shared<const iam::Auth>(iam::Actor::make(id, {}, sql::Level::record("test", "test", id)));
    return s;
  }

  // Every statement's value text, or "ERR: " and its message.
  std::vector<std::string> run(std::string_view text, const dbs::Session& session = owner()) {
    auto rs = exe::execute(*ds_, text, session, std::nullopt);
    if (!rs) throw std::runtime_error(rs.error().message());
    std::vector<std::string> out;
    for (auto& r : *rs) out.push_back(r.result ? r.result->to_sql() : "ERR: " + r.result.error().message());
    return out;
  }
  platform::Uuid live(std::string_view text, const dbs::Session& session = owner()) {
    auto rs = exe::execute(*ds_, text, session, std::nullopt);
    if (!rs || rs->size() != 1 || !(*rs)[0].result) throw std::runtime_error("LIVE failed");
    return (*rs)[0].result->as_uuid();
  }

  // The next notification, waiting for the commit's forwarding.
  std::optional<dbs::Notification> next(std::chrono::milliseconds wait = 2000ms) {
    auto n = rx_->recv_for(wait);
    if (!n) return std::nullopt;
    return std::move(*n);
  }
  // Nothing arrives within a short wait.
  bool quiet() { return !next(150ms).has_value(); }

  qlr::test::TempDir dir_;
  std::optional<kvs::KvDatastore> ds_;
  std::optional<dbs::NotificationReceiver> rx_;
};

// What the first attempt of a row did tells nobody when the attempt is
// rolled back: here a field whose value upserts a counter, run by a row
// that INSERT IGNORE drops and by one retried as an update.
TEST_F(LiveNotifications, RolledBackAttemptsTellNobody) {
  run("DEFINE FIELD hits ON t VALUE (UPSERT ONLY counter:1 SET n += 1 RETURN VALUE n)");
  run("CREATE t:1");
  live("LIVE SELECT * FROM counter");
  run("INSERT IGNORE INTO t { id: 1 }");
  EXPECT_TRUE(quiet());
  run("INSERT INTO t { id: 1 } ON DUPLICATE KEY UPDATE seen = 1");
  auto counted = next();
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->result.to_sql(), "{ id: counter:1, n: 2 }");
  EXPECT_TRUE(quiet());
  EXPECT_EQ(run("SELECT VALUE n FROM ONLY counter:1"), std::vector<std::string>{"2"});
}

TEST_F(LiveNotifications, CreateUpdateDeleteEachSendTheirAction) {
  const platform::Uuid id = live("LIVE SELECT * FROM person");
  run("CREATE person:1 SET name = 'ann'");
  auto created = next();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, id);
  EXPECT_EQ(created->action, NotificationAction::Create);
  EXPECT_EQ(created->record.to_sql(), "person:1");
  EXPECT_EQ(created->result.to_sql(), "{ id: person:1, name: 'ann' }");

  run("UPDATE person:1 SET name = 'bob'");
  auto updated = next();
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->action, NotificationAction::Update);
  EXPECT_EQ(updated->result.to_sql(), "{ id: person:1, name: 'bob' }");

  // A change that changes nothing tells nobody.
  run("UPDATE person:1 SET name = 'bob'");
  EXPECT_TRUE(quiet());

  // An UPSERT that creates is a CREATE.
  run("UPSERT person:2 SET name = 'cy'");
  auto upserted = next();
  ASSERT_TRUE(upserted);
  EXPECT_EQ(upserted->action, NotificationAction::Create);

  // A DELETE carries the record as it was; relation records lose their
  // marker field.
  run("DELETE person:1");
  auto deleted = next();
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->action, NotificationAction::Delete);
  EXPECT_EQ(deleted->record.to_sql(), "person:1");
  EXPECT_EQ(deleted->result.to_sql(), "{ id: person:1, name: 'bob' }");

  run("INSERT INTO person { id: person:9, name: 'di' }");
  auto inserted = next();
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->action, NotificationAction::Create);
  EXPECT_EQ(inserted->record.to_sql(), "person:9");

  run("LIVE SELECT * FROM knows");
  run("RELATE person:2->knows->person:2 SET since = 1");
  auto related = next();
  ASSERT_TRUE(related);
  EXPECT_EQ(related->action, NotificationAction::Create);
  EXPECT_EQ(related->result.as_object().get("in")->to_sql(), "person:2");
  run("DELETE knows");
  auto edge = next();
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->action, NotificationAction::Delete);
  EXPECT_EQ(edge->result.as_object().get("__"), nullptr);
  EXPECT_NE(edge->result.as_object().get("since"), nullptr);

  // Other tables' live queries hear nothing of person.
  run("CREATE person:3");
  auto only = next();
  ASSERT_TRUE(only);
  EXPECT_EQ(only->id, id);
  EXPECT_TRUE(quiet());
}

// Each statement commits on its own; the subscriber hears them in order.
TEST_F(LiveNotifications, SuccessiveCommitsArriveInOrder) {
  live("LIVE SELECT * FROM person");
  std::string text;
  for (int i = 0; i < 20; ++i) text += "CREATE person:" + std::to_string(i) + "; UPDATE person:" + std::to_string(i) +
                                       " SET n = 1; DELETE person:" + std::to_string(i) + ";";
  run(text);
  for (int i = 0; i < 20; ++i) {
    for (NotificationAction want : {NotificationAction::Create, NotificationAction::Update, NotificationAction::Delete}) {
      auto n = next();
      ASSERT_TRUE(n);
      EXPECT_EQ(n->record.to_sql(), "person:" + std::to_string(i));
      EXPECT_EQ(n->action, want);
    }
  }
}

// A write whose snapshot predates a LIVE's commit reads the table's list
// without that live query; the list it read is not kept past the commit.
TEST_F(LiveNotifications, AListReadBeforeALiveCommitsIsNotKept) {
  run("DEFINE TABLE person");
  auto tx = DocFixture::must(ds_->transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
  dbs::Context root = DocFixture::must(ds_->query_context());
  root.replace_transaction(tx);
  const dbs::Session session = owner();
  session.attach_to_context(root);
  const dbs::FrozenContext ctx = dbs::Context::freeze(std::move(root));
  const dbs::Options opt = ds_->session_options(session);
  const sql::Query q = DocFixture::must(syn::parse("LIVE SELECT * FROM person"));
  EngineResult<sql::Value> id = sql::Value::none();
  eval::run_on_big_stack([&] {
    eval::Stk stk;
    id = exe::compute_live(*q.statements[0].get<sql::LiveStatement>(), stk, ctx, opt, nullptr);
  });
  ASSERT_TRUE(id) << id.error().message();

  run("CREATE person:1");  // reads the list before the LIVE commits
  EXPECT_TRUE(quiet());
  DocFixture::must_void(tx->commit());
  run("CREATE person:2");
  auto n = next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id, id->as_uuid());
  EXPECT_EQ(n->record.to_sql(), "person:2");
}

TEST_F(LiveNotifications, ConditionFieldsEventAndFetch) {
  run("CREATE city:1 SET name = 'Lyon'");
  const platform::Uuid id =
      live("LIVE SELECT name, city, $event AS ev FROM person WHERE age >= 18 AND $before = NONE FETCH city");
  run("CREATE person:1 SET name = 'kid', age = 9, city = city:1");
  EXPECT_TRUE(quiet()) << "the WHERE does not hold";
  run("CREATE person:2 SET name = 'ann', age = 30, city = city:1");
  auto n = next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id, id);
  EXPECT_EQ(n->result.to_sql(), "{ city: { id: city:1, name: 'Lyon' }, ev: 'CREATE', name: 'ann' }");
  // $before is the record before the change: an update no longer matches.
  run("UPDATE person:2 SET age = 31");
  EXPECT_TRUE(quiet());
}

TEST_F(LiveNotifications, StatementVariablesStayWithTheStatement) {
  live("LIVE SELECT VALUE $x FROM person");
  run("LET $x = 'secret'; CREATE person:1");
  auto n = next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->result.to_sql(), "NONE");
}

TEST_F(LiveNotifications, DiffSendsPatchOperations) {
  live("LIVE SELECT DIFF FROM person");
  run("CREATE person:1 SET name = 'ann'");
  auto created = next();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->action, NotificationAction::Create);
  EXPECT_EQ(created->result.to_sql(), "[{ op: 'replace', path: '/', value: { id: person:1, name: 'ann' } }]");
  run("UPDATE person:1 SET name = 'bob', age = 3");
  auto updated = next();
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->result.to_sql(),
            "[{ op: 'add', path: '/age', value: 3 }, "
            "{ op: 'change', path: '/name', value: '@@ -1,3 +1,3 @@\\n-ann\\n+bob\\n' }]");
}

// A number rewritten as an equal one of another kind is written, so the
// subscriber hears of it; the same value set again is no change.
TEST_F(LiveNotifications, ANumberOfAnotherKindIsAChange) {
  run("CREATE person:1 SET age = 3dec");
  live("LIVE SELECT * FROM person");
  const platform::Uuid diff = live("LIVE SELECT DIFF FROM person");
  run("UPDATE person:1 SET age = 3");
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto n = next();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->action, NotificationAction::Update);
    got.push_back(n->id == diff ? "diff " + n->result.to_sql() : n->result.to_sql());
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"diff [{ op: 'replace', path: '/age', value: 3 }]",
                                           "{ age: 3, id: person:1 }"}));
  run("UPDATE person:1 SET age = 3");
  EXPECT_TRUE(quiet());
}

// A record user's live query sees what the user may select and nothing
// more: other owners' records send nothing, hidden fields are cut from the
// result and from the DIFF's starting record.
TEST_F(LiveNotifications, PermissionsOfTheSubscriberDecide) {
  run("DEFINE TABLE person SCHEMALESS PERMISSIONS FOR select WHERE owner = $auth FOR create, update, delete FULL;"
      "DEFINE FIELD secret ON person PERMISSIONS FOR select NONE;");
  const platform::Uuid mine = live("LIVE SELECT * FROM person", record_user(1));
  const platform::Uuid diff = live("LIVE SELECT DIFF FROM person", record_user(1));

  run("CREATE person:2 SET owner = user:2, secret = 'x'");
  EXPECT_TRUE(quiet()) << "user:1 may not see user:2's record";

  run("CREATE person:1 SET owner = user:1, secret = 's', name = 'ann'");
  std::optional<dbs::Notification> a = next(), b = next();
  ASSERT_TRUE(a && b);
  if (a->id != mine) std::swap(a, b);
  EXPECT_EQ(a->id, mine);
  EXPECT_EQ(a->result.to_sql(), "{ id: person:1, name: 'ann', owner: user:1 }");
  EXPECT_EQ(b->id, diff);
  EXPECT_EQ(b->result.to_sql(), "[{ op: 'replace', path: '/', value: { id: person:1, name: 'ann', owner: user:1 } }]");

  run("UPDATE person:1 SET secret = 't', age = 4");
  a = next();
  b = next();
  ASSERT_TRUE(a && b);
  if (a->id != diff) std::swap(a, b);
  EXPECT_EQ(a->result.to_sql(), "[{ op: 'add', path: '/age', value: 4 }]") << "the hidden field's change is not shown";
  EXPECT_EQ(b->result.to_sql(), "{ age: 4, id: person:1, name: 'ann', owner: user:1 }");

  // The SELECT permission is checked against the record after the change,
  // which a DELETE leaves as NONE.
  run("DELETE person:1");
  EXPECT_TRUE(quiet());

  // Owners see everything.
  live("LIVE SELECT * FROM person");
  run("CREATE person:3 SET owner = user:3, secret = 'z'");
  auto all = next();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->result.to_sql(), "{ id: person:3, owner: user:3, secret: 'z' }");
}

TEST_F(LiveNotifications, KilledAndImportedChangesSendNothing) {
  const platform::Uuid id = live("LIVE SELECT * FROM person");
  run("CREATE person:1");
  ASSERT_TRUE(next());
  EXPECT_EQ(run("KILL u'" + id.to_string() + "'"), std::vector<std::string>{"NONE"});
  run("CREATE person:2");
  EXPECT_TRUE(quiet());

  live("LIVE SELECT * FROM person");
  run("OPTION IMPORT; CREATE person:3");
  EXPECT_TRUE(quiet());
  // A cancelled transaction tells nobody.
  run("BEGIN; CREATE person:4; CANCEL");
  EXPECT_TRUE(quiet());
  run("BEGIN; CREATE person:5; CREATE person:6; COMMIT");
  auto first = next(), second = next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->record.to_sql(), "person:5");
  EXPECT_EQ(second->record.to_sql(), "person:6");
}

// The step itself, on the pipeline bench with its own channel: a live
// query registered by another node stays silent here, and a closed channel
// ends the telling without failing the statement.
TEST(LiveNotificationStep, OtherNodesAndClosedChannels) {
  DocFixture f;
  auto subscriber = [&](platform::Uuid node) {
    sql::Fields all;
    all.fields.push_back(sql::Field::all());
    sql::LiveStatement lq = sql::LiveStatement::from_parts(std::move(all), sql::Value::table("person"), std::nullopt,
                                                           std::nullopt);
    lq.node = node;
    lq.auth = std::make_shared<const sql::Auth>(
        sql::Auth{iam::Auth::for_system(sql::Role::Owner).actor().res, {sql::Role::Owner}});
    lq.session = dbs::Session::owner().session_value();
    DocFixture::must_void(f.tx().set(DocFixture::must(key::TableLqKey{"test", "test", "person", lq.id}.encode()),
                                     DocFixture::must(kvs::catalog::encode(lq))));
    return lq.id;
  };
  (void)subscriber(platform::Uuid::v7());  // another node's
  const platform::Uuid here = subscriber(*f.options().node_id);
  auto ch = platform::make_channel<dbs::Notification>(16);
  f.options().sender = ch.sender;

  EXPECT_EQ(f.one("CREATE person:1 SET a = 1"), "[{ a: 1, id: person:1 }]");
  auto n = ch.receiver.try_recv();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id, here);
  EXPECT_EQ(n->result.to_sql(), "{ a: 1, id: person:1 }");
  EXPECT_FALSE(ch.receiver.try_recv()) << "one notification: the other node's live query is skipped";

  ch.receiver.close();
  EXPECT_EQ(f.one("UPDATE person:1 SET a = 2"), "[{ a: 2, id: person:1 }]");
  EXPECT_EQ(f.stored("person:1"), "{ a: 2, id: person:1 }");
}

}  // namespace
}  // namespace qlr::engine::doc::test
