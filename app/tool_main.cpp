#include "app/tool_main.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run_command.h"
#include "kv/console.h"
#include "platform/interrupts.h"
#include "platform/line_text.h"
#include "platform/runtime.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace qlr::app {

namespace tool_main_impl {

// The standard output carries only the receipt and the standard error only
// the final report, so the store's repair lines become diagnostics.
void store_console_to_trace(kv::ConsoleStream stream, std::string_view line) {
  using platform::trace::Level;
  QLR_EVENT(stream == kv::ConsoleStream::Err ? Level::warn : Level::info, "veldrinkv", line);
}

Result<void> worker_main(const std::vector<std::string>& args) {
  platform::Runtime::Options options;
  options.worker_threads = 2;
  options.stack_bytes = platform::kBigStackBytes;
  auto runtime = platform::Runtime::build(options);
  if (!runtime) return fail("initialisation du runtime : " + runtime.error().message);
  return run_command(args, default_commands(), stdout);
}

void report_failure(const std::string& text) {
  // Whatever the text ends with, no empty line follows the report.
  std::string line = "ÉCHEC — " + std::string(platform::without_final_line_break(text)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tool_main_impl

int run_tool(int argc, char** argv) {
  using namespace tool_main_impl;
  // A write past the file-size limit then fails with EFBIG, reported like a
  // full disk, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // A receipt printed into a closed pipe then fails with EPIPE and is
  // reported, instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  // First of all, so that every thread started later inherits the blocked
  // stop signals: only the watcher sees them, and the work stops where it
  // chooses to.
  auto interrupts = platform::InterruptWatch::start();
  if (!interrupts) {
    report_failure("démarrage de la surveillance des interruptions : " + interrupts.error().message);
    return 1;
  }
  // Before any thread starts: the filter is read from the environment once.
  platform::trace::init_from_env();
  kv::set_console_sink(store_console_to_trace);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto handle = platform::spawn("quorin-legacy-recovery", platform::kBigStackBytes,
                                [&args] { return worker_main(args); });
  if (!handle) {
    report_failure("démarrage du thread de récupération : " + handle.error().message);
    return 1;
  }
  auto outcome = handle->join();
  if (!outcome) {
    report_failure("le thread de récupération a paniqué");
    return 1;
  }
  if (!*outcome) {
    report_failure(outcome->error());
    return 1;
  }
  return 0;
}

}  // namespace qlr::app
