/*
 * Creates one shared worker pool on first use and sizes it by processor count.
 */
#include "platform/cpu_pool.h"

#include <algorithm>
#include <thread>

#include "platform/worker_pool.h"

namespace qlr::platform {

std::size_t cpu_pool_threads() {
  // hardware_concurrency may return 0 when unknown.
  static const std::size_t n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

WorkerPool& cpu_pool() {
  static WorkerPool* const pool =
      WorkerPool::start({kCpuPoolName, 0, cpu_pool_threads(), kBigStackBytes})->release();
  return *pool;
}

}  // namespace qlr::platform
