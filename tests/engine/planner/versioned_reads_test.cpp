// A read at an earlier version through an index gives the rows of WITH
// NOINDEX at that version: the entries are read as they were then, also
// those of records whose indexed value changed, deleted or created since,
// equalities of every number form (a float or decimal since gone
// included), unions, ranges, and composite and unique indexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/backend_datastore.h"
#include "support/scan_rows.h"
#include "support/statement_results.h"

namespace qlr::engine::idx {
namespace {

class VersionedReads : public qlr::test::BackendDatastoreTest {
 protected:
  void seed(const std::string& text) {
    const std::string out = run(text);
    ASSERT_EQ(out.find("ERR"), std::string::npos) << out;
  }
  std::string run(const std::string& text) { return qlr::test::statement_results_text(*ds_, text, owner_); }
  // The time now, as a datetime literal.
  std::string now() {
    const std::string t = run("RETURN time::now();");
    EXPECT_EQ(t.rfind("d'", 0), 0U) << t;
    return t.substr(0, t.size() - 1);
  }
};

TEST_P(VersionedReads, IndexReadsAtAVersionGiveTheRowsOfAScanThen) {
  seed("DEFINE INDEX t_v ON t FIELDS v; DEFINE INDEX t_vw ON t FIELDS w, v; DEFINE INDEX t_u ON t FIELDS u UNIQUE;"
       "DEFINE INDEX t_c ON t COUNT;"
       "CREATE t:1 SET v = 1, w = 'a', u = 'u1'; CREATE t:2 SET v = 2, w = 'a', u = 'u2';"
       "CREATE t:3 SET v = 3, w = 'b', u = 'u3'; CREATE t:4 SET v = [4, 5], w = 'b', u = 'u4';"
       "CREATE t:5 SET v = 'x', w = 'c', u = 'u5'; CREATE t:6 SET v = 6, w = 'c', u = 'u6';"
       "DEFINE INDEX r_n ON r FIELDS n;");
  // More values than a read splits into runs of one value each.
  std::string many;
  for (int i = 0; i < 90; ++i) many += "CREATE r:" + std::to_string(i) + " SET n = " + std::to_string(i) + ";";
  seed(many);
  const std::string first = now();
  many.clear();
  for (int i = 0; i < 90; i += 3) {
    many += i % 2 == 0 ? "UPDATE r:" + std::to_string(i) + " SET n = " + std::to_string(i + 100) + ";"
                       : "DELETE r:" + std::to_string(i) + ";";
  }
  seed(many);
  seed("UPDATE t:2 SET v = 1, u = 'u1b'; DELETE t:3; UPDATE t:4 SET v = 9; CREATE t:7 SET v = 2, w = 'a', u = 'u2';"
       "CREATE t:8 SET v = 2.5, w = 'b', u = 'u8'; CREATE t:9 SET v = 3.5dec, w = 'b', u = 'u9'; UPDATE t:5 SET w = 'a';");
  const std::string second = now();
  // The float and the decimal go: the index holds integers alone again.
  seed("DELETE t:1; UPDATE t:8 SET v = 6; UPDATE t:9 SET v = 3; CREATE t:10 SET v = 1, w = 'c', u = 'u10';"
       "UPDATE r:1 SET n = 500; DELETE r:2;");
  const std::vector<std::string> reads = {
      "SELECT id FROM t WHERE v = 1",
      "SELECT id, v FROM t WHERE v = 2",
      "SELECT id FROM t WHERE v = 2.0",
      "SELECT id FROM t WHERE v = 2.5",
      "SELECT id FROM t WHERE v = 3.5",
      "SELECT id FROM t WHERE v = 3.5dec",
      "SELECT id FROM t WHERE v = 3",
      "SELECT id FROM t WHERE v = 3dec",
      "SELECT id FROM t WHERE v = 4",
      "SELECT id FROM t WHERE v = [4, 5]",
      "SELECT id FROM t WHERE v = 'x'",
      "SELECT id FROM t WHERE v IN [1, 3, 9]",
      "SELECT id FROM t WHERE v >= 2 AND v < 6",
      "SELECT id, v FROM t WHERE v > 0",
      "SELECT id FROM t WHERE w = 'a' AND v >= 1",
      "SELECT id FROM t WHERE w = 'b'",
      "SELECT id FROM t WHERE u = 'u2'",
      "SELECT id FROM t WHERE u = 'u1' OR u = 'u1b'",
      "SELECT count() FROM t WHERE v = 2 GROUP ALL",
      "SELECT id FROM r WHERE n >= 1 AND n < 200",
      "SELECT id, n FROM r WHERE n > 50",
      "SELECT count() FROM r WHERE n < 120 GROUP ALL",
  };
  for (const std::string& at : {first, second, std::string()}) {
    SCOPED_TRACE(at.empty() ? "now" : at);
    for (const std::string& r : reads) {
      const std::string tail = at.empty() ? ";" : " VERSION " + at + ";";
      std::string scan = r;
      scan.insert(scan.find(" WHERE"), " WITH NOINDEX");
      const std::string got = run(r + tail);
      EXPECT_EQ(qlr::test::plan_rows_disagree(r, got, scan + tail, [&](const std::string& t) { return run(t); }), "")
          << r;
      EXPECT_EQ(got.find("ERR"), std::string::npos) << r << "\n" << got;
    }
  }
  // The first state is what the reads see, not the last one.
  EXPECT_EQ(run("SELECT VALUE id FROM t WHERE v = 1 VERSION " + first + ";"), "[t:1]\n");
  EXPECT_EQ(run("SELECT VALUE id FROM t WHERE v = 2 VERSION " + second + ";"), "[t:7]\n");
  EXPECT_EQ(run("SELECT VALUE id FROM t WHERE v = 2.5 VERSION " + second + ";"), "[t:8]\n");
}

// Reads at a version that an index cannot answer as it was then: an ORDER
// BY, a count, a full-text and a nearest-neighbour search give what a scan
// gives then, or fail where a scan fails.
TEST_P(VersionedReads, OrderedCountedAndSearchedReadsAtAVersionGiveTheRecordsThen) {
  seed("DEFINE ANALYZER simple TOKENIZERS blank FILTERS lowercase; DEFINE INDEX t_c ON t COUNT;"
       "DEFINE INDEX t_v ON t FIELDS v; DEFINE INDEX t_s ON t FIELDS s SEARCH ANALYZER simple BM25;"
       "DEFINE INDEX t_h ON t FIELDS e HNSW DIMENSION 2 DIST EUCLIDEAN;"
       "DEFINE INDEX t_m ON t FIELDS m MTREE DIMENSION 2 DIST EUCLIDEAN;"
       "CREATE t:1 SET v = 1, s = 'red apple', e = [1, 1], m = [1, 1];"
       "CREATE t:2 SET v = 2, s = 'green pear', e = [2, 2], m = [2, 2];"
       "CREATE t:3 SET v = 3.5, s = 'red cherry', e = [3, 3], m = [3, 3];"
       "CREATE t:4 SET v = 'x', s = 'blue', e = [4, 4], m = [4, 4];");
  const std::string at = now();
  seed("UPDATE t:1 SET v = 10, s = 'blue sky', e = [9, 9], m = [9, 9]; DELETE t:3;"
       "CREATE t:5 SET v = 0, s = 'red wine', e = [1.1, 1.1], m = [1.1, 1.1];"
       "CREATE t:6 SET v = 6, e = [1.2, 1.2], m = [1.2, 1.2]; UPDATE t:4 SET v = 2;");
  const std::string tail = " VERSION " + at + ";";
  const struct {
    std::string read, then;
  } cases[] = {
      {"SELECT id, v FROM t ORDER BY v", "[{ id: t:1, v: 1 }, { id: t:2, v: 2 }, { id: t:3, v: 3.5f }, { id: t:4, v: 'x' }]\n"},
      {"SELECT id, v FROM t ORDER BY v DESC", "[{ id: t:4, v: 'x' }, { id: t:3, v: 3.5f }, { id: t:2, v: 2 }, { id: t:1, v: 1 }]\n"},
      {"SELECT id, v FROM t ORDER BY v LIMIT 2", "[{ id: t:1, v: 1 }, { id: t:2, v: 2 }]\n"},
      {"SELECT id, v FROM t WHERE v >= 1 AND v < 5 ORDER BY v", "[{ id: t:1, v: 1 }, { id: t:2, v: 2 }, { id: t:3, v: 3.5f }]\n"},
      {"SELECT count() FROM t GROUP ALL", "[{ count: 4 }]\n"},
      {"SELECT count() FROM t", "[{ count: 1 }, { count: 1 }, { count: 1 }, { count: 1 }]\n"},
      {"SELECT count() FROM t:3..=6 GROUP ALL", "[{ count: 2 }]\n"},
      {"SELECT count() FROM t:2..", "[{ count: 1 }, { count: 1 }, { count: 1 }]\n"},
      {"SELECT VALUE id FROM t WHERE e <|2,10|> [1, 1]", "[t:1, t:2]\n"},
      {"SELECT VALUE id FROM t WHERE m <|2|> [1, 1]", "[t:1, t:2]\n"},
      {"SELECT id, vector::distance::knn() AS d FROM t WHERE e <|2,10|> [3, 3]",
       "[{ d: 1.4142135623730951f, id: t:2 }, { d: 0f, id: t:3 }]\n"},
      {"SELECT VALUE id FROM t WHERE e <|2,EUCLIDEAN|> [1, 1]", "[t:1, t:2]\n"},
      // The full-text index keeps no earlier terms: no index answers.
      {"SELECT VALUE id FROM t WHERE s @@ 'red'",
       "ERR There was no suitable index supporting the expression: s @@ 'red'\n"},
  };
  for (const auto& c : cases) {
    std::string scan = c.read;
    const size_t cut = std::min(scan.find(" WHERE"), std::min(scan.find(" ORDER"), scan.find(" GROUP")));
    scan.insert(std::min(cut, scan.size()), " WITH NOINDEX");
    EXPECT_EQ(run(c.read + tail), c.then) << c.read;
    EXPECT_EQ(run(scan + tail), c.then) << scan;
  }
  // Now the indexes answer as before.
  EXPECT_EQ(run("SELECT id, v FROM t ORDER BY v;"),
            "[{ id: t:5, v: 0 }, { id: t:2, v: 2 }, { id: t:4, v: 2 }, { id: t:6, v: 6 }, { id: t:1, v: 10 }]\n");
  EXPECT_EQ(run("SELECT count() FROM t GROUP ALL;"), "[{ count: 5 }]\n");
  EXPECT_EQ(run("SELECT VALUE id FROM t WHERE s @@ 'red';"), "[t:5]\n");
}

// The version is a signed count of nanoseconds: an instant before 1970
// reads the state before any write, an instant past the signed range is
// refused.
TEST_P(VersionedReads, VersionsAreSignedNanoseconds) {
  seed("CREATE t:1 SET v = 1;");
  EXPECT_EQ(run("SELECT VALUE id FROM t VERSION d'1960-01-01T00:00:00Z';"), "[]\n");
  const std::string past = run("SELECT VALUE id FROM t VERSION d'2300-01-01T00:00:00Z';");
  EXPECT_NE(past.find("ERR The database encountered unreachable logic: "), std::string::npos) << past;
  EXPECT_NE(past.find("Failed to convert datetime to timestamp"), std::string::npos) << past;
  EXPECT_EQ(run("SELECT VALUE id FROM t VERSION d'2262-04-11T23:47:16.854775807Z';"), "[t:1]\n");
  const std::string beyond = run("SELECT VALUE id FROM t VERSION d'2262-04-11T23:47:16.854775808Z';");
  EXPECT_NE(beyond.find("Failed to convert datetime to timestamp"), std::string::npos) << beyond;
}

INSTANTIATE_TEST_SUITE_P(Backends, VersionedReads, ::testing::Values("veldrinkv+versioned://"),
                         [](const auto&) { return "VeldrinKVVersioned"; });

// A store that keeps no versions refuses a count at a version rather than
// give the count of now.
class ReadsAtAVersionRefused : public VersionedReads {};

TEST_P(ReadsAtAVersionRefused, CountsAtAVersionFail) {
  seed("DEFINE INDEX t_c ON t COUNT; CREATE t:1; CREATE t:2;");
  const std::string at = now();
  for (const std::string r : {"SELECT count() FROM t GROUP ALL", "SELECT count() FROM t WITH NOINDEX GROUP ALL",
                              "SELECT count() FROM t", "SELECT count() FROM t:1.. GROUP ALL"}) {
    EXPECT_EQ(run(r + " VERSION " + at + ";"), "ERR The underlying datastore does not support versioned queries\n") << r;
  }
  EXPECT_EQ(run("SELECT count() FROM t GROUP ALL;"), "[{ count: 2 }]\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadsAtAVersionRefused, ::testing::Values("rocksdb://"),
                         [](const auto&) { return "RocksDB"; });


// A store that keeps no versions refuses every read or write at a version,
// whatever the target, instead of answering from its latest state.
class UnkeptVersions : public VersionedReads {};

TEST_P(UnkeptVersions, EveryStatementAtAVersionIsRefused) {
  seed("DEFINE INDEX t_v ON t FIELDS v; CREATE t:1 SET v = 1; CREATE t:2 SET v = 2; RELATE t:1->e->t:2;");
  const std::string at = now();
  seed("UPDATE t:1 SET v = 3; CREATE t:3 SET v = 4;");
  const std::string refused = "ERR The underlying datastore does not support versioned queries\n";
  for (const std::string& s : {
           "SELECT * FROM t VERSION $at;",
           "SELECT * FROM t:1 VERSION $at;",
           "SELECT * FROM t:1..3 VERSION $at;",
           "SELECT * FROM t WHERE v = 1 VERSION $at;",
           "SELECT * FROM t WITH NOINDEX WHERE v = 1 VERSION $at;",
           "SELECT count() FROM t GROUP ALL VERSION $at;",
           "SELECT ->e->t AS o FROM t:1 VERSION $at;",
           "SELECT * FROM e VERSION $at;",
           "SELECT * FROM t VERSION d'1960-01-01T00:00:00Z';",
           "CREATE t:9 SET v = 9 VERSION $at;",
           "INSERT INTO t { id: t:8, v: 8 } VERSION $at;",
           "INFO FOR DB VERSION $at;",
           "INFO FOR TABLE t VERSION $at;",
       }) {
    std::string q = s;
    if (auto p = q.find("$at"); p != std::string::npos) q.replace(p, 3, at);
    EXPECT_EQ(run(q), refused) << q;
  }
  // Nothing was written at a version.
  EXPECT_EQ(run("SELECT VALUE id FROM t;"), "[t:1, t:2, t:3]\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, UnkeptVersions, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& p) { return p.param == "rocksdb://" ? "RocksDB" : "VeldrinKV"; });

}  // namespace
}  // namespace qlr::engine::idx
