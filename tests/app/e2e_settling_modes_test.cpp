// A cut installation in a profile of a plain account, which runs the
// commands, with modes its owner gave the installation's folders or files
// meanwhile (a backup tool, a `chmod -R` gone wrong). A folder the account
// cannot read or change stops settling before anything moves, with a line
// that names it and its mode; a record copy it cannot read is as a damaged
// one; whatever the stores' modes, the tool's own files stay the owner's to
// read and write. Once the modes are given back, settling goes on the way
// it was going.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/common/profile_files.h"
#include "app/install/last_install.h"
#include "e2e_fixture.h"
#include "e2e_short_bundle.h"
#include "support/previous_build_trace.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace settling_modes_e2e {
namespace {

namespace fs = std::filesystem;
using test::Ran;

constexpr uid_t kOwner = 65534;
constexpr gid_t kOwnerGroup = 65534;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 010000;  // never a mode: shows up as a mismatch
  return st.st_mode & 07777;
}

void give_tree(const fs::path& dir) {
  ::lchown(dir.c_str(), kOwner, kOwnerGroup);
  for (const auto& e : fs::recursive_directory_iterator(dir)) ::lchown(e.path().c_str(), kOwner, kOwnerGroup);
}

// Runs `argv` as the profile's owner, with no other group.
Ran run_as_owner(const std::vector<std::string>& argv, const fs::path& scratch) {
  return test::run_prepared(argv, scratch, [&] {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kOwnerGroup) == 0 && ::setuid(kOwner) == 0;
  });
}

// Whether another account can reach `path`: every folder above it lets
// others through.
bool reachable_by_others(const fs::path& path) {
  for (fs::path at = fs::absolute(path).parent_path(); at.has_relative_path(); at = at.parent_path())
    if ((mode_of(at) & 01) == 0) return false;
  return true;
}

// Every entry below `dir` with its inode (the test runs as root, which
// reads whatever the modes), to tell that a refusal moved nothing.
std::map<std::string, std::uint64_t> entries_below(const fs::path& dir) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[fs::relative(e.path(), dir).string()] = st.st_ino;
  }
  return out;
}

// The paths of `before` and `after` that are not the same entry in both.
std::vector<std::string> changed(const std::map<std::string, std::uint64_t>& before,
                                 const std::map<std::string, std::uint64_t>& after) {
  std::vector<std::string> out;
  for (const auto& [path, inode] : before)
    if (auto now = after.find(path); now == after.end() || now->second != inode) out.push_back(path);
  for (const auto& [path, inode] : after)
    if (!before.count(path)) out.push_back(path);
  return out;
}

// The records below `dir` that their owner cannot both read and write.
std::vector<std::string> locked_records(const fs::path& dir, const std::vector<fs::path>& left_alone) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() == kInstallIntentFile &&
        std::find(left_alone.begin(), left_alone.end(), e.path()) == left_alone.end() &&
        (mode_of(e.path()) & 0600) != 0600)
      out.push_back(e.path().string());
  return out;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

struct Bench : test::ExportedProfile {
  fs::path scratch() const { return base.dir.path(); }
  std::vector<std::string> argv(const fs::path& p, const char* command, const std::string& killed_at = {}) const {
    std::vector<std::string> a = {QLR_TOOL_PATH, command, "--profile", p.string(), "--bundle", bundle.string()};
    if (!killed_at.empty()) {
      a[0] = QLR_INSTALL_KILL_TOOL_PATH;
      a.insert(a.begin() + 1, "kill:" + killed_at);
    }
    return a;
  }
};

// The bench built and given to the profile's owner, its scratch folder open
// to that account; the test skipped where that account cannot reach it.
void build_for_owner(Bench& bench) {
  ASSERT_NO_FATAL_FAILURE(bench.build());
  ::chmod(bench.scratch().c_str(), 0755);
  if (!reachable_by_others(bench.scratch())) GTEST_SKIP() << "the scratch folder is out of another account's reach";
  give_tree(bench.base.output);
}

constexpr const char* kGiveBack =
    " ; rien n'a été déplacé : rendez à ce dossier les droits de lecture, d'écriture et de parcours de votre compte, "
    "puis lancez verify";
constexpr const char* kFileBack =
    " ; rien n'a été déplacé : rendez à ce fichier les droits de lecture et d'écriture de votre compte, puis lancez "
    "verify";
constexpr const char* kFinished = "installation interrompue terminée : le profil restauré est en place ; le profil "
                                  "précédent est dans B";

// `path` with the name of the MANIFEST its cognition's CURRENT names in
// place of "<MANIFEST>".
fs::path with_manifest(const fs::path& path) {
  if (path.filename() != "<MANIFEST>") return path;
  std::string named = test::slurp(path.parent_path() / "CURRENT");
  return path.parent_path() / named.substr(0, named.find('\n'));
}

