// Two runs of the real tool on one profile: the second is refused before it
// touches anything, whichever command it is and whenever it starts, and a
// run killed while it holds the profile leaves no lock behind.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>

#include "app/bundle/legacy_bundle.h"
#include "app/common/json_file.h"
#include "app/install/last_install.h"
#include "e2e_fixture.h"
#include "platform/os_error.h"
#include "platform/time.h"
#include "support/legacy_builders.h"
#include "support/locking_child.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::copy_tree;
using test::entries_of;
using test::tree_digest;

std::string refusal(const fs::path& profile) {
  return "ÉCHEC — le profil est utilisé (" + profile.string() + ") : fermez Quorin avant la récupération (" +
         platform::system_error_text(EWOULDBLOCK) + ")\n";
}

// The refusal while another run of the tool holds the profile: Quorin is
// not the one to close.
std::string run_refusal(const fs::path& profile) {
  return "ÉCHEC — le profil est utilisé (" + profile.string() +
         ") : une commande de récupération est déjà en cours sur ce profil (export, apply ou verify) ; attendez "
         "qu'elle se termine, puis relancez (" +
         platform::system_error_text(EWOULDBLOCK) + ")\n";
}

// An apply stopped at `point` of the install-kill tool ("stop:NAME" for a
// point of its installation, "stop-at:NAME" for a named step of the run).
pid_t stopped_apply_at(const char* point, const char* where, const fs::path& p, const fs::path& bundle,
                       const fs::path& scratch) {
  pid_t pid = test::start_program(
      {QLR_INSTALL_KILL_TOOL_PATH, point, "apply", "--profile", p.string(), "--bundle", bundle.string()}, scratch);
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
    ADD_FAILURE() << "the apply did not stop " << where << ": " << test::slurp(scratch / "stderr");
    return -1;
  }
  return pid;
}

struct LockBench : test::ExportedProfile {
  std::vector<std::string> argv(const char* command, const fs::path& p) const {
    return {QLR_TOOL_PATH, command, "--profile", p.string(), "--bundle", bundle.string()};
  }
  // An apply stopped inside its installation: the store swapped, the
  // archive not yet, the install record in place.
  pid_t stopped_apply(const fs::path& p, const fs::path& scratch) const {
    return stopped_apply_at("stop:after exchange cognition", "in its installation", p, bundle, scratch);
  }
};

// An apply stopped once its copy is made and open, as its import begins.
pid_t apply_stopped_in_import(const fs::path& p, const fs::path& bundle, const fs::path& scratch) {
  return stopped_apply_at("stop-at:import", "in its import", p, bundle, scratch);
}

