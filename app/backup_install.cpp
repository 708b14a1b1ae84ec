#include "app/backup_install.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/install_intent.h"
#include "app/profile_files.h"
#include "app/renamed_folders.h"
#include "app/unicode_text.h"
#include "platform/hash.h"
#include "platform/interrupts.h"
#include "platform/os_error.h"

namespace qlr::app {

namespace install_seam {
namespace {
std::atomic<Hook> g_hook{nullptr};
}
void set_hook(Hook hook) { g_hook = hook; }
}  // namespace install_seam

namespace install_moves_impl {

void reach(std::string_view point) {
  if (install_seam::Hook hook = install_seam::g_hook.load()) hook(point);
}

// Where a folder of the installation can lie. The previous folders move
// between live, staging (after an exchange) and saved; the restored ones
// between staging, live and, for the store after a failed archive
// installation, set_aside.
enum class Slot : unsigned char { absent, live, staging, saved, set_aside };
enum Kind : std::size_t { kStore = 0, kArchive = 1 };
constexpr std::array<Kind, 2> kKinds{kStore, kArchive};

const char* slot_name(Slot s) {
  switch (s) {
    case Slot::absent: return "absent";
    case Slot::live: return "live";
    case Slot::staging: return "staging";
    case Slot::saved: return "saved";
    case Slot::set_aside: return "set-aside";
  }
  return "?";
}

struct Places {
  fs::path profile;
  fs::path staging;
  fs::path backup;

  fs::path at(Kind k, Slot s) const {
    const char* name = k == kStore ? "cognition" : "archive";
    switch (s) {
      case Slot::live: return profile / name;
      case Slot::staging: return staging / name;
      case Slot::saved: return backup / name;
      case Slot::set_aside: return backup / "failed-cognition";
      case Slot::absent: break;
    }
    return {};
  }
};

struct Layout {
  std::array<Slot, 2> previous{Slot::live, Slot::live};  // absent: the profile had no archive
  std::array<Slot, 2> restored{Slot::staging, Slot::staging};
};

std::string save_label(Kind k) {
  return k == kStore ? "mise en sauvegarde de la cognition : " : "mise en sauvegarde de l'archive : ";
}
std::string install_label(Kind k) {
  return k == kStore ? "installation de la cognition restaurée : " : "installation de l'archive restaurée : ";
}

// A folder whose entry changed is only durable once its parent is synced.
qlr::Result<void, platform::FileError> sync_parents(const fs::path& a, const fs::path& b) {
  const fs::path parents[] = {a.parent_path(), b.parent_path()};
  return platform::sync_dirs(parents);
}

struct Failure {
  std::string text;
  bool set_aside = false;  // the restored archive could not be installed
  bool stopped = false;    // the hold check failed: `text` is its cause
};

// What a run that stopped with its record in place tells: the run that now
// holds the profile, or the next one, settles the record.
std::string stopped_text(const std::string& cause) {
  return "installation arrêtée : " + cause + " ; le prochain apply ou verify terminera ou annulera l'installation";
}

Result<void> check_hold(const HoldCheck& hold) { return hold ? hold() : Result<void>{}; }

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// What to do with a folder another program made in a live place while the
// installation had it empty (a file system without exchange leaves it so
// between two renames): a running installation leaves it, as that program
// may still have it open; settling, whose caller holds the profile, sets it
// aside in the backup folder so the recorded folder can take its place.
enum class Newcomers { leave, set_aside };

const char* previous_name(Kind k) { return k == kStore ? "la cognition précédente" : "l'archive précédente"; }
const char* restored_name(Kind k) { return k == kStore ? "la cognition restaurée" : "l'archive restaurée"; }

// The `n`-th name, from 1, of a folder of `k` set aside in the backup
// folder: `appeared-cognition`, `appeared-cognition-2`, ...; each goes to
// the first free one.
fs::path appeared_place(const fs::path& backup, Kind k, int n) {
  const std::string base = std::string("appeared-") + (k == kStore ? "cognition" : "archive");
  return backup / (n == 1 ? base : base + "-" + std::to_string(n));
}

// " ; " + the sentence for a folder of `k` set aside at `where`. It may
// hold another program's folder or a restored one that lost what it held:
// it tells where it is, not which.
std::string set_aside_sentence(Kind k, const fs::path& where) {
  return std::string(" ; ") +
         (k == kStore ? "la cognition créée pendant l'installation par un autre programme est mise de côté dans "
                      : "l'archive créée pendant l'installation par un autre programme est mise de côté dans ") +
         display_path(where);
}

class Installer {
 public:
  Installer(Places places, const FolderMoves& moves, Layout layout, const HoldCheck& hold,
            Newcomers newcomers = Newcomers::leave)
      : places_(std::move(places)), moves_(moves), layout_(layout), hold_(hold), newcomers_(newcomers) {}

  // Restored folders live, previous ones saved. Phase by phase, store then
  // archive in each, so the window between the two exchanges (new store,
  // old archive) holds no other move, and without exchange the renames run
  // in the order previous store, previous archive, restored store, restored
  // archive.
  std::optional<Failure> forward() {
    auto failure = [&](std::string text, bool set_aside = false) {
      return stopped_ ? Failure{stop_line(), false, true} : Failure{std::move(text), set_aside};
    };
    for (Kind k : kKinds) {
      if (layout_.previous[k] != Slot::live || layout_.restored[k] != Slot::staging) continue;
      auto swapped = exchange(k);
      if (!swapped && (stopped_ || !platform::exchange_unsupported(swapped.error())))
        return failure(save_label(k) + swapped.error().text);
    }
    for (Kind k : kKinds) {
      if (layout_.previous[k] == Slot::absent || layout_.previous[k] == Slot::saved) continue;
      if (auto r = rename(k, layout_.previous[k], Slot::saved); !r) return failure(save_label(k) + r.error().text);
    }
    for (Kind k : kKinds) {
      if (layout_.restored[k] == Slot::live) continue;
      if (auto r = rename(k, layout_.restored[k], Slot::live); !r)
        return failure(install_label(k) + r.error().text, k == kArchive);
    }
    return std::nullopt;
  }

  // Previous folders live again, restored ones out of the profile. Every
  // move is tried whatever the earlier ones gave; the result holds one
  // " ; ..." sentence per move that failed, empty when all went through.
  std::string undo(bool set_aside) {
    std::string notes;
    auto attempt = [&](Kind k, Slot& folder, Slot to, const char* what) {
      if (stopped_) return;
      const fs::path where = places_.at(k, folder);
      auto r = rename(k, folder, to);
      // A sync failing after the rename still leaves the folder moved; so
      // does a rename that emptied it (no system error), which the stop line
      // tells of when the folder was a previous one.
      if (!r && folder != to)
        notes += " ; " + std::string(what) + " " + display_path(where) + " (" + r.error().text + ")";
      else if (!r && r.error().code == 0 && !emptied_)
        notes += " ; " + r.error().text;
    };
    for (Kind k : kKinds) {
      const bool store = k == kStore;
      if (layout_.restored[k] == Slot::live && layout_.previous[k] == Slot::staging && exchange(k)) continue;
      const char* previous_stays = store ? "la cognition précédente n'a pas pu revenir et reste dans"
                                         : "l'archive précédente n'a pas pu revenir et reste dans";
      const char* restored_stays = store ? "la cognition restaurée n'a pas pu être écartée et reste dans"
                                         : "l'archive restaurée n'a pas pu être écartée et reste dans";
      if (layout_.previous[k] == Slot::staging) attempt(k, layout_.previous[k], Slot::saved, previous_stays);
      if (layout_.restored[k] == Slot::live)
        attempt(k, layout_.restored[k], store && set_aside ? Slot::set_aside : Slot::staging, restored_stays);
      if (layout_.previous[k] != Slot::absent && layout_.previous[k] != Slot::live)
        attempt(k, layout_.previous[k], Slot::live, previous_stays);
    }
    return notes;
  }

  // Set once the hold check failed, or a rename emptied a previous
  // folder; no move was made after it.
  const std::optional<std::string>& stopped() const { return stopped_; }
  // Whether the stop was a previous folder given back emptied.
  bool emptied() const { return emptied_; }
  // The line of such a stop.
  std::string stop_line() const { return emptied_ ? *stopped_ : stopped_text(*stopped_); }

  // A live place that holds none of the recorded folders but holds something.
  bool newcomer_at(Kind k) const {
    return layout_.previous[k] != Slot::live && layout_.restored[k] != Slot::live &&
           entry_exists(places_.at(k, Slot::live));
  }

