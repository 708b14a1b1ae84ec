// Settling an installation that a crash, a power cut or a stop cut short.
// Its record names the four folders by inode and by what each holds;
// wherever they lie now among the places of the installation, settling
// installs a whole profile: the one the installation was heading to when
// it is whole, else the other, and says in one line which, and where the
// folders it did not find were left. When neither is whole, nothing moves.
#include "app/install/install_settling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_intent.h"
#include "app/install/install_moves.h"
#include "app/install/install_pile.h"
#include "app/install/install_roles.h"
#include "app/install/last_install.h"
#include "app/install/renamed_folders.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace qlr::app {

namespace install_moves_impl {
namespace {

// A folder of the installation this account may not list and enter
// (`read`), or whose entries it may not change. What it cannot read,
// settling cannot tell from a folder that lost what it held, and a move it
// cannot make would leave it half-way: it refuses before moving anything.
struct Denied {
  fs::path folder;
  bool read = false;
  int error = 0;
  unsigned mode = 0;
};

// None where nothing, or no folder, is at `folder` (the folder above is
// judged first).
std::optional<Denied> denied(const fs::path& folder, bool change) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const unsigned mode = st.st_mode & 07777;
  if (::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return Denied{folder, true, errno, mode};
  if (change && ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) return Denied{folder, false, errno, mode};
  return std::nullopt;
}

// The first folder of the tree at `folder`, itself first, that cannot be
// read: a store's tree is what tells its role.
std::optional<Denied> unreadable_tree(const fs::path& folder) {
  if (auto d = denied(folder, false)) return d;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory)
      if (auto d = unreadable_tree(it->path())) return d;
  }
  return std::nullopt;
}

// "<folder> est illisible (droits 0000 : Permission denied)", or "ne peut
// être changé".
std::string denied_sentence(const Denied& d) { return mode_sentence(d.folder, d.read, d.mode, d.error); }

// What to do about it, ending with "puis lancez verify".
std::string give_back_text(const Denied& d) {
  return std::string(d.error == EROFS ? "remontez en lecture-écriture le support qui le porte"
                                      : "rendez à ce dossier les droits de lecture, d'écriture et de parcours de "
                                        "votre compte") +
         ", puis lancez verify";
}

std::string denied_text(const Denied& d) {
  return "installation interrompue non résolue : " + denied_sentence(d) + " ; rien n'a été déplacé : " +
         give_back_text(d);
}

// " ; " + the sentence for the first folder of the installation that the
// account cannot change now, and what to do: a move refused once the
// folders were judged. Empty when none is found.
std::string denied_now(const Places& places) {
  std::vector<fs::path> folders = {places.profile, places.staging, places.backup};
  for (Kind k : kKinds)
    for (Slot slot : {Slot::live, Slot::staging, Slot::saved, Slot::set_aside}) folders.push_back(places.at(k, slot));
  for (const fs::path& folder : folders)
    if (auto d = denied(folder, true)) return " ; " + denied_sentence(*d) + " : " + give_back_text(*d);
  return {};
}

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

// What a refusal of an installation says where older ones are pending
// too, settled after it; all empty where none is.
struct OlderPending {
  // Said after a refusal of how its folders hold the trees: each named,
  // and the way that settles the oldest.
  std::string said;
  // Every pending installation, this one last ("a et b"), and the run
  // folders of each that are there, newest first, for a way that keeps
  // the live profile: none of them left to settle it away.
  std::string named, folders;
};

struct Settling {
  const fs::path& profile;
  const fs::path& backup;
  const FolderMoves& moves;
  const HoldCheck& hold;
  // A staging folder whose copy of the record stands for a backup folder
  // that is gone; empty for a backup folder's record.
  fs::path copy = {};
  std::vector<LeftToSweep>* swept_next = nullptr;
  // The backup folder of an older installation whose folders this one
  // found live and took as its previous profile: settled back onto them,
  // or refused with `not_back` where its previous profile is not whole.
  fs::path over = {};
  std::string not_back = {};
  // Where older installations are pending too: what a refusal says of them.
  OlderPending older = {};
  const RecordRemoval* told = nullptr;
  // A copy of the record that cannot serve: settling reads the other one
  // (`read_from`) and, once every check that can refuse has passed and
  // before the first move, writes it again (`rewrite`), so a refusal
  // leaves both as they were.
  fs::path read_from = {};
  const HoldCheck* rewrite = nullptr;
};

