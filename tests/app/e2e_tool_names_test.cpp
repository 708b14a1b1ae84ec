// What another program leaves at one of the tool's own names (a pipe, a
// link, a device, a socket, a folder where a file belongs, a file where a
// folder belongs), on
// the real tool: no command waits on it, a copy of the record that is no
// regular file is as one that cannot be read, which the other copy stands
// in for, and a run folder that is no folder is refused before anything
// moves, in one line that names what stands there.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/common/profile_files.h"
#include "app/install/install_intent.h"
#include "app/install/last_install.h"
#include "e2e_fixture.h"
#include "support/odd_entries.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace tool_names_e2e {
namespace {

namespace fs = std::filesystem;
using test::Ran;

// A command that waits for ever fails its case instead of hanging the
// suite: killed once `limit` has passed, its status then -SIGKILL.
Ran run_within(const std::vector<std::string>& argv, const fs::path& scratch,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
  return test::wait_within(test::start_program(argv, scratch), scratch, argv[1], limit);
}

// Every entry below the profile, as test::entries_of lists them, but the
// run lock that the first command makes.
std::set<std::string> profile_entries(const fs::path& p) {
  std::set<std::string> out = test::entries_of(p);
  std::erase_if(out, [](const std::string& line) { return line.starts_with(std::string(kRunLockFile) + " "); });
  return out;
}

struct NamesBench : test::ExportedProfile {
  fs::path scratch() const { return base.dir.path(); }
  std::vector<std::string> argv(const char* command, const fs::path& p, const char* killed_at = nullptr) const {
    std::vector<std::string> a = {QLR_TOOL_PATH, command, "--profile", p.string(), "--bundle", bundle.string()};
    if (killed_at != nullptr) {
      a[0] = QLR_INSTALL_KILL_TOOL_PATH;
      a.insert(a.begin() + 1, std::string("kill:") + killed_at);
    }
    return a;
  }
};

// An apply cut between its two exchanges, or at the point `at`: its record
// in the backup folder `backup`, the copy in its staging folder `staging`.
struct Cut {
  fs::path p, backup, staging;
};
void cut_apply(NamesBench& bench, Cut& cut, const char* at = "after exchange cognition") {
  cut.p = bench.fresh_profile();
  const Ran killed = test::run_program(bench.argv("apply", cut.p, at), bench.scratch());
  ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
  const std::vector<fs::path> backups = test::backup_folders(cut.p);
  ASSERT_EQ(backups.size(), 1u);
  cut.backup = backups[0];
  cut.staging = cut.p / "recovery-staging" / cut.backup.filename();
  ASSERT_TRUE(fs::exists(cut.staging / kInstallIntentFile));
}

// What another program may leave at a name, made at `at`; `other` is a
// name of the same kind beside it (the other copy, the other run folder).
struct StandIn {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& other)> make;
  const char* said;   // as the line names it
  const char* aside;  // as the line names it once set aside
};
const StandIn kFifo{"a fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
                    "un tube nommé", "l'élément"};
const StandIn kDanglingLink{"a dangling link",
                            [](const fs::path& at, const fs::path&) { fs::create_symlink(at.string() + "-absent", at); },
                            "un lien symbolique", "le lien symbolique"};
const StandIn kLinkToOther{"a link to the other one",
                           [](const fs::path& at, const fs::path& other) { fs::create_symlink(other, at); },
                           "un lien symbolique", "le lien symbolique"};
const StandIn kEmptyFolder{"an empty folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
                           "un dossier", "le dossier"};
const StandIn kFullFolder{"a folder holding a file",
                          [](const fs::path& at, const fs::path&) {
                            fs::create_directory(at);
                            std::ofstream(at / "note.txt") << "à garder";
                          },
                          "un dossier", "le dossier"};
const StandIn kDevice{"a device", [](const fs::path& at, const fs::path&) { ASSERT_TRUE(test::make_device(at)); },
                      "un périphérique", "l'élément"};
const StandIn kSocket{"a socket", [](const fs::path& at, const fs::path&) { ASSERT_TRUE(test::make_socket(at)); },
                      "un socket", "l'élément"};
const StandIn kPlainFile{"a plain file",
                         [](const fs::path& at, const fs::path&) { std::ofstream(at, std::ios::binary) << "placeholder"; },
                         "un fichier", "le fichier"};

// What a write of a record cut short leaves at its temporary name: the
// tool's own, written over without a word.
const StandIn kRecordCutShort{"the start of a record",
                              [](const fs::path& at, const fs::path&) {
                                std::ofstream(at, std::ios::binary) << "{\n  \"format\": \"quorin.inst";
                              },
                              "", ""};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// What stands at `at`, told apart as the tests compare it: its kind, and a