  // What is left in the way: " ; " + a sentence naming each live place that
  // another program filled meanwhile, empty when none is.
  std::string newcomers_left() const {
    std::string text;
    for (Kind k : kKinds)
      if (newcomer_at(k))
        text += " ; " + display_path(places_.at(k, Slot::live)) +
                " a été créé par un autre programme pendant l'installation";
    return text;
  }

  // " ; " + a sentence for each folder set aside, empty when none was.
  std::string set_aside_text() const {
    std::string text;
    for (const auto& [k, where] : set_aside_) text += set_aside_sentence(k, where);
    return text;
  }

  bool undone() const {
    for (Kind k : kKinds)
      if ((layout_.previous[k] != Slot::absent && layout_.previous[k] != Slot::live) ||
          layout_.restored[k] == Slot::live)
        return false;
    return true;
  }

  // Whether `set_spoiled_aside` moved the restored folder of `k`.
  bool aside(Kind k) const { return spoiled_aside_[k]; }

  // Where the restored folders are; a folder set aside by
  // `set_spoiled_aside` is told of by `set_aside_text`, and empty when both
  // were.
  std::string restored_where() const {
    if (spoiled_aside_[kStore] || spoiled_aside_[kArchive]) {
      if (spoiled_aside_[kStore] && spoiled_aside_[kArchive]) return {};
      const Kind k = spoiled_aside_[kStore] ? kArchive : kStore;
      return std::string(restored_name(k)) + " est dans " + display_path(places_.at(k, layout_.restored[k]));
    }
    if (layout_.restored[kStore] == Slot::staging && layout_.restored[kArchive] == Slot::staging)
      return "la copie restaurée est dans " + display_path(places_.staging);
    return "la cognition restaurée est dans " + display_path(places_.at(kStore, layout_.restored[kStore])) +
           " et l'archive restaurée dans " + display_path(places_.at(kArchive, layout_.restored[kArchive]));
  }

  // Once undone: each restored folder in `spoiled` that the undoing left in
  // the staging folder, which the sweep deletes once no record claims it,
  // goes to the backup folder as a newcomer would, unless it holds nothing.
  // It holds neither recorded tree, so it may hold another program's files,
  // or Quorin's writes into a half-installed copy. It goes last, from the
  // staging folder: until then each folder lies where the next settling
  // looks for its role. The result holds one " ; ..." sentence per move
  // that failed, as `undo` gives.
  std::string set_spoiled_aside(const std::array<bool, 2>& spoiled) {
    std::string notes;
    for (Kind k : kKinds) {
      if (!spoiled[k] || layout_.restored[k] != Slot::staging) continue;
      const fs::path where = places_.at(k, Slot::staging);
      std::error_code ec;
      if (fs::is_empty(where, ec) && !ec) continue;
      const std::size_t before = set_aside_.size();
      auto r = set_aside_from(k, where, "spoiled");
      // A sync failing after the rename still leaves the folder moved.
      if (set_aside_.size() > before)
        spoiled_aside_[k] = true;
      else if (!r && !stopped_)
        notes += " ; " + std::string(k == kStore ? "la cognition restaurée n'a pas pu être écartée et reste dans "
                                                 : "l'archive restaurée n'a pas pu être écartée et reste dans ") +
                 display_path(where) + " (" + r.error().text + ")";
    }
    return notes;
  }

 private:
  // Whether the run still holds the profile; once not, it never moves again.
  bool may_move() {
    if (stopped_) return false;
    if (auto held = check_hold(hold_); !held) {
      stopped_ = std::move(held.error());
      return false;
    }
    return true;
  }
  static platform::FileError not_moved(const fs::path& from, const fs::path& to) {
    return platform::FileError{platform::FileErrorKind::io_failed, from, to, 0, {}};
  }

  // The first name of the backup folder free for a set-aside newcomer.
  fs::path aside_place(Kind k) const {
    int n = 1;
    while (entry_exists(appeared_place(places_.backup, k, n))) ++n;
    return appeared_place(places_.backup, k, n);
  }

  // Moves `from`, which holds no recorded folder, to the first free
  // `appeared-` name of the backup folder, durably.
  qlr::Result<void, platform::FileError> set_aside_from(Kind k, const fs::path& from, std::string_view what) {
    const fs::path aside = aside_place(k);
    const std::string point = std::string(k == kStore ? "cognition " : "archive ") + std::string(what) + " -> set-aside";
    reach("before rename " + point);
    if (!may_move()) return qlr::fail(not_moved(from, aside));
    QLR_TRY_VOID(moves_.rename(from, aside));
    set_aside_.emplace_back(k, aside);
    QLR_TRY_VOID(sync_parents(from, aside));
    reach("after rename " + point);
    return {};
  }

  qlr::Result<void, platform::FileError> set_newcomer_aside(Kind k) {
    return set_aside_from(k, places_.at(k, Slot::live), "newcomer");
  }

  static platform::FileError failed_with(const fs::path& from, const fs::path& to, std::string text) {
    return platform::FileError{platform::FileErrorKind::io_failed, from, to, 0, std::move(text)};
  }

  // What a folder holds, before it moves.
  static qlr::Result<TreeListing, platform::FileError> held_by(const fs::path& folder, const fs::path& to) {
    auto listed = list_tree(folder, folder);
    if (!listed) return qlr::fail(failed_with(folder, to, std::move(listed.error())));
    return std::move(*listed);
  }

  // Some file systems give a renamed folder back empty: a moved folder
  // that does not hold what it held is a failed move. A restored folder so
  // spoiled is only a spoiled copy, and the installation is taken back; a
  // previous one held the user's memory, and nothing moves any more, since
  // each further rename there may empty another folder.
  qlr::Result<void, platform::FileError> check_kept(Kind k, const Slot& folder, const fs::path& at,
                                                    const TreeListing& held) {
    auto listed = list_tree(at, at);
    if (listed && *listed == held) return {};
    const bool previous = &folder == &layout_.previous[k];
    const std::string text = "le système de fichiers a vidé " + display_path(at) + " en le renommant : " +
                             (previous ? previous_name(k) : restored_name(k)) + " n'y est plus entière" +
                             (listed ? "" : " (" + listed.error() + ")");
    if (previous && !stopped_) {
      stopped_ = "installation arrêtée : " + text + " ; " + restored_where() +
                 " ; rien d'autre n'a été déplacé et " + display_path(places_.backup / kInstallIntentFile) +
                 " dit où en est l'installation";
      emptied_ = true;
    }
    return qlr::fail(failed_with(at, at, text));
  }

  qlr::Result<void, platform::FileError> rename(Kind k, Slot& folder, Slot to) {
    if (to == Slot::live && newcomers_ == Newcomers::set_aside && newcomer_at(k)) QLR_TRY_VOID(set_newcomer_aside(k));
    const fs::path from = places_.at(k, folder);
    const fs::path target = places_.at(k, to);
    const std::string point = std::string(k == kStore ? "cognition " : "archive ") + slot_name(folder) + " -> " +
                              slot_name(to);
    reach("before rename " + point);
    if (!may_move()) return qlr::fail(not_moved(from, target));
    const TreeListing held = QLR_TRY(held_by(from, target));
    QLR_TRY_VOID(moves_.rename(from, target));
    folder = to;
    QLR_TRY_VOID(sync_parents(from, target));
    QLR_TRY_VOID(check_kept(k, folder, target, held));
    reach("after rename " + point);
    return {};
  }

  qlr::Result<void, platform::FileError> exchange(Kind k) {
    const fs::path live = places_.at(k, Slot::live);
    const fs::path staging = places_.at(k, Slot::staging);
    const std::string point = k == kStore ? "cognition" : "archive";
    reach("before exchange " + point);
    if (!may_move()) return qlr::fail(not_moved(live, staging));
    const TreeListing held_live = QLR_TRY(held_by(live, staging));
    const TreeListing held_staging = QLR_TRY(held_by(staging, live));
    QLR_TRY_VOID(moves_.exchange(live, staging));
    std::swap(layout_.previous[k], layout_.restored[k]);
    QLR_TRY_VOID(sync_parents(live, staging));
    // Each folder checked in its new place, both before either fails the move.
    Slot& was_live = layout_.previous[k] == Slot::staging ? layout_.previous[k] : layout_.restored[k];
    Slot& was_staging = &was_live == &layout_.previous[k] ? layout_.restored[k] : layout_.previous[k];
    auto first = check_kept(k, was_live, staging, held_live);
    auto second = check_kept(k, was_staging, live, held_staging);
    QLR_TRY_VOID(first);
    QLR_TRY_VOID(second);
    reach("after exchange " + point);
    return {};
  }

