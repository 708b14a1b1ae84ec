// Statement contexts made on a kept session part answer as contexts built
// whole: the same values, variables, isolation and errors, across session
// changes and from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "support/temp_dir.h"

namespace qlr::engine::exe {
namespace {

// The sessions the cases run under, in turn: each change of a field the
// session's values come from must be seen, and a token takes the whole build.
std::vector<dbs::Session> sessions() {
  std::vector<dbs::Session> out;
  out.push_back(dbs::Session::owner().with_ns("test").with_db("test"));
  out.push_back(dbs::Session::owner().with_ns("other").with_db("test"));
  out.push_back(dbs::Session::owner().with_ns("other").with_db("two"));
  dbs::Session client = dbs::Session::owner().with_ns("test").with_db("test");
  client.ip = "10.0.0.1";
  client.or_ = "http://here";
  client.id = "c1";
  client.exp = 4102444800;
  out.push_back(client);
  client.ac = "users";
  out.push_back(client);
  dbs::Session token = dbs::Session::owner().with_ns("test").with_db("test");
  token.tk = sql::Value::strand("t");
  out.push_back(token);
  out.push_back(dbs::Session::owner().with_ns("test").with_db("test"));
  return out;
}

struct Case {
  const char* text;
  std::map<std::string, sql::Value> vars;
};

std::vector<Case> cases() {
  return {
      {"RETURN [$session, $auth, $access, $token];", {}},
      {"RETURN $y; RETURN $session.ns; RETURN $nothing;", {{"y", sql::Value(int64_t{3})}}},
      {"RETURN [session::ns(), session::db(), session::ip(), session::origin(), session::id()];", {}},
      {"USE NS elsewhere DB x; RETURN $session; RETURN session::ns(); CREATE t:1 SET s = $session.db;"
       "SELECT * FROM t;",
       {}},
      {"LET $a = $y + 1; RETURN [$a, $y]; LET $y = 9; RETURN $y;", {{"y", sql::Value(int64_t{1})}}},
      {"DEFINE FUNCTION OVERWRITE fn::seen() { RETURN [$session.ns, $y, $auth]; }; RETURN fn::seen();",
       {{"y", sql::Value(int64_t{2})}}},
      {"BEGIN; LET $b = $y * 2; CREATE t:2 SET v = $b, ns = $session.ns; COMMIT; SELECT * FROM t:2;",
       {{"y", sql::Value(int64_t{4})}}},
      {"RETURN (SELECT VALUE $parent FROM [1]);", {}},
      {"RETURN $auth;", {{"auth", sql::Value(int64_t{1})}}},
      {"RETURN $session;", {{"session", sql::Value(int64_t{1})}}},
      {"THROW $y;", {{"y", sql::Value::strand("thrown")}}},
  };
}

std::string answers(const kvs::KvDatastore& ds, const Case& c, const dbs::Session& session, SessionFrame* frame) {
  auto parsed = syn::parse_with_capabilities(c.text, {});
  if (!parsed) return "PARSE " + parsed.error().message();
  auto r = process(ds, std::move(*parsed), session, c.vars, frame);
  if (!r) return "FAIL " + r.error().message();
  std::string out;
  for (const auto& x : *r) out += (x.result ? "OK " + x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
  return out;
}

class SessionFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { install_seams(); }

  std::optional<kvs::KvDatastore> open(const char* name) {
    auto ds = kvs::KvDatastore::open("veldrinkv://" + (dir_ / name).string());
    EXPECT_TRUE(ds) << ds.error().message();
    return std::optional<kvs::KvDatastore>(std::move(*ds));
  }

  qlr::test::TempDir dir_;
};

// Each case under each session in turn, on a frame kept over all of them,
// against the whole build on a datastore of its own (the cases write); the
// last round with the kept datastore's reused reads off.
TEST_F(SessionFrameTest, KeptSessionPartAnswersAsTheWholeBuild) {
  std::optional<kvs::KvDatastore> kept = open("kept"), whole = open("whole");
  SessionFrame frame;
  for (int round = 0; round < 3; ++round) {
    if (round == 2) kept->set_shortcuts_for_tests(dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads));
    for (const dbs::Session& session : sessions()) {
      for (const Case& c : cases()) {
        const std::string want = answers(*whole, c, session, nullptr);
        EXPECT_EQ(answers(*kept, c, session, &frame), want) << c.text << " ns " << session.ns.value_or("-");
      }
    }
  }
  for (auto* ds : {&kept, &whole}) (void)(*ds)->shutdown();
}

// One frame shared by threads whose sessions alternate, so that its kept
// part is rebuilt while others take it: every answer stays the whole
// build's.
TEST_F(SessionFrameTest, SharedFrameAnswersAsTheWholeBuildUnderConcurrentUse) {
  std::optional<kvs::KvDatastore> ds = open("shared");
  const std::vector<dbs::Session> all = sessions();
  const std::vector<Case> reads = {cases()[0], cases()[1], cases()[2], cases()[4], cases()[7], cases()[8]};
  std::vector<std::vector<std::string>> want(all.size());
  for (size_t s = 0; s < all.size(); ++s) {
    for (const Case& c : reads) want[s].push_back(answers(*ds, c, all[s], nullptr));
  }
  SessionFrame frame;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        const size_t s = static_cast<size_t>(t + i) % all.size();
        const size_t k = static_cast<size_t>(i) % reads.size();
        if (answers(*ds, reads[k], all[s], &frame) != want[s][k]) wrong.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  (void)ds->shutdown();
}

// A datastore given other capabilities in place (the same object and
// handles) is not served the root built under the old ones: a right taken
// away is refused at once, and given back at once.
TEST_F(SessionFrameTest, CapabilitiesChangedInPlaceReachTheNextStatement) {
  std::optional<kvs::KvDatastore> ds = open("caps");
  const dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test");
  const Case call{"RETURN string::len('abc');", {}};
  SessionFrame frame;
  cnf::Capabilities denied;
  denied.deny_funcs = cnf::Targets<cnf::FuncTarget>::all();
  for (const cnf::Capabilities& caps : {cnf::Capabilities{}, denied, cnf::Capabilities{}, denied}) {
    ds = std::move(*ds).with_capability_set(caps);
    const std::string want = answers(*ds, call, session, nullptr);
    EXPECT_EQ(answers(*ds, call, session, &frame), want);
  }
  EXPECT_NE(answers(*ds, call, session, nullptr).find("not allowed"), std::string::npos);
  (void)ds->shutdown();
}

}  // namespace
}  // namespace qlr::engine::exe
