// Settling the installations a crash, a power cut or a stop cut short:
// refusals before anything moves, the records gathered, the trace's rule
// (records of installations it tells ended set aside, the one begun
// settled by its record: settle_record.h), and, apart, the order of several
// records of earlier builds (ran_over_chain.h).
#include "app/install/install_settling.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/denied_folders.h"
#include "app/install/install_intent.h"
#include "app/install/install_moves.h"
#include "app/install/install_pile.h"
#include "app/install/last_install.h"
#include "app/install/pending_runs.h"
#include "app/install/ran_over_chain.h"
#include "app/install/record_copies.h"
#include "app/install/renamed_folders.h"
#include "app/install/settle_record.h"

namespace qlr::app {

namespace install_moves_impl {
namespace {

using RecordCopyList = std::vector<std::pair<fs::path, Result<IntentFile>>>;

// The first of the run folders, or of the folders in them named as runs
// name theirs, that cannot be read (a backup folder under its temporary
// name is no installation).
std::optional<Denied> unreadable_run_folder(const fs::path& profile) {
  for (const char* name : {"recovery-backups", "recovery-staging"}) {
    const fs::path root = profile / name;
    if (auto d = denied(root, false)) return d;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!is_run_stamp(it->path().filename().native())) continue;
      if (auto d = denied(it->path(), false)) return d;
    }
  }
  return std::nullopt;
}

// Whether settling the installation `stamp` writes the profile's trace in
// a way that must hold: its end while the trace names it begun and not
// ended; and, where settling notes its start before moving its folders
// (`noted`: all but one a later apply took over), that start where the
// trace names no other begun and not ended (note_settling_begun), its end
// then too.
bool writes_trace(const std::optional<InstallTrace>& trace, const std::string& stamp, bool noted) {
  if (!is_run_stamp(stamp)) return false;
  if (trace && trace->begun == stamp) return !trace->end;
  return noted && !(trace && trace->unended());
}

// The installations to settle, in the order of their runs: each backup
// folder's record and each copy of a record that stands for its backup
// folder.
Result<std::vector<Pending>> gather_pending(const fs::path& profile, const RecordCopyList& copies) {
  const fs::path backups = profile / "recovery-backups";
  std::vector<Pending> pending;
  std::error_code ec;
  // A link is never followed: its record would move folders where it points.
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!is_unnamed_backup(it->path().filename().native()) &&
        it->symlink_status(type_ec).type() == fs::file_type::directory)
      pending.push_back({it->path(), {}, std::nullopt, copy_of_run_folder(profile, it->path())});
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("lecture de " + display_path(backups) + " : " + ec.message());
  // A copy whose backup folder has its record is that folder's: settled
  // from that record. A backup folder gone, or that lost its record, emptied
  // or not, leaves the copy to tell; one that cannot serve, nothing to
  // settle it by.
  for (const auto& [run, read] : copies) {
    const fs::path run_backup = backups / run.filename();
    if (!lacks_record(run_backup)) continue;
    const Copy copy = copy_in(profile, run, QLR_TRY(read));
    if (!copy.present) continue;
    // A link at the backup folder's name, which backup_in refuses, is
    // still this run's: what stands there is set aside.
    std::optional<fs::path> backup = copy.intent ? backup_in(profile, *copy.intent) : run_backup;
    if (!backup && copy.intent && same_folder(profile / copy.intent->backup, run_backup)) backup = run_backup;
    if (copy.intent && backup && !lacks_record(*backup)) continue;
    std::erase_if(pending, [&](const Pending& p) { return backup && p.backup == *backup && p.copy.empty(); });
    pending.push_back({backup.value_or(fs::path()), run, copy.intent ? std::nullopt : std::optional(copy)});
  }
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return a.order().filename() < b.order().filename();
  });
  return pending;
}

