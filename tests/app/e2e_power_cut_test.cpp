// Power cuts, not only kills: `apply`, `export` and the settling `verify`
// run over the power-cut disk, and at every flush and rename of the run the
// disk as a cut there would leave it (unsynced bytes, creations and renames
// gone) is written out and then opened as the next command would: the
// profile holds one whole cognition and archive pair, old or new, that opens
// and verifies; the memory the profile held before is there whole; a run
// whose receipt was printed finds the new pair, the bundle's every text and
// relation in it, and its receipt file saying what was printed; a new apply
// succeeds. The profile already holds a memory, so the staged copies are
// copies of files that only the install makes durable, and the install runs
// both where the file system swaps folders in one step and where it cannot.
// Cuts are taken at every point; QLR_POWER_CUT_EVERY=1 also opens and applies
// again at each of them, not only at a sample.
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>

#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/bundle/receipts.h"
#include "app/bundle_input.h"
#include "app/common/json_file.h"
#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_intent.h"
#include "app/install/install_settling.h"
#include "app/recovery_commands.h"
#include "archive/content_archive.h"
#include "e2e_fixture.h"
#include "model/node.h"
#include "model/relation.h"
#include "platform/interrupts.h"
#include "platform/os_error.h"
#include "platform/sync_seam.h"
#include "ports/blob_archive.h"
#include "ports/clock.h"
#include "store/memory_store.h"
#include "support/power/power_cut_disk.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::PowerCutDisk;
using test::Renames;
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
  // The copies in the staging folders too.
  std::vector<fs::path> folders = backup_folders(profile);
  std::error_code ec;
  for (fs::directory_iterator it(profile / "recovery-staging", ec), end; !ec && it != end; it.increment(ec))
    if (fs::exists(it->path() / kInstallIntentFile)) folders.push_back(it->path());
  for (const fs::path& backup : folders) {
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

// Runs `command` (given the disk, when it takes one) over the power-cut disk
// of `root` and writes an image at every chosen boundary, and one after the
// run (its receipt printed); at every `tear_every`-th boundary (0: none) a
// second image where the flush in flight was torn half-way too.
template <class Command>
std::vector<Image> run_with_cuts(const fs::path& root, const fs::path& images, Command command,
                                 const std::function<bool(std::uint64_t)>& chosen, PowerCutDisk::Counts* counts,
                                 Renames renames, std::uint64_t tear_every = 0) {
  std::vector<Image> out;
  std::vector<std::map<std::uint64_t, std::uint64_t>> inodes;
  fs::create_directories(images);
  PowerCutDisk disk(root, renames);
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
    if constexpr (std::is_invocable_v<Command, PowerCutDisk&>)
      command(disk);
    else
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

// The receipt as the tool prints it.
template <class Receipt>
std::string printed(const Receipt& receipt) {
  auto text = to_json_pretty(to_json(receipt));
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// A file a cut left, read as the receipt that was printed: whole JSON, the
// same text.
void expect_receipt(const fs::path& file, const std::string& shown) {
  const std::string kept = test::slurp(file);
  auto parsed = json::parse(kept);
  EXPECT_TRUE(parsed) << file << " does not parse (" << kept.size() << " bytes)";
  EXPECT_EQ(kept, shown) << file << " does not say what was printed";
}

// A memory the profile held before the apply: the bundle's own items under
// other ids and with other texts, so that neither stands in for the other.
LegacyBundle earlier_memory(LegacyBundle b) {
  auto renamed = [](std::string& id) { id = "avant-" + id; };
  auto renamed_if = [&](std::optional<std::string>& id) {
    if (id) renamed(*id);
  };
  for (LegacyWorkspace& w : b.workspaces) renamed(w.id);
  for (LegacySubject& s : b.subjects) {
    renamed(s.id);
    renamed_if(s.workspace_id);
    renamed_if(s.parent_subject_id);
  }
  for (LegacyAtom& a : b.atoms) {
    renamed(a.id);
    renamed_if(a.subject_id);
    if (a.content.find_first_not_of(" \t\n") != std::string::npos) a.content = "Avant : " + a.content;
  }
  for (LegacyRelation& r : b.relations) {
    renamed_if(r.id);
    renamed(r.from_atom);
    renamed(r.to_atom);
  }
  return b;
}

// The bytes the archive file holds under `hash`, read by SQLite itself;
// "absent" when there is no such row.
std::string archived(const fs::path& archive_file, const std::string& hash) {
  sqlite3* db = nullptr;
  std::string out = "absent";
  if (sqlite3_open_v2(archive_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT content FROM blob WHERE hash = ?1", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, hash.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// What the apply of `bundle` put into the profile, read back from its pair:
// every importable atom with the text the bundle gives it, inline in its
// node or in the archive under the digest its node names (the digest of the
// bytes found, worked out here), and every relation between two of them.
void expect_memory(const fs::path& profile, store::MemoryStore& store, const LegacyBundle& bundle, const char* which) {
  SCOPED_TRACE(which);
  std::map<std::string, model::NodeId> nodes;
  std::size_t in_archive = 0;
  for (const LegacyAtom& atom : bundle.atoms) {
    if (!is_importable(atom)) continue;
    SCOPED_TRACE("atom " + atom.id);
    auto node = store.by_logical_key(*legacy_logical_key("memory", atom.id));
    ASSERT_TRUE(node) << node.error().to_string();
    ASSERT_TRUE(node->has_value()) << "no node";
    const model::Content& content = (*node)->state.content;
    std::string document = content.inline_.value_or("");
    if (content.blob) {
      ++in_archive;
      const std::string& hash = content.blob->hash.as_str();
      document = archived(profile / "archive" / "archive.sqlite3", hash);
      EXPECT_EQ(platform::sha256_hex(document), hash) << "the archive lacks the content under its digest";
    }
    auto parsed = json::parse(document);
    ASSERT_TRUE(parsed) << "content unreadable";
    const json::Value* text = parsed->find("text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->as_string(), atom.content);
    nodes.emplace(atom.id, (*node)->header.id);
  }
  EXPECT_GT(in_archive, 0u) << "the bundle carries no content for the archive";
  std::size_t relations = 0;
  for (const LegacyRelation& r : bundle.relations) {
    auto from = nodes.find(r.from_atom);
    auto to = nodes.find(r.to_atom);
    if (from == nodes.end() || to == nodes.end()) continue;  // passed over by the import
    SCOPED_TRACE("relation " + r.id.value_or(r.relation_type));
    auto key = model::RelationKey::create(from->second, to->second, *map_relation_type(r.relation_type));
    ASSERT_TRUE(key);
    auto found = store.relation_by_key(*key);
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_TRUE(found->has_value()) << "no relation";
    ++relations;
  }
  EXPECT_GT(relations, 0u);
}

// Where the file system has no exchange rename nor the one that refuses a
// target, the checks' own settling and applying runs without them too.
struct RenameOnlySystem final : platform::sync_seam::Observer {
  explicit RenameOnlySystem(Renames renames) : on(renames == Renames::plain_only) {
    if (on) platform::sync_seam::set_observer(this);
  }
  ~RenameOnlySystem() {
    if (on) platform::sync_seam::set_observer(nullptr);
  }
  bool on_sync(int) override { return false; }
  void on_rename(const char*, const char*, bool) override {}
  bool exchange_supported() override { return false; }
  bool no_replace_supported() override { return false; }
  bool on;
};

struct PowerBench : test::ExportedProfile {
  LegacyBundle carried;  // what the bundle of the runs holds
  LegacyBundle earlier;  // what the profile held before them
  Renames renames = Renames::with_exchange;
  std::string printed_receipt;  // by the apply of the run

  PowerBench() : ExportedProfile(scratch_root()) {}

  // The profile holding an earlier memory, and the bundle's own too when
  // `bundle_applied`: then the run's import adds nothing, and its copies
  // are left as copied.
  void build(bool bundle_applied = false) {
    ASSERT_NO_FATAL_FAILURE(ExportedProfile::build());
    auto read = read_bundle(bundle);
    ASSERT_TRUE(read) << read.error();
    carried = *read;
    earlier = earlier_memory(carried);
    const fs::path earlier_file = base.dir / "avant.bundle.json";
    ASSERT_TRUE(write_json_pretty(earlier_file, to_json(earlier)));
    auto seeded = apply_command({base.profile.string(), earlier_file.string(), std::nullopt}, store_factory());
    ASSERT_TRUE(seeded) << seeded.error();
    if (bundle_applied) {
      auto applied = apply_command(args(base.profile), store_factory());
      ASSERT_TRUE(applied) << applied.error();
    }
    live_store = tree_digest(base.profile / "cognition");
    live_archive = tree_digest(base.profile / "archive");
  }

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
    RenameOnlySystem system(renames);
    const fs::path profile = image.root / "profil";
    // Once anything moved, the trace kept that the installation began: with
    // both run folders taken out, it alone tells so. And once settled, that
    // it ended.
    const std::vector<fs::path> recorded_runs = backup_folders(profile);
    const std::string trace_file = (profile / "recovery-last-install.json").string();
    auto trace = [&] { return fs::exists(trace_file) ? test::slurp(trace_file) : std::string(); };
    if (!recorded_runs.empty() && has_install_record(profile) &&
        (tree_digest(profile / "cognition") != live_store || tree_digest(profile / "archive") != live_archive))
      EXPECT_NE(trace().find("\"begun\": \"" + recorded_runs.back().filename().string() + "\""), std::string::npos)
          << "moved before the trace told it began: " << trace();
    auto settled = settle_interrupted_installs(profile);
    EXPECT_TRUE(settled) << settled.error();
    if (!has_install_record(profile) && trace().find("\"begun\"") != std::string::npos)
      EXPECT_NE(trace().find("\"end\": "), std::string::npos) << "settled, and the trace says it goes on: " << trace();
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
        if (image.apply_receipt) expect_receipt(backups.back() / "apply-receipt.json", printed_receipt);
      }
      // The installed pair carries the earlier memory and the bundle's.
      auto opened = store::MemoryStore::open(profile / "cognition", std::make_shared<ports::SystemClock>());
      EXPECT_TRUE(opened) << opened.error().to_string();
      if (opened) {
        expect_memory(profile, *opened, earlier, "earlier memory");
        expect_memory(profile, *opened, carried, "the bundle's memory");
        EXPECT_TRUE(opened->close());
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

// The file system and the profile the runs start from.
struct CutCase {
  const char* name;
  Renames renames;
  bool bundle_applied;  // the profile holds the bundle's memory already
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

const CutCase kApplyCases[] = {
    {"Exchange", Renames::with_exchange, false},
    {"PlainRenames", Renames::plain_only, false},
    {"BundleAlreadyHeld", Renames::with_exchange, true},
};
const CutCase kSettlingCases[] = {
    {"Exchange", Renames::with_exchange, false},
    {"PlainRenames", Renames::plain_only, false},
};

class ApplyCutByPower : public testing::TestWithParam<CutCase> {};
class VerifySettlingCutByPower : public testing::TestWithParam<CutCase> {};

std::string case_name(const testing::TestParamInfo<CutCase>& info) { return info.param.name; }

TEST_P(ApplyCutByPower, AtEveryFlush) {
  PowerBench bench;
  bench.renames = GetParam().renames;
  ASSERT_NO_FATAL_FAILURE(bench.build(GetParam().bundle_applied));
  const fs::path root = bench.fresh_root("run");
  PowerCutDisk::Counts counts;
  std::vector<Image> images = run_with_cuts(
      root, bench.base.dir / "images",
      [&] {
        auto applied = apply_command(bench.args(root / "profil"), store_factory());
        ASSERT_TRUE(applied) << applied.error();
        bench.printed_receipt = printed(*applied);
      },
      [](std::uint64_t) { return true; }, &counts, bench.renames, 3);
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

INSTANTIATE_TEST_SUITE_P(EndToEnd, ApplyCutByPower, testing::ValuesIn(kApplyCases), case_name);

// A whole apply in `root`, with an image at every cut that leaves an
// install record in the profile.
std::vector<Image> apply_cut_where_recorded(const PowerBench& bench, const fs::path& root) {
  return run_with_cuts(
      root, bench.base.dir / "images",
      [&] { ASSERT_TRUE(apply_command(bench.args(root / "profil"), store_factory())); },
      [&](std::uint64_t) { return has_install_record(root / "profil"); }, nullptr, bench.renames);
}

// The root of the first image that holds an install record, before any
// folder moved; empty when none does.
fs::path first_recorded(const std::vector<Image>& recorded) {
  for (const Image& i : recorded)
    if (has_install_record(i.root / "profil")) return i.root;
  return {};
}

// The root of the first image, of an apply cut where its record is, whose
// restored store is live and whose archive is not (with plain renames, the
// one cut between the two); empty when none is.
fs::path half_installed(const PowerBench& bench, const std::vector<Image>& recorded) {
  for (const Image& i : recorded) {
    const fs::path profile = i.root / "profil";
    if (has_install_record(profile) && fs::exists(profile / "cognition") && !fs::exists(profile / "archive") &&
        tree_digest(profile / "cognition") != bench.live_store)
      return i.root;
  }
  return {};
}

// A verify of the profile in `root` that settles and passes, with an image
// at every cut.
std::vector<Image> verify_cut_everywhere(const PowerBench& bench, const fs::path& root,
                                         PowerCutDisk::Counts* counts = nullptr) {
  return run_with_cuts(
      root, bench.base.dir / "verify-images",
      [&] {
        auto verified = verify_command(bench.args(root / "profil"), store_factory());
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_TRUE(verified->verified);
      },
      [](std::uint64_t) { return true; }, counts, bench.renames);
}

// The next command after a cut inside the installation settles it: verify,
// itself cut by power at every flush and rename of its settling and of its
// opening of the store, leaves the new pair or a record the next command
// settles again.
TEST_P(VerifySettlingCutByPower, AtEveryFlush) {
  PowerBench bench;
  bench.renames = GetParam().renames;
  ASSERT_NO_FATAL_FAILURE(bench.build(GetParam().bundle_applied));
  const fs::path root = bench.fresh_root("run");
  std::vector<Image> recorded = apply_cut_where_recorded(bench, root);
  // The first cut that left a record, before any folder moved: settling
  // it makes every move. In place: the record names the image's folders by
  // their inodes.
  const fs::path again = first_recorded(recorded);
  ASSERT_FALSE(again.empty());
  PowerCutDisk::Counts counts;
  std::vector<Image> images = verify_cut_everywhere(bench, again, &counts);
  print_counts("verify settling an install", counts, images.size());
  ASSERT_GT(counts.renames, 0u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    images[i].new_pair_promised = true;  // the record going forward promised it
    EXPECT_TRUE(bench.check(images[i], i % 5 == 0 || i + 1 == images.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, VerifySettlingCutByPower, testing::ValuesIn(kSettlingCases), case_name);

// A folder another program made in the live place the installation had
// left empty (plain renames leave it so between two moves) is set aside by
// settling in the backup folder: cut by power at every flush and rename of
// that settling, the folder is in its first place or in the backup folder,
// never in neither.
TEST(EndToEnd, AFolderMadeInTheInstallGapIsKeptThroughASettlingCutByPower) {
  PowerBench bench;
  bench.renames = Renames::plain_only;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  std::vector<Image> recorded = apply_cut_where_recorded(bench, root);
  auto gap = std::find_if(recorded.begin(), recorded.end(), [](const Image& i) {
    return has_install_record(i.root / "profil") && !fs::exists(i.root / "profil" / "cognition");
  });
  ASSERT_NE(gap, recorded.end());
  const fs::path again = gap->root;
  const std::string note = "écrite par un autre programme pendant l'installation";
  fs::create_directories(again / "profil" / "cognition");
  std::ofstream(again / "profil" / "cognition" / "note", std::ios::binary) << note;

  std::vector<Image> images = verify_cut_everywhere(bench, again);
  ASSERT_GT(images.size(), 1u);
  for (const Image& image : images) {
    SCOPED_TRACE("cut " + image.name);
    const fs::path profile = image.root / "profil";
    std::vector<fs::path> places{profile / "cognition"};
    for (const fs::path& b : backup_folders(profile)) places.push_back(b / "appeared-cognition");
    EXPECT_TRUE(std::any_of(places.begin(), places.end(),
                            [&](const fs::path& at) { return test::slurp(at / "note") == note; }))
        << "the folder the other program made is nowhere";
  }
  const std::vector<fs::path> backups = backup_folders(images.back().root / "profil");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(test::slurp(backups.front() / "appeared-cognition" / "note"), note);
}

// An installation settled by verify stays settled: a later apply, cut by
// power during or just after it, leaves no settled record to come back and
// name folders that apply has moved since; every command opens the profile.
TEST(EndToEnd, ASettledInstallStaysSettledThroughALaterApplyCutByPower) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  std::vector<Image> recorded = apply_cut_where_recorded(bench, root);
  const fs::path again = first_recorded(recorded);
  ASSERT_FALSE(again.empty());
  bool settled = false;
  std::vector<Image> images = run_with_cuts(
      again, bench.base.dir / "later-images",
      [&] {
        auto verified = verify_command(bench.args(again / "profil"), store_factory());
        ASSERT_TRUE(verified) << verified.error();
        ASSERT_TRUE(verified->verified);
        ASSERT_FALSE(has_install_record(again / "profil"));
        settled = true;
        auto applied = apply_command(bench.args(again / "profil"), store_factory());
        ASSERT_TRUE(applied) << applied.error();
      },
      [&](std::uint64_t) { return settled; }, nullptr, bench.renames);
  ASSERT_GT(images.size(), 1u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i % 5 != 0 && i + 1 != images.size()) continue;
    SCOPED_TRACE("cut " + images[i].name);
    const fs::path profile = images[i].root / "profil";
    auto settled_again = settle_interrupted_installs(profile);
    EXPECT_TRUE(settled_again) << settled_again.error();
    auto verified = verify_command(bench.args(profile), store_factory());
    EXPECT_TRUE(verified && verified->verified) << (verified ? "objects missing" : verified.error());
  }
}

// Export: the 0.2 store is never changed, and once the receipt is printed
// its files are there, whole, with the bundle the receipt's digest names, the
// receipt file and the inventory saying what was printed; an export cut
// short leaves a store that a new export reads.
TEST(EndToEnd, ExportCutByPowerAtEveryFlush) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.ExportedProfile::build());
  const fs::path root = bench.base.dir / "export-run";
  copy_tree(bench.base.legacy, root / "profil" / "quorin-vesk.vkv");
  const std::string legacy = tree_digest(bench.base.legacy);
  const fs::path output = root / "sortie" / "export";
  PowerCutDisk::Counts counts;
  std::optional<ExportReceipt> receipt;
  std::vector<Image> images = run_with_cuts(
      root, bench.base.dir / "export-images",
      [&] {
        auto exported = export_command({(root / "profil").string(), std::nullopt, output.string()}, engine_connector());
        ASSERT_TRUE(exported) << exported.error();
        receipt = *exported;
      },
      [](std::uint64_t) { return true; }, &counts, Renames::with_exchange);
  print_counts("export", counts, images.size());
  ASSERT_TRUE(receipt);
  const std::string shown = printed(*receipt);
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
      expect_receipt(out / "export-receipt.json", shown);
      for (const char* manifest : {"reprocessing-manifest.json", "preserved-only-manifest.json"})
        EXPECT_TRUE(json::parse(test::slurp(out / manifest))) << manifest;
      const std::string inventory = test::slurp(out / "INVENTAIRE.md");
      for (const std::string& line :
           {"- SHA-256 : `" + receipt->bundle_sha256 + "`", "- Espaces : " + std::to_string(receipt->workspaces),
            "- Sujets : " + std::to_string(receipt->subjects), "- Atomes : " + std::to_string(receipt->atoms),
            "- Relations : " + std::to_string(receipt->relations)})
        EXPECT_NE(inventory.find(line + "\n"), std::string::npos) << "INVENTAIRE.md lacks " << line;
      HeldStores held;
      const fs::path bundle = out / "legacy-memory.bundle.json";
      auto read = check_bundle_input(profile.string(), bundle.string(), read_bundle_text(bundle),
                                     receipt->bundle_sha256, held);
      EXPECT_TRUE(read) << read.error();
      EXPECT_EQ(tree_digest(out / "legacy-source-copy.vkv"), tree_digest(output / "legacy-source-copy.vkv"));
    } else if (i % 10 == 0 || every_point()) {
      auto again = export_command({profile.string(), std::nullopt, (image.root / "again").string()}, engine_connector());
      EXPECT_TRUE(again) << again.error();
    }
  }
}

// A flush that fails as a failing disk fails one: `disk` sees every other
// flush and rename, and the first flush of a file or folder that `matches`,
// once `arm` has seen its rename (none: from the start), fails, having
// reached the disk (`reached`) or not.
struct FailingFlush final : platform::sync_seam::Observer {
  using Test = std::function<bool(const fs::path&)>;
  FailingFlush(PowerCutDisk& disk, Test matches, bool reached, Test arm = {})
      : disk(disk), matches(std::move(matches)), reached(reached), arm(std::move(arm)), armed(!this->arm) {
    platform::sync_seam::set_observer(this);
  }
  ~FailingFlush() {
    platform::sync_seam::set_observer(&disk);
    ::close(path_fd);
  }
  bool on_sync(int fd) override {
    std::error_code ec;
    const fs::path flushed = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (!armed || failed || ec || !matches(flushed)) return disk.on_sync(fd);
    failed = true;
    if (reached) disk.on_sync(fd);
    // The flush the program asks for then meets a descriptor it cannot flush.
    ::dup3(path_fd, fd, O_CLOEXEC);
    return false;
  }
  void on_rename(const char* from, const char* to, bool exchange) override {
    disk.on_rename(from, to, exchange);
    if (!armed && arm(from)) armed = true;
  }
  bool exchange_supported() override { return disk.exchange_supported(); }
  bool no_replace_supported() override { return disk.no_replace_supported(); }

  PowerCutDisk& disk;
  Test matches;
  bool reached;
  Test arm;
  bool armed;
  bool failed = false;
  int path_fd = ::open("/", O_PATH | O_CLOEXEC);
};

// The backup folder of the profile's only run.
fs::path only_backup(const fs::path& profile) {
  std::vector<fs::path> backups = backup_folders(profile);
  EXPECT_EQ(backups.size(), 1u);
  return backups.empty() ? fs::path() : backups.front();
}

// After a run that failed before its first move, a cut anywhere leaves the
// previous pair, and the next command settles nothing into its place.
void expect_previous_pair(PowerBench& bench, const std::vector<Image>& images) {
  for (const Image& image : images) {
    SCOPED_TRACE("cut " + image.name);
    const fs::path profile = image.root / "profil";
    auto settled = settle_interrupted_installs(profile);
    EXPECT_TRUE(settled) << settled.error();
    EXPECT_EQ(tree_digest(profile / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(profile / "archive"), bench.live_archive);
    EXPECT_FALSE(has_install_record(profile));
  }
  auto again = apply_command(bench.args(images.back().root / "profil"), store_factory());
  EXPECT_TRUE(again) << again.error();
}

// A later apply cut by power at every flush and rename: no record an
// earlier run settled or removed comes back to name folders this apply
// has moved since; every cut settles and verifies.
void expect_later_apply_settles(PowerBench& bench, const std::vector<Image>& images) {
  ASSERT_GT(images.size(), 1u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i % 3 != 0 && i + 1 != images.size()) continue;
    SCOPED_TRACE("cut " + images[i].name);
    const fs::path profile = images[i].root / "profil";
    auto settled = settle_interrupted_installs(profile);
    EXPECT_TRUE(settled) << settled.error();
    auto verified = verify_command(bench.args(profile), store_factory());
    EXPECT_TRUE(verified && verified->verified) << (verified ? "objects missing" : verified.error());
  }
}

// Whether this process runs on its main thread alone, as the stop-signal
// watcher must start.
bool one_thread() {
  std::size_t threads = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++threads;
  return !ec && threads == 1;
}

// A stop signal that comes into the installation does not cut it short: the
// install completes, its receipt is written and made durable beside the
// previous profile, and only then does the run stop, saying so. Cut by
// power at every flush and rename from the signal on, the profile holds one
// whole pair, and after the run the new one with its receipt.
TEST(EndToEnd, ApplyStoppedDuringItsInstallCutByPower) {
  if (!one_thread()) GTEST_SKIP() << "other threads run already: the stop signal could end the test process";
  auto watch = platform::InterruptWatch::start();
  ASSERT_TRUE(watch);
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  install_seam::set_hook([](std::string_view point) {
    if (point != "backup folder in place" || platform::stop_signal() != 0) return;
    ::kill(::getpid(), SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::stop_signal() == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  std::string stopped;
  std::vector<Image> images = run_with_cuts(
      root, bench.base.dir / "images",
      [&] {
        auto applied = apply_command(bench.args(root / "profil"), store_factory());
        ASSERT_FALSE(applied);
        stopped = applied.error();
      },
      [](std::uint64_t) { return platform::stop_signal() != 0; }, nullptr, bench.renames);
  install_seam::set_hook(nullptr);
  ASSERT_EQ(platform::stop_signal(), SIGTERM);
  platform::interrupt_seam::forget_signal();

  const fs::path backup = only_backup(root / "profil");
  EXPECT_EQ(stopped, "interrompu par SIGTERM pendant l'installation, qui a été menée à son terme : le profil "
                     "restauré est en place ; le profil précédent est dans " + display_path(backup));
  bench.printed_receipt = test::slurp(backup / kApplyReceiptFile);
  ASSERT_GT(images.size(), 2u);
  images.back().apply_receipt = true;
  for (const Image& image : images) bench.check(image, true);
}

// A record taken back because `recovery-backups` could not be flushed once
// the backup folder had its name (that flush having reached the disk all
// the same) is gone for good: no cut lets the next command install the copy
// that the run reported as not installed.
TEST(EndToEnd, ARecordTakenBackOnceTheBackupFolderHasItsNameStaysGoneThroughAPowerCut) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  const fs::path backups = fs::canonical(root / "profil") / "recovery-backups";
  bool failed = false;
  std::string error;
  std::vector<Image> images = run_with_cuts(
      root, bench.base.dir / "images",
      [&](PowerCutDisk& disk) {
        FailingFlush fault(
            disk, [&](const fs::path& flushed) { return flushed == backups; }, true,
            [](const fs::path& from) { return from.extension() == ".tmp"; });
        auto applied = apply_command(bench.args(root / "profil"), store_factory());
        failed = fault.failed;
        ASSERT_FALSE(applied);
        error = applied.error();
      },
      [&](std::uint64_t) { return failed || has_install_record(root / "profil"); }, nullptr, bench.renames);
  ASSERT_TRUE(failed);
  EXPECT_EQ(error, "synchronisation de " + display_path(backups) + " : " + platform::system_error_text(EBADF));
  ASSERT_GT(images.size(), 1u);
  expect_previous_pair(bench, images);
}

// Sets `seen` once a flush of a file or folder that `matches` has reached
// `disk`, which sees every flush and rename: boundaries from the next on.
struct SeenFlush final : platform::sync_seam::Observer {
  SeenFlush(PowerCutDisk& disk, std::function<bool(const fs::path&)> matches, bool& seen)
      : disk(disk), matches(std::move(matches)), seen(seen) {
    platform::sync_seam::set_observer(this);
  }
  ~SeenFlush() { platform::sync_seam::set_observer(&disk); }
  bool on_sync(int fd) override {
    const bool synced = disk.on_sync(fd);
    std::error_code ec;
    const fs::path flushed = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (!ec && matches(flushed)) seen = true;
    return synced;
  }
  void on_rename(const char* from, const char* to, bool exchange) override { disk.on_rename(from, to, exchange); }
  bool exchange_supported() override { return disk.exchange_supported(); }
  bool no_replace_supported() override { return disk.no_replace_supported(); }

  PowerCutDisk& disk;
  std::function<bool(const fs::path&)> matches;
  bool& seen;
};

// The backup folder that the file system empties as it takes its name has
// lost its record only as far as the folder's last flush goes: once the run
// has taken the record back, no cut lets the next command install the copy
// that the run reports as not installed.
fs::path g_backups_of_the_cut_run;
fs::path g_backup_emptied_by_the_rename;

TEST(EndToEnd, ARecordLostAsTheBackupFolderTakesItsNameStaysGoneThroughAPowerCut) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  g_backups_of_the_cut_run = fs::canonical(root / "profil") / "recovery-backups";
  g_backup_emptied_by_the_rename.clear();
  install_seam::set_hook([](std::string_view point) {
    if (point != "backup folder in place") return;
    for (const auto& b : fs::directory_iterator(g_backups_of_the_cut_run))
      if (b.path().extension() != ".tmp") {
        g_backup_emptied_by_the_rename = b.path();
        for (const auto& e : fs::directory_iterator(b.path())) fs::remove_all(e.path());
      }
  });
  bool taken_back = false;
  std::string error;
  std::vector<Image> images = run_with_cuts(
      root, bench.base.dir / "images",
      [&](PowerCutDisk& disk) {
        SeenFlush watch(
            disk,
            [](const fs::path& flushed) {
              return !g_backup_emptied_by_the_rename.empty() && flushed == g_backup_emptied_by_the_rename;
            },
            taken_back);
        auto applied = apply_command(bench.args(root / "profil"), store_factory());
        ASSERT_FALSE(applied);
        error = applied.error();
      },
      [&](std::uint64_t) { return taken_back; }, nullptr, bench.renames);
  install_seam::set_hook(nullptr);
  ASSERT_FALSE(g_backup_emptied_by_the_rename.empty());
  EXPECT_EQ(error, "le système de fichiers a vidé " + display_path(g_backup_emptied_by_the_rename) +
                       " en le renommant : l'enregistrement de l'installation n'y est plus entier ; le profil actif "
                       "est intact");
  expect_previous_pair(bench, images);
}

// The record of an installation that completed goes before the receipt is
// written, and the receipt's folder flush makes that durable too: where the
// receipt cannot be written, the record's own removal must be. A later
// apply cut by power then meets no record of the first.
TEST(EndToEnd, TheRecordOfAnInstallWhoseReceiptFailedStaysGoneThroughALaterApplyCutByPower) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  bool first_done = false;
  std::vector<Image> images = run_with_cuts(
      root, bench.base.dir / "images",
      [&](PowerCutDisk& disk) {
        {
          FailingFlush fault(
              disk, [](const fs::path& flushed) { return flushed.filename() == kApplyReceiptFile; }, false);
          auto applied = apply_command(bench.args(root / "profil"), store_factory());
          ASSERT_TRUE(fault.failed);
          ASSERT_FALSE(applied);
          const fs::path backup = only_backup(root / "profil");
          EXPECT_EQ(applied.error(), "le profil restauré est installé et le profil précédent est dans " +
                                         display_path(backup) + ", mais le reçu n'est pas durable : synchronisation de " +
                                         display_path(backup / kApplyReceiptFile) + " : " +
                                         platform::system_error_text(EBADF));
        }
        first_done = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto again = apply_command(bench.args(root / "profil"), store_factory());
        ASSERT_TRUE(again) << again.error();
      },
      [&](std::uint64_t) { return first_done; }, nullptr, bench.renames);
  expect_later_apply_settles(bench, images);
}

// Renames as on a file system that passes the probe and then loses a
// folder's contents: the folder that `pick` names of a rename's two (none:
// an empty path) is emptied as it moves, once.
struct FolderEmptiedByItsMove final : platform::sync_seam::Observer {
  using Pick = std::function<fs::path(const fs::path& from, const fs::path& to)>;
  FolderEmptiedByItsMove(PowerCutDisk& disk, Pick pick) : disk(disk), pick(std::move(pick)) {
    platform::sync_seam::set_observer(this);
  }
  ~FolderEmptiedByItsMove() { platform::sync_seam::set_observer(&disk); }
  bool on_sync(int fd) override { return disk.on_sync(fd); }
  void on_rename(const char* from, const char* to, bool exchange) override {
    disk.on_rename(from, to, exchange);
    if (emptied) return;
    const fs::path folder = pick(from, to);
    if (folder.empty()) return;
    emptied = true;
    for (const auto& e : fs::directory_iterator(folder)) {
      disk.forget_entry(e.path());
      fs::remove_all(e.path());
    }
  }
  // Once the folder is emptied, the record's rename into a folder that
  // `record_refused` names fails, as on a failing disk.
  int rename_fault(const char*, const char* to, bool) override {
    const fs::path target(to);
    return emptied && record_refused && target.filename() == kInstallIntentFile &&
                   record_refused(target.parent_path())
               ? EIO
               : 0;
  }
  bool exchange_supported() override { return disk.exchange_supported(); }
  bool no_replace_supported() override { return disk.no_replace_supported(); }

  PowerCutDisk& disk;
  Pick pick;
  std::function<bool(const fs::path& folder)> record_refused;
  bool emptied = false;
};

// The restored store, as it comes into the profile, swapped or renamed.
FolderEmptiedByItsMove::Pick restored_store_coming_in(const fs::path& profile) {
  return [live = profile / "cognition"](const fs::path& a, const fs::path& b) {
    const fs::path restored = a == live ? b : b == live ? a : fs::path();
    return restored.filename() == "cognition" && restored.parent_path().parent_path().filename() == "recovery-staging"
               ? restored
               : fs::path();
  };
}

// The previous store, the first folder to leave the live place, swapped or
// renamed.
FolderEmptiedByItsMove::Pick previous_store_leaving(const fs::path& profile) {
  return [live = profile / "cognition"](const fs::path& from, const fs::path&) {
    return from == live ? from : fs::path();
  };
}

// An apply over the power-cut disk of `root` whose file system empties the
// folder `pick` names as it moves, so that the apply fails, its text in
// `error`; an image at every cut `chosen` takes.
std::vector<Image> apply_emptying(PowerBench& bench, const fs::path& root, const FolderEmptiedByItsMove::Pick& pick,
                                  const std::function<bool(std::uint64_t)>& chosen, std::string& error,
                                  std::function<bool(const fs::path&)> record_refused = {}) {
  return run_with_cuts(
      root, bench.base.dir / "images",
      [&](PowerCutDisk& disk) {
        FolderEmptiedByItsMove emptying(disk, pick);
        emptying.record_refused = record_refused;
        auto applied = apply_command(bench.args(root / "profil"), store_factory());
        ASSERT_TRUE(emptying.emptied);
        ASSERT_FALSE(applied);
        error = applied.error();
      },
      chosen, nullptr, bench.renames);
}

// The restored store emptied as it comes into the profile: the move fails
// and the installation is taken back. Cut by power at every flush and
// rename while its record is there, the undo not yet recorded among them,
// the next command never takes the emptied folder for the restored store:
// the profile holds one whole pair, the previous one once the store was
// emptied, and a new apply succeeds.
TEST(EndToEnd, ARestoredStoreEmptiedByItsMoveIsNeverInstalledThroughAPowerCut) {
  for (Renames renames : {Renames::with_exchange, Renames::plain_only}) {
    SCOPED_TRACE(renames == Renames::with_exchange ? "exchange" : "plain renames");
    PowerBench bench;
    bench.renames = renames;
    ASSERT_NO_FATAL_FAILURE(bench.build());
    const fs::path root = bench.fresh_root("run");
    const fs::path profile = fs::canonical(root / "profil");
    std::string error;
    std::vector<Image> images = apply_emptying(
        bench, root, restored_store_coming_in(profile),
        [&](std::uint64_t) { return has_install_record(root / "profil"); }, error);
    EXPECT_NE(error.find(" en le renommant : la cognition restaurée n'y est plus entière"), std::string::npos) << error;
    ASSERT_GT(images.size(), 2u);
    images.back().new_pair_promised = false;  // the run failed
    int previous = 0;
    for (const Image& image : images) previous += !bench.check(image, true);
    EXPECT_GT(previous, 0);
  }
}

bool g_emptied_recorded = false;

// Every entry below `dir`, a file with the digest of its bytes: a folder
// moved, emptied as it may be, shows too.
std::map<std::string, std::string> entries_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[e.path().lexically_relative(dir).string()] =
        e.is_regular_file() ? platform::sha256_hex(test::slurp(e.path())) : std::string("folder");
  return out;
}

// The previous store emptied by its move: the installation stops and writes
// into its record the file system that emptied it, on which no later
// command renames. Cut by power at every flush and rename while the record
// is there, each cut from that write on keeps the record saying so, and the
// next command refuses the profile, moving nothing; at any earlier cut, a
// settling that fails moves nothing either, and one that succeeds keeps the
// previous store whole or installs the restored profile, which holds its
// memory.
TEST(EndToEnd, AFileSystemThatEmptiedAPreviousFolderStaysRecordedThroughAPowerCut) {
  for (Renames renames : {Renames::with_exchange, Renames::plain_only}) {
    SCOPED_TRACE(renames == Renames::with_exchange ? "exchange" : "plain renames");
    PowerBench bench;
    bench.renames = renames;
    ASSERT_NO_FATAL_FAILURE(bench.build());
    const fs::path root = bench.fresh_root("run");
    const fs::path profile = fs::canonical(root / "profil");
    g_emptied_recorded = false;
    install_seam::set_hook([](std::string_view point) {
      if (point == "emptied recorded") g_emptied_recorded = true;
    });
    std::set<std::string> recorded_by;  // the cuts taken once the stop was written
    std::string error;
    std::vector<Image> images = apply_emptying(
        bench, root, previous_store_leaving(profile),
        [&](std::uint64_t n) {
          if (g_emptied_recorded) recorded_by.insert(std::to_string(n));
          return has_install_record(root / "profil");
        },
        error);
    install_seam::set_hook(nullptr);
    EXPECT_NE(error.find("installation arrêtée : le système de fichiers a vidé "), std::string::npos) << error;
    EXPECT_NE(error.find(" en le renommant : la cognition précédente n'y est plus entière"), std::string::npos)
        << error;
    recorded_by.insert("end");
    for (const Image& image : images) {
      SCOPED_TRACE("cut " + image.name);
      const fs::path cut = image.root / "profil";
      const std::map<std::string, std::string> before = entries_below(cut);
      auto settled = settle_interrupted_installs(cut);
      if (settled) {
        // A cut before the store was emptied keeps it whole, live or in the
        // backup folder; one after installs the restored profile, whole, which
        // holds the memory the emptied store held.
        bool whole = tree_digest(cut / "cognition") == bench.live_store;
        for (const fs::path& b : backup_folders(cut)) whole = whole || tree_digest(b / "cognition") == bench.live_store;
        if (!whole) {
          auto verified = verify_command(bench.args(cut), store_factory());
          EXPECT_TRUE(verified && verified->verified) << (verified ? "objects missing" : verified.error());
          auto opened = store::MemoryStore::open(cut / "cognition", std::make_shared<ports::SystemClock>());
          ASSERT_TRUE(opened) << opened.error().to_string();
          expect_memory(cut, *opened, bench.earlier, "earlier memory");
          EXPECT_TRUE(opened->close());
        }
      } else {
        EXPECT_EQ(entries_below(cut), before) << "a settling that failed moved something";
      }
      if (!recorded_by.contains(image.name)) continue;
      const std::vector<fs::path> backups = backup_folders(cut);
      std::optional<InstallIntent> intent;
      if (backups.size() == 1)
        if (auto read = read_install_intent(backups.front()); read) intent = *read;
      if (!intent || !intent->emptied_on) {
        ADD_FAILURE() << "no record saying that a rename emptied a folder";
        continue;
      }
      // The file system the image lies on, as the system tells it.
      struct stat st {};
      struct statfs sf {};
      ASSERT_EQ(::stat(cut.c_str(), &st), 0);
      ASSERT_EQ(::statfs(cut.c_str(), &sf), 0);
      EXPECT_EQ(intent->emptied_on->device, st.st_dev);
      EXPECT_EQ(intent->emptied_on->type, static_cast<std::uint64_t>(sf.f_type));
      if (settled) {
        ADD_FAILURE() << "settled on a file system that empties the folders it renames";
        continue;
      }
      EXPECT_EQ(settled.error(),
                "le système de fichiers de " + display_path(cut) +
                    " vide les dossiers qu'il renomme : terminer l'installation interrompue y perdrait la mémoire du "
                    "profil ; rien n'a été modifié. Copiez le profil sur un disque de l'ordinateur, lancez verify sur "
                    "la copie, puis recopiez-la à la place du profil.");
    }
  }
}

// The stop cannot be written into the backup folder's record (its rename
// fails): it goes into the staging folder's copy, which the line names and
// on which the next command renames nothing; where neither copy takes it,
// the line says so and what to do, and claims no record of it.
TEST(EndToEnd, AStopThatCouldNotBeWrittenIsSaid) {
  struct Case {
    const char* name;
    bool staging_refused;
  };
  for (const Case c : {Case{"backup folder's copy refused", false}, Case{"both copies refused", true}}) {
    SCOPED_TRACE(c.name);
    PowerBench bench;
    ASSERT_NO_FATAL_FAILURE(bench.build());
    const fs::path root = bench.fresh_root("run");
    const fs::path profile = fs::canonical(root / "profil");
    std::string error;
    (void)apply_emptying(
        bench, root, previous_store_leaving(profile), [](std::uint64_t) { return false; }, error,
        [&](const fs::path& folder) {
          return folder.parent_path().filename() == "recovery-backups" || c.staging_refused;
        });
    const fs::path backup = only_backup(profile);
    const fs::path staging = profile / "recovery-staging" / backup.filename();
    const fs::path record = backup / kInstallIntentFile;
    const fs::path copy = staging / kInstallIntentFile;
    EXPECT_TRUE(error.starts_with("installation arrêtée : le système de fichiers a vidé ")) << error;
    const std::string eio = " : " + platform::system_error_text(EIO);
    if (!c.staging_refused) {
      EXPECT_TRUE(error.ends_with(" ; rien d'autre n'a été déplacé et " + copy.string() +
                                  " dit où en est l'installation"))
          << error;
      auto in_copy = read_install_intent(staging);
      ASSERT_TRUE(in_copy && *in_copy);
      EXPECT_TRUE((*in_copy)->emptied_on);
    } else {
      EXPECT_TRUE(error.ends_with(" ; rien d'autre n'a été déplacé ; l'arrêt n'a pas pu être enregistré "
                                  "(enregistrement de " + record.string() + eio + " ; enregistrement de " +
                                  copy.string() + eio + ") : copiez le profil sur un disque de l'ordinateur et ne "
                                  "lancez plus rien sur celui-ci"))
          << error;
      EXPECT_EQ(error.find("dit où en est"), std::string::npos) << error;
    }
    auto in_backup = read_install_intent(backup);
    ASSERT_TRUE(in_backup && *in_backup);
    EXPECT_FALSE((*in_backup)->emptied_on);
    if (c.staging_refused) continue;
    // The next command reads the stop from the copy: nothing is renamed.
    const std::map<std::string, std::string> before = entries_below(profile);
    auto settled = settle_interrupted_installs(profile);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(),
              "le système de fichiers de " + display_path(profile) +
                  " vide les dossiers qu'il renomme : terminer l'installation interrompue y perdrait la mémoire du "
                  "profil ; rien n'a été modifié. Copiez le profil sur un disque de l'ordinateur, lancez verify sur "
                  "la copie, puis recopiez-la à la place du profil.");
    EXPECT_EQ(entries_below(profile), before);
  }
}

// A settling back that leaves the backup folder holding nothing removes it
// and flushes `recovery-backups`: a cut right after the command does not
// bring it back, which would keep every later sweep off the restored copy
// left in the staging folder.
TEST(EndToEnd, ABackupFolderEmptiedBySettlingBackStaysGoneThroughAPowerCut) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  std::vector<Image> recorded = apply_cut_where_recorded(bench, root);
  // Recorded, nothing moved yet.
  const fs::path first = first_recorded(recorded);
  ASSERT_FALSE(first.empty());
  const fs::path profile = first / "profil";
  const fs::path backup = only_backup(profile);
  const fs::path staging = profile / "recovery-staging" / backup.filename();
  ASSERT_EQ(tree_digest(profile / "cognition"), bench.live_store);
  // The restored profile is no longer whole: settling goes back.
  fs::remove_all(staging / "archive");
  std::vector<Image> images = run_with_cuts(
      first, bench.base.dir / "later-images",
      [&] {
        auto settled = settle_interrupted_installs(profile);
        ASSERT_TRUE(settled) << settled.error();
        ASSERT_EQ(settled->size(), 1u);
        EXPECT_TRUE(settled->front().starts_with("installation interrompue annulée")) << settled->front();
        EXPECT_FALSE(fs::exists(backup));
      },
      [](std::uint64_t) { return false; }, nullptr, bench.renames);
  const fs::path cut = images.back().root / "profil";
  EXPECT_FALSE(fs::exists(cut / "recovery-backups" / backup.filename()));
  EXPECT_EQ(tree_digest(cut / "cognition"), bench.live_store);
  remove_unclaimed_staging(cut);
  EXPECT_FALSE(fs::exists(cut / "recovery-staging" / backup.filename()));
}

// An installation settled forward around a previous folder moved away by
// hand loses its record for good: a later apply cut by power meets no
// record that names the folders it has moved since.
TEST(EndToEnd, AnInstallSettledWithALostFolderStaysSettledThroughALaterApplyCutByPower) {
  PowerBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path root = bench.fresh_root("run");
  std::vector<Image> recorded = apply_cut_where_recorded(bench, root);
  // The last cut with the record: every folder moved, the record not yet
  // removed.
  auto last = std::find_if(recorded.rbegin(), recorded.rend(),
                           [](const Image& i) { return has_install_record(i.root / "profil"); });
  ASSERT_NE(last, recorded.rend());
  const fs::path again = last->root;
  const fs::path backup = only_backup(again / "profil");
  ASSERT_NE(tree_digest(again / "profil" / "cognition"), bench.live_store);
  ASSERT_EQ(tree_digest(backup / "archive"), bench.live_archive);
  fs::remove_all(backup / "archive");

  bool settled = false;
  std::vector<Image> images = run_with_cuts(
      again, bench.base.dir / "later-images",
      [&] {
        auto verified = verify_command(bench.args(again / "profil"), store_factory());
        ASSERT_TRUE(verified) << verified.error();
        ASSERT_TRUE(verified->verified);
        ASSERT_FALSE(has_install_record(again / "profil"));
        settled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto applied = apply_command(bench.args(again / "profil"), store_factory());
        ASSERT_TRUE(applied) << applied.error();
      },
      [&](std::uint64_t) { return settled; }, nullptr, bench.renames);
  expect_later_apply_settles(bench, images);
}

// An installation settled back stays settled. Where the roll-back leaves
// something in the backup folder (the restored store set aside after the
// restored archive could not come in), that folder outlives the settling,
// and only its flush keeps the removed record from coming back. Whether the
// settling rolls back or finds the previous pair back and the restored
// archive lost, a later apply cut by power at every flush and rename meets
// no record naming folders it has moved since: every cut is one whole pair.
TEST(EndToEnd, AnInstallSettledBackStaysSettledThroughALaterApplyCutByPower) {
  struct Case {
    const char* name;
    bool rolled_back;  // before the cut, the restored archive lost since
  };
  for (const Case c : {Case{"the settling rolls back", false}, Case{"rolled back, restored archive lost", true}}) {
    SCOPED_TRACE(c.name);
    PowerBench bench;
    bench.renames = Renames::plain_only;
    ASSERT_NO_FATAL_FAILURE(bench.build());
    const fs::path root = bench.fresh_root("run");
    // The restored store in, the restored archive not yet (one cut, with
    // plain renames): where a refused archive leaves the installation
    // before its roll-back.
    const fs::path again = half_installed(bench, apply_cut_where_recorded(bench, root));
    ASSERT_FALSE(again.empty());
    const fs::path profile = again / "profil";
    const fs::path backup = only_backup(profile);
    auto intent = read_install_intent(backup);
    ASSERT_TRUE(intent && *intent) << (intent ? "no record" : intent.error());
    InstallIntent undo = **intent;
    undo.undo = true;
    undo.set_aside = true;
    ASSERT_TRUE(write_install_intent(backup, undo));
    if (c.rolled_back) {
      // Renames keep the inodes the record names.
      fs::rename(profile / "cognition", backup / "failed-cognition");
      fs::rename(backup / "cognition", profile / "cognition");
      fs::rename(backup / "archive", profile / "archive");
      fs::remove_all(fs::path(profile / undo.staging) / "archive");
    }

    bool settled = false;
    std::vector<Image> images = run_with_cuts(
        again, bench.base.dir / "later-images",
        [&] {
          // The previous pair lacks the bundle's memory: verify settles,
          // then finds objects missing.
          auto verified = verify_command(bench.args(profile), store_factory());
          ASSERT_TRUE(verified) << verified.error();
          ASSERT_FALSE(has_install_record(profile));
          ASSERT_EQ(tree_digest(profile / "cognition"), bench.live_store);
          ASSERT_EQ(tree_digest(profile / "archive"), bench.live_archive);
          ASSERT_TRUE(fs::exists(backup / "failed-cognition"));
          settled = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          auto applied = apply_command(bench.args(profile), store_factory());
          ASSERT_TRUE(applied) << applied.error();
        },
        [&](std::uint64_t) { return settled; }, nullptr, bench.renames);
    ASSERT_GT(images.size(), 1u);
    for (std::size_t i = 0; i < images.size(); ++i)
      if (i % 3 == 0 || i + 1 == images.size()) bench.check(images[i], i + 1 == images.size());
  }
}

// The settling of `profile`, below `root`, cut by power at every flush and
// rename; `lines` gets what the uncut run said. The entries `unflushed`,
// made by hand just before, are in no flushed listing of their folders.
std::vector<Image> settling_cut_everywhere(PowerBench& bench, const fs::path& root, const fs::path& profile,
                                           std::vector<std::string>& lines, PowerCutDisk::Counts* counts = nullptr,
                                           const std::vector<fs::path>& unflushed = {}) {
  return run_with_cuts(
      root, bench.base.dir / "settling-images",
      [&](PowerCutDisk& disk) {
        for (const fs::path& entry : unflushed) disk.forget_entry(entry);
        auto settled = settle_interrupted_installs(profile);
        ASSERT_TRUE(settled) << settled.error();
        lines = *settled;
      },
      [](std::uint64_t) { return true; }, counts, bench.renames);
}

// Settling back while the staging folder, or its run folder, was moved
// away with the restored archive in it: the restored store, live, goes back
// into that folder, which settling makes again. Cut by power at every flush
// and rename of that settling, the next command puts the previous profile
// back and the restored store lies where the settling's line says, never
// lost with a folder made again that no flush kept.
TEST(EndToEnd, TheStagingFolderThatSettlingMakesAgainKeepsTheRestoredStoreThroughAPowerCut) {
  for (const bool whole_staging : {true, false}) {
    SCOPED_TRACE(whole_staging ? "recovery-staging moved away" : "its run folder moved away");
    PowerBench bench;
    bench.renames = Renames::plain_only;
    ASSERT_NO_FATAL_FAILURE(bench.build());
    const fs::path root = bench.fresh_root("run");
    // The restored store in, the restored archive still staged.
    const fs::path again = half_installed(bench, apply_cut_where_recorded(bench, root));
    ASSERT_FALSE(again.empty());
    const fs::path profile = again / "profil";
    auto intent = read_install_intent(only_backup(profile));
    ASSERT_TRUE(intent && *intent) << (intent ? "no record" : intent.error());
    const fs::path staged = (*intent)->staging;
    const std::string restored_store = tree_digest(profile / "cognition");
    const fs::path staging = profile / staged;
    fs::rename(whole_staging ? staging.parent_path() : staging, again / "Corbeille");

    std::vector<std::string> lines;
    std::vector<Image> images = settling_cut_everywhere(bench, again, profile, lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("installation interrompue annulée")) << lines[0];
    EXPECT_NE(lines[0].find("la cognition restaurée est dans " + display_path(staging / "cognition")),
              std::string::npos)
        << lines[0];
    ASSERT_GT(images.size(), 1u);
    images.back().new_pair_promised = false;  // the settling put the previous pair back
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE("cut " + images[i].name);
      const fs::path cut = images[i].root / "profil";
      auto settled = settle_interrupted_installs(cut);
      EXPECT_TRUE(settled) << settled.error();
      EXPECT_FALSE(has_install_record(cut));
      EXPECT_EQ(tree_digest(cut / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(cut / "archive"), bench.live_archive);
      EXPECT_EQ(tree_digest(cut / staged / "cognition"), restored_store) << "the restored store is lost";
      if (i % 3 == 0 || i + 1 == images.size()) bench.check(images[i], true);
    }
  }
}

// Every copy of an installation record the profile holds: in a folder of
// `recovery-backups` (one under its temporary name too) or of
// `recovery-staging`.
std::vector<fs::path> record_copies_in(const fs::path& profile) {
  std::vector<fs::path> out;
  for (const char* area : {"recovery-backups", "recovery-staging"}) {
    std::error_code ec;
    for (fs::directory_iterator it(profile / area, ec), end; !ec && it != end; it.increment(ec))
      if (fs::exists(it->path() / kInstallIntentFile)) out.push_back(it->path() / kInstallIntentFile);
  }
  return out;
}

// An apply cut once it has exchanged the store (or both folders), whose
// backup folder, holding the record alone, the user then takes away, or
// empties and makes an empty `cognition` in, neither flushed: the next
// command makes the backup folder again, or gives it its record again,
// from the staging folder's copy of the record and settles from it,
// forward, or back where the restored archive was lost meanwhile. Cut by power at every flush and
// rename of that settling, the next command ends the installation as the
// settling does: forward, the restored pair in place and the previous one
// whole in the backup folder under its own name; back, the previous pair
// in place and the restored store in the staging folder. No copy of the
// record is left, which would keep its staging folder from every sweep
// and, the backup folder once deleted, tell again of an installation long
// ended.
TEST(EndToEnd, SettlingFromTheRecordsCopyKeepsThePreviousProfileThroughAPowerCut) {
  enum class Taken { backup_deleted, record_deleted, backups_deleted };
  struct Case {
    const char* name;
    bool both_exchanged;
    Taken taken;
    bool back;  // the restored archive deleted too
    // An empty `cognition` made in the backup folder, which the user made
    // again by hand: nothing flushed either.
    bool empty_cognition = false;
  };
  const Case cases[] = {
      {"store exchanged, backup folder deleted", false, Taken::backup_deleted, false},
      {"both exchanged, backup folder emptied of its record", true, Taken::record_deleted, false},
      {"both exchanged, recovery-backups deleted", true, Taken::backups_deleted, false},
      {"store exchanged, backup folder and restored archive deleted", false, Taken::backup_deleted, true},
      {"both exchanged, backup folder emptied and made again by hand with an empty cognition in it", true,
       Taken::record_deleted, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerBench bench;
    ASSERT_NO_FATAL_FAILURE(bench.build());
    const fs::path root = bench.fresh_root("run");
    std::vector<Image> recorded = apply_cut_where_recorded(bench, root);
    auto exchanged = std::find_if(recorded.begin(), recorded.end(), [&](const Image& i) {
      const fs::path profile = i.root / "profil";
      if (!has_install_record(profile)) return false;
      const fs::path staged = profile / "recovery-staging" / backup_folders(profile).front().filename();
      return tree_digest(staged / "cognition") == bench.live_store &&
             (tree_digest(staged / "archive") == bench.live_archive) == c.both_exchanged;
    });
    ASSERT_NE(exchanged, recorded.end());
    const fs::path again = exchanged->root;
    const fs::path profile = again / "profil";
    const fs::path backup = only_backup(profile);
    ASSERT_EQ(record_copies_in(profile).size(), 2u);
    // The restored store is live, its archive live or still staged.
    const fs::path staging = profile / "recovery-staging" / backup.filename();
    const std::string restored_store = tree_digest(profile / "cognition");
    const std::string restored_archive = tree_digest((c.both_exchanged ? profile : staging) / "archive");
    switch (c.taken) {
      case Taken::backup_deleted: fs::remove_all(backup); break;
      case Taken::record_deleted: fs::remove(backup / kInstallIntentFile); break;
      case Taken::backups_deleted: fs::remove_all(backup.parent_path()); break;
    }
    if (c.back) fs::remove_all(staging / "archive");
    std::vector<fs::path> unflushed;
    if (c.empty_cognition) {
      fs::create_directory(backup / "cognition");
      unflushed = {backup, backup / "cognition"};
    }

    std::vector<std::string> lines;
    PowerCutDisk::Counts counts;
    std::vector<Image> images = settling_cut_everywhere(bench, again, profile, lines, &counts, unflushed);
    print_counts("settling from the record's copy", counts, images.size());
    ASSERT_EQ(lines.size(), 1u);
    if (c.back) {
      EXPECT_TRUE(lines[0].starts_with("installation interrompue annulée : le profil précédent est de nouveau en place"))
          << lines[0];
      EXPECT_NE(lines[0].find("la cognition restaurée est dans " + display_path(staging / "cognition")),
                std::string::npos)
          << lines[0];
    } else {
      EXPECT_EQ(lines[0], "installation interrompue terminée : le profil restauré est en place ; le profil précédent "
                          "est dans " + display_path(backup));
    }
    ASSERT_GT(images.size(), 2u);
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE("cut " + images[i].name);
      const fs::path cut = images[i].root / "profil";
      auto settled = settle_interrupted_installs(cut);
      EXPECT_TRUE(settled) << settled.error();
      EXPECT_EQ(record_copies_in(cut), std::vector<fs::path>{}) << "a copy of the record outlives its installation";
      const fs::path made_again = cut / "recovery-backups" / backup.filename();
      if (c.back) {
        // The backup folder made again got nothing back: cut before its
        // removal is flushed, it is there, empty; after the run, gone.
        for (const fs::path& b : backup_folders(cut)) EXPECT_TRUE(fs::is_empty(b)) << b;
        if (i + 1 == images.size()) EXPECT_EQ(backup_folders(cut), std::vector<fs::path>{});
        EXPECT_EQ(tree_digest(cut / "cognition"), bench.live_store);
        EXPECT_EQ(tree_digest(cut / "archive"), bench.live_archive);
        EXPECT_EQ(tree_digest(cut / staging.lexically_relative(profile) / "cognition"), restored_store);
      } else {
        EXPECT_EQ(backup_folders(cut), std::vector<fs::path>{made_again});
        EXPECT_EQ(tree_digest(made_again / "cognition"), bench.live_store);
        EXPECT_EQ(tree_digest(made_again / "archive"), bench.live_archive);
        EXPECT_EQ(tree_digest(cut / "cognition"), restored_store);
        EXPECT_EQ(tree_digest(cut / "archive"), restored_archive);
      }
      // Opened, verified and applied again at a sample of the cuts.
      if (i % 5 != 0 && i + 1 != images.size()) continue;
      images[i].new_pair_promised = !c.back;
      EXPECT_EQ(bench.check(images[i], true), !c.back);
    }
  }
}

// The backup folder that settling makes again takes its name only with its
// record in it, and its record goes after the staging folder's copy. An
// apply cut once it has exchanged the store, its backup folder deleted; the
// verify that settles from the copy killed at each call of the platform
// layer (a folder made or removed, a flush, a rename, a file removed), the
// next apply finishes the installation from what the kill left and says so
// (nothing, once the record is gone), keeps the previous profile whole in
// the backup folder and leaves no copy of the record.
TEST(EndToEnd, ABackupFolderMadeAgainTakesItsNameWithItsRecordThroughAKill) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  auto argv = [&](std::vector<std::string> before, const char* command, const fs::path& p) {
    for (std::string a : {std::string(command), std::string("--profile"), p.string(), std::string("--bundle"),
                          bench.bundle.string()})
      before.push_back(std::move(a));
    return before;
  };
  // A profile of its own for each run: the apply cut, its backup folder
  // deleted. Returns the backup folder's path.
  auto cut_anew = [&](const fs::path& p) {
    copy_tree(bench.base.profile / "cognition", p / "cognition");
    copy_tree(bench.base.profile / "archive", p / "archive");
    const test::Ran killed =
        test::run_program(argv({QLR_INSTALL_KILL_TOOL_PATH, "kill:after exchange cognition"}, "apply", p), scratch);
    EXPECT_EQ(killed.status, -SIGKILL) << killed.err;
    const fs::path backup = only_backup(p);
    fs::remove_all(backup);
    return backup;
  };

  // The calls of that verify, numbered, and the one that removes the
  // backup folder's record.
  int calls = 0, record_removed = 0;
  {
    const fs::path p = scratch / "calls";
    const std::string removal = "unlink " + (cut_anew(p) / kInstallIntentFile).string();
    const test::Ran listed = test::run_program(argv({QLR_INSTALL_KILL_TOOL_PATH, "call:0"}, "verify", p), scratch);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::istringstream lines(listed.err);
    for (std::string line; std::getline(lines, line);) {
      const std::string head = "call " + std::to_string(calls + 1) + " : ";
      if (!line.starts_with(head)) continue;
      ++calls;
      if (line.substr(head.size()) == removal) record_removed = calls;
    }
    ASSERT_GT(record_removed, 0) << listed.err;
  }
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("verify killed at call " + std::to_string(n));
    const fs::path p = scratch / ("killed-" + std::to_string(n));
    const fs::path backup = cut_anew(p);
    const test::Ran verified =
        test::run_program(argv({QLR_INSTALL_KILL_TOOL_PATH, "call:" + std::to_string(n)}, "verify", p), scratch);
    ASSERT_EQ(verified.status, -SIGKILL) << verified.err;
    const test::Ran applied = test::run_program(argv({QLR_TOOL_PATH}, "apply", p), scratch);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, n > record_removed ? std::string()
                                              : "installation interrompue terminée : le profil restauré est en place "
                                                "; le profil précédent est dans " + backup.string() + "\n")
        << verified.err;
    EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);
    EXPECT_EQ(record_copies_in(p), std::vector<fs::path>{});
  }
}

