// The datastore-wide definition cache as writes see it: repeated writes
// read a table's definitions once, and a definition change is seen by the
// next write whether it comes from the same transaction, another one, or
// is cancelled.
#include <gtest/gtest.h>

#include <string>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/dbs/session.h"
#include "engine/ddl/ddl.h"
#include "engine/eval/eval.h"
#include "engine/iam/auth.h"
#include "engine/exe/query.h"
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

// Each test gets its own datastore in its own scratch directory, and its statements run through
// one owner session bound to test/test. The two cached_* probes look in the cache alone and open
// no transaction, so a test can tell what the earlier statements left there.
class DefinitionCache : public ::testing::Test {
 protected:
  DefinitionCache() {
    exe::install_seams();
    auto opened = kvs::KvDatastore::open("veldrinkv://" + (dir_ / "db").string());
    // Throws because gtest's fatal assertions cannot be used in a constructor, and no test may go
    // on with a null ds_.
    if (!opened) throw std::runtime_error(opened.error().message());
    ds_ = std::make_unique<kvs::KvDatastore>(std::move(*opened));
  }
  ~DefinitionCache() override { (void)ds_->shutdown(); }

  // Each statement's result, "ERR <message>" for a failed one.
  std::vector<std::string> run(const std::string& text) { return ::qlr::test::statement_results(*ds_, text, session_); }
  // Only the last result comes back, so a test that cares about an earlier statement must call
  // run() instead. The text must hold at least one statement, since back() on an empty vector is
  // undefined.
  std::string one(const std::string& text) { return run(text).back(); }

  kvs::DatastoreCache& cache() { return *ds_->cache(); }
  bool cached_tb(const char* tb) { return cache().get(kvs::ds::Lookup::tb("test", "test", tb)).has_value(); }
  // The index list the cache holds for the table's cached definition.
  std::vector<std::string> cached_indexes(const char* tb) {
    auto def = cache().get(kvs::ds::Lookup::tb("test", "test", tb));
    if (!def) return {"<no table>"};
    auto t = std::move(*def).try_into_type<sql::DefineTableStatement>();
    // The list is looked up under the cache_indexes_ts of the cached table definition, so a list
    // stored under another stamp counts as missing. The markers keep three cases apart: no table,
    // no list, and a cached list that is empty, which returns {}.
    auto ixs = cache().get(kvs::ds::Lookup::list(kvs::ds::Lookup::Kind::Ixs, "test", "test", tb,
                                                 (*t)->cache_indexes_ts));
    if (!ixs) return {"<no list>"};
    std::vector<std::string> names;
    for (const auto& ix : **std::move(*ixs).try_into_ixs()) names.push_back(ix.name);
    return names;
  }

  // Declared before ds_ so that it is destroyed after it: the directory outlives the store opened
  // inside it.
  qlr::test::TempDir dir_;
  std::unique_ptr<kvs::KvDatastore> ds_;
  dbs::Session session_ = dbs::Session::owner().with_ns("test").with_db("test");
};

TEST_F(DefinitionCache, WritesFillItOnceAndServeLaterTransactions) {
  run("DEFINE INDEX t_a ON t FIELDS a;");
  run("CREATE t:1 SET a = 1;");
  ASSERT_TRUE(cached_tb("t"));
  EXPECT_EQ(cached_indexes("t"), std::vector<std::string>{"t_a"});
  // The baseline is taken once table and index list are both cached; an equal size after a create,
  // an update and a delete means that they added no entry.
  const uint64_t size = cache().size();
  run("CREATE t:2 SET a = 2; UPDATE t:1 SET a = 3; DELETE t:2;");
  EXPECT_EQ(cache().size(), size);
  EXPECT_EQ(one("SELECT VALUE id FROM t WHERE a = 3;"), "[t:1]");
}

