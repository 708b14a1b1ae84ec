// Live queries through the client: the stream of a LIVE SELECT receives
// the notifications of later changes, the router's Kill closes it, and a
// stream whose receiver goes away gets its live query killed by the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/client/client.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dbs::NotificationAction;

fs::path live_dir(const std::string& name) {
  const char* base = std::getenv("QLR_TEST_TMP");
  fs::path p = fs::path(base ? base : "/tmp") / ("client-live-" + name);
  fs::remove_all(p);
  fs::create_directories(p.parent_path());
  return p;
}

ClientHandle connect_live(const std::string& name) {
  auto db = connect_address("veldrinkv://" + live_dir(name).string()).wait();
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  if (!db) return ClientHandle();
  EXPECT_TRUE(std::move(db->use_ns("n")).use_db("d").wait());
  return std::move(*db);
}

std::shared_ptr<LiveStream> subscribe_live(const ClientHandle& db, std::string_view text) {
  auto res = db.query(text).wait();
  EXPECT_TRUE(res) << (res ? "" : res.error().message());
  if (!res || res->live_streams.size() != 1 || !res->live_streams[0].second) return nullptr;
  return std::move(*res->live_streams[0].second);
}

void run_writes(const ClientHandle& db, std::string_view text) {
  auto res = db.query(text).wait();
  ASSERT_TRUE(res) << res.error().message();
  for (size_t i = 0; i < res->num_statements(); ++i) {
    auto v = res->take_values(i);
    ASSERT_TRUE(v) << v.error().message();
  }
}

// How many live queries the table has registered.
size_t lives_of(const ClientHandle& db, std::string_view table) {
  auto res = db.query("INFO FOR TABLE " + std::string(table)).wait();
  if (!res) return SIZE_MAX;
  auto v = res->take_values(0);
  if (!v || v->empty()) return SIZE_MAX;
  const sql::Value* lives = v->front().as_object().get("lives");
  return lives && lives->is_object() ? lives->as_object().size() : SIZE_MAX;
}

TEST(LiveStreams, ReceiveCreateUpdateDeleteUntilKilled) {
  ClientHandle db = connect_live("stream");
  auto stream = subscribe_live(db, "LIVE SELECT * FROM person WHERE age > 1");
  ASSERT_TRUE(stream);
  auto& rx = stream->notifications();

  run_writes(db, "CREATE person:1 SET age = 1");  // the condition does not hold
  run_writes(db, "CREATE person:2 SET age = 5");
  auto created = rx.recv_for(2s);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, stream->id());
  EXPECT_EQ(created->action, NotificationAction::Create);
  EXPECT_EQ(created->record.to_sql(), "person:2");
  EXPECT_EQ(created->result.to_sql(), "{ age: 5, id: person:2 }");

  run_writes(db, "UPDATE person:2 SET age = 6");
  auto updated = rx.recv_for(2s);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->action, NotificationAction::Update);
  EXPECT_EQ(updated->result.to_sql(), "{ age: 6, id: person:2 }");

  run_writes(db, "DELETE person:2");
  auto deleted = rx.recv_for(2s);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->action, NotificationAction::Delete);
  EXPECT_EQ(deleted->result.to_sql(), "{ age: 6, id: person:2 }");

  // Kill removes the registration (closing the stream) and the live query.
  auto killed = db.run(cmd::Kill{stream->id()});
  ASSERT_TRUE(killed) << killed.error().message();
  EXPECT_EQ(lives_of(db, "person"), 0u);
  run_writes(db, "CREATE person:3 SET age = 9");
  auto after = rx.recv_for(300ms);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), platform::RecvError::closed);
}

// A subscriber that goes away: the engine finds its receiver gone on the
// next notification, forgets it and kills the live query.
TEST(LiveStreams, AbandonedReceiverGetsItsLiveQueryKilled) {
  ClientHandle db = connect_live("orphan");
  auto stream = subscribe_live(db, "LIVE SELECT * FROM person");
  ASSERT_TRUE(stream);
  EXPECT_EQ(lives_of(db, "person"), 1u);
  stream->notifications().close();
  run_writes(db, "CREATE person:1");
  size_t left = SIZE_MAX;
  for (int i = 0; i < 100 && left != 0; ++i) {
    std::this_thread::sleep_for(20ms);
    left = lives_of(db, "person");
  }
  EXPECT_EQ(left, 0u);

  // Releasing a stream kills its live query too.
  auto second = subscribe_live(db, "LIVE SELECT * FROM person");
  ASSERT_TRUE(second);
  EXPECT_EQ(lives_of(db, "person"), 1u);
  second.reset();
  left = SIZE_MAX;
  for (int i = 0; i < 100 && left != 0; ++i) {
    std::this_thread::sleep_for(20ms);
    left = lives_of(db, "person");
  }
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace qlr::engine::client