// link's target or a file's bytes.
std::string entry_state(const fs::path& at) {
  const fs::file_type type = fs::symlink_status(at).type();
  if (type == fs::file_type::fifo) return "fifo";
  if (type == fs::file_type::symlink) return "link to " + fs::read_symlink(at).string();
  if (type == fs::file_type::regular) return "file: " + test::slurp(at);
  if (type == fs::file_type::directory)
    return fs::exists(at / "note.txt") ? "folder holding " + test::slurp(at / "note.txt") : "folder";
  return type == fs::file_type::not_found ? "nothing" : "other";
}

// An apply cut as cut_apply leaves it, `stand_in` then made in place of
// the backup folder's record (`in_backup`) or of its copy (`at`).
void cut_with_stand_in(NamesBench& bench, Cut& cut, const StandIn& stand_in, bool in_backup, fs::path& at) {
  ASSERT_NO_FATAL_FAILURE(cut_apply(bench, cut));
  const fs::path record = cut.backup / kInstallIntentFile;
  const fs::path copy = cut.staging / kInstallIntentFile;
  at = in_backup ? record : copy;
  fs::remove(at);
  ASSERT_NO_FATAL_FAILURE(stand_in.make(at, in_backup ? copy : record));
}

// The record or its copy replaced by what another program left at its
// name, after an apply was cut between its exchanges. The command reads it
// without waiting, takes it as a copy that cannot be read, settles from the
// other copy, whose record takes its name again, and says so; what stood
// there, a folder too, empty or not, is first set aside in the backup
// folder under the first free `appeared-install-intent.json` name, as it
// was, and the line says where; the profile verifies whole. What stands at
// the name either copy is written under first, but a file the tool left
// there, is set aside as well, under `appeared-install-intent.json.tmp`.
// Nothing is left at a temporary name.
TEST(EndToEnd, ARecordCopyThatIsNoRegularFileIsReadWithoutWaitingAndTheOtherCopyServes) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  struct Case {
    const StandIn* stand_in;
    bool in_backup;  // at the backup folder's record, else at the staging folder's copy
    const char* command;
    // What stands at the temporary name the record is written under first,
    // in the folder of the copy `stand_in` replaced or (`temporary_of_other`)
    // in the other one.
    const StandIn* at_temporary = nullptr;
    bool temporary_of_other = false;
    // `appeared-install-intent.json` already taken in the backup folder.
    bool first_name_taken = false;
  };
  const std::vector<Case> cases = {
      {&kFifo, true, "verify"},         {&kFifo, false, "verify"},        {&kFifo, true, "apply"},
      {&kFifo, false, "apply"},         {&kDanglingLink, true, "verify"}, {&kLinkToOther, true, "verify"},
      {&kLinkToOther, false, "verify"}, {&kEmptyFolder, true, "verify"},  {&kEmptyFolder, false, "apply"},
      {&kFullFolder, true, "verify"},   {&kFullFolder, false, "verify"},  {&kFullFolder, false, "apply"},
      {&kDanglingLink, true, "verify", nullptr, false, true},
      {&kDevice, true, "verify"},       {&kDevice, false, "apply"},       {&kSocket, true, "verify"},
      {&kSocket, false, "apply"},
      {&kPlainFile, true, "verify"},    {&kPlainFile, false, "apply"},    {&kFifo, false, "verify", &kFifo},
      {&kDanglingLink, true, "apply", nullptr, false, true},
      {&kPlainFile, true, "verify", &kFullFolder},
      {&kPlainFile, false, "apply", &kEmptyFolder, true},
      {&kFullFolder, false, "verify", &kDanglingLink},
      {&kFullFolder, true, "apply", &kFullFolder, true},
      // Another program's file at the temporary name is kept; what a cut
      // write of the tool's left there is not.
      {&kFifo, true, "verify", &kPlainFile},
      {&kPlainFile, false, "apply", &kPlainFile, true},
      {&kFifo, false, "verify", &kRecordCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stand_in->name) + (c.in_backup ? " at the record" : " at its copy") + ", " +
                 c.command +
                 (c.at_temporary ? std::string(", ") + c.at_temporary->name + " at the temporary name of " +
                                       (c.temporary_of_other ? "the other copy" : "that copy")
                                 : "") +
                 (c.first_name_taken ? ", the first name taken" : ""));
    Cut cut;
    fs::path at;
    ASSERT_NO_FATAL_FAILURE(cut_with_stand_in(bench, cut, *c.stand_in, c.in_backup, at));
    const fs::path temporary =
        (c.in_backup != c.temporary_of_other ? cut.backup : cut.staging) / kInstallIntentTempFile;
    if (c.at_temporary) ASSERT_NO_FATAL_FAILURE(c.at_temporary->make(temporary, {}));
    std::optional<test::OpenWatch> watch;
    if (c.stand_in == &kDevice) ASSERT_TRUE(watch.emplace(at).watching());
    const fs::path first_name = cut.backup / "appeared-install-intent.json";
    if (c.first_name_taken) std::ofstream(first_name, std::ios::binary) << "mis de côté plus tôt";
    const std::string stood = entry_state(at);
    const std::string stood_at_temporary = entry_state(temporary);
    const std::string kind = c.stand_in == &kPlainFile ? std::string("expected value at line 1 column 1")
                                                       : std::string(c.stand_in->said) + ", pas un fichier ordinaire";
    auto shown = [&](const std::string& text) {
      return test::replace_all(
          test::replace_all(test::replace_all(text, cut.staging.string(), "S"), cut.backup.string(), "B"),
          cut.p.string(), "P");
    };

    const Ran ran = run_within(bench.argv(c.command, cut.p), bench.scratch());
    if (watch) EXPECT_FALSE(watch->opened()) << "the device was opened";
    const std::string aside_name = c.first_name_taken ? "appeared-install-intent.json-2" : "appeared-install-intent.json";
    const std::string aside = " ; " + std::string(c.stand_in->aside) + " trouvé à sa place est mis de côté dans B/" +
                              aside_name +
                              (c.at_temporary && *c.at_temporary->aside ? " ; " + std::string(c.at_temporary->aside) +
                                                    " trouvé au nom temporaire " + shown(temporary.string()) +
                                                    " est mis de côté dans B/appeared-install-intent.json.tmp"
                                              : "");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(shown(first_line(ran.err)),
              "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans B ; " +
                  std::string(c.in_backup ? "l'enregistrement B/install-intent.json était illisible (" + kind +
                                                ") ; il a été refait d'après sa copie S/install-intent.json"
                                          : "la copie de l'enregistrement S/install-intent.json était illisible (" +
                                                kind + ") ; elle a été refaite d'après B/install-intent.json") +
                  aside);
    EXPECT_FALSE(test::has_install_record(cut.p));
    EXPECT_EQ(entry_state(cut.backup / aside_name), stood) << "not kept as it was";
    if (c.at_temporary)
      EXPECT_EQ(entry_state(cut.backup / "appeared-install-intent.json.tmp"),
                *c.at_temporary->aside ? stood_at_temporary : "nothing")
          << "not kept as it was";
    for (const fs::path& folder : {cut.backup, cut.staging})
      EXPECT_EQ(entry_state(folder / kInstallIntentTempFile), "nothing") << folder;
    if (c.first_name_taken) EXPECT_EQ(entry_state(first_name), "file: mis de côté plus tôt");
    const Ran verified = run_within(bench.argv("verify", cut.p), bench.scratch());
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("\"verified\": true"), std::string::npos) << verified.out;
  }
}

