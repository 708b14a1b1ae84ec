#include "app/install/install_roles.h"

#include <linux/magic.h>

#include <algorithm>
#include <limits>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "platform/files.h"

namespace qlr::app::install_moves_impl {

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

// The places of `k` that hold something: its kind's places, and the
// set-aside one for a store.
std::vector<Slot> places_of(const Places& places, Kind k) {
  std::vector<Slot> there;
  for (Slot s : {Slot::live, Slot::staging, Slot::saved, Slot::set_aside})
    if ((k == kStore || s != Slot::set_aside) && in_place(places, k, s)) there.push_back(s);
  return there;
}

// The entry lines the record gives a role's tree, where it lists them.
const std::optional<std::vector<std::string>>& previous_entries(const InstallIntent& intent, Kind k) {
  return k == kStore ? intent.previous_store_entries : intent.previous_archive_entries;
}
const std::optional<std::vector<std::string>>& restored_entries(const InstallIntent& intent, Kind k) {
  return k == kStore ? intent.restored_store_entries : intent.restored_archive_entries;
}

// Whether the record lists the entries of both trees of `k`.
bool lists_trees(const InstallIntent& intent, Kind k) {
  return restored_entries(intent, k) && (previous_entries(intent, k) || !had(intent, k));
}

// Whether the tree the record gives a role holds none of its store's own
// entries: a new profile's cognition, holding at most what another program
// left in it. A record of an earlier build tells by its digest alone.
bool tree_empty(const InstallIntent& intent, Kind k, bool previous) {
  if (!lists_trees(intent, k)) return empty_tree(previous ? previous_tree(intent, k) : restored_tree(intent, k));
  const std::optional<std::vector<std::string>>& lines =
      previous ? previous_entries(intent, k) : restored_entries(intent, k);
  return !lines || own_entries(k, *lines).empty();
}

}  // namespace

bool had(const InstallIntent& intent, Kind k) { return k == kStore || intent.previous_archive.has_value(); }

// What the folders hold.

// The store's own entries tell: a folder holds a role's tree where it has
// each of them, of its kind and size, and none of the other role's; it
// holds it as it was where it holds nothing else, another program's files
// included. Those the record lists of another program's (an earlier build
// recorded them) are no part of the tree.
Hold Trees::hold(Kind k, Slot s, bool previous) {
  if ((previous && !had(intent_, k)) || !of_role(k, s, previous)) return Hold::none;
  const std::optional<FolderTree>& held = at(k, s);
  if (!held) return Hold::none;
  if (!lists(k))
    return held->digest == (previous ? previous_tree(intent_, k) : restored_tree(intent_, k)) ? Hold::exact
                                                                                              : Hold::none;
  const std::optional<TreeGap> g = gap(k, s, previous);
  if (!g || !g->holds()) return Hold::none;
  return g->foreign.empty() ? Hold::exact : Hold::besides;
}

std::optional<TreeGap> Trees::gap(Kind k, Slot s, bool previous) {
  const std::optional<FolderTree>& held = at(k, s);
  if (!held || !lists(k)) return std::nullopt;
  const std::vector<std::string> prev = had(intent_, k) ? own_entries(k, *previous_entries(intent_, k))
                                                        : std::vector<std::string>{};
  const std::vector<std::string> rest = own_entries(k, *restored_entries(intent_, k));
  return previous ? tree_gap(held->entries, prev, rest) : tree_gap(held->entries, rest, prev);
}

std::vector<std::string> Trees::entries(Kind k, Slot s, bool previous) {
  if (lists(k)) return own_entries(k, previous ? *previous_entries(intent_, k) : *restored_entries(intent_, k));
  const std::optional<FolderTree>& held = at(k, s);
  return held ? own_entries(k, held->entries) : std::vector<std::string>{};
}

bool Trees::empty(Kind k, bool previous) const { return tree_empty(intent_, k, previous); }

bool Trees::of_role(Kind k, Slot s, bool previous) {
  const std::optional<std::string>& recorded = previous ? intent_.previous_store_state : intent_.restored_store_state;
  if (k != kStore || !recorded) return true;
  auto [it, fresh] = states_.try_emplace(s);
  if (fresh) {
    if (s == Slot::absent)
      it->second = aside_ ? store_state(*aside_) : std::nullopt;
    else if (in_place(places_, k, s))
      it->second = store_state(places_.at(k, s));
  }
  return it->second == recorded;
}

