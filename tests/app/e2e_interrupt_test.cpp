// The real tool sent SIGINT, SIGTERM, SIGHUP or SIGQUIT at each point where
// its run looks for one (between steps, at each entry it copies, each
// record it imports or looks up) and at each point of an installation, and
// from another process while it imports: the run ends with one line saying
// it was interrupted and leaves what a failed run leaves, or, inside the
// installation, completes it first, with its receipt, and says so.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <set>
#include <thread>

#include "app/bundle/receipts.h"
#include "app/common/json_file.h"
#include "app/recovery_commands.h"
#include "e2e_fixture.h"
#include "platform/interrupts.h"
#include "platform/time.h"
#include "support/legacy_builders.h"
#include "support/locking_child.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::backup_folders;
using test::has_install_record;
using test::tree_digest;

struct StopSignal {
  const char* arg;   // as the interrupt tool takes it
  const char* name;  // as the tool reports it
  int number;
};
constexpr StopSignal kSignals[] = {
    {"INT", "SIGINT", SIGINT}, {"TERM", "SIGTERM", SIGTERM}, {"HUP", "SIGHUP", SIGHUP}, {"QUIT", "SIGQUIT", SIGQUIT}};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));

// A run of the interrupt tool: `point` is the name of the point where the
// signal was sent, empty when the run met fewer points; `err` is what the
// tool itself wrote on the standard error stream.
struct Stopped {
  int status = -1;
  std::string point;
  std::string out;
  std::string err;
};

Stopped run_stopped(const StopSignal& s, int at, const std::vector<std::string>& command, const fs::path& scratch) {
  std::vector<std::string> argv = {QLR_INTERRUPT_TOOL_PATH, s.arg, std::to_string(at)};
  argv.insert(argv.end(), command.begin(), command.end());
  test::Ran ran = test::run_program(argv, scratch);
  Stopped r{ran.status, "", std::move(ran.out), std::move(ran.err)};
  const std::string head = "point " + std::to_string(at) + " : ";
  if (r.err.starts_with(head)) {
    const std::size_t end = r.err.find('\n');
    r.point = r.err.substr(head.size(), end - head.size());
    r.err.erase(0, end + 1);
  }
  return r;
}

std::vector<fs::path> staged_runs(const fs::path& profile) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(profile / "recovery-staging", ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  return out;
}

struct Bench : test::ExportedProfile {
  std::vector<std::string> command(const char* word, const fs::path& p, const fs::path& with_bundle) const {
    return {word, "--profile", p.string(), "--bundle", with_bundle.string()};
  }
  std::vector<std::string> command(const char* word, const fs::path& p) const { return command(word, p, bundle); }

  // The live pair as the bench built it, nothing staged, no backup.
  void expect_untouched(const fs::path& p) const {
    EXPECT_EQ(tree_digest(p / "cognition"), live_store);
    EXPECT_EQ(tree_digest(p / "archive"), live_archive);
    EXPECT_TRUE(staged_runs(p).empty());
    EXPECT_TRUE(backup_folders(p).empty());
  }
};

