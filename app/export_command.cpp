#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "app/abnormal_end.h"
#include "app/bundle/inventory.h"
#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/common/interruption.h"
#include "app/common/json_file.h"
#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/renamed_folders.h"
#include "app/recovery_commands.h"
#include "app/run_opening.h"
#include "platform/files.h"
#include "platform/hash.h"
#include "platform/interrupts.h"
#include "platform/os_error.h"

namespace qlr::app {

namespace {

constexpr std::string_view kLegacyQuery =
    "SELECT record::id(id) AS id, name, icon, color, created_at, updated_at FROM workspace ORDER BY id;"
    "SELECT record::id(id) AS id, subject_type, workspace_id, parent_subject_id, name, objective, description, "
    "icon, color, (tags ?? []) AS tags, origin, lifecycle, (archived ?? false) AS archived, created_at, "
    "updated_at FROM subject ORDER BY id;"
    "SELECT record::id(id) AS id, logical_id, atom_type, memory_role, scope, subject_id, title, content, "
    "version, content_hash, assimilation_key, status, (provenance ?? {}) AS provenance, (merged_sources ?? []) "
    "AS merged_sources, (tags ?? []) AS tags, created_at, updated_at, resolved_at, resolved_by, memory_level, "
    "memory_health FROM memory_atom ORDER BY id;"
    "SELECT record::id(id) AS id, from_atom, to_atom, relation_type, score, reason, status, created_by, "
    "created_at, last_confirmed_at FROM memory_edge ORDER BY id;";

// The rows of one statement turned into records; the first row that does
// not decode fails the whole list with the statement's label.
template <class T, class F>
Result<std::vector<T>> take_records(QueryResponse& response, std::size_t index, const std::string& label,
                                    F decode) {
  auto rows = take_rows(response, index);
  if (!rows) return fail(label + rows.error());
  std::vector<T> out;
  out.reserve(rows->size());
  for (const json::Value& row : *rows) {
    auto record = decode(row);
    if (!record) return fail(label + record.error().message);
    out.push_back(std::move(*record));
  }
  return out;
}

// Whether `path` (which need not exist yet) is `folder` or lies below it,
// once links and relative parts are resolved.
bool lies_within(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  const fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// A repair that removed records before the end of the log, or that may have
// kept half a commit, lost or broke what the 0.2 store had committed: a
// bundle made from it would pass for the whole memory.
std::optional<std::string> lossy_repair_text(const CopyRepair& r) {
  // Nothing of the log could be read: a store cut short would pass for an
  // empty memory.
  if (r.header_cut && r.sole_segment)
    return "ouverture de la copie VeldrinKV : le journal ne garde aucun enregistrement : son seul segment (segment " +
           std::to_string(r.segment_id) + ") s'arrête dans son en-tête, après " + std::to_string(r.bytes_removed) +
           " octets. L'ancien magasin est intact ; aucun bundle n'a été écrit.";
  const std::string where = "segment " + std::to_string(r.segment_id) + ", octet " +
                            std::to_string(r.damage_offset) + " (" + r.damage + ") : " +
                            std::to_string(r.bytes_removed) + " octets retirés";
  std::string what;
  if (!r.cut_off_at_end)
    what = "des enregistrements ont été retirés avant la fin du journal, au " + where;
  else if (r.last_commit_may_be_partial)
    what = "la dernière transaction gardée est peut-être incomplète, au " + where;
  else
    return std::nullopt;
  return "ouverture de la copie VeldrinKV : réparation avec perte de données : " + what +
         ". L'ancien magasin est intact ; aucun bundle n'a été écrit.";
}

// The nearest folder at or above `path` that exists: those below it on the
// way are new.
fs::path existing_ancestor(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  while (p.has_relative_path() && !fs::exists(fs::symlink_status(p, ec))) p = p.parent_path();
  return p;
}

// The new folders from `dir` up to `existing`, each synced into its parent.
Result<void> sync_new_folders(const fs::path& dir, const fs::path& existing) {
  std::vector<fs::path> dirs;
  for (fs::path at = dir;; at = at.parent_path()) {
    dirs.push_back(at);
    if (at == existing || !at.has_relative_path()) return sync_folders(dirs);
  }
}

// What an export writes into its output folder, and nothing else.
constexpr std::string_view kSourceCopy = "legacy-source-copy.vkv";
constexpr std::string_view kBundleFile = "legacy-memory.bundle.json";
constexpr std::string_view kReprocessingFile = "reprocessing-manifest.json";
constexpr std::string_view kPreservedFile = "preserved-only-manifest.json";
constexpr std::string_view kInventoryFile = "INVENTAIRE.md";
constexpr std::string_view kReceiptFile = "export-receipt.json";
constexpr std::string_view kOutputEntries[] = {kSourceCopy,   kBundleFile,    kReprocessingFile,
                                               kPreservedFile, kInventoryFile, kReceiptFile};

// The output is built beside itself, under its name and this suffix, and
// takes its own name only when whole: a killed export never leaves the
// name the user gave, which the next run would refuse.
constexpr std::string_view kPartialSuffix = ".quorin-legacy-recovery.partiel";
// Where a renamed folder loses what it holds, the output is built under its
// own name with this file in it, written first and removed once the output
// is whole: a folder holding it is a killed export's.
constexpr std::string_view kUnfinishedMarker = ".quorin-legacy-recovery.partiel";

// The partial folder's name for an output named `name`, on a file system
// whose names hold at most `limit` bytes: the name and the suffix where that
// fits (what earlier runs left is found there), else the name cut at the
// start of a character and followed by a digest of the whole name, so that
// two long names cut alike still get folders of their own.
std::string partial_name(std::string_view name, std::size_t limit) {
  if (name.size() + kPartialSuffix.size() <= limit) return std::string(name) + std::string(kPartialSuffix);
  const std::string digest = "-" + platform::sha256_hex(name).substr(0, 16);
  std::size_t keep = limit > kPartialSuffix.size() + digest.size() ? limit - kPartialSuffix.size() - digest.size() : 0;
  keep = std::min(keep, name.size());
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return std::string(name.substr(0, keep)) + digest + std::string(kPartialSuffix);
}

// The longest name the file system holding `dir` (which exists) takes.
std::size_t name_limit(const fs::path& dir) {
  struct statfs sf {};
  if (::statfs(dir.c_str(), &sf) == 0 && sf.f_namelen > 0) return static_cast<std::size_t>(sf.f_namelen);
  return NAME_MAX;
}

enum class Kind { folder, file, other };

Kind kind_of(const fs::file_status& st) {
  if (st.type() == fs::file_type::directory) return Kind::folder;
  if (st.type() == fs::file_type::regular) return Kind::file;
  return Kind::other;
}

// The kind an export gives the entry `name` of its folder: the copy of the
// store and the rename probes are folders, the rest plain files.
std::optional<Kind> written_kind(const std::string& name) {
  if (name == kSourceCopy || name == kRenameProbe || name == kRenameProbeRenamed) return Kind::folder;
  if (name == kUnfinishedMarker ||
      std::find(std::begin(kOutputEntries), std::end(kOutputEntries), name) != std::end(kOutputEntries))
    return Kind::file;
  return std::nullopt;
}

// The first entry, at any depth, of the folder `dir` (shown as `shown`)
// that a killed export of the 0.2 store `legacy` did not write there, shown
// as the user would name it; none when there is no such entry. What an
// export writes: its own entries with their kinds; in the copy, what the
// store holds, with the same kinds, and the lock file the engine makes; in
// a probe, its one file. A file it writes may have been changed since: only
// names and kinds tell what an export wrote.
Result<std::optional<fs::path>> foreign_entry(const fs::path& dir, const fs::path& shown, const fs::path& legacy) {
  std::error_code ec;
  auto unreadable = [&](const fs::path& at) {
    return fail("lecture de " + display_path(at) + " : " + platform::system_error_text(ec.value()));
  };
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(dir);
    const Kind kind = kind_of(it->symlink_status(ec));
    if (ec) return unreadable(shown / rel);
    const std::string top = rel.begin()->native();
    const std::optional<Kind> wanted = written_kind(top);
    bool written = false;
    if (it.depth() == 0) {
      written = wanted == kind;
    } else if (top == kSourceCopy) {
      const fs::path in_store = rel.lexically_relative(kSourceCopy);
      const Kind stored = kind_of(fs::symlink_status(legacy / in_store, ec));
      ec.clear();
      written = kind != Kind::other && (stored == kind || (in_store == "LOCK" && kind == Kind::file));
    } else if (top == kRenameProbe || top == kRenameProbeRenamed) {
      written = it.depth() == 1 && rel.filename() == kRenameProbeFile && kind == Kind::file;
    }
    if (!written) return shown / rel;
  }
  if (ec) return unreadable(shown);
  return std::nullopt;
}

std::string lost_by_rename_text(const fs::path& output) {
  return "le système de fichiers a perdu le contenu du dossier d'export en le renommant : " +
         display_path(output) +
         ". Aucun export n'est gardé et l'ancien magasin est intact ; exportez vers un autre support, puis "
         "copiez le dossier d'export à l'endroit voulu.";
}

std::string in_progress_text(const fs::path& output) {
  return "un autre export vers cette destination est en cours : " + display_path(output);
}

bool same_entry(int fd, const fs::path& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A killed export's folder that holds something more: it stays as it is,
// and the line names both.
std::string kept_leftover_text(const fs::path& folder, const fs::path& entry) {
  return "un export interrompu a laissé " + display_path(folder) + ", gardé tel quel : il contient " +
         display_path(entry) +
         ", qu'aucun export n'y écrit. Mettez à l'abri ce que vous voulez en garder et supprimez ce dossier, ou "
         "choisissez une autre destination.";
}

// The output's name is free but the one it is built under beside it is not.
std::string partial_taken_text(const fs::path& output, const fs::path& partial, const std::string& what) {
  return "la destination " + display_path(output) +
         " n'existe pas, mais le nom sous lequel l'export la prépare est pris : " + display_path(partial) + " (" +
         what + "). Déplacez-le ou choisissez une autre destination.";
}

// Removes the folder `partial` left by an export that was killed: one this
// account made, that holds nothing an export of `legacy` does not write,
// and that no live run holds (each locks its own folder for as long as it
// lives). Anything else under that name is refused, and left as it is.
// `shown` and `output`: the folders as the user named them. `marked`: the
// folder bears the output's own name, and is a killed export's only while
// it holds the marker.
Result<void> remove_killed_partial(const fs::path& partial, const fs::path& shown, const fs::path& output,
                                   const fs::path& legacy, bool marked = false) {
  auto failed = [&](const char* step, int error) {
    return fail(step + display_path(shown) + " : " + platform::system_error_text(error));
  };
  auto taken = [&](const std::string& what) {
    if (marked) return fail("la destination existe déjà : " + display_path(shown));
    return fail(partial_taken_text(output, shown, what));
  };
  const int fd = ::open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return {};  // gone meanwhile
    if (struct stat st {}; (error == ELOOP || error == ENOTDIR) && ::lstat(partial.c_str(), &st) == 0)
      return taken(S_ISLNK(st.st_mode)   ? "un lien symbolique"
                   : S_ISREG(st.st_mode) ? "un fichier"
                                         : "une entrée qui n'est pas un dossier");
    return failed("lecture de ", error);
  }
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } closed{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed("lecture de ", errno);
  if (st.st_uid != platform::effective_uid())
    return taken("un dossier d'un autre compte, uid " + std::to_string(st.st_uid));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return fail(in_progress_text(output));
    return failed("verrouillage de ", error);
  }
  // Removed, and perhaps made again, by another export meanwhile.
  if (!same_entry(fd, partial)) return {};
  // Without the marker: a whole export, kept.
  struct stat marker {};
  if (marked && ::lstat((partial / kUnfinishedMarker).c_str(), &marker) != 0)
    return fail("la destination existe déjà : " + display_path(shown));
  if (auto entry = QLR_TRY(foreign_entry(partial, shown, legacy))) return fail(kept_leftover_text(shown, *entry));
  if (const std::optional<LeftBehind> left = remove_folder_tree(partial))
    return left->signal != 0 ? fail(interrupted_text(left->signal)) : failed("suppression de ", left->error);
  return {};
}

// Removes what an export killed where renamed folders lose their contents
// left under the output's own name: a folder holding the marker, under the
// rules of remove_killed_partial. Anything else there is refused.
Result<void> remove_killed_output(const fs::path& output, const fs::path& legacy) {
  struct stat st {};
  if (::lstat(output.c_str(), &st) != 0) return {};  // nothing there, or left to the steps that make it
  if (!S_ISDIR(st.st_mode) || ::lstat((output / kUnfinishedMarker).c_str(), &st) != 0)
    return fail("la destination existe déjà : " + display_path(output));
  return remove_killed_partial(output, output, output, legacy, true);
}

// The folders of an export's output: the new parents above the output, and
// the output itself, built under its partial name (or, where renamed
// folders lose their contents, under its own name with the marker in it)
// and locked while the run lives. A failed export takes away what it made,
// so that the same destination can be given to the next run: the output with all it holds,
// under either name, and each new parent while it is empty. A folder that
// was there before the run is never touched.
class OutputFolders {
 public:
  // `output` as the user gave it, without a trailing separator or "."; it
  // does not exist. `existing`: its nearest folder that does. `legacy`: the
  // 0.2 store exported.
  OutputFolders(const fs::path& output, const fs::path& existing, const fs::path& legacy)
      : shown_(output), legacy_(legacy) {
    const std::string partial = partial_name(shown_.filename().native(), name_limit(existing));
    shown_partial_ = shown_.parent_path() / partial;
    std::error_code ec;
    output_ = fs::absolute(shown_, ec);
    partial_ = output_.parent_path() / partial;
    for (fs::path dir = output_.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
      if (fs::symlink_status(dir, ec).type() != fs::file_type::not_found) break;  // there, or unknown
      new_parents_.push_back(dir);
    }
  }
  OutputFolders(const OutputFolders&) = delete;
  OutputFolders& operator=(const OutputFolders&) = delete;
  ~OutputFolders() {
    if (!kept_) {
      std::error_code ec;
      if (!made_.empty()) (void)remove_folder_tree(made_);
      for (const fs::path& dir : new_parents_)
        if (!fs::remove(dir, ec) && ec) break;  // not empty: held by someone else
    }
    if (lock_ >= 0) ::close(lock_);
  }

