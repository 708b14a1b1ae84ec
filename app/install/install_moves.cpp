#include "app/install/install_moves.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <fstream>
#include <set>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "archive/archive_names.h"
#include "engine/kvs/rocksdb_files.h"
#include "platform/hash.h"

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

namespace {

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

// A folder whose entry changed is only durable once its parent is synced.
qlr::Result<void, platform::FileError> sync_parents(const fs::path& a, const fs::path& b) {
  const fs::path parents[] = {a.parent_path(), b.parent_path()};
  return platform::sync_dirs(parents);
}

platform::FileError not_moved(const fs::path& from, const fs::path& to) {
  return platform::FileError{platform::FileErrorKind::io_failed, from, to, 0, {}};
}

platform::FileError failed_with(const fs::path& from, const fs::path& to, std::string text) {
  return platform::FileError{platform::FileErrorKind::io_failed, from, to, 0, std::move(text)};
}

// What a folder holds, before it moves.
qlr::Result<TreeListing, platform::FileError> held_by(const fs::path& folder, const fs::path& to) {
  auto listed = list_tree(folder, folder);
  if (!listed) return qlr::fail(failed_with(folder, to, std::move(listed.error())));
  return std::move(*listed);
}

// An empty folder in the way holds nothing to set aside: it goes, durably,
// so that the move after it finds its place free. False where `at` is no
// empty folder.
qlr::Result<bool, platform::FileError> removed_if_empty(const fs::path& at) {
  if (!platform::remove_empty_dir(at)) return false;
  const fs::path parents[] = {at.parent_path()};
  QLR_TRY_VOID(platform::sync_dirs(parents));
  return true;
}

}  // namespace