// The copy of the record a settling reads.
const fs::path& record_read(const Settling& s, bool from_copy) {
  return !s.read_from.empty() ? s.read_from : from_copy ? s.copy : s.backup;
}

// `failed_forward`: the failed move of a forward settling that turned the
// record round, whose rewrite may not have taken.
Result<std::optional<std::string>> settle_one(const Settling& s, const Failure* failed_forward = nullptr);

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

// Whether `backup` has no record to settle by: no backup folder there, or
// one without its record, emptied or given other entries since (an empty
// `cognition` made by hand, a file manager's `.DS_Store`), or no folder at
// all at its name (a sync client's placeholder file, a link, never
// followed). The staging folder's copy, which names it, then tells the
// installation.
bool lacks_record(const fs::path& backup) {
  std::error_code ec;
  return !entry_exists(backup) || fs::symlink_status(backup, ec).type() != fs::file_type::directory ||
         !entry_exists(backup / kInstallIntentFile);
}

// What is at `at` when it is there and no folder: "le fichier", "le lien
// symbolique", "l'élément" (a device, a pipe); else none.
std::optional<std::string> no_folder_at(const fs::path& at) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(at, ec).type();
  if (ec || type == fs::file_type::not_found || type == fs::file_type::directory) return std::nullopt;
  return type == fs::file_type::regular ? "le fichier" : type == fs::file_type::symlink ? "le lien symbolique" : "l'élément";
}

// The `n`-th name, from 1, under which what stood at a run folder's name
// is kept in `in`: `appeared-<base>`, `appeared-<base>-2`, ...
fs::path stand_in_place(const fs::path& in, const std::string& base, int n) {
  const std::string name = "appeared-" + base;
  return in / (n == 1 ? name : name + "-" + std::to_string(n));
}

// What stood at the name of a run folder (`what`, the backup or the
// staging folder `folder`) and was kept in `in`, and what stands there
// still, settling having stopped before it moved anything: one sentence,
// after " ; ", for each. Told by what is there, a settling cut after the
// move tells it too.
std::string stand_ins_text(const fs::path& in, const std::string& base, const char* what, const fs::path& folder) {
  std::string text;
  for (int n = 1; entry_exists(stand_in_place(in, base, n)); ++n)
    text += " ; " + no_folder_at(stand_in_place(in, base, n)).value_or("le dossier") + " trouvé à la place du " +
            what + " " + display_path(folder) + " est mis de côté dans " + display_path(stand_in_place(in, base, n));
  if (const std::optional<std::string> standing = no_folder_at(folder))
    text += " ; " + *standing + " trouvé à la place du " + what + " " + display_path(folder) + " y est resté";
  return text;
}

// What stands at `at`, no folder, as a sentence names it after "se
// trouve": a link is never followed, and what it points to is not read.
std::string standing_text(const fs::path& at) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(at, ec).type();
  return type == fs::file_type::regular   ? "un fichier"
         : type == fs::file_type::symlink ? "un lien symbolique, que l'outil ne suit pas (ce vers quoi il pointe "
                                            "n'est pas lu)"
                                          : "un élément qui n'est pas un dossier";
}

// Where the record's staging folder is, what stands at its own name being
// no folder (a file, a link): what stands there is set aside, never
// followed, before the folder is made again. A link above it is refused.
std::optional<fs::path> run_staging(const fs::path& profile, const InstallIntent& intent) {
  if (std::optional<fs::path> staging = staging_in(profile, intent)) return staging;
  const fs::path name = intent.staging.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  InstallIntent above = intent;
  above.staging = intent.staging.parent_path();
  if (above.staging.empty()) return std::nullopt;
  const std::optional<fs::path> in = staging_in(profile, above);
  if (!in || !no_folder_at(*in / name)) return std::nullopt;
  return *in / name;
}

// The first folder a move of what stands at `at` into `in` changes that
// the account may not change: the folder it leaves, the one it goes into
// and, for a folder going into another one, that folder itself, whose
// entry for the one above it changes.
std::optional<Denied> denied_move(const fs::path& at, const fs::path& in) {
  for (const fs::path& folder : {at.parent_path(), in})
    if (auto d = denied(folder, true)) return d;
  if (at.parent_path().lexically_normal() != in.lexically_normal()) return denied(at, true);
  return std::nullopt;
}

