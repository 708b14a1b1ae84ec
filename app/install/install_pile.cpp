// Records beside the profile's trace. An apply begins only once every
// record it finds is settled, so in a profile whose trace tells starts a
// record of an installation it tells ended settles nothing: what that end
// left live, and what was built on it since, is the user's profile now.
// Records whose end it does not tell are judged by untold_piles.h.
#include "app/install/install_pile.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_moves.h"
#include "app/install/last_install.h"
#include "app/install/pile_trees.h"
#include "app/install/untold_piles.h"
#include "platform/files.h"

namespace qlr::app::install_moves_impl {
namespace {

// How an installation ended, as a line says it after "elle".
std::string ended_text(InstallEnd how) {
  switch (how) {
    case InstallEnd::completed: return "s'était terminée, son profil restauré installé";
    case InstallEnd::undone: return "avait été annulée, son profil précédent remis en place";
    case InstallEnd::stale: return "avait été laissée de côté, un apply terminé après elle contenant son profil";
    case InstallEnd::abandoned: return "avait été abandonnée avec --abandon-install";
  }
  return "s'était terminée";
}

// Whether what is live can only be half of `i`'s installation, as a cut
// leaves it: no cognition at all (a medium without exchange moves the
// previous one out before the restored one comes in), or the cognition of
// one of its profiles beside the archive of the other. No end leaves that.
bool live_half_of(const fs::path& profile, const InstallIntent& i) {
  if (!is_folder(profile / "cognition")) return true;
  const Store store{tree_at(profile / "cognition"), store_state(profile / "cognition")};
  const std::optional<std::string> archive = tree_at(profile / "archive");
  auto archive_of = [&](bool previous) {
    if (previous && !i.previous_archive) return !entry_exists(profile / "archive");
    return is(archive, previous ? i.previous_archive_tree : i.restored_archive_tree);
  };
  if (is_restored(store, i)) return !archive_of(false) && archive_of(true);
  if (is_previous(store, i)) return !archive_of(true) && archive_of(false);
  return false;
}

// The records the trace tells settle nothing: those of installations it
// tells ended (whatever the stamps' order), and those the user abandoned.
// No apply begins while another is unfinished, so what their end left live,
// and what was built on it since, is the profile.
std::vector<Stale> told_ended(const fs::path& profile, const std::vector<PiledRun>& runs,
                              const std::optional<InstallTrace>& trace) {
  std::vector<Stale> stale;
  if (!trace) return stale;
  // The one begun whose record settles: what is live is its doing, and its
  // settling leaves live what the ends before it left, whole.
  const bool begun_settles =
      trace->begun && !(trace->end && trace->ended_out) &&
      std::any_of(runs.begin(), runs.end(), [&](const PiledRun& run) {
        return run.intent && !run.copy && stamp_of(run) == *trace->begun;
      });
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const PiledRun& run = runs[r];
    if (!run.intent || run.copy || named_elsewhere(profile, run) || (entry_exists(run.backup) && !is_folder(run.backup)))
      continue;
    const std::string stamp = stamp_of(run);
    if (trace->gave_up(stamp)) {
      // The user took the profile as it stood, half of it or not; only one
      // without a cognition, which could never open, gets its folders back.
      if (is_folder(run.backup) && is_folder(profile / "cognition")) stale.push_back({r, {}, false, true});
      continue;
    }
    // The newest one begun, ended by its record's removal, was cut before
    // the record went; and where what is live can only be half of one, with
    // no installation begun since to have left it so, its end is not what
    // left that: both settle as their record says.
    const std::optional<InstallEnd> how = trace->end_of(stamp);
    if (stamp == trace->begun && !trace->ended_out) continue;
    if (!how || (!begun_settles && live_half_of(profile, *run.intent))) continue;
    Stale ended{r, {}, false, false};
    ended.ended = true;
    ended.how = how;
    stale.push_back(std::move(ended));
  }
  return stale;
}

}  // namespace

PileVerdict judge_pile(const fs::path& profile, const std::vector<PiledRun>& runs,
                       const std::optional<std::string>& completed_now) {
  PileVerdict verdict;
  // No record to judge: the backup folders are not read.
  if (std::none_of(runs.begin(), runs.end(), [](const PiledRun& r) { return r.intent.has_value(); })) return verdict;
  // The one short rule of a profile whose trace tells starts; then the
  // records whose end it does not tell.
  const std::optional<InstallTrace> trace = read_install_trace(profile);
  verdict.stale = told_ended(profile, runs, trace);
  judge_untold(profile, runs, trace, completed_now, verdict);
  return verdict;
}

