// Settling the installations a crash, a power cut or a stop cut short: the
// record each leaves in its backup folder names its four folders by inode
// and by what each holds, and the next `apply` or `verify` installs a whole
// profile among them before it does anything else.
//
//   for (const std::string& line : QLR_TRY(settle_interrupted_installs(profile))) ...
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/error.h"
#include "app/install/folder_moves.h"

namespace qlr::app {

// Restored folders that settling put back into `staging`, and the text
// that tells where they lie.
struct LeftToSweep {
  std::filesystem::path staging;
  std::string where;
};

// Settles every installation of the profile whose record is still in its
// backup folder or, that folder gone or without its record, in its staging
// folder, and returns one French line for each telling what was done.
//
// In a profile whose trace tells starts (last_install.h) the rule is short,
// because no apply begins while another installation is unfinished:
// - the installation the trace names as begun and not ended settles by its
//   record, as below; with its record out of the profile, apply and verify
//   refuse first, unless the live pair is one of its profiles whole;
// - a record of any installation the trace tells ended settles nothing
//   when its folders come back, whatever the stamps' order: removed, its
//   staging folder kept beside its backup folder, the live profile
//   untouched, in one line (install_pile.h); only where what is live can
//   only be half of it, or where the newest one begun was cut between its
//   end's note and its record's removal, does it settle by its record.
// The rest of this rule is for records whose end the trace does not tell
// (profiles of earlier builds), and for the one record that settles:
//
// - Whole. A profile, previous or restored, is whole when a folder holding
//   the cognition tree the record gives it and one holding its archive tree
//   are among the places of the installation (live, the staging folder, the
//   backup folder). A folder of the tree recorded for both roles (an archive
//   the bundle left as it was) serves either; a profile that had no archive
//   is whole as the previous one with its cognition alone.
// - Roles. A folder takes a role by its tree: the exact one, or every entry
//   of it, of its kind and size, with entries besides that neither tree of
//   its kind names (files other programs dropped), which stay with it. A
//   cognition takes a role only in the state the record gives it (the
//   bytes of its CURRENT and MANIFEST, install_intent.h): one bundle
//   applied twice makes two stores of one tree. Where several fit and all
//   hold the same bytes of their role's files, the way that moves least
//   serves (a folder already in place stays there); else the recorded
//   inodes choose, then the places the
//   installation puts folders in, beside the other kind's (each phase
//   moves the cognition first); folders still undecided refuse. Inodes
//   only break ties: a copy of the profile renumbers them, and a FUSE
//   driver at each mount (there they are not asked). A record of an
//   earlier build, without trees, tells folders by inode or, in a copy
//   where none matches, by those places.
// - Installed. The profile the record was heading to (the restored one
//   unless a move had failed) when it is whole, else the other; the line
//   says which folders were not found and where the installation had left
//   them. Previous folders found go to the backup folder, restored ones back
//   to the staging folder (made again when it is gone).
// - Strays. A folder of neither tree where a role's folder was left is that
//   folder, spoiled (so is one there of the installed role's tree when that
//   tree is empty, as with two emptied cognitions): named, moved as it
//   would have been, and set aside in the backup folder
//   (`appeared-cognition`, `appeared-archive`) where it would otherwise stay
//   in the staging folder, which the next apply deletes. Any other folder in
//   the way of a move is set aside there too, or removed when it is an
//   empty folder. Nothing else is deleted.
// - Refusals, nothing moved: neither profile whole (the text names what
//   each lacks or holds besides and where it was left, never a folder in
//   place); folders of other bytes undecided; a live cognition of a role's
//   tree in another state, another store of that layout (as an apply run
//   while the run folders were out installs), its way out those run
//   folders moved out; a recorded staging folder not below the profile
//   (by plain names, through no link); a linked
//   `recovery-staging` or `recovery-backups` (refuse_linked_run_folders);
//   what is no regular file at the profile's trace, or one a mode keeps
//   from being read (refused_last_install),
//   whether or not a record is pending;
//   what is no regular file at the lock file of a cognition in a recorded
//   run folder (refuse_odd_run_store_locks);
//   before anything, a record on a file system that empties the folders it
//   renames (refuse_renames_that_empty_folders, whose text is also given,
//   without the probe, for a record saying a rename emptied a folder on the
//   profile's file system); a record of an earlier build, without trees, in
//   a copy where no inode matches, whose places cannot tell a pair apart.
//   Before any record is written, a folder the runner cannot read (a run
//   folder, a folder of a store's tree in a place of the installation) or
//   cannot change where settling writes a record or moves a folder (the
//   folder moved, the folders it leaves and enters), named with its mode;
//   so is a cognition's CURRENT, or the MANIFEST it names, that a mode
//   keeps from being read, in a place of the installation or, beside an
//   apply completed since, live or in that apply's backup folder: its
//   state, which tells it from another store of its tree, is unknown.
//   So is the profile folder, where settling writes the profile's trace
//   in a way that must hold (the installation's start, noted before its
//   folders move, or its end while the trace names it begun and not
//   ended). Before those, for every record, a folder the moves may touch
//   that is a mount point or on another file system than the profile
//   (mounted_place_refusal; a live folder mounted over itself, as a
//   read-only view of it, only where settling moves it).
// - Records. A record is this installation's only where the folders it
//   names are the ones it lies in. One that cannot be read or is another's
//   settles from its other copy, written again from it once every check
//   that can refuse has passed, before any move, and the line names it;
//   what stood at its name, a folder too, is first moved to the first free
//   `appeared-install-intent.json` in the backup folder, and the line says
//   where (a refusal leaves it). What stands at the name either copy is
//   written under first, `install-intent.json.tmp`, but a file the tool
//   left there, goes the same way to `appeared-install-intent.json.tmp`,
//   and what is no folder at a backup folder's temporary name, made again,
//   to `appeared-<stamp>.tmp` beside it. A backup folder gone or emptied is made again from the
//   staging folder's copy, and one that lost its record alone, whatever
//   else it holds, gets it back from there. With neither copy serving, or
//   a copy naming no backup folder in the profile, a refusal names them. A
//   backup folder still under its temporary name is no installation. A
//   copy the runner may not read, or that a disk still answering cannot
//   give, is one that cannot be read. What stands at a run folder's name
//   and is no folder (a file, a link) is never looked into nor followed:
//   once every check that can refuse has passed, it is moved to the first
//   free `appeared-<stamp>` beside the backup folder's name, or
//   `appeared-staging` in the backup folder for the staging folder's, and
//   the line says so; a refusal leaves it there and says what stands
//   there. With the record unusable, what stands at the staging folder's
//   name is no copy of it: refused.
// - Several pending. What an apply installed and reported done, or a
//   command settled, is never moved to settle an older record: a backup
//   folder stamped after a record, with no record in either copy and its
//   receipt or a previous cognition, is such an apply's (install_pile.h),
//   and so is the one the profile's trace names (last_install.h), its
//   backup folder out of the profile: written once an installation
//   completed, by its apply or by settling forward, before its record goes.
//   One holding the record's whole profile, restored or previous, by the
//   record's trees and cognition states, took that installation over: the record is stale, and
//   once the others settled its staging folder is kept in its backup
//   folder and the record removed, the live profile untouched, in one
//   line; so is a copy of a record under a name no run gives, holding no
//   folder and with no staging folder, whose backup folder, settled, holds
//   its whole profile (under a run's own name, another's record is
//   refused as such). Another program's copy of a run folder under another
//   name (copy_of_run_folder) is never settled nor refused: the line of its
//   run names it, and it is left as it is, but for the copy of a record
//   taken out as above. Any other record
//   with such a later apply, which holds what it leaves live or with a live
//   folder of neither of its trees, refuses, nothing moved, naming every
//   pending installation and the applies completed after, with the way
//   that keeps the live profile (the run folders of those to leave aside
//   moved out), and, for the one pending installation under the last apply
//   holding what it left live, the way that settles it (the live folders
//   out, that apply's put back). Among the rest, a newer one whose recorded
//   previous folders (by tree; by inode in records of earlier builds) are
//   folders of the one before it, as its states or its undoing leave them
//   live, ran over it while its run folders were out of the profile:
//   newest first, each is undone onto them, its line saying they went back
//   to the older one, and the oldest settles as alone. Records proving no
//   such order, or a newer one whose previous profile is not whole, refuse
//   in one line naming each installation, what its run folders hold and to
//   move all but one's out. A newer one whose folders no longer tell which
//   holds what refuses naming the older ones still pending besides, and
//   the way that settles the oldest as alone: the run folders of every
//   later one moved out.
// - Failures keep the record: a move or roll-back move that fails (moves
//   are checked as the installation's are), `hold` failing before a move.
//   The lines of installations settled before it in the same call go to
//   `settled_before_failure`, for the caller to print before the failure.
//   Idempotent: a crash while settling is settled by the next call. The
//   caller has checked that no process holds the profile.
//
// A caller that removes next every staging folder no record claims (the
// apply's sweep) gives `swept_next`: a line whose installation was undone,
// its backup folder gone, then leaves out where the restored folders lie
// in that staging folder, which is added with that text (LeftToSweep) for
// the caller to say what became of them instead.
//
// `told` hears each record as it goes (RecordStep), as it happens, so that
// a caller cut short by its medium going says only what is still pending.
Result<std::vector<std::string>> settle_interrupted_installs(const std::filesystem::path& profile,
                                                             const FolderMoves& moves = platform_moves(),
                                                             const HoldCheck& hold = {},
                                                             std::vector<LeftToSweep>* swept_next = nullptr,
                                                             std::vector<std::string>* settled_before_failure = nullptr,
                                                             const RecordRemoval& told = {});

// The refusal settling gives, nothing moved, for a live `cognition` that
// the runner cannot read or change while a record (or its copy) names an
// installation to settle; none otherwise. The store's lock, taken before
// settling, meets that folder first and could only say "Permission
// denied" of its lock file.
std::optional<std::string> unreadable_live_store(const std::filesystem::path& profile);

}  // namespace qlr::app
