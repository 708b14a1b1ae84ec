/*
 * Checks what DEFINE INDEX writes by reading the raw keys and values under the index's prefix, not
 * by running queries. Records are stored first with put_record, which sets the record key directly
 * and touches no index, so the entries found afterwards come from the build that the definition
 * runs. Definitions are read back through a separate read transaction, opened after the
 * statement's own transaction has committed or been cancelled.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::ddl::test {
namespace {

// The namespace and database are fixed to the pair that DdlFixture selects on construction, so a
// test that selects another pair cannot use this helper.
kvs::Key index_prefix(std::string_view tb, std::string_view ix) {
  return must(key::IndexRootKey{"test", "test", tb, ix}.encode());
}

// The record ids the entries of an index name, in key order.
std::vector<std::string> entry_ids(DdlFixture& f, std::string_view tb, std::string_view ix) {
  std::vector<std::string> out;
  for (const auto& [k, v] : f.dump(index_prefix(tb, ix))) {
    // Works for entries whose value is an encoded record id; must() throws on a value that does
    // not decode. The count index below is therefore checked through its key instead.
    out.push_back(must(kvs::catalog::decode<sql::Thing>(v)).to_sql());
  }
  return out;
}

// person:3 has no status and is still indexed, under NONE, so the entries number three: NONE, 'a',
// 'b'.
TEST(DefineIndex, PlainIndexCoversExistingRecords) {
  DdlFixture f;
  f.put_record("person:1", "{ status: 'b' }");
  f.put_record("person:2", "{ status: 'a' }");
  f.put_record("person:3", "{ other: 1 }");
  f.one("DEFINE INDEX by_status ON person FIELDS status");
  // In value order: NONE before the texts.
  EXPECT_EQ(entry_ids(f, "person", "by_status"), (std::vector<std::string>{"person:3", "person:2", "person:1"}));
}

TEST(DefineIndex, ArrayColumnsStepThroughTheirElements) {
  DdlFixture f;
  f.put_record("post:1", "{ tags: ['x', 'y'], kind: 'k' }");
  f.one("DEFINE INDEX by_tag ON post FIELDS tags, kind");
  // One entry for each tag combined with the single kind: ('x', 'k') and ('y', 'k').
  EXPECT_EQ(entry_ids(f, "post", "by_tag").size(), 2u);
}

TEST(DefineIndex, UniqueIndexRefusesDuplicatesAndSkipsEmptyValues) {
  DdlFixture f;
  f.put_record("user:1", "{ email: 'a@x' }");
  f.put_record("user:2", "{ email: 'a@x' }");
  f.put_record("user:3", "{}");
  f.put_record("user:4", "{}");
  // user:1 is indexed first, so user:2 is the duplicate and the message names user:1 as the
  // holder. user:3 and user:4 both lack an email, yet they do not collide.
  EXPECT_EQ(f.error("DEFINE INDEX one_email ON user FIELDS email UNIQUE"),
            "Database index `one_email` already contains 'a@x', with record `user:1`");
  // The failed statement leaves neither definition nor entries.
  auto tx = f.read_tx();
  EXPECT_FALSE(tx->get_tb_index("test", "test", "user", "one_email"));
  (void)tx->cancel();
  EXPECT_TRUE(f.dump(index_prefix("user", "one_email")).empty());

  // Replaces the whole stored record, which removes the duplicate. The two records without an
  // email get no entry, so two ids remain out of four records.
  f.put_record("user:2", "{ email: 'b@x' }");
  f.one("DEFINE INDEX one_email ON user FIELDS email UNIQUE");
  EXPECT_EQ(entry_ids(f, "user", "one_email"), (std::vector<std::string>{"user:1", "user:2"}));
}

TEST(DefineIndex, CountIndexHoldsTheRecordCount) {
  DdlFixture f;
  f.put_record("t:1", "{}");
  f.put_record("t:2", "{}");
  f.one("DEFINE INDEX total ON t COUNT");
  auto entries = f.dump(index_prefix("t", "total"));
  ASSERT_EQ(entries.size(), 1u);
  // The count sits in the key, not the value: the two records give one entry with a positive sign,
  // magnitude 2 and no pair.
  const auto decoded = must(key::IndexCountKey::decode(entries[0].first));
  EXPECT_FALSE(decoded.pair.has_value());
  EXPECT_TRUE(decoded.positive);
  EXPECT_EQ(decoded.magnitude, 2u);
}

// The build writes in the defining transaction: cancelling it withdraws
// the definition and every entry.
TEST(DefineIndex, CancelledTransactionLeavesNoBuildBehind) {
  DdlFixture f;
  f.put_record("person:1", "{ status: 'a' }");
  auto rs = f.run("DEFINE INDEX by_status ON person FIELDS status", /*commit=*/false);
  // The statement itself succeeded, so the empty index below is due to the cancel and not to a
  // failed build.
  ASSERT_TRUE(rs[0]);
  EXPECT_TRUE(f.dump(index_prefix("person", "by_status")).empty());
  auto tx = f.read_tx();
  EXPECT_FALSE(tx->get_tb_index("test", "test", "person", "by_status"));
  (void)tx->cancel();
}

