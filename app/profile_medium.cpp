/*
 * Keeps ready the sentence to show if the profile's medium disappears. The records found at
 * construction and the known text feed line(), and each change of state hands a fresh line to
 * said_, so the stored text follows the progress of the run.
 */
#include "app/profile_medium.h"

#include <algorithm>
#include <utility>

#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_intent.h"
#include "platform/files.h"

namespace qlr::app {

namespace fs = std::filesystem;

ProfileMedium::ProfileMedium(fs::path profile, std::string known)
    : profile_(std::move(profile)),
      device_(platform::device_of(profile_)),
      records_(install_records(profile_)),
      known_(std::move(known)),
      said_(profile_, device_, line()) {}

bool ProfileMedium::gone() const { return platform::file_system_gone(profile_, device_); }

// Once settled, or with no record pending or in doubt, the known text stands alone. Otherwise the
// pending records take precedence over it, and a doubtful removal is appended.
std::string ProfileMedium::line() const {
  if (settled_ || (records_.empty() && !unsure_)) return medium_gone_text(profile_, known_);
  std::string known = records_.empty() ? known_ : settling_cut(records_);
  if (unsure_)
    known += " ; l'installation interrompue de " + display_path(unsure_->parent_path()) +
             " est réglée, mais la suppression de son enregistrement " + display_path(*unsure_) +
             " n'est peut-être pas restée sur le support";
  return medium_gone_text(profile_, known,
                          records_.empty() ? ", qui le retirera s'il y est" : ", qui terminera ou annulera l'installation");
}

void ProfileMedium::removing(const fs::path& backup, const fs::path& staging, RecordStep step) {
  const fs::path record = backup / kInstallIntentFile;
  // Each step leaves named only what the medium surely holds once back.
  std::erase_if(records_, [&](const fs::path& r) {
    // Compared in normal form, so "b/./x" and "b/x" count as one folder.
    const fs::path folder = r.parent_path().lexically_normal();
    return folder == backup.lexically_normal() || (!staging.empty() && folder == staging.lexically_normal());
  });
  if (step == RecordStep::copy_going) {
    // The backup folder's copy, in force, stays until its own removal.
    records_.push_back(record);
    std::sort(records_.begin(), records_.end());
  }
  // With one record pending, `going` empties records_ and sets unsure_, so line() says the record
  // will be removed if it is still there. Another step clears that doubt.
  if (step == RecordStep::going) unsure_ = record;
  else unsure_.reset();
  said_.say(line());
}

}  // namespace qlr::app
