// Power cuts under a store that commits with sync: at every flush the store
// makes (opening, each commit, each new segment) and just after its last
// commit, the disk as a cut there would leave it, whole or with the
// in-flight append torn in half, reopens to exactly the commits acknowledged
// before the cut, give or take the one in flight, each whole; nothing past a
// torn record is taken as data.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>

#include "kv/store.h"
#include "platform/sync_seam.h"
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

// Commits from..to-1, each synced, counted once acknowledged.
void commit_from(Store& store, int from, int to, std::atomic<int>& acknowledged) {
  for (int i = from; i < to; ++i) {
    auto txn = store.begin(TransactionMode::ReadWrite);
    ASSERT_TRUE(txn);
    txn->set_sync_on_commit(true);
    ASSERT_TRUE(txn->set(key_of(i, 'a'), value_of(i, 'a')));
    ASSERT_TRUE(txn->set(key_of(i, 'b'), value_of(i, 'b')));
    ASSERT_TRUE(txn->commit());
    acknowledged = i + 1;
  }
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
    ASSERT_NO_FATAL_FAILURE(commit_from(*store, 0, kCommits, acknowledged));
    // A cut just after the last acknowledgement, before anything else is
    // flushed: a commit acknowledged but never flushed is lost here.
    disk.write_image(images / "end", 0);
    cuts["end"] = Cut{acknowledged.load(), false};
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

// A store as a cut at any flush or rename of `run` would leave it, reopened:
// every commit acknowledged before the cut is there, give or take the one in
// flight, and `check` holds for what was there before the run.
void cut_everywhere(const fs::path& root, const std::function<void(Store&, std::atomic<int>&)>& run,
                    const std::function<void(Store&)>& check, int already,
                    const std::function<void(test::PowerCutDisk&)>& prepare = {}) {
  const fs::path images = root.parent_path() / "images";
  fs::create_directories(images);
  std::map<std::string, int> cuts;
  std::atomic<int> acknowledged{already};
  test::PowerCutDisk disk(root);
  if (prepare) prepare(disk);
  disk.at_boundary([&](std::uint64_t n) {
    for (double torn : {0.0, 0.5}) {
      const std::string name = std::to_string(n) + "-" + std::to_string(torn);
      disk.write_image(images / name, torn);
      cuts[name] = acknowledged.load();
    }
  });
  {
    platform::sync_seam::set_observer(&disk);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto store = Store::open(kvtest::options_for((root / "store").string()));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store) << store.error().display();
    ASSERT_NO_FATAL_FAILURE(run(*store, acknowledged));
    disk.write_image(images / "end", 0);  // the last acknowledgement, before the close flushes
    cuts["end"] = acknowledged.load();
    ASSERT_TRUE(store->close());
    platform::sync_seam::set_observer(nullptr);
  }
  const test::PowerCutDisk::Counts counts = disk.counts();
  std::printf("%llu file syncs, %llu folder syncs, %llu renames, %zu cut images\n",
              static_cast<unsigned long long>(counts.file_syncs), static_cast<unsigned long long>(counts.dir_syncs),
              static_cast<unsigned long long>(counts.renames), cuts.size());
  for (const auto& [name, acked] : cuts) {
    SCOPED_TRACE("cut " + name + ", " + std::to_string(acked) + " commits acknowledged");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto store = Store::open(kvtest::options_for((images / name / "store").string()));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store) << store.error().display();
    check(*store);
    const int found = whole_commits(*store);
    EXPECT_GE(found, acked);
    EXPECT_LE(found, acked + 1);
    ASSERT_TRUE(store->close());
  }
}

// A store holding commits 0..2, written without syncs (durable from the
// start of the cut run that follows).
void seed_three_commits(const std::string& store_dir) {
  kvtest::NoSyncs no_syncs;
  auto store = Store::open(kvtest::options_for(store_dir));
  ASSERT_TRUE(store);
  std::atomic<int> ignored{0};
  ASSERT_NO_FATAL_FAILURE(commit_from(*store, 0, 3, ignored));
  ASSERT_TRUE(store->close());
}

// The open repairs a torn tail (set aside, copy the intact records, drop the
// set-aside copy), then takes synced commits. A set-aside copy still on disk
// after a cut would be put back over the repaired segment and the commits
// made into it since.
TEST(PowerCut, RepairOfATornTailKeepsEveryCommitAcknowledgedAfterIt) {
  // The torn record: a later commit's first record, cut in its value.
  const std::string torn = kvtest::raw_record({900, 900, "t000999/a", std::string(300, 'z')}).substr(0, 150);
  enum class Tail { AfterWholeRecords, Alone, SetAsideByAnInterruptedRepair };
  for (Tail tail : {Tail::AfterWholeRecords, Tail::Alone, Tail::SetAsideByAnInterruptedRepair}) {
    SCOPED_TRACE("tail " + std::to_string(static_cast<int>(tail)));
    kvtest::TempDir tmp;
    const fs::path root = fs::path(tmp.path()) / "disk";
    const std::string store_dir = (root / "store").string();
    ASSERT_NO_FATAL_FAILURE(seed_three_commits(store_dir));
    const bool alone = tail == Tail::Alone;
    const std::string last = alone ? kvtest::clog_path(store_dir, 1) : kvtest::clog_path(store_dir, 0);
    if (alone) kvtest::write_file(last, kvtest::segment_header(1));
    std::ofstream(last, std::ios::binary | std::ios::app) << torn;
    if (tail == Tail::SetAsideByAnInterruptedRepair) {
      // Killed after setting the segment aside, with its copy half made:
      // the open puts the set-aside one back, then repairs it.
      fs::rename(last, store_dir + "/clog/00000000000000000000.repair");
      kvtest::write_file(last, kvtest::segment_header(0));
    }
    cut_everywhere(
        root, [](Store& store, std::atomic<int>& acknowledged) {
          ASSERT_TRUE(store.repair_report());
          ASSERT_NO_FATAL_FAILURE(commit_from(store, 3, 6, acknowledged));
        },
        [](Store&) {}, 3);
  }
}

