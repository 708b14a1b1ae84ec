// vql-run as a program: a file that does not parse is a failed run, whose
// export would pass off an empty database as the file's result.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e_fixture.h"

namespace qlr::test {
namespace {

TEST(VqlRun, AFileThatDoesNotParseFailsAndWritesNoExport) {
  struct Case {
    const char* text;
    int status;
    const char* out_starts;  // how the standard output begins
    bool exported;
  };
  const Case cases[] = {
      {"CREATE t:1;\nRETURN 1;\n", 0, "OK [{ id: t:1 }]", true},
      {"CREATE t:1;\nRETURN );\n", 1, "ERR Parse error: Unexpected token `)`, expected an expression", false},
      // Every stretch of a file runs; one that does not parse fails the run.
      {"CREATE t:1;\n-- vql-run: as owner\nRETURN );\n", 1, "OK [{ id: t:1 }]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const fs::path file = dir.path() / "case.vql";
    const fs::path out = dir.path() / "case.export.vql";
    std::ofstream(file) << c.text;
    Ran ran = run_program({QLR_VQL_RUN_PATH, "--export", out.string(), file.string()}, dir.path());
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_TRUE(ran.out.starts_with(c.out_starts)) << ran.out;
    EXPECT_EQ(fs::exists(out), c.exported);
    // Without an export the code is the same.
    EXPECT_EQ(run_program({QLR_VQL_RUN_PATH, file.string()}, dir.path()).status, c.status);
  }
}

// Every endpoint opens at a path whose parent folders are missing, making
// them, and a second run on it finds what the first one wrote.
TEST(VqlRun, EveryEndpointOpensWhereItsParentFoldersAreMissing) {
  for (const char* scheme : {"rocksdb://", "veldrinkv://", "veldrinkv+versioned://"}) {
    SCOPED_TRACE(scheme);
    TempDir dir;
    const fs::path db = dir.path() / "nouveau" / "x" / "y" / "db";
    const std::string endpoint = scheme + db.string();
    const fs::path write = dir.path() / "write.vql";
    const fs::path read = dir.path() / "read.vql";
    std::ofstream(write) << "CREATE t:1;\n";
    std::ofstream(read) << "SELECT * FROM t;\n";
    Ran wrote = run_program({QLR_VQL_RUN_PATH, "--endpoint", endpoint, write.string()}, dir.path());
    EXPECT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_EQ(wrote.out, "OK [{ id: t:1 }]\n") << wrote.err;
    EXPECT_TRUE(fs::is_directory(db));
    Ran got = run_program({QLR_VQL_RUN_PATH, "--endpoint", endpoint, read.string()}, dir.path());
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "OK [{ id: t:1 }]\n") << got.err;
  }
}

}  // namespace
}  // namespace qlr::test