// Refusals, nothing moved, that every record is judged by before any of
// them settles.
Result<void> refuse_before_moves(const fs::path& profile, const std::vector<Pending>& pending,
                                 const RecordCopyList& copies) {
  const fs::path backups = profile / "recovery-backups";
  // A record that says renames here emptied a folder, in either copy:
  // none is made again.
  auto emptied_here = [&](const Result<IntentFile>& file) {
    return file && file->intent && file->intent->emptied_on && on_file_system(profile, *file->intent->emptied_on);
  };
  for (const Pending& p : pending)
    if (!p.foreign && !p.backup.empty() && !lacks_record(p.backup) && emptied_here(read_intent_file(p.backup)))
      return fail(renames_empty_folders_text(profile, "terminer l'installation interrompue", "verify"));
  for (const auto& [run, read] : copies)
    if (emptied_here(read))
      return fail(renames_empty_folders_text(profile, "terminer l'installation interrompue", "verify"));
  // A rename onto or out of a mount fails once others went through: every
  // folder the moves may touch is judged, for every record, first.
  for (const Pending& p : pending) {
    if (p.foreign || (p.copy.empty() && !entry_exists(p.backup / kInstallIntentFile))) continue;
    const fs::path staging = !p.copy.empty() ? p.copy : profile / "recovery-staging" / p.backup.filename();
    if (std::optional<std::string> refused = mounted_place_refusal(profile, p.backup, staging))
      return fail(std::move(*refused));
  }
  // Both copies of a record are written again or removed, whichever way
  // an installation settles: checked for every one before any moves.
  for (const Pending& p : pending) {
    if (p.foreign || (p.copy.empty() && !entry_exists(p.backup / kInstallIntentFile))) continue;
    const fs::path staging = !p.copy.empty() ? p.copy : profile / "recovery-staging" / p.backup.filename();
    for (const fs::path& folder : {entry_exists(p.backup) ? p.backup : backups, staging})
      if (auto d = denied(folder, true)) return fail(denied_text(*d));
  }
  // Settling renames whole folders too.
  if (std::any_of(pending.begin(), pending.end(), [](const Pending& p) {
        return !p.foreign && (!p.copy.empty() || entry_exists(p.backup / kInstallIntentFile));
      }))
    QLR_TRY_VOID(refuse_renames_that_empty_folders(profile, "terminer l'installation interrompue", "verify"));
  return {};
}

}  // namespace
}  // namespace install_moves_impl

