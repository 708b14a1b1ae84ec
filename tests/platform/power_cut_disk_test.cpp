// The power-cut disk the crash tests rely on, against what a cut must keep:
// a file's bytes as of its last flush, a folder's entries as of its last
// flush, a rename between two folders whole once either is flushed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/files.h"
#include "support/file_text.h"
#include "support/power/power_cut_disk.h"
#include "support/temp_dir.h"

namespace qlr::test {
namespace {

namespace fs = std::filesystem;

void append(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

// The image as "path=bytes" lines, folders as "path/".
std::string listing(const fs::path& image) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(image)) {
    const std::string rel = fs::relative(e.path(), image).string();
    lines.push_back(e.is_directory() ? rel + "/" : rel + "=" + slurp(e.path()));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

struct Scratch {
  TempDir tmp;
  fs::path root = tmp / "disk";
  Scratch() {
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    append(root / "a" / "old", "kept");
  }
  std::string cut(PowerCutDisk& disk, double tear = 0) {
    const fs::path image = tmp / ("image" + std::to_string(images++));
    disk.write_image(image, tear);
    return listing(image);
  }
  int images = 0;
};

TEST(PowerCutDisk, KeepsWhatWasFlushedAndNothingElse) {
  Scratch s;
  PowerCutDisk disk(s.root);
  platform::sync_seam::set_observer(&disk);
  const std::string start = "a/\na/old=kept\nb/\n";
  EXPECT_EQ(s.cut(disk), start);

  // Bytes and a new entry: nothing lasts until both are flushed.
  append(s.root / "a" / "new", "one");
  append(s.root / "a" / "old", "+more");
  EXPECT_EQ(s.cut(disk), start);
  ASSERT_TRUE(platform::sync_file(s.root / "a" / "new"));
  EXPECT_EQ(s.cut(disk), start) << "the entry of a synced file lasts once its folder is synced";
  ASSERT_TRUE(platform::sync_dir(s.root / "a"));
  EXPECT_EQ(s.cut(disk), "a/\na/new=one\na/old=kept\nb/\n");
  append(s.root / "a" / "new", "-two");
  ASSERT_TRUE(platform::sync_file(s.root / "a" / "new"));
  EXPECT_EQ(s.cut(disk), "a/\na/new=one-two\na/old=kept\nb/\n");

  // A removal is undone until the folder is synced.
  ASSERT_TRUE(platform::remove_file(s.root / "a" / "new"));
  EXPECT_EQ(s.cut(disk), "a/\na/new=one-two\na/old=kept\nb/\n");
  ASSERT_TRUE(platform::sync_dir(s.root / "a"));
  EXPECT_EQ(s.cut(disk), "a/\na/old=kept\nb/\n");
  platform::sync_seam::set_observer(nullptr);
}

TEST(PowerCutDisk, ARenameBetweenFoldersLastsWholeOnceEitherIsFlushed) {
  for (const char* flushed : {"a", "b"}) {
    SCOPED_TRACE(flushed);
    Scratch s;
    PowerCutDisk disk(s.root);
    platform::sync_seam::set_observer(&disk);
    ASSERT_TRUE(platform::rename_no_replace(s.root / "a" / "old", s.root / "b" / "moved"));
    EXPECT_EQ(s.cut(disk), "a/\na/old=kept\nb/\n");
    ASSERT_TRUE(platform::sync_dir(s.root / flushed));
    EXPECT_EQ(s.cut(disk), "a/\nb/\nb/moved=kept\n");
    platform::sync_seam::set_observer(nullptr);
  }
}

// A disk without the exchange rename refuses it as such a file system
// does, before anything moves; the other swaps the two entries.
TEST(PowerCutDisk, AnExchangeIsRefusedWhereTheDiskHasNone) {
  for (Renames renames : {Renames::with_exchange, Renames::plain_only}) {
    const bool with = renames == Renames::with_exchange;
    SCOPED_TRACE(with ? "with exchange" : "plain renames only");
    Scratch s;
    append(s.root / "b" / "other", "there");
    PowerCutDisk disk(s.root, renames);
    platform::sync_seam::set_observer(&disk);
    auto swapped = platform::exchange_paths(s.root / "a", s.root / "b");
    platform::sync_seam::set_observer(nullptr);
    EXPECT_EQ(bool(swapped), with);
    if (!with) {
      EXPECT_TRUE(platform::exchange_unsupported(swapped.error()));
    }
    EXPECT_EQ(disk.counts().renames, with ? 1u : 0u);
    EXPECT_EQ(fs::exists(s.root / "a" / "other"), with);
  }
}

TEST(PowerCutDisk, ATornFlushKeepsPartOfWhatWasAppended) {
  Scratch s;
  PowerCutDisk disk(s.root);
  std::map<std::string, std::string> cuts;
  disk.at_boundary([&](std::uint64_t n) {
    if (n == 1) cuts["whole"] = s.cut(disk), cuts["torn"] = s.cut(disk, 0.5);
  });
  platform::sync_seam::set_observer(&disk);
  append(s.root / "a" / "old", "12345678");
  ASSERT_TRUE(platform::sync_file(s.root / "a" / "old"));
  platform::sync_seam::set_observer(nullptr);
  EXPECT_EQ(cuts["whole"], "a/\na/old=kept\nb/\n");
  EXPECT_EQ(cuts["torn"], "a/\na/old=kept1234\nb/\n");
  EXPECT_EQ(s.cut(disk), "a/\na/old=kept12345678\nb/\n");
  EXPECT_EQ(disk.counts().file_syncs, 1u);
}

}  // namespace
}  // namespace qlr::test
