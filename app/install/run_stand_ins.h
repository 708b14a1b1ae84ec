// What stands at a run folder's name, or at a name the tool writes under
// before renaming it into place, and is not what the tool leaves there.
// Internal to the settling.
//
// What stands at a run folder's name and is no folder (a file, a link) is
// never looked into nor followed: once every check that can refuse has
// passed, it is moved to the first free `appeared-<stamp>` beside the
// backup folder's name, or `appeared-staging` in the backup folder for the
// staging folder's, and the line says so; a refusal leaves it there and
// says what stands there. What stands at the name either copy of the
// record is written under first, `install-intent.json.tmp`, but a file the
// tool left there, goes the same way to `appeared-install-intent.json.tmp`
// in the backup folder, and what is no folder at a backup folder's
// temporary name, made again, to `appeared-<stamp>.tmp` beside it.
//
//   const bool kept = QLR_TRY(keep_stand_in(at, in, base, hold, moved_before));
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/common/error.h"
#include "app/install/denied_folders.h"
#include "app/install/folder_moves.h"

namespace qlr::app {
struct InstallIntent;
}

namespace qlr::app::install_moves_impl {

namespace fs = std::filesystem;

// "le fichier", "le lien symbolique", "l'élément" for what is at `at` and
// is no folder; none where nothing or a folder is there.
std::optional<std::string> no_folder_at(const fs::path& at);

// " ; " + a sentence for each of what stood at a run folder's name and was
// kept in `in` (`appeared-<base>`...), and for what stands there still.
std::string stand_ins_text(const fs::path& in, const std::string& base, const char* what, const fs::path& folder);

// What stands at `at`, no folder, named after "se trouve".
std::string standing_text(const fs::path& at);

// Where the record's staging folder is, what stands at its own name being
// no folder; none for one not below the profile or below a link.
std::optional<fs::path> run_staging(const fs::path& profile, const InstallIntent& intent);

// The first folder a move of `at` into `in` changes that the account may
// not change.
std::optional<Denied> denied_move(const fs::path& at, const fs::path& in);

// " ; rien n'a été déplacé", or " ; rien d'autre n'a été déplacé".
std::string nothing_moved(bool moved_before);

// Moves what stands at a run folder's name, no folder, to the first free
// `appeared-<base>` in `in`; whether it moved it.
Result<bool> keep_stand_in(const fs::path& at, const fs::path& in, const std::string& base, const HoldCheck& hold,
                           bool moved_before);

// What stands at a temporary name and is not the tool's own leftover, as
// a line names it; none otherwise.
std::optional<std::string> temp_stand_in(const fs::path& at, bool folder_is_own);

// " ; " + a sentence for what stands at the record's temporary name in
// either run folder, which a refusal leaves there.
std::string temps_left(const fs::path& backup, const fs::path& staging);

// What stands at a temporary name moved to the first free
// `appeared-<name>` in `in`; the clause the line adds.
Result<std::string> keep_temp_stand_in(const fs::path& at, const fs::path& in, bool folder_is_own,
                                       const HoldCheck& hold, bool moved_before);

// The records' temporary names in both run folders, kept in the backup
// folder.
Result<std::string> keep_record_temp_stand_ins(const fs::path& backup, const fs::path& staging, const HoldCheck& hold,
                                               bool moved_before);

// What stands at the name of a copy of the record in `folder` that cannot
// serve, moved to the first free `appeared-install-intent.json` in the
// backup folder before that copy is written again; the clause the line
// adds.
Result<std::string> keep_copy_stand_in(const fs::path& folder, const fs::path& backup, const HoldCheck& hold,
                                       const std::string& head, bool moved_before);

// What a failure after a copy's stand-in moved says has not moved.
std::string nothing_else_moved(const std::string& aside);

}  // namespace qlr::app::install_moves_impl
