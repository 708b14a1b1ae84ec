// The document pipeline per statement: data clauses, field definitions,
// record checks, storing, edges and purge.
#include <gtest/gtest.h>

#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

// Runs single statements against a fresh fixture per test and compares the returned text, and
// often the stored record, with exact strings. Setup goes through run, the statement under test
// through one, and stored reads a record back, giving NONE when it is absent. Within a test the
// statements share one datastore, so the order of calls and of table rows matters. Errors are
// compared as text after an "ERR: " prefix.
TEST(DocPipeline, CreateStoresAndRefusesAnExistingRecord) {
  DocFixture f;
  EXPECT_EQ(f.one("CREATE t:1 SET a = 1"), "[{ a: 1, id: t:1 }]");
  EXPECT_EQ(f.stored("t:1"), "{ a: 1, id: t:1 }");
  EXPECT_EQ(f.one("CREATE t:1 SET a = 2"), "ERR: Database record `t:1` already exists");
  // The refused CREATE must leave the first record untouched, so a is still 1.
  EXPECT_EQ(f.stored("t:1"), "{ a: 1, id: t:1 }");
}

// The cases are one sequence on t:1, each starting from the record the last one left, so a row
// cannot be moved or dropped alone. Operators on missing fields start from nothing: n += 2 gives
// 2, m -= 2 gives -2 and tags += 'x' gives ['x'], while +?= then adds no second 'x'. A MERGE goes
// into nested objects, and a NONE in it removes the field. Rows that fail leave the record as it
// was for the next row.
TEST(DocPipeline, DataClauses) {
  DocFixture f;
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"CREATE t:1 SET a = 1, b = a + 1", "[{ a: 1, b: 2, id: t:1 }]"},
      {"UPDATE t:1 SET a = NONE, c = NULL", "[{ b: 2, c: NULL, id: t:1 }]"},
      {"UPDATE t:1 SET id = t:9", "ERR: Found t:9 for the `id` field, but a specific record has been specified"},
      {"UPDATE t:1 SET id = 1", "[{ b: 2, c: NULL, id: t:1 }]"},
      {"UPDATE t:1 UNSET b, nothing", "[{ c: NULL, id: t:1 }]"},
      {"UPDATE t:1 SET tags += 'x', n += 2, m -= 2", "[{ c: NULL, id: t:1, m: -2, n: 2, tags: ['x'] }]"},
      {"UPDATE t:1 SET tags +?= 'x'", "[{ c: NULL, id: t:1, m: -2, n: 2, tags: ['x'] }]"},
      {"UPDATE t:1 CONTENT { a: 1 }", "[{ a: 1, id: t:1 }]"},
      {"UPDATE t:1 CONTENT 5", "ERR: Can not use 5 in a CONTENT clause"},
      {"UPDATE t:1 MERGE { o: { b: 1 } }", "[{ a: 1, id: t:1, o: { b: 1 } }]"},
      {"UPDATE t:1 MERGE { o: { c: 2 }, a: NONE }", "[{ id: t:1, o: { b: 1, c: 2 } }]"},
      {"UPDATE t:1 MERGE 1", "ERR: Can not use 1 in a MERGE clause"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.one(c.query), c.expected) << c.query;
}

// Also a sequence: RETURN BEFORE shows a = 1 while setting it to 2, so the next row sets 2 again
// and its DIFF is one empty list for the one record. RETURN NONE gives no rows, RETURN NULL one
// NULL per record.
TEST(DocPipeline, ReturnForms) {
  DocFixture f;
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"CREATE t:1 SET a = 1 RETURN NONE", "[]"},
      {"CREATE t:2 SET a = 1 RETURN NULL", "[NULL]"},
      {"UPDATE t:1 SET a = 2 RETURN BEFORE", "[{ a: 1, id: t:1 }]"},
      {"UPDATE t:1 SET a = 2 RETURN DIFF", "[[]]"},
      {"UPDATE t:1 SET a = 3 RETURN VALUE a", "[3]"},
      {"DELETE t:1", "[]"},
      {"DELETE t:2 RETURN BEFORE", "[{ a: 1, id: t:2 }]"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.one(c.query), c.expected) << c.query;
  EXPECT_EQ(f.stored("t:1"), "NONE");
}