TEST(EndToEnd, ApplyInterruptedAtEveryPoint) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  // What a whole run of the same bundle reports, for the receipt of an
  // installation that a signal came into.
  auto whole = apply_command({bench.fresh_profile().string(), bench.bundle.string(), std::nullopt}, store_factory());
  ASSERT_TRUE(whole) << whole.error();
  std::set<std::string> seen;
  for (int at = 1;; ++at) {
    ASSERT_LE(at, 400) << "the run never ended";
    const StopSignal& s = kSignals[at % kSignalCount];
    const fs::path p = bench.fresh_profile();
    const Stopped r = run_stopped(s, at, bench.command("apply", p), scratch);
    if (r.point.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      break;
    }
    SCOPED_TRACE(std::string(s.name) + " at point " + std::to_string(at) + " : " + r.point);
    const bool installing = r.point.starts_with("installing: ");
    seen.insert(installing ? "installing" : r.point);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (installing) {
      const std::vector<fs::path> backups = backup_folders(p);
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(r.err, "ÉCHEC — interrompu par " + std::string(s.name) +
                           " pendant l'installation, qui a été menée à son terme : le profil restauré est en place ; "
                           "le profil précédent est dans " + backups[0].string() + "\n");
      EXPECT_FALSE(has_install_record(p));
      // The receipt of the installation, as a whole run writes it, in its
      // own time and backup folder.
      auto receipt = json::parse(test::slurp(backups[0] / "apply-receipt.json"));
      ASSERT_TRUE(receipt) << "no receipt";
      const json::Value* applied_at = receipt->find("applied_at");
      ASSERT_TRUE(applied_at && applied_at->is_string());
      auto instant = platform::parse_rfc3339(applied_at->as_string());
      ASSERT_TRUE(instant);
      ApplyReceipt expected = *whole;
      expected.applied_at = *instant;
      expected.backup = backups[0].native();
      EXPECT_EQ(*receipt, *to_json(expected));
      EXPECT_EQ(tree_digest(backups[0] / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(backups[0] / "archive"), bench.live_archive);
      EXPECT_TRUE(staged_runs(p).empty());
      auto verified = verify_command({p.string(), bench.bundle.string(), std::nullopt}, store_factory());
      ASSERT_TRUE(verified) << verified.error();
      EXPECT_TRUE(verified->verified);
    } else {
      EXPECT_EQ(r.err, "ÉCHEC — interrompu par " + std::string(s.name) +
                           " avant l'installation ; le profil actif est intact\n");
      bench.expect_untouched(p);
    }
    // What the next run makes of what was left.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto again = apply_command({p.string(), bench.bundle.string(), std::nullopt}, store_factory());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(staged_runs(p).empty());
  }
  for (const char* kind : {"bundle checked", "copy", "import", "before install", "installing"})
    EXPECT_TRUE(seen.contains(kind)) << kind;
}

// The C library aborting the run at any point before the installation,
// its own message written straight on descriptor 2, or a read of a mapped
// file faulting: one failure line of the tool, exit code 1, and nothing
// the run made is left.
TEST(EndToEnd, ApplyAbortedByTheCLibraryBeforeInstalling) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const std::pair<StopSignal, const char*> ends[] = {{{"ABRT", "SIGABRT", SIGABRT}, "abort"},
                                                     {{"BUS", "SIGBUS", SIGBUS}, "SIGBUS"}};
  for (const auto& [end, said] : ends) {
    SCOPED_TRACE(end.name);
    std::set<std::string> seen;
    for (int at = 1;; ++at) {
      ASSERT_LE(at, 400) << "the run never reached its installation";
      const fs::path p = bench.fresh_profile();
      const Stopped r = run_stopped(end, at, bench.command("apply", p), bench.base.dir.path());
      if (r.point == "before install") break;
      SCOPED_TRACE("ended at point " + std::to_string(at) + " : " + r.point);
      ASSERT_FALSE(r.point.empty()) << r.err;
      seen.insert(r.point);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "ÉCHEC — arrêt imprévu : " + std::string(said) + "\n");
      bench.expect_untouched(p);
    }
    for (const char* kind : {"bundle checked", "copy", "import"}) EXPECT_TRUE(seen.contains(kind)) << kind;
  }
}

// Every run goes to the same destination below a folder it makes too: an
// interrupted export leaves neither, so the next run takes it.
TEST(EndToEnd, ExportInterruptedAtEveryPoint) {
  test::E2eProfile p;
  ASSERT_NO_FATAL_FAILURE(p.build_legacy_store());
  const std::string legacy = tree_digest(p.legacy);
  const fs::path made = p.dir / "nouveau";
  const std::vector<std::string> command = {"export", "--profile", p.profile.string(), "--output",
                                            (made / "export").string()};
  std::set<std::string> seen;
  for (int at = 1;; ++at) {
    ASSERT_LE(at, 400) << "the run never ended";
    const StopSignal& s = kSignals[at % kSignalCount];
    const Stopped r = run_stopped(s, at, command, p.dir.path());
    if (r.point.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::exists(made / "export" / "export-receipt.json"));
      break;
    }
    SCOPED_TRACE(std::string(s.name) + " at point " + std::to_string(at) + " : " + r.point);
    seen.insert(r.point);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ÉCHEC — interrompu par " + std::string(s.name) +
                         " ; aucun export n'est gardé et l'ancien magasin est intact\n");
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(tree_digest(p.legacy), legacy);
  }
  for (const char* kind : {"copy", "memory read", "receipt"}) EXPECT_TRUE(seen.contains(kind)) << kind;
}

