#include "app/install/backup_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/install_intent.h"
#include "app/install/install_moves.h"
#include "app/install/install_settling.h"
#include "app/install/last_install.h"
#include "platform/os_error.h"
#include "platform/sync_seam.h"
#include "support/flush_faults.h"
#include "support/install_kills.h"
#include "support/marked_folder.h"
#include "support/temp_dir.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using platform::FileError;
using platform::FileErrorKind;

// A profile with marked live folders and a staging copy with restored ones.
struct Profile {
  test::TempDir dir;
  fs::path profile = dir / "p";
  fs::path staging = profile / "recovery-staging" / "S";
  fs::path backup = profile / "recovery-backups" / "T";

  explicit Profile(bool with_archive = true, const fs::path& root = test::TempDir::default_root()) : dir(root) {
    mark(profile / "cognition", "live");
    if (with_archive) mark(profile / "archive", "live");
    mark(staging / "cognition", "restored");
    mark(staging / "archive", "restored");
  }
  static void mark(const fs::path& folder, const std::string& text) { test::mark_folder(folder, text); }
  static std::string mark_of(const fs::path& folder) { return test::folder_mark(folder); }
  // "live", "restored", or "" for no folder, of the profile's store and
  // archive.
  std::pair<std::string, std::string> pair() const {
    return {mark_of(profile / "cognition"), mark_of(profile / "archive")};
  }
  bool has_record() const { return fs::exists(backup / kInstallIntentFile); }
};

FileError io_error(const fs::path& from, const fs::path& to) {
  return FileError{FileErrorKind::io_failed, from, to, EIO, "Input/output error"};
}

RenameStep plain_rename() { return platform_moves().rename; }

// An exchange as on a file system that has none.
RenameStep no_exchange() {
  return [](const fs::path& a, const fs::path& b) -> qlr::Result<void, FileError> {
    return qlr::fail(FileError{FileErrorKind::io_failed, a, b, EINVAL, "Invalid argument"});
  };
}

std::string short_name(const fs::path& p) {
  return p.parent_path().filename().string() + "/" + p.filename().string();
}

// Fails the renames (and exchanges) whose source and target end with the
// given names.
FolderMoves failing(std::set<std::pair<std::string, std::string>> refused, bool with_exchange = false) {
  auto refusing = [refused](RenameStep step) -> RenameStep {
    return [refused, step](const fs::path& from, const fs::path& to) -> qlr::Result<void, FileError> {
      if (refused.contains({short_name(from), short_name(to)})) return qlr::fail(io_error(from, to));
      return step(from, to);
    };
  };
  return {refusing(plain_rename()), with_exchange ? refusing(platform_moves().exchange) : no_exchange()};
}

TEST(BackupInstall, SwapsTheCopyInAndKeepsThePreviousFolders) {
  for (bool with_exchange : {true, false}) {
    SCOPED_TRACE(with_exchange ? "exchange" : "renames only");
    Profile p;
    ASSERT_TRUE(backup_and_install(p.profile, p.staging, p.backup,
                                   with_exchange ? platform_moves() : FolderMoves{plain_rename(), no_exchange()}));
    EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "restored");
    EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "restored");
    EXPECT_EQ(Profile::mark_of(p.backup / "cognition"), "live");
    EXPECT_EQ(Profile::mark_of(p.backup / "archive"), "live");
    EXPECT_FALSE(fs::exists(p.staging));
    EXPECT_TRUE(fs::exists(p.profile / "recovery-staging"));
    // The backup folder holds what it always held, and nothing to settle.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(p.backup)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"archive", "cognition"}));
    auto settled = settle_interrupted_installs(p.profile);
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_TRUE(settled->empty());
  }
}

// The staged copies are flushed as every other folder is: one the file
// system cannot flush does not stop the install, and the files past it are
// flushed still; any other failure stops it before anything moves.
TEST(BackupInstall, StagedCopyFlushAcceptsAFolderThatCannotBeFlushed) {
  {
    Profile p;
    const fs::path staged = fs::canonical(p.staging);
    Profile::mark(staged / "cognition" / "sub", "restored");
    test::FlushFaults faults;
    faults.refuse(staged / "cognition" / "sub", EINVAL);
    auto installed = backup_and_install(p.profile, p.staging, p.backup);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(p.pair(), (std::pair<std::string, std::string>{"restored", "restored"}));
    for (const fs::path& flushed : {staged / "cognition" / "CURRENT", staged / "cognition", staged / "archive" / "archive.sqlite3"})
      EXPECT_NE(std::find(faults.flushed.begin(), faults.flushed.end(), flushed), faults.flushed.end()) << flushed;
  }
  Profile p;
  const fs::path staged = fs::canonical(p.staging);
  test::FlushFaults faults;
  faults.refuse(staged / "cognition", EBADF);
  EXPECT_EQ(backup_and_install(p.profile, p.staging, p.backup).error(),
            "synchronisation de " + display_path(staged / "cognition") + " : " + platform::system_error_text(EBADF));
  EXPECT_EQ(p.pair(), (std::pair<std::string, std::string>{"live", "live"}));
  EXPECT_FALSE(fs::exists(p.backup));
}

TEST(BackupInstall, ProfileWithoutArchiveAndStrayStagingFile) {
  Profile p(false);
  std::ofstream(p.staging / "stray");
  ASSERT_TRUE(backup_and_install(p.profile, p.staging, p.backup));
  EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "restored");
  EXPECT_FALSE(fs::exists(p.backup / "archive"));
  EXPECT_TRUE(fs::exists(p.staging / "stray"));
}

TEST(BackupInstall, ExistingBackupFolderChangesNothing) {
  Profile p;
  fs::create_directories(p.backup);
  EXPECT_EQ(backup_and_install(p.profile, p.staging, p.backup).error(), "la destination existe déjà : " + p.backup.string());
  EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "live");
  EXPECT_TRUE(fs::is_directory(p.backup));  // not this run's to remove, empty as it is
}

TEST(BackupInstall, FailedMovesRollBack) {
  struct Case {
    const char* name;
    std::pair<std::string, std::string> refused;
    bool with_exchange;
    bool with_archive;
    std::string error;
    bool set_aside;
  };
  const std::vector<Case> cases = {
      // Renames only: the previous folders leave, then the restored ones come.
      {"store", {"p/cognition", "T/cognition"}, false, true, "mise en sauvegarde de la cognition : Input/output error",
       false},
      {"archive", {"p/archive", "T/archive"}, false, true, "mise en sauvegarde de l'archive : Input/output error", false},
      {"restored store", {"S/cognition", "p/cognition"}, false, true,
       "installation de la cognition restaurée : Input/output error", false},
      {"restored store, no archive", {"S/cognition", "p/cognition"}, false, false,
       "installation de la cognition restaurée : Input/output error", false},
      {"restored archive", {"S/archive", "p/archive"}, false, true,
       "installation de l'archive restaurée : Input/output error", true},
      // Exchanges: each pair swaps, then the previous folders go to the backup.
      {"exchange store", {"p/cognition", "S/cognition"}, true, true,
       "mise en sauvegarde de la cognition : Input/output error", false},
      {"exchange archive", {"p/archive", "S/archive"}, true, true, "mise en sauvegarde de l'archive : Input/output error",
       false},
      {"store to backup", {"S/cognition", "T/cognition"}, true, true,
       "mise en sauvegarde de la cognition : Input/output error", false},
      {"archive to backup", {"S/archive", "T/archive"}, true, true,
       "mise en sauvegarde de l'archive : Input/output error", false},
      {"restored archive, no archive", {"S/archive", "p/archive"}, true, false,
       "installation de l'archive restaurée : Input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p(c.with_archive);
    auto r = backup_and_install(p.profile, p.staging, p.backup, failing({c.refused}, c.with_exchange));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "live");
    EXPECT_EQ(fs::exists(p.profile / "archive"), c.with_archive);
    if (c.with_archive) {
      EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "live");
    }
    EXPECT_EQ(Profile::mark_of(p.staging / "archive"), "restored");
    EXPECT_EQ(fs::exists(p.backup / "failed-cognition"), c.set_aside);
    // Without the restored store set aside, the failed run leaves no empty
    // backup folder behind.
    EXPECT_EQ(fs::exists(p.backup), c.set_aside);
    EXPECT_TRUE(fs::is_directory(p.profile / "recovery-backups"));
    EXPECT_EQ(fs::exists(p.staging / "cognition"), !c.set_aside);
    EXPECT_FALSE(p.has_record());
  }
}

// Moves as on a file system that gives a renamed folder back empty, at the
// `nth` move only: the target of a rename, or one side of an exchange
// (`first_side`: the path given first, which then holds what was second).
// The `refused`-th move (0: none) fails instead, moving nothing.
FolderMoves emptying(int nth, bool first_side, bool with_exchange, int refused = 0) {
  auto calls = std::make_shared<int>(0);
  auto empty = [](const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  };
  RenameStep rename = [=](const fs::path& from, const fs::path& to) -> qlr::Result<void, FileError> {
    if (++*calls == refused) return qlr::fail(io_error(from, to));
    QLR_TRY_VOID(plain_rename()(from, to));
    if (*calls == nth) empty(to);
    return {};
  };
  RenameStep exchange = [=](const fs::path& a, const fs::path& b) -> qlr::Result<void, FileError> {
    QLR_TRY_VOID(platform_moves().exchange(a, b));
    if (++*calls == nth) empty(first_side ? a : b);
    return {};
  };
  return {rename, with_exchange ? exchange : no_exchange()};
}

