// A SELECT whose WHERE or fields hold a parameter bound to a plain value
// reads only the fields it names from each record's stored bytes: every
// answer and error is the one the whole record gives, and the one a scan
// gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/doc/fields_read.h"
#include "support/backend_datastore.h"
#include "support/scan_rows.h"
#include "support/statement_results.h"
#include "support/switched_answers.h"

namespace qlr::engine::doc {
namespace {

class BoundParams : public qlr::test::BackendDatastoreTest {
 protected:
  std::string run(const std::string& text) { return qlr::test::statement_results_text(*ds_, text, owner_); }

  // The table scan's answer the long way (every shortcut off), which the
  // statement gives with every shortcut on and with the row pipeline's off.
  void expect_same(const std::string& text) {
    std::string scan = text;
    for (size_t at = 0; (at = scan.find("FROM t WHERE", at)) != std::string::npos; at += 6) {
      scan.replace(at, 12, "FROM t WITH NOINDEX WHERE");
    }
    // The scan the long way; the plan's rows must be its rows, in the
    // index's order.
    const auto long_way = [&](const std::string& t) {
      return qlr::test::answer_with_shortcuts(*ds_, engine::dbs::Shortcuts::all_off(), [&] { return run(t); });
    };
    EXPECT_EQ(run(scan), long_way(scan)) << text;
    EXPECT_EQ(qlr::test::plan_rows_disagree(text, run(text), scan, long_way), "") << text;
    const auto no_rows = engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::RowPipeline);
    const std::string piped = qlr::test::answer_with_shortcuts(*ds_, no_rows, [&] { return run(text); });
    EXPECT_EQ(qlr::test::plan_rows_disagree(text, piped, scan, long_way), "") << text;
  }
};

// Values of every kind the indexed field and the parameters take.
const std::vector<std::string>& kinds() {
  static const std::vector<std::string> k = {
      "1", "-3", "9223372036854775807", "1.0", "2.5", "1dec", "2.5dec", "1f", "'s1'", "''", "NONE", "NULL", "true",
      "[1, 2]", "[]", "{ a: 1 }", "{}", "t:1", "d'2020-01-01T00:00:00Z'", "1s",
      "u'0189c2b0-0000-7000-8000-000000000001'"};
  return k;
}

TEST_P(BoundParams, StatementsAnswerAsWithWholeRecords) {
  std::string seed = "DEFINE INDEX t_e ON t FIELDS e; DEFINE PARAM $stored VALUE 2.5; DEFINE PARAM $k VALUE <future> { big };";
  const auto& k = kinds();
  for (size_t i = 0; i < k.size() * 3; ++i) {
    // Each value held by three records (ties), beside fields a narrow read
    // steps over and values the record computes when read.
    seed += "CREATE t:" + std::to_string(i) + " SET e = " + k[i % k.size()] + ", d = " + std::to_string(i % 4) +
            ", name = 'e', big = '" + std::string(200 + i, 'x') + "', f = <future> { d + 1 }, o = { e: " +
            std::to_string(i % 2) + " }";
    if (i % 4 == 0) seed += ", d = NONE";
    if (i % 5 == 0) seed += ", arr = [" + k[i % k.size()] + ", 7]";
    seed += " RETURN NONE;";
  }
  const std::string seeded = run(seed);
  ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded;

  const std::vector<std::string> forms = {
      "SELECT d FROM t WHERE e = $k;",
      "SELECT id, d FROM t WHERE e = $k ORDER BY id;",
      "SELECT VALUE d FROM t WHERE e = $k;",
      "SELECT id, d, $k AS k, e = $k AS same, [$k, d] AS both FROM t WHERE e = $k ORDER BY id;",
      "SELECT id, d, f FROM t WHERE e = $k AND d >= $lo ORDER BY id;",
      "SELECT id FROM t WHERE e = $k OR d = $k ORDER BY id;",
      "SELECT id FROM t WHERE e IN [$k, 1] ORDER BY id;",
      "SELECT id FROM t WHERE e = { a: $k }.a ORDER BY id;",
      "SELECT id, e FROM t WHERE d = $k ORDER BY id;",
      "SELECT id FROM t WHERE e = $k LIMIT 2;",
      "SELECT id FROM t WHERE e = $k START 1 LIMIT 2;",
      "SELECT id, d FROM t WHERE e = $k ORDER BY d DESC, id;",
      "SELECT id FROM t WHERE e = ($k) ORDER BY id;",
      "SELECT count() FROM t WHERE e = $k GROUP ALL;",
      "SELECT * FROM t WHERE e = $k ORDER BY id;",
      "SELECT id, o.e FROM t WHERE e = $k AND o.e = $lo ORDER BY id;",
      "SELECT id FROM t WHERE e = $k * 'a' ORDER BY id;",
      "SELECT id FROM t WHERE e = $k - $lo ORDER BY id;",
      "SELECT id FROM t WHERE e = $this.e ORDER BY id;",
      "SELECT id, (SELECT VALUE [id, $this, $self] FROM t WHERE e = $k) AS x FROM t WHERE e = 1dec ORDER BY id;",
      "SELECT id, (SELECT VALUE $parent FROM t WHERE e = $k) AS x FROM t WHERE e = 1dec ORDER BY id;",
      "SELECT id FROM t WHERE e = $k.a ORDER BY id;",
      "SELECT id, arr FROM t WHERE arr CONTAINS $k ORDER BY id;",
      "SELECT id FROM ONLY t WHERE e = $k LIMIT 1;",
      "SELECT id, $k AS k FROM t WHERE e = 1 ORDER BY id;",
      "SELECT id FROM t WHERE e = 1 AND $k = 2 ORDER BY id;",
  };
  for (const std::string& value : k) {
    for (const std::string& form : forms) expect_same("LET $k = " + value + "; LET $lo = 1; " + form);
  }
  // Parameters that are no plain value, or that no LET binds.
  const std::vector<std::string> binds = {
      "",
      "LET $k = $stored;",
      "LET $k = <future> { big };",
      "LET $k = <future> { 1 };",
      "LET $k = <future> { d + 1 };",
      "LET $k = (SELECT VALUE e FROM t:3);",
      "LET $k = (SELECT VALUE e FROM ONLY t:4);",
      "LET $k = 'e';",
      "LET $k = name;",
      "LET $k = t:2;",
      "LET $k = [t:2, 1];",
      "LET $k = { a: t:1, b: <future> { d } };",
      "LET $k = [1, <future> { f }];",
  };
  for (const std::string& b : binds) {
    for (const std::string& form : forms) expect_same(b + " LET $lo = 1; " + form);
  }
  // Loops that rebind the parameter on each pass, and writes between reads.
  std::string pairs;
  for (size_t i = 0; i < k.size(); ++i) pairs += (i ? ", [" : "[") + std::to_string(i) + ", " + k[i] + "]";
  const std::string out = " SELECT s, r FROM out ORDER BY s; DELETE out;";
  const std::vector<std::string> loops = {
      "FOR $p IN [" + pairs + "] { LET $k = $p[1]; CREATE out CONTENT { s: $p[0], r: (SELECT id, d FROM t WHERE e = "
      "$k ORDER BY id) }; };" + out,
      "FOR $k IN [0, 1.5, 0dec] { LET $k = $k + 1; CREATE out CONTENT { s: <string> $k, r: (SELECT id, $k AS k FROM t WHERE e = $k "
      "ORDER BY id) }; };" + out,
      "FOR $k IN [1, 'x'] { LET $k = $k + 1; CREATE out CONTENT { s: <string> $k, r: (SELECT id FROM t WHERE e = $k) }; };" + out,
      "FOR $j IN [1, 2] { LET $k = <future> { d }; CREATE out CONTENT { s: <string> $k, r: (SELECT id FROM t WHERE e = $k ORDER BY "
      "id) }; };" + out,
      "LET $k = 1; CREATE t:900 SET e = 1, d = 5; CREATE t:901 SET e = 's1', d = 6;"
      " SELECT id, d FROM t WHERE e = $k ORDER BY id; UPDATE t:900 SET e = 's1', d = 7;"
      " SELECT id, d FROM t WHERE e = $k ORDER BY id; LET $k = 's1'; SELECT id, d FROM t WHERE e = $k ORDER BY id;"
      " DELETE t:901; SELECT id, d FROM t WHERE e = $k ORDER BY id; DELETE t:900;",
  };
  for (const std::string& l : loops) expect_same(l);
}

INSTANTIATE_TEST_SUITE_P(Backends, BoundParams, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "RocksDB" : "VeldrinKV"; });

}  // namespace
}  // namespace qlr::engine::doc
