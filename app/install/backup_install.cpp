#include "app/install/backup_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/install_intent.h"
#include "app/install/install_moves.h"
#include "app/install/last_install.h"
#include "app/install/renamed_folders.h"
#include "platform/interrupts.h"
#include "platform/os_error.h"

namespace qlr::app {

namespace install_moves_impl {

fs::path unnamed_backup(const fs::path& backup) {
  return backup.parent_path() / (backup.filename().native() + std::string(kUnnamedSuffix));
}

// The record may only be written once the folders it names can be found
// after a power cut: the restored copies' entries in the staging folder,
// and the new run folders (staging, backup, and `recovery-staging` and
// `recovery-backups`, which may be new too) in the folders above them.
// Without it, a cut just after the record left it naming folders that were
// nowhere, and every later command refused the profile.
Result<void> sync_run_folders(const fs::path& staging, const fs::path& backup) {
  const fs::path dirs[] = {staging, staging.parent_path(), backup.parent_path(), backup.parent_path().parent_path()};
  return sync_folders(dirs);
}

// "%Y%m%dT%H%M%S%.3fZ", the only names runs give their folders.
bool is_run_stamp(std::string_view name) {
  static constexpr std::string_view kForm = "dddddddd.dddddd.dddZ";
  if (name.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char want = i == 8 ? 'T' : i == 15 ? '.' : kForm[i];
    if (want == 'd' ? (name[i] < '0' || name[i] > '9') : name[i] != want) return false;
  }
  return true;
}

namespace {

// The run a copy's name begins with, but for the tool's own names.
std::optional<std::string> stamp_copied(std::string_view name) {
  constexpr std::size_t kStamp = std::string_view("dddddddd.dddddd.dddZ").size();
  if (name.size() <= kStamp || !is_run_stamp(name.substr(0, kStamp)) || is_unnamed_backup(name) ||
      name.substr(kStamp).starts_with("-staging"))
    return std::nullopt;
  return std::string(name.substr(0, kStamp));
}

// The folder of its kind the record in `folder` names, where it names one
// that is not `folder`.
std::optional<fs::path> record_names_another(const fs::path& profile, const fs::path& folder) {
  Result<IntentFile> file = read_intent_file(folder);
  if (!file || !file->intent) return std::nullopt;
  const bool backup = folder.parent_path().filename() == "recovery-backups";
  const fs::path named = backup ? file->intent->backup : file->intent->staging;
  if (named.empty() || (profile / named).lexically_normal() == folder.lexically_normal()) return std::nullopt;
  return profile / named;
}

}  // namespace

bool copy_of_run_folder(const fs::path& profile, const fs::path& folder) {
  const std::string name = folder.filename();
  if (is_run_stamp(name) || is_unnamed_backup(name)) return false;
  return stamp_copied(name) || record_names_another(profile, folder);
}

std::string copy_run(const fs::path& profile, const fs::path& folder) {
  if (std::optional<std::string> stamp = stamp_copied(folder.filename().native())) return *stamp;
  const std::optional<fs::path> named = record_names_another(profile, folder);
  return named ? named->filename().string() : std::string();
}

}  // namespace install_moves_impl

namespace {
// What kept a removal from taking all: the entry left, and why.
std::string left_behind_text(const LeftBehind& left) {
  if (left.signal != 0) return "suppression interrompue par " + platform::signal_name(left.signal);
  if (left.error == ENOTEMPTY) return display_path(left.entry) + " y reste";
  return display_path(left.entry) + " : " + platform::system_error_text(left.error);
}

// Whether `run` still holds a store of the restored copy: a cognition whose
// state can be told, or an archive's database. What a removal the tool
// began left (a failed apply's copy, never installed) holds neither whole.
bool holds_restored_store(const fs::path& run) {
  using namespace install_moves_impl;
  std::error_code ec;
  return store_state(run / "cognition") ||
         fs::symlink_status(run / "archive" / "archive.sqlite3", ec).type() == fs::file_type::regular;
}

// The staging folder `run` of an installation undone earlier moved beside
// its backup folder, to the first free `<stamp>-staging`; the line says
// where, or why it stays.
std::string keep_undone_copy(const fs::path& profile, const fs::path& run) {
  using namespace install_moves_impl;
  const fs::path backups = profile / "recovery-backups";
  const fs::path to = kept_staging_place(backups, run.filename().string());
  const std::string head = "la copie restaurée laissée dans " + display_path(run) + " par l'installation annulée ";
  const std::string why = "elle a pu être en place et contenir ce que Quorin y a écrit";
  auto failed = [&](const std::string& cause) {
    return head + "n'est pas supprimée, car " + why + ", mais n'a pas pu être mise de côté dans " + display_path(to) +
           " (" + cause + ") : elle reste là, et le prochain apply la mettra de côté";
  };
  const bool made = !entry_exists(backups);
  if (made)
    if (auto created = platform::create_new_dir_below(profile, backups); !created) return failed(created.error().text);
  if (auto moved = platform_moves().rename(run, to); !moved) return failed(moved.error().text);
  std::vector<fs::path> dirs = {run.parent_path(), backups};
  if (made) dirs.push_back(profile);
  (void)sync_folders(dirs);
  return head + "est mise de côté dans " + display_path(to) + ", car " + why;
}
}  // namespace

std::string discard_staging(const fs::path& staging, const fs::path& backup, HeldStores& held) {
  // Either copy of the record names the folder for the next command.
  for (const fs::path& folder : {backup, staging})
    if (auto intent = read_install_intent(folder); !intent || *intent) return {};
  // Held since the import: a FUSE driver keeps an open file it is asked to
  // remove as a new hidden entry, and the folder would never empty.
  held.release_store(staging / "cognition");
  held.release_archive(staging / "archive");
  const std::optional<LeftBehind> left = remove_folder_tree(staging);
  if (!left) return {};
  const std::string why = left_behind_text(*left);
  // The sweep leaves a run folder that a backup folder of the same run
  // stands beside; after a failed run, that one holds a restored store set
  // aside, and the staging folder only the rest of the restored copy.
  const std::string next =
      install_moves_impl::entry_exists(backup)
          ? " ; elle ne contient que ce qui reste de la copie restaurée, qui n'a pas été installée : vous pouvez "
            "la supprimer"
          : " ; le prochain apply la supprimera";
  return " ; la copie de travail " + display_path(staging) + " n'a pas été entièrement supprimée (" + why + ")" + next;
}

std::vector<SweptRun> remove_unclaimed_staging(const fs::path& profile, const std::vector<fs::path>& told) {
  using namespace install_moves_impl;
  if (!refuse_linked_run_folders(profile)) return {};
  std::vector<fs::path> claimed;
  std::vector<fs::path> unnamed;
  std::error_code ec;
  const fs::path backups = profile / "recovery-backups";
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (is_unnamed_backup(name)) {
      // Left by a run stopped before its backup folder took its name, so
      // before any move: it goes, and that run's staging folder below, as
      // no backup folder bears its stamp.
      std::error_code type_ec;
      if (is_run_stamp(std::string_view(name).substr(0, name.size() - kUnnamedSuffix.size())) &&
          it->symlink_status(type_ec).type() == fs::file_type::directory)
        unnamed.push_back(it->path());
      continue;
    }
    if (!it->is_directory(ec)) continue;
    auto intent = read_install_intent(it->path());
    if (!intent) return {};
    if (!*intent) continue;
    // A record whose folder is not below the profile is refused by settling;
    // until it is dealt with, nothing is swept.
    const std::optional<fs::path> staging = staging_in(profile, **intent);
    if (!staging) return {};
    claimed.push_back(staging->lexically_normal());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return {};

  std::vector<fs::path> unclaimed;
  std::vector<fs::path> emptied;
  const fs::path root = profile / "recovery-staging";
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& run = it->path();
    std::error_code type_ec;
    if (!is_run_stamp(run.filename().native()) || it->symlink_status(type_ec).type() != fs::file_type::directory)
      continue;
    // A copy of an installation's record: that installation has begun to
    // move folders into it.
    if (entry_exists(run / kInstallIntentFile)) continue;
    const bool named = std::any_of(claimed.begin(), claimed.end(), [&](const fs::path& c) {
      std::error_code same_ec;
      return c == run.lexically_normal() || fs::equivalent(c, run, same_ec);
    });
    if (named) continue;
    // What another program put at its backup folder's name and is no
    // folder (a link, perhaps to this very folder, a placeholder file)
    // stands for that folder, which is not looked into: the run stays as
    // it is.
    if (const fs::file_type at_backup = fs::symlink_status(backups / run.filename(), type_ec).type();
        at_backup != fs::file_type::not_found && at_backup != fs::file_type::directory)
      continue;
    // Its run reached the installation, whose record alone told the
    // previous folders from the restored ones: an exchange may have left
    // the previous profile here. A backup folder that holds nothing is no
    // installation's: one emptied by a settling that a cut brought back.
    if (!holds_nothing(backups / run.filename()))
      emptied.push_back(run);
    else
      unclaimed.push_back(run);
  }
  if (ec) return {};
  for (const fs::path& folder : unnamed) (void)remove_folder_tree(folder);
  std::vector<SweptRun> swept;
  std::sort(unclaimed.begin(), unclaimed.end());
  const std::optional<InstallTrace> trace = read_install_trace(profile);
  for (const fs::path& run : unclaimed) {
    const bool said = std::any_of(told.begin(), told.end(), [&](const fs::path& t) {
      return t.lexically_normal() == run.lexically_normal();
    });
    if (!said && trace && trace->end_of(run.filename().string()) == InstallEnd::undone && holds_restored_store(run)) {
      swept.push_back({run, {}, keep_undone_copy(profile, run)});
      continue;
    }
    const std::optional<LeftBehind> left = remove_folder_tree(run);
    swept.push_back({run, left ? left_behind_text(*left) : std::string()});
  }
  for (const fs::path& run : emptied)
    if (platform::remove_empty_dir(run)) swept.push_back({run, {}});
  return swept;
}