// A move that empties the folder it moves never passes for an installation.
// A restored folder so lost is a failed move, taken back; a previous one
// stops every move, keeps the record, with the stop in it, and says where
// the copies are. The next command then refuses to rename on that file
// system, with the probe's line; on a copy of the profile elsewhere, the
// emptied folder is named for what it is and never taken for the previous
// one, and nothing moves.
TEST(BackupInstall, AMoveThatEmptiesItsFolderNeverPassesForAnInstallation) {
  struct Case {
    const char* name;
    bool with_exchange;
    int nth;
    bool first_side;
    const char* emptied;  // below the profile
    std::string error;    // for a restored folder; a previous one stops
    int refused = 0;      // a move that fails first, so that the roll-back runs
    std::string failed;   // its text, which the line starts with
  };
  const std::string lost = "le système de fichiers a vidé ";
  const std::vector<Case> cases = {
      {"previous store to the backup", false, 1, false, "recovery-backups/T/cognition", ""},
      {"previous archive to the backup", false, 2, false, "recovery-backups/T/archive", ""},
      {"restored store into place", false, 3, false, "cognition",
       "installation de la cognition restaurée : " + lost + "%s en le renommant : la cognition restaurée n'y est "
       "plus entière"},
      {"restored archive into place", false, 4, false, "archive",
       "installation de l'archive restaurée : " + lost + "%s en le renommant : l'archive restaurée n'y est plus "
       "entière"},
      {"store exchange, restored side", true, 1, true, "cognition",
       "mise en sauvegarde de la cognition : " + lost + "%s en le renommant : la cognition restaurée n'y est plus "
       "entière"},
      {"store exchange, previous side", true, 1, false, "recovery-staging/S/cognition", ""},
      {"archive exchange, restored side", true, 2, true, "archive",
       "mise en sauvegarde de l'archive : " + lost + "%s en le renommant : l'archive restaurée n'y est plus entière"},
      {"archive exchange, previous side", true, 2, false, "recovery-staging/S/archive", ""},
      {"previous store from the exchange to the backup", true, 3, false, "recovery-backups/T/cognition", ""},
      // 1, 2: the previous folders out; 3: the restored store in; 4: the
      // restored archive refused; 5: the restored store set aside; 6: the
      // previous store back, emptied.
      {"previous store on its way back", false, 6, false, "cognition", "", 4,
       "installation de l'archive restaurée : Input/output error ; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    const std::string emptied = display_path(p.profile / c.emptied);
    auto r = backup_and_install(p.profile, p.staging, p.backup,
                                emptying(c.nth, c.first_side, c.with_exchange, c.refused));
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      std::string expected = c.error;
      expected.replace(expected.find("%s"), 2, emptied);
      EXPECT_EQ(r.error(), expected);
      EXPECT_EQ(p.pair(), std::make_pair(std::string("live"), std::string("live")));
      EXPECT_FALSE(p.has_record());
      continue;
    }
    const std::string head = c.failed + "installation arrêtée : " + lost + emptied + " en le renommant : ";
    EXPECT_EQ(r.error().substr(0, head.size()), head) << r.error();
    EXPECT_NE(r.error().find(" ; rien d'autre n'a été déplacé et " + display_path(p.backup / kInstallIntentFile) +
                             " dit où en est l'installation"),
              std::string::npos)
        << r.error();
    EXPECT_TRUE(p.has_record());
    auto tree = [](const fs::path& root) {
      std::set<std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(e.path().lexically_relative(root));
      return names;
    };
    const std::set<std::string> left = tree(p.profile);
    auto settled = settle_interrupted_installs(p.profile, {plain_rename(), no_exchange()});
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(), "le système de fichiers de " + display_path(p.profile) +
                                   " vide les dossiers qu'il renomme : terminer l'installation interrompue y perdrait "
                                   "la mémoire du profil ; rien n'a été modifié. Copiez le profil sur un disque de "
                                   "l'ordinateur, lancez verify sur la copie, puis recopiez-la à la place du profil.");
    EXPECT_EQ(tree(p.profile), left);

    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec)) continue;  // no other file system to copy to
    // Copied to another file system, the record settles on the restored
    // profile, which is whole; the emptied folder, all that is left of the
    // previous one there, is kept in the backup folder and named.
    Profile copy(true, "/dev/shm");
    fs::remove_all(copy.profile);
    fs::copy(p.profile, copy.profile, fs::copy_options::recursive);
    const bool store = std::string_view(c.emptied).ends_with("cognition");
    auto elsewhere = settle_interrupted_installs(copy.profile, {plain_rename(), no_exchange()});
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    ASSERT_EQ(elsewhere->size(), 1u);
    EXPECT_TRUE(elsewhere->front().starts_with("installation interrompue terminée : le profil restauré est en place ; "))
        << elsewhere->front();
    const fs::path kept = copy.backup / (store ? "cognition" : "archive");
    EXPECT_NE(elsewhere->front().find((store ? "la cognition précédente" : "l'archive précédente") +
                                      std::string(" n'est plus entière dans ") + display_path(kept)),
              std::string::npos)
        << elsewhere->front();
    EXPECT_EQ(copy.pair(), std::make_pair(std::string("restored"), std::string("restored")));
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_FALSE(copy.has_record());
  }
}

// Moves that, at the `nth` move only (the target of a rename), do `doctor`
// to the folder once moved, as a file system or another program may.
FolderMoves doctoring(int nth, std::function<void(const fs::path&)> doctor) {
  auto calls = std::make_shared<int>(0);
  RenameStep rename = [=](const fs::path& from, const fs::path& to) -> qlr::Result<void, FileError> {
    QLR_TRY_VOID(plain_rename()(from, to));
    if (++*calls == nth) doctor(to);
    return {};
  };
  return {rename, no_exchange()};
}

// The check after each move weighs what the moved folder holds of its
// store's own files, each by its kind and size, and nothing else: another
// program's file rewritten meanwhile fails no move; a store's file of
// another size, or of another kind, does; and a folder that held anything,
// if only another program's file, never passes for itself once given back
// empty.
TEST(BackupInstall, TheCheckAfterAMoveWeighsTheStoresOwnFilesByKindAndSize) {
  const std::string lost = "le système de fichiers a vidé ";
  struct Case {
    const char* name;
    int nth;  // 1: the previous cognition to the backup; 3: the restored one into place
    std::function<void(const fs::path&)> doctor;
    bool installed;
    std::string error;  // its start, below the profile's path P
  };
  const std::vector<Case> cases = {
      {"another program's file rewritten with another size", 3,
       [](const fs::path& at) { std::ofstream(at / ".DS_Store", std::ios::trunc) << "Bud1, longer now"; }, true, ""},
      {"a store's file of another size", 3,
       [](const fs::path& at) { std::ofstream(at / "CURRENT", std::ios::app) << "-longer"; }, false,
       "installation de la cognition restaurée : " + lost + "P/cognition en le renommant : la cognition restaurée "
       "n'y est plus entière"},
      {"a store's file turned into a folder", 3,
       [](const fs::path& at) {
         fs::remove(at / "CURRENT");
         fs::create_directory(at / "CURRENT");
       },
       false,
       "installation de la cognition restaurée : " + lost + "P/cognition en le renommant : la cognition restaurée "
       "n'y est plus entière"},
      {"a new profile's cognition, holding only another program's file, given back empty", 1,
       [](const fs::path& at) {
         for (const auto& e : fs::directory_iterator(at)) fs::remove_all(e.path());
       },
       false, "installation arrêtée : " + lost + "P/recovery-backups/T/cognition en le renommant : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    std::ofstream(p.staging / "cognition" / ".DS_Store") << "Bud1";
    if (c.nth == 1) {
      fs::remove(p.profile / "cognition" / "CURRENT");
      std::ofstream(p.profile / "cognition" / ".DS_Store") << "Bud1";
    }
    auto r = backup_and_install(p.profile, p.staging, p.backup, doctoring(c.nth, c.doctor));
    if (c.installed) {
      EXPECT_TRUE(r) << r.error();
      EXPECT_EQ(p.pair(), std::make_pair(std::string("restored"), std::string("restored")));
      continue;
    }
    EXPECT_FALSE(r) << "the move passed";
    if (r) continue;
    std::string error = c.error;
    error.replace(error.find("P/"), 1, display_path(p.profile));
    EXPECT_EQ(r.error().substr(0, error.size()), error) << r.error();
    if (c.nth == 3) EXPECT_EQ(p.pair(), std::make_pair(std::string("live"), std::string("live")));
  }
}

// The backup folder that the driver empties as it takes its name (here, at
// the point just after) loses the record: nothing moves, and no folder is
// left that a later run would take for a record deleted by hand.
fs::path g_emptied_backup;

TEST(BackupInstall, ABackupFolderEmptiedAsItTakesItsNameMovesNothing) {
  Profile p;
  g_emptied_backup = p.backup;
  install_seam::set_hook([](std::string_view point) {
    if (point == "backup folder in place")
      for (const auto& e : fs::directory_iterator(g_emptied_backup)) fs::remove_all(e.path());
  });
  auto r = backup_and_install(p.profile, p.staging, p.backup);
  install_seam::set_hook(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "le système de fichiers a vidé " + display_path(p.backup) +
                           " en le renommant : l'enregistrement de l'installation n'y est plus entier ; le profil "
                           "actif est intact");
  EXPECT_EQ(p.pair(), std::make_pair(std::string("live"), std::string("live")));
  EXPECT_EQ(Profile::mark_of(p.staging / "cognition"), "restored");
  EXPECT_FALSE(fs::exists(p.backup));
}

// The restored copies cannot be named, so nothing moves and the text is the
// one of the move that would have met them.
TEST(BackupInstall, MissingRestoredFolderMovesNothing) {
  Profile p;
  fs::remove_all(p.staging / "archive");
  auto r = backup_and_install(p.profile, p.staging, p.backup);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "installation de l'archive restaurée : No such file or directory");
  EXPECT_EQ(p.pair(), std::make_pair(std::string("live"), std::string("live")));
  EXPECT_FALSE(fs::exists(p.backup));
}

// Fails the renames whose 1-based call numbers are given.
RenameStep failing_calls(std::set<int> refused) {
  return [refused, calls = 0](const fs::path& from, const fs::path& to) mutable -> qlr::Result<void, FileError> {
    if (refused.contains(++calls)) return qlr::fail(io_error(from, to));
    return platform::rename_no_replace(from, to);
  };
}

