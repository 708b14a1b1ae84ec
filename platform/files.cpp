#include "platform/files.h"

#include "platform/access.h"
#include "platform/interrupts.h"
#include "platform/sync_seam.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace qlr::platform {

namespace fs = std::filesystem;

namespace sync_seam {
namespace {
std::atomic<Observer*> g_observer{nullptr};
}
void set_observer(Observer* o) { g_observer.store(o); }
Observer* observer() { return g_observer.load(std::memory_order_relaxed); }
}  // namespace sync_seam

namespace lock_seam {
namespace {
std::atomic<int> g_lock_error{0};
}
void fail_locks_with(int code) { g_lock_error.store(code); }
}  // namespace lock_seam

namespace mode_seam {
namespace {
std::atomic<int> g_mode_error{0};
std::atomic<long> g_fs_type{0};
}
void refuse_modes_as(long fs_type, int code) {
  g_fs_type.store(fs_type);
  g_mode_error.store(code);
}
}  // namespace mode_seam

namespace {

// The calls that take a lock, failing as the seam says when it is set.
bool lock_seam_fails() {
  const int code = lock_seam::g_lock_error.load(std::memory_order_relaxed);
  if (code != 0) errno = code;
  return code != 0;
}
int take_flock(int fd, int op) { return lock_seam_fails() ? -1 : ::flock(fd, op); }
int take_ofd_lock(int fd, struct flock* lk) { return lock_seam_fails() ? -1 : ::fcntl(fd, F_OFD_SETLK, lk); }

// Only a lock that another holder has refuses ours this way; any other
// error (no lock support, a failing device) says nothing of a holder.
FileErrorKind lock_refusal(int err) {
  return err == EWOULDBLOCK || err == EAGAIN || err == EACCES ? FileErrorKind::locked : FileErrorKind::lock_failed;
}

// fchmod(2) on `fd`, or chmod(2) on `path` when fd is -1.
int change_mode(int fd, const fs::path& path, mode_t mode) {
  if (const int code = mode_seam::g_mode_error.load(std::memory_order_relaxed)) {
    errno = code;
    return -1;
  }
  return fd >= 0 ? ::fchmod(fd, mode) : ::chmod(path.c_str(), mode);
}

// Whether a mode change refused with `err` comes from a file system that
// keeps no Unix modes, where no mode can be set and none is lost: FAT and
// exFAT through the kernel's drivers (EPERM), or a FUSE driver that has no
// such call at all (ENOSYS). EPERM anywhere else is an immutable file or
// another owner's.
bool keeps_no_modes(int fd, const fs::path& path, int err) {
  long type = mode_seam::g_fs_type.load(std::memory_order_relaxed);
  struct statfs sf;
  if (type == 0 && (fd >= 0 ? ::fstatfs(fd, &sf) : ::statfs(path.c_str(), &sf)) == 0)
    type = static_cast<long>(sf.f_type);
  if (err == EPERM) return type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC;
  return err == ENOSYS && type == FUSE_SUPER_MAGIC;
}


}  // namespace

int set_mode_kept(int fd, const fs::path& path, unsigned mode) {
  if (change_mode(fd, path, static_cast<mode_t>(mode)) == 0) return 0;
  const int err = errno;
  if (keeps_no_modes(fd, path, err)) return 0;
  errno = err;
  return -1;
}

