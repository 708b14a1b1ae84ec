// Entries of the kinds other programs may leave where a file belongs: a
// Unix socket, a device, and a watch that tells whether anything opened one.
#pragma once

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace qlr::test {

// A Unix socket bound at `at`, left there once its descriptor is closed:
// bound from a child in its folder, since a socket's address holds no
// longer path than about a hundred bytes.
inline bool make_socket(const std::filesystem::path& at) {
  const std::string name = at.filename().string();
  const std::string folder = at.parent_path().string();
  sockaddr_un addr{};
  if (name.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::_exit(fd >= 0 && ::chdir(folder.c_str()) == 0 &&
                    ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0
                ? 0
                : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A character device with the numbers of /dev/null at `at` (as root).
inline bool make_device(const std::filesystem::path& at) {
  return ::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
}

// Tells whether an entry was opened since the watch began: a device at a
// name of the tool's is never to be, whatever its open would do.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& at) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, at.c_str(), IN_OPEN | IN_DONT_FOLLOW) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool watching() const { return fd_ >= 0; }
  // An open among the events; not the end of the watch, said when the
  // entry is replaced.
  bool opened() const {
    alignas(inotify_event) char events[4096];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, events, sizeof events)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->mask & IN_OPEN) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    return false;
  }

 private:
  int fd_;
};

}  // namespace qlr::test
