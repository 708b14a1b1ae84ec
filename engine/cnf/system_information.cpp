/*
 * Samples processor, memory, load and topology figures from procfs, sysfs and libc calls and
 * publishes them as one record. A refresh holds the probe's lock throughout, fills a fresh local
 * record and takes the record's lock only to copy the result in, so readers wait for a copy and
 * not for file reads. Processor usage is the one figure that depends on an earlier call, because
 * the probe keeps the previous sample between refreshes.
 */
#include "engine/cnf/system_information.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <utility>

namespace qlr::engine::cnf {

namespace {

using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// Seconds since this process started, from its start tick (field 22 of
// /proc/self/stat) and the machine's uptime; nothing when either is missing.
std::optional<double> process_age_seconds() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name (field 2) is parenthesised and may hold spaces.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  unsigned long long start_ticks = 0;
  // Field 3 is the first one after the parenthesis, hence the start at 3. A line that ends early
  // leaves start_ticks at 0, which is refused below.
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  std::ifstream up("/proc/uptime");
  double uptime = 0;
  const long hz = sysconf(_SC_CLK_TCK);
  if (!(up >> uptime) || hz <= 0 || start_ticks == 0) return std::nullopt;
  // Start ticks count from boot: an uptime of 1000 s, start tick 95000 and 100 ticks per second
  // give an age of 50 s.
  const double age = uptime - static_cast<double>(start_ticks) / static_cast<double>(hz);
  if (age < 0) return std::nullopt;
  return age;
}

uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  // statm counts in pages, the second number being the resident ones: 2560 pages of 4096 bytes
  // make 10485760 bytes.
  if (!(statm >> size >> resident)) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

size_t parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask respects processors withheld from this process. The call fails when the
  // kernel's mask is larger than cpu_set_t, and then the online count serves.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Distinct (package, core) pairs of the processors' topology.
size_t physical_core_count() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::set<std::pair<long, long>> cores;
  for (fs::directory_iterator it("/sys/devices/system/cpu", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Keeps cpu0 or cpu12 and skips cpufreq. The length test refuses a bare "cpu", in which the
    // digit search would find nothing wrong.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    std::ifstream package(it->path() / "topology" / "physical_package_id");
    std::ifstream core(it->path() / "topology" / "core_id");
    long p = 0, c = 0;
    // Hardware threads of one core give the same pair and count once. An entry whose topology
    // files cannot be read is left out.
    if (package >> p && core >> c) cores.emplace(p, c);
  }
  return cores.size();
}

// The sampling state: this process's id and the previous processor sample,
// so that processor usage covers the time between two refreshes.
struct SystemProbe {
  pid_t pid = getpid();
  double cpu_seconds = 0;
  Clock::time_point at = Clock::now();
  bool first = true;

  float cpu_usage() {
    const double cpu = process_cpu_seconds();
    const Clock::time_point now = Clock::now();
    double wall = std::chrono::duration<double>(now - at).count();
    double used = cpu - cpu_seconds;
    if (first) {
      // The first sample covers the whole life of the process.
      if (auto age = process_age_seconds()) {
        wall = *age;
        used = cpu;
      }
      first = false;
    }
    cpu_seconds = cpu;
    at = now;
    if (wall <= 0 || used < 0) return 0;
    // Not capped at 100: 3 s of processor time over 2 s of wall time give 150.
    return static_cast<float>(used / wall * 100.0);
  }
};

struct Guarded {
  std::mutex probe_mu;
  SystemProbe probe;
  std::shared_mutex info_mu;
  SystemInformation info;
};

Guarded& state() {
  static Guarded g;
  return g;
}

}  // namespace

SystemInformation system_information() {
  Guarded& g = state();
  std::shared_lock lock(g.info_mu);
  return g.info;
}

void refresh_system_information() {
  Guarded& g = state();
  std::lock_guard probe_lock(g.probe_mu);
  SystemInformation next;
  next.cpu_usage = g.probe.cpu_usage();
  next.memory_usage = resident_bytes();
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) next.load_average = {load[0], load[1], load[2]};
  next.physical_cores = physical_core_count();
  next.available_parallelism = parallelism();
  next.memory_allocated = 0;
  next.threads = 0;
  std::unique_lock info_lock(g.info_mu);
  g.info = next;
}

}  // namespace qlr::engine::cnf
