// The signals that ask a run to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT),
// blocked in every thread and recorded by one watcher thread: the work
// looks at the record between two steps or two items and stops there,
// cleaning up as a failed run does, instead of dying wherever the signal
// lands. Blocked, the signals never cut a system call short in the
// engine's threads either. A stop signal the process was started with
// ignored (`nohup`, a background job) is left ignored.
//
//   auto watch = platform::InterruptWatch::start();  // main thread, first
//   ...
//   if (int sig = platform::stop_requested("copy")) return stopped(sig);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/thread.h"

namespace qlr::platform {

class InterruptWatch {
 public:
  // Blocks the stop signals in the calling thread, whose mask every thread
  // it starts afterwards inherits, and starts the watcher: call it on the
  // main thread before any other thread starts. On failure the mask is put
  // back as it was.
  static Result<InterruptWatch, ThreadStartError> start();

  InterruptWatch(InterruptWatch&& other) noexcept;
  InterruptWatch& operator=(InterruptWatch&&) = delete;
  // Ends the watcher. The signals stay blocked: one that comes now finds
  // the work over and ends nothing.
  ~InterruptWatch();

  struct State;

 private:
  explicit InterruptWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The first stop signal the watcher recorded; 0 while none came.
int stop_signal();

// stop_signal(), asked at `point` of the work (a name the test seam sees).
int stop_requested(std::string_view point);

// How many stop signals the watcher has read, and the last of them (0 while
// none came): a step that must stop for a signal that comes while it runs,
// and not for the one that set it going (the clean-up of a run that signal
// stopped), compares the count with the one it started with.
unsigned stop_signals_read();
int last_stop_signal();

// "SIGINT" for SIGINT.
std::string signal_name(int signal);

// Test seam: called with the point's name each time the work asks whether
// to stop, before the record is read, so a test can send a signal there.
namespace interrupt_seam {
using Hook = void (*)(std::string_view point);
void set_hook(Hook hook);
// Forgets the recorded signal: a test that sent one goes on to run the
// next command in the same process, as a user would after the tool ended.
void forget_signal();
}  // namespace interrupt_seam

}  // namespace qlr::platform
