// Where blocking calls run: the current runtime's blocking pool, or, when no
// runtime is built (tools, tests), a process-wide pool started on first use.
#pragma once

#include "platform/worker_pool.h"

#include <utility>

namespace qlr::platform {

WorkerPool& blocking_pool();

// Runs `f` on the blocking pool; wait on the handle for its result.
template <class F>
auto spawn_blocking(F&& f) {
  return blocking_pool().submit(std::forward<F>(f));
}

}  // namespace qlr::platform