fs::path Places::at(Kind k, Slot s) const {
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

std::string save_label(Kind k) {
  return k == kStore ? "mise en sauvegarde de la cognition : " : "mise en sauvegarde de l'archive : ";
}
std::string install_label(Kind k) {
  return k == kStore ? "installation de la cognition restaurée : " : "installation de l'archive restaurée : ";
}
const char* previous_name(Kind k) { return k == kStore ? "la cognition précédente" : "l'archive précédente"; }
const char* restored_name(Kind k) { return k == kStore ? "la cognition restaurée" : "l'archive restaurée"; }

std::string stopped_text(const std::string& cause) {
  return "installation arrêtée : " + cause + " ; le prochain apply ou verify terminera ou annulera l'installation";
}

Result<void> check_hold(const HoldCheck& hold) { return hold ? hold() : Result<void>{}; }

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool holder_there(const Places& places, Kind k, Slot s) {
  const fs::path holder = places.at(k, s).parent_path();
  if (s == Slot::live) return entry_exists(holder);
  std::error_code ec;
  return fs::symlink_status(holder, ec).type() == fs::file_type::directory && !ec;
}

bool in_place(const Places& places, Kind k, Slot s) {
  return entry_exists(places.at(k, s)) && holder_there(places, k, s);
}

fs::path appeared_place(const fs::path& backup, Kind k, int n) {
  const std::string base = std::string("appeared-") + (k == kStore ? "cognition" : "archive");
  return backup / (n == 1 ? base : base + "-" + std::to_string(n));
}

// A folder set aside where a recorded folder was may hold another
// program's files, a restored copy that lost what it held, or a second
// copy of a tree with files another program dropped into it, which the
// sweep would delete: the sentence tells where it was found and what it
// holds of the recorded trees, not who made it.
std::string set_aside_sentence(Kind k, Aside why, const fs::path& where, const AsideHeld& held,
                               const std::string& own) {
  if (why == Aside::newcomer && !own.empty()) return " ; " + own + " est mise de côté dans " + display_path(where);
  if (why == Aside::newcomer)
    return std::string(" ; ") +
           (k == kStore ? "la cognition créée pendant l'installation par un autre programme est mise de côté dans "
                        : "l'archive créée pendant l'installation par un autre programme est mise de côté dans ") +
           display_path(where);
  std::string holds;
  if (held.only)
    holds = held.besides.empty() ? "qui est vide" : "qui ne contient que " + held.besides;
  else if (held.previous || held.restored)
    holds = "qui contient une copie de " +
            (held.previous && held.restored ? std::string(previous_name(k)) + " ou de " + restored_name(k)
                                            : std::string(held.previous ? previous_name(k) : restored_name(k))) +
            (held.besides.empty() ? "" : " (avec en plus " + held.besides + ")");
  else
    holds = "qui ne contient ni " + std::string(previous_name(k)) + " ni " + restored_name(k);
  return " ; le dossier trouvé à la place de " +
         std::string(why == Aside::previous_place ? previous_name(k) : restored_name(k)) + ", " + holds +
         ", est mis de côté dans " + display_path(where);
}

Installer::Installer(Places places, const FolderMoves& moves, Layout layout, const HoldCheck& hold,
                     Newcomers newcomers)
    : places_(std::move(places)),
      moves_(moves),
      layout_(layout),
      hold_(hold),
      newcomers_(newcomers),
      device_(platform::device_of(places_.profile)) {}

std::optional<Failure> Installer::forward() {
  auto failure = [&](std::string text, const platform::FileError& error, bool set_aside = false) {
    return stopped_ ? Failure{stop_line(), false, true} : Failure{std::move(text), set_aside, false, error.code};
  };
  // A restored folder found in the backup place (a folder of both trees,
  // the previous one's, standing in) leaves it before the previous one
  // goes there; a previous one holding the live place waits in the
  // staging place meanwhile.
  for (Kind k : kKinds) {
    if (layout_.restored[k] != Slot::saved ||
        (layout_.previous[k] != Slot::live && layout_.previous[k] != Slot::staging))
      continue;
    if (layout_.previous[k] == Slot::live)
      if (auto r = rename(k, layout_.previous[k], Slot::staging); !r)
        return failure(save_label(k) + r.error().text, r.error());
    if (auto r = rename(k, layout_.restored[k], Slot::live); !r)
      return failure(install_label(k) + r.error().text, r.error(), k == kArchive);
  }
  for (Kind k : kKinds) {
    if (layout_.previous[k] != Slot::live || layout_.restored[k] != Slot::staging) continue;
    auto swapped = exchange(k);
    if (!swapped && (stopped_ || !platform::exchange_unsupported(swapped.error())))
      return failure(save_label(k) + swapped.error().text, swapped.error());
  }
  for (Kind k : kKinds) {
    if (layout_.previous[k] == Slot::absent || layout_.previous[k] == Slot::saved) continue;
    if (auto r = rename(k, layout_.previous[k], Slot::saved); !r)
      return failure(save_label(k) + r.error().text, r.error());
  }
  for (Kind k : kKinds) {
    if (layout_.restored[k] == Slot::live) continue;
    if (auto r = rename(k, layout_.restored[k], Slot::live); !r)
      return failure(install_label(k) + r.error().text, r.error(), k == kArchive);
  }
  return std::nullopt;
}

std::string Installer::undo(bool set_aside) {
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
    // Through the backup place only while the restored folder holds the live one.
    if (layout_.previous[k] == Slot::staging && layout_.restored[k] == Slot::live)
      attempt(k, layout_.previous[k], Slot::saved, previous_stays);
    if (layout_.restored[k] == Slot::live)
      attempt(k, layout_.restored[k], store && set_aside ? Slot::set_aside : Slot::staging, restored_stays);
    if (layout_.previous[k] != Slot::absent && layout_.previous[k] != Slot::live)
      attempt(k, layout_.previous[k], Slot::live, previous_stays);
  }
  return notes;
}

std::string Installer::stop_line() const { return emptied_ ? *stopped_ : stopped_text(*stopped_); }

std::string Installer::newcomers_left() const {
  std::string text;
  for (Kind k : kKinds)
    if (newcomer_at(k))
      text += " ; " + display_path(places_.at(k, Slot::live)) +
              " a été créé par un autre programme pendant l'installation";
  return text;
}

std::string Installer::set_aside_text() const {
  std::string text;
  for (const SetAside& s : set_aside_) text += set_aside_sentence(s.kind, s.why, s.where, s.held, s.own);
  return text;
}

bool Installer::undone() const {
  for (Kind k : kKinds)
    if ((layout_.previous[k] != Slot::absent && layout_.previous[k] != Slot::live) ||
        layout_.restored[k] == Slot::live)
      return false;
  return true;
}

