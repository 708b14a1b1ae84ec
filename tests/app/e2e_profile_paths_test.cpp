// The real tool on profiles as users leave them: a relative profile path
// given from inside the profile's own folders, links and other entries
// planted where the tool keeps its lock and its run folders, an export
// aimed into the live stores, and a profile or 0.2 store on read-only media.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "app/common/profile_files.h"
#include "e2e_fixture.h"
#include "support/locking_child.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::copy_tree;
using test::tree_digest;

const std::string kTool = QLR_TOOL_PATH;

// Every entry below `dir`, folders included, links not followed.
std::set<std::string> profile_entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

std::vector<std::string> bundle_argv(const char* command, const fs::path& p, const fs::path& bundle) {
  return {kTool, command, "--profile", p.string(), "--bundle", bundle.string()};
}

// `cd P/cognition && apply --profile .. --bundle ../../B.json`: the swap
// moves the very folder `..` starts from, and the whole installation must
// still happen in P. The same from inside `archive`.
TEST(EndToEnd, ARelativeProfileGivenFromInsideItsOwnFolders) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  fs::copy_file(bench.bundle, scratch / "B.json");
  for (const char* inside : {"cognition", "archive"}) {
    SCOPED_TRACE(inside);
    const fs::path p = bench.fresh_profile();
    ASSERT_EQ(p.parent_path(), scratch);
    test::Ran applied =
        test::run_program({kTool, "apply", "--profile", "..", "--bundle", "../../B.json"}, scratch, p / inside);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    // The receipt keeps the bundle as it was given.
    EXPECT_NE(applied.out.find("\"bundle\": \"../../B.json\","), std::string::npos) << applied.out;
    EXPECT_FALSE(test::has_install_record(p));
    EXPECT_TRUE(fs::is_empty(p / "recovery-staging"));
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(tree_digest(backups[0] / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backups[0] / "archive"), bench.live_archive);
    test::Ran verified = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  }
}

