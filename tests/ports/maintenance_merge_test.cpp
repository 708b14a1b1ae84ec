/*
 * Checks the functions that combine a store's maintenance figures with an archive's, where the
 * store comes first and some fields are deliberately not summed.
 */
#include "ports/maintenance_merge.h"

#include <gtest/gtest.h>

#include <limits>

namespace qlr::ports {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

TEST(MaintenanceMerge, OptionalCounts) {
  struct Case {
    std::optional<std::uint64_t> a, b, sum;
  };
  // A missing count is neutral, so nullopt with 7 gives 7, but two missing counts stay missing and
  // do not become 0.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, 7, 7},
      {5, std::nullopt, 5},
      {5, 7, 12},
      {kMax, 1, kMax},  // saturates rather than wrapping to 0
  };
  for (const auto& c : cases) EXPECT_EQ(add_optional_counts(c.a, c.b), c.sum);
}

TEST(MaintenanceMerge, CountersTakeTheStoreRecordPlusArchiveBlobsAndSize) {
  StoreCounters store;
  store.nodes = 3;
  store.events[1] = 9;
  store.blobs = 0;
  StoreCounters archive;
  archive.nodes = 100;  // the archive's other fields are dropped
  archive.blobs = 4;
  archive.bytes_on_disk = 4096;
  auto merged = merge_counters(store, archive);
  // Starting from a copy of the store's record makes the comparison cover every other field: nodes
  // must stay 3, not become 103.
  StoreCounters expected = store;
  expected.blobs = 4;
  expected.bytes_on_disk = 4096;
  EXPECT_EQ(merged, expected);
}

TEST(MaintenanceMerge, CompactionSumsAllButIndexRowsAndAppendsStreams) {
  CompactionReport store{{model::StreamId::profile()}, 1, 2, 3, 0, 5};
  CompactionReport archive{{model::StreamId::maintenance()}, 10, 20, 30, 40, 50};
  // The last field keeps the store's 5 where a sum would give 55.
  CompactionReport expected{{model::StreamId::profile(), model::StreamId::maintenance()},
                            11, 22, 33, 40, 5};
  EXPECT_EQ(merge_compaction(store, archive), expected);
}

TEST(MaintenanceMerge, SpaceAndFindings) {
  // The missing middle value yields to the archive's 40, and the outer fields are added.
  EXPECT_EQ(merge_space({100, std::nullopt, 7}, {50, 40, 3}), (SpaceReport{150, 40, 10}));
  EXPECT_EQ(merge_findings({"A"}, {"B", "C"}),
            (std::vector<std::string>{"A", "archive : B", "archive : C"}));
  EXPECT_TRUE(merge_findings({}, {}).empty());
}

}  // namespace
}  // namespace qlr::ports
