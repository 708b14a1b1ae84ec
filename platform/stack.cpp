#include "platform/stack.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "platform/thread.h"

namespace qlr::platform {

namespace {

// Room kept below the last checked level: one more level's frames, and what
// failing from there costs (an error value, an allocation). Sanitizers
// enlarge every frame and run their own code on the same stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kReserve = std::size_t{1} << 20;
#else
constexpr std::size_t kReserve = std::size_t{256} << 10;
#endif

// This thread's stack: its lowest usable address (0 when the system
// cannot tell) and its size. Read once per thread (for the main thread the
// system reads its memory map).
struct Bounds {
  std::uintptr_t low = 0;
  std::size_t size = 0;
};

const Bounds& bounds() {
  thread_local const Bounds b = [] {
    Bounds out;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return out;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
      out.low = reinterpret_cast<std::uintptr_t>(addr);
      out.size = size;
    }
    pthread_attr_destroy(&attr);
    return out;
  }();
  return b;
}

}  // namespace

namespace stack_detail {

std::uintptr_t load_floor() {
  const Bounds& b = bounds();
  // 1 lies below every frame: a thread of unknown bounds is never low.
  t_floor = b.low == 0 ? 1 : b.low + std::min(kReserve, b.size / 4);
  return t_floor;
}

}  // namespace stack_detail

std::size_t stack_left() {
  const std::uintptr_t low = bounds().low;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (low == 0 || here < low) return SIZE_MAX;
  return here - low;
}

bool run_on_fresh_stack(const char* name, void (*work)(void*), void* context) {
  auto thread = Thread::start(name, kDeepStackBytes, [work, context] { work(context); });
  if (!thread) return false;
  if (auto joined = thread->join(); !joined) panic(std::move(joined.error().message));
  return true;
}

}  // namespace qlr::platform
