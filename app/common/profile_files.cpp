#include "app/common/profile_files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/common/interruption.h"
#include "app/common/unicode_text.h"
#include "engine/kvs/rocksdb_files.h"
#include "kv/store_entries.h"
#include "platform/access.h"
#include "platform/files.h"
#include "platform/hash.h"
#include "platform/interrupts.h"
#include "platform/os_error.h"
#include "platform/time.h"

namespace qlr::app {

namespace {

std::string copy_error_text(const platform::FileError& e) {
  using K = platform::FileErrorKind;
  switch (e.kind) {
    case K::list_failed:
      return "lecture de " + display_path(e.path) + " : " + e.text;
    case K::entry_read_failed:
      return "lecture d'une entrée : " + e.text;
    case K::entry_type_failed:
      return "type de " + display_path(e.path) + " : " + e.text;
    case K::symlink_refused:
      return "lien symbolique refusé dans le magasin : " + display_path(e.path);
    case K::create_failed:
      return "création de " + display_path(e.path) + " : " + e.text;
    case K::copy_failed:
      return "copie de " + display_path(e.path) + " vers " + display_path(e.target) + " : " + e.text;
    case K::unsupported_entry:
      return "entrée de magasin non reconnue : " + display_path(e.path);
    case K::interrupted:
      return interrupted_text(e.code);
    default:
      return "copie de " + display_path(e.path) + " : " + e.text;
  }
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The entry whose mode keeps the runner from opening or making `file`, as
// mode_refusal picks it: the folder holding it, or the file itself.
struct Refusing {
  fs::path at;
  struct stat st {};
  bool read = false;
  int error = 0;
};

std::optional<Refusing> refusing_entry(const fs::path& file, int err) {
  if (err != EACCES && err != EPERM) return std::nullopt;
  auto refuses = [](const fs::path& at, int want) { return ::faccessat(AT_FDCWD, at.c_str(), want, AT_EACCESS) != 0; };
  const fs::path folder = file.parent_path();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (refuses(folder, X_OK)) return Refusing{folder, st, true, err};
  struct stat own {};
  if (::lstat(file.c_str(), &own) != 0) {
    if (errno == ENOENT && refuses(folder, W_OK)) return Refusing{folder, st, false, err};
    return std::nullopt;
  }
  if (refuses(file, R_OK)) return Refusing{file, own, true, err};
  if (refuses(file, W_OK)) return Refusing{file, own, false, err};
  return std::nullopt;
}

// `label` + mode_refusal_text for a profile's entry that a mode keeps
// from the runner; but where it belongs to another account, root's too,
// only that account can give it back, and the line says so
// (other_owner_text).
std::string owner_or_mode_text(const std::string& label, const Refusing& r) {
  if (r.st.st_uid != platform::effective_uid()) return other_owner_text(r.at, r.st.st_uid);
  return label + mode_refusal_text(r.at, r.read, r.st.st_mode, r.error);
}

// A lock error of any other kind: said as a mode where a mode is the cause,
// or as the owner where the entry whose mode refuses is another account's;
// a lock in a folder of that account's too (a store given away whole by a
// `chown -R`) is said as that folder.
std::string check_failed_text(const fs::path& lock, const platform::FileError& e) {
  const std::string label = "vérification de " + display_path(lock) + " : ";
  const std::optional<Refusing> r = refusing_entry(lock, e.code);
  if (!r) return label + e.text;
  struct stat folder {};
  if (r->at == lock && r->st.st_uid != platform::effective_uid() && ::lstat(lock.parent_path().c_str(), &folder) == 0 &&
      folder.st_uid == r->st.st_uid)
    return other_owner_text(lock.parent_path(), folder.st_uid);
  return owner_or_mode_text(label, *r);
}

// The lock test's texts, for `store` and its lock file `lock`.
std::string store_lock_text(const fs::path& store, const fs::path& lock, const platform::FileError& e) {
  switch (e.kind) {
    case platform::FileErrorKind::locked:
      return "le profil est utilisé (" + display_path(store) + ") : fermez Quorin avant la récupération (" + e.text +
             ")";
    case platform::FileErrorKind::unlock_failed:
      return "libération du verrou de profil : " + e.text;
    case platform::FileErrorKind::lock_failed:
      return "verrouillage de " + display_path(lock) + " : " + e.text;
    // What the copy of the store would refuse, refused before the store
    // library or the lock itself makes anything where a link points.
    case platform::FileErrorKind::symlink_refused:
      return "lien symbolique refusé dans le magasin : " + display_path(lock);
    case platform::FileErrorKind::unsupported_entry:
      return "entrée de magasin non reconnue : " + display_path(lock);
    default:
      return check_failed_text(lock, e);
  }
}

// SQLite's lock bytes: the pending byte at 1 GiB, then the reserved byte and
// the 510 shared bytes. A connection of any journal mode takes a read lock
// there before it reads or writes the file; a write lock over all of them
// keeps every connection out, and fails while one has the file open.
constexpr std::uint64_t kSqliteLockBytes = 0x40000000;
constexpr std::uint64_t kSqliteLockLength = 2 + 510;
constexpr const char* kArchiveFile = "archive.sqlite3";

}  // namespace

std::string entry_kind_text(unsigned st_mode) {
  switch (st_mode & S_IFMT) {
    case S_IFDIR: return "un dossier";
    case S_IFLNK: return "un lien symbolique";
    case S_IFIFO: return "un tube nommé";
    case S_IFCHR:
    case S_IFBLK: return "un périphérique";
    case S_IFSOCK: return "un socket";
    default: return "un fichier";
  }
}

std::optional<std::string> regular_file_start(const fs::path& path, std::size_t at_most) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text(at_most, '\0');
  std::size_t got = 0;
  while (got < at_most) {
    const ssize_t n = ::read(fd, text.data() + got, at_most - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

std::string mode_sentence(const fs::path& at, bool read, unsigned mode, int err) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", mode & 07777);
  return display_path(at) + (read ? " est illisible (droits " : " ne peut être changé (droits ") + digits + " : " +
         platform::system_error_text(err) + ")";
}

std::string mode_refusal_text(const fs::path& at, bool read, unsigned st_mode, int err) {
  return mode_sentence(at, read, st_mode, err) + " ; rendez à " +
         (S_ISDIR(st_mode) ? "ce dossier les droits de lecture, d'écriture et de parcours"
                           : "ce fichier les droits de lecture et d'écriture") +
         " de votre compte, puis relancez";
}

std::optional<std::string> mode_refusal(const fs::path& file, int err) {
  const std::optional<Refusing> r = refusing_entry(file, err);
  if (!r) return std::nullopt;
  return mode_refusal_text(r->at, r->read, r->st.st_mode, r->error);
}

std::optional<std::string> missing_folder_text(std::string_view label, const fs::path& folder) {
  struct stat st {};
  if (folder.empty() || ::lstat(folder.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  return std::string(label) + display_path(folder) +
         " n'existe pas (le support sur lequel il était a peut-être été retiré)";
}

std::optional<std::string> file_not_folder_text(std::string_view label, const fs::path& folder) {
  struct stat st {};
  if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::string(label) + display_path(folder) + " est " + entry_kind_text(st.st_mode) + ", pas un dossier";
}

Result<void> ensure_store_unlocked(const fs::path& store) {
  const fs::path lock = store / "LOCK";
  if (auto tested = platform::test_exclusive_lock(lock); !tested)
    return fail(store_lock_text(store, lock, tested.error()));
  return {};
}

Result<void> refuse_odd_store_lock(const fs::path& store) {
  const fs::path lock = store / "LOCK";
  if (std::optional<platform::FileError> odd = platform::odd_lock_entry(lock))
    return fail(store_lock_text(store, lock, *odd));
  return {};
}

Result<void> HeldStores::hold_store(const fs::path& store) {
  const fs::path lock = store / "LOCK";
  for (const platform::HeldLock& h : held_)
    if (h.held_at(lock)) return {};
  auto held = platform::hold_store_lock(lock);
  if (!held) return fail(store_lock_text(store, lock, held.error()));
  if (held->held()) held_.push_back(std::move(*held));
  return {};
}

Result<void> HeldStores::hold_archive(const fs::path& archive) {
  const fs::path file = archive / kArchiveFile;
  for (const platform::HeldLock& h : held_)
    if (h.held_at(file)) return {};
  auto held = platform::hold_record_range(file, kSqliteLockBytes, kSqliteLockLength);
  if (!held) return fail(store_lock_text(archive, file, held.error()));
  if (held->held()) held_.push_back(std::move(*held));
  return {};
}

Result<void> HeldStores::hand_over(const fs::path& store) {
  const fs::path lock = store / "LOCK";
  for (platform::HeldLock& h : held_)
    if (h.held_at(lock))
      if (auto handed = h.hand_over(lock); !handed) return fail(store_lock_text(store, lock, handed.error()));
  return {};
}

void HeldStores::release_store(const fs::path& store) {
  const fs::path lock = store / "LOCK";
  std::erase_if(held_, [&](const platform::HeldLock& h) { return h.held_at(lock); });
}

void HeldStores::release_archive(const fs::path& archive) {
  const fs::path file = archive / kArchiveFile;
  std::erase_if(held_, [&](const platform::HeldLock& h) { return h.held_at(file); });
}

bool holds_commit_log(const fs::path& store) {
  for (const fs::path& log : {fs::path("clog"), fs::path(".merge") / "clog"}) {
    std::error_code ec;
    for (fs::directory_iterator it(store / log, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory(ec) && kv::is_store_entry((log / it->path().filename()).native())) return true;
  }
  return false;
}

namespace {

// The first entry below the readable folder `dir` of the 0.2 store `store`,
// in path order, that the store's copy reads and a mode keeps from being
// read, with its error; folders below it are looked into.
std::optional<std::pair<fs::path, int>> first_unreadable_below(const fs::path& store, const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (kv::is_store_entry(it->path().lexically_relative(store).generic_string())) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) continue;
    if (::faccessat(AT_FDCWD, entry.c_str(), S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK, AT_EACCESS) != 0)
      return std::pair{entry, errno};
    if (S_ISDIR(st.st_mode))
      if (auto below = first_unreadable_below(store, entry)) return below;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unreadable_legacy_store(const fs::path& store) {
  std::optional<std::pair<fs::path, int>> refused;
  bool above = false;
  struct stat st {};
  if (::lstat(store.c_str(), &st) != 0) {
    above = true;
    // The first folder above that cannot be passed through.
    if (errno != EACCES) return std::nullopt;
    std::error_code ec;
    fs::path at;
    for (const fs::path& part : fs::absolute(store, ec).parent_path())
      if (::faccessat(AT_FDCWD, (at /= part).c_str(), X_OK, AT_EACCESS) != 0) {
        refused = std::pair{at, errno};
        break;
      }
  } else if (!S_ISDIR(st.st_mode)) {
    return std::nullopt;
  } else if (::faccessat(AT_FDCWD, store.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
    refused = std::pair{store, errno};
  } else {
    refused = first_unreadable_below(store, store);
  }
  if (!refused || (refused->second != EACCES && refused->second != EPERM)) return std::nullopt;
  const auto& [at, err] = *refused;
  struct stat own {};
  if (::lstat(at.c_str(), &own) != 0) return std::nullopt;
  const std::string label = "lecture de " + display_path(store) + " : ";
  // The store's own entries are the profile's: another owner there is
  // said as such, root's too.
  if (above) return label + mode_refusal_text(at, true, own.st_mode, err);
  return owner_or_mode_text(label, Refusing{at, own, true, err});
}

namespace {

// The profile's stores whose `LOCK` is tested or held, in that order:
// `cognition` when it is a folder, the 0.2 store when it holds a commit log
// (the lock creates `LOCK`: never in a folder that is no 0.2 store).
std::vector<fs::path> locked_stores(const fs::path& profile) {
  std::vector<fs::path> stores;
  if (const fs::path live = profile / "cognition"; is_dir(live)) stores.push_back(live);
  if (const fs::path legacy = profile / "quorin-vesk.vkv"; is_dir(legacy) && holds_commit_log(legacy))
    stores.push_back(legacy);
  return stores;
}

}  // namespace

Result<void> ensure_profile_unlocked(const fs::path& profile) {
  for (const fs::path& store : locked_stores(profile)) QLR_TRY_VOID(ensure_store_unlocked(store));
  return {};
}

void HeldStores::release_moved(const fs::path& profile) {
  const std::vector<fs::path> stores = locked_stores(profile);
  std::erase_if(held_, [&](const platform::HeldLock& h) {
    return std::none_of(stores.begin(), stores.end(), [&](const fs::path& s) { return h.held_at(s / "LOCK"); });
  });
}

Result<void> HeldStores::hold_profile(const fs::path& profile) {
  for (const fs::path& store : locked_stores(profile)) QLR_TRY_VOID(hold_store(store));
  return {};
}

Result<FolderStatus> folder_status(const fs::path& dir) {
  FolderStatus status;
  struct stat top;
  if (::lstat(dir.c_str(), &top) != 0) {
    if (errno == ENOENT) return status;
    return fail("lecture de " + display_path(dir) + " : " + platform::system_error_text(errno));
  }
  status.present = true;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename().native();
    if (it.depth() == 0 && (name == "LOG" || name.starts_with("LOG.old."))) continue;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0)
      return fail("lecture de " + display_path(entry) + " : " + platform::system_error_text(errno));
    FolderStatus::Entry e;
    e.path = entry.lexically_relative(dir).native();
    e.type = static_cast<int>(st.st_mode & S_IFMT);
    e.inode = st.st_ino;
    // A folder's own times change as the log rolls; its entries tell the rest.
    if (!S_ISDIR(st.st_mode)) {
      e.size = static_cast<std::uint64_t>(st.st_size);
      e.modified_ns = st.st_mtim.tv_sec * std::int64_t{1000000000} + st.st_mtim.tv_nsec;
      e.changed_ns = st.st_ctim.tv_sec * std::int64_t{1000000000} + st.st_ctim.tv_nsec;
    }
    status.entries.push_back(std::move(e));
  }
  if (ec) return fail("lecture de " + display_path(dir) + " : " + platform::system_error_text(ec.value()));
  std::sort(status.entries.begin(), status.entries.end(),
            [](const FolderStatus::Entry& a, const FolderStatus::Entry& b) { return a.path < b.path; });
  return status;
}

Result<std::optional<fs::path>> first_change(const fs::path& dir, const FolderStatus& before) {
  const FolderStatus now = QLR_TRY(folder_status(dir));
  if (now.present != before.present) return std::optional<fs::path>(dir);
  const auto& was = before.entries;
  const auto& is = now.entries;
  for (std::size_t i = 0; i < std::max(was.size(), is.size()); ++i) {
    if (i < was.size() && i < is.size() && was[i] == is[i]) continue;
    // The entry that is in one list only sorts first; else it changed.
    std::string path = i >= is.size() ? was[i].path : i >= was.size() ? is[i].path : std::min(was[i].path, is[i].path);
    return std::optional<fs::path>(dir / path);
  }
  return std::optional<fs::path>{};
}

Result<platform::HeldLock> hold_profile_lock(const fs::path& profile) {
  if (!is_dir(profile)) return platform::HeldLock{};
  const fs::path lock = profile / kRunLockFile;
  auto held = platform::hold_exclusive_lock(lock);
  if (held) return std::move(*held);
  const platform::FileError& e = held.error();
  switch (e.kind) {
    // Only the tool's runs take this lock: Quorin is not the holder.
    case platform::FileErrorKind::locked:
      return fail("le profil est utilisé (" + display_path(profile) +
                  ") : une commande de récupération est déjà en cours sur ce profil (export, apply ou verify) ; "
                  "attendez qu'elle se termine, puis relancez (" + e.text + ")");
    case platform::FileErrorKind::lock_failed:
      return fail("verrouillage de " + display_path(lock) + " : " + e.text);
    case platform::FileErrorKind::symlink_refused:
      return fail("lien symbolique refusé dans le profil : " + display_path(lock) +
                  ". Supprimez le lien ; l'outil recrée ce fichier.");
    case platform::FileErrorKind::unsupported_entry:
      return fail("verrou de profil refusé : " + display_path(lock) +
                  " n'est pas un fichier ordinaire. Supprimez-le ; l'outil recrée ce fichier.");
    default:
      return fail(check_failed_text(lock, e));
  }
}

fs::path resolved_path(const std::string& given) {
  auto resolved = platform::final_path(given);
  return resolved ? std::move(*resolved) : fs::path(given);
}

Result<void> check_profile_lock(const platform::HeldLock& lock, const fs::path& profile) {
  const fs::path file = profile / kRunLockFile;
  if (!lock.held() || lock.held_at(file)) return {};
  return fail("le verrou " + display_path(file) + " a été supprimé ou remplacé pendant la récupération");
}

namespace {
Result<void> sync_failure(const platform::FileError& e) {
  return fail("synchronisation de " + display_path(e.path) + " : " + e.text);
}
}  // namespace

namespace {

// Passes over a folder before its removal gives up, and the pause before
// each next one: a FUSE driver lets go of a closed file's hidden entry a
// moment after the close.
constexpr int kRemovalPasses = 4;
constexpr std::chrono::milliseconds kRemovalPause{10};

class TreeRemoval {
 public:
  std::optional<LeftBehind> left;

  // False once the removal gives up; `left` then says why. `path` names the
  // entry `name` of the open folder `parent` in the texts.
  bool remove(int parent, const char* name, const fs::path& path) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    const int err = errno;
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return give_up(path, err);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return give_up(path, errno);
    const bool removed = remove_folder(parent, name, path, fd);
    ::close(fd);
    return removed;
  }

 private:
  bool give_up(const fs::path& path, int err) {
    left = LeftBehind{path, err, 0};
    return false;
  }

  // Only a signal that comes while the removal runs stops it: one that
  // stopped the run before has it clean up all the same.
  bool stopped(const fs::path& path) {
    (void)platform::stop_requested("clean-up");
    if (platform::stop_signals_read() == signals_before_) return false;
    left = LeftBehind{path, 0, platform::last_stop_signal()};
    return true;
  }

  // The names in the open folder `fd`, read to the end before any goes:
  // an entry a removal makes is met in the next pass, not in this one.
  static bool list(int fd, std::vector<std::string>& names, int& err) {
    names.clear();
    const int own = ::dup(fd);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (dir == nullptr) {
      err = errno;
      if (own >= 0) ::close(own);
      return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    err = errno;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return err == 0;
  }

  bool remove_folder(int parent, const char* name, const fs::path& path, int fd) {
    std::vector<std::string> names;
    for (int pass = 1;; ++pass) {
      int err = 0;
      if (!list(fd, names, err)) return give_up(path, err);
      for (const std::string& entry : names) {
        const fs::path below = path / entry;
        if (stopped(below) || !remove(fd, entry.c_str(), below)) return false;
      }
      if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
      err = errno;
      if ((err != ENOTEMPTY && err != EEXIST) || pass == kRemovalPasses) {
        int unread = 0;
        const bool listed = list(fd, names, unread);
        return give_up(listed && !names.empty() ? path / names.front() : path, err == EEXIST ? ENOTEMPTY : err);
      }
      if (stopped(path)) return false;
      std::this_thread::sleep_for(kRemovalPause * pass);
    }
  }

  unsigned signals_before_ = platform::stop_signals_read();
};

}  // namespace

std::optional<LeftBehind> remove_folder_tree(const fs::path& folder) {
  TreeRemoval removal;
  const fs::path parent = folder.has_relative_path() ? folder.parent_path() : folder;
  const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    return LeftBehind{folder, err, 0};
  }
  (void)removal.remove(fd, folder.filename().c_str(), folder);
  ::close(fd);
  return removal.left;
}

Result<void> sync_folders(std::span<const fs::path> dirs) {
  if (auto synced = platform::sync_dirs(dirs); !synced) return sync_failure(synced.error());
  return {};
}

Result<void> sync_folder_tree(const fs::path& dir) {
  if (auto synced = platform::sync_tree(dir); !synced)
    return sync_failure(synced.error());
  return {};
}

Result<StoreFolder> store_folder_state(const fs::path& cognition) {
  bool current = false;
  bool other = false;
  std::optional<Refusing> unreadable;
  std::error_code ec;
  for (fs::directory_iterator it(cognition, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // What other programs leave there (a file manager's `.DS_Store`, the
    // `._LOCK` a copy from a Mac makes) is no store's, and the engine
    // leaves it be; a database copied one folder too deep is no other
    // program's either.
    std::error_code nested_ec;
    // The store library would wait for ever on a pipe's open, past any stop
    // signal, holding the profile's locks.
    if (name == "CURRENT" || engine::kvs::rocksdb_owns(name)) {
      auto odd = [](fs::file_type t) {
        return t == fs::file_type::fifo || t == fs::file_type::socket || t == fs::file_type::character ||
               t == fs::file_type::block;
      };
      const fs::file_type own = it->symlink_status(nested_ec).type();
      if (odd(own)) return fail("entrée de magasin non reconnue : " + display_path(it->path()));
      if (own == fs::file_type::symlink && odd(it->status(nested_ec).type()))
        return fail("lien symbolique refusé dans le magasin : " + display_path(it->path()));
    }
    // Read by the copy and the store's open: said with its mode, or its
    // owner, rather than as the system's bare refusal once a copy is made.
    // The lock file is the lock test's; the information log, which holds
    // no data, the store only rolls.
    struct stat st {};
    if (name != "LOCK" && name != "LOG" && !name.starts_with("LOG.old.") && engine::kvs::rocksdb_owns(name) &&
        (!unreadable || it->path() < unreadable->at) && ::lstat(it->path().c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, it->path().c_str(), R_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM))
      unreadable = Refusing{it->path(), st, true, errno};
    if (name == "CURRENT")
      current = true;
    else if (name != "LOCK" && engine::kvs::rocksdb_owns(name))
      other = true;
    else if (it->is_directory(nested_ec) && !it->is_symlink(nested_ec) && fs::exists(it->path() / "CURRENT", nested_ec))
      other = true;
  }
  if (ec) return fail("lecture de " + display_path(cognition) + " : " + platform::system_error_text(ec.value()));
  if (unreadable)
    return fail(owner_or_mode_text("lecture de " + display_path(cognition) + " : ", *unreadable));
  if (current) {
    // A CURRENT naming a MANIFEST the folder lacks opens on no store: said
    // so, rather than as the store library's bare failure.
    const std::optional<std::string> named = regular_file_start(cognition / "CURRENT", 64);
    if (named && named->ends_with('\n')) {
      const std::string manifest = named->substr(0, named->size() - 1);
      std::error_code type_ec;
      if (manifest.starts_with("MANIFEST-") && engine::kvs::rocksdb_owns(manifest) &&
          fs::symlink_status(cognition / manifest, type_ec).type() == fs::file_type::not_found)
        return fail("magasin V3 endommagé : " + display_path(cognition) + " : son fichier CURRENT nomme " + manifest +
                    ", qui n'y est pas. Réparez-le ou remettez une sauvegarde à sa place, puis relancez.");
    }
    return StoreFolder::database;
  }
  if (!other) return StoreFolder::empty;
  return fail("magasin V3 endommagé : " + display_path(cognition) +
              " contient des fichiers mais aucune base (CURRENT absent). Réparez-le ou remettez une sauvegarde à "
              "sa place, puis relancez.");
}

platform::NarrowedCreationMask narrow_to_folders(std::initializer_list<fs::path> folders) {
  unsigned allowed = 0077;
  for (const fs::path& folder : folders)
    if (auto access = platform::entry_access(folder)) allowed &= access->mode;
  return platform::NarrowedCreationMask(0077 & ~allowed);
}

namespace {

// "uid N (name)", the name when the system knows one.
std::string account_text(unsigned uid) {
  const std::string name = platform::account_name(uid);
  return "uid " + std::to_string(uid) + (name.empty() ? "" : " (" + name + ")");
}

std::string group_text(unsigned gid) {
  const std::string name = platform::group_name(gid);
  return "gid " + std::to_string(gid) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

std::string other_owner_text(const fs::path& entry, unsigned owner) {
  const unsigned runner = platform::effective_uid();
  const std::string head = "profil d'un autre compte : " + display_path(entry) + " appartient à l'uid " +
                           std::to_string(owner);
  const std::string name = platform::account_name(owner);
  const std::string from_root = "demandez à root de vous donner le profil (chown -R), puis relancez la commande";
  // Run again as root, the command would refuse the runner's own entries:
  // root has to give this one back.
  if (runner != 0 && owner == 0) return head + " (" + (name.empty() ? "root" : name) + ") ; " + from_root;
  // A copy keeps the owner it had on the machine it comes from.
  const std::string nobody = ", qu'aucun compte de cette machine n'a (une copie garde le propriétaire de la "
                             "machine d'où elle vient) ; ";
  if (runner == 0)
    return name.empty() ? head + nobody + "donnez le profil au compte qui l'utilise ici (chown -R), puis "
                                          "relancez la commande sous ce compte"
                        : head + " ; relancez la commande sous ce compte, pas en root : ce qu'elle créerait "
                                 "en root lui serait inaccessible";
  return name.empty() ? head + nobody + from_root : head + " (" + name + ") ; relancez la commande sous ce compte";
}

Result<void> refuse_other_owner(std::initializer_list<fs::path> entries) {
  const unsigned runner = platform::effective_uid();
  for (const fs::path& entry : entries) {
    auto access = platform::entry_access(entry);
    // A profile of root's is left to the checks of what the runner may do.
    if (!access || access->uid == runner || (runner != 0 && access->uid == 0)) continue;
    return fail(other_owner_text(entry, access->uid));
  }
  return {};
}

namespace {

// Why another account than the runner and root could change the names in
// a folder, as the refusal tells it.
struct Opening {
  std::string why;
  unsigned shown_mode = 0;  // the owning group's own bits where an ACL's mask stands in the mode
  bool mount_wide = false;  // the mode is the mount's, for every entry of a stick
};

// Why another account than the runner and root could change the names in
// the folder with `access`; none when nobody could. `sticky_keeps` when the
// sticky bit is enough (the entry on the way below is judged on its own).
// Nobody changes a folder on a read-only mount, whatever its mode shows.
std::optional<Opening> others_can_change(const fs::path& folder, const platform::EntryAccess& access,
                                         unsigned runner, bool sticky_keeps) {
  const unsigned mode = access.mode & 07777;
  if (platform::on_read_only_mount(folder)) return std::nullopt;
  if (access.uid != runner && access.uid != 0) return Opening{"il appartient à un autre compte", mode};
  if ((mode & 0022) == 0 || (sticky_keeps && (mode & 01000) != 0)) return std::nullopt;
  const std::string unsticky = sticky_keeps ? " et le bit sticky n'y est pas posé" : "";
  if ((mode & 0002) != 0)
    return Opening{"tous les comptes peuvent y écrire" + unsticky, mode, platform::keeps_no_modes(folder)};
  if (const std::optional<platform::AclWriters> acl = platform::acl_writers(folder)) {
    const unsigned shown = (mode & ~070u) | (acl->owning_group_bits << 3);
    for (const platform::AclWriters::Entry& e : acl->writers)
      if (e.group || e.id != runner) {
        const std::string who = e.group ? "au groupe " + group_text(e.id) : "à l'" + account_text(e.id);
        return Opening{"une entrée d'ACL permet " + who + " d'y écrire" + unsticky, shown};
      }
    if (acl->owning_group_writes && !platform::group_holds_only(access.gid, runner))
      return Opening{"son groupe " + group_text(access.gid) + " peut y écrire" + unsticky, shown};
    return Opening{"son ACL laisse écrire au-delà de son propriétaire" + unsticky, shown};
  }
  // The ACL could not be read: it may hide a writer.
  if (platform::has_access_acl(folder))
    return Opening{"son ACL, illisible, peut laisser écrire d'autres comptes" + unsticky, mode};
  if (platform::group_holds_only(access.gid, runner)) return std::nullopt;
  return Opening{"son groupe " + group_text(access.gid) + " peut y écrire" + unsticky, mode,
                 platform::keeps_no_modes(folder)};
}

Result<void> refuse_changeable(const fs::path& folder, const platform::EntryAccess& access, const Opening& opening) {
  char mode[12];
  std::snprintf(mode, sizeof mode, "%04o", opening.shown_mode & 07777);
  const std::string what_to_do =
      opening.mount_wide
          ? "Ce support est monté pour tous les comptes : remontez-le pour votre seul compte (par exemple avec les "
            "options uid= et umask=077), puis relancez."
          : "Utilisez un dossier qui n'appartient qu'à vous ou à root et que les autres comptes ne peuvent pas "
            "modifier, puis relancez.";
  return fail("dossier modifiable par un autre compte : " + display_path(folder) + " (propriétaire : " +
              account_text(access.uid) + ", droits " + mode + ") : " + opening.why +
              " ; un autre compte pourrait y détourner ce que la commande crée ou modifie. " + what_to_do);
}

// The nearest existing folder at or above `path`, links and dot segments
// resolved: a link on the way is judged where it leads.
fs::path existing_final_path(const fs::path& path) {
  std::error_code ec;
  fs::path at = fs::absolute(path, ec).lexically_normal();
  for (; at.has_relative_path(); at = at.parent_path())
    if (auto resolved = platform::final_path(at)) return std::move(*resolved);
  return at;
}

}  // namespace

Result<void> refuse_changeable_folders(std::initializer_list<fs::path> paths, std::initializer_list<fs::path> own,
                                       std::initializer_list<fs::path> shared) {
  const unsigned runner = platform::effective_uid();
  std::vector<fs::path> shared_at;
  for (const fs::path& folder : shared) shared_at.push_back(existing_final_path(folder));
  for (const fs::path& path : paths) {
    fs::path at;
    for (const fs::path& part : existing_final_path(path)) {
      at /= part;
      // Judged below by its own rule.
      if (std::find(shared_at.begin(), shared_at.end(), at) != shared_at.end()) break;
      auto access = platform::entry_access(at);
      if (!access) break;  // gone meanwhile: nothing below it to judge
      if (auto opening = others_can_change(at, *access, runner, true))
        return refuse_changeable(at, *access, *opening);
    }
  }
  for (const fs::path& folder : own) {
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() == fs::file_type::symlink) continue;
    auto access = platform::entry_access(folder);
    if (!access) continue;
    if (auto opening = others_can_change(folder, *access, runner, false))
      return refuse_changeable(folder, *access, *opening);
  }
  // A store's group or ACL is the owner's choice of who shares its data;
  // the command makes no entry there and refuses links in it.
  for (const fs::path& folder : shared) {
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() == fs::file_type::symlink) continue;
    auto access = platform::entry_access(folder);
    if (!access || platform::on_read_only_mount(folder)) continue;
    if (access->uid != runner && access->uid != 0)
      return refuse_changeable(folder, *access, {"il appartient à un autre compte", access->mode});
    if ((access->mode & 0002) != 0)
      return refuse_changeable(folder, *access,
                               {"tous les comptes peuvent y écrire", access->mode, platform::keeps_no_modes(folder)});
  }
  return {};
}

namespace {
Result<void> give_access(const fs::path& original, const fs::path& copy, platform::AccessLimit limit) {
  if (auto given = platform::give_access_of(original, copy, limit); !given)
    return fail("droits de " + display_path(copy) + " : " + given.error().text);
  return {};
}
}  // namespace

Result<void> give_access_of(const fs::path& original, const fs::path& copy) {
  return give_access(original, copy, platform::AccessLimit::whole);
}

Result<void> give_writable_access_of(const fs::path& original, const fs::path& copy) {
  return give_access(original, copy, platform::AccessLimit::writable);
}

Result<void> give_audience_of(const fs::path& original, const fs::path& folder) {
  return give_access(original, folder, platform::AccessLimit::as_made);
}

Result<void> create_new_dir(const fs::path& base, const fs::path& path) {
  auto made = platform::create_new_dir_below(base, path);
  if (made) return {};
  if (made.error().kind == platform::FileErrorKind::exists)
    return fail("la destination existe déjà : " + display_path(path));
  return fail("création de " + display_path(path) + " : " + made.error().text);
}

Result<void> copy_store_dir(const fs::path& source, const fs::path& dest) {
  auto copied = platform::copy_dir_no_follow(source, dest);
  if (!copied) return fail(copy_error_text(copied.error()));
  return {};
}

Result<void> copy_to_new_dir(const fs::path& source, const fs::path& dest) {
  if (!is_dir(source)) return fail("répertoire source absent : " + display_path(source));
  QLR_TRY_VOID(create_new_dir(dest.parent_path(), dest));
  return copy_store_dir(source, dest);
}

Result<std::vector<std::string>> copy_store_to_new_dir(const fs::path& source, const fs::path& dest) {
  if (!is_dir(source)) return fail("répertoire source absent : " + display_path(source));
  QLR_TRY_VOID(create_new_dir(dest.parent_path(), dest));
  platform::CopyFilter others{&kv::is_store_entry, {}};
  // The engine writes into the copy it opens, whatever modes the store's
  // owner gave the store.
  if (auto copied = platform::copy_dir_no_follow(source, dest, others, platform::CopiedFiles::owner_writable); !copied)
    return fail(copy_error_text(copied.error()));
  std::vector<std::string> left_out;
  for (const fs::path& entry : others.left_out) {
    struct stat st {};
    const bool folder = ::lstat((source / entry).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    left_out.push_back(display_path(entry) + (folder ? "/" : ""));
  }
  std::sort(left_out.begin(), left_out.end());
  return left_out;
}

Result<void> copy_optional_dir(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  // symlink_status: a dangling link is still "something at the path".
  if (fs::symlink_status(source, ec).type() != fs::file_type::not_found && !ec)
    return copy_to_new_dir(source, dest);
  return create_new_dir(dest.parent_path(), dest);
}

Result<std::string> sha256_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("ouverture de " + display_path(path) + " : " + platform::system_error_text(errno));
  platform::Hasher hasher(platform::HashAlgorithm::sha256);
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("lecture de " + display_path(path) + " : " + platform::system_error_text(err));
    }
    if (n == 0) break;
    hasher.update(platform::Bytes(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return hasher.finish_hex();
}

std::string backup_timestamp() { return platform::format_folder_stamp(platform::now()); }

Result<fs::path> check_dir_entry_name(const fs::path& base, std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name == "." || name == "..")
    return fail("nom de répertoire refusé : " + std::string(name));
  return base / std::string(name);
}

}  // namespace qlr::app
