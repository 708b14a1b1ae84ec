// Where a sanitizer build's reports go: each runtime by its own variable.
#include <gtest/gtest.h>

#include "app/tool_main.h"

namespace qlr::app::tool_main_impl {
namespace {

// A flag in the result is true while that runtime still writes to standard error. The two flags
// are compared apart, so a log_path in one variable must not move the other runtime's reports.
TEST(ToolMain, EachSanitizerRuntimeFollowsItsOwnVariable) {
  struct Case {
    const char* name;
    const char* main_options;
    const char* ubsan_options;
    SanitizerReportsOnStderr expected;
  };
  // A null pointer stands for a variable that is not set. The rows use both a colon and a comma
  // between options, and the name has to match whole: exitcode_log_path=/r/x contains
  // log_path=/r/x, yet both flags stay true.
  const Case cases[] = {
      {"neither set", nullptr, nullptr, {true, true}},
      {"no log_path in either", "halt_on_error=1", "print_stacktrace=1", {true, true}},
      {"only the main runtime's names a file", "halt_on_error=1:log_path=/r/asan", nullptr, {false, true}},
      {"only the undefined-behaviour runtime's names a file", nullptr, "log_path=/r/ubsan", {true, false}},
      {"only the undefined-behaviour runtime's, the main one set otherwise", "detect_leaks=0",
       "halt_on_error=1,log_path=/r/ubsan", {true, false}},
      {"both name files", "log_path=/r/asan", "log_path=/r/ubsan", {false, false}},
      {"stderr is no file of its own", "log_path=stderr", "log_path=stderr", {true, true}},
      {"a longer option that ends in the name", "exitcode_log_path=/r/x", nullptr, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SanitizerReportsOnStderr got = sanitizer_reports_on_stderr(c.main_options, c.ubsan_options);
    EXPECT_EQ(got.main, c.expected.main);
    EXPECT_EQ(got.undefined_behaviour, c.expected.undefined_behaviour);
  }
}

}  // namespace
}  // namespace qlr::app::tool_main_impl