// The same stand-ins with neither profile whole (a file of the previous
// cognition and one of the restored archive taken out of the staging
// folder): the refusal leaves what stood at the copy's name, or at its
// temporary name, where it stood, as it was, and moves nothing. With those
// files back, verify sets it aside, writes that copy again and settles.
TEST(EndToEnd, ARecordCopyThatIsNoRegularFileStaysWhereItStoodWhenSettlingRefuses) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  struct Case {
    const StandIn* stand_in;
    bool in_backup;
    const StandIn* at_temporary = nullptr;  // at the staging folder's temporary name of its copy
  };
  const std::vector<Case> cases = {{&kFifo, true},         {&kLinkToOther, true},       {&kPlainFile, true},
                                   {&kFifo, false},        {&kDanglingLink, false},     {&kFullFolder, false},
                                   {&kEmptyFolder, true},  {&kFullFolder, true, &kFullFolder}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stand_in->name) + (c.in_backup ? " at the record" : " at its copy"));
    Cut cut;
    fs::path at;
    ASSERT_NO_FATAL_FAILURE(cut_with_stand_in(bench, cut, *c.stand_in, c.in_backup, at));
    const fs::path away = bench.scratch() / ("retirés-" + std::to_string(n++));
    fs::create_directories(away);
    const std::vector<fs::path> taken = {cut.staging / "cognition" / "CURRENT", cut.staging / "archive" / "archive.sqlite3"};
    for (const fs::path& file : taken) fs::rename(file, away / file.parent_path().filename());
    const fs::path temporary = cut.staging / kInstallIntentTempFile;
    if (c.at_temporary) ASSERT_NO_FATAL_FAILURE(c.at_temporary->make(temporary, {}));
    const std::set<std::string> before = profile_entries(cut.p);
    const std::string stood = entry_state(at);
    const std::string stood_at_temporary = entry_state(temporary);

    const Ran refused = run_within(bench.argv("verify", cut.p), bench.scratch());
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(refused.err.starts_with("ÉCHEC — installation interrompue non résolue : ni le profil restauré ni le "
                                        "profil précédent n'est entier ; "))
        << refused.err;
    EXPECT_EQ(refused.err.find("refait"), std::string::npos) << refused.err;
    EXPECT_EQ(profile_entries(cut.p), before) << "the refusal changed something";
    EXPECT_EQ(entry_state(at), stood);
    EXPECT_EQ(entry_state(temporary), stood_at_temporary);

    for (const fs::path& file : taken) fs::rename(away / file.parent_path().filename(), file);
    const Ran settled = run_within(bench.argv("verify", cut.p), bench.scratch());
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_NE(first_line(settled.err).find(" ; " + std::string(c.stand_in->aside) + " trouvé à sa place est mis de "
                                           "côté dans " + (cut.backup / "appeared-install-intent.json").string()),
              std::string::npos)
        << settled.err;
    EXPECT_EQ(entry_state(cut.backup / "appeared-install-intent.json"), stood);
    if (c.at_temporary) {
      EXPECT_NE(first_line(settled.err).find(" ; " + std::string(c.at_temporary->aside) + " trouvé au nom temporaire " +
                                             temporary.string() + " est mis de côté dans " +
                                             (cut.backup / "appeared-install-intent.json.tmp").string()),
                std::string::npos)
          << settled.err;
      EXPECT_EQ(entry_state(cut.backup / "appeared-install-intent.json.tmp"), stood_at_temporary);
    }
    EXPECT_FALSE(test::has_install_record(cut.p));
  }
}