  // Where the run writes the output, as the user would name it.
  const fs::path& work() const { return marked_ ? shown_ : shown_partial_; }
  // The outermost folder the run makes: its first new parent, else the
  // output under its current name.
  fs::path outermost() const {
    if (!new_parents_.empty()) return new_parents_.back();
    return made_ == output_ ? shown_ : work();
  }

  // Makes the parents and the partial folder, after removing one that a
  // killed export of the same output left; then, where renamed folders
  // lose their contents, the output under its own name instead.
  Result<void> make() {
    std::error_code ec;
    fs::create_directories(output_.parent_path(), ec);
    if (ec) return failed(shown_, ec.value());
    QLR_TRY_VOID(make_locked(partial_, shown_partial_, [&] {
      return remove_killed_partial(partial_, shown_partial_, shown_, legacy_);
    }));
    if (QLR_TRY(renamed_folders_keep_contents(partial_, shown_partial_))) return {};
    // Let go before the output is made: another export of this output that
    // takes the partial folder meanwhile meets this run at the output's own
    // name, and one of the two is refused.
    ::close(lock_);
    lock_ = -1;
    if (::rmdir(partial_.c_str()) != 0) return failed(shown_partial_, errno);
    made_.clear();
    unwound_.reset();
    marked_ = true;
    QLR_TRY_VOID(make_locked(output_, shown_, [&] { return remove_killed_output(shown_, legacy_); }));
    // Durable before anything else is written in the folder: a power cut
    // never leaves it looking whole.
    const fs::path marker = output_ / kUnfinishedMarker;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failed(shown_ / kUnfinishedMarker, errno);
    auto synced = platform::sync_open_file(fd, marker);
    ::close(fd);
    if (!synced) return fail("synchronisation de " + display_path(shown_ / kUnfinishedMarker) + " : " +
                             synced.error().text);
    const fs::path self[] = {output_};
    return sync_folders(self);
  }