AsideHeld Trees::held_at(Kind k, const fs::path& folder) {
  // Read under Slot::absent, which names no place, so that `hold` and
  // `gap` judge it as they judge the folders in the places.
  std::optional<FolderTree>& read = read_[{k, Slot::absent}];
  read.reset();
  aside_ = folder;
  states_.erase(Slot::absent);
  if (auto tree = read_tree(folder)) read = std::move(*tree);
  AsideHeld held;
  held.previous = hold(k, Slot::absent, true) != Hold::none;
  held.restored = hold(k, Slot::absent, false) != Hold::none;
  std::vector<std::string> besides;
  // Taking no role for a file under a name the other role's store has (a
  // log of the previous cognition dropped into the restored one), it still
  // holds that tree whole: said so, with that file besides. A tree that
  // holds nothing is in every folder: no such copy.
  for (bool previous : {true, false}) {
    if (held.previous || held.restored) break;
    if ((previous && !had(intent_, k)) || empty(k, previous) || !of_role(k, Slot::absent, previous)) continue;
    if (const std::optional<TreeGap> g = gap(k, Slot::absent, previous); g && g->lacking.empty() && read) {
      (previous ? held.previous : held.restored) = true;
      besides = g->theirs;
    }
  }
  const bool of_a_tree = held.previous || held.restored;
  held.only = of_a_tree && empty(k, held.previous);
  // One holding no entry under a name of either tree holds no part of a
  // store, only files of its own (another program's, a user's): said as
  // such, not as neither store.
  if (!of_a_tree && read && lists(k)) {
    std::set<std::string_view> named;
    for (const auto* lines : {&*restored_entries(intent_, k), had(intent_, k) ? &*previous_entries(intent_, k) : nullptr})
      if (lines)
        for (const std::string& line : *lines) named.insert(entry_path(line));
    held.only = std::none_of(read->entries.begin(), read->entries.end(), [&](const std::string& line) {
      return store_owns(k, entry_path(line)) && named.contains(entry_path(line));
    });
  }
  if (held.only) {
    // All it holds, the lock file and logs a tree leaves out included.
    besides.clear();
    if (auto listed = list_tree(folder, folder))
      for (const auto& [rel, size] : *listed) besides.push_back(rel);
  } else if (of_a_tree) {
    if (const std::optional<TreeGap> g = gap(k, Slot::absent, held.previous))
      besides.insert(besides.end(), g->foreign.begin(), g->foreign.end());
  }
  held.besides = paths_text(std::move(besides));
  read.reset();
  aside_.reset();
  states_.erase(Slot::absent);
  return held;
}

bool Trees::lists(Kind k) const { return lists_trees(intent_, k); }

const std::optional<FolderTree>& Trees::at(Kind k, Slot s) {
  auto [it, fresh] = read_.try_emplace({k, s});
  if (fresh && in_place(places_, k, s)) {
    if (auto tree = read_tree(places_.at(k, s))) it->second = std::move(*tree);
  }
  return it->second;
}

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

namespace {

// Whether the archive at `s`, of the tree of role `p`, is another than the
// one of that tree whose inode the record gives the role: only then are
// its bytes read.
bool other_archive(const Folders& folders, Trees& trees, Slot s, Profile p) {
  const std::size_t i = Folders::index(p);
  const Seen* mine = folders.at(kArchive, s);
  if (!mine || mine->inode[i]) return false;
  const Places& places = folders.places();
  for (const Seen& o : folders.of(kArchive))
    if (o.slot != s && o.inode[i] && o.holds[i] &&
        !same_files(places.at(kArchive, s), places.at(kArchive, o.slot),
                    trees.entries(kArchive, s, p == Profile::previous)))
      return true;
  return false;
}

}  // namespace