// What another program left at a name the tool writes under before renaming
// it into place, after an apply was cut between its exchanges, both copies
// of the record whole: the temporary name of either copy, or the backup
// folder's own temporary name once that folder went to the Trash. Once
// settling goes ahead it is set aside as it was, under the first free
// `appeared-<name>` (in the backup folder, or beside it for the backup
// folder's), and the line says where; no write meets it, and no sweep takes
// it with the staging folder. Settled back (the restored archive spoiled),
// the same.
TEST(EndToEnd, WhatStandsAtATemporaryNameOfTheToolIsSetAsideOnceSettlingGoesAhead) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  enum class At { record_temporary, copy_temporary, backup_temporary };
  struct Case {
    const StandIn* stand_in;
    At at;
    const char* command;
    bool spoiled = false;  // the restored archive's database taken out: settled back
  };
  const std::vector<Case> cases = {
      {&kFullFolder, At::record_temporary, "verify"}, {&kFullFolder, At::copy_temporary, "apply"},
      {&kFifo, At::copy_temporary, "verify"},         {&kLinkToOther, At::record_temporary, "verify"},
      {&kEmptyFolder, At::copy_temporary, "verify"},  {&kFullFolder, At::copy_temporary, "apply", true},
      {&kFullFolder, At::record_temporary, "verify", true},
      {&kPlainFile, At::backup_temporary, "verify"},  {&kDanglingLink, At::backup_temporary, "apply"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stand_in->name) + " at " +
                 (c.at == At::record_temporary ? "the record's temporary name"
                  : c.at == At::copy_temporary ? "its copy's temporary name"
                                               : "the backup folder's temporary name") +
                 ", " + c.command + (c.spoiled ? ", settled back" : ""));
    Cut cut;
    ASSERT_NO_FATAL_FAILURE(cut_apply(bench, cut));
    const fs::path away = bench.scratch() / ("Corbeille-tmp-" + std::to_string(n++));
    fs::create_directories(away);
    if (c.spoiled) fs::rename(cut.staging / "archive" / "archive.sqlite3", away / "archive.sqlite3");
    if (c.at == At::backup_temporary) fs::rename(cut.backup, away / cut.backup.filename());
    const fs::path at = c.at == At::record_temporary ? cut.backup / kInstallIntentTempFile
                        : c.at == At::copy_temporary ? cut.staging / kInstallIntentTempFile
                                                     : fs::path(cut.backup.string() + ".tmp");
    ASSERT_NO_FATAL_FAILURE(c.stand_in->make(at, cut.staging));
    const std::string stood = entry_state(at);
    const fs::path place = c.at == At::backup_temporary
                               ? cut.p / "recovery-backups" / ("appeared-" + cut.backup.filename().string() + ".tmp")
                               : cut.backup / "appeared-install-intent.json.tmp";
    auto shown = [&](const std::string& text) {
      return test::replace_all(
          test::replace_all(test::replace_all(text, cut.staging.string(), "S"), cut.backup.string(), "B"),
          cut.p.string(), "P");
    };

    const Ran ran = run_within(bench.argv(c.command, cut.p), bench.scratch());
    EXPECT_EQ(ran.status, c.spoiled && std::string(c.command) == "verify" ? 1 : 0) << ran.err;
    const std::string head =
        c.spoiled ? "installation interrompue annulée (l'archive restaurée n'est plus entière dans S/archive) : le "
                    "profil précédent est de nouveau en place ; la cognition restaurée est dans S/cognition"
                  : "installation interrompue terminée : le profil restauré est en place ; le profil précédent est "
                    "dans B";
    EXPECT_EQ(shown(first_line(ran.err)), head + " ; " + c.stand_in->aside + " trouvé au nom temporaire " +
                                              shown(at.string()) + " est mis de côté dans " + shown(place.string()));
    EXPECT_FALSE(test::has_install_record(cut.p));
    EXPECT_EQ(entry_state(place), stood) << "not kept as it was";
    EXPECT_EQ(entry_state(at), "nothing");
    const Ran verified = run_within(bench.argv("verify", cut.p), bench.scratch());
    if (!c.spoiled) {
      EXPECT_EQ(verified.status, 0) << verified.err;
      EXPECT_NE(verified.out.find("\"verified\": true"), std::string::npos) << verified.out;
    }
    EXPECT_EQ(entry_state(place), stood) << "not kept as it was";
  }
}