// When a roll-back rename fails as well, the profile is left without its
// store or archive: the error must say so and where each folder now lies,
// and the record stays so that the next command puts them back.
TEST(BackupInstall, FailedRollBackIsReportedWithThePaths) {
  // 1 live store out, 2 live archive out, 3 restored store in (fails),
  // 4 previous store back (fails), 5 previous archive back.
  Profile g;
  auto report = backup_and_install(g.profile, g.staging, g.backup, {failing_calls({3, 4}), no_exchange()});
  ASSERT_FALSE(report);
  const std::string tail =
      " ; le profil " + g.profile.string() + " est incomplet, le prochain apply ou verify le remettra en état";
  EXPECT_EQ(report.error(),
            "installation de la cognition restaurée : Input/output error ; la cognition précédente n'a pas pu "
            "revenir et reste dans " +
                (g.backup / "cognition").string() + " (Input/output error) ; la copie restaurée est dans " +
                g.staging.string() + tail);
  EXPECT_FALSE(fs::exists(g.profile / "cognition"));
  EXPECT_EQ(Profile::mark_of(g.backup / "cognition"), "live");
  EXPECT_EQ(Profile::mark_of(g.profile / "archive"), "live");
  // The next command finishes the roll-back, not the installation.
  ASSERT_TRUE(g.has_record());
  auto settled = settle_interrupted_installs(g.profile);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, std::vector<std::string>{"installation interrompue annulée : le profil précédent est de nouveau "
                                               "en place ; la copie restaurée est dans " +
                                               g.staging.string()});
  EXPECT_EQ(g.pair(), std::make_pair(std::string("live"), std::string("live")));
  EXPECT_FALSE(g.has_record());
  EXPECT_FALSE(fs::exists(g.backup));  // emptied by the roll-back

  // 4 restored archive in (fails), 5 restored store set aside (fails), so
  // the previous store cannot come back over it, 7 previous archive back
  // (fails).
  Profile h;
  auto both = backup_and_install(h.profile, h.staging, h.backup, {failing_calls({4, 5, 7}), no_exchange()});
  ASSERT_FALSE(both);
  const std::string& text = both.error();
  EXPECT_EQ(text.rfind("installation de l'archive restaurée : Input/output error ; la cognition restaurée n'a pas "
                       "pu être écartée et reste dans " + (h.profile / "cognition").string(), 0),
            0u)
      << text;
  EXPECT_NE(text.find("la cognition précédente n'a pas pu revenir et reste dans " + (h.backup / "cognition").string() +
                      " (File exists)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("l'archive précédente n'a pas pu revenir et reste dans " + (h.backup / "archive").string()),
            std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(h.profile / "archive"));
  EXPECT_EQ(Profile::mark_of(h.profile / "cognition"), "restored");
  // The roll-back resumes with the restored store set aside, as it began.
  auto resumed = settle_interrupted_installs(h.profile);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(h.pair(), std::make_pair(std::string("live"), std::string("live")));
  EXPECT_EQ(Profile::mark_of(h.backup / "failed-cognition"), "restored");

  // 4 restored archive in (fails), 5 restored store set aside, 6 previous
  // store back (fails): the restored store is no longer in the staging
  // folder, and the text must send the user to where it is.
  Profile k;
  auto aside = backup_and_install(k.profile, k.staging, k.backup, {failing_calls({4, 6}), no_exchange()});
  ASSERT_FALSE(aside);
  EXPECT_EQ(aside.error(),
            "installation de l'archive restaurée : Input/output error ; la cognition précédente n'a pas pu "
            "revenir et reste dans " +
                (k.backup / "cognition").string() + " (Input/output error) ; la cognition restaurée est dans " +
                (k.backup / "failed-cognition").string() + " et l'archive restaurée dans " +
                (k.staging / "archive").string() + " ; le profil " + k.profile.string() +
                " est incomplet, le prochain apply ou verify le remettra en état");
  EXPECT_EQ(Profile::mark_of(k.backup / "failed-cognition"), "restored");
  EXPECT_EQ(Profile::mark_of(k.staging / "archive"), "restored");
  EXPECT_FALSE(fs::exists(k.profile / "cognition"));

  // A roll-back that still cannot move fails the command, naming the
  // folders, and keeps the record.
  auto stuck = settle_interrupted_installs(k.profile, {failing_calls({1}), no_exchange()});
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().rfind("installation interrompue non résolue ; la cognition précédente n'a pas pu revenir", 0),
            0u)
      << stuck.error();
  // The next command meets the same failure until its cause is gone: the
  // line does not promise more.
  EXPECT_TRUE(stuck.error().ends_with(" ; le profil " + k.profile.string() +
                                      " est incomplet : levez la cause de l'échec, puis relancez apply ou verify, qui "
                                      "le remettra en état"))
      << stuck.error();
  EXPECT_TRUE(k.has_record());
}

// ------------------------------------------------------------ crashes

using test::killed_at;
using test::killed_at_named;

using Pair = std::pair<std::string, std::string>;

// Killed processes lose nothing of the page cache, so the crash tests run
// in memory where there is one: the syncs then cost nothing.
fs::path crash_root() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : test::TempDir::default_root();
}

struct CrashMode {
  const char* name;
  bool with_exchange;
  bool with_archive;
  FolderMoves moves() const { return with_exchange ? platform_moves() : FolderMoves{plain_rename(), no_exchange()}; }
};
const CrashMode kCrashModes[] = {
    {"exchange", true, true},
    {"exchange, no archive", true, false},
    {"renames only", false, true},
    {"renames only, no archive", false, false},
};

// After settling: either untouched, or installed with the previous pair in
// the backup; never a mixed pair, and no record left.
void expect_one_whole_pair(const Profile& p, const CrashMode& mode, bool must_be_installed) {
  const Pair previous{"live", mode.with_archive ? "live" : ""};
  const Pair restored{"restored", "restored"};
  const Pair now = p.pair();
  EXPECT_FALSE(p.has_record());
  if (now == restored) {
    EXPECT_EQ(Profile::mark_of(p.backup / "cognition"), "live");
    EXPECT_EQ(fs::exists(p.backup / "archive"), mode.with_archive);
    // Removed, or left empty by a kill just before its removal.
    EXPECT_TRUE(!fs::exists(p.staging) || fs::is_empty(p.staging));
  } else {
    EXPECT_FALSE(must_be_installed);
    EXPECT_EQ(now, previous);
    EXPECT_EQ(Profile::mark_of(p.staging / "cognition"), "restored");
    EXPECT_EQ(Profile::mark_of(p.staging / "archive"), "restored");
  }
}

// Every point of the installation, for each way of moving: a process killed
// there leaves either a whole pair or a record, and settling the record
// completes the installation, as does settling once more after a kill at
// any point of the settling itself.
TEST(BackupInstall, KilledAtEveryPointSettlesToOneWholePair) {
  for (const CrashMode& mode : kCrashModes) {
    int install_points = 0;
    for (int point = 1;; ++point) {
      SCOPED_TRACE(std::string(mode.name) + ", install killed at point " + std::to_string(point));
      Profile p(mode.with_archive, crash_root());
      const bool killed = killed_at(point, [&] { (void)backup_and_install(p.profile, p.staging, p.backup, mode.moves()); });
      if (!killed) {
        expect_one_whole_pair(p, mode, true);
        break;
      }
      ++install_points;
      const bool recorded = p.has_record();
      if (!recorded) {
        const Pair now = p.pair();
        EXPECT_TRUE(now == Pair("live", mode.with_archive ? "live" : "") || now == Pair("restored", "restored"))
            << now.first << "/" << now.second;
      }
      // The same crash, then the settling killed at each of its points.
      for (int again = 1; recorded; ++again) {
        SCOPED_TRACE("settling killed at point " + std::to_string(again));
        Profile q(mode.with_archive, crash_root());
        ASSERT_TRUE(killed_at(point, [&] { (void)backup_and_install(q.profile, q.staging, q.backup, mode.moves()); }));
        if (!killed_at(again, [&] { (void)settle_interrupted_installs(q.profile, mode.moves()); })) break;
        auto settled = settle_interrupted_installs(q.profile, mode.moves());
        ASSERT_TRUE(settled) << settled.error();
        expect_one_whole_pair(q, mode, true);
      }
      auto settled = settle_interrupted_installs(p.profile, mode.moves());
      ASSERT_TRUE(settled) << settled.error();
      expect_one_whole_pair(p, mode, recorded);
    }
    // Made, recorded, the moves before and after, the record removed.
    EXPECT_GE(install_points, mode.with_archive ? 11 : 7) << mode.name;
  }
}

// A failed move rolls back under the record: killed at any point of the
// roll-back, the next settling finishes it (or, when the record did not yet
// say so, completes the installation); never a mixed pair.
TEST(BackupInstall, KilledWhileRollingBackSettlesToOneWholePair) {
  for (int point = 1;; ++point) {
    SCOPED_TRACE("killed at point " + std::to_string(point));
    Profile p(true, crash_root());
    // The restored archive cannot come in: the store is set aside.
    const FolderMoves moves = failing({{"S/archive", "p/archive"}});
    if (!killed_at(point, [&] { (void)backup_and_install(p.profile, p.staging, p.backup, moves); })) break;
    // Where the record still says "forward", completing fails again on the
    // same move and the roll-back follows.
    auto settled = settle_interrupted_installs(p.profile, moves);
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(p.pair(), Pair("live", "live"));
    EXPECT_FALSE(p.has_record());
  }
}

// A record whose folders cannot all be found, or that cannot be read, stops
// the command and moves nothing.
TEST(BackupInstall, SettlingRefusesWhatItCannotPlace) {
  Profile p;
  // Killed after the first exchange: a new store beside the old archive.
  ASSERT_TRUE(killed_at_named("after exchange cognition", [&] { (void)backup_and_install(p.profile, p.staging, p.backup); }));
  ASSERT_EQ(p.pair(), Pair("restored", "live"));
  // The staging folder goes with the previous store and the restored
  // archive: neither profile is whole.
  fs::rename(p.staging, p.dir / "elsewhere");
  auto lost = settle_interrupted_installs(p.profile);
  ASSERT_FALSE(lost);
  // Each profile's missing folder, where the installation left it, and
  // never a folder that is in place.
  EXPECT_EQ(lost.error(), "installation interrompue non résolue : ni le profil restauré ni le profil précédent "
                          "n'est entier ; il manque au profil restauré l'archive restaurée (laissée dans " +
                              (p.staging / "archive").string() +
                              ") ; il manque au profil précédent la cognition précédente (laissée dans " +
                              (p.staging / "cognition").string() + ") ; " + (p.profile / "cognition").string() +
                              " : la cognition restaurée, " + (p.profile / "archive").string() +
                              " : l'archive précédente ; rien n'a été déplacé : remettez ce qui manque à l'un des "
                              "deux profils là où l'outil l'avait laissé, puis relancez apply ou verify");
  EXPECT_EQ(p.pair(), Pair("restored", "live"));
  EXPECT_TRUE(p.has_record());

  fs::rename(p.dir / "elsewhere", p.staging);
  std::ofstream(p.backup / kInstallIntentFile) << "{";
  auto unreadable = settle_interrupted_installs(p.profile);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().rfind("installation interrompue non résolue : l'enregistrement " +
                                         (p.backup / kInstallIntentFile).string() +
                                         " est illisible (unexpected end of input at line 1 column 2)",
                                     0),
            0u)
      << unreadable.error();
  EXPECT_EQ(p.pair(), Pair("restored", "live"));
}

