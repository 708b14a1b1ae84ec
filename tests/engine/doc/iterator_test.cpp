// The statement iterator: preparing targets, START and LIMIT, scan order
// and direction, counts, and VERSION on every kind of record read.
#include <gtest/gtest.h>

#include "engine/exe/query.h"
#include "engine/sql/syntax/edges.h"
#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

// Built-in functions and statements inside values reach their layers
// through the seams the executor installs.
const bool kSeams = [] {
  // The lambda runs while this namespace's constants are initialised, so the seams are in place
  // before a test body runs a statement. The bool exists to give that call an initialiser to live
  // in.
  exe::install_seams();
  return true;
}();

// SELECT takes plain values as rows, while the writing statements refuse them. The error names the
// offending element: for [t:1, t:2, 3] it reports 3, not the whole array. ONLY fails here because
// its array stands for two records.
TEST(DocIterator, TargetsThatAreNoRecordSource) {
  DocFixture f;
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"SELECT * FROM 1, 'a', {x: 1}", "[1, 'a', { x: 1 }]"},
      {"UPDATE (1) SET a = 1", "ERR: Can not execute statement using value: 1"},
      {"DELETE ({x: 1})", "ERR: Can not execute statement using value: { x: 1 }"},
      {"SELECT * FROM ONLY ([t:1, t:2])", "ERR: Expected a single result output when using the ONLY keyword"},
      {"CREATE t:1..5", "ERR: Can not execute statement using value: t:1..5"},
      {"UPDATE ([t:1, t:2, 3]) SET a = 1", "ERR: Can not execute statement using value: 3"},
  };
  // The query is streamed into the failure message because the cases share one assertion, which
  // could not otherwise tell which row of the table failed.
  for (const auto& c : cases) EXPECT_EQ(f.one(c.query), c.expected) << c.query;
}

// NONE, NULL and the empty array add no row, but {} is an object value like any other, so the
// answer holds exactly one empty object.
TEST(DocIterator, NoneAndNullValuesYieldNothing) {
  DocFixture f;
  // An array target stands for its elements: an empty one for nothing.
  EXPECT_EQ(f.one("SELECT * FROM NONE, NULL, [], {}"), "[{  }]");
}

TEST(DocIterator, TableScanInRecordIdOrderWithStartAndLimit) {
  DocFixture f;
  // Creation runs from 10 down to 1, so an ascending answer cannot come from insertion order.
  // Having 10 as the last id also tells numeric order from text order, where 10 would sort before
  // 2.
  for (int i = 10; i >= 1; --i) f.one("CREATE t:" + std::to_string(i) + " SET n = " + std::to_string(i));
  EXPECT_EQ(f.one("SELECT VALUE n FROM t"), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]");
  // START skips first and LIMIT counts what is left: 1 and 2 are dropped, then 3, 4 and 5 are
  // taken.
  EXPECT_EQ(f.one("SELECT VALUE n FROM t START 2 LIMIT 3"), "[3, 4, 5]");
  EXPECT_EQ(f.one("SELECT VALUE n FROM t START 8 LIMIT 5"), "[9, 10]");
  // A START beyond the last record gives an empty array, not an error.
  EXPECT_EQ(f.one("SELECT VALUE n FROM t START 20"), "[]");
  EXPECT_EQ(f.one("SELECT VALUE n FROM t LIMIT 0"), "[]");
}

TEST(DocIterator, StartAndLimitErrors) {
  DocFixture f;
  // One record is needed so that the last case, START 0, has a row to return; zero is an accepted
  // offset. The LIMIT case uses 4294967296, which is 2^32, the first value that no longer fits 32
  // unsigned bits.
  f.one("CREATE t:1");
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"SELECT * FROM t START 1.5", "ERR: Found 1.5f but the START clause must evaluate to a positive integer"},
      {"SELECT * FROM t START -1", "ERR: Found -1 but the START clause must evaluate to a positive integer"},
      {"SELECT * FROM t START 'a'", "ERR: Found 'a' but the START clause must evaluate to a positive integer"},
      {"SELECT * FROM t LIMIT 4294967296", "ERR: Found 4294967296 but the LIMIT clause must evaluate to a positive integer"},
      {"SELECT VALUE id FROM t START 0", "[t:1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.one(c.query), c.expected) << c.query;
}