// Moves what stands at `at` to the first free stand_in_place name in `in`,
// durably, and returns that name; `failed` words the line of a rename
// that fails from the system's text.
template <typename Failed>
Result<fs::path> move_to_free_place(const fs::path& at, const fs::path& in, const std::string& base,
                                    const HoldCheck& hold, const Failed& failed) {
  int n = 1;
  while (entry_exists(stand_in_place(in, base, n))) ++n;
  if (auto d = denied_move(at, in)) return fail(denied_text(*d));
  if (auto held = check_hold(hold); !held) return fail(stopped_text(held.error()));
  const fs::path place = stand_in_place(in, base, n);
  if (auto moved = platform::rename_no_replace(at, place); !moved) return fail(failed(moved.error().text, place));
  const fs::path dirs[] = {at.parent_path(), in};
  QLR_TRY_VOID(sync_folders(dirs));
  return place;
}

// " ; rien n'a été déplacé", or, once something was set aside, " ; rien
// d'autre n'a été déplacé".
std::string nothing_moved(bool moved_before) {
  return moved_before ? " ; rien d'autre n'a été déplacé" : " ; rien n'a été déplacé";
}

// Moves what stands at a run folder's name, and is no folder, to the first
// free stand_in_place name, durably: the folder can be made again there,
// and nothing a user or another program put there is lost or followed.
// Whether it moved it; `moved_before`: something else was set aside first.
Result<bool> keep_stand_in(const fs::path& at, const fs::path& in, const std::string& base, const HoldCheck& hold,
                           bool moved_before) {
  if (!no_folder_at(at)) return false;
  QLR_TRY(move_to_free_place(at, in, base, hold, [&](const std::string& why, const fs::path&) {
    return "installation interrompue non résolue : " + display_path(at) + " n'est pas un dossier et n'a pas pu "
           "être mis de côté (" + why + ")" + nothing_moved(moved_before);
  }));
  return true;
}

// What stands at a name the tool writes under before renaming it into
// place, a record's `install-intent.json.tmp` or a backup folder's
// `<stamp>.tmp` (`folder_is_own`), and is not what the tool leaves there
// (a regular file, the folder for the backup folder's), as a line names
// it; none otherwise. The tool's own leftover is written over or reused.
std::optional<std::string> temp_stand_in(const fs::path& at, bool folder_is_own) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(at, ec).type();
  if (ec || type == fs::file_type::not_found) return std::nullopt;
  if (folder_is_own && type == fs::file_type::directory) return std::nullopt;
  if (!folder_is_own && type == fs::file_type::regular && record_leftover(at)) return std::nullopt;
  return type == fs::file_type::directory ? std::string("le dossier") : *no_folder_at(at);
}

// " ; " + a sentence for what stands at the record's temporary name in
// either run folder, another program's, which a refusal leaves there;
// empty where nothing does.
std::string temps_left(const fs::path& backup, const fs::path& staging) {
  std::string text;
  for (const fs::path& folder : {backup, staging})
    if (const std::optional<std::string> what = temp_stand_in(folder / kInstallIntentTempFile, false))
      text += " ; " + *what + " trouvé au nom temporaire " + display_path(folder / kInstallIntentTempFile) + " y reste";
  return text;
}

// What stands at a temporary name (temp_stand_in), moved to the first free
// `appeared-<name>` in `in`, durably: a write under that name, or the
// removal of the record, would otherwise fail on it for ever or take it
// with the staging folder. The clause the line adds, empty when nothing
// moved.
Result<std::string> keep_temp_stand_in(const fs::path& at, const fs::path& in, bool folder_is_own,
                                       const HoldCheck& hold, bool moved_before) {
  const std::optional<std::string> what = temp_stand_in(at, folder_is_own);
  if (!what) return std::string();
  const fs::path place = QLR_TRY(move_to_free_place(at, in, at.filename().string(), hold,
                                                    [&](const std::string& why, const fs::path& to) {
    return "installation interrompue non résolue : " + display_path(at) + " n'a pas pu être mis de côté dans " +
           display_path(to) + " (" + why + ")" + nothing_moved(moved_before);
  }));
  return " ; " + *what + " trouvé au nom temporaire " + display_path(at) + " est mis de côté dans " +
         display_path(place);
}

