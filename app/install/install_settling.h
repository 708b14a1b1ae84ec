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
//   record (settle_record.h); with its record out of the profile, apply
//   and verify refuse first, unless the live pair is one of its profiles
//   whole;
// - a record of any installation the trace tells ended settles nothing
//   when its folders come back, whatever the stamps' order: removed, its
//   staging folder kept beside its backup folder, the live profile
//   untouched, in one line (install_pile.h); only where what is live can
//   only be half of it, or where the newest one begun was cut between its
//   end's note and its record's removal, does it settle by its record.
//
// How the one record settles by its trees (whole profiles, roles, what is
// installed, strays, its own refusals and failures) is stated in
// settle_record.h, its two copies in record_copies.h, what stands at run
// folders' and temporary names in run_stand_ins.h. Records whose end the
// trace does not tell (profiles of earlier builds) are judged beside the
// applies that completed after them (untold_piles.h) and, several pending,
// ordered by which ran over which (ran_over_chain.h).
//
// Before any record settles, and for every record, settling refuses with
// nothing moved: a linked `recovery-staging` or `recovery-backups`
// (refuse_linked_run_folders); what is no regular file at the profile's
// trace, or one a mode keeps from being read (refused_last_install),
// whether or not a record is pending; an installation begun whose record
// left the profile with its run folders (unfinished_out_of_profile); what
// is no regular file at the lock file of a cognition in a recorded run
// folder (refuse_odd_run_store_locks); a run folder, or a folder in one
// named as runs name theirs, that the runner cannot read, named with its
// mode (a backup folder still under its temporary name is no
// installation); a record on a file system that empties the folders it
// renames (refuse_renames_that_empty_folders, whose text is also given,
// without the probe, for a record saying a rename emptied a folder on the
// profile's file system); a folder the moves may touch that is a mount
// point or on another file system than the profile (mounted_place_refusal;
// a live folder mounted over itself, as a read-only view of it, only where
// settling moves it); a folder where either copy of a record is written
// again or removed that the runner cannot change; and, named with its
// mode, the profile folder, where settling writes the profile's trace in a
// way that must hold (the installation's start, noted before its folders
// move, or its end while the trace names it begun and not ended).
//
// Another program's copy of a run folder under another name
// (copy_of_run_folder) is never settled nor refused: the line of its run
// names it, and it is left as it is, but for a copy of a record taken out
// as untold_piles.h says (pending_runs.h).
//
// A failure keeps its record (settle_record.h). The lines of installations
// settled before it in the same call go to `settled_before_failure`, for
// the caller to print before the failure. Idempotent: a crash while
// settling is settled by the next call. The caller has checked that no
// process holds the profile.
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