// `recovery-staging` or `recovery-backups` itself taken out of the profile
// and something else left at its name, with an installation cut between
// its exchanges or none: apply and verify refuse before they read or write
// anything, in one line naming what stands there, and leave it. Once the
// run folder is back in its place, verify settles the installation.
TEST(EndToEnd, ARunFolderThatIsNoFolderIsRefusedBeforeAnythingMoves) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  struct Case {
    const char* folder;
    const StandIn* stand_in;
    bool pending;  // an installation cut between its exchanges, else a profile never applied to
  };
  const std::vector<Case> cases = {
      {"recovery-staging", &kPlainFile, true},      {"recovery-staging", &kFifo, true},
      {"recovery-staging", &kDanglingLink, true},   {"recovery-staging", &kLinkToOther, true},
      {"recovery-backups", &kPlainFile, true},      {"recovery-backups", &kFifo, true},
      {"recovery-backups", &kLinkToOther, true},    {"recovery-staging", &kPlainFile, false},
      {"recovery-backups", &kFifo, false},          {"recovery-staging", &kDevice, true},
      {"recovery-backups", &kSocket, true},         {"recovery-backups", &kDevice, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stand_in->name) + " at " + c.folder + (c.pending ? ", an installation pending" : ""));
    Cut cut;
    if (c.pending) {
      ASSERT_NO_FATAL_FAILURE(cut_apply(bench, cut));
    } else {
      cut.p = bench.fresh_profile();
    }
    const fs::path folder = cut.p / c.folder;
    const fs::path away = bench.scratch() / ("Corbeille-" + std::to_string(n++));
    fs::create_directories(away);
    if (fs::exists(folder)) fs::rename(folder, away / c.folder);
    const fs::path other = cut.p / (std::string(c.folder) == "recovery-staging" ? "recovery-backups" : "recovery-staging");
    ASSERT_NO_FATAL_FAILURE(c.stand_in->make(folder, other));
    const std::string line =
        c.stand_in == &kDanglingLink || c.stand_in == &kLinkToOther
            ? "ÉCHEC — lien symbolique refusé dans le profil : " + folder.string() +
                  ". Remplacez le lien par le dossier qu'il désigne.\n"
            : "ÉCHEC — dossier de l'outil refusé dans le profil : " + folder.string() + " est " + c.stand_in->said +
                  ", pas un dossier. Déplacez-le hors du profil, sans le supprimer ; l'outil recrée ce dossier.\n";
    const std::set<std::string> before = profile_entries(cut.p);
    for (const char* command : {"verify", "apply"}) {
      SCOPED_TRACE(command);
      const Ran ran = run_within(bench.argv(command, cut.p), bench.scratch());
      EXPECT_EQ(ran.status, 1) << ran.err;
      EXPECT_EQ(ran.err, line);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(profile_entries(cut.p), before) << "the refusal changed something";
    }
    if (!c.pending) continue;
    fs::remove(folder);
    fs::rename(away / c.folder, folder);
    const Ran settled = run_within(bench.argv("verify", cut.p), bench.scratch());
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(first_line(settled.err), "installation interrompue terminée : le profil restauré est en place ; le "
                                       "profil précédent est dans " + cut.backup.string());
  }
}

