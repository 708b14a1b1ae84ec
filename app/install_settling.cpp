// Settling an installation that a crash, a power cut or a stop cut short.
// Its record names the four folders by inode and by what each holds;
// wherever they lie now among the places of the installation, settling
// installs a whole profile: the one the installation was heading to when
// it is whole, else the other, and says in one line which, and where the
// folders it did not find were left. When neither is whole, nothing moves.
#include "app/install_settling.h"

#include <linux/magic.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/backup_install.h"
#include "app/install_intent.h"
#include "app/install_moves.h"
#include "app/profile_files.h"
#include "app/renamed_folders.h"
#include "app/unicode_text.h"
#include "platform/hash.h"

namespace qlr::app {

namespace install_moves_impl {
namespace {

const std::string& previous_tree(const InstallIntent& intent, Kind k) {
  return k == kStore ? intent.previous_store_tree : intent.previous_archive_tree;
}
const std::string& restored_tree(const InstallIntent& intent, Kind k) {
  return k == kStore ? intent.restored_store_tree : intent.restored_archive_tree;
}

// Whether the record tells what each folder held; those of earlier builds
// do not.
bool records_trees(const InstallIntent& intent) { return !intent.previous_store_tree.empty(); }

bool had(const InstallIntent& intent, Kind k) { return k == kStore || intent.previous_archive.has_value(); }

// The previous profile's folders, or the restored copy's, by name: a
// profile that had no archive had its cognition alone.
std::string pair_name(const InstallIntent& intent, bool previous) {
  if (!previous) return "la cognition et l'archive restaurées";
  return had(intent, kArchive) ? "la cognition et l'archive précédentes" : "la cognition précédente";
}

// The places of `k` that hold something: its kind's places, and the
// set-aside one for a store.
std::vector<Slot> places_of(const Places& places, Kind k) {
  std::vector<Slot> there;
  for (Slot s : {Slot::live, Slot::staging, Slot::saved, Slot::set_aside})
    if ((k == kStore || s != Slot::set_aside) && entry_exists(places.at(k, s))) there.push_back(s);
  return there;
}

// Every (previous, restored) that the installation or its undoing leaves,
// for a kind the profile `had` or not.
std::vector<std::pair<Slot, Slot>> states_of(bool had) {
  if (!had) return {{Slot::absent, Slot::staging}, {Slot::absent, Slot::live}};
  return {{Slot::live, Slot::staging},    {Slot::staging, Slot::live},   {Slot::saved, Slot::staging},
          {Slot::saved, Slot::live},      {Slot::live, Slot::set_aside}, {Slot::saved, Slot::set_aside},
          {Slot::staging, Slot::set_aside}};
}

// The entry lines the record gives a role's tree, where it lists them.
const std::optional<std::vector<std::string>>& previous_entries(const InstallIntent& intent, Kind k) {
  return k == kStore ? intent.previous_store_entries : intent.previous_archive_entries;
}
const std::optional<std::vector<std::string>>& restored_entries(const InstallIntent& intent, Kind k) {
  return k == kStore ? intent.restored_store_entries : intent.restored_archive_entries;
}

// How a folder holds the tree the record gives a role: as it was, or with
// entries besides that neither recorded tree of its kind names (what a file
// manager, an editor or a stick's driver drops into a folder: `.DS_Store`,
// `._name`, `Thumbs.db`, `name~`), which stay with it wherever it moves.
enum class Hold : unsigned char { none, exact, besides };

// What the folders of an installation hold now, each read once; none for a
// folder that cannot be read, which then holds no recorded tree.
class Trees {
 public:
  Trees(const Places& places, const InstallIntent& intent) : places_(places), intent_(intent) {}

  // Whether the folder of `k` at `s` is there and holds the tree the record
  // gives that role. Where the two roles' trees are the same, a folder
  // holds both, wherever it lies: either serves. The exact tree comes
  // first: a folder holding one role's tree and entries of the other's
  // besides holds neither but the tree it matches.
  Hold hold(Kind k, Slot s, bool previous) {
    if (previous && !had(intent_, k)) return Hold::none;
    const std::optional<FolderTree>& held = at(k, s);
    if (!held) return Hold::none;
    if (held->digest == (previous ? previous_tree(intent_, k) : restored_tree(intent_, k))) return Hold::exact;
    const std::optional<TreeGap> g = gap(k, s, previous);
    return g && g->holds() ? Hold::besides : Hold::none;
  }
  bool previous_at(Kind k, Slot s) { return hold(k, s, true) != Hold::none; }
  bool restored_at(Kind k, Slot s) { return hold(k, s, false) != Hold::none; }

  // How the folder of `k` at `s` stands to the tree of a role, where the
  // record lists the entries of both trees of `k`.
  std::optional<TreeGap> gap(Kind k, Slot s, bool previous) {
    const std::optional<FolderTree>& held = at(k, s);
    if (!held || !lists(k)) return std::nullopt;
    static const std::vector<std::string> none;
    const std::vector<std::string>& prev = had(intent_, k) ? *previous_entries(intent_, k) : none;
    const std::vector<std::string>& rest = *restored_entries(intent_, k);
    return previous ? tree_gap(held->entries, prev, rest) : tree_gap(held->entries, rest, prev);
  }

  // The entries of a role's tree, for comparing the bytes of two folders
  // that hold it: the record's, or, for a record of an earlier build, those
  // of the folder at `s`, which holds that tree as it was.
  std::vector<std::string> entries(Kind k, Slot s, bool previous) {
    if (lists(k)) return previous ? *previous_entries(intent_, k) : *restored_entries(intent_, k);
    const std::optional<FolderTree>& held = at(k, s);
    return held ? held->entries : std::vector<std::string>{};
  }

 private:
  bool lists(Kind k) const {
    return restored_entries(intent_, k) && (previous_entries(intent_, k) || !had(intent_, k));
  }

