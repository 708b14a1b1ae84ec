// Who may read what the real tool leaves in a profile: a private profile
// stays private under the usual umask, and a run as root leaves nothing
// the profile's owner cannot use.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>

#include "e2e_fixture.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::Ran;

constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 010000;  // never a mode: shows up as a mismatch
  return st.st_mode & 07777;
}

// Gives `dir` and every folder below it `mode`, and every file `mode`
// without the execute bits, as a user's private umask would have.
void set_tree_mode(const fs::path& dir, unsigned mode) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    ::chmod(e.path().c_str(), e.is_directory() ? mode : mode & 0666);
  ::chmod(dir.c_str(), mode);
}

class CreationMask {
 public:
  explicit CreationMask(mode_t mask) : previous_(::umask(mask)) {}
  ~CreationMask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// Every entry below `dir` with a permission bit outside what is allowed:
// the mode of the nearest enclosing folder named in `tops` (a store
// folder keeps its own), else `allowed`; files never get execute bits.
std::vector<std::string> wider_than(const fs::path& dir, unsigned allowed,
                                    const std::vector<std::pair<std::string, unsigned>>& tops) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    unsigned limit = allowed;
    for (fs::path at = e.path(); at != dir; at = at.parent_path()) {
      auto top = std::find_if(tops.begin(), tops.end(), [&](const auto& t) { return at.filename() == t.first; });
      if (top != tops.end()) {
        limit = top->second;
        break;
      }
    }
    if (!e.is_directory()) limit &= 0666;
    const unsigned mode = mode_of(e.path());
    if ((mode & ~limit) != 0) {
      char shown[8];
      std::snprintf(shown, sizeof shown, "%04o", mode);
      out.push_back(fs::relative(e.path(), dir).string() + " " + shown);
    }
  }
  return out;
}

struct AccessCase {
  const char* name;
  unsigned profile;
  unsigned cognition;
  unsigned archive;
};

// Export, apply and verify of a profile whose folders hold the case's modes
// and whose files are no wider, under umask 022: nothing any of them makes
// is wider than the folders it comes from, and the restored `cognition`
// and `archive` have exactly the modes of those they replace.
TEST(EndToEnd, WhatTheToolMakesIsNoWiderThanTheProfile) {
  const AccessCase cases[] = {
      {"private", 0700, 0700, 0700},
      {"shared with the group", 0750, 0750, 0750},
      {"stores readable by the group in a private profile", 0700, 0750, 0710},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::E2eProfile p;
    ASSERT_NO_FATAL_FAILURE(p.build_legacy_store());
    ASSERT_NO_FATAL_FAILURE(p.make_v3_profile());
    set_tree_mode(p.profile, c.profile);
    set_tree_mode(p.profile / "cognition", c.cognition);
    set_tree_mode(p.profile / "archive", c.archive);

    const CreationMask usual(022);
    const fs::path scratch = p.dir.path();
    const std::string profile = p.profile.string(), bundle = p.bundle().string();
    Ran ran = test::run_program({QLR_TOOL_PATH, "export", "--profile", profile, "--output", p.output.string()},
                                scratch);
    ASSERT_EQ(ran.status, 0) << ran.err;
    ran = test::run_program({QLR_TOOL_PATH, "apply", "--profile", profile, "--bundle", bundle}, scratch);
    ASSERT_EQ(ran.status, 0) << ran.err;
    ran = test::run_program({QLR_TOOL_PATH, "verify", "--profile", profile, "--bundle", bundle}, scratch);
    ASSERT_EQ(ran.status, 0) << ran.err;

    EXPECT_EQ(mode_of(p.profile / "cognition"), c.cognition);
    EXPECT_EQ(mode_of(p.profile / "archive"), c.archive);
    EXPECT_EQ(wider_than(p.profile, c.profile, {{"cognition", c.cognition}, {"archive", c.archive}}),
              std::vector<std::string>{});
    EXPECT_EQ(mode_of(p.output), c.profile);
    EXPECT_EQ(wider_than(p.output, c.profile, {}), std::vector<std::string>{});
  }
}

// Every entry below `dir` with its owner, group, mode and, for a file, its
// bytes' digest.
std::set<std::string> entries_with_owners(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string line = fs::relative(e.path(), dir).string() + " " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " " + std::to_string(st.st_mode);
    if (e.is_regular_file()) line += " " + platform::sha256_hex(test::slurp(e.path()));
    out.insert(line);
  }
  return out;
}