// One statement on an SQLite file, as another program writes it: its own
// connection, a short wait on a busy database. True once it went through.
bool sqlite_exec(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_busy_timeout(db, 200) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

// Quorin started while an apply of 2,000 items runs, writing into the live
// store with the engine's own lock, or a program writing into the live
// archive through SQLite, between the copy and the installation: the write
// is refused (the store is in use), never made and then buried in the
// backup behind a successful apply. The apply then installs as usual.
TEST(EndToEnd, AWriterStartedDuringAnApplyIsKeptOutOfTheProfile) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  LegacyBundle many;
  many.format = std::string(kBundleFormat);
  many.exported_at = *platform::parse_rfc3339("2026-01-01T00:00:00Z");
  many.source = "essai";
  for (int i = 0; i < 2000; ++i) many.atoms.push_back(test::atom("a-" + std::to_string(i)));
  const fs::path bundle = scratch / "bundle-2000.json";
  ASSERT_TRUE(write_json_pretty(bundle, to_json(many)));
  const fs::path write_note = scratch / "ecrire.vql";
  const fs::path read_note = scratch / "lire.vql";
  std::ofstream(write_note) << "CREATE note:pendant SET texte = 'écrite pendant la récupération';\n";
  std::ofstream(read_note) << "SELECT * FROM note:pendant;\n";
  const fs::path writer_scratch = scratch / "writer";
  fs::create_directories(writer_scratch);
  auto vql_run = [&](const fs::path& p, const fs::path& file) {
    return test::run_program({QLR_VQL_RUN_PATH, "--endpoint", "rocksdb://" + (p / "cognition").string(), file.string()},
                             writer_scratch);
  };
  struct Writer {
    const char* name;
    std::function<bool(const fs::path&)> write;  // true: the write went through
    std::function<bool(const fs::path&)> kept;   // the write is in the live profile
  };
  const std::vector<Writer> writers = {
      {"the store, through the engine", [&](const fs::path& p) { return vql_run(p, write_note).status == 0; },
       [&](const fs::path& p) {
         return vql_run(p, read_note).out.find("écrite pendant la récupération") != std::string::npos;
       }},
      {"the archive, through SQLite",
       [](const fs::path& p) {
         return sqlite_exec(p / "archive" / "archive.sqlite3",
                            "CREATE TABLE note_pendant(texte); INSERT INTO note_pendant VALUES('écrite');");
       },
       [](const fs::path& p) {
         return sqlite_exec(p / "archive" / "archive.sqlite3", "SELECT texte FROM note_pendant;");
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const fs::path p = bench.fresh_profile();
    const pid_t apply = apply_stopped_in_import(p, bundle, scratch);
    ASSERT_GT(apply, 0);
    const bool written = w.write(p);
    ::kill(apply, SIGCONT);
    test::Ran ran = test::wait_program(apply, scratch);
    EXPECT_TRUE(!written || w.kept(p)) << "a write made during the run is lost, apply gave " << ran.status;
    EXPECT_FALSE(written) << "the profile was open to another program during the run";
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "point : import\n");
    EXPECT_EQ(test::run_program({QLR_TOOL_PATH, "verify", "--profile", p.string(), "--bundle", bundle.string()},
                                scratch)
                  .status,
              0);
  }
}

// Each command, stopped midway (a verify in its lookups, and once it closed
// the store it read, an export once it read the copy, an apply inside its installation with the restored store
// already in place), keeps another program from locking the stores it works
// on, with any of the three kinds of lock, and from writing the archive
// through SQLite; each then ends as it would have alone.
TEST(EndToEnd, EachCommandHoldsItsStoresToItsEnd) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    const char* stop;
    const char* command;
    std::vector<const char*> locks;
    bool archive;
    int exit;  // as alone: nothing was applied to the profile the verify reads
  };
  const std::vector<Case> cases = {
      {"verify in its lookups", "stop-at:lookup", "verify", {"cognition/LOCK", "quorin-vesk.vkv/LOCK"}, false, 1},
      {"verify once its store closed", "stop-at:receipt", "verify", {"cognition/LOCK", "quorin-vesk.vkv/LOCK"}, false,
       1},
      {"export once it read the copy", "stop-at:memory read", "export", {"cognition/LOCK", "quorin-vesk.vkv/LOCK"},
       false, 0},
      {"apply inside its installation", "stop:after exchange cognition", "apply", {"cognition/LOCK", "quorin-vesk.vkv/LOCK"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    copy_tree(bench.base.legacy, p / "quorin-vesk.vkv");
    std::vector<std::string> argv = {QLR_INSTALL_KILL_TOOL_PATH, c.stop, c.command, "--profile", p.string()};
    if (std::string_view(c.command) == "export")
      argv.insert(argv.end(), {"--output", (scratch / ("o-" + p.filename().string())).string()});
    else
      argv.insert(argv.end(), {"--bundle", bench.bundle.string()});
    const pid_t pid = test::start_program(argv, scratch);
    int status = 0;
    ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
        << test::slurp(scratch / "stderr");
    for (const char* lock : c.locks)
      for (const auto kind : {test::LockKind::classic, test::LockKind::open_file, test::LockKind::whole_file}) {
        const int fd = test::lock_of_kind(p / lock, kind);
        EXPECT_LT(fd, 0) << lock << " could be locked with kind " << static_cast<int>(kind);
        if (fd >= 0) ::close(fd);
      }
    if (c.archive)
      EXPECT_FALSE(sqlite_exec(p / "archive" / "archive.sqlite3", "CREATE TABLE note_pendant(texte);"));
    ::kill(pid, SIGCONT);
    const test::Ran ran = test::wait_program(pid, scratch);
    EXPECT_EQ(ran.status, c.exit) << ran.err;
  }
}

// An apply of `bench`'s bundle to `p` stopped by the install-kill tool's
// `modes`, which wrote `told` there, then resumed once `change` changed
// `entry` of the live profile: it refuses in one line naming the entry,
// installs nothing, takes its copy away and leaves the profile as the
// change left it.
void expect_change_refused(const test::ExportedProfile& bench, const fs::path& p,
                           const std::vector<std::string>& modes, const std::string& told, const fs::path& entry,
                           const std::function<void(const fs::path&)>& change) {
  const fs::path scratch = bench.base.dir.path();
  std::vector<std::string> argv = {QLR_INSTALL_KILL_TOOL_PATH};
  argv.insert(argv.end(), modes.begin(), modes.end());
  argv.insert(argv.end(), {"apply", "--profile", p.string(), "--bundle", bench.bundle.string()});
  const pid_t apply = test::start_program(argv, scratch);
  int status = 0;
  ASSERT_TRUE(apply > 0 && ::waitpid(apply, &status, WUNTRACED) == apply && WIFSTOPPED(status))
      << test::slurp(scratch / "stderr");
  change(entry);
  const std::string store = tree_digest(p / "cognition");
  const std::string archive = tree_digest(p / "archive");
  ::kill(apply, SIGCONT);
  test::Ran ran = test::wait_program(apply, scratch);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, told + "ÉCHEC — le profil a été modifié par un autre programme pendant la récupération (" +
                         entry.string() +
                         ") : la copie restaurée n'a pas été installée ; le profil actif est intact. Fermez Quorin "
                         "et tout programme qui écrit dans le profil (un client de synchronisation par exemple), "
                         "puis relancez la commande.\n");
  EXPECT_TRUE(fs::is_empty(p / "recovery-staging"));
  EXPECT_TRUE(test::backup_folders(p).empty());
  EXPECT_EQ(tree_digest(p / "cognition"), store);
  EXPECT_EQ(tree_digest(p / "archive"), archive);
}

