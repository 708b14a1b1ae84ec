// The tool itself, killed by SIGKILL at the N-th point of an installation
// or of its settling, for the process-level crash tests:
//   qlr-install-kill-tool N apply --profile ... --bundle ...
// With "stop:N" it stops itself there instead (SIGSTOP), for a test to run
// something else inside that window and then resume or kill it; "kill:NAME"
// and "stop:NAME" do the same at the first point named NAME ("after exchange
// cognition"), whatever its number. The point reached is written on the
// standard error stream first. A run with fewer
// points than N ends as the tool would.
// With "fail-flush:N" it is not stopped: the N flushes of the backup folder
// that follow the install record's rename into it fail (EBADF), as on a
// failing disk. With "stop-at:NAME" it stops itself (SIGSTOP) at the first
// point of its run named NAME where it asks whether to stop ("import": the
// copy is made and open), for a test to act on the live profile meanwhile;
// with "term-at:NAME" it sends itself SIGTERM there instead, as a user
// would, and goes on once the tool has recorded it. With "fail-move:NAME"
// (`cognition` or `archive`) the installation runs as on a stick, without
// the exchange rename, and the first move between the staging folder's
// NAME and the profile's fails with EIO, as on a failing disk. With
// "fail-rename-to:END" the first rename whose target's name ends with END
// ("-staging": a staging folder kept beside its backup folder) fails with
// EIO. Several of these may be given, before the command.
// With "call:N" it is killed (SIGKILL) just before the N-th file-system
// call the platform layer makes (a rename or exchange, a flush, a folder
// made or removed, a file removed), counted from the start of the run;
// with "install-call:N", counted from the start of the installation, the
// making of its backup folder under its temporary name, the first change
// after the import that a crash can leave for settling (the flushes of
// the restored copies before it leave no record). The call is written on
// the standard error stream first, as "call N : rename A -> B". With N 0
// it is never killed and every counted call is written, to number them.
// With "stop-call:N" and "install-stop-call:N" it stops itself (SIGSTOP)
// there instead, for a test to pull a stick out under that call, and
// writes every call up to it, to tell the last one made.
// With "engine-stop-exists:N" it stops itself (SIGSTOP) just before the
// N-th check of a file's presence the store engine makes, one of its own
// calls, written first as "engine call N : exists PATH" (with every one
// before it), for a test to pull a stick out under the engine. With
// "stop-after:TEXT" it stops itself at the first call that follows the
// first one whose line ends with TEXT (" -> /out", the export's output
// renamed into place; "unlink /p/recovery-backups/<stamp>/install-intent.json",
// a record removed), writing every call up to it.
// With "stop-open:NAME" it stops itself (SIGSTOP) just before its first open
// of a file named NAME (the bundle's first read), with "stop-opened:NAME"
// just after it, writing "open PATH" first.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include "app/install/backup_install.h"
#include "app/install/install_intent.h"
#include "app/tool_main.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "platform/interrupts.h"
#include "platform/sync_seam.h"

