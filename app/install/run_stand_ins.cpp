// What stands at the names of an installation's run folders, and at the
// names the tool writes under first, when it is not what the tool put
// there: never looked into nor followed, kept under a name of its own once
// settling goes ahead, and named by every line.
#include "app/install/run_stand_ins.h"

#include <optional>
#include <string>
#include <system_error>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_intent.h"
#include "app/install/install_moves.h"
#include "platform/files.h"

namespace qlr::app::install_moves_impl {

namespace {

// The `n`-th name, from 1, under which what stood at a run folder's name
// is kept in `in`: `appeared-<base>`, `appeared-<base>-2`, ...
fs::path stand_in_place(const fs::path& in, const std::string& base, int n) {
  const std::string name = "appeared-" + base;
  return in / (n == 1 ? name : name + "-" + std::to_string(n));
}

// Moves what stands at `at` to the first free stand_in_place name in `in`,
// durably, and returns that name; `failed` words the line of a rename
// that fails from the system's text.
template <typename Failed>
Result<fs::path> move_to_free_place(const fs::path& at, const fs::path& in, const std::string& base,
                                    const HoldCheck& hold, const Failed& failed) {
  int n = 1;
  while (entry_exists(stand_in_place(in, base, n))) ++n;
  if (auto d = denied_move(at, in)) return fail(denied_text(*d));
  if (auto held = check_hold(hold); !held) return fail(stopped_text(held.error()));
  const fs::path place = stand_in_place(in, base, n);
  if (auto moved = platform::rename_no_replace(at, place); !moved) return fail(failed(moved.error().text, place));
  const fs::path dirs[] = {at.parent_path(), in};
  QLR_TRY_VOID(sync_folders(dirs));
  return place;
}

}  // namespace

// What is at `at` when it is there and no folder: "le fichier", "le lien
// symbolique", "l'élément" (a device, a pipe); else none.
std::optional<std::string> no_folder_at(const fs::path& at) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(at, ec).type();
  if (ec || type == fs::file_type::not_found || type == fs::file_type::directory) return std::nullopt;
  return type == fs::file_type::regular ? "le fichier" : type == fs::file_type::symlink ? "le lien symbolique" : "l'élément";
}

// What stood at the name of a run folder (`what`, the backup or the
// staging folder `folder`) and was kept in `in`, and what stands there
// still, settling having stopped before it moved anything: one sentence,
// after " ; ", for each. Told by what is there, a settling cut after the
// move tells it too.
std::string stand_ins_text(const fs::path& in, const std::string& base, const char* what, const fs::path& folder) {
  std::string text;
  for (int n = 1; entry_exists(stand_in_place(in, base, n)); ++n)
    text += " ; " + no_folder_at(stand_in_place(in, base, n)).value_or("le dossier") + " trouvé à la place du " +
            what + " " + display_path(folder) + " est mis de côté dans " + display_path(stand_in_place(in, base, n));
  if (const std::optional<std::string> standing = no_folder_at(folder))
    text += " ; " + *standing + " trouvé à la place du " + what + " " + display_path(folder) + " y est resté";
  return text;
}

// What stands at `at`, no folder, as a sentence names it after "se
// trouve": a link is never followed, and what it points to is not read.
std::string standing_text(const fs::path& at) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(at, ec).type();
  return type == fs::file_type::regular   ? "un fichier"
         : type == fs::file_type::symlink ? "un lien symbolique, que l'outil ne suit pas (ce vers quoi il pointe "
                                            "n'est pas lu)"
                                          : "un élément qui n'est pas un dossier";
}

// Where the record's staging folder is, what stands at its own name being
// no folder (a file, a link): what stands there is set aside, never
// followed, before the folder is made again. A link above it is refused.
std::optional<fs::path> run_staging(const fs::path& profile, const InstallIntent& intent) {
  if (std::optional<fs::path> staging = staging_in(profile, intent)) return staging;
  const fs::path name = intent.staging.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  InstallIntent above = intent;
  above.staging = intent.staging.parent_path();
  if (above.staging.empty()) return std::nullopt;
  const std::optional<fs::path> in = staging_in(profile, above);
  if (!in || !no_folder_at(*in / name)) return std::nullopt;
  return *in / name;
}

// The first folder a move of what stands at `at` into `in` changes that
// the account may not change: the folder it leaves, the one it goes into
// and, for a folder going into another one, that folder itself, whose
// entry for the one above it changes.
std::optional<Denied> denied_move(const fs::path& at, const fs::path& in) {
  for (const fs::path& folder : {at.parent_path(), in})
    if (auto d = denied(folder, true)) return d;
  if (at.parent_path().lexically_normal() != in.lexically_normal()) return denied(at, true);
  return std::nullopt;
}

// " ; rien n'a été déplacé", or, once something was set aside, " ; rien
// d'autre n'a été déplacé".
std::string nothing_moved(bool moved_before) {
  return moved_before ? " ; rien d'autre n'a été déplacé" : " ; rien n'a été déplacé";
}