// The live store or archive changed between the copy and the installation
// by a program that takes no lock: the apply refuses in one line, installs
// nothing, takes its copy away and leaves the profile as the change left it.
TEST(EndToEnd, AProfileChangedDuringAnApplyIsNotReplaced) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  struct Change {
    const char* name;
    const char* entry;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Change> changes = {
      {"a file added to the archive", "archive/ajout.bin",
       [](const fs::path& f) { std::ofstream(f) << "ajouté"; }},
      {"a store file written again, same bytes", "cognition/CURRENT",
       [](const fs::path& f) {
         const std::string same = test::slurp(f);
         std::ofstream(f, std::ios::binary | std::ios::trunc) << same;
       }},
      {"a store file removed", "cognition/IDENTITY", [](const fs::path& f) { fs::remove(f); }},
      // What a sync client does: times set from another copy, a file
      // written under a temporary name and renamed into place.
      {"a store file's modification time set back", "cognition/CURRENT",
       [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1)); }},
      {"a temporary file renamed into the store", "cognition/synchro.txt",
       [](const fs::path& f) {
         const fs::path temporary = f.parent_path() / "zz.synchro.txt.tmp";
         std::ofstream(temporary) << "copie d'un autre appareil";
         fs::rename(temporary, f);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    expect_change_refused(bench, p, {"stop-at:import"}, "point : import\n", p / c.entry, c.make);
  }
}