// Without exchange, a live place stays empty between two renames; another
// program (Quorin started then) may make a folder there. The run that meets
// it leaves it, as that program may have it open, and its line says what
// the user must do instead of promising that the next run repairs the
// profile unaided; the next settling (the program closed) sets the folder
// aside in the backup folder, named in its line, and puts the recorded
// folder in its place: nothing lost, the record gone.
TEST(BackupInstall, AFolderMadeInTheGapIsSetAsideBySettling) {
  struct Case {
    const char* name;
    std::string after;                  // the move after which the folders appear
    std::vector<std::string> made;      // by the other program
    bool killed;                        // the run was killed after that move
    Pair settled;                       // the profile's pair once settled
  };
  const Case cases[] = {
      {"store made, the run meets it", "p/cognition", {"cognition"}, false, Pair("live", "live")},
      {"store and archive made", "p/archive", {"cognition", "archive"}, false, Pair("live", "live")},
      {"store made, the run killed there", "p/cognition", {"cognition"}, true, Pair("restored", "restored")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p(true, crash_root());
    // The other program acts just after the previous folder left.
    const RenameStep gap = [&](const fs::path& from, const fs::path& to) -> qlr::Result<void, FileError> {
      auto moved = platform::rename_no_replace(from, to);
      if (moved && short_name(from) == c.after)
        for (const std::string& name : c.made) Profile::mark(p.profile / name, "app");
      return moved;
    };
    if (c.killed) {
      ASSERT_TRUE(killed_at_named("after rename cognition live -> saved",
                                  [&] { (void)backup_and_install(p.profile, p.staging, p.backup, {gap, no_exchange()}); }));
      EXPECT_TRUE(p.has_record());
    } else {
      auto installed = backup_and_install(p.profile, p.staging, p.backup, {gap, no_exchange()});
      ASSERT_FALSE(installed);
      std::string left;
      for (const std::string& name : c.made)
        left += " ; " + (p.profile / name).string() + " a été créé par un autre programme pendant l'installation";
      EXPECT_TRUE(installed.error().ends_with(
          " ; le profil " + p.profile.string() + " est incomplet" + left +
          " ; fermez Quorin puis relancez apply ou verify : il mettra ce que ce programme a créé de côté dans " +
          p.backup.string() + " et remettra le profil en état"))
          << installed.error();
      EXPECT_EQ(installed.error().find("le prochain apply ou verify le remettra"), std::string::npos);
      EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "app");
      EXPECT_EQ(Profile::mark_of(p.backup / "cognition"), "live");
    }

    auto settled = settle_interrupted_installs(p.profile, {plain_rename(), no_exchange()});
    ASSERT_TRUE(settled) << settled.error();
    ASSERT_EQ(settled->size(), 1u);
    std::string aside;
    for (const std::string& name : c.made)
      aside += std::string(" ; ") + (name == "cognition" ? "la cognition créée" : "l'archive créée") +
               " pendant l'installation par un autre programme est mise de côté dans " +
               (p.backup / ("appeared-" + name)).string();
    EXPECT_EQ(settled->front(), c.killed ? "installation interrompue terminée : le profil restauré est en place ; le "
                                           "profil précédent est dans " + p.backup.string() + aside
                                         : "installation interrompue annulée : le profil précédent est de nouveau en "
                                           "place ; la copie restaurée est dans " + p.staging.string() + aside);
    EXPECT_EQ(p.pair(), c.settled);
    for (const std::string& name : c.made) EXPECT_EQ(Profile::mark_of(p.backup / ("appeared-" + name)), "app");
    EXPECT_FALSE(p.has_record());
    auto again = settle_interrupted_installs(p.profile);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->empty());
  }
}

// A profile copied while an installation was cut short: the copy renumbers
// every inode, so the record finds its folders by what each holds and
// settles as on the original, a copied folder that is not whole taking no
// role (the restored profile is whole, and installed). A record of an
// earlier build, which tells its folders by inode alone, settles by the
// places the installation puts them in, but where only the exchange tells
// the pair apart it refuses, naming both folders, and moves nothing.
TEST(BackupInstall, ACopiedProfileSettlesByThePlacesOfItsFolders) {
  struct Case {
    const char* name;
    const char* killed_after;
    bool exchange;
    bool earlier_record;  // without what it recorded of each folder
    std::string damage;   // a file removed from the copy, relative to it
    std::string refused;  // the pair refused: "" settles, else "cognition" or "archive"
  };
  const Case cases[] = {
      {"recorded, nothing moved", "backup folder in place", true, false, "", ""},
      {"store exchanged", "after exchange cognition", true, false, "", ""},
      {"both exchanged", "after exchange archive", true, false, "", ""},
      {"previous store saved", "after rename cognition staging -> saved", true, false, "", ""},
      {"no exchange, previous pair saved", "after rename archive live -> saved", false, false, "", ""},
      {"earlier record, no exchange, previous pair saved", "after rename archive live -> saved", false, true, "", ""},
      {"earlier record, store exchanged", "after exchange cognition", true, true, "", "cognition"},
      {"earlier record, previous store saved", "after rename cognition staging -> saved", true, true, "",
       "archive"},
      {"store exchanged, copy cut short", "after exchange cognition", true, false,
       "recovery-staging/S/cognition/CURRENT", ""},
      {"previous store saved, copy cut short", "after rename cognition staging -> saved", true, false,
       "recovery-backups/T/cognition/CURRENT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile original(true, crash_root());
    const FolderMoves moves = c.exchange ? platform_moves() : FolderMoves{plain_rename(), no_exchange()};
    ASSERT_TRUE(killed_at_named(c.killed_after, [&] {
      (void)backup_and_install(original.profile, original.staging, original.backup, moves);
    }));
    Profile copy(true, crash_root());
    fs::remove_all(copy.profile);
    fs::copy(original.profile, copy.profile, fs::copy_options::recursive);
    ASSERT_TRUE(copy.has_record());
    if (c.earlier_record) {
      const fs::path record = copy.backup / kInstallIntentFile;
      std::ifstream in(record);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::size_t trees = text.find(",\n  \"previous_store_tree\"");
      ASSERT_NE(trees, std::string::npos) << text;
      text = text.substr(0, trees) + "\n}\n";
      std::ofstream(record, std::ios::trunc) << text;
    }
    if (!c.damage.empty()) fs::remove(copy.profile / c.damage);
    const std::set<std::string> before = [&] {
      std::set<std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(copy.profile)) names.insert(e.path().string());
      return names;
    }();

    auto settled = settle_interrupted_installs(copy.profile);
    if (c.refused.empty()) {
      ASSERT_TRUE(settled) << settled.error();
      const std::string saved = (copy.backup / "cognition").string();
      EXPECT_EQ(*settled, std::vector<std::string>{
                              c.damage.empty()
                                  ? "installation interrompue terminée : le profil restauré est en place ; le profil "
                                    "précédent est dans " + copy.backup.string()
                                  : "installation interrompue terminée : le profil restauré est en place ; la "
                                    "cognition précédente n'est plus entière dans " + saved +
                                        " ; l'archive précédente est dans " + (copy.backup / "archive").string()});
      EXPECT_EQ(copy.pair(), Pair("restored", "restored"));
      EXPECT_EQ(Profile::mark_of(copy.backup / "cognition"), c.damage.empty() ? "live" : "");
      EXPECT_TRUE(fs::is_directory(copy.backup / "cognition"));
      EXPECT_EQ(Profile::mark_of(copy.backup / "archive"), "live");
      EXPECT_FALSE(copy.has_record());
      continue;
    }
    ASSERT_FALSE(settled);
    const std::string pair = c.refused == "cognition" ? "la cognition précédente et la cognition restaurée ("
                                                      : "l'archive précédente et l'archive restaurée (";
    EXPECT_EQ(settled.error(), "installation interrompue non résolue : " + pair + (copy.profile / c.refused).string() +
                                   ", " + (copy.staging / c.refused).string() +
                                   ") ne se distinguent plus dans ce profil copié pendant une installation inachevée "
                                   "; rien n'a été déplacé : lancez apply ou verify sur le profil d'origine avant de "
                                   "le copier");
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(copy.profile)) after.insert(e.path().string());
    EXPECT_EQ(after, before) << "nothing moves";
  }
}