// The records' temporary names in both run folders, kept in the backup
// folder where it is one (temp_stand_in); what was set aside since is not
// there any more.
Result<std::string> keep_record_temp_stand_ins(const fs::path& backup, const fs::path& staging, const HoldCheck& hold,
                                               bool moved_before) {
  std::error_code ec;
  if (fs::symlink_status(backup, ec).type() != fs::file_type::directory) return std::string();
  std::string said;
  for (const fs::path& folder : {backup, staging})
    said += QLR_TRY(keep_temp_stand_in(folder / kInstallIntentTempFile, backup, false, hold,
                                       moved_before || !said.empty()));
  return said;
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
    const Taken taken{s, places, *intent, folders, roles, installer, second_copy};
    if (chosen == Profile::restored) return settle_forward(taken, from_copy, failed_forward);
    return settle_back(taken, layout, failed_forward);
  }();
  if (!settled) return fail(settled.error() + temp_said);
  if (*settled) **settled += temp_said;
  return settled;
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

// One copy of a record, read where it lies: the record when it is this
// installation's, else why it cannot serve. A record is this
// installation's only where the folders it names are the ones it lies in:
// one put there from another run names that run's, and is taken as
// damaged.
struct Copy {
  fs::path folder;
  bool present = false;
  std::optional<InstallIntent> intent;  // readable and this installation's
  std::string damage;                   // why its bytes do not decode or cannot be read
  fs::path names;                       // the folder another installation's names
  int unread = 0;                       // IntentFile::unread
};

bool same_folder(const std::optional<fs::path>& named, const fs::path& folder) {
  return named && named->lexically_normal() == folder.lexically_normal();
}

// The backup folder's record names that folder (records of earlier builds
// name none, and have no copy); a copy names its staging folder and, where
// its run's backup folder is known (`run_backup`), that one.
Copy record_in(const fs::path& profile, const fs::path& folder, const IntentFile& file) {
  Copy c{folder, file.intent.has_value() || !file.damage.empty(), std::nullopt, file.damage, {}, file.unread};
  if (!file.intent) return c;
  if (file.intent->backup.empty() || same_folder(backup_in(profile, *file.intent), folder))
    c.intent = file.intent;
  else
    c.names = profile / file.intent->backup;
  return c;
}
Copy copy_in(const fs::path& profile, const fs::path& folder, const IntentFile& file,
                  const fs::path& run_backup = {}) {
  Copy c{folder, file.intent.has_value() || !file.damage.empty(), std::nullopt, file.damage, {}, file.unread};
  if (!file.intent) return c;
  if (!same_folder(staging_in(profile, *file.intent), folder))
    c.names = profile / file.intent->staging;
  else if (!run_backup.empty() && !same_folder(backup_in(profile, *file.intent), run_backup))
    c.names = profile / file.intent->backup;
  else
    c.intent = file.intent;
  return c;
}

// A copy that cannot serve, as said after `noun` ("l'enregistrement …"
// or a copy of it, `copy`); `past` once the other copy served.
std::string unusable_text(const Copy& c, const std::string& noun, bool copy, bool past) {
  const std::string head = noun + " " + display_path(c.folder / kInstallIntentFile);
  if (!c.present) return head + " est introuvable";
  if (!c.damage.empty()) return head + (past ? " était" : " est") + " illisible (" + c.damage + ")";
  return head + (past ? " était " : " est ") + (copy ? "celle" : "celui") + " d'une autre installation (" +
         (copy ? "elle" : "il") + (past ? " nommait " : " nomme ") + display_path(c.names) + ")";
}

// The folders in `folder`, by name: what a run's folder holds once no
// record tells which profile each belongs to.
std::string held_text(const fs::path& folder) {
  if (no_folder_at(folder)) return "à la place de " + display_path(folder) + " se trouve " + standing_text(folder);
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) return display_path(folder) + " ne contient aucun dossier";
  std::string text = display_path(folder) + " contient : ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + display_path(names[i]);
  return text;
}

// Neither copy of the record can serve: nothing tells the previous
// folders from the restored ones. Deleting the record would let the sweep
// take a staging folder that may hold the previous profile; moved out of
// the profile, the run's folders are kept and the tool goes on.
std::string unreadable_refusal(const Copy& record, const Copy& copy) {
  std::string held, folders;
  int kept = 0;
  for (const fs::path& folder : {record.folder, copy.folder}) {
    if (!entry_exists(folder)) continue;
    held += " ; " + held_text(folder);
    folders += (kept++ ? " et " : "") + display_path(folder);
  }
  held += temps_left(record.folder, copy.folder);
  // Copies this account may not read are whole, as far as anyone knows:
  // their rights given back, they serve.
  std::string locked;
  for (const Copy* c : {&record, &copy})
    if (c->unread == EACCES) locked += (locked.empty() ? "" : " et à ") + display_path(c->folder / kInstallIntentFile);
  if (!locked.empty())
    return "installation interrompue non résolue : " + unusable_text(record, "l'enregistrement", false, false) +
           " et " + unusable_text(copy, "sa copie", true, false) + held + " ; rien n'a été déplacé : rendez à " +
           locked + " les droits de lecture et d'écriture de votre compte, puis lancez verify";
  return "installation interrompue non résolue : " + unusable_text(record, "l'enregistrement", false, false) +
         " et " + unusable_text(copy, "sa copie", true, false) + held +
         " ; rien n'a été déplacé : remettez l'enregistrement tel que l'outil l'avait écrit, depuis une sauvegarde "
         "de l'ordinateur, puis relancez apply ou verify ; sans enregistrement, l'outil ne sait plus quels dossiers "
         "forment le profil précédent et lesquels la copie restaurée : pour continuer sans lui, déplacez " +
         folders + " hors du profil, sans " + (kept > 1 ? "les" : "le") + " supprimer, puis lancez verify" +
         then_verify(record.folder.parent_path().parent_path(), {record.folder});
}

