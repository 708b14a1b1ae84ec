// An index read that hands out a batch of one record reads that record by
// one get and gives the rows of WITH NOINDEX, as it does when the record is
// left to the statement's whole read (the row pipeline's shortcuts off):
// point lookups of every number kind, texts, NULL and array elements, a
// unique index, field lists, VALUE, nested paths, links, counts, extra
// conditions that hold or fail, none found, writes in the reading
// transaction, after updates and deletes, and reads at an earlier version.
// A batch whose page read misses some of its records gets those by one get
// each and answers alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/planner/planner.h"
#include "support/backend_datastore.h"
#include "support/statement_results.h"
#include "support/scan_answers.h"

namespace qlr::engine::idx {
namespace {

class SingleRows : public qlr::test::BackendDatastoreTest {
 protected:
  void seed(const std::string& text) {
    const std::string out = run(text);
    ASSERT_EQ(out.find("ERR"), std::string::npos) << out;
  }
  std::string run(const std::string& text) { return qlr::test::statement_results_text(*ds_, text, owner_); }
  // The statements answer as a scan with every shortcut on and with `group` off.
  void expect_alike(const std::vector<std::string>& statements, dbs::Shortcut group = dbs::Shortcut::RowPipeline) {
    qlr::test::expect_answers_of_a_scan_both_ways(*ds_, group, [&](const std::string& s) { return run(s); },
                                                  statements);
  }
  void expect_scan_answers(const std::vector<std::string>& statements) {
    qlr::test::expect_answers_of_a_scan([&](const std::string& s) { return run(s); }, statements);
  }
};

// The indexed values, one record each but for 3 (also held in an array).
const std::vector<std::string> kValues = {"1",    "-7",  "2.5",  "4dec", "-0.0",  "9223372036854775807",
                                          "'a'",  "'é'", "NULL", "true", "[3, 'x']", "3"};
// The other fields of the records, in turn.
const std::vector<std::string> kFields = {
    "w = 'a'",
    "w = NONE",
    "w = NULL",
    "w = 2, x = 1.5, y = 3dec",
    "w = { a: { b: 1 }, c: [1, NONE, NULL] }",
    "w = [1, 'a', 2.5, [], {}]",
    "w = 1d2h, x = u'0190f2a6-3b7c-7def-8123-456789abcdef', y = d'2024-02-03T04:05:06Z'",
    "w = s:2, x = <future> { 7 }",
    "w = 'é', a1 = 1, a2 = 2, a3 = 3, a4 = 4, a5 = 5, a6 = 6, a7 = 7, a8 = 8, a9 = 9",
    "w = -9223372036854775808",
    "w = 'a', x = 'b'",
    "w = true",
};

std::vector<std::string> lookups() {
  std::vector<std::string> out;
  for (const std::string& v : {std::string("1"), std::string("2.5"), std::string("4dec"), std::string("4"),
                               std::string("0"), std::string("9223372036854775807"), std::string("'é'"),
                               std::string("NULL"), std::string("true"), std::string("'x'"), std::string("3"),
                               std::string("999")}) {
    out.push_back("SELECT id FROM t WHERE v = " + v + ";");
    out.push_back("SELECT w, id FROM t WHERE v = " + v + ";");
    out.push_back("SELECT VALUE w FROM t WHERE v = " + v + ";");
    out.push_back("SELECT * FROM t WHERE v = " + v + ";");
  }
  const std::vector<std::string> more = {
      "SELECT w.a.b, w.c FROM t WHERE v = -7;",
      "SELECT w.a.b FROM t WHERE v = 2.5;",
      "SELECT w.w, x FROM t WHERE v = 'a';",
      "SELECT x, y, w FROM t WHERE v = 4dec;",
      "SELECT a5, a9, w FROM t WHERE v = 'é';",
      "SELECT id, w FROM t WHERE v = 1 AND w = 'a';",
      "SELECT id, w FROM t WHERE v = 1 AND w = 'b';",
      "SELECT id FROM t WHERE v = -0.0 AND w.a.b = 1;",
      "SELECT id FROM t WHERE v = 3 AND x = 'b';",
      "SELECT id, w ?? 0 AS n FROM t WHERE v = 2.5;",
      "SELECT count() FROM t WHERE v = 1 GROUP ALL;",
      "SELECT id FROM t WHERE u = 'u4';",
      "SELECT id, w FROM t WHERE u = 5;",
      "SELECT id, w FROM t WHERE v = 1 START 1;",
      "SELECT id, w FROM t WHERE v = 1 LIMIT 0;",
      "SELECT id, w FROM t WHERE v IN [1, 999];",
      // Written in the transaction that reads, committed, then put back.
      "BEGIN; UPDATE t:10 SET w = 'changed' RETURN NONE; SELECT id, w FROM t WHERE v = [3, 'x']; COMMIT;"
      "UPDATE t:10 SET w = 'a' RETURN NONE;",
      "BEGIN; UPDATE t:10 SET w = NONE RETURN NONE; SELECT w, id FROM t WHERE v = 'x'; COMMIT;"
      "UPDATE t:10 SET w = 'a' RETURN NONE;",
      "BEGIN; CREATE t:open SET v = 77, w = [1] RETURN NONE; SELECT id, w FROM t WHERE v = 77; COMMIT; DELETE t:open;",
      "BEGIN; SELECT id, w FROM t WHERE v = 'x'; UPDATE t:10 SET w = 5 RETURN NONE; SELECT id, w FROM t WHERE v = 'x';"
      "COMMIT; UPDATE t:10 SET w = 'a' RETURN NONE;",
      "BEGIN; CREATE t:open SET v = 78 RETURN NONE; DELETE t:open; SELECT id FROM t WHERE v = 78; COMMIT;",
  };
  out.insert(out.end(), more.begin(), more.end());
  // A parameter in the condition: the record is read whole.
  for (const std::string& v : {std::string("1"), std::string("2.5"), std::string("'x'"), std::string("999")}) {
    out.push_back("LET $k = " + v + "; SELECT id, w FROM t WHERE v = $k;");
    out.push_back("LET $k = " + v + "; SELECT * FROM t WHERE v = $k AND w != NONE;");
  }
  // The first rows in index order.
  out.push_back("SELECT id, v, w FROM t WHERE v >= 'a' ORDER BY v LIMIT 1;");
  out.push_back("SELECT * FROM t WHERE v > 2 ORDER BY v DESC LIMIT 1;");
  out.push_back("SELECT v, w FROM t WHERE v < 0 ORDER BY v LIMIT 1 START 1;");
  return out;
}

TEST_P(SingleRows, ARecordReadByOneGetAnswersAsReadWhole) {
  std::string text = "DEFINE INDEX t_v ON t FIELDS v; DEFINE INDEX t_u ON t FIELDS u UNIQUE; CREATE s:2 SET w = 'linked';";
  for (size_t i = 0; i < kValues.size(); ++i) {
    const std::string u = i % 2 == 0 ? "'u" + std::to_string(i) + "'" : std::to_string(i);
    text += "CREATE t:" + std::to_string(i) + " SET v = " + kValues[i] + ", u = " + u + ", " + kFields[i] +
            " RETURN NONE;";
  }
  seed(text);
  const auto all = [&](const char* phase) {
    SCOPED_TRACE(phase);
    expect_alike(lookups());
    expect_alike({"SELECT w.w FROM t WHERE v = 'x';", "SELECT x FROM t WHERE v = true;"});
    // Records named by keys beside records named by values, lists of several spans.
    std::vector<std::string> mixed = lookups();
    mixed.push_back("SELECT id, w FROM t WHERE u = 'u4' OR v = 1 OR v = 2.5;");
    mixed.push_back("SELECT id FROM t WHERE v >= 0 AND v < 10;");
    mixed.push_back("SELECT id, v FROM t WHERE u >= 0 OR v > 1;");
    expect_scan_answers(mixed);
  };
  all("as created");
  // Each record's other fields replaced by the next record's.
  std::string moved;
  for (size_t i = 0; i < kValues.size(); ++i) {
    moved += "UPDATE t:" + std::to_string(i) + " UNSET w, x, y; UPDATE t:" + std::to_string(i) + " SET " +
             kFields[(i + 1) % kFields.size()] + " RETURN NONE;";
  }
  seed(moved);
  all("after updates");
  seed("DELETE t:0; DELETE t:6; UPDATE t:11 SET v = 999 RETURN NONE;");
  all("after deletes");
}

// A read at an earlier version gets the record as it was then.
TEST_P(SingleRows, AReadAtAVersionGetsTheRecordOfThatVersion) {
  if (GetParam().find("versioned") == std::string::npos) GTEST_SKIP() << "versions are kept by one backend";
  seed("DEFINE INDEX t_v ON t FIELDS v; CREATE t:1 SET v = 1, w = 'first'; CREATE t:2 SET v = 2, w = 'other';");
  const std::string before = run("RETURN time::now();");
  ASSERT_EQ(before.rfind("d'", 0), 0U) << before;
  const std::string at = before.substr(0, before.size() - 1);
  seed("UPDATE t:1 SET w = 'second'; UPDATE t:2 SET w = 'moved';");
  expect_alike({
      "SELECT id, w FROM t WHERE v = 1 VERSION " + at + ";",
      "SELECT VALUE w FROM t WHERE v = 2 VERSION " + at + ";",
      "SELECT id, w FROM t WHERE v = 1;",
      "LET $k = 1; SELECT * FROM t WHERE v = $k VERSION " + at + ";",
  });
  // The versioned reads see the first state.
  EXPECT_NE(run("SELECT VALUE w FROM t WHERE v = 1 VERSION " + at + ";").find("first"), std::string::npos);
}

// A batch whose records lie too far apart for one page read gets the
// others one by one for their fields: ranked and plain full-text hits and
// unions of lookups spread over the table, records the field reader leaves
// to the whole reader, START and LIMIT, writes in the reading transaction.
constexpr int kSpreadRecords = 400;

// Every 41st record holds "rare", every 7th "mid"; the texts differ in
// length so that the scores differ, but for ties among equal lengths.
std::string spread_body(int i) {
  std::string out = "filler" + std::string(static_cast<size_t>(i % 5), 'x');
  if (i % 41 == 0) out += " rare";
  if (i % 7 == 0) out += " mid";
  for (int r = 0; r < i % 3; ++r) out += " pad";
  return out;
}

std::vector<std::string> spread_reads() {
  // Each read of hits, for each query in place of `@q`.
  const std::vector<std::string> hit_reads = {
      "SELECT id, search::score(1) AS s FROM t WHERE body @1@ @q ORDER BY s DESC LIMIT 10;",
      "SELECT id, w, x, search::score(1) AS s FROM t WHERE body @1@ @q ORDER BY s DESC, id ASC LIMIT 7;",
      "SELECT *, search::score(1) AS s FROM t WHERE body @1@ @q ORDER BY s DESC LIMIT 4 START 2;",
      "SELECT id, w FROM t WHERE body @1@ @q;",
      "SELECT VALUE w FROM t WHERE body @1@ @q;",
      "SELECT w.a.b, w.c, v FROM t WHERE body @1@ @q START 3;",
  };
  std::vector<std::string> out;
  for (const char* q : {"'rare'", "'mid'", "'rare mid'", "'none'"}) {
    for (std::string read : hit_reads) out.push_back(read.replace(read.find("@q"), 2, q));
  }
  const std::vector<std::string> more = {
      "SELECT id, w FROM t WHERE v IN [3, 17, 44];",
      "SELECT * FROM t WHERE v IN [0, 49] LIMIT 5;",
      "SELECT VALUE x FROM t WHERE v IN [7, 21, 35] START 2 LIMIT 9;",
      "SELECT id, w FROM t WHERE v IN [3, 17] AND w != NONE;",
      "SELECT id, v FROM t WHERE v IN [3, 17] AND x = 'b';",
      "SELECT count() FROM t WHERE body @1@ 'mid' GROUP ALL;",
      // Written in the transaction that reads, committed, then put back.
      "BEGIN; UPDATE t:41 SET w = 'changed' RETURN NONE; SELECT id, w FROM t WHERE body @1@ 'rare'; COMMIT;"
      "UPDATE t:41 SET w = NONE RETURN NONE;",
      "BEGIN; DELETE t:82; SELECT id, w FROM t WHERE v IN [32, 33]; COMMIT;"
      "CREATE t:82 SET v = 32, w = 'back', body = 'filler rare' RETURN NONE;",
  };
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

TEST_P(SingleRows, RecordsAPageMissesGotOneByOneAnswerAsReadWhole) {
  std::string text =
      "DEFINE ANALYZER az TOKENIZERS blank FILTERS lowercase;"
      "DEFINE INDEX t_body ON t FIELDS body SEARCH ANALYZER az BM25;"
      "DEFINE INDEX t_v ON t FIELDS v; CREATE s:2 SET w = 'linked';";
  for (int i = 0; i < kSpreadRecords; ++i) {
    text += "CREATE t:" + std::to_string(i) + " SET v = " + std::to_string(i % 50) + ", body = '" + spread_body(i) + "', " +
            kFields[static_cast<size_t>(i) % kFields.size()] + " RETURN NONE;";
  }
  seed(text);
  const auto all = [&](const char* phase) {
    SCOPED_TRACE(phase);
    expect_alike(spread_reads(), dbs::Shortcut::RowPipeline);
    expect_alike(spread_reads(), dbs::Shortcut::ReusedReads);
  };
  all("as created");
  // Each record's other fields replaced by the next record's.
  std::string moved;
  for (int i = 0; i < kSpreadRecords; i += 3) {
    moved += "UPDATE t:" + std::to_string(i) + " UNSET w, x, y; UPDATE t:" + std::to_string(i) + " SET " +
             kFields[static_cast<size_t>(i + 1) % kFields.size()] + " RETURN NONE;";
  }
  seed(moved);
  all("after updates");
  seed("DELETE t:0; DELETE t:164; DELETE t:3; UPDATE t:287 SET v = 3, body = 'rare' RETURN NONE;");
  all("after deletes");
}

// A range of one record a value reads its records in key order where the
// ids rise with the values, and sorts them first where they do not: rising
// or not, the rows are those of a scan.
TEST_P(SingleRows, RangeListsToldRisingOrNotAnswerAsAScan) {
  std::string text = "DEFINE INDEX r_v ON r FIELDS v; DEFINE INDEX q_v ON q FIELDS v;";
  for (int i = 0; i < 90; ++i) {
    // r's values rise with its ids; q's fall, but for a few ties.
    text += "CREATE r:" + std::to_string(i) + " SET v = " + std::to_string(i) + ", w = " + std::to_string(i % 3) +
            " RETURN NONE; CREATE q:" + std::to_string(i) + " SET v = " + std::to_string(i % 10 == 0 ? 5 : 100 - i) +
            ", w = 'x' RETURN NONE;";
  }
  seed(text);
  const std::vector<std::string> reads = {
      "SELECT id, w FROM r WHERE v >= 0 AND v < 90;",   "SELECT id FROM r WHERE v >= 20 AND v < 21;",
      "SELECT id, v FROM r WHERE v > 80;",              "SELECT id, w FROM q WHERE v >= 0 AND v < 200;",
      "SELECT id, v FROM q WHERE v >= 5 AND v <= 60;",  "SELECT id FROM q WHERE v > 99;",
      "SELECT id, v FROM q WHERE v IN [5, 90, 11, 3];", "SELECT VALUE v FROM q WHERE v < 50 LIMIT 7;",
  };
  const auto all = [&](const char* phase) {
    SCOPED_TRACE(phase);
    expect_scan_answers(reads);
  };
  all("as created");
  seed("UPDATE r:3 SET v = 70; UPDATE q:40 SET v = NONE; DELETE r:50; DELETE q:12; CREATE r:200 SET v = 1 RETURN NONE;");
  all("after updates and deletes");
}

INSTANTIATE_TEST_SUITE_P(Backends, SingleRows,
                         ::testing::Values("veldrinkv://", "rocksdb://", "veldrinkv+versioned://"),
                         [](const auto& info) {
                           return info.index == 0 ? "VeldrinKV" : info.index == 1 ? "RocksDB" : "VeldrinKVVersioned";
                         });

}  // namespace
}  // namespace qlr::engine::idx
