// Flushes that fail as a file system's would: the flush of a chosen file or
// folder gets, in place of its descriptor, one whose fsync fails with EINVAL
// (a pipe: as on a file system that cannot flush folders) or EBADF (an
// O_PATH descriptor: any other failure). Every flush asked for is logged.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/sync_seam.h"

namespace qlr::test {

class FlushFaults final : public platform::sync_seam::Observer {
 public:
  FlushFaults() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
    path_fd_ = ::open("/", O_PATH | O_CLOEXEC);
    platform::sync_seam::set_observer(this);
  }
  ~FlushFaults() {
    platform::sync_seam::set_observer(nullptr);
    for (int fd : {pipe_[0], pipe_[1], path_fd_})
      if (fd >= 0) ::close(fd);
  }
  FlushFaults(const FlushFaults&) = delete;
  FlushFaults& operator=(const FlushFaults&) = delete;

  // The flushes of `path` fail with `code`, EINVAL or EBADF.
  void refuse(const std::filesystem::path& path, int code) { refused_[path] = code == EINVAL ? pipe_[0] : path_fd_; }

  // Each flush asked for, in order, refused ones included.
  std::vector<std::filesystem::path> flushed;

  bool on_sync(int fd) override {
    const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
    flushed.push_back(p);
    if (auto it = refused_.find(p); it != refused_.end()) ::dup3(it->second, fd, O_CLOEXEC);
    return false;
  }
  void on_rename(const char*, const char*, bool) override {}

 private:
  int pipe_[2] = {-1, -1};
  int path_fd_ = -1;
  std::map<std::filesystem::path, int> refused_;
};

}  // namespace qlr::test
