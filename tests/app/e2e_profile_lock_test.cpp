// Two runs of the real tool on one profile: the second is refused before it
// touches anything, whichever command it is and whenever it starts, and a
// run killed while it holds the profile leaves no lock behind.
#include <signal.h>

#include "app/json_file.h"
#include "app/legacy_bundle.h"
#include "e2e_fixture.h"
#include "platform/os_error.h"
#include "platform/time.h"
#include "support/legacy_builders.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::copy_tree;
using test::entries_of;
using test::tree_digest;

std::string refusal(const fs::path& profile) {
  return "ÉCHEC — le profil est utilisé (" + profile.string() + ") : fermez Quorin avant la récupération (" +
         platform::system_error_text(EWOULDBLOCK) + ")\n";
}

struct LockBench : test::ExportedProfile {
  std::vector<std::string> argv(const char* command, const fs::path& p) const {
    return {QLR_TOOL_PATH, command, "--profile", p.string(), "--bundle", bundle.string()};
  }
  // An apply stopped inside its installation: the store swapped, the
  // archive not yet, the install record in place.
  pid_t stopped_apply(const fs::path& p, const fs::path& scratch) const {
    pid_t pid = test::start_program(
        {QLR_INSTALL_KILL_TOOL_PATH, "stop:5", "apply", "--profile", p.string(), "--bundle", bundle.string()},
        scratch);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
      ADD_FAILURE() << "the apply did not stop in its installation: " << test::slurp(scratch / "stderr");
      return -1;
    }
    return pid;
  }
};

// A verify, an apply and an export started while an apply is inside its
// installation are each refused, and leave every entry of the profile as it
// was: no staging folder, no sweep, no settling of the running install. The
// apply then ends as it would have alone. An apply killed there leaves no
// lock: the next verify settles its installation.
TEST(EndToEnd, RunsInsideAnotherRunsInstallAreRefusedAndTouchNothing) {
  LockBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path running = scratch / "running";
  fs::create_directories(running);

  const fs::path p = bench.fresh_profile();
  const pid_t apply = bench.stopped_apply(p, running);
  ASSERT_GT(apply, 0);
  ASSERT_TRUE(test::has_install_record(p));
  const std::set<std::string> before = entries_of(p);
  const fs::path output = scratch / "o-pendant";
  const std::vector<std::vector<std::string>> others = {
      bench.argv("verify", p),
      bench.argv("apply", p),
      {QLR_TOOL_PATH, "export", "--profile", p.string(), "--legacy-store", bench.base.legacy.string(), "--output",
       output.string()},
  };
  for (const std::vector<std::string>& argv : others) {
    SCOPED_TRACE(argv[1]);
    test::Ran ran = test::run_program(argv, scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, refusal(p));
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(entries_of(p), before);
  }
  EXPECT_FALSE(fs::exists(output));

  ::kill(apply, SIGCONT);
  test::Ran ended = test::wait_program(apply, running);
  ASSERT_EQ(ended.status, 0) << ended.err;
  EXPECT_NE(ended.out.find("\"backup\""), std::string::npos) << ended.out;
  EXPECT_FALSE(test::has_install_record(p));
  test::Ran verified = test::run_program(bench.argv("verify", p), scratch);
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.err, "");

  const fs::path q = bench.fresh_profile();
  const pid_t killed = bench.stopped_apply(q, running);
  ASSERT_GT(killed, 0);
  ::kill(killed, SIGKILL);
  EXPECT_EQ(test::wait_program(killed, running).status, -SIGKILL);
  test::Ran settled = test::run_program(bench.argv("verify", q), scratch);
  EXPECT_EQ(settled.status, 0) << settled.err;
  EXPECT_EQ(settled.err.rfind("installation interrompue terminée : ", 0), 0u) << settled.err;
}

