/*
 * Wraps POSIX file calls so that failures come back as SystemError values built from errno or a
 * fixed text. Opening, writing and reading retry when a signal interrupts them, and the
 * whole-buffer calls loop over partial transfers. Writes and syncs first consult process-wide
 * atomic counters that tests set to force failures. Folder syncs go through the same path as file
 * syncs, so the same switches govern both.
 */
#include "kv/file.h"

#include <dirent.h>

#include "platform/sync_seam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qlr::kv {

namespace {
std::atomic<int> g_fail_writes{0};
std::atomic<int> g_fail_syncs{0};
std::atomic<bool> g_skip_syncs{false};

// Uses up one pending failure, if there is any. A failed exchange reloads n, so racing threads
// each claim a different count and it never drops below zero: from 2, two calls return true and
// the third false.
bool take(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0)
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  return false;
}
}  // namespace

namespace fault {
void fail_next_writes(int n) { g_fail_writes = n; }
void fail_next_syncs(int n) { g_fail_syncs = n; }
void skip_syncs(bool on) { g_skip_syncs = on; }
void reset() {
  g_fail_writes = 0;
  g_fail_syncs = 0;
  g_skip_syncs = false;
}
}  // namespace fault

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    // The descriptor already held is closed before the new one is adopted; the source is then set
    // to -1 so its destructor leaves the moved one open.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

SystemError eof_error() { return SystemError::custom(IoKind::UnexpectedEof, "failed to fill whole buffer"); }

Result<Fd, SystemError> open_file(const std::string& path, int flags, unsigned mode) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(SystemError::from_errno(errno));
  return Fd(fd);
}

Result<void, SystemError> write_all(int fd, std::string_view data) {
  // One injected failure covers the whole call, before any byte is written.
  if (take(g_fail_writes)) return fail(SystemError::from_errno(EIO));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(SystemError::from_errno(errno));
    }
    if (n == 0) return fail(SystemError::custom(IoKind::WriteZero, "failed to write whole buffer"));
    // A write may accept only part of the data, so the loop goes on with the rest. An error after
    // that leaves the earlier part in the file.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void, SystemError> sync_fd(int fd) {
  // Checked before the skip switch, so injected failures still occur while syncs are skipped.
  if (take(g_fail_syncs)) return fail(SystemError::from_errno(EIO));
  if (g_skip_syncs) return {};
  if (platform::sync_seam::Observer* o = platform::sync_seam::observer(); o != nullptr && o->on_sync(fd)) return {};
  if (::fsync(fd) != 0) return fail(SystemError::from_errno(errno));
  return {};
}

Result<std::vector<std::string>, SystemError> list_non_dirs(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(SystemError::from_errno(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // An entry whose stat fails, such as a dangling link, stays in the list.
    if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

Result<void, SystemError> sync_dir(const std::string& dir) {
  auto fd = open_file(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  return sync_fd(fd->get());
}

Result<void, SystemError> rename_file(const std::string& from, const std::string& to) {
  if (platform::sync_seam::Observer* o = platform::sync_seam::observer()) o->on_rename(from.c_str(), to.c_str(), false);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(SystemError::from_errno(errno));
  return {};
}

Result<size_t, SystemError> pread_some(int fd, char* buf, size_t n, uint64_t offset) {
  for (;;) {
    ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return fail(SystemError::from_errno(errno));
  }
}

Result<void, SystemError> pread_exact(int fd, char* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    auto r = pread_some(fd, buf, n, offset);
    if (!r) return fail(r.error());
    // Ten bytes in the file, eight wanted at offset 6: the first read gives four, the next gives
    // zero at offset 10, and the call fails with buf partly filled.
    if (*r == 0) return fail(eof_error());
    buf += *r;
    n -= *r;
    offset += *r;
  }
  return {};
}

Result<uint64_t, SystemError> file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(SystemError::from_errno(errno));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace qlr::kv
