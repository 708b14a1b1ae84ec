#include "app/abnormal_end.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"

namespace qlr::app {

namespace {

std::mutex g_mu;
std::vector<std::filesystem::path> g_folders;
std::vector<SaidIfMediumGone*> g_media;

// The media of a run whose owners already unwound: an abort on another
// thread may come while the run's own thread returns from a call the gone
// medium failed. Kept until the next run registers its first; never freed,
// for the last-resort handler reads it up to the process's end.
struct Retired {
  std::filesystem::path path;
  std::uint64_t device;
  std::string line;
};
std::vector<Retired>& g_retired = *new std::vector<Retired>;

// Removes the entry `name` of the folder `dir` and, when it is a folder,
// all it holds, allocating nothing: the thread that ends the process may
// be one the allocator has no room for at all. Links are removed, never
// followed. Run folders are shallow; deeper trees are left.
void remove_entry(int dir, const char* name, int depth) {
  if (::unlinkat(dir, name, 0) == 0 || errno != EISDIR || depth > 16) return;
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char entries[4096];
  // The other threads still run until the process ends: one may add a file
  // (the store's own log) after its folder was listed, so a folder that is
  // not empty yet is listed again, a few times.
  for (int pass = 0; pass < 8; ++pass) {
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        struct Entry {
          ino64_t ino;
          off64_t off;
          unsigned short reclen;
          unsigned char type;
          char name[1];
        };
        const auto* e = reinterpret_cast<const Entry*>(entries + at);
        at += e->reclen;
        if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
        remove_entry(fd, e->name, depth + 1);
      }
    }
    if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) break;
  }
  ::close(fd);
}

}  // namespace

RemovedOnAbnormalEnd::RemovedOnAbnormalEnd(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::lock_guard lock(g_mu);
  g_folders.push_back(folder_);
}

RemovedOnAbnormalEnd::~RemovedOnAbnormalEnd() {
  std::lock_guard lock(g_mu);
  auto at = std::find(g_folders.begin(), g_folders.end(), folder_);
  if (at != g_folders.end()) g_folders.erase(at);
}

SaidIfMediumGone::SaidIfMediumGone(std::filesystem::path path, std::uint64_t device, std::string line)
    : path_(std::move(path)), device_(device), line_(std::move(line)) {
  std::lock_guard lock(g_mu);
  if (g_media.empty()) g_retired.clear();
  g_media.push_back(this);
}

SaidIfMediumGone::~SaidIfMediumGone() {
  std::lock_guard lock(g_mu);
  g_media.erase(std::find(g_media.begin(), g_media.end(), this));
  try {
    g_retired.push_back({std::move(path_), device_, std::move(line_)});
  } catch (const std::bad_alloc&) {
    // Without room, an abort from here on is said as an unforeseen end.
  }
}

void SaidIfMediumGone::say(std::string line) {
  std::lock_guard lock(g_mu);
  line_.swap(line);
}

// The line of the first medium gone, registered or retired; g_mu held.
const char* gone_line_held() noexcept {
  for (const SaidIfMediumGone* medium : g_media)
    if (platform::file_system_gone(medium->path_.c_str(), medium->device_)) return medium->line_.c_str();
  for (const Retired& medium : g_retired)
    if (platform::file_system_gone(medium.path.c_str(), medium.device)) return medium.line.c_str();
  return nullptr;
}

const char* medium_gone_line() noexcept {
  std::unique_lock lock(g_mu, std::try_to_lock);
  if (!lock.owns_lock()) return nullptr;
  const char* line = gone_line_held();
  // Held to the process's end: no `say` may free the line meanwhile.
  if (line != nullptr) lock.release();
  return line;
}

bool medium_gone() noexcept {
  // The lock may be held a moment by a run registering or saying its line.
  for (int tries = 0; tries < 100; ++tries) {
    std::unique_lock lock(g_mu, std::try_to_lock);
    if (lock.owns_lock()) return gone_line_held() != nullptr;
    ::sched_yield();
  }
  return false;
}

void remove_for_abnormal_end() noexcept {
  // The thread that ends the process may be the one holding the lock.
  std::unique_lock lock(g_mu, std::try_to_lock);
  if (!lock.owns_lock()) return;
  for (const std::filesystem::path& folder : g_folders) remove_entry(AT_FDCWD, folder.c_str(), 0);
}

}  // namespace qlr::app

// Stands in for the C library's in the whole process (the store engine's
// library is linked in, its assertions kept).
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
  if (!qlr::app::medium_gone()) {
    using AssertFail = void (*)(const char*, const char*, unsigned int, const char*);
    if (auto c_library = reinterpret_cast<AssertFail>(::dlsym(RTLD_NEXT, "__assert_fail")))
      c_library(assertion, file, line, function);
  }
  std::abort();
}
