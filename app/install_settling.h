// Settling the installations a crash, a power cut or a stop cut short: the
// record each leaves in its backup folder names its four folders by inode
// and by what each holds, and the next `apply` or `verify` installs a whole
// profile among them before it does anything else.
//
//   for (const std::string& line : QLR_TRY(settle_interrupted_installs(profile))) ...
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/folder_moves.h"

namespace qlr::app {

// Restored folders that settling put back into `staging`, and the text
// that tells where they lie.
struct LeftToSweep {
  std::filesystem::path staging;
  std::string where;
};

// Settles, oldest first, every installation of the profile whose record is
// still in its backup folder, and returns one French line for each telling
// what was done.
//
// A profile, the previous one or the restored one, is whole when a folder
// holding the cognition tree the record gives it and one holding its
// archive tree are there, wherever they lie among the places of the
// installation (live, the staging folder, the backup folder); a folder
// holding the tree recorded for both roles (an archive the bundle left as
// it was) serves either, and a profile that had no archive is whole as the
// previous one with its cognition alone. A folder takes a role only by
// its tree; where two folders could take a role the recorded inodes
// choose, and two folders they leave undecided serve alike only when their
// bytes are the same, else nothing moves. Settling installs the profile
// the record was heading to (the restored one unless a move had failed)
// when it is whole, else the other one, saying which folders were not
// found and where the installation had left them; the previous folders
// found go to the backup folder, the restored ones back to the staging
// folder (made again when it is gone). A folder that holds neither tree
// where a role's folder was left is taken as that folder, spoiled: named,
// moved as it would have been, and set aside in the backup folder
// (`appeared-cognition`, `appeared-archive`) when it would otherwise stay
// in the staging folder, which the next apply deletes; any other folder in
// the way of a move is set aside there too, or removed when it is an empty
// folder, which holds nothing. Nothing else is deleted.
//
// Fails, moving nothing, when neither profile is whole (the text names what
// each lacks and where it was left, never a folder that is in place), the
// recorded staging folder is not below the profile (by plain names,
// through no link), `recovery-staging` or `recovery-backups` is a link
// (refuse_linked_run_folders), or, before anything, a record waits on a
// file system that empties the folders it renames
// (refuse_renames_that_empty_folders, whose text is also given, without
// the probe, for a record saying that a rename emptied a folder on the
// profile's file system). Trees, not inodes, tell the folders: a copy of
// the profile renumbers every inode, and a FUSE driver may number them
// afresh at each mount (there recorded inodes are not asked at all).
// Where folders of the same bytes could take a role, the one already in
// its place takes it, so no move heads for a place that is taken. A record
// of an earlier build, without trees, in a copy where no inode matches,
// finds its folders by the places the installation puts them in, and fails
// where those cannot tell a pair apart. Fails, with the record kept, when a move or a
// roll-back move fails or `hold` fails before a move. Moves are checked
// as the installation's are. A backup folder still under its temporary
// name is no installation: nothing moved. Idempotent: a crash while
// settling is settled by the next call. The caller has checked that no
// process holds the profile.
//
// A caller that removes next every staging folder no record claims (the
// apply's sweep) gives `swept_next`: a line whose installation was undone,
// its backup folder gone, then leaves out where the restored folders lie
// in that staging folder, which is added with that text (LeftToSweep) for
// the caller to say what became of them instead.
Result<std::vector<std::string>> settle_interrupted_installs(const std::filesystem::path& profile,
                                                             const FolderMoves& moves = platform_moves(),
                                                             const HoldCheck& hold = {},
                                                             std::vector<LeftToSweep>* swept_next = nullptr);

}  // namespace qlr::app
