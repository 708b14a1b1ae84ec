#include "platform/runtime.h"

#include <atomic>

namespace qlr::platform {

namespace {
std::atomic<Runtime*> g_current{nullptr};
}  // namespace

Result<std::unique_ptr<Runtime>, RuntimeError> Runtime::build(Options options) {
  std::unique_ptr<Runtime> rt(new Runtime());
  auto workers = WorkerPool::start({options.worker_name, options.worker_threads,
                                    options.max_worker_threads, options.stack_bytes});
  if (!workers) return fail(RuntimeError{std::move(workers).error().message});
  auto blocking = WorkerPool::start({options.blocking_name, options.blocking_threads,
                                     options.max_blocking_threads, options.stack_bytes});
  if (!blocking) return fail(RuntimeError{std::move(blocking).error().message});
  rt->workers_ = std::move(*workers);
  rt->blocking_ = std::move(*blocking);
  rt->previous_ = g_current.exchange(rt.get());
  return rt;
}

Runtime::~Runtime() {
  // Restore the previous runtime only if nobody replaced us meanwhile.
  Runtime* self = this;
  g_current.compare_exchange_strong(self, previous_);
  // A runtime whose pools did not all start is destroyed by build().
  if (workers_) workers_->shutdown();
  if (blocking_) blocking_->shutdown();
}

Runtime* Runtime::current() { return g_current.load(); }

}  // namespace qlr::platform
