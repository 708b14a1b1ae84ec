/*
 * Models what a disk would still hold after a power cut. The constructor takes the tree under the
 * root as already durable; from then on a folder's entries or a file's bytes enter the model when
 * on_sync sees them flushed, and on_rename queues moves that wait for a folder flush. Both call
 * the boundary callback before they record anything, so a write_image made from it shows the disk
 * as if the cut came just before that operation took effect. Everything is keyed by inode number,
 * so files and folders are followed across renames.
 */
#include "support/power/power_cut_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <cstdio>

namespace qlr::test {

namespace fs = std::filesystem;

namespace {

// The model cannot go on: the test's process ends, loudly.
[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "power-cut disk: %s\n", what.c_str());
  std::abort();
}

std::string proc_fd(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string read_all(int fd) {
  std::string bytes;
  char buf[65536];
  for (off_t at = 0;;) {
    // pread leaves the descriptor's offset alone, which matters because the descriptor belongs to
    // the code under test.
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) broken("read " + proc_fd(fd));
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// The bytes of the open file `fd`, through a reading descriptor of its own
// when `fd` was opened for writing only.
std::string content_of(int fd) {
  // A write-only descriptor cannot be read, so the same file is opened again through /proc, which
  // works even after its name has changed or gone.
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY) return read_all(fd);
  int reader = ::open(proc_fd(fd).c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) broken("reopen " + proc_fd(fd));
  std::string bytes = read_all(reader);
  ::close(reader);
  return bytes;
}

ino_t inode_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) broken("fstat");
  return st.st_ino;
}

// A zero inode means nothing is at that name, and a zero dir means the parent folder could not be
// found.
struct Named {
  ino_t dir = 0;
  std::string name;
  ino_t inode = 0;
  bool is_dir = false;
};

// The parent folder's inode, the entry's name and what is there now.
Named named(const char* path) {
  const fs::path p(path);
  Named n;
  struct stat st;
  const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
  if (::stat(parent.c_str(), &st) != 0) return n;
  n.dir = st.st_ino;
  n.name = p.filename().string();
  // lstat describes the entry itself, so a symbolic link is not followed to its target.
  if (::lstat(path, &st) == 0) {
    n.inode = st.st_ino;
    n.is_dir = S_ISDIR(st.st_mode);
  }
  return n;
}

void write_file(const fs::path& at, const std::string& bytes) {
  std::ofstream out(at, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) broken("write " + at.string());
}

}  // namespace

PowerCutDisk::PowerCutDisk(const fs::path& root, Renames renames) : renames_(renames) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) broken("open " + root.string());
  root_ = inode_of(fd);
  // An open descriptor keeps an inode alive, so its number cannot be given to a new file while the
  // model still uses it as a key. The pins stay open until the destructor.
  pins_[root_] = ::open(root.c_str(), O_PATH | O_CLOEXEC);
  walk(fd);
  ::close(fd);
}

PowerCutDisk::~PowerCutDisk() {
  for (auto& [inode, fd] : pins_) ::close(fd);
}

