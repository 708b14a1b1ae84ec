// Settling an installation that a crash, a power cut or a stop cut short.
// Its record names the four folders by inode and by what each holds;
// wherever they lie now among the places of the installation, settling
// installs a whole profile: the one the installation was heading to when
// it is whole, else the other, and says in one line which, and where the
// folders it did not find were left. When neither is whole, nothing moves.
#include "app/install/settle_record.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/denied_folders.h"
#include "app/install/install_intent.h"
#include "app/install/install_moves.h"
#include "app/install/install_roles.h"
#include "app/install/last_install.h"
#include "app/install/record_copies.h"
#include "app/install/renamed_folders.h"
#include "app/install/run_stand_ins.h"
#include "platform/files.h"

namespace qlr::app::install_moves_impl {
namespace {

const char* name_of(Profile p, Kind k) { return p == Profile::previous ? previous_name(k) : restored_name(k); }

// "dans a" or "dans a ou b": where a lost folder was left.
std::string left_text(const Places& places, Kind k, const std::vector<Slot>& left) {
  std::string text = "dans ";
  for (std::size_t i = 0; i < left.size(); ++i) text += (i ? " ou " : "") + display_path(places.at(k, left[i]));
  return text;
}

// The folder or folders of one profile that are not where the installation
// left them: one sentence for the pair when both were left in the same
// folder, else one each.
std::vector<std::string> lost_sentences(const Folders& folders, Profile p, const std::vector<Kind>& lost,
                                        const std::array<std::vector<Slot>, 2>& left) {
  const Places& places = folders.places();
  const bool previous = p == Profile::previous;
  const std::string outside = " (déplacée ou supprimée hors de l'outil)";
  const bool pair = lost.size() == 2 || (previous && lost.size() == 1 && lost[0] == kStore && !folders.needs(p, kArchive));
  if (pair) {
    std::optional<fs::path> common;
    bool shared = true;
    for (Kind k : lost) {
      if (left[k].size() != 1) shared = false;
      else if (!common) common = places.at(k, left[k][0]).parent_path();
      else if (*common != places.at(k, left[k][0]).parent_path()) shared = false;
    }
    if (shared && common)
      return {previous ? "le profil précédent est introuvable là où l'outil l'avait laissé, dans " +
                             display_path(*common) + " (déplacé ou supprimé hors de l'outil)"
                       : "la copie restaurée est introuvable là où l'outil l'avait laissée, dans " +
                             display_path(*common) + outside};
  }
  std::vector<std::string> out;
  for (Kind k : lost)
    out.push_back(std::string(name_of(p, k)) + " est introuvable là où l'outil l'avait laissée, " +
                  left_text(places, k, left[k]) + outside);
  return out;
}

// Joins sentences with " ; ".
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ; ") + part;
  return text;
}

// The sentences, each after " ; ", for the folders of `k` set aside in the
// backup folder; empty when none is. A settling cut after it set a spoiled
// restored folder aside leaves its record: the next one, not finding that
// folder, names where it went instead of telling it lost.
std::string set_aside_in(const Places& places, const InstallIntent& intent, Kind k) {
  std::string text;
  Trees trees(places, intent);
  for (int n = 1; entry_exists(appeared_place(places.backup, k, n)); ++n)
    text += set_aside_sentence(k, Aside::restored_place, appeared_place(places.backup, k, n),
                               trees.held_at(k, appeared_place(places.backup, k, n)));
  return text;
}

// What became of the folders of the profile not installed, `p`, once the
// other is in place (`now`): each lost one and where it was left, each that
// lost what it held, and where the rest lie. Where all were found whole
// and `settled`, the one sentence `all_in` gives. A restored folder set
// aside (`aside`) is told of elsewhere; one lost where folders of its kind
// were set aside is told of by them, last.
std::string fate_text(const Folders& folders, Profile p, const std::array<Roles, 2>& roles, const Layout& now,
                      const std::array<bool, 2>& aside, const std::string& all_in, std::string* kept_out = nullptr) {
  const Places& places = folders.places();
  const std::size_t i = Folders::index(p);
  const Profile installed = other(p);
  std::vector<Kind> lost, standing_in, served;
  std::vector<std::string> spoiled, kept;
  std::string told;
  std::array<std::vector<Slot>, 2> left, left_installed;
  for (Kind k : kKinds) {
    left[k] = roles[k].left[i];
    left_installed[k] = roles[k].left[Folders::index(installed)];
    if (!folders.needs(p, k) || aside[k]) continue;
    const Slot at = p == Profile::previous ? now.previous[k] : now.restored[k];
    if (roles[k].stands_in) {
      standing_in.push_back(k);
    } else if (!roles[k].slot[i]) {
      if (const std::string in = p == Profile::restored ? set_aside_in(places, folders.intent(), k) : ""; !in.empty())
        told += in;
      else if (p == Profile::previous && folders.one_tree(k) && now.restored[k] == Slot::live)
        served.push_back(k);
      else
        lost.push_back(k);
    } else if (roles[k].spoiled[i]) {
      spoiled.push_back(std::string(name_of(p, k)) + " n'est plus entière dans " + display_path(places.at(k, at)));
    } else {
      kept.push_back(std::string(name_of(p, k)) + " est dans " + display_path(places.at(k, at)));
    }
  }
  if (lost.empty() && standing_in.empty() && served.empty() && spoiled.empty() && told.empty() && !all_in.empty())
    return all_in;
  std::vector<std::string> parts = lost_sentences(folders, p, lost, left);
  // What the folders of `kinds` of `q`, of the same tree, stand in for.
  auto instead = [](Profile q, const std::vector<Kind>& kinds) {
    return kinds.size() == 2 ? (q == Profile::previous ? "le profil précédent, qui a le même contenu, en tient lieu"
                                                       : "la copie restaurée, qui a le même contenu, en tient lieu")
                             : std::string(name_of(q, kinds[0])) + ", qui a le même contenu, en tient lieu";
  };
  // A folder of the same tree in place of the installed role's own, which
  // is the one lost: said as it is, not as the other role's loss.
  if (!standing_in.empty())
    parts.push_back(joined(lost_sentences(folders, installed, standing_in, left_installed)) + " : " +
                    instead(p, standing_in));
  // A previous folder lost whose tree the installed one holds: its bytes
  // are in place still.
  if (!served.empty())
    parts.push_back(joined(lost_sentences(folders, p, served, left)) + " : " + instead(installed, served));
  parts.insert(parts.end(), spoiled.begin(), spoiled.end());
  if (kept_out)
    *kept_out = joined(kept);
  else
    parts.insert(parts.end(), kept.begin(), kept.end());
  std::string text = joined(parts);
  if (!told.empty()) text += text.empty() ? told.substr(3) : told;
  return text;
}

// A folder where a role's was left that no longer holds its tree: what it
// lacks and what it holds besides, where the record lists the entries.
std::string spoiled_text(const std::string& folder, const std::optional<TreeGap>& gap) {
  if (!gap) return folder + " ne la contient plus entière";
  std::vector<std::string> besides = gap->theirs;
  besides.insert(besides.end(), gap->foreign.begin(), gap->foreign.end());
  if (gap->lacking.empty()) return folder + " la contient, mais avec en plus " + paths_text(besides);
  return folder + " ne la contient plus entière : il y manque " + paths_text(gap->lacking) +
         (besides.empty() ? "" : ", et il s'y trouve en plus " + paths_text(besides));
}

// The refusal when neither profile is whole: what each lacks and where the
// installation had left it; nothing moved.
std::string refusal_text(const Folders& folders, Trees& trees) {
  const Places& places = folders.places();
  const InstallStates states(folders);
  auto lacks = [&](Profile p) {
    std::vector<std::string> items;
    for (Kind k : kKinds) {
      if (!folders.needs(p, k) || folders.holder(k, p)) continue;
      const std::optional<Slot> beside = folders.holder(k, other(p));
      std::string spoiled;
      for (Slot s : states.left_in(k, p, beside, false))
        if (stray_at(folders, k, s, p)) {
          spoiled = spoiled_text(display_path(places.at(k, s)), trees.gap(k, s, p == Profile::previous));
          break;
        }
      items.push_back(std::string(name_of(p, k)) + " (" +
                      (spoiled.empty() ? "laissée " + left_text(places, k, states.left_in(k, p, beside, true))
                                       : spoiled) +
                      ")");
    }
    std::string text;
    for (std::size_t n = 0; n < items.size(); ++n) text += (n ? " et " : "") + items[n];
    return text;
  };
  return "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; il "
         "manque au profil restauré " + lacks(Profile::restored) + " ; il manque au profil précédent " +
         lacks(Profile::previous) + folders_text(folders, trees) +
         " ; rien n'a été déplacé : remettez ce qui manque à l'un des deux profils là où l'outil l'avait laissé, "
         "puis relancez apply ou verify";
}

// What the line of an undone installation says of its restored folders:
// all of it, and, for a caller that sweeps the staging folder next, the
// rest once what it says lies there (`in_staging`) is left to that caller.
struct Where {
  std::string all;
  std::string rest;
  std::string in_staging;
  std::string cause_swept;  // the cause, without the spoiled folders in that staging folder
};

// Both copies of the record removed, each step told to `told`: a medium
// gone meanwhile may keep either copy.
Result<void> remove_told(const Places& places, InstallEnd how, const RecordRemoval* told) {
  if (!told || !*told) return remove_record(places, how);
  (*told)(places.backup, places.staging, RecordStep::copy_going);
  QLR_TRY_VOID(remove_record(places, how, [&] { (*told)(places.backup, places.staging, RecordStep::going); }));
  (*told)(places.backup, places.staging, RecordStep::gone);
  return {};
}

// A removal that failed once the folders are settled: where the trace's
// end of the installation was not written, its record stays, which `done`
// (what is in place) says with what failed; any other failure as it is.
ErrorText removal_failed(const Places& places, const ErrorText& cause, const std::string& done, bool undone) {
  const std::optional<InstallTrace> t = read_install_trace(places.profile);
  if (!t || t->begun != places.backup.filename().string() || !t->unended()) return cause;
  return done + ", mais la trace de l'installation n'a pas été écrite : " +
         end_not_written(places.profile, cause, true, undone);
}

// The end of a settling whose previous profile is back in place: the
// failure that keeps the record while a folder that holds neither tree
// could not be set aside (`aside` names it), else the record removed and
// the line, `where` telling where the restored folders are.
Result<std::optional<std::string>> end_undone(const Places& places, const Installer& installer, const std::string& head,
                                              const std::string& aside, const Where& where,
                                              std::vector<LeftToSweep>* swept_next, const fs::path& over,
                                              const RecordRemoval* removal) {
  // The record keeps the staging folder from the sweep while a folder that
  // is no restored copy is still in it.
  if (!aside.empty())
    return fail("installation interrompue non résolue" + head + " : le profil précédent est de nouveau en place" +
                aside + " ; le prochain apply ou verify terminera ou annulera l'installation");
  if (auto removed = remove_told(places, InstallEnd::undone, removal); !removed)
    return fail(removal_failed(places, removed.error(),
                               "installation interrompue non résolue" + head +
                                   " : le profil précédent est de nouveau en place",
                               true));
  reach("intent removed");
  // As after a failed installation: an emptied backup folder goes; one
  // that holds a folder set aside stays.
  remove_emptied_backup(places.backup);
  // With no backup folder left, the sweep that follows removes the staging
  // folder whole: it says what became of the restored folders there.
  std::string told = where.all;
  std::string cause = head;
  if (swept_next && !where.in_staging.empty() && holds_nothing(places.backup)) {
    swept_next->push_back({places.staging, where.in_staging});
    told = where.rest;
    cause = where.cause_swept;
  }
  // Folders handed back to an older installation are settled by it next:
  // the line says nothing of where they are.
  const std::string back = over.empty() ? " : le profil précédent est de nouveau en place"
                                        : " : elle avait été lancée sur le profil que laissait l'installation "
                                          "interrompue de " + display_path(over) +
                                              ", à qui ce profil a été rendu pour qu'elle soit réglée ensuite";
  return std::optional<std::string>("installation interrompue annulée" + cause + back +
                                    (told.empty() ? "" : " ; " + told) + installer.set_aside_text());
}

// A restored folder goes back into the staging folder, which a user may
// have moved away with what it held: it is made again, durably.
Result<void> make_staging_again(const Places& places, const Layout& layout, bool set_aside) {
  bool needed = false;
  for (Kind k : kKinds) needed = needed || (layout.restored[k] == Slot::live && !(k == kStore && set_aside));
  if (!needed || entry_exists(places.staging)) return {};
  if (auto made = platform::create_new_dir_below(places.profile, places.staging); !made)
    return fail("création de " + display_path(places.staging) + " : " + made.error().text);
  const fs::path dirs[] = {places.staging.parent_path(), places.staging.parent_path().parent_path()};
  return sync_folders(dirs);
}

// The copy of the record a settling reads.
const fs::path& record_read(const Settling& s, bool from_copy) {
  return !s.read_from.empty() ? s.read_from : from_copy ? s.copy : s.backup;
}

// `failed_forward`: the failed move of a forward settling that turned the
// record round, whose rewrite may not have taken.
Result<std::optional<std::string>> settle_one(const Settling& s, const Failure* failed_forward = nullptr);

// What the folder of `k` at `folder`, set aside as a newcomer, is to an
// installation of `written` other than `self`: the folder of a role whose
// tree it holds, and for a cognition in the state given; one whose inode
// the record gives that role first, then one restored before one found
// live. A tree of nothing, which any folder holds, names none.
std::string own_folder(const std::vector<Written>& written, const fs::path& self, Kind k, const fs::path& folder) {
  const Result<FolderTree> tree = read_tree(folder);
  if (!tree || empty_tree(tree->digest)) return {};
  const auto inode = platform::entry_inode(folder);
  std::optional<std::optional<std::string>> state;
  auto holds = [&](const std::optional<TracedPair>& pair) {
    if (!pair || (k == kStore ? pair->store : pair->archive) != tree->digest) return false;
    if (k == kArchive || !pair->store_state) return true;
    if (!state) state = store_state(folder);
    return *state == pair->store_state;
  };
  for (bool by_inode : {true, false})
    for (bool previous : {false, true})
      for (const Written& w : written) {
        const std::optional<std::uint64_t>& recorded = (previous ? w.previous_inode : w.restored_inode)[k];
        if (w.backup == self || (by_inode && (!inode || recorded != *inode)) ||
            !holds(previous ? w.previous : w.restored))
          continue;
        // Of both trees, where they are one and no inode tells which.
        const char* role = !by_inode && holds(previous ? w.restored : w.previous) ? "précédente ou restaurée"
                           : previous                                             ? "précédente"
                                                                                  : "restaurée";
        return std::string(k == kStore ? "la cognition " : "l'archive ") + role + " de l'installation de " +
               display_path(w.backup);
      }
  return {};
}

// What both ways of settling work with once each role has its folder.
struct Taken {
  const Settling& s;
  const Places& places;
  InstallIntent& intent;
  const Folders& folders;
  const std::array<Roles, 2>& roles;
  Installer& installer;
  // By kind: the stray in the staging place is a second copy of a folder
  // that takes a role.
  const std::array<bool, 2>& second_copy;
};

// What lies in the staging place and holds no role's tree goes aside
// once the moves are done; the sweep would delete it with the folder.
// Both ways of settling leave no previous folder there. A stray found
// there is no longer there once the restored folder took the place: the
// move set it aside first, or removed it, empty. A second copy of a
// folder that serves loses nothing with the sweep.
std::array<bool, 2> left_in_staging(const std::array<Roles, 2>& roles, const std::array<bool, 2>& second_copy,
                                    const Layout& now) {
  std::array<bool, 2> left{false, false};
  for (Kind k : kKinds)
    left[k] = (now.restored[k] != Slot::staging && !second_copy[k] &&
               std::find(roles[k].strays.begin(), roles[k].strays.end(), Slot::staging) != roles[k].strays.end()) ||
              (roles[k].spoiled[1] && now.restored[k] == Slot::staging);
  return left;
}
std::array<bool, 2> left_in_staging(const Taken& t, const Layout& now) {
  return left_in_staging(t.roles, t.second_copy, now);
}

// The restored profile installed; a move that fails with the previous
// profile whole turns the record round, and the folders are settled again
// for the previous profile.
Result<std::optional<std::string>> settle_forward(const Taken& t, bool from_copy, const Failure* failed_forward) {
  const Settling& s = t.s;
  const Places& places = t.places;
  Installer& installer = t.installer;
  std::optional<Failure> failed = installer.forward();
  if (failed && failed->stopped) {
    if (installer.emptied()) return fail(failed->text + record_emptied(places, t.intent));
    return fail(std::move(failed->text));
  }
  if (!failed) {
    const std::string aside = installer.set_left_aside(left_in_staging(t, installer.layout()));
    if (!aside.empty())
      return fail("installation interrompue non résolue : le profil restauré est en place" + aside +
                  " ; le prochain apply ou verify terminera ou annulera l'installation");
    // Told before the staging folder goes, which tells where lost folders were.
    const std::string line = "installation interrompue terminée : le profil restauré est en place ; " +
                             fate_text(t.folders, Profile::previous, t.roles, installer.layout(), {false, false},
                                       "le profil précédent est dans " + display_path(s.backup)) +
                             installer.set_aside_text();
    // What it leaves live is now as an apply's that completed: the trace
    // keeps older records off it.
    if (auto removed = remove_told(places, InstallEnd::completed, s.told); !removed)
      return fail(removal_failed(places, removed.error(),
                                 "installation interrompue non résolue : le profil restauré est en place", false));
    reach("intent removed");
    (void)platform::remove_empty_dir(places.staging);
    // Made again for the settling: it goes when it got back no previous folder.
    if (from_copy) remove_emptied_backup(s.backup);
    return std::optional<std::string>(line);
  }
  // A move the account's rights refused, past the checks (rights changed
  // meanwhile): the record keeps its way, which the next run, the rights
  // given back, goes on in.
  const bool refused = failed->error == EACCES || failed->error == EPERM || failed->error == EROFS;
  if (!t.folders.whole(Profile::previous) || failed_forward || refused) {
    const Layout& now = installer.layout();
    const bool live = now.restored[kStore] == Slot::live && now.restored[kArchive] == Slot::live;
    const std::string denied = refused ? denied_now(places) : std::string();
    return fail("installation interrompue non résolue (" + failed->text + ")" +
                (live ? " : le profil restauré est en place ; " +
                            fate_text(t.folders, Profile::previous, t.roles, now, {false, false}, "") + denied
                      : " ; " + installer.restored_where() +
                            (denied.empty() ? incomplete_tail(places, installer, true)
                                            : " ; le profil " + display_path(places.profile) + " est incomplet" +
                                                  denied)));
  }
  t.intent.undo = true;
  t.intent.set_aside = failed->set_aside;
  // Only the holder may turn the record round: another run may have
  // settled and removed it meanwhile.
  if (auto held = check_hold(s.hold); !held) return fail(failed->text + " ; " + stopped_text(held.error()));
  // Should the record keep saying "forward", the next run tries forward
  // again and, failing, comes back here.
  if (write_record(places, t.intent)) reach("undo recorded");
  // The folders are found again where the failed moves left them, for
  // the previous profile.
  return settle_one(s, &*failed);
}

// The previous profile put back in place from `layout`, the restored
// folders back into the staging folder.
Result<std::optional<std::string>> settle_back(const Taken& t, const Layout& layout, const Failure* failed_forward) {
  const Places& places = t.places;
  InstallIntent& intent = t.intent;
  const std::array<Roles, 2>& roles = t.roles;
  Installer& installer = t.installer;
  if (!intent.undo && !installer.undone()) {
    intent.undo = true;
    if (auto held = check_hold(t.s.hold); !held) return fail(stopped_text(held.error()));
    if (write_record(places, intent)) reach("undo recorded");
  }
  // A folder taken for the restored one spoiled that holds the previous
  // role's tree as it was (both hold nothing: a new profile's cognition)
  // while the inodes, which tell the other folders, do not make it the
  // restored one: a copy of the previous folder put there by hand (a
  // restore by hand), not the restored one emptied. The line says so.
  std::array<bool, 2> found{false, false};
  for (Kind k : kKinds) {
    const std::optional<Slot> at = roles[k].slot[1];
    const std::vector<Seen>& seen = t.folders.of(k);
    const bool inodes_tell =
        std::any_of(seen.begin(), seen.end(), [](const Seen& f) { return f.inode[0] || f.inode[1]; });
    found[k] = roles[k].spoiled[1] && at && *at != Slot::absent && inodes_tell &&
               t.folders.exact_of(k, at, Profile::previous) && !t.folders.inode_of(k, at, Profile::restored);
  }
  // The spoiled restored folders, named where they lie once the moves are
  // done (`swept`: but for those in the staging folder, which the caller
  // sweeps and tells of): one set aside is named by its own sentence.
  auto spoiled_cause = [&](const Layout& now, bool swept = false) {
    std::string spoiled;
    for (Kind k : kKinds)
      if (roles[k].spoiled[1] && !found[k])
        spoiled += (spoiled.empty() ? "" : " ; ") + std::string(restored_name(k)) + " n'est plus entière" +
                   (installer.aside(k) || (swept && now.restored[k] == Slot::staging)
                        ? std::string()
                        : " dans " + display_path(places.at(k, now.restored[k])));
    return failed_forward ? " (" + failed_forward->text + ")" : spoiled.empty() ? std::string() : " (" + spoiled + ")";
  };
  if (auto made = make_staging_again(places, layout, intent.set_aside); !made)
    return fail("installation interrompue non résolue" + spoiled_cause(layout) + " ; " + made.error());
  const std::string notes = installer.undo(intent.set_aside);
  std::string aside;
  if (installer.undone()) {
    aside = installer.set_left_aside(left_in_staging(t, installer.layout()));
    // A profile that had no archive gets none back.
    if (!had(intent, kArchive)) aside += installer.set_live_aside(kArchive);
  }
  const std::string cause = spoiled_cause(installer.layout());
  if (installer.stopped()) {
    const std::string recorded = installer.emptied() ? record_emptied(places, intent) : std::string();
    return fail("installation interrompue non résolue" + cause + notes + " ; " + installer.stop_line() + recorded);
  }
  if (!installer.undone())
    return fail("installation interrompue non résolue" + cause + notes + " ; " + installer.restored_where() +
                incomplete_tail(places, installer, true));
  // A spoiled restored folder is named by the cause, where it lies now.
  const bool all_found = roles[kStore].slot[1] && roles[kArchive].slot[1] && !roles[kStore].spoiled[1] &&
                         !roles[kArchive].spoiled[1];
  Where where;
  where.cause_swept = spoiled_cause(installer.layout(), true);
  if (all_found) {
    where.all = where.in_staging = installer.restored_where();
  } else {
    const Layout& now = installer.layout();
    const std::array<bool, 2> told = {installer.aside(kStore) || roles[kStore].spoiled[1],
                                      installer.aside(kArchive) || roles[kArchive].spoiled[1]};
    // Each folder found in place of the restored one, after where that one
    // was left; those it puts in the staging folder, and the spoiled ones
    // there, are what a sweep takes.
    std::vector<std::string> lost, found_in, spoiled_in, found_elsewhere;
    for (Kind k : kKinds) {
      if (roles[k].spoiled[1] && !found[k] && !installer.aside(k) && now.restored[k] == Slot::staging)
        spoiled_in.push_back(std::string(restored_name(k)) + " n'est plus entière dans " +
                             display_path(places.at(k, now.restored[k])));
      if (!found[k]) continue;
      lost.push_back(std::string(restored_name(k)) + " est introuvable là où l'outil l'avait laissée, dans " +
                     display_path(places.at(k, *roles[k].slot[1])) + " (déplacée ou supprimée hors de l'outil)");
      if (installer.aside(k)) continue;
      (now.restored[k] == Slot::staging ? found_in : found_elsewhere)
          .push_back("le dossier trouvé à sa place, qui contient une copie de " + std::string(previous_name(k)) +
                     ", est dans " + display_path(places.at(k, now.restored[k])));
    }
    std::string in_staging;
    const std::string all = fate_text(t.folders, Profile::restored, roles, now, told, "");
    const std::string rest = fate_text(t.folders, Profile::restored, roles, now, told, "", &in_staging);
    auto with = [](std::vector<std::string> parts, const std::vector<std::string>& more, const std::string& tail) {
      parts.insert(parts.end(), more.begin(), more.end());
      if (!tail.empty()) parts.push_back(tail);
      return joined(parts);
    };
    lost.insert(lost.end(), found_elsewhere.begin(), found_elsewhere.end());
    where.all = with(lost, found_in, all);
    where.rest = with(lost, {}, rest);
    where.in_staging = with(found_in, spoiled_in, in_staging);
  }
  return end_undone(places, installer, cause, aside, where, t.s.swept_next, t.s.over, t.s.told);
}

Result<std::optional<std::string>> settle_one(const Settling& s, const Failure* failed_forward) {
  const bool from_copy = !s.copy.empty() && lacks_record(s.backup);
  // Once turned round, the record was written again.
  std::optional<InstallIntent> intent =
      QLR_TRY(read_install_intent(failed_forward ? (from_copy ? s.copy : s.backup) : record_read(s, from_copy)));
  if (!intent) return std::optional<std::string>{};
  const std::optional<fs::path> staging = run_staging(s.profile, *intent);
  if (!staging)
    return fail("installation interrompue non résolue : le dossier de travail " + display_path(intent->staging) +
                " n'est pas dans le profil ; remettez les dossiers en place puis supprimez " +
                display_path(s.backup / kInstallIntentFile));
  const Places places{s.profile, *staging, s.backup};
  // Nothing is judged, and so nothing moves, on a folder that cannot be read.
  for (const fs::path& run : {places.staging, places.backup})
    if (auto d = denied(run, false)) return fail(denied_text(*d));
  for (Kind k : kKinds)
    for (Slot slot : {Slot::live, Slot::staging, Slot::saved, Slot::set_aside})
      if (in_place(places, k, slot))
        if (auto d = unreadable_tree(places.at(k, slot))) return fail(denied_text(*d));
  // Nor on a cognition whose state, which tells it from another store of
  // its tree, a mode keeps from being read.
  if (intent->previous_store_state || intent->restored_store_state)
    for (Slot slot : {Slot::live, Slot::staging, Slot::saved, Slot::set_aside})
      if (in_place(places, kStore, slot))
        if (std::optional<std::string> refused = unreadable_state_refusal(places.at(kStore, slot)))
          return fail(std::move(*refused));
  Trees trees(places, *intent);
  Folders folders(places, *intent, trees);
  // A live cognition of a role's tree in another state is another store
  // of that layout, as an apply of the same shape installs while this
  // installation's run folders are out of the profile: never this one's,
  // spoiled or not, and nothing here tells which to keep.
  if (const std::optional<bool> previous = trees.other_store(kStore, Slot::live)) {
    std::vector<std::string> runs;
    for (const fs::path& run : {places.backup, places.staging})
      if (entry_exists(run)) runs.push_back(display_path(run));
    // Older ones pending would settle onto what this one found live, the
    // other cognition moved away: their run folders go out too.
    const bool piled = !s.older.named.empty();
    return fail("installation interrompue non résolue : " +
                (piled ? "les installations inachevées de " + s.older.named + " attendent"
                       : "l'installation inachevée de " + display_path(places.backup) + " attend") +
                " dans ce profil, et " + display_path(places.at(kStore, Slot::live)) + " a les fichiers de " +
                (*previous ? previous_name(kStore) : restored_name(kStore)) +
                (piled ? " de celle de " + display_path(places.backup) : std::string()) +
                ", de mêmes tailles, mais pas ses octets : c'est une autre cognition, comme en installe un apply "
                "lancé pendant que les dossiers de cette installation étaient hors du profil ; rien n'a été déplacé : "
                "pour la garder en place, déplacez hors du profil, sans les supprimer, " +
                (piled              ? s.older.folders
                 : runs.size() == 2 ? runs[0] + " et " + runs[1]
                 : runs.empty()     ? std::string()
                                    : runs[0]) +
                ", puis lancez verify" + then_verify(places.profile, {places.backup}));
  }

  if (failed_forward) {
    intent->undo = true;
    intent->set_aside = failed_forward->set_aside;
  }
  // Folders that no longer tell which holds what refuse.
  auto undecided = [&s](const std::string& text) -> Result<std::optional<std::string>> {
    return fail(text + s.older.said);
  };
  if (auto told = folders.decided(); !told) return undecided(told.error());
  const Profile heading = intent->undo ? Profile::previous : Profile::restored;
  Profile chosen = heading;
  if (!s.over.empty()) {
    if (!folders.whole(Profile::previous)) return fail(s.not_back);
    chosen = Profile::previous;
  } else if (!folders.whole(heading)) {
    if (!folders.whole(other(heading)))
      return fail(refusal_text(folders, trees) + temps_left(places.backup, places.staging));
    chosen = other(heading);
  }
  std::array<Roles, 2> roles;
  for (Kind k : kKinds) {
    Result<Roles> assigned = assign(folders, k, chosen, trees);
    if (!assigned) return undecided(assigned.error());
    roles[k] = std::move(*assigned);
  }
  Layout layout;
  for (Kind k : kKinds) {
    layout.previous[k] = roles[k].slot[0].value_or(Slot::absent);
    layout.restored[k] = roles[k].slot[1].value_or(Slot::absent);
  }
  // A stray in the staging place holding a role's tree as it was, with the
  // bytes of the folder taking that role, is a second copy of it: the
  // tool's own restored copy beside one a user put back by hand, say.
  std::array<bool, 2> second_copy{false, false};
  for (Kind k : kKinds) {
    if (std::find(roles[k].strays.begin(), roles[k].strays.end(), Slot::staging) == roles[k].strays.end()) continue;
    for (Profile p : {Profile::previous, Profile::restored}) {
      const std::optional<Slot> serving = roles[k].slot[Folders::index(p)];
      const bool previous = p == Profile::previous;
      if (serving && *serving != Slot::absent && !roles[k].spoiled[Folders::index(p)] &&
          trees.hold(k, Slot::staging, previous) == Hold::exact &&
          same_files(places.at(k, Slot::staging), places.at(k, *serving), trees.entries(k, Slot::staging, previous)))
        second_copy[k] = true;
    }
  }
  // A folder moved to another folder has its own entry for the one above
  // it changed: each folder to move, and those it leaves and goes into,
  // must be this account's to change before the first move. So must what
  // the moves leave in the staging place, set aside into the backup folder.
  Layout after = layout;
  for (Kind k : kKinds)
    for (Profile p : {Profile::previous, Profile::restored}) {
      const Slot from = p == Profile::previous ? layout.previous[k] : layout.restored[k];
      const Slot to = p == chosen                         ? Slot::live
                      : p == Profile::previous            ? Slot::saved
                      : k == kStore && intent->set_aside ? Slot::set_aside
                                                          : Slot::staging;
      if (from == Slot::absent || from == to) continue;
      (p == Profile::previous ? after.previous[k] : after.restored[k]) = to;
      // A live folder mounted over itself was left to this check.
      if (from == Slot::live)
        if (std::optional<std::string> refused = mount_refusal(places.profile, places.at(k, from), true))
          return fail(std::move(*refused));
      for (const fs::path& folder :
           {places.at(k, from), places.at(k, from).parent_path(), places.at(k, to).parent_path()})
        if (auto d = denied(folder, true)) return fail(denied_text(*d));
    }
  const std::array<bool, 2> left = left_in_staging(roles, second_copy, after);
  for (Kind k : kKinds) {
    // One holding nothing of a tree stays for the sweep.
    const fs::path stray = places.at(k, Slot::staging);
    if (!left[k] || !entry_exists(stray)) continue;
    if (auto tree = read_tree(stray); tree && empty_tree(tree->digest)) continue;
    for (const fs::path& folder : {stray, places.staging, places.backup})
      if (auto d = denied(folder, true)) return fail(denied_text(*d));
  }
  // What stands at a run folder's name, no folder, goes aside only now that
  // settling goes ahead: a refusal leaves it where it stood. So does what
  // stands at a copy of the record that cannot serve, and at the names
  // records and backup folders are made under first. Each of those moves
  // is one the account may make, before the first of them.
  const fs::path stand_in = from_copy ? places.backup : places.staging;
  const fs::path keep_in = from_copy ? places.backup.parent_path() : places.backup;
  const fs::path unnamed = unnamed_backup(places.backup);
  std::vector<std::pair<fs::path, fs::path>> asides;  // what, and the folder it goes into
  if (no_folder_at(stand_in)) asides.emplace_back(stand_in, keep_in);
  for (const fs::path& folder : {places.backup, places.staging})
    if (temp_stand_in(folder / kInstallIntentTempFile, false))
      asides.emplace_back(folder / kInstallIntentTempFile, places.backup);
  if (from_copy && temp_stand_in(unnamed, true)) asides.emplace_back(unnamed, keep_in);
  if (s.rewrite && !failed_forward)
    if (const fs::path copy = (s.read_from.empty() ? places.staging : places.backup) / kInstallIntentFile;
        entry_exists(copy))
      asides.emplace_back(copy, places.backup);
  for (const auto& [at, in] : asides)
    if (auto d = denied_move(at, in)) return fail(denied_text(*d));
  // The copy written again sets aside what stands at the temporary names
  // first, and says so.
  if (s.rewrite && !failed_forward) QLR_TRY_VOID((*s.rewrite)());
  std::string temp_said;
  auto keep_temps = [&](bool moved_before) -> Result<void> {
    temp_said += QLR_TRY(keep_record_temp_stand_ins(places.backup, places.staging, s.hold, moved_before));
    return {};
  };
  QLR_TRY_VOID(keep_temps(false));
  const bool kept = QLR_TRY(keep_stand_in(stand_in, keep_in, from_copy ? places.backup.filename().string() : "staging",
                                          s.hold, !temp_said.empty()));
  // The rest runs as from the backup folder's record, the folders it held
  // not found.
  if (from_copy) {
    temp_said += QLR_TRY(keep_temp_stand_in(unnamed, keep_in, true, s.hold, kept || !temp_said.empty()));
    if (auto made = make_backup_again(places, *intent); !made)
      return fail("installation interrompue non résolue : " + made.error() +
                  nothing_moved(kept || !temp_said.empty()) + temp_said);
    QLR_TRY_VOID(keep_temps(true));
  }
  // Folders move next: should the run folders leave the profile before
  // this settling ends, the trace tells that the installation goes on.
  if (const std::string stamp = places.backup.filename(); is_run_stamp(stamp))
    QLR_TRY_VOID(note_settling_begun(places.profile, stamp, *intent));
  // What was set aside is said after the line of the moves.
  Result<std::optional<std::string>> settled = [&]() -> Result<std::optional<std::string>> {
    Installer installer(places, s.moves, layout, s.hold, Newcomers::set_aside);
    for (Kind k : kKinds)
      for (const auto& [slot, why] : roles[k].found_in_place) installer.tell_aside(k, slot, why);
    installer.describe_with([&trees](Kind k, const fs::path& folder) { return trees.held_at(k, folder); });
    if (s.written)
      installer.recognise_with(
          [&s](Kind k, const fs::path& folder) { return own_folder(*s.written, s.backup, k, folder); });
    const Taken taken{s, places, *intent, folders, roles, installer, second_copy};
    if (chosen == Profile::restored) return settle_forward(taken, from_copy, failed_forward);
    return settle_back(taken, layout, failed_forward);
  }();
  if (!settled) return fail(settled.error() + temp_said);
  if (*settled) **settled += temp_said;
  return settled;
}

}  // namespace