// The record cannot serve and, at the staging folder's name, where its copy
// is kept, stands no folder: nothing tells the installation; nothing moved.
std::string stand_in_refusal(const Copy& record, const fs::path& staging) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(staging, ec).type();
  const char* that = type == fs::file_type::regular   ? "de ce fichier"
                     : type == fs::file_type::symlink ? "de ce lien"
                                                      : "de cet élément";
  const std::string held = entry_exists(record.folder) ? " ; " + held_text(record.folder) : std::string();
  return "installation interrompue non résolue : " + unusable_text(record, "l'enregistrement", false, false) +
         " et à la place du dossier de travail " + display_path(staging) + ", qui en garde la copie, se trouve " +
         standing_text(staging) + held + " ; rien n'a été déplacé : remettez à la place " + that +
         " le dossier de travail lui-même, ou l'enregistrement tel que l'outil l'avait écrit, depuis une sauvegarde "
         "de l'ordinateur, puis relancez apply ou verify ; sans enregistrement, l'outil ne sait plus quels dossiers "
         "forment le profil précédent et lesquels la copie restaurée : pour continuer sans lui, déplacez " +
         (entry_exists(record.folder) ? display_path(record.folder) + " et " : std::string()) + display_path(staging) +
         " hors du profil, sans les supprimer, puis lancez verify" +
         then_verify(record.folder.parent_path().parent_path(), {record.folder});
}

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

// An installation to settle: its backup folder's record or, for a backup
// folder that is gone, its staging folder's copy (`copy`); a copy naming
// no backup folder in the profile has none (`backup` empty).
struct Pending {
  fs::path backup;
  fs::path copy;
  // A copy that cannot serve, its backup folder holding nothing: refused.
  std::optional<Copy> unusable;
  // Another program's copy of a run's backup folder (copy_of_run_folder):
  // never settled nor refused; the line of that run names it.
  bool foreign = false;
  // Time-stamped names: name order is the order of the runs.
  const fs::path& order() const { return backup.empty() ? copy : backup; }
};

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

// The run folders of `recovery-staging` holding a copy of a record, with
// what each copy reads.
std::vector<std::pair<fs::path, Result<IntentFile>>> record_copies(const fs::path& profile) {
  std::vector<std::pair<fs::path, Result<IntentFile>>> copies;
  std::error_code ec;
  for (fs::directory_iterator it(profile / "recovery-staging", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!is_run_stamp(it->path().filename().native()) ||
        it->symlink_status(type_ec).type() != fs::file_type::directory || !entry_exists(it->path() / kInstallIntentFile))
      continue;
    copies.emplace_back(it->path(), read_intent_file(it->path()));
  }
  return copies;
}

// What stands at the name of a copy of the record in `folder` that cannot
// serve (a folder, a link, a pipe, a file that does not decode or cannot
// be read), moved before that copy is written again to the first free
// `appeared-install-intent.json` in the backup folder, which no sweep
// takes: the rename would replace it or fail on it, and nothing another
// program put at the tool's names, nor the bytes of a damaged copy, is
// lost. The clause the line adds, empty when nothing moved; a failed
// rename is said after `head`, the start of the line of a copy not written
// again.
Result<std::string> keep_copy_stand_in(const fs::path& folder, const fs::path& backup, const HoldCheck& hold,
                                       const std::string& head, bool moved_before) {
  const fs::path at = folder / kInstallIntentFile;
  if (!entry_exists(at)) return std::string();
  const std::string what = no_folder_at(at).value_or("le dossier");
  const fs::path place = QLR_TRY(move_to_free_place(at, backup, kInstallIntentFile, hold,
                                                    [&](const std::string& why, const fs::path& to) {
    return head + "mise de côté de " + display_path(at) + " dans " + display_path(to) + " : " + why + ")" +
           nothing_moved(moved_before);
  }));
  return " ; " + what + " trouvé à sa place est mis de côté dans " + display_path(place);
}