std::string folders_text(const Folders& folders, Trees& trees) {
  const Places& places = folders.places();
  std::string text;
  for (Kind k : kKinds)
    for (Slot s : places_of(places, k)) {
      const bool tree_previous = trees.previous_at(k, s);
      const bool tree_restored = trees.restored_at(k, s);
      const bool another = k == kArchive && tree_previous != tree_restored &&
                           other_archive(folders, trees, s, tree_previous ? Profile::previous : Profile::restored);
      const bool previous = tree_previous && !another;
      const bool restored = tree_restored && !another;
      std::string held = previous && restored ? std::string(previous_name(k)) + " ou " + restored_name(k)
                         : previous           ? std::string(previous_name(k))
                         : restored           ? std::string(restored_name(k))
                                              : "ni " + std::string(previous_name(k)) + " ni " + restored_name(k);
      if (previous || restored) {
        if (const std::optional<TreeGap> gap = trees.gap(k, s, previous); gap && !gap->foreign.empty())
          held += " (avec en plus " + paths_text(gap->foreign) + ")";
      } else if (!another) {
        // A store whole but for a file of the other copy's, which takes it
        // out of its role, is said as that store, not as neither; an empty
        // store's files are in any folder.
        for (const bool role : {true, false}) {
          const std::optional<TreeGap> gap = trees.gap(k, s, role);
          if (!gap || !gap->lacking.empty() || (role && !had(trees.intent(), k)) ||
              tree_empty(trees.intent(), k, role) || !trees.of_role(k, s, role))
            continue;
          std::vector<std::string> besides = gap->theirs;
          besides.insert(besides.end(), gap->foreign.begin(), gap->foreign.end());
          held = std::string(role ? previous_name(k) : restored_name(k)) + ", mais avec en plus " + paths_text(besides);
          break;
        }
      }
      text += (text.empty() ? " ; " : ", ") + display_path(places.at(k, s)) + " : " + held;
    }
  return text;
}

std::optional<bool> Trees::other_store(Kind k, Slot s) {
  for (const bool previous : {true, false}) {
    if ((previous && !had(intent_, k)) || empty(k, previous) || of_role(k, s, previous)) continue;
    if (const std::optional<TreeGap> g = gap(k, s, previous); g && g->holds()) return previous;
  }
  return std::nullopt;
}

// The places of the installation.

namespace {

// Every (previous, restored) that the installation or its undoing leaves,
// for a kind the profile `had` or not.
std::vector<std::pair<Slot, Slot>> states_of(bool had) {
  if (!had) return {{Slot::absent, Slot::staging}, {Slot::absent, Slot::live}};
  return {{Slot::live, Slot::staging},    {Slot::staging, Slot::live},   {Slot::saved, Slot::staging},
          {Slot::saved, Slot::live},      {Slot::live, Slot::set_aside}, {Slot::saved, Slot::set_aside},
          {Slot::staging, Slot::set_aside}};
}

// Whether the folder `s` holds the tree of `p` and that tree is not
// empty: a copy of that folder, not one that lost what it held.
bool holds_copy(const InstallIntent& intent, Kind k, const Seen& s, Profile p) {
  return s.holds[Folders::index(p)] && !tree_empty(intent, k, p == Profile::previous);
}

// A record of an earlier build tells its folders by inode alone, and in
// a copy of the profile none matches: the places the installation puts
// them in tell each pair, when exactly one state of the installation has
// its folders all there (the one state given back). A live and a staged
// folder with none saved are the same state before and after their
// exchange: undecided, more than one given back.
std::vector<std::pair<Slot, Slot>> states_fitting(bool had, const std::vector<Seen>& seen) {
  std::vector<std::pair<Slot, Slot>> fit;
  const std::size_t count = had ? 2 : 1;
  auto there = [&](Slot s) {
    return s == Slot::absent || std::any_of(seen.begin(), seen.end(), [&](const Seen& one) { return one.slot == s; });
  };
  for (const auto& state : states_of(had))
    if (seen.size() == count && there(state.first) && there(state.second)) fit.push_back(state);
  return fit;
}

}  // namespace

// The folders found, by their trees.

Folders::Folders(const Places& places, const InstallIntent& intent, Trees& trees) : places_(places), intent_(intent) {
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
  if (trees_recorded || any_inode) return;
  for (Kind k : kKinds) {
    const std::vector<std::pair<Slot, Slot>> fit = states_fitting(had(intent, k), seen_[k]);
    if (fit.size() > 1) undecided_[k] = true;
    if (fit.size() != 1) continue;
    for (Seen& seen : seen_[k]) {
      seen.holds[0] = seen.slot == fit[0].first;
      seen.holds[1] = seen.slot == fit[0].second;
    }
  }
}

Result<void> Folders::decided() const {
  for (Kind k : kKinds)
    if (undecided_[k])
      return fail("installation interrompue non résolue : " + std::string(previous_name(k)) + " et " +
                  restored_name(k) + " (" + display_path(places_.at(k, Slot::live)) + ", " +
                  display_path(places_.at(k, Slot::staging)) +
                  ") ne se distinguent plus dans ce profil copié pendant une installation inachevée ; rien n'a été "
                  "déplacé : lancez apply ou verify sur le profil d'origine avant de le copier");
  return {};
}

