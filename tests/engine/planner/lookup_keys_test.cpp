// Index lookups whose entry keys are written after the index's bytes, built
// once per read, give the rows of keys built whole and of WITH NOINDEX:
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
#include "support/switched_answers.h"

namespace qlr::engine::idx {
namespace {

class LookupKeys : public qlr::test::BackendDatastoreTest {
 protected:
  void restore_switches() override { build_lookup_keys_on_head(true); }
  std::string run(const std::string& text) { return qlr::test::statement_results_text(*ds_, text, owner_); }
};

TEST_P(LookupKeys, KeysOnTheIndexHeadGiveTheRowsOfWholeKeysAndOfAScan) {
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
  qlr::test::expect_switched_answers_of_a_scan(build_lookup_keys_on_head, [&](const std::string& s) { return run(s); }, statements);
}

INSTANTIATE_TEST_SUITE_P(Backends, LookupKeys, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.index == 0 ? "VeldrinKV" : "RocksDB"; });

}  // namespace
}  // namespace qlr::engine::idx