// The same refusal for a file written into the live store at each step
// from the import's end up to the installation's first move: nothing
// installed, the profile as the change left it, no backup folder, the
// staging copy gone, the trace telling the installation undone.
TEST(EndToEnd, AProfileChangedUpToTheFirstMoveIsNotReplaced) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  struct Step {
    std::vector<std::string> modes;
    const char* told;  // what the stopped tool wrote first
  };
  const std::vector<Step> steps = {
      {{"stop-at:before install"}, "point : before install\n"},
      {{"stop:backup folder created"}, "point 1 : backup folder created\n"},
      {{"stop:intent written"}, "point 2 : intent written\n"},
      {{"stop:backup folder in place"}, "point 3 : backup folder in place\n"},
      {{"stop:intent copied"}, "point 4 : intent copied\n"},
      {{"stop:install begun"}, "point 5 : install begun\n"},
      {{"stop:before exchange cognition"}, "point 6 : before exchange cognition\n"},
      // Without exchange, as on a stick: both exchanges tried move nothing,
      // and the move made to fail comes after the store's, never reached.
      {{"fail-move:archive", "stop:before exchange archive"}, "point 7 : before exchange archive\n"},
      {{"fail-move:archive", "stop:before rename cognition live -> saved"},
       "point 8 : before rename cognition live -> saved\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.modes.back());
    const fs::path p = bench.fresh_profile();
    const fs::path written = p / "cognition" / "synchro.txt";
    expect_change_refused(bench, p, step.modes, step.told, written,
                          [](const fs::path& f) { std::ofstream(f) << "copie d'un autre appareil"; });
    EXPECT_EQ(test::slurp(written), "copie d'un autre appareil");
    EXPECT_TRUE(fs::is_empty(p / "recovery-backups"));
    const std::optional<InstallTrace> trace = read_install_trace(p);
    ASSERT_TRUE(trace.has_value());
    EXPECT_TRUE(trace->begun.has_value());
    EXPECT_EQ(trace->end, InstallEnd::undone);
    EXPECT_EQ(trace->completed, std::nullopt);
  }
}

// A verify, an apply and an export started while an apply is inside its
// installation are each refused, and leave every entry of the profile as it
// was: no staging folder, no sweep, no settling of the running install. The
// apply then ends as it would have alone. An apply killed there leaves no
// lock: the next verify settles its installation.
TEST(EndToEnd, RunsInsideAnotherRunsInstallAreRefusedAndTouchNothing) {
  LockBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path running = scratch / "running";
  fs::create_directories(running);

  const fs::path p = bench.fresh_profile();
  const pid_t apply = bench.stopped_apply(p, running);
  ASSERT_GT(apply, 0);
  ASSERT_TRUE(test::has_install_record(p));
  const std::set<std::string> before = entries_of(p);
  const fs::path output = scratch / "o-pendant";
  const std::vector<std::vector<std::string>> others = {
      bench.argv("verify", p),
      bench.argv("apply", p),
      {QLR_TOOL_PATH, "export", "--profile", p.string(), "--legacy-store", bench.base.legacy.string(), "--output",
       output.string()},
  };
  for (const std::vector<std::string>& argv : others) {
    SCOPED_TRACE(argv[1]);
    test::Ran ran = test::run_program(argv, scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, run_refusal(p));
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(entries_of(p), before);
  }
  EXPECT_FALSE(fs::exists(output));

  ::kill(apply, SIGCONT);
  test::Ran ended = test::wait_program(apply, running);
  ASSERT_EQ(ended.status, 0) << ended.err;
  EXPECT_NE(ended.out.find("\"backup\""), std::string::npos) << ended.out;
  EXPECT_FALSE(test::has_install_record(p));
  test::Ran verified = test::run_program(bench.argv("verify", p), scratch);
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.err, "");

  const fs::path q = bench.fresh_profile();
  const pid_t killed = bench.stopped_apply(q, running);
  ASSERT_GT(killed, 0);
  ::kill(killed, SIGKILL);
  EXPECT_EQ(test::wait_program(killed, running).status, -SIGKILL);
  test::Ran settled = test::run_program(bench.argv("verify", q), scratch);
  EXPECT_EQ(settled.status, 0) << settled.err;
  EXPECT_EQ(settled.err.rfind("installation interrompue terminée : ", 0), 0u) << settled.err;
}