  // Gives the whole output its own name, durably, and checks that it holds
  // all that was written. Never over anything at that name.
  Result<void> name_output(const fs::path& existing) {
    if (marked_) {
      if (::unlink((output_ / kUnfinishedMarker).c_str()) != 0)
        return fail("suppression de " + display_path(shown_ / kUnfinishedMarker) + " : " +
                    platform::system_error_text(errno));
      named_ = true;
      const fs::path whole[] = {output_};
      QLR_TRY_VOID(sync_folders(whole));
      return sync_new_folders(output_.parent_path(), existing);
    }
    const fs::path whole[] = {partial_};
    QLR_TRY_VOID(sync_folders(whole));
    const TreeListing written = QLR_TRY(list_tree(partial_, shown_partial_));
    if (auto renamed = platform::rename_no_replace(partial_, output_); !renamed) {
      if (renamed.error().code == EEXIST)
        return fail("la destination existe déjà : " + display_path(shown_));
      return fail("création de " + display_path(shown_) + " : " + renamed.error().text);
    }
    made(output_);
    named_ = true;
    // A file system that loses a renamed folder's contents (and that the
    // probe did not catch) would otherwise pass for a whole export.
    if (QLR_TRY(list_tree(output_, shown_)) != written) return fail(lost_by_rename_text(shown_));
    return sync_new_folders(output_.parent_path(), existing);
  }

