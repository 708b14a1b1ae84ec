// Index lookups, their entry keys written after the index's bytes, give the
// rows of WITH NOINDEX:
// equalities of every number representation, texts, arrays, NONE and NULL,
// unions, ranges bounded by numbers or texts, one-sided ranges, and a
// composite index read by its leading value, by a range after it and by a
// range of its leading value alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/planner/planner.h"
#include "support/backend_datastore.h"
#include "support/statement_results.h"
#include "support/scan_answers.h"

namespace qlr::engine::idx {
namespace {

class LookupKeys : public qlr::test::BackendDatastoreTest {
 protected:
  void seed(const std::string& text) {
    const std::string out = run(text);
    ASSERT_EQ(out.find("ERR"), std::string::npos) << out;
  }
  std::string run(const std::string& text) { return qlr::test::statement_results_text(*ds_, text, owner_); }
};

TEST_P(LookupKeys, KeysOnTheIndexHeadGiveTheRowsOfAScan) {
  // c holds the same records under a composite index alone.
  std::string seed =
      "DEFINE INDEX t_v ON t FIELDS v; DEFINE INDEX t_vw ON t FIELDS v, w; DEFINE INDEX t_u ON t FIELDS u UNIQUE;"
      "DEFINE INDEX c_vw ON c FIELDS v, w;";
  const std::vector<std::string> values = {"3",    "3.0",      "3dec", "3.00dec", "1.5",  "-2",   "'a'", "'é'",
                                           "'ab'", "[3, 'a']", "[]",   "NONE",    "NULL", "true", "7f",  "9223372036854775807"};
  for (int i = 0; i < 64; ++i) {
    const std::string set = " SET v = " + values[static_cast<size_t>(i * 5) % values.size()] +
                            ", w = " + std::to_string(i % 5) +
                            ", u = " + (i % 3 == 0 ? "'u" + std::to_string(i) + "'" : std::to_string(i)) + " RETURN NONE;";
    for (const char* tb : {"t", "c"}) seed += std::string("CREATE ") + tb + ":" + std::to_string(i) + set;
  }
  const std::string seeded = run(seed);
  ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded;
  const std::vector<std::string> statements = {
      "SELECT id FROM t WHERE v = 3;",
      "SELECT id FROM t WHERE v = 3.0;",
      "SELECT id FROM t WHERE v = 3dec;",
      "SELECT id FROM t WHERE v = 1.5;",
      "SELECT id FROM t WHERE v = 9223372036854775807;",
      "SELECT id FROM t WHERE v = 'é';",
      "SELECT id FROM t WHERE v = NULL;",
      "SELECT id FROM t WHERE v = [3, 'a'];",
      "SELECT id FROM t WHERE v IN [3, 'a', 1.5, 7];",
      "SELECT id FROM t WHERE v >= -2 AND v < 3.5;",
      "SELECT id FROM t WHERE v > 'a' AND v <= 'b';",
      "SELECT id FROM t WHERE v >= 1.5;",
      "SELECT id FROM t WHERE v < 'ab';",
      "SELECT id FROM t WHERE v = 3 AND w > 1;",
      "SELECT id FROM t WHERE v = 'a' AND w >= 2 AND w < 4;",
      "SELECT id FROM t WHERE u = 'u9' OR u = 10;",
      "SELECT id FROM t WHERE u >= 20 AND u < 40;",
      "SELECT count() FROM t WHERE v = 3 GROUP ALL;",
      "SELECT id, v FROM t WHERE v >= -2 AND v <= 7 ORDER BY v, id LIMIT 9;",
      "SELECT id FROM c WHERE v = 3;",
      "SELECT id FROM c WHERE v >= -2 AND v < 3.5;",
      "SELECT id FROM c WHERE v > 'a' AND v <= 'é';",
      "SELECT id FROM c WHERE v = 'a' AND w > 1;",
  };
  qlr::test::expect_answers_of_a_scan([&](const std::string& s) { return run(s); }, statements);
}

// A number lookup that skips the float and decimal forms of an index
// holding none answers as a scan, and so does one reading every form: while the index
// holds integers alone, once it holds a float or a decimal (also one written
// earlier in the reading transaction), and again once they are deleted or
// updated away.
TEST_P(LookupKeys, NumberLookupsOfAnIntegerIndexGiveTheRowsOfEveryForm) {
  seed("DEFINE INDEX t_v ON t FIELDS v;");
  const std::vector<std::string> ints = {"3",  "-2", "0",  "7",    "3",  "9223372036854775807", "-9223372036854775808",
                                         "'a'", "'3'", "NONE", "NULL", "[3, 4]",              "[]",
                                         "true"};
  std::string text;
  for (size_t i = 0; i < ints.size(); ++i) text += "CREATE t:" + std::to_string(i) + " SET v = " + ints[i] + " RETURN NONE;";
  seed(text);
  const std::vector<std::string> lookups = {
      "SELECT id FROM t WHERE v = 3;",
      "SELECT id FROM t WHERE v = 3.0;",
      "SELECT id FROM t WHERE v = 3dec;",
      "SELECT id FROM t WHERE v = 3.5;",
      "SELECT id FROM t WHERE v = -0.0;",
      "SELECT id FROM t WHERE v = 0;",
      "SELECT id FROM t WHERE v = 9223372036854775807;",
      "SELECT id FROM t WHERE v = 9223372036854775807.0;",
      "SELECT id FROM t WHERE v = -9223372036854775808;",
      "SELECT id FROM t WHERE v = 'a';",
      "SELECT id FROM t WHERE v = [3, 4];",
      "SELECT id FROM t WHERE v = [3.5];",
      "SELECT id FROM t WHERE v IN [3, 1.5, 'a', 7dec];",
      "SELECT id FROM t WHERE v IN [2.5, 4.5];",
      "SELECT id FROM t WHERE v = NULL;",
      "SELECT count() FROM t WHERE v = 3 GROUP ALL;",
      "SELECT id, v FROM t WHERE v = 7 OR v = 3;",
      // Written in the transaction that reads: committed, then taken back.
      "BEGIN; CREATE t:open SET v = 3.0 RETURN NONE; SELECT id FROM t WHERE v = 3; COMMIT; DELETE t:open;",
      "BEGIN; CREATE t:open SET v = 3.50dec RETURN NONE; SELECT id FROM t WHERE v = 3.5; COMMIT; DELETE t:open;",
      "BEGIN; UPDATE t:0 SET v = 7.0 RETURN NONE; SELECT id FROM t WHERE v = 7; COMMIT; UPDATE t:0 SET v = 3 RETURN NONE;",
  };
  auto all = [&](const char* phase) {
    SCOPED_TRACE(phase);
    qlr::test::expect_answers_of_a_scan_both_ways(*ds_, dbs::Shortcut::IndexReads,
                                                  [&](const std::string& s) { return run(s); }, lookups);
  };
  all("integers alone");
  seed("CREATE t:f SET v = 3.0 RETURN NONE;");
  all("one float");
  seed("DELETE t:f; CREATE t:d SET v = 3.5dec RETURN NONE;");
  all("one decimal");
  seed("DELETE t:d; UPDATE t:1 SET v = -2.0 RETURN NONE;");
  all("a record updated to a float");
  seed("UPDATE t:1 SET v = [-2, 7.0] RETURN NONE;");
  all("an array holding a float");
  seed("UPDATE t:1 SET v = -2 RETURN NONE;");
  all("integers alone again");
}

// The float zeros are kept under keys of their own; an equality with any
// zero finds the records holding either, as a scan does: alone, in arrays,
// under a composite index, beside the other zeros, and written in the
// reading transaction.
TEST_P(LookupKeys, EveryZeroFindsBothFloatZeros) {
  seed("DEFINE INDEX t_v ON t FIELDS v; DEFINE INDEX t_vw ON t FIELDS v, w;"
       "CREATE t:neg SET v = -0.0, w = 1 RETURN NONE; CREATE t:pos SET v = 0.0, w = 1 RETURN NONE;"
       "CREATE t:arr SET v = [-0.0, 'a'], w = 2 RETURN NONE; CREATE t:one SET v = 1.0, w = 1 RETURN NONE;");
  const std::vector<std::string> zeros = {"0", "0.0", "-0.0", "0dec", "-0dec", "0f"};
  std::vector<std::string> lookups;
  for (const std::string& z : zeros) {
    lookups.push_back("SELECT id FROM t WHERE v = " + z + ";");
    lookups.push_back("SELECT id FROM t WHERE v = " + z + " AND w = 1;");
    lookups.push_back("SELECT id FROM t WHERE v IN [" + z + ", 1];");
    lookups.push_back("SELECT id FROM t WHERE v = " + z + " AND w >= 1 AND w < 3;");
    lookups.push_back("SELECT id FROM t WHERE v = [" + z + ", 'a'];");
  }
  lookups.push_back("BEGIN; CREATE t:open SET v = -0.0, w = 1 RETURN NONE; SELECT id FROM t WHERE v = 0; COMMIT; DELETE t:open;");
  const auto all = [&](const char* phase) {
    SCOPED_TRACE(phase);
    qlr::test::expect_answers_of_a_scan_both_ways(*ds_, dbs::Shortcut::IndexReads,
                                                  [&](const std::string& s) { return run(s); }, lookups);
  };
  all("float zeros");
  seed("CREATE t:int SET v = 0, w = 1 RETURN NONE; CREATE t:dec SET v = -0dec, w = 1 RETURN NONE;");
  all("beside the integer and decimal zeros");
  seed("DELETE t:pos; UPDATE t:int SET v = 0.0 RETURN NONE;");
  all("after a delete and an update");
}

INSTANTIATE_TEST_SUITE_P(Backends, LookupKeys, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.index == 0 ? "VeldrinKV" : "RocksDB"; });

}  // namespace
}  // namespace qlr::engine::idx
