// Thin POSIX file helpers for the logs, with a fault-injection seam so the
// write and sync failure paths can be tested.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kv/error.h"

namespace qlr::kv {

// Owns a file descriptor; closes it on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

Result<Fd, SystemError> open_file(const std::string& path, int flags, unsigned mode = 0644);
Result<void, SystemError> write_all(int fd, std::string_view data);
Result<void, SystemError> sync_fd(int fd);
// Flushes a folder's entries, so a file created or renamed in it survives a
// power cut along with the data already synced into it.
Result<void, SystemError> sync_dir(const std::string& dir);
// rename(2), reported to the sync seam first like every other flush point.
Result<void, SystemError> rename_file(const std::string& from, const std::string& to);
// One positioned read; returns the count (0 at end of file).
Result<size_t, SystemError> pread_some(int fd, char* buf, size_t n, uint64_t offset);
// Fills `n` bytes or fails with UnexpectedEof "failed to fill whole buffer".
Result<void, SystemError> pread_exact(int fd, char* buf, size_t n, uint64_t offset);
Result<uint64_t, SystemError> file_size(int fd);
// Names of the entries of `dir` that are not folders (links followed), in
// directory order.
Result<std::vector<std::string>, SystemError> list_non_dirs(const std::string& dir);

SystemError eof_error();

// Test seam: the next `n` writes (or syncs) of log files fail with EIO.
namespace fault {
void fail_next_writes(int n);
void fail_next_syncs(int n);
// Syncs succeed without flushing: for tests whose crashes are simulated by
// editing files, where waiting on the disk only costs time.
void skip_syncs(bool on);
void reset();
}  // namespace fault

}  // namespace qlr::kv
