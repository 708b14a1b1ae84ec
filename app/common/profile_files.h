// File operations on profile folders: the lock test of a store, folder
// creation that refuses an existing target, the link-refusing store copy,
// the digest of a file, run time stamps and entry-name checks. Every error
// is the French step text with the path and the system's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.h"
#include "platform/files.h"

namespace qlr::app {

namespace fs = std::filesystem;

// What stands at a name of the tool's that is no regular file, as a line
// names it, from its lstat mode: "un dossier", "un lien symbolique", "un
// tube nommé", "un périphérique", "un socket"; "un fichier" for a regular
// one.
std::string entry_kind_text(unsigned st_mode);

// The first `at_most` bytes of the regular file at `path`, read through no
// link and without waiting on whatever took its place (a pipe's open
// waits, a device's may act on its hardware); none where no regular file
// the account may open stands there.
std::optional<std::string> regular_file_start(const fs::path& path, std::size_t at_most);

// "<at> est illisible (droits 0000 : cause)" where the mode keeps the
// account from reading or entering `at`, else "<at> ne peut être changé
// (droits 0555 : cause)"; `mode` is the permission bits, `err` the cause.
std::string mode_sentence(const fs::path& at, bool read, unsigned mode, int err);

// mode_sentence for `at`, a folder or a file by its lstat `st_mode`, then
// what to give back: " ; rendez à ce dossier les droits de lecture,
// d'écriture et de parcours de votre compte, puis relancez" (for a file: "à
// ce fichier les droits de lecture et d'écriture").
std::string mode_refusal_text(const fs::path& at, bool read, unsigned st_mode, int err);

// The sentence for `file`, a lock file of the profile or of a store, that
// a mode keeps the runner from opening or making (`err` EACCES or EPERM):
// the first of the folder holding it and the file itself whose mode refuses,
// as settling says it, "<path> est illisible (droits 0000 : cause)" or
// "<path> ne peut être changé (droits 0555 : cause)", then " ; rendez à ce
// dossier les droits de lecture, d'écriture et de parcours de votre compte,
// puis relancez" (for a file: "à ce fichier les droits de lecture et
// d'écriture"). None for another error, or where no mode tells why. The
// lock tests say it after "vérification de " + file + " : ", but where the
// entry that refuses belongs to another account, root's too, with that
// owner alone (other_owner_text), naming the folder holding `file` when it
// is that account's too.
std::optional<std::string> mode_refusal(const fs::path& file, int err);

// What a line says of a folder the command looks in that is itself
// missing (nothing at `folder`), as a stick pulled out leaves it once the
// desktop has taken its mount folder away: `label` + folder + " n'existe
// pas (le support sur lequel il était a peut-être été retiré)". None where
// anything is there, or where the system cannot tell.
std::optional<std::string> missing_folder_text(std::string_view label, const fs::path& folder);

// What a line says of a folder the command works on where a file stands
// instead: `label` + folder + " est un fichier, pas un dossier". None for
// anything else there.
std::optional<std::string> file_not_folder_text(std::string_view label, const fs::path& folder);

// Opens or creates `store`/LOCK (never truncated), takes and drops an
// exclusive lock of each kind (record lock, then flock) at once. It proves
// only that nobody held the store at that moment; no lock stays behind. On
// a read-only file system the file is only read and the record lock is a
// read lock. A lock call that fails for a reason other than a holder gives
// "verrouillage de " + LOCK file + " : " + cause. The file is never reached
// through a link ("lien symbolique refusé dans le magasin : " + LOCK file,
// nothing made where it points) and must be a regular one ("entrée de
// magasin non reconnue : " + LOCK file).
Result<void> ensure_store_unlocked(const fs::path& store);

// Refuses what stands at `store`/LOCK and is no regular file, in the texts
// of ensure_store_unlocked, without opening it or making anything.
Result<void> refuse_odd_store_lock(const fs::path& store);

// Whether the folder `store` holds a VeldrinKV commit log: a segment file
// in its `clog` folder, or in `.merge/clog` while a compaction swaps it in;
// what other programs leave there is none. A folder without one is no 0.2
// store (empty, unrelated, a V3 database).
bool holds_commit_log(const fs::path& store);

// Where a mode keeps the runner from reading the 0.2 store `store`: a
// folder above it that cannot be passed through, the store's folder, or an
// entry below it that the store's copy reads (kv::is_store_entry), the
// first in path order: "lecture de " + store + " : " + mode_refusal_text
// of it, or, for the store's own entry of another account (root's too),
// other_owner_text. None otherwise, and for nothing there or no folder.
std::optional<std::string> unreadable_legacy_store(const fs::path& store);

// The lock test of `cognition` when it is a folder, then of
// `quorin-vesk.vkv` when it holds a commit log; the first failure wins.
Result<void> ensure_profile_unlocked(const fs::path& profile);

// The stores' own lock files, held from a command's first look at its
// stores to its end: Quorin, started meanwhile, finds them in use and
// cannot write into what the command reads, copies or replaces. Each lock
// is taken as ensure_store_unlocked takes its own, with its texts, but
// kept; a file already held is not taken twice. Dropped with the object.
class HeldStores {
 public:
  // `store`/LOCK.
  Result<void> hold_store(const fs::path& store);
  // The stores ensure_profile_unlocked tests, in its order.
  Result<void> hold_profile(const fs::path& profile);
  // `archive`/archive.sqlite3 when it is there: the bytes SQLite locks before
  // a connection reads or writes, so that no connection of another program
  // can, whatever its journal mode; the file is neither written nor made.
  // Held by a connection already: "le profil est utilisé (" + archive + ")
  // : fermez Quorin avant la récupération (" + cause + ")"; other errors as
  // hold_store's, for that file.
  Result<void> hold_archive(const fs::path& archive);
  // Before this process opens `store` itself, read-only, whose own lock
  // would meet the held one: the hold becomes shared and lasts past the
  // store's close (platform::HeldLock::hand_over). Errors as hold_store's.
  Result<void> hand_over(const fs::path& store);
  // Drops the hold of hold_store (hold_archive) on what is now at that
  // place, if this object holds it: before a folder that holds the file is
  // removed, which a FUSE driver does not do while the file is open.
  void release_store(const fs::path& store);
  void release_archive(const fs::path& archive);
  // Drops every hold on a file that no longer lies where hold_profile takes
  // its holds: settling moved its folder out of the profile's places, where
  // a sweep may remove it, which a FUSE driver does not do while the file
  // is open.
  void release_moved(const fs::path& profile);

