// The install record on the real tool: a record whose folder flush fails
// is never left for the next command to install, and a profile copied with
// an interrupted installation is settled as the original would be.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <vector>

#include "app/bundle/legacy_bundle.h"
#include "app/common/json_file.h"
#include "app/install/install_intent.h"
#include "e2e_fixture.h"
#include "platform/os_error.h"
#include "support/previous_build_trace.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::backup_folders;
using test::has_install_record;
using test::tree_digest;

// What the tool's lines add where the profile may lack notes' contents.
const std::string kApplyPutsBack = ", qu'un apply du paquet remet là où le paquet les a";
const std::string kKeptMayLack = " ; le profil gardé ainsi peut manquer de notes et de leur contenu" + kApplyPutsBack;

struct RecordBench : test::ExportedProfile {
  std::vector<std::string> argv(const std::string& program, const char* command, const fs::path& p) const {
    return {program, command, "--profile", p.string(), "--bundle", bundle.string()};
  }
  std::vector<std::string> tool_argv(const std::string& mode, const char* command, const fs::path& p) const {
    std::vector<std::string> a = argv(QLR_INSTALL_KILL_TOOL_PATH, command, p);
    a.insert(a.begin() + 1, mode);
    return a;
  }
};

std::vector<fs::path> run_folders(const fs::path& area) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// The flush of the backup folder just after the record is renamed into it
// fails. Taken back with the staging copy, the record leaves nothing for
// the next command to install; when taking it back fails too, the one
// failure line says that the next command finishes or undoes the install,
// and it does.
TEST(EndToEnd, ARecordThatCannotBeMadeDurableIsNotInstalledByTheNextCommand) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const std::string ebadf = platform::system_error_text(EBADF);
  struct Case {
    const char* name;
    int failing_flushes;
    bool taken_back;
  };
  for (const Case& c : {Case{"taken back", 1, true}, Case{"taking back fails too", 2, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    test::Ran ran =
        test::run_program(bench.tool_argv("fail-flush:" + std::to_string(c.failing_flushes), "apply", p), scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    // The run's time stamp, as the failure line names it.
    const std::string head = "ÉCHEC — enregistrement de " + (p / "recovery-backups").string() + "/";
    ASSERT_TRUE(ran.err.starts_with(head)) << ran.err;
    // Written while its backup folder still has its temporary name.
    const fs::path record =
        p / "recovery-backups" / (ran.err.substr(head.size(), 20) + ".tmp") / kInstallIntentFile;
    const std::string failed = "enregistrement de " + record.string() + " : " + ebadf;
    EXPECT_EQ(ran.err, c.taken_back ? "ÉCHEC — " + failed + "\n"
                                    : "ÉCHEC — " + failed + " ; suppression de " + record.string() + " : " + ebadf +
                                          " ; le prochain apply ou verify terminera ou annulera l'installation\n");
    EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
    if (c.taken_back) {
      EXPECT_FALSE(has_install_record(p));
      EXPECT_TRUE(run_folders(p / "recovery-staging").empty());
      EXPECT_TRUE(run_folders(p / "recovery-backups").empty());
    }

    // The next command installs nothing: the bundle is still missing.
    test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(verified.status, 1) << verified.err;
    EXPECT_NE(verified.out.find("\"missing\": ["), std::string::npos) << verified.out;
    EXPECT_EQ(verified.err.find("installation interrompue"), std::string::npos) << verified.err;
    EXPECT_FALSE(has_install_record(p));

    test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    EXPECT_EQ(test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch).status, 0);
    EXPECT_TRUE(run_folders(p / "recovery-staging").empty());
  }
}

// A profile copied (`cp -a`, `tar`, `rsync -a`) while an installation was
// cut short: the copy's folders have new inodes, so the record names none
// of them. The next command on the copy finds them where the installation
// put them, checks them against the record, and completes the
// installation as on the original: the restored profile in place and
// verified, the previous one in the backup folder.
TEST(EndToEnd, ACopiedProfileWithAnInterruptedInstallIsSettled) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    const char* point_name;
    const char* program;  // needed on the machine
    const char* copy;     // a shell line copying "$1" to "$2"
  };
  const Case cases[] = {
      {"cp -a, recorded", "backup folder in place", "cp", "cp -a \"$1\" \"$2\""},
      {"tar, store exchanged", "after exchange cognition", "tar",
       "mkdir \"$2\" && tar -C \"$1\" -cf - . | tar -C \"$2\" -xf -"},
      {"cp -a, both exchanged", "after exchange archive", "cp", "cp -a \"$1\" \"$2\""},
      {"rsync -a, both exchanged", "after exchange archive", "rsync", "rsync -a \"$1/\" \"$2\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (test::run_program({"/bin/sh", "-c", std::string("command -v ") + c.program}, scratch).status != 0) {
      std::cout << "skipped " << c.name << ": no " << c.program << " here\n";
      continue;
    }
    const fs::path original = bench.fresh_profile();
    test::Ran killed = test::run_program(bench.tool_argv(std::string("kill:") + c.point_name, "apply", original), scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    ASSERT_TRUE(killed.err.starts_with("point ") && killed.err.ends_with(std::string(" : ") + c.point_name + "\n"))
        << killed.err;
    const std::vector<fs::path> backups = backup_folders(original);
    ASSERT_EQ(backups.size(), 1u);
    const std::string stamp = backups[0].filename().string();

    const fs::path p = scratch / ("copie" + std::to_string(n++));
    ASSERT_EQ(test::run_program({"/bin/sh", "-c", c.copy, "sh", original.string(), p.string()}, scratch).status, 0);
    ASSERT_TRUE(has_install_record(p));
    const fs::path backup = p / "recovery-backups" / stamp;
    test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(settled.err, "installation interrompue terminée : le profil restauré est en place ; le profil précédent "
                           "est dans " + backup.string() + "\n");
    EXPECT_NE(settled.out.find("\"verified\": true"), std::string::npos) << settled.out;
    EXPECT_FALSE(has_install_record(p));
    EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);
    EXPECT_EQ(test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch).status, 0);
    EXPECT_EQ(test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch).status, 0);
  }
}

// A file manager moves `recovery-staging` to the Trash while an apply,
// held at a point of its installation, has folders in it. When the
// restored pair is whole in the profile, or the previous one, the next
// command settles on it and says the other was not found where the tool
// left it and where that was; when neither is, it refuses, naming what
// each lacks and where it was left, never a folder in place, and
// settles once the Trash gives the folder back.
TEST(EndToEnd, AStagingFolderMovedAwayDuringTheInstallIsSettled) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const std::string outside = " (déplacée ou supprimée hors de l'outil)";
  enum class Then { installed, previous, refused };
  struct Case {
    const char* name;
    const char* point_name;
    bool resumed;  // else killed there
    Then then;
  };
  const Case cases[] = {
      {"both exchanged, previous pair in it", "after exchange archive", true, Then::installed},
      {"store exchanged, previous store in it", "after exchange cognition", true, Then::refused},
      {"recorded, restored pair in it", "backup folder in place", false, Then::previous},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    const fs::path running = scratch / ("run" + std::to_string(n));
    const fs::path trash = scratch / ("Corbeille" + std::to_string(n++));
    fs::create_directories(running);
    fs::create_directories(trash);
    const pid_t pid = test::start_program(bench.tool_argv(std::string("stop:") + c.point_name, "apply", p), running);
    int status = 0;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << test::slurp(running / "stderr");
    const std::string point = test::slurp(running / "stderr");
    if (!point.starts_with("point ") || !point.ends_with(std::string(" : ") + c.point_name + "\n")) {
      ::kill(pid, SIGKILL);
      (void)test::wait_program(pid, running);
      GTEST_SKIP() << "the installation here passes other points (no folder exchange?): " << point;
    }
    const std::string stamp = backup_folders(p).at(0).filename().string();
    const fs::path staging = p / "recovery-staging" / stamp;
    const fs::path backup = p / "recovery-backups" / stamp;
    const fs::path record = backup / kInstallIntentFile;
    fs::rename(p / "recovery-staging", trash / "recovery-staging");
    const fs::path moved = trash / "recovery-staging" / stamp;
    ::kill(pid, c.resumed ? SIGCONT : SIGKILL);
    test::Ran ended = test::wait_program(pid, running);
    if (c.resumed) {
      EXPECT_EQ(ended.status, 1);
      EXPECT_TRUE(ended.err.ends_with(" ; le profil " + p.string() +
                                      " est incomplet, le prochain apply ou verify le remettra en état\n"))
          << ended.err;
    } else {
      EXPECT_EQ(ended.status, -SIGKILL);
    }
    ASSERT_TRUE(fs::exists(record));

    test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    switch (c.then) {
      case Then::installed:
        EXPECT_EQ(verified.status, 0) << verified.err;
        EXPECT_EQ(verified.err,
                  "installation interrompue terminée : le profil restauré est en place ; le profil précédent est "
                  "introuvable là où l'outil l'avait laissé, dans " + staging.string() +
                      " (déplacé ou supprimé hors de l'outil)\n");
        EXPECT_FALSE(has_install_record(p));
        EXPECT_TRUE(fs::is_directory(backup));
        EXPECT_EQ(tree_digest(moved / "cognition"), bench.live_store);
        EXPECT_EQ(tree_digest(moved / "archive"), bench.live_archive);
        break;
      case Then::previous:
        EXPECT_EQ(verified.status, 1);
        EXPECT_EQ(verified.err, "installation interrompue annulée : le profil précédent est de nouveau en place ; la "
                                "copie restaurée est introuvable là où l'outil l'avait laissée, dans " + staging.string() + outside +
                                "\nÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
        EXPECT_FALSE(has_install_record(p));
        EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
        EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
        break;
      case Then::refused: {
        EXPECT_EQ(verified.status, 1);
        // Neither profile is whole: each one's missing folder is named where
        // the installation left it, and none that is in place.
        EXPECT_EQ(verified.err, "ÉCHEC — installation interrompue non résolue : ni le profil restauré ni le profil "
                                "précédent n'est entier ; il manque au profil restauré l'archive restaurée (laissée "
                                "dans " + (staging / "archive").string() + ") ; il manque au profil précédent la "
                                "cognition précédente (laissée dans " + (staging / "cognition").string() + ") ; " +
                                (p / "cognition").string() + " : la cognition restaurée, " +
                                (p / "archive").string() + " : l'archive précédente ; rien n'a été déplacé : "
                                "remettez ce qui manque à l'un des deux profils là où l'outil l'avait laissé, puis "
                                "relancez apply ou verify\n");
        EXPECT_EQ(verified.out, "");
        EXPECT_TRUE(fs::exists(record));
        EXPECT_FALSE(fs::exists(p / "recovery-staging"));
        // Given back by the Trash, the folder settles as if never moved.
        fs::rename(trash / "recovery-staging", p / "recovery-staging");
        test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
        EXPECT_EQ(settled.status, 1);
        EXPECT_EQ(settled.err, "installation interrompue annulée : le profil précédent est de nouveau en place ; la "
                               "copie restaurée est dans " + staging.string() +
                               "\nÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
        EXPECT_FALSE(has_install_record(p));
        EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
        EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
        break;
      }
    }
    // Settled, the profile takes an apply as any other; the restored
    // cognition that was live, put back by the verify, is kept.
    test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
    EXPECT_EQ(applied.status, 0) << applied.err;
    const fs::path kept = backup.string() + "-staging";
    EXPECT_EQ(applied.err, c.then != Then::refused
                               ? ""
                               : "la copie restaurée laissée dans " + staging.string() +
                                     " par l'installation annulée est mise de côté dans " + kept.string() +
                                     ", car elle a pu être en place et contenir ce que Quorin y a écrit\n");
    if (c.then == Then::refused) EXPECT_TRUE(fs::is_directory(kept / "cognition"));
    EXPECT_EQ(test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch).status, 0);
    if (c.then == Then::installed) {
      EXPECT_EQ(tree_digest(moved / "cognition"), bench.live_store);
    }
  }
}