// After such an apply the shell stands in the backup's `cognition`, and
// `--profile ..` names the backup folder. Neither a run folder of a
// profile, nor anything else in `recovery-backups` or `recovery-staging`
// whatever its name, nor a folder inside one, nor one holding a receipt or
// a record is a profile: each command refuses it in one line before it
// makes or moves anything. A profile that merely sits under such names is
// one.
TEST(EndToEnd, ARunFolderIsNeverTakenForAProfile) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path p = bench.fresh_profile();
  test::Ran first = test::run_program({kTool, "apply", "--profile", "..", "--bundle", bench.bundle.string()}, scratch,
                                      p / "cognition");
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<fs::path> backups = test::backup_folders(p);
  ASSERT_EQ(backups.size(), 1u);
  const fs::path backup = backups[0];
  const fs::path staging = p / "recovery-staging" / "20200101T000000.000Z";
  copy_tree(backup / "cognition", staging / "cognition");
  copy_tree(backup / "archive", staging / "archive");
  const fs::path copied = scratch / "sauvegarde-copiee";
  fs::copy(backup, copied, fs::copy_options::recursive);
  const fs::path recorded = scratch / "avec-enregistrement";
  copy_tree(backup / "cognition", recorded / "cognition");
  std::ofstream(recorded / "install-intent.json") << "{}";
  // What else lies beside the run folders, each holding a profile's pair:
  // the tool's own, kept for an installation set aside, and a sync
  // client's copies of a backup folder.
  const fs::path area = p / "recovery-backups";
  const std::string stamp = backup.filename().string();
  const fs::path kept = area / (stamp + "-staging");
  const fs::path synced = area / (stamp + " 2");
  const fs::path numbered = area / (stamp + " (1)");
  const fs::path appeared = area / ("appeared-" + stamp);
  const fs::path synced_staging = p / "recovery-staging" / "20200101T000000.000Z 2";
  for (const fs::path& beside : {kept, synced, numbered, appeared, synced_staging}) {
    copy_tree(backup / "cognition", beside / "cognition");
    copy_tree(backup / "archive", beside / "archive");
  }
  std::ofstream(synced / "apply-receipt.json") << "{}";
  const std::string in_backups = " est dans le dossier des sauvegardes " + area.string() + " de l'outil, pas un profil";

  const std::string owner = " ; le profil est " + p.string();
  struct Case {
    const char* name;
    std::string profile;
    fs::path cwd;
    fs::path refused;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the backup folder, from its cognition", "..", backup / "cognition", backup,
       backup.string() + " est un dossier de sauvegarde de l'outil, pas un profil" + owner},
      {"a folder inside the backup", (backup / "cognition").string(), {}, backup / "cognition",
       (backup / "cognition").string() + " est dans le dossier de sauvegarde " + backup.string() +
           " de l'outil, pas un profil" + owner},
      {"a staging folder", staging.string(), {}, staging,
       staging.string() + " est un dossier de travail de l'outil, pas un profil" + owner},
      {"the folder of the backups", (p / "recovery-backups").string(), {}, p / "recovery-backups",
       (p / "recovery-backups").string() + " est le dossier des sauvegardes de l'outil, pas un profil" + owner},
      {"the folder of the backups, from inside", ".", p / "recovery-backups", p / "recovery-backups",
       (p / "recovery-backups").string() + " est le dossier des sauvegardes de l'outil, pas un profil" + owner},
      {"the folder of the staging copies", (p / "recovery-staging").string(), {}, p / "recovery-staging",
       (p / "recovery-staging").string() + " est le dossier des copies de travail de l'outil, pas un profil" +
           owner},
      {"a copied backup folder", copied.string(), {}, copied,
       copied.string() + " est un dossier de sauvegarde de l'outil (il contient apply-receipt.json), pas un profil"},
      {"a folder holding a record", recorded.string(), {}, recorded,
       recorded.string() + " est un dossier de sauvegarde de l'outil (il contient install-intent.json), pas un profil"},
      {"the staging copy kept beside a backup folder", kept.string(), {}, kept, kept.string() + in_backups + owner},
      {"a sync client's copy of a backup folder, with its receipt", synced.string(), {}, synced,
       synced.string() + in_backups + owner},
      {"a folder inside that copy, from its cognition", ".", synced / "cognition", synced / "cognition",
       (synced / "cognition").string() + in_backups + owner},
      {"a numbered copy of a backup folder", numbered.string(), {}, numbered, numbered.string() + in_backups + owner},
      {"a folder set aside by the tool", appeared.string(), {}, appeared, appeared.string() + in_backups + owner},
      {"a copy of a staging folder", synced_staging.string(), {}, synced_staging,
       synced_staging.string() + " est dans le dossier des copies de travail " + (p / "recovery-staging").string() +
           " de l'outil, pas un profil" + owner},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = (scratch / ("o" + std::to_string(n++))).string();
    const std::vector<std::vector<std::string>> commands = {
        {kTool, "apply", "--profile", c.profile, "--bundle", bench.bundle.string()},
        {kTool, "verify", "--profile", c.profile, "--bundle", bench.bundle.string()},
        {kTool, "export", "--profile", c.profile, "--legacy-store", bench.base.legacy.string(), "--output", output},
    };
    for (const std::vector<std::string>& argv : commands) {
      SCOPED_TRACE(argv[1]);
      const std::set<std::string> before = profile_entries(c.refused);
      const std::set<std::string> profile_before = profile_entries(p);
      test::Ran ran = test::run_program(argv, scratch, c.cwd);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, "ÉCHEC — profil refusé : " + c.error + "\n");
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(profile_entries(c.refused), before);
      EXPECT_EQ(profile_entries(p), profile_before);
    }
    EXPECT_FALSE(fs::exists(output));
  }
  EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
  EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);

  // Named like a run folder, with no profile above it.
  const fs::path lookalike = scratch / "recovery-backups" / "20200101T000000.000Z";
  copy_tree(bench.base.profile / "cognition", lookalike / "cognition");
  copy_tree(bench.base.profile / "archive", lookalike / "archive");
  test::Ran applied = test::run_program(bundle_argv("apply", lookalike, bench.bundle), scratch);
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(test::run_program(bundle_argv("verify", lookalike, bench.bundle), scratch).status, 0);
}

// Whatever is planted at `recovery.lock` other than a regular file, each
// command refuses it before anything else, makes nothing where a link
// points and leaves the profile as it was.
TEST(EndToEnd, ALockFileThatIsNoPlainFileIsRefused) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path p = bench.fresh_profile();
  const fs::path lock = p / "recovery.lock";
  const fs::path target = scratch / "ailleurs" / "verrou";
  fs::create_directories(target.parent_path());
  const std::string link_refused =
      "ÉCHEC — lien symbolique refusé dans le profil : " + lock.string() + ". Supprimez le lien ; l'outil recrée ce fichier.\n";
  const std::string not_a_file = "ÉCHEC — verrou de profil refusé : " + lock.string() +
                                 " n'est pas un fichier ordinaire. Supprimez-le ; l'outil recrée ce fichier.\n";
  struct Plant {
    const char* name;
    std::function<void()> make;
    std::string error;
  };
  const std::vector<Plant> plants = {
      {"link to a missing file", [&] { fs::create_symlink(target, lock); }, link_refused},
      {"link to /dev/null", [&] { fs::create_symlink("/dev/null", lock); }, link_refused},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, not_a_file},
      {"empty folder", [&] { fs::create_directory(lock); }, not_a_file},
  };
  const fs::path output = scratch / "o";
  const std::vector<std::vector<std::string>> commands = {
      bundle_argv("verify", p, bench.bundle),
      bundle_argv("apply", p, bench.bundle),
      {kTool, "export", "--profile", p.string(), "--legacy-store", bench.base.legacy.string(), "--output",
       output.string()},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    plant.make();
    const std::set<std::string> before = profile_entries(p);
    for (const std::vector<std::string>& argv : commands) {
      SCOPED_TRACE(argv[1]);
      test::Ran ran = test::run_program(argv, scratch);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, plant.error);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(profile_entries(p), before);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_FALSE(fs::exists(output));
    fs::remove(lock);
  }
}