namespace {

namespace fs = std::filesystem;

int g_kill_at = 0;
std::string g_kill_name;  // when set, the point is told by its name
int g_signal = SIGKILL;
int g_points_seen = 0;
std::string g_stop_at;
std::string g_term_at;
std::string g_stop_open;  // the name of the file whose first open stops the tool
bool g_stop_after_open = false;

void stop_at_named(std::string_view point) {
  if (!g_stop_at.empty() && point == g_stop_at) {
    g_stop_at.clear();
    const std::string line = "point : " + std::string(point) + "\n";
    (void)!::write(::fileno(stderr), line.data(), line.size());
    ::raise(SIGSTOP);
  }
  if (!g_term_at.empty() && point == g_term_at) {
    g_term_at.clear();
    ::kill(::getpid(), SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (qlr::platform::stop_signal() == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void kill_at_point(std::string_view point) {
  ++g_points_seen;
  if (g_kill_name.empty() ? g_points_seen != g_kill_at : point != g_kill_name) return;
  g_kill_name.clear();
  g_kill_at = -1;
  const std::string line = "point " + std::to_string(g_points_seen) + " : " + std::string(point) + "\n";
  (void)!::write(::fileno(stderr), line.data(), line.size());
  ::raise(g_signal);
}

// Gives each failing flush an O_PATH descriptor in place of the folder's.
class RecordFolderFlushFault final : public qlr::platform::sync_seam::Observer {
 public:
  explicit RecordFolderFlushFault(int failures) : left_(failures) {}
  bool on_sync(int fd) override {
    if (folder_.empty() || left_ == 0) return false;
    std::error_code ec;
    const fs::path flushed = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || flushed != folder_) return false;
    --left_;
    ::dup3(path_fd_, fd, O_CLOEXEC);
    return false;
  }
  void on_rename(const char* from, const char* to, bool) override {
    const fs::path target(to);
    if (!folder_.empty() || target.filename() != qlr::app::kInstallIntentFile ||
        fs::path(from).filename() != std::string(qlr::app::kInstallIntentFile) + ".tmp")
      return;
    std::error_code ec;
    folder_ = fs::canonical(target.parent_path(), ec);
  }

 private:
  int left_;
  fs::path folder_;
  int path_fd_ = ::open("/", O_PATH | O_CLOEXEC);
};

// Fails with EIO the first rename between `<run folder>/NAME` in
// `recovery-staging` and `<profile>/NAME`, either way. Without the
// exchange, the restored folder moves by a rename of its own on every
// file system.
class MoveFault final : public qlr::platform::sync_seam::Observer {
 public:
  explicit MoveFault(std::string name) : name_(std::move(name)) {}
  bool on_sync(int) override { return false; }
  void on_rename(const char*, const char*, bool) override {}
  bool exchange_supported() override { return false; }
  int rename_fault(const char* from, const char* to, bool) override {
    if (done_ || !(staged_to_live(from, to) || staged_to_live(to, from))) return 0;
    done_ = true;
    return EIO;
  }

 private:
  bool staged_to_live(const fs::path& staged, const fs::path& live) const {
    const fs::path run = staged.parent_path();
    return staged.filename() == name_ && live.filename() == name_ &&
           run.parent_path().filename() == "recovery-staging" && run.parent_path().parent_path() == live.parent_path();
  }
  std::string name_;
  bool done_ = false;
};

// The first rename whose target's name ends with a given text fails.
class RenameToFault final : public qlr::platform::sync_seam::Observer {
 public:
  explicit RenameToFault(std::string end) : end_(std::move(end)) {}
  bool on_sync(int) override { return false; }
  void on_rename(const char*, const char*, bool) override {}
  int rename_fault(const char*, const char* to, bool exchange) override {
    if (done_ || exchange || !fs::path(to).filename().string().ends_with(end_)) return 0;
    done_ = true;
    return EIO;
  }

 private:
  std::string end_;
  bool done_ = false;
};

// Counts the calls of the seam, from the start of the run or from the
// making of the unnamed backup folder, and kills the tool at the chosen one.
class CallKill final : public qlr::platform::sync_seam::Observer {
 public:
  CallKill(int at, bool from_install, int signal, std::string after = {})
      : at_(at), signal_(signal), after_(std::move(after)), counting_(!from_install) {}
  bool on_sync(int fd) override {
    std::error_code ec;
    const fs::path flushed = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    count("flush", ec ? "?" : flushed.string());
    return false;
  }
  void on_rename(const char* from, const char* to, bool exchange) override {
    count(exchange ? "exchange" : "rename", std::string(from) + " -> " + to);
  }
  void on_change(Change what, const char* path) override {
    const fs::path made(path);
    if (what == Change::make_dir && made.parent_path().filename() == "recovery-backups" &&
        made.filename().native().ends_with(".tmp"))
      counting_ = true;
    count(what == Change::make_dir ? "mkdir" : what == Change::remove_dir ? "rmdir" : "unlink", path);
  }

 private:
  void count(const char* call, const std::string& what) {
    if (!counting_) return;
    const int n = ++seen_;
    const std::string line = "call " + std::to_string(n) + " : " + call + " " + what + "\n";
    if (!after_.empty() && !stopped_) {
      // Every call is written; the one after the call named stops it.
      (void)!::write(::fileno(stderr), line.data(), line.size());
      if (met_.exchange(false)) {
        stopped_ = true;
        ::raise(SIGSTOP);
      } else if (line.size() > after_.size() + 1 &&
                 line.compare(line.size() - 1 - after_.size(), after_.size(), after_) == 0) {
        met_ = true;
      }
      return;
    }
    if (at_ != 0 && n != at_ && !(signal_ == SIGSTOP && n < at_)) return;
    (void)!::write(::fileno(stderr), line.data(), line.size());
    if (at_ != 0 && n == at_) ::raise(signal_);
  }

  const int at_;
  const int signal_;
  const std::string after_;
  std::atomic<bool> met_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> counting_;
  std::atomic<int> seen_{0};
};

// Stops the tool before the engine's N-th check of a file's presence.
class EngineExistsStop final : public rocksdb::FileSystemWrapper {
 public:
  explicit EngineExistsStop(int at) : FileSystemWrapper(rocksdb::FileSystem::Default()), at_(at) {}
  static const char* kClassName() { return "EngineExistsStop"; }
  const char* Name() const override { return kClassName(); }
  rocksdb::IOStatus FileExists(const std::string& file, const rocksdb::IOOptions& options,
                               rocksdb::IODebugContext* debug) override {
    const int n = ++seen_;
    if (at_ == 0 || n <= at_) {
      const std::string line = "engine call " + std::to_string(n) + " : exists " + file + "\n";
      (void)!::write(::fileno(stderr), line.data(), line.size());
      if (n == at_) ::raise(SIGSTOP);
    }
    return target()->FileExists(file, options, debug);
  }

 private:
  const int at_;
  std::atomic<int> seen_{0};
};

}  // namespace

// Every open the tool makes by its path: the one of the file named in
// "stop-open:" stops it, before or after, once.
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const bool stop = !g_stop_open.empty() && path != nullptr && fs::path(path).filename() == g_stop_open;
  if (stop) {
    g_stop_open.clear();
    const std::string line = "open " + std::string(path) + "\n";
    (void)!::write(::fileno(stderr), line.data(), line.size());
    if (!g_stop_after_open) ::raise(SIGSTOP);
  }
  const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  if (stop && g_stop_after_open) {
    const int saved = errno;
    ::raise(SIGSTOP);
    errno = saved;
  }
  return fd;
}

int main(int argc, char** argv) {
  int modes = 0;
  // A mode names its point after a colon, or is the number of one.
  for (; modes + 1 < argc; ++modes) {
    std::string_view at = argv[modes + 1];
    if (at.empty() || (at.find(':') == std::string_view::npos && at.find_first_not_of("0123456789") != at.npos))
      break;
    if (at.starts_with("stop-at:")) {
      g_stop_at = std::string(at.substr(8));
      qlr::platform::interrupt_seam::set_hook(stop_at_named);
    } else if (at.starts_with("term-at:")) {
      g_term_at = std::string(at.substr(8));
      qlr::platform::interrupt_seam::set_hook(stop_at_named);
    } else if (at.starts_with("fail-flush:")) {
      at.remove_prefix(11);
      static RecordFolderFlushFault fault(std::atoi(std::string(at).c_str()));
      qlr::platform::sync_seam::set_observer(&fault);
    } else if (at.starts_with("call:") || at.starts_with("install-call:") || at.starts_with("stop-call:") ||
               at.starts_with("install-stop-call:")) {
      const bool from_install = at.starts_with("install-");
      if (from_install) at.remove_prefix(8);
      const bool stop = at.starts_with("stop-");
      if (stop) at.remove_prefix(5);
      at.remove_prefix(5);
      static CallKill kill(std::atoi(std::string(at).c_str()), from_install, stop ? SIGSTOP : SIGKILL);
      qlr::platform::sync_seam::set_observer(&kill);
    } else if (at.starts_with("engine-stop-exists:")) {
      static auto checks = std::make_shared<EngineExistsStop>(std::atoi(std::string(at.substr(19)).c_str()));
      static std::unique_ptr<rocksdb::Env> env = rocksdb::NewCompositeEnv(checks);
      qlr::engine::kvs::set_test_env(env.get());
    } else if (at.starts_with("stop-after:")) {
      static CallKill kill(0, false, SIGSTOP, std::string(at.substr(11)));
      qlr::platform::sync_seam::set_observer(&kill);
    } else if (at.starts_with("stop-open:") || at.starts_with("stop-opened:")) {
      g_stop_after_open = at.starts_with("stop-opened:");
      g_stop_open = std::string(at.substr(at.find(':') + 1));
    } else if (at.starts_with("fail-move:")) {
      static MoveFault fault{std::string(at.substr(10))};
      qlr::platform::sync_seam::set_observer(&fault);
    } else if (at.starts_with("fail-rename-to:")) {
      static RenameToFault fault{std::string(at.substr(15))};
      qlr::platform::sync_seam::set_observer(&fault);
    } else {
      if (at.starts_with("stop:")) {
        g_signal = SIGSTOP;
        at.remove_prefix(5);
      } else if (at.starts_with("kill:")) {
        at.remove_prefix(5);
      }
      if (!at.empty() && at.find_first_not_of("0123456789") != std::string_view::npos)
        g_kill_name = std::string(at);
      else
        g_kill_at = std::atoi(std::string(at).c_str());
      qlr::app::install_seam::set_hook(kill_at_point);
    }
  }
  if (modes == 0) return 2;
  argv[modes] = argv[0];
  return qlr::app::run_tool(argc - modes, argv + modes);
}