Result<void> refuse_run_folder_as_profile(const fs::path& profile) {
  using namespace install_moves_impl;
  auto of_area = [](const fs::path& area) {
    return area.filename() == "recovery-backups" ? "des sauvegardes" : "des copies de travail";
  };
  // The folders that hold the run folders: a run there would make its lock
  // and its own run folders among them.
  if (const fs::path owner = profile.parent_path();
      (profile.filename() == "recovery-backups" || profile.filename() == "recovery-staging") &&
      (entry_exists(owner / "cognition") || entry_exists(owner / kRunLockFile)))
    return fail("profil refusé : " + display_path(profile) + " est le dossier " + of_area(profile) +
                " de l'outil, pas un profil ; le profil est " + display_path(owner));
  for (fs::path at = profile; at.has_relative_path(); at = at.parent_path()) {
    const fs::path area = at.parent_path();
    const bool backups = area.filename() == "recovery-backups";
    if (!backups && area.filename() != "recovery-staging") continue;
    const fs::path owner = area.parent_path();
    if (!entry_exists(owner / "cognition") && !entry_exists(owner / kRunLockFile)) continue;
    std::string name = at.filename().native();
    if (backups && is_unnamed_backup(name)) name.resize(name.size() - kUnnamedSuffix.size());
    const std::string folder = backups ? "dossier de sauvegarde" : "dossier de travail";
    // Whatever else lies there is the tool's too (`<stamp>-staging`,
    // `appeared-…`) or another program's copy of a run folder (`<stamp>
    // 2`): a run there would install into that copy.
    const std::string where = !is_run_stamp(name)
                                  ? " est dans le dossier " + std::string(of_area(area)) + " " + display_path(area)
                              : at == profile ? " est un " + folder
                                              : " est dans le " + folder + " " + display_path(at);
    return fail("profil refusé : " + display_path(profile) + where + " de l'outil, pas un profil ; le profil est " +
                display_path(owner));
  }
  for (const char* file : {kApplyReceiptFile, kInstallIntentFile})
    if (entry_exists(profile / file))
      return fail("profil refusé : " + display_path(profile) +
                  " est un dossier de sauvegarde de l'outil (il contient " + file + "), pas un profil");
  return {};
}

