// What the runner may not read or change among an installation's folders.
#include "app/install/denied_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/profile_files.h"
#include "app/install/install_moves.h"

namespace qlr::app::install_moves_impl {

// None where nothing, or no folder, is at `folder` (the folder above is
// judged first).
std::optional<Denied> denied(const fs::path& folder, bool change) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const unsigned mode = st.st_mode & 07777;
  if (::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return Denied{folder, true, errno, mode};
  if (change && ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) return Denied{folder, false, errno, mode};
  return std::nullopt;
}

// The first folder of the tree at `folder`, itself first, that cannot be
// read: a store's tree is what tells its role.
std::optional<Denied> unreadable_tree(const fs::path& folder) {
  if (auto d = denied(folder, false)) return d;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory)
      if (auto d = unreadable_tree(it->path())) return d;
  }
  return std::nullopt;
}

namespace {

// "<folder> est illisible (droits 0000 : Permission denied)", or "ne peut
// être changé".
std::string denied_sentence(const Denied& d) { return mode_sentence(d.folder, d.read, d.mode, d.error); }

// What to do about it, ending with "puis lancez verify".
std::string give_back_text(const Denied& d) {
  return std::string(d.error == EROFS ? "remontez en lecture-écriture le support qui le porte"
                                      : "rendez à ce dossier les droits de lecture, d'écriture et de parcours de "
                                        "votre compte") +
         ", puis lancez verify";
}

}  // namespace

std::string denied_text(const Denied& d) {
  return "installation interrompue non résolue : " + denied_sentence(d) + " ; rien n'a été déplacé : " +
         give_back_text(d);
}

// " ; " + the sentence for the first folder of the installation that the
// account cannot change now, and what to do: a move refused once the
// folders were judged. Empty when none is found.
std::string denied_now(const Places& places) {
  std::vector<fs::path> folders = {places.profile, places.staging, places.backup};
  for (Kind k : kKinds)
    for (Slot slot : {Slot::live, Slot::staging, Slot::saved, Slot::set_aside}) folders.push_back(places.at(k, slot));
  for (const fs::path& folder : folders)
    if (auto d = denied(folder, true)) return " ; " + denied_sentence(*d) + " : " + give_back_text(*d);
  return {};
}

}  // namespace qlr::app::install_moves_impl
