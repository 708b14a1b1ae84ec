// Table scans whose WHERE the scan's filter tests on the fields it reads:
// every statement answers alike with the filter's reader remembering the
// keys of the records before and without, with its conditions tested
// clause by clause (their typed clauses from the kept values) and
// by their nodes, over records whose fields change kind, key and order
// from one record to the next.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/doc/scan_filter.h"
#include "engine/sql/stored/stored_object_fields.h"
#include "support/backend_datastore.h"
#include "support/statement_results.h"
#include "support/switched_answers.h"

namespace qlr::engine::doc {
namespace {

class FilteredScans : public qlr::test::BackendDatastoreTest {
 protected:
  std::string run(const std::string& text) { return qlr::test::statement_results_text(*ds_, text, owner_); }

  // The statement alike with the clause chains off, and the long way with
  // every shortcut group off.
  void expect_same(const std::string& text) {
    const std::string fast = run(text);
    const auto no_chains = dbs::Shortcuts::all_on().without(dbs::Shortcut::PlanShortcuts);
    EXPECT_EQ(fast, qlr::test::answer_with_shortcuts(*ds_, no_chains, [&] { return run(text); })) << text;
    ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_off());
    EXPECT_EQ(fast, run(text)) << text;
    ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on());
    EXPECT_EQ(fast.find("ERR"), std::string::npos) << text << "\n" << fast;
  }
};

// The value of a filtered field in record i: mostly integers and short
// texts, as a table holds them, and now and then every other kind.
std::string value_of(std::mt19937& rng) {
  const int n = static_cast<int>(rng() % 12);
  switch (rng() % 16) {
    case 0: return "NONE";
    case 1: return "NULL";
    case 2: return std::to_string(n) + ".5";
    case 3: return std::to_string(n) + "dec";
    case 4: return std::to_string(n) + "f";
    case 5: return "[" + std::to_string(n) + "]";
    case 6: return "{ x: " + std::to_string(n) + " }";
    case 7: return "'" + std::string(300, 'k') + "'";
    case 8: return "'k\u00e9'";
    case 9: return "t:" + std::to_string(n);
    case 10: return std::to_string(int64_t{1} << 40);
    case 11: return "-9223372036854775808";
    case 12:
    case 13: return "'k" + std::to_string(n % 4) + "'";
    default: return std::to_string(n);
  }
}

