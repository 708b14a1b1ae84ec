// The tool itself, killed by SIGKILL at the N-th point of an installation
// or of its settling, for the process-level crash tests:
//   qlr-install-kill-tool N apply --profile ... --bundle ...
// With "stop:N" it stops itself there instead (SIGSTOP), for a test to run
// something else inside that window and then resume or kill it. The point
// reached is written on the standard error stream first. A run with fewer
// points than N ends as the tool would.
// With "fail-flush:N" it is not stopped: the N flushes of the backup folder
// that follow the install record's rename into it fail (EBADF), as on a
// failing disk. With "stop-at:NAME" it stops itself (SIGSTOP) at the first
// point of its run named NAME where it asks whether to stop ("import": the
// copy is made and open), for a test to act on the live profile meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/backup_install.h"
#include "app/install_intent.h"
#include "app/tool_main.h"
#include "platform/interrupts.h"
#include "platform/sync_seam.h"

namespace {

namespace fs = std::filesystem;

int g_kill_at = 0;
int g_signal = SIGKILL;
int g_points_seen = 0;
std::string g_stop_at;

void stop_at_named(std::string_view point) {
  if (g_stop_at.empty() || point != g_stop_at) return;
  g_stop_at.clear();
  const std::string line = "point : " + std::string(point) + "\n";
  (void)!::write(::fileno(stderr), line.data(), line.size());
  ::raise(SIGSTOP);
}

void kill_at_point(std::string_view point) {
  if (++g_points_seen != g_kill_at) return;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string_view at = argv[1];
  if (at.starts_with("stop-at:")) {
    g_stop_at = std::string(at.substr(8));
    qlr::platform::interrupt_seam::set_hook(stop_at_named);
  } else if (at.starts_with("fail-flush:")) {
    at.remove_prefix(11);
    static RecordFolderFlushFault fault(std::atoi(std::string(at).c_str()));
    qlr::platform::sync_seam::set_observer(&fault);
  } else {
    if (at.starts_with("stop:")) {
      g_signal = SIGSTOP;
      at.remove_prefix(5);
    }
    g_kill_at = std::atoi(std::string(at).c_str());
    qlr::app::install_seam::set_hook(kill_at_point);
  }
  argv[1] = argv[0];
  return qlr::app::run_tool(argc - 1, argv + 1);
}