void PowerCutDisk::walk(int dir_fd) {
  record_dir(dir_fd);
  // The listing just recorded drives the descent. Recursion adds other folders to the map, but the
  // entries of this one are not changed meanwhile.
  for (const auto& [name, e] : folders_[inode_of(dir_fd)].entries) {
    int fd = ::openat(dir_fd, name.c_str(), (e.dir ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) broken("open " + name);
    if (e.dir)
      walk(fd);
    else
      record_file(fd);
    ::close(fd);
  }
}

// Drops the name from the durable entries only: images leave the file out until its folder is
// recorded again, and the real file is untouched.
void PowerCutDisk::forget_entry(const fs::path& file) {
  std::lock_guard hold(mu_);
  struct stat st;
  if (::stat(file.parent_path().c_str(), &st) != 0) broken("stat " + file.parent_path().string());
  folders_[st.st_ino].entries.erase(file.filename().string());
}

void PowerCutDisk::at_boundary(std::function<void(std::uint64_t)> fn) {
  std::lock_guard hold(mu_);
  at_boundary_ = std::move(fn);
}

PowerCutDisk::Counts PowerCutDisk::counts() const {
  std::lock_guard hold(mu_);
  return counts_;
}

// The callback runs with mu_ held. It is handed the boundary number because counts() would lock
// mu_ again, whereas write_image takes no lock. in_flight_ is set only during the call, so an
// image written at another time is never torn; a rename passes -1, having no file to tear.
void PowerCutDisk::boundary(int in_flight) {
  in_flight_ = in_flight;
  if (at_boundary_) at_boundary_(counts_.boundaries());
  in_flight_ = -1;
}

bool PowerCutDisk::on_sync(int fd) {
  std::lock_guard hold(mu_);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;  // the real call reports it
  if (S_ISDIR(st.st_mode)) {
    ++counts_.dir_syncs;
    // The boundary comes before the recording; in the other order the callback would find this
    // flush already durable.
    boundary(fd);
    record_dir(fd);
  } else {
    ++counts_.file_syncs;
    boundary(fd);
    record_file(fd);
  }
  return true;
}

void PowerCutDisk::on_rename(const char* from, const char* to, bool exchange) {
  std::lock_guard hold(mu_);
  ++counts_.renames;
  boundary(-1);
  const Named f = named(from);
  const Named t = named(to);
  if (f.inode == 0 || f.dir == 0 || t.dir == 0) return;  // the rename fails
  // Both inodes are noted before the rename happens, so that a later listing can tell whether it
  // did.
  moves_.push_back(Move{f.dir, t.dir, f.name, t.name, f.inode, t.inode, f.is_dir, t.is_dir, exchange});
}

void PowerCutDisk::pin(int dir_fd, const char* name, ino_t inode) {
  if (pins_.count(inode)) return;
  int fd = ::openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) pins_[inode] = fd;
}

void PowerCutDisk::record_dir(int fd) {
  const ino_t self = inode_of(fd);
  // Opening "." gives a separate directory stream with its own offset, so the caller's descriptor
  // is not moved and closedir does not close it.
  int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
  if (d == nullptr) broken("list a folder");
  Folder now;
  now.recorded_at = counts_.boundaries();
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only folders and regular files are modelled; links, sockets and devices do not appear in an
    // image.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    now.entries[name] = Entry{st.st_ino, S_ISDIR(st.st_mode)};
    pin(::dirfd(d), e->d_name, st.st_ino);
  }
  ::closedir(d);

  // Renames into or out of this folder are now durable as a whole: the
  // other folder's durable entries follow. A rename the listing does not
  // show (it failed) is dropped.
  for (auto it = moves_.begin(); it != moves_.end();) {
    const Move& m = *it;
    // A move that does not touch this folder stays queued until one of its two folders is flushed.
    if (m.from_dir != self && m.to_dir != self) {
      ++it;
      continue;
    }
    // Inode 0 asks that the name be absent, which is what a plain rename leaves at its source; an
    // exchange leaves the other inode there.
    auto shows = [&](const std::string& name, ino_t inode) {
      auto e = now.entries.find(name);
      return inode == 0 ? e == now.entries.end() : e != now.entries.end() && e->second.inode == inode;
    };
    const bool happened = m.to_dir == self ? shows(m.to_name, m.from_inode)
                                           : shows(m.from_name, m.exchange ? m.to_inode : 0);
    const ino_t other = m.to_dir == self ? m.from_dir : m.to_dir;
    // For example, inode 12 moves from a/x to b/y and b is flushed: b lists y as 12, so x is also
    // taken out of a's durable entries although a was never flushed. Otherwise the image could
    // show the file in both folders or, had a been flushed instead, in neither. Within one folder
    // the new listing already says it all.
    if (happened && other != self) {
      auto& entries = folders_[other].entries;
      if (other == m.from_dir) {
        if (m.exchange)
          entries[m.from_name] = Entry{m.to_inode, m.to_is_dir};
        else if (auto e = entries.find(m.from_name); e != entries.end() && e->second.inode == m.from_inode)
          entries.erase(e);
      } else {
        entries[m.to_name] = Entry{m.from_inode, m.from_is_dir};
      }
    }
    it = moves_.erase(it);
  }
  folders_[self] = std::move(now);
}

