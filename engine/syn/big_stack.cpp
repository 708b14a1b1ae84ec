#include "engine/syn/big_stack.h"

#include "platform/thread.h"

namespace qlr::engine::syn {
namespace {

constexpr size_t kStackBytes = size_t{64} << 20;

}  // namespace

void run_on_big_stack(const std::function<void()>& work) {
  auto thread = platform::Thread::start("veldrinql-parse", kStackBytes, [&work] { work(); });
  if (!thread) return work();
  // A parse that panicked on the helper ends the caller the same way.
  if (auto joined = thread->join(); !joined) platform::panic(std::move(joined.error().message));
}

}  // namespace qlr::engine::syn