// `recovery.lock` deleted while an apply is inside its installation (a
// user "cleaning a stale lock"): the apply stops at its next step, saying
// why, and leaves its record; a second run that took a new lock meanwhile
// settles it, and the runs after that find nothing left to settle.
TEST(EndToEnd, ALockDeletedDuringAnInstallStopsItAndTheInstallIsSettled) {
  LockBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path running = scratch / "running";
  fs::create_directories(running);
  for (bool second_run : {true, false}) {
    SCOPED_TRACE(second_run ? "a verify settles meanwhile" : "no other run meanwhile");
    const fs::path p = bench.fresh_profile();
    const pid_t apply = bench.stopped_apply(p, running);
    ASSERT_GT(apply, 0);
    fs::remove(p / "recovery.lock");
    if (second_run) {
      test::Ran settled = test::run_program(bench.argv("verify", p), scratch);
      EXPECT_EQ(settled.status, 0) << settled.err;
      EXPECT_TRUE(settled.err.starts_with("installation interrompue terminée : ")) << settled.err;
    }
    ::kill(apply, SIGCONT);
    test::Ran stopped = test::wait_program(apply, running);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    EXPECT_TRUE(stopped.err.ends_with("ÉCHEC — installation arrêtée : le verrou " + (p / "recovery.lock").string() +
                                      " a été supprimé ou remplacé pendant la récupération ; le prochain apply ou "
                                      "verify terminera ou annulera l'installation\n"))
        << stopped.err;

    test::Ran verified = test::run_program(bench.argv("verify", p), scratch);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err.starts_with("installation interrompue terminée : "), !second_run) << verified.err;
    EXPECT_FALSE(test::has_install_record(p));
    test::Ran again = test::run_program(bench.argv("apply", p), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(test::run_program(bench.argv("verify", p), scratch).status, 0);
  }
}

// Two applies of different bundles started together on one profile: each
// either succeeds, and its memory is then in the live profile, or is
// refused with the profile-in-use text. None is lost behind a receipt.
TEST(EndToEnd, TwoAppliesStartedTogetherLoseNeitherBundle) {
  test::E2eProfile base;
  base.make_v3_profile();
  std::vector<fs::path> bundles;
  for (const char* name : {"a", "b"}) {
    LegacyBundle bundle;
    bundle.format = std::string(kBundleFormat);
    bundle.exported_at = *platform::parse_rfc3339("2026-01-01T00:00:00Z");
    bundle.source = "essai";
    bundle.workspaces.push_back({std::string("w-") + name, "Espace", {}, {}, {}, {}});
    for (int i = 0; i < 20; ++i) bundle.atoms.push_back(test::atom(std::string(name) + "-" + std::to_string(i)));
    bundles.push_back(base.dir / (std::string("bundle-") + name + ".json"));
    ASSERT_TRUE(write_json_pretty(bundles.back(), to_json(bundle)));
  }

  int refused = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path p = base.dir / ("p" + std::to_string(round));
    copy_tree(base.profile / "cognition", p / "cognition");
    copy_tree(base.profile / "archive", p / "archive");
    std::vector<pid_t> pids;
    std::vector<fs::path> scratch;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
      scratch.push_back(base.dir / ("run-" + std::to_string(round) + "-" + std::to_string(i)));
      fs::create_directories(scratch.back());
    }
    for (std::size_t i = 0; i < bundles.size(); ++i)
      pids.push_back(test::start_program(
          {QLR_TOOL_PATH, "apply", "--profile", p.string(), "--bundle", bundles[i].string()}, scratch[i]));
    for (std::size_t i = 0; i < bundles.size(); ++i) {
      test::Ran ran = test::wait_program(pids[i], scratch[i]);
      test::Ran verified = test::run_program(
          {QLR_TOOL_PATH, "verify", "--profile", p.string(), "--bundle", bundles[i].string()}, scratch[i]);
      if (ran.status == 0) {
        EXPECT_EQ(verified.status, 0) << "bundle " << i << " applied, then not found: " << verified.out;
      } else {
        ++refused;
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, refusal(p)) << "bundle " << i;
        EXPECT_EQ(verified.status, 1) << "bundle " << i << " refused, yet found";
      }
    }
    EXPECT_TRUE(fs::is_empty(p / "recovery-staging"));
  }
  std::printf("two applies together: %d of 8 refused\n", refused);
}

}  // namespace
}  // namespace qlr::app