// An apply cut once it has begun to exchange folders, whose backup folder,
// holding little more than the record, the user then deletes or moves to a
// Trash out of the profile, or empties of its record; or which loses its
// record alone, whatever else it holds then: a previous store moved in,
// an empty `cognition` made by hand, a file manager's `.DS_Store`. The
// staging folder holds the previous folders exchanged out of the profile
// and a copy of the record: the next apply settles from it, the backup
// folder made again, or given its record again, with the previous folders
// in it, and never deletes a folder that holds a store, nor a file the
// tool did not make.
TEST(EndToEnd, AnInstallWhoseBackupFolderWasTakenAwaySettlesFromItsStagingFolder) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    const char* point;
    enum { deleted, to_trash, emptied } what;
    // Put into the backup folder once emptied: a file (its folders made),
    // or an empty folder for a name ending in '/'. Below "T/", into the
    // folder a cut left while the backup folder was being made again under
    // its temporary name, which also holds the record.
    std::string put = "";
    // Where that file is once settled, below the backup folder ("" where it
    // was put), and what the line says of it, with "B/" for the backup folder.
    std::string kept_at = "";
    std::string said = "";
    // Made at the backup folder's name once it is gone: a plain file (a
    // sync client's placeholder), or a link to the folder in the Trash,
    // which nothing may follow. "<A>" in `said` is where it is set aside.
    enum { nothing, file, link } stands = nothing;
    // The command that settles: an apply, or a verify that an apply follows.
    const char* command = "apply";
    // A first settling killed at this point: the line is the next one's.
    const char* settle_cut = nullptr;
  };
  const std::string file_aside =
      " ; le fichier trouvé à la place du dossier de sauvegarde B est mis de côté dans <A>";
  const std::string link_aside =
      " ; le lien symbolique trouvé à la place du dossier de sauvegarde B est mis de côté dans <A>";
  const Case cases[] = {
      {"store exchanged, backup folder deleted", "after exchange cognition", Case::deleted},
      {"store exchanged, backup folder in the Trash", "after exchange cognition", Case::to_trash},
      {"store exchanged, backup folder emptied", "after exchange cognition", Case::emptied},
      {"both exchanged, backup folder deleted", "after exchange archive", Case::deleted},
      {"both exchanged, backup folder in the Trash", "after exchange archive", Case::to_trash},
      {"store exchanged, backup folder emptied, an empty cognition made in it", "after exchange cognition",
       Case::emptied, "cognition/"},
      {"both exchanged, backup folder emptied, a .DS_Store dropped in it", "after exchange archive", Case::emptied,
       ".DS_Store"},
      {"previous store saved, its record alone deleted", "after rename cognition staging -> saved", Case::emptied},
      // A folder of neither tree where the previous archive goes is set
      // aside, with what it holds.
      {"both exchanged, backup folder emptied, a folder of the user's made at its archive", "after exchange archive",
       Case::emptied, "archive/notes.txt", "appeared-archive/notes.txt",
       " ; le dossier trouvé à la place de l'archive précédente, qui ne contient que notes.txt, est mis de côté dans "
       "B/appeared-archive"},
      // What another program dropped there goes with it to its own name.
      {"store exchanged, backup folder deleted, a .DS_Store in the one a cut left under its temporary name",
       "after exchange cognition", Case::deleted, "T/.DS_Store", ".DS_Store"},
      // Whatever stands at the backup folder's name, the staging folder's
      // copy of the record tells the installation, and what stood there is
      // kept under a name of its own.
      {"store exchanged, backup folder in the Trash, a plain file made at its name", "after exchange cognition",
       Case::to_trash, "", "", file_aside, Case::file},
      {"store exchanged, backup folder in the Trash, a plain file made at its name, verify", "after exchange cognition",
       Case::to_trash, "", "", file_aside, Case::file, "verify"},
      {"store exchanged, backup folder in the Trash, a link to it made at its name", "after exchange cognition",
       Case::to_trash, "", "", link_aside, Case::link},
      {"store exchanged, backup folder in the Trash, a link to it made at its name, verify", "after exchange cognition",
       Case::to_trash, "", "", link_aside, Case::link, "verify"},
      {"both exchanged, backup folder deleted, a plain file made at its name", "after exchange archive",
       Case::deleted, "", "", file_aside, Case::file},
      {"store exchanged, backup folder in the Trash, a link to it made at its name, the settling cut once the "
       "folder is made again", "after exchange cognition", Case::to_trash, "", "", link_aside, Case::link, "apply",
       "backup folder made again"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    test::Ran killed = test::run_program(bench.tool_argv(std::string("kill:") + c.point, "apply", p), scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    ASSERT_TRUE(killed.err.ends_with(std::string(" : ") + c.point + "\n")) << killed.err;
    const fs::path backup = backup_folders(p).at(0);
    const fs::path staging = p / "recovery-staging" / backup.filename();
    std::vector<fs::path> held{backup / kInstallIntentFile};
    if (fs::exists(backup / "cognition")) held.insert(held.begin(), backup / "cognition");
    std::vector<fs::path> holds = run_folders(backup);
    std::sort(holds.begin(), holds.end());
    ASSERT_EQ(holds, held);
    const std::string record_bytes = test::slurp(backup / kInstallIntentFile);
    const fs::path trash = scratch / ("Corbeille-" + std::to_string(n++));
    if (c.what == Case::to_trash) {
      fs::create_directories(trash);
      fs::rename(backup, trash / backup.filename());
    } else if (c.what == Case::emptied) {
      fs::remove(backup / kInstallIntentFile);
    } else {
      fs::remove_all(backup);
    }
    const fs::path unnamed = backup.string() + ".tmp";
    const bool in_unnamed = c.put.starts_with("T/");
    const fs::path put = in_unnamed ? unnamed / c.put.substr(2) : backup / c.put;
    if (in_unnamed) {
      fs::create_directories(unnamed);
      std::ofstream(unnamed / kInstallIntentFile, std::ios::binary) << record_bytes;
    }
    if (c.put.ends_with('/'))
      fs::create_directory(put);
    else if (!c.put.empty()) {
      fs::create_directories(put.parent_path());
      std::ofstream(put, std::ios::binary) << "Bud1";
    }
    const fs::path aside = p / "recovery-backups" / ("appeared-" + backup.filename().string());
    if (c.stands == Case::file) std::ofstream(backup, std::ios::binary) << "placeholder";
    if (c.stands == Case::link) fs::create_directory_symlink(trash / backup.filename(), backup);

    // The staging folder, with its copy of the record, is no profile.
    test::Ran as_profile = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", staging), scratch);
    EXPECT_EQ(as_profile.status, 1);
    EXPECT_EQ(as_profile.err, "ÉCHEC — profil refusé : " + staging.string() + " est un dossier de travail de "
                              "l'outil, pas un profil ; le profil est " + p.string() + "\n");

    if (c.settle_cut) {
      test::Ran cut = test::run_program(bench.tool_argv(std::string("kill:") + c.settle_cut, c.command, p), scratch);
      ASSERT_EQ(cut.status, -SIGKILL) << cut.err;
    }
    test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, c.command, p), scratch);
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(settled.err,
              "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans " +
                  backup.string() +
                  test::replace_all(test::replace_all(test::replace_all(c.said, "B/", backup.string() + "/"), "<A>",
                                                      aside.string()),
                                    " B ", " " + backup.string() + " ") +
                  "\n");
    if (std::string_view(c.command) == "verify") {
      test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
      EXPECT_EQ(applied.status, 0) << applied.err;
      EXPECT_EQ(applied.err, "");
    }
    // What stood at the backup folder's name is kept as it was.
    if (c.stands == Case::file) EXPECT_EQ(test::slurp(aside), "placeholder");
    if (c.stands == Case::link) EXPECT_EQ(fs::read_symlink(aside), trash / backup.filename());
    if (c.stands != Case::nothing) fs::remove(aside);
    // The previous pair is whole in the backup folder made again, which the
    // second apply's backup folder follows.
    const std::vector<fs::path> backups = backup_folders(p);
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[0], backup);
    EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);
    EXPECT_FALSE(fs::exists(backup / kInstallIntentFile));
    // The second apply found the cut one's restored pair installed: the
    // bundle's contents went into the archive, which it saved as it was.
    EXPECT_NE(tree_digest(backups[1] / "archive"), bench.live_archive);
    EXPECT_FALSE(fs::exists(staging));
    if (!c.put.empty() && !c.put.ends_with('/'))
      EXPECT_EQ(test::slurp(c.kept_at.empty() ? put : backup / c.kept_at), "Bud1");
    if (c.what == Case::to_trash) {
      EXPECT_EQ(run_folders(trash / backup.filename()),
                std::vector<fs::path>{trash / backup.filename() / kInstallIntentFile});
      EXPECT_EQ(test::slurp(trash / backup.filename() / kInstallIntentFile), record_bytes);
    }
    test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, "");
  }
}


// What stands at a run folder's name of a cut apply and is no folder (a
// sync client's placeholder, a link to the folder moved to a Trash) is
// never looked into nor followed. A command that refuses leaves it where it
// stood, moving nothing, and says what stands there: with the record cut in
// half, the link where the record's copy is kept is no copy of it. Put
// back as the line says, the folder settles.
TEST(EndToEnd, WhatStandsAtARunFolderNameIsLeftWhereItStoodByARefusal) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    const char* point;
    bool staging;  // the staging folder taken away, else the backup folder
    bool link;     // a link to it made at its name, else a plain file
    // Stores emptied so that neither profile is whole; none: the record
    // cut in half instead.
    std::vector<std::string> emptied;
    // "<B>" the backup folder, "<S>" the staging folder, "<P>" the profile.
    std::string line;
    // Another program's file at the record's temporary name in <B>, which a
    // refusal names and leaves, and settling sets aside: what the line adds.
    std::string temporary_said = "";
  };
  const std::string damaged_head =
      "ÉCHEC — installation interrompue non résolue : l'enregistrement <B>/install-intent.json est illisible "
      "(unexpected end of input at line 2 column 31) et à la place du dossier de travail <S>, qui en garde la copie, "
      "se trouve ";
  const std::string damaged_tail =
      " ; <B> ne contient aucun dossier ; rien n'a été déplacé : remettez à la place de <ce> le dossier de travail "
      "lui-même, ou l'enregistrement tel que l'outil l'avait écrit, depuis une sauvegarde de l'ordinateur, puis "
      "relancez apply ou verify ; sans enregistrement, l'outil ne sait plus quels dossiers forment le profil "
      "précédent et lesquels la copie restaurée : pour continuer sans lui, déplacez <B> et <S> hors du profil, sans les "
      "supprimer, puis lancez verify avec --abandon-install <stamp>\n";
  const Case cases[] = {
      {"record cut in half, a link at the staging folder's name", "after exchange cognition", true, true, {},
       damaged_head + "un lien symbolique, que l'outil ne suit pas (ce vers quoi il pointe n'est pas lu)" +
           test::replace_all(damaged_tail, "<ce>", "ce lien")},
      {"record cut in half, a file at the staging folder's name", "after exchange cognition", true, false, {},
       damaged_head + "un fichier" + test::replace_all(damaged_tail, "<ce>", "ce fichier")},
      {"the same, another program's file at the record's temporary name", "after exchange cognition", true, false, {},
       damaged_head + "un fichier" +
           test::replace_all(test::replace_all(damaged_tail, " ; <B> ne contient aucun dossier",
                                               " ; <B> ne contient aucun dossier ; le fichier trouvé au nom temporaire "
                                               "<B>/install-intent.json.tmp y reste"),
                             "<ce>", "ce fichier"),
       " ; le fichier trouvé au nom temporaire <B>/install-intent.json.tmp est mis de côté dans "
       "<B>/appeared-install-intent.json.tmp"},
      {"neither profile whole, a file at the backup folder's name", "after exchange cognition", false, false,
       {"<S>/archive", "<P>/archive"},
       "ÉCHEC — installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; "
       "il manque au profil restauré l'archive restaurée (<S>/archive ne la contient plus entière : il y manque "
       "archive.sqlite3) ; il manque au profil précédent l'archive précédente (<P>/archive ne la contient plus "
       "entière : il y manque archive.sqlite3) ; <P>/cognition : la cognition restaurée, <S>/cognition : la cognition "
       "précédente, <P>/archive : ni l'archive précédente ni l'archive restaurée, <S>/archive : ni l'archive "
       "précédente ni l'archive restaurée ; rien n'a été déplacé : remettez ce qui manque à l'un des deux profils là "
       "où l'outil l'avait laissé, puis relancez apply ou verify ; le fichier trouvé à la place du dossier de "
       "sauvegarde <B> y est resté\n"},
      // The previous cognition in the folder the link points to is not
      // looked into: the previous profile is not whole here.
      {"restored archive emptied, a link at the backup folder's name", "after rename cognition staging -> saved",
       false, true, {"<P>/archive"},
       "ÉCHEC — installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; "
       "il manque au profil restauré l'archive restaurée (<P>/archive ne la contient plus entière : il y manque "
       "archive.sqlite3) ; il manque au profil précédent la cognition précédente (laissée dans <B>/cognition) ; "
       "<P>/cognition : la cognition restaurée, <P>/archive : ni l'archive précédente ni l'archive restaurée, "
       "<S>/archive : l'archive précédente ; rien n'a été déplacé : remettez ce qui manque à l'un des deux profils "
       "là où l'outil l'avait laissé, puis relancez apply ou verify ; le lien symbolique trouvé à la place du dossier "
       "de sauvegarde <B> y est resté\n"},
  };
  auto paths_below = [](const fs::path& at) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(at)) out.insert(e.path().string());
    return out;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    test::Ran killed = test::run_program(bench.tool_argv(std::string("kill:") + c.point, "apply", p), scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const fs::path backup = backup_folders(p).at(0);
    const fs::path staging = p / "recovery-staging" / backup.filename();
    auto named = [&](const std::string& text) {
      return test::replace_all(
          test::replace_all(test::replace_all(test::replace_all(text, "<B>", backup.string()), "<S>", staging.string()),
                            "<P>", p.string()),
          "<stamp>", backup.filename().string());
    };
    const fs::path taken = c.staging ? staging : backup;
    const fs::path trash = scratch / ("Corbeille-lien-" + std::to_string(n++));
    fs::create_directories(trash);
    for (const std::string& folder : c.emptied)
      for (const auto& e : fs::directory_iterator(named(folder))) fs::remove_all(e.path());
    if (!c.temporary_said.empty()) std::ofstream(backup / kInstallIntentTempFile, std::ios::binary) << "autre";
    if (c.emptied.empty()) {
      const std::string record = test::slurp(backup / kInstallIntentFile);
      std::ofstream(backup / kInstallIntentFile, std::ios::binary | std::ios::trunc) << record.substr(0, 32);
    }
    fs::rename(taken, trash / taken.filename());
    if (c.link)
      fs::create_directory_symlink(trash / taken.filename(), taken);
    else
      std::ofstream(taken, std::ios::binary) << "placeholder";
    const std::set<std::string> before = paths_below(p), outside = paths_below(trash);

    test::Ran refused = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, named(c.line));
    EXPECT_EQ(paths_below(p), before) << "nothing moves";
    EXPECT_EQ(paths_below(trash), outside);
    if (c.link) EXPECT_EQ(fs::read_symlink(taken), trash / taken.filename());
    if (!c.link) EXPECT_EQ(test::slurp(taken), "placeholder");
    if (!c.emptied.empty()) continue;
    // The way out the line names: the staging folder itself put back.
    fs::remove(taken);
    fs::rename(trash / taken.filename(), taken);
    test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(settled.err, named("installation interrompue terminée : le profil restauré est en place ; le profil "
                                 "précédent est dans <B> ; l'enregistrement <B>/install-intent.json était illisible "
                                 "(unexpected end of input at line 2 column 31) ; il a été refait d'après sa copie "
                                 "<S>/install-intent.json ; le fichier trouvé à sa place est mis de côté dans "
                                 "<B>/appeared-install-intent.json" + c.temporary_said + "\n"));
    EXPECT_FALSE(has_install_record(p));
    if (!c.temporary_said.empty()) EXPECT_EQ(test::slurp(backup / "appeared-install-intent.json.tmp"), "autre");
  }
}