std::string Installer::restored_where() const {
  if (restored_aside_[kStore] || restored_aside_[kArchive]) {
    if (restored_aside_[kStore] && restored_aside_[kArchive]) return {};
    const Kind k = restored_aside_[kStore] ? kArchive : kStore;
    return std::string(restored_name(k)) + " est dans " + display_path(places_.at(k, layout_.restored[k]));
  }
  if (layout_.restored[kStore] == Slot::staging && layout_.restored[kArchive] == Slot::staging)
    return "la copie restaurée est dans " + display_path(places_.staging);
  return "la cognition restaurée est dans " + display_path(places_.at(kStore, layout_.restored[kStore])) +
         " et l'archive restaurée dans " + display_path(places_.at(kArchive, layout_.restored[kArchive]));
}

std::string Installer::set_left_aside(const std::array<bool, 2>& left) {
  std::string notes;
  for (Kind k : kKinds) {
    if (!left[k]) continue;
    const fs::path where = places_.at(k, Slot::staging);
    // Nothing of a tree (at most the lock file a command took in it, and the
    // store's logs): nothing to keep from the sweep.
    if (!entry_exists(where)) continue;
    if (auto tree = read_tree(where); tree && empty_tree(tree->digest)) continue;
    const std::size_t before = set_aside_.size();
    auto r = set_aside_from(k, where, aside_why(k, where, Aside::restored_place), "spoiled");
    // A sync failing after the rename still leaves the folder moved.
    if (set_aside_.size() > before) {
      if (layout_.restored[k] == Slot::staging) restored_aside_[k] = true;
    } else if (!r && !stopped_) {
      notes += " ; " + std::string(k == kStore ? "la cognition restaurée n'a pas pu être écartée et reste dans "
                                               : "l'archive restaurée n'a pas pu être écartée et reste dans ") +
               display_path(where) + " (" + r.error().text + ")";
    }
  }
  return notes;
}

std::string Installer::set_live_aside(Kind k) {
  if (!newcomer_at(k)) return {};
  const fs::path where = places_.at(k, Slot::live);
  if (!may_move()) return {};
  auto removed = removed_if_empty(where);
  if (!removed) return " ; " + display_path(where) + " n'a pas pu être mis de côté (" + removed.error().text + ")";
  if (*removed) return {};
  if (auto r = set_aside_from(k, where, Aside::newcomer, "newcomer"); !r && !stopped_)
    return " ; " + display_path(where) + " n'a pas pu être mis de côté (" + r.error().text + ")";
  return {};
}

// Whether the run still holds the profile; once not, it never moves again.
bool Installer::may_move() {
  if (stopped_) return false;
  if (auto held = check_hold(hold_); !held) {
    stopped_ = std::move(held.error());
    return false;
  }
  return true;
}

// A place of `k` that holds something other than the recorded folders.
bool Installer::in_the_way(Kind k, Slot s) const {
  return layout_.previous[k] != s && layout_.restored[k] != s && entry_exists(places_.at(k, s));
}

// The first name of the backup folder free for a set-aside folder.
fs::path Installer::aside_place(Kind k) const {
  int n = 1;
  while (entry_exists(appeared_place(places_.backup, k, n))) ++n;
  return appeared_place(places_.backup, k, n);
}

// What settling found of the folder at `from`, where it found anything.
Aside Installer::aside_why(Kind k, const fs::path& from, Aside otherwise) const {
  for (const SetAside& t : told_)
    if (t.kind == k && t.where == from) return t.why;
  return otherwise;
}

// Moves `from`, which holds no recorded folder, to the first free
// `appeared-` name of the backup folder, durably.
qlr::Result<void, platform::FileError> Installer::set_aside_from(Kind k, const fs::path& from, Aside why,
                                                                 std::string_view what) {
  const fs::path aside = aside_place(k);
  const std::string point = std::string(k == kStore ? "cognition " : "archive ") + std::string(what) + " -> set-aside";
  reach("before rename " + point);
  if (!may_move()) return qlr::fail(not_moved(from, aside));
  QLR_TRY_VOID(moves_.rename(from, aside));
  set_aside_.push_back({k, why, aside, why != Aside::newcomer && describe_ ? describe_(k, aside) : AsideHeld{},
                        why == Aside::newcomer && recognise_ ? recognise_(k, aside) : std::string()});
  QLR_TRY_VOID(sync_parents(from, aside));
  reach("after rename " + point);
  return {};
}

