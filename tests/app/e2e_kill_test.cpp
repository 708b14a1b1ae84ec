// `apply` killed at twenty points of its run, and at every point of its
// installation: whenever the process dies, the live profile is untouched,
// the complete restored copy with the previous profile in the backup, or an
// interrupted installation that the next command settles to one of those;
// a new apply succeeds.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "app/install/backup_install.h"
#include "app/install/install_intent.h"
#include "app/install/install_settling.h"
#include "app/recovery_commands.h"
#include "e2e_fixture.h"
#include "platform/hash.h"
#include "platform/json.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::backup_folders;
using test::copy_tree;
using test::has_install_record;
using test::tree_digest;

// An exported bundle and a V3 profile to copy for each killed run.
struct KillBench : test::ExportedProfile {
  std::vector<std::string> argv(const char* program, const char* command, const fs::path& p) const {
    return {program, command, "--profile", p.string(), "--bundle", bundle.string()};
  }
};

TEST(EndToEnd, ApplyKilledAtTwentyPoints) {
  KillBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  test::E2eProfile& base = bench.base;
  const fs::path& bundle = bench.bundle;
  const std::string& live_store = bench.live_store;
  const std::string& live_archive = bench.live_archive;
  auto fresh_profile = [&] { return bench.fresh_profile(); };
  auto apply_argv = [&](const fs::path& p) { return bench.argv(QLR_TOOL_PATH, "apply", p); };

  // One whole run sets the time scale of the kill points.
  const fs::path whole = fresh_profile();
  const auto started = std::chrono::steady_clock::now();
  test::Ran ran = test::run_program(apply_argv(whole), base.dir.path());
  const auto full = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(ran.status, 0) << ran.err;

  // The run folder of a child's apply, once it made one.
  auto run_folder = [](const fs::path& p, const char* area) -> fs::path {
    std::error_code ec;
    for (fs::directory_iterator it(p / area, ec), end; !ec && it != end; it.increment(ec)) return it->path();
    return {};
  };
  auto entries = [](const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  const std::size_t live_entries = entries(base.profile / "cognition");
  // Kill points: steps of the run seen on disk, then fractions of a whole
  // run's time. The renames of the install follow one another within
  // microseconds: ApplyKilledAtEveryInstallStep gives them their points.
  using Seen = std::function<bool(const fs::path&)>;
  const std::vector<Seen> steps = {
      [&](const fs::path& p) { return fs::exists(p / "recovery-staging"); },
      [&](const fs::path& p) { auto s = run_folder(p, "recovery-staging"); return !s.empty() && fs::exists(s / "cognition"); },
      [&](const fs::path& p) { auto s = run_folder(p, "recovery-staging"); return !s.empty() && fs::exists(s / "archive"); },
      [&](const fs::path& p) {  // the store is open on the copy
        auto s = run_folder(p, "recovery-staging");
        return !s.empty() && fs::exists(s / "archive") && entries(s / "cognition") > live_entries;
      },
      [&](const fs::path& p) { auto s = run_folder(p, "recovery-staging"); return !s.empty() && fs::exists(s / "archive" / "archive.sqlite3-wal"); },
      [&](const fs::path& p) { return fs::exists(p / "recovery-backups") && run_folder(p, "recovery-staging").empty(); },
      [&](const fs::path& p) { auto b = run_folder(p, "recovery-backups"); return !b.empty() && fs::exists(b / "apply-receipt.json"); },
  };

  int untouched = 0, installed = 0;
  for (int point = 1; point <= 20; ++point) {
    SCOPED_TRACE("kill point " + std::to_string(point));
    const fs::path p = fresh_profile();
    pid_t pid = test::start_program(apply_argv(p), base.dir.path());
    ASSERT_GT(pid, 0);
    bool ended = false;  // reaped already: its id may no longer be ours to signal
    if (point <= static_cast<int>(steps.size())) {
      const auto give_up = std::chrono::steady_clock::now() + 20 * full;
      int status = 0;
      while (!steps[point - 1](p) && std::chrono::steady_clock::now() < give_up) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          ended = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    } else {
      std::this_thread::sleep_for(full * (point - static_cast<int>(steps.size()) - 1) / 11);
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      test::wait_program(pid, base.dir.path());
    }

    // A kill inside the installation is settled by the next command.
    if (has_install_record(p)) {
      auto settled = settle_interrupted_installs(p);
      ASSERT_TRUE(settled) << settled.error();
    }
    std::vector<fs::path> backups = backup_folders(p);
    const bool moved = !backups.empty() && fs::exists(backups[0] / "cognition");
    if (!moved) {
      EXPECT_EQ(tree_digest(p / "cognition"), live_store);
      EXPECT_EQ(tree_digest(p / "archive"), live_archive);
      ++untouched;
    } else {
      // Installed: the backup holds the whole previous profile and the
      // live one is the restored copy.
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(tree_digest(backups[0] / "cognition"), live_store);
      EXPECT_EQ(tree_digest(backups[0] / "archive"), live_archive);
      auto verified = verify_command({p.string(), bundle.string(), std::nullopt}, store_factory());
      ASSERT_TRUE(verified) << verified.error();
      EXPECT_TRUE(verified->verified);
      ++installed;
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto again = apply_command({p.string(), bundle.string(), std::nullopt}, store_factory());
    ASSERT_TRUE(again) << again.error();
    // Whatever the killed run had staged went with the next one.
    EXPECT_TRUE(fs::is_empty(p / "recovery-staging"));
    auto verified = verify_command({p.string(), bundle.string(), std::nullopt}, store_factory());
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->verified);
  }
  std::printf("apply killed: %d times before the install, %d after (whole run %lld ms)\n", untouched, installed,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(full).count()));
}

