// Native stack room for code that recurses over outside input: parsers and
// decoders of stored bytes. Their depth counters bound the work, but what a
// level costs depends on the build (sanitizers make frames several times
// larger) and the room on the caller's thread: an embedder's thread may have
// far less than the tool's own. So deep work starts where enough stack is
// left (run_with_stack), a recursion whose stack runs low goes on on a fresh
// one (on_fresh_stack), and each level checks that some is still left
// (stack_low), failing the way its depth counter fails when it is not:
//
//   QLR_DEEPER_ON_FRESH_STACK(read(in));
//   if (++depth_ > kMaxDepth || platform::stack_low()) return too_deep();
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace qlr::platform {

namespace stack_detail {
// Lowest frame address this thread may reach before stack_low(); 0 until
// first asked.
inline thread_local std::uintptr_t t_floor = 0;
std::uintptr_t load_floor();
}  // namespace stack_detail

// The calling code's stack pointer, read from the register: asking for the
// frame address instead makes every caller set up a frame pointer, which
// the value drop, called for every value, pays for.
[[gnu::always_inline]] inline std::uintptr_t stack_pointer() {
#if defined(__x86_64__)
  std::uintptr_t sp;
  asm volatile("mov %%rsp, %0" : "=r"(sp));
  return sp;
#elif defined(__aarch64__)
  std::uintptr_t sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  return sp;
#else
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
}

// True when the calling thread is within its reserve (a quarter of its
// stack, at most 256 KiB, more in sanitizer builds) of the end of its stack.
// A thread whose bounds cannot be read is never low.
[[gnu::always_inline]] inline bool stack_low() {
  std::uintptr_t floor = stack_detail::t_floor;
  if (floor == 0) [[unlikely]] floor = stack_detail::load_floor();
  return stack_pointer() < floor;
}

// Bytes of stack left to the calling thread below the current frame (a
// large number when its bounds cannot be read).
std::size_t stack_left();

// Stack of the helper threads below.
inline constexpr std::size_t kDeepStackBytes = std::size_t{64} << 20;

// Runs `work(context)` on a helper thread named `name` with a stack of
// kDeepStackBytes and waits for it; false, without running it, when no thread
// could be started. A panic in `work` panics the caller with its message.
bool run_on_fresh_stack(const char* name, void (*work)(void*), void* context);

// `f()` computed on a fresh stack, for a recursion that found its own stack
// low; nothing when no thread could be started (the caller then refuses, as
// its depth counter would).
template <class F>
auto on_fresh_stack(F&& f) -> std::optional<std::invoke_result_t<F&>> {
  std::optional<std::invoke_result_t<F&>> out;
  auto run = [&] { out.emplace(f()); };
  run_on_fresh_stack("deep-nesting", [](void* r) { (*static_cast<decltype(run)*>(r))(); }, &run);
  return out;
}

// The first statement of a recursive reader, `call` being the reader's call
// of itself: where this thread's stack is low, the call goes on on a fresh
// stack and its result is returned, so every caller gets the answer of the
// depth counters alone.
#define QLR_DEEPER_ON_FRESH_STACK(call)                                                     \
  do {                                                                                     \
    if (::qlr::platform::stack_low()) [[unlikely]] {                                       \
      if (auto qlr_deeper = ::qlr::platform::on_fresh_stack([&] { return call; })) \
        return std::move(*qlr_deeper);                                                     \
    }                                                                                      \
  } while (false)

// Runs `work` to completion with at least `bytes` (at most kDeepStackBytes)
// of stack: on the calling thread when it has that much left, otherwise on a
// helper thread named `name` (inline when none can be started: the
// per-level checks still hold).
template <class F>
void run_with_stack(const char* name, std::size_t bytes, F&& work) {
  auto run = [&] { work(); };
  if (stack_left() >= bytes ||
      !run_on_fresh_stack(name, [](void* r) { (*static_cast<decltype(run)*>(r))(); }, &run))
    work();
}

}  // namespace qlr::platform
