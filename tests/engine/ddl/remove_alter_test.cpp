/*
 * Checks that REMOVE deletes a definition with everything stored under it and nothing beside it,
 * and that ALTER TABLE changes only the parts it names. A table of cases covers the behaviour
 * shared by the kinds of REMOVE. The single tests after it look beneath the statements, at raw
 * keys, catalog entries and the datastore cache. Read transactions are opened after the statement
 * under test, so that they see its committed result.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "engine/key/db_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/sql/stored/stored_define_table.h"

namespace qlr::engine::ddl::test {
namespace {

// One kind of definition: the statement that makes it and the one that removes it. The remove text
// must start with REMOVE, one space and a one-word kind, because the test inserts IF EXISTS by
// position.
struct RemoveCase {
  const char* define;
  const char* remove;
  const char* missing;  // the error of the plain REMOVE once it is gone
};

class RemoveKinds : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveKinds, RemovesThenReportsOrIgnoresTheAbsence) {
  const RemoveCase& c = GetParam();
  DdlFixture f;
  f.one(c.define);
  // A successful REMOVE answers NONE, the same as IF EXISTS gives for an absent definition.
  EXPECT_TRUE(f.one(c.remove).is_none());
  EXPECT_EQ(f.error(c.remove), c.missing);
  std::string with_if(c.remove);
  // The first 7 characters are "REMOVE ", so the search finds the space after the kind. For
  // "REMOVE NAMESPACE app" that is position 16, giving "REMOVE NAMESPACE IF EXISTS app".
  with_if.insert(with_if.find(' ', 7), " IF EXISTS");
  EXPECT_TRUE(f.one(with_if).is_none()) << with_if;
  // Defining it again works: nothing of the old definition is left.
  f.one(c.define);
}

// The messages differ by kind: functions keep their fn:: and params their $, while users and
// access methods also name the level they were looked up at.
INSTANTIATE_TEST_SUITE_P(
    All, RemoveKinds,
    ::testing::Values(
        RemoveCase{"DEFINE NAMESPACE app", "REMOVE NAMESPACE app", "The namespace 'app' does not exist"},
        RemoveCase{"DEFINE DATABASE app", "REMOVE DATABASE app", "The database 'app' does not exist"},
        RemoveCase{"DEFINE FUNCTION fn::f() { RETURN 1; }", "REMOVE FUNCTION fn::f",
                   "The function 'fn::f' does not exist"},
        RemoveCase{"DEFINE PARAM $p VALUE 1", "REMOVE PARAM $p", "The param '$p' does not exist"},
        RemoveCase{"DEFINE ANALYZER az TOKENIZERS blank", "REMOVE ANALYZER az", "The analyzer 'az' does not exist"},
        RemoveCase{"DEFINE TABLE t", "REMOVE TABLE t", "The table 't' does not exist"},
        RemoveCase{"DEFINE EVENT e ON t WHEN true THEN {}", "REMOVE EVENT e ON t", "The event 'e' does not exist"},
        RemoveCase{"DEFINE FIELD a ON t TYPE int", "REMOVE FIELD a ON t", "The field 'a' does not exist"},
        RemoveCase{"DEFINE INDEX i ON t FIELDS a", "REMOVE INDEX i ON t", "The index 'i' does not exist"},
        RemoveCase{"DEFINE USER u ON ROOT PASSHASH 'h'", "REMOVE USER u ON ROOT",
                   "The root user 'u' does not exist"},
        RemoveCase{"DEFINE USER u ON NAMESPACE PASSHASH 'h'", "REMOVE USER u ON NAMESPACE",
                   "The user 'u' does not exist in the namespace 'test'"},
        RemoveCase{"DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k'", "REMOVE ACCESS a ON DATABASE",
                   "The access method 'a' does not exist in the database 'test'"}));

TEST(Remove, NamespaceRemovalKeepsNamespacesWithLongerNames) {
  DdlFixture f;
  // The name app is a prefix of the other two, so a removal that matched keys by the bare name
  // would take their tables as well.
  for (const char* ns : {"app", "app2", "apple"}) {
    f.select(ns, "main");
    f.one("DEFINE TABLE t");
  }
  f.one("REMOVE NAMESPACE app");
  auto tx = f.read_tx();
  EXPECT_FALSE(tx->get_ns("app"));
  EXPECT_FALSE(tx->get_tb("app", "main", "t"));
  EXPECT_TRUE(tx->get_tb("app2", "main", "t"));
  EXPECT_TRUE(tx->get_tb("apple", "main", "t"));
  (void)tx->cancel();
}

TEST(Remove, TableTakesItsRecordsAndDefinitionsWithIt) {
  DdlFixture f;
  f.put_record("t:1", "{ a: 1 }");
  f.one("DEFINE INDEX i ON t FIELDS a");
  f.one("REMOVE TABLE t");
  const kvs::Key table_prefix = must(key::TableRootKey{"test", "test", "t"}.encode());
  // The prefix covers the table's records, index entries and definitions, so one empty dump proves
  // they are all gone.
  EXPECT_TRUE(f.dump(table_prefix).empty());
}

// A full-text index keeps its totals beside the table's catalog keys, outside
// its own range: removing the index takes them too.
TEST(Remove, FullTextIndexLeavesNothingUnderTheTable) {
  DdlFixture f;
  f.one("DEFINE ANALYZER az TOKENIZERS blank");
  f.one("DEFINE TABLE t");
  f.put_record("t:1", "{ a: 'one two' }");
  f.put_record("t:2", "{ a: 'two three' }");
  const kvs::Key table_prefix = must(key::TableRootKey{"test", "test", "t"}.encode());
  // The baseline holds the table's keys and both records but no index, and the dump after the
  // removal must equal it exactly.
  const auto before = f.dump(table_prefix);
  f.one("DEFINE INDEX s ON t FIELDS a SEARCH ANALYZER az BM25");
  // Makes sure the index really wrote keys; otherwise the final comparison would hold without
  // REMOVE having done anything.
  ASSERT_NE(f.dump(table_prefix).size(), before.size());
  f.one("REMOVE INDEX s ON t");
  EXPECT_EQ(f.dump(table_prefix), before);
}

// A view whose source table has no definition any more: the removal fails
// after the view's keys are gone, and IF EXISTS must not hide that.
TEST(Remove, IfExistsCoversAMissingSourceTableOfAView) {
  for (const bool if_exists : {false, true}) {
    SCOPED_TRACE(if_exists);
    DdlFixture f;
    sql::DefineTableStatement view;
    view.name = "v";
    view.view = sql::View{};
    view.view->what = {"gone"};
    {
      auto tx = must(f.ds().transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
      // Writes the view straight to its catalog key, so its source table gone never has a
      // definition.
      must_void(tx->set(must(key::TableKey("test", "test", "v").encode()), must(kvs::catalog::encode(view))));
      must_void(tx->commit());
    }
    auto tx = f.read_tx();
    if (if_exists) {
      f.one("REMOVE TABLE IF EXISTS v");
      // Opened again after the statement, since a snapshot taken before it would still hold the
      // view.
      tx = f.read_tx();
      EXPECT_FALSE(tx->get_tb("test", "test", "v"));  // removed before the source was looked up
    } else {
      EXPECT_EQ(f.error("REMOVE TABLE v"), "The table 'gone' does not exist");
      tx = f.read_tx();
      EXPECT_TRUE(tx->get_tb("test", "test", "v"));  // the failed statement was cancelled whole
    }
    (void)tx->cancel();
  }
}

TEST(Remove, UserAtOneLevelLeavesTheOthers) {
  DdlFixture f;
  f.one("DEFINE USER u ON ROOT PASSHASH 'h'");
  f.one("DEFINE USER u ON DATABASE PASSHASH 'h'");
  f.one("REMOVE USER u ON DATABASE");
  auto tx = f.read_tx();
  // The same name at two levels is two separate definitions, and only the database one may go.
  EXPECT_TRUE(kvs::get_root_user(*tx, "u"));
  EXPECT_FALSE(kvs::get_db_user(*tx, "test", "test", "u"));
  (void)tx->cancel();
}

TEST(Alter, ChangesOnlyWhatTheStatementCarries) {
  DdlFixture f;
  f.one("DEFINE TABLE t SCHEMALESS COMMENT 'keep'");
  f.one("ALTER TABLE t SCHEMAFULL");
  auto tx = f.read_tx();
  auto tb = must(tx->get_tb("test", "test", "t"));
  EXPECT_TRUE(tb->full);
  // SCHEMAFULL says nothing about the comment, so the stored one must survive.
  EXPECT_EQ(tb->comment, std::optional<std::string>("keep"));
  (void)tx->cancel();
  // COMMENT NONE clears the comment, unlike leaving the clause out, which keeps it.
  f.one("ALTER TABLE t COMMENT NONE");
  tx = f.read_tx();
  EXPECT_FALSE(must(tx->get_tb("test", "test", "t"))->comment);
  (void)tx->cancel();
  EXPECT_EQ(f.error("ALTER TABLE missing SCHEMAFULL"), "The table 'missing' does not exist");
  // With IF EXISTS a missing table gives NONE, and the error above does not arise.
  EXPECT_TRUE(f.one("ALTER TABLE IF EXISTS missing SCHEMAFULL").is_none());
}

// Later transactions read table definitions through the datastore-wide
// cache; ALTER must drop the table's entry there too.
TEST(Alter, LaterTransactionsSeeTheChange) {
  DdlFixture f;
  f.one("DEFINE TABLE t SCHEMALESS");
  // An empty definition stands in for a cached one. It is put in by hand, so the test does not
  // depend on which reads fill the cache.
  auto old = std::make_shared<const sql::DefineTableStatement>();
  auto& cache = *f.ds().cache();
  cache.insert(kvs::ds::Lookup::tb("test", "test", "t"), kvs::ds::Entry::any(old));
  // Proves the entry was there, so its absence after ALTER is the statement's doing.
  ASSERT_TRUE(cache.get(kvs::ds::Lookup::tb("test", "test", "t")));
  f.one("ALTER TABLE t SCHEMAFULL");
  EXPECT_FALSE(cache.get(kvs::ds::Lookup::tb("test", "test", "t")));
}

TEST(Alter, RelationKindStoresTheEndFields) {
  DdlFixture f;
  f.one("DEFINE TABLE e SCHEMALESS");
  f.one("ALTER TABLE e TYPE RELATION IN a OUT b");
  auto tx = f.read_tx();
  // The table began without end fields; changing its type must define in and out just as a table's
  // other fields are stored.
  EXPECT_TRUE(tx->get_tb_field("test", "test", "e", "in"));
  EXPECT_TRUE(tx->get_tb_field("test", "test", "e", "out"));
  (void)tx->cancel();
}

}  // namespace
}  // namespace qlr::engine::ddl::test