// A link at a store's own LOCK file, dangling or to a file outside the
// profile: each command refuses it before it opens anything there, with the
// copy's text for a link in a store, makes nothing where it points and
// leaves the file it points to as it was.
TEST(EndToEnd, ALinkAtAStoresLockFileIsRefusedBeforeAnythingIsMade) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path outside = scratch / "ailleurs";
  fs::create_directories(outside);
  int n = 0;
  for (const char* store : {"cognition", "quorin-vesk.vkv"}) {
    for (const bool dangling : {true, false}) {
      const fs::path p = bench.fresh_profile();
      copy_tree(bench.base.legacy, p / "quorin-vesk.vkv");
      const fs::path lock = p / store / "LOCK";
      const fs::path target = outside / ("verrou-" + std::to_string(n++));
      if (!dangling) std::ofstream(target) << "à garder";
      fs::remove(lock);
      fs::create_symlink(target, lock);
      std::ofstream(p / "recovery.lock");  // as every earlier run leaves it
      const std::set<std::string> before = profile_entries(p);
      const fs::path output = scratch / ("o-" + std::to_string(n));
      const std::vector<std::vector<std::string>> commands = {
          bundle_argv("verify", p, bench.bundle),
          bundle_argv("apply", p, bench.bundle),
          {kTool, "export", "--profile", p.string(), "--output", output.string()},
      };
      for (const std::vector<std::string>& argv : commands) {
        SCOPED_TRACE(std::string(store) + (dangling ? ", dangling link, " : ", link to a file, ") + argv[1]);
        test::Ran ran = test::run_program(argv, scratch);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, "ÉCHEC — lien symbolique refusé dans le magasin : " + lock.string() + "\n");
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(profile_entries(p), before);
        if (dangling)
          EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        else
          EXPECT_EQ(test::slurp(target), "à garder");
      }
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

// A run folder that is a link to a folder outside the profile: apply and
// verify refuse it before they settle, sweep, copy or create anything, and
// what lies in the outside folder, run-named leftovers included, stays.
TEST(EndToEnd, ALinkedRunFolderIsRefusedBeforeAnythingIsDone) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path p = bench.fresh_profile();
  for (const char* folder : {"recovery-staging", "recovery-backups"}) {
    SCOPED_TRACE(folder);
    const fs::path outside = scratch / (std::string("ailleurs-") + folder);
    fs::create_directories(outside / "20200101T000000.000Z");
    std::ofstream(outside / "20200101T000000.000Z" / "garde.txt") << "à garder";
    fs::create_directory_symlink(outside, p / folder);
    const std::set<std::string> outside_before = profile_entries(outside);
    const std::string refusal = "ÉCHEC — lien symbolique refusé dans le profil : " + (p / folder).string() +
                                ". Remplacez le lien par le dossier qu'il désigne.\n";
    for (const char* command : {"apply", "verify"}) {
      SCOPED_TRACE(command);
      test::Ran ran = test::run_program(bundle_argv(command, p, bench.bundle), scratch);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, refusal);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(profile_entries(outside), outside_before);
      EXPECT_EQ(test::slurp(outside / "20200101T000000.000Z" / "garde.txt"), "à garder");
    }
    EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
    fs::remove(p / folder);
  }
  EXPECT_FALSE(fs::exists(p / "recovery-staging"));
  EXPECT_FALSE(fs::exists(p / "recovery-backups"));
}