// An installation whose move failed, killed once its record says to go
// back: the next command settles back and names the staging folder that
// holds the restored copy. Apply's sweep then deletes that folder, and
// says so; verify keeps it, as its line says.
TEST(EndToEnd, ASettledBackCopyIsSaidToGoWhenTheApplySweepsIt) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  for (const char* command : {"apply", "verify"}) {
    SCOPED_TRACE(command);
    const fs::path p = bench.fresh_profile();
    std::vector<std::string> argv = bench.tool_argv("kill:undo recorded", "apply", p);
    argv.insert(argv.begin() + 1, "fail-move:cognition");
    test::Ran killed = test::run_program(argv, scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const fs::path backup = backup_folders(p).at(0);
    const fs::path staging = p / "recovery-staging" / backup.filename();
    const std::string line = "installation interrompue annulée : le profil précédent est de nouveau en place ; la "
                             "copie restaurée est dans " + staging.string() + "\n";

    test::Ran ran = test::run_program(bench.argv(QLR_TOOL_PATH, command, p), scratch);
    if (std::string(command) == "apply") {
      EXPECT_EQ(ran.status, 0) << ran.err;
      // The copy's place is not said: the sweep removes it.
      EXPECT_EQ(ran.err, line.substr(0, line.find(" ; ")) + "\nla copie restaurée laissée dans " + staging.string() +
                             " par l'installation annulée a été supprimée ; cet apply en fait une nouvelle\n");
      EXPECT_FALSE(fs::exists(staging));
      EXPECT_EQ(test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch).status, 0);
    } else {
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, line + "ÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
      EXPECT_TRUE(fs::is_directory(staging / "cognition"));
      EXPECT_TRUE(fs::is_directory(staging / "archive"));
    }
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(tree_digest(p / "recovery-backups" / backup.filename()), "absent");
  }
}

// A restored copy put back into its staging folder by a command before
// the apply, whose installation left no record: neither the trace nor the
// record tells whether it had been live, where Quorin may have written
// into it. The apply's sweep sets it aside beside its backup folder and
// says where, whether that command's lines were read or lost with it;
// the next apply leaves it there.
TEST(EndToEnd, ACopyUndoneByAnEarlierCommandIsSetAsideByTheApplySweep) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    std::vector<std::string> cut;  // the apply's
    bool live;                     // the restored pair went live, Quorin wrote, the archive was taken away
    const char* verify_kill;       // none: the verify runs to its end
    bool aside_fails = false;      // the first apply's move of it fails, and the next one's takes
  };
  const Case cases[] = {
      {"never live, the verify's line said", {"fail-move:cognition", "kill:undo recorded"}, false, nullptr},
      {"never live, the verify's lines lost", {"fail-move:cognition", "kill:undo recorded"}, false,
       "kill:intent removed"},
      {"live and written into", {"kill:install ended"}, true, nullptr},
      {"live and written into, set aside at the second apply", {"kill:install ended"}, true, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    std::vector<std::string> argv = bench.argv(QLR_INSTALL_KILL_TOOL_PATH, "apply", p);
    argv.insert(argv.begin() + 1, c.cut.begin(), c.cut.end());
    test::Ran killed = test::run_program(argv, scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const std::string stamp = backup_folders(p).at(0).filename().string();
    const fs::path staging = p / "recovery-staging" / stamp;
    const fs::path kept = p / "recovery-backups" / (stamp + "-staging");
    const fs::path aside = scratch / ("taken-" + stamp);
    if (c.live) {
      ASSERT_NE(tree_digest(p / "cognition"), bench.live_store);
      std::ofstream(p / "cognition" / "written-by-quorin.log", std::ios::binary) << "since the cut";
      fs::rename(p / "archive", aside);
    }

    const std::vector<std::string> verify = c.verify_kill ? bench.tool_argv(c.verify_kill, "verify", p)
                                                          : bench.argv(QLR_TOOL_PATH, "verify", p);
    test::Ran undone = test::run_program(verify, scratch);
    if (c.verify_kill) {
      ASSERT_EQ(undone.status, -SIGKILL) << undone.err;
    } else {
      EXPECT_EQ(undone.status, 1);
      EXPECT_EQ(undone.err,
                "installation interrompue annulée : le profil précédent est de nouveau en place ; " +
                    (c.live ? "l'archive restaurée est introuvable là où l'outil l'avait laissée, dans " +
                                  (staging / "archive").string() + " ou " + (p / "archive").string() +
                                  " (déplacée ou supprimée hors de l'outil) ; la cognition restaurée est dans " +
                                  (staging / "cognition").string()
                            : "la copie restaurée est dans " + staging.string()) +
                    "\nÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
    }
    EXPECT_FALSE(has_install_record(p));
    EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
    const std::string copy_store = tree_digest(staging / "cognition"), copy_archive = tree_digest(staging / "archive");
    ASSERT_NE(copy_store, "absent");

    if (c.aside_fails) {
      test::Ran applied = test::run_program(bench.tool_argv("fail-rename-to:-staging", "apply", p), scratch);
      EXPECT_EQ(applied.status, 0) << applied.err;
      EXPECT_EQ(applied.err, "la copie restaurée laissée dans " + staging.string() +
                                 " par l'installation annulée n'est pas supprimée, car elle a pu être en place et "
                                 "contenir ce que Quorin y a écrit, mais n'a pas pu être mise de côté dans " +
                                 kept.string() + " (" + platform::system_error_text(EIO) +
                                 ") : elle reste là, et le prochain apply la mettra de côté\n");
      EXPECT_EQ(tree_digest(staging / "cognition"), copy_store);
      EXPECT_FALSE(fs::exists(kept));
    }
    for (int n = 0; n < 2; ++n) {
      SCOPED_TRACE(n ? "the apply after" : "the first apply");
      test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
      EXPECT_EQ(applied.status, 0) << applied.err;
      EXPECT_EQ(applied.err, n ? "" : "la copie restaurée laissée dans " + staging.string() +
                                          " par l'installation annulée est mise de côté dans " + kept.string() +
                                          ", car elle a pu être en place et contenir ce que Quorin y a écrit\n");
      EXPECT_FALSE(fs::exists(staging));
      EXPECT_EQ(tree_digest(kept / "cognition"), copy_store);
      EXPECT_EQ(tree_digest(kept / "archive"), copy_archive);
    }
    if (c.live) EXPECT_EQ(test::slurp(kept / "cognition" / "written-by-quorin.log"), "since the cut");
  }
}

// A record damaged as a disk error, a file system repaired after a fault
// or a hand leaves it: emptied, cut at a line about halfway (its end
// lost), or its bytes turned to zeros.
struct Damage {
  const char* name;
  std::string (*bytes)(const std::string& record);
  // What the reader says of such bytes.
  std::string (*cause)(const std::string& record);
};
std::string cut_in_half(const std::string& record) { return record.substr(0, record.find('\n', record.size() / 2) + 1); }
const Damage kDamages[] = {
    {"emptied", [](const std::string&) { return std::string(); },
     [](const std::string&) { return std::string("unexpected end of input at line 1 column 1"); }},
    {"cut in half", cut_in_half,
     [](const std::string& record) {
       const std::string kept = cut_in_half(record);
       return "unexpected end of input at line " + std::to_string(std::count(kept.begin(), kept.end(), '\n') + 1) +
              " column 1";
     }},
    {"written over with zeros", [](const std::string& record) { return std::string(record.size(), '\0'); },
     [](const std::string&) { return std::string("expected value at line 1 column 1"); }},
};

void put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }

// The folders an apply cut between its two exchanges leaves: the restored
// store and the previous archive live, the previous store and the restored
// archive in the staging folder, the backup folder holding the record alone.
struct CutBetweenExchanges {
  fs::path p, backup, staging, record, copy;
  std::string record_bytes, restored_store, restored_archive;
};
void cut_between_exchanges(RecordBench& bench, CutBetweenExchanges& cut) {
  cut.p = bench.fresh_profile();
  test::Ran killed =
      test::run_program(bench.tool_argv("kill:after exchange cognition", "apply", cut.p), bench.base.dir.path());
  ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
  cut.backup = backup_folders(cut.p).at(0);
  cut.staging = cut.p / "recovery-staging" / cut.backup.filename();
  cut.record = cut.backup / kInstallIntentFile;
  cut.copy = cut.staging / kInstallIntentFile;
  ASSERT_EQ(run_folders(cut.backup), std::vector<fs::path>{cut.record});
  cut.record_bytes = test::slurp(cut.record);
  ASSERT_EQ(test::slurp(cut.copy), cut.record_bytes);
  cut.restored_store = tree_digest(cut.p / "cognition");
  cut.restored_archive = tree_digest(cut.staging / "archive");
  ASSERT_EQ(tree_digest(cut.staging / "cognition"), bench.live_store);
  ASSERT_EQ(tree_digest(cut.p / "archive"), bench.live_archive);
}

// The line's end when neither copy of the record can serve. With the live
// pair half of each profile, moving the run folders out leaves it so: the
// way out then says that it is left aside.
std::string unreadable_advice(const fs::path& backup, const fs::path& staging, bool mixed = true) {
  return " ; rien n'a été déplacé : remettez l'enregistrement tel que l'outil l'avait écrit, depuis une sauvegarde "
         "de l'ordinateur, puis relancez apply ou verify ; sans enregistrement, l'outil ne sait plus quels dossiers "
         "forment le profil précédent et lesquels la copie restaurée : pour continuer sans lui, déplacez " +
         backup.string() + " et " + staging.string() + " hors du profil, sans les supprimer, puis lancez verify" +
         (mixed ? " avec --abandon-install " + backup.filename().string() : std::string());
}

// The record in the backup folder, its copy in the staging folder, or both,
// damaged after an apply was cut between its exchanges. The one that can
// still be read settles the installation, the other written again from it,
// and the line names the damaged one. With both damaged, or the copy
// damaged once the record alone was deleted (its folder keeping a file
// another program dropped), one refusal names both and what the run's
// folders hold, and nothing moves, at each command, until a whole record
// is put back.
TEST(EndToEnd, ADamagedRecordSettlesFromTheCopyThatCanStillBeRead) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  enum class Where { backup, staging, both, copy_without_record };
  for (const Damage& damage : kDamages)
    for (Where where : {Where::backup, Where::staging, Where::both, Where::copy_without_record}) {
      SCOPED_TRACE(std::string(damage.name) + (where == Where::backup    ? ", backup folder's record"
                                               : where == Where::staging ? ", staging folder's copy"
                                               : where == Where::both    ? ", both"
                                                                         : ", staging folder's copy, record deleted"));
      CutBetweenExchanges cut;
      ASSERT_NO_FATAL_FAILURE(cut_between_exchanges(bench, cut));
      const std::string cause = damage.cause(cut.record_bytes);
      if (where == Where::backup || where == Where::both) put(cut.record, damage.bytes(cut.record_bytes));
      if (where != Where::backup) put(cut.copy, damage.bytes(cut.record_bytes));
      if (where == Where::copy_without_record) {
        fs::remove(cut.record);
        put(cut.backup / ".DS_Store", "Bud1");
      }

      const std::string settled = "installation interrompue terminée : le profil restauré est en place ; le profil "
                                  "précédent est dans " + cut.backup.string() + " ; ";
      // The damaged copy, which the rewrite would replace, kept as it was.
      const fs::path kept = cut.backup / "appeared-install-intent.json";
      const std::string kept_said = " ; le fichier trouvé à sa place est mis de côté dans " + kept.string();
      const std::string record_said = "l'enregistrement " + cut.record.string() + " était illisible (" + cause +
                                      ") ; il a été refait d'après sa copie " + cut.copy.string() + kept_said;
      const std::string copy_said = "la copie de l'enregistrement " + cut.copy.string() + " était illisible (" + cause +
                                    ") ; elle a été refaite d'après " + cut.record.string() + kept_said;
      test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", cut.p), scratch);
      if (where == Where::both || where == Where::copy_without_record) {
        const std::string refusal =
            "ÉCHEC — installation interrompue non résolue : l'enregistrement " + cut.record.string() +
            (where == Where::both ? " est illisible (" + cause + ")" : std::string(" est introuvable")) + " et sa copie " + cut.copy.string() + " est illisible (" + cause + ") ; " +
            cut.backup.string() + " ne contient aucun dossier ; " + cut.staging.string() +
            " contient : archive, cognition" + unreadable_advice(cut.backup, cut.staging) + "\n";
        EXPECT_EQ(verified.status, 1);
        EXPECT_EQ(verified.err, refusal);
        test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", cut.p), scratch);
        EXPECT_EQ(applied.status, 1);
        EXPECT_EQ(applied.err, refusal);
        // Nothing moved, nothing swept.
        EXPECT_EQ(tree_digest(cut.p / "cognition"), cut.restored_store);
        EXPECT_EQ(tree_digest(cut.p / "archive"), bench.live_archive);
        EXPECT_EQ(tree_digest(cut.staging / "cognition"), bench.live_store);
        EXPECT_EQ(tree_digest(cut.staging / "archive"), cut.restored_archive);
        EXPECT_EQ(backup_folders(cut.p), std::vector<fs::path>{cut.backup});
        // A whole record put back settles, its copy written again from it.
        put(cut.record, cut.record_bytes);
        verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", cut.p), scratch);
        EXPECT_EQ(verified.err, settled + copy_said + "\n");
      } else {
        EXPECT_EQ(verified.err, settled + (where == Where::backup ? record_said : copy_said) + "\n");
      }
      EXPECT_EQ(verified.status, 0) << verified.err;
      EXPECT_NE(verified.out.find("\"verified\": true"), std::string::npos) << verified.out;
      EXPECT_FALSE(has_install_record(cut.p));
      EXPECT_FALSE(fs::exists(cut.copy));
      EXPECT_EQ(test::slurp(kept), damage.bytes(cut.record_bytes));
      EXPECT_EQ(tree_digest(cut.p / "cognition"), cut.restored_store);
      EXPECT_EQ(tree_digest(cut.p / "archive"), cut.restored_archive);
      EXPECT_EQ(tree_digest(cut.backup / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(cut.backup / "archive"), bench.live_archive);
      test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", cut.p), scratch);
      EXPECT_EQ(applied.status, 0) << applied.err;
      EXPECT_EQ(applied.err, "");
      EXPECT_EQ(tree_digest(cut.backup / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(cut.backup / "archive"), bench.live_archive);
    }
}

// The record of another apply cut after both exchanges, of another
// profile, put in place of this one's in both its folders, in its backup
// folder or in its staging folder: a record naming other folders than the
// ones it lies in is no record of this installation. With its other copy
// whole, the installation settles from that one and the line names the
// foreign one; with none, one refusal, nothing moved, whose way out keeps
// every folder. A record of an earlier build, which names no backup folder
// and has no copy, settles as it always did.
TEST(EndToEnd, ARecordOfAnotherInstallationIsTakenAsDamaged) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  enum class Put { both, backup, staging, earlier_build };
  struct Case {
    const char* name;
    Put put;
  };
  const Case cases[] = {{"in both folders", Put::both},
                        {"in the backup folder", Put::backup},
                        {"in the staging folder", Put::staging},
                        {"an earlier build's own record", Put::earlier_build}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path other = bench.fresh_profile();
    const fs::path p = bench.fresh_profile();
    for (const fs::path& profile : {other, p}) {
      test::Ran killed = test::run_program(bench.tool_argv("kill:after exchange archive", "apply", profile), scratch);
      ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    }
    const std::string other_stamp = backup_folders(other).at(0).filename().string();
    const fs::path backup = backup_folders(p).at(0);
    ASSERT_NE(backup.filename().string(), other_stamp);
    const fs::path staging = p / "recovery-staging" / backup.filename();
    const fs::path record = backup / kInstallIntentFile;
    const fs::path copy = staging / kInstallIntentFile;
    const std::string restored_store = tree_digest(p / "cognition");
    const std::string restored_archive = tree_digest(p / "archive");
    const std::string foreign = test::slurp(other / "recovery-backups" / other_stamp / kInstallIntentFile);
    if (c.put == Put::both || c.put == Put::backup) put(record, foreign);
    if (c.put == Put::both || c.put == Put::staging) put(copy, foreign);
    if (c.put == Put::earlier_build) {
      std::string own = test::slurp(record);
      const std::size_t member = own.find("  \"backup\": ");
      ASSERT_NE(member, std::string::npos) << own;
      own.erase(member, own.find('\n', member) + 1 - member);
      put(record, own);
      fs::remove(copy);
    }

    const std::string settled = "installation interrompue terminée : le profil restauré est en place ; le profil "
                                "précédent est dans " + backup.string();
    const fs::path other_backup = p / "recovery-backups" / other_stamp;
    const fs::path other_staging = p / "recovery-staging" / other_stamp;
    // The other installation's record, which the rewrite would replace, kept.
    const fs::path kept = backup / "appeared-install-intent.json";
    const std::string kept_said = " ; le fichier trouvé à sa place est mis de côté dans " + kept.string();
    test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    if (c.put == Put::both) {
      const std::string refusal =
          "ÉCHEC — installation interrompue non résolue : l'enregistrement " + record.string() +
          " est celui d'une autre installation (il nomme " + other_backup.string() + ") et sa copie " + copy.string() +
          " est celle d'une autre installation (elle nomme " + other_staging.string() + ") ; " + backup.string() +
          " ne contient aucun dossier ; " + staging.string() + " contient : archive, cognition" +
          unreadable_advice(backup, staging, false) + "\n";
      EXPECT_EQ(verified.status, 1);
      EXPECT_EQ(verified.err, refusal);
      test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
      EXPECT_EQ(applied.status, 1);
      EXPECT_EQ(applied.err, refusal);
      EXPECT_EQ(tree_digest(p / "cognition"), restored_store);
      EXPECT_EQ(tree_digest(p / "archive"), restored_archive);
      EXPECT_EQ(tree_digest(staging / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(staging / "archive"), bench.live_archive);
      // The way out the line gives: both folders kept out of the profile,
      // which then serves with what is in place.
      const fs::path kept = scratch / ("gardés-" + backup.filename().string());
      fs::create_directories(kept);
      fs::rename(backup, kept / "sauvegarde");
      fs::rename(staging, kept / "travail");
      verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      EXPECT_EQ(verified.status, 0) << verified.err;
      EXPECT_EQ(verified.err, "");
      EXPECT_EQ(tree_digest(kept / "travail" / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(kept / "travail" / "archive"), bench.live_archive);
    } else {
      EXPECT_EQ(verified.status, 0) << verified.err;
      EXPECT_EQ(verified.err,
                settled +
                    (c.put == Put::backup ? " ; l'enregistrement " + record.string() +
                                                " était celui d'une autre installation (il nommait " +
                                                other_backup.string() + ") ; il a été refait d'après sa copie " +
                                                copy.string() + kept_said
                     : c.put == Put::staging ? " ; la copie de l'enregistrement " + copy.string() +
                                                   " était celle d'une autre installation (elle nommait " +
                                                   other_staging.string() + ") ; elle a été refaite d'après " +
                                                   record.string() + kept_said
                                             : "") +
                    "\n");
      EXPECT_FALSE(has_install_record(p));
      EXPECT_FALSE(fs::exists(copy));
      if (c.put == Put::backup || c.put == Put::staging) EXPECT_EQ(test::slurp(kept), foreign);
      EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);
    }
    EXPECT_NE(verified.out.find("\"verified\": true"), std::string::npos) << verified.out;
    EXPECT_EQ(tree_digest(p / "cognition"), restored_store);
    EXPECT_EQ(tree_digest(p / "archive"), restored_archive);
    // Nothing is left for the next command to settle, or to undo.
    test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    EXPECT_EQ(test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch).status, 0);
    // The other profile's installation is its own, untouched.
    EXPECT_EQ(test::slurp(other / "recovery-backups" / other_stamp / kInstallIntentFile), foreign);
  }
}

// The "text" of each JSON document the archive of `profile` holds, read by
// SQLite itself.
std::set<std::string> archived_texts(const fs::path& profile) {
  std::set<std::string> texts;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((profile / "archive" / "archive.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT content FROM blob", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        const std::string document(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        if (auto parsed = json::parse(document); parsed)
          if (const json::Value* text = parsed->find("text")) texts.insert(text->as_string());
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return texts;
}

// How many of the notes of `bundle` too long for a node (8 KiB), whose
// contents only the archive can hold, the live archive of `profile` holds,
// and how many there are.
std::pair<int, int> long_notes_archived(const fs::path& bundle, const fs::path& profile) {
  auto read = read_bundle(bundle);
  EXPECT_TRUE(read) << read.error();
  if (!read) return {0, 0};
  const std::set<std::string> texts = archived_texts(profile);
  int held = 0, all = 0;
  for (const LegacyAtom& atom : read->atoms)
    if (atom.content.size() > 8192) {
      ++all;
      held += texts.count(atom.content) ? 1 : 0;
    }
  return {held, all};
}

// Every path below `folder` with the bytes of each file: what "nothing
// moved" is checked against.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(e.path(), folder).string();
    if (rel == "recovery.lock" || e.path().filename() == "LOCK") continue;
    out[rel] = e.is_regular_file() ? test::slurp(e.path()) : "";
  }
  return out;
}

// Once settled: the live archive holds every note's content, and still
// does after the next apply and verify, which have nothing to say.
void expect_settled_for_good(const RecordBench& bench, const fs::path& p, bool apply_first = false) {
  const fs::path scratch = bench.base.dir.path();
  if (apply_first) {
    test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
  }
  const auto [held, all] = long_notes_archived(bench.bundle, p);
  EXPECT_GT(all, 0);
  EXPECT_EQ(held, all) << "of the notes' contents, the live archive holds " << held << " of " << all;
  test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.err, "");
  test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.err, "");
  EXPECT_EQ(long_notes_archived(bench.bundle, p), std::make_pair(all, all));
}