// What a failure after a copy's stand-in moved says has not moved.
std::string nothing_else_moved(const std::string& aside) { return nothing_moved(!aside.empty()); }

// The installation of a backup folder that holds something, settled from
// its record or, where that cannot serve, from the copy in the staging
// folder of its run, which names it: the one that cannot serve is written
// again from the other once settling goes ahead, before anything moves,
// and the line says so.
Result<std::optional<std::string>> settle_recorded(const fs::path& profile, const fs::path& backup,
                                                   const FolderMoves& moves, const HoldCheck& hold,
                                                   std::vector<LeftToSweep>* swept_next, const fs::path& over,
                                                   const std::string& not_back, const OlderPending& older,
                                                   const RecordRemoval* told) {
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
  Settling s{profile, backup, moves, hold, {}, swept_next, over, not_back, older, told, read_from, rewrite ? &rewrite : nullptr};
  Result<std::optional<std::string>> settled = settle_run(s);
  if (!settled) return fail(settled.error() + said);
  if (*settled) **settled += said;
  return settled;
}

// The record an installation settles by, when one serves: its backup
// folder's, else its staging folder's copy.
std::optional<InstallIntent> pending_intent(const fs::path& profile, const Pending& p) {
  if (p.backup.empty() || p.unusable) return std::nullopt;
  if (p.copy.empty()) {
    if (Result<IntentFile> file = read_intent_file(p.backup); file)
      if (Copy record = record_in(profile, p.backup, *file); record.intent) return record.intent;
  }
  const fs::path staging = p.copy.empty() ? profile / "recovery-staging" / p.backup.filename() : p.copy;
  if (no_folder_at(staging)) return std::nullopt;
  Result<IntentFile> file = read_intent_file(staging);
  if (!file) return std::nullopt;
  return copy_in(profile, staging, *file, p.copy.empty() ? p.backup : fs::path()).intent;
}

// What a record says of the folder of `k` of one role: its tree and inode
// (none: a previous archive the profile did not have).
struct Named {
  const std::string& tree;
  std::optional<std::uint64_t> inode;
  const std::optional<std::string>* state = nullptr;  // a cognition's
};
Named named(const InstallIntent& intent, Kind k, bool previous) {
  if (k == kStore)
    return previous ? Named{intent.previous_store_tree, intent.previous_store, &intent.previous_store_state}
                    : Named{intent.restored_store_tree, intent.restored_store, &intent.restored_store_state};
  return previous ? Named{intent.previous_archive_tree, intent.previous_archive}
                  : Named{intent.restored_archive_tree, intent.restored_archive};
}

// Two records naming one folder: by tree where both tell it (a copy of
// the profile and a FUSE mount renumber inodes), and by the cognition's
// state where both give it; else by inode.
bool same_named(const Named& a, const Named& b) {
  if (!a.inode || !b.inode) return !a.inode && !b.inode;
  if (a.state && b.state && *a.state && *b.state && **a.state != **b.state) return false;
  if (!a.tree.empty() && !b.tree.empty()) return a.tree == b.tree;
  return *a.inode == *b.inode;
}

// Whether `newer` ran over `older`: each previous folder it recorded, found
// live, was one of `older`'s folders of that kind, as any state of that
// installation, or of its undoing, leaves them live.
bool ran_over(const InstallIntent& newer, const InstallIntent& older) {
  return std::all_of(kKinds.begin(), kKinds.end(), [&](Kind k) {
    const Named found = named(newer, k, true);
    return same_named(found, named(older, k, true)) || same_named(found, named(older, k, false));
  });
}

// The two run folders of an installation, as a line names them.
std::string run_folders_text(const fs::path& profile, const Pending& p) {
  return display_path(p.backup) + " et " + display_path(profile / "recovery-staging" / p.backup.filename());
}

// The installations' backup folders: "a", "a et b", "a, b et c".
std::string backups_text(const std::vector<Pending>& pending) {
  std::string named;
  for (std::size_t i = 0; i < pending.size(); ++i)
    named += (i == 0 ? "" : i + 1 == pending.size() ? " et " : ", ") + display_path(pending[i].backup);
  return named;
}