 private:
  std::vector<platform::HeldLock> held_;
};

// The status of every entry below a folder, to tell later whether anything
// in it changed: relative path, type and inode of each, size, modification
// and change times of each file. The store engine's information log (LOG,
// LOG.old.*, at the top) is left out: an open that the store's lock refuses
// rolls it all the same, and it holds no data.
struct FolderStatus {
  struct Entry {
    std::string path;
    int type = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Entry&) const = default;
  };
  bool present = false;
  std::vector<Entry> entries;  // in path order
};

// Links are not followed; a missing folder has no entries. Listing errors:
// "lecture de " + path + " : " + cause.
Result<FolderStatus> folder_status(const fs::path& dir);

// The first entry of `dir`, in path order, that was added, removed or
// changed since `before` (`dir` itself when it came or went); none when
// everything is as it was.
Result<std::optional<fs::path>> first_change(const fs::path& dir, const FolderStatus& before);

// The file of the run lock, in the profile folder beside its stores: inside
// none of them, so no copy, backup or install of a store carries it.
inline constexpr const char* kRunLockFile = "recovery.lock";

// The lock each run of the tool (export, apply, verify) holds on its profile
// from its first step to its end: a second run on the same profile is
// refused before it touches anything. Kept on an open descriptor, so a run
// that dies leaves none behind; it is not the stores' `LOCK`, which the
// lock test needs free. A profile that is not a folder gets no lock: there
// is nothing in it to protect. The lock file is never reached through a
// link and must be a regular file. Errors: "vérification de " + lock file +
// " : " + cause; "le profil est utilisé (" + profile + ") : une commande
// de récupération est déjà en cours sur ce profil (export, apply ou verify)
// ; attendez qu'elle se termine, puis relancez (" + cause + ")", only when
// another holder, always a run of the tool, has it;
// "verrouillage de " + lock file + " : " + cause for any other lock error;
// "lien symbolique refusé dans le profil : " + lock file + ". Supprimez le
// lien ; l'outil recrée ce fichier."; "verrou de profil refusé : " + lock
// file + " n'est pas un fichier ordinaire. Supprimez-le ; l'outil recrée ce
// fichier."
Result<platform::HeldLock> hold_profile_lock(const fs::path& profile);

