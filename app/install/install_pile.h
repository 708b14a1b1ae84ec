// Installations left pending beside applies that completed after them:
// what a later apply installed is never moved to settle an older record.
// Judged from what the tool wrote alone: the profile's trace, run stamps,
// records in either copy, receipts, and the trees each backup folder holds
// (and the state of its cognition, where the record gives one). In a
// profile whose trace tells starts, a record of an installation it tells
// ended settles nothing, whatever the stamps' order; only records whose
// end it does not know (of earlier builds) are judged by untold_piles.h.
// Internal to the settling (install_settling.cpp).
//
//   const PileVerdict verdict = judge_pile(profile, runs);
//   if (verdict.refusal) return fail(*verdict.refusal);
//   for (const Stale& s : verdict.stale) lines.push_back(QLR_TRY(set_stale_aside(profile, runs[s.run], s, moves)));
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/error.h"
#include "app/install/folder_moves.h"
#include "app/install/install_intent.h"
#include "app/install/last_install.h"

namespace qlr::app::install_moves_impl {

// A pending installation: the backup folder its record lies in (or that
// the staging folder's copy names), that staging folder where it is below
// the profile, and the record as read, even one that names another
// backup folder than the one it lies in (a copy put back from the Trash
// under another name). None where no record can be read.
struct PiledRun {
  std::filesystem::path backup;
  std::optional<std::filesystem::path> staging;
  std::optional<InstallIntent> intent;
  bool recorded = false;  // a record, or a copy, is there, whether it serves or not
  // Another program's copy of a run's backup folder (copy_of_run_folder):
  // judged only for holding a record of a run settled since, never as a
  // pending installation.
  bool copy = false;
};

// A run a later apply took over: its backup folder (`by`) holds that run's
// whole profile, restored or previous (`restored`).
struct Stale {
  std::size_t run = 0;
  std::filesystem::path by;
  bool restored = false;
  // Or one the user abandoned (last_install.h) whose folders came back:
  // the profile was taken as it stood then, and `by` is empty.
  bool abandoned = false;
  // Or one the trace tells ended (`how`) before its folders came back;
  // `by` is empty.
  bool ended = false;
  std::optional<InstallEnd> how;
};

struct PileVerdict {
  std::vector<Stale> stale;
  // One line, nothing moved: pending installations a later apply
  // completed over without taking a whole profile of theirs.
  std::optional<std::string> refusal;
};

// `runs` in the order of their stamps. `completed_now`: the installation
// the same command just wrote into the trace as completed, from its
// restored profile found whole in place.
PileVerdict judge_pile(const std::filesystem::path& profile, const std::vector<PiledRun>& runs,
                       const std::optional<std::string>& completed_now = std::nullopt);

// The stale run's record removed once its staging folder is kept beside
// its backup folder (`<stamp>-staging`), away from the next apply's sweep;
// the live profile untouched. Returns its line. Idempotent: a cut between
// the steps is ended by the next call, the record still there. `told`
// hears each step of the record's removal (RecordStep).
Result<std::string> set_stale_aside(const std::filesystem::path& profile, const PiledRun& run, const Stale& stale,
                                    const FolderMoves& moves, const RecordRemoval& told = {});

}  // namespace qlr::app::install_moves_impl
