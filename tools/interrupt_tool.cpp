// The tool itself, sent a stop signal by its own process at the N-th point
// where its run asks whether to stop or of its installation, for the
// interrupt tests:
//   qlr-interrupt-tool TERM N apply --profile ... --bundle ...
// The signal (INT, TERM, HUP or QUIT) goes to the whole process, as one
// from a terminal or from `kill` does, and the point then waits until the
// tool has recorded it, so that the run meets it at a known place. The
// point is named on the standard error stream first ("point N : copy",
// "point N : installing: intent written"). A run with fewer points ends as
// the tool would. With ABRT the point aborts instead, as the C library does
// where it cannot go on: its own message straight on descriptor 2, then
// abort(). With KILL the process dies there, as in a crash; with STOP it
// stops there (SIGSTOP), for a test to run something else meanwhile, and
// goes on as the tool would once continued. With FREED it writes into
// memory it has freed, for a sanitizer build to report.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "app/install/backup_install.h"
#include "app/tool_main.h"
#include "platform/interrupts.h"

namespace {

constexpr int kWriteAfterFree = -1;

int g_at = 0;
int g_signal = 0;
int g_points_seen = 0;

void signal_at(std::string_view point, std::string_view prefix) {
  if (++g_points_seen != g_at) return;
  const std::string line = "point " + std::to_string(g_points_seen) + " : " + std::string(prefix) +
                           std::string(point) + "\n";
  (void)!::write(::fileno(stderr), line.data(), line.size());
  if (g_signal == kWriteAfterFree) {
    char* volatile freed = new char[8];
    delete[] freed;
    freed[0] = 1;
    return;
  }
  if (g_signal == SIGABRT) {
    constexpr std::string_view kFatal = "Fatal glibc error: failed to register TLS destructor: out of memory\n";
    (void)!::write(STDERR_FILENO, kFatal.data(), kFatal.size());
    std::abort();
  }
  ::kill(::getpid(), g_signal);
  if (g_signal == SIGSTOP) return;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (qlr::platform::stop_signal() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void at_check(std::string_view point) { signal_at(point, ""); }
void at_install(std::string_view point) { signal_at(point, "installing: "); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view name = argv[1];
  g_signal = name == "INT"     ? SIGINT
             : name == "TERM"  ? SIGTERM
             : name == "HUP"   ? SIGHUP
             : name == "QUIT"  ? SIGQUIT
             : name == "ABRT"  ? SIGABRT
             : name == "BUS"   ? SIGBUS
             : name == "KILL"  ? SIGKILL
             : name == "STOP"  ? SIGSTOP
             : name == "FREED" ? kWriteAfterFree
                               : 0;
  if (g_signal == 0) return 2;
  g_at = std::atoi(argv[2]);
  qlr::platform::interrupt_seam::set_hook(at_check);
  qlr::app::install_seam::set_hook(at_install);
  argv[2] = argv[0];
  return qlr::app::run_tool(argc - 2, argv + 2);
}