namespace {
Result<void> refuse_linked(const fs::path& profile, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const fs::path folder = profile / name;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec)))
      return fail("lien symbolique refusé dans le profil : " + display_path(folder) +
                  ". Remplacez le lien par le dossier qu'il désigne.");
  }
  return {};
}
}  // namespace

Result<void> refuse_linked_profile_folders(const fs::path& profile) {
  return refuse_linked(profile, {"cognition", "archive"});
}

Result<void> refuse_linked_run_folders(const fs::path& profile) {
  QLR_TRY_VOID(refuse_linked(profile, {"recovery-staging", "recovery-backups"}));
  // No record, copy or run folder can be in what is no folder, and none
  // is made below it: refused before settling reads or writes anything.
  for (const char* name : {"recovery-staging", "recovery-backups"}) {
    const fs::path folder = profile / name;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return fail("dossier de l'outil refusé dans le profil : " + display_path(folder) + " est " +
                  entry_kind_text(st.st_mode) + ", pas un dossier. Déplacez-le hors du profil, sans le supprimer ; "
                  "l'outil recrée ce dossier.");
  }
  return {};
}

Result<void> refuse_odd_run_store_locks(const fs::path& profile) {
  // Each run once, though both its copies of the record are there.
  std::vector<std::string> recorded;
  for (const fs::path& record : install_records(profile))
    if (std::string name = record.parent_path().filename(); install_moves_impl::is_run_stamp(name))
      recorded.push_back(std::move(name));
  std::sort(recorded.begin(), recorded.end());
  recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
  for (const std::string& name : recorded)
    for (const char* area : {"recovery-backups", "recovery-staging"})
      QLR_TRY_VOID(refuse_odd_store_lock(profile / area / name / "cognition"));
  return {};
}

