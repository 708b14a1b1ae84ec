// The moves an installation and its settling share: where each of its four
// folders can lie, the mover that swaps them forward or back (checking
// after each rename that the folder kept what it held), and what a folder
// holds, for telling it again where its inode no longer can. Internal to
// backup_install.cpp and the settling (install_settling.cpp and the files
// it is split into, install_roles.cpp).
//
//   Installer installer(places, moves, layout, hold);
//   if (std::optional<Failure> failed = installer.forward()) ... installer.undo(set_aside) ...
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/error.h"
#include "app/install/folder_moves.h"
#include "app/install/install_intent.h"
#include "app/install/last_install.h"
#include "app/install/renamed_folders.h"

namespace qlr::app::install_moves_impl {

namespace fs = std::filesystem;

// Calls the test seam's hook, when one is set.
void reach(std::string_view point);

// Where a folder of the installation can lie. The previous folders move
// between live, staging (after an exchange) and saved; the restored ones
// between staging, live and, for the store after a failed archive
// installation, set_aside.
enum class Slot : unsigned char { absent, live, staging, saved, set_aside };
enum Kind : std::size_t { kStore = 0, kArchive = 1 };
inline constexpr std::array<Kind, 2> kKinds{kStore, kArchive};

struct Places {
  fs::path profile;
  fs::path staging;
  fs::path backup;

  fs::path at(Kind k, Slot s) const;
};

struct Layout {
  std::array<Slot, 2> previous{Slot::live, Slot::live};  // absent: the profile had no archive, or it is lost
  std::array<Slot, 2> restored{Slot::staging, Slot::staging};
};

std::string save_label(Kind k);
std::string install_label(Kind k);
const char* previous_name(Kind k);
const char* restored_name(Kind k);

struct Failure {
  std::string text;
  bool set_aside = false;  // the restored archive could not be installed
  bool stopped = false;    // the hold check failed: `text` is its cause
  int error = 0;           // the system's error number of the move, where it gave one
};

// What a run that stopped with its record in place tells: the run that now
// holds the profile, or the next one, settles the record.
std::string stopped_text(const std::string& cause);

Result<void> check_hold(const HoldCheck& hold);

// Whether anything, a link included, is at `path`.
bool entry_exists(const fs::path& path);

// Whether something is at the place `s` of `k`, and its run folder, for a
// place in one, is a folder: what stands at a run folder's name (a file, a
// link, never followed) holds no folder of the installation.
bool in_place(const Places& places, Kind k, Slot s);
// Whether the folder that the place `s` lies in is there: for a place in a
// run folder, as a folder.
bool holder_there(const Places& places, Kind k, Slot s);

// What to do with a folder found where a recorded folder is to go (another
// program made it in a live place while the installation had it empty, as
// a file system without exchange leaves it between two renames): a running
// installation leaves it, as that program may still have it open;
// settling, whose caller holds the profile, sets it aside in the backup
// folder (or removes it, empty) so the recorded folder can take its place.
enum class Newcomers { leave, set_aside };

// The `n`-th name, from 1, of a folder of `k` set aside in the backup
// folder: `appeared-cognition`, `appeared-cognition-2`, ...; each goes to
// the first free one.
fs::path appeared_place(const fs::path& backup, Kind k, int n);

// Why a folder was set aside, for the sentence that tells it.
enum class Aside : unsigned char {
  newcomer,         // found in a live place that no recorded folder held
  previous_place,   // taking no role, where the previous folder was
  restored_place,   // taking no role, where the restored folder was
};

// What a folder set aside where a recorded folder was holds of the trees
// the record gives its kind, for the sentence that tells it: neither, by
// default.
struct AsideHeld {
  bool previous = false;  // it holds the previous role's tree
  bool restored = false;
  bool only = false;      // that tree holds nothing: `besides` is all the folder holds
  std::string besides;    // the paths of what it holds besides the tree, as a line names them
};

// " ; " + the sentence for a folder of `k` set aside at `where`. `own`,
// for a newcomer: what another installation of the profile had it as, as
// a line names it (Installer::recognise_with); empty for another program's.
std::string set_aside_sentence(Kind k, Aside why, const fs::path& where, const AsideHeld& held = {},
                               const std::string& own = {});

// How far an installation went, for the line of one whose file system
// went away meanwhile.
struct Progress {
  std::uint64_t device = 0;  // the profile's file system as the installation begins
  bool recorded = false;     // the backup folder took its name with the record
  bool copied = false;       // the staging folder took the record's copy
  Layout layout;
};

// What is known of a profile whose file system went away during its
// installation, for medium_gone_text: where the folders were, where the
// record lies, or that nothing was installed.
std::string gone_known(const Places& places, const Progress& progress);

class Installer {
 public:
  Installer(Places places, const FolderMoves& moves, Layout layout, const HoldCheck& hold,
            Newcomers newcomers = Newcomers::leave);