// Folders found by their inodes that no longer hold what the record says
// they held (a file system that lost their contents after passing the
// probe) take no role: where the previous pair is whole, settling puts it
// back and names the spoiled restored folder; where the restored pair is
// whole beside a spoiled previous folder, it is installed and the spoiled
// folder kept in the backup folder, named; where neither is whole, nothing
// moves and the line names what each lacks. A folder in a restored place
// that holds something of neither tree (another program's, or Quorin's
// writes into a half-installed copy) is set aside in the backup folder,
// which the sweep of run folders never reaches.
TEST(BackupInstall, AFolderThatLostWhatItHeldTakesNoRoleInSettling) {
  struct Case {
    const char* name;
    CrashMode mode;
    const char* killed_after;
    std::vector<std::string> emptied, lost;  // below the profile's folder
    std::function<std::string(const Profile&)> text;
    bool settles;
    Pair after;
    // Files made then in the profile's `cognition` or `archive`, each to be
    // found in the same place below the backup folder's `appeared-` one.
    std::vector<std::string> written;
  };
  auto at = [](const Profile& p, const std::string& rel) { return (p.profile / rel).string(); };
  const std::string retry = " ; rien n'a été déplacé : remettez ce qui manque à l'un des deux profils là où l'outil "
                            "l'avait laissé, puis relancez apply ou verify";
  const std::vector<Case> cases = {
      {"restored store emptied by its exchange", kCrashModes[0], "after exchange cognition", {"cognition"}, {},
       [&](const Profile& p) {
         return "installation interrompue annulée (la cognition restaurée n'est plus entière dans " +
                at(p, "recovery-staging/S/cognition") +
                ") : le profil précédent est de nouveau en place ; l'archive restaurée est dans " +
                at(p, "recovery-staging/S/archive");
       },
       true, {"live", "live"}},
      {"restored pair emptied by its renames", kCrashModes[2], "after rename archive staging -> live",
       {"cognition", "archive"}, {},
       [&](const Profile& p) {
         return "installation interrompue annulée (la cognition restaurée n'est plus entière dans " +
                at(p, "recovery-staging/S/cognition") + " ; l'archive restaurée n'est plus entière dans " +
                at(p, "recovery-staging/S/archive") + ") : le profil précédent est de nouveau en place";
       },
       true, {"live", "live"}},
      {"previous store emptied by its rename", kCrashModes[2], "after rename cognition live -> saved",
       {"recovery-backups/T/cognition"}, {},
       [&](const Profile& p) {
         return "installation interrompue terminée : le profil restauré est en place ; la cognition précédente "
                "n'est plus entière dans " + at(p, "recovery-backups/T/cognition") + " ; l'archive précédente est "
                "dans " + at(p, "recovery-backups/T/archive");
       },
       true, {"restored", "restored"}},
      {"restored store emptied, previous store lost", kCrashModes[2], "after rename cognition staging -> live",
       {"cognition"}, {"recovery-backups/T/cognition"},
       [&](const Profile& p) {
         return "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; "
                "il manque au profil restauré la cognition restaurée (" + at(p, "cognition") +
                " ne la contient plus entière : il y manque CURRENT) ; il manque au profil précédent la cognition "
                "précédente (laissée dans " +
                at(p, "recovery-staging/S/cognition") + " ou " + at(p, "recovery-backups/T/cognition") + ") ; " +
                at(p, "cognition") + " : ni la cognition précédente ni la cognition restaurée, " +
                at(p, "recovery-staging/S/archive") + " : l'archive restaurée, " + at(p, "recovery-backups/T/archive") +
                " : l'archive précédente" + retry;
       },
       false, {"", ""}},
      {"restored store lost, another program's store made live", kCrashModes[2],
       "after rename cognition live -> saved", {}, {"recovery-staging/S/cognition"},
       [&](const Profile& p) {
         return "installation interrompue annulée (la cognition restaurée n'est plus entière) : le profil "
                "précédent est de nouveau en place ; l'archive restaurée est dans " +
                at(p, "recovery-staging/S/archive") +
                " ; le dossier trouvé à la place de la cognition restaurée, qui ne contient que note, est mis de côté "
                "dans " + at(p, "recovery-backups/T/appeared-cognition");
       },
       true, {"live", "live"}, {"cognition/note"}},
      {"Quorin wrote into the restored store renamed in", kCrashModes[2], "after rename cognition staging -> live",
       {}, {}, [&](const Profile& p) {
         return "installation interrompue annulée (la cognition restaurée n'est plus entière) : le profil "
                "précédent est de nouveau en place ; l'archive restaurée est dans " +
                at(p, "recovery-staging/S/archive") +
                " ; le dossier trouvé à la place de la cognition restaurée, qui ne contient ni la cognition précédente ni "
                "la cognition restaurée, est mis de côté dans " + at(p, "recovery-backups/T/appeared-cognition");
       },
       true, {"live", "live"}, {"cognition/note"}},
      {"Quorin wrote into the restored pair exchanged in", kCrashModes[0], "after exchange archive", {}, {},
       [&](const Profile& p) {
         return "installation interrompue annulée (la cognition restaurée n'est plus entière ; l'archive "
                "restaurée n'est plus entière) : le profil précédent est de nouveau en place ; le dossier trouvé à la "
                "place de la cognition "
                "restaurée, qui ne contient ni la cognition précédente ni la cognition restaurée, est mis de côté dans " +
                at(p, "recovery-backups/T/appeared-cognition") + " ; le dossier trouvé à la place de l'archive "
                "restaurée, qui ne contient ni l'archive précédente ni l'archive restaurée, est mis de côté dans " +
                at(p, "recovery-backups/T/appeared-archive");
       },
       true, {"live", "live"}, {"cognition/note", "archive/note"}},
  };
  // Every file below `folder` with its bytes.
  auto contents = [](const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().lexically_relative(folder).string()] =
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
  };
  auto interrupted = [](const Case& c, const Profile& p) {
    ASSERT_TRUE(killed_at_named(c.killed_after,
                                [&] { (void)backup_and_install(p.profile, p.staging, p.backup, c.mode.moves()); }));
    for (const std::string& rel : c.emptied)
      for (const auto& e : fs::directory_iterator(p.profile / rel)) fs::remove_all(e.path());
    for (const std::string& rel : c.lost) fs::remove_all(p.profile / rel);
    for (const std::string& rel : c.written) {
      const fs::path folder = (p.profile / rel).parent_path();
      fs::create_directories(folder);
      std::ofstream(p.profile / rel) << "app";
      // Quorin's writes go to the end of the store's log too, which grows
      // (a file added alone is as another program drops one).
      if (fs::exists(folder / test::mark_file(folder))) std::ofstream(folder / test::mark_file(folder), std::ios::app) << "\napp";
    }
  };
  // The previous pair live as it was, and what was written in the backup
  // folder, past the next run's sweep too.
  auto expect_kept = [&](const Case& c, const Profile& p) {
    if (c.after == Pair("live", "live")) {
      for (const char* name : {"cognition", "archive"})
        EXPECT_EQ(contents(p.profile / name),
                  (std::map<std::string, std::string>{{test::mark_file(name), "live"}}));
    }
    for (int swept = 0; swept < 2; ++swept) {
      for (const std::string& rel : c.written) {
        std::ifstream in(p.backup / ("appeared-" + rel));
        std::string text;
        in >> text;
        EXPECT_EQ(text, "app") << rel << (swept ? " after the sweep" : "");
      }
      remove_unclaimed_staging(p.profile);
    }
  };
  // A line past its cause: a settling cut short may have set aside the
  // spoiled folder that the cause named.
  auto where_told = [](const std::string& line) {
    const std::string head = "installation interrompue annulée";
    const std::size_t at = line.find(" : le profil précédent est de nouveau en place");
    return line.rfind(head, 0) == 0 && at != std::string::npos ? line.substr(at) : line;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p(c.mode.with_archive, crash_root());
    ASSERT_NO_FATAL_FAILURE(interrupted(c, p));
    std::set<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(p.profile)) before.insert(e.path().string());

    auto settled = settle_interrupted_installs(p.profile, c.mode.moves());
    if (c.settles) {
      ASSERT_TRUE(settled) << settled.error();
      EXPECT_EQ(*settled, std::vector<std::string>{c.text(p)});
      EXPECT_FALSE(p.has_record());
      expect_kept(c, p);
      // The settling killed at each of its points, then settled again.
      for (int again = 1; !c.written.empty(); ++again) {
        SCOPED_TRACE("settling killed at point " + std::to_string(again));
        Profile q(c.mode.with_archive, crash_root());
        ASSERT_NO_FATAL_FAILURE(interrupted(c, q));
        if (!killed_at(again, [&] { (void)settle_interrupted_installs(q.profile, c.mode.moves()); })) break;
        const bool recorded = q.has_record();
        auto resettled = settle_interrupted_installs(q.profile, c.mode.moves());
        ASSERT_TRUE(resettled) << resettled.error();
        // Where each folder is, as the settling never killed tells it; a
        // restored folder already set aside is named there, not lost.
        ASSERT_EQ(resettled->size(), recorded ? 1u : 0u);
        if (recorded) EXPECT_EQ(where_told(resettled->front()), where_told(c.text(q)));
        EXPECT_FALSE(q.has_record());
        expect_kept(c, q);
      }
    } else {
      ASSERT_FALSE(settled);
      EXPECT_EQ(settled.error(), c.text(p));
      EXPECT_TRUE(p.has_record());
      std::set<std::string> after;
      for (const auto& e : fs::recursive_directory_iterator(p.profile)) after.insert(e.path().string());
      EXPECT_EQ(after, before) << "nothing moves";
    }
    EXPECT_EQ(p.pair(), c.after);
  }
}

// Folders of an interrupted installation moved or deleted outside the tool.
// The record settles on the pair that is whole in the profile, the previous
// folders found going to the backup folder, and settles again after a kill
// at any point of that; where neither pair is whole nothing moves and the
// refusal names only the places that exist.
TEST(BackupInstall, LostFoldersSettleOnThePairWholeInTheProfile) {
  const std::string outside = " (déplacée ou supprimée hors de l'outil)";
  const std::string where = " est introuvable là où l'outil l'avait laissée" + outside;
  struct Case {
    const char* name;
    CrashMode mode;
    const char* killed_at;
    std::vector<std::string> lost;  // below the profile's folder
    Pair after;
    std::string saved_archive;  // the mark in the backup folder's `archive`
    std::function<std::string(const Profile&)> text;
    bool settles;
    bool restored_archive_moved_live = false;
  };
  auto left_in = [&](const fs::path& at, const fs::path& or_at = {}) {
    return " est introuvable là où l'outil l'avait laissée, dans " + at.string() +
           (or_at.empty() ? "" : " ou " + or_at.string()) + outside;
  };
  const std::string retry = " ; rien n'a été déplacé : remettez ce qui manque à l'un des deux profils là où l'outil "
                            "l'avait laissé, puis relancez apply ou verify";
  const std::vector<Case> cases = {
      {"previous store lost after both exchanges", kCrashModes[0], "after exchange archive",
       {"recovery-staging/S/cognition"}, {"restored", "restored"}, "live",
       [&](const Profile& p) {
         return "installation interrompue terminée : le profil restauré est en place ; la cognition précédente" +
                left_in(p.staging / "cognition", p.backup / "cognition") + " ; l'archive précédente est dans " +
                (p.backup / "archive").string();
       },
       true},
      {"previous archive deleted from the backup", kCrashModes[2], "after rename archive staging -> live",
       {"recovery-backups/T/archive"}, {"restored", "restored"}, "",
       [&](const Profile& p) {
         return "installation interrompue terminée : le profil restauré est en place ; l'archive précédente" +
                left_in(p.staging / "archive", p.backup / "archive") + " ; la cognition précédente est dans " +
                (p.backup / "cognition").string();
       },
       true},
      {"restored archive lost before any move", kCrashModes[0], "backup folder in place",
       {"recovery-staging/S/archive"}, {"live", "live"}, "",
       [&](const Profile& p) {
         return "installation interrompue annulée : le profil précédent est de nouveau en place ; l'archive "
                "restaurée" + left_in(p.staging / "archive") + " ; la cognition restaurée est dans " +
                (p.staging / "cognition").string();
       },
       true},
      // The staging folder is made again for the restored store to go back to.
      {"staging lost, previous pair in the backup", kCrashModes[2], "after rename cognition staging -> live",
       {"recovery-staging"}, {"live", "live"}, "",
       [&](const Profile& p) {
         return "installation interrompue annulée : le profil précédent est de nouveau en place ; l'archive "
                "restaurée" + left_in(p.staging / "archive", p.profile / "archive") +
                " ; la cognition restaurée est dans " +
                (p.staging / "cognition").string();
       },
       true},
      {"staging lost with the previous store, no archive", kCrashModes[1], "after exchange cognition",
       {"recovery-staging"}, {"restored", ""}, "",
       [&](const Profile& p) {
         return "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; "
                "il manque au profil restauré l'archive restaurée (laissée dans " + (p.staging / "archive").string() +
                " ou " + (p.profile / "archive").string() +
                ") ; il manque au profil précédent la cognition précédente (laissée dans " +
                (p.staging / "cognition").string() + ") ; " + (p.profile / "cognition").string() +
                " : la cognition restaurée" + retry;
       },
       false},
      // A first apply: the previous profile is its cognition alone.
      {"restored archive put in the place of none", kCrashModes[1], "backup folder in place",
       {"recovery-staging/S/cognition"}, {"live", ""}, "",
       [&](const Profile& p) {
         return "installation interrompue annulée : le profil précédent est de nouveau en place ; la cognition "
                "restaurée" + left_in(p.staging / "cognition") + " ; l'archive restaurée est dans " +
                (p.staging / "archive").string();
       },
       true, true},
      {"staging lost with the previous pair, live archive deleted", kCrashModes[0], "after exchange archive",
       {"recovery-staging", "archive"}, {"restored", ""}, "",
       [&](const Profile& p) {
         return "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; "
                "il manque au profil restauré l'archive restaurée (laissée dans " + (p.staging / "archive").string() +
                " ou " + (p.profile / "archive").string() +
                ") ; il manque au profil précédent la cognition précédente (laissée dans " +
                (p.staging / "cognition").string() + ") et l'archive précédente (laissée dans " +
                (p.profile / "archive").string() + " ou " + (p.staging / "archive").string() + ") ; " + (p.profile / "cognition").string() +
                " : la cognition restaurée" + retry;
       },
       false},
  };
  auto interrupted = [](const Case& c, Profile& p) {
    ASSERT_TRUE(killed_at_named(c.killed_at,
                                [&] { (void)backup_and_install(p.profile, p.staging, p.backup, c.mode.moves()); }));
    for (const std::string& lost : c.lost) fs::remove_all(p.profile / lost);
    if (c.restored_archive_moved_live) fs::rename(p.staging / "archive", p.profile / "archive");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p(c.mode.with_archive, crash_root());
    ASSERT_NO_FATAL_FAILURE(interrupted(c, p));
    auto settled = settle_interrupted_installs(p.profile, c.mode.moves());
    if (c.settles) {
      ASSERT_TRUE(settled) << settled.error();
      EXPECT_EQ(*settled, std::vector<std::string>{c.text(p)});
      EXPECT_FALSE(p.has_record());
    } else {
      ASSERT_FALSE(settled);
      EXPECT_EQ(settled.error(), c.text(p));
      EXPECT_TRUE(p.has_record());
    }
    EXPECT_EQ(p.pair(), c.after);
    EXPECT_EQ(Profile::mark_of(p.backup / "archive"), c.saved_archive);
    // Kept with the record, and while the restored pair is live, even emptied.
    EXPECT_EQ(fs::is_directory(p.backup), !c.settles || c.after.first == "restored");

    // The same, with the settling killed at each of its points.
    for (int again = 1; c.settles; ++again) {
      SCOPED_TRACE("settling killed at point " + std::to_string(again));
      Profile q(c.mode.with_archive, crash_root());
      ASSERT_NO_FATAL_FAILURE(interrupted(c, q));
      if (!killed_at(again, [&] { (void)settle_interrupted_installs(q.profile, c.mode.moves()); })) break;
      auto resettled = settle_interrupted_installs(q.profile, c.mode.moves());
      ASSERT_TRUE(resettled) << resettled.error();
      EXPECT_FALSE(q.has_record());
      EXPECT_EQ(q.pair(), c.after);
    }
  }

  // A move of the previous folder found that fails keeps the record; the
  // next settling completes.
  Profile f(true, crash_root());
  ASSERT_NO_FATAL_FAILURE(interrupted(cases[0], f));
  auto failed = settle_interrupted_installs(f.profile, failing({{"S/archive", "T/archive"}}, true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "installation interrompue non résolue (mise en sauvegarde de l'archive : Input/output "
                            "error) : le profil restauré est en place ; la cognition précédente" +
                                left_in(f.staging / "cognition", f.backup / "cognition") +
                                " ; l'archive précédente est dans " + (f.staging / "archive").string());
  EXPECT_TRUE(f.has_record());
  EXPECT_EQ(Profile::mark_of(f.staging / "archive"), "live");
  auto settled = settle_interrupted_installs(f.profile);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, std::vector<std::string>{cases[0].text(f)});
  EXPECT_EQ(Profile::mark_of(f.backup / "archive"), "live");
}

