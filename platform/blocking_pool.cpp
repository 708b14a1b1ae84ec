#include "platform/blocking_pool.h"

#include "platform/runtime.h"


namespace qlr::platform {

WorkerPool& blocking_pool() {
  if (Runtime* rt = Runtime::current()) return rt->blocking();
  // Threads start on demand, so creating this pool cannot fail; a task that
  // finds no thread fails its own handle instead.
  static std::unique_ptr<WorkerPool> fallback =
      std::move(*WorkerPool::start({"blocking", 0, 64, kBigStackBytes}));
  return *fallback;
}

}  // namespace qlr::platform