bool Folders::whole(Profile p) const {
  for (Kind k : kKinds) {
    if (!needs(p, k)) continue;
    if (std::none_of(seen_[k].begin(), seen_[k].end(), [&](const Seen& s) { return s.holds[index(p)]; }))
      return false;
  }
  return true;
}

std::optional<Slot> Folders::holder(Kind k, Profile p) const {
  for (const Seen& s : seen_[k])
    if (s.holds[index(p)]) return s.slot;
  return std::nullopt;
}

bool Folders::one_tree(Kind k) const {
  if (!records_trees(intent_) || !had(intent_, k)) return false;
  if (lists_trees(intent_, k))
    return own_entries(k, *previous_entries(intent_, k)) == own_entries(k, *restored_entries(intent_, k));
  return previous_tree(intent_, k) == restored_tree(intent_, k);
}

const Seen* Folders::at(Kind k, std::optional<Slot> slot) const {
  if (!slot) return nullptr;
  for (const Seen& s : seen_[k])
    if (s.slot == *slot) return &s;
  return nullptr;
}

int Folders::inode_of(Kind k, std::optional<Slot> slot, Profile p) const {
  const Seen* s = at(k, slot);
  return s && s->inode[index(p)] ? 1 : 0;
}

int Folders::exact_of(Kind k, std::optional<Slot> slot, Profile p) const {
  const Seen* s = at(k, slot);
  return s && s->exact[index(p)] ? 1 : 0;
}

// Where the installation may have left each folder.

std::vector<Slot> InstallStates::left_in(Kind k, Profile p, std::optional<Slot> beside, bool lost) const {
  const std::vector<Seen>& seen = folders_.of(k);
  const Places& places = folders_.places();
  // Of two folders of the other role, one a copy made by hand (a restore
  // from the backup folder, or the staged folder copied live), the one in
  // the backup folder, or else the staged one unless the live one's inode
  // is that role's, is where the installation put it. The copy may stand
  // where this folder was left, which the other kind's folders then tell.
  std::optional<Slot> original;
  if (beside) {
    const Profile theirs = other(p);
    auto put_there = [&](const Seen& s) {
      if (s.slot == Slot::saved)
        return theirs == Profile::previous && *beside != Slot::saved && s.holds[Folders::index(theirs)];
      return s.slot == Slot::staging && *beside == Slot::live && !folders_.inode_of(k, beside, theirs) &&
             holds_copy(intent_, k, s, theirs) && !s.holds[Folders::index(p)];
    };
    for (const Seen& s : seen)
      if (put_there(s) && (!original || s.slot == Slot::saved)) original = s.slot;
  }
  const bool copied = original.has_value();
  const std::optional<Slot> copy_at = copied ? beside : std::nullopt;
  if (copied) beside = original;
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
  std::erase_if(empty, [&](Slot s) { return s != copy_at && in_place(places, k, s); });
  if (empty.empty()) return out;
  std::vector<Slot> gone;
  for (Slot s : empty)
    if (!holder_there(places, k, s)) gone.push_back(s);
  if (gone.empty()) return empty;
  std::erase_if(empty, [&](Slot s) { return s != Slot::live && holder_there(places, k, s); });
  return empty;
}

// A forward installation moves each role's cognition before its archive,
// in each phase: the other kind's folder of `p`, where it alone holds
// that tree, bounds how far this one went. Keeps `out` as it is where
// that leaves no place.
void InstallStates::in_order(Kind k, Profile p, std::vector<Slot>& out) const {
  const std::optional<Slot> there = bound(k, p);
  if (!there) return;
  std::vector<Slot> kept = out;
  std::erase_if(kept, [&](Slot s) { return !within(k, p, s, *there); });
  if (!kept.empty()) out = std::move(kept);
}

bool InstallStates::in_step(Kind k, Profile chosen, std::optional<Slot> mine, std::optional<Slot> theirs) const {
  for (const auto& [p, s] : {std::pair{chosen, mine}, std::pair{other(chosen), theirs}}) {
    const std::optional<Slot> there = bound(k, p);
    if (s && there && !within(k, p, *s, *there)) return false;
  }
  return true;
}

