// The record an installation leaves in its backup folder before its first
// move: which folders it moves (by inode, so each is recognised wherever a
// crash left it, and by what each holds, for a copy of the profile, whose
// inodes all differ) and which way it is going. While the record exists the
// installation is unfinished; the next `apply` or `verify` settles it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/error.h"

namespace qlr::app {

inline constexpr const char* kInstallIntentFile = "install-intent.json";
// The name a record is written under, in its folder, before it is renamed
// into place.
inline constexpr const char* kInstallIntentTempFile = "install-intent.json.tmp";

struct InstallIntent {
  // The staging folder, relative to the profile (which it lies inside), so
  // that the record holds whatever path the profile is later given by.
  std::filesystem::path staging;
  // The backup folder, relative to the profile too: a copy of the record
  // kept in the staging folder tells from it where the installation's
  // backup folder was, should that folder be taken away. Empty in records
  // of earlier builds.
  std::filesystem::path backup;
  // Set once a move failed: the previous folders go back in place.
  bool undo = false;
  // On undo, the restored store goes to `failed-cognition` in the backup
  // folder rather than back into the staging folder.
  bool set_aside = false;
  std::uint64_t previous_store = 0;
  std::optional<std::uint64_t> previous_archive;  // none: the profile had no archive
  std::uint64_t restored_store = 0;
  std::uint64_t restored_archive = 0;
  // What each folder holds, as a digest of the names, kinds and sizes of
  // its entries: a copy of the profile renumbers every inode but keeps
  // these. Empty in records of earlier builds, and for an archive the
  // profile did not have.
  std::string previous_store_tree;
  std::string previous_archive_tree;
  std::string restored_store_tree;
  std::string restored_archive_tree;
  // The lines those digests are made of, one per entry: its kind (`f`ile,
  // `d`irectory, `l`ink, `o`ther), its size (0 but for a file), a space and
  // its path below the folder, sorted. Those of the store's own names tell
  // a folder that holds its tree whatever other programs' files it holds
  // besides, which are listed too (those of a name that is not UTF-8, which
  // JSON cannot carry, left out). None in records of earlier builds, and
  // for an archive the profile did not have.
  std::optional<std::vector<std::string>> previous_store_entries;
  std::optional<std::vector<std::string>> previous_archive_entries;
  std::optional<std::vector<std::string>> restored_store_entries;
  std::optional<std::vector<std::string>> restored_archive_entries;
  // Each cognition's state: the SHA-256 of its CURRENT file and of the
  // MANIFEST that names (store_state). Two stores of one layout (one bundle
  // applied twice, or two bundles of one shape) share their trees, and
  // their IDENTITY, copied from the store each started from, but not this;
  // a copy of the profile keeps it. A cognition of a role's tree in another
  // state is another store, never that role's folder. Only those small
  // files are read, never a store's data. None in records of earlier
  // builds, and for a cognition without them (a new profile's empty one).
  // The archive has no such file: two of one tree and the same bytes serve
  // alike, and a pair of them is told by its cognition.
  std::optional<std::string> previous_store_state;
  std::optional<std::string> restored_store_state;
  // Set when a rename gave a previous folder back emptied: the file system
  // of the profile then, on which no later command renames. FUSE mounts
  // get a new device number at each mount, hence the type too.
  struct FileSystem {
    std::uint64_t device = 0;
    std::uint64_t type = 0;
  };
  std::optional<FileSystem> emptied_on;
};

// Writes the record whole or not at all (a temporary file synced, renamed
// over the record, the folder synced), so a crash never leaves half of one;
// the temporary file goes when it cannot be renamed. Whatever stands at the
// temporary name but a folder goes first; at the record's name, an empty
// folder goes first, and a link, a pipe or a file is replaced by the
// rename. After a failed folder
// sync the new record is in place but may not last. Errors: the texts of
// the JSON file writer, or "enregistrement de " + path + " : " + cause for
// the rename and the folder sync.
Result<void> write_install_intent(const std::filesystem::path& backup, const InstallIntent& intent);

// The record of `backup`, or none when it holds no record. Errors: "lecture
// de " + path + " : " + cause, also for a record that does not decode or
// that is no regular file (read_intent_file).
Result<std::optional<InstallIntent>> read_install_intent(const std::filesystem::path& backup);

// The record of `folder` as read_install_intent reads it, but one whose
// bytes were read and do not decode (emptied, cut short, written over) is
// no failure: settling may still have its other copy. Nor is one this
// account may not read (its mode) or whose bytes the disk, still
// answering, cannot give (EIO): its `damage` then says so, "droits " + four
// octal digits + " : " + cause for a mode. What stands at its name and is
// no regular file (a link, never followed, a pipe, a device, a folder) is
// opened without waiting, if at all, and read as a damaged copy:
// entry_kind_text + ", pas un fichier ordinaire". Errors: those of
// read_install_intent for a file that cannot be read otherwise.
struct IntentFile {
  std::optional<InstallIntent> intent;  // none: no record, or a damaged one
  std::string damage;                   // why its bytes do not decode or cannot be read; empty for any other
  int unread = 0;                       // the error that kept its bytes from being read: EACCES, EIO
};
Result<IntentFile> read_intent_file(const std::filesystem::path& folder);

// Whether the regular file at `temp` is what a write of a record cut short
// leaves: empty, or the start of a record's text. Another program's file
// there is no such leftover, and is kept rather than written over.
bool record_leftover(const std::filesystem::path& temp);

// Removes the record and syncs the folder; a left-over temporary file goes
// too. Error: "suppression de " + path + " : " + cause.
Result<void> remove_install_intent(const std::filesystem::path& backup);

}  // namespace qlr::app
