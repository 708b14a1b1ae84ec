// Power cuts, not only kills: `apply`, `export` and the settling `verify`
// run over the power-cut disk, and at every flush and rename of the run the
// disk as a cut there would leave it (unsynced bytes, creations and renames
// gone) is written out and then opened as the next command would: the
// profile holds one whole cognition and archive pair, old or new, that opens
// and verifies; a run whose receipt was printed finds the new pair; a new
// apply succeeds. Cuts are taken at every point; QLR_POWER_CUT_EVERY=1
// also opens and applies again at each of them, not only at a sample.
#include <cstdlib>
#include <map>

#include "app/backup_install.h"
#include "app/bundle_input.h"
#include "app/install_intent.h"
#include "app/recovery_commands.h"
#include "e2e_fixture.h"
#include "support/power/power_cut_disk.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::PowerCutDisk;
using test::backup_folders;
using test::copy_tree;
using test::has_install_record;
using test::tree_digest;

bool every_point() {
  const char* v = std::getenv("QLR_POWER_CUT_EVERY");
  return v != nullptr && std::string(v) == "1";
}

// One image of the disk as a cut left it.
struct Image {
  std::string name;
  fs::path root;
  bool receipt_printed = false;  // the run had printed its receipt before the cut
  bool new_pair_promised = false;  // by a printed receipt or an install record
  bool apply_receipt = false;     // the run was an apply that wrote its receipt file
};

// The inodes an install record names are those of the run's folders; the
// image's copies have their own, which the record is brought to.
void renumber_install_records(const fs::path& profile, const std::map<std::uint64_t, std::uint64_t>& inodes) {
  for (const fs::path& backup : backup_folders(profile)) {
    auto intent = read_install_intent(backup);
    ASSERT_TRUE(intent) << intent.error();
    if (!*intent) continue;
    InstallIntent record = **intent;
    auto renumber = [&](std::uint64_t& inode) {
      if (auto it = inodes.find(inode); it != inodes.end()) inode = it->second;
    };
    renumber(record.previous_store);
    if (record.previous_archive) renumber(*record.previous_archive);
    renumber(record.restored_store);
    renumber(record.restored_archive);
    ASSERT_TRUE(write_install_intent(backup, record));
  }
}

// Runs `command` over the power-cut disk of `root` and writes an image at
// every chosen boundary, and one after the run (its receipt printed); at
// every `tear_every`-th boundary (0: none) a second image where the flush
// in flight was torn half-way too.
template <class Command>
std::vector<Image> run_with_cuts(const fs::path& root, const fs::path& images, Command command,
                                 const std::function<bool(std::uint64_t)>& chosen, PowerCutDisk::Counts* counts,
                                 std::uint64_t tear_every = 0) {
  std::vector<Image> out;
  std::vector<std::map<std::uint64_t, std::uint64_t>> inodes;
  fs::create_directories(images);
  PowerCutDisk disk(root);
  auto take = [&](const std::string& name, bool printed, double tear) {
    Image image{name, images / name, printed, printed};
    inodes.push_back(disk.write_image(image.root, tear));
    out.push_back(image);
  };
  disk.at_boundary([&](std::uint64_t n) {
    if (!chosen(n)) return;
    take(std::to_string(n), false, 0);
    if (tear_every != 0 && n % tear_every == 0) take(std::to_string(n) + "-torn", false, 0.5);
  });
  {
    test::PowerCutLayers on(disk);
    command();
  }
  take("end", true, 0);
  if (counts != nullptr) *counts = disk.counts();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const fs::path profile = out[i].root / "profil";
    if (fs::exists(profile)) renumber_install_records(profile, inodes[i]);
  }
  return out;
}

void print_counts(const char* what, const PowerCutDisk::Counts& c, std::size_t images) {
  std::printf("%s: %llu boundaries (%llu file syncs, %llu folder syncs, %llu renames), %zu cut images\n", what,
              static_cast<unsigned long long>(c.boundaries()), static_cast<unsigned long long>(c.file_syncs),
              static_cast<unsigned long long>(c.dir_syncs), static_cast<unsigned long long>(c.renames), images);
}

