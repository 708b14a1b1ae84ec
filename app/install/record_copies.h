// The record's two copies, `install-intent.json` in the backup folder and
// in the staging folder. Internal to the settling.
//
// A record is this installation's only where the folders it names are the
// ones it lies in. One that cannot be read or is another's settles from its
// other copy, written again from it once every check that can refuse has
// passed, before any move, and the line names it; what stood at its name, a
// folder too, is first moved to the first free
// `appeared-install-intent.json` in the backup folder, and the line says
// where (a refusal leaves it). A backup folder gone or emptied is made
// again from the staging folder's copy, and one that lost its record
// alone, whatever else it holds, gets it back from there. With neither copy
// serving, or a copy naming no backup folder in the profile, a refusal
// names them and what each run folder holds. A copy the runner may not
// read, or that a disk still answering cannot give, is one that cannot be
// read. With the record unusable, what stands at the staging folder's name
// is no copy of it: refused.
//
//   const Copy record = record_in(profile, backup, QLR_TRY(read_intent_file(backup)));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/error.h"
#include "app/install/install_intent.h"

namespace qlr::app::install_moves_impl {

namespace fs = std::filesystem;

// One copy of a record, read where it lies: the record when it is this
// installation's, else why it cannot serve. A record is this
// installation's only where the folders it names are the ones it lies in:
// one put there from another run names that run's, and is taken as
// damaged.
struct Copy {
  fs::path folder;
  bool present = false;
  std::optional<InstallIntent> intent;  // readable and this installation's
  std::string damage;                   // why its bytes do not decode or cannot be read
  fs::path names;                       // the folder another installation's names
  int unread = 0;                       // IntentFile::unread
};

// Whether `backup` has no record to settle by: gone, no folder at its
// name, or without its record; the staging folder's copy then tells.
bool lacks_record(const fs::path& backup);

bool same_folder(const std::optional<fs::path>& named, const fs::path& folder);

// The backup folder's record, read in `folder`.
Copy record_in(const fs::path& profile, const fs::path& folder, const IntentFile& file);
// The staging folder's copy, read in `folder`, checked against its run's
// backup folder where that is known (`run_backup`).
Copy copy_in(const fs::path& profile, const fs::path& folder, const IntentFile& file,
             const fs::path& run_backup = {});

// A copy that cannot serve, as said after `noun`; `past` once the other
// copy served.
std::string unusable_text(const Copy& c, const std::string& noun, bool copy, bool past);

// The folders in `folder`, by name, or what stands at its name.
std::string held_text(const fs::path& folder);

// The refusal where neither copy of the record can serve; nothing moved.
std::string unreadable_refusal(const Copy& record, const Copy& copy);

// The refusal where the record cannot serve and no folder stands at the
// staging folder's name; nothing moved.
std::string stand_in_refusal(const Copy& record, const fs::path& staging);

// The run folders of `recovery-staging` holding a copy of a record, with
// what each copy reads.
std::vector<std::pair<fs::path, Result<IntentFile>>> record_copies(const fs::path& profile);

}  // namespace qlr::app::install_moves_impl