// An apply whose notes' contents go to the archive cut at an installation
// point, its two run folders then dragged out of the profile (a file
// manager, a sync client), the same apply run again and cut, and so on;
// then the run folders put back. Each later apply took the folders the
// one before it left live as its previous profile, and built on them only
// what they lacked. The next verify undoes the newest onto what it ran
// over, then the next one, and settles the oldest as alone: the first
// apply's restored profile in place with every note's content, each line
// true once the command ends, and the next apply and verify silent.
TEST(EndToEnd, InstallationsRunOverAnOlderCutOneAreUndoneNewestFirstOntoIt) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    std::vector<const char*> points;  // one cut apply each, oldest first
    bool applied_before = false;      // a completed apply first: its backup folder has no record
    bool newest_record_deleted = false;  // the newest's backup folder keeps its folders, not its record
    // Where the newest's line says its restored folders are, below its
    // staging folder (S) or backup folder (B): all in S when none is given.
    std::vector<std::string> newest_where = {};
  };
  const Case cases[] = {
      {"both cut with the cognition exchanged", {"after exchange cognition", "after exchange cognition"}},
      {"the first cut before its moves", {"backup folder in place", "after exchange cognition"}},
      {"the first cut with both exchanged", {"after exchange archive", "after exchange cognition"}},
      {"the second cut with both exchanged", {"after exchange cognition", "after exchange archive"}},
      {"the second cut before its moves", {"after exchange cognition", "backup folder in place"}},
      {"three, each cut with the cognition exchanged",
       {"after exchange cognition", "after exchange cognition", "after exchange cognition"}},
      {"both cut with the cognition exchanged, after an apply that completed",
       {"after exchange cognition", "after exchange cognition"}, true},
      // Its restored archive holds the contents its previous one lacked,
      // put back by its import: the two are told apart.
      {"the second cut once its previous folders were saved, then its backup folder's record deleted",
       {"after exchange cognition", "after rename archive staging -> saved"}, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / ("ailleurs-" + std::to_string(n++));
    if (c.applied_before) ASSERT_EQ(test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch).status, 0);
    const std::size_t earlier = backup_folders(p).size();
    const std::string live_store = tree_digest(p / "cognition"), live_archive = tree_digest(p / "archive");
    std::vector<std::string> stamps;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      test::Ran killed = test::run_program(bench.tool_argv(std::string("kill:") + c.points[i], "apply", p), scratch);
      ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
      ASSERT_TRUE(killed.err.ends_with(std::string(" : ") + c.points[i] + "\n")) << killed.err;
      // A later apply runs over it only where no trace tells it began.
      test::as_previous_build_trace(p);
      const std::vector<fs::path> backups = backup_folders(p);
      ASSERT_EQ(backups.size(), earlier + 1);
      stamps.push_back(backups.back().filename().string());
      if (i + 1 == c.points.size()) break;
      for (const char* area : {"recovery-backups", "recovery-staging"}) {
        fs::create_directories(away / area);
        fs::rename(p / area / stamps.back(), away / area / stamps.back());
      }
    }
    for (std::size_t i = 0; i + 1 < stamps.size(); ++i)
      for (const char* area : {"recovery-backups", "recovery-staging"})
        fs::rename(away / area / stamps[i], p / area / stamps[i]);
    auto backup = [&](std::size_t i) { return (p / "recovery-backups" / stamps[i]).string(); };
    auto staging = [&](std::size_t i) { return p / "recovery-staging" / stamps[i]; };
    if (c.newest_record_deleted) {
      ASSERT_TRUE(fs::is_directory(fs::path(backup(stamps.size() - 1)) / "cognition"));
      fs::remove(fs::path(backup(stamps.size() - 1)) / kInstallIntentFile);
    }

    test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(settled.status, 0) << settled.err;
    std::string said;
    auto where = [&](std::size_t i, const std::string& at) {
      return (at.starts_with("S/") ? staging(i) : fs::path(backup(i))) / at.substr(2);
    };
    for (std::size_t i = stamps.size() - 1; i > 0; --i)
      said += "installation interrompue annulée : elle avait été lancée sur le profil que laissait l'installation "
              "interrompue de " + backup(i - 1) + ", à qui ce profil a été rendu pour qu'elle soit réglée ensuite ; " +
              (i + 1 == stamps.size() && !c.newest_where.empty()
                   ? "la cognition restaurée est dans " + where(i, c.newest_where[0]).string() +
                         " et l'archive restaurée dans " + where(i, c.newest_where[1]).string()
                   : "la copie restaurée est dans " + staging(i).string()) +
              "\n";
    said += "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans " +
            backup(0) + "\n";
    EXPECT_EQ(settled.err, said);
    EXPECT_NE(settled.out.find("\"verified\": true"), std::string::npos) << settled.out;
    EXPECT_FALSE(has_install_record(p));
    // What the lines say, true once the command ended.
    EXPECT_EQ(tree_digest(p / "recovery-backups" / stamps[0] / "cognition"), live_store);
    EXPECT_EQ(tree_digest(p / "recovery-backups" / stamps[0] / "archive"), live_archive);
    for (std::size_t i = 1; i < stamps.size(); ++i) {
      const bool told = i + 1 == stamps.size() && !c.newest_where.empty();
      EXPECT_TRUE(fs::is_directory(told ? where(i, c.newest_where[0]) : staging(i) / "cognition")) << staging(i);
      EXPECT_TRUE(fs::is_directory(told ? where(i, c.newest_where[1]) : staging(i) / "archive")) << staging(i);
    }
    // The later ones' restored copies, which were live, are kept from the
    // next apply's sweep.
    std::string kept_said;
    for (std::size_t i = 1; i < stamps.size(); ++i)
      kept_said += "la copie restaurée laissée dans " + staging(i).string() +
                   " par l'installation annulée est mise de côté dans " + backup(i) +
                   "-staging, car elle a pu être en place et contenir ce que Quorin y a écrit\n";
    test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, kept_said);
    for (std::size_t i = 1; i < stamps.size(); ++i)
      EXPECT_TRUE(fs::is_directory(backup(i) + "-staging/cognition")) << staging(i);
    expect_settled_for_good(bench, p);
  }
}