// An apply cut once its staging folder's copy of the record was removed
// (the backup folder's kept, the staging folder emptied), its backup folder
// then moved to a Trash and something else left at its name, and a link
// dropped into the live cognition, which the next apply refuses. No record
// is left below the profile to settle; the staging folder, which what
// stands at its backup folder's name may lead to, is not swept, and the
// refusal moves nothing.
TEST(EndToEnd, WhatStandsAtABackupFolderNameKeepsItsStagingFolderFromTheSweepBeforeARefusal) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const std::vector<const StandIn*> cases = {&kLinkToOther, &kPlainFile, &kDanglingLink};
  int n = 0;
  for (const StandIn* stand_in : cases) {
    SCOPED_TRACE(std::string(stand_in->name) + " at the backup folder's name");
    const fs::path p = bench.fresh_profile();
    const Ran killed = test::run_program(bench.argv("apply", p, "intent copy removed"), bench.scratch());
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    const fs::path backup = backups[0];
    const fs::path staging = p / "recovery-staging" / backup.filename();
    ASSERT_TRUE(fs::is_directory(staging));
    ASSERT_FALSE(fs::exists(staging / kInstallIntentFile));
    const fs::path away = bench.scratch() / ("Corbeille-sauvegarde-" + std::to_string(n++));
    fs::create_directories(away);
    fs::rename(backup, away / backup.filename());
    ASSERT_NO_FATAL_FAILURE(stand_in->make(backup, staging));
    const fs::path shortcut = p / "cognition" / "photo (raccourci)";
    fs::create_symlink(bench.scratch() / "photo.txt", shortcut);
    const std::set<std::string> before = profile_entries(p);
    const std::string stood = entry_state(backup);

    const Ran ran = run_within(bench.argv("apply", p), bench.scratch());
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(ran.err, "ÉCHEC — lien symbolique refusé dans le magasin : " + shortcut.string() + "\n");
    EXPECT_EQ(profile_entries(p), before) << "the refusal changed something";
    EXPECT_TRUE(fs::is_directory(staging));
    EXPECT_EQ(entry_state(backup), stood);
  }
}

// A pipe, a folder, a device, a socket or a link at a lock file, the
// cognition's `LOCK`, the archive's database that apply locks against
// SQLite or the run lock: the command opens none of them, waits on none,
// and refuses in the line it gives any entry of a store it does not know
// (a lock file it does not take, for the run lock), changing nothing.
TEST(EndToEnd, AStoresLockFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  struct Case {
    const char* file;  // below the profile
    const StandIn* stand_in;
    std::vector<const char*> commands;
  };
  const std::vector<Case> cases = {
      {"cognition/LOCK", &kFifo, {"verify", "apply"}},
      {"cognition/LOCK", &kEmptyFolder, {"verify", "apply"}},
      {"cognition/LOCK", &kDevice, {"verify", "apply"}},
      {"cognition/LOCK", &kSocket, {"verify", "apply"}},
      {"cognition/LOCK", &kDanglingLink, {"verify"}},
      {"archive/archive.sqlite3", &kFifo, {"apply"}},
      {"archive/archive.sqlite3", &kEmptyFolder, {"apply"}},
      {"archive/archive.sqlite3", &kDevice, {"apply"}},
      {kRunLockFile, &kDevice, {"verify", "apply"}},
      {kRunLockFile, &kSocket, {"verify"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stand_in->name) + " at " + c.file);
    const fs::path p = bench.fresh_profile();
    const fs::path at = p / c.file;
    const bool run_lock = std::string(c.file) == kRunLockFile;
    std::error_code ec;
    fs::rename(at, bench.scratch() / "mis-de-cote", ec);
    ASSERT_NO_FATAL_FAILURE(c.stand_in->make(at, {}));
    if (!run_lock) std::ofstream(p / kRunLockFile).flush();  // as every earlier run leaves it
    std::optional<test::OpenWatch> watch;
    if (c.stand_in == &kDevice) ASSERT_TRUE(watch.emplace(at).watching());
    const std::string line = run_lock ? "verrou de profil refusé : " + at.string() +
                                            " n'est pas un fichier ordinaire. Supprimez-le ; l'outil recrée ce fichier."
                             : c.stand_in == &kDanglingLink ? "lien symbolique refusé dans le magasin : " + at.string()
                                                            : "entrée de magasin non reconnue : " + at.string();
    const std::set<std::string> before = profile_entries(p);
    for (const char* command : c.commands) {
      SCOPED_TRACE(command);
      const Ran ran = run_within(bench.argv(command, p), bench.scratch());
      EXPECT_EQ(ran.status, 1) << ran.err;
      EXPECT_EQ(ran.err, "ÉCHEC — " + line + "\n");
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(profile_entries(p), before) << "the refusal changed something";
      if (watch) EXPECT_FALSE(watch->opened()) << "the device was opened";
    }
    fs::remove_all(bench.scratch() / "mis-de-cote", ec);
  }
}

