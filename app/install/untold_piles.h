// Records whose end the profile's trace does not tell (profiles written
// by earlier builds), beside applies that completed after them. Internal to
// the pile (install_pile.cpp).
//
// What an apply installed and reported done, or a command settled, is
// never moved to settle an older record: a backup folder stamped after a
// record, with no record in either copy and its receipt or a previous
// cognition, is such an apply's, and so is the one the profile's trace
// names (last_install.h), its backup folder out of the profile: written
// once an installation completed, by its apply or by settling forward,
// before its record goes. One holding the record's whole profile, restored
// or previous, by the record's trees and cognition states, took that
// installation over: the record is stale, and once the others settled its
// staging folder is kept in its backup folder and the record removed, the
// live profile untouched, in one line (set_stale_aside); so is a copy of a
// record under a name no run gives, holding no folder and with no staging
// folder, whose backup folder, settled, holds its whole profile (under a
// run's own name, another's record is refused as such). Any other record
// with such a later apply, which holds what it leaves live or with a live
// folder of neither of its trees, refuses, nothing moved, naming every
// pending installation and the applies completed after, with the way that
// keeps the live profile (the run folders of those to leave aside moved
// out), and, for the one pending installation under the last apply holding
// what it left live, the way that settles it (the live folders out, that
// apply's put back). A cognition's CURRENT, or the MANIFEST it names, that
// a mode keeps from being read, live or in such an apply's backup folder,
// refuses first, named with its mode: its state is unknown. A run the
// trace tells completed whose record came back (told_ended) is such an
// apply for the older records, and a record it sets aside is no longer
// pending, nor named so. The records
// that are left settle by themselves (settle_record.h), several ordered by
// ran_over_chain.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/install/install_pile.h"
#include "app/install/last_install.h"

namespace qlr::app::install_moves_impl {

namespace fs = std::filesystem;

// Judges the records of `runs` that `verdict.stale` does not hold yet (the
// trace's rule set those aside): each a later apply took over is added to
// it, and any other such a later apply completed over gives the refusal.
void judge_untold(const fs::path& profile, const std::vector<PiledRun>& runs, const std::optional<InstallTrace>& trace,
                  const std::optional<std::string>& completed_now, PileVerdict& verdict);

}  // namespace qlr::app::install_moves_impl