// Where the records do not tell which installation to settle over which,
// one refusal says what happened, what each folder holds and the way out,
// moving nothing; once that way is taken, the next verify settles. An
// apply that completed while the run folders of a cut one were out of the
// profile holds in its backup folder what that one had left live: those
// folders are to be put back. Two cut installations of profiles that were
// never one (the first's run folders dropped into the other): those of
// all but one are to be moved out.
TEST(EndToEnd, InstallationsTheRecordsCannotOrderAreRefusedNamingTheWayOut) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const char* point = "after exchange cognition";
  auto cut = [&](const fs::path& p) {
    test::Ran killed = test::run_program(bench.tool_argv(std::string("kill:") + point, "apply", p), scratch);
    EXPECT_EQ(killed.status, -SIGKILL) << killed.err;
    test::as_previous_build_trace(p);
    const std::vector<fs::path> backups = backup_folders(p);
    EXPECT_FALSE(backups.empty());
    return backups.empty() ? std::string() : backups.back().filename().string();
  };
  auto move_run = [](const fs::path& from, const fs::path& to, const std::string& stamp) {
    for (const char* area : {"recovery-backups", "recovery-staging"}) {
      fs::create_directories(to / area);
      fs::rename(from / area / stamp, to / area / stamp);
    }
  };
  enum class Case { completed_over, unrelated };
  for (Case c : {Case::completed_over, Case::unrelated}) {
    SCOPED_TRACE(c == Case::completed_over ? "a later apply completed over the cut one" : "two unrelated cut installations");
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / (c == Case::completed_over ? "ailleurs-a" : "ailleurs-b");
    std::string first, second, refusal;
    auto backup = [&](const std::string& stamp) { return (p / "recovery-backups" / stamp).string(); };
    auto staging = [&](const std::string& stamp) { return (p / "recovery-staging" / stamp).string(); };
    if (c == Case::completed_over) {
      first = cut(p);
      move_run(p, away, first);
      test::Ran completed = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
      ASSERT_EQ(completed.status, 0) << completed.err;
      second = backup_folders(p).back().filename().string();
      move_run(away, p, first);
      refusal = "installation interrompue non résolue : l'apply de " + backup(second) + ", terminé, a été lancé sur "
                "le profil que laissait l'installation interrompue de " + backup(first) + ", dont les dossiers "
                "étaient hors du profil ; " + backup(second) + " contient ce profil, et le profil en place est celui "
                "que cet apply a installé par-dessus ; rien n'a été déplacé : pour que l'installation de " +
                backup(first) + " soit réglée, déplacez " + (p / "cognition").string() + " et " +
                (p / "archive").string() + " hors du profil, sans les supprimer, remettez " + backup(second) +
                "/cognition et " + backup(second) + "/archive à leur place dans " + p.string() +
                ", puis lancez verify ; ou bien, pour garder le profil en place, déplacez hors du profil, sans les "
                "supprimer, " + backup(first) + " et " + staging(first) + ", puis lancez verify" + kKeptMayLack;
    } else {
      const fs::path other = bench.fresh_profile();
      first = cut(other);
      // A file another program dropped: this profile's cognition is not
      // the other's.
      std::ofstream(p / "cognition" / ".DS_Store", std::ios::binary) << "Bud1";
      second = cut(p);
      move_run(other, p, first);
      refusal = "installation interrompue non résolue : plusieurs installations inachevées attendent dans ce "
                "profil, celles de " + backup(first) + " et " + backup(second) + ", et les enregistrements ne "
                "disent pas laquelle a été lancée sur le profil que laissait l'autre ; " + backup(first) +
                " ne contient aucun dossier ; " + staging(first) + " contient : archive, cognition ; " +
                backup(second) + " ne contient aucun dossier ; " + staging(second) + " contient : archive, "
                "cognition ; rien n'a été déplacé : pour continuer, déplacez hors du profil, sans les supprimer, "
                "les dossiers des installations à laisser de côté (" + backup(first) + " et " + staging(first) +
                " ; " + backup(second) + " et " + staging(second) + "), pour n'en garder qu'une, puis lancez "
                "verify, qui la réglera";
    }
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_LT(first, second);
    const std::map<std::string, std::string> before = listing(p);
    for (const char* command : {"verify", "apply"}) {
      test::Ran refused = test::run_program(bench.argv(QLR_TOOL_PATH, command, p), scratch);
      EXPECT_EQ(refused.status, 1) << command;
      EXPECT_EQ(refused.err, "ÉCHEC — " + refusal + "\n") << command;
      EXPECT_TRUE(listing(p) == before) << command << ": the refusal moved something";
    }

    // The way out the refusal names.
    std::string said;
    if (c == Case::completed_over) {
      fs::create_directories(away / "gardé");
      for (const char* name : {"cognition", "archive"}) {
        fs::rename(p / name, away / "gardé" / name);
        fs::rename(p / "recovery-backups" / second / name, p / name);
      }
      said = "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans " +
             backup(first) + "\n";
    } else {
      move_run(p, away, first);
      said = "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans " +
             backup(second) + "\n";
    }
    test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(settled.err, said);
    EXPECT_FALSE(has_install_record(p));
    expect_settled_for_good(bench, p);
  }
}

// An apply cut at a point of its installation, both its run folders then
// dragged out of the profile (to a Trash, by a sync client). The trace
// beside the stores tells that it began: where the live pair is neither of
// its profiles whole, apply and verify refuse, moving nothing, until the
// folders are back (then settled) or the user says they are lost for good
// (the profile then taken as it stands, and the folders, should they come
// back, kept with nothing live moved). Where the live pair is one of its
// profiles whole, it ends so without a word.
TEST(EndToEnd, AnInstallationWhoseRunFoldersLeftTheProfileIsKnownFromItsStartToItsEnd) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  enum class Way { back, abandon, none };
  struct Case {
    const char* name;
    const char* point;
    Way way;
    bool refused;  // else it ends without a word, as it stands
    const char* end = "";  // the trace's end once settled, for the silent ones
  };
  const Case cases[] = {
      {"cut between its exchanges, the folders put back", "after exchange cognition", Way::back, true},
      {"cut between its exchanges, the folders lost for good", "after exchange cognition", Way::abandon, true},
      {"cut with both exchanged", "after exchange archive", Way::none, false, "completed"},
      {"cut once begun, nothing moved", "install begun", Way::none, false, "undone"},
      {"cut once its end was noted, before its record went", "install ended", Way::none, false, "completed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / ("corbeille-" + std::to_string(n++));
    test::Ran killed = test::run_program(bench.tool_argv(std::string("kill:") + c.point, "apply", p), scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const std::string stamp = backup_folders(p).at(0).filename().string();
    const std::string backup = (p / "recovery-backups" / stamp).string();
    const std::string staging = (p / "recovery-staging" / stamp).string();
    for (const char* area : {"recovery-backups", "recovery-staging"}) {
      fs::create_directories(away / area);
      fs::rename(p / area / stamp, away / area / stamp);
    }
    const std::string trace = (p / "recovery-last-install.json").string();
    if (!c.refused) {
      // Undone, the bundle is not in the profile yet.
      const bool undone = std::string(c.end) == "undone";
      test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      EXPECT_EQ(verified.status, undone ? 1 : 0) << verified.err;
      EXPECT_EQ(verified.err, undone ? "ÉCHEC — le profil restauré ne contient pas tous les objets attendus\n" : "");
      EXPECT_NE(test::slurp(trace).find(std::string("\"end\": \"") + c.end + "\""), std::string::npos)
          << test::slurp(trace);
      if (undone) EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
      test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
      EXPECT_EQ(applied.status, 0) << applied.err;
      EXPECT_EQ(applied.err, "");
      expect_settled_for_good(bench, p);
      continue;
    }
    const std::string refusal =
        "ÉCHEC — installation inachevée : l'installation de " + backup + " a commencé et ne s'est pas terminée (" +
        trace + " le dit), mais son enregistrement n'est ni dans " + backup + " (qui n'est plus dans le profil) ni "
        "dans " + staging + " (qui n'est plus dans le profil) ; ces deux dossiers gardent, du profil précédent et du "
        "profil restauré, ce qui n'est pas en place : sans eux, le profil en place n'est peut-être pas entier ; rien "
        "n'a été déplacé. Remettez ces deux dossiers dans le profil tels qu'ils étaient (depuis la corbeille par "
        "exemple), puis lancez verify ; s'ils sont perdus pour de bon, relancez la commande avec --abandon-install " +
        stamp + " : le profil sera pris tel qu'il est, et il peut y manquer des notes et leur contenu" + kApplyPutsBack +
        "\n";
    // Nothing of the profile but the trace changes until the folders are back.
    auto listed = [&] {
      std::map<std::string, std::string> l = listing(p);
      l.erase("recovery-last-install.json");
      return l;
    };
    const std::map<std::string, std::string> before = listed();
    for (const char* command : {"verify", "apply"}) {
      test::Ran refused = test::run_program(bench.argv(QLR_TOOL_PATH, command, p), scratch);
      EXPECT_EQ(refused.status, 1) << command;
      EXPECT_EQ(refused.err, refusal) << command;
      EXPECT_TRUE(listed() == before) << command << ": the refusal moved something";
    }
    // The step is only for an installation refused so.
    std::vector<std::string> wrong = bench.argv(QLR_TOOL_PATH, "verify", p);
    wrong.insert(wrong.end(), {"--abandon-install", "20260101T000000.000Z"});
    test::Ran refused = test::run_program(wrong, scratch);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ÉCHEC — --abandon-install 20260101T000000.000Z refusé : aucune installation inachevée de " +
                               (p / "recovery-backups" / "20260101T000000.000Z").string() +
                               " n'attend sans ses dossiers dans ce profil ; rien n'a été écrit\n");
    EXPECT_TRUE(listed() == before);

    auto put_back = [&] {
      for (const char* area : {"recovery-backups", "recovery-staging"}) fs::rename(away / area / stamp, p / area / stamp);
    };
    if (c.way == Way::back) {
      put_back();
      test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      EXPECT_EQ(settled.status, 0) << settled.err;
      EXPECT_EQ(settled.err, "installation interrompue terminée : le profil restauré est en place ; le profil "
                             "précédent est dans " + backup + "\n");
      expect_settled_for_good(bench, p);
      continue;
    }
    std::vector<std::string> abandon = bench.argv(QLR_TOOL_PATH, "verify", p);
    abandon.insert(abandon.end(), {"--abandon-install", stamp});
    test::Ran abandoned = test::run_program(abandon, scratch);
    EXPECT_TRUE(abandoned.err.starts_with("installation abandonnée : l'installation de " + backup +
                                          " est tenue pour perdue, comme demandé ; le profil est pris tel qu'il "
                                          "est, et il peut y manquer des notes et leur contenu" + kApplyPutsBack +
                                          " ; "))
        << abandoned.err;
    EXPECT_TRUE(listed() == before) << "abandoning moved something";
    // Taken as it stands from then on: the next commands go on, and an
    // apply builds again what the profile lacks.
    test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    // As the line says: that apply puts back what the profile lacked.
    const auto [held, all] = long_notes_archived(bench.bundle, p);
    EXPECT_GT(all, 0);
    EXPECT_EQ(held, all) << "of the notes' contents, the live archive holds " << held << " of " << all;
    const std::map<std::string, std::string> live = {{"cognition", tree_digest(p / "cognition")},
                                                     {"archive", tree_digest(p / "archive")}};
    // Its folders come back: kept, the live profile untouched.
    put_back();
    test::Ran back = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "installation abandonnée revenue : les dossiers de l'installation de " + backup +
                            ", abandonnée avec --abandon-install, sont de nouveau dans le profil ; rien du profil en "
                            "place n'est déplacé pour elle ; son enregistrement est retiré, et " + staging +
                            " est mis de côté dans " + backup + "-staging\n");
    EXPECT_EQ(tree_digest(p / "cognition"), live.at("cognition"));
    EXPECT_EQ(tree_digest(p / "archive"), live.at("archive"));
    // The previous cognition, left in the staging folder by the exchange.
    EXPECT_EQ(tree_digest(fs::path(backup + "-staging") / "cognition"), bench.live_store);
    EXPECT_FALSE(has_install_record(p));
    test::Ran again = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
  }
}

// The trace cannot be written once the record is (another program's folder
// or pipe at its temporary name, put there while the apply stands at a
// point): at its start, the installation goes no further, its record taken
// back and the live profile as it was; at its end, both copies of the
// record stay, and once the entry is gone the next verify ends it.
TEST(EndToEnd, AnInstallationWhoseTraceCannotBeWrittenGoesNoFurtherOrKeepsItsRecord) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    const char* point;
    bool pipe;     // else a folder
    bool at_end;   // the trace's end, once both folders are exchanged
  };
  const Case cases[] = {
      {"a folder before its start", "intent copied", false, false},
      {"a pipe before its start", "intent copied", true, false},
      {"a folder before its end", "after exchange archive", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    const fs::path running = scratch / ("trace-" + std::to_string(n++));
    fs::create_directories(running);
    const pid_t pid = test::start_program(bench.tool_argv(std::string("stop:") + c.point, "apply", p), running);
    int status = 0;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << test::slurp(running / "stderr");
    const std::string point = test::slurp(running / "stderr");
    if (!point.ends_with(std::string(" : ") + c.point + "\n")) {
      ::kill(pid, SIGKILL);
      (void)test::wait_program(pid, running);
      GTEST_SKIP() << "the installation here passes other points (no folder exchange?): " << point;
    }
    const std::string stamp = backup_folders(p).at(0).filename().string();
    const fs::path backup = p / "recovery-backups" / stamp;
    const fs::path staging = p / "recovery-staging" / stamp;
    const fs::path trace = p / "recovery-last-install.json";
    const fs::path temporary = p / "recovery-last-install.json.tmp";
    if (c.pipe)
      ASSERT_EQ(::mkfifo(temporary.c_str(), 0644), 0);
    else
      fs::create_directory(temporary);
    ::kill(pid, SIGCONT);
    const test::Ran ran = test::wait_program(pid, running);
    const std::string refused = "trace d'installation refusée : " + temporary.string() + " est " +
                                (c.pipe ? "un tube nommé" : "un dossier") +
                                ", pas un fichier ordinaire ; rien n'a été déplacé. Déplacez-le hors du profil ; "
                                "l'outil recrée ce fichier.";
    if (!c.at_end) {
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, point + "ÉCHEC — installation arrêtée : la trace de l'installation "
                         "n'a pas été écrite : " + refused + " ; le profil actif est intact\n");
      EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
      EXPECT_FALSE(fs::exists(backup / kInstallIntentFile));
      EXPECT_FALSE(fs::exists(staging / kInstallIntentFile));
      EXPECT_FALSE(has_install_record(p));
      EXPECT_FALSE(fs::exists(trace));
      fs::remove(temporary);
      test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      EXPECT_EQ(verified.status, 1);
      EXPECT_EQ(verified.err, "ÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
      EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
      test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
      EXPECT_EQ(applied.status, 0) << applied.err;
      EXPECT_EQ(applied.err, "");
      expect_settled_for_good(bench, p);
      continue;
    }
    EXPECT_EQ(ran.status, 1) << ran.err;
    // The record stays, and the line says so, and what the next verify does.
    EXPECT_EQ(ran.err, point + "ÉCHEC — le profil restauré est installé et le profil précédent est dans " +
                           backup.string() + ", mais la trace de l'installation n'a pas été écrite : trace "
                           "d'installation refusée : " + temporary.string() + " est un dossier, pas un fichier "
                           "ordinaire ; son enregistrement reste, et le prochain verify terminera l'installation une "
                           "fois " + temporary.string() + " déplacé hors du profil ; l'outil recrée ce fichier\n");
    EXPECT_NE(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);
    EXPECT_TRUE(fs::exists(backup / kInstallIntentFile));
    EXPECT_TRUE(fs::exists(staging / kInstallIntentFile));
    EXPECT_NE(test::slurp(trace).find("\"begun\": \"" + stamp + "\""), std::string::npos) << test::slurp(trace);
    EXPECT_EQ(test::slurp(trace).find("\"end\""), std::string::npos) << test::slurp(trace);
    fs::remove(temporary);
    test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, "installation interrompue terminée : le profil restauré est en place ; le profil "
                            "précédent est dans " + backup.string() + "\n");
    EXPECT_FALSE(has_install_record(p));
    EXPECT_NE(test::slurp(trace).find("\"end\": \"completed\""), std::string::npos) << test::slurp(trace);
    expect_settled_for_good(bench, p);
  }
}

