// Power cuts under a store that commits with sync: at every flush the store
// makes (opening, each commit, each new segment), the disk as a cut there
// would leave it, whole or with the in-flight append torn in half, reopens
// to exactly the commits acknowledged before the cut, give or take the
// one in flight, each whole; nothing past a torn record is taken as data.
#include <gtest/gtest.h>

#include <map>

#include "kv/store.h"
#include "kv_test_util.h"
#include "support/power/power_cut_disk.h"

namespace qlr::kv {
namespace {

namespace fs = std::filesystem;

std::string key_of(int i, char part) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "t%06d/%c", i, part);
  return buf;
}

std::string value_of(int i, char part) {
  // Long enough that a few commits fill a small segment; the second key's
  // record short, so that the tears below fall inside records (the log has
  // no mark of a commit's end: a tear exactly between two records of one
  // commit is not told from a shorter commit).
  const size_t length = part == 'a' ? 400 + i % 7 * 40 : 20;
  return std::to_string(i) + part + std::string(length, static_cast<char>('a' + i % 26));
}

// The commits found, which must be 0..n-1, each with both of its keys and
// their exact values.
int whole_commits(Store& store) {
  auto txn = store.begin(TransactionMode::ReadOnly);
  EXPECT_TRUE(txn);
  if (!txn) return -1;
  auto it = txn->scan("t", "u");
  std::map<std::string, std::string> found;
  while (auto item = it->next()) found[item->key] = item->value.value();
  int n = 0;
  while (found.count(key_of(n, 'a')) || found.count(key_of(n, 'b'))) {
    EXPECT_EQ(found[key_of(n, 'a')], value_of(n, 'a')) << "commit " << n;
    EXPECT_EQ(found[key_of(n, 'b')], value_of(n, 'b')) << "commit " << n;
    ++n;
  }
  EXPECT_EQ(found.size(), static_cast<size_t>(2 * n)) << "keys beyond a whole prefix of the commits";
  return n;
}

TEST(PowerCut, EveryAcknowledgedCommitSurvivesACutAtEveryFlush) {
  kvtest::TempDir tmp;
  const fs::path root = tmp / "disk";
  const fs::path images = tmp / "images";
  fs::create_directories(root);
  fs::create_directories(images);

  struct Cut {
    int acknowledged;
    bool torn;
  };
  std::map<std::string, Cut> cuts;
  std::atomic<int> acknowledged{0};
  constexpr int kCommits = 40;
  test::PowerCutDisk disk(root);
  disk.at_boundary([&](std::uint64_t n) {
    // Whole, torn inside the first record, torn inside the last one.
    for (double torn : {0.0, 0.3, 0.6, 0.97}) {
      const std::string name = std::to_string(n) + "-" + std::to_string(torn);
      disk.write_image(images / name, torn);
      cuts[name] = Cut{acknowledged.load(), torn > 0};
    }
  });
  {
    platform::sync_seam::set_observer(&disk);
    Options opts = kvtest::options_for((root / "store").string());
    opts.max_segment_size = 4096;  // several segments, each a new file
    auto store = Store::open(opts);
    ASSERT_TRUE(store) << store.error().display();
    for (int i = 0; i < kCommits; ++i) {
      auto txn = store->begin(TransactionMode::ReadWrite);
      ASSERT_TRUE(txn);
      txn->set_sync_on_commit(true);
      ASSERT_TRUE(txn->set(key_of(i, 'a'), value_of(i, 'a')));
      ASSERT_TRUE(txn->set(key_of(i, 'b'), value_of(i, 'b')));
      ASSERT_TRUE(txn->commit());
      acknowledged = i + 1;
    }
    ASSERT_TRUE(store->close());
    platform::sync_seam::set_observer(nullptr);
  }
  const test::PowerCutDisk::Counts counts = disk.counts();
  std::printf("VeldrinKV, %d synced commits: %llu file syncs, %llu folder syncs, %zu cut images\n", kCommits,
              static_cast<unsigned long long>(counts.file_syncs), static_cast<unsigned long long>(counts.dir_syncs),
              cuts.size());
  ASSERT_GE(counts.file_syncs, static_cast<std::uint64_t>(kCommits));

  int torn_tails_cut = 0;
  for (const auto& [name, cut] : cuts) {
    SCOPED_TRACE("cut " + name + ", " + std::to_string(cut.acknowledged) + " commits acknowledged");
    Options opts = kvtest::options_for((images / name / "store").string());
    opts.max_segment_size = 4096;
    auto store = Store::open(opts);
    ASSERT_TRUE(store) << store.error().display();
    if (store->repair_report()) ++torn_tails_cut;
    const int found = whole_commits(*store);
    EXPECT_GE(found, cut.acknowledged);
    EXPECT_LE(found, cut.acknowledged + 1);
    ASSERT_TRUE(store->close());
  }
  EXPECT_GT(torn_tails_cut, 0);
}

}  // namespace
}  // namespace qlr::kv
