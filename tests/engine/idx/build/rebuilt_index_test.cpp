// A blocking REBUILD or DEFINE OVERWRITE returns once its index is built:
// the next statement plans with the index at once. Whether it did depended
// on whether the build or drain behind the index's earlier definition had
// ended when the new one stopped it, so each endpoint goes through many
// rounds of a fresh table, each redefining the index right after it was
// defined.
#include <filesystem>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "support/replace_all.h"

namespace qlr::engine::idx::build::test {
namespace {

class RebuiltIndex : public BuildTest, public ::testing::WithParamInterface<const char*> {
 public:
  void SetUp() override {
    exe::install_seams();
    const std::string endpoint = GetParam();
    if (endpoint != "memory") {
      open(endpoint + "://");
      return;
    }
    // As vql-run's memory endpoint: a VeldrinKV store on a memory file
    // system where there is one.
    auto ds = kvs::KvDatastore::open("veldrinkv://" + (shm_ / "db").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
  }

  qlr::test::TempDir shm_{std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                  : qlr::test::TempDir::default_root()};
};

constexpr int kRounds = 40;

TEST_P(RebuiltIndex, NextQueryPlansWithTheIndex) {
  // Each query redefines the index right after an earlier definition, as
  // a script does (%T is the table): one built by a blocking statement, one
  // whose background build may still run, one whose build has just ended.
  // inn falls as the id grows: the index's order is not the table's.
  const std::vector<std::string> steps = {
      "DEFINE INDEX inn ON %T FIELDS inn; REBUILD INDEX inn ON %T",
      "REBUILD INDEX inn ON %T; DEFINE INDEX OVERWRITE inn ON %T FIELDS inn",
      "DEFINE INDEX OVERWRITE inn ON %T FIELDS inn; REBUILD INDEX inn ON %T",
      "DEFINE INDEX OVERWRITE inn ON %T FIELDS inn CONCURRENTLY; REBUILD INDEX inn ON %T",
      "DEFINE INDEX OVERWRITE inn ON %T FIELDS inn CONCURRENTLY; SLEEP 5ms; REBUILD INDEX inn ON %T",
      "DEFINE INDEX OVERWRITE inn ON %T FIELDS inn CONCURRENTLY; SLEEP 5ms; DEFINE INDEX OVERWRITE inn ON %T FIELDS inn"};
  int withheld = 0;
  std::string example;
  for (int r = 0; r < kRounds; ++r) {
    const std::string t = "t" + std::to_string(r);
    auto on = [&](std::string text) {
      return qlr::test::replace_all(std::move(text), "%T", t);
    };
    const std::string plan =
        on("[{ detail: { plan: { from: { inclusive: false, value: NONE }, index: 'inn', to: { inclusive: false, "
           "value: 3 } }, table: '%T' }, operation: 'Iterate Index' }, { detail: { type: 'Memory' }, operation: "
           "'Collector' }]");
    std::string fill = "FOR $i IN 0..20 { CREATE type::thing('%T', $i) SET inn = 20 - $i; }; ";
    const std::string read = "; SELECT VALUE id FROM %T WHERE inn < 3 EXPLAIN; SELECT VALUE id FROM %T WHERE inn < 3";
    for (const auto& s : steps) {
      // Read in the same query, right behind the statement, and again in
      // the next one.
      auto answers = run(on(fill + s + read));
      fill.clear();
      ASSERT_GE(answers.size(), 2u);
      for (size_t i = 0; i + 2 < answers.size(); ++i) ASSERT_EQ(answers[i], "NONE") << on(s);
      std::vector<std::string> next = run(on(read.substr(2)));
      for (const auto& [explained, rows] : {std::pair(answers[answers.size() - 2], answers.back()),
                                            std::pair(next.front(), next.back())}) {
        if (explained != plan || rows != on("[%T:19, %T:18]")) {
          ++withheld;
          if (example.empty()) example = on(s) + ": " + explained + " " + rows;
        }
      }
    }
  }
  EXPECT_EQ(withheld, 0) << "of " << 2 * kRounds * steps.size() << " reads, e.g.\n" << example;
}

INSTANTIATE_TEST_SUITE_P(Endpoints, RebuiltIndex, ::testing::Values("memory", "rocksdb", "veldrinkv"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qlr::engine::idx::build::test