  const std::optional<FolderTree>& at(Kind k, Slot s) {
    auto [it, fresh] = read_.try_emplace({k, s});
    if (fresh && entry_exists(places_.at(k, s))) {
      if (auto tree = read_tree(places_.at(k, s))) it->second = std::move(*tree);
    }
    return it->second;
  }

  const Places& places_;
  const InstallIntent& intent_;
  std::map<std::pair<Kind, Slot>, std::optional<FolderTree>> read_;
};

// Paths of entries for a line: those below a folder named are left to it,
// and past five, how many more.
std::string paths_text(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> named;
  for (const std::string& path : paths)
    if (std::none_of(named.begin(), named.end(), [&](const std::string& n) { return path.starts_with(n + '/'); }))
      named.push_back(path);
  constexpr std::size_t kShown = 5;
  const std::size_t shown = std::min(named.size(), kShown);
  std::string text;
  for (std::size_t i = 0; i < shown; ++i)
    text += (i == 0 ? "" : i + 1 == shown && named.size() <= kShown ? " et " : ", ") + display_path(named[i]);
  if (named.size() > kShown) text += " et " + std::to_string(named.size() - kShown) + " autres";
  return text;
}

// Each folder of the installation that is there, with what it holds: " ; "
// + "path : role" joined by ", ", and what it holds besides a role's tree.
std::string folders_text(const Places& places, Trees& trees) {
  std::string text;
  for (Kind k : kKinds)
    for (Slot s : places_of(places, k)) {
      const bool previous = trees.previous_at(k, s);
      const bool restored = trees.restored_at(k, s);
      std::string held = previous && restored ? std::string(previous_name(k)) + " ou " + restored_name(k)
                         : previous           ? std::string(previous_name(k))
                         : restored           ? std::string(restored_name(k))
                                              : "ni " + std::string(previous_name(k)) + " ni " + restored_name(k);
      if (previous || restored)
        if (const std::optional<TreeGap> gap = trees.gap(k, s, previous); gap && !gap->foreign.empty())
          held += " (avec en plus " + paths_text(gap->foreign) + ")";
      text += (text.empty() ? " ; " : ", ") + display_path(places.at(k, s)) + " : " + held;
    }
  return text;
}

// The two profiles an installation can leave: the one it was heading to
// and the other.
enum class Profile : unsigned char { previous, restored };
Profile other(Profile p) { return p == Profile::previous ? Profile::restored : Profile::previous; }

// A folder found in a place of the installation, and what tells its role:
// the tree the record gives the role (the inode, for a record of an
// earlier build), and the inode recorded for it, which where two folders
// hold the same tree says which is which.
struct Seen {
  Slot slot;
  std::array<bool, 2> holds{false, false};  // by Profile
  std::array<bool, 2> exact{false, false};  // holds it as it was, nothing besides
  std::array<bool, 2> inode{false, false};
};

// The folders of one kind taken for each role once a profile is chosen;
// a role's folder that holds neither tree but lies where that role's
// folder was left is taken as it, spoiled.
struct Roles {
  std::array<std::optional<Slot>, 2> slot;  // by Profile; Slot::absent for a previous archive the profile never had
  std::array<bool, 2> spoiled{false, false};
  std::vector<Slot> strays;  // the other folders there, which hold no role
  // Why a stray found where a lost role's folder was left is set aside,
  // for the sentence that tells it.
  std::vector<std::pair<Slot, Aside>> found_in_place;
  // For a role whose folder is not found, where it was left, as the
  // places stood before settling moved anything.
  std::array<std::vector<Slot>, 2> left;
  // The installed role's folder is the other role's own, of the same tree
  // (its inode says so, or it lies where only the other role is ever
  // left): it stands in for the installed role's, which is the one lost
  // (where `left` of the installed role tells).
  bool stands_in = false;
};

class Folders {
 public:
  Folders(const Places& places, const InstallIntent& intent, Trees& trees) : places_(places), intent_(intent) {
    const bool trees_recorded = records_trees(intent);
    // A FUSE driver may number inodes afresh at each mount (exFAT does, in
    // lookup order): there a recorded inode may name another folder, and
    // only the trees and the places tell.
    const std::optional<InstallIntent::FileSystem> fs_now = file_system_of(places.profile);
    const bool renumbered = trees_recorded && fs_now && fs_now->type == FUSE_SUPER_MAGIC;
    bool any_inode = false;
    for (Kind k : kKinds) {
      const std::optional<std::uint64_t> inode[2] = {
          k == kStore ? std::optional(intent.previous_store) : intent.previous_archive,
          k == kStore ? intent.restored_store : intent.restored_archive};
      for (Slot s : places_of(places, k)) {
        Seen seen{s};
        if (auto at = platform::entry_inode(places.at(k, s)); at && !renumbered) {
          seen.inode[0] = inode[0] && *at == *inode[0];
          seen.inode[1] = *at == *inode[1];
        }
        for (bool previous : {true, false}) {
          const std::size_t i = previous ? 0 : 1;
          const Hold held = trees.hold(k, s, previous);
          seen.holds[i] = trees_recorded ? held != Hold::none : seen.inode[i];
          seen.exact[i] = trees_recorded ? held == Hold::exact : seen.inode[i];
        }
        any_inode = any_inode || seen.inode[0] || seen.inode[1];
        seen_[k].push_back(seen);
      }
    }
    if (!trees_recorded && !any_inode) by_places();
  }

  // Fails where a record of an earlier build, in a copy of the profile,
  // cannot tell a pair apart by places.
  Result<void> decided() const {
    for (Kind k : kKinds)
      if (undecided_[k])
        return fail("installation interrompue non résolue : " + std::string(previous_name(k)) + " et " +
                    restored_name(k) + " (" + display_path(places_.at(k, Slot::live)) + ", " +
                    display_path(places_.at(k, Slot::staging)) +
                    ") ne se distinguent plus dans ce profil copié pendant une installation inachevée ; rien n'a été "
                    "déplacé : lancez apply ou verify sur le profil d'origine avant de le copier");
    return {};
  }