// Fails the next `left` flushes of the profile folder once the record's
// copy is made: the first is the one after the trace's rename.
struct ProfileFlushFault final : platform::sync_seam::Observer {
  fs::path profile;
  int left = 0;
  bool armed = false;
  int path_fd = ::open("/", O_PATH | O_CLOEXEC);
  ~ProfileFlushFault() { ::close(path_fd); }
  bool on_sync(int fd) override {
    std::error_code ec;
    if (!armed || left == 0 || fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) != profile) return false;
    --left;
    ::dup3(path_fd, fd, O_CLOEXEC);
    return false;
  }
  void on_rename(const char*, const char*, bool) override {}
};
ProfileFlushFault* g_profile_flush_fault = nullptr;

// The trace's start renamed into place but not made durable: the
// installation goes no further. Ended again, the trace tells it undone and
// the record is taken back; where the end cannot be made durable either,
// the record stays, the line says so, and the next settling ends it.
TEST(BackupInstall, AStartOfTheTraceNotMadeDurableMovesNothing) {
  struct Case {
    const char* name;
    int failures;
  };
  const Case cases[] = {{"its start", 1}, {"its start and its end", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    p.backup = p.profile / "recovery-backups" / "20270101T000000.000Z";
    const fs::path trace = p.profile / "recovery-last-install.json";
    ProfileFlushFault fault;
    fault.profile = fs::canonical(p.profile);
    fault.left = c.failures;
    g_profile_flush_fault = &fault;
    platform::sync_seam::set_observer(&fault);
    install_seam::set_hook([](std::string_view point) {
      if (point == "intent copied") g_profile_flush_fault->armed = true;
    });
    auto r = backup_and_install(p.profile, p.staging, p.backup);
    install_seam::set_hook(nullptr);
    platform::sync_seam::set_observer(nullptr);
    ASSERT_FALSE(r);
    const std::string unsynced = "enregistrement de " + trace.string() + " : Bad file descriptor";
    EXPECT_EQ(p.pair(), Pair("live", "live"));
    EXPECT_EQ(Profile::mark_of(p.staging / "cognition"), "restored");
    EXPECT_EQ(Profile::mark_of(p.staging / "archive"), "restored");
    if (c.failures == 1) {
      EXPECT_EQ(r.error(), "installation arrêtée : la trace de l'installation n'a pas été écrite : " + unsynced +
                               " ; le profil actif est intact");
      EXPECT_FALSE(fs::exists(p.staging / kInstallIntentFile));
      EXPECT_FALSE(fs::exists(p.backup));
      std::optional<InstallTrace> t = read_install_trace(p.profile);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->begun, "20270101T000000.000Z");
      EXPECT_EQ(t->end, InstallEnd::undone);
      continue;
    }
    EXPECT_EQ(r.error(), "installation arrêtée : la trace de l'installation n'a pas été écrite : " + unsynced + " ; " +
                             unsynced + " ; le prochain apply ou verify terminera ou annulera l'installation");
    EXPECT_TRUE(p.has_record());
    EXPECT_TRUE(fs::exists(p.staging / kInstallIntentFile));
    auto settled = settle_interrupted_installs(p.profile);
    ASSERT_TRUE(settled) << settled.error();
    // Nothing moved, the restored copy whole: it goes forward, as any record.
    EXPECT_EQ(*settled, std::vector<std::string>{"installation interrompue terminée : le profil restauré est en "
                                                 "place ; le profil précédent est dans " + p.backup.string()});
    EXPECT_EQ(p.pair(), Pair("restored", "restored"));
    EXPECT_EQ(Profile::mark_of(p.backup / "cognition"), "live");
    EXPECT_FALSE(p.has_record());
    EXPECT_FALSE(fs::exists(p.staging / kInstallIntentFile));
    std::optional<InstallTrace> t = read_install_trace(p.profile);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->begun, "20270101T000000.000Z");
    EXPECT_EQ(t->end, InstallEnd::completed);
  }
}

// The moves themselves refuse a linked store or archive, before the backup
// folder is made.
TEST(BackupInstall, ALinkedLiveFolderMovesNothing) {
  for (const char* name : {"cognition", "archive"}) {
    for (bool relative : {true, false}) {
      SCOPED_TRACE(std::string(name) + (relative ? ", relative link" : ", absolute link"));
      Profile p;
      const fs::path live = p.profile / name;
      const fs::path target = p.dir / "ailleurs" / name;
      fs::create_directories(target.parent_path());
      fs::rename(live, target);
      fs::create_symlink(relative ? fs::path("..") / "ailleurs" / name : target, live);
      auto r = backup_and_install(p.profile, p.staging, p.backup);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "lien symbolique refusé dans le profil : " + live.string() +
                               ". Remplacez le lien par le dossier qu'il désigne.");
      EXPECT_EQ(Profile::mark_of(live), "live");
      EXPECT_EQ(Profile::mark_of(p.staging / name), "restored");
      EXPECT_FALSE(fs::exists(p.backup));
    }
  }
}

fs::path g_written_store;
std::string g_write_at;

// The check that the live folders are as copied is asked once more before
// each move until one is made: a change up to then fails the installation
// with the check's text, nothing moved, the record and the empty backup
// folder gone; from the first move on, it is asked no more.
TEST(BackupInstall, AChangeBeforeTheFirstMoveFailsTheInstallationAndMovesNothing) {
  struct Case {
    const char* write_at;
    bool with_exchange;
    int asked;  // times the check was asked
    bool refused;
  };
  const Case cases[] = {
      {"backup folder created", true, 1, true},
      {"install begun", true, 1, true},
      {"before exchange cognition", true, 1, true},
      {"after exchange cognition", true, 1, false},
      {"", true, 1, false},
      {"before exchange archive", false, 2, true},
      {"before rename cognition live -> saved", false, 3, true},
      {"", false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.write_at) + (c.with_exchange ? ", exchange" : ", renames only"));
    Profile p;
    g_written_store = p.profile / "cognition";
    g_write_at = c.write_at;
    install_seam::set_hook([](std::string_view point) {
      if (point == g_write_at) std::ofstream(g_written_store / "synchro.txt") << "ajout";
    });
    int asked = 0;
    const HoldCheck unchanged = [&]() -> Result<void> {
      ++asked;
      if (fs::exists(p.profile / "cognition" / "synchro.txt")) return fail(std::string("modifié"));
      return {};
    };
    const FolderMoves moves = c.with_exchange ? platform_moves() : FolderMoves{plain_rename(), no_exchange()};
    auto r = backup_and_install(p.profile, p.staging, p.backup, moves, {}, 0, unchanged);
    install_seam::set_hook(nullptr);
    EXPECT_EQ(asked, c.asked);
    if (!c.refused) {
      EXPECT_TRUE(r) << r.error();
      EXPECT_EQ(p.pair(), Pair("restored", "restored"));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "modifié");
    EXPECT_EQ(p.pair(), Pair("live", "live"));
    EXPECT_EQ(Profile::mark_of(p.staging / "cognition"), "restored");
    EXPECT_EQ(Profile::mark_of(p.staging / "archive"), "restored");
    EXPECT_FALSE(fs::exists(p.staging / kInstallIntentFile));
    EXPECT_FALSE(fs::exists(p.backup));
    EXPECT_TRUE(fs::is_empty(p.profile / "recovery-backups"));
  }
}