// Several installations pending whose order the records do not prove (or
// whose newer one cannot be undone, `why`): each, what each run folder
// holds, and how to go on; nothing moved.
std::vector<fs::path> backups_of(const std::vector<Pending>& pending) {
  std::vector<fs::path> backups;
  for (const Pending& p : pending) backups.push_back(p.backup);
  return backups;
}

std::string unordered_refusal(const fs::path& profile, const std::vector<Pending>& pending, const std::string& why,
                              bool none_moved = true) {
  const std::string named = backups_text(pending);
  std::string held, folders;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    folders += (i ? " ; " : "") + run_folders_text(profile, pending[i]);
    for (const fs::path& folder : {pending[i].backup, profile / "recovery-staging" / pending[i].backup.filename()})
      if (entry_exists(folder)) held += " ; " + held_text(folder);
  }
  return "installation interrompue non résolue : plusieurs installations inachevées attendent dans ce profil, "
         "celles de " + named + ", et " + why + held +
         (none_moved ? " ; rien n'a été déplacé" : " ; rien d'autre n'a été déplacé") +
         " : pour continuer, déplacez hors du profil, sans les supprimer, les dossiers des "
         "installations à laisser de côté (" + folders + "), pour n'en garder qu'une, puis lancez verify, qui la "
         "réglera" + then_verify(profile, backups_of(pending), true);
}

// Said after the refusal of `chain[newer]`, which ran over the one before
// it, each of the chain run over the one before: the older ones still
// pending, and the way that settles the oldest as alone, every later
// one's run folders out of the profile (keeping the refused one would meet
// the same refusal, and one between may have had its previous profile
// taken by the next); and, for a way that keeps the live profile, every
// one of the chain up to it with all their run folders.
OlderPending older_pending_text(const fs::path& profile, const std::vector<Pending>& chain, std::size_t newer) {
  const std::vector<Pending> older(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(newer));
  const bool one = older.size() == 1;
  // Those of the run folders of chain[newer] down to chain[last] that are
  // there, a group each.
  auto folders_there = [&](std::size_t last) {
    std::string folders;
    for (std::size_t i = newer + 1; i-- > last;) {
      const fs::path run[] = {chain[i].backup, profile / "recovery-staging" / chain[i].backup.filename()};
      std::string there;
      for (const fs::path& folder : run)
        if (entry_exists(folder)) there += (there.empty() ? "" : " et ") + display_path(folder);
      if (!there.empty()) folders += (folders.empty() ? "" : " ; ") + there;
    }
    return folders;
  };
  return {std::string(one ? " ; l'installation inachevée de " : " ; les installations inachevées de ") +
              backups_text(older) + (one ? " attend" : " attendent") + " aussi dans ce profil, et celle de " +
              display_path(chain[newer].backup) + " a été lancée sur le profil " +
              (one ? std::string("qu'elle laissait") : "que laissait celle de " + display_path(older.back().backup)) +
              " : déplacez hors du profil, sans les supprimer, " + folders_there(1) + ", puis lancez verify" +
              then_verify(profile, backups_of({chain.begin() + 1, chain.end()})) + ", qui réglera celle de " +
              display_path(chain.front().backup),
          backups_text({chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(newer) + 1}), folders_there(0)};
}

// " ; " + a sentence for each of another program's copies of the run
// folders of `stamp` (copy_of_run_folder), which settling leaves as they
// are; empty where there is none.
// Whether another program's copy of a backup folder holds its record and
// no folder: once its run is settled, that record is all it tells, and the
// next command takes it out (install_pile.h).
bool record_alone(const fs::path& profile, const fs::path& copy) {
  if (entry_exists(profile / "recovery-staging" / copy.filename()) || !entry_exists(copy / kInstallIntentFile))
    return false;
  std::error_code ec;
  for (fs::directory_iterator it(copy, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) return false;
  }
  return !ec;
}

std::string copies_text(const fs::path& profile, const std::string& stamp) {
  std::string text;
  for (const char* area : {"recovery-backups", "recovery-staging"}) {
    std::vector<fs::path> copies;
    std::error_code ec;
    for (fs::directory_iterator it(profile / area, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() == fs::file_type::directory && copy_of_run_folder(profile, it->path()) &&
          copy_run(profile, it->path()) == stamp)
        copies.push_back(it->path());
    }
    std::sort(copies.begin(), copies.end());
    for (const fs::path& copy : copies)
      text += " ; " + display_path(copy) + " est une copie de " + display_path(profile / area / stamp) +
              " faite par un autre programme ; " +
              (std::string(area) == "recovery-backups" && record_alone(profile, copy)
                   ? "elle n'en garde que l'enregistrement, que la prochaine commande retirera, l'installation "
                     "étant réglée ; le dossier restera tel quel"
                   : "l'outil la laisse telle quelle");
  }
  return text;
}