// A path given on the command line as the commands work from it: absolute,
// with every link and dot segment resolved, when something is there, else
// unchanged. Taken once, before anything moves: a relative path given from
// inside a folder the run moves (`..` from `cognition`) would otherwise
// name another folder once that one has moved.
fs::path resolved_path(const std::string& given);
// Fails when `lock` (from hold_profile_lock) no longer keeps other runs out
// of `profile`: its `recovery.lock` was deleted or replaced meanwhile, and a
// second run may already hold the new one. Error: "le verrou " + lock file
// + " a été supprimé ou remplacé pendant la récupération". A lock that was
// never taken (no profile folder) has nothing to lose.
Result<void> check_profile_lock(const platform::HeldLock& lock, const fs::path& profile);

// What a `cognition` folder holds, told before a store is opened on it.
// The store library makes a new database in a folder that has none and
// then deletes, as its own leftovers, the files of the one that was there:
// a folder with files but no database is refused, never opened.
enum class StoreFolder { empty, database };

// `empty`: nothing of a store's but the LOCK file of the lock test (a
// profile that was never used), whatever other programs left there;
// `database`: a CURRENT file names one; where the MANIFEST it names is not
// there: "magasin V3 endommagé : " + path + " : son fichier CURRENT nomme "
// + that name + ", qui n'y est pas. Réparez-le ou remettez une sauvegarde à
// sa place, puis relancez." Any other file of a store's fails
// with "magasin V3 endommagé : " + path + " contient des fichiers mais
// aucune base (CURRENT absent). Réparez-le ou remettez une sauvegarde à sa
// place, puis relancez." Listing errors: "lecture de " + path + " : " +
// cause. A file of the store's names that is a pipe, a socket or a device,
// whose open by the store library could wait for ever: "entrée de magasin
// non reconnue : " + its path; a link to one: "lien symbolique refusé dans
// le magasin : " + its path, as the store's copy says. One of those files
// but the lock and the information log that a mode keeps from being read,
// the first in path order:
// "lecture de " + path + " : " + mode_refusal_text of it, or
// other_owner_text where it belongs to another account.
Result<StoreFolder> store_folder_state(const fs::path& cognition);

// Narrows the file-creation mask for the length of a command: a file or
// folder the tool or the stores make has no group or other permission bit
// that one of `folders` (those that exist) lacks, so a private profile
// stays private whatever the umask. The owner's bits are not taken from
// them: a store its owner made unreadable would otherwise make every
// record the tool writes unreadable to the tool itself.
platform::NarrowedCreationMask narrow_to_folders(std::initializer_list<fs::path> folders);

// The refusal of an entry that belongs to account `owner`, not the
// runner's, as refuse_other_owner words it; for an entry of root's and a
// runner other than root, "profil d'un autre compte : " + path + "
// appartient à l'uid 0 (root) ; demandez à root de vous donner le profil
// (chown -R), puis relancez la commande".
std::string other_owner_text(const fs::path& entry, unsigned owner);

// Refuses a run where one of `entries` (those that exist) belongs to
// another account: as root, what the run made there would be root's, and
// the owner could no longer use the profile; as another account, the run
// is that account's to make. An entry of root's is left, for a runner
// other than root, to the checks of what it may do. Checked before anything
// is made. Errors, as root: "profil d'un autre compte : " + path + "
// appartient à l'uid " + uid + " ; relancez la commande sous ce compte, pas
// en root : ce qu'elle créerait en root lui serait inaccessible"; as
// another account: the same head, then " (" + name + ") ; relancez la
// commande sous ce compte". For a uid no account of the machine has, the
// head goes on with ", qu'aucun compte de cette machine n'a (une copie garde
// le propriétaire de la machine d'où elle vient) ; " and says who can give
// the profile to an account here.
Result<void> refuse_other_owner(std::initializer_list<fs::path> entries);

// Refuses a command that would work below a folder another account can
// change: that account could swap a path the command follows meanwhile for
// a link to a folder of its own, where the command would then make files
// or through which it would overwrite files only the runner may write.
// Judged before anything is made, as from the root down: each folder from
// `/` to each of `paths` (its nearest existing folder when it is not made
// yet) must belong to the runner or root and be open to other accounts'
// writes only under the sticky bit, which keeps the runner's entry below
// it; each of `own` (those that exist, links left to their own refusal),
// where the command makes, reads back and removes names of its own, must
// not be open to them at all. A group write counts as others' unless the
// group holds the runner alone and no ACL widens it. Each of `shared` (the
// stores, which a profile may share by group or ACL and where the command
// makes nothing) must belong to the runner or root and not be open to
// every account's writes. Nothing on a read-only mount is judged: nobody
// can change it. Error: "dossier modifiable par un autre compte : " +
// folder + " (propriétaire : uid " + uid + " (" + name + ")" when the name
// is known + ", droits " + four octal digits (with an ACL, the owning
// group's own bits, not the mask) + ") : " + why (the owner is another
// account; every account, the group or a named ACL entry may write, the
// sticky bit not set where it would do) + " ; un autre compte pourrait y
// détourner ce que la commande crée ou modifie. Utilisez un dossier qui
// n'appartient qu'à vous ou à root et que les autres comptes ne peuvent pas
// modifier, puis relancez." On a file system that keeps no modes, whose
// mount gives them to every entry, the last sentence asks instead to
// remount it for the runner alone.
Result<void> refuse_changeable_folders(std::initializer_list<fs::path> paths, std::initializer_list<fs::path> own,
                                       std::initializer_list<fs::path> shared);

