// The checks `apply` and `verify` share before they touch a profile.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/bundle/legacy_bundle.h"
#include "app/install/backup_install.h"
#include "app/install/install_settling.h"

namespace qlr::app {

struct CheckedBundle {
  LegacyBundle bundle;
  std::string sha256;  // of the file's bytes
  std::vector<std::string> settled;  // the lines of the settling, as printed
  // With `sweeps`: the restored copies the lines leave to the caller's sweep.
  std::vector<LeftToSweep> swept_next;
};

class HeldStores;

// The profile's stores held in `stores` (the lock test, kept to the end of
// the run), the settling of interrupted installations (one line on the
// standard error stream for each; `hold` asked before each of its moves),
// the stores settling put in place held too, the bundle checked, its
// digest, and the digest compared with the expected one (ASCII case
// ignored, nothing else normalised). `text`: read_bundle_text(bundle),
// read before any lock of the profile is taken, so that a pipe is waited on
// with the profile free; a failed read is told after the lock test and the
// settling, where it always was. `sweeps`: the caller removes next the
// staging folders no record claims (settle_interrupted_installs'
// `swept_next`); failing after the settling, it says where those lie
// (tell_left_to_sweep), as no sweep follows. `settled` is called once the
// settling has ended and its lines are told: from then on nothing of it is
// pending, whatever fails next; `told` hears each record settling removes,
// as it goes (settle_interrupted_installs').
Result<CheckedBundle> check_bundle_input(const std::string& profile, const std::string& bundle,
                                         Result<std::string> text,
                                         const std::optional<std::string>& expected_sha256, HeldStores& stores,
                                         const HoldCheck& hold = {}, bool sweeps = false,
                                         const std::function<void()>& settled = {}, const RecordRemoval& told = {});

// `line` and a line break on the standard error stream, at once: what a
// command says of settling comes out before anything it does next.
void tell_line(const std::string& line);

// One line on the standard error stream for each restored copy a
// settling line left to a sweep that does not come: where it lies.
void tell_left_to_sweep(const std::vector<LeftToSweep>& left);

// VELDRIN_SYNC_DATA=true and no deferred WAL flush, which the memory store
// requires before it opens, and a write and cache budget fit for one import
// (unless already set). Left in force for the rest of the process.
Result<void> prepare_store_environment();

}  // namespace qlr::app