// A process killed after a new segment's header was flushed but before its
// folder was leaves an entry that a cut can still take away. The open that
// goes on writing into that segment flushes the folder first, so the commits
// it acknowledges there survive.
TEST(PowerCut, ASegmentWhoseFolderWasNotFlushedKeepsTheCommitsWrittenIntoItAfterTheOpen) {
  kvtest::TempDir tmp;
  const fs::path root = fs::path(tmp.path()) / "disk";
  const std::string store_dir = (root / "store").string();
  ASSERT_NO_FATAL_FAILURE(seed_three_commits(store_dir));
  const std::string fresh = kvtest::clog_path(store_dir, 1);
  kvtest::write_file(fresh, kvtest::segment_header(1));
  cut_everywhere(
      root,
      [](Store& store, std::atomic<int>& acknowledged) {
        ASSERT_NO_FATAL_FAILURE(commit_from(store, 3, 6, acknowledged));
      },
      [](Store&) {}, 3, [&](test::PowerCutDisk& disk) { disk.forget_entry(fresh); });
}

// An interrupted compaction installed by the open: the segments past the
// compacted one are copied into the merge output, which then replaces the
// log. Whatever the cut, the compacted history and the newer segments are
// all there, with every commit acknowledged afterwards.
// A compaction interrupted before its install: segments 3..7 in the log,
// the merge output holding segment 5 and a manifest saying it compacted up
// to there.
void interrupted_compaction(const std::string& store_dir) {
  for (uint64_t id = 3; id <= 7; ++id)
    kvtest::write_file(kvtest::clog_path(store_dir, id),
                       kvtest::segment_header(id) + kvtest::raw_record({id, id, "old" + std::to_string(id), "x"}));
  std::string body = kvtest::unhex("01 01 01 01 05");  // one change: compacted up to segment 5
  std::string frame;
  kvtest::be(frame, body.size(), 4);
  kvtest::write_file(store_dir + "/.merge/manifest/00000000000000000000.manifest",
                     kvtest::segment_header(0, 20971520) + frame + body);
  kvtest::write_file(store_dir + "/.merge/clog/00000000000000000005.clog",
                     kvtest::segment_header(5) + kvtest::raw_record({5, 5, "compacted", "c"}));
}

TEST(PowerCut, InterruptedCompactionInstalledByTheOpenLosesNoSegment) {
  kvtest::TempDir tmp;
  const fs::path root = fs::path(tmp.path()) / "disk";
  const std::string store_dir = (root / "store").string();
  interrupted_compaction(store_dir);
  cut_everywhere(
      root,
      [](Store& store, std::atomic<int>& acknowledged) {
        ASSERT_NO_FATAL_FAILURE(commit_from(store, 0, 3, acknowledged));
      },
      [](Store& store) {
        auto txn = store.begin(TransactionMode::ReadOnly);
        ASSERT_TRUE(txn);
        for (const char* key : {"compacted", "old6", "old7"}) {
          auto v = txn->get(key);
          ASSERT_TRUE(v) << v.error().display();
          EXPECT_TRUE(v->has_value()) << key;
        }
      },
      0);
}

// The mark that the old log is being deleted is durable, file and folder
// entry, before the deletion starts: a cut during the deletion otherwise
// leaves neither the old log nor the mark that sends the open to the copy.
TEST(PowerCut, CompactionInstallFlushesItsRecoveryMarkBeforeDeletingTheLog) {
  kvtest::TempDir tmp;
  const std::string store_dir = fs::weakly_canonical(fs::path(tmp.path()) / "store").string();
  interrupted_compaction(store_dir);
  const std::string old_segment = kvtest::clog_path(store_dir, 3);
  struct Flush {
    fs::path path;
    bool old_log_there;
  };
  struct FlushLog final : platform::sync_seam::Observer {
    std::string old_segment;
    std::vector<Flush> flushes;
    bool on_sync(int fd) override {
      flushes.push_back({fs::read_symlink("/proc/self/fd/" + std::to_string(fd)), fs::exists(old_segment)});
      return false;
    }
    void on_rename(const char*, const char*, bool) override {}
  } log;
  log.old_segment = old_segment;
  platform::sync_seam::set_observer(&log);
  testing::internal::CaptureStdout();
  auto store = Store::open(kvtest::options_for(store_dir));
  testing::internal::GetCapturedStdout();
  platform::sync_seam::set_observer(nullptr);
  ASSERT_TRUE(store) << store.error().display();
  ASSERT_FALSE(fs::exists(old_segment));
  ASSERT_TRUE(store->close());

  auto mark = std::find_if(log.flushes.begin(), log.flushes.end(),
                           [&](const Flush& f) { return f.path == fs::path(store_dir) / ".recovery_state"; });
  ASSERT_NE(mark, log.flushes.end());
  EXPECT_TRUE(mark->old_log_there);
  auto folder = std::find_if(mark, log.flushes.end(), [&](const Flush& f) { return f.path == store_dir; });
  ASSERT_NE(folder, log.flushes.end());
  EXPECT_TRUE(folder->old_log_there);
}

}  // namespace
}  // namespace qlr::kv