// The MANIFEST names of a line as "<MANIFEST>".
std::string manifests_named(const std::string& text) {
  return std::regex_replace(text, std::regex("MANIFEST-[0-9]+"), "<MANIFEST>");
}

// An apply whose notes go to the archive, cut at `cut`, its settling by a
// verify cut too where `settling_cut` says; then `modes` given (paths
// with P for the profile, S and B for the run's staging and backup
// folders). The next verify ends with `status` and the first line `said`;
// refusing, it moves nothing. Every record it leaves but those the case
// made unreadable is its owner's to read and write. The modes given back,
// a verify settles as `then` says ("" once nothing is left to settle) and
// the profile is verified whole.
TEST(EndToEnd, ModesTheAccountCannotUseStopSettlingBeforeAnyMoveAndAreSaidAsModes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the commands as a plain account";
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(build_for_owner(bench));
  if (IsSkipped()) return;

  struct Case {
    const char* name;
    const char* cut;
    const char* settling_cut;  // none: the settling is not cut
    std::vector<std::pair<std::string, unsigned>> modes;
    int status;
    std::string said;
    std::string then;
    // The staging folder moved out of the profile, a link to it left at
    // its name.
    bool linked_staging = false;
    // The restored cognition copied by hand over the live one, the one in
    // the staging folder given a file of another program: no longer a
    // second copy, it is set aside once the profile is installed.
    bool restored_copied_live = false;
    // The command that meets the modes; the next one is a verify.
    const char* command = "verify";
    // A bundle that leaves the archive's bytes as they were: the live
    // archive then serves the restored profile, and settling forward moves
    // nothing in the profile folder itself.
    bool short_bundle = false;
  };
  const std::string refused = "ÉCHEC — installation interrompue non résolue : ";
  const std::vector<Case> cases = {
      {"the live archive unreadable once both folders are exchanged", "after exchange archive", nullptr,
       {{"P/archive", 0}}, 1, refused + "P/archive est illisible (droits 0000 : Permission denied)" + kGiveBack,
       kFinished},
      {"the live archive unreadable before any move", "intent copied", nullptr, {{"P/archive", 0}}, 1,
       refused + "P/archive est illisible (droits 0000 : Permission denied)" + kGiveBack, kFinished},
      {"the live cognition unreadable, which the store's lock meets first", "after exchange archive", nullptr,
       {{"P/cognition", 0}}, 1, refused + "P/cognition est illisible (droits 0000 : Permission denied)" + kGiveBack,
       kFinished},
      {"the previous cognition unreadable in the staging folder", "after exchange cognition", nullptr,
       {{"S/cognition", 0}}, 1, refused + "S/cognition est illisible (droits 0000 : Permission denied)" + kGiveBack,
       kFinished},
      {"the staging folder unreadable", "after exchange archive", nullptr, {{"S", 0}}, 1,
       refused + "S est illisible (droits 0000 : Permission denied)" + kGiveBack, kFinished},
      // Settling writes the profile's trace in the profile folder itself:
      // the installation's start, where the trace does not tell it yet, and
      // its end.
      {"the profile folder read-only once the cognition is exchanged, the archive alike in both profiles",
       "after exchange cognition", nullptr, {{"P", 0500}}, 1,
       refused + "P ne peut être changé (droits 0500 : Permission denied)" + kGiveBack, kFinished, false, false,
       "verify", true},
      {"the same met by an apply", "after exchange cognition", nullptr, {{"P", 0500}}, 1,
       refused + "P ne peut être changé (droits 0500 : Permission denied)" + kGiveBack, kFinished, false, false,
       "apply", true},
      {"the profile folder read-only before any move, the archive alike in both profiles", "intent copied", nullptr,
       {{"P", 0500}}, 1, refused + "P ne peut être changé (droits 0500 : Permission denied)" + kGiveBack, kFinished,
       false, false, "verify", true},
      {"recovery-staging unreadable", "after exchange archive", nullptr, {{"P/recovery-staging", 0}}, 1,
       refused + "P/recovery-staging est illisible (droits 0000 : Permission denied)" + kGiveBack, kFinished},
      {"the backup folder read-only", "after exchange archive", nullptr, {{"B", 0555}}, 1,
       refused + "B ne peut être changé (droits 0555 : Permission denied)" + kGiveBack, kFinished},
      {"the staging folder read-only", "after exchange cognition", nullptr, {{"S", 0555}}, 1,
       refused + "S ne peut être changé (droits 0555 : Permission denied)" + kGiveBack, kFinished},
      {"the settling cut after its first move, then the backup folder read-only", "after exchange archive",
       "after rename cognition staging -> saved", {{"B", 0555}}, 1,
       refused + "B ne peut être changé (droits 0555 : Permission denied)" + kGiveBack, kFinished},
      {"the backup folder's record unreadable", "after exchange archive", nullptr,
       {{"B/install-intent.json", 0}}, 0,
       std::string(kFinished) + " ; l'enregistrement B/install-intent.json était illisible (droits 0000 : "
                                "Permission denied) ; il a été refait d'après sa copie S/install-intent.json ; le fichier "
                                "trouvé à sa place est mis de côté dans B/appeared-install-intent.json",
       ""},
      {"the staging folder's copy unreadable", "after exchange cognition", nullptr, {{"S/install-intent.json", 0}}, 0,
       std::string(kFinished) + " ; la copie de l'enregistrement S/install-intent.json était illisible (droits "
                                "0000 : Permission denied) ; elle a été refaite d'après B/install-intent.json ; le fichier "
                                "trouvé à sa place est mis de côté dans B/appeared-install-intent.json",
       ""},
      {"recovery-staging read-only, with a link to set aside at the staging folder's name", "after exchange archive",
       nullptr,
       {{"P/recovery-staging", 0555}}, 1,
       refused + "P/recovery-staging ne peut être changé (droits 0555 : Permission denied)" + kGiveBack +
           " ; le lien symbolique trouvé à la place du dossier de travail S y est resté",
       "installation interrompue terminée : le profil restauré est en place ; le profil précédent est introuvable "
       "là où l'outil l'avait laissé, dans S (déplacé ou supprimé hors de l'outil) ; le lien symbolique trouvé à la "
       "place du dossier de travail S est mis de côté dans B/appeared-staging",
       true},
      {"both copies unreadable", "after exchange archive", nullptr,
       {{"B/install-intent.json", 0}, {"S/install-intent.json", 0}}, 1,
       refused + "l'enregistrement B/install-intent.json est illisible (droits 0000 : Permission denied) et sa "
                 "copie S/install-intent.json est illisible (droits 0000 : Permission denied) ; B ne contient aucun "
                 "dossier ; S contient : archive, cognition ; rien n'a été déplacé : rendez à B/install-intent.json "
                 "et à S/install-intent.json les droits de lecture et d'écriture de votre compte, puis lancez verify",
       kFinished},
      // A store's state files a mode keeps from being read: the state that
      // tells the store from another of its tree is said as a mode, never
      // as another cognition.
      {"the live restored cognition's CURRENT unreadable", "after exchange cognition", nullptr,
       {{"P/cognition/CURRENT", 0}}, 1,
       refused + "P/cognition/CURRENT est illisible (droits 0000 : Permission denied)" + kFileBack, kFinished},
      {"the MANIFEST the live restored cognition's CURRENT names unreadable", "after exchange cognition", nullptr,
       {{"P/cognition/<MANIFEST>", 0}}, 1,
       refused + "P/cognition/<MANIFEST> est illisible (droits 0000 : Permission denied)" + kFileBack, kFinished},
      {"the previous cognition's CURRENT unreadable in the staging folder", "after exchange cognition", nullptr,
       {{"S/cognition/CURRENT", 0}}, 1,
       refused + "S/cognition/CURRENT est illisible (droits 0000 : Permission denied)" + kFileBack, kFinished},
      {"the previous cognition's MANIFEST unreadable in the backup folder", "after rename cognition staging -> saved",
       nullptr,
       {{"B/cognition/<MANIFEST>", 0}}, 1,
       refused + "B/cognition/<MANIFEST> est illisible (droits 0000 : Permission denied)" + kFileBack, kFinished},
      {"the restored cognition's CURRENT unreadable before any move", "intent copied", nullptr,
       {{"S/cognition/CURRENT", 0}}, 1,
       refused + "S/cognition/CURRENT est illisible (droits 0000 : Permission denied)" + kFileBack, kFinished},
      {"a read-only folder left in the staging place, to be set aside", "backup folder in place", nullptr,
       {{"S/cognition", 0500}}, 1, refused + "S/cognition ne peut être changé (droits 0500 : Permission denied)" + kGiveBack,
       "installation interrompue terminée : le profil restauré est en place ; la cognition précédente est "
       "introuvable là où l'outil l'avait laissée, dans P/cognition ou B/cognition (déplacée ou supprimée hors de "
       "l'outil) ; l'archive précédente est dans B/archive ; le dossier trouvé à la place de la cognition restaurée, "
       "qui contient une copie de la cognition restaurée (avec en plus CURRENT~), est mis de côté dans "
       "B/appeared-cognition",
       false, true},
  };
  const fs::path short_bundle = bench.base.output / "short.bundle.json";
  ASSERT_NO_FATAL_FAILURE(test::write_short_bundle(bench.bundle, short_bundle));
  give_tree(bench.base.output);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    give_tree(p);
    auto argv = [&](const char* command, const std::string& killed_at = {}) {
      std::vector<std::string> a = bench.argv(p, command, killed_at);
      if (c.short_bundle) a.back() = short_bundle.string();
      return a;
    };
    const Ran killed = run_as_owner(argv("apply", c.cut), bench.scratch());
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    const fs::path backup = backups[0];
    const fs::path staging = p / "recovery-staging" / backup.filename();
    if (c.settling_cut) {
      const Ran cut = run_as_owner(argv("verify", c.settling_cut), bench.scratch());
      ASSERT_EQ(cut.status, -SIGKILL) << cut.err;
    }
    auto at = [&](const std::string& path) {
      const fs::path& top = path[0] == 'P' ? p : path[0] == 'S' ? staging : backup;
      return path.size() == 1 ? top : with_manifest(top / path.substr(2));
    };
    auto shown = [&](const std::string& text) {
      return manifests_named(test::replace_all(
          test::replace_all(test::replace_all(text, staging.string(), "S"), backup.string(), "B"), p.string(), "P"));
    };
    if (c.linked_staging) {
      const fs::path away = bench.scratch() / ("ailleurs-" + backup.filename().string());
      fs::rename(staging, away);
      fs::create_directory_symlink(away, staging);
    }
    if (c.restored_copied_live) {
      // Made while the previous cognition is still there: never on its
      // inode, which would tell it for that one.
      fs::copy(staging / "cognition", p / "cognition-copie", fs::copy_options::recursive);
      fs::remove_all(p / "cognition");
      fs::rename(p / "cognition-copie", p / "cognition");
      fs::copy_file(staging / "cognition" / "CURRENT", staging / "cognition" / "CURRENT~");
      give_tree(p);
    }
    std::vector<std::pair<fs::path, unsigned>> given_back;
    std::vector<fs::path> made_unreadable;
    for (const auto& [path, mode] : c.modes) {
      given_back.emplace_back(at(path), mode_of(at(path)));
      made_unreadable.push_back(at(path));
    }
    const std::map<std::string, std::uint64_t> before = entries_below(p);
    for (const auto& [path, mode] : c.modes) ASSERT_EQ(::chmod(at(path).c_str(), mode), 0) << path;

    const Ran v = run_as_owner(argv(c.command), bench.scratch());
    EXPECT_EQ(v.status, c.status) << v.err;
    EXPECT_EQ(shown(first_line(v.err)), c.said);
    if (c.status != 0) {
      EXPECT_EQ(changed(before, entries_below(p)), std::vector<std::string>{}) << "the refusal moved something";
      EXPECT_EQ(v.out, "");
    }
    EXPECT_EQ(locked_records(p, made_unreadable), std::vector<std::string>{});

    for (const auto& [path, mode] : given_back) ::chmod(path.c_str(), mode);
    const Ran then = run_as_owner(argv("verify"), bench.scratch());
    EXPECT_EQ(then.status, 0) << then.err;
    EXPECT_EQ(shown(first_line(then.err)), c.then);
    EXPECT_NE(then.out.find("\"verified\": true"), std::string::npos) << then.out;
    EXPECT_FALSE(test::has_install_record(p));
    fs::remove_all(p);
  }
}

