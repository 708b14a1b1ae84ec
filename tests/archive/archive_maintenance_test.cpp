/*
 * Exercises the archive's upkeep: status counters, consistency check, directory size, compaction
 * and probe. The fixture opens a fresh archive for each test; blobs go in through it, while raw
 * connections tamper with the tables or hold a read open. The counter is stored apart from the
 * rows it counts, which is why verify() has something to compare. Compaction must both give freed
 * pages back and empty the write-ahead log, so the tests measure file sizes as well as answers.
 */
#include "archive_test_support.h"

#include "ports/maintenance_records.h"

#include <fstream>

namespace qlr::archive::testing {
namespace {

namespace fs = std::filesystem;

// An independent measure to hold the archive's own figure against. is_regular_file() follows
// links, hence the separate symlink test; the iterator does not enter linked folders by default.
std::uint64_t regular_files_size(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
  }
  return total;
}

TEST_F(ArchiveTest, FreshArchiveStatusAndVerify) {
  auto status = archive_->status();
  ASSERT_TRUE(status.has_value()) << status.error();
  ports::StoreCounters expected;
  // Measured with the archive still open, so its journal files count too. Nothing may write
  // between status() and this line, or the two sizes would differ.
  expected.bytes_on_disk = regular_files_size(tmp_.path());
  EXPECT_EQ(*status, expected);  // every other field empty
  EXPECT_TRUE(archive_->verify().value().empty());
}

TEST_F(ArchiveTest, StatusFollowsPutsAndReleases) {
  put("content", node_owner(1));
  EXPECT_EQ(counter(), 1u);
  ASSERT_TRUE(archive_->release(node_owner(1)).has_value());
  EXPECT_EQ(counter(), 0u);
}

// The findings are compared as a whole list, so an extra finding, a missing one or another order
// fails the case.
TEST_F(ArchiveTest, VerifyReportsDriftDanglingLinksAndOrphans) {
  struct Case {
    const char* name;
    const char* tamper;
    std::vector<std::string> findings;
  };
  // Every case starts from 3 blobs with one link each and a counter of 3. Deleting a blob row
  // gives two findings, the counter (3 against 2) and the link left behind; deleting a link leaves
  // 3 blobs and a correct counter, so only the orphan is reported.
  const Case cases[] = {
      {"drifted counter", "UPDATE counter SET value = 5",
       {"compteur de contenus à 5, 3 contenus présents"}},
      {"blob deleted, link kept",
       "DELETE FROM blob WHERE hash = (SELECT min(hash) FROM blob)",
       {"compteur de contenus à 3, 2 contenus présents",
        "1 rattachement(s) vers un contenu absent"}},
      {"links of one blob deleted",
       "DELETE FROM blob_owner WHERE hash = (SELECT min(hash) FROM blob)",
       {"1 contenu(s) sans agrégat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one archive, so rows and counter go back to zero together; otherwise one
    // case's drift would appear in the next.
    raw_exec("DELETE FROM blob_owner; DELETE FROM blob; UPDATE counter SET value = 0");
    for (int n = 0; n < 3; ++n) put("blob " + std::to_string(n), node_owner(n));
    raw_exec(c.tamper);
    auto findings = archive_->verify();
    ASSERT_TRUE(findings.has_value()) << findings.error();
    EXPECT_EQ(*findings, c.findings);
  }
}

TEST_F(ArchiveTest, LinksInTheDirectoryAreNeitherFollowedNorCounted) {
  test::TempDir outside;
  std::ofstream(outside / "big") << std::string(100000, 'x');
  fs::create_symlink(outside / "big", tmp_ / "file-link");
  fs::create_directory_symlink(outside.path(), tmp_ / "dir-link");
  fs::create_directory(tmp_ / "sub");
  std::ofstream(tmp_ / "sub/notes") << "12345";
  auto size = archive_directory_size(tmp_.path());
  ASSERT_TRUE(size.has_value()) << size.error();
  EXPECT_EQ(*size, regular_files_size(tmp_.path()));
  // A bound that does not depend on the helper: following either link would add the 100000 bytes
  // of the outside file.
  EXPECT_LT(*size, 100000u);
}

TEST_F(ArchiveTest, CompactReclaimsTheSpaceOfReleasedBlobs) {
  put(std::string(4 * 1024 * 1024, 'q'), node_owner(1));
  // Folds the blob from the log into the database file first. Otherwise the shrinking measured
  // below could come from emptying the log alone.
  ASSERT_TRUE(archive_->compact().has_value());
  ASSERT_EQ(archive_->release(node_owner(1)).value(), 1u);
  auto report = archive_->compact();
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->bytes_before && report->bytes_after);
  // At least 1 MiB of the 4 MiB released must really leave the disk.
  EXPECT_LT(*report->bytes_after + 1024 * 1024, *report->bytes_before);
  EXPECT_EQ(fs::file_size(tmp_ / "archive.sqlite3-wal"), 0u);
}

TEST_F(ArchiveTest, CompactFailsWhileAReaderHoldsTheLogThenSucceeds) {
  put("something", node_owner(1));
  {
    auto reader = raw();
    // A plain BEGIN takes no snapshot; the read lock comes with the first step below.
    ASSERT_TRUE(reader.exec("BEGIN").has_value());
    auto stmt = reader.prepare("SELECT count(*) FROM blob");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->step().has_value());  // the read transaction now pins the log
    // In WAL mode a writer goes on beside a reader. This put adds to the log after the reader's
    // snapshot, so the log cannot be folded back and emptied until that reader ends with the
    // scope.
    put("more", node_owner(2));
    auto blocked = archive_->compact();
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(store_text(blocked.error()),
              "archive : repli du WAL incomplet, une lecture l'a retenu au-delà du garde-fou");
  }
  ASSERT_TRUE(archive_->compact().has_value());
  EXPECT_EQ(fs::file_size(tmp_ / "archive.sqlite3-wal"), 0u);
}

TEST_F(ArchiveTest, ProbeIsEmptyWhateverThePolicy) {
  // The latest possible time is the policy most likely to find something to compact, and the
  // report must still be empty.
  ports::CompactionPolicy policy{platform::UtcTime::max()};
  auto report = archive_->probe(policy);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, ports::CompactionReport{});
  ASSERT_TRUE(archive_->close().has_value());
  EXPECT_EQ(archive_->probe(policy).error().to_string(), "magasin : archive : fermée");
}

}  // namespace
}  // namespace qlr::archive::testing