Result<std::string> set_stale_aside(const fs::path& profile, const PiledRun& run, const Stale& stale,
                                    const FolderMoves& moves, const RecordRemoval& told) {
  const fs::path staging = run.staging.value_or(fs::path());
  auto tell = [&](RecordStep step) {
    if (told) told(run.backup, staging, step);
  };
  const std::string held = std::string(stale.restored ? "restauré" : "précédent");
  if (named_elsewhere(profile, run)) {
    // A copy of a settled installation's record: that one is all it tells.
    tell(RecordStep::going);
    QLR_TRY_VOID(remove_install_intent(run.backup));
    tell(RecordStep::gone);
    return "installation interrompue déjà réglée : l'enregistrement " +
           display_path(run.backup / kInstallIntentFile) + " est celui de l'installation de " +
           display_path(stale.by) + ", qui s'est terminée : " + display_path(stale.by) +
           ", sans enregistrement, contient son profil " + held +
           " entier ; rien du profil en place n'est déplacé pour lui ; cet enregistrement est retiré, et " +
           display_path(run.backup) + " est gardé tel quel";
  }
  const fs::path& backup = run.backup;
  // A record the backup folder lacks is written back from its copy first:
  // the staging folder, its copy removed, is then still claimed against the
  // sweep until it is kept.
  if (!entry_exists(backup / kInstallIntentFile)) {
    if (!entry_exists(backup)) {
      if (auto made = platform::create_new_dir_below(profile, backup); !made)
        return fail("création de " + display_path(backup) + " : " + made.error().text);
      const fs::path dirs[] = {backup.parent_path()};
      QLR_TRY_VOID(sync_folders(dirs));
    }
    QLR_TRY_VOID(write_install_intent(backup, *run.intent));
  }
  // The staging folder may hold the only copy of a previous profile: kept
  // beside the backup folder, where no sweep goes.
  const fs::path first = backup.parent_path() / (backup.filename().string() + "-staging");
  std::optional<fs::path> kept;
  if (run.staging && is_folder(*run.staging)) {
    if (entry_exists(*run.staging / kInstallIntentFile)) {
      tell(RecordStep::copy_going);
      QLR_TRY_VOID(remove_install_intent(*run.staging));
    }
    const fs::path to = kept_staging_place(backup.parent_path(), backup.filename().string());
    if (auto moved = moves.rename(*run.staging, to); !moved)
      return fail("installation interrompue non résolue : " + display_path(*run.staging) +
                  " n'a pas pu être mis de côté dans " + display_path(to) + " (" + moved.error().text +
                  ") ; rien d'autre n'a été déplacé pour elle : levez la cause de l'échec, puis relancez apply ou "
                  "verify, qui la laissera de côté");
    const fs::path dirs[] = {run.staging->parent_path(), backup.parent_path()};
    QLR_TRY_VOID(sync_folders(dirs));
    reach("stale staging kept");
    kept = to;
  } else if (run.staging && is_folder(first)) {
    kept = first;  // by a settling cut since
  }
  // One abandoned or ended before keeps the end the trace gives it.
  if (const std::string stamp = backup.filename(); is_run_stamp(stamp) && !stale.abandoned && !stale.ended)
    QLR_TRY_VOID(note_install_ended(profile, stamp, InstallEnd::stale));
  tell(RecordStep::going);
  QLR_TRY_VOID(remove_install_intent(backup));
  tell(RecordStep::gone);
  // Emptied, as settling leaves none.
  remove_emptied_backup(backup);
  const std::string kept_text = (kept ? ", et " + display_path(*run.staging) + " est mis de côté dans " + display_path(*kept) : "") +
                                (entry_exists(backup) ? " ; ce que contient " + display_path(backup) + " y reste" : "");
  if (stale.ended)
    return "installation déjà terminée revenue : les dossiers de l'installation de " + display_path(backup) +
           " sont de nouveau dans le profil, mais elle " + ended_text(*stale.how) + " (" +
           display_path(profile / kLastInstallFile) + " le dit) ; rien du profil en place n'est déplacé pour elle ; son enregistrement est retiré" + kept_text;
  if (stale.abandoned)
    return "installation abandonnée revenue : les dossiers de l'installation de " + display_path(backup) +
           ", abandonnée avec --abandon-install, sont de nouveau dans le profil ; rien du profil en place n'est "
           "déplacé pour elle ; son enregistrement est retiré" + kept_text;
  return "installation interrompue dépassée : l'apply de " + display_path(stale.by) + ", terminé, a été lancé sur " +
         (stale.restored ? "le profil restauré qu'avait installé l'installation interrompue de "
                         : "le profil précédent de l'installation interrompue de ") +
         display_path(backup) + ", et " + display_path(stale.by) +
         " le contient entier ; rien du profil en place n'est déplacé pour elle ; son enregistrement est retiré" + kept_text;
}

}  // namespace qlr::app::install_moves_impl
