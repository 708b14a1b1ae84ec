// qlr-legacy-demo-store as a program: anything but one folder name is asked
// for the usage, and makes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace qlr::test {
namespace {

TEST(LegacyDemoStore, AnOptionOrAMissingNameGetsTheUsageAndMakesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--help"}, {"-h"}, {"-"}, {"--store=magasin"}, {"magasin", "autre"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir dir;
    const fs::path cwd = dir.path() / "ici";
    fs::create_directories(cwd);
    std::vector<std::string> argv{QLR_DEMO_STORE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran ran = run_program(argv, dir.path(), cwd);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "qlr-legacy-demo-store : usage : qlr-legacy-demo-store <nouveau dossier>\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(fs::is_empty(cwd)) << "the tool made something";
  }
}

}  // namespace
}  // namespace qlr::test