// How far a folder of `p` has gone at `s`; -1 where no forward move puts it.
int InstallStates::rank(Profile p, Slot s) {
  if (p == Profile::restored) return s == Slot::staging ? 0 : s == Slot::live ? 1 : -1;
  return s == Slot::live ? 0 : s == Slot::staging ? 1 : s == Slot::saved ? 2 : -1;
}

// The place of the other kind's folder of `p` that bounds how far the one
// of `k` went, where a forward installation tells and that folder alone
// holds its tree.
std::optional<Slot> InstallStates::bound(Kind k, Profile p) const {
  const Kind o = k == kStore ? kArchive : kStore;
  if (intent_.undo || !folders_.needs(p, o) || folders_.one_tree(o)) return std::nullopt;
  std::optional<Slot> there;
  for (const Seen& s : folders_.of(o))
    if (s.holds[Folders::index(p)]) {
      // A copy beside the previous folder in the backup folder: that one tells.
      if (there && !(p == Profile::previous && (s.slot == Slot::saved || *there == Slot::saved))) return std::nullopt;
      if (!there || s.slot == Slot::saved) there = s.slot;
    }
  if (!there || rank(p, *there) < 0) return std::nullopt;
  return there;
}

// Whether a folder of `k` and `p` at `s` has gone no further than the
// cognition of `p` at `there`, for an archive, or as far as the archive,
// for a cognition.
bool InstallStates::within(Kind k, Profile p, Slot s, Slot there) {
  if (rank(p, s) < 0) return true;
  return k == kStore ? rank(p, s) >= rank(p, there) : rank(p, s) <= rank(p, there);
}

std::set<Slot> InstallStates::role_places(Kind k, Profile p) const {
  std::set<Slot> out;
  for (const auto& [prev, rest] : states_of(had(intent_, k))) out.insert(p == Profile::previous ? prev : rest);
  return out;
}

bool InstallStates::a_state(Kind k, Profile chosen, std::optional<Slot> mine, std::optional<Slot> theirs) const {
  const std::optional<Slot> prev = chosen == Profile::previous ? mine : theirs;
  const std::optional<Slot> rest = chosen == Profile::previous ? theirs : mine;
  for (const auto& [p, r] : states_of(had(intent_, k)))
    if ((!prev || *prev == p) && (!rest || *rest == r)) return true;
  return false;
}

int InstallStates::moves_of(Kind k, Profile chosen, std::optional<Slot> mine, std::optional<Slot> theirs) const {
  int n = mine && *mine != Slot::absent && *mine != Slot::live ? 1 : 0;
  const Slot away = chosen == Profile::restored        ? Slot::saved
                    : k == kStore && intent_.set_aside ? Slot::set_aside
                                                       : Slot::staging;
  return n + (theirs && *theirs != Slot::absent && *theirs != away ? 1 : 0);
}

// The strays, and the lost role's folder among them.

bool stray_at(const Folders& folders, Kind k, Slot s, Profile p) {
  const std::vector<Seen>& seen = folders.of(k);
  return std::any_of(seen.begin(), seen.end(), [&](const Seen& one) {
    return one.slot == s && !one.holds[0] && !one.holds[1] && !one.inode[Folders::index(other(p))];
  });
}

