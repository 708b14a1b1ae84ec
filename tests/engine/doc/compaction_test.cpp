// Folding the entries of a count index: a total beyond the 64-bit range
// stops the folding before any entry is deleted.
#include <gtest/gtest.h>

#include "engine/key/index_keys.h"
#include "engine/key/root_keys.h"
#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

// Writes one count entry by hand. Sign and magnitude live in the key itself and the value stays
// empty, so the fresh uuid pair is what keeps two entries of equal sign and magnitude apart.
void add_entry(DocFixture& f, bool positive, uint64_t magnitude) {
  key::IndexCountKey k;
  k.ns = "test";
  k.db = "test";
  k.tb = "t";
  k.ix = "c";
  k.pair = std::make_pair(platform::Uuid::v7(), platform::Uuid::v7());
  k.positive = positive;
  k.magnitude = magnitude;
  DocFixture::must_void(f.tx().set(DocFixture::must(k.encode()), kvs::Val{}));
}

void request(DocFixture& f) {
  key::IndexCompactionKey q;
  q.ns = "test";
  q.db = "test";
  q.tb = "t";
  q.ix = "c";
  q.first = platform::Uuid::v7();
  q.second = platform::Uuid::v7();
  DocFixture::must_void(f.tx().set(DocFixture::must(q.encode()), kvs::Val{}));
}

size_t count_entries(DocFixture& f) {
  auto r = f.must(key::IndexCountKey::range("test", "test", "t", "c"));
  return f.must(f.tx().keys({r.start, r.end}, 100)).size();
}

TEST(DocCountCompaction, FoldsEntriesIntoOne) {
  DocFixture f;
  f.run("DEFINE INDEX c ON t COUNT");
  add_entry(f, true, 5);
  add_entry(f, false, 7);
  request(f);
  // Compaction is run by the datastore and not through the fixture's transaction, so the entries
  // and the request have to be committed first.
  f.commit();
  ASSERT_TRUE(f.datastore().index_compaction(sql::Duration::from_secs(5)));
  f.commit();
  auto r = f.must(key::IndexCountKey::range("test", "test", "t", "c"));
  auto keys = f.must(f.tx().keys({r.start, r.end}, 100));
  ASSERT_EQ(keys.size(), 1u);
  auto folded = f.must(key::IndexCountKey::decode(keys[0]));
  // 5 - 7 = -2, stored as a negative sign with magnitude 2.
  EXPECT_FALSE(folded.positive);
  EXPECT_EQ(folded.magnitude, 2u);
}

TEST(DocCountCompaction, OverflowStopsBeforeDeleting) {
  DocFixture f;
  f.run("DEFINE INDEX c ON t COUNT");
  // Each magnitude fits a signed 64-bit integer alone, but INT64_MAX + 2 does not.
  add_entry(f, true, static_cast<uint64_t>(INT64_MAX));
  add_entry(f, true, 2);
  request(f);
  f.commit();
  auto r = f.datastore().index_compaction(sql::Duration::from_secs(5));
  ASSERT_FALSE(r);
  // Starts a new transaction, so the count below reads what the failed compaction left behind.
  f.commit();
  EXPECT_EQ(count_entries(f), 2u);
}

}  // namespace
}  // namespace qlr::engine::doc::test
