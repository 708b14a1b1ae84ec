#include "app/profile_medium.h"

#include <utility>

#include "app/install/backup_install.h"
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

std::string ProfileMedium::line() const {
  if (!settled_ && !records_.empty())
    return medium_gone_text(profile_, settling_cut(records_), ", qui terminera ou annulera l'installation");
  return medium_gone_text(profile_, known_);
}

}  // namespace qlr::app
