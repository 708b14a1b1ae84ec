/*
 * Checks the tracing layer from filter text to written line. A filter decides by target and level
 * whether an event or span is live; live ones are formatted with the thread's open spans and
 * handed to a writer. Most tests swap in a writer that collects lines in memory, with filter and
 * writer being process-wide state that the fixture puts back. How the environment sets up tracing
 * is tested in a child process, since this binary runs itself again and compares the child's
 * stderr or log file.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace qlr::platform::trace {
namespace {

TEST(TraceFilter, Directives) {
  struct Case {
    const char* spec;
    const char* target;
    Level level;
    bool enabled;
  };
  // The longest matching target decides, whatever its place in the list, and a target matches only
  // whole segments. When the same target or the default is given twice, the later one holds: in
  // "a=trace,a=error" warn is off for a.
  const Case cases[] = {
      {"", "quorin.store", Level::error, false},
      {"debug", "quorin.store", Level::debug, true},
      {"debug", "quorin.store", Level::trace, false},
      {"WARN", "x", Level::warn, true},
      {"warn", "x", Level::info, false},
      {"quorin.store=trace,warn", "quorin.store.query", Level::trace, true},
      {"quorin.store=trace,warn", "quorin.store", Level::trace, true},
      {"quorin.store=trace,warn", "quorin.storex", Level::trace, false},  // segment boundary
      {"quorin.store=trace,warn", "quorin.archive", Level::info, false},
      {"quorin.store=trace,warn", "quorin.archive", Level::warn, true},
      {"quorin.store=trace", "quorin.archive", Level::error, false},  // no default: off
      {"quorin=debug,quorin.store.query=error", "quorin.store.query", Level::warn, false},  // longest wins
      {"quorin=debug,quorin.store.query=error", "quorin.store.journal", Level::debug, true},
      {"veldrindb::core=trace", "veldrindb::core::kvs::tx", Level::trace, true},
      {" info , quorin.store = off ", "quorin.store.query", Level::error, false},
      {" info , quorin.store = off ", "quorin.app", Level::info, true},
      {"info,off", "quorin.app", Level::error, false},  // the last default holds
      {"a=trace,a=error", "a", Level::warn, false},
      {",,debug,,", "a", Level::debug, true},
  };
  for (const Case& c : cases) {
    auto f = Filter::parse(c.spec);
    ASSERT_TRUE(f) << c.spec << ": " << f.error().message;
    EXPECT_EQ(f->enabled(c.target, c.level), c.enabled) << c.spec << " / " << c.target;
  }
  // The threshold is the lowest level that any directive lets through, trace being 0 and error 4.
  // It does not depend on the target, so here the trace directive outweighs the warn default.
  EXPECT_EQ(Filter::parse("quorin.store=trace,warn")->threshold(), 0);
  EXPECT_EQ(Filter::parse("error")->threshold(), 4);
  EXPECT_EQ(Filter::parse("")->threshold(), Filter::kOff);

  for (const char* bad : {"loud", "quorin.store=", "=debug", "quorin.store=verbose,info"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
  EXPECT_EQ(Filter::parse("loud").error().message, "invalid directive \"loud\": unknown level \"loud\"");
}

// Collects output lines in memory for one test. The filter and writer belong to the whole process,
// so tests with this fixture must not overlap within it.
class TraceCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer keeps a raw pointer to lines_, which TearDown must detach before the fixture is
    // destroyed.
    set_writer(&TraceCapture::collect, &lines_);
  }
  void TearDown() override {
    // Events are switched off before the writer is swapped back, so none reaches the default
    // output in between.
    set_filter(Filter());
    reset_writer();
  }
  // The result is dereferenced unchecked, so the spec must be a valid one.
  void use(const char* spec) { set_filter(*Filter::parse(spec)); }
  static void collect(void* ctx, std::string_view line) {
    // The view is copied into a string of its own. There is no lock here: the test with several
    // threads relies on the tracing layer calling the writer one line at a time.
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(line);
  }
  // The line without its leading time stamp.
  std::string body(size_t i) const { return lines_.at(i).substr(lines_.at(i).find(' ') + 1); }

  std::vector<std::string> lines_;
};

TEST_F(TraceCapture, EventLineCarriesLevelTargetMessageAndFields) {
  use("debug");
  // The field values cover each kind of formatting. The line break in the message is escaped so
  // that one event stays one line, the integer is the largest uint64_t and would turn negative if
  // printed as signed, and the Secret must come out redacted.
  QLR_EVENT(Level::debug, "quorin.store.query", "requête lente\nsuite", {"table", "node"}, {"rows", 5},
            {"ratio", 1.5}, {"ok", true}, {"big", uint64_t{18446744073709551615ULL}}, {"quote", "a\"b\\c"},
            {"password", Secret{"hunter2"}});
  QLR_EVENT(Level::trace, "quorin.store.query", "dropped");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("20")) << lines_[0];
  EXPECT_TRUE(lines_[0].find("Z DEBUG ") != std::string::npos) << lines_[0];
  EXPECT_EQ(body(0),
            "DEBUG quorin.store.query: requête lente\\nsuite table=\"node\" rows=5 ratio=1.5 ok=true "
            "big=18446744073709551615 quote=\"a\\\"b\\\\c\" password=[REDACTED]");
  EXPECT_EQ(lines_[0].find("hunter2"), std::string::npos);
}

TEST_F(TraceCapture, DisabledEventsDoNotEvaluateTheirFields) {
  use("quorin.store=warn");
  int evaluated = 0;
  auto costly = [&] {
    ++evaluated;
    return 1;
  };
  // Fields are evaluated only once the event is known to be enabled, so callers may put costly
  // calls there but must not rely on their side effects.
  QLR_EVENT(Level::info, "quorin.store", "m", {"v", costly()});  // level below every directive
  EXPECT_EQ(evaluated, 0);
  QLR_EVENT(Level::warn, "quorin.store", "m", {"v", costly()});
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(lines_.size(), 1u);
  // Without a default directive, a target that nothing matches is off even for errors.
  EXPECT_FALSE(enabled(Level::error, "quorin.archive"));
}

TEST_F(TraceCapture, SpansGiveContextAndNest) {
  use("quorin.store=trace,info");
  {
    ScopedSpan outer(Level::debug, "quorin.store", "import", {{"bundle", "b.json"}, {"n", 2}});
    QLR_EVENT(Level::info, "quorin.store", "inside");
    {
      ScopedSpan inner(Level::trace, "quorin.store.query", "get");
      QLR_EVENT(Level::info, "quorin.app", "deep");
      // A filtered span writes no enter or exit line and leaves the context of the enclosing spans
      // as it was.
      ScopedSpan off(Level::trace, "quorin.app", "filtered");  // below info for quorin.app
      EXPECT_TRUE(true);
    }
    QLR_EVENT(Level::info, "quorin.app", "after");
  }
  QLR_EVENT(Level::info, "quorin.app", "outside");
  // Two live spans give an enter and an exit line each, and the four events make eight. Context
  // follows the open spans and not the event's target, so quorin.app lines carry the quorin.store
  // spans.
  ASSERT_EQ(lines_.size(), 8u);
  EXPECT_EQ(body(0), "DEBUG quorin.store: import{bundle=\"b.json\" n=2}: enter");
  EXPECT_EQ(body(1), "INFO quorin.store: import{bundle=\"b.json\" n=2}: inside");
  EXPECT_EQ(body(2), "TRACE quorin.store.query: import{bundle=\"b.json\" n=2}:get: enter");
  EXPECT_EQ(body(3), "INFO quorin.app: import{bundle=\"b.json\" n=2}:get: deep");
  EXPECT_TRUE(body(4).starts_with("TRACE quorin.store.query: import{bundle=\"b.json\" n=2}:get: exit elapsed_us="))
      << body(4);
  EXPECT_EQ(body(5), "INFO quorin.app: import{bundle=\"b.json\" n=2}: after");
  EXPECT_TRUE(body(6).starts_with("DEBUG quorin.store: import{bundle=\"b.json\" n=2}: exit")) << body(6);
  EXPECT_EQ(body(7), "INFO quorin.app: outside");
}

TEST_F(TraceCapture, SpanReenteredAcrossResumptions) {
  use("trace");
  Span span(Level::trace, "quorin.task", "job");
  Span moved = std::move(span);
  // Moving hands the span over; the source is left disabled and the new owner is the one to enter.
  EXPECT_FALSE(span.is_enabled());
  for (int step = 0; step < 2; ++step) {
    // The guard leaves the span at the end of each pass, so the span is current only while a step
    // runs.
    auto entered = moved.enter();
    QLR_EVENT(Level::trace, "quorin.task", "step", {"i", step});
  }
  QLR_EVENT(Level::trace, "quorin.task", "between");
  ASSERT_EQ(lines_.size(), 4u);
  // The two steps are neighbours in the output: leaving and entering again writes no line between
  // them.
  EXPECT_EQ(body(1), "TRACE quorin.task: job: step i=0");
  EXPECT_EQ(body(2), "TRACE quorin.task: job: step i=1");
  EXPECT_EQ(body(3), "TRACE quorin.task: between");
}

TEST_F(TraceCapture, ThreadsKeepTheirOwnSpanContextAndWholeLines) {
  use("info");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      ScopedSpan span(Level::info, "quorin.worker", "w" + std::to_string(t));
      for (int i = 0; i < 200; ++i) QLR_EVENT(Level::info, "quorin.worker", "tick", {"thread", t});
    });
  }
  for (auto& th : threads) th.join();
  // Each of the four threads writes 200 events plus one enter and one exit line. Lost or merged
  // lines would change the count.
  ASSERT_EQ(lines_.size(), 4u * 202u);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string b = body(i);
    if (b.ends_with("enter") || b.find(" exit ") != std::string::npos) continue;
    // The span named on the line must be the emitting thread's own.
    const char t = b.back();
    // Thread numbers run from 0 to 3, so the last character of the line is the whole number and
    // can be compared with the span's name.
    ASSERT_EQ(b, std::string("INFO quorin.worker: w") + t + ": tick thread=" + t);
  }
}

void emit_everything() {
  for (Level l : {Level::trace, Level::debug, Level::info, Level::warn, Level::error}) {
    ScopedSpan span(l, "quorin.store.query", "span");
    QLR_EVENT(l, "quorin.store.query", "store event");
    QLR_EVENT(l, "quorin.app", "app event");
  }
}

// Re-run as a child by the environment tests, this binary emits and leaves
// before any test starts, so its stderr holds only what tracing wrote.
const bool g_child_ran = [] {
  if (getenv("QLR_TRACE_CHILD") == nullptr) return false;
  emit_everything();
  // Ends the child inside this initialiser, before main, without running exit handlers or static
  // destructors. The zero status is what run_child expects.
  _exit(0);
}();

// Runs this binary again with the given environment, returning what the
// child wrote on stderr.
std::string run_child(const std::vector<std::string>& extra_env) {
  const char* tmp_root = getenv("QLR_TEST_TMP");
  std::filesystem::path dir = tmp_root ? tmp_root : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(dir);
  const std::filesystem::path err_path = dir / ("trace-child-stderr-" + std::to_string(getpid()));

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    // The prefix also covers QUORIN_LOG_FILE, so settings from the calling shell cannot change
    // what the child does.
    if (!v.starts_with("QUORIN_LOG")) env.emplace_back(v);
  }
  for (const auto& e : extra_env) env.push_back(e);
  env.emplace_back("QLR_TRACE_CHILD=1");
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not grow or change from here until the
  // spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {exe.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  int status = 0;
  // The child has to be finished before its file is read, or the text could be incomplete.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(err_path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(err_path);
  return ss.str();
}

TEST(TraceEnvironment, SilentUnlessQuorinLogIsSet) {
  EXPECT_EQ(run_child({}), "");
  EXPECT_EQ(run_child({"QUORIN_LOG="}), "");
  EXPECT_EQ(run_child({"QUORIN_LOG=off"}), "");
  const std::string on = run_child({"QUORIN_LOG=error"});
  // The span is itself at error level here, so it passes the filter and appears as context on the
  // event.
  EXPECT_NE(on.find("ERROR quorin.app: span: app event\n"), std::string::npos) << on;
  EXPECT_EQ(on.find("WARN"), std::string::npos) << on;
  const std::string bad = run_child({"QUORIN_LOG=loud"});
  // A bad setting yields this one notice and leaves tracing off; the exact comparison rules out
  // any event line.
  EXPECT_EQ(bad, "QUORIN_LOG ignored: invalid directive \"loud\": unknown level \"loud\"\n");
}

TEST(TraceEnvironment, FileOutputKeepsStderrClean) {
  const char* tmp_root = getenv("QLR_TEST_TMP");
  std::filesystem::path dir = tmp_root ? tmp_root : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(dir);
  const std::filesystem::path log = dir / ("trace-file-" + std::to_string(getpid()) + ".log");
  std::filesystem::remove(log);
  EXPECT_EQ(run_child({"QUORIN_LOG=quorin.store=trace,warn", "QUORIN_LOG_FILE=" + log.string()}), "");
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  std::filesystem::remove(log);
  // Store target at every level (enter, event, exit) plus the app target at warn and error.
  ASSERT_EQ(lines.size(), 5u * 3u + 2u);
  EXPECT_EQ(lines[0], "TRACE quorin.store.query: span: enter");
  EXPECT_EQ(lines[1], "TRACE quorin.store.query: span: store event");
  // Trace, debug and info give three store lines each, indexes 0 to 8. Warn adds enter at 9, the
  // store event at 10 and then the first app event that passes.
  EXPECT_EQ(lines[11], "WARN quorin.app: span: app event");
}

}  // namespace
}  // namespace qlr::platform::trace