void give_tree(const fs::path& dir, uid_t uid, gid_t gid) {
  ::lchown(dir.c_str(), uid, gid);
  for (const auto& e : fs::recursive_directory_iterator(dir)) ::lchown(e.path().c_str(), uid, gid);
}

// Runs `argv` as `uid`/`gid` with no other group, its output sent to files
// under `scratch`.
Ran run_as(uid_t uid, gid_t gid, const std::vector<std::string>& argv, const fs::path& scratch) {
  return test::run_prepared(argv, scratch,
                            [&] { return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0; });
}

// Whether another account can run or reach `path`: every folder above it
// and the entry itself let others through.
bool reachable_by_others(const fs::path& path) {
  for (fs::path at = fs::absolute(path); at.has_relative_path(); at = at.parent_path())
    if ((mode_of(at) & 01) == 0) return false;
  return true;
}

struct OwnedBench : test::ExportedProfile {
  // A copy of the built profile that belongs to the other account.
  fs::path owned_profile() {
    const fs::path p = fresh_profile();
    give_tree(p, kOtherUid, kOtherGid);
    return p;
  }
  // The scratch folder opened to the other account, and a copy of the
  // bundle it may read; none where the tool or that folder stays out of
  // its reach.
  std::optional<fs::path> bundle_for_owner() {
    const fs::path scratch = base.dir.path();
    ::chmod(scratch.c_str(), 0755);
    if (!reachable_by_others(QLR_TOOL_PATH) || !reachable_by_others(scratch)) return std::nullopt;
    const fs::path copy = scratch / "bundle.json";
    fs::copy_file(bundle, copy);
    ::chmod(copy.c_str(), 0644);
    return copy;
  }
};

// Run as root on a profile of another account, each command is refused
// before it makes anything, with a line that says why: no lock file, no
// run folder, no store file of root's in the owner's profile.
TEST(EndToEnd, ARunAsRootOnAnotherAccountsProfileIsRefusedBeforeAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the profile to another account";
  OwnedBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  for (const char* command : {"export", "apply", "verify"}) {
    SCOPED_TRACE(command);
    const fs::path p = bench.owned_profile();
    const std::set<std::string> before = entries_with_owners(p);
    std::vector<std::string> argv = {QLR_TOOL_PATH, command, "--profile", p.string()};
    if (std::string_view(command) == "export")
      argv.insert(argv.end(), {"--legacy-store", bench.base.legacy.string(), "--output", (scratch / "o").string()});
    else
      argv.insert(argv.end(), {"--bundle", bench.bundle.string()});
    const Ran ran = test::run_program(argv, scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "ÉCHEC — profil d'un autre compte : " + p.string() +
                           " appartient à l'uid 65534 ; relancez la commande sous ce compte, pas en root : ce "
                           "qu'elle créerait en root lui serait inaccessible\n");
    EXPECT_EQ(entries_with_owners(p), before);
    EXPECT_FALSE(fs::exists(scratch / "o"));
  }
}

// A uid that no account of this machine has, as a copy from another
// machine keeps; none when every one tried is taken.
std::optional<uid_t> uid_of_no_account() {
  for (uid_t uid = 4000000; uid < 4000100; ++uid)
    if (::getpwuid(uid) == nullptr) return uid;
  return std::nullopt;
}