TEST(EndToEnd, VerifyInterruptedAtEveryPoint) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path p = bench.fresh_profile();
  auto applied = apply_command({p.string(), bench.bundle.string(), std::nullopt}, store_factory());
  ASSERT_TRUE(applied) << applied.error();
  std::set<std::string> seen;
  for (int at = 1;; ++at) {
    ASSERT_LE(at, 400) << "the run never ended";
    const StopSignal& s = kSignals[at % kSignalCount];
    const Stopped r = run_stopped(s, at, bench.command("verify", p), bench.base.dir.path());
    if (r.point.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      break;
    }
    SCOPED_TRACE(std::string(s.name) + " at point " + std::to_string(at) + " : " + r.point);
    seen.insert(r.point);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ÉCHEC — interrompu par " + std::string(s.name) + " avant la fin de la vérification\n");
  }
  for (const char* kind : {"bundle checked", "lookup"}) EXPECT_TRUE(seen.contains(kind)) << kind;
}

// A signal from another process, as a terminal's Ctrl-C or a service
// manager sends it, while the import of a few hundred records runs.
TEST(EndToEnd, ApplyStoppedBySignalsFromAnotherProcess) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  LegacyBundle many;
  many.format = std::string(kBundleFormat);
  many.exported_at = *platform::parse_rfc3339("2026-01-01T00:00:00Z");
  many.source = "essai";
  for (int i = 0; i < 400; ++i) many.atoms.push_back(test::atom("a-" + std::to_string(i)));
  const fs::path bundle = bench.base.dir / "bundle-400.json";
  ASSERT_TRUE(write_json_pretty(bundle, to_json(many)));

  for (const StopSignal& s : kSignals) {
    SCOPED_TRACE(s.name);
    const fs::path p = bench.fresh_profile();
    std::vector<std::string> argv = bench.command("apply", p, bundle);
    argv.insert(argv.begin(), QLR_TOOL_PATH);
    const pid_t pid = test::start_program(argv, bench.base.dir.path());
    ASSERT_GT(pid, 0);
    // The archive's log exists once the copy is open: the import runs.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto importing = [&] {
      const std::vector<fs::path> runs = staged_runs(p);
      return !runs.empty() && fs::exists(runs[0] / "archive" / "archive.sqlite3-wal");
    };
    while (!importing() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(importing());
    ::kill(pid, s.number);
    const test::Ran r = test::wait_program(pid, bench.base.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ÉCHEC — interrompu par " + std::string(s.name) + " avant l'installation ; le profil actif est intact\n");
    bench.expect_untouched(p);
  }
}