TEST_F(DefinitionCache, ADefinitionCommittedElsewhereReachesTheNextWrite) {
  // The first write makes the table: a catalog change of its own, so only
  // the second fills the cache.
  run("CREATE t:1 SET u = 1;");
  EXPECT_FALSE(cached_tb("t"));
  run("UPDATE t:1 SET u = 1;");
  ASSERT_TRUE(cached_tb("t"));
  run("DEFINE INDEX t_u ON t FIELDS u UNIQUE;");
  EXPECT_FALSE(cached_tb("t"));
  // t:1 already holds u = 1, so the error arises only if this write reads the new index and not
  // the definition cached before it.
  EXPECT_EQ(one("CREATE t:2 SET u = 1;"),
            "ERR Database index `t_u` already contains 1, with record `t:1`");
  EXPECT_EQ(cached_indexes("t"), std::vector<std::string>{"t_u"});
  run("REMOVE INDEX t_u ON t;");
  // The refused create left no t:2 behind, so the same id can be used again once the index is
  // gone.
  EXPECT_EQ(one("CREATE t:2 SET u = 1; RETURN 'ok';"), "'ok'");
}

TEST_F(DefinitionCache, ADefinitionOfTheSameTransactionIsSeenAndNeverShared) {
  run("CREATE t:1 SET u = 1;");
  // The index is built over t:2 while that record is still uncommitted, so t:3 with the same u = 2
  // collides inside the block.
  auto rs = run("BEGIN; CREATE t:2 SET u = 2; DEFINE INDEX t_u ON t FIELDS u UNIQUE; CREATE t:3 SET u = 2; COMMIT;");
  EXPECT_NE(rs.back().find("already contains 2"), std::string::npos) << rs.back();
  // The block was cancelled: neither the index nor t:2 exists, and no write
  // after it enforces the index.
  EXPECT_EQ(one("CREATE t:4 SET u = 1; CREATE t:5 SET u = 1; RETURN 'ok';"), "'ok'");
  // An empty list, not "<no list>": the creates after the block filled the cache with a definition
  // that has no index.
  EXPECT_EQ(cached_indexes("t"), std::vector<std::string>{});
  EXPECT_EQ(one("SELECT VALUE id FROM t ORDER BY id;"), "[t:1, t:4, t:5]");
}

TEST_F(DefinitionCache, ACancelledDefinitionLeavesNothingCached) {
  run("CREATE t:1 SET u = 1;");
  run("BEGIN; DEFINE INDEX t_u ON t FIELDS u UNIQUE; DEFINE FIELD n ON t VALUE 7; CREATE t:2 SET u = 2; CANCEL;");
  EXPECT_EQ(cached_indexes("t"), std::vector<std::string>{"<no table>"});
  // n is NONE because the cancelled field's VALUE 7 is not applied, and u = 1 may repeat t:1's
  // value because the unique index is gone as well.
  EXPECT_EQ(one("CREATE t:3 SET u = 1 RETURN n, u;"), "[{ n: NONE, u: 1 }]");
  EXPECT_EQ(cached_indexes("t"), std::vector<std::string>{});
}

TEST_F(DefinitionCache, ATableMadeByACancelledWriteIsNotCached) {
  // The create itself makes the table, so the cancel withdraws the table's definition along with
  // the record.
  run("BEGIN; CREATE fresh:1; CANCEL;");
  EXPECT_FALSE(cached_tb("fresh"));
  EXPECT_EQ(one("INFO FOR DB;").find("fresh"), std::string::npos);
  run("CREATE fresh:1;");
  EXPECT_NE(one("INFO FOR DB;").find("fresh"), std::string::npos);
}

TEST_F(DefinitionCache, AnOlderSnapshotNeverFillsItAfterACommittedChange) {
  run("CREATE t:1 SET u = 1;");
  // Begun before the index is committed: its reads see the old table.
  auto old = ds_->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic);
  ASSERT_TRUE(old);
  run("DEFINE INDEX t_u ON t FIELDS u UNIQUE;");
  // shared_tb goes through the old transaction, so it finds the table without t_u. Had that result
  // entered the cache, the create at the end would miss the index and let a second u = 1 through.
  auto tb = kvs::shared_tb(**old, "test", "test", "t");
  ASSERT_TRUE(tb);
  auto ixs = kvs::shared_tb_indexes(**old, "test", "test", **tb);
  ASSERT_TRUE(ixs);
  EXPECT_TRUE((*ixs)->empty());
  EXPECT_FALSE(cached_tb("t"));
  (void)(*old)->cancel();
  EXPECT_NE(one("CREATE t:2 SET u = 1;").find("already contains 1"), std::string::npos);
}

