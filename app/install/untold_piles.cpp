// Installations left pending beside applies that completed after them. An
// apply runs only once every record it finds is settled, so a backup folder
// stamped after a pending record, with no record of its own, tells of an
// apply that completed while that record's run folders were out of the
// profile: what it installed, and what was built on it since, is the
// user's profile now, and no older record may move it.
#include "app/install/untold_piles.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_moves.h"
#include "app/install/pile_trees.h"

namespace qlr::app::install_moves_impl {
namespace {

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
  // A run the trace tells completed, its record back (told_ended): its
  // record stays until it is set aside.
  bool told = false;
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

// The backup folders of runs the trace tells completed whose records came
// back (`stamps`): each holds what a completed apply's does.
std::vector<Completed> told_completed_runs(const fs::path& profile, const std::vector<std::string>& stamps) {
  std::vector<Completed> out;
  for (const std::string& stamp : stamps) {
    const fs::path b = profile / "recovery-backups" / stamp;
    out.push_back({b, tree_at(b / "cognition"), tree_at(b / "archive"), store_state(b / "cognition"),
                   entry_exists(b / "archive")});
    out.back().told = true;
  }
  return out;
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

// Whether a live folder holds neither tree `i` gives its kind: another
// installation's, since nothing of it would be live.
bool foreign_live(const fs::path& profile, const InstallIntent& i) {
  const Store store{tree_at(profile / "cognition"), store_state(profile / "cognition")};
  const std::optional<std::string> archive = tree_at(profile / "archive");
  return (store.tree && !is_previous(store, i) && !is_restored(store, i)) ||
         (archive && !is(archive, i.previous_archive_tree) && !is(archive, i.restored_archive_tree));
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

}  // namespace

void judge_untold(const fs::path& profile, const std::vector<PiledRun>& runs, const std::optional<InstallTrace>& trace,
                  const std::optional<std::string>& completed_now, PileVerdict& verdict) {
  std::vector<bool> aside_now(runs.size(), false);
  // One the trace tells completed, its record back, is an apply that
  // completed for the older records: one whose whole profile its backup
  // folder holds is stale by it.
  std::vector<std::string> told;
  for (const Stale& s : verdict.stale) {
    aside_now[s.run] = true;
    if (s.ended && s.how == InstallEnd::completed && is_run_stamp(runs[s.run].backup.filename().string()))
      told.push_back(runs[s.run].backup.filename());
  }
  // So is the newest one begun, which the trace tells completed, cut before
  // its record went: it settles by its record, never undone for an older one.
  if (trace && trace->begun && trace->end == InstallEnd::completed && !trace->ended_out &&
      std::any_of(runs.begin(), runs.end(), [&](const PiledRun& run) {
        return run.intent && !run.copy && stamp_of(run) == *trace->begun && !named_elsewhere(profile, run);
      }))
    told.push_back(*trace->begun);
  std::vector<Completed> completed = completed_runs(profile, trace);
  const bool any_untold = !completed.empty();
  for (Completed& c : told_completed_runs(profile, told)) completed.push_back(std::move(c));
  std::sort(completed.begin(), completed.end(), [](const Completed& a, const Completed& b) { return a.backup < b.backup; });
  if (completed.empty()) return;
  // A cognition whose state a mode keeps from being read would be taken
  // for another store: nothing is judged on it.
  if (any_untold && std::any_of(runs.begin(), runs.end(), [](const PiledRun& r) {
        return r.intent && (r.intent->previous_store_state || r.intent->restored_store_state);
      })) {
    std::vector<fs::path> stores = {profile / "cognition"};
    for (const Completed& c : completed)
      if (!c.traced && !c.told) stores.push_back(c.backup / "cognition");
    for (const fs::path& store : stores)
      if (std::optional<std::string> refused = unreadable_state_refusal(store)) {
        verdict.refusal = std::move(refused);
        return;
      }
  }
  struct Over {
    std::size_t run;
    std::optional<fs::path> way;  // a later backup folder holding what the run left live
    bool told_only = true;        // every later one is of a record the trace tells completed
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
      late->told_only = late->told_only && c.told;
      if (!late->way && left_in(c, *run.intent)) late->way = c.backup;
    }
    // A copy under another name is left as it is.
    if (stale || !late || elsewhere) continue;
    if (late->way || foreign_live(profile, *run.intent)) over.push_back(*late);
  }
  if (over.empty()) return;

  // Those the trace tells ended are no longer pending.
  std::size_t recorded = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) recorded += runs[r].recorded && !runs[r].copy && !aside_now[r];
  // Alone beside records the trace tells completed, a record is refused by
  // its own settling, which names what is live: but where a live folder
  // is of neither of its trees, that settling would take it for its own,
  // spoiled, and move it; the refusal names the apply that installed it.
  if (recorded == 1)
    std::erase_if(over, [&](const Over& o) { return o.told_only && !foreign_live(profile, *runs[o.run].intent); });
  if (over.empty()) return;
  if (recorded == 1 && over[0].way && *over[0].way == completed.back().backup && !completed.back().told) {
    verdict.refusal = both_ways(profile, runs[over[0].run], *over[0].way);
    return;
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
    if (!runs[r].recorded || runs[r].backup.empty() || runs[r].copy || aside_now[r]) continue;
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
}

}  // namespace qlr::app::install_moves_impl
