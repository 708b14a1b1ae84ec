// The tool itself, killed by SIGKILL at the N-th point of an installation
// or of its settling, for the process-level crash tests:
//   qlr-install-kill-tool N apply --profile ... --bundle ...
// With "stop:N" it stops itself there instead (SIGSTOP), for a test to run
// something else inside that window and then resume or kill it. The point
// reached is written on the standard error stream first. A run with fewer
// points than N ends as the tool would.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/backup_install.h"
#include "app/tool_main.h"

namespace {

int g_kill_at = 0;
int g_signal = SIGKILL;
int g_points_seen = 0;

void kill_at_point(std::string_view point) {
  if (++g_points_seen != g_kill_at) return;
  const std::string line = "point " + std::to_string(g_points_seen) + " : " + std::string(point) + "\n";
  (void)!::write(2, line.data(), line.size());
  ::raise(g_signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string_view at = argv[1];
  if (at.starts_with("stop:")) {
    g_signal = SIGSTOP;
    at.remove_prefix(5);
  }
  g_kill_at = std::atoi(std::string(at).c_str());
  qlr::app::install_seam::set_hook(kill_at_point);
  argv[1] = argv[0];
  return qlr::app::run_tool(argc - 1, argv + 1);
}
