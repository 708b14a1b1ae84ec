// The installations a settling finds pending, and another program's copies
// of their run folders, which it names and leaves as they are.
#include "app/install/pending_runs.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_moves.h"
#include "app/install/run_stand_ins.h"

namespace qlr::app::install_moves_impl {
namespace {

// Whether another program's copy of a backup folder holds its record and
// no folder: once its run is settled, that record is all it tells, and the
// next command takes it out (untold_piles.h).
bool record_alone(const fs::path& profile, const fs::path& copy) {
  if (entry_exists(profile / "recovery-staging" / copy.filename()) || !entry_exists(copy / kInstallIntentFile))
    return false;
  std::error_code ec;
  for (fs::directory_iterator it(copy, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) return false;
  }
  return !ec;
}

}  // namespace

// The record an installation settles by, when one serves: its backup
// folder's, else its staging folder's copy.
std::optional<InstallIntent> pending_intent(const fs::path& profile, const Pending& p) {
  if (p.backup.empty() || p.unusable) return std::nullopt;
  if (p.copy.empty()) {
    if (Result<IntentFile> file = read_intent_file(p.backup); file)
      if (Copy record = record_in(profile, p.backup, *file); record.intent) return record.intent;
  }
  const fs::path staging = p.copy.empty() ? profile / "recovery-staging" / p.backup.filename() : p.copy;
  if (no_folder_at(staging)) return std::nullopt;
  Result<IntentFile> file = read_intent_file(staging);
  if (!file) return std::nullopt;
  return copy_in(profile, staging, *file, p.copy.empty() ? p.backup : fs::path()).intent;
}

// " ; " + a sentence for each of another program's copies of the run
// folders of `stamp` (copy_of_run_folder), which settling leaves as they
// are; empty where there is none.
std::string copies_text(const fs::path& profile, const std::string& stamp) {
  std::string text;
  for (const char* area : {"recovery-backups", "recovery-staging"}) {
    std::vector<fs::path> copies;
    std::error_code ec;
    for (fs::directory_iterator it(profile / area, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() == fs::file_type::directory && copy_of_run_folder(profile, it->path()) &&
          copy_run(profile, it->path()) == stamp)
        copies.push_back(it->path());
    }
    std::sort(copies.begin(), copies.end());
    for (const fs::path& copy : copies)
      text += " ; " + display_path(copy) + " est une copie de " + display_path(profile / area / stamp) +
              " faite par un autre programme ; " +
              (std::string(area) == "recovery-backups" && record_alone(profile, copy)
                   ? "elle n'en garde que l'enregistrement, que la prochaine commande retirera, l'installation "
                     "étant réglée ; le dossier restera tel quel"
                   : "l'outil la laisse telle quelle");
  }
  return text;
}

// A pending installation as the pile judges it: its record, this
// installation's or, lying in a backup folder that holds nothing of its
// own, one naming another (a copy put back under another name).
PiledRun piled_run(const fs::path& profile, const Pending& p, const std::optional<InstallIntent>& intent) {
  PiledRun run{p.backup, std::nullopt, intent,
               p.backup.empty() || p.unusable || !p.copy.empty() || entry_exists(p.backup / kInstallIntentFile),
               p.foreign};
  if (run.intent) {
    run.staging = staging_in(profile, *run.intent);
  } else if (!p.backup.empty() && !p.unusable && p.copy.empty()) {
    if (!run.recorded) return run;
    if (Result<IntentFile> file = read_intent_file(p.backup); file) run.intent = file->intent;
  }
  return run;
}

}  // namespace qlr::app::install_moves_impl