// The real tool killed at each point of its installation (the record, each
// exchange and rename, before and after): the profile then holds one whole
// pair or a record; `verify` settles the record first, says so on the
// standard error stream, and then passes, or names what is missing when
// the copy was never installed. The crash that leaves a new store beside
// the old archive is also settled by verifies that are themselves killed.
TEST(EndToEnd, ApplyKilledAtEveryInstallStep) {
  KillBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  auto kill_argv = [&](int point, const char* command, const fs::path& p) {
    std::vector<std::string> argv = bench.argv(QLR_INSTALL_KILL_TOOL_PATH, command, p);
    argv.insert(argv.begin() + 1, std::to_string(point));
    return argv;
  };

  enum class Seen { untouched, installed, recorded };
  // After a run: the profile as it was, installed with the previous pair in
  // the backup, or carrying a record (any pair, mixed ones included).
  auto seen = [&](const fs::path& p) {
    if (has_install_record(p)) return Seen::recorded;
    const std::vector<fs::path> backups = backup_folders(p);
    if (tree_digest(p / "cognition") == bench.live_store && tree_digest(p / "archive") == bench.live_archive) {
      for (const fs::path& b : backups) EXPECT_TRUE(fs::is_empty(b)) << b;
      return Seen::untouched;
    }
    EXPECT_EQ(backups.size(), 1u);
    if (backups.size() == 1) {
      EXPECT_EQ(tree_digest(backups[0] / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(backups[0] / "archive"), bench.live_archive);
    }
    EXPECT_NE(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_NE(tree_digest(p / "archive"), bench.live_archive);
    return Seen::installed;
  };
  auto verify = [&](const fs::path& p, Seen before) {
    test::Ran v = test::run_program(bench.argv(QLR_TOOL_PATH, "verify", p), scratch);
    EXPECT_EQ(v.err.find("installation interrompue terminée : le profil restauré est en place ; le profil "
                         "précédent est dans " + (p / "recovery-backups").string()) == 0,
              before == Seen::recorded)
        << v.err;
    if (before == Seen::untouched) {
      EXPECT_EQ(v.status, 1);
      EXPECT_NE(v.out.find("\"missing\": ["), std::string::npos) << v.out;
      EXPECT_NE(v.err.find("ÉCHEC — le profil restauré ne contient pas tous les objets attendus"), std::string::npos);
    } else {
      EXPECT_EQ(v.status, 0) << v.err;
      EXPECT_EQ(seen(p), Seen::installed);
    }
  };

  int points = 0, recorded = 0, mixed_point = 0;
  for (int point = 1;; ++point) {
    SCOPED_TRACE("apply killed at point " + std::to_string(point));
    const fs::path p = bench.fresh_profile();
    test::Ran ran = test::run_program(kill_argv(point, "apply", p), scratch);
    if (ran.status == 0) {
      EXPECT_EQ(seen(p), Seen::installed);
      break;
    }
    ASSERT_EQ(ran.status, -SIGKILL) << ran.err;
    ++points;
    const Seen before = seen(p);
    if (before == Seen::recorded) {
      ++recorded;
      if (mixed_point == 0 && tree_digest(p / "cognition") != bench.live_store &&
          tree_digest(p / "archive") == bench.live_archive)
        mixed_point = point;
    }
    verify(p, before);
  }
  // Made, recorded, two exchanges and two renames before and after, the
  // record removed.
  EXPECT_GE(points, 11);
  EXPECT_GE(recorded, 9);
  ASSERT_NE(mixed_point, 0);

  // Each verify is killed just after the first move of its settling, so
  // each makes one move more, until one has nothing left to move.
  const fs::path p = bench.fresh_profile();
  ASSERT_EQ(test::run_program(kill_argv(mixed_point, "apply", p), scratch).status, -SIGKILL);
  for (int run = 1;; ++run) {
    SCOPED_TRACE("verify " + std::to_string(run) + " after apply killed at point " + std::to_string(mixed_point));
    ASSERT_LE(run, 8);
    test::Ran killed = test::run_program(kill_argv(2, "verify", p), scratch);
    // The last one has only the two copies of the record to remove: killed
    // once both are gone, it has settled.
    if (killed.status != -SIGKILL || killed.err.ends_with(" : intent removed\n")) {
      EXPECT_TRUE(killed.status == 0 || killed.err == "point 2 : intent removed\n") << killed.err;
      EXPECT_EQ(seen(p), Seen::installed);
      break;
    }
    EXPECT_EQ(seen(p), Seen::recorded) << killed.err;
  }
}

// Killed once its backup folder is made, or once the record is written
// into it, but before the folder bears its run's name with the record: no
// folder has moved, so the next apply keeps nothing of the killed run,
// neither its full staging copy nor its backup folder.
TEST(EndToEnd, AnApplyKilledBeforeItsRecordIsInPlaceLeavesNothingBehind) {
  KillBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  auto names = [](const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    return out;
  };
  const std::pair<int, const char*> points[] = {{1, "backup folder created"}, {2, "intent written"}};
  for (const auto& [point, name] : points) {
    SCOPED_TRACE(name);
    const fs::path p = bench.fresh_profile();
    std::vector<std::string> argv = bench.argv(QLR_INSTALL_KILL_TOOL_PATH, "apply", p);
    argv.insert(argv.begin() + 1, std::to_string(point));
    test::Ran killed = test::run_program(argv, scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    EXPECT_EQ(killed.err, "point " + std::to_string(point) + " : " + name + "\n");
    EXPECT_FALSE(has_install_record(p));
    EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);

    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    test::Ran again = test::run_program(bench.argv(QLR_TOOL_PATH, "apply", p), scratch);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(names(p / "recovery-staging"), std::vector<std::string>{});
    // Only the new run's backup, holding the previous pair.
    const std::vector<std::string> backups = names(p / "recovery-backups");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(tree_digest(p / "recovery-backups" / backups[0] / "cognition"), bench.live_store);
  }
}

// `export` killed at each point of its run, its copy first: its output
// bears the name given only once whole, so the same export again takes
// that destination, and removes what the killed one left beside it. While
// the run that made such a folder lives, another export of that output
// leaves it alone; a folder under that name that no export made is kept.
TEST(EndToEnd, ExportKilledThenTheSameExportAgain) {
  test::E2eProfile p;
  ASSERT_NO_FATAL_FAILURE(p.build_legacy_store());
  const fs::path scratch = p.dir.path();
  const fs::path output = p.dir / "nouveau" / "export";
  const fs::path partial = p.dir / "nouveau" / "export.quorin-legacy-recovery.partiel";
  auto command = [&](std::vector<std::string> argv, const fs::path& profile,
                     const fs::path& legacy = fs::path()) {
    for (const std::string& a : {std::string("export"), std::string("--profile"), profile.string(),
                                 std::string("--legacy-store"), (legacy.empty() ? p.legacy : legacy).string(),
                                 std::string("--output"), output.string()})
      argv.push_back(a);
    return argv;
  };
  auto signalled_at = [&](const char* signal, int at) {
    return command({QLR_INTERRUPT_TOOL_PATH, signal, std::to_string(at)}, p.profile);
  };
  auto expect_whole = [&] {
    auto receipt = json::parse(test::slurp(output / "export-receipt.json"));
    ASSERT_TRUE(receipt) << "no receipt";
    const json::Value* digest = receipt->find("bundle_sha256");
    ASSERT_TRUE(digest && digest->is_string());
    EXPECT_EQ(digest->as_string(), platform::sha256_hex(test::slurp(output / "legacy-memory.bundle.json")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  };

  std::set<std::string> seen;
  for (int at = 1;; ++at) {
    ASSERT_LE(at, 400) << "the run never ended";
    const test::Ran killed = test::run_program(signalled_at("KILL", at), scratch);
    if (killed.status == 0) {  // a run with fewer points
      expect_whole();
      break;
    }
    const std::string head = "point " + std::to_string(at) + " : ";
    ASSERT_TRUE(killed.err.starts_with(head)) << killed.err;
    const std::string point = killed.err.substr(head.size(), killed.err.find('\n') - head.size());
    SCOPED_TRACE("killed at point " + std::to_string(at) + " : " + point);
    seen.insert(point);
    EXPECT_EQ(killed.status, -SIGKILL);
    const test::Ran again = test::run_program(command({QLR_TOOL_PATH}, p.profile), scratch);
    if (point == "receipt") {
      // Past its last step but the printing: the output is whole already.
      EXPECT_EQ(again.err, "ÉCHEC — la destination existe déjà : " + output.string() + "\n");
    } else {
      EXPECT_EQ(again.status, 0) << again.err;
    }
    expect_whole();
    fs::remove_all(output);
  }
  for (const char* kind : {"copy", "memory read", "receipt"}) EXPECT_TRUE(seen.contains(kind)) << kind;
  fs::remove_all(output);

  // A run stopped in its copy still holds its folder: an export of the same
  // output from another profile, with a store of its own (the stopped run
  // holds its stores), is refused and leaves it, and the stopped run,
  // resumed, ends whole.
  const fs::path other = p.dir / "autre";
  const fs::path other_scratch = p.dir / "autre-sorties";
  fs::create_directories(other);
  fs::create_directories(other_scratch);
  test::copy_tree(p.legacy, other / "quorin-vesk.vkv");
  const pid_t stopped = test::start_program(signalled_at("STOP", 1), scratch);
  ASSERT_GT(stopped, 0);
  struct Reaped {
    pid_t pid;
    bool done = false;
    ~Reaped() {
      if (done) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{stopped};
  int status = 0;
  ASSERT_EQ(::waitpid(stopped, &status, WUNTRACED), stopped);
  ASSERT_TRUE(WIFSTOPPED(status));
  const std::string held = tree_digest(partial);
  const test::Ran refused = test::run_program(command({QLR_TOOL_PATH}, other, other / "quorin-vesk.vkv"), other_scratch);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ÉCHEC — un autre export vers cette destination est en cours : " + output.string() + "\n");
  EXPECT_EQ(tree_digest(partial), held);
  ::kill(stopped, SIGCONT);
  const test::Ran resumed = test::wait_program(stopped, scratch);
  reaped.done = true;
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  expect_whole();
  fs::remove_all(output);

  // Under that name, what no export made, at any depth: refused, and kept
  // as it is, with a line that names what is there. Around the user's
  // entry, what a killed export leaves: the copy of the store, a file of
  // the output.
  const std::string kept_head =
      "ÉCHEC — un export interrompu a laissé " + partial.string() + ", gardé tel quel : il contient ";
  const std::string kept_tail =
      ", qu'aucun export n'y écrit. Mettez à l'abri ce que vous voulez en garder et supprimez ce dossier, ou "
      "choisissez une autre destination.\n";
  auto taken = [&](const std::string& what) {
    return "ÉCHEC — la destination " + output.string() +
           " n'existe pas, mais le nom sous lequel l'export la prépare est pris : " + partial.string() + " (" + what +
           "). Déplacez-le ou choisissez une autre destination.\n";
  };
  auto user_file = [](const fs::path& at) {
    fs::create_directories(at.parent_path());
    std::ofstream(at) << "à moi";
  };
  auto leftover = [&](const fs::path& at) {
    copy_tree(p.legacy, at / "legacy-source-copy.vkv");
    std::ofstream(at / "legacy-memory.bundle.json") << "{";
  };
  struct Foreign {
    const char* name;
    std::function<void(const fs::path& at)> make;
    std::string entry;  // below the partial folder, named in the line
    std::string what;   // what holds the name, when not a folder
    bool as_root = false;  // made with root's rights
  };
  const std::string copy = "legacy-source-copy.vkv";
  const std::string manifest = "manifest/" + fs::directory_iterator(p.legacy / "manifest")->path().filename().string();
  const Foreign foreign[] = {
      {"a folder with a file of the user's", [&](const fs::path& at) { user_file(at / "note.txt"); }, "note.txt", ""},
      {"the user's folder inside the copy of the store",
       [&](const fs::path& at) {
         leftover(at);
         user_file(at / copy / "mes-notes" / "note.txt");
       },
       copy + "/mes-notes", ""},
      {"the user's file deep in the copy of the store",
       [&](const fs::path& at) {
         leftover(at);
         user_file(at / copy / "clog" / "note.txt");
       },
       copy + "/clog/note.txt", ""},
      {"a folder of the user's where the store has a file",
       [&](const fs::path& at) {
         leftover(at);
         fs::remove(at / copy / manifest);
         user_file(at / copy / manifest / "note.txt");
       },
       copy + "/" + manifest, ""},
      {"a folder of the user's under the inventory's name",
       [&](const fs::path& at) {
         leftover(at);
         user_file(at / "INVENTAIRE.md" / "note.txt");
       },
       "INVENTAIRE.md", ""},
      {"a file of the user's in the rename probe",
       [&](const fs::path& at) { user_file(at / ".quorin-legacy-recovery.essai" / "note.txt"); },
       ".quorin-legacy-recovery.essai/note.txt", ""},
      {"a link to the user's folder inside the copy",
       [&](const fs::path& at) {
         leftover(at);
         user_file(p.dir / "mes-notes" / "note.txt");
         fs::create_directory_symlink(p.dir / "mes-notes", at / copy / "mes-notes");
       },
       copy + "/mes-notes", ""},
      {"a file", [](const fs::path& at) { std::ofstream(at) << "à moi"; }, "", "un fichier"},
      {"a folder of another account",
       [&](const fs::path& at) {
         leftover(at);
         ASSERT_EQ(::chown(at.c_str(), 4242, 4242), 0);
       },
       "", "un dossier d'un autre compte, uid 4242", true},
      {"a link to the user's folder",
       [&](const fs::path& at) {
         user_file(p.dir / "mes-notes" / "note.txt");
         fs::create_directory_symlink(p.dir / "mes-notes", at);
       },
       "", "un lien symbolique"},
  };
  for (const Foreign& f : foreign) {
    SCOPED_TRACE(f.name);
    if (f.as_root && ::geteuid() != 0) continue;
    f.make(partial);
    auto held = [&] {
      std::string all = fs::is_regular_file(fs::symlink_status(partial)) ? test::slurp(partial) : tree_digest(partial);
      return fs::exists(p.dir / "mes-notes") ? all + tree_digest(p.dir / "mes-notes") : all;
    };
    const std::string before = held();
    const test::Ran ran = test::run_program(command({QLR_TOOL_PATH}, p.profile), scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, f.what.empty() ? kept_head + (partial / f.entry).string() + kept_tail : taken(f.what));
    EXPECT_EQ(held(), before);
    EXPECT_FALSE(fs::exists(output));
    fs::remove_all(partial);
    fs::remove_all(p.dir / "mes-notes");
  }

  // What a killed export wrote, whatever the user did to its files since:
  // removed, and the export made again.
  leftover(partial);
  for (const char* name : {"legacy-memory.bundle.json", "INVENTAIRE.md", "export-receipt.json"})
    std::ofstream(partial / name) << "modifié";
  std::ofstream(partial / copy / "LOCK") << "";
  const test::Ran over = test::run_program(command({QLR_TOOL_PATH}, p.profile), scratch);
  EXPECT_EQ(over.status, 0) << over.err;
  expect_whole();
}

// Where renamed folders lose their contents, an export builds its output
// under its own name with a marker in it: the next export removes such a
// folder as it removes a partial one, and keeps anything else there.
TEST(EndToEnd, ExportAfterOneKilledUnderTheOutputsOwnName) {
  test::E2eProfile p;
  ASSERT_NO_FATAL_FAILURE(p.build_legacy_store());
  const fs::path scratch = p.dir.path();
  const fs::path output = p.dir / "export";
  const std::vector<std::string> argv = {QLR_TOOL_PATH, "export", "--profile", p.profile.string(),
                                         "--output", output.string()};
  const std::string marker = ".quorin-legacy-recovery.partiel";
  const std::string exists = "ÉCHEC — la destination existe déjà : " + output.string() + "\n";
  auto kept = [&](const std::string& entry) {
    return "ÉCHEC — un export interrompu a laissé " + output.string() + ", gardé tel quel : il contient " +
           (output / entry).string() +
           ", qu'aucun export n'y écrit. Mettez à l'abri ce que vous voulez en garder et supprimez ce dossier, ou "
           "choisissez une autre destination.\n";
  };
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool held;
    std::string err;  // empty: the export succeeds
  };
  const Case cases[] = {
      {"killed", {marker, "legacy-memory.bundle.json"}, false, ""},
      {"killed while it copied, nothing more", {marker}, false, ""},
      {"with a file of the user's", {marker, "note.txt"}, false, kept("note.txt")},
      {"with a file of the user's in the copy of the store",
       {marker, "legacy-source-copy.vkv/mes-notes/note.txt"},
       false,
       kept("legacy-source-copy.vkv/mes-notes")},
      {"whole, no marker", {"legacy-memory.bundle.json", "export-receipt.json"}, false, exists},
      {"still held by its run",
       {marker},
       true,
       "ÉCHEC — un autre export vers cette destination est en cours : " + output.string() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(output / "legacy-source-copy.vkv");
    for (const std::string& f : c.files) {
      fs::create_directories((output / f).parent_path());
      std::ofstream(output / f) << "avant";
    }
    const std::string before = tree_digest(output);
    const int held = c.held ? ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (c.held) ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const test::Ran ran = test::run_program(argv, scratch);
    if (held >= 0) ::close(held);
    if (c.err.empty()) {
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_FALSE(fs::exists(output / marker));
      auto receipt = json::parse(test::slurp(output / "export-receipt.json"));
      const json::Value* digest = receipt ? receipt->find("bundle_sha256") : nullptr;
      EXPECT_TRUE(digest && digest->is_string()) << "no receipt";
      if (digest && digest->is_string())
        EXPECT_EQ(digest->as_string(), platform::sha256_hex(test::slurp(output / "legacy-memory.bundle.json")));
    } else {
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, c.err);
      EXPECT_EQ(tree_digest(output), before);
    }
    fs::remove_all(output);
  }
}

}  // namespace
}  // namespace qlr::app
