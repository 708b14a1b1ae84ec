/*
 * Swaps a restored copy of the cognition and archive folders into a profile and checks that a swap
 * failing part-way is undone. Each scenario builds real folders in a fresh temp dir and marks them
 * live or restored, so that after backup_and_install the marks tell which folder ended where.
 * Failures come from a rename step passed as the last argument: it refuses chosen moves, by path
 * or by call number, and hands the others to the real rename. The error texts are compared as
 * well, since they tell the user where the folders lie.
 */
#include "app/backup_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/temp_dir.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;

// A profile with marked live folders and a staging copy with restored ones.
struct Profile {
  // Each path below is built from an earlier member, so the order dir, profile, staging, backup
  // must stay: members are initialised in the order they are declared.
  test::TempDir dir;
  fs::path profile = dir / "p";
  fs::path staging = profile / "recovery-staging" / "S";
  fs::path backup = profile / "recovery-backups" / "T";

  explicit Profile(bool with_archive = true) {
    mark(profile / "cognition", "live");
    if (with_archive) mark(profile / "archive", "live");
    mark(staging / "cognition", "restored");
    mark(staging / "archive", "restored");
  }
  static void mark(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / "mark") << text;
  }
  // Gives an empty string when the folder or its mark is missing, so a comparison with live or
  // restored also checks that the folder is there. It reads a single word: marks must hold no
  // blanks.
  static std::string mark_of(const fs::path& folder) {
    std::ifstream in(folder / "mark");
    std::string s;
    in >> s;
    return s;
  }
};

// Fails the renames whose source or target ends with the given names.
RenameStep failing(std::set<std::pair<std::string, std::string>> refused) {
  return [refused](const fs::path& from, const fs::path& to) -> qlr::Result<void, platform::FileError> {
    // The last two path parts make the key, such as p/cognition, whatever the temp dir is called.
    // Both ends must match, so refusing S/cognition to p/cognition still lets the roll-back move
    // T/cognition to p/cognition.
    const std::string key_from = from.parent_path().filename().string() + "/" + from.filename().string();
    const std::string key_to = to.parent_path().filename().string() + "/" + to.filename().string();
    if (refused.contains({key_from, key_to}))
      return qlr::fail(platform::FileError{platform::FileErrorKind::io_failed, from, to, 5, "Input/output error"});
    return platform::rename_no_replace(from, to);
  };
}

TEST(BackupInstall, SwapsTheCopyInAndKeepsThePreviousFolders) {
  Profile p;
  ASSERT_TRUE(backup_and_install(p.profile, p.staging, p.backup));
  EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "restored");
  EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "restored");
  EXPECT_EQ(Profile::mark_of(p.backup / "cognition"), "live");
  EXPECT_EQ(Profile::mark_of(p.backup / "archive"), "live");
  // The emptied staging copy goes, but not the folder above it.
  EXPECT_FALSE(fs::exists(p.staging));
  EXPECT_TRUE(fs::exists(p.profile / "recovery-staging"));
}

TEST(BackupInstall, ProfileWithoutArchiveAndStrayStagingFile) {
  Profile p(false);
  // Opening the stream is enough to create the file. Staging is then not empty after the two
  // moves, so it stays in place and the install still succeeds.
  std::ofstream(p.staging / "stray");
  ASSERT_TRUE(backup_and_install(p.profile, p.staging, p.backup));
  EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "restored");
  // Without a live archive there is nothing to set aside, and that is no error.
  EXPECT_FALSE(fs::exists(p.backup / "archive"));
  EXPECT_TRUE(fs::exists(p.staging / "stray"));
}

TEST(BackupInstall, ExistingBackupFolderChangesNothing) {
  Profile p;
  fs::create_directories(p.backup);
  EXPECT_EQ(backup_and_install(p.profile, p.staging, p.backup).error(), "la destination existe déjà : " + p.backup.string());
  EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "live");
}

TEST(BackupInstall, FailedMovesRollBack) {
  struct Case {
    const char* name;
    std::pair<std::string, std::string> refused;
    bool with_archive;
    std::string error;
    // True when the restored store was already in the profile as the move failed, and so had to go
    // to failed-cognition before the previous store could come back.
    bool set_aside;
  };
  const std::vector<Case> cases = {
      {"store", {"p/cognition", "T/cognition"}, true, "mise en sauvegarde de la cognition : Input/output error", false},
      {"archive", {"p/archive", "T/archive"}, true, "mise en sauvegarde de l'archive : Input/output error", false},
      {"restored store", {"S/cognition", "p/cognition"}, true,
       "installation de la cognition restaurée : Input/output error", false},
      {"restored store, no archive", {"S/cognition", "p/cognition"}, false,
       "installation de la cognition restaurée : Input/output error", false},
      {"restored archive", {"S/archive", "p/archive"}, true, "installation de l'archive restaurée : Input/output error",
       true},
  };
  for (const Case& c : cases) {
    Profile p(c.with_archive);
    auto r = backup_and_install(p.profile, p.staging, p.backup, failing({c.refused}));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "live") << c.name;
    if (c.with_archive) {
      EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "live") << c.name;
    }
    // The restored archive is the last to go in: each case fails before that move or on it, so it
    // is still in staging.
    EXPECT_EQ(Profile::mark_of(p.staging / "archive"), "restored") << c.name;
    EXPECT_EQ(fs::exists(p.backup / "failed-cognition"), c.set_aside) << c.name;
    // With S/archive refused, the restored store went from staging to the profile and then to
    // failed-cognition. In the other cases it never left staging.
    EXPECT_EQ(fs::exists(p.staging / "cognition"), !c.set_aside) << c.name;
  }
}