// Another account's profile is refused before anything with the line that
// says whose it is, whoever runs the command; one whose owner no account of
// the machine has says so, and who can give it to an account here.
TEST(EndToEnd, AnotherAccountsProfileIsNamedSoWhoeverRunsTheCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the profile to another account";
  const passwd* daemon = ::getpwuid(1);
  const std::string daemon_name = daemon != nullptr ? daemon->pw_name : "";
  const std::optional<uid_t> nobody_has = uid_of_no_account();
  if (daemon_name.empty() || !nobody_has) GTEST_SKIP() << "no account of uid 1, or no free uid, here";
  OwnedBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const std::optional<fs::path> shared = bench.bundle_for_owner();
  if (!shared) GTEST_SKIP() << "the tool or the scratch folder is out of another account's reach";
  const fs::path bundle = *shared;
  const std::string copied = ", qu'aucun compte de cette machine n'a (une copie garde le propriétaire de la machine "
                             "d'où elle vient) ; ";
  struct Case {
    const char* name;
    uid_t runner;
    uid_t owner;
    std::string tail;  // after "appartient à l'uid N"
  };
  const std::vector<Case> cases = {
      {"another account runs it", kOtherUid, 1, " (" + daemon_name + ") ; relancez la commande sous ce compte"},
      {"root runs it, no account has the owner", 0, *nobody_has,
       copied + "donnez le profil au compte qui l'utilise ici (chown -R), puis relancez la commande sous ce compte"},
      {"another account runs it, no account has the owner", kOtherUid, *nobody_has,
       copied + "demandez à root de vous donner le profil (chown -R), puis relancez la commande"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"export", "apply", "verify"}) {
      SCOPED_TRACE(command);
      const fs::path p = bench.fresh_profile();
      give_tree(p, c.owner, kOtherGid);
      ::chmod(p.c_str(), 0755);
      const std::set<std::string> before = entries_with_owners(p);
      std::vector<std::string> argv = {QLR_TOOL_PATH, command, "--profile", p.string()};
      if (std::string_view(command) == "export")
        argv.insert(argv.end(), {"--legacy-store", bench.base.legacy.string(), "--output", (scratch / "o").string()});
      else
        argv.insert(argv.end(), {"--bundle", bundle.string()});
      const Ran ran = c.runner == 0 ? test::run_program(argv, scratch) : run_as(c.runner, kOtherGid, argv, scratch);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, "ÉCHEC — profil d'un autre compte : " + p.string() + " appartient à l'uid " +
                             std::to_string(c.owner) + c.tail + "\n");
      EXPECT_EQ(entries_with_owners(p), before);
      EXPECT_FALSE(fs::exists(scratch / "o"));
    }
  }
}

