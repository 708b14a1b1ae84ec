// Small file-system operations with the system's error text kept, so that
// callers can append it to their own (French) step messages.
#pragma once

#include "platform/os_error.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlr::platform {

enum class FileErrorKind {
  open_failed,        // lock test: the file could not be opened or created
  locked,             // lock test: someone else holds a conflicting lock
  lock_failed,        // lock test: the lock call failed for another reason
  unlock_failed,      // lock test: the lock could not be released
  exists,             // create_new_dir_below: something is already at the path
  create_failed,      // a folder could not be created
  list_failed,        // a folder could not be listed
  entry_read_failed,  // the next entry of a listing could not be read
  entry_type_failed,  // an entry's type could not be read
  symlink_refused,    // copy, held lock: a symbolic link was met (never followed)
  copy_failed,        // copy: a regular file could not be copied
  unsupported_entry,  // copy, held lock: a device, pipe or socket was met
  source_missing,     // copy: the source is not a folder
  interrupted,        // copy: a stop signal came (`code` holds it)
  io_failed,          // any other call (realpath, statvfs, fsync, rename...)
};

struct FileError {
  FileErrorKind kind;
  std::filesystem::path path;    // the file, folder or entry concerned
  std::filesystem::path target;  // copy and rename: the destination
  int code = 0;                  // errno, 0 when there is no system error
  std::string text;              // the system's text for `code`, else empty
};

// Opens `file` for reading and writing (created when missing, never
// truncated), tries an exclusive, non-blocking lock over the whole file, and
// releases it at once. Open-file-description locks conflict with the record
// locks storage engines take on their LOCK files, also within this process,
// and with other opens in this process. Whole-file locks (flock) are a kind
// of their own that record locks never meet, so the test tries one of those
// too: a holder of either kind is seen. On a read-only file system the file
// is opened for reading and the record lock taken is a read lock, which
// still meets any writer's; a missing file there has no holder. The file is
// never reached through a link and must be a regular one (a pipe, a socket
// or a folder there is unsupported_entry): nothing is made where a link
// points. Errors: open_failed, symlink_refused,
// unsupported_entry, locked (a conflicting holder, EWOULDBLOCK),
// lock_failed (any other error of a lock call), unlock_failed.
//
// Closing a descriptor drops every classic record lock the process holds on
// the file; so when the refusing lock is this process's own (a store open
// in-process), the descriptor is kept open for the life of the process and
// reused by later tests of the same file, instead of being closed.
Result<void, FileError> test_exclusive_lock(const std::filesystem::path& file);

// Locks held on an open descriptor until the object goes: the system frees
// them when the process ends, however it ends, so a killed holder leaves no
// lock behind. Which locks depends on the function that made it.
class HeldLock {
 public:
  HeldLock() = default;
  // `borrowed`: a descriptor this object must never close (one kept for
  // the process's own record lock); its locks are undone instead.
  explicit HeldLock(int fd, bool borrowed = false) : fd_(fd), borrowed_(borrowed) {}
  HeldLock(HeldLock&& other) noexcept : fd_(other.fd_), borrowed_(other.borrowed_) { other.fd_ = -1; }
  HeldLock& operator=(HeldLock&& other) noexcept;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();
  bool held() const { return fd_ >= 0; }
  // Whether `file` (links not followed) is still the file this lock is held
  // on. Once it was deleted or replaced, a second run takes a lock on the
  // new file and this one keeps nothing out.
  bool held_at(const std::filesystem::path& file) const;
  // Drops the locks now (unlock_failed when the system refuses).
  Result<void, FileError> release(const std::filesystem::path& file);
  // For a store this process opens itself, read-only: the exclusive
  // open-file-description lock of hold_store_lock becomes a shared one,
  // which the store's own read lock (on a description of its own) joins and
  // a writer of any process still meets. It stays what it is however the
  // store's descriptor closes: nobody gets in as the store closes. The
  // flock stays exclusive.
  Result<void, FileError> hand_over(const std::filesystem::path& file);

 private:
  void drop();
  int fd_ = -1;
  bool borrowed_ = false;
};

// test_exclusive_lock's open and locks, kept: both the exclusive
// open-file-description record lock and the flock stay until the HeldLock
// goes, so that a store engine started meanwhile, in another process,
// finds its LOCK file in use. A missing file on a read-only file system
// gives an empty HeldLock. Same errors as test_exclusive_lock, but
// unlock_failed.
Result<HeldLock, FileError> hold_store_lock(const std::filesystem::path& file);

// What stands at a lock file's name and is no regular file, told without
// opening it (symlink_refused for a link, else unsupported_entry): the lock
// opens refuse it so. None for a regular file, or nothing there.
std::optional<FileError> odd_lock_entry(const std::filesystem::path& file);