// A > after the lower bound leaves that bound out and an = before the upper bound takes it in, so
// 7>..=9 gives 8 and 9, while the plain 2..4 gives 2 and 3. A missing bound leaves that side open.
// The grouped count of 3..6 covers 3, 4 and 5.
TEST(DocIterator, RangeBoundsIncludedAndExcluded) {
  DocFixture f;
  for (int i = 1; i <= 10; ++i) f.one("CREATE t:" + std::to_string(i));
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"SELECT VALUE id FROM t:7>..=9", "[t:8, t:9]"},
      {"SELECT VALUE id FROM t:2..4", "[t:2, t:3]"},
      {"SELECT VALUE id FROM t:..=2", "[t:1, t:2]"},
      {"SELECT VALUE id FROM t:9..", "[t:9, t:10]"},
      {"SELECT count() FROM t:3..6 GROUP ALL", "[{ count: 3 }]"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.one(c.query), c.expected) << c.query;
}

TEST(DocIterator, CountOnlyProjectionCountsWithoutReadingValues) {
  DocFixture f;
  for (int i = 1; i <= 4; ++i) f.one("CREATE t:" + std::to_string(i));
  // Without GROUP ALL each record stays its own row, so four records give four counts of 1 instead
  // of a single 4.
  EXPECT_EQ(f.one("SELECT count() FROM t:1..=4"), "[{ count: 1 }, { count: 1 }, { count: 1 }, { count: 1 }]");
}

TEST(DocIterator, BackwardRangeScanOnRocksdb) {
  DocFixture f("rocksdb:");
  for (int i = 1; i <= 5; ++i) f.one("CREATE t:" + std::to_string(i));
  EXPECT_EQ(f.one("SELECT VALUE id FROM t:1..=5 ORDER BY id DESC"), "[t:5, t:4, t:3, t:2, t:1]");
  EXPECT_EQ(f.one("SELECT VALUE id FROM t:1..=5 ORDER BY id"), "[t:1, t:2, t:3, t:4, t:5]");
  // The first ORDER item sets the direction, whatever follows it.
  EXPECT_EQ(f.one("SELECT * FROM t ORDER BY id DESC, a EXPLAIN"),
            "[{ detail: { direction: 'backward', table: 't' }, operation: 'Iterate Table' }, "
            "{ detail: { type: 'MemoryOrdered' }, operation: 'Collector' }]");
  // The limit takes rows from the high end of the range: of 4, 3 and 2 it keeps the first two.
  EXPECT_EQ(f.one("SELECT * FROM t:2..=4 ORDER BY id DESC, a LIMIT 2"), "[{ id: t:4 }, { id: t:3 }]");
  // With id in second place the scan goes forward, even though that item asks for DESC.
  EXPECT_EQ(f.one("SELECT * FROM t ORDER BY a, id DESC EXPLAIN"),
            "[{ detail: { direction: 'forward', table: 't' }, operation: 'Iterate Table' }, "
            "{ detail: { type: 'MemoryOrdered' }, operation: 'Collector' }]");
}

TEST(DocIterator, UpsertWithWhereCreatesWhenNothingMatches) {
  DocFixture f;
  // The table is empty, so nothing meets a = 2 and a record is created. The new record need not
  // satisfy the WHERE itself: it holds a = 1.
  EXPECT_EQ(f.one("UPSERT t SET a = 1 WHERE a = 2 RETURN VALUE a"), "[1]");
  EXPECT_EQ(f.one("SELECT VALUE a FROM t"), "[1]");
  EXPECT_EQ(f.one("UPSERT t SET a = 3 WHERE a = 1 RETURN VALUE a"), "[3]");
  // A single row shows that the second UPSERT changed the matching record and did not add another.
  EXPECT_EQ(f.one("SELECT VALUE a FROM t"), "[3]");
}

