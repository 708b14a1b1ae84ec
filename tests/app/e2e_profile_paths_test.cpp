// The real tool on profiles as users leave them: a relative profile path
// given from inside the profile's own folders.
#include "e2e_fixture.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::tree_digest;

const std::string kTool = QLR_TOOL_PATH;

std::vector<std::string> bundle_argv(const char* command, const fs::path& p, const fs::path& bundle) {
  return {kTool, command, "--profile", p.string(), "--bundle", bundle.string()};
}

// `cd P/cognition && apply --profile .. --bundle ../../B.json`: the swap
// moves the very folder `..` starts from, and the whole installation must
// still happen in P. The same from inside `archive`.
TEST(EndToEnd, ARelativeProfileGivenFromInsideItsOwnFolders) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  fs::copy_file(bench.bundle, scratch / "B.json");
  for (const char* inside : {"cognition", "archive"}) {
    SCOPED_TRACE(inside);
    const fs::path p = bench.fresh_profile();
    ASSERT_EQ(p.parent_path(), scratch);
    test::Ran applied =
        test::run_program({kTool, "apply", "--profile", "..", "--bundle", "../../B.json"}, scratch, p / inside);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    // The receipt keeps the bundle as it was given.
    EXPECT_NE(applied.out.find("\"bundle\": \"../../B.json\","), std::string::npos) << applied.out;
    EXPECT_FALSE(test::has_install_record(p));
    EXPECT_TRUE(fs::is_empty(p / "recovery-staging"));
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(tree_digest(backups[0] / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backups[0] / "archive"), bench.live_archive);
    test::Ran verified = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  }
}

}  // namespace
}  // namespace qlr::app
