#include "app/run_opening.h"

#include "app/common/interruption.h"
#include "app/install/backup_install.h"
#include "app/install/last_install.h"
#include "app/install/renamed_folders.h"
#include "platform/interrupts.h"

namespace qlr::app {

OpenedRun::OpenedRun(fs::path profile, fs::path legacy, std::initializer_list<fs::path> narrowed_to)
    : profile_(std::move(profile)), legacy_(std::move(legacy)), no_wider_(narrow_to_folders(narrowed_to)) {}

HoldCheck OpenedRun::lock_kept() const {
  return [this] { return check_profile_lock(run_lock_, profile_); };
}

struct RunOpening {
  // Everything up to the run lock, which is taken before anything is read
  // or swept: another run on this profile would copy, sweep or settle under
  // this one's feet.
  static Result<std::unique_ptr<OpenedRun>> lock(fs::path profile, fs::path legacy,
                                                 std::initializer_list<fs::path> narrowed_to) {
    std::unique_ptr<OpenedRun> run(new OpenedRun(std::move(profile), std::move(legacy), narrowed_to));
    run->run_lock_ = QLR_TRY(hold_profile_lock(run->profile_));
    return run;
  }
};

// The output folder as given, without what names the same folder again at
// its end (a trailing separator, "."): `out/K/.` is the folder `out/K`, to
// be made, and the partial folder is named after `K`.
fs::path output_path(const std::string& given) {
  fs::path p(given);
  while (p.has_parent_path() && p.relative_path().has_parent_path() &&
         (p.filename().empty() || p.filename() == "."))
    p = p.parent_path();
  return p;
}

Result<std::unique_ptr<OpenedRun>> open_export_run(const ExportArgs& args) {
  const fs::path profile = resolved_path(args.profile);
  QLR_TRY_VOID(refuse_run_folder_as_profile(profile));
  const fs::path output = output_path(args.output);
  const fs::path legacy = args.legacy_store ? resolved_path(*args.legacy_store) : profile / "quorin-vesk.vkv";
  QLR_TRY_VOID(refuse_other_owner({profile, profile / "cognition", legacy}));
  // The lock files go into the profile, `cognition` and the 0.2 store; the
  // bundle and the copy below the output's nearest existing folder.
  QLR_TRY_VOID(refuse_changeable_folders({profile, legacy, output}, {profile}, {profile / "cognition", legacy}));
  // The output holds the store's memory: no wider than the store.
  std::unique_ptr<OpenedRun> run = QLR_TRY(RunOpening::lock(profile, legacy, {profile, legacy}));
  // Quorin, started meanwhile, finds its profile in use instead of writing
  // into the store being copied.
  QLR_TRY_VOID(run->stores().hold_profile(profile));
  return run;
}

Result<BundleRun> open_bundle_run(const BundleArgs& args, BundleCommand command,
                                  const std::function<void()>& settled, const RecordRemoval& told) {
  // Settling an interrupted install, and the install itself, move the
  // folders a relative path may start from.
  const fs::path profile = resolved_path(args.profile);
  const fs::path live_store = profile / "cognition";
  const fs::path live_archive = profile / "archive";
  // A folder gone with its medium holds no store to call missing.
  if (std::optional<std::string> missing = missing_folder_text("profil introuvable : ", profile))
    return fail(std::move(*missing));
  if (std::optional<std::string> file = file_not_folder_text("profil refusé : ", profile)) return fail(std::move(*file));
  if (std::optional<std::string> missing =
          missing_folder_text("dossier du bundle introuvable : ", fs::path(args.bundle).parent_path()))
    return fail(std::move(*missing));
  QLR_TRY_VOID(refuse_run_folder_as_profile(profile));
  QLR_TRY_VOID(refuse_other_owner({profile, live_store, live_archive}));
  // Settling an interrupted install moves folders and removes run folders.
  QLR_TRY_VOID(refuse_changeable_folders({profile}, {profile, profile / "recovery-staging", profile / "recovery-backups"},
                                         {live_store, live_archive}));
  // Read before any lock of the profile: a pipe waits for its writer, and
  // Quorin or another command may use the profile meanwhile. What the read
  // met is told after the locks and the settling, where it always was.
  const std::string bundle = resolved_path(args.bundle).native();
  Result<std::string> text = read_bundle_text(bundle);
  if (!text && platform::stop_signal() != 0) return fail(std::move(text.error()));
  // The stores make files as they open and close.
  BundleRun opened;
  opened.run = QLR_TRY(RunOpening::lock(profile, {}, {profile, live_store, live_archive}));
  // Before the stores' locks are taken in them or settling looks at them:
  // a mount there may show the profile's own files.
  QLR_TRY_VOID(refuse_mounted_live_folders(
      profile, command == BundleCommand::apply ? LiveFolderUse::moved : LiveFolderUse::read));
  if (command == BundleCommand::apply)
    QLR_TRY_VOID(refuse_renames_that_empty_folders(profile, "l'installation", "apply"));
  // An abandon whose command lost its stick may have reached the trace
  // with its line unsaid: said here, before anything else of this run.
  if (std::optional<std::string> unsaid = unsaid_abandon(profile)) {
    tell_line(*unsaid);
    note_abandon_said(profile);
  }
  // Said before settling, which would refuse that installation.
  if (args.abandon_install) {
    tell_line(QLR_TRY(abandon_install(profile, *args.abandon_install)));
    note_abandon_said(profile);
  }
  // A running apply's install is no interrupted one: settling comes after
  // the run lock. Quorin, started meanwhile, finds its profile in use.
  opened.input = QLR_TRY(check_bundle_input(profile.native(), bundle, std::move(text), args.expected_sha256,
                                            opened.run->stores(), opened.run->lock_kept(),
                                            command == BundleCommand::apply, settled, told));
  if (auto stopped = stop_if_interrupted("bundle checked"); !stopped) {
    tell_left_to_sweep(opened.input.swept_next);
    return fail(std::move(stopped.error()));
  }
  return opened;
}

}  // namespace qlr::app
