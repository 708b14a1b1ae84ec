// The profile's trace of its last installation that completed: an apply's,
// or one a later command settled forward. It lies beside the stores, out of
// the run folders, so that it stays when a file manager or a sync client
// takes those folders out of the profile: an older record brought back
// after that cannot take what that installation left live for its own.
//
//   if (const std::optional<std::string> stamp = last_install(profile)) ...
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/common/error.h"

namespace qlr::app {

inline constexpr const char* kLastInstallFile = "recovery-last-install.json";

// The run stamp the trace gives; none where nothing, or anything but a
// regular file holding a trace, stands at its name (never opened then,
// nor waited on).
std::optional<std::string> last_install(const std::filesystem::path& profile);

// Writes `stamp` as the last installation, unless the trace already gives
// a later one; replaced whole, synced. Fails, nothing written, where
// anything but a regular file the account reads stands at its name (see
// refused_last_install). Errors: as write_json_pretty's, or
// "enregistrement de " + trace + " : " + cause.
Result<void> note_last_install(const std::filesystem::path& profile, const std::string& stamp);

// The refusal settling gives before anything moves where what stands at
// the trace's name is no regular file, which only another program put
// there, or is one a mode keeps from being read ("lecture de " + trace +
// " : " + the mode's sentence); none otherwise.
std::optional<std::string> refused_last_install(const std::filesystem::path& profile);

}  // namespace qlr::app