TEST(DocIterator, SplitGroupAndOrder) {
  DocFixture f;
  // The three records cover an array, a single value and no value for tags. The n values 2, 5, 1
  // are in neither ascending nor descending order by id, so the ORDER BY check cannot pass on scan
  // order.
  f.run("CREATE t:1 SET tags = [1, 2, 3], g = 'a', n = 2; CREATE t:2 SET tags = 4, g = 'b', n = 5;"
        "CREATE t:3 SET g = 'a', n = 1");
  // An array gives one row per element, a single value passes through as one row, and a record
  // without the field still keeps a row, with NONE.
  EXPECT_EQ(f.one("SELECT tags FROM t SPLIT tags"), "[{ tags: 1 }, { tags: 2 }, { tags: 3 }, { tags: 4 }, { tags: NONE }]");
  EXPECT_EQ(f.one("SELECT g, count() AS c FROM t GROUP BY g"), "[{ c: 2, g: 'a' }, { c: 1, g: 'b' }]");
  EXPECT_EQ(f.one("SELECT n FROM t ORDER BY n DESC"), "[{ n: 5 }, { n: 2 }, { n: 1 }]");
}

TEST(DocIterator, VersionReachesEveryRecordRead) {
  DocFixture f("veldrinkv+versioned://");
  f.options().version = 100;
  f.run("CREATE t:1 SET a = 1");
  // Committing before the version moves on keeps the two writes apart, one at 100 and one at 200.
  f.commit();
  f.options().version = 200;
  f.run("UPDATE t:1 SET a = 2");
  f.commit();
  // 150 lies between the two writes, so the table, single record and range reads must each find a
  // = 1.
  f.options().version = 150;
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"SELECT VALUE a FROM t", "[1]"},
      {"SELECT VALUE a FROM t:1", "[1]"},
      {"SELECT VALUE a FROM t:1..=1", "[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.one(c.query), c.expected) << c.query;
  // Clearing the version returns reads to the latest state, so the same record now answers 2.
  f.options().version.reset();
  EXPECT_EQ(f.one("SELECT VALUE a FROM t:1"), "[2]");
}

TEST(DocIterator, ExplainWithoutFullIteratesNothing) {
  DocFixture f;
  // With a record present, an answer made of plan entries alone shows that its row was left out,
  // not that the table was empty.
  f.one("CREATE t:1");
  EXPECT_EQ(f.one("SELECT * FROM t EXPLAIN"),
            "[{ detail: { direction: 'forward', table: 't' }, operation: 'Iterate Table' }, "
            "{ detail: { type: 'Memory' }, operation: 'Collector' }]");
}

TEST(DocIterator, ExplainDetailsOfEverySource) {
  DocFixture f;
  auto rid = [](const char* t) { return DocFixture::must(syn::thing(t)); };
  // The sources are built by hand and passed to the select directly, without a statement text that
  // names them. Just the from side of the edges is filled in, and the expected detail shows just
  // that.
  auto edges = std::make_shared<sql::Edges>();
  edges->from = rid("person:a");
  std::vector<Iterable> its;
  its.push_back(iterable::Edges{edges});
  its.push_back(iterable::Mergeable{rid("t:1"), sql::Value(1)});
  its.push_back(iterable::Relatable{rid("a:1"), rid("e:1"), rid("b:1"), std::nullopt});
  // This differs from the previous entry in carrying a value. The pair checks that the value key
  // appears in the detail when one is set and is absent for nullopt.
  its.push_back(iterable::Relatable{rid("a:1"), rid("e:1"), rid("b:1"), sql::Value(2)});
  // The plan lists the sources in the order they were pushed, with the collector last. The vector
  // is moved from here and must not be read afterwards.
  EXPECT_EQ(f.select_iterables(std::move(its), sql::Explain{false}),
            "[{ detail: { from: person:a }, operation: 'Iterate Edges' }, "
            "{ detail: { thing: t:1, value: 1 }, operation: 'Iterate Mergeable' }, "
            "{ detail: { \"thing-1\": a:1, \"thing-2\": e:1, \"thing-3\": b:1 }, operation: 'Iterate Relatable' }, "
            "{ detail: { \"thing-1\": a:1, \"thing-2\": e:1, \"thing-3\": b:1, value: 2 }, "
            "operation: 'Iterate Relatable' }, "
            "{ detail: { type: 'Memory' }, operation: 'Collector' }]");
}

}  // namespace
}  // namespace qlr::engine::doc::test