  Places places_;
  const FolderMoves& moves_;
  Layout layout_;
  const HoldCheck& hold_;
  Newcomers newcomers_;
  std::vector<std::pair<Kind, fs::path>> set_aside_;
  std::array<bool, 2> spoiled_aside_{false, false};
  std::optional<std::string> stopped_;
  bool emptied_ = false;  // `stopped_` is then the whole line
};

// Until its record is in it, a backup folder has this suffix to its name,
// which settling and the sweep never take for a run's: a backup folder
// under its own name without a record is then one whose record was deleted
// by hand, never one that a crash caught before the record.
constexpr std::string_view kUnnamedSuffix = ".tmp";

fs::path unnamed_backup(const fs::path& backup) {
  return backup.parent_path() / (backup.filename().native() + std::string(kUnnamedSuffix));
}
bool is_unnamed_backup(std::string_view name) {
  return name.size() > kUnnamedSuffix.size() && name.ends_with(kUnnamedSuffix);
}

// The promise holds unless another program filled a live place meanwhile:
// that program may still have the folder open, and only once it is closed
// can the next run set the folder aside.
std::string incomplete_tail(const Places& places, const Installer& installer) {
  const std::string head = " ; le profil " + display_path(places.profile) + " est incomplet";
  const std::string newcomers = installer.newcomers_left();
  if (newcomers.empty()) return head + ", le prochain apply ou verify le remettra en état";
  return head + newcomers + " ; fermez Quorin puis relancez apply ou verify : il mettra ce que ce programme a créé "
                            "de côté dans " + display_path(places.backup) + " et remettra le profil en état";
}

// Where each recorded folder was found by its inode among the places it
// can be; none where it is in none of them.
struct Found {
  std::array<std::optional<Slot>, 2> previous;  // absent: the profile had no archive
  std::array<std::optional<Slot>, 2> restored;
  // The restored folder found, by elimination, where it no longer holds
  // what it held.
  std::array<bool, 2> restored_spoiled{false, false};

  bool complete() const { return previous[kStore] && previous[kArchive] && restored[kStore] && restored[kArchive]; }
  Layout layout() const { return {{*previous[kStore], *previous[kArchive]}, {*restored[kStore], *restored[kArchive]}}; }
};

Found locate(const Places& places, const InstallIntent& intent) {
  auto find = [&](Kind k, std::uint64_t inode, std::initializer_list<Slot> slots) -> std::optional<Slot> {
    for (Slot s : slots) {
      auto found = platform::entry_inode(places.at(k, s));
      if (found && *found == inode) return s;
    }
    return std::nullopt;
  };
  const std::initializer_list<Slot> kPrevious{Slot::live, Slot::staging, Slot::saved};
  Found found;
  found.previous[kStore] = find(kStore, intent.previous_store, kPrevious);
  found.previous[kArchive] =
      intent.previous_archive ? find(kArchive, *intent.previous_archive, kPrevious) : std::optional(Slot::absent);
  found.restored[kStore] = find(kStore, intent.restored_store, {Slot::staging, Slot::live, Slot::set_aside});
  found.restored[kArchive] = find(kArchive, intent.restored_archive, {Slot::staging, Slot::live});
  return found;
}

// What a folder holds, for telling it again where its inode no longer can:
// the SHA-256 of the sorted lines naming each entry below it with its kind
// and, for a file, its size. A copy (`cp -a`, `tar`, `rsync -a`) keeps it;
// a copy cut short does not. The lock file and the store's information log,
// which opening or testing the store may make or roll, are left out.
Result<std::string> tree_digest(const fs::path& folder) {
  const TreeListing listed = QLR_TRY(list_tree(folder, folder));
  std::vector<std::string> lines;
  lines.reserve(listed.size());
  for (const auto& [rel, size] : listed) {
    if (rel == "LOCK" || rel == "LOG" || (rel.starts_with("LOG.old.") && rel.find('/') == std::string::npos)) continue;
    const char kind = size == kListedFolder ? 'd' : size == kListedLink ? 'l' : size == kListedOther ? 'o' : 'f';
    lines.push_back(rel + '\0' + kind + std::to_string(size >= 0 ? size : 0) + '\n');
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line;
  return platform::sha256_hex(all);
}

// Whether every file below `a` has the same bytes as the one of the same
// name below `b`; called on two folders whose trees are the same.
bool same_files(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(a, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::ifstream x(it->path(), std::ios::binary);
    std::ifstream y(b / it->path().lexically_relative(a), std::ios::binary);
    if (!x || !y) return false;
    std::array<char, 65536> bx{};
    std::array<char, 65536> by{};
    while (x && y) {
      x.read(bx.data(), bx.size());
      y.read(by.data(), by.size());
      if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0)
        return false;
    }
    if (x.bad() || y.bad() || !x.eof() || !y.eof()) return false;
  }
  return !ec;
}

// Whether no recorded folder was found by its inode: the profile was copied.
bool none_found(const Found& found) {
  for (Kind k : kKinds)
    if ((found.previous[k] && found.previous[k] != Slot::absent) || found.restored[k]) return false;
  return true;
}

const std::string& previous_tree(const InstallIntent& intent, Kind k) {
  return k == kStore ? intent.previous_store_tree : intent.previous_archive_tree;
}
const std::string& restored_tree(const InstallIntent& intent, Kind k) {
  return k == kStore ? intent.restored_store_tree : intent.restored_archive_tree;
}

// Where a folder may lie: its kind's places, the set-aside one for a store.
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

// The recorded folders of a copied profile, found by the places the
// installation puts them in. These tell each pair apart but for one
// state: a live and a staged folder with none saved, which is the same
// before and after their exchange; there the recorded trees tell, and
// where both trees are the same, two folders with the same bytes serve
// either way. Each folder taken is checked whole against the tree the
// record gives it, where it gives one; none is taken on a guess. A pair
// some of which is missing is left unfound, for the lost-folder rules.
Result<Found> locate_by_name(const Places& places, const InstallIntent& intent) {
  const std::string head = "installation interrompue non résolue : ";
  const std::string record = display_path(places.backup / kInstallIntentFile);
  Found found;
  for (Kind k : kKinds) {
    const bool had = k == kStore || intent.previous_archive;
    const std::string& prev_tree = previous_tree(intent, k);
    const std::string& rest_tree = restored_tree(intent, k);
    const std::vector<Slot> there = places_of(places, k);
    auto is_there = [&](Slot s) { return s == Slot::absent || std::find(there.begin(), there.end(), s) != there.end(); };
    // The states whose folders are all there, and nothing else is.
    std::vector<std::pair<Slot, Slot>> states;
    for (const auto& [prev, rest] : states_of(had))
      if (there.size() == (had ? 2u : 1u) && is_there(prev) && is_there(rest)) states.emplace_back(prev, rest);
    if (states.empty()) {
      // Fewer folders than the pair: what is missing is lost.
      if (there.size() <= (had ? 2u : 1u)) continue;
      std::string listed;
      for (Slot s : there) listed += (listed.empty() ? "" : ", ") + display_path(places.at(k, s));
      return fail(head + "ce profil a été copié pendant une installation inachevée et " + listed +
                  " ne correspondent à aucun état de l'installation : remettez la cognition et l'archive précédentes "
                  "dans le profil puis supprimez " + record);
    }
    auto tree_at = [&](Slot s) { return tree_digest(places.at(k, s)); };
    if (states.size() == 2) {
      // A live and a staged folder: exchanged or not.
      const std::string live = QLR_TRY(tree_at(Slot::live));
      const std::string staged = QLR_TRY(tree_at(Slot::staging));
      const bool unswapped = !prev_tree.empty() && live == prev_tree && staged == rest_tree;
      const bool swapped = !prev_tree.empty() && live == rest_tree && staged == prev_tree;
      if (unswapped && swapped && !same_files(places.at(k, Slot::live), places.at(k, Slot::staging)))
        return fail(head + previous_name(k) + " et " + restored_name(k) + " (" +
                    display_path(places.at(k, Slot::live)) + ", " + display_path(places.at(k, Slot::staging)) +
                    ") ne se distinguent plus dans ce profil copié pendant une installation inachevée : lancez apply "
                    "ou verify sur le profil d'origine avant de le copier, ou remettez la précédente dans le profil "
                    "puis supprimez " + record);
      if (!unswapped && !swapped)
        return fail(head + previous_name(k) + " et " + restored_name(k) + " (" +
                    display_path(places.at(k, Slot::live)) + ", " + display_path(places.at(k, Slot::staging)) +
                    ") ne se distinguent plus dans ce profil copié pendant une installation inachevée" +
                    (prev_tree.empty() ? std::string()
                                       : std::string(", ou l'une d'elles a changé depuis l'installation")) +
                    " : lancez apply ou verify sur le profil d'origine avant de le copier, ou remettez la précédente "
                    "dans le profil puis supprimez " + record);
      found.previous[k] = unswapped ? Slot::live : Slot::staging;
      found.restored[k] = unswapped ? Slot::staging : Slot::live;
      continue;
    }
    const auto [prev, rest] = states.front();
    for (const auto& [slot, tree] : {std::pair{prev, prev_tree}, std::pair{rest, rest_tree}})
      if (slot != Slot::absent && !tree.empty() && QLR_TRY(tree_at(slot)) != tree)
        return fail(head + display_path(places.at(k, slot)) + " ne contient plus ce que l'installation y avait " +
                    "laissé (copie du profil incomplète ou modifiée) : recopiez le profil d'origine, ou remettez la " +
                    "cognition et l'archive précédentes dans le profil puis supprimez " + record);
    found.previous[k] = prev;
    found.restored[k] = rest;
  }
  return found;
}

// Whether the record tells what each folder held; those of earlier builds
// do not.
bool records_trees(const InstallIntent& intent) { return !intent.previous_store_tree.empty(); }

// What the folders of an installation hold now, each read once; none for a
// folder that cannot be read, which then holds no recorded tree.
class Trees {
 public:
  Trees(const Places& places, const InstallIntent& intent) : places_(places), intent_(intent) {}