// Installations whose run folders left the profile and were taken as ended
// by a later command, the live pair being one of their profiles whole:
// brought back, in any order, their records settle nothing. Each is said
// once, with how it ended; its staging folder is kept beside its backup
// folder; the live pair, and what the application wrote into it since,
// stay. Where no cognition is in place, the profile cannot be taken as it
// stands: the refusal and --abandon-install send the folders back.
TEST(EndToEnd, ARecordOfAnInstallationTheTraceTellsEndedMovesNothingLive) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  int n = 0;
  struct Run {
    std::string stamp, backup, staging;
  };
  // A run's folders moved out of the profile, each below its place in `to`.
  auto move_out = [](const fs::path& p, const fs::path& to, const std::string& stamp) {
    for (const char* area : {"recovery-backups", "recovery-staging"}) {
      fs::create_directories(to / area);
      if (fs::exists(p / area / stamp)) fs::rename(p / area / stamp, to / area / stamp);
    }
  };
  // The backup folder of the newest apply.
  auto newest_backup = [](const fs::path& p) {
    std::string newest;
    for (const fs::path& b : backup_folders(p)) newest = b.string();
    return newest;
  };
  auto cut_and_out = [&](const fs::path& p, const fs::path& away, const char* point) {
    const std::set<std::string> before = [&] {
      std::set<std::string> names;
      for (const fs::path& b : backup_folders(p)) names.insert(b.filename().string());
      return names;
    }();
    test::Ran killed = test::run_program(bench.tool_argv(std::string("kill:") + point, "apply", p), scratch);
    EXPECT_EQ(killed.status, -SIGKILL) << killed.err;
    Run run;
    for (const fs::path& b : backup_folders(p))
      if (!before.count(b.filename().string())) run.stamp = b.filename().string();
    run.backup = (p / "recovery-backups" / run.stamp).string();
    run.staging = (p / "recovery-staging" / run.stamp).string();
    move_out(p, away, run.stamp);
    return run;
  };
  auto put_back = [&](const fs::path& p, const fs::path& away, const Run& run) {
    for (const char* area : {"recovery-backups", "recovery-staging"})
      if (fs::exists(away / area / run.stamp)) fs::rename(away / area / run.stamp, p / area / run.stamp);
  };
  auto came_back = [&](const fs::path& p, const Run& run, const std::string& how) {
    return "installation déjà terminée revenue : les dossiers de l'installation de " + run.backup +
           " sont de nouveau dans le profil, mais elle " + how + " (" + (p / "recovery-last-install.json").string() +
           " le dit) ; rien du profil en place n'est déplacé pour elle ; son enregistrement est retiré, et " +
           run.staging + " est mis de côté dans " + run.backup + "-staging";
  };
  const std::string undone = "avait été annulée, son profil précédent remis en place";
  const std::string completed = "s'était terminée, son profil restauré installé";

  {
    SCOPED_TRACE("two cut before their first move, each taken as undone by the next command, back oldest first");
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / ("ailleurs-" + std::to_string(n++));
    const Run first = cut_and_out(p, away, "install begun");
    // The next apply takes the first as undone, the live pair its previous
    // profile, and is cut the same way.
    const Run second = cut_and_out(p, away, "install begun");
    ASSERT_NE(first.stamp, second.stamp);
    // Each back in turn: said once, nothing live moved; both were undone,
    // so the bundle is not in the profile yet.
    for (const Run* run : {&first, &second}) {
      put_back(p, away, *run);
      test::Ran v = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      EXPECT_EQ(v.status, 1);
      EXPECT_EQ(v.err, came_back(p, *run, undone) + "\n" +
                           "ÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
      EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
    }
    EXPECT_FALSE(has_install_record(p));
    // The trace never gives as the last completed one an installation it
    // says ended otherwise.
    const std::string trace = test::slurp(p / "recovery-last-install.json");
    EXPECT_EQ(trace.find("\n  \"stamp\""), std::string::npos) << trace;
    test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    expect_settled_for_good(bench, p);
  }
  {
    SCOPED_TRACE("one taken as completed, the application writing into it, then its folders back");
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / ("ailleurs-" + std::to_string(n++));
    const Run run = cut_and_out(p, away, "after exchange archive");
    test::Ran ended = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    // What Quorin writes once the profile is in use.
    std::ofstream(p / "cognition" / "000999.log", std::ios::binary) << "écrit par Quorin";
    std::ofstream(p / "archive" / "archive.sqlite3-journal", std::ios::binary) << "écrit par Quorin";
    const std::string live = tree_digest(p / "cognition") + tree_digest(p / "archive");
    put_back(p, away, run);
    test::Ran back = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, came_back(p, run, completed) + "\n");
    EXPECT_EQ(tree_digest(p / "cognition") + tree_digest(p / "archive"), live);
    EXPECT_EQ(test::slurp(p / "cognition" / "000999.log"), "écrit par Quorin");
    // The exchanges left the previous profile in the staging folder.
    EXPECT_EQ(tree_digest(fs::path(run.backup + "-staging") / "cognition"), bench.live_store);
    fs::remove(p / "cognition" / "000999.log");
    fs::remove(p / "archive" / "archive.sqlite3-journal");
    expect_settled_for_good(bench, p);
  }
  // The first cut before the trace told its start, the second taken as
  // completed by the third, all their folders out in turn, then back. Where
  // the second one's backup folder holds the first one's previous profile
  // whole, the first was taken over by it and the third settles alone;
  // else the first one's refusal keeps the live profile, and its way out
  // lets the third settle.
  for (const bool whole_in_second : {true, false}) {
    SCOPED_TRACE(whole_in_second ? "three cut, the middle one taken as completed, its backup folder holding the first's"
                                 : "three cut, the middle one taken as completed, its backup folder empty");
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / ("ailleurs-" + std::to_string(n++));
    const Run first = cut_and_out(p, away, "backup folder in place");
    const Run second =
        cut_and_out(p, away, whole_in_second ? "after rename archive staging -> saved" : "after exchange archive");
    const Run third = cut_and_out(p, away, "after exchange archive");
    const std::string restored = tree_digest(p / "cognition") + tree_digest(p / "archive");
    for (const Run* run : {&first, &second, &third}) put_back(p, away, *run);
    const std::string third_settled = "installation interrompue terminée : le profil restauré est en place ; le profil "
                                      "précédent est dans " + third.backup + "\n";
    test::Ran v = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    if (whole_in_second) {
      EXPECT_EQ(v.status, 0) << v.err;
      EXPECT_EQ(v.err, third_settled +
                           "installation interrompue dépassée : l'apply de " + second.backup + ", terminé, a été lancé "
                           "sur le profil précédent de l'installation interrompue de " + first.backup + ", et " +
                           second.backup + " le contient entier ; rien du profil en place n'est déplacé pour elle ; son "
                           "enregistrement est retiré, et " + first.staging + " est mis de côté dans " + first.backup +
                           "-staging\n" + came_back(p, second, completed) + " ; ce que contient " + second.backup +
                           " y reste\n");
      EXPECT_EQ(tree_digest(fs::path(second.backup) / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(fs::path(second.backup) / "archive"), bench.live_archive);
    } else {
      const std::map<std::string, std::string> before = listing(p);
      EXPECT_EQ(v.status, 1);
      EXPECT_EQ(v.err, "ÉCHEC — installation interrompue non résolue : les installations inachevées de " +
                           first.backup + " et " + third.backup + " attendent dans ce profil, et l'apply de " +
                           second.backup + ", terminé, a été lancé après celle de " + first.backup + ", pendant que "
                           "ses dossiers étaient hors du profil ; rien n'a été déplacé : pour garder le profil en place, "
                           "déplacez hors du profil, sans les supprimer, " + first.backup + " et " + first.staging +
                           ", puis lancez verify, qui réglera celle de " + third.backup + kKeptMayLack + "\n");
      EXPECT_TRUE(listing(p) == before) << "the refusal moved something";
      const fs::path kept = away / "gardé";
      for (const std::string& folder : {first.backup, first.staging}) {
        fs::create_directories(kept / fs::path(folder).parent_path().filename());
        fs::rename(folder, kept / fs::path(folder).parent_path().filename() / fs::path(folder).filename());
      }
      v = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      EXPECT_EQ(v.status, 0) << v.err;
      EXPECT_EQ(v.err, third_settled + came_back(p, second, completed) + "\n");
      // The previous profile the second one exchanged, kept with its staging folder.
      EXPECT_EQ(tree_digest(fs::path(second.backup + "-staging") / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(fs::path(second.backup + "-staging") / "archive"), bench.live_archive);
    }
    EXPECT_EQ(tree_digest(p / "cognition") + tree_digest(p / "archive"), restored);
    EXPECT_FALSE(has_install_record(p));
    expect_settled_for_good(bench, p);
  }
  {
    SCOPED_TRACE("cut between its exchanges, the folders out and the live cognition taken away by hand");
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / ("ailleurs-" + std::to_string(n++));
    const Run run = cut_and_out(p, away, "after exchange cognition");
    fs::rename(p / "cognition", away / "cognition");
    const std::string trace = (p / "recovery-last-install.json").string();
    test::Ran refused = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "ÉCHEC — installation inachevée : l'installation de " + run.backup +
                  " a commencé et ne s'est pas terminée (" + trace + " le dit), mais son enregistrement n'est ni "
                  "dans " + run.backup + " (qui n'est plus dans le profil) ni dans " + run.staging +
                  " (qui n'est plus dans le profil) ; ces deux dossiers gardent, du profil précédent et du profil "
                  "restauré, ce qui n'est pas en place : sans eux, le profil en place n'est peut-être pas entier ; "
                  "rien n'a été déplacé. Remettez ces deux dossiers dans le profil tels qu'ils étaient (depuis la "
                  "corbeille par exemple), puis lancez verify ; aucune cognition n'est en place dans " + p.string() +
                  " : le profil ne peut être pris tel qu'il est, et l'installation ne peut être abandonnée\n");
    const std::string trace_before = test::slurp(trace);
    std::vector<std::string> abandon = bench.argv(QLR_TOOL_PATH, "verify", p);
    abandon.insert(abandon.end(), {"--abandon-install", run.stamp});
    test::Ran abandoned = test::run_program(abandon, scratch);
    EXPECT_EQ(abandoned.status, 1);
    EXPECT_EQ(abandoned.err, "ÉCHEC — --abandon-install " + run.stamp + " refusé : aucune cognition n'est en place "
                             "dans " + p.string() + " : le profil ne peut être pris tel qu'il est, et l'installation "
                             "ne peut être abandonnée ; remettez " + run.backup + " et " + run.staging +
                             " dans le profil tels qu'ils étaient, puis lancez verify, qui réglera l'installation ; "
                             "rien n'a été écrit\n");
    EXPECT_EQ(test::slurp(trace), trace_before);
    // As it says: the folders back, and the cognition taken away by hand,
    // verify settles it whole.
    put_back(p, away, run);
    fs::rename(away / "cognition", p / "cognition");
    test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_TRUE(settled.err.starts_with("installation interrompue terminée : le profil restauré est en place"))
        << settled.err;
    expect_settled_for_good(bench, p);
  }
  {
    SCOPED_TRACE("one cut before the trace told its start, then a later apply cut between its end and its record");
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / ("ailleurs-" + std::to_string(n++));
    const Run first = cut_and_out(p, away, "intent copied");
    test::Ran killed = test::run_program(bench.tool_argv("kill:install ended", "apply", p), scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const std::string second = newest_backup(p);
    const std::string live = tree_digest(p / "cognition") + tree_digest(p / "archive");
    put_back(p, away, first);
    // The later one completed, as the trace tells: never undone for the
    // older one, which moved nothing live.
    test::Ran v = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.err, "installation interrompue terminée : le profil restauré est en place ; le profil précédent "
                     "est dans " + second + "\ninstallation interrompue dépassée : l'apply de " + second +
                     ", terminé, a été lancé sur le profil précédent de l'installation interrompue de " + first.backup +
                     ", et " + second + " le contient entier ; rien du profil en place n'est déplacé pour elle ; son "
                     "enregistrement est retiré, et " + first.staging + " est mis de côté dans " + first.backup +
                     "-staging\n");
    EXPECT_EQ(tree_digest(p / "cognition") + tree_digest(p / "archive"), live);
    EXPECT_FALSE(has_install_record(p));
    expect_settled_for_good(bench, p);
  }
  {
    SCOPED_TRACE("one cut before the trace told its start, a later one taken as completed and written into, both back");
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / ("ailleurs-" + std::to_string(n++));
    const Run first = cut_and_out(p, away, "intent copied");
    const Run second = cut_and_out(p, away, "after exchange archive");
    test::Ran ended = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(ended.status, 0) << ended.err;
    std::ofstream(p / "cognition" / "000999.log", std::ios::binary) << "écrit par Quorin";
    const std::string live = tree_digest(p / "cognition") + tree_digest(p / "archive");
    put_back(p, away, first);
    put_back(p, away, second);
    // The older one's settling would take the live cognition, of neither
    // of its trees, for its own spoiled one: refused, nothing moved.
    test::Ran refused = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ÉCHEC — installation interrompue non résolue : l'installation inachevée de " +
                               first.backup + " attend dans ce profil, et l'apply de " + second.backup +
                               ", terminé, a été lancé après elle, pendant que ses dossiers étaient hors du profil ; "
                               "rien n'a été déplacé : pour garder le profil en place, déplacez hors du profil, sans "
                               "les supprimer, " + first.backup + " et " + first.staging + ", puis lancez verify" +
                               kKeptMayLack + "\n");
    EXPECT_EQ(tree_digest(p / "cognition") + tree_digest(p / "archive"), live);
    EXPECT_EQ(test::slurp(p / "cognition" / "000999.log"), "écrit par Quorin");
    // Its way, as a user types it: the older one's folders out, verify.
    const fs::path kept = scratch / ("gardé-" + std::to_string(n++));
    move_out(p, kept, first.stamp);
    test::Ran kept_live = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(kept_live.status, 0) << kept_live.err;
    EXPECT_EQ(kept_live.err, came_back(p, second, completed) + "\n");
    EXPECT_EQ(test::slurp(p / "cognition" / "000999.log"), "écrit par Quorin");
    fs::remove(p / "cognition" / "000999.log");
    expect_settled_for_good(bench, p, true);
  }
  {
    SCOPED_TRACE("one taken as undone, then a later apply cut as on a stick with no cognition in place");
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / ("ailleurs-" + std::to_string(n++));
    const Run first = cut_and_out(p, away, "install begun");
    // Without the exchange, the previous cognition leaves before the
    // restored one comes in: nothing live is the first one's doing.
    std::vector<std::string> cut = bench.tool_argv("fail-move:archive", "apply", p);
    cut.insert(cut.begin() + 2, "kill:after rename cognition live -> saved");
    test::Ran killed = test::run_program(cut, scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    ASSERT_FALSE(fs::exists(p / "cognition"));
    const std::string second = newest_backup(p);
    put_back(p, away, first);
    test::Ran v = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.err, "installation interrompue terminée : le profil restauré est en place ; le profil précédent "
                     "est dans " + second + "\n" + came_back(p, first, undone) + "\n");
    EXPECT_EQ(tree_digest(fs::path(second) / "cognition"), bench.live_store);
    EXPECT_NE(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_TRUE(fs::is_directory(fs::path(first.backup + "-staging") / "cognition"));
    EXPECT_FALSE(has_install_record(p));
    expect_settled_for_good(bench, p);
  }
}