// The backup folder made read-only while a forward settling is under way,
// once its folders were judged: the move it refuses does not turn the
// installation round, the line names the folder and its mode, and the
// record keeps its way; the rights given back, the next verify completes
// the installation.
TEST(EndToEnd, RightsTakenDuringSettlingLeaveItsWayAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the commands as a plain account";
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(build_for_owner(bench));
  if (IsSkipped()) return;
  const fs::path p = bench.fresh_profile();
  give_tree(p);
  const Ran killed = run_as_owner(bench.argv(p, "apply", "after exchange archive"), bench.scratch());
  ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
  const std::vector<fs::path> backups = test::backup_folders(p);
  ASSERT_EQ(backups.size(), 1u);
  const fs::path backup = backups[0];
  const fs::path staging = p / "recovery-staging" / backup.filename();

  std::vector<std::string> argv = bench.argv(p, "verify");
  argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
  argv.insert(argv.begin() + 1, "stop:before rename cognition staging -> saved");
  const pid_t settling = test::start_prepared(argv, bench.scratch(), [] {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kOwnerGroup) == 0 && ::setuid(kOwner) == 0;
  });
  ASSERT_GT(settling, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(settling, &status, WUNTRACED), settling);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(::chmod(backup.c_str(), 0555), 0);
  ::kill(settling, SIGCONT);
  const Ran v = test::wait_program(settling, bench.scratch());
  EXPECT_EQ(v.status, 1) << v.err;
  EXPECT_TRUE(first_line(v.err).ends_with(" : before rename cognition staging -> saved")) << v.err;
  const std::string line = v.err.substr(v.err.find('\n') + 1);
  EXPECT_EQ(test::replace_all(test::replace_all(test::replace_all(first_line(line), staging.string(), "S"),
                                                backup.string(), "B"),
                              p.string(), "P"),
            "ÉCHEC — installation interrompue non résolue (mise en sauvegarde de la cognition : Permission denied) : "
            "le profil restauré est en place ; la cognition précédente est dans S/cognition ; l'archive précédente "
            "est dans S/archive ; B ne peut être changé (droits 0555 : Permission denied) : rendez à ce dossier "
            "les droits de lecture, d'écriture et de parcours de votre compte, puis lancez verify");
  auto record = read_install_intent(backup);
  ASSERT_TRUE(record && *record) << (record ? "no record" : record.error());
  EXPECT_FALSE((*record)->undo) << "the installation was turned round";

  ASSERT_EQ(::chmod(backup.c_str(), 0755), 0);
  const Ran then = run_as_owner(bench.argv(p, "verify"), bench.scratch());
  EXPECT_EQ(then.status, 0) << then.err;
  EXPECT_EQ(test::replace_all(first_line(then.err), backup.string(), "B"), kFinished);
  EXPECT_NE(then.out.find("\"verified\": true"), std::string::npos) << then.out;
}

