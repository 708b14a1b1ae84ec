// The whole process of the tool, from the command line to the exit code:
// the work runs on a dedicated big-stack thread so deep recursion in the
// engine has room, and only the outcome is reported here. `main` is this
// call alone, so that test programs can run the same process around a
// seam of their own.
#pragma once

namespace qlr::app {

int run_tool(int argc, char** argv);

namespace tool_main_impl {

// Which sanitizer runtimes, in a sanitizer build, are to write their
// reports on the tool's own standard error (descriptor 2 leads nowhere once
// the run starts): each whose own options name no `log_path` file. Each
// runtime reads its own variable: the main one (AddressSanitizer or
// ThreadSanitizer) `main_options`, UndefinedBehaviorSanitizer, a library of
// its own, `ubsan_options`. Either may be null (unset).
struct SanitizerReportsOnStderr {
  bool main = false;
  bool undefined_behaviour = false;
  bool operator==(const SanitizerReportsOnStderr&) const = default;
};
SanitizerReportsOnStderr sanitizer_reports_on_stderr(const char* main_options, const char* ubsan_options);

}  // namespace tool_main_impl

}  // namespace qlr::app
