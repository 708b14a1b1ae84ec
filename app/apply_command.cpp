#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/abnormal_end.h"
#include "app/bundle_input.h"
#include "app/common/interruption.h"
#include "app/common/json_file.h"
#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/last_install.h"
#include "app/profile_medium.h"
#include "app/recovery_commands.h"
#include "app/run_opening.h"
#include "platform/interrupts.h"

namespace qlr::app {

namespace {

// A run that fails takes its staging copy away with it (discard_staging),
// while it still holds the profile; `left` then tells what stayed.
struct StagedRun {
  fs::path staging;
  fs::path backup;
  HeldStores& held;
  std::string& left;
  // Until the install starts: from then on the staging folder holds
  // what the install record names, for the next command to settle.
  std::optional<RemovedOnAbnormalEnd> unwound{std::in_place, staging};
  bool installed = false;
  ~StagedRun() {
    if (!installed) left = discard_staging(staging, backup, held);
  }
};

// `installing` is set once the install has begun: a stop signal is not
// acted on from there. `left`: what a failed run's line adds about its
// staging copy.
Result<ApplyReceipt> stage_and_install(const BundleArgs& args, const StoreFactory& stores,
                                       const ShowReceipt<ApplyReceipt>& show, bool& installing, std::string& left,
                                       ProfileMedium& medium) {
  BundleRun opened = QLR_TRY(open_bundle_run(args, BundleCommand::apply, [&] { medium.settled(); }, medium.told()));
  const fs::path& profile = opened.run->profile();
  const fs::path live_store = profile / "cognition";
  const fs::path live_archive = profile / "archive";
  // A lock file deleted meanwhile lets a second run in: every step that
  // moves live folders first makes sure this run still keeps others out.
  const HoldCheck lock_kept = opened.run->lock_kept();
  // Held to the end: Quorin, started meanwhile, finds its profile in use
  // instead of writing what the installation would bury in the backup.
  HeldStores& held = opened.run->stores();
  CheckedBundle& input = opened.input;
  // A folder the installation renames and this account may not change is
  // said before anything: the installation would only meet it after the
  // whole import.
  if (auto changeable = refuse_unchangeable_live_folders(profile); !changeable) {
    tell_left_to_sweep(input.swept_next);
    return fail(std::move(changeable.error()));
  }
  // Earlier runs' leftovers, now that no unsettled installation needs them.
  // A restored copy that settling put back there, whose line left it to
  // this sweep, is said to go with them, or, kept, where it is; one an
  // earlier command put back is set aside, and said so.
  std::vector<fs::path> told;
  for (const LeftToSweep& copy : input.swept_next) told.push_back(copy.staging);
  const std::vector<SweptRun> swept = remove_unclaimed_staging(profile, told);
  for (const SweptRun& run : swept)
    if (!run.kept.empty()) tell_line(run.kept);
  for (const LeftToSweep& copy : input.swept_next) {
    const auto run = std::find_if(swept.begin(), swept.end(), [&](const SweptRun& r) {
      return r.run.lexically_normal() == copy.staging.lexically_normal();
    });
    const std::string head = "la copie restaurée laissée dans " + display_path(copy.staging) + " par l'installation annulée ";
    tell_line(run == swept.end()  ? copy.where
              : run->left.empty() ? head + "a été supprimée ; cet apply en fait une nouvelle"
                                  : head + "n'a pas été entièrement supprimée (" + run->left +
                                        ") ; le prochain apply la supprimera ; cet apply en fait une nouvelle");
  }
  std::error_code ec;
  if (!fs::is_directory(live_store, ec))
    return fail("magasin V3 introuvable : " + display_path(live_store) +
                ". Lancez une fois Quorin 0.3 puis fermez-le.");
  // Refused before anything is copied; the installation checks again.
  QLR_TRY_VOID(refuse_linked_profile_folders(profile));
  // A damaged store is refused before anything is written: its copy would
  // be opened as a new, empty one and installed in its place.
  (void)QLR_TRY(store_folder_state(live_store));
  QLR_TRY_VOID(held.hold_archive(live_archive));
  // What is copied, told again before the install: a program that takes no
  // lock may still have written meanwhile.
  const FolderStatus store_copied = QLR_TRY(folder_status(live_store));
  const FolderStatus archive_copied = QLR_TRY(folder_status(live_archive));

  const std::string stamp = backup_timestamp();
  const fs::path staging = profile / "recovery-staging" / stamp;
  const fs::path backup = profile / "recovery-backups" / stamp;
  // The archive's database opens no file below a longer path: said before
  // the copy, not once the import is about to start.
  if (const std::size_t most = stores.longest_archive_path; most != 0) {
    const std::size_t length = profile.native().size();
    const std::size_t added = (staging / "archive").native().size() - length;
    if (length + added > most)
      return fail("chemin du profil trop long : " + display_path(profile) + " (" + std::to_string(length) +
                  " octets) ; apply n'accepte qu'un profil de " + std::to_string(most > added ? most - added : 0) +
                  " octets au plus, la base de l'archive ne s'ouvrant pas sous un chemin plus long. Déplacez le "
                  "profil vers un dossier au chemin plus court, puis relancez.");
  }
  QLR_TRY_VOID(create_new_dir(profile, staging));
  medium.stands(nothing_installed(staging));
  // Before the store handles, so that a failed run has released them when
  // its copy goes.
  StagedRun staged{staging, backup, held, left};
  // A rename the system refuses would only show at the install, after the
  // whole import.
  QLR_TRY_VOID(check_install_moves(profile, staging, backup));
  QLR_TRY_VOID(copy_to_new_dir(live_store, staging / "cognition"));
  QLR_TRY_VOID(copy_optional_dir(live_archive, staging / "archive"));
  // Installed in their place, the copies keep the access the user gave
  // the folders they replace; before the stores open them, so that the
  // files the stores make take their group and default ACL. A new archive
  // is shared as the store is.
  QLR_TRY_VOID(give_access_of(live_store, staging / "cognition"));
  if (fs::exists(live_archive, ec))
    QLR_TRY_VOID(give_access_of(live_archive, staging / "archive"));
  else
    QLR_TRY_VOID(give_audience_of(live_store, staging / "archive"));
  QLR_TRY_VOID(prepare_store_environment());

  // The copy is what the store opens: it must be what was checked.
  (void)QLR_TRY(store_folder_state(staging / "cognition"));
  auto store = stores.open_store(staging / "cognition");
  if (!store) return fail("ouverture de la copie V3 : " + store.error().to_string());
  auto archive = stores.open_archive(staging / "archive");
  // The store is released without its close: nothing was written through it.
  if (!archive) return fail("ouverture de la copie d'archive V3 : " + archive.error().to_string());

  Result<ImportReport> imported = [&] {
    std::unique_ptr<ImportSession> session = stores.join(*store, *archive);
    return import_bundle(session->ports(), std::move(input.bundle));
  }();
  // Closed whatever the import gave, archive first, so the copy is left
  // consistent on disk even when it is not installed.
  ports::Result<void> archive_closed = (*archive)->close();
  ports::Result<void> store_closed = (*store)->close();
  if (!imported) return fail("import refusé dans la copie ; le profil actif est intact : " + imported.error());
  if (!archive_closed) return fail("fermeture de l'archive de travail : " + archive_closed.error().to_string());
  if (!store_closed) return fail("fermeture de la cognition de travail : " + store_closed.error().to_string());
  archive->reset();
  store->reset();

  // Held before they take the live folders' place, so that the installed
  // copies are out of Quorin's reach to the end of the run as well.
  QLR_TRY_VOID(held.hold_store(staging / "cognition"));
  QLR_TRY_VOID(held.hold_archive(staging / "archive"));
  // Asked here and again by the installation right before its first move.
  const HoldCheck unchanged = [&]() -> Result<void> {
    for (const auto& [live, copied] :
         {std::pair{&live_store, &store_copied}, std::pair{&live_archive, &archive_copied}})
      if (const std::optional<fs::path> changed = QLR_TRY(first_change(*live, *copied)))
        // Quorin is kept out by the held locks: what changed it takes none
        // (a sync client, a backup tool).
        return fail("le profil a été modifié par un autre programme pendant la récupération (" +
                    display_path(*changed) +
                    ") : la copie restaurée n'a pas été installée ; le profil actif est intact. Fermez Quorin et "
                    "tout programme qui écrit dans le profil (un client de synchronisation par exemple), puis "
                    "relancez la commande.");
    return {};
  };
  QLR_TRY_VOID(unchanged());
  // The last point where a stop signal ends the run. The install is never
  // cut short: it completes, or is undone when a move fails, as the
  // settling of a crashed one would; only then does the run stop.
  QLR_TRY_VOID(stop_if_interrupted("before install"));
  installing = true;
  staged.unwound.reset();
  medium.says(medium_gone_text(profile, "l'installation de la copie restaurée était en cours",
                                   ", qui terminera ou annulera l'installation"));
  Result<void> installed =
      backup_and_install(profile, staging, backup, platform_moves(), lock_kept, medium.device(), unchanged);
  const int stopped_by = platform::stop_signal();
  if (stopped_by != 0 && !installed)
    return fail(interrupted_text(stopped_by) + " pendant l'installation, qui a échoué : " + installed.error());
  QLR_TRY_VOID(installed);
  staged.installed = true;

  ApplyReceipt receipt;
  receipt.applied_at = platform::now();
  receipt.bundle = args.bundle;
  receipt.bundle_sha256 = input.sha256;
  receipt.backup = backup.native();
  receipt.report = std::move(*imported);
  // The install has taken by now: a failure that did not say so would have
  // the user take the memory for not applied.
  const std::string installed_text =
      stopped_by != 0 ? interrupted_text(stopped_by) +
                            " pendant l'installation, qui a été menée à son terme : le profil restauré est en "
                            "place ; le profil précédent est dans " + display_path(backup)
                      : "le profil restauré est installé et le profil précédent est dans " + display_path(backup);
  medium.says(installed_text + ", mais " + medium_gone_text(profile, "le reçu n'est peut-être pas durable"));
  auto installed_but = [&](const std::string& what, const ErrorText& cause) {
    if (medium.gone()) return fail(installed_text + ", mais " + medium_gone_text(profile, what));
    return fail(installed_text + ", mais " + what + " : " + cause);
  };
  // Written whatever stopped the run afterwards: an installed copy always
  // has its receipt beside the previous profile.
  const fs::path receipt_file = backup / kApplyReceiptFile;
  if (auto written = write_json_pretty(receipt_file, to_json(receipt)); !written)
    return installed_but("le reçu n'est pas durable", written.error());
  // The receipt file is a new entry of the backup folder: without this, a
  // power cut after the printed receipt could take the file away.
  const fs::path receipt_folder[] = {backup};
  if (auto synced = sync_folders(receipt_folder); !synced)
    return installed_but("le reçu n'est pas durable", synced.error());
  // Beside the stores, where it stays when the run folders are taken out of
  // the profile: an older record brought back then never moves this one.
  if (auto noted = note_last_install(profile, stamp); !noted) {
    // Its end not written either, the installation kept its record.
    std::error_code ec;
    const bool kept = fs::symlink_status(backup / kInstallIntentFile, ec).type() != fs::file_type::not_found;
    return installed_but("la trace de l'installation n'a pas été écrite",
                         end_not_written(profile, noted.error(), kept));
  }
  // Asked to stop, the run prints nothing more: the line names the backup
  // folder, where the receipt is.
  if (stopped_by != 0) return fail(installed_text);
  if (show)
    if (auto shown = show(receipt); !shown)
      return installed_but("le reçu n'a pas pu être affiché (il est dans " + display_path(receipt_file) + ")",
                           shown.error());
  return receipt;
}

}  // namespace

Result<ApplyReceipt> apply_command(const BundleArgs& args, const StoreFactory& stores,
                                   const ShowReceipt<ApplyReceipt>& show) {
  bool installing = false;
  std::string left;
  ProfileMedium medium(resolved_path(args.profile), nothing_installed({}));
  Result<ApplyReceipt> applied = stage_and_install(args, stores, show, installing, left, medium);
  // The installation's own line says where it stood; before it, the store
  // or the copy said only what its call met.
  if (!applied && medium.gone()) return fail(installing ? std::move(applied.error()) : medium.line());
  // Stopped before the install, the run has ended as a failed one does: its
  // staging copy went with it.
  if (!applied && !installing)
    if (const int sig = platform::stop_signal())
      return fail(interrupted_text(sig) + " avant l'installation ; le profil actif est intact" + left);
  if (!applied) return fail(std::move(applied.error()) + left);
  return applied;
}

}  // namespace qlr::app