// An exclusive open-file-description record lock over `length` bytes of
// `file` from `start`, kept until the HeldLock goes. The file is never made:
// a missing one gives an empty HeldLock. It is never reached through a link
// and must be a regular one; one that cannot be opened for writing (a
// read-only file system) gets a read lock. Errors: open_failed,
// symlink_refused, unsupported_entry, locked, lock_failed.
Result<HeldLock, FileError> hold_record_range(const std::filesystem::path& file, std::uint64_t start,
                                              std::uint64_t length);

// Opens `file` for reading and writing (created when missing, never
// truncated) and takes an exclusive flock on it without waiting. Another
// open of the file, in this process or another, cannot take it meanwhile.
// The file must be a regular one, reached through no link: a link fails
// with symlink_refused, anything else with unsupported_entry. Where it
// cannot be opened for writing (a read-only file system, a file another
// account made) it is opened for reading, as flock allows; a missing one on
// a read-only file system gives an empty HeldLock: nobody can make it
// there. Errors: open_failed, symlink_refused, unsupported_entry, locked (a
// conflicting holder), lock_failed (any other error of flock).
Result<HeldLock, FileError> hold_exclusive_lock(const std::filesystem::path& file);

// Narrows the process's file-creation mask (umask) by the permission bits
// of `mask` for the life of the object, then puts back the mask it found.
// The mask is the process's, every thread's at once: what any thread
// creates meanwhile (store engines included) is no wider.
class NarrowedCreationMask {
 public:
  explicit NarrowedCreationMask(unsigned mask);
  NarrowedCreationMask(const NarrowedCreationMask&) = delete;
  NarrowedCreationMask& operator=(const NarrowedCreationMask&) = delete;
  ~NarrowedCreationMask();

 private:
  unsigned previous_;
};

// The permission bits (07777) and the owner of what is at `path`, links
// followed.
struct EntryAccess {
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
};
Result<EntryAccess, FileError> entry_access(const std::filesystem::path& path);

// The process's effective user id.
unsigned effective_uid();

// The login name of account `uid`, empty when the system knows none.
std::string account_name(unsigned uid);

// The name of group `gid`, empty when the system knows none.
std::string group_name(unsigned gid);

// Whether the file system holding `path` is mounted read-only: nobody can
// change what is there, whatever its modes show.
bool on_read_only_mount(const std::filesystem::path& path);

// Whether the file system holding `path` keeps no Unix owners or modes of
// its own (FAT, exFAT, NTFS, kernel or FUSE driver): what its entries show
// comes from the mount's options, the same for each.
bool keeps_no_modes(const std::filesystem::path& path);

// The device number of the file system holding `path` (links followed),
// 0 when it cannot be read.
std::uint64_t device_of(const std::filesystem::path& path);

// Whether the file system that held `path` as device `device` went away:
// it no longer answers there, even where a stat is answered from the
// kernel's cache (a FUSE driver that ended: ENOTCONN, ECONNABORTED; a
// device removed under its kernel driver: ENODEV, EIO), or
// it is no longer mounted there (`path`, or the nearest folder above it
// still there, lies on another device). A folder deleted or moved on a
// file system that answers is not that. With `device` 0 (not read: it had
// already stopped answering as the run began), only the first tells.
bool file_system_gone(const std::filesystem::path& path, std::uint64_t device);
// The same, allocating nothing, for a last-resort handler.
bool file_system_gone(const char* path, std::uint64_t device) noexcept;

// Whether account `uid` is the only one in group `gid`: no other account
// has it as its own group or is listed in it, and `uid` is one of these.
// False when the account database cannot be read.
bool group_holds_only(unsigned gid, unsigned uid);

// Creates `path` and its missing parents below `base`, which must already
// be a folder and hold `path` below it; fails with `exists` when anything
// is at the path (a folder, a file, or a link to an existing target). The
// missing levels are made one at a time from `base` down, so that where
// `base` went away (a stick pulled out, its mount point left on the
// computer's disk) nothing is made, and the error (create_failed) is the
// system's for `base`.
Result<void, FileError> create_new_dir_below(const std::filesystem::path& base, const std::filesystem::path& path);

// Copies the content of folder `source` into the existing folder `dest`,
// entry by entry in listing order, never following symbolic links: a link
// anywhere below `source` ends the copy with symlink_refused (links are
// neither followed nor recreated), a device, pipe or socket with
// unsupported_entry. Sub-folders are created one level at a time and take
// the group, permissions and ACLs of theirs (carry_access) once their
// content is in, with the owner's rwx whatever theirs; regular files are
// copied with theirs and never overwrite. A mode, group or ACL a file system
// that keeps none (FAT, exFAT) cannot take is no error there.
// The first failure ends the copy; what was copied stays. A stop signal
// ends it before the next entry (interrupted).
Result<void, FileError> copy_dir_no_follow(const std::filesystem::path& source,
                                           const std::filesystem::path& dest);