// A stop signal the caller set to be ignored stays ignored, as `nohup`
// (SIGHUP) and a shell's background job (SIGINT) promise: sent during the
// import, it stops nothing and the apply installs. One not ignored still
// stops the run.
TEST(EndToEnd, AStopSignalIgnoredWhenTheToolStartsStaysIgnored) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  LegacyBundle many;
  many.format = std::string(kBundleFormat);
  many.exported_at = *platform::parse_rfc3339("2026-01-01T00:00:00Z");
  many.source = "essai";
  for (int i = 0; i < 400; ++i) many.atoms.push_back(test::atom("a-" + std::to_string(i)));
  const fs::path bundle = bench.base.dir / "bundle-400.json";
  ASSERT_TRUE(write_json_pretty(bundle, to_json(many)));

  struct Case {
    const char* name;
    int ignored;  // 0: none
    int sent;
    bool stops;
  };
  const Case cases[] = {
      {"nohup, a hangup", SIGHUP, SIGHUP, false},
      {"a background job, an interrupt", SIGINT, SIGINT, false},
      {"a background job, a termination", SIGINT, SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    std::vector<std::string> argv = bench.command("apply", p, bundle);
    argv.insert(argv.begin(), QLR_TOOL_PATH);
    const int ignored = c.ignored;
    const pid_t pid = test::start_prepared(argv, bench.base.dir.path(),
                                           [ignored] { return ::signal(ignored, SIG_IGN) != SIG_ERR; });
    ASSERT_GT(pid, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto importing = [&] {
      const std::vector<fs::path> runs = staged_runs(p);
      return !runs.empty() && fs::exists(runs[0] / "archive" / "archive.sqlite3-wal");
    };
    while (!importing() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(importing());
    ::kill(pid, c.sent);
    const test::Ran r = test::wait_program(pid, bench.base.dir.path());
    if (c.stops) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "ÉCHEC — interrompu par " + platform::signal_name(c.sent) +
                           " avant l'installation ; le profil actif est intact\n");
      bench.expect_untouched(p);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(backup_folders(p).size(), 1u);
    EXPECT_EQ(tree_digest(backup_folders(p)[0] / "cognition"), bench.live_store);
    test::Ran verified =
        test::run_program({QLR_TOOL_PATH, "verify", "--profile", p.string(), "--bundle", bundle.string()},
                          bench.base.dir.path());
    EXPECT_EQ(verified.status, 0) << verified.err;
  }
}

// Until process `pid` has `file` open, for at most `limit`: a run that
// waits in the open itself never has it.
void until_open(pid_t pid, const fs::path& file, std::chrono::seconds limit) {
  std::error_code ec;
  const fs::path wanted = fs::canonical(file, ec);
  auto holds = [&] {
    std::error_code list_ec, link_ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", list_ec), end; !list_ec && it != end;
         it.increment(list_ec))
      if (fs::read_symlink(it->path(), link_ec) == wanted) return true;
    return false;
  };
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!holds() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A writer's end of the named pipe `pipe` once a reader has it open, -1
// after `limit`; it blocks on writes.
int writer_once_read(const fs::path& pipe, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Without waiting: with no reader, the open fails with ENXIO.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (std::chrono::steady_clock::now() > give_up) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A bundle named by a pipe nobody writes to: apply and verify wait on it
// with the profile free (another command runs through it, and the store's
// and the run's lock files take any lock), and a stop signal ends them at
// once, in their interruption line, the profile as it was.
// A pipe nobody writes to at each path export is handed, or among the 0.2
// store's own files, is never waited on: each export ends at once, with
// the line the path earns; another program's pipe in the store is left
// out of the copy.
TEST(EndToEnd, APipeAtAnyPathExportIsHandedNeverHoldsIt) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path legacy = bench.base.legacy;
  std::string segment;
  for (const auto& e : fs::directory_iterator(legacy / "clog")) segment = e.path().filename().string();
  ASSERT_FALSE(segment.empty());
  struct Case {
    const char* name;
    std::string pipe;  // below the scratch folder, or below the store copy ("<s>/…")
    const char* handed;  // "store" (the pipe is --legacy-store), "output", or "copy" (the store copy)
    int status;
    std::string said;  // the line, "<pipe>" for the pipe's path
  };
  const Case cases[] = {
      {"the 0.2 store", "tube-magasin", "store", 1,
       "ÉCHEC — ancien magasin introuvable : <pipe>. Aucun rescan ne peut le recréer.\n"},
      {"the output", "tube-sortie", "output", 1, "ÉCHEC — la destination existe déjà : <pipe>\n"},
      {"a segment of the store", "<s>/clog/" + segment, "copy", 1, "ÉCHEC — entrée de magasin non reconnue : <pipe>\n"},
      {"the store's lock file", "<s>/LOCK", "copy", 1, "ÉCHEC — entrée de magasin non reconnue : <pipe>\n"},
      {"another program's file in the store", "<s>/.DS_Store", "copy", 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path store = scratch / ("magasin-" + std::to_string(n));
    const fs::path output = scratch / ("sortie-" + std::to_string(n++));
    std::string rel = c.pipe;
    const bool in_copy = rel.starts_with("<s>/");
    if (in_copy) {
      test::copy_tree(legacy, store);
      rel = rel.substr(4);
    }
    const fs::path pipe = in_copy ? store / rel : scratch / rel;
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string handed = c.handed;
    const fs::path from = handed == "store" ? pipe : handed == "copy" ? store : legacy;
    const fs::path to = handed == "output" ? pipe : output;
    const pid_t pid = test::start_program({QLR_TOOL_PATH, "export", "--profile", bench.base.profile.string(),
                                           "--legacy-store", from.string(), "--output", to.string()},
                                          scratch);
    const test::Ran r = test::wait_within(pid, scratch, "export", std::chrono::seconds(5));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, test::replace_all(c.said, "<pipe>", pipe.string()));
    struct stat st {};
    EXPECT_TRUE(::lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe did not stay as it was";
  }
}

TEST(EndToEnd, ABundlePipeNobodyWritesToHoldsNoLockAndEndsAtAStopSignal) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path p = bench.fresh_profile();
  auto applied = apply_command({p.string(), bench.bundle.string(), std::nullopt}, store_factory());
  ASSERT_TRUE(applied) << applied.error();
  const std::string store = tree_digest(p / "cognition");
  const std::string archive = tree_digest(p / "archive");
  const std::vector<fs::path> backups = backup_folders(p);
  const fs::path pipe = scratch / "sans-ecrivain.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path other_scratch = scratch / "autre";
  fs::create_directories(other_scratch);
  struct Case {
    const char* command;
    const char* line;  // after the signal's name
  };
  const Case cases[] = {{"apply", " avant l'installation ; le profil actif est intact\n"},
                        {"verify", " avant la fin de la vérification\n"}};
  for (const Case& c : cases)
    for (const StopSignal& s : {kSignals[0], kSignals[1]}) {
      SCOPED_TRACE(std::string(c.command) + ", " + s.name);
      const pid_t pid = test::start_program({QLR_TOOL_PATH, c.command, "--profile", p.string(), "--bundle", pipe.string()},
                                            scratch);
      ASSERT_GT(pid, 0);
      until_open(pid, pipe, std::chrono::seconds(3));
      std::vector<std::string> other_argv = bench.command("verify", p);
      other_argv.insert(other_argv.begin(), QLR_TOOL_PATH);
      const test::Ran other = test::run_program(other_argv, other_scratch);
      EXPECT_EQ(other.status, 0) << other.err;
      for (const char* lock : {"recovery.lock", "cognition/LOCK"})
        for (const auto kind : {test::LockKind::classic, test::LockKind::open_file, test::LockKind::whole_file}) {
          const int fd = test::lock_of_kind(p / lock, kind);
          EXPECT_GE(fd, 0) << lock << " is held, kind " << static_cast<int>(kind);
          if (fd >= 0) ::close(fd);
        }
      int status = 0;
      EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the run ended before the bundle came";
      ::kill(pid, s.number);
      const test::Ran r = test::wait_within(pid, scratch, c.command, std::chrono::seconds(5));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "ÉCHEC — interrompu par " + std::string(s.name) + c.line);
      EXPECT_EQ(tree_digest(p / "cognition"), store);
      EXPECT_EQ(tree_digest(p / "archive"), archive);
      EXPECT_EQ(backup_folders(p), backups);
      EXPECT_TRUE(staged_runs(p).empty());
    }
}

