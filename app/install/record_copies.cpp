// The record's two copies: the backup folder's and the staging folder's,
// each read where it lies and taken as this installation's only where the
// folders it names are the ones it lies in.
#include "app/install/record_copies.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_moves.h"
#include "app/install/run_stand_ins.h"

namespace qlr::app::install_moves_impl {

// Whether `backup` has no record to settle by: no backup folder there, or
// one without its record, emptied or given other entries since (an empty
// `cognition` made by hand, a file manager's `.DS_Store`), or no folder at
// all at its name (a sync client's placeholder file, a link, never
// followed). The staging folder's copy, which names it, then tells the
// installation.
bool lacks_record(const fs::path& backup) {
  std::error_code ec;
  return !entry_exists(backup) || fs::symlink_status(backup, ec).type() != fs::file_type::directory ||
         !entry_exists(backup / kInstallIntentFile);
}

bool same_folder(const std::optional<fs::path>& named, const fs::path& folder) {
  return named && named->lexically_normal() == folder.lexically_normal();
}

// The backup folder's record names that folder (records of earlier builds
// name none, and have no copy); a copy names its staging folder and, where
// its run's backup folder is known (`run_backup`), that one.
Copy record_in(const fs::path& profile, const fs::path& folder, const IntentFile& file) {
  Copy c{folder, file.intent.has_value() || !file.damage.empty(), std::nullopt, file.damage, {}, file.unread};
  if (!file.intent) return c;
  if (file.intent->backup.empty() || same_folder(backup_in(profile, *file.intent), folder))
    c.intent = file.intent;
  else
    c.names = profile / file.intent->backup;
  return c;
}
Copy copy_in(const fs::path& profile, const fs::path& folder, const IntentFile& file, const fs::path& run_backup) {
  Copy c{folder, file.intent.has_value() || !file.damage.empty(), std::nullopt, file.damage, {}, file.unread};
  if (!file.intent) return c;
  if (!same_folder(staging_in(profile, *file.intent), folder))
    c.names = profile / file.intent->staging;
  else if (!run_backup.empty() && !same_folder(backup_in(profile, *file.intent), run_backup))
    c.names = profile / file.intent->backup;
  else
    c.intent = file.intent;
  return c;
}

// A copy that cannot serve, as said after `noun` ("l'enregistrement …"
// or a copy of it, `copy`); `past` once the other copy served.
std::string unusable_text(const Copy& c, const std::string& noun, bool copy, bool past) {
  const std::string head = noun + " " + display_path(c.folder / kInstallIntentFile);
  if (!c.present) return head + " est introuvable";
  if (!c.damage.empty()) return head + (past ? " était" : " est") + " illisible (" + c.damage + ")";
  return head + (past ? " était " : " est ") + (copy ? "celle" : "celui") + " d'une autre installation (" +
         (copy ? "elle" : "il") + (past ? " nommait " : " nomme ") + display_path(c.names) + ")";
}

// The folders in `folder`, by name: what a run's folder holds once no
// record tells which profile each belongs to.
std::string held_text(const fs::path& folder) {
  if (no_folder_at(folder)) return "à la place de " + display_path(folder) + " se trouve " + standing_text(folder);
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) return display_path(folder) + " ne contient aucun dossier";
  std::string text = display_path(folder) + " contient : ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + display_path(names[i]);
  return text;
}

// Neither copy of the record can serve: nothing tells the previous
// folders from the restored ones. Deleting the record would let the sweep
// take a staging folder that may hold the previous profile; moved out of
// the profile, the run's folders are kept and the tool goes on.
std::string unreadable_refusal(const Copy& record, const Copy& copy) {
  std::string held, folders;
  int kept = 0;
  for (const fs::path& folder : {record.folder, copy.folder}) {
    if (!entry_exists(folder)) continue;
    held += " ; " + held_text(folder);
    folders += (kept++ ? " et " : "") + display_path(folder);
  }
  held += temps_left(record.folder, copy.folder);
  // Copies this account may not read are whole, as far as anyone knows:
  // their rights given back, they serve.
  std::string locked;
  for (const Copy* c : {&record, &copy})
    if (c->unread == EACCES) locked += (locked.empty() ? "" : " et à ") + display_path(c->folder / kInstallIntentFile);
  if (!locked.empty())
    return "installation interrompue non résolue : " + unusable_text(record, "l'enregistrement", false, false) +
           " et " + unusable_text(copy, "sa copie", true, false) + held + " ; rien n'a été déplacé : rendez à " +
           locked + " les droits de lecture et d'écriture de votre compte, puis lancez verify";
  return "installation interrompue non résolue : " + unusable_text(record, "l'enregistrement", false, false) +
         " et " + unusable_text(copy, "sa copie", true, false) + held +
         " ; rien n'a été déplacé : remettez l'enregistrement tel que l'outil l'avait écrit, depuis une sauvegarde "
         "de l'ordinateur, puis relancez apply ou verify ; sans enregistrement, l'outil ne sait plus quels dossiers "
         "forment le profil précédent et lesquels la copie restaurée : pour continuer sans lui, déplacez " +
         folders + " hors du profil, sans " + (kept > 1 ? "les" : "le") + " supprimer, puis lancez verify" +
         then_verify(record.folder.parent_path().parent_path(), {record.folder});
}

// The record cannot serve and, at the staging folder's name, where its copy
// is kept, stands no folder: nothing tells the installation; nothing moved.
std::string stand_in_refusal(const Copy& record, const fs::path& staging) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(staging, ec).type();
  const char* that = type == fs::file_type::regular   ? "de ce fichier"
                     : type == fs::file_type::symlink ? "de ce lien"
                                                      : "de cet élément";
  const std::string held = (entry_exists(record.folder) ? " ; " + held_text(record.folder) : std::string()) +
                           temps_left(record.folder, staging);
  return "installation interrompue non résolue : " + unusable_text(record, "l'enregistrement", false, false) +
         " et à la place du dossier de travail " + display_path(staging) + ", qui en garde la copie, se trouve " +
         standing_text(staging) + held + " ; rien n'a été déplacé : remettez à la place " + that +
         " le dossier de travail lui-même, ou l'enregistrement tel que l'outil l'avait écrit, depuis une sauvegarde "
         "de l'ordinateur, puis relancez apply ou verify ; sans enregistrement, l'outil ne sait plus quels dossiers "
         "forment le profil précédent et lesquels la copie restaurée : pour continuer sans lui, déplacez " +
         (entry_exists(record.folder) ? display_path(record.folder) + " et " : std::string()) + display_path(staging) +
         " hors du profil, sans les supprimer, puis lancez verify" +
         then_verify(record.folder.parent_path().parent_path(), {record.folder});
}

// The run folders of `recovery-staging` holding a copy of a record, with
// what each copy reads.
std::vector<std::pair<fs::path, Result<IntentFile>>> record_copies(const fs::path& profile) {
  std::vector<std::pair<fs::path, Result<IntentFile>>> copies;
  std::error_code ec;
  for (fs::directory_iterator it(profile / "recovery-staging", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!is_run_stamp(it->path().filename().native()) ||
        it->symlink_status(type_ec).type() != fs::file_type::directory || !entry_exists(it->path() / kInstallIntentFile))
      continue;
    copies.emplace_back(it->path(), read_intent_file(it->path()));
  }
  return copies;
}

}  // namespace qlr::app::install_moves_impl