namespace {
TracedPair pair_of(const InstallIntent& intent, bool previous) {
  if (previous)
    return {intent.previous_store_tree, intent.previous_archive ? intent.previous_archive_tree : std::string(),
            intent.previous_store_state};
  return {intent.restored_store_tree, intent.restored_archive_tree, intent.restored_store_state};
}
}  // namespace

std::vector<Written> written_pairs(const fs::path& profile, const std::vector<PiledRun>& piled) {
  std::vector<Written> written;
  for (const PiledRun& run : piled)
    if (!run.copy && run.intent && !run.backup.empty())
      written.push_back({run.backup, pair_of(*run.intent, true), pair_of(*run.intent, false),
                         {run.intent->previous_store, run.intent->previous_archive},
                         {run.intent->restored_store, run.intent->restored_archive}});
  if (const std::optional<InstallTrace> t = read_install_trace(profile); t && t->begun) {
    const fs::path backup = profile / "recovery-backups" / *t->begun;
    std::error_code ec;
    if (fs::symlink_status(backup, ec).type() == fs::file_type::directory)
      written.push_back({backup, t->previous, t->restored});
  }
  return written;
}


// An installation whose run folders' names may hold something else than a
// folder: what is at the backup folder's while the staging folder's copy
// tells the installation, or at the staging folder's while the backup
// folder's record does, is kept under a name of its own once settling goes
// ahead (settle_one), and the line says where, or, on a refusal, that it
// stayed. A link is never followed; one above the staging folder is
// refused by settle_one.
Result<std::optional<std::string>> settle_run(const Settling& s) {
  const fs::path backups = s.backup.parent_path();
  const std::string stamp = s.backup.filename();
  const bool from_copy = !s.copy.empty() && lacks_record(s.backup);
  const std::optional<InstallIntent> intent = QLR_TRY(read_install_intent(record_read(s, from_copy)));
  if (!intent) return std::optional<std::string>{};
  const std::optional<fs::path> staging = run_staging(s.profile, *intent);
  Result<std::optional<std::string>> settled = settle_one(s);
  // Told by what is there once settling stopped.
  std::string kept = stand_ins_text(backups, stamp, "dossier de sauvegarde", s.backup);
  if (staging) kept += stand_ins_text(s.backup, "staging", "dossier de travail", *staging);
  if (!settled) return fail(settled.error() + kept);
  if (*settled) **settled += kept;
  return settled;
}

