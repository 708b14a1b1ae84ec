// A body run in a child process that the installation's test seam kills
// at one of its points, as a crash there would: by number (the n-th point
// the body reaches) or by name.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/install/backup_install.h"

namespace qlr::test {

namespace install_kills_detail {
// Set in the child before its body runs; the hook reads them.
inline int kill_at = 0;
inline int points_seen = 0;
inline std::string kill_name;

inline bool run_killed(const std::function<void()>& arm, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    arm();
    body();
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "fork";
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
}  // namespace install_kills_detail

// True when the child was killed at its `point`-th seam point, false when
// it ended first.
inline bool killed_at(int point, const std::function<void()>& body) {
  using namespace install_kills_detail;
  return run_killed(
      [point] {
        kill_at = point;
        points_seen = 0;
        app::install_seam::set_hook([](std::string_view) {
          if (++points_seen == kill_at) ::raise(SIGKILL);
        });
      },
      body);
}

// True when the child was killed at the seam point named `point`.
inline bool killed_at_named(const std::string& point, const std::function<void()>& body) {
  using namespace install_kills_detail;
  return run_killed(
      [&point] {
        kill_name = point;
        app::install_seam::set_hook([](std::string_view at) {
          if (at == kill_name) ::raise(SIGKILL);
        });
      },
      body);
}

}  // namespace qlr::test