// Naming a record that does not exist is no error, and the UPDATE must not create it, which the
// last check proves.
TEST(DocPipeline, MissingRecordsAreSkippedByUpdateSelectAndDelete) {
  DocFixture f;
  EXPECT_EQ(f.one("UPDATE t:404 SET a = 1"), "[]");
  EXPECT_EQ(f.one("SELECT * FROM t:404"), "[]");
  EXPECT_EQ(f.one("DELETE t:404 RETURN BEFORE"), "[]");
  EXPECT_EQ(f.stored("t:404"), "NONE");
}

TEST(DocPipeline, WhereFiltersSilently) {
  DocFixture f;
  f.run("CREATE t:1 SET a = 1; CREATE t:2 SET a = 2");
  EXPECT_EQ(f.one("UPDATE t SET b = true WHERE a = 2 RETURN VALUE id"), "[t:2]");
  // A DELETE leaves no current record to read, so the id is taken from $before.
  EXPECT_EQ(f.one("DELETE t WHERE a = 1 RETURN VALUE $before.id"), "[t:1]");
  EXPECT_EQ(f.one("SELECT VALUE id FROM t"), "[t:2]");
}

// Only the key part of the given id has to agree with the target: other:3 is accepted for person:3
// and the table name is ignored, while 5 is refused for person:4.
TEST(DocPipeline, IdChecksOfTheDataClause) {
  DocFixture f;
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"CREATE person:1 SET id = person:1", "[{ id: person:1 }]"},
      {"CREATE person:2 SET id = 2", "[{ id: person:2 }]"},
      {"CREATE person:3 SET id = other:3", "[{ id: person:3 }]"},
      {"CREATE person:4 SET id = 5", "ERR: Found 5 for the `id` field, but a specific record has been specified"},
      {"CREATE person:5 SET id = 'x'", "ERR: Found 'x' for the `id` field, but a specific record has been specified"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.one(c.query), c.expected) << c.query;
}

// Each kind is tried with the opposite statement: a plain CREATE in a relation table, then a
// RELATE into a normal one.
TEST(DocPipeline, TableKindChecks) {
  DocFixture f;
  f.run("DEFINE TABLE edge TYPE RELATION; DEFINE TABLE plain TYPE NORMAL; CREATE a:1; CREATE b:1");
  EXPECT_EQ(f.one("CREATE edge:1"),
            "ERR: Found record: `edge:1` which is not a relation, but expected a RELATION");
  EXPECT_EQ(f.one("RELATE a:1->plain:1->b:1"),
            "ERR: Found record: `plain:1` which is a relation, but expected a NORMAL");
}

TEST(DocPipeline, FieldDefinitions) {
  DocFixture f;
  f.run("DEFINE FIELD n ON t TYPE int DEFAULT 1;"
        "DEFINE FIELD s ON t TYPE string ASSERT string::len($value) > 0 DEFAULT 'x';"
        "DEFINE FIELD r ON t READONLY DEFAULT 'first'");
  // An empty CREATE takes all three defaults, and the default 'x' satisfies the ASSERT on s.
  EXPECT_EQ(f.one("CREATE t:1"), "[{ id: t:1, n: 1, r: 'first', s: 'x' }]");
  EXPECT_EQ(f.one("CREATE t:2 SET n = 'a'"),
            "ERR: Found 'a' for field `n`, with record `t:2`, but expected a int");
  EXPECT_EQ(f.one("UPDATE t:1 SET r = 'second'"),
            "ERR: Found changed value for field `r`, with record `t:1`, but field is readonly");
  // CONTENT replaces the whole record but does not mention r. A readonly field left out this way
  // keeps its old value, where the explicit change above is an error.
  EXPECT_EQ(f.one("UPDATE t:1 CONTENT { n: 3, s: 'y' }"), "[{ id: t:1, n: 3, r: 'first', s: 'y' }]");
}