  void keep() {
    kept_ = true;
    unwound_.reset();
  }
  // The output, its files written and made durable, has its own name.
  bool named() const { return named_; }

 private:
  static Result<void> failed(const fs::path& path, int error) {
    return fail("création de " + display_path(path) + " : " + platform::system_error_text(error));
  }

  // Makes the folder `dir` (shown as `shown`) and holds its lock, after
  // `clean` takes away what a killed export left there.
  template <class Clean>
  Result<void> make_locked(const fs::path& dir, const fs::path& shown, Clean clean) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (::mkdir(dir.c_str(), 0777) != 0) {
        if (const int error = errno; error != EEXIST) return failed(shown, error);
        QLR_TRY_VOID(clean());
        continue;
      }
      made(dir);
      lock_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (lock_ < 0) return failed(shown, errno);
      // Taken, or removed, by another export of the same output that found
      // it before this run held it: that one goes on, and this one leaves
      // the folder to it. A file system without such locks keeps the
      // folder unlocked: the next export then leaves it to its owner.
      const bool locked = ::flock(lock_, LOCK_EX | LOCK_NB) == 0;
      if ((!locked && errno == EWOULDBLOCK) || !same_entry(lock_, dir)) {
        made_.clear();
        unwound_.reset();
        return fail(in_progress_text(shown_));
      }
      return {};
    }
    return fail(in_progress_text(shown_));
  }

  void made(const fs::path& folder) {
    made_ = folder;
    unwound_.reset();
    unwound_.emplace(folder);
  }

  fs::path shown_;          // the output as the user gave it
  fs::path shown_partial_;  // and the partial folder so
  fs::path output_;         // absolute
  fs::path partial_;
  fs::path legacy_;
  std::vector<fs::path> new_parents_;  // deepest first
  fs::path made_;                      // the output under its current name, once made
  std::optional<RemovedOnAbnormalEnd> unwound_;
  int lock_ = -1;
  bool kept_ = false;
  bool marked_ = false;  // built under its own name
  bool named_ = false;
};