// A failed run's staging copy goes unless its record still names it; the
// next apply sweeps the run folders that no record names.
TEST(BackupInstall, StagingGoesUnlessARecordNamesIt) {
  Profile undone;  // 3 restored store in fails; the roll-back completes
  ASSERT_FALSE(backup_and_install(undone.profile, undone.staging, undone.backup, {failing_calls({3}), no_exchange()}));
  ASSERT_FALSE(undone.has_record());
  HeldStores held;
  EXPECT_EQ(discard_staging(undone.staging, undone.backup, held), "");
  EXPECT_FALSE(fs::exists(undone.staging));
  EXPECT_EQ(undone.pair(), Pair("live", "live"));

  Profile stuck;  // 4 previous store back fails too: the record stays
  ASSERT_FALSE(backup_and_install(stuck.profile, stuck.staging, stuck.backup, {failing_calls({3, 4}), no_exchange()}));
  ASSERT_TRUE(stuck.has_record());
  EXPECT_EQ(discard_staging(stuck.staging, stuck.backup, held), "");
  EXPECT_EQ(Profile::mark_of(stuck.staging / "cognition"), "restored");

  // Run folders: one a record names, one none names; names the tool does
  // not give are left alone.
  Profile p;
  const fs::path named = p.profile / "recovery-staging" / "20260101T000000.000Z";
  const fs::path stray = p.profile / "recovery-staging" / "20260102T000000.000Z";
  Profile::mark(named / "cognition", "restored");
  Profile::mark(stray / "cognition", "restored");
  InstallIntent intent;
  intent.staging = "recovery-staging/20260101T000000.000Z";
  fs::create_directories(p.backup);
  ASSERT_TRUE(write_install_intent(p.backup, intent));
  remove_unclaimed_staging(p.profile);
  EXPECT_TRUE(fs::exists(named / "cognition" / "CURRENT"));
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(p.staging / "cognition" / "CURRENT"));  // "S"

  // A run that reached its installation made its backup folder: once its
  // record is gone (deleted by hand after a copy of the profile renumbered
  // its folders), its staging folder may hold the previous store, which no
  // sweep may take; emptied, it goes.
  const fs::path installed = p.profile / "recovery-staging" / "20260103T000000.000Z";
  const fs::path emptied = p.profile / "recovery-staging" / "20260104T000000.000Z";
  Profile::mark(installed / "cognition", "live");
  fs::create_directories(emptied);
  for (const fs::path& run : {installed, emptied})
    Profile::mark(p.profile / "recovery-backups" / run.filename() / "archive", "live");
  // A backup folder that holds nothing is no installation's (a settling
  // emptied it and a cut brought it back): its staging folder is swept.
  const fs::path unbacked = p.profile / "recovery-staging" / "20260105T000000.000Z";
  Profile::mark(unbacked / "cognition", "restored");
  fs::create_directories(p.profile / "recovery-backups" / unbacked.filename());
  // A copy of a record in a staging folder: its installation has begun, and
  // its backup folder, gone or without a record, tells nothing of it.
  const fs::path copied = p.profile / "recovery-staging" / "20260106T000000.000Z";
  const fs::path copied_beside = p.profile / "recovery-staging" / "20260107T000000.000Z";
  for (const fs::path& run : {copied, copied_beside}) {
    Profile::mark(run / "cognition", "live");
    ASSERT_TRUE(write_install_intent(run, intent));
  }
  fs::create_directories(p.profile / "recovery-backups" / copied_beside.filename());
  remove_unclaimed_staging(p.profile);
  EXPECT_EQ(Profile::mark_of(installed / "cognition"), "live");
  EXPECT_FALSE(fs::exists(emptied));
  EXPECT_FALSE(fs::exists(unbacked));
  for (const fs::path& run : {copied, copied_beside}) EXPECT_EQ(Profile::mark_of(run / "cognition"), "live") << run;

  // A record that cannot be read could name any of them: none goes.
  Profile::mark(stray / "cognition", "restored");
  std::ofstream(p.backup / kInstallIntentFile) << "{";
  remove_unclaimed_staging(p.profile);
  EXPECT_TRUE(fs::exists(stray / "cognition" / "CURRENT"));

  // Nor does a record whose folder lies outside the profile, which settling
  // refuses until it is dealt with.
  InstallIntent outside;
  outside.staging = "../elsewhere";
  ASSERT_TRUE(write_install_intent(p.backup, outside));
  remove_unclaimed_staging(p.profile);
  EXPECT_TRUE(fs::exists(stray / "cognition" / "CURRENT"));
}

// A run whose records cannot be read, in its backup folder and its staging
// folder, or in the staging folder of a backup folder gone or emptied:
// nothing tells which folders are its previous ones. Settling refuses,
// moving nothing, and the sweep keeps its staging folder, which here holds
// the previous store.
TEST(BackupInstall, AStagingFolderWhoseRecordsCannotBeReadIsKept) {
  struct Case {
    const char* name;
    const char* record;  // none: the backup folder is gone
    bool emptied;        // the backup folder there, empty
    const char* copy;
    // What the refusal says of the record, of its copy, and of what the
    // backup folder holds (none: it is gone).
    const char* record_said;
    const char* copy_cause;
    const char* backup_holds;
  };
  const Case cases[] = {
      {"record and copy damaged", "{", false, "", " est illisible (unexpected end of input at line 1 column 2)",
       "unexpected end of input at line 1 column 1", " contient : archive"},
      {"copy damaged, backup folder gone", nullptr, false, "{\"format\": ", " est introuvable",
       "unexpected end of input at line 1 column 12", nullptr},
      {"copy damaged, backup folder emptied", nullptr, true, "]", " est introuvable", "expected value at line 1 column 1",
       " ne contient aucun dossier"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    const std::string stamp = "20260101T000000.000Z";
    const fs::path staging = p.profile / "recovery-staging" / stamp;
    const fs::path backup = p.profile / "recovery-backups" / stamp;
    Profile::mark(staging / "cognition", "live");
    std::ofstream(staging / kInstallIntentFile) << c.copy;
    if (c.record) {
      Profile::mark(backup / "archive", "live");
      std::ofstream(backup / kInstallIntentFile) << c.record;
    } else if (c.emptied) {
      fs::create_directories(backup);
    }
    auto settled = settle_interrupted_installs(p.profile);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().substr(0, settled.error().find(" ; rien")),
              "installation interrompue non résolue : l'enregistrement " + (backup / kInstallIntentFile).string() +
                  c.record_said + " et sa copie " + (staging / kInstallIntentFile).string() + " est illisible (" +
                  c.copy_cause + ")" + (c.backup_holds ? " ; " + backup.string() + c.backup_holds : "") + " ; " +
                  staging.string() + " contient : cognition");
    EXPECT_TRUE(settled.error().ends_with(
        "déplacez " + (c.backup_holds ? backup.string() + " et " + staging.string() + " hors du profil, sans les"
                                      : staging.string() + " hors du profil, sans le") +
        " supprimer, puis lancez verify"))
        << settled.error();
    remove_unclaimed_staging(p.profile);
    EXPECT_EQ(Profile::mark_of(staging / "cognition"), "live");
    EXPECT_TRUE(fs::exists(staging / kInstallIntentFile));
    if (c.record) EXPECT_EQ(Profile::mark_of(backup / "archive"), "live");
  }
}

// A record naming a staging folder that is not below the profile (damaged,
// or written by hand) would make settling move folders of another owner into
// the profile and the profile's out of it: it is refused, nothing moving.
// So is an installation from such a folder, before anything is made.
TEST(BackupInstall, StagingOutsideTheProfileIsRefused) {
  Profile p;
  const fs::path outside = p.dir / "outside";
  Profile::mark(outside / "cognition", "outside");
  Profile::mark(outside / "archive", "outside");
  fs::create_directories(p.backup);
  fs::create_directory_symlink(outside, p.profile / "recovery-staging" / "L");
  auto inode = [](const fs::path& f) { return *platform::entry_inode(f); };
  for (const fs::path& staging : {fs::path("../outside"), fs::path(outside), fs::path("recovery-staging/../../outside")}) {
    for (bool undo : {false, true}) {
      SCOPED_TRACE(staging.string() + (undo ? " undo" : " forward"));
      InstallIntent intent;
      intent.staging = staging;
      intent.undo = undo;
      intent.previous_store = inode(p.profile / "cognition");
      intent.previous_archive = inode(p.profile / "archive");
      intent.restored_store = inode(outside / "cognition");
      intent.restored_archive = inode(outside / "archive");
      ASSERT_TRUE(write_install_intent(p.backup, intent));
      auto settled = settle_interrupted_installs(p.profile);
      ASSERT_FALSE(settled);
      EXPECT_EQ(settled.error(), "installation interrompue non résolue : le dossier de travail " + staging.string() +
                                     " n'est pas dans le profil ; remettez les dossiers en place puis supprimez " +
                                     (p.backup / kInstallIntentFile).string());
      EXPECT_EQ(p.pair(), Pair("live", "live"));
      EXPECT_EQ(Profile::mark_of(outside / "cognition"), "outside");
      EXPECT_EQ(Profile::mark_of(outside / "archive"), "outside");
      EXPECT_TRUE(p.has_record());
    }
  }
  ASSERT_TRUE(remove_install_intent(p.backup));

  // A link at the staging folder's own name is set aside, never followed,
  // and the installation settles on the profile in place.
  {
    InstallIntent intent;
    intent.staging = "recovery-staging/L";
    intent.undo = true;
    intent.previous_store = inode(p.profile / "cognition");
    intent.previous_archive = inode(p.profile / "archive");
    intent.restored_store = inode(outside / "cognition");
    intent.restored_archive = inode(outside / "archive");
    ASSERT_TRUE(write_install_intent(p.backup, intent));
    auto settled = settle_interrupted_installs(p.profile);
    ASSERT_TRUE(settled) << settled.error();
    ASSERT_EQ(settled->size(), 1u);
    EXPECT_NE(settled->front().find("le lien symbolique trouvé à la place du dossier de travail " +
                            (p.profile / "recovery-staging" / "L").string() + " est mis de côté dans " +
                            (p.backup / "appeared-staging").string()),
              std::string::npos)
        << settled->front();
    EXPECT_EQ(fs::read_symlink(p.backup / "appeared-staging"), outside);
    EXPECT_EQ(p.pair(), Pair("live", "live"));
    EXPECT_EQ(Profile::mark_of(outside / "cognition"), "outside");
    EXPECT_EQ(Profile::mark_of(outside / "archive"), "outside");
    EXPECT_FALSE(p.has_record());
    fs::create_directory_symlink(outside, p.profile / "recovery-staging" / "L");
  }
  fs::remove_all(p.backup);

  for (const fs::path& staging : {outside, p.profile / "recovery-staging" / "L"}) {
    auto installed = backup_and_install(p.profile, staging, p.backup);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "le dossier de travail " + staging.string() + " n'est pas dans le profil " + p.profile.string());
    EXPECT_FALSE(fs::exists(p.backup));
    EXPECT_EQ(p.pair(), Pair("live", "live"));
    EXPECT_EQ(Profile::mark_of(outside / "cognition"), "outside");
  }
}