namespace install_moves_impl {

// What a run that stopped before its record tells.
std::string stopped_untouched(const std::string& cause) {
  return "installation arrêtée : " + cause + " ; le profil actif est intact";
}

// A record that a power cut may keep, or a flush failure leaves in place,
// would have the next command install the copy the run reports as failed:
// it goes before the run ends, or the text says what follows.
Result<void> take_back_record(const fs::path& folder, const ErrorText& failed) {
  if (auto taken_back = remove_install_intent(folder); !taken_back)
    return fail(failed + " ; " + taken_back.error() +
                " ; le prochain apply ou verify terminera ou annulera l'installation");
  return fail(failed);
}

// Both copies, as take_back_record does for one: the staging folder's
// first, and the backup folder's kept while that one stays.
Result<void> take_back_records(const Places& places, const ErrorText& failed) {
  if (auto taken_back = remove_record(places, InstallEnd::undone); !taken_back)
    return fail(failed + " ; " + taken_back.error() +
                " ; le prochain apply ou verify terminera ou annulera l'installation");
  return fail(failed);
}

// The record written into the unnamed backup folder, which then takes its
// own name, durably, before anything moves. On failure no record is left
// under the backup folder's name (unless the text says so) and nothing moved.
Result<void> record_install(const Places& places, const fs::path& unnamed, const InstallIntent& intent,
                            const HoldCheck& hold, Progress& progress) {
  const fs::path& backup = places.backup;
  QLR_TRY_VOID(sync_run_folders(places.staging, backup));
  if (auto recorded = write_install_intent(unnamed, intent); !recorded)
    return take_back_record(unnamed, recorded.error());
  reach("intent written");
  if (auto held = check_hold(hold); !held) {
    (void)remove_install_intent(unnamed);
    return fail(stopped_untouched(held.error()));
  }
  // The record alone: another program may drop a file into the folder
  // meanwhile (a file manager's `.DS_Store`).
  auto record_of = [](Result<TreeListing> listed) -> Result<TreeListing> {
    if (listed) std::erase_if(*listed, [](const auto& entry) { return entry.first != kInstallIntentFile; });
    return listed;
  };
  auto recorded = record_of(list_tree(unnamed, unnamed));
  if (!recorded) {
    (void)remove_install_intent(unnamed);
    return fail(std::move(recorded.error()));
  }
  if (auto named = platform::rename_no_replace(unnamed, backup); !named) {
    (void)remove_install_intent(unnamed);
    if (named.error().code == EEXIST) return fail("la destination existe déjà : " + display_path(backup));
    return fail("création de " + display_path(backup) + " : " + named.error().text);
  }
  progress.recorded = true;
  const fs::path backups[] = {backup.parent_path()};
  if (auto synced = sync_folders(backups); !synced) {
    Result<void> taken_back = take_back_record(backup, synced.error());
    remove_emptied_backup(backup);
    return taken_back;
  }
  reach("backup folder in place");
  // The record moved with its folder: where renames empty folders, the
  // moves to come would have none for a crash to be settled by.
  if (auto kept = record_of(list_tree(backup, backup)); !kept || *kept != *recorded) {
    // Unreadable on a stick pulled out, not emptied.
    if (progress.device != 0 && platform::file_system_gone(places.profile, progress.device))
      return fail(medium_gone_text(places.profile));
    Result<void> taken_back = take_back_record(
        backup, "le système de fichiers a vidé " + display_path(backup) +
                    " en le renommant : l'enregistrement de l'installation n'y est plus entier ; le profil actif est "
                    "intact");
    remove_emptied_backup(backup);
    return taken_back;
  }
  // Not earlier: while the backup folder has its temporary name, settling
  // from the copy would install a copy no move has touched.
  if (auto copied = copy_record(places, intent); !copied) {
    Result<void> taken_back = take_back_records(places, copied.error());
    remove_emptied_backup(backup);
    return taken_back;
  }
  progress.copied = true;
  return {};
}

// The trace names the installation as begun before anything moves: with
// both run folders taken out of the profile afterwards, it alone tells
// that the live folders may be half of two profiles. No installation goes
// on without it; a trace left saying so is ended again before the record
// is taken back, or the record stays for the next command to settle.
Result<void> note_begun(const Places& places, const InstallIntent& intent) {
  const std::string stamp = places.backup.filename();
  auto begun = note_install_begun(places.profile, stamp, intent);
  if (begun) {
    reach("install begun");
    return {};
  }
  const std::string failed = "installation arrêtée : la trace de l'installation n'a pas été écrite : " + begun.error();
  if (auto ended = note_install_ended(places.profile, stamp, InstallEnd::undone); !ended)
    return fail(failed + " ; " + ended.error() + " ; le prochain apply ou verify terminera ou annulera l'installation");
  return take_back_records(places, failed + " ; le profil actif est intact");
}

// The installation from the recorded backup folder on.
Result<void> install_recorded(const Places& places, InstallIntent intent, const FolderMoves& moves,
                              const HoldCheck& hold, const HoldCheck& unchanged, Progress& progress) {
  const fs::path& staging = places.staging;

  Layout layout;
  if (!intent.previous_archive) layout.previous[kArchive] = Slot::absent;
  // Asked with the hold before each move until one is made: the last
  // point where another program's write into the live folders is refused
  // rather than buried in the backup folder. Without exchange, the first
  // exchange tried moves nothing, and the rename after it is asked too.
  const Installer* moving = nullptr;
  std::optional<std::string> changed;
  const HoldCheck held_and_unchanged = [&]() -> Result<void> {
    QLR_TRY_VOID(check_hold(hold));
    if (moving == nullptr) return {};
    const Layout& now = moving->layout();
    if (now.previous != layout.previous || now.restored != layout.restored) return {};
    if (auto same = check_hold(unchanged); !same) {
      changed = same.error();
      return same;
    }
    return {};
  };
  Installer installer(places, moves, layout, held_and_unchanged);
  moving = &installer;
  // Where the folders are however the moves end.
  struct Told {
    Progress& progress;
    const Installer& installer;
    ~Told() { progress.layout = installer.layout(); }
  } told{progress, installer};
  if (std::optional<Failure> failed = installer.forward()) {
    moving = nullptr;  // a roll-back is not refused
    // Nothing moved: taken back as a run refused before it began.
    if (changed) return take_back_records(places, *changed);
    if (failed->stopped) {
      if (installer.emptied()) return fail(failed->text + record_emptied(places, intent));
      return fail(std::move(failed->text));
    }
    intent.undo = true;
    intent.set_aside = failed->set_aside;
    // Only the holder may turn the record round: another run may have
    // settled and removed it meanwhile.
    if (auto held = check_hold(hold); !held) return fail(failed->text + " ; " + stopped_text(held.error()));
    if (write_record(places, intent)) reach("undo recorded");
    const std::string notes = installer.undo(intent.set_aside);
    if (installer.stopped()) {
      const std::string recorded = installer.emptied() ? record_emptied(places, intent) : std::string();
      return fail(failed->text + notes + " ; " + installer.stop_line() + recorded);
    }
    if (!installer.undone())
      return fail(failed->text + notes + " ; " + installer.restored_where() + incomplete_tail(places, installer));
    // A record left behind is found with nothing to undo and removed then.
    if (remove_record(places, InstallEnd::undone)) reach("intent removed");
    return fail(std::move(failed->text));
  }
  // The trace tells of the end before the record goes: cut in between, the
  // record settles as this installation. A trace not written keeps the
  // record, which the next command settles (the apply says the failure).
  if (remove_record(places, InstallEnd::completed)) reach("intent removed");
  (void)platform::remove_empty_dir(staging);
  return {};
}

// The installation once the staging folder passed its checks.
Result<void> install(const Places& places, InstallIntent intent, const FolderMoves& moves, const HoldCheck& hold,
                     const HoldCheck& unchanged, Progress& progress) {
  const fs::path& backup = places.backup;
  (void)QLR_TRY(check_dir_entry_name(backup, "cognition"));
  (void)QLR_TRY(check_dir_entry_name(backup, "archive"));

  // Each folder is named by its inode before anything moves; a folder that
  // cannot be named fails with the text of the move that would have met it
  // first, nothing having moved.
  const bool had_archive = entry_exists(places.at(kArchive, Slot::live));
  auto inode_of = [&](Kind k, Slot s, const std::string& label) -> Result<std::uint64_t> {
    auto found = platform::entry_inode(places.at(k, s));
    if (!found) return fail(label + found.error().text);
    return *found;
  };
  intent.previous_store = QLR_TRY(inode_of(kStore, Slot::live, save_label(kStore)));
  if (had_archive) intent.previous_archive = QLR_TRY(inode_of(kArchive, Slot::live, save_label(kArchive)));
  intent.restored_store = QLR_TRY(inode_of(kStore, Slot::staging, install_label(kStore)));
  intent.restored_archive = QLR_TRY(inode_of(kArchive, Slot::staging, install_label(kArchive)));
  // Each folder's digest and the entries it is made of. A name JSON cannot
  // carry is never one a store makes: it is left out, as another program's
  // file, which tells no folder anyway. Only a store's entry of such a name
  // would leave the entries out, the folder then told by its digest.
  auto record_tree = [&](Kind k, Slot s, std::string& digest,
                         std::optional<std::vector<std::string>>& entries) -> Result<void> {
    FolderTree tree = QLR_TRY(read_tree(places.at(k, s)));
    digest = std::move(tree.digest);
    std::vector<std::string> carried;
    for (std::string& e : tree.entries) {
      if (is_valid_utf8(e))
        carried.push_back(std::move(e));
      else if (store_owns(k, entry_path(e)))
        return {};
    }
    entries = std::move(carried);
    return {};
  };
  QLR_TRY_VOID(record_tree(kStore, Slot::live, intent.previous_store_tree, intent.previous_store_entries));
  if (had_archive)
    QLR_TRY_VOID(record_tree(kArchive, Slot::live, intent.previous_archive_tree, intent.previous_archive_entries));
  QLR_TRY_VOID(record_tree(kStore, Slot::staging, intent.restored_store_tree, intent.restored_store_entries));
  QLR_TRY_VOID(record_tree(kArchive, Slot::staging, intent.restored_archive_tree, intent.restored_archive_entries));
  intent.previous_store_state = store_state(places.at(kStore, Slot::live));
  intent.restored_store_state = store_state(places.at(kStore, Slot::staging));

  // The record promises that the restored copies are whole on disk: a crash
  // after the first move completes the installation from them.
  for (Kind k : kKinds) {
    const fs::path copy = places.at(k, Slot::staging);
    QLR_TRY_VOID(sync_folder_tree(copy));
  }
  if (auto held = check_hold(hold); !held) return fail(stopped_untouched(held.error()));
  // Refused before anything is made; the rename into place refuses it too.
  if (entry_exists(backup)) return fail("la destination existe déjà : " + display_path(backup));
  const fs::path unnamed = unnamed_backup(backup);
  const bool first_backup = !entry_exists(unnamed.parent_path());
  QLR_TRY_VOID(create_new_dir(places.profile, unnamed));
  // They hold the previous store: the store's audience, not the runner's
  // primary group.
  const fs::path live_store = places.at(kStore, Slot::live);
  Result<void> given = first_backup ? give_audience_of(live_store, unnamed.parent_path()) : Result<void>{};
  if (given) given = give_audience_of(live_store, unnamed);
  if (!given) {
    (void)platform::remove_empty_dir(unnamed);
    return given;
  }
  reach("backup folder created");
  if (auto recorded = record_install(places, unnamed, intent, hold, progress); !recorded) {
    (void)platform::remove_empty_dir(unnamed);
    return recorded;
  }
  if (auto begun = note_begun(places, intent); !begun) {
    remove_emptied_backup(backup);
    return begun;
  }
  Result<void> installed = install_recorded(places, std::move(intent), moves, hold, unchanged, progress);
  // A failed installation leaves its backup folder only when it holds
  // something: the restored store set aside, or the record of a roll-back
  // still to finish. An empty one per failed run would only bury the
  // backups that matter.
  if (!installed) remove_emptied_backup(backup);
  return installed;
}

}  // namespace install_moves_impl

