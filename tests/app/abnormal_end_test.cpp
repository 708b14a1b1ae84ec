// What the last-resort handler says of a medium gone, whichever thread
// ends the process and wherever the run's own thread then is.
#include "app/abnormal_end.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"
#include "support/temp_dir.h"

// The C library's name for a failed assertion, which the tool stands in
// for; not declared where assertions are compiled out.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept;

namespace qlr::app {
namespace {

namespace fs = std::filesystem;

// The handler's answer, in a child process: it holds its lock to the end.
void say_what_the_handler_finds() {
  const char* line = medium_gone_line();
  std::fprintf(stderr, "[%s]", line != nullptr ? line : "none");
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(AbnormalEnd, AMediumGoneIsSaidEvenOnceItsRunHasUnwound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  const fs::path profile = dir.path() / "profil";
  fs::create_directories(profile);
  // A file system whose device is no longer the one the run began on.
  const std::uint64_t here = platform::device_of(profile);
  const std::uint64_t gone = here + 1;
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* said;
  };
  const Case cases[] = {
      {"registered, its medium gone",
       [&] {
         SaidIfMediumGone medium(profile, gone, "retiré");
         say_what_the_handler_finds();
       },
       "\\[retiré\\]"},
      // The run's thread returned from the call the medium failed and
      // unwound before the abort of another thread reached the handler.
      {"its owner unwound first",
       [&] {
         auto medium = std::make_unique<SaidIfMediumGone>(profile, gone, "le support a été retiré");
         medium->say("retiré, la copie reste");
         medium.reset();
         say_what_the_handler_finds();
       },
       "\\[retiré, la copie reste\\]"},
      {"registered, its medium answering",
       [&] {
         SaidIfMediumGone medium(profile, here, "retiré");
         say_what_the_handler_finds();
       },
       "\\[none\\]"},
      // What an earlier run left is no longer this run's to say.
      {"an earlier run's, once the next registers",
       [&] {
         std::make_unique<SaidIfMediumGone>(profile, gone, "retiré").reset();
         SaidIfMediumGone next(profile, here, "l'autre");
         say_what_the_handler_finds();
       },
       "\\[none\\]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(0), c.said);
  }
}

// A library's failed assertion, in a child process whose error stream is
// read: what it printed and the signal that ended it.
std::pair<std::string, int> assertion_failed_in_child(const std::function<void()>& before) {
  int out[2];
  if (::pipe(out) != 0) return {"no pipe", 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDERR_FILENO);
    before();
    __assert_fail("ret == 0", "lib/files.cc", 572, "int lib::exists()");
  }
  ::close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {said, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

// A failed assertion says nothing of its own once a medium of the run went
// away, and aborts, for the abort's handler to say the medium's line; any
// other is printed as the C library prints it, and aborts.
TEST(AbnormalEnd, AnAssertionOnAMediumGoneSaysNothingOfItsOwn) {
  test::TempDir dir;
  const fs::path profile = dir.path() / "profil";
  fs::create_directories(profile);
  const std::uint64_t here = platform::device_of(profile);
  const std::uint64_t gone = here + 1;
  const std::string printed = std::string(program_invocation_short_name) +
                              ": lib/files.cc:572: int lib::exists(): Assertion `ret == 0' failed.\n";
  struct Case {
    const char* name;
    std::function<void()> before;
    std::string said;
  };
  const Case cases[] = {
      {"no medium", [] {}, printed},
      {"its medium answering", [&] { new SaidIfMediumGone(profile, here, "retiré"); }, printed},
      {"its medium gone", [&] { new SaidIfMediumGone(profile, gone, "retiré"); }, ""},
      {"its medium gone, its owner unwound",
       [&] { std::make_unique<SaidIfMediumGone>(profile, gone, "retiré").reset(); }, ""},
      {"an earlier run's medium gone, the next one's answering",
       [&] {
         std::make_unique<SaidIfMediumGone>(profile, gone, "retiré").reset();
         new SaidIfMediumGone(profile, here, "l'autre");
       },
       printed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [said, signal] = assertion_failed_in_child(c.before);
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(signal, SIGABRT);
  }
}

}  // namespace
}  // namespace qlr::app
