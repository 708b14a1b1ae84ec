// Index updates of the pipeline: plain and unique entries, conflicts, the
// savepoint of INSERT IGNORE, count entries and their compaction requests.
#include <gtest/gtest.h>

#include "engine/key/index_keys.h"
#include "engine/key/root_keys.h"
#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

// The index entries of `ix` on table t, as the record ids they hold.
std::vector<std::string> entries(DocFixture& f, std::string_view ix) {
  kvs::Key prefix = f.must(key::IndexRootKey{"test", "test", "t", ix}.encode());
  std::vector<std::string> out;
  kvs::Key end = prefix;
  end.push_back(0xFF);
  for (const auto& kv : f.must(f.tx().scan({prefix, end}, 1000))) {
    out.push_back(f.must(kvs::catalog::decode<sql::Thing>(kv.second)).to_sql());
  }
  return out;
}

TEST(DocIndex, PlainIndexFollowsTheRecord) {
  DocFixture f;
  f.run("DEFINE INDEX by_a ON t FIELDS a");
  f.run("CREATE t:1 SET a = 1; CREATE t:2 SET a = 1; CREATE t:3 SET a = [2, 3]");
  EXPECT_EQ(entries(f, "by_a"), (std::vector<std::string>{"t:1", "t:2", "t:3", "t:3"}));
  f.run("UPDATE t:1 SET a = 5; DELETE t:2");
  EXPECT_EQ(entries(f, "by_a"), (std::vector<std::string>{"t:3", "t:3", "t:1"}));
}

TEST(DocIndex, UniqueIndexConflicts) {
  DocFixture f;
  f.run("DEFINE INDEX u ON t FIELDS email UNIQUE");
  EXPECT_EQ(f.one("CREATE t:1 SET email = 'a@x'"), "[{ email: 'a@x', id: t:1 }]");
  EXPECT_EQ(f.one("CREATE t:2 SET email = 'a@x'"),
            "ERR: Database index `u` already contains 'a@x', with record `t:1`");
  // NONE and NULL values are not indexed, so they never conflict.
  f.run("CREATE t:3; CREATE t:4");
  // A record repeating a value in an array claims the entry twice: the
  // second claim finds the record itself.
  EXPECT_EQ(f.one("CREATE t:5 SET email = ['b@x', 'b@x']"),
            "ERR: Database index `u` already contains 'b@x', with record `t:5`");
  // Updating a record to a value it already holds is no conflict either.
  EXPECT_EQ(f.one("UPDATE t:1 SET email = 'a@x', n = 1"), "[{ email: 'a@x', id: t:1, n: 1 }]");
  EXPECT_EQ(f.one("UPDATE t:1 SET email = 'c@x' RETURN VALUE email"), "['c@x']");
  EXPECT_EQ(f.one("CREATE t:6 SET email = 'a@x' RETURN VALUE id"), "[t:6]");
}

TEST(DocIndex, AFailedUniqueWriteIsNoConflictUnlessTheEntryExists) {
  DocFixture f;
  f.run("DEFINE TABLE t; DEFINE INDEX u ON t FIELDS email UNIQUE");
  f.commit(kvs::TransactionMode::Read);
  // INSERT writes its index entries first: on a read-only transaction the
  // refusal of the write comes back as it is.
  const std::string r = f.one("INSERT INTO t { id: 1, email: 'a@x' }");
  EXPECT_EQ(r.find("already contains"), std::string::npos) << r;
  EXPECT_EQ(r.rfind("ERR: ", 0), 0u) << r;
}

TEST(DocIndex, UpsertRetriesAgainstTheRecordHoldingTheValue) {
  DocFixture f;
  f.run("DEFINE INDEX u ON t FIELDS email UNIQUE; CREATE t:5 SET email = 'a@x', n = 1");
  EXPECT_EQ(f.one("UPSERT t SET email = 'a@x', n = 2 RETURN VALUE id"), "[t:5]");
  EXPECT_EQ(f.stored("t:5"), "{ email: 'a@x', id: t:5, n: 2 }");
  EXPECT_EQ(f.one("UPSERT t:6 SET email = 'a@x'"),
            "ERR: Database index `u` already contains 'a@x', with record `t:5`");
}

TEST(DocIndex, InsertIgnoreLeavesNoEntryOfTheIgnoredRow) {
  DocFixture f;
  f.run("DEFINE INDEX by_a ON t FIELDS a; CREATE t:1 SET a = 1");
  EXPECT_EQ(f.one("INSERT IGNORE INTO t { id: 1, a: 99 }"), "[]");
  EXPECT_EQ(f.stored("t:1"), "{ a: 1, id: t:1 }");
  EXPECT_EQ(entries(f, "by_a"), (std::vector<std::string>{"t:1"}));
  EXPECT_EQ(f.one("INSERT INTO t { id: 1, a: 99 }"), "ERR: Database record `t:1` already exists");
}

TEST(DocIndex, InsertOnDuplicateKeyUpdateUpdatesTheExistingRecord) {
  DocFixture f;
  f.run("DEFINE INDEX by_a ON t FIELDS a; CREATE t:1 SET a = 1, n = 1");
  EXPECT_EQ(f.one("INSERT INTO t { id: 1, a: 7, n: 5 } ON DUPLICATE KEY UPDATE n += $input.n RETURN VALUE n"),
            "[6]");
  EXPECT_EQ(entries(f, "by_a"), (std::vector<std::string>{"t:1"}));
}

TEST(DocIndex, CountIndexWritesSignedEntriesAndRequestsCompaction) {
  DocFixture f;
  f.run("DEFINE INDEX c ON t COUNT");
  f.run("CREATE t:1; CREATE t:2; DELETE t:1; UPDATE t:2 SET a = 1");
  auto r = f.must(key::IndexCountKey::range("test", "test", "t", "c"));
  int64_t total = 0;
  size_t n = 0;
  for (const auto& k : f.must(f.tx().keys({r.start, r.end}, 100))) {
    auto e = f.must(key::IndexCountKey::decode(k));
    total += e.positive ? static_cast<int64_t>(e.magnitude) : -static_cast<int64_t>(e.magnitude);
    ++n;
  }
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(total, 1);
  auto q = key::IndexCompactionKey::range();
  EXPECT_EQ(f.must(f.tx().keys({q.start, q.end}, 100)).size(), 3u);
}

TEST(DocIndex, VectorIndexesTakeRecordsAndRefuseWrongDimensions) {
  DocFixture f;
  f.run("DEFINE INDEX v ON t FIELDS e HNSW DIMENSION 2; DEFINE INDEX m ON u FIELDS e MTREE DIMENSION 2");
  for (std::string tb : {"t", "u"}) {
    SCOPED_TRACE(tb);
    EXPECT_EQ(f.one("CREATE " + tb + ":1 SET e = [1, 2] RETURN VALUE id"), "[" + tb + ":1]");
    EXPECT_EQ(f.one("CREATE " + tb + ":2 SET e = [1, 2, 3] RETURN VALUE id"),
              "ERR: Incorrect vector dimension (3). Expected a vector of 2 dimension.");
  }
}

}  // namespace
}  // namespace qlr::engine::doc::test
