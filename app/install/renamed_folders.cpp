#include "app/install/renamed_folders.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/common/unicode_text.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace qlr::app {

namespace fs = std::filesystem;

namespace {

// A probe folder a killed run left: the probe's empty file at most.
bool left_probe(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat file {};
    if (it->path().filename() != kRenameProbeFile || ::lstat(it->path().c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
        file.st_size != 0)
      return false;
  }
  return !ec;
}

}  // namespace

Result<TreeListing> list_tree(const fs::path& dir, const fs::path& shown) {
  TreeListing out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    std::intmax_t size = st.type() == fs::file_type::directory ? kListedFolder
                         : st.type() == fs::file_type::symlink ? kListedLink
                                                                : kListedOther;
    if (st.type() == fs::file_type::regular) {
      size = static_cast<std::intmax_t>(it->file_size(ec));
      if (ec) break;
    }
    out.emplace_back(it->path().lexically_relative(dir).native(), size);
  }
  if (ec) return fail("lecture de " + display_path(shown) + " : " + platform::system_error_text(ec.value()));
  std::sort(out.begin(), out.end());
  return out;
}

Result<bool> renamed_folders_keep_contents(const fs::path& dir, const fs::path& shown) {
  struct statfs sf {};
  if (::statfs(dir.c_str(), &sf) != 0 || static_cast<long>(sf.f_type) != FUSE_SUPER_MAGIC) return true;
  auto failed = [&](int error) {
    return fail("création de " + display_path(shown) + " : " + platform::system_error_text(error));
  };
  const fs::path from = dir / kRenameProbe, to = dir / kRenameProbeRenamed;
  if (::mkdir(from.c_str(), 0700) != 0) return failed(errno);
  // Empty: where the driver loses it, no data cluster is left orphaned on
  // the stick. A lost size is caught by the listing after each rename.
  const int fd = ::open((from / kRenameProbeFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  if (::close(fd) != 0) return failed(errno);
  if (auto renamed = platform::rename_path(from, to); !renamed)
    return fail("création de " + display_path(shown) + " : " + renamed.error().text);
  // Read from the folder itself: a look-up by name may be answered from
  // the kernel's cache, which moved the file along with the folder.
  std::error_code ec;
  bool kept = false;
  for (fs::directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec))
    kept = kept || it->path().filename() == kRenameProbeFile;
  if (ec) return failed(ec.value());
  fs::remove_all(to, ec);
  if (ec) return failed(ec.value());
  return kept;
}

Result<void> refuse_renames_that_empty_folders(const fs::path& profile, std::string_view installing,
                                               std::string_view command) {
  // The run lock keeps any other run's probe out of the profile meanwhile.
  for (std::string_view name : {kRenameProbe, kRenameProbeRenamed}) {
    const fs::path left = profile / name;
    if (!left_probe(left)) continue;
    std::error_code ec;
    fs::remove_all(left, ec);
  }
  if (QLR_TRY(renamed_folders_keep_contents(profile, profile / kRenameProbe))) return {};
  return fail(renames_empty_folders_text(profile, installing, command));
}

std::string renames_empty_folders_text(const fs::path& profile, std::string_view installing, std::string_view command) {
  return "le système de fichiers de " + display_path(profile) + " vide les dossiers qu'il renomme : " +
         std::string(installing) + " y perdrait la mémoire du profil ; rien n'a été modifié. Copiez le profil sur un "
         "disque de l'ordinateur, lancez " + std::string(command) + " sur la copie, puis recopiez-la à la place du "
         "profil.";
}

}  // namespace qlr::app
