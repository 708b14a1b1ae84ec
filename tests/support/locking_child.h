// Locks as another program holds them: the three kinds of whole-file lock a
// program can take on a file, and a child process that holds one until it is
// killed. On Linux the kinds never meet, so a lock test must try each.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

namespace qlr::test {

enum class LockKind { classic, open_file, whole_file };

// A descriptor holding the lock, or -1 when it cannot be taken.
inline int lock_of_kind(const std::filesystem::path& file, LockKind kind) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct flock lk;
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  const int taken = kind == LockKind::whole_file ? ::flock(fd, LOCK_EX | LOCK_NB)
                    : kind == LockKind::open_file ? ::fcntl(fd, F_OFD_SETLK, &lk)
                                                  : ::fcntl(fd, F_SETLK, &lk);
  if (taken != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A child process that holds a lock of `kind` on `file` until it is killed.
struct LockingChild {
  pid_t pid = -1;
  LockingChild(const std::filesystem::path& file, LockKind kind) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      char b = lock_of_kind(file, kind) >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &b, 1);
      for (;;) ::pause();
    }
    char b = 0;
    if (::read(ready[0], &b, 1) != 1 || b != 'y') ADD_FAILURE() << "the child took no lock";
    ::close(ready[0]);
    ::close(ready[1]);
  }
  LockingChild(const LockingChild&) = delete;
  LockingChild& operator=(const LockingChild&) = delete;
  // SIGKILL: the system frees whatever the child held.
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockingChild() { kill(); }
};

}  // namespace qlr::test