namespace {

// Whether the folder `s`, taken for no role, may be the folder of `p`
// that lost what it held: not holding its tree (it would serve), nor one
// whose inode names the other role's; it may hold the other's tree where
// that tree holds nothing, as two emptied folders do, but a folder
// holding a tree that is not empty is a copy of it.
bool lost_at(const Folders& folders, Kind k, const Seen& s, Profile p) {
  return !s.holds[Folders::index(p)] && !s.inode[Folders::index(other(p))] &&
         !holds_copy(folders.intent(), k, s, other(p));
}

bool among(const std::vector<Slot>& slots, Slot s) { return std::find(slots.begin(), slots.end(), s) != slots.end(); }

// Whether the folder taken for the installed role `chosen`, the other
// role's not found, is the other role's own, of the same tree: its inode
// says so, or it lies where only the other role is ever left.
bool stands_in(const Folders& folders, Kind k, Profile chosen, const Roles& roles) {
  const std::optional<Slot> mine = roles.slot[Folders::index(chosen)];
  if (roles.slot[Folders::index(other(chosen))] || !mine || *mine == Slot::absent) return false;
  const bool theirs_by_inode = folders.inode_of(k, mine, other(chosen)) && !folders.inode_of(k, mine, chosen);
  const bool theirs_by_place =
      !folders.inode_of(k, mine, chosen) && !InstallStates(folders).role_places(k, chosen).contains(*mine);
  return theirs_by_inode || theirs_by_place;
}

// The role whose folder is lost: the other one, or, where the other's
// folder stands in, the installed role's own. A stray of neither tree
// where it was left is it, having lost what it held: taken for it,
// spoiled, or, where it stood in place of the installed role's own, set
// aside. Then, for each role whose folder is not found, where it was left.
void take_lost(const Folders& folders, Kind k, Profile chosen, Roles& roles) {
  const InstallStates states(folders);
  const Profile rest = other(chosen);
  const std::size_t mine_i = Folders::index(chosen), rest_i = Folders::index(rest);
  const std::optional<Slot> mine = roles.slot[mine_i];
  const Profile missing = roles.stands_in ? chosen : rest;
  if (!roles.slot[rest_i] || roles.stands_in) {
    const std::vector<Slot> left = states.left_in(k, missing, mine, false);
    auto found = std::find_if(roles.strays.begin(), roles.strays.end(), [&](Slot s) {
      const bool lost =
          roles.stands_in ? stray_at(folders, k, s, missing) : lost_at(folders, k, *folders.at(k, s), missing);
      return lost && among(left, s);
    });
    if (found != roles.strays.end() && roles.stands_in) {
      roles.found_in_place.emplace_back(*found, missing == Profile::previous ? Aside::previous_place
                                                                            : Aside::restored_place);
      roles.left[mine_i] = {*found};
    } else if (found != roles.strays.end()) {
      roles.slot[rest_i] = *found;
      roles.spoiled[rest_i] = true;
      roles.strays.erase(found);
    }
  }
  for (Profile p : {chosen, rest})
    if (!roles.slot[Folders::index(p)] && roles.left[Folders::index(p)].empty())
      roles.left[Folders::index(p)] = states.left_in(k, p, roles.slot[Folders::index(other(p))], true);
  if (roles.stands_in && roles.left[mine_i].empty()) roles.left[mine_i] = states.left_in(k, chosen, mine, true);
}

// The ways to take a folder of `k` for each role once `chosen` is
// installed, and the tie-breaks that leave the one taken.
class Ways {
 public:
  struct Way {
    std::optional<Slot> mine, theirs;
  };

  Ways(const Folders& folders, Kind k, Profile chosen, Trees& trees)
      : folders_(folders), states_(folders), trees_(trees), k_(k), chosen_(chosen), rest_(other(chosen)),
        holds_none_(trees.empty(k, chosen == Profile::previous)) {}

  // The way taken; fails where folders of other bytes stay undecided.
  Result<Way> pick() const {
    std::vector<Way> ways = all();
    if (all_alike(ways)) {
      keep_best(ways, [&](const Way& w) { return leaves_theirs(w); });
      keep_best(ways, [&](const Way& w) { return -states_.moves_of(k_, chosen_, w.mine, w.theirs); });
      // Folders of the same bytes: which one serves changes no byte. Of
      // those that move alike, one holding nothing besides its tree is
      // preferred.
      keep_best(ways, [&](const Way& w) {
        return folders_.exact_of(k_, w.mine, chosen_) + folders_.exact_of(k_, w.theirs, rest_);
      });
      keep_best(ways, [&](const Way& w) { return inode_score(w); });
    } else {
      keep_best(ways, [&](const Way& w) { return inode_score(w); });
      keep_best(ways, [&](const Way& w) { return states_.a_state(k_, chosen_, w.mine, w.theirs) ? 1 : 0; });
      // Where no inode tells (a FUSE stick, a copy of the profile), how far
      // the other kind's folders went may still tell which is which.
      keep_best(ways, [&](const Way& w) { return states_.in_step(k_, chosen_, w.mine, w.theirs) ? 1 : 0; });
      // A file the runner may not read differs from its like: its mode is
      // what keeps them apart.
      if (!all_alike(ways))
        for (const Way& w : ways)
          for (const auto& [slot, p] : {std::pair{w.mine, chosen_}, std::pair{w.theirs, rest_}})
            if (slot && *slot != Slot::absent)
              if (std::optional<std::string> refused = unreadable_file_refusal(
                      folders_.places().at(k_, *slot), trees_.entries(k_, *slot, p == Profile::previous)))
                return fail(std::move(*refused));
      if (!all_alike(ways))
        return fail("installation interrompue non résolue : " + std::string(previous_name(k_)) + " et " +
                    restored_name(k_) + " ne se distinguent plus par ce qu'elles contiennent" +
                    folders_text(folders_, trees_) +
                    " ; rien n'a été déplacé : ces dossiers ont les mêmes fichiers, de mêmes tailles, mais pas les "
                    "mêmes octets, et rien ne dit plus lequel est lequel ; gardez-les tous");
    }
    return ways.front();
  }

