/*
 * Checks the command dispatcher at two levels. The in-process tests hand run_command an argument
 * list, recording stubs instead of real commands and a stdio stream, then compare which stub ran,
 * what was printed and which error came back. The process test runs the built tool through the
 * shell and checks its exit code and both output streams. Expected texts are matched exactly, so a
 * change to a French message or to the JSON layout shows up here.
 */
#include "app/run_command.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/options.h"
#include "qlr_test_paths.h"

namespace qlr::app {
namespace {

// Captures what run_command prints.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  // Reading starts at the beginning and ends at the end of the file, so a second call returns the
  // whole text again.
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), file_)) out.append(buf.data(), n);
    return out;
  }

 private:
  std::FILE* file_;
};

// The lambdas hold this, so a Recorder must stay in place while its Commands are in use. An empty
// called after a run shows that no command was reached.
struct Recorder {
  std::string called;
  bool verified = true;
  Commands commands() {
    Commands c;
    c.export_command = [this](const ExportArgs& a, const PrintReceipt& print) -> Result<void> {
      // An absent store is written as "-", so "export p - o" means profile p, no legacy store,
      // output o.
      called = "export " + a.profile + " " + a.legacy_store.value_or("-") + " " + a.output;
      json::Value r = json::Value::object();
      r.insert("format", "x");
      return print(r);
    };
    c.apply_command = [this](const BundleArgs& a, const PrintReceipt&) -> Result<void> {
      called = "apply " + a.profile + " " + a.bundle + " " + a.expected_sha256.value_or("-");
      // A fixed failure lets the table check that a command's own error comes back unchanged, with
      // nothing printed.
      return fail(ErrorText("import refusé"));
    };
    c.verify_command = [this](const BundleArgs& a) -> Result<json::Value> {
      called = "verify " + a.profile + " " + a.bundle;
      json::Value r = json::Value::object();
      r.insert("verified", verified);
      // The list stays empty even when verified is false, so a failed verification can only be
      // recognised from the flag.
      r.insert("missing", json::Value::array());
      return r;
    };
    return c;
  }
};

TEST(RunCommand, DispatchAndReceipts) {
  struct Case {
    std::vector<std::string> args;
    std::string called;
    std::string out;
    std::string error;  // "" for success
  };
  const std::string usage = usage_text();
  // Options are accepted in either order. In "export --profile --output o", the word after
  // --profile is itself an option, so the expected result is a missing value, not a profile named
  // "--output".
  const Case cases[] = {
      {{"help", "--whatever"}, "", usage + "\n", ""},
      {{"-h"}, "", usage + "\n", ""},
      {{"--help"}, "", usage + "\n", ""},
      {{}, "", "", usage},
      {{"EXPORT"}, "", "", "commande inconnue : EXPORT\n" + usage},
      {{"export", "--output", "o", "--profile", "p"}, "export p - o", "{\n  \"format\": \"x\"\n}\n", ""},
      {{"export", "--profile", "p", "--legacy-store", "l", "--output", "o"}, "export p l o",
       "{\n  \"format\": \"x\"\n}\n", ""},
      {{"export", "--profile", "--output", "o"}, "", "", "valeur absente après --profile"},
      {{"apply", "--bundle", "b", "--profile", "p"}, "apply p b -", "", "import refusé"},
      {{"apply", "--profile", "p"}, "", "", "option requise absente : --bundle"},
      {{"verify", "--profile", "p", "--bundle", "b"}, "verify p b",
       "{\n  \"verified\": true,\n  \"missing\": []\n}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Recorder rec;
    Capture out;
    auto r = run_command(c.args, rec.commands(), out.file());
    EXPECT_EQ(rec.called, c.called);
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
}

TEST(RunCommand, VerifyPrintsReceiptBeforeReportingMissingItems) {
  Recorder rec;
  rec.verified = false;
  Capture out;
  auto r = run_command({"verify", "--profile", "p", "--bundle", "b"}, rec.commands(), out.file());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "le profil restauré ne contient pas tous les objets attendus");
  EXPECT_EQ(out.text(), "{\n  \"verified\": false,\n  \"missing\": []\n}\n");
}

// Output that cannot be written is a failure, not a silent success.
TEST(RunCommand, UnwritableOutputFails) {
  const std::vector<std::string> cases[] = {{"help"}, {"export", "--profile", "p", "--output", "o"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // Opening this device succeeds but writing to it fails with "no space". Short text can wait in
    // the stdio buffer, so the error is seen only if the stream is flushed before run_command
    // returns.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    Recorder rec;
    auto r = run_command(args, rec.commands(), full);
    std::fclose(full);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "écriture sur la sortie standard : No space left on device");
  }
}

struct ProcessOutcome {
  int exit_code;
  std::string out;
  std::string err;
};

// The shell splits args, so quoting inside it counts. Each call overwrites the same two files, so
// calls must follow one another.
ProcessOutcome run_tool(const std::string& args) {
  std::string dir = std::getenv("QLR_TEST_TMP") ? std::getenv("QLR_TEST_TMP") : "/tmp";
  std::string out_path = dir + "/tool.out", err_path = dir + "/tool.err";
  std::string cmd = std::string(QLR_TOOL_PATH) + " " + args + " >" + out_path + " 2>" + err_path + " </dev/null";
  int status = std::system(cmd.c_str());
  auto slurp = [](const std::string& p) {
    std::string s;
    if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
      std::array<char, 4096> buf;
      while (std::size_t n = std::fread(buf.data(), 1, buf.size(), f)) s.append(buf.data(), n);
      std::fclose(f);
    }
    return s;
  };
  // system returns a wait status, from which the macro takes the exit code.
  return {WEXITSTATUS(status), slurp(out_path), slurp(err_path)};
}

TEST(ToolProcess, ExitCodesAndStreams) {
  auto help = run_tool("help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, usage_text() + "\n");
  EXPECT_EQ(help.err, "");

  // Empty args leave only spaces after the path, so the tool receives no argument at all rather
  // than an empty one.
  auto none = run_tool("");
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "ÉCHEC — " + usage_text() + "\n");

  auto bad = run_tool("apply --profile p");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "ÉCHEC — option requise absente : --bundle\n");

  // A text that ends with a line break still makes one line.
  auto ending = run_tool("apply --profile p --bundle b \"--autre\n\" v");
  // The quotes keep the line break inside the option name, so the message already ends with one;
  // the expected text has one break, not two.
  EXPECT_EQ(ending.exit_code, 1);
  EXPECT_EQ(ending.err, "ÉCHEC — option inconnue : --autre\n");
}

}  // namespace
}  // namespace qlr::app