  // Whether the folder of `k` at `s` is there and holds the tree the record
  // gives that role; a place the role never takes holds none.
  bool previous_at(Kind k, Slot s) {
    const bool had = k == kStore || intent_.previous_archive;
    return had && (s == Slot::live || s == Slot::staging || s == Slot::saved) &&
           at(k, s) == previous_tree(intent_, k);
  }
  bool restored_at(Kind k, Slot s) {
    return (s == Slot::live || s == Slot::staging || (k == kStore && s == Slot::set_aside)) &&
           at(k, s) == restored_tree(intent_, k);
  }

 private:
  const std::optional<std::string>& at(Kind k, Slot s) {
    auto [it, fresh] = read_.try_emplace({k, s});
    if (fresh && entry_exists(places_.at(k, s))) {
      if (auto digest = tree_digest(places_.at(k, s))) it->second = std::move(*digest);
    }
    return it->second;
  }

  const Places& places_;
  const InstallIntent& intent_;
  std::map<std::pair<Kind, Slot>, std::optional<std::string>> read_;
};

// Whether every folder found by its inode holds the tree the record gives
// its role. Where a file system numbers its inodes afresh at each mount, a
// recorded number may name another folder by chance.
bool found_whole(const Found& found, Trees& trees) {
  if (!found.complete()) return false;
  for (Kind k : kKinds) {
    if (*found.previous[k] != Slot::absent && !trees.previous_at(k, *found.previous[k])) return false;
    if (!trees.restored_at(k, *found.restored[k])) return false;
  }
  return true;
}

// Each folder of the installation that is there, with what it holds: " ; "
// + "path : role" joined by ", ".
std::string folders_text(const Places& places, Trees& trees) {
  std::string text;
  for (Kind k : kKinds)
    for (Slot s : places_of(places, k)) {
      const bool previous = trees.previous_at(k, s);
      const bool restored = trees.restored_at(k, s);
      const std::string held = previous && restored ? std::string(previous_name(k)) + " ou " + restored_name(k)
                               : previous           ? std::string(previous_name(k))
                               : restored           ? std::string(restored_name(k))
                                                    : "ni " + std::string(previous_name(k)) + " ni " + restored_name(k);
      text += (text.empty() ? " ; " : ", ") + display_path(places.at(k, s)) + " : " + held;
    }
  return text;
}

// The refusal of a record whose folders their trees do not tell: `what`,
// then where each folder lies and what it holds; nothing moved.
std::string untold_text(const Places& places, Trees& trees, const std::string& what) {
  bool restored_whole = true;
  for (Kind k : kKinds) {
    const std::vector<Slot> there = places_of(places, k);
    restored_whole = restored_whole && std::any_of(there.begin(), there.end(), [&](Slot s) {
                       return trees.restored_at(k, s);
                     });
  }
  return "installation interrompue non résolue : " + what + folders_text(places, trees) +
         " ; rien n'a été déplacé : remettez la cognition et l'archive " +
         (restored_whole ? "restaurées" : "précédentes") + " dans le profil puis supprimez " +
         display_path(places.backup / kInstallIntentFile);
}

// The recorded folders told by what they hold, where their inodes do not
// all name the folders the record gives them (renumbered by a new mount,
// or a folder lost or spoiled): a folder takes a role only when its tree is
// the one the record gives that role, wherever it was found. Two folders of
// the same tree tell nothing unless their bytes are the same too. A pair
// whose previous folder is whole and whose other folder does not hold the
// restored tree has that folder marked spoiled; a pair of which a folder is
// missing is left unfound, for the lost-folder rules; any other folder that
// holds neither tree fails, moving nothing.
Result<Found> locate_by_contents(const Places& places, const InstallIntent& intent, Trees& trees) {
  Found found;
  for (Kind k : kKinds) {
    const bool had = k == kStore || intent.previous_archive;
    const std::vector<Slot> there = places_of(places, k);
    auto is_there = [&](Slot s) { return s == Slot::absent || std::find(there.begin(), there.end(), s) != there.end(); };
    const std::vector<std::pair<Slot, Slot>> states = states_of(had);
    // Any folder beside the pair can only be one another program made in
    // the live place, which settling sets aside.
    auto extra_ok = [&](const std::pair<Slot, Slot>& st) {
      return std::all_of(there.begin(), there.end(),
                         [&](Slot s) { return s == st.first || s == st.second || s == Slot::live; });
    };
    std::vector<std::pair<Slot, Slot>> whole, spoiled;
    for (const auto& st : states) {
      if (!is_there(st.first) || !is_there(st.second) || !extra_ok(st)) continue;
      if (st.first != Slot::absent && !trees.previous_at(k, st.first)) continue;
      (trees.restored_at(k, st.second) ? whole : spoiled).push_back(st);
    }
    const std::string cannot_tell = std::string(previous_name(k)) + " et " + restored_name(k) +
                                    " ne se distinguent plus par ce qu'elles contiennent";
    auto pick = [&](const std::vector<std::pair<Slot, Slot>>& states) -> Result<std::pair<Slot, Slot>> {
      if (states.size() == 1) return states.front();
      // A live and a staged folder of one tree, exchanged or not: the same
      // bytes serve either way.
      if (states.size() == 2 && states[0].second == states[1].first && states[0].first == states[1].second &&
          same_files(places.at(k, states[0].first), places.at(k, states[0].second)))
        return states.front();
      return fail(untold_text(places, trees, cannot_tell));
    };
    if (!whole.empty() || !spoiled.empty()) {
      const auto [prev, rest] = QLR_TRY(pick(whole.empty() ? spoiled : whole));
      found.previous[k] = prev;
      found.restored[k] = rest;
      found.restored_spoiled[k] = whole.empty();
      continue;
    }
    // Fewer folders than the pair: each that is there must hold one of the
    // trees, and what is missing is lost.
    std::vector<Slot> previous, restored;
    for (Slot s : there) {
      const bool p = trees.previous_at(k, s), r = trees.restored_at(k, s);
      if (!p && !r)
        return fail(untold_text(places, trees,
                                display_path(places.at(k, s)) + " ne contient plus ce que l'installation y avait laissé"));
      if (p) previous.push_back(s);
      if (r) restored.push_back(s);
    }
    if (previous.size() > 1 || restored.size() > 1 || (previous.size() == 1 && previous == restored))
      return fail(untold_text(places, trees, cannot_tell));
    if (!had) found.previous[k] = Slot::absent;
    else if (!previous.empty()) found.previous[k] = previous.front();
    if (!restored.empty()) found.restored[k] = restored.front();
  }
  return found;
}

constexpr std::string_view kWhere =
    " est introuvable là où l'outil l'avait laissée (déplacée ou supprimée hors de l'outil)";

// The sentences, each after " ; ", for the folders of `k` set aside in the
// backup folder; empty when none is. A settling cut after it set a spoiled
// restored folder aside leaves its record: the next one, not finding that
// folder, names where it went instead of telling it lost.
std::string set_aside_in(const Places& places, Kind k) {
  std::string text;
  for (int n = 1; entry_exists(appeared_place(places.backup, k, n)); ++n)
    text += set_aside_sentence(k, appeared_place(places.backup, k, n));
  return text;
}

// Where each restored folder of `pair` is, but those `skipped`, joined by
// " ; ": where it was found; else, where folders of its kind were set aside,
// told after the others as the settling that set them aside told them;
// else lost.
std::string restored_text(const Places& places, const std::array<std::optional<Slot>, 2>& pair,
                          const std::array<bool, 2>& skipped) {
  std::string text, aside;
  for (Kind k : kKinds) {
    if (skipped[k]) continue;
    if (pair[k])
      text += " ; " + std::string(restored_name(k)) + " est dans " + display_path(places.at(k, *pair[k]));
    else if (const std::string told = set_aside_in(places, k); told.empty())
      text += " ; " + std::string(restored_name(k)) + std::string(kWhere);
    else
      aside += told;
  }
  text += aside;
  return text.empty() ? text : text.substr(3);
}

// What was not found of one pair, and where the rest of it is: where it
// was found, or for the previous pair once settled, in the backup folder.
std::string not_found_text(const Places& places, const std::array<std::optional<Slot>, 2>& pair, bool previous,
                           bool settled) {
  if (!previous && std::any_of(kKinds.begin(), kKinds.end(),
                               [&](Kind k) { return !pair[k] && !set_aside_in(places, k).empty(); }))
    return restored_text(places, pair, {false, false});
  const bool store_lost = !pair[kStore];
  if (store_lost && (!pair[kArchive] || pair[kArchive] == Slot::absent))
    return previous ? "le profil précédent est introuvable là où l'outil l'avait laissé (déplacé ou supprimé hors de "
                      "l'outil)"
                    : "la copie restaurée" + std::string(kWhere);
  const Kind lost = store_lost ? kStore : kArchive;
  const Kind kept = store_lost ? kArchive : kStore;
  return std::string(previous ? previous_name(lost) : restored_name(lost)) + std::string(kWhere) + " ; " +
         (previous ? previous_name(kept) : restored_name(kept)) + " est dans " +
         display_path(places.at(kept, previous && settled ? Slot::saved : *pair[kept]));
}

// The refusal of a record whose folders cannot all be found and whose
// profile holds neither pair whole.
std::string unresolved_text(const Places& places, const Found& found) {
  const std::string head = "installation interrompue non résolue : ";
  const std::string record = display_path(places.backup / kInstallIntentFile);
  const char* first = nullptr;
  for (Kind k : kKinds)
    if (!first && !found.previous[k]) first = previous_name(k);
  for (Kind k : kKinds)
    if (!first && !found.restored[k]) first = restored_name(k);
  // A copied profile (its folders renumbered) with a folder missing ends
  // here too: the advice must not send the user to drop the record while
  // the previous folders may lie in the run folders, which the sweep keeps
  // for that reason.
  if (entry_exists(places.staging))
    return head + first + " est introuvable ; la cognition et l'archive précédentes sont restées dans " +
           display_path(places.profile) + ", " + display_path(places.staging) + " ou " +
           display_path(places.backup) + ", qui sont conservés : remettez-les dans le profil puis supprimez " + record;
  // The staging folder is gone with what it held.
  const std::string places_left = display_path(places.profile) + " ni dans " + display_path(places.backup);
  if (!found.previous[kStore] && !found.previous[kArchive])
    return head + "la cognition et l'archive précédentes sont introuvables, ni dans " + places_left +
           " (déplacées ou supprimées hors de l'outil) : remettez-les dans le profil puis supprimez " + record;
  if (!found.previous[kStore] || !found.previous[kArchive])
    return head + previous_name(found.previous[kStore] ? kArchive : kStore) + " est introuvable, ni dans " +
           places_left + " (déplacée ou supprimée hors de l'outil) : remettez-la dans le profil puis supprimez " +
           record;
  return head + first + " est introuvable ; la cognition et l'archive précédentes sont restées dans " +
         display_path(places.profile) + " ou " + display_path(places.backup) +
         ", qui sont conservés : remettez-les dans le profil puis supprimez " + record;
}

// The record may only be written once the folders it names can be found
// after a power cut: the restored copies' entries in the staging folder,
// and the new run folders (staging, backup, and `recovery-staging` and
// `recovery-backups`, which may be new too) in the folders above them.
// Without it, a cut just after the record left it naming folders that were
// nowhere, and every later command refused the profile.
Result<void> sync_run_folders(const fs::path& staging, const fs::path& backup) {
  const fs::path dirs[] = {staging, staging.parent_path(), backup.parent_path(), backup.parent_path().parent_path()};
  return sync_folders(dirs);
}

// Where a recorded staging folder is, whatever path the profile has now:
// only below the profile, by plain names and through no link, so that
// settling a damaged or foreign record never moves a folder into or out of
// the profile. None for any other record.
std::optional<fs::path> staging_in(const fs::path& profile, const InstallIntent& intent) {
  if (intent.staging.empty() || !intent.staging.is_relative() || intent.staging.has_root_name()) return std::nullopt;
  fs::path at = profile;
  for (const fs::path& part : intent.staging) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return std::nullopt;
  }
  return at;
}

// A rename that gave a previous folder back emptied is written into the
// record: the next command then renames nothing on that file system, which
// may pass the probe and still lose a folder's contents.
// The device and file system type `path` lies on; none when either
// cannot be read.
std::optional<InstallIntent::FileSystem> file_system_of(const fs::path& path) {
  struct stat st {};
  struct statfs sf {};
  if (::stat(path.c_str(), &st) != 0 || ::statfs(path.c_str(), &sf) != 0) return std::nullopt;
  return InstallIntent::FileSystem{st.st_dev, static_cast<std::uint64_t>(sf.f_type)};
}

void record_emptied(const Places& places, InstallIntent& intent) {
  const std::optional<InstallIntent::FileSystem> on = file_system_of(places.profile);
  if (!on) return;
  intent.emptied_on = on;
  if (write_install_intent(places.backup, intent)) reach("emptied recorded");
}

// Whether `profile` is on the file system `on`: the same device or, as a
// FUSE mount has a new device number at each mount, FUSE again.
bool on_file_system(const fs::path& profile, const InstallIntent::FileSystem& on) {
  const std::optional<InstallIntent::FileSystem> here = file_system_of(profile);
  if (!here) return true;
  return here->device == on.device || (on.type == FUSE_SUPER_MAGIC && here->type == on.type);
}

// Whether the previous pair is whole in the live place. Where the profile
// had no archive, a restored one in its place would mix the pair.
bool previous_in_place(const Found& found) {
  return found.previous[kStore] == Slot::live &&
         (found.previous[kArchive] == Slot::live ||
          (found.previous[kArchive] == Slot::absent && found.restored[kArchive] != Slot::live));
}

// The end of a settling whose previous pair is back in place: the failure
// that keeps the record while a spoiled folder could not be set aside
// (`aside` names it), else the record removed and the line, `where` telling
// where the restored folders are.
Result<std::optional<std::string>> end_undone(const Places& places, const Installer& installer, const std::string& head,
                                              const std::string& aside, const std::string& where) {
  // The record keeps the staging folder from the sweep while a folder that
  // is no restored copy is still in it.
  if (!aside.empty())
    return fail("installation interrompue non résolue" + head + " : le profil précédent est de nouveau en place" +
                aside + " ; le prochain apply ou verify terminera ou annulera l'installation");
  QLR_TRY_VOID(remove_install_intent(places.backup));
  reach("intent removed");
  // As after a failed installation: an emptied backup folder goes; one
  // that holds a folder set aside stays.
  (void)platform::remove_empty_dir(places.backup);
  return std::optional<std::string>("installation interrompue annulée" + head +
                                    " : le profil précédent est de nouveau en place" +
                                    (where.empty() ? "" : " ; " + where) + installer.set_aside_text());
}

// A settling cut between the set-asides of two spoiled restored folders
// leaves the previous pair in place, one restored folder gone to the backup
// folder and the other still spoiled: it goes aside too.
Result<std::optional<std::string>> settle_spoiled_beside_lost(const Places& places, const Found& found,
                                                              const std::string& spoiled, const FolderMoves& moves,
                                                              const HoldCheck& hold) {
  Layout layout;
  for (Kind k : kKinds) {
    layout.previous[k] = *found.previous[k];
    layout.restored[k] = found.restored[k].value_or(Slot::absent);
  }
  Installer installer(places, moves, layout, hold);
  const std::string head = " (" + spoiled + ")";
  const std::string aside = installer.set_spoiled_aside(found.restored_spoiled);
  if (installer.stopped()) return fail("installation interrompue non résolue" + head + " ; " + installer.stop_line());
  return end_undone(places, installer, head, aside,
                    restored_text(places, found.restored, {installer.aside(kStore), installer.aside(kArchive)}));
}

// A record some of whose folders were moved or deleted outside the tool
// (a file manager taking the staging folder to the Trash): no roll-back
// can bring back what is gone, so the record settles on the pair that is
// whole in the live place. The restored copies were synced before the
// first move and every move since renamed a whole folder, so a restored
// folder found live by its inode is whole; the previous folders found go
// to the backup folder, as completing the installation would move them.
// The backup folder stays even when empty: while it bears the run's time
// stamp, the sweep keeps what the staging folder holds should it come back.
Result<std::optional<std::string>> settle_with_lost(const Places& places, InstallIntent& intent, const Found& found,
                                                    const FolderMoves& moves, const HoldCheck& hold) {
  if (found.restored[kStore] == Slot::live && found.restored[kArchive] == Slot::live) {
    Layout layout;
    for (Kind k : kKinds) {
      layout.previous[k] = found.previous[k].value_or(Slot::absent);
      layout.restored[k] = Slot::live;
    }
    Installer installer(places, moves, layout, hold);
    if (std::optional<Failure> failed = installer.forward()) {
      if (failed->stopped) {
        if (installer.emptied()) record_emptied(places, intent);
        return fail(std::move(failed->text));
      }
      return fail("installation interrompue non résolue (" + failed->text + ") : le profil restauré est en place ; " +
                  not_found_text(places, found.previous, true, false));
    }
    QLR_TRY_VOID(remove_install_intent(places.backup));
    reach("intent removed");
    (void)platform::remove_empty_dir(places.staging);
    return std::optional<std::string>("installation interrompue terminée : le profil restauré est en place ; " +
                                      not_found_text(places, found.previous, true, true));
  }
  // The previous pair never left, or is back: nothing is to move.
  if (previous_in_place(found)) {
    QLR_TRY_VOID(remove_install_intent(places.backup));
    reach("intent removed");
    (void)platform::remove_empty_dir(places.backup);
    return std::optional<std::string>("installation interrompue annulée : le profil précédent est de nouveau en "
                                      "place ; " + not_found_text(places, found.restored, false, true));
  }
  return fail(unresolved_text(places, found));
}

Result<std::optional<std::string>> settle_one(const fs::path& profile, const fs::path& backup,
                                              const FolderMoves& moves, const HoldCheck& hold) {
  std::optional<InstallIntent> intent = QLR_TRY(read_install_intent(backup));
  if (!intent) return std::optional<std::string>{};
  const std::optional<fs::path> staging = staging_in(profile, *intent);
  if (!staging)
    return fail("installation interrompue non résolue : le dossier de travail " + display_path(intent->staging) +
                " n'est pas dans le profil ; remettez les dossiers en place puis supprimez " +
                display_path(backup / kInstallIntentFile));
  Places places{profile, *staging, backup};
  Found found = locate(places, *intent);
  Trees trees(places, *intent);
  // A record that says a rename emptied a folder: the copy is not the
  // likely cause of a folder that holds another tree.
  if (none_found(found) && !intent->emptied_on)
    found = QLR_TRY(locate_by_name(places, *intent));
  else if (records_trees(*intent) && !found_whole(found, trees))
    found = QLR_TRY(locate_by_contents(places, *intent, trees));
  // A restored folder that lost what it held is no installation: the
  // previous pair goes back, when it is whole.
  std::string spoiled;
  for (Kind k : kKinds)
    if (found.restored_spoiled[k])
      spoiled += (spoiled.empty() ? "" : " ; ") + std::string(restored_name(k)) + " n'est plus entière dans " +
                 display_path(places.at(k, *found.restored[k]));
  if (!spoiled.empty() && !found.complete()) {
    if (!previous_in_place(found)) return fail(untold_text(places, trees, spoiled));
    return settle_spoiled_beside_lost(places, found, spoiled, moves, hold);
  }
  if (!found.complete()) return settle_with_lost(places, *intent, found, moves, hold);
  Installer installer(places, moves, found.layout(), hold, Newcomers::set_aside);

  std::string cause = spoiled.empty() ? std::string() : " (" + spoiled + ")";
  if (!intent->undo) {
    std::string why = spoiled;
    if (why.empty()) {
      std::optional<Failure> failed = installer.forward();
      if (failed && failed->stopped) {
        if (installer.emptied()) record_emptied(places, *intent);
        return fail(std::move(failed->text));
      }
      if (!failed) {
        QLR_TRY_VOID(remove_install_intent(backup));
        reach("intent removed");
        (void)platform::remove_empty_dir(places.staging);
        return std::optional<std::string>("installation interrompue terminée : le profil restauré est en place ; "
                                          "le profil précédent est dans " + display_path(backup) +
                                          installer.set_aside_text());
      }
      why = failed->text;
      cause = " (" + why + ")";
      intent->set_aside = failed->set_aside;
    }
    intent->undo = true;
    // Only the holder may turn the record round: another run may have
    // settled and removed it meanwhile.
    if (auto held = check_hold(hold); !held) return fail(why + " ; " + stopped_text(held.error()));
    // Should the record keep saying "forward", the next run tries forward
    // again and, failing, comes back here.
    if (write_install_intent(backup, *intent)) reach("undo recorded");
  }
  const std::string notes = installer.undo(intent->set_aside);
  const std::string aside = installer.undone() ? installer.set_spoiled_aside(found.restored_spoiled) : "";
  if (installer.stopped()) {
    if (installer.emptied()) record_emptied(places, *intent);
    return fail("installation interrompue non résolue" + cause + notes + " ; " + installer.stop_line());
  }
  if (!installer.undone())
    return fail("installation interrompue non résolue" + cause + notes + " ; " + installer.restored_where() +
                incomplete_tail(places, installer));
  return end_undone(places, installer, cause, aside, installer.restored_where());
}

// "%Y%m%dT%H%M%S%.3fZ", the only names runs give their folders.
bool is_run_stamp(std::string_view name) {
  static constexpr std::string_view kForm = "dddddddd.dddddd.dddZ";
  if (name.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char want = i == 8 ? 'T' : i == 15 ? '.' : kForm[i];
    if (want == 'd' ? (name[i] < '0' || name[i] > '9') : name[i] != want) return false;
  }
  return true;
}

}  // namespace install_moves_impl