// An export written into the live store or archive would be carried by
// the next apply into the restored profile.
TEST(EndToEnd, AnExportIntoTheLiveStoresIsRefused) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path p = bench.fresh_profile();
  struct Case {
    fs::path output;
    std::string error;
  };
  const std::vector<Case> cases = {
      {p / "cognition" / "exp", "la destination est dans le magasin V3 du profil : "},
      {p / "archive" / "a" / "exp", "la destination est dans l'archive V3 du profil : "},
      {p / "recovery-staging" / ".." / "cognition" / "exp", "la destination est dans le magasin V3 du profil : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.string());
    test::Ran ran = test::run_program({kTool, "export", "--profile", p.string(), "--legacy-store",
                                       bench.base.legacy.string(), "--output", c.output.string()},
                                      scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "ÉCHEC — " + c.error + c.output.string() + "\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.output)));
    EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
  }
}

// A stick for one case: a tmpfs mounted at `at` while the object lives,
// pulled out on demand, its mount folder then taken away as a desktop
// does, or left.
class TmpfsStick {
 public:
  explicit TmpfsStick(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64m,mode=0755") == 0;
  }
  ~TmpfsStick() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove(at_, ec);
  }
  TmpfsStick(const TmpfsStick&) = delete;
  TmpfsStick& operator=(const TmpfsStick&) = delete;

  bool mounted() const { return mounted_; }
  bool pull_out(bool folder_kept) {
    if (::umount2(at_.c_str(), 0) != 0) return false;
    mounted_ = false;
    return folder_kept || ::rmdir(at_.c_str()) == 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// A stick pulled out before the command first looks, its mount folder
// taken away as a desktop does (or left empty): where the profile, or the
// folder of a path the user named, is itself missing, the line says so and
// that its medium may have been removed, never that a store is missing or
// lost, and nothing is made where the mount was. With the stick there and
// only what the path names missing, the lines of a missing store or file
// stay.
TEST(EndToEnd, AFolderGoneWithItsMediumIsSaidMissingNotItsStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a stick";
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path m = scratch / "cle";
  // What the stick holds; the rest is on the disk.
  enum class On { profile, legacy_store, bundle };
  enum class Stick { removed, folder_left, there };
  struct Case {
    const char* command;
    On on;
    Stick stick;
    std::string said;  // {M}: the mount folder
  };
  const std::string gone = " n'existe pas (le support sur lequel il était a peut-être été retiré)";
  const std::string no_profile = "profil introuvable : {M}/profil" + gone;
  const std::vector<Case> cases = {
      {"apply", On::profile, Stick::removed, no_profile},
      {"verify", On::profile, Stick::removed, no_profile},
      {"export", On::profile, Stick::removed, no_profile},
      {"apply", On::profile, Stick::folder_left, no_profile},
      {"export", On::legacy_store, Stick::removed, "dossier de l'ancien magasin introuvable : {M}" + gone},
      {"apply", On::bundle, Stick::removed, "dossier du bundle introuvable : {M}" + gone},
      {"verify", On::bundle, Stick::removed, "dossier du bundle introuvable : {M}" + gone},
      // The stick there, without what the path names.
      {"apply", On::profile, Stick::there,
       "magasin V3 introuvable : {M}/profil/cognition. Lancez une fois Quorin 0.3 puis fermez-le."},
      {"export", On::legacy_store, Stick::there,
       "ancien magasin introuvable : {M}/quorin-vesk.vkv. Aucun rescan ne peut le recréer."},
      {"apply", On::bundle, Stick::there, "lecture de {M}/bundle.json : No such file or directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) +
                 (c.on == On::profile ? ", the profile" : c.on == On::bundle ? ", the bundle" : ", the 0.2 store") +
                 (c.stick == Stick::removed       ? " on a stick removed with its mount folder"
                  : c.stick == Stick::folder_left ? " on a stick unmounted"
                                                  : " missing from the stick"));
    const fs::path disk_profile = bench.fresh_profile();
    copy_tree(bench.base.legacy, disk_profile / "quorin-vesk.vkv");
    TmpfsStick stick(m);
    if (!stick.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    fs::path profile = disk_profile, bundle = bench.bundle;
    std::optional<fs::path> legacy;
    if (c.on == On::profile) {
      profile = m / "profil";
      fs::create_directories(profile);
      if (c.stick != Stick::there) {
        copy_tree(bench.base.profile / "cognition", profile / "cognition");
        copy_tree(bench.base.profile / "archive", profile / "archive");
        copy_tree(bench.base.legacy, profile / "quorin-vesk.vkv");
      }
    } else if (c.on == On::legacy_store) {
      legacy = m / "quorin-vesk.vkv";
      if (c.stick != Stick::there) copy_tree(bench.base.legacy, *legacy);
    } else {
      bundle = m / "bundle.json";
      if (c.stick != Stick::there) fs::copy_file(bench.bundle, bundle);
    }
    if (c.stick != Stick::there) ASSERT_TRUE(stick.pull_out(c.stick == Stick::folder_left));
    const fs::path output = scratch / ("o" + std::to_string(n++));
    std::vector<std::string> argv = {kTool, c.command, "--profile", profile.string()};
    if (std::string_view(c.command) == "export") {
      if (legacy) argv.insert(argv.end(), {"--legacy-store", legacy->string()});
      argv.insert(argv.end(), {"--output", output.string()});
    } else {
      argv.insert(argv.end(), {"--bundle", bundle.string()});
    }
    std::set<std::string> before = profile_entries(disk_profile);
    before.erase(kRunLockFile);
    const test::Ran ran = test::run_program(argv, scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "ÉCHEC — " + test::replace_all(c.said, "{M}", m.string()) + "\n");
    EXPECT_EQ(ran.out, "");
    if (c.stick == Stick::removed) EXPECT_FALSE(fs::exists(fs::symlink_status(m))) << "made where the stick was";
    if (c.stick == Stick::folder_left) EXPECT_TRUE(fs::is_empty(m)) << "made where the stick was";
    EXPECT_FALSE(fs::exists(output));
    std::set<std::string> after = profile_entries(disk_profile);
    after.erase(kRunLockFile);
    EXPECT_EQ(after, before);
    EXPECT_EQ(tree_digest(disk_profile / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(disk_profile / "archive"), bench.live_archive);
  }
}

// A file where a command wants the profile's folder or the 0.2 store's is
// said to be a file, never that the store is missing: refused before
// anything is made, the file as it was.
TEST(EndToEnd, AFileGivenForAProfileOrAStoreIsSaidToBeAFile) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path file = scratch / "profil.txt";
  std::ofstream(file) << "pas un profil\n";
  // A profile whose 0.2 store is a file.
  const fs::path p = bench.fresh_profile();
  std::ofstream(p / "quorin-vesk.vkv") << "pas un magasin\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the command's name; {O} for the output
    std::string said;
  };
  const std::string profile_file = "profil refusé : " + file.string() + " est un fichier, pas un dossier";
  const std::vector<Case> cases = {
      {"apply of a profile that is a file", {"apply", "--profile", file.string(), "--bundle", bench.bundle.string()},
       profile_file},
      {"verify of a profile that is a file", {"verify", "--profile", file.string(), "--bundle", bench.bundle.string()},
       profile_file},
      {"export of a profile that is a file", {"export", "--profile", file.string(), "--output", "{O}"}, profile_file},
      {"export of a 0.2 store given as a file",
       {"export", "--profile", p.string(), "--legacy-store", file.string(), "--output", "{O}"},
       "ancien magasin refusé : " + file.string() + " est un fichier, pas un dossier"},
      {"export of a profile whose 0.2 store is a file", {"export", "--profile", p.string(), "--output", "{O}"},
       "ancien magasin refusé : " + (p / "quorin-vesk.vkv").string() + " est un fichier, pas un dossier"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = scratch / ("o" + std::to_string(n++));
    std::vector<std::string> argv = {kTool};
    for (const std::string& a : c.args) argv.push_back(a == "{O}" ? output.string() : a);
    std::set<std::string> before = profile_entries(p);
    before.erase(kRunLockFile);
    const test::Ran ran = test::run_program(argv, scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "ÉCHEC — " + c.said + "\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(test::slurp(file), "pas un profil\n");
    std::set<std::string> after = profile_entries(p);
    after.erase(kRunLockFile);
    EXPECT_EQ(after, before);
  }
}

// Every output name the file system takes is exported to, also one too
// long to bear the partial folder's suffix: a killed export of it leaves a
// folder of a name the file system takes, distinct from another long
// name's, and the same export again finds it and takes its place. Where the
// suffix fits, the partial folder keeps the name earlier runs gave it.
TEST(EndToEnd, EveryOutputNameTheFileSystemTakes) {
  test::E2eProfile p;
  ASSERT_NO_FATAL_FAILURE(p.build_legacy_store());
  const fs::path scratch = p.dir.path();
  const fs::path outputs = p.dir / "sorties";
  const std::string suffix = ".quorin-legacy-recovery.partiel";
  std::string accents;
  for (int i = 0; i < 127; ++i) accents += "é";
  struct Case {
    std::string name;
    bool plain;  // the partial folder is the name and the suffix
  };
  const Case cases[] = {
      {std::string(224, 'a'), true},
      {std::string(225, 'a'), false},
      {std::string(255, 'a'), false},
      {std::string(254, 'a') + "b", false},
      {accents, false},
  };
  auto argv = [&](std::vector<std::string> head, const std::string& name) {
    for (const std::string& a : {std::string("export"), std::string("--profile"), p.profile.string(),
                                 std::string("--output"), (outputs / name).string()})
      head.push_back(a);
    return head;
  };
  std::set<std::string> left;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::set<std::string> before = fs::exists(outputs) ? profile_entries(outputs) : std::set<std::string>{};
    const test::Ran killed = test::run_program(argv({QLR_INTERRUPT_TOOL_PATH, "KILL", "1"}, c.name), scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(outputs))
      if (!before.contains(e.path().filename().string())) made.push_back(e.path().filename().string());
    ASSERT_EQ(made.size(), 1u);
    const std::string& partial = made[0];
    EXPECT_LE(partial.size(), 255u);
    if (c.plain) {
      EXPECT_EQ(partial, c.name + suffix);
    } else {
      // The name cut where a character starts, a digest, the suffix.
      ASSERT_GT(partial.size(), suffix.size() + 17);
      const std::string cut = partial.substr(0, partial.size() - suffix.size() - 17);
      EXPECT_TRUE(c.name.starts_with(cut));
      EXPECT_EQ(cut.size() % (c.name == accents ? 2 : 1), 0u);
      EXPECT_EQ(partial[cut.size()], '-');
      EXPECT_EQ(partial.substr(cut.size() + 1, 16).find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_TRUE(partial.ends_with(suffix));
    }
    EXPECT_TRUE(left.insert(partial).second) << "two outputs share " << partial;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const test::Ran again = test::run_program(argv({kTool}, c.name), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fs::is_regular_file(outputs / c.name / "export-receipt.json"));
  }
  std::set<std::string> names;
  for (const Case& c : cases) names.insert(c.name);
  std::set<std::string> there;
  for (const auto& e : fs::directory_iterator(outputs)) there.insert(e.path().filename().string());
  EXPECT_EQ(there, names);
}

// An output given with a trailing "." names the folder it ends in: exported
// there when it is new, refused, by that folder's name, when it is there.
TEST(EndToEnd, AnOutputEndingInADotNamesItsFolder) {
  test::E2eProfile p;
  ASSERT_NO_FATAL_FAILURE(p.build_legacy_store());
  const fs::path scratch = p.dir.path();
  for (const char* given : {"/.", "/./", "/./."}) {
    SCOPED_TRACE(given);
    const fs::path folder = p.dir / "sorties" / "K";
    const std::string output = folder.string() + given;
    const std::vector<std::string> argv = {kTool, "export", "--profile", p.profile.string(), "--output", output};
    const test::Ran ran = test::run_program(argv, scratch);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("\"bundle\": \"" + (folder / "legacy-memory.bundle.json").string() + "\""),
              std::string::npos)
        << ran.out;
    EXPECT_TRUE(fs::is_regular_file(folder / "export-receipt.json"));
    std::set<std::string> there;
    for (const auto& e : fs::directory_iterator(p.dir / "sorties")) there.insert(e.path().filename().string());
    EXPECT_EQ(there, std::set<std::string>{"K"});
    const std::string held = tree_digest(folder);
    const test::Ran again = test::run_program(argv, scratch);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "ÉCHEC — la destination existe déjà : " + folder.string() + "\n");
    EXPECT_EQ(tree_digest(folder), held);
    fs::remove_all(p.dir / "sorties");
  }
}

// Runs `argv` in a mount namespace of its own in which each folder of
// `read_only` is a read-only view of itself. Exit code 77: the namespace or
// the mounts could not be made (no right to mount here).
test::Ran run_with_read_only(const std::vector<fs::path>& read_only, const std::vector<std::string>& argv,
                             const fs::path& scratch) {
  const std::string out = (scratch / "stdout").string();
  const std::string err = (scratch / "stderr").string();
  std::vector<std::string> dirs;
  for (const fs::path& d : read_only) dirs.push_back(d.string());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    for (const std::string& d : dirs)
      if (::mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        _exit(77);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) _exit(126);
    ::execv(args[0], args.data());
    _exit(127);
  }
  return test::wait_program(pid, scratch);
}

// Export only reads the 0.2 store: from a read-only profile, or a store on
// read-only media, it works. A store held by a running engine is still seen
// as in use through the read-only view.
TEST(EndToEnd, ExportFromReadOnlyMedia) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path p = bench.fresh_profile();
  copy_tree(bench.base.legacy, p / "quorin-vesk.vkv");
  const fs::path writable = bench.fresh_profile();
  const fs::path media = scratch / "media";
  copy_tree(bench.base.legacy, media / "quorin-vesk.vkv");
  const fs::path store_on_media = media / "quorin-vesk.vkv";

  struct Case {
    const char* name;
    fs::path read_only;
    std::vector<std::string> argv;
  };
  int n = 0;
  auto export_argv = [&](const fs::path& profile, std::optional<fs::path> legacy) {
    std::vector<std::string> argv = {kTool, "export", "--profile", profile.string()};
    if (legacy) argv.insert(argv.end(), {"--legacy-store", legacy->string()});
    argv.insert(argv.end(), {"--output", (scratch / ("o" + std::to_string(n++))).string()});
    return argv;
  };
  // Open to every account's writes, as a stick a driver mounts with its
  // defaults shows: nobody can change anything on a read-only mount.
  const fs::path open_to_all = bench.fresh_profile();
  copy_tree(bench.base.legacy, open_to_all / "quorin-vesk.vkv");
  for (const fs::path& folder : {open_to_all, open_to_all / "cognition", open_to_all / "quorin-vesk.vkv"})
    ::chmod(folder.c_str(), 0777);
  const std::vector<Case> cases = {
      {"profile read-only", p, export_argv(p, std::nullopt)},
      {"0.2 store read-only", media, export_argv(writable, store_on_media)},
      {"profile read-only, its folders showing 0777", open_to_all, export_argv(open_to_all, std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before = profile_entries(c.read_only);
    test::Ran ran = run_with_read_only({c.read_only}, c.argv, scratch);
    if (ran.status == 77) GTEST_SKIP() << "no right to make a read-only mount here";
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    for (const char* count : {"\"workspaces\": 2,", "\"subjects\": 4,", "\"atoms\": 6,", "\"relations\": 3,"})
      EXPECT_NE(ran.out.find(count), std::string::npos) << count << "\n" << ran.out;
    EXPECT_EQ(profile_entries(c.read_only), before);
  }

  for (const fs::path& lock : {p / "cognition" / "LOCK", store_on_media / "LOCK"}) {
    SCOPED_TRACE(lock.string());
    if (!fs::exists(lock)) std::ofstream{lock};
    test::LockingChild engine(lock, test::LockKind::classic);
    const Case& c = lock.parent_path() == store_on_media ? cases[1] : cases[0];
    std::vector<std::string> argv = c.argv;
    argv.back() = (scratch / ("o" + std::to_string(n++))).string();
    test::Ran ran = run_with_read_only({c.read_only}, argv, scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err.rfind("ÉCHEC — le profil est utilisé (" + lock.parent_path().string() + ") : ", 0), 0u)
        << ran.err;
    EXPECT_FALSE(fs::exists(argv.back()));
  }
}

// Verify opens the store read-only: on read-only media, the whole profile
// or its store alone, it checks the installed profile and changes nothing.
TEST(EndToEnd, VerifyOnReadOnlyMedia) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path p = bench.fresh_profile();
  test::Ran applied = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
  ASSERT_EQ(applied.status, 0) << applied.err;
  for (const fs::path& read_only : {p, p / "cognition"}) {
    SCOPED_TRACE(read_only.string());
    const std::set<std::string> before = profile_entries(p);
    const std::string store = tree_digest(p / "cognition");
    test::Ran ran = run_with_read_only({read_only}, bundle_argv("verify", p, bench.bundle), scratch);
    if (ran.status == 77) GTEST_SKIP() << "no right to make a read-only mount here";
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    for (const char* found : {"\"workspaces_found\": 2,", "\"subjects_found\": 4,", "\"missing\": [],",
                              "\"verified\": true"})
      EXPECT_NE(ran.out.find(found), std::string::npos) << found << "\n" << ran.out;
    EXPECT_EQ(profile_entries(p), before);
    EXPECT_EQ(tree_digest(p / "cognition"), store);
  }
  // Nobody can change a read-only mount, whatever its modes show.
  for (const fs::path& folder : {p, p / "cognition", p / "recovery-backups"}) ::chmod(folder.c_str(), 0777);
  test::Ran ran = run_with_read_only({p}, bundle_argv("verify", p, bench.bundle), scratch);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("\"verified\": true"), std::string::npos) << ran.out;
}

