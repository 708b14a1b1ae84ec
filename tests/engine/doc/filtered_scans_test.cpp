// Table scans whose WHERE the scan's filter tests on the fields it reads:
// every statement answers as the evaluator does on whole records (the same
// statement over a subquery's rows, which no filter reads), with the
// filter's clauses tested one by one (their typed clauses from the kept
// values) and by their nodes, over records whose fields change kind, key
// and order from one record to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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

  // The statement's answer with its WHERE left to the evaluator on whole
  // records: the same statement over the table's records handed on by a
  // subquery, whose rows no scan filter reads, every shortcut group off.
  std::string evaluated(const std::string& text) {
    const size_t from = text.find(" FROM ") + 6;
    const size_t table = text.find(' ', from);
    std::string over = text;
    over.replace(from, table - from, "(SELECT * FROM " + text.substr(from, table - from) + ")");
    return qlr::test::answer_with_shortcuts(*ds_, dbs::Shortcuts::all_off(), [&] { return run(over); });
  }

  // The statement as the evaluator answers it, with every shortcut group
  // on, with the clause chains off, and the long way with every group off.
  void expect_same(const std::string& text) {
    const std::string want = evaluated(text);
    EXPECT_EQ(want.find("ERR"), std::string::npos) << text << "\n" << want;
    EXPECT_EQ(run(text), want) << text;
    const auto no_chains = dbs::Shortcuts::all_on().without(dbs::Shortcut::PlanShortcuts);
    EXPECT_EQ(qlr::test::answer_with_shortcuts(*ds_, no_chains, [&] { return run(text); }), want) << text;
    EXPECT_EQ(qlr::test::answer_with_shortcuts(*ds_, dbs::Shortcuts::all_off(), [&] { return run(text); }), want)
        << text;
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
// whose field changes kind, length or place, or is missing. Each statement
// also answers as the records kept in the test pick and show its rows.
TEST_P(FilteredScans, RecordsOfOneShapeAnswerAlikeWithEverySwitch) {
  // A record as the test keeps it: `a` a number (shown as a float where it
  // is one), `c` a text unless `c_int` (the integer 3), `h` empty where the
  // record has none.
  struct Row {
    int i = 0;
    double a = 0;
    std::string a_text, c;
    bool c_int = false;
    int b = 0, g = 0;
    std::string h;
  };
  std::vector<Row> rows;
  std::string seed;
  for (int i = 0; i < 160; ++i) {
    Row r{.i = i, .a = double((i * 37) % 100), .c = "k" + std::to_string(i % 10), .b = i % 41, .g = i * 3};
    r.a_text = std::to_string((i * 37) % 100);
    std::string f = "'filler text for record " + std::to_string(i % 7) + "'";
    switch (i % 23) {
      case 5: r.a = 2.5, r.a_text = "2.5"; break;
      case 9: r.c_int = true, r.c = "3"; break;
      case 13: f = "'" + std::string(260, 'f') + "'"; break;
      case 17: r.a = double(int64_t{1} << 40), r.a_text = std::to_string(int64_t{1} << 40); break;
      case 19: r.c = "k\u00e9"; break;
      default: break;
    }
    if (i % 29 != 3) r.h = i % 2 ? "odd" : "even";
    std::string set = "a = " + r.a_text + ", b = " + std::to_string(r.b) + ".5, c = " +
                      (r.c_int ? r.c : "'" + r.c + "'") + ", d = 'name-" + std::to_string(i) + "', f = " + f +
                      ", g = " + std::to_string(r.g);
    if (!r.h.empty()) set += ", h = '" + r.h + "'";
    seed += "CREATE u:" + std::to_string(i) + " SET " + set + " RETURN NONE;";
    rows.push_back(std::move(r));
  }
  const std::string seeded = run(seed);
  ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded.substr(0, 400);
  const auto text_is = [](const Row& r, const char* t) { return !r.c_int && r.c == t; };
  const auto id = [](const Row& r) { return "id: u:" + std::to_string(r.i); };
  const auto a_shown = [](const Row& r) { return r.a_text + (r.a_text.find('.') != std::string::npos ? "f" : ""); };
  struct Case {
    const char* statement;
    std::function<bool(const Row&)> where;
    // The row's fields as shown; none for a count.
    std::function<std::string(const Row&)> show;
    bool by_b_desc = false;
    size_t limit = SIZE_MAX;
  };
  const Case cases[] = {
      {"SELECT count() FROM u WHERE a < 50 AND c = 'k3' GROUP ALL;",
       [&](const Row& r) { return r.a < 50 && text_is(r, "k3"); }, nullptr},
      {"SELECT id, a, b FROM u WHERE a < 50 AND c = 'k3' ORDER BY b DESC LIMIT 5;",
       [&](const Row& r) { return r.a < 50 && text_is(r, "k3"); },
       [&](const Row& r) { return "a: " + a_shown(r) + ", b: " + std::to_string(r.b) + ".5f, " + id(r); }, true, 5},
      {"SELECT id, a FROM u WHERE c != 'k1' AND a >= 20;",
       [&](const Row& r) { return !text_is(r, "k1") && r.a >= 20; },
       [&](const Row& r) { return "a: " + a_shown(r) + ", " + id(r); }},
      {"SELECT count() FROM u WHERE c = 'k\u00e9' OR a > 90 GROUP ALL;",
       [&](const Row& r) { return text_is(r, "k\u00e9") || r.a > 90; }, nullptr},
      {"SELECT id, h FROM u WHERE h = 'odd' AND g < 200;", [&](const Row& r) { return r.h == "odd" && r.g < 200; },
       [&](const Row& r) { return "h: '" + r.h + "', " + id(r); }},
  };
  for (const Case& c : cases) {
    std::vector<const Row*> picked;
    for (const Row& r : rows) {
      if (c.where(r)) picked.push_back(&r);
    }
    if (c.by_b_desc) {
      std::stable_sort(picked.begin(), picked.end(), [](const Row* x, const Row* y) { return x->b > y->b; });
    }
    std::string want = c.show ? "[" : "[{ count: " + std::to_string(picked.size()) + " }]";
    for (size_t k = 0; c.show && k < std::min(picked.size(), c.limit); ++k) {
      want += (k ? ", { " : "{ ") + c.show(*picked[k]) + " }";
    }
    if (c.show) want += "]";
    EXPECT_EQ(run(c.statement), want + "\n") << c.statement;
    expect_same(c.statement);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, FilteredScans, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "rocksdb" : "veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::doc
