// `apply` killed at twenty points of its run: whenever the process dies, the
// live profile is either untouched or the complete restored copy with the
// previous profile in the backup, and a new apply succeeds.
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/recovery_commands.h"
#include "e2e_fixture.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::tree_digest;

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

TEST(EndToEnd, ApplyKilledAtTwentyPoints) {
  test::E2eProfile base;
  base.build_legacy_store();
  base.make_v3_profile();
  auto exported = export_command(base.export_args(), engine_connector());
  ASSERT_TRUE(exported) << exported.error();
  const fs::path bundle = base.bundle();
  const std::string live_store = tree_digest(base.profile / "cognition");
  const std::string live_archive = tree_digest(base.profile / "archive");

  // A fresh copy of the V3 profile for each run.
  int runs = 0;
  auto fresh_profile = [&] {
    const fs::path p = base.dir / ("p" + std::to_string(runs++));
    copy_tree(base.profile / "cognition", p / "cognition");
    copy_tree(base.profile / "archive", p / "archive");
    return p;
  };
  auto apply_argv = [&](const fs::path& p) {
    return std::vector<std::string>{QLR_TOOL_PATH, "apply", "--profile", p.string(), "--bundle", bundle.string()};
  };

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
  // microseconds and have no point of their own.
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

    std::vector<fs::path> backups;
    if (fs::exists(p / "recovery-backups"))
      for (const auto& e : fs::directory_iterator(p / "recovery-backups")) backups.push_back(e.path());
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
    auto verified = verify_command({p.string(), bundle.string(), std::nullopt}, store_factory());
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->verified);
  }
  std::printf("apply killed: %d times before the install, %d after (whole run %lld ms)\n", untouched, installed,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(full).count()));
}

}  // namespace
}  // namespace qlr::app