// The archive keeps every blob whose put returned: at each of its flushes,
// and just after the last put, a cut loses none of them.
TEST(ArchiveCutByPower, EveryPutThatReturnedIsKept) {
  test::TempDir tmp(scratch_root());
  const fs::path root = tmp / "disk";
  fs::create_directories(root);
  {
    auto made = archive::ContentArchive::open(root / "archive");
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE((*made)->close());
  }
  std::vector<std::string> contents;
  for (int i = 0; i < 3; ++i) contents.push_back("contenu " + std::to_string(i) + " " + std::string(3000 + i, 'a' + i));
  std::vector<std::pair<fs::path, int>> cuts;
  int returned = 0;
  PowerCutDisk disk(root);
  auto take = [&](const std::string& name) {
    const fs::path image = tmp / "images" / name;
    fs::create_directories(image.parent_path());
    disk.write_image(image, 0);
    cuts.emplace_back(image, returned);
  };
  disk.at_boundary([&](std::uint64_t n) { take(std::to_string(n)); });
  {
    test::PowerCutLayers on(disk);
    auto opened = archive::ContentArchive::open(root / "archive");
    ASSERT_TRUE(opened) << opened.error().to_string();
    for (const std::string& c : contents) {
      auto put = (*opened)->put(ports::text_bytes(c), "text/plain", model::StreamId::node(model::NodeId::create()));
      ASSERT_TRUE(put) << put.error().to_string();
      ++returned;
    }
    take("end");
    ASSERT_TRUE((*opened)->close());
  }
  for (const auto& [image, kept] : cuts) {
    SCOPED_TRACE("cut " + image.filename().string() + ", " + std::to_string(kept) + " puts returned");
    auto opened = archive::ContentArchive::open(image / "archive");
    ASSERT_TRUE(opened) << opened.error().to_string();
    for (int i = 0; i < kept; ++i) {
      auto got = (*opened)->get(platform::sha256_hex(contents[static_cast<std::size_t>(i)]));
      ASSERT_TRUE(got) << got.error().to_string();
      ASSERT_TRUE(got->has_value()) << "blob " << i << " lost";
      EXPECT_EQ(std::string((*got)->begin(), (*got)->end()), contents[static_cast<std::size_t>(i)]);
    }
    EXPECT_TRUE((*opened)->close());
  }
}