TEST_P(FilteredScans, StatementsAnswerAlikeWithEverySwitch) {
  std::mt19937 rng(11);
  std::string seed;
  for (int i = 0; i < 150; ++i) {
    // Keys of one and of many bytes, one outside ASCII, one too long to
    // remember, and fields missing or added from record to record.
    std::string set = "a = " + value_of(rng) + ", c = " + value_of(rng);
    if (rng() % 3 != 0) set += ", b = " + std::to_string(rng() % 1000) + ".25";
    if (rng() % 4 != 0) set += ", a_rather_long_field_name = " + value_of(rng);
    if (rng() % 5 == 0) set += ", `\u00e9t\u00e9` = 'x'";
    if (rng() % 2 == 0) set += ", d = 'name-" + std::to_string(i) + "'";
    if (rng() % 6 == 0) set += ", aa = " + value_of(rng);
    seed += "CREATE t:" + std::to_string(i) + " SET " + set + " RETURN NONE;";
  }
  const std::string seeded = run(seed);
  ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded.substr(0, 400);
  const std::vector<std::string> statements = {
      "SELECT count() FROM t WHERE a < 6 AND c = 'k3' GROUP ALL;",
      "SELECT id, a, b FROM t WHERE a < 6 AND c = 'k3' ORDER BY b DESC LIMIT 5;",
      "SELECT count() FROM t WHERE c = 'k1' AND a >= 2 GROUP ALL;",
      "SELECT id FROM t WHERE 6 > a AND 'k3' = c;",
      "SELECT id, a FROM t WHERE a = NONE AND c != NULL;",
      "SELECT id FROM t WHERE a = NULL AND c = c;",
      "SELECT id, a FROM t WHERE a > 'k' AND c < 5;",
      "SELECT id FROM t WHERE a = 3 AND a_rather_long_field_name > 4;",
      "SELECT id FROM t WHERE aa != 2 AND a != 2;",
      "SELECT id FROM t WHERE `\u00e9t\u00e9` = 'x' AND a < 10;",
      "SELECT id, d FROM t WHERE d = 'name-7' AND a != NONE;",
      "SELECT id FROM t WHERE a = 1.5 AND c = 1dec;",
      "SELECT id, c FROM t WHERE c != 'k2' AND 'k\u00e9' != c AND a != 1;",
      "SELECT count() FROM t WHERE c = 'k\u00e9' AND 11 >= a GROUP ALL;",
      "SELECT id FROM t WHERE a INSIDE [1, 2.5, 'k1'] AND c ~ 'k';",
      "SELECT count() FROM t WHERE a < 6 OR c = 'k3' GROUP ALL;",
      "SELECT count() FROM t WHERE a >= -9223372036854775808 AND a <= 1099511627776 GROUP ALL;",
      "SELECT * FROM t WHERE a < 3 AND b > 100 ORDER BY id LIMIT 4;",
  };
  for (const std::string& s : statements) expect_same(s);
  // Records change between reads: kinds, fields gone, records gone.
  for (const char* change : {"UPDATE t SET a = 'k3', c = 3 WHERE b > 500; DELETE t WHERE a = 2; UPDATE t:4 SET a = [1];",
                             "UPDATE t UNSET c WHERE a = 1; UPDATE t SET c = 'k3', aa = 2.5 WHERE a = 3; DELETE t:7;"}) {
    ASSERT_EQ(run(change).find("ERR"), std::string::npos) << change;
    for (const std::string& s : statements) expect_same(s);
  }
}

// Records of one shape, as a table mostly holds them, now and then one
// whose field changes kind, length or place, or is missing.
TEST_P(FilteredScans, RecordsOfOneShapeAnswerAlikeWithEverySwitch) {
  std::string seed;
  for (int i = 0; i < 160; ++i) {
    std::string a = std::to_string((i * 37) % 100);
    std::string c = "'k" + std::to_string(i % 10) + "'";
    std::string f = "'filler text for record " + std::to_string(i % 7) + "'";
    switch (i % 23) {
      case 5: a = "2.5"; break;
      case 9: c = "3"; break;
      case 13: f = "'" + std::string(260, 'f') + "'"; break;
      case 17: a = std::to_string(int64_t{1} << 40); break;
      case 19: c = "'ké'"; break;
      default: break;
    }
    std::string set = "a = " + a + ", b = " + std::to_string(i % 41) + ".5, c = " + c + ", d = 'name-" +
                      std::to_string(i) + "', f = " + f + ", g = " + std::to_string(i * 3);
    if (i % 29 != 3) set += ", h = " + std::string(i % 2 ? "'odd'" : "'even'");
    seed += "CREATE u:" + std::to_string(i) + " SET " + set + " RETURN NONE;";
  }
  const std::string seeded = run(seed);
  ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded.substr(0, 400);
  for (const char* s : {"SELECT count() FROM u WHERE a < 50 AND c = 'k3' GROUP ALL;",
                        "SELECT id, a, b FROM u WHERE a < 50 AND c = 'k3' ORDER BY b DESC LIMIT 5;",
                        "SELECT id, a FROM u WHERE c != 'k1' AND a >= 20;",
                        "SELECT count() FROM u WHERE c = 'ké' OR a > 90 GROUP ALL;",
                        "SELECT id, h FROM u WHERE h = 'odd' AND g < 200;"}) {
    expect_same(s);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, FilteredScans, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "rocksdb" : "veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::doc
