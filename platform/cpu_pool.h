// The process-wide pool of CPU worker threads. Work that costs much
// processor time and waits on nothing (password hashing) runs here, so the
// threads that evaluate queries never stand behind it. Threads start as jobs
// come, up to one per processor; later jobs queue. The pool lives until the
// process ends, so a job still running at exit races no teardown.
#pragma once

#include <cstddef>

namespace qlr::platform {

class WorkerPool;

inline constexpr const char* kCpuPoolName = "cpu-worker";

// The pool, made on first use; making it starts no thread and cannot fail
// (a job that finds no thread to start fails its own handle).
WorkerPool& cpu_pool();

// The most jobs the pool runs at once.
[[nodiscard]] std::size_t cpu_pool_threads();

}  // namespace qlr::platform
