#include "engine/syn/big_stack.h"

#include <pthread.h>

#include "platform/thread.h"

namespace qlr::engine::syn {
namespace {

constexpr size_t kStackBytes = size_t{64} << 20;

// The tool's own threads already have big stacks; starting a thread per
// parse there would only cost time on every query.
bool current_stack_is_big() {
  thread_local const bool big = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    size_t size = 0;
    bool ok = pthread_attr_getstacksize(&attr, &size) == 0;
    pthread_attr_destroy(&attr);
    return ok && size >= platform::kBigStackBytes;
  }();
  return big;
}

}  // namespace

void run_on_big_stack(const std::function<void()>& work) {
  if (current_stack_is_big()) return work();
  auto thread = platform::Thread::start("veldrinql-parse", kStackBytes, [&work] { work(); });
  if (!thread) return work();
  // A parse that panicked on the helper ends the caller the same way.
  if (auto joined = thread->join(); !joined) platform::panic(std::move(joined.error().message));
}

}  // namespace qlr::engine::syn