namespace install_moves_impl {

// Why this process could not change the entries of `dir` (or move `dir`
// itself to another folder, which rewrites its ".." entry), 0 when it can
// as far as a cheap look tells. Write and search rights are asked of the
// system, which answers for root too; what it does not weigh there is an
// immutable or append-only folder, and a sticky parent holding an entry of
// another owner.
int change_refused(const fs::path& dir, const struct stat& st, const struct stat* sticky_parent) {
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    int flags = 0;
    const bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) return EPERM;
  }
  const uid_t me = ::geteuid();
  if (sticky_parent != nullptr && (sticky_parent->st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me &&
      sticky_parent->st_uid != me)
    return EPERM;
  return 0;
}

// Whether `path` (links not followed) is the root of a mount. A folder
// bind-mounted from the same file system keeps the device number; only
// this tells it. False where the system cannot tell (kernels before 5.8).
bool is_mount_root(const fs::path& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &stx) != 0) return false;
  return (stx.stx_attributes_mask & stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Whether the mount at `live` (with status `st`) shows the very folder it
// covers, as a read-only view of a folder mounted over itself does: its
// parent's listing still numbers the entry with the covered folder's
// inode, which the mounted one then shares.
bool shows_itself(const fs::path& live, const struct stat& st, const struct stat& parent) {
  if (st.st_dev != parent.st_dev) return false;
  DIR* dir = ::opendir(live.parent_path().c_str());
  if (dir == nullptr) return false;
  bool same = false;
  while (const struct dirent* e = ::readdir(dir)) {
    if (live.filename().native() != e->d_name) continue;
    same = e->d_ino == st.st_ino;
    break;
  }
  ::closedir(dir);
  return same;
}

std::string elsewhere_text(const std::string& label, const fs::path& at, const fs::path& profile) {
  return label + display_path(at) + " est sur un autre système de fichiers que le profil " + display_path(profile) +
         " (" + platform::system_error_text(EXDEV) + ")";
}

// `err`: what the system answers a rename of the mount point (EBUSY), or
// across it (EXDEV).
std::string mounted_text(const std::string& label, const fs::path& at, int err) {
  return label + display_path(at) + " est un point de montage (" + platform::system_error_text(err) + ")";
}

// The refusal of `dir` (lstat `st`), which change_refused refused with
// `err`, after the `label` of the move that needs it. Where its rights keep
// the runner out, its owner tells why when it is another account (root's:
// what refuse_other_owner leaves to this check), else its mode does.
std::string change_refused_text(const std::string& label, const fs::path& dir, const struct stat& st, int err) {
  if (err != EACCES) return label + display_path(dir) + " : " + platform::system_error_text(err);
  if (st.st_uid != ::geteuid()) return other_owner_text(dir, st.st_uid);
  const bool entered = ::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) == 0;
  return label + mode_refusal_text(dir, !entered, st.st_mode, err);
}