// A bundle from a pipe that has a writer, as a shell's `<(…)` gives one
// (/dev/fd/N), or a named pipe: read whole, however late its writer comes
// and however it cuts the bytes, and digested as the file's.
TEST(EndToEnd, ABundlePipeWithAWriterIsReadWhole) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const std::string bytes = test::slurp(bench.bundle);
  const std::string digest = platform::sha256_hex(bytes);
  // Late, in two parts a pause apart, then the end.
  auto write_late = [&](int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t half = bytes.size() / 2;
    bool whole = ::write(fd, bytes.data(), half) == static_cast<ssize_t>(half);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    whole = whole && ::write(fd, bytes.data() + half, bytes.size() - half) == static_cast<ssize_t>(bytes.size() - half);
    ::close(fd);
    return whole;
  };
  enum class Shape { named, inherited };
  // One run of `command` with the bundle given through a pipe of `shape`.
  auto run = [&](const char* command, const fs::path& p, Shape shape) {
    std::vector<std::string> argv = {QLR_TOOL_PATH, command, "--profile", p.string(), "--bundle"};
    if (shape == Shape::named) {
      const fs::path pipe = scratch / ("tube-" + std::string(command) + "-" + p.filename().string());
      EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
      argv.push_back(pipe.string());
      const pid_t pid = test::start_program(argv, scratch);
      const int fd = writer_once_read(pipe, std::chrono::seconds(30));
      EXPECT_GE(fd, 0) << "the run never opened the pipe";
      if (fd >= 0) EXPECT_TRUE(write_late(fd));
      return test::wait_within(pid, scratch, command, std::chrono::seconds(60));
    }
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    constexpr int kHanded = 10;
    argv.push_back("/dev/fd/" + std::to_string(kHanded));
    const int read_end = ends[0];
    // dup2 clears close-on-exec on the copy: the program gets the read end
    // alone, as a shell hands it down.
    const pid_t pid = test::start_prepared(argv, scratch, [read_end] { return ::dup2(read_end, kHanded) == kHanded; });
    ::close(ends[0]);
    EXPECT_TRUE(write_late(ends[1]));
    return test::wait_within(pid, scratch, command, std::chrono::seconds(60));
  };
  for (const Shape shape : {Shape::named, Shape::inherited}) {
    SCOPED_TRACE(shape == Shape::named ? "a named pipe" : "a pipe handed down as /dev/fd/N");
    const fs::path p = bench.fresh_profile();
    for (const char* command : {"apply", "verify"}) {
      SCOPED_TRACE(command);
      const test::Ran r = run(command, p, shape);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      auto receipt = json::parse(r.out);
      ASSERT_TRUE(receipt) << r.out;
      const json::Value* sha = receipt->find("bundle_sha256");
      ASSERT_TRUE(sha && sha->is_string()) << r.out;
      EXPECT_EQ(sha->as_string(), digest);
    }
    EXPECT_EQ(backup_folders(p).size(), 1u);
  }
}