std::string discard_staging(const fs::path& staging, const fs::path& backup, HeldStores& held) {
  auto intent = read_install_intent(backup);
  if (!intent || *intent) return {};
  // Held since the import: a FUSE driver keeps an open file it is asked to
  // remove as a new hidden entry, and the folder would never empty.
  held.release_store(staging / "cognition");
  held.release_archive(staging / "archive");
  const std::optional<LeftBehind> left = remove_folder_tree(staging);
  if (!left) return {};
  std::string why;
  if (left->signal != 0)
    why = "suppression interrompue par " + platform::signal_name(left->signal);
  else if (left->error == ENOTEMPTY)
    why = display_path(left->entry) + " y reste";
  else
    why = display_path(left->entry) + " : " + platform::system_error_text(left->error);
  // The sweep leaves a run folder that a backup folder of the same run
  // stands beside; after a failed run, that one holds a restored store set
  // aside, and the staging folder only the rest of the restored copy.
  const std::string next =
      install_moves_impl::entry_exists(backup)
          ? " ; elle ne contient que ce qui reste de la copie restaurée, qui n'a pas été installée : vous pouvez "
            "la supprimer"
          : " ; le prochain apply la supprimera";
  return " ; la copie de travail " + display_path(staging) + " n'a pas été entièrement supprimée (" + why + ")" + next;
}