// `recovery.lock` deleted while an apply is inside its installation (a
// user "cleaning a stale lock"): the apply stops at its next step, saying
// why, and leaves its record; a second run that took a new lock meanwhile
// still finds the stores held by the running apply and is refused, moving
// nothing. The next run settles the record, and the runs after that find
// nothing left to settle.
TEST(EndToEnd, ALockDeletedDuringAnInstallStopsItAndTheInstallIsSettled) {
  LockBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path running = scratch / "running";
  fs::create_directories(running);
  for (bool second_run : {true, false}) {
    SCOPED_TRACE(second_run ? "a verify tries meanwhile" : "no other run meanwhile");
    const fs::path p = bench.fresh_profile();
    const pid_t apply = bench.stopped_apply(p, running);
    ASSERT_GT(apply, 0);
    fs::remove(p / "recovery.lock");
    if (second_run) {
      const std::set<std::string> runs_before = entries_of(p / "recovery-backups");
      test::Ran refused = test::run_program(bench.argv("verify", p), scratch);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, refusal(p / "cognition"));
      EXPECT_EQ(entries_of(p / "recovery-backups"), runs_before);
    }
    ::kill(apply, SIGCONT);
    test::Ran stopped = test::wait_program(apply, running);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    EXPECT_TRUE(stopped.err.ends_with("ÉCHEC — installation arrêtée : le verrou " + (p / "recovery.lock").string() +
                                      " a été supprimé ou remplacé pendant la récupération ; le prochain apply ou "
                                      "verify terminera ou annulera l'installation\n"))
        << stopped.err;

    test::Ran verified = test::run_program(bench.argv("verify", p), scratch);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_TRUE(verified.err.starts_with("installation interrompue terminée : ")) << verified.err;
    EXPECT_FALSE(test::has_install_record(p));
    test::Ran again = test::run_program(bench.argv("apply", p), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(test::run_program(bench.argv("verify", p), scratch).status, 0);
  }
}

// Two applies of different bundles started together on one profile: each
// either succeeds, and its memory is then in the live profile, or is
// refused with the profile-in-use text. None is lost behind a receipt.
TEST(EndToEnd, TwoAppliesStartedTogetherLoseNeitherBundle) {
  test::E2eProfile base;
  base.make_v3_profile();
  std::vector<fs::path> bundles;
  for (const char* name : {"a", "b"}) {
    LegacyBundle bundle;
    bundle.format = std::string(kBundleFormat);
    bundle.exported_at = *platform::parse_rfc3339("2026-01-01T00:00:00Z");
    bundle.source = "essai";
    bundle.workspaces.push_back({std::string("w-") + name, "Espace", {}, {}, {}, {}});
    for (int i = 0; i < 20; ++i) bundle.atoms.push_back(test::atom(std::string(name) + "-" + std::to_string(i)));
    bundles.push_back(base.dir / (std::string("bundle-") + name + ".json"));
    ASSERT_TRUE(write_json_pretty(bundles.back(), to_json(bundle)));
  }

  int refused = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path p = base.dir / ("p" + std::to_string(round));
    copy_tree(base.profile / "cognition", p / "cognition");
    copy_tree(base.profile / "archive", p / "archive");
    std::vector<pid_t> pids;
    std::vector<fs::path> scratch;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
      scratch.push_back(base.dir / ("run-" + std::to_string(round) + "-" + std::to_string(i)));
      fs::create_directories(scratch.back());
    }
    for (std::size_t i = 0; i < bundles.size(); ++i)
      pids.push_back(test::start_program(
          {QLR_TOOL_PATH, "apply", "--profile", p.string(), "--bundle", bundles[i].string()}, scratch[i]));
    for (std::size_t i = 0; i < bundles.size(); ++i) {
      test::Ran ran = test::wait_program(pids[i], scratch[i]);
      test::Ran verified = test::run_program(
          {QLR_TOOL_PATH, "verify", "--profile", p.string(), "--bundle", bundles[i].string()}, scratch[i]);
      if (ran.status == 0) {
        EXPECT_EQ(verified.status, 0) << "bundle " << i << " applied, then not found: " << verified.out;
      } else {
        ++refused;
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, run_refusal(p)) << "bundle " << i;
        EXPECT_EQ(verified.status, 1) << "bundle " << i << " refused, yet found";
      }
    }
    EXPECT_TRUE(fs::is_empty(p / "recovery-staging"));
  }
  std::printf("two applies together: %d of 8 refused\n", refused);
}

}  // namespace
}  // namespace qlr::app