TEST(DefineIndex, IfNotExistsOnExistingIndexDoesNotRebuild) {
  DdlFixture f;
  f.put_record("person:1", "{ status: 'a' }");
  f.one("DEFINE INDEX by_status ON person FIELDS status");
  auto tx = f.read_tx();
  // Kept to show that a skipped definition leaves the table's index stamp as it was, so index
  // lists cached under that stamp stay valid.
  const auto stamp = must(tx->get_tb("test", "test", "person"))->cache_indexes_ts;
  (void)tx->cancel();
  f.put_record("person:2", "{ status: 'b' }");
  f.one("DEFINE INDEX IF NOT EXISTS by_status ON person FIELDS status");
  // person:2 was stored without touching the index, so a rebuild would have made this 2.
  EXPECT_EQ(entry_ids(f, "person", "by_status").size(), 1u);
  tx = f.read_tx();
  EXPECT_EQ(must(tx->get_tb("test", "test", "person"))->cache_indexes_ts, stamp);
  (void)tx->cancel();
  // OVERWRITE builds again, now over both records.
  f.one("DEFINE INDEX OVERWRITE by_status ON person FIELDS status");
  EXPECT_EQ(entry_ids(f, "person", "by_status").size(), 2u);
}

TEST(DefineIndex, BackgroundBuildsKeepDeferButNeverConcurrently) {
  DdlFixture f;
  f.one("DEFINE INDEX a ON t FIELDS x CONCURRENTLY");
  f.one("DEFINE INDEX b ON t FIELDS x CONCURRENTLY DEFER");
  auto tx = f.read_tx();
  auto a = tx->get_tb_index("test", "test", "t", "a");
  auto b = tx->get_tb_index("test", "test", "t", "b");
  (void)tx->cancel();
  ASSERT_TRUE(a && b);
  // Both definitions are stored with concurrently unset although both statements ask for it; DEFER
  // survives only on b, which named it.
  EXPECT_FALSE((*a)->concurrently);
  EXPECT_FALSE((*a)->defer);
  EXPECT_FALSE((*b)->concurrently);
  EXPECT_TRUE((*b)->defer);
}

TEST(DefineIndex, SchemafullTableNeedsTheIndexedFields) {
  DdlFixture f;
  f.one("DEFINE TABLE person SCHEMAFULL");
  // run() cancels the transaction when a statement fails, so by_age is free to be defined again
  // once the field exists.
  EXPECT_EQ(f.error("DEFINE INDEX by_age ON person FIELDS age"), "The field 'age' does not exist");
  f.one("DEFINE FIELD age ON person TYPE int");
  f.one("DEFINE INDEX by_age ON person FIELDS age");
}

TEST(DefineIndex, FullTextAndVectorIndexesAreStoredOnly) {
  DdlFixture f;
  f.put_record("qn_text:1", "{ text: 'hello' }");
  // Defined first because the index ft refers to the analyzer by name.
  f.one("DEFINE ANALYZER a TOKENIZERS blank FILTERS lowercase");
  f.one("DEFINE INDEX ft ON qn_text FIELDS text SEARCH ANALYZER a BM25");
  f.one("DEFINE INDEX knn ON qn_text FIELDS v HNSW DIMENSION 4 DIST COSINE TYPE F64");
  auto tx = f.read_tx();
  // Only the presence of the two definitions is asserted here; nothing is checked about entries
  // for qn_text:1.
  EXPECT_TRUE(tx->get_tb_index("test", "test", "qn_text", "ft"));
  EXPECT_TRUE(tx->get_tb_index("test", "test", "qn_text", "knn"));
  (void)tx->cancel();
}

}  // namespace
}  // namespace qlr::engine::ddl::test
