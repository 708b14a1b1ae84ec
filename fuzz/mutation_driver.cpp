// A small mutation driver for compilers without libFuzzer: it feeds the
// fuzz target the seed files given on the command line, then random
// mutations of them (bit flips, byte changes, runs of edge bytes, inserts,
// deletes, splices of two seeds) for the given number of rounds. Built with
// sanitizers, a crash, leak or undefined behaviour stops it with the
// sanitizer's report.
//
//   qlr_<target>_mutation_driver ROUNDS SEED_FILE...
//
// An input that uses more than QLR_FUZZ_TIMEOUT seconds of CPU time (default
// 10, all threads of the process counted) is a hang: a machine shared with
// other jobs only slows the wall clock, not the CPU time an input takes. An
// input that waits longer than QLR_FUZZ_WALL_TIMEOUT seconds of wall-clock
// time (default 600) without using that much CPU is reported as a stall (a
// deadlock or a blocked call). Before the driver stops on a hang, a stall or
// a sanitizer report, it writes
// the input at fault to QLR_FUZZ_FAILURE (default ./fuzz-failure.bin), so
// that `qlr_<target>_mutation_driver 0 fuzz-failure.bin` replays it.
// QLR_FUZZ_SEED changes the random sequence.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Present in a sanitizer build: runs before the process dies of a report.
extern "C" [[gnu::weak]] void __sanitizer_set_death_callback(void (*callback)());

// Undefined behaviour stops the run at its first report, as a memory error
// does (UBSAN_OPTIONS still overrides). It aborts: that sanitizer's runtime
// does not call the death callback set below, the abort handler keeps the
// input instead.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:abort_on_error=1:print_stacktrace=1"; }

namespace {

const char* const kTokens[] = {"SELECT ", "FROM ", "WHERE ", "{", "}", "(", ")", "[", "]", ";",
                               "$x", "->", "<-", ":", "..", "'", "\"", "r'", "d'", "u'", "IF ",
                               "ELSE ", "DEFINE ", "TABLE ", "INDEX ", "FOR ", "LET ", "|", "<",
                               ">", "1dec", "1e9", "-", "/*", "*/", "--", "\\u{1F600}", "\xC3",
                               // the install record driver's placeholders and path steps
                               "%4", "%5", "%R", "../", "true", "null"};

std::string mutate(const std::vector<std::string>& seeds, std::mt19937_64& rng) {
  std::string s = seeds[rng() % seeds.size()];
  const int steps = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < steps; ++i) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 7) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
        break;
      case 1: s.insert(at, 1, static_cast<char>(rng() % 256)); break;
      case 2:
        if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % std::min<size_t>(8, s.size() - at));
        break;
      case 3: s.insert(at, kTokens[rng() % std::size(kTokens)]); break;
      case 4:
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng() % 256);
        break;
      case 5: {
        // A run of an edge byte over lengths, counts and tags of binary forms.
        static constexpr char kEdges[] = {'\x00', '\x01', '\x7f', '\x80', '\xff'};
        const char edge = kEdges[rng() % std::size(kEdges)];
        for (size_t n = 1 + rng() % 8, i = at; n > 0 && i < s.size(); --n, ++i) s[i] = edge;
        break;
      }
      default: {
        const std::string& other = seeds[rng() % seeds.size()];
        if (!other.empty()) s.insert(at, other.substr(rng() % other.size()));
        break;
      }
    }
  }
  return s;
}

// The input being run, for the hang and death handlers (which may only
// make system calls).
const std::string* g_current = nullptr;
const char* g_failure_path = "fuzz-failure.bin";

void keep_current_input() {
  if (!g_current) return;
  const int fd = ::open(g_failure_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = g_current->data();
  size_t left = g_current->size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

void on_hang(int) {
  keep_current_input();
  const char msg[] = "fuzz driver: an input ran past its CPU time limit (a hang)\n";
  (void)!::write(2, msg, sizeof msg - 1);
  ::_exit(70);
}

void on_stall(int) {
  keep_current_input();
  const char msg[] = "fuzz driver: an input waited past its wall-clock limit (a stall)\n";
  (void)!::write(2, msg, sizeof msg - 1);
  ::_exit(71);
}

// The CPU time limit: a timer on the process's CPU clock, re-armed for
// each input. The process's clock goes on from input to input, so each
// arming counts from zero again.
timer_t g_cpu_timer{};

void arm_cpu_timer(unsigned seconds) {
  itimerspec spec{};
  spec.it_value.tv_sec = seconds;
  (void)::timer_settime(g_cpu_timer, 0, &spec, nullptr);
}

// An abort (a target's own check, or a halting sanitizer) and, without a
// sanitizer, a crash keep the input too, then end as they would.
void on_crash(int sig) {
  keep_current_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void run_one(const std::string& input, unsigned timeout_s, unsigned wall_timeout_s, double& slowest_ms) {
  g_current = &input;
  arm_cpu_timer(timeout_s);
  ::alarm(wall_timeout_s);
  const auto start = std::chrono::steady_clock::now();
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  ::alarm(0);
  arm_cpu_timer(0);
  slowest_ms = std::max(slowest_ms, took.count());
  g_current = nullptr;
}

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS SEED_FILE...\n", argv[0]);
    return 2;
  }
  const long rounds = std::strtol(argv[1], nullptr, 10);
  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read seed %s\n", argv[i]);
      return 2;
    }
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (const char* p = std::getenv("QLR_FUZZ_FAILURE"); p && *p) g_failure_path = p;
  const auto timeout_s = static_cast<unsigned>(env_number("QLR_FUZZ_TIMEOUT", 10));
  const auto wall_timeout_s = static_cast<unsigned>(env_number("QLR_FUZZ_WALL_TIMEOUT", 600));
  ::signal(SIGABRT, on_crash);
  if (__sanitizer_set_death_callback) {
    __sanitizer_set_death_callback(keep_current_input);
  } else {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, on_crash);
  }
  struct sigaction hang {};
  hang.sa_handler = on_hang;
  ::sigaction(SIGVTALRM, &hang, nullptr);
  struct sigaction stall {};
  stall.sa_handler = on_stall;
  ::sigaction(SIGALRM, &stall, nullptr);
  sigevent cpu_event{};
  cpu_event.sigev_notify = SIGEV_SIGNAL;
  cpu_event.sigev_signo = SIGVTALRM;
  if (::timer_create(CLOCK_PROCESS_CPUTIME_ID, &cpu_event, &g_cpu_timer) != 0) {
    std::perror("timer_create");
    return 2;
  }

  double slowest_ms = 0;
  for (const auto& s : seeds) run_one(s, timeout_s, wall_timeout_s, slowest_ms);
  std::mt19937_64 rng(env_number("QLR_FUZZ_SEED", 0x5EEDu));
  for (long r = 0; r < rounds; ++r) run_one(mutate(seeds, rng), timeout_s, wall_timeout_s, slowest_ms);
  std::printf("%ld inputs, no failure; slowest input %.1f ms\n", rounds + static_cast<long>(seeds.size()),
              slowest_ms);
  return 0;
}