// A torn last append: only a commit that never finished was cut.
std::string torn_tail_text(const CopyRepair& r) {
  std::string t = "fin déchirée du journal coupée (segment " + std::to_string(r.segment_id) + ", " +
                  (r.header_cut ? "en-tête incomplet, " : "") + std::to_string(r.bytes_removed) + " octets retirés";
  if (r.partial_commit_records > 0)
    t += ", dont " + std::to_string(r.partial_commit_records) + " enregistrements d'une transaction inachevée";
  return t + ")";
}

// The places an export reads and writes (the profile, the 0.2 store, the
// output), each file system once, with its device as the run began, for
// telling a stick pulled out during the run, by a failure or an abort.
class ExportMedia {
 public:
  explicit ExportMedia(const ExportArgs& args) {
    const fs::path profile = resolved_path(args.profile);
    std::error_code ec;
    const fs::path output = fs::absolute(output_path(args.output), ec);
    output_device_ = platform::device_of(existing_ancestor(output));
    add(profile, "du profil ", platform::device_of(profile));
    if (args.legacy_store) {
      const fs::path legacy = resolved_path(*args.legacy_store);
      add(legacy, "de l'ancien magasin ", platform::device_of(legacy));
    }
    add(output, "de la destination ", output_device_);
  }

  // The run may have made `folder` by now, the outermost of its output's.
  void made(const fs::path& folder) {
    made_ = folder;
    for (Place& place : places_) place.said->say(line(place));
  }