// A `cognition` or `archive` that is a mount point showing another folder
// (the profile itself, a folder above it, or one inside it) is refused with
// the mount-point line before anything reads what it shows: through the
// mount, the profile's own files would be judged as a store, called
// damaged, and cleared by a user who puts a backup in its place. Nothing
// is made, in the profile or in the folder the mount shows.
TEST(EndToEnd, AMountPointAtALiveFolderIsRefusedBeforeItsContentIsJudged) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  enum class Shown { profile, above, inside };
  struct Case {
    const char* command;
    const char* at;
    Shown shown;
  };
  const Case cases[] = {
      {"apply", "cognition", Shown::profile}, {"apply", "cognition", Shown::above},
      {"apply", "cognition", Shown::inside},  {"apply", "archive", Shown::profile},
      {"verify", "cognition", Shown::profile}, {"verify", "cognition", Shown::above},
      {"verify", "cognition", Shown::inside},
  };
  const std::string busy = platform::system_error_text(EBUSY);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path top = scratch / ("haut" + std::to_string(i));
    const fs::path p = top / "profil";
    SCOPED_TRACE(std::string(c.command) + ", " + c.at + " showing " +
                 (c.shown == Shown::profile ? "the profile" : c.shown == Shown::above ? "its parent" : "a folder in it"));
    copy_tree(bench.base.profile / "cognition", p / "cognition");
    copy_tree(bench.base.profile / "archive", p / "archive");
    // A copy the user keeps in the profile, store and all.
    copy_tree(bench.base.profile / "cognition", p / "copie" / "cognition");
    std::ofstream(p / "recovery.lock").flush();
    const std::set<std::string> before = profile_entries(top);
    const std::string store = tree_digest(p / "cognition");
    const std::string archive = tree_digest(p / "archive");
    test::Ran ran;
    {
      const fs::path source = c.shown == Shown::profile ? p : c.shown == Shown::above ? top : p / "copie";
      test::BindMount mount(source, p / c.at);
      if (!mount.mounted()) GTEST_SKIP() << "no bind mount can be made here: " << mount.why();
      ran = test::run_program(bundle_argv(c.command, p, bench.bundle), scratch);
    }
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "ÉCHEC — mise en sauvegarde de " +
                           std::string(std::string_view(c.at) == "archive" ? "l'archive" : "la cognition") + " : " +
                           (p / c.at).string() + " est un point de montage (" + busy + ")\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(profile_entries(top), before);
    EXPECT_EQ(tree_digest(p / "cognition"), store);
    EXPECT_EQ(tree_digest(p / "archive"), archive);
  }
}