TEST(DocPipeline, SchemafullTablesDropUndefinedFields) {
  DocFixture f;
  f.run("DEFINE TABLE t SCHEMAFULL; DEFINE FIELD a ON t; DEFINE FIELD o ON t FLEXIBLE TYPE option<object>");
  EXPECT_EQ(f.one("CREATE t:1 SET a = 1, b = 2, o = { x: { y: 1 } }"), "[{ a: 1, id: t:1, o: { x: { y: 1 } } }]");
  // The same kind of undefined field that was silently dropped above is an error once strict is
  // set. FLEXIBLE is what let the nested x.y through.
  f.options().strict = true;
  EXPECT_EQ(f.one("CREATE t:2 SET b = 2"), "ERR: Found field 'b', but no such field exists for table 't'");
}

TEST(DocPipeline, RelateWritesFourGraphKeysAndDeletePurgesThem) {
  DocFixture f;
  f.run("CREATE person:a; CREATE post:b");
  EXPECT_EQ(f.one("RELATE person:a->likes:1->post:b SET in = person:x"),
            "ERR: Found person:x for the `in` field, but the value does not match the `in` record id");
  EXPECT_EQ(f.one("RELATE person:a->likes:1->post:b"), "[{ id: likes:1, in: person:a, out: post:b }]");
  // Counts the graph keys stored under one record, up to the limit of 100.
  auto count = [&](std::string_view tb, const sql::Id& id) {
    auto r = f.must(key::graph_range_id("test", "test", tb, id));
    return f.must(f.tx().keys({r.start, r.end}, 100)).size();
  };
  EXPECT_EQ(count("person", sql::Id::string("a")), 1u);
  // The relation record holds two keys, one for each end, and each end holds one, which makes 1 +
  // 2 + 1 = 4.
  EXPECT_EQ(count("likes", sql::Id(1)), 2u);
  EXPECT_EQ(count("post", sql::Id::string("b")), 1u);
  // Deleting an end deletes the relation records attached to it.
  EXPECT_EQ(f.one("DELETE person:a"), "[]");
  EXPECT_EQ(f.stored("likes:1"), "NONE");
  EXPECT_EQ(count("likes", sql::Id(1)), 0u);
  // The key under the surviving end has to go as well, or post:b would still point at a deleted
  // relation record. The record post:b itself stays.
  EXPECT_EQ(count("post", sql::Id::string("b")), 0u);
  EXPECT_EQ(f.stored("post:b"), "{ id: post:b }");
}

TEST(DocPipeline, EnforcedRelationsNeedBothEnds) {
  DocFixture f;
  f.run("DEFINE TABLE likes TYPE RELATION ENFORCED; CREATE person:a");
  // person:a exists, so the missing end alone causes the refusal and is the one named.
  EXPECT_EQ(f.one("RELATE person:a->likes:1->post:zz"), "ERR: The record 'post:zz' does not exist");
}

TEST(DocPipeline, EventsSeeTheChange) {
  DocFixture f;
  f.run("DEFINE EVENT log ON t WHEN $event = 'UPDATE' THEN (CREATE log SET before = $before.a, after = $after.a)");
  f.run("CREATE t:1 SET a = 1; UPDATE t:1 SET a = 2; UPDATE t:1 SET a = 2");
  // Three writes give one log row: the CREATE fails the WHEN, the first UPDATE logs 1 and 2, and
  // the second UPDATE changes nothing, so no event runs.
  EXPECT_EQ(f.one("SELECT VALUE [before, after] FROM log"), "[[1, 2]]");
}

}  // namespace
}  // namespace qlr::engine::doc::test