  // Restored folders live, previous ones saved. Phase by phase, store then
  // archive in each, so the window between the two exchanges (new store,
  // old archive) holds no other move, and without exchange the renames run
  // in the order previous store, previous archive, restored store, restored
  // archive.
  std::optional<Failure> forward();

  // Previous folders live again, restored ones out of the profile. Every
  // move is tried whatever the earlier ones gave; the result holds one
  // " ; ..." sentence per move that failed, empty when all went through.
  std::string undo(bool set_aside);

  // Set once the hold check failed, or a rename emptied a previous
  // folder; no move was made after it.
  const std::optional<std::string>& stopped() const { return stopped_; }
  // Whether the stop was a previous folder given back emptied.
  bool emptied() const { return emptied_; }
  // The line of such a stop.
  std::string stop_line() const;

  const Layout& layout() const { return layout_; }

  // A live place that holds none of the recorded folders but holds something.
  bool newcomer_at(Kind k) const { return in_the_way(k, Slot::live); }

  // What is left in the way: " ; " + a sentence naming each live place that
  // another program filled meanwhile, empty when none is.
  std::string newcomers_left() const;

  // " ; " + a sentence for each folder set aside, empty when none was.
  std::string set_aside_text() const;

  bool undone() const;

  // Whether `set_left_aside` moved the restored folder of `k`.
  bool aside(Kind k) const { return restored_aside_[k]; }

  // Where the restored folders are; a folder set aside by `set_left_aside`
  // is told of by `set_aside_text`, and empty when both were.
  std::string restored_where() const;

  // Once the moves are done: the folder left in the staging place of each
  // kind in `left`, which takes no role (a restored folder that lost what
  // it held, one another program made, or a second copy of a tree that
  // holds another program's files besides), goes to the backup
  // folder as a newcomer would, unless it holds nothing: the sweep deletes
  // a staging folder once no record claims it. It may hold another
  // program's files, or Quorin's writes into a half-installed copy. It goes
  // last, from the staging folder: until then each folder lies where the
  // next settling looks for its role, the restored one's. The result holds
  // one " ; ..." sentence per move that failed, as `undo` gives.
  std::string set_left_aside(const std::array<bool, 2>& left);

  // Sets aside what holds the live place of `k`, where no recorded folder
  // is to go: a profile that had no archive gets none back. An empty
  // folder there is removed instead. The result is as `set_left_aside`
  // gives.
  std::string set_live_aside(Kind k);

  // The folder of `k` at `s` holds neither tree and was found where a lost
  // folder had been left: should it be set aside, its sentence says so.
  void tell_aside(Kind k, Slot s, Aside why) { told_.push_back({k, why, places_.at(k, s)}); }

  // What a folder of `k` set aside, read where it went, holds of the
  // recorded trees: its sentence says so.
  using Describe = std::function<AsideHeld(Kind k, const fs::path& folder)>;
  void describe_with(Describe describe) { describe_ = std::move(describe); }

  // What a folder of `k` set aside as a newcomer, read where it went, is
  // where what the tool wrote of another installation of the profile (its
  // record, the trace) gives its tree: "l'archive restaurée de
  // l'installation de " + that one's backup folder, or the like; empty for
  // any other folder, which its sentence gives as another program's.
  using Recognise = std::function<std::string(Kind k, const fs::path& folder)>;
  void recognise_with(Recognise recognise) { recognise_ = std::move(recognise); }

 private:
  bool may_move();
  bool in_the_way(Kind k, Slot s) const;
  fs::path aside_place(Kind k) const;
  Aside aside_why(Kind k, const fs::path& from, Aside otherwise) const;
  qlr::Result<void, platform::FileError> set_aside_from(Kind k, const fs::path& from, Aside why, std::string_view what);
  qlr::Result<void, platform::FileError> check_kept(Kind k, const Slot& folder, const fs::path& at,
                                                    const TreeListing& held);
  qlr::Result<void, platform::FileError> rename(Kind k, Slot& folder, Slot to);
  qlr::Result<void, platform::FileError> exchange(Kind k);