// What an installation's renames meet at the live folder `live` of kind
// `k` (lstat `st`) in the profile (lstat `home`): another file system, a
// mount point (`placed`), rights that keep it from moving (`changed`), in
// that order; none when it passes.
std::optional<std::string> live_folder_refusal(const fs::path& profile, const struct stat& home, Kind k,
                                               const fs::path& live, const struct stat& st, bool placed, bool changed) {
  if (placed && st.st_dev != home.st_dev) return elsewhere_text(save_label(k), live, profile);
  if (placed && is_mount_root(live)) return mounted_text(save_label(k), live, EBUSY);
  if (int err = changed ? change_refused(live, st, &home) : 0) return change_refused_text(save_label(k), live, st, err);
  return std::nullopt;
}

std::optional<std::string> mount_refusal(const fs::path& profile, const fs::path& at, bool moved) {
  struct stat home {};
  struct stat st {};
  // What is no folder is never looked into: its own refusals say it.
  if (::lstat(profile.c_str(), &home) != 0 || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  std::string said;
  if (st.st_dev != home.st_dev)
    said = elsewhere_text("", at, profile);
  else if (is_mount_root(at))
    said = mounted_text("", at, moved ? EBUSY : EXDEV);
  else
    return std::nullopt;
  return "installation interrompue non résolue : " + said +
         " ; rien n'a été déplacé : démontez ce qui est monté sur ce dossier, puis lancez verify";
}

std::optional<std::string> mounted_place_refusal(const fs::path& profile, const fs::path& backup,
                                                 const fs::path& staging) {
  struct stat home {};
  if (::lstat(profile.c_str(), &home) != 0) return std::nullopt;
  // Each folder after those that hold it, so that the mount's own folder is
  // the one named; `moved`: a folder settling renames, the others only
  // gaining or losing entries.
  std::vector<std::pair<fs::path, bool>> places;
  for (const char* name : {"cognition", "archive"}) {
    const fs::path live = profile / name;
    struct stat st {};
    // A live folder mounted over itself, as a read-only view of it, is
    // judged where settling would move it.
    if (::lstat(live.c_str(), &st) == 0 && is_mount_root(live) && shows_itself(live, st, home)) continue;
    places.emplace_back(live, true);
  }
  for (const fs::path& run : {backup, staging}) {
    if (run.empty()) continue;
    places.emplace_back(run.parent_path(), false);
    places.emplace_back(run, false);
    for (const char* name : {"cognition", "archive", "failed-cognition"}) places.emplace_back(run / name, true);
  }
  for (const auto& [at, moved] : places)
    if (std::optional<std::string> refused = mount_refusal(profile, at, moved)) return refused;
  return std::nullopt;
}

}  // namespace install_moves_impl