  bool needs(Profile p, Kind k) const { return p == Profile::restored || had(intent_, k); }

  // Whether a folder holding the tree the record gives `p` is there for
  // each kind `p` has. A folder holding the tree of both roles serves either.
  bool whole(Profile p) const {
    for (Kind k : kKinds) {
      if (!needs(p, k)) continue;
      if (std::none_of(seen_[k].begin(), seen_[k].end(), [&](const Seen& s) { return s.holds[index(p)]; }))
        return false;
    }
    return true;
  }

  // The folders of `k` for each role once `chosen` is installed: a folder of
  // its tree for it, and, of what is left, one of the other's tree for the
  // other when there is one. Where several ways fit and their folders hold
  // the same bytes, the one that moves least is taken: a folder of both
  // trees already in its place serves there. Otherwise the inodes choose,
  // then the places a state of the installation puts them in; folders
  // still undecided, with other bytes, stop settling, nothing moved.
  Result<Roles> assign(Kind k, Profile chosen, Trees& trees) const {
    Roles roles;
    const Profile rest = other(chosen);
    struct Way {
      std::optional<Slot> mine, theirs;
    };
    auto options = [&](Profile p, std::optional<Slot> besides) {
      std::vector<std::optional<Slot>> out;
      if (!needs(p, k)) return std::vector<std::optional<Slot>>{Slot::absent};
      for (const Seen& s : seen_[k])
        if (s.holds[index(p)] && s.slot != besides) out.push_back(s.slot);
      return out;
    };
    std::vector<Way> ways;
    for (const std::optional<Slot>& mine : options(chosen, std::nullopt)) {
      std::vector<std::optional<Slot>> theirs = options(rest, mine);
      if (theirs.empty()) theirs.push_back(std::nullopt);
      for (const std::optional<Slot>& t : theirs) ways.push_back({mine, t});
    }
    // Both roles kept where some way keeps them.
    if (std::any_of(ways.begin(), ways.end(), [](const Way& w) { return w.theirs.has_value(); }))
      std::erase_if(ways, [](const Way& w) { return !w.theirs; });
    // Two folders holding the tree of `p`, by the bytes of that tree's files.
    auto alike = [&](Profile p, std::optional<Slot> a, std::optional<Slot> b) {
      return a == b || (a && b && *a != Slot::absent && *b != Slot::absent &&
                        same_files(places_.at(k, *a), places_.at(k, *b), trees.entries(k, *a, p == Profile::previous)));
    };
    auto all_alike = [&](const std::vector<Way>& some) {
      return std::all_of(some.begin(), some.end(), [&](const Way& w) {
        return alike(chosen, w.mine, some.front().mine) && alike(rest, w.theirs, some.front().theirs);
      });
    };
    auto keep_best = [](std::vector<Way>& some, auto score) {
      int best = std::numeric_limits<int>::min();
      for (const Way& w : some) best = std::max(best, score(w));
      std::erase_if(some, [&](const Way& w) { return score(w) != best; });
    };
    auto inode_score = [&](const Way& w) { return inode_of(k, w.mine, chosen) + inode_of(k, w.theirs, rest); };
    // Folders of the same bytes: which one serves changes no byte. Of those
    // that move alike, one holding nothing besides its tree is preferred.
    auto exact_score = [&](const Way& w) { return exact_of(k, w.mine, chosen) + exact_of(k, w.theirs, rest); };
    // With the other role's folder not found, a folder where it was left
    // that holds the same as the installed one, both holding nothing (a
    // cognition that was empty, one emptied), is it, spoiled, rather than
    // the installed role's. A folder holding a tree that is not empty is
    // that tree's own, a copy a user put back by hand.
    const bool holds_none = (chosen == Profile::previous ? previous_tree(intent_, k) : restored_tree(intent_, k)) ==
                            platform::sha256_hex("");
    auto leaves_theirs = [&](const Way& w) {
      if (w.theirs || !holds_none) return 0;
      const std::vector<Slot> left = left_in(k, rest, w.mine, false);
      return std::any_of(seen_[k].begin(), seen_[k].end(), [&](const Seen& s) {
        return s.slot != w.mine && lost_at(s, rest) && std::find(left.begin(), left.end(), s.slot) != left.end();
      }) ? 1 : 0;
    };
    if (all_alike(ways)) {
      keep_best(ways, leaves_theirs);
      keep_best(ways, [&](const Way& w) { return -moves_of(k, chosen, w.mine, w.theirs); });
      keep_best(ways, exact_score);
      keep_best(ways, inode_score);
    } else {
      keep_best(ways, inode_score);
      keep_best(ways, [&](const Way& w) { return a_state(k, chosen, w.mine, w.theirs) ? 1 : 0; });
      if (!all_alike(ways))
        return fail("installation interrompue non résolue : " + std::string(previous_name(k)) + " et " +
                    restored_name(k) + " ne se distinguent plus par ce qu'elles contiennent" +
                    folders_text(places_, trees) +
                    " ; rien n'a été déplacé : ces dossiers ont les mêmes fichiers, de mêmes tailles, mais pas les "
                    "mêmes octets, et rien ne dit plus lequel est lequel ; gardez-les tous");
    }
    roles.slot[index(chosen)] = ways.front().mine;
    roles.slot[index(rest)] = ways.front().theirs;
    for (const Seen& s : seen_[k])
      if (s.slot != roles.slot[0] && s.slot != roles.slot[1]) roles.strays.push_back(s.slot);
    const std::optional<Slot> mine = roles.slot[index(chosen)];
    if (!roles.slot[index(rest)] && mine && *mine != Slot::absent) {
      const bool theirs_by_inode = inode_of(k, mine, rest) && !inode_of(k, mine, chosen);
      const bool theirs_by_place = !inode_of(k, mine, chosen) && !role_places(k, chosen).contains(*mine);
      roles.stands_in = theirs_by_inode || theirs_by_place;
    }
    // The role whose folder is lost: the other one, or, where the other's
    // folder stands in, the installed role's own. A folder of neither
    // tree where it was left is it, having lost what it held; where it
    // stood in place of the installed role's own, it is set aside.
    const Profile missing = roles.stands_in ? chosen : rest;
    if (!roles.slot[index(rest)] || roles.stands_in) {
      const std::vector<Slot> left = left_in(k, missing, roles.stands_in ? mine : roles.slot[index(chosen)], false);
      auto found = std::find_if(roles.strays.begin(), roles.strays.end(), [&](Slot s) {
        const bool lost = roles.stands_in ? stray_at(k, s, missing) : lost_at(*seen_at(k, s), missing);
        return lost && std::find(left.begin(), left.end(), s) != left.end();
      });
      if (found != roles.strays.end() && roles.stands_in) {
        roles.found_in_place.emplace_back(*found, missing == Profile::previous ? Aside::previous_place
                                                                              : Aside::restored_place);
        roles.left[index(chosen)] = {*found};
      } else if (found != roles.strays.end()) {
        roles.slot[index(rest)] = *found;
        roles.spoiled[index(rest)] = true;
        roles.strays.erase(found);
      }
    }
    for (Profile p : {chosen, rest})
      if (!roles.slot[index(p)] && roles.left[index(p)].empty())
        roles.left[index(p)] = left_in(k, p, roles.slot[index(other(p))], true);
    if (roles.stands_in && roles.left[index(chosen)].empty()) roles.left[index(chosen)] = left_in(k, chosen, mine, true);
    return roles;
  }