// Some file systems give a renamed folder back empty: a moved folder
// that does not hold what it held is a failed move. A restored folder so
// spoiled is only a spoiled copy, and the installation is taken back; a
// previous one held the user's memory, and nothing moves any more, since
// each further rename there may empty another folder.
qlr::Result<void, platform::FileError> Installer::check_kept(Kind k, const Slot& folder, const fs::path& at,
                                                             const TreeListing& held) {
  auto listed = list_tree(at, at);
  // The store's own entries, each of its size; what another program keeps
  // there may change meanwhile (a file manager rewrites its `.DS_Store`),
  // but a folder that held anything is not given back empty.
  auto own = [k](const TreeListing& all) {
    TreeListing out;
    for (const auto& entry : all)
      if (store_owns(k, entry.first)) out.push_back(entry);
    return out;
  };
  if (listed && own(*listed) == own(held) && (held.empty() || !listed->empty())) return {};
  // A folder that cannot be read any more on a stick pulled out was not
  // emptied: the next command, once it is back, finds it as it lies.
  if (device_ != 0 && platform::file_system_gone(places_.profile, device_))
    return qlr::fail(failed_with(at, at, medium_gone_text(places_.profile)));
  const bool previous = &folder == &layout_.previous[k];
  const std::string text = "le système de fichiers a vidé " + display_path(at) + " en le renommant : " +
                           (previous ? previous_name(k) : restored_name(k)) + " n'y est plus entière" +
                           (listed ? "" : " (" + listed.error() + ")");
  if (previous && !stopped_) {
    // record_emptied tells the rest: where the stop is written.
    stopped_ = "installation arrêtée : " + text + " ; " + restored_where() + " ; rien d'autre n'a été déplacé";
    emptied_ = true;
  }
  return qlr::fail(failed_with(at, at, text));
}