void remove_unclaimed_staging(const fs::path& profile) {
  using namespace install_moves_impl;
  if (!refuse_linked_run_folders(profile)) return;
  std::vector<fs::path> claimed;
  std::vector<fs::path> unnamed;
  std::error_code ec;
  const fs::path backups = profile / "recovery-backups";
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (is_unnamed_backup(name)) {
      // Left by a run stopped before its backup folder took its name, so
      // before any move: it goes, and that run's staging folder below, as
      // no backup folder bears its stamp.
      std::error_code type_ec;
      if (is_run_stamp(std::string_view(name).substr(0, name.size() - kUnnamedSuffix.size())) &&
          it->symlink_status(type_ec).type() == fs::file_type::directory)
        unnamed.push_back(it->path());
      continue;
    }
    if (!it->is_directory(ec)) continue;
    auto intent = read_install_intent(it->path());
    if (!intent) return;
    if (!*intent) continue;
    // A record whose folder is not below the profile is refused by settling;
    // until it is dealt with, nothing is swept.
    const std::optional<fs::path> staging = staging_in(profile, **intent);
    if (!staging) return;
    claimed.push_back(staging->lexically_normal());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return;

  std::vector<fs::path> unclaimed;
  std::vector<fs::path> emptied;
  const fs::path root = profile / "recovery-staging";
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& run = it->path();
    std::error_code type_ec;
    if (!is_run_stamp(run.filename().native()) || it->symlink_status(type_ec).type() != fs::file_type::directory)
      continue;
    const bool named = std::any_of(claimed.begin(), claimed.end(), [&](const fs::path& c) {
      std::error_code same_ec;
      return c == run.lexically_normal() || fs::equivalent(c, run, same_ec);
    });
    if (named) continue;
    // Its run reached the installation, whose record alone told the
    // previous folders from the restored ones: an exchange may have left
    // the previous profile here.
    if (entry_exists(backups / run.filename()))
      emptied.push_back(run);
    else
      unclaimed.push_back(run);
  }
  if (ec) return;
  for (const fs::path& folder : unnamed) (void)remove_folder_tree(folder);
  for (const fs::path& run : unclaimed) (void)remove_folder_tree(run);
  for (const fs::path& run : emptied) (void)platform::remove_empty_dir(run);
}