// On a memory file system where there is one: the runs' own flushes are
// modelled, and the checks' real ones need not wait on a disk.
fs::path scratch_root() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm/qlr-power-cut") : test::TempDir::default_root();
}

struct PowerBench : test::ExportedProfile {
  PowerBench() : ExportedProfile(scratch_root()) {}

  fs::path fresh_root(const std::string& name) {
    const fs::path root = base.dir / name;
    copy_tree(base.profile / "cognition", root / "profil" / "cognition");
    copy_tree(base.profile / "archive", root / "profil" / "archive");
    return root;
  }
  BundleArgs args(const fs::path& profile) const { return {profile.string(), bundle.string(), std::nullopt}; }

  // The image opened as the next command would: one whole pair, the new
  // one once it was promised, and a new apply that succeeds. Before the
  // installation began (no backup folder) the profile must be the previous
  // one, byte for byte; opening, verifying and applying again there, and
  // applying again after it began, is done for a sample of the cuts,
  // `sample` telling which. Returns whether the new pair was in place.
  bool check(const Image& image, bool sample) {
    SCOPED_TRACE("cut " + image.name);
    const fs::path profile = image.root / "profil";
    auto settled = settle_interrupted_installs(profile);
    EXPECT_TRUE(settled) << settled.error();
    const bool old_pair =
        tree_digest(profile / "cognition") == live_store && tree_digest(profile / "archive") == live_archive;
    if (backup_folders(profile).empty()) {
      EXPECT_TRUE(old_pair) << "the live profile changed before the installation";
      EXPECT_FALSE(image.new_pair_promised);
      if (!sample && !every_point()) return false;
    }
    auto archive = store_factory().open_archive(profile / "archive");
    EXPECT_TRUE(archive) << archive.error().to_string();
    if (archive) EXPECT_TRUE((*archive)->close());
    auto verified = verify_command(args(profile), store_factory());
    EXPECT_TRUE(verified) << verified.error();
    bool new_pair = false;
    if (verified && !old_pair) {
      EXPECT_TRUE(verified->verified) << "a pair neither old nor whole";
      new_pair = verified->verified;
      // The previous pair is kept whole in the backup.
      std::vector<fs::path> backups = backup_folders(profile);
      EXPECT_FALSE(backups.empty());
      if (!backups.empty()) {
        EXPECT_EQ(tree_digest(backups.back() / "cognition"), live_store);
        EXPECT_EQ(tree_digest(backups.back() / "archive"), live_archive);
        if (image.apply_receipt) EXPECT_TRUE(fs::exists(backups.back() / "apply-receipt.json"));
      }
    }
    if (image.new_pair_promised) EXPECT_TRUE(new_pair) << "the new pair was promised and is not there";
    if (!sample && !every_point()) return new_pair;
    auto again = apply_command(args(profile), store_factory());
    EXPECT_TRUE(again) << again.error();
    auto after = verify_command(args(profile), store_factory());
    EXPECT_TRUE(after && after->verified) << (after ? "objects missing" : after.error());
    return new_pair;
  }
};

TEST(EndToEnd, ApplyCutByPowerAtEveryFlush) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  PowerCutDisk::Counts counts;
  std::vector<Image> images = run_with_cuts(
      root, bench.base.dir / "images",
      [&] {
        auto applied = apply_command(bench.args(root / "profil"), store_factory());
        ASSERT_TRUE(applied) << applied.error();
      },
      [](std::uint64_t) { return true; }, &counts, 3);
  print_counts("apply", counts, images.size());
  images.back().apply_receipt = true;

  int old_pairs = 0, new_pairs = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const bool installing = !backup_folders(images[i].root / "profil").empty();
    (bench.check(images[i], installing || i % 10 == 0) ? new_pairs : old_pairs)++;
  }
  std::printf("apply cut by power: %d times before the install took, %d after\n", old_pairs, new_pairs);
  EXPECT_GT(old_pairs, 0);
  EXPECT_GT(new_pairs, 1);
}

