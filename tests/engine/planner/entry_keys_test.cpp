// Index reads whose record keys are written straight into their key list
// hand out the rows of WITH NOINDEX: over ids of every kind, a unique
// index (whose entries keep the id in their value only), START and LIMIT
// cuts that end a read early or late, and WHERE clauses that drop rows the
// results made room for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvs/datastore.h"
#include "engine/planner/planner.h"
#include "support/backend_datastore.h"
#include "support/statement_results.h"
#include "support/scan_answers.h"
#include "support/temp_dir.h"

namespace qlr::engine::idx {
namespace {

class EntryKeys : public qlr::test::BackendDatastoreTest {
 protected:
  std::string run(const std::string& text) { return qlr::test::statement_results_text(*ds_, text, owner_); }

};

TEST_P(EntryKeys, KeysWrittenInPlaceGiveTheRowsOfAScan) {
  std::string seed = "DEFINE INDEX t_v ON t FIELDS v; DEFINE INDEX t_u ON t FIELDS u UNIQUE;";
  // Ids of every kind, so that keys of different lengths follow each other
  // in the one buffer, and values that do not rise with the ids.
  const std::vector<std::string> ids = {"1",     "-5",    "9223372036854775807", "⟨a⟩",     "⟨long text id ⟩",
                                        "[1, 'x']", "{ a: 1 }", "u'0190c9a8-0000-7000-8000-000000000000'", "⟨é⟩", "70000"};
  // Ranges over more values than a read merges while it reads are
  // collected whole, through the key list.
  for (int i = 0; i < 300; ++i) {
    const std::string id = i < static_cast<int>(ids.size()) ? ids[i] : std::to_string(100 + (i * 37) % 397);
    const std::string v = i % 11 == 0 ? std::to_string(i % 13) + ".5" : std::to_string((i * 7) % 211);
    seed += "CREATE t:" + id + " SET v = " + v + ", u = " + std::to_string(i) + ", w = " + std::to_string(i % 4) +
            " RETURN NONE;";
  }
  const std::string seeded = run(seed);
  ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded;
  const std::vector<std::string> statements = {
      "SELECT id FROM t WHERE v >= 3 AND v < 150;",
      "SELECT id FROM t WHERE v > 2 AND v <= 20;",
      "SELECT id, v FROM t WHERE v > 2 AND v <= 200 AND w = 1;",
      "SELECT id FROM t WHERE v >= 0 AND v < 300 LIMIT 7;",
      "SELECT id FROM t WHERE v >= 0 AND v < 300 START 5 LIMIT 40;",
      "SELECT id FROM t WHERE v >= 0 AND v < 300 START 290;",
      "SELECT id FROM t WHERE v >= 0 AND v < 300 LIMIT 0;",
      "SELECT id, w FROM t WHERE v = 7 OR v = 3.5;",
      "SELECT * FROM t WHERE v > 100;",
      "SELECT VALUE id FROM t WHERE v < 190 AND u > 20;",
      "SELECT id FROM t WHERE u >= 10 AND u < 240;",
      "SELECT id FROM t WHERE u > 50 OR v = 4;",
      "SELECT count() FROM t WHERE v >= 3 AND v < 150 GROUP ALL;",
      "SELECT id, v FROM t WHERE v >= 3 AND v < 150 ORDER BY v DESC, id;",
  };
  qlr::test::expect_answers_of_a_scan([&](const std::string& s) { return run(s); }, statements);
}

INSTANTIATE_TEST_SUITE_P(Backends, EntryKeys, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.index == 0 ? "VeldrinKV" : "RocksDB"; });

}  // namespace
}  // namespace qlr::engine::idx
