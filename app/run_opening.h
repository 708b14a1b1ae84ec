// The opening the three commands make before they read or change anything
// of a profile, in one place so that each refusal is written once: the
// path resolved, a run folder refused as a profile, another owner and
// folders other accounts can change refused, the creation mask narrowed,
// the run lock taken and the stores held; `apply` and `verify` then check
// their bundle. What is held stays held for as long as the run lives.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/bundle_input.h"
#include "app/common/profile_files.h"
#include "app/run_command.h"

namespace qlr::app {

// Held by a command from its opening to its end. Dropped in the reverse of
// the order taken: the stores, the run lock, then the creation mask.
class OpenedRun {
 public:
  OpenedRun(const OpenedRun&) = delete;
  OpenedRun& operator=(const OpenedRun&) = delete;

  // Absolute, links and dot segments resolved, taken once before anything
  // moves (resolved_path).
  const fs::path& profile() const { return profile_; }
  // The 0.2 store an export reads; empty for the other commands.
  const fs::path& legacy() const { return legacy_; }
  HeldStores& stores() { return held_; }
  // Fails once `recovery.lock` no longer keeps other runs out of the
  // profile (check_profile_lock): asked before each step that moves live
  // folders.
  HoldCheck lock_kept() const;

 private:
  friend struct RunOpening;
  OpenedRun(fs::path profile, fs::path legacy, std::initializer_list<fs::path> narrowed_to);

  fs::path profile_;
  fs::path legacy_;
  platform::NarrowedCreationMask no_wider_;
  platform::HeldLock run_lock_;
  HeldStores held_;
};

// The output folder as given, without what names the same folder again at
// its end (a trailing separator, "."): `out/K/.` is the folder `out/K`.
fs::path output_path(const std::string& given);

// The opening of `export`: the profile's `cognition` and the 0.2 store
// (`--legacy-store`, else the profile's `quorin-vesk.vkv`) held, the lock
// files going into the profile, `cognition` and the 0.2 store, the bundle
// and the copy below the output's nearest existing folder. The 0.2 store
// itself is looked for by the command.
Result<std::unique_ptr<OpenedRun>> open_export_run(const ExportArgs& args);

// The opening of `apply` and `verify`: a profile folder that is missing
// refused ("profil introuvable : ", missing_folder_text), or a file
// ("profil refusé : ", file_not_folder_text), and a bundle
// whose folder is ("dossier du bundle introuvable : "); the bundle read
// before any lock of the profile is taken (a pipe is waited on with the
// profile free, a stop signal ending the wait), then the run lock; it may
// settle an interrupted install (moving folders, removing run folders),
// then the bundle is checked (check_bundle_input) with the stores settling
// put in place held too.
struct BundleRun {
  std::unique_ptr<OpenedRun> run;
  CheckedBundle input;
};
// `apply` also refuses, once it holds the run lock and before settling
// moves anything, a profile whose file system empties the folders it
// renames (refuse_renames_that_empty_folders); `verify` asks that only
// where it has an install to settle.
// `settled` and `told`: as check_bundle_input's.
enum class BundleCommand { apply, verify };
Result<BundleRun> open_bundle_run(const BundleArgs& args, BundleCommand command,
                                  const std::function<void()>& settled = {}, const RecordRemoval& told = {});

}  // namespace qlr::app