  // The run gave the whole output its name, `output` as the user gave it.
  void named(const fs::path& output) {
    named_ = output;
    for (Place& place : places_) place.said->say(line(place));
  }

  // The line for the first place whose file system went away; none when
  // none did.
  std::optional<std::string> gone() const {
    for (const Place& place : places_)
      if (platform::file_system_gone(place.path, place.device)) return line(place);
    return std::nullopt;
  }

 private:
  struct Place {
    fs::path path;
    std::string what;
    std::uint64_t device;
    std::unique_ptr<SaidIfMediumGone> said;
  };

  void add(const fs::path& path, std::string what, std::uint64_t device) {
    for (const Place& place : places_)
      if (device != 0 && place.device == device) return;
    places_.push_back({path, std::move(what), device, nullptr});
    places_.back().said = std::make_unique<SaidIfMediumGone>(path, device, line(places_.back()));
  }

  // The 0.2 store is only read. What the run made on a medium that still
  // answers went with its failure; on the one gone, it may have stayed.
  std::string line(const Place& place) const {
    const bool output_there = place.device == output_device_ || place.device == 0;
    // Every file of the output was durable before it took its name: only
    // the name may not have reached the medium.
    if (!named_.empty() && output_there)
      return "le support " + place.what + display_path(place.path) +
             " a été retiré ou ne répond plus : l'ancien magasin n'a pas été modifié et l'export est écrit en "
             "entier dans " + display_path(named_) +
             ", dont le nom n'est peut-être pas resté sur le support ; rebranchez-le : si ce dossier y est, "
             "l'export est gardé, sinon relancez export";
    std::string text = "le support " + place.what + display_path(place.path) +
                       " a été retiré ou ne répond plus : l'ancien magasin n'a pas été modifié et aucun export "
                       "n'est gardé";
    if (!made_.empty() && output_there)
      return text + ", mais le dossier " + display_path(made_) +
             " que cet export préparait est peut-être resté en partie sur le support ; rebranchez-le, supprimez "
             "ce dossier s'il y est, puis relancez export";
    return text + " ; rebranchez-le, puis relancez export";
  }

  std::vector<Place> places_;
  std::uint64_t output_device_ = 0;
  fs::path made_;
  fs::path named_;
};

