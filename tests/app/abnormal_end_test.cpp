// What the last-resort handler says of a medium gone, whichever thread
// ends the process and wherever the run's own thread then is.
#include "app/abnormal_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"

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

}  // namespace
}  // namespace qlr::app