// A sanitizer's finding in the tool goes where the sanitizer's options send
// it, a folder of reports as the sanitizer script has it, not to the
// standard error saved for the tool's own report.
TEST(EndToEnd, ASanitizerFindingGoesWhereItsLogPathSays) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only an AddressSanitizer build reports a write after free";
#else
  test::E2eProfile p;
  ASSERT_NO_FATAL_FAILURE(p.build_legacy_store());
  const fs::path reports = p.dir / "reports";
  fs::create_directories(reports);
  const test::Ran ran = test::run_program(
      {"/usr/bin/env", "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:log_path=" + (reports / "asan").string(),
       QLR_INTERRUPT_TOOL_PATH, "FREED", "1", "export", "--profile", p.profile.string(), "--output",
       p.output.string()},
      p.dir.path());
  EXPECT_NE(ran.status, 0);
  EXPECT_EQ(ran.err.find("AddressSanitizer"), std::string::npos) << ran.err;
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(reports)) found.push_back(e.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(test::slurp(found[0]).find("heap-use-after-free"), std::string::npos);

  // Each runtime reads its own variable: a file named for the other one's
  // reports keeps none of AddressSanitizer's, which reach the standard error.
  fs::remove_all(reports);
  fs::create_directories(reports);
  const test::Ran other = test::run_program(
      {"/usr/bin/env", "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0",
       "UBSAN_OPTIONS=halt_on_error=1:log_path=" + (reports / "ubsan").string(), QLR_INTERRUPT_TOOL_PATH, "FREED",
       "1", "export", "--profile", p.profile.string(), "--output", (p.dir / "o2").string()},
      p.dir.path());
  EXPECT_NE(other.status, 0);
  EXPECT_NE(other.err.find("heap-use-after-free"), std::string::npos) << other.err;
  EXPECT_TRUE(fs::is_empty(reports));
#endif
}

}  // namespace
}  // namespace qlr::app