// A pending installation as the pile judges it: its record, this
// installation's or, lying in a backup folder that holds nothing of its
// own, one naming another (a copy put back under another name).
PiledRun piled_run(const fs::path& profile, const Pending& p, const std::optional<InstallIntent>& intent) {
  PiledRun run{p.backup, std::nullopt, intent,
               p.backup.empty() || p.unusable || !p.copy.empty() || entry_exists(p.backup / kInstallIntentFile),
               p.foreign};
  if (run.intent) {
    run.staging = staging_in(profile, *run.intent);
  } else if (!p.backup.empty() && !p.unusable && p.copy.empty()) {
    if (!run.recorded) return run;
    if (Result<IntentFile> file = read_intent_file(p.backup); file) run.intent = file->intent;
  }
  return run;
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
  const fs::path backups = profile / "recovery-backups";
  // A run folder that cannot be read may hold a record, or a record's
  // copy, that nothing else tells of.
  if (auto d = unreadable_run_folder(profile)) return fail(denied_text(*d));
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
  const auto copies = record_copies(profile);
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

  // Beside applies that completed after them: one a later apply took over
  // is set aside once the others settled; any other refuses.
  std::vector<std::optional<InstallIntent>> intents;
  std::vector<PiledRun> piled;
  for (const Pending& p : pending) {
    intents.push_back(pending_intent(profile, p));
    piled.push_back(piled_run(profile, p, intents.back()));
  }
  PileVerdict pile = judge_pile(profile, piled, completed_now);
  if (pile.refusal) return fail(*pile.refusal);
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
  std::vector<std::size_t> recorded;
  for (std::size_t i = 0; i < pending.size(); ++i)
    if (pending[i].backup.empty() || pending[i].unusable || !pending[i].copy.empty() ||
        entry_exists(pending[i].backup / kInstallIntentFile))
      recorded.push_back(i);
  // What each one that ran over an older one is settled with.
  struct Over {
    fs::path older;
    std::string not_back;
    OlderPending older_pending;
  };
  std::vector<Over> over(pending.size());
  if (recorded.size() > 1 && std::all_of(recorded.begin(), recorded.end(), [&](std::size_t i) { return intents[i]; })) {
    std::vector<Pending> named;
    for (std::size_t i : recorded) named.push_back(pending[i]);
    for (std::size_t j = 1; j < recorded.size(); ++j) {
      const std::size_t newer = recorded[j], older = recorded[j - 1];
      if (!ran_over(*intents[newer], *intents[older]))
        return fail(unordered_refusal(profile, named,
                                      "les enregistrements ne disent pas laquelle a été lancée sur le profil que "
                                      "laissait l'autre"));
      over[newer].older = pending[older].backup;
      // Only the newest one is undone before it is tried.
      over[newer].not_back = unordered_refusal(profile, named,
                                               "l'installation de " + display_path(pending[newer].backup) +
                                                   ", lancée sur le profil que laissait celle de " +
                                                   display_path(over[newer].older) +
                                                   ", ne peut le lui rendre : son profil précédent n'est plus entier",
                                               j + 1 == recorded.size());
      over[newer].older_pending = older_pending_text(profile, named, j);
    }
    // Newest first; the folders without a record keep their place after.
    std::vector<std::size_t> order(recorded.rbegin(), recorded.rend());
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (std::find(recorded.begin(), recorded.end(), i) == recorded.end()) order.push_back(i);
    std::vector<Pending> by_order;
    std::vector<Over> over_by_order;
    for (std::size_t i : order) {
      by_order.push_back(std::move(pending[i]));
      over_by_order.push_back(std::move(over[i]));
    }
    pending = std::move(by_order);
    over = std::move(over_by_order);
  }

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
    const Over& o = over[i];
    const Settling s{profile, p.backup, moves, hold, p.copy, swept_next, o.older, o.not_back, o.older_pending, &told};
    Result<std::optional<std::string>> line =
        p.copy.empty() ? settle_recorded(profile, p.backup, moves, hold, swept_next, o.older, o.not_back, o.older_pending, &told)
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
