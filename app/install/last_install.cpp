/*
 * Keeps a small JSON trace in the profile folder that tells which installation began last, which
 * one completed last, and how the installations it knows of ended. Each change follows one path:
 * read_install_trace turns the text into an InstallTrace, a note_ function alters it in memory,
 * mostly through add_end, and write_trace writes the whole document again. A start is noted first
 * and its end later, so a begun stamp without an end marks an installation cut short. The later
 * functions compare such a trace with the run folders and with digests of the live folders, to end
 * it, refuse with a text, or let the user give it up.
 */
#include "app/install/last_install.h"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "app/common/json_file.h"
#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/denied_folders.h"
#include "app/install/install_moves.h"
#include "platform/json.h"

namespace qlr::app {
namespace fs = std::filesystem;
namespace {

// The reader compares this string exactly and takes a document with any other format for no trace
// at all, so changing it makes the traces already on disk tell nothing.
constexpr const char* kFormat = "quorin.legacy-recovery-last-install/v1";

fs::path trace_path(const fs::path& profile) { return profile / kLastInstallFile; }

// What stands at the trace's name and is no regular file: its mode.
std::optional<unsigned> odd_entry(const fs::path& path) {
  // lstat judges the entry itself, so a link counts as odd even when it leads to a regular file. A
  // name where nothing stands gives none, as a regular file does.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned>(st.st_mode);
}

// Read in both directions: end_name writes these words and end_named reads them back. They are on
// disk in existing profiles, so a renamed word would no longer be recognised there.
constexpr std::pair<InstallEnd, const char*> kEnds[] = {
    {InstallEnd::completed, "completed"},
    {InstallEnd::undone, "undone"},
    {InstallEnd::stale, "stale"},
    {InstallEnd::abandoned, "abandoned"},
};

const char* end_name(InstallEnd how) {
  for (const auto& [end, name] : kEnds)
    if (end == how) return name;
  return "";
}

// A null value, one that is no string and an unknown word all give none. For the begun
// installation that means it reads as not ended; in the list of ends the item is dropped.
std::optional<InstallEnd> end_named(const json::Value* v) {
  if (v && v->is_string())
    for (const auto& [how, name] : kEnds)
      if (v->as_string() == name) return how;
  return std::nullopt;
}

// `stamp` ended `how`, after every other end: one installation, one end.
void add_end(InstallTrace& t, const std::string& stamp, InstallEnd how, bool record_out = false) {
  // Removing the earlier entry before appending keeps one entry for the stamp and puts it last.
  // The order of this list is the order of the ends, which the search for the last completed one
  // below relies on.
  std::erase_if(t.ended, [&](const auto& e) { return e.first == stamp; });
  t.ended.emplace_back(stamp, how);
  if (how == InstallEnd::completed) {
    t.completed = stamp;
  } else if (t.completed == stamp) {
    // Never the last completed one and ended otherwise: the one before.
    t.completed.reset();
    // The loop keeps overwriting, so the latest completed entry wins. With A completed, then B
    // completed, noting B undone leaves the list as A completed, B undone, and `completed` goes
    // back from B to A; with no A it stays empty.
    for (const auto& [s, h] : t.ended)
      if (h == InstallEnd::completed) t.completed = s;
  }
  // An end noted for an older installation leaves the newest one's state alone. `ended_out` is
  // overwritten with each end of the begun one, so a plain later end clears it.
  if (t.begun == stamp) {
    t.end = how;
    t.ended_out = record_out;
  }
}

// Null unless the member is a string shaped as a run's stamp. Stamps from the trace are joined to
// the run folders' paths later, so any other text is dropped here.
const json::Value* stamp_at(const json::Value& v, const char* key) {
  const json::Value* s = v.find(key);
  return s && s->is_string() && install_moves_impl::is_run_stamp(s->as_string()) ? s : nullptr;
}

// The trace's text, read without waiting on whatever took its place; one
// far larger than the tool writes is read no further.
std::optional<std::string> trace_text(const fs::path& path) { return regular_file_start(path, 65536 + 4096); }

// The refusal comes first because a trace the account cannot read was read as none: the value in
// `t` would then lack what the file tells, and replacing the file would lose it.
Result<void> write_trace(const fs::path& profile, const InstallTrace& t) {
  if (std::optional<std::string> refused = refused_last_install(profile)) return fail(std::move(*refused));
  json::Value v = json::Value::object();
  v.insert("format", kFormat);
  if (t.completed) v.insert("stamp", *t.completed);
  if (t.begun) v.insert("begun", *t.begun);
  // `end` is left out while the installation is unfinished, and its absence is what the next
  // reader goes by.
  if (t.begun && t.end) v.insert("end", end_name(*t.end));
  if (t.begun && t.end && t.ended_out) v.insert("ended_without_record", true);
  // Both pairs have one shape and mean something only beside a begun stamp. An empty archive
  // digest is not written; pair_at turns the missing member back into an empty one, which stands
  // for a profile without an archive.
  for (const auto& [key, pair] : {std::pair{"restored", &t.restored}, std::pair{"previous", &t.previous}}) {
    if (!t.begun || !*pair) continue;
    json::Value p = json::Value::object();
    p.insert("cognition", (*pair)->store);
    if ((*pair)->store_state) p.insert("cognition_state", *(*pair)->store_state);
    if (!(*pair)->archive.empty()) p.insert("archive", (*pair)->archive);
    v.insert(key, std::move(p));
  }
  if (!t.abandoned.empty()) {
    json::Value list = json::Value::array();
    for (const std::string& stamp : t.abandoned) list.push(stamp);
    v.insert("abandoned", std::move(list));
  }
  // Written only for a stamp that is also in the abandoned list, the same condition the reader
  // applies.
  if (t.abandon_unsaid && t.gave_up(*t.abandon_unsaid)) v.insert("abandon_unsaid", *t.abandon_unsaid);
  // The ends `stamp` and `begun` already tell are not written twice, so a
  // trace that tells nothing more keeps the bytes the previous builds wrote.
  json::Value ends = json::Value::array();
  // The reader rebuilds the ends skipped here. With C stale, A the last completed and B begun and
  // undone, the list on disk holds C alone; reading appends A completed from `stamp`, then B
  // undone from `begun` and `end`.
  for (const auto& [stamp, how] : t.ended) {
    if ((t.completed == stamp && how == InstallEnd::completed) || (t.begun == stamp && t.end == how) ||
        (how == InstallEnd::abandoned && t.gave_up(stamp)))
      continue;
    json::Value e = json::Value::object();
    e.insert("stamp", stamp);
    e.insert("end", end_name(how));
    ends.push(std::move(e));
  }
  if (!ends.as_array().empty()) v.insert("ended", std::move(ends));
  return replace_json_file(trace_path(profile), profile / (std::string(kLastInstallFile) + ".tmp"), v);
}

}  // namespace

bool InstallTrace::gave_up(const std::string& stamp) const {
  return std::find(abandoned.begin(), abandoned.end(), stamp) != abandoned.end();
}

// None covers a missing or unreadable file, text that is no JSON object, another format, and a
// trace naming neither a completed nor a begun installation. Callers cannot tell these apart, so
// those that must not take an unreadable trace for none call refused_last_install.
std::optional<InstallTrace> read_install_trace(const fs::path& profile) {
  const std::optional<std::string> text = trace_text(trace_path(profile));
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* format = parsed->find("format");
  if (!format || !format->is_string() || format->as_string() != kFormat) return std::nullopt;
  InstallTrace t;
  // The previous build wrote the stamp alone, and always a run's.
  if (const json::Value* stamp = parsed->find("stamp")) {
    // A `stamp` that is present but malformed discards the whole trace, whereas a malformed
    // `begun` below is merely ignored.
    if (!stamp_at(*parsed, "stamp")) return std::nullopt;
    t.completed = stamp->as_string();
  }
  if (const json::Value* begun = stamp_at(*parsed, "begun")) t.begun = begun->as_string();
  // Without a valid begun stamp the end, the flag after it and the two pairs are not read, for
  // there is no installation they could belong to.
  if (t.begun) t.end = end_named(parsed->find("end"));
  if (const json::Value* out = parsed->find("ended_without_record"); t.end && out && out->is_bool())
    t.ended_out = out->as_bool();
  // A pair without a cognition digest is none, and live_is matches no live profile against a
  // missing pair, so a damaged pair cannot end an installation. The archive and the cognition
  // state may be missing on their own.
  auto pair_at = [&](const char* key) -> std::optional<TracedPair> {
    const json::Value* p = parsed->find(key);
    if (!p || !p->is_object()) return std::nullopt;
    auto text = [&](const char* name) -> std::optional<std::string> {
      const json::Value* f = p->find(name);
      if (!f || !f->is_string()) return std::nullopt;
      return f->as_string();
    };
    std::optional<std::string> store = text("cognition");
    if (!store || store->empty()) return std::nullopt;
    return TracedPair{*store, text("archive").value_or(""), text("cognition_state")};
  };
  if (t.begun) {
    t.restored = pair_at("restored");
    t.previous = pair_at("previous");
  }
  if (const json::Value* list = parsed->find("abandoned"); list && list->is_array())
    for (const json::Value& item : list->as_array())
      if (item.is_string() && install_moves_impl::is_run_stamp(item.as_string())) t.abandoned.push_back(item.as_string());
  if (const json::Value* unsaid = stamp_at(*parsed, "abandon_unsaid"); unsaid && t.gave_up(unsaid->as_string()))
    t.abandon_unsaid = unsaid->as_string();
  if (!t.completed && !t.begun) return std::nullopt;
  // What `stamp`, `begun` and `abandoned` tell is among the ends too: the
  // last completed one ended before the newest one begun.
  std::vector<std::pair<std::string, InstallEnd>> ends;
  // The explicit list is taken first, in its order; an item without a valid stamp or a known end
  // is skipped and the others are kept.
  if (const json::Value* list = parsed->find("ended"); list && list->is_array())
    for (const json::Value& item : list->as_array())
      if (const json::Value* stamp = item.is_object() ? stamp_at(item, "stamp") : nullptr)
        if (const std::optional<InstallEnd> how = end_named(item.find("end"))) ends.emplace_back(stamp->as_string(), *how);
  // Keeps what the separate members tell from being added beside an entry the list already has:
  // the list's own entry stands, even where it tells another end.
  auto known = [&](const std::string& stamp) {
    return std::any_of(ends.begin(), ends.end(), [&](const auto& e) { return e.first == stamp; });
  };
  for (const std::string& stamp : t.abandoned)
    if (!known(stamp)) ends.emplace_back(stamp, InstallEnd::abandoned);
  if (t.completed && !known(*t.completed)) ends.emplace_back(*t.completed, InstallEnd::completed);
  if (t.begun && t.end && !known(*t.begun)) ends.emplace_back(*t.begun, *t.end);
  t.ended = std::move(ends);
  return t;
}

// Searched from the back, so that the latest entry answers should the list on disk name a stamp
// twice.
std::optional<InstallEnd> InstallTrace::end_of(const std::string& stamp) const {
  for (auto e = ended.rbegin(); e != ended.rend(); ++e)
    if (e->first == stamp) return e->second;
  return std::nullopt;
}

std::optional<std::string> last_install(const fs::path& profile) {
  if (std::optional<InstallTrace> t = read_install_trace(profile)) return t->completed;
  return std::nullopt;
}

namespace {
// What stands at the trace's name, or at its temporary name, and is no
// regular file: the sentence that names it, and where it is.
std::optional<std::pair<std::string, fs::path>> odd_trace(const fs::path& profile) {
  // The trace is written under its temporary name first: what stands there
  // would keep every installation from noting its start.
  for (const fs::path& at : {trace_path(profile), profile / (std::string(kLastInstallFile) + ".tmp")})
    if (const std::optional<unsigned> mode = odd_entry(at))
      return std::pair{"trace d'installation refusée : " + display_path(at) + " est " + entry_kind_text(*mode) +
                           ", pas un fichier ordinaire",
                       at};
  return std::nullopt;
}
}  // namespace

// An odd entry at either of the trace's names takes the place of `cause`, since moving it away is
// something the user can do. `kept` adds that the record remains and that verify will finish, and
// `undone` chooses whether that is the undoing or the installation.
std::string end_not_written(const fs::path& profile, const ErrorText& cause, bool kept, bool undone) {
  const std::optional<std::pair<std::string, fs::path>> odd = odd_trace(profile);
  if (!kept) return odd ? odd->first + ". Déplacez-le hors du profil ; l'outil recrée ce fichier" : cause;
  const std::string next = std::string(" ; son enregistrement reste, et le prochain verify terminera ") +
                           (undone ? "l'annulation" : "l'installation");
  if (odd)
    return odd->first + next + " une fois " + display_path(odd->second) +
           " déplacé hors du profil ; l'outil recrée ce fichier";
  return cause + next;
}

std::optional<std::string> refused_last_install(const fs::path& profile) {
  const fs::path path = trace_path(profile);
  if (const auto odd = odd_trace(profile))
    return odd->first + " ; rien n'a été déplacé. Déplacez-le hors du profil ; l'outil recrée ce fichier.";
  // One the account may not read would be taken for none.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // Whether the file opens is all that is asked; nothing is read. The open flags keep a link that
  // took the name since the check above from being followed, and a pipe from blocking the call.
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Only a failure that mode_refusal has a text for refuses; any other gives none here.
  if (std::optional<std::string> mode = mode_refusal(path, errno)) return "lecture de " + display_path(path) + " : " + *mode;
  return std::nullopt;
}

// Checking before reading also refuses where the trace already tells this end but something odd
// stands at its temporary name; the early return would otherwise hide it.
Result<void> note_last_install(const fs::path& profile, const std::string& stamp) {
  if (std::optional<std::string> refused = refused_last_install(profile)) return fail(std::move(*refused));
  InstallTrace t = read_install_trace(profile).value_or(InstallTrace{});
  if (t.completed == stamp && t.end_of(stamp) == InstallEnd::completed) return {};
  add_end(t, stamp, InstallEnd::completed);
  return write_trace(profile, t);
}

// Replaces what the trace tells of the newest installation and keeps the older ends. If B was
// begun and undone when C begins, `begun` no longer tells B's end, so write_trace now puts it in
// the list. An `ended_out` left from B is not written, as C has no end yet.
Result<void> note_install_begun(const fs::path& profile, const std::string& stamp, const InstallIntent& intent) {
  InstallTrace t = read_install_trace(profile).value_or(InstallTrace{});
  t.begun = stamp;
  t.end.reset();
  t.restored = TracedPair{intent.restored_store_tree, intent.restored_archive_tree, intent.restored_store_state};
  // The archive digest is emptied when the previous profile had no archive; live_is then requires
  // that none stands in the live profile.
  t.previous = TracedPair{intent.previous_store_tree, intent.previous_archive ? intent.previous_archive_tree : "",
                          intent.previous_store_state};
  return write_trace(profile, t);
}

// Writes nothing when the trace already names this stamp as begun, ended or not, or names another
// one unfinished. With A begun and not ended, settling B must leave A in place: the trace has room
// for one begun installation, and A's start would be lost.
Result<void> note_settling_begun(const fs::path& profile, const std::string& stamp, const InstallIntent& intent) {
  const std::optional<InstallTrace> t = read_install_trace(profile);
  if (t && (t->begun == stamp || t->unended())) return {};
  return note_install_begun(profile, stamp, intent);
}

// The write must hold when it ends the begun installation: a failure would leave the trace calling
// it unfinished, so it is returned. For other stamps the note is an extra, and its failure is
// dropped.
Result<void> note_install_ended(const fs::path& profile, const std::string& stamp, InstallEnd how, bool record_out) {
  const std::optional<InstallTrace> read = read_install_trace(profile);
  InstallTrace t = read.value_or(InstallTrace{});
  const bool essential = t.begun == stamp && !t.end;
  // Skips a write that would change nothing. A completed end also has to be the last completed
  // one: with A then B completed, noting A completed again is written, and moves A last.
  if (!essential && t.end_of(stamp) == how && (how != InstallEnd::completed || t.completed == stamp)) return {};
  add_end(t, stamp, how, record_out);
  Result<void> written = write_trace(profile, t);
  if (!essential) return {};
  return written;
}

Result<void> note_install_abandoned(const fs::path& profile, const std::string& stamp) {
  InstallTrace t = read_install_trace(profile).value_or(InstallTrace{});
  add_end(t, stamp, InstallEnd::abandoned);
  // gave_up looks in this list and not among the ends, and write_trace keeps `abandon_unsaid` only
  // for a stamp found here, so the stamp has to be in it before the write.
  if (!t.gave_up(stamp)) t.abandoned.push_back(stamp);
  // Until its line is said: a stick pulled out meanwhile may keep this
  // write and lose the line with the command.
  t.abandon_unsaid = stamp;
  return write_trace(profile, t);
}

// To be called once the abandonment's line is out. A failed write is ignored: the mark then stays
// on disk and unsaid_abandon tells the line again.
void note_abandon_said(const fs::path& profile) {
  std::optional<InstallTrace> t = read_install_trace(profile);
  if (!t || !t->abandon_unsaid) return;
  t->abandon_unsaid.reset();
  (void)write_trace(profile, *t);
}

// One copy in either area is enough. symlink_status keeps a link at the stamp's name from counting
// as the run folder.
bool record_in_run_folders(const fs::path& profile, const std::string& stamp) {
  using install_moves_impl::entry_exists;
  for (const char* area : {"recovery-backups", "recovery-staging"}) {
    const fs::path run = profile / area / stamp;
    std::error_code ec;
    if (fs::symlink_status(run, ec).type() == fs::file_type::directory && entry_exists(run / kInstallIntentFile))
      return true;
  }
  return false;
}

namespace {

// A folder on the way to a record of `stamp` that a mode keeps the account
// from listing or entering: whether the record lies there is unknown.
std::optional<install_moves_impl::Denied> record_unseen(const fs::path& profile, const std::string& stamp) {
  // Goes from the area down to the run's folder within it. Where one is missing or is no
  // directory, nothing can be hidden below it, so the break moves on to the other area.
  for (const char* area : {"recovery-backups", "recovery-staging"})
    for (const fs::path& folder : {profile / area, profile / area / stamp}) {
      struct stat st {};
      if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
      // Only a refusal of permission leaves the record's presence unknown; other errors do not
      // count as hiding it.
      if (auto d = install_moves_impl::denied(folder, false); d && (d->error == EACCES || d->error == EPERM)) return d;
    }
  return std::nullopt;
}

// The trace's installation begun and not ended whose record is in neither
// run folder. One whose record may lie where a mode keeps the account from
// looking is none: settling names that mode instead.
std::optional<std::string> unfinished_stamp(const fs::path& profile, const std::optional<InstallTrace>& t) {
  // unended() is tested before the begun stamp is dereferenced, so the order of these conditions
  // matters.
  if (!t || !t->unended() || t->gave_up(*t->begun) || record_in_run_folders(profile, *t->begun) ||
      record_unseen(profile, *t->begun))
    return std::nullopt;
  return t->begun;
}

// Whether a cognition stands in place: the profile taken as it stands
// needs one.
bool live_store_present(const fs::path& profile) {
  // A link named cognition does not count, nor does a status that cannot be read.
  std::error_code ec;
  return fs::symlink_status(profile / "cognition", ec).type() == fs::file_type::directory;
}

std::string no_live_store(const fs::path& profile) {
  return "aucune cognition n'est en place dans " + display_path(profile) +
         " : le profil ne peut être pris tel qu'il est, et l'installation ne peut être abandonnée";
}

// Whether the live pair is exactly `pair`, whole: the same trees, the same
// cognition state, and no archive where the profile had none.
bool live_is(const fs::path& profile, const std::optional<TracedPair>& pair) {
  using namespace install_moves_impl;
  // Whatever cannot be established, from a missing pair to a digest that fails, answers false: the
  // callers end an installation on a true answer, so doubt must leave it unfinished.
  if (!pair || pair->store.empty()) return false;
  const fs::path store = profile / "cognition", archive = profile / "archive";
  std::error_code ec;
  if (fs::symlink_status(store, ec).type() != fs::file_type::directory) return false;
  Result<std::string> tree = tree_digest(store);
  if (!tree || *tree != pair->store || store_state(store) != pair->store_state) return false;
  // With no archive noted, an entry at that name is a mismatch, even if the cognition is
  // identical.
  if (pair->archive.empty()) return !entry_exists(archive);
  if (fs::symlink_status(archive, ec).type() != fs::file_type::directory) return false;
  Result<std::string> archived = tree_digest(archive);
  return archived && *archived == pair->archive;
}

}  // namespace

// None means that nothing is left unfinished here, perhaps because this call has just noted the
// end; a text is the refusal to show; an error is an end that could not be written.
Result<std::optional<std::string>> unfinished_out_of_profile(const fs::path& profile,
                                                             std::optional<std::string>* completed_now) {
  const std::optional<InstallTrace> trace = read_install_trace(profile);
  const std::optional<std::string> stamp = unfinished_stamp(profile, trace);
  if (!stamp) return std::nullopt;
  // Its run folders hold nothing the live profile needs: the rest of them
  // is what an apply that completed, or was undone, leaves in them.
  const InstallTrace& t = *trace;
  // The restored pair is tried first, so if both profiles hold the same trees the installation
  // counts as completed, not undone. The end is noted as reached without its record.
  if (live_is(profile, t.restored)) {
    QLR_TRY_VOID(note_install_ended(profile, *stamp, InstallEnd::completed, true));
    // Tells the caller which installation was ended as completed during this very call; an undone
    // one is not reported this way.
    if (completed_now) *completed_now = *stamp;
    return std::nullopt;
  }
  if (live_is(profile, t.previous)) {
    QLR_TRY_VOID(note_install_ended(profile, *stamp, InstallEnd::undone, true));
    return std::nullopt;
  }
  const fs::path backup = profile / "recovery-backups" / *stamp;
  const fs::path staging = profile / "recovery-staging" / *stamp;
  // Distinguishes a folder that is gone, one whose name something else has taken, and one that is
  // there without the record, so that the user knows what to put back.
  auto where = [](const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return display_path(folder) + " (qui n'est plus dans le profil)";
    if (!S_ISDIR(st.st_mode))
      return display_path(folder) + " (à sa place se trouve " + entry_kind_text(static_cast<unsigned>(st.st_mode)) + ")";
    return display_path(folder) + " (qui est dans le profil, mais sans lui)";
  };
  const std::string head = "installation inachevée : l'installation de " + display_path(backup) +
                           " a commencé et ne s'est pas terminée (" + display_path(trace_path(profile)) +
                           " le dit), mais son enregistrement n'est ni dans " + where(backup) + " ni dans " +
                           where(staging) +
                           " ; ces deux dossiers gardent, du profil précédent et du profil restauré, ce qui n'est pas "
                           "en place : sans eux, le profil en place n'est peut-être pas entier ; rien n'a été déplacé. "
                           "Remettez ces deux dossiers dans le profil tels qu'ils étaient (depuis la corbeille par "
                           "exemple), puis lancez verify";
  // The abandon option is offered only where a cognition stands in place, because abandon_install
  // refuses without one.
  if (!live_store_present(profile)) return head + " ; " + no_live_store(profile);
  return head + " ; s'ils sont perdus pour de bon, relancez la commande avec --abandon-install " + *stamp +
         " : le profil sera pris tel qu'il est, et il peut y manquer des notes et leur contenu" + kApplyPutsBack;
}

// The stamp comes from the caller and is written only once it equals the trace's begun stamp,
// which the reader accepted as a run's. Every refusal comes before the single write, so the text
// saying that nothing was written holds.
Result<std::string> abandon_install(const fs::path& profile, const std::string& stamp) {
  if (std::optional<std::string> refused = refused_last_install(profile)) return fail(std::move(*refused));
  auto refuse = [&](const std::string& why) {
    return fail("--abandon-install " + stamp + " refusé : " + why + " ; rien n'a été écrit");
  };
  const std::optional<InstallTrace> t = read_install_trace(profile);
  if (t && t->begun == stamp && t->gave_up(stamp))
    return refuse("l'installation de " + display_path(profile / "recovery-backups" / stamp) + " est déjà abandonnée");
  // An empty optional differs from any stamp, so this also catches a trace with nothing
  // unfinished. The branches inside only choose the reason: a folder that cannot be looked into, a
  // record still in the profile, or no such installation.
  if (unfinished_stamp(profile, t) != stamp) {
    if (t && t->begun == stamp && t->unended() && !record_in_run_folders(profile, stamp))
      if (const auto unseen = record_unseen(profile, stamp))
        return refuse(mode_sentence(unseen->folder, true, unseen->mode, unseen->error) +
                      " : l'enregistrement de l'installation de " +
                      display_path(profile / "recovery-backups" / stamp) +
                      " y est peut-être ; rendez à ce dossier les droits de lecture et de parcours de votre compte, "
                      "puis lancez verify");
    if (t && t->begun == stamp && t->unended())
      return refuse("l'enregistrement de l'installation de " + display_path(profile / "recovery-backups" / stamp) +
                    " est dans le profil : lancez verify, qui la réglera ou dira ce qui l'en empêche");
    return refuse("aucune installation inachevée de " + display_path(profile / "recovery-backups" / stamp) +
                  " n'attend sans ses dossiers dans ce profil");
  }
  // Taken as it stands, a profile without its cognition could never be
  // opened again: its folders are its only way back.
  if (!live_store_present(profile))
    return refuse(no_live_store(profile) + " ; remettez " + display_path(profile / "recovery-backups" / stamp) +
                  " et " + display_path(profile / "recovery-staging" / stamp) +
                  " dans le profil tels qu'ils étaient, puis lancez verify, qui réglera l'installation");
  // Noted before the line is returned: a failed write gives the error instead of announcing an
  // abandonment the trace does not hold.
  QLR_TRY_VOID(note_install_abandoned(profile, stamp));
  return "installation abandonnée : l'installation de " + display_path(profile / "recovery-backups" / stamp) +
         " est tenue pour perdue, comme demandé ; le profil est pris tel qu'il est, et il peut y manquer des notes "
         "et leur contenu" + kApplyPutsBack + " ; si ses dossiers reviennent dans le profil, ils y seront gardés sans que rien du profil en place "
         "ne soit déplacé pour elle";
}

// Reads without clearing the mark; note_abandon_said does that, so a caller stopped between the
// two hears the line again next time.
std::optional<std::string> unsaid_abandon(const fs::path& profile) {
  const std::optional<InstallTrace> t = read_install_trace(profile);
  if (!t || !t->abandon_unsaid) return std::nullopt;
  return "installation abandonnée : l'installation de " + display_path(profile / "recovery-backups" / *t->abandon_unsaid) +
         " a été abandonnée avec --abandon-install, comme demandé, mais la commande qui le demandait n'a peut-être pas "
         "pu le dire (" + display_path(trace_path(profile)) + " le dit) ; elle est tenue pour perdue ; le profil est "
         "pris tel qu'il est, et il peut y manquer des notes et leur contenu" + kApplyPutsBack +
         " ; si ses dossiers reviennent dans le profil, ils y seront gardés sans que rien du profil en place ne soit "
         "déplacé pour elle";
}

// Gives the ending to add to a suggested command, or nothing. It is needed when the unfinished
// installation is among `backups` and the live pair is neither of its profiles whole, as
// unfinished_out_of_profile would then refuse once its folders are gone. `choosing` words it as a
// condition on the folder the user leaves aside.
std::string then_verify(const fs::path& profile, const std::vector<fs::path>& backups, bool choosing) {
  const std::optional<InstallTrace> t = read_install_trace(profile);
  // A live pair whole as either profile of it ends it without a word.
  if (t && t->unended() && !t->gave_up(*t->begun) && !live_is(profile, t->restored) &&
      !live_is(profile, t->previous))
    for (const fs::path& b : backups)
      if (b.filename() == *t->begun)
        return choosing ? " ; si vous laissez de côté celle de " + display_path(b) + ", ajoutez-y --abandon-install " +
                              *t->begun
                        : " avec --abandon-install " + *t->begun;
  return {};
}

}  // namespace qlr::app