// The memory store keeps every write that returned, as the archive keeps its
// puts: at each flush of its run, and just after each write, a cut loses
// none of the writes that had returned.
TEST(MemoryStoreCutByPower, EveryWriteThatReturnedIsKept) {
  ASSERT_TRUE(platform::env_set("VELDRIN_SYNC_DATA", "true"));
  test::TempDir tmp(scratch_root());
  const fs::path root = tmp / "disk";
  auto clock = std::make_shared<ports::SystemClock>();
  fs::create_directories(root);
  {
    auto made = store::MemoryStore::open(root / "cognition", clock);
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE(made->close());
  }
  constexpr int kWrites = 3;
  std::vector<std::pair<fs::path, int>> cuts;
  int returned = 0;
  PowerCutDisk disk(root);
  auto take = [&](const std::string& name) {
    const fs::path image = tmp / "images" / name;
    fs::create_directories(image.parent_path());
    disk.write_image(image, 0);
    cuts.emplace_back(image, returned);
  };
  disk.at_boundary([&](std::uint64_t n) { take(std::to_string(n)); });
  {
    test::PowerCutLayers on(disk);
    auto opened = store::MemoryStore::open(root / "cognition", clock);
    ASSERT_TRUE(opened) << opened.error().to_string();
    for (int i = 0; i < kWrites; ++i) {
      auto saved = opened->save_checkpoint("lecteur-" + std::to_string(i), 100 + static_cast<std::uint64_t>(i));
      ASSERT_TRUE(saved) << saved.error().to_string();
      ++returned;
      take("after-" + std::to_string(i));
    }
    ASSERT_TRUE(opened->close());
  }
  for (const auto& [image, kept] : cuts) {
    SCOPED_TRACE("cut " + image.filename().string() + ", " + std::to_string(kept) + " writes returned");
    auto opened = store::MemoryStore::open(image / "cognition", clock);
    ASSERT_TRUE(opened) << opened.error().to_string();
    for (int i = 0; i < kept; ++i) {
      auto got = opened->load_checkpoint("lecteur-" + std::to_string(i));
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(got->value_or(0), 100u + static_cast<std::uint64_t>(i)) << "write " << i << " lost";
    }
    EXPECT_TRUE(opened->close());
  }
}

}  // namespace
}  // namespace qlr::app