// An installation the trace tells begun, one of its run folders taken out
// of the profile (a link or a sync client's file left at its name, or
// nothing), the other holding its record where a mode keeps the account
// from looking: the record is not taken for gone, which would call the
// installation unfinished without its folders, let it be abandoned, or,
// with a whole profile live, note it ended so that its record would settle
// nothing; the mode is named, nothing moved nor written. Given back,
// verify settles.
TEST(EndToEnd, AModeHidingABegunInstallationsRecordIsSaidAsAMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the commands as a plain account";
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(build_for_owner(bench));
  if (IsSkipped()) return;
  enum class Left { link, file, nothing };
  struct Case {
    const char* name;
    bool backup_out;  // else the staging folder is taken out
    Left left;        // what stands at its name
    const char* hidden;
    bool abandon = false;  // the command gives --abandon-install
    std::string said;
    // Where the apply is cut: after its archive's exchange the restored
    // profile is live whole; after its cognition's, half of each is.
    const char* cut = "after exchange archive";
  };
  const std::string refused = "ÉCHEC — installation interrompue non résolue : ";
  const std::string abandon_refused = "ÉCHEC — --abandon-install <stamp> refusé : ";
  const std::vector<Case> cases = {
      {"the staging folder unreadable, a link at the backup folder's name", true, Left::link, "S", false,
       refused + "S est illisible (droits 0000 : Permission denied)" + kGiveBack},
      {"recovery-staging unreadable, a file at the backup folder's name", true, Left::file, "P/recovery-staging", false,
       refused + "P/recovery-staging est illisible (droits 0000 : Permission denied)" + kGiveBack},
      {"the backup folder unreadable, the staging folder gone", false, Left::nothing, "B", false,
       refused + "B est illisible (droits 0000 : Permission denied)" + kGiveBack},
      {"the backup folder unreadable, the staging folder gone, abandoned", false, Left::nothing, "B", true,
       abandon_refused + "B est illisible (droits 0000 : Permission denied) : l'enregistrement de l'installation de B "
                         "y est peut-être ; rendez à ce dossier les droits de lecture et de parcours de votre compte, "
                         "puis lancez verify ; rien n'a été écrit"},
      {"the staging folder unreadable, abandoned", true, Left::link, "S", true,
       abandon_refused + "S est illisible (droits 0000 : Permission denied) : l'enregistrement de l'installation de B "
                         "y est peut-être ; rendez à ce dossier les droits de lecture et de parcours de votre compte, "
                         "puis lancez verify ; rien n'a été écrit"},
      {"the staging folder unreadable, a link at the backup folder's name, half of each profile live", true,
       Left::link, "S", false, refused + "S est illisible (droits 0000 : Permission denied)" + kGiveBack,
       "after exchange cognition"},
      {"recovery-staging unreadable, a file at the backup folder's name, half of each profile live", true, Left::file,
       "P/recovery-staging", false,
       refused + "P/recovery-staging est illisible (droits 0000 : Permission denied)" + kGiveBack,
       "after exchange cognition"},
      {"recovery-staging unreadable, half of each profile live, abandoned", true, Left::file, "P/recovery-staging", true,
       abandon_refused + "P/recovery-staging est illisible (droits 0000 : Permission denied) : l'enregistrement de "
                         "l'installation de B y est peut-être ; rendez à ce dossier les droits de lecture et de "
                         "parcours de votre compte, puis lancez verify ; rien n'a été écrit",
       "after exchange cognition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    give_tree(p);
    const Ran killed = run_as_owner(bench.argv(p, "apply", c.cut), bench.scratch());
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    const fs::path backup = backups[0];
    const std::string stamp = backup.filename().string();
    const fs::path staging = p / "recovery-staging" / stamp;
    const fs::path out = c.backup_out ? backup : staging;
    fs::rename(out, bench.scratch() / ("corbeille-" + stamp));
    if (c.left == Left::link) fs::create_directory_symlink(bench.scratch() / ("corbeille-" + stamp), out);
    if (c.left == Left::file) std::ofstream(out) << "placeholder";
    if (c.left != Left::nothing) ::lchown(out.c_str(), kOwner, kOwnerGroup);
    const fs::path hidden = c.hidden[0] == 'S' ? staging : c.hidden[0] == 'B' ? backup : p / fs::path(c.hidden).filename();
    const std::string trace = test::slurp(p / kLastInstallFile);
    const std::map<std::string, std::uint64_t> before = entries_below(p);
    const unsigned mode = mode_of(hidden);
    ASSERT_EQ(::chmod(hidden.c_str(), 0), 0);
    std::vector<std::string> argv = bench.argv(p, "verify");
    if (c.abandon) argv.insert(argv.end(), {"--abandon-install", stamp});
    const Ran v = run_as_owner(argv, bench.scratch());
    ::chmod(hidden.c_str(), mode);
    EXPECT_EQ(v.status, 1) << v.err;
    EXPECT_EQ(test::replace_all(test::replace_all(test::replace_all(test::replace_all(first_line(v.err), staging.string(), "S"),
                                                                    backup.string(), "B"),
                                                  p.string(), "P"),
                                stamp, "<stamp>"),
              c.said);
    EXPECT_EQ(v.out, "");
    EXPECT_EQ(changed(before, entries_below(p)), std::vector<std::string>{}) << "the refusal moved something";
    EXPECT_EQ(test::slurp(p / kLastInstallFile), trace) << "the refusal wrote the trace";

    const Ran then = run_as_owner(bench.argv(p, "verify"), bench.scratch());
    EXPECT_EQ(then.status, 0) << then.err;
    EXPECT_TRUE(first_line(then.err).starts_with("installation interrompue terminée : le profil restauré est en place"))
        << then.err;
    EXPECT_NE(then.out.find("\"verified\": true"), std::string::npos) << then.out;
    // A link set aside still points to the folder taken out, record and all.
    for (const fs::path& run : {backup, staging})
      EXPECT_FALSE(fs::symlink_status(run).type() == fs::file_type::directory && fs::exists(run / kInstallIntentFile))
          << run;
    fs::remove_all(p);
    fs::remove_all(bench.scratch() / ("corbeille-" + stamp));
  }
}

// An apply cut after its cognition exchange, its run folders out of the
// profile while a second apply completed, then back: a state file of the
// cognition that second apply kept in its backup folder, or of the one it
// left live, that a mode keeps from being read is said with its mode,
// nothing moved, never taken for another store; the mode given back, the
// pending installation is judged beside that apply as before.
TEST(EndToEnd, AStoreFileAModeKeepsFromBeingReadBesideACompletedApplyIsSaidWithItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the commands as a plain account";
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(build_for_owner(bench));
  if (IsSkipped()) return;
  // B1 for the cut one's backup folder, B2 for the completed one's.
  for (const char* file : {"B2/cognition/CURRENT", "B2/cognition/<MANIFEST>", "P/cognition/CURRENT"}) {
    SCOPED_TRACE(file);
    const fs::path p = bench.fresh_profile();
    give_tree(p);
    const Ran killed = run_as_owner(bench.argv(p, "apply", "after exchange cognition"), bench.scratch());
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    // A later apply runs over it only where no trace tells it began.
    test::as_previous_build_trace(p);
    const fs::path first = test::backup_folders(p).at(0);
    const fs::path away = bench.scratch() / ("hors-" + first.filename().string());
    fs::create_directories(away);
    for (const char* area : {"recovery-backups", "recovery-staging"}) {
      fs::create_directories(away / area);
      fs::rename(p / area / first.filename(), away / area / first.filename());
    }
    const Ran applied = run_as_owner(bench.argv(p, "apply"), bench.scratch());
    ASSERT_EQ(applied.status, 0) << applied.err;
    const fs::path second = test::backup_folders(p).at(0);
    for (const char* area : {"recovery-backups", "recovery-staging"})
      fs::rename(away / area / first.filename(), p / area / first.filename());
    const std::string named(file);
    const fs::path at = with_manifest((named[0] == 'P' ? p : second) / named.substr(named.find('/') + 1));
    auto shown = [&](const std::string& text) {
      return manifests_named(test::replace_all(
          test::replace_all(test::replace_all(text, first.string(), "B1"), second.string(), "B2"), p.string(), "P"));
    };
    const unsigned was = mode_of(at);
    const std::map<std::string, std::uint64_t> before = entries_below(p);
    ASSERT_EQ(::chmod(at.c_str(), 0), 0);

    const Ran v = run_as_owner(bench.argv(p, "verify"), bench.scratch());
    EXPECT_EQ(v.status, 1) << v.err;
    EXPECT_EQ(shown(first_line(v.err)), "ÉCHEC — installation interrompue non résolue : " + named +
                                            " est illisible (droits 0000 : Permission denied)" + kFileBack);
    EXPECT_EQ(changed(before, entries_below(p)), std::vector<std::string>{}) << "the refusal moved something";

    ASSERT_EQ(::chmod(at.c_str(), was), 0);
    const Ran then = run_as_owner(bench.argv(p, "verify"), bench.scratch());
    EXPECT_EQ(then.status, 1) << then.err;
    EXPECT_TRUE(shown(then.err).starts_with("ÉCHEC — installation interrompue non résolue : l'apply de B2, terminé, a "
                                            "été lancé sur le profil que laissait l'installation interrompue de B1"))
        << then.err;
    fs::remove_all(p);
  }
}

// Where only the bytes of a tree's files tell two of its folders apart (a
// copy of the profile renumbers the inodes, a hand copied the previous
// cognition back in place), a file of one that a mode keeps from being read
// is said as that mode, never as folders nothing tells apart.
TEST(EndToEnd, AStoreFileAModeKeepsFromBeingComparedIsSaidWithItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the commands as a plain account";
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(build_for_owner(bench));
  if (IsSkipped()) return;
  // A profile with no archive yet: only the cognition moves.
  const fs::path cut = bench.fresh_profile();
  fs::remove_all(cut / "archive");
  give_tree(cut);
  const Ran killed =
      run_as_owner(bench.argv(cut, "apply", "after rename cognition staging -> saved"), bench.scratch());
  ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
  const fs::path p = bench.scratch() / "copie-du-profil";
  ASSERT_EQ(test::run_program({"/usr/bin/cp", "-a", cut.string(), p.string()}, bench.scratch()).status, 0);
  const fs::path previous = test::backup_folders(p).at(0) / "cognition";
  fs::remove_all(p / "cognition");
  ASSERT_EQ(test::run_program({"/usr/bin/cp", "-a", previous.string(), (p / "cognition").string()},
                              bench.scratch())
                .status,
            0);
  fs::path file;
  for (const auto& e : fs::directory_iterator(previous))
    if (e.path().extension() == ".sst") file = e.path();
  ASSERT_FALSE(file.empty());
  const unsigned was = mode_of(file);
  const std::map<std::string, std::uint64_t> before = entries_below(p);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);

  const Ran v = run_as_owner(bench.argv(p, "verify"), bench.scratch());
  EXPECT_EQ(v.status, 1) << v.err;
  EXPECT_EQ(first_line(v.err), "ÉCHEC — installation interrompue non résolue : " + file.string() +
                                   " est illisible (droits 0000 : Permission denied)" + kFileBack);
  EXPECT_EQ(changed(before, entries_below(p)), std::vector<std::string>{}) << "the refusal moved something";

  // Its mode given back, the two copies alike: one serves.
  ASSERT_EQ(::chmod(file.c_str(), was), 0);
  const Ran then = run_as_owner(bench.argv(p, "verify"), bench.scratch());
  EXPECT_TRUE(then.err.starts_with("installation interrompue annulée : le profil précédent est de nouveau en place"))
      << then.err;
  EXPECT_FALSE(test::has_install_record(p));
}

