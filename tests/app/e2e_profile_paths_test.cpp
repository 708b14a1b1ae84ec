// The real tool on profiles as users leave them: a relative profile path
// given from inside the profile's own folders, links and other entries
// planted where the tool keeps its lock and its run folders, and an export
// aimed into the live stores.
#include <sys/stat.h>

#include <functional>
#include <set>

#include "e2e_fixture.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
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

}  // namespace
}  // namespace qlr::app