// Moves what stands at a run folder's name, and is no folder, to the first
// free stand_in_place name, durably: the folder can be made again there,
// and nothing a user or another program put there is lost or followed.
// Whether it moved it; `moved_before`: something else was set aside first.
Result<bool> keep_stand_in(const fs::path& at, const fs::path& in, const std::string& base, const HoldCheck& hold,
                           bool moved_before) {
  if (!no_folder_at(at)) return false;
  QLR_TRY(move_to_free_place(at, in, base, hold, [&](const std::string& why, const fs::path&) {
    return "installation interrompue non résolue : " + display_path(at) + " n'est pas un dossier et n'a pas pu "
           "être mis de côté (" + why + ")" + nothing_moved(moved_before);
  }));
  return true;
}

// What stands at a name the tool writes under before renaming it into
// place, a record's `install-intent.json.tmp` or a backup folder's
// `<stamp>.tmp` (`folder_is_own`), and is not what the tool leaves there
// (a regular file, the folder for the backup folder's), as a line names
// it; none otherwise. The tool's own leftover is written over or reused.
std::optional<std::string> temp_stand_in(const fs::path& at, bool folder_is_own) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(at, ec).type();
  if (ec || type == fs::file_type::not_found) return std::nullopt;
  if (folder_is_own && type == fs::file_type::directory) return std::nullopt;
  if (!folder_is_own && type == fs::file_type::regular && record_leftover(at)) return std::nullopt;
  return type == fs::file_type::directory ? std::string("le dossier") : *no_folder_at(at);
}

// " ; " + a sentence for what stands at the record's temporary name in
// either run folder, another program's, which a refusal leaves there;
// empty where nothing does.
std::string temps_left(const fs::path& backup, const fs::path& staging) {
  std::string text;
  for (const fs::path& folder : {backup, staging})
    if (const std::optional<std::string> what = temp_stand_in(folder / kInstallIntentTempFile, false))
      text += " ; " + *what + " trouvé au nom temporaire " + display_path(folder / kInstallIntentTempFile) + " y reste";
  return text;
}

// What stands at a temporary name (temp_stand_in), moved to the first free
// `appeared-<name>` in `in`, durably: a write under that name, or the
// removal of the record, would otherwise fail on it for ever or take it
// with the staging folder. The clause the line adds, empty when nothing
// moved.
Result<std::string> keep_temp_stand_in(const fs::path& at, const fs::path& in, bool folder_is_own,
                                       const HoldCheck& hold, bool moved_before) {
  const std::optional<std::string> what = temp_stand_in(at, folder_is_own);
  if (!what) return std::string();
  const fs::path place = QLR_TRY(move_to_free_place(at, in, at.filename().string(), hold,
                                                    [&](const std::string& why, const fs::path& to) {
    return "installation interrompue non résolue : " + display_path(at) + " n'a pas pu être mis de côté dans " +
           display_path(to) + " (" + why + ")" + nothing_moved(moved_before);
  }));
  return " ; " + *what + " trouvé au nom temporaire " + display_path(at) + " est mis de côté dans " +
         display_path(place);
}

// The records' temporary names in both run folders, kept in the backup
// folder where it is one (temp_stand_in); what was set aside since is not
// there any more.
Result<std::string> keep_record_temp_stand_ins(const fs::path& backup, const fs::path& staging, const HoldCheck& hold,
                                               bool moved_before) {
  std::error_code ec;
  if (fs::symlink_status(backup, ec).type() != fs::file_type::directory) return std::string();
  std::string said;
  for (const fs::path& folder : {backup, staging})
    said += QLR_TRY(keep_temp_stand_in(folder / kInstallIntentTempFile, backup, false, hold,
                                       moved_before || !said.empty()));
  return said;
}

// What stands at the name of a copy of the record in `folder` that cannot
// serve (a folder, a link, a pipe, a file that does not decode or cannot
// be read), moved before that copy is written again to the first free
// `appeared-install-intent.json` in the backup folder, which no sweep
// takes: the rename would replace it or fail on it, and nothing another
// program put at the tool's names, nor the bytes of a damaged copy, is
// lost. The clause the line adds, empty when nothing moved; a failed
// rename is said after `head`, the start of the line of a copy not written
// again.
Result<std::string> keep_copy_stand_in(const fs::path& folder, const fs::path& backup, const HoldCheck& hold,
                                       const std::string& head, bool moved_before) {
  const fs::path at = folder / kInstallIntentFile;
  if (!entry_exists(at)) return std::string();
  const std::string what = no_folder_at(at).value_or("le dossier");
  const fs::path place = QLR_TRY(move_to_free_place(at, backup, kInstallIntentFile, hold,
                                                    [&](const std::string& why, const fs::path& to) {
    return head + "mise de côté de " + display_path(at) + " dans " + display_path(to) + " : " + why + ")" +
           nothing_moved(moved_before);
  }));
  return " ; " + what + " trouvé à sa place est mis de côté dans " + display_path(place);
}

// What a failure after a copy's stand-in moved says has not moved.
std::string nothing_else_moved(const std::string& aside) { return nothing_moved(!aside.empty()); }

}  // namespace qlr::app::install_moves_impl
