#include "app/tool_main.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/common_interface_defs.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/abnormal_end.h"
#include "app/run_command.h"
#include "kv/console.h"
#include "platform/interrupts.h"
#include "platform/line_text.h"
#include "platform/os_error.h"
#include "platform/runtime.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace qlr::app {

namespace tool_main_impl {

// The standard output carries only the receipt and the standard error only
// the final report, so the store's repair lines become diagnostics.
void store_console_to_trace(kv::ConsoleStream stream, std::string_view line) {
  using platform::trace::Level;
  QLR_EVENT(stream == kv::ConsoleStream::Err ? Level::warn : Level::info, "veldrinkv", line);
}

// Whether the address space in use is within a thread's reservation of the
// process's limit: a thread or a mapping that could not be made there is
// memory running out, whatever the library made of it.
bool near_address_space_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const unsigned long long used = pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  constexpr unsigned long long kMargin = 128ull << 20;
  return used + kMargin >= limit.rlim_cur;
}

// Made before any thread starts: when memory runs out, making it may fail.
std::string g_out_of_memory;

// Whether the recovery thread ended by running out of memory with no room
// left even for the copy of the text: that copy's failure is its panic.
bool ran_out(const platform::ThreadPanic& panic) { return panic.message == std::bad_alloc().what(); }

Result<void> worker_main(const std::vector<std::string>& args) {
  // A failed allocation unwinds to here like any error of the run, so what
  // the run made goes on the way up.
  try {
    platform::Runtime::Options options;
    options.worker_threads = 2;
    options.stack_bytes = platform::kBigStackBytes;
    auto runtime = platform::Runtime::build(options);
    if (!runtime) return fail("initialisation du runtime : " + runtime.error().message);
    return run_command(args, default_commands(), stdout);
  } catch (const std::bad_alloc&) {
    return fail(g_out_of_memory);
  } catch (const std::system_error&) {
    // A thread that could not start for want of address space.
    if (!near_address_space_limit()) throw;
    return fail(g_out_of_memory);
  }
}

// The outcome is told once, by whichever comes first: main, or the last
// resort below while main is still waiting or already ending the process
// (a library's thread may fail during the exit too). The other then ends
// with the code told, saying nothing more.
std::atomic<int> g_told{-1};

void tell(int code) {
  int none = -1;
  if (!g_told.compare_exchange_strong(none, code))
    for (;;) ::pause();  // the last resort is ending the process
}

void report_failure(const std::string& text) {
  tell(1);
  // Whatever the text ends with, no empty line follows the report.
  std::string line = "ÉCHEC — " + std::string(platform::without_final_line_break(text)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A standard descriptor the tool was started without would be the number
// of the next file it opens (the profile's lock file, a store's own), and
// the receipt or the traces would then be written into that file: each
// closed one leads to /dev/null instead, before anything is opened.
bool open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int nowhere = ::open("/dev/null", O_RDWR);
    if (nowhere < 0) return false;
    if (nowhere == fd) continue;
    const bool moved = ::dup2(nowhere, fd) == fd;
    ::close(nowhere);
    if (!moved) return false;
  }
  return true;
}

namespace {

// Whether a sanitizer's options text sends its reports to files of its own
// (`log_path`, other than "stderr").
bool names_a_log_path(const char* options) {
  if (options == nullptr) return false;
  std::string_view rest(options);
  for (std::size_t at; (at = rest.find("log_path=")) != std::string_view::npos;) {
    const bool starts_option = at == 0 || rest[at - 1] == ':' || rest[at - 1] == ',' || rest[at - 1] == ' ';
    rest.remove_prefix(at + 9);
    const std::string_view value = rest.substr(0, rest.find_first_of(":, "));
    if (starts_option && !value.empty() && value != "stderr") return true;
  }
  return false;
}

}  // namespace

SanitizerReportsOnStderr sanitizer_reports_on_stderr(const char* main_options, const char* ubsan_options) {
  return {!names_a_log_path(main_options), !names_a_log_path(ubsan_options)};
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
namespace {

// UndefinedBehaviorSanitizer's own report setter, where its runtime is a
// library of its own beside the main one: the plain name reaches the main
// runtime's.
using SetReportFd = void (*)(void*);
SetReportFd ubsan_set_report_fd() {
  std::string library;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("/libubsan.so") == std::string_view::npos) return 0;
        *static_cast<std::string*>(found) = std::string(name);
        return 1;
      },
      &library);
  if (library.empty()) return nullptr;
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  auto set = reinterpret_cast<SetReportFd>(::dlsym(handle, "__sanitizer_set_report_fd"));
  ::dlclose(handle);  // loaded still: the process links it
  return set;
}

// A sanitizer's finding is a report the user must see too, where the
// runtime's own options do not send it elsewhere.
void send_sanitizer_reports_to(int fd) {
#if defined(__SANITIZE_ADDRESS__)
  const char* main_options = std::getenv("ASAN_OPTIONS");
#else
  const char* main_options = std::getenv("TSAN_OPTIONS");
#endif
  const SanitizerReportsOnStderr on_stderr = sanitizer_reports_on_stderr(main_options, std::getenv("UBSAN_OPTIONS"));
  void* report = reinterpret_cast<void*>(static_cast<std::uintptr_t>(fd));
  if (on_stderr.main) __sanitizer_set_report_fd(report);
  if (on_stderr.undefined_behaviour)
    if (const SetReportFd set = ubsan_set_report_fd()) set(report);
}

}  // namespace
#endif

