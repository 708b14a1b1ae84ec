// The datastore-wide definition cache as strict reads see it: a read-only
// query in a fresh transaction takes the namespace, database and table
// definitions from the cache, and a definition change is seen by the next
// read whether it comes from the same transaction, another one, or one that
// commits while others read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/dbs/session.h"
#include "engine/ddl/ddl.h"
#include "engine/eval/eval.h"
#include "engine/exe/query.h"
#include "engine/iam/auth.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "support/statement_results.h"
#include "support/temp_dir.h"

namespace qlr::engine::ddl::test {
namespace {

class ReadDefinitionCache : public ::testing::TestWithParam<const char*> {
 protected:
  ReadDefinitionCache() {
    exe::install_seams();
    auto opened = kvs::KvDatastore::open(std::string(GetParam()) + (dir_ / "db").string());
    if (!opened) throw std::runtime_error(opened.error().message());
    ds_ = std::make_unique<kvs::KvDatastore>(std::move(*opened).with_strict_mode(true));
    reset();
  }
  ~ReadDefinitionCache() override { (void)ds_->shutdown(); }

  // Each statement's result, "ERR <message>" for a failed one.
  std::vector<std::string> run(const std::string& text) { return ::qlr::test::statement_results(*ds_, text, session_); }
  std::string one(const std::string& text) { return run(text).back(); }
  void reset() {
    run("REMOVE NAMESPACE IF EXISTS test; DEFINE NAMESPACE test; DEFINE DATABASE test; DEFINE TABLE t;"
        " DEFINE TABLE u; CREATE t:1 SET a = 1; CREATE u:1 SET b = 2;");
  }

  kvs::DatastoreCache& cache() { return *ds_->cache(); }
  // Which of the namespace, database and table t definitions are cached.
  std::string cached() {
    std::string s;
    s += cache().get(kvs::ds::Lookup::ns("test")) ? "ns " : "- ";
    s += cache().get(kvs::ds::Lookup::db("test", "test")) ? "db " : "- ";
    s += cache().get(kvs::ds::Lookup::tb("test", "test", "t")) ? "tb" : "-";
    return s;
  }
  // Warms the cache with committed reads, as the store's queries do.
  void warm() {
    ASSERT_EQ(one("RETURN t:1.a;"), "1");
    ASSERT_EQ(one("SELECT VALUE a FROM t;"), "[1]");
    ASSERT_EQ(cached(), "ns db tb");
  }

  qlr::test::TempDir dir_;
  std::unique_ptr<kvs::KvDatastore> ds_;
  dbs::Session session_ = dbs::Session::owner().with_ns("test").with_db("test");
};

TEST_P(ReadDefinitionCache, AReadOnlyQueryFillsItAndLaterReadsUseIt) {
  warm();
  // A committed change empties it; the next pure read fills it again.
  run("REMOVE TABLE u;");
  EXPECT_EQ(cached(), "- - -");
  EXPECT_EQ(one("t:1.a;"), "1");
  EXPECT_EQ(cached(), "ns db tb");
  const uint64_t size = cache().size();
  EXPECT_EQ(run("t:1.a; SELECT VALUE a FROM t; RETURN t:1.a;"), (std::vector<std::string>{"1", "[1]", "1"}));
  EXPECT_EQ(cache().size(), size);
  // A missing definition is never cached, and its error stays the same.
  EXPECT_EQ(one("RETURN u:1.b;"), "ERR The table 'u' does not exist");
  EXPECT_EQ(one("RETURN u:1.b;"), "ERR The table 'u' does not exist");
  EXPECT_FALSE(cache().get(kvs::ds::Lookup::tb("test", "test", "u")));
}

// Each change, committed after warm reads, as the next read sees it: in
// the changing transaction after a read of its own (a failed read cancels
// the block), and in a fresh one.
TEST_P(ReadDefinitionCache, EveryDefinitionChangeReachesTheNextRead) {
  struct Case {
    const char* change;
    const char* read;
    const char* before;
    const char* seen;
  };
  const Case cases[] = {
      {"REMOVE TABLE t;", "t:1.a;", "1", "ERR The table 't' does not exist"},
      {"REMOVE TABLE t;", "SELECT VALUE a FROM t;", "[1]", "ERR The table 't' does not exist"},
      {"REMOVE TABLE t; DEFINE TABLE t;", "SELECT VALUE a FROM t;", "[1]", "[]"},
      {"REMOVE DATABASE test;", "t:1.a;", "1", "ERR The database 'test' does not exist"},
      {"REMOVE DATABASE test;", "SELECT VALUE a FROM t;", "[1]", "ERR The database 'test' does not exist"},
      {"REMOVE NAMESPACE test;", "t:1.a;", "1", "ERR The namespace 'test' does not exist"},
      {"REMOVE NAMESPACE test;", "SELECT VALUE a FROM t;", "[1]", "ERR The namespace 'test' does not exist"},
      {"DEFINE TABLE v; CREATE v:1 SET c = 3;", "v:1.c;", "ERR The table 'v' does not exist", "3"},
      {"DEFINE FIELD a ON t VALUE 5; UPDATE t:1;", "t:1.a;", "1", "5"},
      {"ALTER TABLE t COMMENT 'x';", "t:1.a;", "1", "1"},
  };
  for (bool same_tx : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(same_tx ? "same: " : "other: ") + c.change + " " + c.read);
      reset();
      warm();
      std::string after = c.seen;
      if (same_tx) {
        EXPECT_EQ(run(std::string("BEGIN; t:1.a; ") + c.change + " " + c.read + " COMMIT;").back(), c.seen);
        if (after.starts_with("ERR")) after = c.before;
      } else {
        for (const auto& r : run(c.change)) EXPECT_FALSE(r.starts_with("ERR")) << r;
      }
      EXPECT_EQ(one(c.read), after);
      EXPECT_EQ(one(c.read), after);
    }
  }
}

