// A main for the benchmarks that drive the engine: they run on a big-stack
// thread, as the tool's own threads do. On an ordinary thread every engine
// query entry starts a helper thread for the parse and another for the
// execution, a cost of milliseconds per call on a loaded machine that would
// swamp small queries. QLR_BENCH_MAIN_THREAD=1 runs them on the main thread
// instead, to see that cost.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

#include "platform/thread.h"

namespace qlr::bench {

inline int big_stack_main(int argc, char** argv) {
  auto all = [&] {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  };
  const char* main_thread = std::getenv("QLR_BENCH_MAIN_THREAD");
  if (main_thread != nullptr && std::string_view(main_thread) == "1") {
    all();
    return 0;
  }
  auto t = platform::Thread::start("bench-main", platform::kBigStackBytes, all);
  if (!t) return 1;
  return t->join() ? 0 : 1;
}

}  // namespace qlr::bench