// A write that begins while a definition is written but not committed
// reads the old definitions and may cache them; the commit must still
// reach every later write.
TEST_F(DefinitionCache, ACommitAfterAnotherWriteFilledItStillReachesLaterWrites) {
  run("CREATE t:1 SET u = 1; UPDATE t:1 SET u = 1;");
  // Opened by hand so that the definition can stay uncommitted while run() executes another write
  // in between.
  auto a = ds_->transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic);
  ASSERT_TRUE(a);
  auto ctx = ds_->query_context();
  ASSERT_TRUE(ctx);
  // Has to happen before the freeze: compute_define receives the frozen context, which must
  // already carry this transaction for the index to become part of it.
  ctx->replace_transaction(*a);
  const dbs::FrozenContext frozen = dbs::Context::freeze(std::move(*ctx));
  dbs::Options opt = dbs::Options()
                         .with_auth(std::make_shared<const iam::Auth>(iam::Auth::for_system(sql::Role::Owner)))
                         .with_ns(std::make_shared<const std::string>("test"))
                         .with_db(std::make_shared<const std::string>("test"));
  auto q = syn::parse("DEFINE INDEX t_u ON t FIELDS u UNIQUE");
  ASSERT_TRUE(q);
  eval::Stk stk;
  ASSERT_TRUE(compute_define(*q->statements[0].get<sql::DefineStatement>(), stk, frozen, opt, nullptr));
  EXPECT_EQ(one("CREATE t:2 SET u = 2; RETURN 'ok';"), "'ok'");
  // The cached entry predates t_u. Its absence after the commit shows that committing drops it, so
  // the create of t:3 reads the index and collides with t:1.
  EXPECT_TRUE(cached_tb("t"));
  ASSERT_TRUE((*a)->commit());
  EXPECT_FALSE(cached_tb("t"));
  EXPECT_NE(one("CREATE t:3 SET u = 1;").find("already contains 1"), std::string::npos);
}

TEST_F(DefinitionCache, FieldsAndEventsFollowTheirDefinitions) {
  run("CREATE t:1 SET a = 1;");
  run("DEFINE FIELD b ON t VALUE 2;");
  EXPECT_EQ(one("CREATE t:2 SET a = 1 RETURN b;"), "[{ b: 2 }]");
  run("DEFINE EVENT e ON t WHEN $event = 'CREATE' THEN (CREATE log SET of = $after.id);");
  run("CREATE t:3;");
  // t:1 and t:2 were created before the event, so t:3 alone is logged. The same list after REMOVE
  // EVENT shows that creating t:4 fired nothing.
  EXPECT_EQ(one("SELECT VALUE of FROM log;"), "[t:3]");
  run("REMOVE FIELD b ON t; REMOVE EVENT e ON t;");
  EXPECT_EQ(one("CREATE t:4 RETURN b;"), "[{ b: NONE }]");
  EXPECT_EQ(one("SELECT VALUE of FROM log;"), "[t:3]");
}

TEST_F(DefinitionCache, AlterTableReachesTheNextWrite) {
  run("CREATE t:1 SET a = 1; UPDATE t:1 SET a = 2;");
  ASSERT_TRUE(cached_tb("t"));
  run("ALTER TABLE t CHANGEFEED 1h;");
  run("UPDATE t:1 SET a = 3;");
  // The update shows up only if the write saw the changefeed, which the definition cached before
  // the ALTER did not have.
  EXPECT_NE(one("SHOW CHANGES FOR TABLE t SINCE 0;").find("update: { a: 3, id: t:1 }"), std::string::npos);
}

}  // namespace
}  // namespace qlr::engine::ddl::test