// Gives the folder `copy` the group, permission bits and ACLs (access and
// default) of `original`, or no group or other bits where these cannot be
// carried (platform::carry_access). Error: "droits de " + copy + " : " +
// cause.
Result<void> give_access_of(const fs::path& original, const fs::path& copy);

// As give_access_of for a copy that the runner opens and writes into rather
// than one installed in the place of `original`: the owner keeps read,
// write and search rights, even from a store on read-only media.
Result<void> give_writable_access_of(const fs::path& original, const fs::path& copy);

// As give_access_of for a folder the tool made to hold what `original`
// holds, or a copy of it: its audience, with no permission bit the folder
// was made without, so that it stays no wider than the creation mask of the
// command allowed; the owner keeps read, write and search rights, which the
// tool needs in its own folders whatever mode `original` has. New entries
// then take its group (set-group-id) and default ACL, as in `original`.
Result<void> give_audience_of(const fs::path& original, const fs::path& folder);

// Fails with "la destination existe déjà : " when anything is at the path,
// else creates it with its missing parents below `base`, which must already
// be a folder: nothing is made where it went away.
Result<void> create_new_dir(const fs::path& base, const fs::path& path);

// Copies the tree of `source` into the existing folder `dest`; links are
// refused, never followed. Stops at the first failure and leaves what it
// copied.
Result<void> copy_store_dir(const fs::path& source, const fs::path& dest);

// `source` must be a folder; `dest` must not exist, its parent must.
Result<void> copy_to_new_dir(const fs::path& source, const fs::path& dest);

// As copy_to_new_dir for a 0.2 store, without what other programs left in
// it: each entry whose name the store never writes (kv::is_store_entry), with
// all it holds, is neither copied nor read. Gives those entries' paths
// relative to `source` in display form, a folder's ended by "/", in byte
// order. Each file of the copy is its owner's to read and write.
Result<std::vector<std::string>> copy_store_to_new_dir(const fs::path& source, const fs::path& dest);

// As copy_to_new_dir when anything is at `source`, else an empty `dest`.
Result<void> copy_optional_dir(const fs::path& source, const fs::path& dest);

// What a removal left: the first entry found still there and the error
// number that kept it (ENOTEMPTY: a folder that would not empty), or the
// stop signal that cut the removal short (`error` 0).
struct LeftBehind {
  fs::path entry;
  int error = 0;
  int signal = 0;
};

// Removes `folder` and all it holds, links removed and never followed, in
// a bounded time: a folder still not empty after a few passes stays (a FUSE
// driver turns the removal of a file some program holds open into a new
// hidden entry, pass after pass), and so does what is left once a stop
// signal comes while it runs; it asks at the point "clean-up" before each
// entry. None when nothing is left, or nothing was there.
std::optional<LeftBehind> remove_folder_tree(const fs::path& folder);

// Flushes each folder of `dirs` in order, a folder named again skipped; a
// file system that cannot flush folders has nothing more to do. Fails with
// "synchronisation de " + path + " : " + cause.
Result<void> sync_folders(std::span<const fs::path> dirs);

// Flushes every file and folder below `dir`, and `dir`, with the failure
// text and the folder rule of sync_folders.
Result<void> sync_folder_tree(const fs::path& dir);

// SHA-256 of the file's bytes as 64 lowercase hex digits, read in 64 KiB
// chunks.
Result<std::string> sha256_file(const fs::path& path);

// "%Y%m%dT%H%M%S%.3fZ" of the current UTC time; equal within a millisecond.
std::string backup_timestamp();

// `base` joined with `name`, refusing names that could leave `base`.
Result<fs::path> check_dir_entry_name(const fs::path& base, std::string_view name);

}  // namespace qlr::app