// Applies piled in one profile, their run folders dragged out and back in
// between (a file manager, a sync client, the Trash): what an apply that
// completed installed, or a command settled, is never moved to settle an
// older record. An older installation a later apply took over whole is
// left aside, its folders kept; any other waits behind one refusal that
// moves nothing, whose way out ends on the completed apply's profile. In
// each, the live profile verifies and holds every note's content.
TEST(EndToEnd, WhatALaterApplyCompletedIsNeverMovedToSettleAnOlderInstallation) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  // A step of the story; `kill:` is an apply cut at that point.
  enum class Do { cut, complete, out, back, trash, trash_with_file_at_its_name, settle, from_trash_beside, cut_verify };
  struct Step {
    Do what;
    const char* point = "";  // for `cut` and `cut_verify`
    std::size_t run = 0;     // the run whose folders move, oldest 0
  };
  struct Case {
    const char* name;
    bool no_archive;  // a new profile, its cognition alone
    std::vector<Step> steps;
    int status;
    // The next verify's lines, "B<n>" and "S<n>" for the run folders of run
    // n; then, for a refusal, the way out it names
    // moves the run folders of `way_out` away.
    std::string said;
    std::optional<std::size_t> way_out = std::nullopt;
    std::string then_said = "";  // by the verify after the way out
    // Folders of the first profile kept where the line says, as each is
    // told: its cognition (c) or its archive (a); a folder (d).
    std::vector<std::pair<std::string, char>> kept = {};
    // The live archive holds every note's content: not where the completed
    // apply ran on a pair of which only the cognition held the notes (it
    // builds only what the profile lacks).
    bool notes_archived = true;
    // A second run whose folders that way out moves away.
    std::optional<std::size_t> also_out = std::nullopt;
  };
  const std::string refused_head = "ÉCHEC — installation interrompue non résolue : ";
  // The later one's run folders out too: the profile's trace names it.
  const std::string traced_refusal =
      refused_head + "l'installation inachevée de B0 attend dans ce profil, et l'apply de B1, terminé, a été lancé "
      "après elle, pendant que ses dossiers étaient hors du profil ; B1 n'est plus dans le profil, mais "
      "<profil>/recovery-last-install.json dit que cet apply s'est terminé ; rien n'a été déplacé : pour garder le "
      "profil en place, déplacez hors du profil, sans les supprimer, B0 et S0, puis lancez verify\n";
  const Case cases[] = {
      {"three applies, the middle one completed over the first, the last cut over it",
       false,
       {{Do::cut, "after exchange archive"}, {Do::out, "", 0}, {Do::complete}, {Do::out, "", 1},
        {Do::cut, "after exchange cognition"}, {Do::back, "", 0}, {Do::back, "", 1}},
       0,
       "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans B2\n"
       "installation interrompue dépassée : l'apply de B1, terminé, a été lancé sur le profil restauré qu'avait "
       "installé l'installation interrompue de B0, et B1 le contient entier ; rien du profil en place n'est déplacé "
       "pour elle ; son enregistrement est retiré, et S0 est mis de côté dans B0-staging\n",
       std::nullopt,
       "",
       {{"B0-staging/cognition", 'c'}, {"B0-staging/archive", 'a'}}},
      // The last one settled, then the verify cut once the first one's
      // staging folder is kept: the next one ends that.
      {"the same, the verify cut while it leaves the first aside",
       false,
       {{Do::cut, "after exchange archive"}, {Do::out, "", 0}, {Do::complete}, {Do::out, "", 1},
        {Do::cut, "after exchange cognition"}, {Do::back, "", 0}, {Do::back, "", 1},
        {Do::cut_verify, "stale staging kept"}},
       0,
       "installation interrompue dépassée : l'apply de B1, terminé, a été lancé sur le profil restauré qu'avait "
       "installé l'installation interrompue de B0, et B1 le contient entier ; rien du profil en place n'est déplacé "
       "pour elle ; son enregistrement est retiré, et S0 est mis de côté dans B0-staging\n",
       std::nullopt,
       "",
       {{"B0-staging/cognition", 'c'}, {"B0-staging/archive", 'a'}}},
      // Told by the staging folder's copy of the record alone.
      {"the same, the first one's backup folder in the Trash",
       false,
       {{Do::cut, "after exchange archive"}, {Do::out, "", 0}, {Do::complete}, {Do::out, "", 1},
        {Do::cut, "after exchange cognition"}, {Do::back, "", 0}, {Do::trash, "", 0}, {Do::back, "", 1}},
       0,
       "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans B2\n"
       "installation interrompue dépassée : l'apply de B1, terminé, a été lancé sur le profil restauré qu'avait "
       "installé l'installation interrompue de B0, et B1 le contient entier ; rien du profil en place n'est déplacé "
       "pour elle ; son enregistrement est retiré, et S0 est mis de côté dans B0-staging\n",
       std::nullopt,
       "",
       {{"B0-staging/cognition", 'c'}, {"B0-staging/archive", 'a'}}},
      // The first cut between its exchanges: what the completed one ran on
      // was no whole profile of it.
      {"three applies, the middle one completed over the first cut between its exchanges, the last cut over it",
       false,
       {{Do::cut, "after exchange cognition"}, {Do::out, "", 0}, {Do::complete}, {Do::out, "", 1},
        {Do::cut, "after exchange cognition"}, {Do::back, "", 0}, {Do::back, "", 1}},
       1,
       refused_head + "les installations inachevées de B0 et B2 attendent dans ce profil, et l'apply de B1, "
       "terminé, a été lancé après celle de B0, pendant que ses dossiers étaient hors du profil ; rien n'a été "
       "déplacé : pour garder le profil en place, déplacez hors du profil, sans les supprimer, B0 et S0, puis "
       "lancez verify, qui réglera celle de B2\n",
       0,
       "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans B2\n",
       {{"B1/archive", 'a'}},
       false},
      // The apply holding what the cut one left is not the last one: only
      // the way that keeps the live profile is sound.
      {"two applies completed over the first cut between its exchanges",
       false,
       {{Do::cut, "after exchange cognition"}, {Do::out, "", 0}, {Do::complete}, {Do::complete}, {Do::back, "", 0}},
       1,
       refused_head + "l'installation inachevée de B0 attend dans ce profil, et les applies de B1 et B2, terminés, "
       "ont été lancés après elle, pendant que ses dossiers étaient hors du profil ; rien n'a été déplacé : pour "
       "garder le profil en place, déplacez hors du profil, sans les supprimer, B0 et S0, puis lancez verify\n",
       0,
       "",
       {},
       false},
      {"a new profile: two cut, the first settled by a third that completed, the second's folders back after",
       true,
       {{Do::cut, "after exchange cognition"}, {Do::out, "", 0}, {Do::cut, "after exchange cognition"},
        {Do::out, "", 1}, {Do::back, "", 0}, {Do::complete}, {Do::back, "", 1}},
       1,
       refused_head + "l'installation inachevée de B1 attend dans ce profil, et l'apply de B2, terminé, a été "
       "lancé après elle, pendant que ses dossiers étaient hors du profil ; rien n'a été déplacé : pour garder le "
       "profil en place, déplacez hors du profil, sans les supprimer, B1 et S1, puis lancez verify\n",
       1,
       "",
       {{"B2/cognition", 'c'}}},
      // One bundle applied again and again: every restored cognition has
      // one tree, told apart by its state alone.
      {"the same bundle: two cut, the first settled by a third that completed, the second's folders back after",
       false,
       {{Do::complete}, {Do::cut, "after exchange cognition"}, {Do::out, "", 1}, {Do::cut, "after exchange archive"},
        {Do::out, "", 2}, {Do::back, "", 1}, {Do::complete}, {Do::back, "", 2}},
       1,
       refused_head + "l'installation inachevée de B2 attend dans ce profil, et l'apply de B3, terminé, a été "
       "lancé après elle, pendant que ses dossiers étaient hors du profil ; rien n'a été déplacé : pour garder le "
       "profil en place, déplacez hors du profil, sans les supprimer, B2 et S2, puis lancez verify\n",
       2,
       ""},
      {"the same bundle: two cut before their moves, the first settled by a third that completed",
       false,
       {{Do::complete}, {Do::cut, "backup folder in place"}, {Do::out, "", 1}, {Do::cut, "backup folder in place"},
        {Do::out, "", 2}, {Do::back, "", 1}, {Do::complete}, {Do::back, "", 2}},
       1,
       refused_head + "l'installation inachevée de B2 attend dans ce profil, et l'apply de B3, terminé, a été "
       "lancé après elle, pendant que ses dossiers étaient hors du profil ; rien n'a été déplacé : pour garder le "
       "profil en place, déplacez hors du profil, sans les supprimer, B2 et S2, puis lancez verify\n",
       2,
       ""},
      // The completed one's backup folder is out: the profile's trace of it
      // tells it, its live cognition of the pending one's previous tree
      // but not in its state.
      {"the same bundle: two cut, the first settled by a third that completed, whose backup folder is out",
       false,
       {{Do::complete}, {Do::cut, "after exchange cognition"}, {Do::out, "", 1}, {Do::cut, "after exchange archive"},
        {Do::out, "", 2}, {Do::back, "", 1}, {Do::complete}, {Do::out, "", 3}, {Do::back, "", 2}},
       1,
       refused_head + "l'installation inachevée de B2 attend dans ce profil, et l'apply de B3, terminé, a été "
       "lancé après elle, pendant que ses dossiers étaient hors du profil ; B3 n'est plus dans le profil, mais "
       "<profil>/recovery-last-install.json dit que cet apply s'est terminé ; rien n'a été déplacé : pour garder "
       "le profil en place, déplacez hors du profil, sans les supprimer, B2 et S2, puis lancez verify\n",
       2,
       ""},
      {"two applies, the second completed while the first one's folders were out, then its own out",
       false,
       {{Do::cut, "after exchange cognition"}, {Do::out, "", 0}, {Do::complete}, {Do::out, "", 1},
        {Do::back, "", 0}},
       1,
       traced_refusal,
       0,
       "",
       {},
       false},
      {"two applies, the second one settled forward by a verify, then its folders out",
       false,
       {{Do::cut, "after exchange archive"}, {Do::out, "", 0}, {Do::cut, "after exchange cognition"}, {Do::settle},
        {Do::out, "", 1}, {Do::back, "", 0}},
       1,
       traced_refusal,
       0,
       "",
       {},
       false},
      {"the same bundle: two cut, a third completed over them, all their run folders out, the two back",
       false,
       {{Do::complete}, {Do::cut, "after exchange cognition"}, {Do::out, "", 1}, {Do::cut, "after exchange archive"},
        {Do::out, "", 2}, {Do::complete}, {Do::out, "", 3}, {Do::back, "", 1}, {Do::back, "", 2}},
       1,
       refused_head + "les installations inachevées de B1 et B2 attendent dans ce profil, et l'apply de B3, "
       "terminé, a été lancé après celles de B1 et B2, pendant que leurs dossiers étaient hors du profil ; B3 n'est "
       "plus dans le profil, mais <profil>/recovery-last-install.json dit que cet apply s'est terminé ; rien n'a été "
       "déplacé : pour garder le profil en place, déplacez hors du profil, sans les supprimer, B1 et S1 ; B2 et S2, "
       "puis lancez verify\n",
       1,
       "",
       {},
       true,
       2},
      {"a backup folder put back from the Trash beside the one its settling made again",
       false,
       {{Do::cut, "after exchange archive"}, {Do::trash_with_file_at_its_name, "", 0}, {Do::settle},
        {Do::from_trash_beside, "", 0}},
       0,
       "installation interrompue déjà réglée : l'enregistrement B0 2/install-intent.json est celui de "
       "l'installation de B0, qui s'est terminée : B0, sans enregistrement, contient son profil précédent entier ; "
       "rien du profil en place n'est déplacé pour lui ; cet enregistrement est retiré, et B0 2 est gardé tel quel\n",
       std::nullopt,
       "",
       {{"B0/cognition", 'c'}, {"B0/archive", 'a'}, {"B0 2", 'd'}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    if (c.no_archive) fs::remove_all(p / "archive");
    const fs::path away = scratch / ("hors-" + std::to_string(n++));
    std::vector<std::string> stamps;
    auto backup = [&](std::size_t i) { return p / "recovery-backups" / stamps.at(i); };
    auto staging = [&](std::size_t i) { return p / "recovery-staging" / stamps.at(i); };
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Do::cut: {
          test::Ran killed =
              test::run_program(bench.tool_argv(std::string("kill:") + step.point, "apply", p), scratch);
          ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
          // A later apply runs over it only where no trace tells it began.
          test::as_previous_build_trace(p);
          break;
        }
        case Do::complete: {
          test::Ran applied = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
          ASSERT_EQ(applied.status, 0) << applied.err;
          break;
        }
        case Do::cut_verify: {
          test::Ran killed =
              test::run_program(bench.tool_argv(std::string("kill:") + step.point, "verify", p), scratch);
          ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
          break;
        }
        case Do::settle: {
          test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
          ASSERT_EQ(settled.status, 0) << settled.err;
          break;
        }
        case Do::out:
        case Do::back:
          for (const char* area : {"recovery-backups", "recovery-staging"}) {
            const fs::path from = (step.what == Do::out ? p : away) / area / stamps.at(step.run);
            const fs::path to = (step.what == Do::out ? away : p) / area / stamps.at(step.run);
            fs::create_directories(to.parent_path());
            if (fs::exists(from)) fs::rename(from, to);
          }
          break;
        case Do::trash:
        case Do::trash_with_file_at_its_name:
          fs::create_directories(away);
          fs::rename(backup(step.run), away / stamps.at(step.run));
          if (step.what == Do::trash_with_file_at_its_name)
            std::ofstream(backup(step.run), std::ios::binary) << "placeholder";
          break;
        case Do::from_trash_beside:
          fs::rename(away / stamps.at(step.run), backup(step.run).string() + " 2");
          break;
      }
      if (step.what == Do::cut || step.what == Do::complete) {
        const std::vector<fs::path> all = backup_folders(p);
        ASSERT_FALSE(all.empty());
        stamps.push_back(all.back().filename().string());
      }
    }
    auto with_folders = [&](std::string text) {
      for (std::size_t i = stamps.size(); i-- > 0;) {
        text = test::replace_all(text, "B" + std::to_string(i), backup(i).string());
        text = test::replace_all(text, "S" + std::to_string(i), staging(i).string());
      }
      // The way that keeps the live profile says what it may lack, last.
      if (text.find("pour garder le profil en place") != std::string::npos && text.ends_with("\n"))
        text.insert(text.size() - 1, kKeptMayLack);
      return test::replace_all(text, "<profil>", p.string());
    };
    const std::map<std::string, std::string> before = listing(p);
    test::Ran ran = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_EQ(ran.err, with_folders(c.said));
    if (c.status != 0) {
      EXPECT_TRUE(listing(p) == before) << "the refusal moved something";
      ASSERT_TRUE(c.way_out);
      for (const std::optional<std::size_t>& run : {c.way_out, c.also_out})
        for (const fs::path& folder : run ? std::vector{backup(*run), staging(*run)} : std::vector<fs::path>{}) {
          const fs::path kept = away / "gardé" / folder.filename() / folder.parent_path().filename();
          fs::create_directories(kept);
          fs::rename(folder, kept / folder.filename());
        }
      ran = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_EQ(ran.err, with_folders(c.then_said));
    }
    EXPECT_NE(ran.out.find("\"verified\": true"), std::string::npos) << ran.out;
    EXPECT_FALSE(has_install_record(p));
    for (const auto& [at, what] : c.kept) {
      const fs::path folder = with_folders(at);
      if (what == 'd') EXPECT_TRUE(fs::is_directory(folder)) << folder;
      else EXPECT_EQ(tree_digest(folder), what == 'c' ? bench.live_store : bench.live_archive) << folder;
    }
    if (c.notes_archived) {
      expect_settled_for_good(bench, p);
    } else {
      test::Ran verified = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      EXPECT_EQ(verified.status, 0) << verified.err;
      EXPECT_EQ(verified.err, "");
      // As the way out says: an apply of the bundle puts back what the
      // profile kept so lacks of its notes' contents.
      expect_settled_for_good(bench, p, /*apply_first=*/true);
    }
  }

  {
    // The first story, the staging folder of the run taken over failing to
    // be kept aside: the line of the one settled before is said first, its
    // record gone; the next verify keeps that staging folder aside.
    SCOPED_TRACE("the staging folder of the run taken over failing to be kept aside");
    const fs::path p = bench.fresh_profile();
    const fs::path away = scratch / "hors-echec";
    auto move = [&](const fs::path& from, const fs::path& to, const std::string& stamp) {
      for (const char* area : {"recovery-backups", "recovery-staging"}) {
        fs::create_directories(to / area);
        if (fs::exists(from / area / stamp)) fs::rename(from / area / stamp, to / area / stamp);
      }
    };
    std::vector<std::string> stamps;
    auto newest = [&] { stamps.push_back(backup_folders(p).back().filename().string()); };
    ASSERT_EQ(test::run_program(bench.tool_argv("kill:after exchange archive", "apply", p), scratch).status, -SIGKILL);
    newest();
    move(p, away, stamps[0]);
    ASSERT_EQ(test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch).status, 0);
    newest();
    move(p, away, stamps[1]);
    ASSERT_EQ(test::run_program(bench.tool_argv("kill:after exchange cognition", "apply", p), scratch).status,
              -SIGKILL);
    newest();
    move(away, p, stamps[0]);
    move(away, p, stamps[1]);
    auto backup = [&](std::size_t i) { return (p / "recovery-backups" / stamps[i]).string(); };
    const std::string staging0 = (p / "recovery-staging" / stamps[0]).string();
    const std::string settled_line =
        "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans " +
        backup(2) + "\n";
    test::Ran failed = test::run_program(bench.tool_argv("fail-rename-to:-staging", "verify", p), scratch);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, settled_line + "ÉCHEC — installation interrompue non résolue : " + staging0 +
                              " n'a pas pu être mis de côté dans " + backup(0) + "-staging (Input/output error) ; "
                              "rien d'autre n'a été déplacé pour elle : levez la cause de l'échec, puis relancez "
                              "apply ou verify, qui la laissera de côté\n");
    EXPECT_TRUE(has_install_record(p));
    test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(settled.status, 0) << settled.err;
    // The trace tells the first one ended, taken as completed by the second
    // apply, which found its restored profile whole in place.
    EXPECT_EQ(settled.err,
              "installation déjà terminée revenue : les dossiers de l'installation de " + backup(0) +
                  " sont de nouveau dans le profil, mais elle s'était terminée, son profil restauré installé (" +
                  (p / "recovery-last-install.json").string() +
                  " le dit) ; rien du profil en place n'est déplacé pour elle ; son enregistrement est retiré, et " +
                  staging0 + " est mis de côté dans " + backup(0) + "-staging\n");
    EXPECT_FALSE(has_install_record(p));
    expect_settled_for_good(bench, p);
  }

  // A record of a run settled since, put in place of both copies of a cut
  // run's own: nothing tells that run is done with, and it is refused as
  // another's record, nothing moved.
  SCOPED_TRACE("a settled run's record in place of a cut one's");
  const fs::path p = bench.fresh_profile();
  ASSERT_EQ(test::run_program(bench.tool_argv("kill:backup folder in place", "apply", p), scratch).status, -SIGKILL);
  const std::string settled_record = test::slurp(backup_folders(p).at(0) / kInstallIntentFile);
  ASSERT_EQ(test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch).status, 0);
  ASSERT_EQ(test::run_program(bench.tool_argv("kill:after exchange cognition", "apply", p), scratch).status, -SIGKILL);
  const fs::path cut = backup_folders(p).at(1);
  put(cut / kInstallIntentFile, settled_record);
  put(p / "recovery-staging" / cut.filename() / kInstallIntentFile, settled_record);
  const std::map<std::string, std::string> before = listing(p);
  for (const char* command : {"verify", "apply"}) {
    test::Ran refused = test::run_program(bench.argv(QLR_TOOL_PATH, command, p), scratch);
    EXPECT_EQ(refused.status, 1) << command;
    EXPECT_TRUE(refused.err.starts_with("ÉCHEC — installation interrompue non résolue : l'enregistrement " +
                                        (cut / kInstallIntentFile).string() + " est celui d'une autre installation"))
        << refused.err;
    EXPECT_TRUE(listing(p) == before) << command << ": the refusal moved something";
  }
}