// A file of its own that the store library opens (its CURRENT, the
// MANIFEST that names, its LOG) standing as a pipe, a device or a link to a
// pipe in the live store: verify, which opens the live store itself, and
// apply refuse it in the line the store's copy gives, before the library
// would wait on the pipe past any stop signal with the profile held, and
// change nothing.
TEST(EndToEnd, AStoresOwnFileThatIsAPipeIsRefusedBeforeTheStoreOpensIt) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const std::string current = test::slurp(bench.base.profile / "cognition" / "CURRENT");
  const std::string manifest = current.substr(0, current.find('\n'));
  ASSERT_TRUE(manifest.starts_with("MANIFEST-")) << current;
  const StandIn link_to_fifo{"a link to a fifo", [](const fs::path& at, const fs::path&) {
                               ASSERT_EQ(::mkfifo((at.string() + "-tube").c_str(), 0644), 0);
                               fs::create_symlink(at.string() + "-tube", at);
                             }};
  struct Case {
    std::string file;  // in the store
    const StandIn* stand_in;
  };
  const std::vector<Case> cases = {
      {"CURRENT", &kFifo}, {manifest, &kFifo}, {"LOG", &kFifo}, {"CURRENT", &kDevice}, {"CURRENT", &link_to_fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stand_in->name) + " at " + c.file);
    const fs::path p = bench.fresh_profile();
    const fs::path at = p / "cognition" / c.file;
    fs::remove(at);
    ASSERT_NO_FATAL_FAILURE(c.stand_in->make(at, {}));
    std::optional<test::OpenWatch> watch;
    if (c.stand_in == &kDevice) ASSERT_TRUE(watch.emplace(at).watching());
    const std::string line = c.stand_in == &link_to_fifo ? "lien symbolique refusé dans le magasin : " + at.string()
                                                          : "entrée de magasin non reconnue : " + at.string();
    const std::set<std::string> before = profile_entries(p);
    for (const char* command : {"verify", "apply"}) {
      SCOPED_TRACE(command);
      const Ran ran = run_within(bench.argv(command, p), bench.scratch(), std::chrono::seconds(20));
      EXPECT_EQ(ran.status, 1) << ran.err;
      EXPECT_EQ(ran.err, "ÉCHEC — " + line + "\n");
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(profile_entries(p), before) << "the refusal changed something";
      if (watch) EXPECT_FALSE(watch->opened()) << "the device was opened";
    }
  }
}

// What is no regular file at the lock file of the restored cognition that
// an installation cut before its exchanges left in its staging folder,
// which settling puts live: apply and verify refuse before anything moves,
// in the line they give the live store's, naming it where it lies; once it
// is gone, verify settles the installation.
TEST(EndToEnd, AnOddLockFileInAPendingInstallationsStoreIsRefusedBeforeAnythingMoves) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  for (const StandIn* stand_in : {&kFifo, &kSocket, &kDevice, &kDanglingLink, &kEmptyFolder}) {
    SCOPED_TRACE(stand_in->name);
    Cut cut;
    ASSERT_NO_FATAL_FAILURE(cut_apply(bench, cut, "before exchange cognition"));
    const fs::path lock = cut.staging / "cognition" / "LOCK";
    std::error_code ec;
    fs::remove(lock, ec);
    ASSERT_NO_FATAL_FAILURE(stand_in->make(lock, {}));
    const std::string line = stand_in == &kDanglingLink ? "lien symbolique refusé dans le magasin : " + lock.string()
                                                         : "entrée de magasin non reconnue : " + lock.string();
    const std::set<std::string> before = profile_entries(cut.p);
    for (const char* command : {"verify", "apply"}) {
      SCOPED_TRACE(command);
      const Ran ran = run_within(bench.argv(command, cut.p), bench.scratch());
      EXPECT_EQ(ran.status, 1) << ran.err;
      EXPECT_EQ(ran.err, "ÉCHEC — " + line + "\n");
      EXPECT_EQ(profile_entries(cut.p), before) << "the refusal changed something";
    }
    fs::remove(lock, ec);
    const Ran settled = run_within(bench.argv("verify", cut.p), bench.scratch());
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(first_line(settled.err), "installation interrompue terminée : le profil restauré est en place ; le "
                                       "profil précédent est dans " + cut.backup.string());
  }
}