// A record that cannot be renamed into place (here a folder in the way)
// takes its temporary file with it: nothing reads or removes it later.
TEST(BackupInstall, ARecordThatCannotBeRenamedLeavesNoTemporaryFile) {
  test::TempDir dir;
  const fs::path backup = dir / "T";
  fs::create_directories(backup / kInstallIntentFile / "occupé");
  InstallIntent intent;
  intent.staging = "recovery-staging/S";
  auto written = write_install_intent(backup, intent);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "enregistrement de " + (backup / kInstallIntentFile).string() + " : " +
                                 platform::system_error_text(EISDIR));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(backup)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{kInstallIntentFile});
}

// A run that stops holding the profile between two of its steps (its lock
// file deleted, a second run in) makes no move after that, rolls nothing
// back and leaves the record as it was: the second run, settling at that
// very moment, and any later one find one whole pair and no record left.
TEST(BackupInstall, ARunThatLosesTheProfileStopsAndLeavesWhatTheNextSettles) {
  struct Mode {
    const char* name;
    FolderMoves moves;
    bool with_archive;
    bool installs;  // when the profile is never lost
  };
  const Mode modes[] = {
      {"exchange", platform_moves(), true, true},
      {"renames only, no archive", {plain_rename(), no_exchange()}, false, true},
      // The restored archive cannot come in: the roll-back runs, and the
      // loss may come before its record or between its moves.
      {"failed move", failing({{"S/archive", "p/archive"}}), true, false},
  };
  for (const Mode& mode : modes) {
    for (int lost_at = 1;; ++lost_at) {
      SCOPED_TRACE(std::string(mode.name) + ", lost at check " + std::to_string(lost_at));
      Profile p(mode.with_archive);
      int checks = 0;
      bool second_run_ok = true;
      const HoldCheck hold = [&]() -> Result<void> {
        if (++checks < lost_at) return {};
        if (checks == lost_at) second_run_ok = static_cast<bool>(settle_interrupted_installs(p.profile));
        return fail(std::string("verrou perdu"));
      };
      auto r = backup_and_install(p.profile, p.staging, p.backup, mode.moves, hold);
      if (checks < lost_at) {
        EXPECT_EQ(static_cast<bool>(r), mode.installs);
        break;
      }
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find("installation arrêtée : verrou perdu ; "), std::string::npos) << r.error();
      EXPECT_TRUE(second_run_ok);
      auto settled = settle_interrupted_installs(p.profile);
      ASSERT_TRUE(settled) << settled.error();
      const Pair previous{"live", mode.with_archive ? "live" : ""};
      EXPECT_TRUE(p.pair() == previous || p.pair() == Pair("restored", "restored"))
          << p.pair().first << "/" << p.pair().second;
      EXPECT_FALSE(p.has_record());
    }
  }
}

TEST(BackupInstall, SettlingTellsWhatItDid) {
  Profile p;
  ASSERT_TRUE(killed_at_named("after exchange cognition", [&] { (void)backup_and_install(p.profile, p.staging, p.backup); }));
  auto settled = settle_interrupted_installs(p.profile);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, std::vector<std::string>{"installation interrompue terminée : le profil restauré est en place ; "
                                               "le profil précédent est dans " +
                                               p.backup.string()});
}

// A cognition's state is the bytes of its CURRENT and of the MANIFEST that
// names: a copy has its state, a store of one tree but other MANIFEST bytes
// has another, and a store without them, or with something else than a
// regular file there (never waited on), has none. The record keeps each
// cognition's state.
TEST(BackupInstall, ACognitionIsToldByTheStateItsCurrentAndManifestGive) {
  using install_moves_impl::store_state;
  test::TempDir dir;
  auto store = [&](const std::string& name, const std::string& current, const std::string& manifest) {
    const fs::path at = dir.path() / name;
    fs::create_directories(at);
    if (!current.empty()) std::ofstream(at / "CURRENT", std::ios::binary) << current;
    if (!manifest.empty()) std::ofstream(at / "MANIFEST-000005", std::ios::binary) << manifest;
    std::ofstream(at / "000009.sst", std::ios::binary) << name;  // data bytes, which the state never reads
    return at;
  };
  const fs::path one = store("one", "MANIFEST-000005\n", "edit 1");
  const std::optional<std::string> state = store_state(one);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 64u);
  struct Row {
    const char* name;
    std::string current, manifest;
    bool same;  // the state of `one`
    bool none = false;
  };
  const Row rows[] = {
      {"copy", "MANIFEST-000005\n", "edit 1", true},
      {"other bytes, same sizes", "MANIFEST-000005\n", "edit 2", false},
      {"no MANIFEST", "MANIFEST-000005\n", "", false, true},
      {"CURRENT names no MANIFEST", "OPTIONS-000007\n", "edit 1", false, true},
      {"no CURRENT", "", "edit 1", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<std::string> got = store_state(store(r.name, r.current, r.manifest));
    EXPECT_EQ(!got, r.none);
    if (got) EXPECT_EQ(*got == *state, r.same);
  }
  const fs::path piped = store("piped", "", "edit 1");
  ASSERT_EQ(::mkfifo((piped / "CURRENT").c_str(), 0600), 0);
  EXPECT_FALSE(store_state(piped));

  // Recorded for both cognitions, and read back.
  Profile p;
  for (const fs::path& cognition : {p.profile / "cognition", p.staging / "cognition"}) {
    std::ofstream(cognition / "CURRENT", std::ios::binary) << "MANIFEST-000005\n";
    std::ofstream(cognition / "MANIFEST-000005", std::ios::binary) << cognition.parent_path().filename().string();
  }
  const std::optional<std::string> previous = store_state(p.profile / "cognition");
  const std::optional<std::string> restored = store_state(p.staging / "cognition");
  ASSERT_TRUE(previous && restored && *previous != *restored);
  ASSERT_TRUE(killed_at_named("intent copied", [&] { (void)backup_and_install(p.profile, p.staging, p.backup); }));
  auto read = read_install_intent(p.backup);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->previous_store_state, previous);
  EXPECT_EQ((*read)->restored_store_state, restored);
}

// A name that is not UTF-8 (another program's, on an old disk) cannot go
// into the record's JSON, and is no store's: it is left out of the entries,
// the record stays readable, and the installation settles, even once that
// program rewrote its file with another size.
TEST(BackupInstall, AFolderHoldingANameThatIsNotUtf8IsRecordedWithoutIt) {
  Profile p;
  std::ofstream(p.profile / "cognition" / "caf\xe9.txt") << "x";
  ASSERT_TRUE(killed_at_named("intent copied", [&] { (void)backup_and_install(p.profile, p.staging, p.backup); }));
  auto read = read_install_intent(p.backup);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  const InstallIntent& intent = **read;
  EXPECT_EQ(intent.previous_store_entries, std::vector<std::string>{"f4 CURRENT"});
  EXPECT_FALSE(intent.previous_store_tree.empty());
  EXPECT_EQ(intent.previous_archive_entries, std::vector<std::string>{"f4 archive.sqlite3"});
  EXPECT_EQ(intent.restored_store_entries, std::vector<std::string>{"f8 CURRENT"});
  std::ofstream(p.profile / "cognition" / "caf\xe9.txt") << "xyz";
  auto settled = settle_interrupted_installs(p.profile);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, std::vector<std::string>{"installation interrompue terminée : le profil restauré est en place ; "
                                               "le profil précédent est dans " + p.backup.string()});
  EXPECT_TRUE(fs::exists(p.backup / "cognition" / "caf\xe9.txt"));
}

// A restored store Quorin wrote into once it was renamed in holds neither
// recorded tree: settling puts the previous pair back, then sets that store
// aside in the backup folder. Where that last move fails, the record stays,
// so that the next sweep keeps the staging folder holding the store, and the
// line says the store stays there; the next settling sets it aside, what was
// written found whole below the backup folder.
TEST(BackupInstall, ASpoiledStoreThatCannotBeSetAsideKeepsItsRecordAndStagingFolder) {
  Profile p(true, crash_root());
  // Run stamps, which the sweep acts on.
  const std::string stamp = "20260101T000000.000Z";
  const fs::path staging = p.profile / "recovery-staging" / stamp;
  fs::rename(p.staging, staging);
  p.staging = staging;
  p.backup = p.profile / "recovery-backups" / stamp;
  const FolderMoves plain{plain_rename(), no_exchange()};
  ASSERT_TRUE(killed_at_named("after rename cognition staging -> live",
                              [&] { (void)backup_and_install(p.profile, p.staging, p.backup, plain); }));
  std::ofstream(p.profile / "cognition" / "note") << "app";
  std::ofstream(p.profile / "cognition" / "CURRENT", std::ios::app) << "\napp";
  auto note_in = [](const fs::path& folder) {
    std::ifstream in(folder / "note");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  const FolderMoves refusing = failing({{stamp + "/cognition", stamp + "/appeared-cognition"}});
  auto refused = settle_interrupted_installs(p.profile, refusing);
  ASSERT_FALSE(refused);
  const std::string& line = refused.error();
  EXPECT_TRUE(line.starts_with("installation interrompue non résolue")) << line;
  EXPECT_NE(line.find(" ; la cognition restaurée n'a pas pu être écartée et reste dans " +
                      (p.staging / "cognition").string() + " (Input/output error)"),
            std::string::npos)
      << line;
  EXPECT_TRUE(line.ends_with(" ; le prochain apply ou verify terminera ou annulera l'installation")) << line;
  EXPECT_TRUE(p.has_record());
  EXPECT_EQ(p.pair(), Pair("live", "live"));
  remove_unclaimed_staging(p.profile);
  EXPECT_EQ(note_in(p.staging / "cognition"), "app");

  auto settled = settle_interrupted_installs(p.profile, plain);
  ASSERT_TRUE(settled) << settled.error();
  ASSERT_EQ(settled->size(), 1u);
  EXPECT_TRUE(settled->front().starts_with("installation interrompue annulée")) << settled->front();
  EXPECT_FALSE(p.has_record());
  EXPECT_EQ(p.pair(), Pair("live", "live"));
  remove_unclaimed_staging(p.profile);
  EXPECT_EQ(note_in(p.backup / "appeared-cognition"), "app");
  EXPECT_EQ(Profile::mark_of(p.backup / "appeared-cognition"), "restored");
}

}  // namespace
}  // namespace qlr::app
