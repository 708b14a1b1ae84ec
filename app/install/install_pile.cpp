// Installations left pending beside applies that completed after them. An
// apply runs only once every record it finds is settled, so a backup folder
// stamped after a pending record, with no record of its own, tells of an
// apply that completed while that record's run folders were out of the
// profile: what it installed, and what was built on it since, is the
// user's profile now, and no older record may move it.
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

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// The tree of the folder at `folder`; none where no folder is there (a
// link is not followed) or it cannot be read.
std::optional<std::string> tree_at(const fs::path& folder) {
  if (!is_folder(folder)) return std::nullopt;
  Result<std::string> tree = tree_digest(folder);
  if (!tree) return std::nullopt;
  return *tree;
}

// The backup folder of an apply that completed, or of an installation a
// later command settled forward: a run's name, no record in either copy,
// and its receipt or the previous cognition it kept.
struct Completed {
  fs::path backup;
  std::optional<std::string> store, archive;
  std::optional<std::string> store_state;
  bool has_archive = false;
  // Known by the profile's trace alone: its backup folder is out of the
  // profile, and so nothing of it can be told but that it completed, or
  // (`began_only`) that it began and ended otherwise.
  bool traced = false;
  bool began_only = false;
};

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::vector<Completed> completed_runs(const fs::path& profile, const std::optional<InstallTrace>& trace) {
  std::vector<Completed> out;
  std::error_code ec;
  for (fs::directory_iterator it(profile / "recovery-backups", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& b = it->path();
    const std::string name = b.filename();
    const fs::path staging = profile / "recovery-staging" / name;
    if (!is_run_stamp(name) || !is_folder(b) || entry_exists(b / kInstallIntentFile) ||
        (is_folder(staging) && entry_exists(staging / kInstallIntentFile)))
      continue;
    // Only a regular file is a receipt: the tool writes no other.
    if (!is_file(b / kApplyReceiptFile) && !is_folder(b / "cognition")) continue;
    out.push_back({b, tree_at(b / "cognition"), tree_at(b / "archive"), store_state(b / "cognition"),
                   entry_exists(b / "archive")});
  }
  // The last one's backup folder taken out of the profile: its trace tells
  // that it completed all the same; and one begun after it that ended
  // otherwise, whose record no longer tells of it, left live what an older
  // record may not move either.
  if (trace) {
    std::vector<std::string> traced;
    if (trace->completed) traced.push_back(*trace->completed);
    // An installation undone or set aside left live what it found: only
    // one abandoned leaves what the user took as the profile.
    if (trace->begun && trace->end == InstallEnd::abandoned && trace->begun != trace->completed &&
        !record_in_run_folders(profile, *trace->begun))
      traced.push_back(*trace->begun);
    for (const std::string& stamp : traced) {
      const fs::path b = profile / "recovery-backups" / stamp;
      if (entry_exists(b)) continue;
      out.push_back({b, std::nullopt, std::nullopt, std::nullopt, false});
      out.back().traced = true;
      out.back().began_only = stamp != trace->completed;
    }
  }
  std::sort(out.begin(), out.end(), [](const Completed& a, const Completed& b) { return a.backup < b.backup; });
  return out;
}

bool is(const std::optional<std::string>& tree, const std::string& recorded) {
  return tree && !recorded.empty() && *tree == recorded;
}

// A cognition, told by its tree and, where the record gives it, its
// state: one bundle applied twice gives two of one tree.
struct Store {
  std::optional<std::string> tree, state;
};
bool is_previous(const Store& s, const InstallIntent& i) {
  return is(s.tree, i.previous_store_tree) && (!i.previous_store_state || s.state == i.previous_store_state);
}
bool is_restored(const Store& s, const InstallIntent& i) {
  return is(s.tree, i.restored_store_tree) && (!i.restored_store_state || s.state == i.restored_store_state);
}

// Whether `c` holds the whole restored profile of `i` (true), its whole
// previous one (false), or neither (none).
std::optional<bool> whole_in(const Completed& c, const InstallIntent& i) {
  const Store store{c.store, c.store_state};
  if (is_restored(store, i) && is(c.archive, i.restored_archive_tree)) return true;
  if (is_previous(store, i) && (i.previous_archive ? is(c.archive, i.previous_archive_tree) : !c.has_archive))
    return false;
  return std::nullopt;
}

// Whether `c` holds folders `i` leaves live at some state: its cognition
// of either tree, and an archive of either tree or none (a medium without
// exchange moves the previous archive out before the restored one comes).
bool left_in(const Completed& c, const InstallIntent& i) {
  const Store store{c.store, c.store_state};
  if (!is_previous(store, i) && !is_restored(store, i)) return false;
  return !c.has_archive || is(c.archive, i.previous_archive_tree) || is(c.archive, i.restored_archive_tree);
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

// Whether a live folder holds neither tree `i` gives its kind: another
// installation's, since nothing of it would be live.
bool foreign_live(const fs::path& profile, const InstallIntent& i) {
  const Store store{tree_at(profile / "cognition"), store_state(profile / "cognition")};
  const std::optional<std::string> archive = tree_at(profile / "archive");
  return (store.tree && !is_previous(store, i) && !is_restored(store, i)) ||
         (archive && !is(archive, i.previous_archive_tree) && !is(archive, i.restored_archive_tree));
}

std::string stamp_of(const PiledRun& run) {
  return run.intent && !run.intent->backup.empty() ? run.intent->backup.filename().string()
                                                   : run.backup.filename().string();
}

// A record lying elsewhere than in the backup folder it names.
bool named_elsewhere(const fs::path& profile, const PiledRun& run) {
  return run.intent && !run.intent->backup.empty() &&
         (profile / run.intent->backup).lexically_normal() != run.backup.lexically_normal();
}

// A backup folder put back under a name no run gives ("<stamp> 2", as a
// file manager names a second copy), with no staging folder and no folder
// of its own: a copy of its record and nothing else, which the record's
// own backup folder, settled, may tell is done with. Under a run's own
// name, the record is another's put in place of that run's, refused.
bool copy_under_another_name(const fs::path& profile, const PiledRun& run) {
  const std::string name = run.backup.filename();
  if (is_run_stamp(name) || entry_exists(profile / "recovery-staging" / name)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(run.backup, ec), end; !ec && it != end; it.increment(ec))
    if (is_folder(it->path())) return false;
  return !ec;
}

// "a", "a et b", "a, b et c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " et " : ", ") + items[i];
  return text;
}

// What the way that keeps the live profile leaves it lacking, said after
// it: the folders moved out may hold notes' contents its archive lacks.
const std::string kept_may_lack =
    std::string(" ; le profil gardé ainsi peut manquer de notes et de leur contenu") + kApplyPutsBack;

// A run's folders that are there, as a way out names them.
std::string run_folders(const PiledRun& run) {
  std::vector<std::string> folders;
  if (entry_exists(run.backup)) folders.push_back(display_path(run.backup));
  if (run.staging && entry_exists(*run.staging)) folders.push_back(display_path(*run.staging));
  return listed(folders);
}

std::string live_text(const fs::path& profile) {
  std::vector<std::string> live;
  for (const char* name : {"cognition", "archive"})
    if (entry_exists(profile / name)) live.push_back(display_path(profile / name));
  return listed(live);
}

// The one pending installation, and a later apply holding what it left
// live, that apply the last: both ways out are sound.
std::string both_ways(const fs::path& profile, const PiledRun& run, const fs::path& by) {
  std::vector<std::string> back;
  for (const char* name : {"cognition", "archive"})
    if (entry_exists(by / name)) back.push_back(display_path(by / name));
  const std::string live = live_text(profile);
  return "installation interrompue non résolue : l'apply de " + display_path(by) +
         ", terminé, a été lancé sur le profil que laissait l'installation interrompue de " +
         display_path(run.backup) + ", dont les dossiers étaient hors du profil ; " + display_path(by) +
         " contient ce profil, et le profil en place est celui que cet apply a installé par-dessus ; rien n'a été "
         "déplacé : pour que l'installation de " + display_path(run.backup) + " soit réglée, déplacez " +
         (live.empty() ? std::string() : live + " hors du profil, sans les supprimer, remettez ") + listed(back) +
         " à leur place dans " + display_path(profile) +
         ", puis lancez verify ; ou bien, pour garder le profil en place, déplacez hors du profil, sans les "
         "supprimer, " + run_folders(run) + ", puis lancez verify" + then_verify(profile, {run.backup}) + kept_may_lack;
}

// The records the trace tells settle nothing: those of installations it
// tells ended (whatever the stamps' order), and those the user abandoned.
// No apply begins while another is unfinished, so what their end left live,
// and what was built on it since, is the profile.
std::vector<Stale> told_ended(const fs::path& profile, const std::vector<PiledRun>& runs,
                              const std::optional<InstallTrace>& trace) {
  std::vector<Stale> stale;
  if (!trace) return stale;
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
    // Where what is live can only be half of it, its end is not what left
    // that; and the newest one begun, ended by its record's removal, was
    // cut before the record went: both settle as their record says.
    const std::optional<InstallEnd> how = trace->end_of(stamp);
    if (!how || live_half_of(profile, *run.intent) || (stamp == trace->begun && !trace->ended_out)) continue;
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
  // The one short rule of a profile whose trace tells starts; the rest of
  // this function judges records whose end it does not tell.
  const std::optional<InstallTrace> trace = read_install_trace(profile);
  verdict.stale = told_ended(profile, runs, trace);
  std::vector<bool> aside_now(runs.size(), false);
  for (const Stale& s : verdict.stale) aside_now[s.run] = true;
  const std::vector<Completed> completed = completed_runs(profile, trace);
  if (completed.empty()) return verdict;
  // A cognition whose state a mode keeps from being read would be taken
  // for another store: nothing is judged on it.
  if (std::any_of(runs.begin(), runs.end(), [](const PiledRun& r) {
        return r.intent && (r.intent->previous_store_state || r.intent->restored_store_state);
      })) {
    std::vector<fs::path> stores = {profile / "cognition"};
    for (const Completed& c : completed)
      if (!c.traced) stores.push_back(c.backup / "cognition");
    for (const fs::path& store : stores)
      if (std::optional<std::string> refused = unreadable_state_refusal(store)) {
        verdict.refusal = std::move(refused);
        return verdict;
      }
  }
  struct Over {
    std::size_t run;
    std::optional<fs::path> way;  // a later backup folder holding what the run left live
  };
  std::vector<Over> over;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const PiledRun& run = runs[r];
    if (aside_now[r] || !run.intent || run.intent->previous_store_tree.empty()) continue;
    // What stands at the backup folder's name is settling's to tell.
    if (entry_exists(run.backup) && !is_folder(run.backup)) continue;
    const std::string own = stamp_of(run);
    const bool elsewhere = named_elsewhere(profile, run);
    if ((elsewhere || run.copy) && (!elsewhere || !copy_under_another_name(profile, run))) continue;
    std::optional<Over> late;
    bool stale = false;
    for (const Completed& c : completed) {
      const std::string name = c.backup.filename();
      // The record's own backup folder, without its record: settled since.
      if (name < own || (name == own && !elsewhere)) continue;
      if (const std::optional<bool> restored = whole_in(c, *run.intent)) {
        verdict.stale.push_back({r, c.backup, *restored});
        stale = true;
        break;
      }
      if (name == own) continue;
      if (!late) late = Over{r, std::nullopt};
      if (!late->way && left_in(c, *run.intent)) late->way = c.backup;
    }
    // A copy under another name is left as it is.
    if (stale || !late || elsewhere) continue;
    if (late->way || foreign_live(profile, *run.intent)) over.push_back(*late);
  }
  if (over.empty()) return verdict;

  const auto recorded =
      std::count_if(runs.begin(), runs.end(), [](const PiledRun& r) { return r.recorded && !r.copy; });
  if (recorded == 1 && over[0].way && *over[0].way == completed.back().backup) {
    verdict.refusal = both_ways(profile, runs[over[0].run], *over[0].way);
    return verdict;
  }
  // Every pending one named, and each apply that completed after the
  // first of those it completed over or took over; the way out leaves
  // those aside.
  std::vector<bool> aside(runs.size(), false);
  for (const Over& o : over) aside[o.run] = true;
  for (const Stale& s : verdict.stale) aside[s.run] = true;
  std::vector<std::string> pending, left, kept, after;
  std::vector<std::string> folders;
  std::vector<fs::path> aside_backups;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (!runs[r].recorded || runs[r].backup.empty() || runs[r].copy) continue;
    pending.push_back(display_path(runs[r].backup));
    (aside[r] ? left : kept).push_back(display_path(runs[r].backup));
    if (aside[r]) folders.push_back(run_folders(runs[r]));
    if (aside[r]) aside_backups.push_back(runs[r].backup);
  }
  std::string first = stamp_of(runs[over[0].run]);
  for (const Stale& s : verdict.stale)
    if (!s.abandoned && !s.ended) first = std::min(first, stamp_of(runs[s.run]));
  std::string traced, gave_up;
  for (const Completed& c : completed)
    if (c.backup.filename().string() > first) {
      // An abandoned one did not complete: named apart.
      if (c.began_only)
        gave_up = display_path(c.backup);
      else
        after.push_back(display_path(c.backup));
      if (c.traced)
        traced = " ; " + display_path(c.backup) + " n'est plus dans le profil, mais " +
                 display_path(profile / kLastInstallFile) +
                 (c.began_only ? " dit que cette installation, commencée après elle, a été abandonnée avec --abandon-install"
                              : " dit que cet apply s'est terminé");
      // Its end is this command's own: what tells it is what it was taken from.
      if (c.traced && !c.began_only && completed_now == c.backup.filename().string())
        traced = " ; " + display_path(c.backup) + " n'est plus dans le profil, mais le profil en place est, entier, "
                 "le profil restauré que " + display_path(profile / kLastInstallFile) +
                 " donne à cette installation : elle s'est terminée";
    }
  std::string folders_text;
  for (const std::string& f : folders) folders_text += (folders_text.empty() ? "" : " ; ") + f;
  const bool one = pending.size() == 1;
  verdict.refusal =
      "installation interrompue non résolue : " +
      (one ? "l'installation inachevée de " + pending[0] + " attend"
           : "les installations inachevées de " + listed(pending) + " attendent") +
      " dans ce profil, et " +
      (after.empty()        ? "l'apply de " + gave_up + ", abandonné, a été lancé"
       : after.size() == 1  ? "l'apply de " + after[0] + ", terminé," + (gave_up.empty() ? " a été lancé" : "")
                            : "les applies de " + listed(after) + ", terminés," + (gave_up.empty() ? " ont été lancés" : "")) +
      (!after.empty() && !gave_up.empty() ? " et l'apply de " + gave_up + ", abandonné, ont été lancés" : "") +
      " après " + (one ? std::string("elle") : (left.size() == 1 ? "celle de " : "celles de ") + listed(left)) +
      ", pendant que " + (left.size() == 1 ? "ses" : "leurs") +
      " dossiers étaient hors du profil" + traced +
      " ; rien n'a été déplacé : pour garder le profil en place, déplacez hors du "
      "profil, sans les supprimer, " + folders_text + ", puis lancez verify" + then_verify(profile, aside_backups) +
      (kept.empty() ? std::string()
                    : std::string(", qui réglera ") + (kept.size() == 1 ? "celle de " : "celles de ") + listed(kept)) +
      kept_may_lack;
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
    fs::path to = first;
    for (int n = 2; entry_exists(to); ++n) to = first.string() + "-" + std::to_string(n);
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
