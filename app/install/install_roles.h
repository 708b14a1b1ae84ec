// Which folder of a cut installation takes each role, previous or restored:
// what the folders in its places hold (Trees), which of them hold each
// role's tree (Folders), where the installation may have left a role's
// folder (InstallStates), and, once settling chooses the profile to
// install, the folder taken for each role with the strays beside them
// (assign). Internal to settle_record.cpp.
//
//   Trees trees(places, intent);
//   Folders folders(places, intent, trees);
//   if (folders.whole(Profile::restored)) roles[k] = QLR_TRY(assign(folders, k, Profile::restored, trees));
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/error.h"
#include "app/install/install_intent.h"
#include "app/install/install_moves.h"

namespace qlr::app::install_moves_impl {

// Whether the profile had a folder of `k` before the installation: a
// cognition always, an archive where the record names one.
bool had(const InstallIntent& intent, Kind k);

// How a folder holds the tree the record gives a role (the store's own
// entries): as it was, or with entries besides that neither recorded tree
// of its kind names (another program's files, whatever their names:
// `.DS_Store`, `._name`, `Thumbs.db`, `name~`, present at the installation or
// dropped, changed or removed since), which stay with it wherever it moves.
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
  Hold hold(Kind k, Slot s, bool previous);
  bool previous_at(Kind k, Slot s) { return hold(k, s, true) != Hold::none; }
  bool restored_at(Kind k, Slot s) { return hold(k, s, false) != Hold::none; }

  // How the folder of `k` at `s` stands to the tree of a role, where the
  // record lists the entries of both trees of `k`.
  std::optional<TreeGap> gap(Kind k, Slot s, bool previous);

  // The entries of a role's tree, for comparing the bytes of two folders
  // that hold it: the record's, or, for a record of an earlier build, those
  // of the folder at `s`, which holds that tree as it was.
  std::vector<std::string> entries(Kind k, Slot s, bool previous);

  // Whether the tree the record gives a role holds none of its store's own
  // entries (a new profile's cognition, which another program's files may
  // be in).
  bool empty(Kind k, bool previous) const;

  // What the folder at `folder`, outside the places (one set aside), holds
  // of the recorded trees of `k`, by the rule of `hold`, or else, where it
  // holds no entry of either, all it holds.
  AsideHeld held_at(Kind k, const fs::path& folder);

  // Whether the folder of `k` at `s` may be that role's by its state: a
  // cognition in another state than the one recorded for the role is
  // another store, whatever tree it holds.
  bool of_role(Kind k, Slot s, bool previous);
  // The role (previous: true) whose tree, not empty, the folder of `k` at
  // `s` holds entry for entry while in another state: another store of
  // that layout. None for any other folder.
  std::optional<bool> other_store(Kind k, Slot s);

  const InstallIntent& intent() const { return intent_; }

 private:
  bool lists(Kind k) const;
  const std::optional<FolderTree>& at(Kind k, Slot s);

  const Places& places_;
  const InstallIntent& intent_;
  std::map<std::pair<Kind, Slot>, std::optional<FolderTree>> read_;
  std::map<Slot, std::optional<std::string>> states_;  // of the cognitions, where the record gives one
  std::optional<fs::path> aside_;                       // the folder held_at reads
};

// Paths of entries for a line: those below a folder named are left to it,
// and past five, how many more.
std::string paths_text(std::vector<std::string> paths);

// The two profiles an installation can leave: the one it was heading to
// and the other.
enum class Profile : unsigned char { previous, restored };
inline Profile other(Profile p) { return p == Profile::previous ? Profile::restored : Profile::previous; }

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

// The folders found in the places of the installation, each with what
// tells its role.
class Folders {
 public:
  Folders(const Places& places, const InstallIntent& intent, Trees& trees);

  // Fails where a record of an earlier build, in a copy of the profile,
  // cannot tell a pair apart by places.
  Result<void> decided() const;

  bool needs(Profile p, Kind k) const { return p == Profile::restored || had(intent_, k); }

  // Whether a folder holding the tree the record gives `p` is there for
  // each kind `p` has. A folder holding the tree of both roles serves either.
  bool whole(Profile p) const;