void PowerCutDisk::record_file(int fd) {
  const ino_t self = inode_of(fd);
  // A file can be flushed before its folder has ever listed it, so it may not be pinned yet.
  if (!pins_.count(self)) {
    int pinned = ::open(proc_fd(fd).c_str(), O_PATH | O_CLOEXEC);
    if (pinned >= 0) pins_[self] = pinned;
  }
  files_[self] = content_of(fd);
}

std::map<std::uint64_t, std::uint64_t> PowerCutDisk::write_image(const fs::path& into, double tear) const {
  // Where each inode lies after the cut: in the most recently flushed
  // folder that lists it.
  std::map<ino_t, std::pair<ino_t, std::string>> home;
  // Settles an inode that several durable listings name: recorded in one folder at boundary 3 and
  // in another at 7, it is placed in the second. On equal boundaries the first one met stays.
  std::map<ino_t, std::uint64_t> when;
  for (const auto& [dir, folder] : folders_)
    for (const auto& [name, e] : folder.entries)
      if (auto w = when.find(e.inode); w == when.end() || w->second < folder.recorded_at) {
        when[e.inode] = folder.recorded_at;
        home[e.inode] = {dir, name};
      }
  // Maps each modelled folder's inode to that of its copy in the image; files are not entered.
  std::map<std::uint64_t, std::uint64_t> inodes;
  build(root_, into, tear, home, inodes);
  return inodes;
}

void PowerCutDisk::build(ino_t folder, const fs::path& at, double tear,
                         const std::map<ino_t, std::pair<ino_t, std::string>>& home,
                         std::map<std::uint64_t, std::uint64_t>& inodes) const {
  fs::create_directory(at);
  struct stat st;
  if (::stat(at.c_str(), &st) != 0) broken("stat " + at.string());
  inodes[folder] = st.st_ino;
  auto f = folders_.find(folder);
  if (f == folders_.end()) return;  // created, never flushed: empty
  // Tearing applies only inside a boundary callback that has a descriptor in flight; 0 matches no
  // entry.
  const ino_t torn = tear > 0 && in_flight_ >= 0 ? inode_of(in_flight_) : 0;
  for (const auto& [name, e] : f->second.entries) {
    auto h = home.find(e.inode);
    // An entry that is not the inode's chosen home is skipped, so each inode is written once.
    if (h == home.end() || h->second != std::make_pair(folder, name)) continue;
    if (e.dir) {
      if (!inodes.count(e.inode)) build(e.inode, at / name, tear, home, inodes);
      continue;
    }
    auto synced = files_.find(e.inode);
    // A file whose name was flushed but whose content never was comes out empty.
    std::string bytes = synced == files_.end() ? std::string() : synced->second;
    if (e.inode == torn) {
      const std::string now = content_of(in_flight_);
      // A tear keeps part of what was appended since the last flush: with 100 durable bytes, 300
      // now and a tear of 0.5, the image gets 200. If the file was not simply extended, its
      // durable bytes are used unchanged.
      if (now.size() > bytes.size() && now.compare(0, bytes.size(), bytes) == 0)
        bytes = now.substr(0, bytes.size() + static_cast<size_t>(static_cast<double>(now.size() - bytes.size()) * tear));
    }
    write_file(at / name, bytes);
  }
}

}  // namespace qlr::test
