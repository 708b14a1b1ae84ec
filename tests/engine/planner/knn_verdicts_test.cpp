// Nearest-neighbour hits that carry their search's verdict for the WHERE,
// read in the fields the rest of the statement reads: every statement
// answers exactly as when each hit is read whole and its WHERE computed
// again.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/planner/knn_candidate.h"
#include "support/temp_dir.h"

namespace qlr::engine::idx {
namespace {

class KnnVerdicts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    exe::install_seams();
    auto ds = kvs::KvDatastore::open(GetParam() + (dir_ / "db").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
  }
  void TearDown() override {
    keep_knn_verdicts(true);
    if (ds_) (void)ds_->shutdown();
  }

  std::string run(const std::string& text) {
    auto r = exe::execute(*ds_, text, session_, std::nullopt);
    if (!r) return "FAILED " + r.error().message();
    std::string out;
    for (const auto& x : *r) out += (x.result ? x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
    return out;
  }

  // The statement's answer with the verdicts kept and without.
  void expect_same(const std::string& text) {
    ++runs_;
    keep_knn_verdicts(true);
    const std::string fast = run(text);
    keep_knn_verdicts(false);
    const std::string plain = run(text);
    keep_knn_verdicts(true);
    EXPECT_EQ(fast, plain) << text;
    if (plain.find(':') != std::string::npos) ++with_hits_;
  }

  int runs_ = 0;
  int with_hits_ = 0;  // runs whose answer names a record
  qlr::test::TempDir dir_;
  std::optional<kvs::KvDatastore> ds_;
  const dbs::Session session_ = dbs::Session::owner().with_ns("test").with_db("test");
};

std::string vector_text(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::string s = "[";
  for (int i = 0; i < 4; ++i) s += (i ? ", " : "") + std::to_string(u(rng));
  return s + "]";
}

TEST_P(KnnVerdicts, StatementsAnswerAsWhenEveryHitIsCheckedAgain) {
  std::mt19937 rng(42);
  std::string seed =
      "DEFINE INDEX e_knn ON e FIELDS vector HNSW DIMENSION 4 DIST COSINE TYPE F32;"
      "DEFINE INDEX e_model ON e FIELDS model;";
  const std::vector<std::string> kinds = {"a", "b", "c"};
  for (int i = 0; i < 120; ++i) {
    seed += "CREATE n:" + std::to_string(i) + " SET tombstoned = " + (rng() % 4 == 0 ? "true" : "false") +
            ", kind = '" + kinds[rng() % 3] + "', meta = { rank: " + std::to_string(rng() % 5) + " };";
  }
  for (int i = 0; i < 300; ++i) {
    // Some links name no record, some records no link.
    const std::string target = rng() % 10 == 0 ? "NONE" : "n:" + std::to_string(rng() % 130);
    seed += "CREATE e:" + std::to_string(i) + " SET node = 'n" + std::to_string(i % 130) + "', model = 'm" +
            std::to_string(rng() % 3) + "', kind = '" + kinds[rng() % 3] + "', target = " + target +
            ", vector = " + vector_text(rng) + " RETURN NONE;";
  }
  ASSERT_EQ(run(seed).find("ERR"), std::string::npos);

  // {q} is a query vector, bound as $v or written in the text.
  const std::vector<std::string> forms = {
      "SELECT node, (1f - vector::distance::knn()) AS score FROM e WITH INDEX e_knn WHERE model = $model AND "
      "target.tombstoned = false AND vector <|5,40|> $v ORDER BY score DESC, node ASC LIMIT 4;",
      "SELECT node, (1f - vector::distance::knn()) AS score FROM e WITH INDEX e_knn WHERE model = $model AND "
      "target.tombstoned = false AND kind IN ['a', 'b'] AND vector <|10,64|> $v ORDER BY score DESC, node ASC;",
      "SELECT * FROM e WHERE target.tombstoned = false AND vector <|3,40|> $v;",
      "SELECT id, target.kind AS k, target.meta.rank AS r FROM e WHERE target.kind != kind AND vector <|6,40|> {q};",
      "SELECT VALUE id FROM e WHERE vector <|4,20|> {q} AND model != 'm1' START 1 LIMIT 2;",
      "SELECT node, vector::distance::knn() AS d FROM e WHERE !target.tombstoned AND vector <|8,40|> $v "
      "ORDER BY d, node;",
      "SELECT model, count() AS c FROM e WHERE target.tombstoned = false AND vector <|12,64|> $v GROUP BY model;",
      "SELECT count() FROM e WHERE model = $model AND vector <|7,40|> $v GROUP ALL;",
      "SELECT id FROM e WHERE vector <|5,40|> $v AND vector <|9,40|> $v;",
      "SELECT id, model FROM e WHERE model = 'm2' OR (target.tombstoned = false AND vector <|4,40|> $v);",
      "SELECT id, string::len(model) AS l FROM e WHERE vector <|5,40|> $v AND target.meta.rank > 1;",
      "SELECT node FROM e WHERE target.tombstoned = false AND vector <|5,40|> $v FETCH target;",
      "SELECT target FROM e WHERE target.tombstoned = false AND vector <|5,40|> $v SPLIT target;",
      "SELECT * OMIT vector FROM e WHERE target.tombstoned = false AND vector <|5,40|> $v;",
      "SELECT id FROM e WHERE model = $model AND vector <|5,40|> (SELECT VALUE vector FROM ONLY e:1);",
  };
  auto all_forms = [&](const std::string& head, const std::string& tail) {
    for (int round = 0; round < 4; ++round) {
      const std::string q = vector_text(rng);
      const std::string binds =
          "LET $v = " + vector_text(rng) + "; LET $model = 'm" + std::to_string(rng() % 3) + "';";
      for (std::string f : forms) {
        for (size_t at = f.find("{q}"); at != std::string::npos; at = f.find("{q}")) f.replace(at, 3, q);
        expect_same(head + binds + f + tail);
      }
    }
  };
  all_forms("", "");
  // Links and hits change; in a cancelled transaction, its own writes are seen.
  ASSERT_EQ(run("UPDATE n SET tombstoned = !tombstoned WHERE meta.rank = 2; DELETE e WHERE kind = 'c' AND "
                "model = 'm0'; UPDATE e:5, e:6 SET target = n:7;")
                .find("ERR"),
            std::string::npos);
  all_forms("", "");
  all_forms("BEGIN; UPDATE n SET tombstoned = true WHERE kind = 'a'; DELETE e WHERE model = 'm1' AND kind = 'b';",
            "CANCEL;");
  // Most statements find records, so the hits are compared, not only their absence.
  EXPECT_GT(with_hits_ * 2, runs_);
}

INSTANTIATE_TEST_SUITE_P(Backends, KnnVerdicts, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "rocksdb" : "veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::idx