Result<void> refuse_run_folder_as_profile(const fs::path& profile) {
  using namespace install_moves_impl;
  // The folders that hold the run folders: a run there would make its lock
  // and its own run folders among them.
  if (const fs::path owner = profile.parent_path();
      (profile.filename() == "recovery-backups" || profile.filename() == "recovery-staging") &&
      (entry_exists(owner / "cognition") || entry_exists(owner / kRunLockFile)))
    return fail("profil refusé : " + display_path(profile) + " est le dossier " +
                (profile.filename() == "recovery-backups" ? "des sauvegardes" : "des copies de travail") +
                " de l'outil, pas un profil ; le profil est " + display_path(owner));
  for (fs::path at = profile; at.has_relative_path(); at = at.parent_path()) {
    const fs::path area = at.parent_path();
    const bool backups = area.filename() == "recovery-backups";
    if (!backups && area.filename() != "recovery-staging") continue;
    std::string name = at.filename().native();
    if (backups && is_unnamed_backup(name)) name.resize(name.size() - kUnnamedSuffix.size());
    const fs::path owner = area.parent_path();
    if (!is_run_stamp(name) || (!entry_exists(owner / "cognition") && !entry_exists(owner / kRunLockFile))) continue;
    const std::string folder = backups ? "dossier de sauvegarde" : "dossier de travail";
    return fail("profil refusé : " + display_path(profile) +
                (at == profile ? " est un " + folder + " de l'outil"
                               : " est dans le " + folder + " " + display_path(at) + " de l'outil") +
                ", pas un profil ; le profil est " + display_path(owner));
  }
  for (const char* file : {kApplyReceiptFile, kInstallIntentFile})
    if (entry_exists(profile / file))
      return fail("profil refusé : " + display_path(profile) +
                  " est un dossier de sauvegarde de l'outil (il contient " + file + "), pas un profil");
  return {};
}

FolderMoves platform_moves() {
  return {[](const fs::path& from, const fs::path& to) { return platform::rename_no_replace(from, to); },
          [](const fs::path& a, const fs::path& b) { return platform::exchange_paths(a, b); }};
}

namespace {
Result<void> refuse_linked(const fs::path& profile, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const fs::path folder = profile / name;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec)))
      return fail("lien symbolique refusé dans le profil : " + display_path(folder) +
                  ". Remplacez le lien par le dossier qu'il désigne.");
  }
  return {};
}
}  // namespace

Result<void> refuse_linked_profile_folders(const fs::path& profile) {
  return refuse_linked(profile, {"cognition", "archive"});
}

Result<void> refuse_linked_run_folders(const fs::path& profile) {
  return refuse_linked(profile, {"recovery-staging", "recovery-backups"});
}

namespace install_moves_impl {

// What a run that stopped before its record tells.
std::string stopped_untouched(const std::string& cause) {
  return "installation arrêtée : " + cause + " ; le profil actif est intact";
}

// A record that a power cut may keep, or a flush failure leaves in place,
// would have the next command install the copy the run reports as failed:
// it goes before the run ends, or the text says what follows.
Result<void> take_back_record(const fs::path& folder, const ErrorText& failed) {
  if (auto taken_back = remove_install_intent(folder); !taken_back)
    return fail(failed + " ; " + taken_back.error() +
                " ; le prochain apply ou verify terminera ou annulera l'installation");
  return fail(failed);
}

// The record written into the unnamed backup folder, which then takes its
// own name, durably, before anything moves. On failure no record is left
// under the backup folder's name (unless the text says so) and nothing moved.
Result<void> record_install(const Places& places, const fs::path& unnamed, const InstallIntent& intent,
                            const HoldCheck& hold) {
  const fs::path& backup = places.backup;
  QLR_TRY_VOID(sync_run_folders(places.staging, backup));
  if (auto recorded = write_install_intent(unnamed, intent); !recorded)
    return take_back_record(unnamed, recorded.error());
  reach("intent written");
  if (auto held = check_hold(hold); !held) {
    (void)remove_install_intent(unnamed);
    return fail(stopped_untouched(held.error()));
  }
  auto recorded = list_tree(unnamed, unnamed);
  if (!recorded) {
    (void)remove_install_intent(unnamed);
    return fail(std::move(recorded.error()));
  }
  if (auto named = platform::rename_no_replace(unnamed, backup); !named) {
    (void)remove_install_intent(unnamed);
    if (named.error().code == EEXIST) return fail("la destination existe déjà : " + display_path(backup));
    return fail("création de " + display_path(backup) + " : " + named.error().text);
  }
  const fs::path backups[] = {backup.parent_path()};
  if (auto synced = sync_folders(backups); !synced) {
    Result<void> taken_back = take_back_record(backup, synced.error());
    (void)platform::remove_empty_dir(backup);
    return taken_back;
  }
  reach("backup folder in place");
  // The record moved with its folder: where renames empty folders, the
  // moves to come would have none for a crash to be settled by.
  if (auto kept = list_tree(backup, backup); !kept || *kept != *recorded) {
    Result<void> taken_back = take_back_record(
        backup, "le système de fichiers a vidé " + display_path(backup) +
                    " en le renommant : l'enregistrement de l'installation n'y est plus entier ; le profil actif est "
                    "intact");
    (void)platform::remove_empty_dir(backup);
    return taken_back;
  }
  return {};
}

// The installation from the recorded backup folder on.
Result<void> install_recorded(const Places& places, InstallIntent intent, const FolderMoves& moves,
                              const HoldCheck& hold) {
  const fs::path& staging = places.staging;
  const fs::path& backup = places.backup;

  Layout layout;
  if (!intent.previous_archive) layout.previous[kArchive] = Slot::absent;
  Installer installer(places, moves, layout, hold);
  if (std::optional<Failure> failed = installer.forward()) {
    if (failed->stopped) {
      if (installer.emptied()) record_emptied(places, intent);
      return fail(std::move(failed->text));
    }
    intent.undo = true;
    intent.set_aside = failed->set_aside;
    // Only the holder may turn the record round: another run may have
    // settled and removed it meanwhile.
    if (auto held = check_hold(hold); !held) return fail(failed->text + " ; " + stopped_text(held.error()));
    if (write_install_intent(backup, intent)) reach("undo recorded");
    const std::string notes = installer.undo(intent.set_aside);
    if (installer.stopped()) {
      if (installer.emptied()) record_emptied(places, intent);
      return fail(failed->text + notes + " ; " + installer.stop_line());
    }
    if (!installer.undone())
      return fail(failed->text + notes + " ; " + installer.restored_where() + incomplete_tail(places, installer));
    // A record left behind is found with nothing to undo and removed then.
    if (remove_install_intent(backup)) reach("intent removed");
    return fail(std::move(failed->text));
  }
  if (remove_install_intent(backup)) reach("intent removed");
  (void)platform::remove_empty_dir(staging);
  return {};
}

// The installation once the staging folder passed its checks.
Result<void> install(const Places& places, InstallIntent intent, const FolderMoves& moves, const HoldCheck& hold) {
  const fs::path& backup = places.backup;
  (void)QLR_TRY(check_dir_entry_name(backup, "cognition"));
  (void)QLR_TRY(check_dir_entry_name(backup, "archive"));

  // Each folder is named by its inode before anything moves; a folder that
  // cannot be named fails with the text of the move that would have met it
  // first, nothing having moved.
  const bool had_archive = entry_exists(places.at(kArchive, Slot::live));
  auto inode_of = [&](Kind k, Slot s, const std::string& label) -> Result<std::uint64_t> {
    auto found = platform::entry_inode(places.at(k, s));
    if (!found) return fail(label + found.error().text);
    return *found;
  };
  intent.previous_store = QLR_TRY(inode_of(kStore, Slot::live, save_label(kStore)));
  if (had_archive) intent.previous_archive = QLR_TRY(inode_of(kArchive, Slot::live, save_label(kArchive)));
  intent.restored_store = QLR_TRY(inode_of(kStore, Slot::staging, install_label(kStore)));
  intent.restored_archive = QLR_TRY(inode_of(kArchive, Slot::staging, install_label(kArchive)));
  intent.previous_store_tree = QLR_TRY(tree_digest(places.at(kStore, Slot::live)));
  if (had_archive) intent.previous_archive_tree = QLR_TRY(tree_digest(places.at(kArchive, Slot::live)));
  intent.restored_store_tree = QLR_TRY(tree_digest(places.at(kStore, Slot::staging)));
  intent.restored_archive_tree = QLR_TRY(tree_digest(places.at(kArchive, Slot::staging)));

  // The record promises that the restored copies are whole on disk: a crash
  // after the first move completes the installation from them.
  for (Kind k : kKinds) {
    const fs::path copy = places.at(k, Slot::staging);
    QLR_TRY_VOID(sync_folder_tree(copy));
  }
  if (auto held = check_hold(hold); !held) return fail(stopped_untouched(held.error()));
  // Refused before anything is made; the rename into place refuses it too.
  if (entry_exists(backup)) return fail("la destination existe déjà : " + display_path(backup));
  const fs::path unnamed = unnamed_backup(backup);
  const bool first_backup = !entry_exists(unnamed.parent_path());
  QLR_TRY_VOID(create_new_dir(unnamed));
  // They hold the previous store: the store's audience, not the runner's
  // primary group.
  const fs::path live_store = places.at(kStore, Slot::live);
  Result<void> given = first_backup ? give_audience_of(live_store, unnamed.parent_path()) : Result<void>{};
  if (given) given = give_audience_of(live_store, unnamed);
  if (!given) {
    (void)platform::remove_empty_dir(unnamed);
    return given;
  }
  reach("backup folder created");
  if (auto recorded = record_install(places, unnamed, intent, hold); !recorded) {
    (void)platform::remove_empty_dir(unnamed);
    return recorded;
  }
  Result<void> installed = install_recorded(places, std::move(intent), moves, hold);
  // A failed installation leaves its backup folder only when it holds
  // something: the restored store set aside, or the record of a roll-back
  // still to finish. An empty one per failed run would only bury the
  // backups that matter.
  if (!installed) (void)platform::remove_empty_dir(backup);
  return installed;
}

}  // namespace install_moves_impl