// The installation of a backup folder that holds something, settled from
// its record or, where that cannot serve, from the copy in the staging
// folder of its run, which names it: the one that cannot serve is written
// again from the other once settling goes ahead, before anything moves,
// and the line says so.
Result<std::optional<std::string>> settle_recorded(const fs::path& profile, const fs::path& backup,
                                                   const FolderMoves& moves, const HoldCheck& hold,
                                                   std::vector<LeftToSweep>* swept_next, const fs::path& over,
                                                   const std::string& not_back, const OlderPending& older,
                                                   const RecordRemoval* told, const std::vector<Written>* written) {
  const Copy record = record_in(profile, backup, QLR_TRY(read_intent_file(backup)));
  if (!record.present) return std::optional<std::string>{};
  // Set once the copy that cannot serve is written again.
  std::string said;
  fs::path read_from;
  HoldCheck rewrite;
  if (record.intent) {
    // A staging folder outside the profile is refused by settle_one; a
    // copy that cannot be read at all is left to the moves, which rewrite
    // or remove it.
    const std::optional<fs::path> staging = staging_in(profile, *record.intent);
    const Result<IntentFile> read = staging ? read_intent_file(*staging) : Result<IntentFile>(IntentFile{});
    const Copy copy = staging && read ? copy_in(profile, *staging, *read, backup) : Copy{};
    if (copy.present && !copy.intent)
      rewrite = [&, copy, at = *staging, intent = *record.intent]() -> Result<void> {
        const std::string head = "installation interrompue non résolue : " +
                                 unusable_text(copy, "la copie de l'enregistrement", true, false) +
                                 " et n'a pas pu être refaite (";
        const std::string temps = QLR_TRY(keep_record_temp_stand_ins(backup, at, hold, false));
        const std::string aside = QLR_TRY(keep_copy_stand_in(at, backup, hold, head, !temps.empty())) + temps;
        if (auto written = write_install_intent(at, intent); !written)
          return fail(head + written.error() + ")" + aside + nothing_else_moved(aside));
        said = " ; " + unusable_text(copy, "la copie de l'enregistrement", true, true) +
               " ; elle a été refaite d'après " + display_path(backup / kInstallIntentFile) + aside;
        return {};
      };
  } else {
    const fs::path staging = profile / "recovery-staging" / backup.filename();
    // What stands at the staging folder's name is no copy of this
    // installation's record, and is not looked into.
    if (is_run_stamp(backup.filename().native()) && no_folder_at(staging))
      return fail(stand_in_refusal(record, staging));
    Copy copy{staging};
    if (is_run_stamp(backup.filename().native()))
      copy = copy_in(profile, staging, QLR_TRY(read_intent_file(staging)), backup);
    if (!copy.intent) return fail(unreadable_refusal(record, copy));
    read_from = staging;
    rewrite = [&, record, staging, intent = *copy.intent]() -> Result<void> {
      const std::string head = "installation interrompue non résolue : " +
                               unusable_text(record, "l'enregistrement", false, false) +
                               " et n'a pas pu être refait d'après sa copie " +
                               display_path(staging / kInstallIntentFile) + " (";
      const std::string temps = QLR_TRY(keep_record_temp_stand_ins(backup, staging, hold, false));
      const std::string aside = QLR_TRY(keep_copy_stand_in(backup, backup, hold, head, !temps.empty())) + temps;
      if (auto written = write_install_intent(backup, intent); !written)
        return fail(head + written.error() + ")" + aside + nothing_else_moved(aside));
      said = " ; " + unusable_text(record, "l'enregistrement", false, true) + " ; il a été refait d'après sa copie " +
             display_path(staging / kInstallIntentFile) + aside;
      return {};
    };
  }
  Settling s{profile, backup, moves, hold, {}, swept_next, over, not_back, older, told,
             read_from, rewrite ? &rewrite : nullptr, written};
  Result<std::optional<std::string>> settled = settle_run(s);
  if (!settled) return fail(settled.error() + said);
  if (*settled) **settled += said;
  return settled;
}

}  // namespace qlr::app::install_moves_impl