// What another program put at the profile's trace of its last
// installation: apply and verify open none of it, wait on none, and refuse
// before anything moves, changing nothing; once it is moved out, verify
// settles the installation pending.
TEST(EndToEnd, WhatIsNoRegularFileAtTheInstallTraceIsRefusedWithoutWaiting) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const std::pair<const StandIn*, const char*> cases[] = {{&kFifo, "un tube nommé"},
                                                          {&kDevice, "un périphérique"},
                                                          {&kSocket, "un socket"},
                                                          {&kDanglingLink, "un lien symbolique"},
                                                          {&kEmptyFolder, "un dossier"}};
  for (const auto& [stand_in, kind] : cases) {
    SCOPED_TRACE(stand_in->name);
    Cut cut;
    ASSERT_NO_FATAL_FAILURE(cut_apply(bench, cut));
    const fs::path at = cut.p / kLastInstallFile;
    // In place of the trace the cut apply began.
    fs::remove(at);
    ASSERT_NO_FATAL_FAILURE(stand_in->make(at, {}));
    std::optional<test::OpenWatch> watch;
    if (stand_in == &kDevice || stand_in == &kFifo) ASSERT_TRUE(watch.emplace(at).watching());
    const std::set<std::string> before = profile_entries(cut.p);
    for (const char* command : {"verify", "apply"}) {
      SCOPED_TRACE(command);
      const Ran refused = run_within(bench.argv(command, cut.p), bench.scratch());
      EXPECT_EQ(refused.status, 1) << refused.err;
      EXPECT_EQ(refused.err, "ÉCHEC — trace d'installation refusée : " + at.string() + " est " + kind +
                                 ", pas un fichier ordinaire ; rien n'a été déplacé. Déplacez-le hors du profil ; "
                                 "l'outil recrée ce fichier.\n");
      EXPECT_EQ(profile_entries(cut.p), before) << "the refusal changed something";
    }
    if (watch) {
      EXPECT_FALSE(watch->opened()) << "the entry was opened";
    }
    fs::rename(at, bench.scratch() / "mis-de-cote");
    const Ran settled = run_within(bench.argv("verify", cut.p), bench.scratch());
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(first_line(settled.err), "installation interrompue terminée : le profil restauré est en place ; le "
                                       "profil précédent est dans " + cut.backup.string());
    fs::remove_all(bench.scratch() / "mis-de-cote");
  }
}

// A backup folder stamped after a cut installation, holding at the
// receipt's name what is no receipt (a pipe, a folder) and no previous
// cognition, tells of no apply that completed: settling goes on as alone,
// and no line calls it one.
TEST(EndToEnd, WhatIsNoRegularFileAtAReceiptsNameTellsOfNoCompletedApply) {
  NamesBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  for (const StandIn* stand_in : {&kFifo, &kEmptyFolder}) {
    SCOPED_TRACE(stand_in->name);
    Cut cut;
    ASSERT_NO_FATAL_FAILURE(cut_apply(bench, cut));
    // A live cognition that is not exactly of the installation's trees.
    std::ofstream(cut.p / "cognition" / ".DS_Store", std::ios::binary) << "Bud1";
    const fs::path later = cut.p / "recovery-backups" / "29990101T000000.000Z";
    fs::create_directories(later);
    ASSERT_NO_FATAL_FAILURE(stand_in->make(later / "apply-receipt.json", {}));
    const Ran settled = run_within(bench.argv("verify", cut.p), bench.scratch());
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(first_line(settled.err), "installation interrompue terminée : le profil restauré est en place ; le "
                                       "profil précédent est dans " + cut.backup.string());
  }
}

}  // namespace
}  // namespace tool_names_e2e
}  // namespace qlr::app
