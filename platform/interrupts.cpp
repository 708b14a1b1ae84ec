#include "platform/interrupts.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/os_error.h"

namespace qlr::platform {

namespace {

std::atomic<int> g_signal{0};
std::atomic<unsigned> g_read{0};
std::atomic<int> g_last{0};
std::atomic<interrupt_seam::Hook> g_hook{nullptr};

// The stop signals the process was not started with ignored. One the
// caller set to be ignored (`nohup`'s SIGHUP, the SIGINT of a shell's
// background job) stays so: a blocked signal is never dropped, and the
// watcher would read it as a request to stop.
sigset_t stop_set() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaddset(&set, s);
  }
  return set;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Until `wake` is written: each stop signal read from `signals`, the first
// one kept.
void watch(int signals, int wake) {
  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if ((fds[0].revents & POLLIN) != 0 && ::read(signals, &info, sizeof info) == sizeof info) {
      // Counted before it is recorded: once stop_signal() tells of it, so
      // does the count.
      g_last.store(static_cast<int>(info.ssi_signo));
      g_read.fetch_add(1);
      int none = 0;
      g_signal.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
    }
  }
}

}  // namespace

struct InterruptWatch::State {
  int signals = -1;
  int wake = -1;
  Thread thread;
  ~State() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      (void)thread.join();
    }
    close_fd(signals);
    close_fd(wake);
  }
};

InterruptWatch::InterruptWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
InterruptWatch::InterruptWatch(InterruptWatch&& other) noexcept = default;
InterruptWatch::~InterruptWatch() = default;

Result<InterruptWatch, ThreadStartError> InterruptWatch::start() {
  const sigset_t set = stop_set();
  sigset_t previous;
  if (int e = ::pthread_sigmask(SIG_BLOCK, &set, &previous); e != 0)
    return fail(ThreadStartError{system_error_text(e)});
  auto state = std::make_unique<State>();
  auto undo = [&](int e) {
    state.reset();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return fail(ThreadStartError{system_error_text(e)});
  };
  state->signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (state->signals < 0) return undo(errno);
  state->wake = ::eventfd(0, EFD_CLOEXEC);
  if (state->wake < 0) return undo(errno);
  auto thread = Thread::start("stop-signals", 64 * 1024,
                              [signals = state->signals, wake = state->wake] { watch(signals, wake); });
  if (!thread) {
    state.reset();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return fail(std::move(thread).error());
  }
  state->thread = std::move(*thread);
  return InterruptWatch(std::move(state));
}

int stop_signal() { return g_signal.load(); }

int stop_requested(std::string_view point) {
  if (interrupt_seam::Hook hook = g_hook.load(std::memory_order_relaxed)) hook(point);
  return g_signal.load();
}

unsigned stop_signals_read() { return g_read.load(); }
int last_stop_signal() { return g_last.load(); }

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev != nullptr ? "SIG" + std::string(abbrev) : "signal " + std::to_string(signal);
}

namespace interrupt_seam {
void set_hook(Hook hook) { g_hook = hook; }
void forget_signal() { g_signal = 0; }
}  // namespace interrupt_seam

}  // namespace qlr::platform