// Fails the renames whose 1-based call numbers are given.
RenameStep failing_calls(std::set<int> refused) {
  // The counter lives in the closure, hence mutable. Refused calls count too: with {3, 4}, calls 1
  // and 2 are real renames, 3 and 4 fail, and 5 is real again.
  return [refused, calls = 0](const fs::path& from, const fs::path& to) mutable
      -> qlr::Result<void, platform::FileError> {
    if (refused.contains(++calls))
      return qlr::fail(platform::FileError{platform::FileErrorKind::io_failed, from, to, 5, "Input/output error"});
    return platform::rename_no_replace(from, to);
  };
}

// When a roll-back rename fails as well, the profile is left without its
// store or archive: the error must say so and where each folder now lies.
TEST(BackupInstall, FailedRollBackIsReportedWithThePaths) {
  // 1 live store out, 2 live archive out, 3 restored store in (fails),
  // 4 previous store back (fails), 5 previous archive back.
  Profile g;
  auto report = backup_and_install(g.profile, g.staging, g.backup, failing_calls({3, 4}));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(),
            "installation de la cognition restaurée : Input/output error ; la cognition précédente n'a pas pu "
            "revenir et reste dans " +
                (g.backup / "cognition").string() + " (Input/output error) ; la copie restaurée est dans " +
                g.staging.string() + " ; le profil " + g.profile.string() +
                " est incomplet, remettez ces dossiers en place");
  EXPECT_FALSE(fs::exists(g.profile / "cognition"));
  EXPECT_EQ(Profile::mark_of(g.backup / "cognition"), "live");
  EXPECT_EQ(Profile::mark_of(g.profile / "archive"), "live");

  // 4 restored archive in (fails), 5 restored store set aside (fails), so
  // the previous store cannot come back over it, 7 previous archive back
  // (fails).
  Profile h;
  auto both = backup_and_install(h.profile, h.staging, h.backup, failing_calls({4, 5, 7}));
  ASSERT_FALSE(both);
  const std::string& text = both.error();
  // Searching backwards from position 0 can only match at the very start, so the failure that set
  // off the roll-back must open the message.
  EXPECT_EQ(text.rfind("installation de l'archive restaurée : Input/output error ; la cognition restaurée n'a pas "
                       "pu être écartée et reste dans " + (h.profile / "cognition").string(), 0),
            0u)
      << text;
  // The step lets call 6 through: File exists is the real rename's own answer, as the restored
  // store still holds the place.
  EXPECT_NE(text.find("la cognition précédente n'a pas pu revenir et reste dans " + (h.backup / "cognition").string() +
                      " (File exists)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("l'archive précédente n'a pas pu revenir et reste dans " + (h.backup / "archive").string()),
            std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(h.profile / "archive"));
  EXPECT_EQ(Profile::mark_of(h.profile / "cognition"), "restored");

  // 4 restored archive in (fails), 5 restored store set aside, 6 previous
  // store back (fails): the restored store is no longer in the staging
  // folder, and the text must send the user to where it is.
  Profile k;
  auto aside = backup_and_install(k.profile, k.staging, k.backup, failing_calls({4, 6}));
  ASSERT_FALSE(aside);
  EXPECT_EQ(aside.error(),
            "installation de l'archive restaurée : Input/output error ; la cognition précédente n'a pas pu "
            "revenir et reste dans " +
                (k.backup / "cognition").string() + " (Input/output error) ; la cognition restaurée est dans " +
                (k.backup / "failed-cognition").string() + " et l'archive restaurée dans " +
                (k.staging / "archive").string() + " ; le profil " + k.profile.string() +
                " est incomplet, remettez ces dossiers en place");
  EXPECT_EQ(Profile::mark_of(k.backup / "failed-cognition"), "restored");
  EXPECT_EQ(Profile::mark_of(k.staging / "archive"), "restored");
  EXPECT_FALSE(fs::exists(k.profile / "cognition"));
}

}  // namespace
}  // namespace qlr::app