// A read whose snapshot predates a committed change may see the old
// definitions, but must not leave them for later reads.
TEST_P(ReadDefinitionCache, AnOlderSnapshotNeverFillsItAfterACommittedRemoval) {
  warm();
  auto old = ds_->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic);
  ASSERT_TRUE(old);
  run("REMOVE NAMESPACE test;");
  EXPECT_EQ(cached(), "- - -");
  EXPECT_TRUE(kvs::shared_ns(**old, "test"));
  EXPECT_TRUE(kvs::shared_get_db(**old, "test", "test"));
  EXPECT_TRUE(kvs::shared_tb(**old, "test", "test", "t"));
  EXPECT_EQ(cached(), "- - -");
  (void)(*old)->cancel();
  EXPECT_EQ(one("RETURN t:1.a;"), "ERR The namespace 'test' does not exist");
}

// REMOVE TABLE runs in a transaction that has not committed while other
// reads fill the cache from the committed table; its commit still reaches
// every later read.
TEST_P(ReadDefinitionCache, AConcurrentRemoveTableReachesReadsAfterItsCommit) {
  warm();
  auto a = ds_->transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic);
  ASSERT_TRUE(a);
  auto ctx = ds_->query_context();
  ASSERT_TRUE(ctx);
  ctx->replace_transaction(*a);
  const dbs::FrozenContext frozen = dbs::Context::freeze(std::move(*ctx));
  dbs::Options opt = dbs::Options()
                         .with_auth(std::make_shared<const iam::Auth>(iam::Auth::for_system(sql::Role::Owner)))
                         .with_ns(std::make_shared<const std::string>("test"))
                         .with_db(std::make_shared<const std::string>("test"));
  opt.strict = true;
  auto q = syn::parse("REMOVE TABLE t");
  ASSERT_TRUE(q);
  eval::Stk stk;
  ASSERT_TRUE(compute_remove(*q->statements[0].get<sql::RemoveStatement>(), stk, frozen, opt, nullptr));
  EXPECT_EQ(one("RETURN t:1.a;"), "1");
  EXPECT_EQ(cached(), "ns db tb");
  ASSERT_TRUE((*a)->commit());
  EXPECT_EQ(cached(), "- - -");
  EXPECT_EQ(one("RETURN t:1.a;"), "ERR The table 't' does not exist");
  EXPECT_EQ(one("SELECT VALUE a FROM t;"), "ERR The table 't' does not exist");
  EXPECT_EQ(one("RETURN u:1.b;"), "2");
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadDefinitionCache, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return std::string(info.param) == "rocksdb://" ? "rocksdb" : "veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::ddl::test