// Which entries copy_dir_no_follow leaves out: those for which `keep`,
// given the entry's path relative to `source`, is false, with all they
// hold. Such an entry is neither read nor followed, whatever it is; its
// relative path is added to `left_out`, in listing order.
struct CopyFilter {
  bool (*keep)(std::string_view relative) = nullptr;
  std::vector<std::filesystem::path> left_out;
};
// The mode a copied file takes: its source's, or its source's with the
// owner's read and write bits besides, for a copy a program then opens and
// writes into whatever mode its source was given.
enum class CopiedFiles { as_source, owner_writable };
Result<void, FileError> copy_dir_no_follow(const std::filesystem::path& source, const std::filesystem::path& dest,
                                           CopyFilter& filter, CopiedFiles files = CopiedFiles::as_source);

// The absolute path with every link and dot segment resolved (the path must
// exist).
Result<std::filesystem::path, FileError> final_path(const std::filesystem::path& path);

// Bytes available to an unprivileged user on the file system holding `path`.
Result<std::uint64_t, FileError> free_disk_space(const std::filesystem::path& path);

// Flushes a file's data and metadata to stable storage.
Result<void, FileError> sync_file(const std::filesystem::path& file);
// As sync_file, on a file already open as `fd` (`path` names it in errors).
Result<void, FileError> sync_open_file(int fd, const std::filesystem::path& path);
// Flushes a folder, making renames and creations inside it durable.
Result<void, FileError> sync_dir(const std::filesystem::path& dir);
// Whether a failed folder flush comes from a file system that cannot flush
// folders (EINVAL): there is nothing more to do on it.
bool dir_sync_unsupported(const FileError& error);
// sync_dir on each of `dirs` in order, a folder named again skipped; a
// folder the file system cannot flush counts as flushed.
Result<void, FileError> sync_dirs(std::span<const std::filesystem::path> dirs);

// Renames in one step (rename(2)): replaces an existing file, or an existing
// empty folder when `from` is a folder.
Result<void, FileError> rename_path(const std::filesystem::path& from,
                                    const std::filesystem::path& to);
// As rename_path, but fails (EEXIST) when anything exists at `to`. Where
// the file system has no rename that refuses a target (EINVAL, or ENOSYS
// on old kernels), the target is looked up before a plain rename: two
// steps, sound only while nothing else makes entries at `to` (the tool's
// callers hold the profile's run lock).
Result<void, FileError> rename_no_replace(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

// Swaps the entries at `a` and `b` in one step (renameat2 with
// RENAME_EXCHANGE); both must exist. A file system without the swap fails
// with EINVAL (ENOSYS on kernels without renameat2): see
// exchange_unsupported.
Result<void, FileError> exchange_paths(const std::filesystem::path& a,
                                       const std::filesystem::path& b);
bool exchange_unsupported(const FileError& error);

// The inode number of the entry at `path`, links not followed. Renames
// within one file system keep it, so it names a folder wherever they take
// it; the device number is left out, as some file systems renumber it at
// each mount.
Result<std::uint64_t, FileError> entry_inode(const std::filesystem::path& path);

// Flushes every file and folder below `dir`, and `dir` itself, to stable
// storage; links are neither followed nor flushed. As in sync_dirs, a folder
// the file system cannot flush counts as flushed, and the walk goes on.
Result<void, FileError> sync_tree(const std::filesystem::path& dir);

// Removes `dir` only when it is an empty folder.
Result<void, FileError> remove_empty_dir(const std::filesystem::path& dir);

// Removes a file (unlink(2)).
Result<void, FileError> remove_file(const std::filesystem::path& file);

// Test seam: a non-zero code makes each call that takes a lock in
// test_exclusive_lock, hold_store_lock, hold_record_range and
// hold_exclusive_lock fail with it, as a file system
// without locks or a failing device would; 0 restores the plain calls.
namespace lock_seam {
void fail_locks_with(int code);
}  // namespace lock_seam

// Sets the permission bits of `fd`, or of `path` when `fd` is -1, unless
// the file system keeps no Unix modes (FAT, exFAT), where a refused change
// loses nothing. 0, or -1 with errno.
int set_mode_kept(int fd, const std::filesystem::path& path, unsigned mode);

// Test seam: a non-zero code makes each mode change (the copy's, set_mode)
// fail with it, as on a file system of type `fs_type` (a statfs magic, 0
// for the real one); code 0 restores the plain calls.
namespace mode_seam {
void refuse_modes_as(long fs_type, int code);
}  // namespace mode_seam

}  // namespace qlr::platform
