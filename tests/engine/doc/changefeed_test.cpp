// The change-feed step: which mutation a changed record buffers, and that
// unchanged records and tables without a feed buffer nothing.
#include <gtest/gtest.h>

#include "engine/kvs/change_feed_writer.h"
#include "engine/kvs/table_mutation.h"
#include "engine/kvs/transactor.h"
#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

using Kind = kvs::TableMutation::Kind;

// Collects, in buffer order, the kinds held by the open transaction's change feed for table tb, so
// it has to run before a commit. DefineTable entries are left out, which keeps the DEFINE
// statements out of the counts.
std::vector<Kind> mutations(DocFixture& f, const std::string& tb) {
  std::vector<Kind> out;
  auto t = f.tx().lock();
  for (const auto& [key, muts] : t->change_feed().tables()) {
    if (key.tb != tb) continue;
    for (const auto& m : muts.mutations) {
      if (m.kind != Kind::DefineTable) out.push_back(m.kind);
    }
  }
  return out;
}

TEST(DocChangeFeed, MutationsPerChange) {
  DocFixture f;
  f.run("DEFINE TABLE plain CHANGEFEED 1h; DEFINE TABLE diff CHANGEFEED 1h INCLUDE ORIGINAL; DEFINE TABLE none");
  f.run("CREATE plain:1 SET a = 1; UPDATE plain:1 SET a = 1; UPDATE plain:1 SET a = 2; DELETE plain:1");
  // Three kinds for four statements: the first UPDATE sets a to the 1 it already holds and buffers
  // nothing.
  EXPECT_EQ(mutations(f, "plain"), (std::vector<Kind>{Kind::Write, Kind::Write, Kind::Remove}));
  f.run("CREATE diff:1 SET a = 1; UPDATE diff:1 SET a = 2; DELETE diff:1");
  // With INCLUDE ORIGINAL the CREATE is still a plain Write, having no earlier record to compare
  // with.
  EXPECT_EQ(mutations(f, "diff"), (std::vector<Kind>{Kind::Write, Kind::WriteWithPatch, Kind::RemoveWithPrevious}));
  f.run("CREATE none:1 SET a = 1");
  EXPECT_TRUE(mutations(f, "none").empty());
}

}  // namespace
}  // namespace qlr::engine::doc::test
