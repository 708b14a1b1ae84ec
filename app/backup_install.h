// Swaps a restored copy into a profile: the live `cognition` and `archive`
// go into a new backup folder, the restored ones take their place, and a
// failed move is rolled back.
#pragma once

#include <filesystem>
#include <functional>

#include "app/error.h"
#include "platform/files.h"

namespace qlr::app {

// The one-step folder rename used for every move; tests inject failures.
using RenameStep = std::function<qlr::Result<void, platform::FileError>(const std::filesystem::path& from,
                                                                   const std::filesystem::path& to)>;

// Renames that refuse an existing target, so no move can swallow a folder.
RenameStep no_replace_rename();

// Every change is the rename of a whole folder inside the profile, apart
// from creating `backup` and removing the emptied `staging`. When a
// roll-back rename fails too, the error names each such failure and where
// the previous store, the previous archive and the restored copy now lie,
// since the profile may then lack its `cognition` or `archive`.
Result<void> backup_and_install(const std::filesystem::path& profile,
                                const std::filesystem::path& staging,
                                const std::filesystem::path& backup,
                                const RenameStep& rename = no_replace_rename());

}  // namespace qlr::app
