// Scratch profiles on real files for the end-to-end tests: a 0.2 store
// written through the engine by the demo tool, a V3 profile made by opening
// the real store and archive once, and helpers to run programs and to
// fingerprint folders.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/install/install_intent.h"
#include "app/real_ports.h"
#include "app/recovery_commands.h"
#include "app/run_command.h"
#include "platform/env.h"
#include "platform/hash.h"
#include "platform/os_error.h"
#include "qlr_test_paths.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qlr::test {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;  // exit code, or -signal
  std::string out;
  std::string err;
};

// The stop signals a program started by a test gets as from a terminal:
// a test binary run in the background (`nohup`, a shell's `&`) has some
// of them ignored, and a program keeps what it was started with.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Starts `argv` with stdout and stderr sent to files under `scratch`, in
// the working directory `cwd` when one is given.
inline pid_t start_program(const std::vector<std::string>& argv, const fs::path& scratch,
                           const fs::path& cwd = {}) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigemptyset(&none);
  for (int s : kStopSignals) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, (scratch / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

inline Ran wait_program(pid_t pid, const fs::path& scratch) {
  Ran r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.out = slurp(scratch / "stdout");
  r.err = slurp(scratch / "stderr");
  return r;
}

// wait_program, for at most `limit`: a run still going then is a failure of
// the test, named `what`, and is killed.
inline Ran wait_within(pid_t pid, const fs::path& scratch, const std::string& what, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << what << " did not end within " << limit.count() << " ms";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Ran r;
  r.status = pid <= 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.out = slurp(scratch / "stdout");
  r.err = slurp(scratch / "stderr");
  return r;
}

inline Ran run_program(const std::vector<std::string>& argv, const fs::path& scratch, const fs::path& cwd = {}) {
  return wait_program(start_program(argv, scratch, cwd), scratch);
}

// Starts `argv` as start_program does, in a forked child that first calls
// `prepare` (between fork and exec: async-signal-safe calls only, after
// the stop signals are set back to their defaults); a false from it ends
// the child with 127. run_prepared waits for it too.
template <class Prepare>
pid_t start_prepared(const std::vector<std::string>& argv, const fs::path& scratch, Prepare prepare) {
  const std::string out = (scratch / "stdout").string();
  const std::string err = (scratch / "stderr").string();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : kStopSignals) ::signal(s, SIG_DFL);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || !prepare()) ::_exit(127);
    ::execve(args[0], args.data(), environ);
    ::_exit(127);
  }
  return pid;
}

template <class Prepare>
Ran run_prepared(const std::vector<std::string>& argv, const fs::path& scratch, Prepare prepare) {
  return wait_program(start_prepared(argv, scratch, prepare), scratch);
}

// SHA-256 over every file's relative path and bytes, in path order. Empty
// LOCK files are left out: the lock test creates them and never writes.
inline std::string tree_digest(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return "absent";
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    if (e.path().filename() == "LOCK" && e.file_size() == 0) continue;
    files.emplace_back(fs::relative(e.path(), dir).string(), e.path());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& [rel, path] : files) all += rel + '\0' + platform::sha256_hex(slurp(path)) + '\n';
  return platform::sha256_hex(all);
}

inline void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// The profile's backup folders, oldest first (their names are time stamps).
// One still under its temporary name, before its record is in place, is
// none yet.
inline std::vector<fs::path> backup_folders(const fs::path& profile) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(profile / "recovery-backups", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() != ".tmp") out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// Whether an installation record waits in one of them.
inline bool has_install_record(const fs::path& profile) {
  for (const fs::path& b : backup_folders(profile))
    if (fs::exists(b / app::kInstallIntentFile)) return true;
  return false;
}

// A profile folder with a 0.2 store built by the demo tool and, on demand,
// a V3 `cognition` database and `archive` made by the real store.
struct E2eProfile {
  TempDir dir;
  fs::path profile = dir / "profil";
  fs::path legacy = profile / "quorin-vesk.vkv";
  fs::path output = dir / "export";

  E2eProfile() { fs::create_directories(profile); }
  // Under `root` instead of the test's scratch folder.
  explicit E2eProfile(const fs::path& root) : dir(root) { fs::create_directories(profile); }

  void build_legacy_store() {
    Ran r = run_program({QLR_DEMO_STORE_PATH, legacy.string()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // What Quorin 0.3 leaves after its first run: an empty store and archive.
  void make_v3_profile() {
    ASSERT_TRUE(platform::env_set("VELDRIN_SYNC_DATA", "true"));
    app::StoreFactory f = app::store_factory();
    auto store = f.open_store(profile / "cognition");
    ASSERT_TRUE(store) << store.error().to_string();
    auto archive = f.open_archive(profile / "archive");
    ASSERT_TRUE(archive) << archive.error().to_string();
    ASSERT_TRUE((*archive)->close());
    ASSERT_TRUE((*store)->close());
  }

  app::ExportArgs export_args() const { return {profile.string(), std::nullopt, output.string()}; }
  fs::path bundle() const { return output / "legacy-memory.bundle.json"; }
  app::BundleArgs bundle_args(std::optional<std::string> sha = std::nullopt) const {
    return {profile.string(), bundle().string(), std::move(sha)};
  }
};

// A V3 profile with a bundle exported from its 0.2 store, and the digests
// of its pair, to copy for each run of a crash test.
struct ExportedProfile {
  E2eProfile base;
  fs::path bundle;
  std::string live_store;
  std::string live_archive;

  ExportedProfile() = default;
  explicit ExportedProfile(const fs::path& root) : base(root) {}

  void build() {
    base.build_legacy_store();
    base.make_v3_profile();
    auto exported = app::export_command(base.export_args(), app::engine_connector());
    ASSERT_TRUE(exported) << exported.error();
    bundle = base.bundle();
    live_store = tree_digest(base.profile / "cognition");
    live_archive = tree_digest(base.profile / "archive");
  }

  // A copy of the built V3 profile in a folder of its own, one per call.
  fs::path fresh_profile() {
    const fs::path p = base.dir / ("p" + std::to_string(copies++));
    copy_tree(base.profile / "cognition", p / "cognition");
    copy_tree(base.profile / "archive", p / "archive");
    return p;
  }

 private:
  int copies = 0;
};

// A folder of the profile's own file system mounted in the profile (a bind
// mount) while the object lives; not mounted when this process may not.
class BindMount {
 public:
  BindMount(const fs::path& source, const fs::path& at) : at_(at) {
    if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0)
      mounted_ = true;
    else
      why_ = platform::system_error_text(errno);
  }
  ~BindMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace qlr::test