// A first command on a profile whose archive its owner made unreadable
// fails, but what it made (its lock file) stays its owner's to read and
// write: once the archive has its mode back, apply and verify run.
TEST(EndToEnd, AStoreMadeUnreadableLeavesTheToolsOwnFilesUsable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the commands as a plain account";
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(build_for_owner(bench));
  if (IsSkipped()) return;
  for (const char* command : {"apply", "verify"}) {
    SCOPED_TRACE(command);
    const fs::path p = bench.fresh_profile();
    give_tree(p);
    ASSERT_EQ(::chmod((p / "archive").c_str(), 0), 0);
    const Ran refused = run_as_owner(bench.argv(p, command), bench.scratch());
    EXPECT_EQ(refused.status, 1) << refused.err;
    for (const auto& e : fs::recursive_directory_iterator(p)) {
      if (e.path() == p / "archive" || e.path().parent_path() == p / "archive") continue;
      const unsigned owner = e.is_directory() ? 0700 : 0600;
      EXPECT_EQ(mode_of(e.path()) & owner, owner) << e.path();
    }
    ASSERT_EQ(::chmod((p / "archive").c_str(), 0755), 0);
    const Ran applied = run_as_owner(bench.argv(p, "apply"), bench.scratch());
    EXPECT_EQ(applied.status, 0) << applied.err;
    const Ran verified = run_as_owner(bench.argv(p, "verify"), bench.scratch());
    EXPECT_EQ(verified.status, 0) << verified.err;
    fs::remove_all(p);
  }
}