namespace install_moves_impl {

// Why this process could not change the entries of `dir` (or move `dir`
// itself to another folder, which rewrites its ".." entry), 0 when it can
// as far as a cheap look tells. Write and search rights are asked of the
// system, which answers for root too; what it does not weigh there is an
// immutable or append-only folder, and a sticky parent holding an entry of
// another owner.
int change_refused(const fs::path& dir, const struct stat& st, const struct stat* sticky_parent) {
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    int flags = 0;
    const bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) return EPERM;
  }
  const uid_t me = ::geteuid();
  if (sticky_parent != nullptr && (sticky_parent->st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me &&
      sticky_parent->st_uid != me)
    return EPERM;
  return 0;
}

// Whether `path` (links not followed) is the root of a mount. A folder
// bind-mounted from the same file system keeps the device number; only
// this tells it. False where the system cannot tell (kernels before 5.8).
bool is_mount_root(const fs::path& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &stx) != 0) return false;
  return (stx.stx_attributes_mask & stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace install_moves_impl

Result<void> check_install_moves(const fs::path& profile, const fs::path& staging, const fs::path& backup) {
  using namespace install_moves_impl;
  auto status_of = [](const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; };
  struct stat home {};
  if (!status_of(profile, home)) return fail(save_label(kStore) + display_path(profile) + " : " + platform::system_error_text(errno));
  auto elsewhere = [&](const std::string& label, const fs::path& at) {
    return fail(label + display_path(at) + " est sur un autre système de fichiers que le profil " +
                display_path(profile) + " (" + platform::system_error_text(EXDEV) + ")");
  };
  auto refused = [&](const std::string& label, const fs::path& at, int err) {
    return fail(label + display_path(at) + " : " + platform::system_error_text(err));
  };
  // `err`: what the system answers a rename of the mount point (EBUSY), or
  // across it (EXDEV).
  auto mounted = [&](const std::string& label, const fs::path& at, int err) {
    return fail(label + display_path(at) + " est un point de montage (" + platform::system_error_text(err) + ")");
  };

  // The profile loses and gains `cognition` and `archive`.
  if (int err = change_refused(profile, home, nullptr)) return refused(save_label(kStore), profile, err);
  for (Kind k : kKinds) {
    const fs::path live = profile / (k == kStore ? "cognition" : "archive");
    struct stat st {};
    if (!status_of(live, st)) {
      if (errno == ENOENT && k == kArchive) continue;
      return refused(save_label(k), live, errno);
    }
    if (st.st_dev != home.st_dev) return elsewhere(save_label(k), live);
    if (is_mount_root(live)) return mounted(save_label(k), live, EBUSY);
    if (int err = change_refused(live, st, &home)) return refused(save_label(k), live, err);
  }

  // The restored copies leave the staging folder for the profile: the
  // first folder below the profile on another device is the one at fault.
  const fs::path staging_root = staging.parent_path();
  for (const fs::path& at : {staging_root, staging}) {
    struct stat st {};
    if (!status_of(at, st)) return refused(install_label(kStore), at, errno);
    if (st.st_dev != home.st_dev) return elsewhere(install_label(kStore), at);
    if (is_mount_root(at)) return mounted(install_label(kStore), at, EXDEV);
  }

  // The backup folder is made in `recovery-backups`, or with it in the
  // profile, and the previous folders move in.
  const fs::path backups = backup.parent_path();
  struct stat st {};
  if (status_of(backups, st)) {
    if (st.st_dev != home.st_dev) return elsewhere(save_label(kStore), backups);
    if (is_mount_root(backups)) return mounted(save_label(kStore), backups, EXDEV);
    if (int err = change_refused(backups, st, nullptr)) return refused(save_label(kStore), backups, err);
  } else if (errno != ENOENT) {
    return refused(save_label(kStore), backups, errno);
  }
  return {};
}

Result<void> backup_and_install(const fs::path& profile, const fs::path& staging, const fs::path& backup,
                                const FolderMoves& moves, const HoldCheck& hold) {
  using namespace install_moves_impl;
  const Places places{profile, staging, backup};
  InstallIntent intent;
  // The record names the staging folder as settling will look for it; one
  // it would refuse is refused here, before anything is made or moved.
  intent.staging = staging.lexically_relative(profile);
  if (!staging_in(profile, intent))
    return fail("le dossier de travail " + display_path(staging) + " n'est pas dans le profil " +
                display_path(profile));

  QLR_TRY_VOID(refuse_linked_profile_folders(profile));
  QLR_TRY_VOID(refuse_linked_run_folders(profile));
  return install_moves_impl::install(places, std::move(intent), moves, hold);
}

Result<std::vector<std::string>> settle_interrupted_installs(const fs::path& profile, const FolderMoves& moves,
                                                             const HoldCheck& hold) {
  // Records read through a link would move folders outside the profile.
  QLR_TRY_VOID(refuse_linked_run_folders(profile));
  const fs::path backups = profile / "recovery-backups";
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec))
    if (!install_moves_impl::is_unnamed_backup(it->path().filename().native()) && it->is_directory(ec))
      folders.push_back(it->path());
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("lecture de " + display_path(backups) + " : " + ec.message());
  // Time-stamped names: name order is the order of the runs.
  std::sort(folders.begin(), folders.end());
  // A record that says renames here emptied a folder: none is made again.
  for (const fs::path& backup : folders)
    if (auto intent = read_install_intent(backup);
        intent && *intent && (*intent)->emptied_on && install_moves_impl::on_file_system(profile, *(*intent)->emptied_on))
      return fail(renames_empty_folders_text(profile, "terminer l'installation interrompue", "verify"));
  // Settling renames whole folders too.
  if (std::any_of(folders.begin(), folders.end(), [](const fs::path& b) {
        return install_moves_impl::entry_exists(b / kInstallIntentFile);
      }))
    QLR_TRY_VOID(refuse_renames_that_empty_folders(profile, "terminer l'installation interrompue", "verify"));

  std::vector<std::string> done;
  for (const fs::path& backup : folders)
    if (std::optional<std::string> line = QLR_TRY(install_moves_impl::settle_one(profile, backup, moves, hold)))
      done.push_back(std::move(*line));
  return done;
}

}  // namespace qlr::app
