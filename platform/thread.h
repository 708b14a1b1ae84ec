// Named threads with a chosen stack size, and panics that end a thread
// without ending the process.
//
// A thread has a logical name (thread-local, for logs, kept up to 128 bytes) and a
// system name (what the kernel shows), which Linux caps at 15 bytes; the
// system name is the logical name cut at a UTF-8 boundary.
//
// A panic is either an exception escaping the body or a call to `panic()`.
// Both unwind to the top of the thread, where they are caught, traced
// ("thread '<name>' panicked: <message>", a warning) and handed to the
// joiner as a `ThreadPanic`; the process goes on. The joiner alone tells
// the user.
#pragma once

#include "platform/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qlr::platform {

// Stack size of the recovery thread and of the runtime workers.
inline constexpr std::size_t kBigStackBytes = 16777216;

// Longest system thread name Linux accepts (without the terminating NUL).
inline constexpr std::size_t kSystemThreadNameMax = 15;

// Records `logical_name` for the calling thread and sets its system name to
// the truncated form. Never fails: a refused system name only loses the
// kernel-side label, logs still see the logical name.
void set_current_thread_name(std::string_view logical_name);

// The logical name set on this thread; falls back to the system name for
// threads that never called `set_current_thread_name`.
std::string current_thread_name();

// `logical_name` cut to at most 15 bytes without splitting a UTF-8 sequence.
std::string system_thread_name(std::string_view logical_name);

// Ends the calling thread (or pool task) by unwinding to its top, where the
// joiner sees a `ThreadPanic` carrying `message`. Called outside a guarded
// body it behaves like any uncaught exception.
[[noreturn]] void panic(std::string message);

// Runs `body`, catching a panic or any escaping exception. Returns the panic
// message, or nothing when the body returned normally. Threads and pools use
// this at their top; it is public so other loops can guard their bodies.
std::optional<std::string> catch_panic(std::move_only_function<void()> body);

struct ThreadPanic {
  std::string message;
};

// Starting failed; `message` is the system error text.
struct ThreadStartError {
  std::string message;
};

// A started thread. Destroying a joinable Thread joins it, so a body never
// outlives the state it borrowed.
class Thread {
 public:
  Thread() noexcept;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Starts `body` on a new thread named `name` with a stack of at least
  // `stack_bytes` (rounded up to the system minimum and page size).
  static Result<Thread, ThreadStartError> start(std::string name,
                                                std::size_t stack_bytes,
                                                std::move_only_function<void()> body);

  // Waits for the thread. Fails with the panic message when the body
  // panicked. Joining a thread that was already joined (or never started)
  // returns success at once.
  Result<void, ThreadPanic> join();

  bool joinable() const { return state_ != nullptr; }

  struct State;  // opaque; shared with the thread's entry point

 private:
  std::unique_ptr<State> state_;
};

// A thread whose body returns a value, handed back by `join`.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(Thread thread, std::shared_ptr<std::optional<T>> slot)
      : thread_(std::move(thread)), slot_(std::move(slot)) {}

  // Call once: the value is moved out.
  Result<T, ThreadPanic> join() {
    auto ended = thread_.join();
    if (!ended) return fail(std::move(ended).error());
    return std::move(**slot_);
  }

  bool joinable() const { return thread_.joinable(); }

 private:
  Thread thread_;
  std::shared_ptr<std::optional<T>> slot_;
};

template <>
class JoinHandle<void> {
 public:
  JoinHandle() = default;
  explicit JoinHandle(Thread thread) : thread_(std::move(thread)) {}
  Result<void, ThreadPanic> join() { return thread_.join(); }
  bool joinable() const { return thread_.joinable(); }

 private:
  Thread thread_;
};

// Starts `f` on a named thread; `join` on the handle returns what `f`
// returned, or the panic.
template <class F>
auto spawn(std::string name, std::size_t stack_bytes, F&& f)
    -> Result<JoinHandle<std::invoke_result_t<std::decay_t<F>&>>,
              ThreadStartError> {
  using T = std::invoke_result_t<std::decay_t<F>&>;
  if constexpr (std::is_void_v<T>) {
    auto thread = Thread::start(std::move(name), stack_bytes,
                                std::move_only_function<void()>(std::forward<F>(f)));
    if (!thread) return fail(std::move(thread).error());
    return JoinHandle<void>(std::move(*thread));
  } else {
    auto slot = std::make_shared<std::optional<T>>();
    auto thread = Thread::start(
        std::move(name), stack_bytes,
        [slot, fn = std::decay_t<F>(std::forward<F>(f))]() mutable {
          slot->emplace(fn());
        });
    if (!thread) return fail(std::move(thread).error());
    return JoinHandle<T>(std::move(*thread), std::move(slot));
  }
}

}  // namespace qlr::platform