  // Where a folder of `k` holding the tree of `p` is, when one is.
  std::optional<Slot> holder(Kind k, Profile p) const;

  // Whether the record gives both roles of `k` one tree: an archive the
  // bundle left as it was.
  bool one_tree(Kind k) const;

  // The folders of `k` found, and the one at `slot` (none when none is).
  const std::vector<Seen>& of(Kind k) const { return seen_[k]; }
  const Seen* at(Kind k, std::optional<Slot> slot) const;

  // 1 where a folder of `k` is at `slot` whose inode is the one recorded
  // for `p` (with `exact`, that holds the tree of `p` as it was), else 0:
  // scores of the ways to take the folders.
  int inode_of(Kind k, std::optional<Slot> slot, Profile p) const;
  int exact_of(Kind k, std::optional<Slot> slot, Profile p) const;

  const Places& places() const { return places_; }
  const InstallIntent& intent() const { return intent_; }

  // Where the arrays by Profile keep `p`.
  static std::size_t index(Profile p) { return p == Profile::previous ? 0 : 1; }

 private:
  const Places& places_;
  const InstallIntent& intent_;
  std::array<std::vector<Seen>, 2> seen_;
  std::array<bool, 2> undecided_{false, false};
};

// Each folder of the installation that is there, with what it holds: " ; "
// + "path : role" joined by ", ", and what it holds besides a role's tree.
// An archive of a role's tree is not that role's where another of that
// tree, of other bytes, has the role's recorded inode: an archive has no
// state to tell two of one tree apart.
std::string folders_text(const Folders& folders, Trees& trees);

// The places of the installation: where each state of it, forward or
// undone, leaves the folders of a kind.
class InstallStates {
 public:
  explicit InstallStates(const Folders& folders) : folders_(folders), intent_(folders.intent()) {}

  // The places where the installation may have left the folder of `k` for
  // role `p`: those the role takes in the states of an installation whose
  // other folder of `k` lies at `beside` (none: anywhere). With `lost`,
  // only the empty ones, and of those, where a folder above one is gone
  // too (a staging folder moved away with all it held), those and the
  // profile's own.
  std::vector<Slot> left_in(Kind k, Profile p, std::optional<Slot> beside, bool lost) const;

  // Every place any state of the installation gives role `p` of `k`.
  std::set<Slot> role_places(Kind k, Profile p) const;

  // Whether `mine` and `theirs` together lie as a state of the installation leaves them.
  bool a_state(Kind k, Profile chosen, std::optional<Slot> mine, std::optional<Slot> theirs) const;

  // How many of the two folders are not yet where settling on `chosen` puts them.
  int moves_of(Kind k, Profile chosen, std::optional<Slot> mine, std::optional<Slot> theirs) const;

  // Whether `mine` and `theirs`, role by role, lie where a forward
  // installation may leave them beside the other kind's folders: in each
  // phase it moves the cognition before the archive.
  bool in_step(Kind k, Profile chosen, std::optional<Slot> mine, std::optional<Slot> theirs) const;

 private:
  void in_order(Kind k, Profile p, std::vector<Slot>& out) const;
  std::optional<Slot> bound(Kind k, Profile p) const;
  static int rank(Profile p, Slot s);
  static bool within(Kind k, Profile p, Slot s, Slot there);

  const Folders& folders_;
  const InstallIntent& intent_;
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

// The folders of `k` for each role once `chosen` is installed: a folder of
// its tree for it, and, of what is left, one of the other's tree for the
// other when there is one. Where several ways fit and their folders hold
// the same bytes, the one that moves least is taken: a folder of both
// trees already in its place serves there. Otherwise the inodes choose,
// then the places a state of the installation puts them in, then how far
// the other kind's folders went; folders still undecided, with other
// bytes, stop settling, nothing moved.
Result<Roles> assign(const Folders& folders, Kind k, Profile chosen, Trees& trees);

// Whether a folder of `k` is at `s` that holds neither recorded tree and
// may be the folder of `p` that lost what it held: not one whose inode
// names the other role's.
bool stray_at(const Folders& folders, Kind k, Slot s, Profile p);

}  // namespace qlr::app::install_moves_impl