  // The places where the installation may have left the folder of `k` for
  // role `p`: those the role takes in the states of an installation whose
  // other folder of `k` lies at `beside` (none: anywhere). With `lost`,
  // only the empty ones, and of those, where a folder above one is gone
  // too (a staging folder moved away with all it held), those and the
  // profile's own.
  std::vector<Slot> left_in(Kind k, Profile p, std::optional<Slot> beside, bool lost) const {
    // Of two previous folders, one a copy made by hand (a restore from the
    // backup folder), the one in the backup folder is where the
    // installation put it. The copy may stand where this folder was left,
    // which the other kind's folders then tell.
    const bool copied = other(p) == Profile::previous && beside && *beside != Slot::saved &&
                        std::any_of(seen_[k].begin(), seen_[k].end(),
                                    [](const Seen& s) { return s.slot == Slot::saved && s.holds[0]; });
    if (copied) beside = Slot::saved;
    std::vector<Slot> out;
    for (const auto& [prev, rest] : states_of(had(intent_, k))) {
      const Slot mine = p == Profile::previous ? prev : rest;
      const Slot theirs = p == Profile::previous ? rest : prev;
      if (mine == Slot::absent || (beside && theirs != *beside)) continue;
      // Only an undoing that had the restored archive refused puts the store there.
      if (mine == Slot::set_aside && !intent_.set_aside) continue;
      if (std::find(out.begin(), out.end(), mine) == out.end()) out.push_back(mine);
    }
    // The other folder lies where no state of the installation puts it (a
    // folder of both trees serving the other role): this one may have been
    // anywhere.
    if (out.empty() && beside) return left_in(k, p, std::nullopt, lost);
    if (copied) in_order(k, p, out);
    if (!lost) return out;
    std::vector<Slot> empty = out;
    std::erase_if(empty, [&](Slot s) { return entry_exists(places_.at(k, s)); });
    if (empty.empty()) return out;
    std::vector<Slot> gone;
    for (Slot s : empty)
      if (!entry_exists(places_.at(k, s).parent_path())) gone.push_back(s);
    if (gone.empty()) return empty;
    std::erase_if(empty, [&](Slot s) { return s != Slot::live && entry_exists(places_.at(k, s).parent_path()); });
    return empty;
  }

  // A forward installation moves each role's cognition before its archive,
  // in each phase: the other kind's folder of `p`, where it alone holds
  // that tree, bounds how far this one went. Keeps `out` as it is where
  // that leaves no place.
  void in_order(Kind k, Profile p, std::vector<Slot>& out) const {
    const Kind o = k == kStore ? kArchive : kStore;
    if (intent_.undo || !needs(p, o) || one_tree(o)) return;
    std::optional<Slot> there;
    for (const Seen& s : seen_[o])
      if (s.holds[index(p)]) {
        // A copy beside the previous folder in the backup folder: that one tells.
        if (there && !(p == Profile::previous && (s.slot == Slot::saved || *there == Slot::saved))) return;
        if (!there || s.slot == Slot::saved) there = s.slot;
      }
    // How far a folder of `p` has gone at `s`; -1 where no forward move puts it.
    auto rank = [&](Slot s) {
      if (p == Profile::restored) return s == Slot::staging ? 0 : s == Slot::live ? 1 : -1;
      return s == Slot::live ? 0 : s == Slot::staging ? 1 : s == Slot::saved ? 2 : -1;
    };
    if (!there || rank(*there) < 0) return;
    std::vector<Slot> kept = out;
    std::erase_if(kept, [&](Slot s) {
      return rank(s) >= 0 && (k == kStore ? rank(s) < rank(*there) : rank(s) > rank(*there));
    });
    if (!kept.empty()) out = std::move(kept);
  }

  // Whether a folder of `k` is at `s` that holds neither recorded tree and
  // may be the folder of `p` that lost what it held: not one whose inode
  // names the other role's.
  bool stray_at(Kind k, Slot s, Profile p) const {
    return std::any_of(seen_[k].begin(), seen_[k].end(), [&](const Seen& seen) {
      return seen.slot == s && !seen.holds[0] && !seen.holds[1] && !seen.inode[index(other(p))];
    });
  }