// A mode met before there is anything to settle, on the profile's run lock
// or a store's lock, as its owner or a `chmod` gone wrong left it: each
// command says the entry and its mode, as settling does, and what to give
// back, and moves nothing; the rights given back, apply goes through.
TEST(EndToEnd, AModeOnALockIsSaidAsAMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the commands as a plain account";
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(build_for_owner(bench));
  if (IsSkipped()) return;
  const std::string folder_back =
      " ; rendez à ce dossier les droits de lecture, d'écriture et de parcours de votre compte, puis relancez";
  const std::string file_back = " ; rendez à ce fichier les droits de lecture et d'écriture de votre compte, puis relancez";
  struct Case {
    const char* name;
    std::pair<std::string, unsigned> mode;  // P for the profile
    std::string said;
  };
  const std::vector<Case> cases = {
      {"the run lock unreadable", {"P/recovery.lock", 0},
       "ÉCHEC — vérification de P/recovery.lock : P/recovery.lock est illisible (droits 0000 : Permission denied)" +
           file_back},
      {"the profile read-only, without its run lock yet", {"P", 0555},
       "ÉCHEC — vérification de P/recovery.lock : P ne peut être changé (droits 0555 : Permission denied)" +
           folder_back},
      {"the live cognition unreadable", {"P/cognition", 0},
       "ÉCHEC — vérification de P/cognition/LOCK : P/cognition est illisible (droits 0000 : Permission denied)" +
           folder_back},
      {"the store's lock unreadable", {"P/cognition/LOCK", 0},
       "ÉCHEC — vérification de P/cognition/LOCK : P/cognition/LOCK est illisible (droits 0000 : Permission "
       "denied)" + file_back},
      {"the install trace unreadable", {"P/recovery-last-install.json", 0},
       "ÉCHEC — lecture de P/recovery-last-install.json : P/recovery-last-install.json est illisible (droits 0000 : "
       "Permission denied)" + file_back},
      {"the store's lock read-only", {"P/cognition/LOCK", 0444},
       "ÉCHEC — vérification de P/cognition/LOCK : P/cognition/LOCK ne peut être changé (droits 0444 : Permission "
       "denied)" + file_back},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    if (c.mode.first == "P/recovery.lock") std::ofstream(p / kRunLockFile).flush();
    if (c.mode.first == "P/recovery-last-install.json")
      std::ofstream(p / "recovery-last-install.json", std::ios::binary)
          << "{\n  \"format\": \"quorin.legacy-recovery-last-install/v1\",\n  \"stamp\": \"20260101T101010.100Z\"\n}";
    give_tree(p);
    const fs::path at = c.mode.first == "P" ? p : p / c.mode.first.substr(2);
    const unsigned was = mode_of(at);
    const std::map<std::string, std::uint64_t> before = entries_below(p);
    ASSERT_EQ(::chmod(at.c_str(), c.mode.second), 0);
    for (const char* command : {"verify", "apply"}) {
      SCOPED_TRACE(command);
      const Ran refused = run_as_owner(bench.argv(p, command), bench.scratch());
      EXPECT_EQ(refused.status, 1) << refused.err;
      EXPECT_EQ(test::replace_all(first_line(refused.err), p.string(), "P"), c.said);
      EXPECT_EQ(refused.out, "");
      std::vector<std::string> made = changed(before, entries_below(p));
      std::erase(made, std::string(kRunLockFile));
      EXPECT_EQ(made, std::vector<std::string>{}) << "the refusal moved something";
    }
    ASSERT_EQ(::chmod(at.c_str(), was), 0);
    const Ran applied = run_as_owner(bench.argv(p, "apply"), bench.scratch());
    EXPECT_EQ(applied.status, 0) << applied.err;
    fs::remove_all(p);
  }
}

}  // namespace
}  // namespace settling_modes_e2e
}  // namespace qlr::app