// What the profile's owner meets in it and cannot use, a folder of root's
// (left by a program run with sudo, alone or with all it holds) or a mode,
// is said before anything, with its owner or its mode in the words of the
// tool's other refusals: by apply, which renames the profile's `cognition`
// and `archive`, by each command, which takes the stores' locks, by apply
// and verify, which read the cognition, and by export, which reads the 0.2
// store. Nothing of the profile changes and no output is made; the owner
// or the mode given back, the command goes through.
TEST(EndToEnd, WhatTheOwnerCannotUseIsSaidWithItsOwnerOrModeBeforeAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  OwnedBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const std::optional<fs::path> shared = bench.bundle_for_owner();
  if (!shared) GTEST_SKIP() << "the tool or the scratch folder is out of another account's reach";
  const fs::path bundle = *shared;
  std::string segment;
  for (const auto& e : fs::directory_iterator(bench.base.legacy / "clog"))
    segment = std::max(segment, e.path().filename().string());
  ASSERT_FALSE(segment.empty());
  const passwd* root = ::getpwuid(0);
  const std::string roots = " appartient à l'uid 0 (" + std::string(root != nullptr ? root->pw_name : "root") +
                            ") ; demandez à root de vous donner le profil (chown -R), puis relancez la commande";
  const std::string folder_back =
      " ; rendez à ce dossier les droits de lecture, d'écriture et de parcours de votre compte, puis relancez";
  const std::string file_back =
      " ; rendez à ce fichier les droits de lecture et d'écriture de votre compte, puis relancez";
  const std::string store = "P/quorin-vesk.vkv";
  struct Case {
    const char* name;
    const char* command;
    std::string at;  // below the profile P, empty for P
    bool roots;      // `at` given to root
    unsigned mode;
    std::string said;
    bool whole = false;     // given to root with all it holds (chown -R)
    bool run_lock = true;   // the profile holds its run lock already
  };
  const std::string unreadable_current = "lecture de P/cognition : P/cognition/CURRENT est illisible (droits 0000 : "
                                         "Permission denied)" + file_back;
  const std::vector<Case> cases = {
      {"a cognition of root's", "apply", "cognition", true, 0755, "profil d'un autre compte : P/cognition" + roots},
      {"a cognition given to root whole, by apply", "apply", "cognition", true, 0755,
       "profil d'un autre compte : P/cognition" + roots, true},
      {"a cognition given to root whole, by verify", "verify", "cognition", true, 0755,
       "profil d'un autre compte : P/cognition" + roots, true},
      {"a cognition given to root whole, by export", "export", "cognition", true, 0755,
       "profil d'un autre compte : P/cognition" + roots, true},
      {"a profile of root's without its run lock yet", "apply", "", true, 0755, "profil d'un autre compte : P" + roots,
       false, false},
      {"the cognition's CURRENT unreadable, by apply", "apply", "cognition/CURRENT", false, 0, unreadable_current},
      {"the cognition's CURRENT unreadable, by verify", "verify", "cognition/CURRENT", false, 0, unreadable_current},
      {"an archive of root's", "apply", "archive", true, 0755, "profil d'un autre compte : P/archive" + roots},
      {"a cognition its owner made read-only", "apply", "cognition", false, 0555,
       "mise en sauvegarde de la cognition : P/cognition ne peut être changé (droits 0555 : Permission denied)" +
           folder_back},
      {"a 0.2 store of root's", "export", "quorin-vesk.vkv", true, 0700,
       "profil d'un autre compte : " + store + roots},
      {"an unreadable 0.2 store", "export", "quorin-vesk.vkv", false, 0,
       "lecture de " + store + " : " + store + " est illisible (droits 0000 : Permission denied)" + folder_back},
      {"a 0.2 store that can be entered, not listed", "export", "quorin-vesk.vkv", false, 0300,
       "lecture de " + store + " : " + store + " est illisible (droits 0300 : Permission denied)" + folder_back},
      {"its commit log unreadable", "export", "quorin-vesk.vkv/clog", false, 0,
       "lecture de " + store + " : " + store + "/clog est illisible (droits 0000 : Permission denied)" + folder_back},
      {"a segment of its commit log unreadable", "export", "quorin-vesk.vkv/clog/" + segment, false, 0,
       "lecture de " + store + " : " + store + "/clog/" + segment +
           " est illisible (droits 0000 : Permission denied)" + file_back},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    test::copy_tree(bench.base.legacy, p / "quorin-vesk.vkv");
    if (c.run_lock) std::ofstream(p / "recovery.lock").flush();
    give_tree(p, kOtherUid, kOtherGid);
    const fs::path outputs = scratch / ("sorties" + std::to_string(n++));
    fs::create_directories(outputs);
    give_tree(outputs, kOtherUid, kOtherGid);
    std::vector<std::string> argv = {QLR_TOOL_PATH, c.command, "--profile", p.string()};
    if (std::string_view(c.command) == "export")
      argv.insert(argv.end(), {"--output", (outputs / "o").string()});
    else
      argv.insert(argv.end(), {"--bundle", bundle.string()});
    // What verify finds once it goes through.
    if (std::string_view(c.command) == "verify")
      ASSERT_EQ(run_as(kOtherUid, kOtherGid, {QLR_TOOL_PATH, "apply", "--profile", p.string(), "--bundle", bundle.string()},
                       scratch)
                    .status,
                0);
    const fs::path at = c.at.empty() ? p : p / c.at;
    const unsigned was = mode_of(at);
    if (c.whole) give_tree(at, 0, 0);
    if (c.roots) ASSERT_EQ(::lchown(at.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(at.c_str(), c.mode), 0);
    const std::set<std::string> before = entries_with_owners(p);

    const Ran refused = run_as(kOtherUid, kOtherGid, argv, scratch);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(test::replace_all(refused.err, p.string(), "P"), "ÉCHEC — " + c.said + "\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(entries_with_owners(p), before) << "the refusal changed the profile";
    EXPECT_TRUE(fs::is_empty(outputs));

    if (c.whole) give_tree(at, kOtherUid, kOtherGid);
    if (c.roots) ASSERT_EQ(::lchown(at.c_str(), kOtherUid, kOtherGid), 0);
    ASSERT_EQ(::chmod(at.c_str(), was), 0);
    const Ran then = run_as(kOtherUid, kOtherGid, argv, scratch);
    EXPECT_EQ(then.status, 0) << then.err;
  }
}

// A 0.2 store its owner made read-only, files 0400 and folders 0500: the
// export works on its own copy, which is its owner's to read and write, and
// leaves the store as it was. Its lock file read-only too, the lock test
// says so before anything is made.
TEST(EndToEnd, AStoreItsOwnerMadeReadOnlyIsExportedFromACopyOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  OwnedBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  if (!bench.bundle_for_owner()) GTEST_SKIP() << "the tool or the scratch folder is out of another account's reach";
  struct Case {
    const char* name;
    unsigned lock;  // the mode of the store's LOCK
    int status;
    std::string said;  // P for the profile
  };
  const std::vector<Case> cases = {
      {"its lock file left writable", 0600, 0, ""},
      {"its lock file read-only too", 0400, 1,
       "ÉCHEC — vérification de P/quorin-vesk.vkv/LOCK : P/quorin-vesk.vkv/LOCK ne peut être changé (droits 0400 : "
       "Permission denied) ; rendez à ce fichier les droits de lecture et d'écriture de votre compte, puis relancez\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    const fs::path store = p / "quorin-vesk.vkv";
    test::copy_tree(bench.base.legacy, store);
    std::ofstream(store / "LOCK").flush();
    give_tree(p, kOtherUid, kOtherGid);
    const fs::path outputs = scratch / ("sorties" + std::to_string(n++));
    fs::create_directories(outputs);
    give_tree(outputs, kOtherUid, kOtherGid);
    set_tree_mode(store, 0500);
    ::chmod((store / "LOCK").c_str(), c.lock);
    const std::set<std::string> before = entries_with_owners(store);

    const fs::path output = outputs / "o";
    const Ran ran = run_as(kOtherUid, kOtherGid,
                           {QLR_TOOL_PATH, "export", "--profile", p.string(), "--output", output.string()}, scratch);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_EQ(test::replace_all(ran.err, p.string(), "P"), c.said);
    EXPECT_EQ(entries_with_owners(store), before) << "the export changed the store";
    if (c.status != 0) {
      EXPECT_TRUE(fs::is_empty(outputs));
      continue;
    }
    std::vector<std::string> not_owners;
    for (const auto& e : fs::recursive_directory_iterator(output / "legacy-source-copy.vkv")) {
      const unsigned owner = e.is_directory() ? 0700 : 0600;
      if ((mode_of(e.path()) & owner) != owner) not_owners.push_back(e.path().filename().string());
    }
    EXPECT_EQ(not_owners, std::vector<std::string>{});
    EXPECT_NE(ran.out.find("\"atoms\": 6,"), std::string::npos) << ran.out;
  }
}

// A run lock file that a run as root left behind (an earlier version made
// it) does not keep the owner out of the profile.
TEST(EndToEnd, ARunLockFileLeftByRootDoesNotKeepTheOwnerOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  OwnedBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  // The owner must reach the tool, the profile, the bundle and the output files.
  const std::optional<fs::path> shared = bench.bundle_for_owner();
  if (!shared) GTEST_SKIP() << "the tool or the scratch folder is out of another account's reach";
  const fs::path bundle = *shared;
  const fs::path p = bench.owned_profile();
  const fs::path lock = p / "recovery.lock";
  { std::ofstream made(lock); }
  ::chmod(lock.c_str(), 0644);

  const Ran ran = run_as(kOtherUid, kOtherGid,
                         {QLR_TOOL_PATH, "apply", "--profile", p.string(), "--bundle", bundle.string()}, scratch);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("\"backup\""), std::string::npos) << ran.out;
}

// The refusal of a folder another account can change, with its owner's
// uid and name as the system's account database tells them, its mode
// (`mode`, else as the folder shows it) and why it is refused.
std::string changeable_text(const fs::path& folder, const std::string& why, std::optional<unsigned> mode = {}) {
  struct stat st {};
  ::stat(folder.c_str(), &st);
  std::string owner = "uid " + std::to_string(st.st_uid);
  if (const passwd* pw = ::getpwuid(st.st_uid)) owner += std::string(" (") + pw->pw_name + ")";
  char shown[12];
  std::snprintf(shown, sizeof shown, "%04o", mode.value_or(static_cast<unsigned>(st.st_mode & 07777)));
  return "ÉCHEC — dossier modifiable par un autre compte : " + folder.string() + " (propriétaire : " + owner +
         ", droits " + shown + ") : " + why +
         " ; un autre compte pourrait y détourner ce que la commande crée ou modifie. Utilisez un dossier qui "
         "n'appartient qu'à vous ou à root et que les autres comptes ne peuvent pas modifier, puis relancez.\n";
}

// "uid N (name)" and "gid N (name)" from the system's databases.
std::string uid_text(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return "uid " + std::to_string(uid) + (pw != nullptr ? std::string(" (") + pw->pw_name + ")" : "");
}
std::string gid_text(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return "gid " + std::to_string(gid) + (gr != nullptr ? std::string(" (") + gr->gr_name + ")" : "");
}

// Whether root's group holds root alone: no other account has it as its
// own group or is listed in it.
bool root_group_is_roots_alone() {
  const group* gr = ::getgrgid(0);
  if (gr == nullptr || gr->gr_mem[0] != nullptr) return false;
  bool alone = true;
  ::setpwent();
  while (const passwd* pw = ::getpwent())
    if (pw->pw_gid == 0 && pw->pw_uid != 0) alone = false;
  ::endpwent();
  return alone;
}

struct ChangeableCase {
  const char* name;
  const char* folder;  // below the case's folder: G/F/profil is the profile, O/export the output
  uid_t uid;
  gid_t gid;
  unsigned mode;
  std::vector<std::string> commands;
  std::string why;  // empty: accepted
  bool acl_for_other = false;  // an ACL lets the other account write in it too
};

// A profile (or an export's output) below a folder another account can
// change, or that is itself open to other accounts' writes: refused before
// anything is made, naming the folder and its owner. The usual layouts
// still work: a sticky folder holding the runner's own profile, a folder
// its own group may write in.
TEST(EndToEnd, APathBelowAFolderAnotherAccountCanChangeIsRefusedBeforeAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another account";
  OwnedBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const std::vector<std::string> all = {"export", "apply", "verify"};
  const std::string other = "il appartient à un autre compte";
  const std::string unsticky = " et le bit sticky n'y est pas posé";
  const std::string all_write = "tous les comptes peuvent y écrire";
  const std::vector<ChangeableCase> cases = {
      {"a folder above owned by another account", "G/F", kOtherUid, kOtherGid, 0755, all, other},
      {"a folder two levels above owned by another account", "G", kOtherUid, kOtherGid, 0755, all, other},
      {"a folder above writable by all", "G/F", 0, 0, 0777, all, all_write + unsticky},
      {"a folder above writable by another account's group", "G/F", 0, kOtherGid, 0775, all,
       "son groupe " + gid_text(kOtherGid) + " peut y écrire" + unsticky},
      {"a set-group-id folder of root's above, writable by its group", "G/F", 0, kOtherGid, 02775, all,
       "son groupe " + gid_text(kOtherGid) + " peut y écrire" + unsticky},
      {"the profile writable by all, sticky", "G/F/profil", 0, 0, 01777, all, all_write},
      {"recovery-backups writable by all", "G/F/profil/recovery-backups", 0, 0, 0777, {"apply", "verify"},
       all_write},
      {"recovery-staging of another account", "G/F/profil/recovery-staging", kOtherUid, kOtherGid, 0700,
       {"apply", "verify"}, other},
      {"the output below a folder of another account", "O", kOtherUid, kOtherGid, 0755, {"export"}, other},
      {"a sticky folder above holding the runner's profile", "G/F", 0, 0, 01777, all, ""},
      {"the output below a sticky folder", "O", 0, 0, 01777, {"export"}, ""},
      {"a folder above writable by the runner's own group", "G/F", 0, 0, 0775, all, ""},
      // The mode then shows the ACL's mask, 0775: the line gives the group's own bits.
      {"a folder above whose ACL lets another account write", "G/F", 0, 0, 0755, all,
       "une entrée d'ACL permet à l'" + uid_text(kOtherUid) + " d'y écrire" + unsticky, true},
      {"the store writable by all", "G/F/profil/cognition", 0, 0, 0777, all, all_write},
      {"the store shared by another account's group", "G/F/profil/cognition", 0, kOtherGid, 02770, all, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ChangeableCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const bool refused = !c.why.empty();
    if (c.gid == 0 && (c.mode & 020) != 0 && !refused && !root_group_is_roots_alone()) {
      std::printf("skipped: root's group holds other accounts here (%s)\n", c.name);
      continue;
    }
    const fs::path base = scratch / ("c" + std::to_string(i));
    const fs::path profile = base / "G" / "F" / "profil";
    const fs::path output = base / "O" / "export";
    test::copy_tree(bench.base.profile / "cognition", profile / "cognition");
    test::copy_tree(bench.base.profile / "archive", profile / "archive");
    fs::create_directories(base / "O");
    const fs::path folder = base / c.folder;
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.acl_for_other &&
        test::run_program({"/usr/bin/setfacl", "-m", "u:" + std::to_string(kOtherUid) + ":rwx", folder.string()},
                          scratch)
                .status != 0) {
      std::printf("skipped: no ACL can be set here (%s)\n", c.name);
      continue;
    }
    const std::string expected = changeable_text(folder, c.why, c.mode);
    const std::set<std::string> before = entries_with_owners(base);

    for (const std::string& command : c.commands) {
      SCOPED_TRACE(command);
      std::vector<std::string> argv = {QLR_TOOL_PATH, command, "--profile", profile.string()};
      if (command == "export")
        argv.insert(argv.end(), {"--legacy-store", bench.base.legacy.string(), "--output", output.string()});
      else
        argv.insert(argv.end(), {"--bundle", bench.bundle.string()});
      const Ran ran = test::run_program(argv, scratch);
      if (!refused) {
        EXPECT_EQ(ran.status, 0) << ran.err;
        continue;
      }
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, expected);
      EXPECT_EQ(entries_with_owners(base), before);
    }
  }
}

// The swap this guards against: while root applies a profile that lies in
// a folder of another account, that account moves the profile away and
// puts a link in place of the run's staging folder, to a folder of its own
// whose entries are links named like the store's next files, to files only
// root may write. The run is refused before it makes its staging folder:
// there is nothing to swap, no file of root's is written, nothing is made
// in the other account's folders.
TEST(EndToEnd, AnotherAccountCannotTurnAnApplyOntoFilesOutsideTheProfile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  OwnedBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  ::chmod(scratch.c_str(), 0755);
  if (!reachable_by_others(scratch)) GTEST_SKIP() << "the scratch folder is out of another account's reach";
  const fs::path folder = scratch / "F";
  const fs::path profile = folder / "profil";
  test::copy_tree(bench.base.profile / "cognition", profile / "cognition");
  test::copy_tree(bench.base.profile / "archive", profile / "archive");
  const fs::path root_only = scratch / "root-only";
  const fs::path trap = folder / "piege";
  fs::create_directories(root_only);
  fs::create_directories(trap / "cognition");
  fs::create_directories(trap / "archive");
  ::chmod(root_only.c_str(), 0700);
  for (int n = 1; n <= 60; ++n) {
    char name[16];
    for (const char* kind : {"sst", "log"}) {
      std::snprintf(name, sizeof name, "%06d.%s", n, kind);
      { std::ofstream(root_only / name) << "à root seul\n"; }
      ::chmod((root_only / name).c_str(), 0600);
      fs::create_symlink(root_only / name, trap / "cognition" / name);
    }
  }
  fs::create_symlink(root_only / "000001.sst", trap / "archive" / "archive.sqlite3");
  give_tree(folder, kOtherUid, kOtherGid);
  give_tree(profile, 0, 0);
  const std::set<std::string> root_files = entries_with_owners(root_only);
  const std::set<std::string> traps = entries_with_owners(trap);
  const std::set<std::string> profile_before = entries_with_owners(profile);

  // The other account, watching for the run's staging folder.
  const fs::path done = scratch / "fini";
  const std::string script =
      "i=0; while [ ! -e '" + done.string() + "' ] && [ $i -lt 12000 ]; do i=$((i+1));"
      " for s in '" + profile.string() + "'/recovery-staging/*; do"
      " if [ -d \"$s\" ]; then n=$(basename \"$s\"); p='" + profile.string() + "';"
      " mv \"$p\" \"$p.parti\" && mkdir -p \"$p/recovery-staging\" && ln -s '" + trap.string() +
      "' \"$p/recovery-staging/$n\" && exit 0; fi; done; sleep 0.005; done; exit 0";
  const char* sh_argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  const pid_t other = ::fork();
  if (other == 0) {
    if (::setgroups(0, nullptr) == 0 && ::setgid(kOtherGid) == 0 && ::setuid(kOtherUid) == 0)
      ::execve(sh_argv[0], const_cast<char**>(sh_argv), environ);
    ::_exit(127);
  }
  ASSERT_GT(other, 0);
  const Ran ran = test::run_program(
      {QLR_TOOL_PATH, "apply", "--profile", profile.string(), "--bundle", bench.bundle.string()}, scratch);
  { std::ofstream(done) << "fin\n"; }
  int status = 0;
  ::waitpid(other, &status, 0);

  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, changeable_text(folder, "il appartient à un autre compte"));
  EXPECT_EQ(entries_with_owners(root_only), root_files);
  EXPECT_EQ(entries_with_owners(trap), traps);
  EXPECT_FALSE(fs::exists(folder / "profil.parti"));
  EXPECT_EQ(entries_with_owners(profile), profile_before);
}

}  // namespace
}  // namespace qlr::app