Result<std::vector<std::string>> settle_interrupted_installs(const fs::path& profile, const FolderMoves& moves,
                                                             const HoldCheck& hold,
                                                             std::vector<LeftToSweep>* swept_next,
                                                             std::vector<std::string>* settled_before_failure,
                                                             const RecordRemoval& told) {
  using namespace install_moves_impl;
  // Records read through a link would move folders outside the profile.
  QLR_TRY_VOID(refuse_linked_run_folders(profile));
  // Another program's entry at the trace's name, or a trace a mode keeps
  // from being read: taken for none, an older record could move what it
  // protects.
  if (std::optional<std::string> refused = refused_last_install(profile)) return fail(std::move(*refused));
  // An installation begun whose record left the profile with its run
  // folders: what is live may be half of two profiles.
  std::optional<std::string> completed_now;
  if (std::optional<std::string> out = QLR_TRY(unfinished_out_of_profile(profile, &completed_now)))
    return fail(std::move(*out));
  QLR_TRY_VOID(refuse_odd_run_store_locks(profile));
  // A run folder that cannot be read may hold a record, or a record's
  // copy, that nothing else tells of.
  if (auto d = unreadable_run_folder(profile)) return fail(denied_text(*d));
  const auto copies = record_copies(profile);
  std::vector<Pending> pending = QLR_TRY(gather_pending(profile, copies));
  QLR_TRY_VOID(refuse_before_moves(profile, pending, copies));

  // The trace's rule: a record of an installation it tells ended is set
  // aside once the others settled (install_pile.h). Records whose end it
  // does not tell, beside applies that completed after them: one a later
  // apply took over is set aside too; any other refuses (untold_piles.h).
  std::vector<std::optional<InstallIntent>> intents;
  std::vector<PiledRun> piled;
  for (const Pending& p : pending) {
    intents.push_back(pending_intent(profile, p));
    piled.push_back(piled_run(profile, p, intents.back()));
  }
  PileVerdict pile = judge_pile(profile, piled, completed_now);
  if (pile.refusal) return fail(*pile.refusal);
  const std::vector<Written> written = written_pairs(profile, piled);
  // A copy this account may not change keeps its record: it is left as it
  // is, as any other copy.
  std::erase_if(pile.stale, [&](const Stale& s) { return piled[s.run].copy && denied(piled[s.run].backup, true); });
  std::sort(pile.stale.begin(), pile.stale.end(), [](const Stale& a, const Stale& b) { return a.run < b.run; });
  for (auto s = pile.stale.rbegin(); s != pile.stale.rend(); ++s) {
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(s->run));
    intents.erase(intents.begin() + static_cast<std::ptrdiff_t>(s->run));
  }
  // The other copies stop nothing: the lines of their runs name them.
  for (std::size_t i = pending.size(); i-- > 0;)
    if (pending[i].foreign) {
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      intents.erase(intents.begin() + static_cast<std::ptrdiff_t>(i));
    }
  // The trace lies in the profile folder itself: where settling needs its
  // write to hold, that folder is refused before any move, as a folder the
  // moves need is.
  {
    const std::optional<InstallTrace> trace = read_install_trace(profile);
    const bool needed =
        std::any_of(pending.begin(), pending.end(),
                    [&](const Pending& p) {
                      return !p.backup.empty() && !p.unusable &&
                             (!p.copy.empty() || entry_exists(p.backup / kInstallIntentFile)) &&
                             writes_trace(trace, p.backup.filename(), true);
                    }) ||
        std::any_of(pile.stale.begin(), pile.stale.end(), [&](const Stale& s) {
          return writes_trace(trace, piled[s.run].backup.filename(), false);
        });
    if (needed)
      if (auto d = denied(profile, true)) return fail(denied_text(*d));
  }

  // Several pending: a newer one whose run folders were out of the profile
  // while an older one was cut took that one's folders, found live, as its
  // previous profile. Each is undone onto them, newest first, and the
  // oldest settles as alone. Where the records do not prove that order,
  // one refusal names them all. Backup folders without a record in either
  // copy have nothing to settle.
  std::vector<RanOver> over = QLR_TRY(order_ran_over(profile, pending, intents));

  std::vector<std::string> done;
  // The lines of those settled before a failure, whose records are gone,
  // go to the caller still.
  auto failed = [&](std::string text) -> Result<std::vector<std::string>> {
    if (settled_before_failure) *settled_before_failure = std::move(done);
    return fail(std::move(text));
  };
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    // Each line of a run names the copies of its folders besides.
    const std::string besides = p.backup.empty() ? std::string() : copies_text(profile, p.backup.filename());
    if (p.backup.empty())
      return failed("installation interrompue non résolue : " + display_path(p.copy / kInstallIntentFile) +
                    " ne nomme aucun dossier de sauvegarde dans le profil ; remettez les dossiers en place puis "
                    "supprimez " + display_path(p.copy / kInstallIntentFile));
    if (p.unusable) return failed(unreadable_refusal(Copy{p.backup}, *p.unusable));
    const RanOver& o = over[i];
    const Settling s{profile, p.backup, moves, hold, p.copy, swept_next, o.older, o.not_back, o.older_pending, &told,
                     {}, nullptr, &written};
    Result<std::optional<std::string>> line =
        p.copy.empty() ? settle_recorded(profile, p.backup, moves, hold, swept_next, o.older, o.not_back,
                                         o.older_pending, &told, &written)
                       : settle_run(s);
    if (!line) return failed(std::move(line.error()) + besides);
    if (*line) done.push_back(std::move(**line) + besides);
  }
  for (const Stale& stale : pile.stale) {
    if (auto held = check_hold(hold); !held) return failed(std::move(held.error()));
    const std::string besides =
        piled[stale.run].copy ? std::string() : copies_text(profile, piled[stale.run].backup.filename());
    Result<std::string> line = set_stale_aside(profile, piled[stale.run], stale, moves, told);
    if (!line) return failed(std::move(line.error()) + besides);
    done.push_back(std::move(*line) + besides);
  }
  return done;
}

std::optional<std::string> unreadable_live_store(const fs::path& profile) {
  using namespace install_moves_impl;
  const std::optional<Denied> d = denied(profile / "cognition", true);
  if (!d) return std::nullopt;
  // A record in a backup folder, or its copy in a staging folder, that
  // settling would be asked to settle.
  auto recorded_in = [&profile](const fs::path& root, bool backups) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      std::error_code type_ec;
      if ((backups ? !is_unnamed_backup(name) && !copy_of_run_folder(profile, it->path()) : is_run_stamp(name)) &&
          it->symlink_status(type_ec).type() == fs::file_type::directory && entry_exists(it->path() / kInstallIntentFile))
        return true;
    }
    return false;
  };
  if (!recorded_in(profile / "recovery-backups", true) && !recorded_in(profile / "recovery-staging", false))
    return std::nullopt;
  return denied_text(*d);
}

}  // namespace qlr::app
