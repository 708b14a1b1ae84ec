// The installations a settling finds pending, gathered from the backup
// folders' records and the staging folders' copies, and how each is handed
// to the pile's judgement (install_pile.h). Internal to the settling.
//
// Another program's copy of a run folder under another name
// (copy_of_run_folder) is never settled nor refused: the line of its run
// names it, and it is left as it is, but for a copy of a record taken out
// as untold_piles.h says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/install/install_intent.h"
#include "app/install/install_pile.h"
#include "app/install/record_copies.h"

namespace qlr::app::install_moves_impl {

// An installation to settle: its backup folder's record or, for a backup
// folder that is gone, its staging folder's copy (`copy`); a copy naming
// no backup folder in the profile has none (`backup` empty).
struct Pending {
  fs::path backup;
  fs::path copy;
  // A copy that cannot serve, its backup folder holding nothing: refused.
  std::optional<Copy> unusable;
  // Another program's copy of a run's backup folder (copy_of_run_folder):
  // never settled nor refused; the line of that run names it.
  bool foreign = false;
  // Time-stamped names: name order is the order of the runs.
  const fs::path& order() const { return backup.empty() ? copy : backup; }
};

// The record an installation settles by, when one serves: its backup
// folder's, else its staging folder's copy.
std::optional<InstallIntent> pending_intent(const fs::path& profile, const Pending& p);

// A pending installation as the pile judges it.
PiledRun piled_run(const fs::path& profile, const Pending& p, const std::optional<InstallIntent>& intent);

// " ; " + a sentence for each of another program's copies of the run
// folders of `stamp` (copy_of_run_folder), which settling leaves as they
// are; empty where there is none.
std::string copies_text(const fs::path& profile, const std::string& stamp);

}  // namespace qlr::app::install_moves_impl