Result<ExportReceipt> export_run(const ExportArgs& args, const EngineConnector& engine,
                                 const ShowReceipt<ExportReceipt>& show, ExportMedia& media) {
  // Held to the end: a second run on this profile is refused meanwhile,
  // and Quorin finds its stores in use.
  const std::unique_ptr<OpenedRun> opened = QLR_TRY(open_export_run(args));
  const fs::path& profile = opened->profile();
  const fs::path& legacy = opened->legacy();
  const fs::path output = output_path(args.output);
  HeldStores& stores = opened->stores();

  std::error_code ec;
  // A folder without a commit log (empty, unrelated, a V3 database) holds no
  // 0.2 memory: exporting it would report an empty memory as the user's.
  const bool found = fs::is_directory(legacy, ec) && holds_commit_log(legacy);
  // A folder gone with its medium holds no store to call lost, nor does a
  // file given for a folder.
  if (!found) {
    if (std::optional<std::string> missing =
            args.legacy_store
                ? missing_folder_text("dossier de l'ancien magasin introuvable : ", legacy.parent_path())
                : missing_folder_text("profil introuvable : ", profile))
      return fail(std::move(*missing));
    if (std::optional<std::string> file =
            args.legacy_store ? std::nullopt : file_not_folder_text("profil refusé : ", profile))
      return fail(std::move(*file));
  }
  // Nor one the runner may not read, which is said before anything is made.
  if (std::optional<std::string> unreadable = unreadable_legacy_store(legacy)) return fail(std::move(*unreadable));
  if (!found) {
    if (std::optional<std::string> file = file_not_folder_text("ancien magasin refusé : ", legacy))
      return fail(std::move(*file));
    return fail("ancien magasin introuvable : " + display_path(legacy) + ". Aucun rescan ne peut le recréer.");
  }
  QLR_TRY_VOID(stores.hold_store(legacy));
  // A destination inside the 0.2 store would change the store the export
  // promises to leave alone, and the copy would then copy itself.
  if (lies_within(output, legacy))
    return fail("la destination est dans l'ancien magasin : " + display_path(output));
  // The next apply would copy it into the restored profile as part of the
  // store or archive.
  if (lies_within(output, profile / "cognition"))
    return fail("la destination est dans le magasin V3 du profil : " + display_path(output));
  if (lies_within(output, profile / "archive"))
    return fail("la destination est dans l'archive V3 du profil : " + display_path(output));
  // Refused before anything is made, unless a killed export left it with
  // its marker, and again by the rename that gives the whole output its
  // name (or by the folder's making, where the output is built there).
  QLR_TRY_VOID(remove_killed_output(output, legacy));
  const fs::path existing = existing_ancestor(output);
  OutputFolders folders(output, existing, legacy);
  media.made(folders.outermost());
  Result<void> made = folders.make();
  media.made(folders.outermost());
  QLR_TRY_VOID(made);
  // What the run writes goes under the partial name; what it records names
  // the output.
  const fs::path& work = folders.work();
  // The files written here take the store's group and default ACL, not the
  // runner's primary group.
  QLR_TRY_VOID(give_audience_of(legacy, work));
  const fs::path copy = work / kSourceCopy;
  // What other programs left in the store is no part of it, and would
  // stop the engine reading the copy's logs.
  std::vector<std::string> left_out = QLR_TRY(copy_store_to_new_dir(legacy, copy));
  QLR_TRY_VOID(give_writable_access_of(legacy, copy));

  LegacyBundle bundle;
  std::optional<std::string> source_repair;
  {
    // The client owns the datastore opened on the copy; it is released at
    // the end of this block on every path.
    // The client takes the path as text: a lossy form could name another
    // folder than the copy, so such a path is refused.
    if (!is_valid_utf8(copy.native()))
      return fail(ErrorText("ouverture de la copie VeldrinKV : path contains invalid UTF-8 characters"));
    auto client = engine(copy.native());
    if (!client) return fail("ouverture de la copie VeldrinKV : " + client.error());
    if (auto repair = (*client)->repair()) {
      if (auto lossy = lossy_repair_text(*repair)) return fail(std::move(*lossy));
      source_repair = torn_tail_text(*repair);
    }
    if (auto used = (*client)->use_ns_db("quorin", "vesk"); !used)
      return fail("sélection quorin/vesk : " + used.error());
    auto response = (*client)->query(kLegacyQuery);
    if (!response) return fail("lecture de la mémoire 0.2 : " + response.error());
    bundle.workspaces = QLR_TRY(take_records<LegacyWorkspace>(*response, 0, "décodage des espaces 0.2 : ",
                                                              legacy_workspace_from_json));
    bundle.subjects = QLR_TRY(
        take_records<LegacySubject>(*response, 1, "décodage des sujets 0.2 : ", legacy_subject_from_json));
    bundle.atoms =
        QLR_TRY(take_records<LegacyAtom>(*response, 2, "décodage des atomes 0.2 : ", legacy_atom_from_json));
    bundle.relations = QLR_TRY(take_records<LegacyRelation>(*response, 3, "décodage des relations 0.2 : ",
                                                            legacy_relation_from_json));
  }
  QLR_TRY_VOID(stop_if_interrupted("memory read"));
  // The receipt names the copy: it must outlast a power cut as the receipt
  // does, repaired tail included.
  QLR_TRY_VOID(sync_folder_tree(copy));
  bundle.format = std::string(kBundleFormat);
  bundle.exported_at = platform::now();
  // The store as the user named it.
  bundle.source = display_path(args.legacy_store ? fs::path(*args.legacy_store)
                                                 : fs::path(args.profile) / "quorin-vesk.vkv");
  QLR_TRY_VOID(check_bundle_format(bundle));

  const fs::path bundle_path = work / kBundleFile;
  QLR_TRY_VOID(write_json_pretty(bundle_path, to_json(bundle)));
  std::string digest = QLR_TRY(sha256_file(bundle_path));

  std::vector<ReprocessingItem> reprocessing, preserved;
  for (const LegacyAtom& a : bundle.atoms) {
    if (auto reason = reprocessing_reason(a))
      reprocessing.push_back({a.id, a.atom_type, a.title, std::move(*reason)});
    else if (auto other = preserved_only_reason(a))
      preserved.push_back({a.id, a.atom_type, a.title, std::move(*other)});
  }

  ExportReceipt receipt;
  receipt.bundle = (output / kBundleFile).native();
  receipt.bundle_sha256 = std::move(digest);
  receipt.source_copy = (output / kSourceCopy).native();
  receipt.workspaces = bundle.workspaces.size();
  receipt.subjects = bundle.subjects.size();
  receipt.atoms = bundle.atoms.size();
  receipt.relations = bundle.relations.size();
  receipt.requires_reprocessing = reprocessing.size();
  receipt.preserved_without_direct_mapping = preserved.size();
  receipt.directly_restorable_atoms = receipt.atoms - receipt.requires_reprocessing - receipt.preserved_without_direct_mapping;
  receipt.source_repair = std::move(source_repair);
  receipt.source_entries_left_out = std::move(left_out);

  QLR_TRY_VOID(write_json_pretty(work / kReprocessingFile, to_json(reprocessing)));
  QLR_TRY_VOID(write_json_pretty(work / kPreservedFile, to_json(preserved)));
  QLR_TRY_VOID(write_inventory(work, receipt));
  QLR_TRY_VOID(write_json_pretty(work / kReceiptFile, to_json(receipt)));
  // Without the flushes, a power cut after the printed receipt could take
  // away the whole output folder, or its name.
  Result<void> named = folders.name_output(existing);
  media.made(folders.outermost());
  if (folders.named()) media.named(output);
  QLR_TRY_VOID(named);
  QLR_TRY_VOID(stop_if_interrupted("receipt"));
  // A receipt its reader never got fails the export like any other step:
  // the folder goes too, so that the same destination can be given again.
  if (show) QLR_TRY_VOID(show(receipt));
  folders.keep();
  return receipt;
}

}  // namespace

std::string_view legacy_export_query() { return kLegacyQuery; }

Result<ExportReceipt> export_command(const ExportArgs& args, const EngineConnector& engine,
                                     const ShowReceipt<ExportReceipt>& show) {
  ExportMedia media(args);
  Result<ExportReceipt> exported = export_run(args, engine, show, media);
  // Whatever call met it first, a stick pulled out is said once.
  if (!exported)
    if (std::optional<std::string> gone = media.gone()) return fail(std::move(*gone));
  // Stopped, the run has ended as a failed one does: the folders it made
  // went with it.
  if (!exported)
    if (const int sig = platform::stop_signal())
      return fail(interrupted_text(sig) + " ; aucun export n'est gardé et l'ancien magasin est intact");
  return exported;
}

}  // namespace qlr::app
