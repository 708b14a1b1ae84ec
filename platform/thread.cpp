#include "platform/thread.h"

#include "platform/os_error.h"
#include "platform/trace.h"

#include <pthread.h>
#include <unistd.h>

#include <cxxabi.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>

namespace qlr::platform {

namespace {

// Thrown by panic(); a type of its own so no ordinary catch (std::exception&)
// in the body swallows it on the way up.
struct PanicSignal {
  std::string message;
};

// Plain bytes, not a std::string: a thread-local with a destructor makes
// every named thread allocate at start to register it, and under the
// per-thread heaps of the allocator that first allocation reserves a whole
// heap segment even for a pool thread that never runs a task.
constexpr std::size_t kLogicalNameMax = 128;
thread_local char t_logical_name[kLogicalNameMax];
thread_local std::size_t t_logical_size = 0;
thread_local bool t_named = false;

// `name` cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view name, std::size_t max) {
  if (name.size() <= max) return name;
  std::size_t cut = max;
  // Back off continuation bytes so the cut lands on a sequence start.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::size_t round_stack(std::size_t bytes) {
  std::size_t minimum = PTHREAD_STACK_MIN;
  if (bytes < minimum) bytes = minimum;
  long page = sysconf(_SC_PAGESIZE);
  std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
  if (bytes > SIZE_MAX - p) return bytes;  // absurd sizes fail in pthread_create
  return (bytes + p - 1) / p * p;
}

}  // namespace

std::string system_thread_name(std::string_view logical_name) {
  return std::string(utf8_prefix(logical_name, kSystemThreadNameMax));
}

void set_current_thread_name(std::string_view logical_name) {
  const std::string_view kept = utf8_prefix(logical_name, kLogicalNameMax);
  std::memcpy(t_logical_name, kept.data(), kept.size());
  t_logical_size = kept.size();
  t_named = true;
  char sys[kSystemThreadNameMax + 1] = {};
  const std::string_view cut = utf8_prefix(logical_name, kSystemThreadNameMax);
  std::memcpy(sys, cut.data(), cut.size());
  pthread_setname_np(pthread_self(), sys);
}

std::string current_thread_name() {
  if (t_named) return std::string(t_logical_name, t_logical_size);
  char buf[kSystemThreadNameMax + 1] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return std::string(buf);
}

void panic(std::string message) { throw PanicSignal{std::move(message)}; }

std::optional<std::string> catch_panic(std::move_only_function<void()> body) {
  try {
    body();
    return std::nullopt;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must finish unwinding, or the process aborts
  } catch (PanicSignal& p) {
    return std::move(p.message);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("panic with a non-standard exception");
  }
}

struct Thread::State {
  std::string name;
  std::move_only_function<void()> body;
  std::optional<std::string> panic_message;
  pthread_t handle{};
};

namespace {

extern "C" void* thread_entry(void* arg) {
  auto* state = static_cast<Thread::State*>(arg);
  set_current_thread_name(state->name);
  state->panic_message = catch_panic(std::move(state->body));
  // The joiner decides what the user sees; this is for diagnosis only.
  if (state->panic_message)
    QLR_EVENT(trace::Level::warn, "thread",
              "thread '" + state->name + "' panicked: " + *state->panic_message);
  return nullptr;
}

}  // namespace

Thread::Thread() noexcept = default;
Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    (void)join();
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() { (void)join(); }

Result<Thread, ThreadStartError> Thread::start(std::string name,
                                               std::size_t stack_bytes,
                                               std::move_only_function<void()> body) {
  auto state = std::make_unique<State>();
  state->name = std::move(name);
  state->body = std::move(body);

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return fail(ThreadStartError{system_error_text(rc)});
  rc = pthread_attr_setstacksize(&attr, round_stack(stack_bytes));
  if (rc == 0) rc = pthread_create(&state->handle, &attr, &thread_entry, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(ThreadStartError{system_error_text(rc)});

  Thread thread;
  thread.state_ = std::move(state);
  return thread;
}

Result<void, ThreadPanic> Thread::join() {
  if (!state_) return {};
  pthread_join(state_->handle, nullptr);
  auto state = std::move(state_);
  if (state->panic_message) return fail(ThreadPanic{std::move(*state->panic_message)});
  return {};
}

}  // namespace qlr::platform