qlr::Result<void, platform::FileError> Installer::rename(Kind k, Slot& folder, Slot to) {
  // Settling moves what holds the target aside first; the running
  // installation leaves it, and its rename, which refuses a target, fails.
  if (newcomers_ == Newcomers::set_aside && in_the_way(k, to)) {
    if (!may_move()) return qlr::fail(not_moved(places_.at(k, folder), places_.at(k, to)));
    if (!QLR_TRY(removed_if_empty(places_.at(k, to)))) {
      const Aside why = aside_why(k, places_.at(k, to),
                                  to == Slot::live                  ? Aside::newcomer
                                  : &folder == &layout_.previous[k] ? Aside::previous_place
                                                                    : Aside::restored_place);
      QLR_TRY_VOID(set_aside_from(k, places_.at(k, to), why, "newcomer"));
    }
  }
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

qlr::Result<void, platform::FileError> Installer::exchange(Kind k) {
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

std::string gone_known(const Places& places, const Progress& progress) {
  if (!progress.recorded) return nothing_installed(places.staging);
  const Layout& now = progress.layout;
  std::vector<std::string> moved;
  for (Kind k : kKinds) {
    if (now.previous[k] != Slot::absent)
      moved.push_back(std::string(previous_name(k)) + " dans " + display_path(places.at(k, now.previous[k])));
  }
  for (Kind k : kKinds)
    moved.push_back(std::string(restored_name(k)) + " dans " + display_path(places.at(k, now.restored[k])));
  std::string text;
  const bool none_moved = std::all_of(kKinds.begin(), kKinds.end(), [&](Kind k) {
    return (now.previous[k] == Slot::live || now.previous[k] == Slot::absent) && now.restored[k] == Slot::staging;
  });
  if (none_moved) {
    text = "aucun dossier n'avait encore été déplacé";
  } else {
    text = "l'installation avait mis ";
    for (std::size_t i = 0; i < moved.size(); ++i)
      text += (i == 0 ? "" : i + 1 == moved.size() ? " et " : ", ") + moved[i];
  }
  text += " ; son enregistrement est dans " + display_path(places.backup / kInstallIntentFile);
  if (progress.copied) text += " et sa copie dans " + display_path(places.staging / kInstallIntentFile);
  return text;
}

// The promise holds unless another program filled a live place meanwhile:
// that program may still have the folder open, and only once it is closed
// can the next run set the folder aside. A move of settling that failed
// fails the same way at the next command until its cause is gone.
std::string incomplete_tail(const Places& places, const Installer& installer, bool settling) {
  const std::string head = " ; le profil " + display_path(places.profile) + " est incomplet";
  const std::string newcomers = installer.newcomers_left();
  if (newcomers.empty() && settling)
    return head + " : levez la cause de l'échec, puis relancez apply ou verify, qui le remettra en état";
  if (newcomers.empty()) return head + ", le prochain apply ou verify le remettra en état";
  return head + newcomers + " ; fermez Quorin puis relancez apply ou verify : il mettra ce que ce programme a créé "
                            "de côté dans " + display_path(places.backup) + " et remettra le profil en état";
}

// A copy (`cp -a`, `tar`, `rsync -a`) keeps the digest; a copy cut short
// does not. The lock file and the store's information log, which opening
// or testing the store may make or roll, are left out.
Result<FolderTree> read_tree(const fs::path& folder) {
  const TreeListing listed = QLR_TRY(list_tree(folder, folder));
  struct Line {
    std::string path;
    char kind;
    std::intmax_t size;
  };
  std::vector<Line> lines;
  lines.reserve(listed.size());
  for (const auto& [rel, size] : listed) {
    if (rel == "LOCK" || rel == "LOG" || (rel.starts_with("LOG.old.") && rel.find('/') == std::string::npos)) continue;
    const char kind = size == kListedFolder ? 'd' : size == kListedLink ? 'l' : size == kListedOther ? 'o' : 'f';
    lines.push_back({rel, kind, size >= 0 ? size : 0});
  }
  // The digest's lines, as earlier builds recorded it: path, NUL, kind, size.
  std::vector<std::string> hashed;
  hashed.reserve(lines.size());
  for (const Line& l : lines) hashed.push_back(l.path + '\0' + l.kind + std::to_string(l.size) + '\n');
  std::sort(hashed.begin(), hashed.end());
  std::string all;
  for (const std::string& line : hashed) all += line;
  FolderTree tree{platform::sha256_hex(all), {}};
  tree.entries.reserve(lines.size());
  for (const Line& l : lines) tree.entries.push_back(l.kind + std::to_string(l.size) + ' ' + l.path);
  return tree;
}

Result<std::string> tree_digest(const fs::path& folder) { return QLR_TRY(read_tree(folder)).digest; }

std::optional<std::string> store_state(const fs::path& store) {
  // Never opened unless a regular file: a pipe there would block.
  auto regular = [](const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  auto digest_of = [&](const fs::path& file) -> std::optional<std::string> {
    if (!regular(file)) return std::nullopt;
    Result<std::string> digest = sha256_file(file);
    return digest ? std::optional(*digest) : std::nullopt;
  };
  const fs::path current = store / "CURRENT";
  if (!regular(current)) return std::nullopt;
  std::ifstream in(current, std::ios::binary);
  std::string manifest;
  if (!std::getline(in, manifest) || !manifest.starts_with("MANIFEST-") || manifest.find('/') != std::string::npos)
    return std::nullopt;
  const std::optional<std::string> bytes = digest_of(store / manifest);
  if (!bytes) return std::nullopt;
  return platform::sha256_hex(manifest + '\n' + *bytes);
}

namespace {

// Opened as store_state opens files: never through a link, never waited on.
std::optional<std::string> refused(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  const int err = errno;
  if (err != EACCES && err != EPERM) return std::nullopt;
  return "installation interrompue non résolue : " + mode_sentence(file, true, st.st_mode, err) +
         " ; rien n'a été déplacé : rendez à ce fichier les droits de lecture et d'écriture de votre compte, puis "
         "lancez verify";
}

}  // namespace

std::optional<std::string> unreadable_file_refusal(const fs::path& folder, const std::vector<std::string>& entries) {
  for (const std::string& line : entries)
    if (line.starts_with('f'))
      if (std::optional<std::string> text = refused(folder / std::string(entry_path(line)))) return text;
  return std::nullopt;
}

std::optional<std::string> unreadable_state_refusal(const fs::path& store) {
  const fs::path current = store / "CURRENT";
  if (std::optional<std::string> text = refused(current)) return text;
  std::ifstream in(current, std::ios::binary);
  std::string manifest;
  if (!std::getline(in, manifest) || !manifest.starts_with("MANIFEST-") || manifest.find('/') != std::string::npos)
    return std::nullopt;
  return refused(store / manifest);
}

bool empty_tree(const std::string& digest) { return digest == platform::sha256_hex(""); }

std::string_view entry_path(std::string_view line) {
  const std::size_t space = line.find(' ');
  return space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
}

bool store_owns(Kind k, std::string_view path) {
  return k == kStore ? engine::kvs::rocksdb_owns(path) : archive::archive_owns(path);
}

std::vector<std::string> own_entries(Kind k, const std::vector<std::string>& entries) {
  std::vector<std::string> own;
  for (const std::string& line : entries)
    if (store_owns(k, entry_path(line))) own.push_back(line);
  return own;
}

TreeGap tree_gap(const std::vector<std::string>& held, const std::vector<std::string>& tree,
                 const std::vector<std::string>& other) {
  auto paths = [](const std::vector<std::string>& lines) {
    std::set<std::string_view> out;
    for (const std::string& line : lines) out.insert(entry_path(line));
    return out;
  };
  const std::set<std::string> held_lines(held.begin(), held.end());
  const std::set<std::string_view> tree_paths = paths(tree), other_paths = paths(other);
  TreeGap gap;
  for (const std::string& line : tree)
    if (!held_lines.contains(line)) gap.lacking.emplace_back(entry_path(line));
  for (const std::string& line : held) {
    const std::string_view path = entry_path(line);
    if (tree_paths.contains(path)) continue;
    (other_paths.contains(path) ? gap.theirs : gap.foreign).emplace_back(path);
  }
  return gap;
}

bool same_files(const fs::path& a, const fs::path& b, const std::vector<std::string>& entries) {
  for (const std::string& line : entries) {
    if (!line.starts_with('f')) continue;
    const fs::path rel(std::string(entry_path(line)));
    std::ifstream x(a / rel, std::ios::binary);
    std::ifstream y(b / rel, std::ios::binary);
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
  return true;
}

// Which settling and the sweep never take for a run's: a backup folder
// under its own name without a record is then one whose record was deleted
// by hand, never one that a crash caught before the record.
fs::path kept_staging_place(const fs::path& backups, const std::string& stamp) {
  const fs::path first = backups / (stamp + "-staging");
  fs::path to = first;
  for (int n = 2; entry_exists(to); ++n) to = first.string() + "-" + std::to_string(n);
  return to;
}

bool is_unnamed_backup(std::string_view name) {
  return name.size() > kUnnamedSuffix.size() && name.ends_with(kUnnamedSuffix);
}

// Only below the profile, so that settling a damaged or foreign record
// never moves a folder into or out of the profile.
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

std::optional<fs::path> backup_in(const fs::path& profile, const InstallIntent& intent) {
  if (intent.backup.empty()) return std::nullopt;
  InstallIntent as_staging;
  as_staging.staging = intent.backup;
  return staging_in(profile, as_staging);
}

std::optional<InstallIntent::FileSystem> file_system_of(const fs::path& path) {
  struct stat st {};
  struct statfs sf {};
  if (::stat(path.c_str(), &st) != 0 || ::statfs(path.c_str(), &sf) != 0) return std::nullopt;
  return InstallIntent::FileSystem{st.st_dev, static_cast<std::uint64_t>(sf.f_type)};
}

namespace {
bool has_copy(const fs::path& staging) {
  return entry_exists(staging / kInstallIntentFile) ||
         entry_exists(staging / (std::string(kInstallIntentFile) + ".tmp"));
}
}  // namespace

Result<void> copy_record(const Places& places, const InstallIntent& intent) {
  QLR_TRY_VOID(write_install_intent(places.staging, intent));
  reach("intent copied");
  return {};
}

Result<void> write_record(const Places& places, const InstallIntent& intent) {
  QLR_TRY_VOID(write_install_intent(places.backup, intent));
  if (!entry_exists(places.staging / kInstallIntentFile)) return {};
  reach("record rewritten");
  return write_install_intent(places.staging, intent);
}

Result<void> remove_record(const Places& places, InstallEnd how, const std::function<void()>& last_going) {
  if (const std::string stamp = places.backup.filename(); is_run_stamp(stamp)) {
    QLR_TRY_VOID(note_install_ended(places.profile, stamp, how));
    reach("install ended");
  }
  if (has_copy(places.staging)) {
    QLR_TRY_VOID(remove_install_intent(places.staging));
    reach("intent copy removed");
  }
  if (last_going) last_going();
  return remove_install_intent(places.backup);
}

bool holds_nothing(const fs::path& backup) {
  std::error_code ec;
  return !entry_exists(backup) ||
         (fs::symlink_status(backup, ec).type() == fs::file_type::directory && fs::is_empty(backup, ec) && !ec);
}

Result<void> make_backup_again(const Places& places, const InstallIntent& intent) {
  const fs::path backups = places.backup.parent_path();
  // Still holding something, a store or what a hand or a program put there
  // since: the record goes back in with it, whole or not at all, and the
  // folder's own name is made durable before anything moves into it.
  if (std::error_code ec; fs::symlink_status(places.backup, ec).type() == fs::file_type::directory &&
                          !fs::is_empty(places.backup, ec) && !ec) {
    QLR_TRY_VOID(write_install_intent(places.backup, intent));
    const fs::path dirs[] = {backups};
    QLR_TRY_VOID(sync_folders(dirs));
    reach("backup folder made again");
    return {};
  }
  // Emptied by hand, the record with the rest: it takes its record again.
  if (auto removed = platform::remove_empty_dir(places.backup); !removed && removed.error().code != ENOENT)
    return fail("création de " + display_path(places.backup) + " : " + removed.error().text);
  const bool first_backup = !entry_exists(backups);
  if (first_backup)
    if (auto made = platform::create_new_dir_below(places.profile, backups); !made)
      return fail("création de " + display_path(backups) + " : " + made.error().text);
  // Left by a cut while it was made again: it holds the record, and what
  // another program dropped into it since, which goes with it.
  const fs::path unnamed = unnamed_backup(places.backup);
  if (entry_exists(unnamed)) {
    (void)remove_install_intent(unnamed);
    (void)platform::remove_empty_dir(unnamed);
  }
  if (std::error_code ec; fs::symlink_status(unnamed, ec).type() != fs::file_type::directory)
    QLR_TRY_VOID(create_new_dir(places.profile, unnamed));
  // It is to hold the previous store: that store's audience, as the
  // installation gives it.
  for (const fs::path& store : {places.at(kStore, Slot::live), places.at(kStore, Slot::staging)})
    if (entry_exists(store)) {
      Result<void> given = first_backup ? give_audience_of(store, backups) : Result<void>{};
      if (given) given = give_audience_of(store, unnamed);
      if (!given) {
        (void)platform::remove_empty_dir(unnamed);
        return given;
      }
      break;
    }
  if (auto recorded = write_install_intent(unnamed, intent); !recorded) {
    (void)remove_install_intent(unnamed);
    (void)platform::remove_empty_dir(unnamed);
    return recorded;
  }
  if (auto named = platform::rename_no_replace(unnamed, places.backup); !named) {
    (void)remove_install_intent(unnamed);
    (void)platform::remove_empty_dir(unnamed);
    return fail("création de " + display_path(places.backup) + " : " + named.error().text);
  }
  std::vector<fs::path> dirs{backups};
  if (first_backup) dirs.push_back(places.profile);
  QLR_TRY_VOID(sync_folders(dirs));
  reach("backup folder made again");
  return {};
}

void remove_emptied_backup(const fs::path& backup) {
  if (!platform::remove_empty_dir(backup)) return;
  const fs::path backups[] = {backup.parent_path()};
  (void)sync_folders(backups);
}

// The next command then renames nothing on that file system, which may
// pass the probe and still lose a folder's contents. Settling reads the
// stop from either copy.
std::string record_emptied(const Places& places, InstallIntent& intent) {
  const std::optional<InstallIntent::FileSystem> on = file_system_of(places.profile);
  const int err = errno;
  std::string cause;
  if (!on) {
    cause = "lecture du système de fichiers de " + display_path(places.profile) + " : " +
            platform::system_error_text(err);
  } else {
    intent.emptied_on = on;
    for (const fs::path& folder : {places.backup, places.staging}) {
      if (!entry_exists(folder)) continue;
      auto written = write_install_intent(folder, intent);
      if (written) {
        reach("emptied recorded");
        return " et " + display_path(folder / kInstallIntentFile) + " dit où en est l'installation";
      }
      cause += (cause.empty() ? "" : " ; ") + written.error();
    }
  }
  return " ; l'arrêt n'a pas pu être enregistré (" + cause +
         ") : copiez le profil sur un disque de l'ordinateur et ne lancez plus rien sur celui-ci";
}

// The same device or, as a FUSE mount has a new device number at each
// mount, FUSE again.
bool on_file_system(const fs::path& profile, const InstallIntent::FileSystem& on) {
  const std::optional<InstallIntent::FileSystem> here = file_system_of(profile);
  if (!here) return true;
  return here->device == on.device || (on.type == FUSE_SUPER_MAGIC && here->type == on.type);
}

}  // namespace install_moves_impl
}  // namespace qlr::app