namespace {

// The error number an observer fails the rename with, 0 when it is made.
int before_rename(const fs::path& from, const fs::path& to, bool exchange) {
  sync_seam::Observer* o = sync_seam::observer();
  if (o == nullptr) return 0;
  if (int fault = o->rename_fault(from.c_str(), to.c_str(), exchange)) return fault;
  o->on_rename(from.c_str(), to.c_str(), exchange);
  return 0;
}

void before_change(sync_seam::Observer::Change what, const fs::path& path) {
  if (sync_seam::Observer* o = sync_seam::observer()) o->on_change(what, path.c_str());
}

FileError from_errno(FileErrorKind kind, const fs::path& path, int code,
                     const fs::path& target = {}) {
  return FileError{kind, path, target, code, system_error_text(code)};
}

FileError from_ec(FileErrorKind kind, const fs::path& path, const std::error_code& ec,
                  const fs::path& target = {}) {
  return FileError{kind, path, target, ec.value(), ec.message()};
}

// Closes on scope exit; errors of close are of no use to these callers.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<void, FileError> sync_path(const fs::path& path, int flags) {
  Fd f{::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(from_errno(FileErrorKind::io_failed, path, errno));
  return sync_open_file(f.fd, path);
}

// Descriptors kept open on files whose classic record lock belongs to this
// very process (a store engine in-process holding its LOCK file). Closing
// any descriptor of a file drops all of the process's classic locks on it,
// so such a descriptor is kept, and reused by later tests of the same file.
struct RetainedFds {
  std::mutex mu;
  std::map<std::pair<dev_t, ino_t>, int> fds;
};

RetainedFds& retained_fds() {
  static RetainedFds r;
  return r;
}

std::optional<int> retained_fd_for(const fs::path& file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  auto& r = retained_fds();
  std::lock_guard lock(r.mu);
  auto it = r.fds.find({st.st_dev, st.st_ino});
  if (it == r.fds.end()) return std::nullopt;
  return it->second;
}

// True when the lock that refused ours is a classic lock of this process.
bool held_by_this_process(int fd) {
  struct flock probe;
  std::memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK && probe.l_pid == ::getpid();
}

void retain(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  auto& r = retained_fds();
  std::lock_guard lock(r.mu);
  r.fds.emplace(std::make_pair(st.st_dev, st.st_ino), fd);
}

bool opened_read_only(int fd) { return (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY; }

struct flock whole_file(short type) {
  struct flock lk;
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;  // to the end of the file, however long it grows
  return lk;
}

// A lock file that could not be opened: a link there (O_NOFOLLOW's ELOOP)
// is refused as such.
FileError lock_open_error(const fs::path& file, int err) {
  struct stat st;
  if (err == ELOOP && ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return from_errno(FileErrorKind::symlink_refused, file, err);
  // A folder (EISDIR) or a socket (ENXIO) where the file belongs is no lock
  // file, as a pipe that opens is none.
  if ((err == EISDIR || err == ENXIO) && ::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return FileError{FileErrorKind::unsupported_entry, file, {}, 0, {}};
  return from_errno(FileErrorKind::open_failed, file, err);
}

// A lock file opened for its locks: never through a link, where a planted
// one would have the file made or locked elsewhere, and never hanging on a
// FIFO. For reading where it cannot be written (a read-only file system).
// -1 when it is missing and is not to be made, or cannot be made there.
Result<int, FileError> open_lock_file(const fs::path& file, bool create) {
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (std::optional<FileError> odd = odd_lock_entry(file)) return fail(std::move(*odd));
  int fd = ::open(file.c_str(), O_RDWR | kFlags | (create ? O_CREAT : 0), 0644);
  if (fd < 0 && errno == EROFS) {
    fd = ::open(file.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == ENOENT) return -1;
  }
  if (fd < 0 && errno == ENOENT && !create) return -1;
  if (fd < 0) return fail(lock_open_error(file, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(from_errno(FileErrorKind::open_failed, file, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(FileError{FileErrorKind::unsupported_entry, file, {}, 0, {}});
  }
  return fd;
}

}  // namespace

// What stands at a lock file's name and is no regular file, told before
// any open: a device is never opened, whose open may act on the hardware
// behind it. None for a regular file, or nothing there.
std::optional<FileError> odd_lock_entry(const fs::path& file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return from_errno(FileErrorKind::symlink_refused, file, ELOOP);
  return FileError{FileErrorKind::unsupported_entry, file, {}, 0, {}};
}

Result<HeldLock, FileError> hold_store_lock(const fs::path& file) {
  const std::optional<int> kept = retained_fd_for(file);
  const int fd = kept ? *kept : QLR_TRY(open_lock_file(file, true));
  if (fd < 0) return HeldLock{};
  // On a read-only file system nobody can write the store: a read lock,
  // which a writer's lock refuses, proves as much.
  struct flock lk = whole_file(opened_read_only(fd) ? F_RDLCK : F_WRLCK);
  if (take_ofd_lock(fd, &lk) != 0) {
    const int err = errno;
    // Closed, it would drop the process's own record lock that refused ours.
    if (!kept) {
      if (held_by_this_process(fd))
        retain(fd);
      else
        ::close(fd);
    }
    return fail(from_errno(lock_refusal(err), file, err));
  }
  // A kept descriptor is never closed, for the same reason.
  HeldLock held(fd, kept.has_value());
  // A flock holder goes unseen by the record lock just taken.
  if (take_flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    return fail(from_errno(lock_refusal(err), file, err));
  }
  return held;
}

Result<void, FileError> test_exclusive_lock(const fs::path& file) {
  HeldLock held = QLR_TRY(hold_store_lock(file));
  return held.release(file);
}

Result<HeldLock, FileError> hold_record_range(const fs::path& file, std::uint64_t start, std::uint64_t length) {
  const int fd = QLR_TRY(open_lock_file(file, false));
  if (fd < 0) return HeldLock{};
  HeldLock held(fd);
  struct flock lk = whole_file(opened_read_only(fd) ? F_RDLCK : F_WRLCK);
  lk.l_start = static_cast<off_t>(start);
  lk.l_len = static_cast<off_t>(length);
  if (take_ofd_lock(fd, &lk) != 0) {
    const int err = errno;
    return fail(from_errno(lock_refusal(err), file, err));
  }
  return held;
}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
  if (this != &other) {
    drop();
    fd_ = other.fd_;
    borrowed_ = other.borrowed_;
    other.fd_ = -1;
  }
  return *this;
}

HeldLock::~HeldLock() { drop(); }

void HeldLock::drop() {
  if (fd_ < 0) return;
  if (borrowed_) {
    struct flock lk = whole_file(F_UNLCK);
    ::fcntl(fd_, F_OFD_SETLK, &lk);
    ::flock(fd_, LOCK_UN);
  } else {
    ::close(fd_);
  }
  fd_ = -1;
}

Result<void, FileError> HeldLock::release(const fs::path& file) {
  if (fd_ < 0) return {};
  const int fd = fd_;
  struct flock lk = whole_file(F_UNLCK);
  const bool unlocked = ::flock(fd, LOCK_UN) == 0 && ::fcntl(fd, F_OFD_SETLK, &lk) == 0;
  const int err = errno;
  drop();
  if (!unlocked) return fail(from_errno(FileErrorKind::unlock_failed, file, err));
  return {};
}

Result<void, FileError> HeldLock::hand_over(const fs::path& file) {
  if (fd_ < 0) return {};
  // Turning a lock of this description into a shared one is one step that
  // nothing else can come into.
  struct flock lk = whole_file(F_RDLCK);
  if (::fcntl(fd_, F_OFD_SETLK, &lk) != 0) {
    const int err = errno;
    return fail(from_errno(lock_refusal(err), file, err));
  }
  return {};
}

bool HeldLock::held_at(const fs::path& file) const {
  struct stat mine;
  struct stat named;
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::lstat(file.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

Result<HeldLock, FileError> hold_exclusive_lock(const fs::path& file) {
  // A link planted there would have the lock made or taken elsewhere; a
  // FIFO must not hang the open.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (std::optional<FileError> odd = odd_lock_entry(file)) return fail(std::move(*odd));
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
  // flock works on a descriptor open for reading: a lock file another
  // account made (a run as root) is still lockable, and one missing from a
  // read-only file system cannot be made there by anyone.
  if (fd < 0 && (errno == EROFS || errno == EACCES)) {
    const int first = errno;
    fd = ::open(file.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && first == EROFS && errno == ENOENT) return HeldLock{};
    if (fd < 0 && first == EACCES && errno != ELOOP) errno = EACCES;
  }
  if (fd < 0) return fail(lock_open_error(file, errno));
  // The open file description owns the lock: its close, or the process's
  // end, drops it.
  HeldLock held(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(from_errno(FileErrorKind::open_failed, file, errno));
  if (!S_ISREG(st.st_mode)) return fail(FileError{FileErrorKind::unsupported_entry, file, {}, 0, {}});
  if (take_flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    return fail(from_errno(lock_refusal(err), file, err));
  }
  return held;
}

// umask(2) can only be read by setting it: the narrowest mask stands in
// meanwhile, so a file another thread makes then is never wider.
NarrowedCreationMask::NarrowedCreationMask(unsigned mask) : previous_(::umask(0777)) {
  ::umask(static_cast<mode_t>((previous_ | mask) & 0777));
}

NarrowedCreationMask::~NarrowedCreationMask() { ::umask(static_cast<mode_t>(previous_)); }

Result<EntryAccess, FileError> entry_access(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(from_errno(FileErrorKind::io_failed, path, errno));
  return EntryAccess{static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

unsigned effective_uid() { return ::geteuid(); }

namespace {

// Runs `lookup(buffer, size)` with a buffer grown while it answers ERANGE.
template <class Lookup>
int with_buffer(Lookup lookup) {
  std::vector<char> buffer(4096);
  for (;;) {
    const int rc = lookup(buffer.data(), buffer.size());
    if (rc != ERANGE || buffer.size() >= (1u << 20)) return rc;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string account_name(unsigned uid) {
  std::string name;
  with_buffer([&](char* buffer, std::size_t size) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buffer, size, &found);
    if (rc == 0 && found != nullptr) name = found->pw_name;
    return rc;
  });
  return name;
}

std::string group_name(unsigned gid) {
  std::string name;
  with_buffer([&](char* buffer, std::size_t size) {
    struct group gr {};
    struct group* found = nullptr;
    const int rc = ::getgrgid_r(static_cast<gid_t>(gid), &gr, buffer, size, &found);
    if (rc == 0 && found != nullptr) name = found->gr_name;
    return rc;
  });
  return name;
}

std::uint64_t device_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
}

bool file_system_gone(const char* path, std::uint64_t device) noexcept {
  // No allocation: the last-resort handler of an abort asks it too.
  char at[PATH_MAX];
  std::size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof at) return false;
  std::memcpy(at, path, length + 1);
  auto gone = [] { return errno == ENOTCONN || errno == ECONNABORTED || errno == ENODEV || errno == EIO; };
  for (;;) {
    while (length > 1 && at[length - 1] == '/') at[--length] = '\0';
    struct stat st {};
    if (::stat(at, &st) == 0) {
      if (device != 0 && static_cast<std::uint64_t>(st.st_dev) != device) return true;
      // The kernel answers a stat from what it cached of a FUSE mount whose
      // driver ended; a statfs always asks the driver.
      struct statfs sf {};
      return ::statfs(at, &sf) != 0 && gone();
    }
    if (gone()) return true;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // On to the folder above, up to the root or the first relative part.
    char* slash = std::strrchr(at, '/');
    if (slash == nullptr || (slash == at && length == 1)) return false;
    length = slash == at ? 1 : static_cast<std::size_t>(slash - at);
    at[length] = '\0';
  }
}

bool file_system_gone(const std::filesystem::path& path, std::uint64_t device) {
  return file_system_gone(path.c_str(), device);
}

bool on_read_only_mount(const std::filesystem::path& path) {
  struct statvfs sv {};
  return ::statvfs(path.c_str(), &sv) == 0 && (sv.f_flag & ST_RDONLY) != 0;
}

bool keeps_no_modes(const std::filesystem::path& path) {
  struct statfs sf {};
  if (::statfs(path.c_str(), &sf) != 0) return false;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case 0x2011BAB0:  // exFAT
    case 0x5346544e:  // NTFS
    case 0x7366746e:  // NTFS (ntfs3)
      return true;
    case FUSE_SUPER_MAGIC:
      break;
    default:
      return false;
  }
  // A FUSE mount: its type, in the mount table line of its device.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  FILE* table = ::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return false;
  bool found = false;
  char* line = nullptr;
  std::size_t capacity = 0;
  while (!found && ::getline(&line, &capacity, table) > 0) {
    const std::string_view text(line);
    // "id parent major:minor root point options [optional...] - type source options"
    std::size_t at = text.find(' ');
    at = at == std::string_view::npos ? at : text.find(' ', at + 1);
    if (at == std::string_view::npos || text.compare(at + 1, device.size() + 1, device + " ") != 0) continue;
    const std::size_t dash = text.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::string_view type = text.substr(dash + 3, text.find(' ', dash + 3) - (dash + 3));
    // fuseblk: a block device's FUSE driver (exFAT, NTFS).
    found = type == "fuseblk" || type.find("fat") != std::string_view::npos ||
            type.find("ntfs") != std::string_view::npos;
  }
  std::free(line);
  std::fclose(table);
  return found;
}

bool group_holds_only(unsigned gid, unsigned uid) {
  const std::string runner = account_name(uid);
  if (runner.empty()) return false;
  bool readable = false;
  bool others = false;
  bool runner_in = false;
  with_buffer([&](char* buffer, std::size_t size) {
    struct group gr {};
    struct group* found = nullptr;
    const int rc = ::getgrgid_r(static_cast<gid_t>(gid), &gr, buffer, size, &found);
    if (rc != 0 || found == nullptr) return rc;
    readable = true;
    for (char** member = found->gr_mem; *member != nullptr; ++member)
      (runner == *member ? runner_in : others) = true;
    return 0;
  });
  if (!readable || others) return false;
  // Accounts whose own group it is are not listed as its members.
  ::setpwent();
  std::vector<char> buffer(16384);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    const int rc = ::getpwent_r(&pw, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == ENOENT || (rc == 0 && found == nullptr)) break;
    if (rc != 0) {
      others = true;  // unread: may be anyone's
      break;
    }
    if (found->pw_gid != static_cast<gid_t>(gid)) continue;
    (found->pw_uid == static_cast<uid_t>(uid) ? runner_in : others) = true;
  }
  ::endpwent();
  return runner_in && !others;
}

Result<void, FileError> create_new_dir_below(const fs::path& base, const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return fail(FileError{FileErrorKind::exists, path, {}, 0, {}});
  const fs::path below = path.lexically_relative(base);
  if (below.empty() || below == "." || *below.begin() == "..")
    return fail(from_errno(FileErrorKind::create_failed, path, EINVAL));
  before_change(sync_seam::Observer::Change::make_dir, path);
  // Each level is made relative to `base` as it is opened here: a folder
  // that takes its place meanwhile gets nothing either.
  Fd at{::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (at.fd < 0) return fail(from_errno(FileErrorKind::create_failed, path, errno));
  fs::path level;
  for (auto part = below.begin(); part != below.end(); ++part) {
    level /= *part;
    if (::mkdirat(at.fd, level.c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st {};
    const bool last = std::next(part) == below.end();
    if (err == EEXIST && !last && ::fstatat(at.fd, level.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(from_errno(FileErrorKind::create_failed, path, err == EEXIST && !last ? ENOTDIR : err));
  }
  return {};
}

// The bytes and permissions of regular file `from` into a new file `to`,
// with the owner's bits of `owner_always` besides.
// std::filesystem::copy_file reports a short copy, which is how a full disk
// first shows, as EIO; here the write that failed gives its own error.
Result<void, FileError> copy_new_file(const fs::path& from, const fs::path& to, unsigned owner_always = 0) {
  auto failed = [&](int code) { return from_errno(FileErrorKind::copy_failed, from, code, to); };
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(failed(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return fail(failed(errno));
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) return fail(failed(errno));
  // The group, mode and ACL as the source has them, not as the umask and
  // the folder leave them.
  if (const int err = carry_access(in.fd, from, out.fd, to, 0777, owner_always); err != 0) return fail(failed(err));
  bool kernel_copy = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = 0;
    if (kernel_copy) {
      n = ::sendfile(out.fd, in.fd, nullptr, std::size_t{1} << 30);
      // A file system that cannot send between files: copied through memory.
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        kernel_copy = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
      n = ::read(in.fd, buffer.data(), buffer.size());
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return fail(failed(errno));
        done += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(failed(errno));
    if (n == 0) break;
  }
  const int closing = out.fd;
  out.fd = -1;
  if (::close(closing) != 0 && errno != EINTR) return fail(failed(errno));
  return {};
}

namespace {
// Once its content is in: a folder the source made read-only still takes
// its copy. It stays the runner's to write into, as the stores that open
// the copy need, even from read-only media.
Result<void, FileError> copy_dir_access(const fs::path& from, const fs::path& to) {
  auto failed = [&](int code) { return from_errno(FileErrorKind::copy_failed, from, code, to); };
  Fd in{::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (in.fd < 0) return fail(failed(errno));
  Fd out{::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (out.fd < 0) return fail(failed(errno));
  if (const int err = carry_access(in.fd, from, out.fd, to, 0777, 0700); err != 0) return fail(failed(err));
  return {};
}
}  // namespace

namespace {
// copy_dir_no_follow of `source`, which lies at `relative` below the
// folder the copy began at.
Result<void, FileError> copy_dir_below(const fs::path& source, const fs::path& dest, const fs::path& relative,
                                       CopyFilter* filter, CopiedFiles files) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return fail(from_ec(FileErrorKind::list_failed, source, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(from_ec(FileErrorKind::entry_read_failed, source, ec));
    const fs::path& entry = it->path();
    if (int sig = stop_requested("copy")) return fail(FileError{FileErrorKind::interrupted, entry, {}, sig, {}});
    const fs::path below = relative / entry.filename();
    if (filter != nullptr && !filter->keep(below.native())) {
      filter->left_out.push_back(below);
      continue;
    }
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return fail(from_ec(FileErrorKind::entry_type_failed, entry, ec));
    const fs::path target = dest / entry.filename();

    switch (st.type()) {
      case fs::file_type::symlink:
        return fail(FileError{FileErrorKind::symlink_refused, entry, target, 0, {}});
      case fs::file_type::directory:
        // mkdir, not create_directory: an existing target is an error here,
        // never a folder to merge into.
        before_change(sync_seam::Observer::Change::make_dir, target);
        if (::mkdir(target.c_str(), 0777) != 0)
          return fail(from_errno(FileErrorKind::create_failed, target, errno));
        QLR_TRY_VOID(copy_dir_below(entry, target, below, filter, files));
        QLR_TRY_VOID(copy_dir_access(entry, target));
        break;
      case fs::file_type::regular:
        QLR_TRY_VOID(copy_new_file(entry, target, files == CopiedFiles::owner_writable ? 0600 : 0));
        break;
      default:
        return fail(FileError{FileErrorKind::unsupported_entry, entry, target, 0, {}});
    }
  }
  if (ec) return fail(from_ec(FileErrorKind::entry_read_failed, source, ec));
  return {};
}
}  // namespace

Result<void, FileError> copy_dir_no_follow(const fs::path& source, const fs::path& dest) {
  return copy_dir_below(source, dest, {}, nullptr, CopiedFiles::as_source);
}

Result<void, FileError> copy_dir_no_follow(const fs::path& source, const fs::path& dest, CopyFilter& filter,
                                           CopiedFiles files) {
  return copy_dir_below(source, dest, {}, &filter, files);
}

Result<fs::path, FileError> final_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(from_errno(FileErrorKind::io_failed, path, errno));
  return fs::path(resolved.get());
}

Result<std::uint64_t, FileError> free_disk_space(const fs::path& path) {
  struct statvfs sv;
  if (::statvfs(path.c_str(), &sv) != 0)
    return fail(from_errno(FileErrorKind::io_failed, path, errno));
  return static_cast<std::uint64_t>(sv.f_bavail) * static_cast<std::uint64_t>(sv.f_frsize);
}

Result<void, FileError> sync_open_file(int fd, const fs::path& path) {
  if (sync_seam::Observer* o = sync_seam::observer(); o != nullptr && o->on_sync(fd)) return {};
  if (::fsync(fd) != 0) return fail(from_errno(FileErrorKind::io_failed, path, errno));
  return {};
}

Result<void, FileError> sync_file(const fs::path& file) { return sync_path(file, 0); }

Result<void, FileError> sync_dir(const fs::path& dir) { return sync_path(dir, O_DIRECTORY); }

bool dir_sync_unsupported(const FileError& error) { return error.code == EINVAL; }

Result<void, FileError> sync_dirs(std::span<const fs::path> dirs) {
  for (auto it = dirs.begin(); it != dirs.end(); ++it) {
    if (std::find(dirs.begin(), it, *it) != it) continue;
    if (auto synced = sync_dir(*it); !synced && !dir_sync_unsupported(synced.error())) return synced;
  }
  return {};
}

Result<void, FileError> rename_path(const fs::path& from, const fs::path& to) {
  if (int fault = before_rename(from, to, false)) return fail(from_errno(FileErrorKind::io_failed, from, fault, to));
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail(from_errno(FileErrorKind::io_failed, from, errno, to));
  return {};
}

Result<void, FileError> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (int fault = before_rename(from, to, false)) return fail(from_errno(FileErrorKind::io_failed, from, fault, to));
  sync_seam::Observer* o = sync_seam::observer();
  const bool supported = o == nullptr || o->no_replace_supported();
  if (supported && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (supported && errno != EINVAL && errno != ENOSYS)
    return fail(from_errno(FileErrorKind::io_failed, from, errno, to));
  // No such rename here (exFAT, some FUSE drivers): a plain one, which
  // would replace an empty folder, once nothing is seen at the target.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return fail(from_errno(FileErrorKind::io_failed, from, EEXIST, to));
  if (errno != ENOENT) return fail(from_errno(FileErrorKind::io_failed, from, errno, to));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(from_errno(FileErrorKind::io_failed, from, errno, to));
  return {};
}

Result<void, FileError> exchange_paths(const fs::path& a, const fs::path& b) {
  if (sync_seam::Observer* o = sync_seam::observer(); o != nullptr && !o->exchange_supported())
    return fail(from_errno(FileErrorKind::io_failed, a, EINVAL, b));
  if (int fault = before_rename(a, b, true)) return fail(from_errno(FileErrorKind::io_failed, a, fault, b));
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return fail(from_errno(FileErrorKind::io_failed, a, errno, b));
  return {};
}

bool exchange_unsupported(const FileError& error) { return error.code == EINVAL || error.code == ENOSYS; }

Result<std::uint64_t, FileError> entry_inode(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(from_errno(FileErrorKind::io_failed, path, errno));
  return static_cast<std::uint64_t>(st.st_ino);
}

Result<void, FileError> sync_tree(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(from_ec(FileErrorKind::list_failed, dir, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(from_ec(FileErrorKind::entry_read_failed, dir, ec));
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return fail(from_ec(FileErrorKind::entry_type_failed, it->path(), ec));
    if (st.type() == fs::file_type::directory) {
      QLR_TRY_VOID(sync_tree(it->path()));
    } else if (st.type() == fs::file_type::regular) {
      QLR_TRY_VOID(sync_file(it->path()));
    }
  }
  if (ec) return fail(from_ec(FileErrorKind::entry_read_failed, dir, ec));
  const fs::path self[] = {dir};
  return sync_dirs(self);
}

Result<void, FileError> remove_empty_dir(const fs::path& dir) {
  before_change(sync_seam::Observer::Change::remove_dir, dir);
  if (::rmdir(dir.c_str()) != 0) return fail(from_errno(FileErrorKind::io_failed, dir, errno));
  return {};
}

Result<void, FileError> remove_file(const fs::path& file) {
  before_change(sync_seam::Observer::Change::remove_file, file);
  if (::unlink(file.c_str()) != 0) return fail(from_errno(FileErrorKind::io_failed, file, errno));
  return {};
}

}  // namespace qlr::platform