// Every entry below `dir` with its inode, links not followed: what a
// rename would change.
std::map<std::string, ino_t> entries_and_inodes(const fs::path& dir) {
  std::map<std::string, ino_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[fs::relative(e.path(), dir).string()] = st.st_ino;
  }
  return out;
}

// An apply cut once its cognition is exchanged (or before any move), then
// a mount at a folder its settling moves, or moves folders into or out of:
// a tmpfs, a folder of the profile's own file system, or that very folder
// mounted over itself. The command that meets it refuses with the mount
// before anything moves, in the profile or on the mount; the mount gone, a
// verify settles the installation whole. A live folder mounted over itself
// that settling leaves in place stops nothing.
TEST(EndToEnd, AMountWhereSettlingMovesIsRefusedBeforeAnythingMoves) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  enum class Mount { tmpfs, other_folder, itself };
  struct Case {
    const char* command;
    const char* at;  // P: the profile, S and B: the run's staging and backup folders
    Mount mount;
    std::string said;  // empty: settled at once
    const char* cut = "after exchange cognition";
  };
  const std::string cross = platform::system_error_text(EXDEV);
  const std::string busy = platform::system_error_text(EBUSY);
  const std::string refused = "ÉCHEC — installation interrompue non résolue : ";
  const std::string unmount = " ; rien n'a été déplacé : démontez ce qui est monté sur ce dossier, puis lancez verify";
  const std::string elsewhere = " est sur un autre système de fichiers que le profil P (" + cross + ")";
  const std::vector<Case> cases = {
      {"verify", "P/archive", Mount::tmpfs, refused + "P/archive" + elsewhere + unmount},
      {"verify", "P/archive", Mount::other_folder, refused + "P/archive est un point de montage (" + busy + ")" + unmount},
      {"verify", "P/cognition", Mount::itself, refused + "P/cognition est un point de montage (" + busy + ")" + unmount,
       "intent copied"},
      {"verify", "P/cognition", Mount::itself, ""},
      {"verify", "S/archive", Mount::itself, refused + "S/archive est un point de montage (" + busy + ")" + unmount},
      {"verify", "S", Mount::itself, refused + "S est un point de montage (" + cross + ")" + unmount},
      {"verify", "B", Mount::itself, refused + "B est un point de montage (" + cross + ")" + unmount},
      {"verify", "P/recovery-staging", Mount::tmpfs, refused + "P/recovery-staging" + elsewhere + unmount},
      {"apply", "S/cognition", Mount::itself, refused + "S/cognition est un point de montage (" + busy + ")" + unmount},
      {"apply", "P/recovery-backups", Mount::itself,
       refused + "P/recovery-backups est un point de montage (" + cross + ")" + unmount},
      // Apply looks at its live folders before settling, as it always did.
      {"apply", "P/archive", Mount::tmpfs, "ÉCHEC — mise en sauvegarde de l'archive : P/archive" + elsewhere},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.command) + ", " + c.at +
                 (c.mount == Mount::tmpfs          ? " a tmpfs"
                  : c.mount == Mount::other_folder ? " showing another folder of its file system"
                                                   : " mounted over itself"));
    const fs::path p = bench.fresh_profile();
    SCOPED_TRACE(std::string("cut at ") + c.cut);
    const test::Ran killed = test::run_program({QLR_INSTALL_KILL_TOOL_PATH, std::string("kill:") + c.cut, "apply",
                                                "--profile", p.string(), "--bundle", bench.bundle.string()},
                                               scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    const fs::path backup = backups[0];
    const fs::path staging = p / "recovery-staging" / backup.filename();
    const std::string at_name = c.at;
    const fs::path& top = at_name[0] == 'P' ? p : at_name[0] == 'S' ? staging : backup;
    const fs::path at = at_name.size() == 1 ? top : top / at_name.substr(2);
    const std::string settled =
        "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans B\n";
    auto shown = [&](const std::string& text) {
      return test::replace_all(
          test::replace_all(test::replace_all(text, staging.string(), "S"), backup.string(), "B"), p.string(), "P");
    };
    const std::map<std::string, ino_t> before = entries_and_inodes(p);
    const fs::path other = scratch / ("ailleurs" + std::to_string(i));
    fs::create_directories(other / "dossier");
    std::ofstream(other / "fichier") << "à un autre programme";
    {
      std::optional<TmpfsStick> stick;
      std::optional<test::BindMount> bind;
      if (c.mount == Mount::tmpfs) {
        stick.emplace(at);
        if (!stick->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
      } else {
        bind.emplace(c.mount == Mount::itself ? at : other, at);
        if (!bind->mounted()) GTEST_SKIP() << "no bind mount can be made here: " << bind->why();
      }
      const std::set<std::string> shown_before = profile_entries(at);
      const test::Ran ran = test::run_program(bundle_argv(c.command, p, bench.bundle), scratch);
      if (c.said.empty()) {
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(shown(ran.err), settled);
      } else {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(shown(ran.err), c.said + "\n");
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(profile_entries(at), shown_before) << "something was made or moved on the mount";
      }
      if (stick) ASSERT_TRUE(stick->pull_out(true));
    }
    if (!c.said.empty()) EXPECT_EQ(entries_and_inodes(p), before) << "the refusal moved something";

    const test::Ran then = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_EQ(then.status, 0) << then.err;
    EXPECT_EQ(shown(then.err), c.said.empty() ? std::string() : settled);
    EXPECT_NE(then.out.find("\"verified\": true"), std::string::npos) << then.out;
    EXPECT_FALSE(test::has_install_record(p));
    EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);
    fs::remove_all(p);
  }
}

}  // namespace
}  // namespace qlr::app