 private:
  // The folders that may take the role of `p`, `besides` taken already.
  std::vector<std::optional<Slot>> options(Profile p, std::optional<Slot> besides) const {
    std::vector<std::optional<Slot>> out;
    if (!folders_.needs(p, k_)) return std::vector<std::optional<Slot>>{Slot::absent};
    for (const Seen& s : folders_.of(k_))
      if (s.holds[Folders::index(p)] && s.slot != besides) out.push_back(s.slot);
    return out;
  }

  std::vector<Way> all() const {
    std::vector<Way> ways;
    for (const std::optional<Slot>& mine : options(chosen_, std::nullopt)) {
      std::vector<std::optional<Slot>> theirs = options(rest_, mine);
      if (theirs.empty()) theirs.push_back(std::nullopt);
      for (const std::optional<Slot>& t : theirs) ways.push_back({mine, t});
    }
    // Both roles kept where some way keeps them.
    if (std::any_of(ways.begin(), ways.end(), [](const Way& w) { return w.theirs.has_value(); }))
      std::erase_if(ways, [](const Way& w) { return !w.theirs; });
    return ways;
  }

  // Two folders holding the tree of `p`, by the bytes of that tree's files.
  bool alike(Profile p, std::optional<Slot> a, std::optional<Slot> b) const {
    const Places& places = folders_.places();
    return a == b || (a && b && *a != Slot::absent && *b != Slot::absent &&
                      same_files(places.at(k_, *a), places.at(k_, *b), trees_.entries(k_, *a, p == Profile::previous)));
  }
  bool all_alike(const std::vector<Way>& some) const {
    return std::all_of(some.begin(), some.end(), [&](const Way& w) {
      return alike(chosen_, w.mine, some.front().mine) && alike(rest_, w.theirs, some.front().theirs);
    });
  }

  template <class Score>
  static void keep_best(std::vector<Way>& some, Score score) {
    int best = std::numeric_limits<int>::min();
    for (const Way& w : some) best = std::max(best, score(w));
    std::erase_if(some, [&](const Way& w) { return score(w) != best; });
  }

  int inode_score(const Way& w) const {
    return folders_.inode_of(k_, w.mine, chosen_) + folders_.inode_of(k_, w.theirs, rest_);
  }

  // With the other role's folder not found, a folder where it was left
  // that holds the same as the installed one, both holding nothing (a
  // cognition that was empty, one emptied), is it, spoiled, rather than
  // the installed role's. A folder holding a tree that is not empty is
  // that tree's own, a copy a user put back by hand.
  int leaves_theirs(const Way& w) const {
    if (w.theirs || !holds_none_) return 0;
    const std::vector<Slot> left = states_.left_in(k_, rest_, w.mine, false);
    const std::vector<Seen>& seen = folders_.of(k_);
    return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
      return s.slot != w.mine && lost_at(folders_, k_, s, rest_) && among(left, s.slot);
    }) ? 1 : 0;
  }

  const Folders& folders_;
  const InstallStates states_;
  Trees& trees_;
  const Kind k_;
  const Profile chosen_, rest_;
  const bool holds_none_;  // the installed role's tree is empty
};

}  // namespace

// The roles taken.

Result<Roles> assign(const Folders& folders, Kind k, Profile chosen, Trees& trees) {
  const Ways::Way way = QLR_TRY(Ways(folders, k, chosen, trees).pick());
  Roles roles;
  roles.slot[Folders::index(chosen)] = way.mine;
  roles.slot[Folders::index(other(chosen))] = way.theirs;
  for (const Seen& s : folders.of(k))
    if (s.slot != roles.slot[0] && s.slot != roles.slot[1]) roles.strays.push_back(s.slot);
  roles.stands_in = stands_in(folders, k, chosen, roles);
  take_lost(folders, k, chosen, roles);
  return roles;
}

}  // namespace qlr::app::install_moves_impl