  // Where a folder of `k` holding the tree of `p` is, when one is.
  std::optional<Slot> holder(Kind k, Profile p) const {
    for (const Seen& s : seen_[k])
      if (s.holds[index(p)]) return s.slot;
    return std::nullopt;
  }

  const Places& places() const { return places_; }

  // Whether the record gives both roles of `k` one tree: an archive the
  // bundle left as it was.
  bool one_tree(Kind k) const {
    return records_trees(intent_) && had(intent_, k) && previous_tree(intent_, k) == restored_tree(intent_, k);
  }

  static std::size_t index(Profile p) { return p == Profile::previous ? 0 : 1; }

 private:
  int inode_of(Kind k, std::optional<Slot> slot, Profile p) const {
    if (!slot) return 0;
    for (const Seen& s : seen_[k])
      if (s.slot == *slot) return s.inode[index(p)] ? 1 : 0;
    return 0;
  }

  // Whether the folder `s`, taken for no role, may be the folder of `p`
  // that lost what it held: not holding its tree (it would serve), nor one
  // whose inode names the other role's; it may hold the other's tree, as
  // two emptied folders do.
  static bool lost_at(const Seen& s, Profile p) { return !s.holds[index(p)] && !s.inode[index(other(p))]; }

  const Seen* seen_at(Kind k, Slot slot) const {
    for (const Seen& s : seen_[k])
      if (s.slot == slot) return &s;
    return nullptr;
  }

  int exact_of(Kind k, std::optional<Slot> slot, Profile p) const {
    if (!slot) return 0;
    for (const Seen& s : seen_[k])
      if (s.slot == *slot) return s.exact[index(p)] ? 1 : 0;
    return 0;
  }

  // Every place any state of the installation gives role `p` of `k`.
  std::set<Slot> role_places(Kind k, Profile p) const {
    std::set<Slot> out;
    for (const auto& [prev, rest] : states_of(had(intent_, k))) out.insert(p == Profile::previous ? prev : rest);
    return out;
  }

  // Whether `mine` and `theirs` together lie as a state of the installation leaves them.
  bool a_state(Kind k, Profile chosen, std::optional<Slot> mine, std::optional<Slot> theirs) const {
    const std::optional<Slot> prev = chosen == Profile::previous ? mine : theirs;
    const std::optional<Slot> rest = chosen == Profile::previous ? theirs : mine;
    for (const auto& [p, r] : states_of(had(intent_, k)))
      if ((!prev || *prev == p) && (!rest || *rest == r)) return true;
    return false;
  }

  // How many of the two folders are not yet where settling on `chosen` puts them.
  int moves_of(Kind k, Profile chosen, std::optional<Slot> mine, std::optional<Slot> theirs) const {
    int n = mine && *mine != Slot::absent && *mine != Slot::live ? 1 : 0;
    const Slot away = chosen == Profile::restored                     ? Slot::saved
                      : k == kStore && intent_.set_aside               ? Slot::set_aside
                                                                       : Slot::staging;
    return n + (theirs && *theirs != Slot::absent && *theirs != away ? 1 : 0);
  }

  // A record of an earlier build tells its folders by inode alone, and in
  // a copy of the profile none matches: the places the installation puts
  // them in tell each pair, when exactly one state of the installation has
  // its folders all there. A live and a staged folder with none saved are
  // the same state before and after their exchange: undecided.
  void by_places() {
    for (Kind k : kKinds) {
      std::vector<std::pair<Slot, Slot>> fit;
      const std::size_t count = had(intent_, k) ? 2 : 1;
      auto there = [&](Slot s) {
        return s == Slot::absent ||
               std::any_of(seen_[k].begin(), seen_[k].end(), [&](const Seen& seen) { return seen.slot == s; });
      };
      for (const auto& state : states_of(had(intent_, k)))
        if (seen_[k].size() == count && there(state.first) && there(state.second)) fit.push_back(state);
      if (fit.size() > 1) undecided_[k] = true;
      if (fit.size() != 1) continue;
      for (Seen& seen : seen_[k]) {
        seen.holds[0] = seen.slot == fit[0].first;
        seen.holds[1] = seen.slot == fit[0].second;
      }
    }
  }

