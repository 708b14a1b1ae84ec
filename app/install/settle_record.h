// Settling one installation by its record (the one the trace names as begun
// and not ended, or one whose end the trace does not tell): wherever its
// four folders lie now among the places of the installation, settling
// installs a whole profile. Internal to the settling.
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
//   inodes choose, then the places the installation puts folders in,
//   beside the other kind's (each phase moves the cognition first);
//   folders still undecided refuse. Inodes only break ties: a copy of the
//   profile renumbers them, and a FUSE driver at each mount (there they are
//   not asked). A record of an earlier build, without trees, tells folders
//   by inode or, in a copy where none matches, by those places.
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
//   empty folder; its line names it as another installation's folder where
//   what the tool wrote of that one (its record, the trace) gives its tree,
//   else as another program's. Nothing else is deleted.
// - Refusals, nothing moved (besides those every record meets first,
//   install_settling.h): neither profile whole (the text names what each
//   lacks or holds besides and where it was left, never a folder in place);
//   folders of other bytes undecided; a live cognition of a role's tree in
//   another state, another store of that layout (as an apply run while the
//   run folders were out installs), its way out those run folders moved
//   out; a recorded staging folder not below the profile (by plain names,
//   through no link); a record of an earlier build, without trees, in a
//   copy where no inode matches, whose places cannot tell a pair apart.
//   Before any record is written, a folder the runner cannot read (a run
//   folder, a folder of a store's tree in a place of the installation) or
//   cannot change where settling writes a record or moves a folder (the
//   folder moved, the folders it leaves and enters, and what it sets aside
//   into the backup folder), named with its mode; so is a cognition's
//   CURRENT, or the MANIFEST it names, that a mode keeps from being read,
//   in a place of the installation: its state, which tells it from another
//   store of its tree, is unknown. A live folder mounted over itself, as a
//   read-only view of it, refuses only where settling moves it.
// - Failures keep the record: a move or roll-back move that fails (moves
//   are checked as the installation's are), `hold` failing before a move.
//   A move forward that fails with the previous profile whole turns the
//   record round, and the folders settle again for the previous profile;
//   one the account's rights refused keeps the record's way.
//
// Its two copies: record_copies.h; what stands at run folders' and
// temporary names: run_stand_ins.h.
//
//   const Settling s{profile, backup, moves, hold, copy, swept_next};
//   if (std::optional<std::string> line = QLR_TRY(settle_run(s))) lines.push_back(*line);
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/error.h"
#include "app/install/folder_moves.h"
#include "app/install/install_pile.h"
#include "app/install/install_settling.h"
#include "app/install/last_install.h"

namespace qlr::app::install_moves_impl {

namespace fs = std::filesystem;

// What a refusal of an installation says where older ones are pending
// too, settled after it; all empty where none is.
struct OlderPending {
  // Said after a refusal of how its folders hold the trees: each named,
  // and the way that settles the oldest.
  std::string said;
  // Every pending installation, this one last ("a et b"), and the run
  // folders of each that are there, newest first, for a way that keeps
  // the live profile: none of them left to settle it away.
  std::string named, folders;
};

// The trees the tool wrote down for the folders of an installation of the
// profile (its record, or the trace for the one it gives as begun), as
// read before any settling moved anything: a folder set aside as a
// newcomer that holds one is that installation's, not another program's.
struct Written {
  fs::path backup;
  std::optional<TracedPair> previous, restored;
  // The inodes a record gives each role's folder, by kind: where two
  // installations' folders share a tree, the inode tells which.
  std::array<std::optional<std::uint64_t>, 2> previous_inode{}, restored_inode{};
};

// Those of each record of `piled` that serves, and the trace's pairs of the
// installation it gives as begun where its backup folder is in the
// profile: a trace brought from another profile names none of its folders.
std::vector<Written> written_pairs(const fs::path& profile, const std::vector<PiledRun>& piled);

struct Settling {
  const fs::path& profile;
  const fs::path& backup;
  const FolderMoves& moves;
  const HoldCheck& hold;
  // A staging folder whose copy of the record stands for a backup folder
  // that is gone; empty for a backup folder's record.
  fs::path copy = {};
  std::vector<LeftToSweep>* swept_next = nullptr;
  // The backup folder of an older installation whose folders this one
  // found live and took as its previous profile: settled back onto them,
  // or refused with `not_back` where its previous profile is not whole.
  fs::path over = {};
  std::string not_back = {};
  // Where older installations are pending too: what a refusal says of them.
  OlderPending older = {};
  const RecordRemoval* told = nullptr;
  // A copy of the record that cannot serve: settling reads the other one
  // (`read_from`) and, once every check that can refuse has passed and
  // before the first move, writes it again (`rewrite`), so a refusal
  // leaves both as they were.
  fs::path read_from = {};
  const HoldCheck* rewrite = nullptr;
  // What names a folder set aside as another installation's.
  const std::vector<Written>* written = nullptr;
};

// The installation `s` names settled by its record: what was at its run
// folders' names, no folder, kept under names of its own once settling goes
// ahead, and the line says where or, on a refusal, that it stayed. None
// where no record is there.
Result<std::optional<std::string>> settle_run(const Settling& s);

// The installation of a backup folder that holds something, settled from
// its record or, where that cannot serve, from its staging folder's copy,
// the one that cannot serve written again from the other.
Result<std::optional<std::string>> settle_recorded(const fs::path& profile, const fs::path& backup,
                                                   const FolderMoves& moves, const HoldCheck& hold,
                                                   std::vector<LeftToSweep>* swept_next, const fs::path& over,
                                                   const std::string& not_back, const OlderPending& older,
                                                   const RecordRemoval* told, const std::vector<Written>* written);

}  // namespace qlr::app::install_moves_impl
