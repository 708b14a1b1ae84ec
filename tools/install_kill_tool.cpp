// The tool itself, killed by SIGKILL at the N-th point of an installation
// or of its settling, for the process-level crash tests:
//   qlr-install-kill-tool N apply --profile ... --bundle ...
// The point reached is written on the standard error stream first. A run
// with fewer points than N ends as the tool would.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/backup_install.h"
#include "app/tool_main.h"

namespace {

int g_kill_at = 0;
int g_points_seen = 0;

void kill_at_point(std::string_view point) {
  if (++g_points_seen != g_kill_at) return;
  const std::string line = "point " + std::to_string(g_points_seen) + " : " + std::string(point) + "\n";
  (void)!::write(2, line.data(), line.size());
  ::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_kill_at = std::atoi(argv[1]);
  qlr::app::install_seam::set_hook(kill_at_point);
  argv[1] = argv[0];
  return qlr::app::run_tool(argc - 1, argv + 1);
}