  const Places& places_;
  const InstallIntent& intent_;
  std::array<std::vector<Seen>, 2> seen_;
  std::array<bool, 2> undecided_{false, false};
};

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
std::string set_aside_in(const Places& places, Kind k) {
  std::string text;
  for (int n = 1; entry_exists(appeared_place(places.backup, k, n)); ++n)
    text += set_aside_sentence(k, Aside::restored_place, appeared_place(places.backup, k, n));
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
      if (const std::string in = p == Profile::restored ? set_aside_in(places, k) : ""; !in.empty())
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
  auto lacks = [&](Profile p) {
    std::vector<std::string> items;
    for (Kind k : kKinds) {
      if (!folders.needs(p, k) || folders.holder(k, p)) continue;
      const std::optional<Slot> beside = folders.holder(k, other(p));
      std::string spoiled;
      for (Slot s : folders.left_in(k, p, beside, false))
        if (folders.stray_at(k, s, p)) {
          spoiled = spoiled_text(display_path(places.at(k, s)), trees.gap(k, s, p == Profile::previous));
          break;
        }
      items.push_back(std::string(name_of(p, k)) + " (" +
                      (spoiled.empty() ? "laissée " + left_text(places, k, folders.left_in(k, p, beside, true))
                                       : spoiled) +
                      ")");
    }
    std::string text;
    for (std::size_t n = 0; n < items.size(); ++n) text += (n ? " et " : "") + items[n];
    return text;
  };
  return "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; il "
         "manque au profil restauré " + lacks(Profile::restored) + " ; il manque au profil précédent " +
         lacks(Profile::previous) + folders_text(places, trees) +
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
};

// The end of a settling whose previous profile is back in place: the
// failure that keeps the record while a folder that holds neither tree
// could not be set aside (`aside` names it), else the record removed and
// the line, `where` telling where the restored folders are.
Result<std::optional<std::string>> end_undone(const Places& places, const Installer& installer, const std::string& head,
                                              const std::string& aside, const Where& where,
                                              std::vector<LeftToSweep>* swept_next) {
  // The record keeps the staging folder from the sweep while a folder that
  // is no restored copy is still in it.
  if (!aside.empty())
    return fail("installation interrompue non résolue" + head + " : le profil précédent est de nouveau en place" +
                aside + " ; le prochain apply ou verify terminera ou annulera l'installation");
  QLR_TRY_VOID(remove_record(places));
  reach("intent removed");
  // As after a failed installation: an emptied backup folder goes; one
  // that holds a folder set aside stays.
  remove_emptied_backup(places.backup);
  // With no backup folder left, the sweep that follows removes the staging
  // folder whole: it says what became of the restored folders there.
  std::string told = where.all;
  if (swept_next && !where.in_staging.empty() && holds_nothing(places.backup)) {
    swept_next->push_back({places.staging, where.in_staging});
    told = where.rest;
  }
  return std::optional<std::string>("installation interrompue annulée" + head +
                                    " : le profil précédent est de nouveau en place" +
                                    (told.empty() ? "" : " ; " + told) + installer.set_aside_text());
}

// A restored folder goes back into the staging folder, which a user may
// have moved away with what it held: it is made again, durably.
Result<void> make_staging_again(const Places& places, const Layout& layout, bool set_aside) {
  bool needed = false;
  for (Kind k : kKinds) needed = needed || (layout.restored[k] == Slot::live && !(k == kStore && set_aside));
  if (!needed || entry_exists(places.staging)) return {};
  if (auto made = platform::create_new_dir(places.staging); !made)
    return fail("création de " + display_path(places.staging) + " : " + made.error().text);
  const fs::path dirs[] = {places.staging.parent_path(), places.staging.parent_path().parent_path()};
  return sync_folders(dirs);
}

struct Settling {
  const fs::path& profile;
  const fs::path& backup;
  const FolderMoves& moves;
  const HoldCheck& hold;
  // A staging folder whose copy of the record stands for a backup folder
  // that is gone; empty for a backup folder's record.
  fs::path copy = {};
  std::vector<LeftToSweep>* swept_next = nullptr;
};

// `failed_forward`: the failed move of a forward settling that turned the
// record round, whose rewrite may not have taken.
Result<std::optional<std::string>> settle_one(const Settling& s, const Failure* failed_forward = nullptr) {
  const bool from_copy = !s.copy.empty() && holds_nothing(s.backup);
  std::optional<InstallIntent> intent = QLR_TRY(read_install_intent(from_copy ? s.copy : s.backup));
  if (!intent) return std::optional<std::string>{};
  const std::optional<fs::path> staging = staging_in(s.profile, *intent);
  if (!staging)
    return fail("installation interrompue non résolue : le dossier de travail " + display_path(intent->staging) +
                " n'est pas dans le profil ; remettez les dossiers en place puis supprimez " +
                display_path(s.backup / kInstallIntentFile));
  const Places places{s.profile, *staging, s.backup};
  Trees trees(places, *intent);
  Folders folders(places, *intent, trees);

  if (failed_forward) {
    intent->undo = true;
    intent->set_aside = failed_forward->set_aside;
  }
  QLR_TRY_VOID(folders.decided());
  const Profile heading = intent->undo ? Profile::previous : Profile::restored;
  Profile chosen = heading;
  if (!folders.whole(heading)) {
    if (!folders.whole(other(heading))) return fail(refusal_text(folders, trees));
    chosen = other(heading);
  }
  std::array<Roles, 2> roles;
  for (Kind k : kKinds) roles[k] = QLR_TRY(folders.assign(k, chosen, trees));
  Layout layout;
  for (Kind k : kKinds) {
    layout.previous[k] = roles[k].slot[0].value_or(Slot::absent);
    layout.restored[k] = roles[k].slot[1].value_or(Slot::absent);
  }
  // The rest runs as from the backup folder's record, the folders it held
  // not found.
  if (from_copy)
    if (auto made = make_backup_again(places, *intent); !made)
      return fail("installation interrompue non résolue : " + made.error() + " ; rien n'a été déplacé");
  Installer installer(places, s.moves, layout, s.hold, Newcomers::set_aside);
  for (Kind k : kKinds)
    for (const auto& [slot, why] : roles[k].found_in_place) installer.tell_aside(k, slot, why);
  // What lies in the staging place and holds no role's tree goes aside
  // once the moves are done; the sweep would delete it with the folder.
  // Both ways of settling leave no previous folder there.
  auto left_in_staging = [&](const Layout& now) {
    std::array<bool, 2> left{false, false};
    for (Kind k : kKinds)
      left[k] = std::find(roles[k].strays.begin(), roles[k].strays.end(), Slot::staging) != roles[k].strays.end() ||
                (roles[k].spoiled[1] && now.restored[k] == Slot::staging);
    return left;
  };

  if (chosen == Profile::restored) {
    std::optional<Failure> failed = installer.forward();
    if (failed && failed->stopped) {
      if (installer.emptied()) return fail(failed->text + record_emptied(places, *intent));
      return fail(std::move(failed->text));
    }
    if (!failed) {
      const std::string aside = installer.set_left_aside(left_in_staging(installer.layout()));
      if (!aside.empty())
        return fail("installation interrompue non résolue : le profil restauré est en place" + aside +
                    " ; le prochain apply ou verify terminera ou annulera l'installation");
      // Told before the staging folder goes, which tells where lost folders were.
      const std::string line = "installation interrompue terminée : le profil restauré est en place ; " +
                               fate_text(folders, Profile::previous, roles, installer.layout(), {false, false},
                                         "le profil précédent est dans " + display_path(s.backup)) +
                               installer.set_aside_text();
      QLR_TRY_VOID(remove_record(places));
      reach("intent removed");
      (void)platform::remove_empty_dir(places.staging);
      // Made again for the settling: it goes when it got back no previous folder.
      if (from_copy) remove_emptied_backup(s.backup);
      return std::optional<std::string>(line);
    }
    if (!folders.whole(Profile::previous) || failed_forward) {
      const Layout& now = installer.layout();
      const bool live = now.restored[kStore] == Slot::live && now.restored[kArchive] == Slot::live;
      return fail("installation interrompue non résolue (" + failed->text + ")" +
                  (live ? " : le profil restauré est en place ; " +
                              fate_text(folders, Profile::previous, roles, now, {false, false}, "")
                        : " ; " + installer.restored_where() + incomplete_tail(places, installer, true)));
    }
    intent->undo = true;
    intent->set_aside = failed->set_aside;
    // Only the holder may turn the record round: another run may have
    // settled and removed it meanwhile.
    if (auto held = check_hold(s.hold); !held) return fail(failed->text + " ; " + stopped_text(held.error()));
    // Should the record keep saying "forward", the next run tries forward
    // again and, failing, comes back here.
    if (write_record(places, *intent)) reach("undo recorded");
    // The folders are found again where the failed moves left them, for
    // the previous profile.
    return settle_one(s, &*failed);
  }

  if (!intent->undo && !installer.undone()) {
    intent->undo = true;
    if (auto held = check_hold(s.hold); !held) return fail(stopped_text(held.error()));
    if (write_record(places, *intent)) reach("undo recorded");
  }
  // The spoiled restored folders, named where they lie once the moves are
  // done: one set aside is named by its own sentence.
  auto spoiled_cause = [&](const Layout& now) {
    std::string spoiled;
    for (Kind k : kKinds)
      if (roles[k].spoiled[1])
        spoiled += (spoiled.empty() ? "" : " ; ") + std::string(restored_name(k)) + " n'est plus entière" +
                   (installer.aside(k) ? std::string() : " dans " + display_path(places.at(k, now.restored[k])));
    return failed_forward ? " (" + failed_forward->text + ")" : spoiled.empty() ? std::string() : " (" + spoiled + ")";
  };
  if (auto made = make_staging_again(places, layout, intent->set_aside); !made)
    return fail("installation interrompue non résolue" + spoiled_cause(layout) + " ; " + made.error());
  const std::string notes = installer.undo(intent->set_aside);
  std::string aside;
  if (installer.undone()) {
    aside = installer.set_left_aside(left_in_staging(installer.layout()));
    // A profile that had no archive gets none back.
    if (!had(*intent, kArchive)) aside += installer.set_live_aside(kArchive);
  }
  const std::string cause = spoiled_cause(installer.layout());
  if (installer.stopped()) {
    const std::string recorded = installer.emptied() ? record_emptied(places, *intent) : std::string();
    return fail("installation interrompue non résolue" + cause + notes + " ; " + installer.stop_line() + recorded);
  }
  if (!installer.undone())
    return fail("installation interrompue non résolue" + cause + notes + " ; " + installer.restored_where() +
                incomplete_tail(places, installer, true));
  // A spoiled restored folder is named by the cause, where it lies now.
  const bool all_found = roles[kStore].slot[1] && roles[kArchive].slot[1] && !roles[kStore].spoiled[1] &&
                         !roles[kArchive].spoiled[1];
  Where where;
  if (all_found) {
    where.all = where.in_staging = installer.restored_where();
  } else {
    const std::array<bool, 2> told = {installer.aside(kStore) || roles[kStore].spoiled[1],
                                      installer.aside(kArchive) || roles[kArchive].spoiled[1]};
    where.all = fate_text(folders, Profile::restored, roles, installer.layout(), told, "");
    where.rest = fate_text(folders, Profile::restored, roles, installer.layout(), told, "", &where.in_staging);
  }
  return end_undone(places, installer, cause, aside, where, s.swept_next);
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
  std::string damage;                   // why its bytes do not decode
  fs::path names;                       // the folder another installation's names
};

bool same_folder(const std::optional<fs::path>& named, const fs::path& folder) {
  return named && named->lexically_normal() == folder.lexically_normal();
}

// The backup folder's record names that folder (records of earlier builds
// name none, and have no copy); a copy names its staging folder and, where
// its run's backup folder is known (`run_backup`), that one.
Copy record_in(const fs::path& profile, const fs::path& folder, const IntentFile& file) {
  Copy c{folder, file.intent.has_value() || !file.damage.empty(), std::nullopt, file.damage};
  if (!file.intent) return c;
  if (file.intent->backup.empty() || same_folder(backup_in(profile, *file.intent), folder))
    c.intent = file.intent;
  else
    c.names = profile / file.intent->backup;
  return c;
}
Copy copy_in(const fs::path& profile, const fs::path& folder, const IntentFile& file,
                  const fs::path& run_backup = {}) {
  Copy c{folder, file.intent.has_value() || !file.damage.empty(), std::nullopt, file.damage};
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
  return "installation interrompue non résolue : " + unusable_text(record, "l'enregistrement", false, false) +
         " et " + unusable_text(copy, "sa copie", true, false) + held +
         " ; rien n'a été déplacé : remettez l'enregistrement tel que l'outil l'avait écrit, depuis une sauvegarde "
         "de l'ordinateur, puis relancez apply ou verify ; sans enregistrement, l'outil ne sait plus quels dossiers "
         "forment le profil précédent et lesquels la copie restaurée : pour continuer sans lui, déplacez " +
         folders + " hors du profil, sans " + (kept > 1 ? "les" : "le") + " supprimer, puis lancez verify";
}

// An installation to settle: its backup folder's record or, for a backup
// folder that is gone, its staging folder's copy (`copy`); a copy naming
// no backup folder in the profile has none (`backup` empty).
struct Pending {
  fs::path backup;
  fs::path copy;
  // A copy that cannot serve, its backup folder holding nothing: refused.
  std::optional<Copy> unusable;
  // Time-stamped names: name order is the order of the runs.
  const fs::path& order() const { return backup.empty() ? copy : backup; }
};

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

// The installation of a backup folder that holds something, settled from
// its record or, where that cannot serve, from the copy in the staging
// folder of its run, which names it: the one that cannot serve is written
// again from the other before anything moves, and the line says so.
Result<std::optional<std::string>> settle_recorded(const fs::path& profile, const fs::path& backup,
                                                   const FolderMoves& moves, const HoldCheck& hold,
                                                   std::vector<LeftToSweep>* swept_next) {
  const Copy record = record_in(profile, backup, QLR_TRY(read_intent_file(backup)));
  if (!record.present) return std::optional<std::string>{};
  std::string said;
  if (record.intent) {
    // A staging folder outside the profile is refused by settle_one; a
    // copy that cannot be read at all is left to the moves, which rewrite
    // or remove it.
    const std::optional<fs::path> staging = staging_in(profile, *record.intent);
    const Result<IntentFile> read = staging ? read_intent_file(*staging) : Result<IntentFile>(IntentFile{});
    const Copy copy = staging && read ? copy_in(profile, *staging, *read, backup) : Copy{};
    if (copy.present && !copy.intent) {
      if (auto written = write_install_intent(*staging, *record.intent); !written)
        return fail("installation interrompue non résolue : " +
                    unusable_text(copy, "la copie de l'enregistrement", true, false) + " et n'a pas pu être refaite (" +
                    written.error() + ") ; rien n'a été déplacé");
      said = " ; " + unusable_text(copy, "la copie de l'enregistrement", true, true) + " ; elle a été refaite d'après " +
             display_path(backup / kInstallIntentFile);
    }
  } else {
    const fs::path staging = profile / "recovery-staging" / backup.filename();
    Copy copy{staging};
    if (is_run_stamp(backup.filename().native()))
      copy = copy_in(profile, staging, QLR_TRY(read_intent_file(staging)), backup);
    if (!copy.intent) return fail(unreadable_refusal(record, copy));
    if (auto written = write_install_intent(backup, *copy.intent); !written)
      return fail("installation interrompue non résolue : " + unusable_text(record, "l'enregistrement", false, false) +
                  " et n'a pas pu être refait d'après sa copie " + display_path(staging / kInstallIntentFile) + " (" +
                  written.error() + ") ; rien n'a été déplacé");
    said = " ; " + unusable_text(record, "l'enregistrement", false, true) + " ; il a été refait d'après sa copie " +
           display_path(staging / kInstallIntentFile);
  }
  Result<std::optional<std::string>> settled = settle_one({profile, backup, moves, hold, {}, swept_next});
  if (!settled) return fail(settled.error() + said);
  if (*settled) **settled += said;
  return settled;
}

}  // namespace
}  // namespace install_moves_impl

Result<std::vector<std::string>> settle_interrupted_installs(const fs::path& profile, const FolderMoves& moves,
                                                             const HoldCheck& hold,
                                                             std::vector<LeftToSweep>* swept_next) {
  using namespace install_moves_impl;
  // Records read through a link would move folders outside the profile.
  QLR_TRY_VOID(refuse_linked_run_folders(profile));
  const fs::path backups = profile / "recovery-backups";
  std::vector<Pending> pending;
  std::error_code ec;
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec))
    if (!is_unnamed_backup(it->path().filename().native()) && it->is_directory(ec))
      pending.push_back({it->path(), {}});
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("lecture de " + display_path(backups) + " : " + ec.message());
  const auto copies = record_copies(profile);
  // A copy whose backup folder holds something is that folder's: settled
  // from its record, or none when its record alone was deleted by hand. A
  // backup folder gone, or emptied of all it held, record included, leaves
  // the copy to tell; one that cannot serve, nothing to settle it by.
  for (const auto& [run, read] : copies) {
    const fs::path run_backup = backups / run.filename();
    if (!holds_nothing(run_backup)) continue;
    const Copy copy = copy_in(profile, run, QLR_TRY(read));
    if (!copy.present) continue;
    const std::optional<fs::path> backup = copy.intent ? backup_in(profile, *copy.intent) : run_backup;
    if (copy.intent && backup && !holds_nothing(*backup)) continue;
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
    if (!p.backup.empty() && emptied_here(read_intent_file(p.backup)))
      return fail(renames_empty_folders_text(profile, "terminer l'installation interrompue", "verify"));
  for (const auto& [run, read] : copies)
    if (emptied_here(read))
      return fail(renames_empty_folders_text(profile, "terminer l'installation interrompue", "verify"));
  // Settling renames whole folders too.
  if (std::any_of(pending.begin(), pending.end(), [](const Pending& p) {
        return !p.copy.empty() || entry_exists(p.backup / kInstallIntentFile);
      }))
    QLR_TRY_VOID(refuse_renames_that_empty_folders(profile, "terminer l'installation interrompue", "verify"));

  std::vector<std::string> done;
  for (const Pending& p : pending) {
    if (p.backup.empty())
      return fail("installation interrompue non résolue : " + display_path(p.copy / kInstallIntentFile) +
                  " ne nomme aucun dossier de sauvegarde dans le profil ; remettez les dossiers en place puis "
                  "supprimez " + display_path(p.copy / kInstallIntentFile));
    if (p.unusable) return fail(unreadable_refusal(Copy{p.backup}, *p.unusable));
    if (std::optional<std::string> line =
            QLR_TRY(p.copy.empty() ? settle_recorded(profile, p.backup, moves, hold, swept_next)
                                   : settle_one({profile, p.backup, moves, hold, p.copy, swept_next})))
      done.push_back(std::move(*line));
  }
  return done;
}

}  // namespace qlr::app
