// The moves an installation and its settling make, and the check they ask
// before each step: what callers of backup_and_install and
// settle_interrupted_installs pass, and what tests replace to inject
// failures. Apart from both, so that neither public header includes the
// other.
//
//   QLR_TRY_VOID(backup_and_install(profile, staging, backup, platform_moves(), lock_kept));
#pragma once

#include <filesystem>
#include <functional>

#include "app/common/error.h"
#include "platform/files.h"

namespace qlr::app {

// One one-step move of a folder; tests inject failures.
using RenameStep = std::function<qlr::Result<void, platform::FileError>(const std::filesystem::path& from,
                                                                   const std::filesystem::path& to)>;

struct FolderMoves {
  RenameStep rename;    // refuses an existing target, so no move swallows a folder
  RenameStep exchange;  // swaps two existing entries; EINVAL/ENOSYS where unsupported
};

// The platform's no-replace rename and atomic exchange.
FolderMoves platform_moves();

// Asked before each step that changes the profile: an error (the run no
// longer holds the profile) stops the installation or its settling there,
// with no further move, roll-back or rewrite of the record, so that the run
// now holding the profile settles what is left. None: never stops.
using HoldCheck = std::function<Result<void>()>;

// Told as settling removes an installation's record, for a line that says,
// should the medium go meanwhile, what is still pending: `copy_going`
// before the staging folder's copy goes (the backup folder's, in force,
// is still there), `going` before the backup folder's goes (either may be
// on the medium once it is back), `gone` once both are gone durably.
enum class RecordStep { copy_going, going, gone };
using RecordRemoval = std::function<void(const std::filesystem::path& backup, const std::filesystem::path& staging,
                                         RecordStep step)>;

}  // namespace qlr::app