// The next command after a cut inside the installation settles it: verify,
// itself cut by power at every flush and rename of its settling and of its
// opening of the store, leaves the new pair or a record the next command
// settles again.
TEST(EndToEnd, VerifySettlingCutByPowerAtEveryFlush) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  std::vector<Image> recorded = run_with_cuts(
      root, bench.base.dir / "images",
      [&] { ASSERT_TRUE(apply_command(bench.args(root / "profil"), store_factory())); },
      [&](std::uint64_t) { return has_install_record(root / "profil"); }, nullptr);
  // The first cut that left a record, before any folder moved: settling
  // it makes every move.
  auto first = std::find_if(recorded.begin(), recorded.end(),
                            [](const Image& i) { return has_install_record(i.root / "profil"); });
  ASSERT_NE(first, recorded.end());

  // In place: the record names the image's folders by their inodes.
  const fs::path again = first->root;
  PowerCutDisk::Counts counts;
  std::vector<Image> images = run_with_cuts(
      again, bench.base.dir / "verify-images",
      [&] {
        auto verified = verify_command(bench.args(again / "profil"), store_factory());
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_TRUE(verified->verified);
      },
      [](std::uint64_t) { return true; }, &counts);
  print_counts("verify settling an install", counts, images.size());
  ASSERT_GT(counts.renames, 0u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    images[i].new_pair_promised = true;  // the record going forward promised it
    EXPECT_TRUE(bench.check(images[i], i % 5 == 0 || i + 1 == images.size()));
  }
}

// Export: the 0.2 store is never changed, and once the receipt is printed
// its files are there, whole, with the bundle the receipt's digest names; an export cut
// short leaves a store that a new export reads.
TEST(EndToEnd, ExportCutByPowerAtEveryFlush) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.base.dir / "export-run";
  copy_tree(bench.base.legacy, root / "profil" / "quorin-vesk.vkv");
  const std::string legacy = tree_digest(bench.base.legacy);
  const fs::path output = root / "sortie" / "export";
  PowerCutDisk::Counts counts;
  std::string sha;
  std::vector<Image> images = run_with_cuts(
      root, bench.base.dir / "export-images",
      [&] {
        auto exported = export_command({(root / "profil").string(), std::nullopt, output.string()}, engine_connector());
        ASSERT_TRUE(exported) << exported.error();
        sha = exported->bundle_sha256;
      },
      [](std::uint64_t) { return true; }, &counts);
  print_counts("export", counts, images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Image& image = images[i];
    SCOPED_TRACE("cut " + image.name);
    const fs::path profile = image.root / "profil";
    EXPECT_EQ(tree_digest(profile / "quorin-vesk.vkv"), legacy);
    if (image.receipt_printed) {
      const fs::path out = image.root / "sortie" / "export";
      for (const char* name : {"legacy-memory.bundle.json", "INVENTAIRE.md", "reprocessing-manifest.json",
                               "preserved-only-manifest.json", "export-receipt.json"})
        EXPECT_EQ(platform::sha256_hex(test::slurp(out / name)), platform::sha256_hex(test::slurp(output / name)))
            << name;
      auto read = check_bundle_input(profile.string(), (out / "legacy-memory.bundle.json").string(), sha);
      EXPECT_TRUE(read) << read.error();
      EXPECT_EQ(tree_digest(out / "legacy-source-copy.vkv"), tree_digest(output / "legacy-source-copy.vkv"));
    } else if (i % 10 == 0 || every_point()) {
      auto again = export_command({profile.string(), std::nullopt, (image.root / "again").string()}, engine_connector());
      EXPECT_TRUE(again) << again.error();
    }
  }
}

}  // namespace
}  // namespace qlr::app