  Places places_;
  const FolderMoves& moves_;
  Layout layout_;
  const HoldCheck& hold_;
  Newcomers newcomers_;
  std::uint64_t device_;  // the profile's file system as the moves begin
  struct SetAside {
    Kind kind;
    Aside why;
    fs::path where;
    AsideHeld held = {};
    std::string own = {};  // a newcomer's, as recognise_ gives it
  };
  std::vector<SetAside> set_aside_;
  std::vector<SetAside> told_;  // `where`: the folder's place before it is set aside
  Describe describe_;
  Recognise recognise_;
  std::array<bool, 2> restored_aside_{false, false};
  std::optional<std::string> stopped_;
  bool emptied_ = false;  // `stopped_` is then the whole line
};

// The promise that the next command repairs the profile, unless another
// program filled a live place meanwhile; once the cause of the failure is
// gone, for a failure of settling (`settling`), which the next command
// would meet again.
std::string incomplete_tail(const Places& places, const Installer& installer, bool settling = false);

// What a folder holds, for telling it again where its inode no longer can:
// the line of each entry below it (its kind, its size for a file, its
// path; the record's entry lines) and the SHA-256 of those lines, its
// digest. Error: list_tree's.
struct FolderTree {
  std::string digest;
  std::vector<std::string> entries;  // in the order of their paths
};
Result<FolderTree> read_tree(const fs::path& folder);
// The digest alone.
Result<std::string> tree_digest(const fs::path& folder);
// The state of the cognition at `store`: the SHA-256 of its CURRENT file's
// bytes and of the MANIFEST it names, a few kilobytes that change with
// each of the store's writes. None where either is no regular file or
// cannot be read.
std::optional<std::string> store_state(const fs::path& store);
// The refusal, nothing moved, where a mode keeps the runner from reading
// the CURRENT file of the cognition at `store`, or the MANIFEST it names:
// store_state cannot tell that store's state, and so nothing can tell it
// from another store of its tree. "installation interrompue non résolue : "
// + file + " est illisible (droits 0000 : cause) ; rien n'a été déplacé :
// rendez à ce fichier les droits de lecture et d'écriture de votre compte,
// puis lancez verify". None where both can be read or either is not there.
std::optional<std::string> unreadable_state_refusal(const fs::path& store);
// The same refusal for the first file of `entries` (a tree's entry lines,
// below `folder`) that a mode keeps the runner from reading: its bytes,
// which tell two folders of one tree apart, are unknown. None otherwise.
std::optional<std::string> unreadable_file_refusal(const fs::path& folder, const std::vector<std::string>& entries);
// Whether a tree's digest is that of a folder holding no entry a tree
// counts (at most a store's lock file and logs).
bool empty_tree(const std::string& digest);

// The path of an entry line.
std::string_view entry_path(std::string_view line);

// Whether the entry at `path` below a folder of `k` is one of the names its
// store's engine makes there. Only those tell a store: any other entry (a
// file manager's `.DS_Store`, `._name`, a sync client's copy, a user's
// file, a folder no engine makes, with all it holds) is another program's.
bool store_owns(Kind k, std::string_view path);
// The lines of `entries` (a tree's) that are the store's own.
std::vector<std::string> own_entries(Kind k, const std::vector<std::string>& entries);

// How the entries `held` of a folder stand to the recorded tree `tree` of
// a role, `other` being the other role's tree of that kind (empty for a
// previous archive the profile did not have): the paths of the entries of
// `tree` it lacks (none there, or one of another kind or size), and of the
// entries `tree` does not name, as those that `other` names or not. A
// folder holds the role's tree, besides what another program dropped into
// it, when it lacks nothing and has none of the other role's.
struct TreeGap {
  std::vector<std::string> lacking;
  std::vector<std::string> theirs;   // named by `other`
  std::vector<std::string> foreign;  // named by neither tree
  bool holds() const { return lacking.empty() && theirs.empty(); }
};
TreeGap tree_gap(const std::vector<std::string>& held, const std::vector<std::string>& tree,
                 const std::vector<std::string>& other);

// Whether each file of `entries` (a tree's lines, the store's own) has the
// same bytes below `a` as below `b`: what else either holds (the lock file
// and information log, files another program dropped) is not asked.
bool same_files(const fs::path& a, const fs::path& b, const std::vector<std::string>& entries);

// Where a run's staging folder is kept away from the sweep: the first free
// `<stamp>-staging` (then `-2`, `-3`...) in `backups`.
fs::path kept_staging_place(const fs::path& backups, const std::string& stamp);

// Until its record is in it, a backup folder has this suffix to its name.
inline constexpr std::string_view kUnnamedSuffix = ".tmp";
bool is_unnamed_backup(std::string_view name);

// Where a recorded staging folder is, whatever path the profile has now:
// only below the profile, by plain names and through no link. None for any
// other record.
std::optional<fs::path> staging_in(const fs::path& profile, const InstallIntent& intent);
// The same for the recorded backup folder; none in records of earlier builds.
std::optional<fs::path> backup_in(const fs::path& profile, const InstallIntent& intent);

// The device and file system type `path` lies on; none when either
// cannot be read.
std::optional<InstallIntent::FileSystem> file_system_of(const fs::path& path);

// The record, from the first move on, is kept in two copies of one name:
// in the backup folder, and in the staging folder, where it keeps the sweep
// off and lets settling find an installation whose backup folder was taken
// away. A rewrite writes the backup folder's copy first and a removal
// removes it last, so that, where it is there, that copy is the one in
// force. Errors: the texts of write_install_intent and remove_install_intent.

// The staging folder's copy, written once the backup folder holds its own.
Result<void> copy_record(const Places& places, const InstallIntent& intent);
// Both copies rewritten, the staging folder's where it has one.
Result<void> write_record(const Places& places, const InstallIntent& intent);
// Both copies removed, the staging folder's first; `last_going` is called
// just before the backup folder's goes. The installation's end (`how`) is
// written in the profile's trace first: where that write must hold and
// fails, both copies stay (note_install_ended).
Result<void> remove_record(const Places& places, InstallEnd how, const std::function<void()>& last_going = {});

// Whether no backup folder is at `backup`, or an empty one: a copy of its
// record in the staging folder then tells the installation.
bool holds_nothing(const fs::path& backup);

// The backup folder, taken away with its record, made again as the
// installation makes it (under its temporary name, with the record, then
// renamed and made durable), so that settling then runs as from its record.
// One that lost its record but holds something gets the record written
// back into it, then `recovery-backups` flushed.
// Error: "création de " + path + " : " + cause, or the record's texts.
Result<void> make_backup_again(const Places& places, const InstallIntent& intent);

// Removes `backup` when it holds nothing and flushes `recovery-backups`, so
// that a power cut does not bring the emptied folder back.
void remove_emptied_backup(const fs::path& backup);

// Until its record is in it, the backup folder's temporary name.
fs::path unnamed_backup(const fs::path& backup);

// Whether `name` is a run time stamp, the only names runs give their folders.
bool is_run_stamp(std::string_view name);

// Whether `folder`, in `recovery-backups` or `recovery-staging`, is another
// program's copy of a run's folder under another name: named as a run
// stamp and more ("<stamp> 2", "<stamp> (1)", as a file manager or a sync
// client names a second copy), but for the tool's own `<stamp>.tmp` and
// `<stamp>-staging…`, or under a name no run gives, holding a record that
// names another folder of its kind. Its run is that stamp's, or the one
// the record names (copy_run). It settles nothing and stops nothing.
bool copy_of_run_folder(const fs::path& profile, const fs::path& folder);
// The stamp of the run `folder` is a copy of, as copy_of_run_folder tells.
std::string copy_run(const fs::path& profile, const fs::path& folder);

// Writes into the record that a rename gave a previous folder back
// emptied: into the backup folder's copy or, where that fails, into the
// staging folder's. Returns the end of the stop line: which copy holds the
// stop, or that none could, and what the user is to do then.
std::string record_emptied(const Places& places, InstallIntent& intent);

// Whether `profile` is on the file system `on`.
bool on_file_system(const fs::path& profile, const InstallIntent::FileSystem& on);

// The refusal settling gives, nothing moved, where the folder `at` its
// moves touch is a mount point or on another file system than the profile:
// a rename there fails once others went through, and a mount gone uncovers
// folders the moves did not count. `moved`: `at` itself is renamed, not
// only entries in it. "installation interrompue non résolue : " + at + "
// est un point de montage (" + system text + ")", or " est sur un autre
// système de fichiers que le profil " + profile + " (" + system text +
// ")", + " ; rien n'a été déplacé : démontez ce qui est monté sur ce
// dossier, puis lancez verify". None otherwise, or where no folder is at
// `at`.
std::optional<std::string> mount_refusal(const fs::path& profile, const fs::path& at, bool moved);
// mount_refusal for each folder settling's moves may touch, those holding
// others first: the live `cognition` and `archive` (but one mounted over
// itself, left to where settling moves it), the run folders `backup` and
// `staging` (an empty path: left out), the folders that hold them and the
// installation's folders in them.
std::optional<std::string> mounted_place_refusal(const fs::path& profile, const fs::path& backup,
                                                 const fs::path& staging);

}  // namespace qlr::app::install_moves_impl
