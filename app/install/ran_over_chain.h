// Several installations pending whose end the profile's trace does not
// tell (profiles of earlier builds), once the pile set aside those later
// applies took over (untold_piles.h). Internal to the settling.
//
// A newer one whose recorded previous folders (by tree; by inode in
// records of earlier builds) are folders of the one before it, as its
// states or its undoing leave them live, ran over it while its run folders
// were out of the profile: newest first, each is undone onto them, its line
// saying they went back to the older one, and the oldest settles as alone.
// Records proving no such order, or a newer one whose previous profile is
// not whole, refuse in one line naming each installation, what its run
// folders hold and to move all but one's out. A newer one whose folders no
// longer tell which holds what refuses naming the older ones still pending
// besides, and the way that settles the oldest as alone: the run folders of
// every later one moved out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/install/pending_runs.h"
#include "app/install/settle_record.h"

namespace qlr::app::install_moves_impl {

// What each one that ran over an older one is settled with.
struct RanOver {
  fs::path older;
  std::string not_back;
  OlderPending older_pending;
};

// `pending` put in the order they settle in, newest first where each ran
// over the one before it (the folders without a record keep their place
// after), and what each is settled with (`intents`: the record each
// settles by, in the order given); a refusal, nothing moved, where the
// records do not prove that order.
Result<std::vector<RanOver>> order_ran_over(const fs::path& profile, std::vector<Pending>& pending,
                                            const std::vector<std::optional<InstallIntent>>& intents);

}  // namespace qlr::app::install_moves_impl