// A new profile: two applies cut before their moves, their run folders
// out; the first back and settled forward by a verify, then the second
// back. Its settling sets aside the archive the first one installed, which
// its record does not name: the line says whose it is where the profile's
// trace still gives the first one's restored pair, and calls it another
// program's only where nothing the tool wrote tells it (a trace of the
// previous build). The folder is kept whole where the line says.
TEST(EndToEnd, AnotherInstallationsFolderSetAsideIsSaidToBeIt) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    bool previous_build_trace;
    const char* aside;  // the sentence's subject, "B0" for the first one's backup folder
  };
  const Case cases[] = {
      {"the trace gives the first one's restored pair", false, "l'archive restaurée de l'installation de B0"},
      {"a trace of the previous build", true, "l'archive créée pendant l'installation par un autre programme"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    fs::remove_all(p / "archive");
    fs::remove_all(p / "cognition");
    fs::create_directories(p / "cognition");
    const fs::path away = scratch / ("dehors-" + std::to_string(n++));
    std::vector<std::string> stamps;
    auto move_run = [&](const fs::path& from, const fs::path& to, const std::string& stamp) {
      for (const char* area : {"recovery-backups", "recovery-staging"}) {
        fs::create_directories(to / area);
        fs::rename(from / area / stamp, to / area / stamp);
      }
    };
    for (int i = 0; i < 2; ++i) {
      test::Ran killed = test::run_program(bench.tool_argv("kill:backup folder in place", "apply", p), scratch);
      ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
      test::as_previous_build_trace(p);
      stamps.push_back(backup_folders(p).back().filename().string());
      move_run(p, away, stamps.back());
    }
    move_run(away, p, stamps[0]);
    test::Ran first = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string first_store = tree_digest(p / "cognition"), first_archive = tree_digest(p / "archive");
    if (c.previous_build_trace) test::as_previous_build_trace(p);
    move_run(away, p, stamps[1]);

    test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(settled.status, 0) << settled.err;
    const fs::path b0 = p / "recovery-backups" / stamps[0], b1 = p / "recovery-backups" / stamps[1];
    EXPECT_EQ(settled.err,
              "installation interrompue terminée : le profil restauré est en place ; la cognition précédente n'est "
              "plus entière dans " + (b1 / "cognition").string() + " ; " +
                  test::replace_all(c.aside, "B0", b0.string()) + " est mise de côté dans " +
                  (b1 / "appeared-archive").string() + "\n");
    EXPECT_EQ(tree_digest(b1 / "appeared-archive"), first_archive);
    EXPECT_EQ(tree_digest(b1 / "cognition"), first_store);
    EXPECT_FALSE(has_install_record(p));
    expect_settled_for_good(bench, p);
  }
}

// Another program's copy of a run folder under another name, as a sync
// client or a file manager makes one beside it ("<stamp> 2", "<stamp>
// (1)", or a name of its own whose record names the run's folder),
// holding the stores and a copy of the record, a damaged one, or the
// record alone: it stops no command. The installation settles, its line
// naming the copy and that the tool leaves it as it is, and the profile is
// whole; the copy is kept as it was, and the next apply and verify have
// nothing to say. A copy holding the record alone, its run settled, has
// that record taken out by the next command, as before.
TEST(EndToEnd, ACopyOfARunFolderUnderAnotherNameStopsNoCommand) {
  RecordBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    const char* cut;
    bool of_staging;       // a copy of the staging folder, else of the backup folder
    std::string copy;      // its name: after the run's stamp where it begins with a space
    const char* command;
    bool damaged = false;  // its record cut in half
    bool after = false;    // made before the run settled, put back after
    std::string then = {};  // what the next verify says
  };
  const Case cases[] = {
      {"a copy of the backup folder, stores and record", "after rename archive staging -> saved", false, " 2",
       "verify"},
      {"the same, named as a second copy", "after rename archive staging -> saved", false, " (1)", "apply"},
      {"a copy of the backup folder holding the record alone", "after exchange cognition", false, " 2", "verify",
       false, false,
       "installation interrompue déjà réglée : l'enregistrement <B> 2/install-intent.json est celui de "
       "l'installation de <B>, qui s'est terminée : <B>, sans enregistrement, contient son profil précédent entier ; "
       "rien du profil en place n'est déplacé pour lui ; cet enregistrement est retiré, et <B> 2 est gardé tel quel\n"},
      {"a copy of the backup folder, its record cut in half", "after rename archive staging -> saved", false, " 2",
       "apply", true},
      {"a copy of the staging folder", "after exchange cognition", true, " 2", "verify"},
      {"a copy under a name of its own", "after rename archive staging -> saved", false, "Copie de la sauvegarde",
       "verify"},
      {"a copy put back once its run settled", "after rename archive staging -> saved", false, " 2", "verify", false,
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    test::Ran killed = test::run_program(bench.tool_argv(std::string("kill:") + c.cut, "apply", p), scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const fs::path backup = backup_folders(p).at(0);
    const fs::path staging = p / "recovery-staging" / backup.filename();
    const fs::path original = c.of_staging ? staging : backup;
    const fs::path copy = original.parent_path() / (c.copy.starts_with(' ') ? original.filename().string() + c.copy
                                                                             : c.copy);
    const fs::path made = c.after ? scratch / ("copie-" + std::to_string(n++)) : copy;
    fs::copy(original, made, fs::copy_options::recursive);
    if (c.damaged) {
      const std::string record = test::slurp(made / kInstallIntentFile);
      std::ofstream(made / kInstallIntentFile, std::ios::binary | std::ios::trunc)
          << record.substr(0, record.size() / 2);
    }
    auto named = [&](const std::string& text) {
      return test::replace_all(test::replace_all(text, "<B>", backup.string()), "<S>", staging.string());
    };
    std::string said = "installation interrompue terminée : le profil restauré est en place ; le profil précédent "
                       "est dans <B>";
    if (c.after) {
      test::Ran settled = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      ASSERT_EQ(settled.status, 0) << settled.err;
      fs::rename(made, copy);
      said = "";
    } else {
      said += " ; " + copy.string() + " est une copie de " + (c.of_staging ? "<S>" : "<B>") +
              " faite par un autre programme ; " +
              (c.then.empty() ? "l'outil la laisse telle quelle"
                              : "elle n'en garde que l'enregistrement, que la prochaine commande retirera, "
                                "l'installation étant réglée ; le dossier restera tel quel");
    }
    const std::map<std::string, std::string> kept = listing(copy);

    test::Ran ran = test::run_program(bench.argv(QLR_TOOL_PATH, c.command, p), scratch);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')), named(said));
    EXPECT_FALSE(fs::exists(backup / kInstallIntentFile));
    EXPECT_FALSE(fs::exists(staging / kInstallIntentFile));
    EXPECT_TRUE(listing(copy) == kept) << "the copy was changed";
    if (!c.then.empty()) {
      test::Ran then = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
      EXPECT_EQ(then.status, 0) << then.err;
      EXPECT_EQ(then.err, named(c.then));
    }
    expect_settled_for_good(bench, p);
    if (c.then.empty()) EXPECT_TRUE(listing(copy) == kept) << "the copy was changed";
  }
}

}  // namespace
}  // namespace qlr::app