Result<void> refuse_mounted_live_folders(const fs::path& profile, LiveFolderUse use) {
  using namespace install_moves_impl;
  struct stat home {};
  // What is missing or unreadable is said by the steps that need it.
  if (::lstat(profile.c_str(), &home) != 0) return {};
  for (Kind k : kKinds) {
    if (use == LiveFolderUse::read && k == kArchive) continue;
    const fs::path live = profile / (k == kStore ? "cognition" : "archive");
    struct stat st {};
    if (::lstat(live.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (use == LiveFolderUse::read && is_mount_root(live) && shows_itself(live, st, home)) continue;
    if (std::optional<std::string> refused = live_folder_refusal(profile, home, k, live, st, true, false))
      return fail(std::move(*refused));
  }
  return {};
}

Result<void> refuse_unchangeable_live_folders(const fs::path& profile) {
  using namespace install_moves_impl;
  struct stat home {};
  if (::lstat(profile.c_str(), &home) != 0 || !S_ISDIR(home.st_mode)) return {};
  if (int err = change_refused(profile, home, nullptr))
    return fail(change_refused_text(save_label(kStore), profile, home, err));
  for (Kind k : kKinds) {
    const fs::path live = profile / (k == kStore ? "cognition" : "archive");
    struct stat st {};
    // A link is refused as a link, a missing store as missing, later.
    if (::lstat(live.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (std::optional<std::string> refused = live_folder_refusal(profile, home, k, live, st, false, true))
      return fail(std::move(*refused));
  }
  return {};
}

Result<void> check_install_moves(const fs::path& profile, const fs::path& staging, const fs::path& backup) {
  using namespace install_moves_impl;
  auto status_of = [](const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; };
  struct stat home {};
  if (!status_of(profile, home)) return fail(save_label(kStore) + display_path(profile) + " : " + platform::system_error_text(errno));
  auto elsewhere = [&](const std::string& label, const fs::path& at) {
    return fail(elsewhere_text(label, at, profile));
  };
  auto refused = [&](const std::string& label, const fs::path& at, int err) {
    return fail(label + display_path(at) + " : " + platform::system_error_text(err));
  };
  auto mounted = [&](const std::string& label, const fs::path& at, int err) {
    return fail(mounted_text(label, at, err));
  };

  // The profile loses and gains `cognition` and `archive`.
  if (int err = change_refused(profile, home, nullptr))
    return fail(change_refused_text(save_label(kStore), profile, home, err));
  for (Kind k : kKinds) {
    const fs::path live = profile / (k == kStore ? "cognition" : "archive");
    struct stat st {};
    if (!status_of(live, st)) {
      if (errno == ENOENT && k == kArchive) continue;
      return refused(save_label(k), live, errno);
    }
    if (std::optional<std::string> refused = live_folder_refusal(profile, home, k, live, st, true, true))
      return fail(std::move(*refused));
  }

  // The restored copies leave the staging folder for the profile: the
  // first folder below the profile on another device is the one at fault.
  const fs::path staging_root = staging.parent_path();
  for (const fs::path& at : {staging_root, staging}) {
    struct stat st {};
    if (!status_of(at, st)) return refused(install_label(kStore), at, errno);
    if (st.st_dev != home.st_dev) return elsewhere(install_label(kStore), at);
    if (is_mount_root(at)) return mounted(install_label(kStore), at, EXDEV);
  }

  // The backup folder is made in `recovery-backups`, or with it in the
  // profile, and the previous folders move in.
  const fs::path backups = backup.parent_path();
  struct stat st {};
  if (status_of(backups, st)) {
    if (st.st_dev != home.st_dev) return elsewhere(save_label(kStore), backups);
    if (is_mount_root(backups)) return mounted(save_label(kStore), backups, EXDEV);
    if (int err = change_refused(backups, st, nullptr))
      return fail(change_refused_text(save_label(kStore), backups, st, err));
  } else if (errno != ENOENT) {
    return refused(save_label(kStore), backups, errno);
  }
  return {};
}

Result<void> backup_and_install(const fs::path& profile, const fs::path& staging, const fs::path& backup,
                                const FolderMoves& moves, const HoldCheck& hold, std::uint64_t device,
                                const HoldCheck& unchanged) {
  using namespace install_moves_impl;
  const Places places{profile, staging, backup};
  InstallIntent intent;
  // The record names the staging folder as settling will look for it; one
  // it would refuse is refused here, before anything is made or moved.
  intent.staging = staging.lexically_relative(profile);
  intent.backup = backup.lexically_relative(profile);
  if (!staging_in(profile, intent))
    return fail("le dossier de travail " + display_path(staging) + " n'est pas dans le profil " +
                display_path(profile));

  Progress progress;
  progress.device = device != 0 ? device : platform::device_of(profile);
  Result<void> installed = refuse_linked_profile_folders(profile);
  if (installed) installed = refuse_linked_run_folders(profile);
  if (installed) installed = install_moves_impl::install(places, std::move(intent), moves, hold, unchanged, progress);
  // Whatever call met it first, a stick pulled out is said once, with
  // where the installation stood.
  if (!installed && progress.device != 0 && platform::file_system_gone(profile, progress.device))
    return fail(medium_gone_text(profile, gone_known(places, progress), progress.recorded
                                                                          ? ", qui terminera ou annulera l'installation"
                                                                          : ""));
  return installed;
}

std::vector<fs::path> install_records(const fs::path& profile) {
  std::vector<fs::path> records;
  for (const char* area : {"recovery-backups", "recovery-staging"}) {
    std::error_code ec;
    for (fs::directory_iterator it(profile / area, ec), end; !ec && it != end; it.increment(ec))
      // A record still under its backup folder's temporary name moved
      // nothing: settling passes it by, and the next apply removes it.
      // Nor is one in another program's copy of a run folder.
      if (!install_moves_impl::is_unnamed_backup(it->path().filename().native()) &&
          install_moves_impl::entry_exists(it->path() / kInstallIntentFile) &&
          !install_moves_impl::copy_of_run_folder(profile, it->path()))
        records.push_back(it->path() / kInstallIntentFile);
  }
  std::sort(records.begin(), records.end());
  return records;
}

std::string settling_cut(const std::vector<fs::path>& records) {
  if (records.empty()) return {};
  std::string text = "une installation interrompue restait à terminer ou annuler : son enregistrement est dans ";
  // Its two copies, where a single run left them.
  const bool pair = records.size() == 2 && records[0].parent_path().filename() == records[1].parent_path().filename();
  for (std::size_t i = 0; i < records.size(); ++i)
    text += (i == 0 ? "" : pair ? " et sa copie dans " : " et dans ") + display_path(records[i]);
  return text;
}

std::string nothing_installed(const fs::path& staging) {
  if (staging.empty()) return "rien n'a été installé";
  return "rien n'a été installé ; la copie de travail " + display_path(staging) +
         " reste sur le support : le prochain apply la supprimera";
}

std::string medium_gone_text(const fs::path& profile, const std::string& known, std::string_view then) {
  std::string text = "le support du profil " + display_path(profile) + " a été retiré ou ne répond plus";
  if (!known.empty()) text += " : " + known + " ; rebranchez-le, puis lancez verify" + std::string(then);
  return text;
}

}  // namespace qlr::app