// The real standard error, where every report goes. Descriptor 2 itself
// leads nowhere once the run starts: the C library writes its own fatal
// messages there before it aborts, and the abort is reported in one line.
int g_report_fd = STDERR_FILENO;

void keep_library_messages_from_the_report() {
  const int report = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (report < 0) return;
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  FILE* stream = nowhere >= 0 ? ::fdopen(report, "w") : nullptr;
  if (stream == nullptr) {
    if (nowhere >= 0) ::close(nowhere);
    ::close(report);
    return;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  std::fflush(stderr);
  stderr = stream;
  ::dup2(nowhere, STDERR_FILENO);
  ::close(nowhere);
  g_report_fd = report;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  send_sanitizer_reports_to(report);
#endif
}

// Lets the first thread to reach a last resort end the process: any other
// waits for that end, and one that comes after main told the outcome ends
// with the code told.
void claim_the_end() noexcept {
  static std::atomic<bool> entered{false};
  if (entered.exchange(true))
    for (;;) ::pause();
  if (int none = -1; !g_told.compare_exchange_strong(none, 1)) ::_exit(g_told.load());
}

// One report, as for any failure, after what the run made is taken away;
// the other threads may still run, so the process ends at once, without
// the exit handlers they could race.
[[noreturn]] void end_with_report(bool out_of_memory, const char* what) noexcept {
  remove_for_abnormal_end();
  // What a library printed before it gave up on a medium gone is no cause
  // of its own: the medium is.
  const char* gone = medium_gone_line();
  write_all(g_report_fd, "ÉCHEC — ");
  if (gone != nullptr) {
    write_all(g_report_fd, gone);
  } else if (out_of_memory) {
    write_all(g_report_fd, g_out_of_memory);
  } else {
    write_all(g_report_fd, "arrêt imprévu : ");
    write_all(g_report_fd, what);
  }
  write_all(g_report_fd, "\n");
  ::_exit(1);
}

// The last resort, for an end that nothing unwinds: an exception escaping a
// thread of a library, a failed thread start or allocation under a frame
// that cannot throw.
[[noreturn]] void end_abnormally() noexcept {
  claim_the_end();
  bool out_of_memory = near_address_space_limit();
  const char* what = nullptr;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
  }
  end_with_report(out_of_memory, what != nullptr ? what : "std::terminate");
}

// The C library aborts where it cannot go on, among others when it has no
// room to register a thread-local object's destructor. Signal-safe only.
[[noreturn]] void end_on_abort(int) noexcept {
  claim_the_end();
  end_with_report(near_address_space_limit(), "abort");
}

// A page of a mapped file (the archive's shared memory, a segment of the
// 0.2 store) that its medium can no longer give, once a stick is pulled
// out, faults where it is read. Signal-safe only.
[[noreturn]] void end_on_bus_error(int) noexcept {
  claim_the_end();
  end_with_report(false, "SIGBUS");
}

}  // namespace tool_main_impl

int run_tool(int argc, char** argv) {
  using namespace tool_main_impl;
  if (!open_closed_standard_descriptors()) {
    const int error = errno;
    report_failure("ouverture de /dev/null : " + platform::system_error_text(error));
    return 1;
  }
  keep_library_messages_from_the_report();
  // A write past the file-size limit then fails with EFBIG, reported like a
  // full disk, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  g_out_of_memory = "mémoire insuffisante : " + platform::system_error_text(ENOMEM);
  std::set_terminate(end_abnormally);
  struct sigaction on_abort {};
  on_abort.sa_handler = end_on_abort;
  ::sigemptyset(&on_abort.sa_mask);
  ::sigaction(SIGABRT, &on_abort, nullptr);
  struct sigaction on_bus_error {};
  on_bus_error.sa_handler = end_on_bus_error;
  ::sigemptyset(&on_bus_error.sa_mask);
  ::sigaction(SIGBUS, &on_bus_error, nullptr);
  // A receipt printed into a closed pipe then fails with EPIPE and is
  // reported, instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  // First of all, so that every thread started later inherits the blocked
  // stop signals: only the watcher sees them, and the work stops where it
  // chooses to.
  auto interrupts = platform::InterruptWatch::start();
  if (!interrupts) {
    report_failure("démarrage de la surveillance des interruptions : " + interrupts.error().message);
    return 1;
  }
  // Before any thread starts: the filter is read from the environment once.
  platform::trace::init_from_env();
  kv::set_console_sink(store_console_to_trace);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto handle = platform::spawn("quorin-legacy-recovery", platform::kBigStackBytes,
                                [&args] { return worker_main(args); });
  if (!handle) {
    report_failure("démarrage du thread de récupération : " + handle.error().message);
    return 1;
  }
  auto outcome = handle->join();
  if (!outcome) {
    report_failure(ran_out(outcome.error()) ? g_out_of_memory : "le thread de récupération a paniqué");
    return 1;
  }
  if (!*outcome) {
    report_failure(outcome->error());
    return 1;
  }
  tell(0);
  return 0;
}

}  // namespace qlr::app
