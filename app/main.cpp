// Process entry: the work runs on a dedicated big-stack thread so deep
// recursion in the engine has room, and main only reports the outcome.
#include <cstdio>
#include <string>
#include <vector>

#include "app/run_command.h"
#include "kv/console.h"
#include "platform/runtime.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace {

// The standard output carries only the receipt and the standard error only
// the final report, so the store's repair lines become diagnostics.
void store_console_to_trace(qlr::kv::ConsoleStream stream, std::string_view line) {
  using qlr::platform::trace::Level;
  QLR_EVENT(stream == qlr::kv::ConsoleStream::Err ? Level::warn : Level::info, "veldrinkv", line);
}

qlr::app::Result<void> worker_main(const std::vector<std::string>& args) {
  qlr::platform::Runtime::Options options;
  options.worker_threads = 2;
  options.stack_bytes = qlr::platform::kBigStackBytes;
  auto runtime = qlr::platform::Runtime::build(options);
  if (!runtime) return qlr::fail("initialisation du runtime : " + runtime.error().message);
  return qlr::app::run_command(args, qlr::app::default_commands(), stdout);
}

void report_failure(const std::string& text) {
  std::string line = "ÉCHEC — " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the filter is read from the environment once.
  qlr::platform::trace::init_from_env();
  qlr::kv::set_console_sink(store_console_to_trace);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto handle = qlr::platform::spawn("quorin-legacy-recovery", qlr::platform::kBigStackBytes,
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
