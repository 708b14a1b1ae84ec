// Settling under cuts and tampering drawn at random: the real tool's apply
// killed at a file-system call of its installation drawn over all it
// makes, or cut by power there (the power-cut disk's model of what a power
// loss keeps), or on an exFAT stick pulled out at one of its points (the
// driver ended, the stick checked and plugged in again); then the
// installation tampered with as other programs and hands do: folders moved
// to a Trash, deleted, emptied or replaced by an empty folder; files a file
// manager or an editor leaves dropped into them; a copy of the record
// emptied, cut in half or taken from another cut install; a store copied
// back to its live name by hand; a folder made under a name the
// installation uses; the profile moved or copied (`cp -a`, `cp -r`,
// `rsync -a`), then the copy or both settled. Or, in a share of the cases
// and with no tampering after the cuts, applies cut one over another: the run
// folders of each moved out of the profile before the next apply and put
// back after the last, cut or let complete; with no apply completed after
// it, the profile is to end as one of the oldest pending one's two, each
// line true of the installation it names, or one refusal that moves
// nothing, whose way out, for an apply that completed meanwhile, is then
// taken. A next command is drawn,
// itself cut in part of the cases (killed, or by power) and followed by
// one or two more. A model taken right after the cut knows which tree
// each folder held (by the inodes the record gives, and the bytes), and
// the checks hold the rules of settling against it: only a whole profile
// is installed, no folder that held a store is lost, no failure while a
// whole profile is there, a refusal moves nothing, every line is true
// afterwards, and a settled profile verifies and stays as it is. A folder
// serves a role when it holds the role's files, whatever other programs
// dropped besides, and such files stay with their folder. A store is told
// by its own files, the names its engine writes, which the test models on
// its own: in a share of the cases other programs' files are there before
// the apply and changed, resized or removed after the cut, a file of the
// other copy of a store or names like a store's are put beside its files,
// and the 0.2 store holds such files for an export that must leave them
// out, name them and leave the store as it was. A copy of the
// record that does not read, or names another installation's folders, is
// damaged: settling takes the other copy, and with none it refuses,
// naming them, moving nothing and keeping the staging folder. In a share
// of the cases on disk the profile's owner, a plain account that runs the
// commands (never root, whom modes do not stop), takes the mode of a copy
// of the record, a run folder, `recovery-staging` or a store for one
// command, cut or not, then gives it back: that command settles, or fails
// naming that mode and moving nothing; after every command the tool's own
// files are its account's to read and write; and a settling it began goes
// on the same way.
//
// Piled applies are drawn too in any order: any of them completing, each
// run's folders back before a later apply or once the last has run; an
// apply that completed is never undone to settle an older record, and a
// refusal names every installation pending and every completed apply
// among them, its way out ending on a whole profile: either of the two it
// names, the one that keeps the live profile leaving it as it was. An
// older record a completed apply took over whole is set aside, its run
// folders kept, the live profile left in place. A backup folder comes
// back from the Trash once a command settled without it, and what settled
// stays. A fifo, a link (dangling, or to the other run folder) or an empty
// folder stands at one of the tool's names: the command ends, within a
// bound, and refuses naming it, moving nothing, or settles. On the stick,
// the pulls reach what the counted calls do not: before the first call
// with the mount gone, the store engine's calls (a drawn delay), a bundle
// kept on the stick at its first read, a settling that is done, an export
// whose output is in place; the command's one line stands alone on its
// error stream, nothing is made where the mount was, and what the line
// says is true once the stick is back. A rescue copies with rsync -a too.
// Every command that exits 0 is judged apart from the model and from
// verify: the live pair is one of the profiles that were whole (the one
// before the case's first apply, or the restored pair of an apply that
// began on one of these, weighed right after each apply by its record's
// inodes, or on a stick where each folder lies), and the live archive
// holds, with their bytes, every blob the
// live cognition's notes name (the store read through its own layer,
// read-only, the archive by SQLite from a copy). What a hand left live with
// nothing pending, and what follows a trace taken for none where the run
// folders tell nothing, is not judged so. Drawn besides: both run folders
// taken out after any cut, whose refusal moves nothing and names them, its
// way on then taken (the folders put back, then verify; or the
// installation abandoned, after which the profile is taken as it stands,
// nothing it held lost, and the abandoned run's folders, brought back,
// settle nothing; on the stick, the abandon pulled out as it writes the
// trace, which the verify after it says once where the stick kept it, or
// refuses again with its step where it did not); commands between piled
// applies, the last one's folders out too; the ways out that keep one of
// installations no record orders, keep another cognition live, or go on
// without a record that cannot serve; an entry at the tool's temporary
// names (the trace's, a copy of the record's) or a folder holding a file
// at a copy of the record's name; a store file made unreadable; the trace
// deleted, emptied, cut, older or another profile's; a copy of a run
// folder under another name, which stops no command and stays as it is.
// The tool's lines are read in two places only: the `said` helpers and the
// sentence forms of LineChecker::check.
//
// Each case comes from a seed of its own, derived from the run's seed and
// its number, and replays alone:
//   QLR_SETTLE_SEED=<run seed>  QLR_SETTLE_SECONDS=<run that long>
//   QLR_SETTLE_CASE=<case seed> (just that case)
// scripts/settle-random.sh runs it long.
#include <grp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/bundle/legacy_bundle.h"
#include "app/common/json_file.h"
#include "app/install/install_intent.h"
#include "app/install/last_install.h"
#include "app/install/renamed_folders.h"
#include "e2e_fixture.h"
#include "e2e_short_bundle.h"
#include "e2e_stick.h"
#include "ports/node_store.h"
#include "ports/store_records.h"
#include "support/odd_entries.h"
#include "support/power/power_cut_disk.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace settling_random {
namespace {

namespace fs = std::filesystem;
using test::Ran;

enum class Kind { short_notes, demo, no_archive, second_apply, new_profile };
constexpr Kind kKinds[] = {Kind::short_notes, Kind::demo, Kind::no_archive, Kind::second_apply, Kind::new_profile};
// Drawn as often as two others: an empty cognition is where two empty
// folders meet.
constexpr Kind kDrawnKinds[] = {Kind::short_notes, Kind::demo,        Kind::no_archive,
                                Kind::second_apply, Kind::new_profile, Kind::new_profile};
const char* name_of(Kind k) {
  switch (k) {
    case Kind::short_notes: return "short notes (archive unchanged)";
    case Kind::demo: return "demo bundle (archive changed)";
    case Kind::no_archive: return "first apply into a profile without archive";
    case Kind::second_apply: return "second apply of the demo bundle";
    case Kind::new_profile: return "first apply into a new profile (its cognition empty, no archive)";
  }
  return "?";
}

enum class Command { verify_new, verify_old, apply, export_verify };
const char* name_of(Command c) {
  switch (c) {
    case Command::verify_new: return "verify with the new bundle";
    case Command::verify_old: return "verify with the other bundle";
    case Command::apply: return "apply";
    case Command::export_verify: return "export then verify";
  }
  return "?";
}

// The four folders of an installation, and where each may lie.
enum Role { prev_store, prev_archive, rest_store, rest_archive };
constexpr Role kRoles[] = {prev_store, prev_archive, rest_store, rest_archive};
const char* role_words[] = {"la cognition précédente", "l'archive précédente", "la cognition restaurée",
                            "l'archive restaurée"};
const char* role_names[] = {"previous cognition", "previous archive", "restored cognition", "restored archive"};

// Every path below `dir`, to tell that a refusal moved nothing. Empty LOCK
// files are left out: holding the profile makes them.
std::set<std::string> paths_below(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "LOCK" && it->is_regular_file(ec) && it->file_size(ec) == 0) continue;
    const std::string rel = fs::relative(it->path(), dir).string();
    // The probe of renames a command makes and removes, which one killed
    // in it leaves for the next to remove.
    if (rel.starts_with(app::kRenameProbe)) continue;
    out.insert(rel);
  }
  return out;
}

std::uint64_t inode_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool there(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The bytes of the file at `p`, following a link; nothing read from what
// is no file (a fifo another program left at one of the tool's names
// would never end a read).
std::string text_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return test::slurp(p);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The names the stores' engines write into their folders: a cognition's
// log-structured engine its CURRENT, IDENTITY, LOCK, info LOG and its
// rotations LOG.old.<n>, MANIFEST-<n>, OPTIONS-<n>, <n>.log, <n>.sst and
// <n>.blob, with the temporary <n>.dbtmp and OPTIONS-<n>.dbtmp; an
// archive's engine archive.sqlite3 with its -journal, -wal and -shm.
// Whatever else lies in a store's folder is another program's.
bool engine_name(std::string_view name) {
  if (name == "CURRENT" || name == "IDENTITY" || name == "LOCK" || name == "LOG") return true;
  if (name.starts_with("LOG.old.")) return all_digits(name.substr(8));
  for (std::string_view head : {"MANIFEST-", "OPTIONS-"})
    if (name.starts_with(head)) {
      std::string_view n = name.substr(head.size());
      if (head == "OPTIONS-" && n.ends_with(".dbtmp")) n.remove_suffix(6);
      return all_digits(n);
    }
  for (std::string_view ext : {".log", ".sst", ".blob", ".dbtmp"})
    if (name.ends_with(ext)) return all_digits(name.substr(0, name.size() - ext.size()));
  return name == "archive.sqlite3" || name == "archive.sqlite3-journal" || name == "archive.sqlite3-wal" ||
         name == "archive.sqlite3-shm";
}

// What an engine writes in passing and which never tells one store from
// another: the info log and its rotations, and the archive engine's
// journals, which it makes and removes itself.
bool passing_name(std::string_view name) {
  return name == "LOG" || name.starts_with("LOG.old.") || name.starts_with("archive.sqlite3-");
}

// The files that tell a store, and the record that tells a run folder.
bool telling_name(std::string_view name) {
  return (engine_name(name) && !passing_name(name)) || name == kInstallIntentFile;
}

// The names this test drops as other programs do, to choose an entry of
// the folder to name a `._name` or a `name~` after.
bool dropped_here(const fs::path& rel) {
  for (const fs::path& part : rel) {
    const std::string s = part.string();
    if (s.starts_with("._") || s.ends_with("~") || s == ".DS_Store" || s == "Thumbs.db" || s == "desktop.ini" ||
        s == ".fseventsd" || s.starts_with("Icon") || s == ".localized" || s == ".directory" ||
        s.ends_with("(conflicted copy)") || s.ends_with(" (1)") || s == ".Trashes" ||
        s == "System Volume Information" || s == ".Spotlight-V100")
      return true;
  }
  return false;
}

// The files below `dir` with their bytes, as one digest, taking only the
// files that tell a store (and a run folder's record): a folder holding a
// role's files and other programs' besides serves that role. "absent"
// when there is no `dir`; an empty folder and one holding an empty LOCK
// alone are alike.
std::string digest(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return "absent";
  std::vector<std::pair<std::string, fs::path>> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path rel = fs::relative(it->path(), dir);
    if (!telling_name(rel.filename().string()) || !it->is_regular_file(ec)) continue;
    if (rel.filename() == "LOCK" && it->file_size(ec) == 0) continue;
    files.emplace_back(rel.string(), it->path());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& [rel, path] : files) all += rel + '\0' + platform::sha256_hex(text_of(path)) + '\n';
  return platform::sha256_hex(all);
}

// The files at the top of a store's folder that tell it, by name, with the
// digest of their bytes.
std::map<std::string, std::string> telling_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!telling_name(name) || !it->is_regular_file(ec)) continue;
    if (name == "LOCK" && it->file_size(ec) == 0) continue;
    out[name] = platform::sha256_hex(text_of(it->path()));
  }
  return out;
}

// What every folder below `dir` holds, three levels down: where settling
// and the installation put stores (`recovery-backups/<stamp>/archive`).
std::multimap<std::string, fs::path> folders_by_bytes(const fs::path& dir) {
  std::multimap<std::string, fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() >= 2) it.disable_recursion_pending();
    if (it->is_directory(ec) && !it->is_symlink(ec)) out.emplace(digest(it->path()), it->path());
  }
  return out;
}

// Runs name their folders by their time stamp: what other programs left
// beside them (a file, `.fseventsd/`, `System Volume Information/`) is none.
bool run_name(const std::string& name) {
  static const std::regex stamp("[0-9]{8}T[0-9]{6}\\.[0-9]{3}Z");
  return std::regex_match(name, stamp);
}

// The model of one case, taken right after the cut.
struct Model {
  bool record = false;       // the cut left the record in place
  bool had_archive = true;
  std::array<std::string, 4> bytes;       // each role's folder at the cut, "absent" when none
  std::array<std::map<std::string, std::string>, 4> files;  // the files that tell it, by name
  std::array<fs::path, 4> at;             // where, relative to the profile
  std::array<bool, 4> present{};          // still there, whole, after tampering
  std::set<std::string> earlier;          // stores of earlier backups, which nothing may lose
  std::map<fs::path, std::string> records;  // each copy of the record at the cut, by where it lies

  bool whole_previous() const {
    return holds(bytes[prev_store]) && (!had_archive || holds(bytes[prev_archive]));
  }
  bool whole_restored() const { return holds(bytes[rest_store]) && holds(bytes[rest_archive]); }
  // A folder of these bytes is there after tampering: either archive
  // serves where both hold the same.
  bool holds(const std::string& digest) const {
    for (Role r : kRoles)
      if (present[r] && bytes[r] == digest) return true;
    return false;
  }
  // The folder at `at` holds every file that tells the role's store, as it
  // was, whatever it holds besides: a store, even where a file named as
  // one of its engine's takes it out of its role. An empty store is held
  // by no folder this way.
  bool contains(const fs::path& at, Role r) const {
    if (bytes[r] == "absent" || files[r].empty()) return false;
    if (digest(at) == bytes[r]) return true;
    const std::map<std::string, std::string> there = telling_files(at);
    return std::includes(there.begin(), there.end(), files[r].begin(), files[r].end());
  }
};

struct Case {
  std::uint64_t seed;
  std::mt19937_64 rng;
  // The draws of other programs' files before the apply, of store-like
  // names and of an export, apart from the others: a case that draws none
  // of them draws all else as it would without them.
  std::mt19937_64 more;
  std::string story;  // the draws in words
  std::vector<std::pair<std::string, std::string>> faults;  // kind, cause

  // The draws of what stands at a run folder's name, of links and hard
  // links into the stores and of a profile's path, apart again.
  std::mt19937_64 third;

  // The draws of installations cut one over another, apart again.
  std::mt19937_64 fourth;

  // The draws of a stick pulled out at any call, during the settling
  // command too, plugged in again before its check, and of a profile
  // rescued off it to the computer's disk, apart again; what they drew.
  std::mt19937_64 fifth;
  struct Pulls {
    bool apply = false;         // the apply pulled out at any call, or after a delay
    bool settling = false;      // the first settling command pulled out at a call
    bool before_check = false;  // plugged in again unchecked after the apply's pull: a command, then the check
    bool rescue = false;        // the profile copied off the stick with cp -r, the command run there
  } pulls;
  // Folders the stick lost while they were being renamed at a pull, which
  // exFAT may do: accepted, and said.
  std::vector<std::string> lost_in_rename;

  // The draws of modes the profile's owner takes, apart again.
  std::mt19937_64 sixth;

  // The draws of applies piled in any order, any of them completing, of a
  // backup folder put back once a command settled without it, and of
  // entries of other kinds at the tool's own names, apart again.
  std::mt19937_64 seventh;

  // The draws of a stick pulled out at what the counted calls do not
  // reach (before the first call with its mount gone, at the store
  // engine's calls, at the bundle's first read, after an export's output
  // or a settling is done) and of a rescue with rsync, apart again.
  std::mt19937_64 eighth;

  // The draws of entries of the kinds the seventh leaves out at the tool's
  // names (a device, a socket, a file where a folder belongs) and of any
  // odd entry at a store's lock file or a completed apply's receipt, apart
  // again.
  std::mt19937_64 tenth;

  // The draws of a pile's settling command pulled out, apart again; whether
  // it is drawn.
  std::mt19937_64 ninth;
  bool pile_pulled = false;

  // The draws of an entry of another kind at the profile's trace of its
  // last installation, apart again.
  std::mt19937_64 eleventh;

  // The draws of both run folders taken out after a cut, of commands
  // between piled applies, of the ways out taken, of entries at the tool's
  // temporary names, of modes on store files, of the trace tampered with
  // and of copies of run folders under other names, apart again.
  std::mt19937_64 twelfth;

  // The draws of an abandon pulled out on the stick as it writes the
  // trace, apart again.
  std::mt19937_64 thirteenth;

  // What a command that exits 0 may leave live, by the digests of the live
  // pair: the profile before the case's first apply, and the restored pair
  // of an apply that began on one of these. Once the trace was tampered
  // with where the run folders tell nothing, none is judged; once an
  // installation was abandoned, the profile is taken as it stands, its
  // contents unjudged.
  std::set<std::pair<std::string, std::string>> whole;
  std::set<std::string> began;  // the runs seen with a record, by stamp
  bool pairs_waived = false;
  bool content_waived = false;

  // A command that did not end within the bound: the case ends there.
  bool hung = false;

  explicit Case(std::uint64_t s)
      : seed(s), rng(s), more(s ^ 0x6a09e667f3bcc909ULL), third(s ^ 0xbb67ae8584caa73bULL),
        fourth(s ^ 0x3c6ef372fe94f82bULL), fifth(s ^ 0xa54ff53a5f1d36f1ULL), sixth(s ^ 0x510e527fade682d1ULL),
        seventh(s ^ 0x9b05688c2b3e6c1fULL), eighth(s ^ 0x1f83d9abfb41bd6bULL),
        tenth(s ^ 0x629a292a367cd507ULL), ninth(s ^ 0x5be0cd19137e2179ULL), eleventh(s ^ 0xcbbb9d5dc1059ed8ULL),
        twelfth(s ^ 0x9159015a3070dd17ULL), thirteenth(s ^ 0x152fecd8f70e5939ULL) {}
  static int draw_from(std::mt19937_64& g, int n) { return std::uniform_int_distribution<int>(0, n - 1)(g); }
  int draw(int n) { return draw_from(rng, n); }
  bool coin(int percent) { return draw(100) < percent; }
  int more_draw(int n) { return draw_from(more, n); }
  bool more_coin(int percent) { return more_draw(100) < percent; }
  int third_draw(int n) { return draw_from(third, n); }
  bool third_coin(int percent) { return third_draw(100) < percent; }
  int fourth_draw(int n) { return draw_from(fourth, n); }
  bool fourth_coin(int percent) { return fourth_draw(100) < percent; }
  int fifth_draw(int n) { return draw_from(fifth, n); }
  bool fifth_coin(int percent) { return fifth_draw(100) < percent; }
  int sixth_draw(int n) { return draw_from(sixth, n); }
  bool sixth_coin(int percent) { return sixth_draw(100) < percent; }
  int seventh_draw(int n) { return draw_from(seventh, n); }
  bool seventh_coin(int percent) { return seventh_draw(100) < percent; }
  int eighth_draw(int n) { return draw_from(eighth, n); }
  bool eighth_coin(int percent) { return eighth_draw(100) < percent; }
  int tenth_draw(int n) { return draw_from(tenth, n); }
  bool tenth_coin(int percent) { return tenth_draw(100) < percent; }
  int ninth_draw(int n) { return draw_from(ninth, n); }
  bool ninth_coin(int percent) { return ninth_draw(100) < percent; }
  int eleventh_draw(int n) { return draw_from(eleventh, n); }
  bool eleventh_coin(int percent) { return eleventh_draw(100) < percent; }
  int twelfth_draw(int n) { return draw_from(twelfth, n); }
  bool twelfth_coin(int percent) { return twelfth_draw(100) < percent; }
  int thirteenth_draw(int n) { return draw_from(thirteenth, n); }
  bool thirteenth_coin(int percent) { return thirteenth_draw(100) < percent; }
  void say(const std::string& what) { story += (story.empty() ? "" : "; ") + what; }
  void fault(const std::string& kind, const std::string& cause) { faults.emplace_back(kind, cause); }
};

std::uint64_t case_seed(std::uint64_t run_seed, std::uint64_t n) {
  std::uint64_t z = run_seed + 0x9e3779b97f4a7c15ULL * (n + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<std::uint64_t> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::strtoull(v, nullptr, 0);
}

// The first line of `err` that settling wrote, or the first line.
std::string first_line(const std::string& err) {
  return err.substr(0, err.find('\n'));
}
std::string without(std::string text, const fs::path& p) {
  return test::replace_all(std::move(text), p.string(), "<profil>");
}

// The tool's lines as the checks read them whole. Every exact form of its
// French lines that a check matches is here, or in the sentence forms of
// LineChecker::check for what a line says of each path it names: a new
// line of the tool is taught to the test in those two places alone. The
// other checks judge by what is on disk after the command.
namespace said {
bool has(const std::string& line, std::string_view words) { return line.find(words) != std::string::npos; }
// A line of settling.
bool settling(const std::string& line) {
  return has(line, "installation interrompue") || has(line, "installation arrêtée");
}
bool settled_forward(const std::string& line) { return has(line, "installation interrompue terminée"); }
bool settled_back(const std::string& line) { return has(line, "installation interrompue annulée"); }
bool settled(const std::string& line) { return settled_forward(line) || settled_back(line); }
// The refusal of an installation begun and not ended whose run folders
// are both out of the profile, and the step by which the user says they
// are lost for good.
bool unfinished(const std::string& line) { return has(line, "installation inachevée : l'installation de "); }
// The abandon of the installation of `backup`, said by its own command; or
// by the next one, where the trace kept it and its command may not have
// said it.
bool abandoned(const std::string& err, const fs::path& backup) {
  return has(err, "installation abandonnée : l'installation de " + backup.string() + " est tenue pour perdue, comme demandé ; ");
}
bool abandon_unsaid(const std::string& err, const fs::path& backup) {
  return has(err, "installation abandonnée : l'installation de " + backup.string() +
                      " a été abandonnée avec --abandon-install, comme demandé, mais la commande qui le demandait n'a "
                      "peut-être pas pu le dire (");
}
const std::regex& abandon_step() {
  static const std::regex step("--abandon-install ([0-9]{8}T[0-9]{6}\\.[0-9]{3}Z)");
  return step;
}
// A refusal that says it moved nothing, or that folders no longer tell
// what settling needs.
bool refusal(const std::string& line) {
  return has(line, "rien n'a été déplacé") || unfinished(line) || has(line, "ne se distinguent plus") ||
         has(line, "ne contient plus ce que l'installation") || has(line, "ne correspondent à aucun état");
}
// The refusal of installations whose records prove no order.
bool unordered(const std::string& line) { return has(line, "plusieurs installations inachevées attendent dans ce profil"); }
// The way out a refusal of piled installations names: the live folders to
// move out first (1, when any) and the folders to put back (2).
const std::regex& way_out() {
  static const std::regex way("déplacez (?:(.+?) hors du profil, sans les supprimer, remettez )?(.+?) à leur place "
                              "dans .+, puis lancez verify$");
  return way;
}
// Said of the live pair: the profile a completed apply installed.
// The way that keeps the live profile: the run folders to move out (1),
// and the pending installations the verify then settles (2), when any.
const std::regex& keep_live() {
  static const std::regex way("pour garder le profil en place, déplacez hors du profil, sans les supprimer, (.+?), puis "
                              "lancez verify(?:, qui réglera celles? de (.+?))?(?: ; le profil gardé ainsi peut manquer "
                              "de notes et de leur contenu, qu'un apply du paquet remet là où le paquet les a)?$");
  return way;
}
// The way that keeps one of installations no record orders: the groups of
// run folders to move out, all but one (1).
const std::regex& keep_one() {
  static const std::regex way("les dossiers des installations à laisser de côté \\((.+?)\\), pour n'en garder qu'une, "
                              "puis lancez verify, qui la réglera$");
  return way;
}
// The way that keeps live a cognition another apply installed while the
// run folders were out (1), and the way on without a record that cannot
// serve (1): the run folders to move out.
const std::regex& keep_other() {
  static const std::regex way("rien n'a été déplacé : pour la garder en place, déplacez hors du profil, sans les "
                              "supprimer, (.+?), puis lancez verify$");
  return way;
}
const std::regex& without_record() {
  static const std::regex way("pour continuer sans lui, déplacez (.+?) hors du profil, sans (?:les|le) supprimer, puis "
                              "lancez verify$");
  return way;
}
// The way that settles the oldest of piled installations as alone: the
// run folders of the later ones to move out (1), and the oldest (2).
const std::regex& keep_oldest() {
  static const std::regex way("aussi dans ce profil, et celle de .+? a été lancée sur le profil .+? : déplacez hors du "
                              "profil, sans les supprimer, (.+?), puis lancez verify, qui réglera celle de (.+)$");
  return way;
}
bool live_is_completed(const std::string& line) {
  return has(line, "le profil en place est celui que cet apply a installé par-dessus");
}
bool restored_live(const std::string& line) { return has(line, "le profil restauré est en place"); }
bool previous_live(const std::string& line) { return has(line, "le profil précédent est de nouveau en place"); }
// The restored copy an apply's sweep removed, or could not remove whole.
const std::regex& swept() {
  static const std::regex removed("la copie restaurée laissée dans (/[^ ]+) par l'installation annulée "
                                  "(a été supprimée|n'a pas été entièrement supprimée)");
  return removed;
}
bool failure(const std::string& line) { return line.starts_with("ÉCHEC — "); }
// Text that is none of the tool's lines: a library's assertion, a source
// position, a raw end.
bool foreign(const std::string& line) {
  static const std::regex at_source("\\.(cc|cpp|h):[0-9]+");
  return has(line, "Assertion `") || has(line, "terminate called") || std::regex_search(line, at_source);
}
// A medium gone under a command, and the way on.
bool medium_gone(const std::string& line, const fs::path& p) {
  return has(line, "le support du profil " + p.string() + " a été retiré ou ne répond plus") &&
         has(line, " ; rebranchez-le, puis lancez verify");
}
// An export's medium gone, its output or the 0.2 store's.
bool export_medium_gone(const std::string& line) {
  return has(line, " a été retiré ou ne répond plus") && (has(line, " ; rebranchez-le, ") || has(line, " ; rebranchez-le : "));
}
// An export pulled once its output had its name: the folder it says holds
// the whole export, whose name may not have reached the stick.
const std::regex& export_written() {
  static const std::regex written("l'export est écrit en entier dans (/.+), dont le nom n'est peut-être pas resté sur le "
                                  "support ; rebranchez-le : si ce dossier y est, l'export est gardé, sinon relancez export$");
  return written;
}
// Words a medium gone never calls for: a memory lost, a raw error.
constexpr const char* kNotOfAPull[] = {"perdu", "n'est plus entière", "introuvable", "Transport endpoint",
                                       "connection abort", "arrêt imprévu", "Input/output error"};
// What a command that never saw the profile says of it: its folder gone
// with the stick, never a store missing.
bool no_store(const std::string& line, const fs::path& p) {
  return line == "ÉCHEC — profil introuvable : " + p.string() +
                     " n'existe pas (le support sur lequel il était a peut-être été retiré)";
}
// Says the profile, there, has no cognition: as an abandoned installation
// cut between a plain rename's two moves leaves it.
bool lacks_store(const std::string& line) { return has(line, "ÉCHEC — magasin V3 introuvable : "); }
// Says an installation is still to settle.
bool claims_pending(const std::string& line) { return has(line, "une installation interrompue restait à terminer ou annuler"); }
// The records a line says are still to settle, a profile's path read as
// <profil>: "A", "A et sa copie dans B", "A et dans B et dans C".
const std::regex& pending_records() {
  static const std::regex named("une installation interrompue restait à terminer ou annuler : son enregistrement est dans "
                                "(<profil>/[^ ;]+(?:(?: et sa copie dans | et dans )<profil>/[^ ;]+)*)(?: ; |$)");
  return named;
}
// An installation settled whose record's removal was cut: (1) its backup
// folder, (2) that record, which may be back with the stick or not.
const std::regex& removal_unsure() {
  static const std::regex unsure("l'installation interrompue de (<profil>/[^ ;]+) est réglée, mais la suppression de son "
                                 "enregistrement (<profil>/[^ ;]+) n'est peut-être pas restée sur le support ; "
                                 "rebranchez-le, puis lancez verify, qui (le retirera s'il y est|terminera ou annulera "
                                 "l'installation)$");
  return unsure;
}
// Says no export output is kept.
bool export_lost(const std::string& line) { return has(line, "aucun export n'est gardé"); }
// Names the mode taken from `at`.
bool mode_of(const std::string& err, const std::string& at) {
  return has(err, at + " est illisible (droits ") || has(err, at + " ne peut être changé (droits ");
}
// What verify says of a whole profile that does not hold the bundle, and
// of a cognition holding only other programs' files.
bool lacks_objects(const std::string& err) { return has(err, "le profil restauré ne contient pas tous les objets attendus"); }
bool files_no_base(const std::string& err) { return has(err, "contient des fichiers mais aucune base"); }
// What verify says of a cognition whose CURRENT names a MANIFEST it lacks.
bool manifest_lacking(const std::string& err) {
  return has(err, "ÉCHEC — magasin V3 endommagé : ") && has(err, " : son fichier CURRENT nomme ");
}
// The older installation a line about the newer one names besides.
const std::regex& run_over() {
  static const std::regex over("que laissait (?:l'installation interrompue de|celle de) [^,;]+");
  return over;
}
}  // namespace said

std::vector<std::string> settling_lines(const std::string& err) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < err.size()) {
    const std::size_t end = std::min(err.find('\n', from), err.size());
    const std::string line = err.substr(from, end - from);
    if (said::settling(line)) out.push_back(line);
    from = end + 1;
  }
  return out;
}

// The calls the kill tool wrote, "call N : rename A -> B", in order.
std::vector<std::string> listed_calls(const std::string& err) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < err.size()) {
    const std::size_t end = std::min(err.find('\n', from), err.size());
    if (err.compare(from, 5, "call ") == 0) out.push_back(err.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

// A mode the profile's owner took from one of the installation's entries
// (a backup tool, a `chmod -R` gone wrong): made unreadable, or read-only.
struct Taken {
  fs::path at;  // relative to the profile, when taken
  std::uint64_t inode = 0;
  unsigned mode = 0;
  unsigned original = 0;  // given back
  bool folder = false;
};

// The plain account a case that takes modes runs its commands as when the
// suite runs as root, which reads whatever the modes.
constexpr uid_t kAccount = 65534;
constexpr gid_t kAccountGroup = 65534;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// The entries below `p` that their owner cannot read and write (and, a
// folder, search), but the one whose mode the case took.
std::vector<std::string> locked_entries(const fs::path& p, const Taken* taken) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (taken && st.st_ino == taken->inode && (st.st_mode & 07777) == taken->mode) continue;
    const unsigned need = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if ((st.st_mode & need) != need)
      out.push_back(fs::relative(it->path(), p).string() + " (" + octal(st.st_mode & 07777) + ")");
  }
  return out;
}

// Gives the entry its mode back wherever the command left it, found by
// its inode: not one gone, nor one whose mode is no longer the one taken.
void give_back(const fs::path& p, const Taken& t) {
  auto restore = [&](const fs::path& at) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || st.st_ino != t.inode || (st.st_mode & 07777) != t.mode) return false;
    ::chmod(at.c_str(), t.original);
    return true;
  };
  if (restore(p / t.at)) return;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    if (restore(it->path())) return;
}

void give_tree(const fs::path& dir) {
  ::lchown(dir.c_str(), kAccount, kAccountGroup);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    ::lchown(it->path().c_str(), kAccount, kAccountGroup);
}

// Whether another account can reach `path`: every folder above it lets
// others through.
bool reachable_by_others(const fs::path& path) {
  for (fs::path at = fs::absolute(path).parent_path(); at.has_relative_path(); at = at.parent_path())
    if ((mode_of(at) & 01) == 0) return false;
  return true;
}

// The profile a command's arguments name.
fs::path p_of(const std::vector<std::string>& argv) {
  const auto at = std::find(argv.begin(), argv.end(), "--profile");
  return at == argv.end() || at + 1 == argv.end() ? fs::path() : fs::path(*(at + 1));
}

// Waits for `pid` no longer than `bound`: one that has not ended by then
// never would (a fifo read, a lock waited on for ever), and is killed, by
// its pid, for the run to go on; `hung` says so.
Ran wait_within(pid_t pid, const fs::path& scratch, std::chrono::milliseconds bound, bool& hung) {
  hung = false;
  const auto until = std::chrono::steady_clock::now() + bound;
  auto nap = std::chrono::microseconds(200);
  int status = 0;
  pid_t got = 0;
  while (pid > 0 && (got = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      hung = true;
      ::kill(pid, SIGKILL);
      got = ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(nap);
    nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(20));
  }
  Ran r;
  if (pid > 0 && got == pid) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.out = text_of(scratch / "stdout");
  r.err = text_of(scratch / "stderr");
  return r;
}

// The digests of the live pair, "absent" for a folder that is not there.
std::pair<std::string, std::string> live_pair(const fs::path& p) {
  return {digest(p / "cognition"), digest(p / "archive")};
}

// The stamps of the run folders of the profile, a backup folder under its
// temporary name by its own.
std::set<std::string> run_stamps(const fs::path& p) {
  std::set<std::string> out;
  std::error_code ec;
  for (const char* area : {"recovery-backups", "recovery-staging"})
    for (fs::directory_iterator it(p / area, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.ends_with(".tmp")) name.resize(name.size() - 4);
      if (run_name(name)) out.insert(name);
    }
  return out;
}

// Weighs the installations of the profile right after an apply, while
// each recorded folder keeps its inode: one that began on a whole pair
// (its recorded previous folders, found by inode) makes its restored pair
// whole; one that completed since `before` (its backup folder new, its
// record gone) installed the live pair over the pair that folder holds. A
// FUSE mount (`by_place`) numbers its entries as it likes, and renames
// without exchanging: there each folder is found where its installation
// moves it, the previous one live until its backup folder holds it, the
// restored one in the staging folder (or set aside) until it is live.
void learn_runs(Case& c, const fs::path& p, const std::set<std::string>& before, bool by_place) {
  std::error_code ec;
  for (const std::string& stamp : run_stamps(p)) {
    const fs::path backup = p / "recovery-backups" / stamp, staging = p / "recovery-staging" / stamp;
    std::optional<InstallIntent> intent;
    for (const fs::path& run : {backup, staging}) {
      if (intent || fs::symlink_status(run / kInstallIntentFile, ec).type() != fs::file_type::regular) continue;
      if (auto read = read_install_intent(run); read && *read) intent = **read;
    }
    if (intent) {
      c.began.insert(stamp);
      std::vector<fs::path> candidates = {p / "cognition", p / "archive"};
      for (const fs::path& run : {backup, staging})
        for (const char* name : {"cognition", "archive", "failed-cognition"}) candidates.push_back(run / name);
      auto found = [&](std::uint64_t inode) -> std::optional<std::string> {
        for (const fs::path& at : candidates)
          if (inode_at(at) == inode && fs::symlink_status(at, ec).type() == fs::file_type::directory) return digest(at);
        return std::nullopt;
      };
      auto placed = [&](const char* name, bool previous) -> std::optional<std::string> {
        const fs::path moved = previous ? backup / name : staging / name, live = p / name;
        if (there(moved)) return digest(moved);
        if (!previous && std::string(name) == "cognition" && there(backup / "failed-cognition"))
          return digest(backup / "failed-cognition");
        if (there(live)) return digest(live);
        return std::nullopt;
      };
      auto ps = found(intent->previous_store), rs = found(intent->restored_store), ra = found(intent->restored_archive);
      auto pa = intent->previous_archive ? found(*intent->previous_archive) : std::optional<std::string>("absent");
      if (by_place) {
        ps = placed("cognition", true), rs = placed("cognition", false), ra = placed("archive", false);
        pa = intent->previous_archive ? placed("archive", true) : std::optional<std::string>("absent");
      }
      if (ps && pa && rs && ra && c.whole.count({*ps, *pa})) c.whole.insert({*rs, *ra});
      continue;
    }
    if (before.count(stamp) || fs::symlink_status(backup / "cognition", ec).type() != fs::file_type::directory) continue;
    if (c.whole.count({digest(backup / "cognition"), digest(backup / "archive")})) c.whole.insert(live_pair(p));
  }
}

// The blobs the notes of the live cognition name that the live archive
// does not hold with their bytes: empty when it holds them all, else how
// many it holds of them. Read apart from the tool's verify: the store by
// its own layer opened read-only, which writes nothing, and the archive by
// SQLite itself from a copy, which a read would otherwise give a shared
// memory file. Kept by the pair's digests, `pair`.
std::string lacking_blobs(const fs::path& scratch, const fs::path& p, const std::pair<std::string, std::string>& pair) {
  static std::map<std::pair<std::string, std::string>, std::string> known;
  if (auto k = known.find(pair); k != known.end()) return k->second;
  std::set<std::string> needed;
  std::string verdict;
  std::error_code ec;
  if (fs::exists(p / "cognition" / "CURRENT", ec)) {
    auto store = store_factory().open_store_read_only(p / "cognition");
    if (!store) return known[pair] = "the live cognition does not open: " + store.error().to_string();
    for (std::optional<std::string> after;;) {
      auto page = (*store)->nodes().page(ports::NodeFilter{}, ports::PageRequest{after, 256});
      if (!page) {
        verdict = "the live cognition's notes do not read: " + page.error().to_string();
        break;
      }
      for (const model::Node& node : page->nodes)
        if (node.state.content.blob) needed.insert(node.state.content.blob->hash.as_str());
      if (!page->next) break;
      after = page->next;
    }
    (void)(*store)->close();
  }
  if (!verdict.empty() || needed.empty()) return known[pair] = verdict;
  std::size_t held = 0;
  const fs::path copy = scratch / "archive-lue";
  fs::remove_all(copy, ec);
  fs::create_directories(copy, ec);
  for (const char* name : {"archive.sqlite3", "archive.sqlite3-wal"})
    if (fs::is_regular_file(p / "archive" / name, ec)) fs::copy_file(p / "archive" / name, copy / name, ec);
  sqlite3* db = nullptr;
  if (fs::exists(copy / "archive.sqlite3", ec) &&
      sqlite3_open_v2((copy / "archive.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    for (const std::string& hash : needed) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT content FROM blob WHERE hash = ?1", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_bind_text(st, 1, hash.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const std::string bytes(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        if (platform::sha256_hex(bytes) == hash) ++held;
      }
      sqlite3_finalize(st);
    }
  sqlite3_close(db);
  fs::remove_all(copy, ec);
  if (held < needed.size())
    verdict = "the live archive holds " + std::to_string(held) + " of the " + std::to_string(needed.size()) +
              " blobs the live cognition's notes name";
  return known[pair] = verdict;
}

// A command that exited 0 left one of the profiles that were whole live,
// its archive holding every content its notes name.
void judge_exit_0(Case& c, const fs::path& scratch, const fs::path& p, const std::string& who) {
  if (c.hung || c.pairs_waived) return;
  const std::pair<std::string, std::string> live = live_pair(p);
  if (!c.whole.count(live))
    c.fault("exit 0 over a profile not whole", who + " exited 0 and the live pair is none of the profiles that were whole");
  if (c.content_waived) return;
  if (const std::string lacking = lacking_blobs(scratch, p, live); !lacking.empty())
    c.fault("exit 0 over missing contents", who + " exited 0 and " + lacking);
}

// The command an argument list runs, and the kill tool's spec before it.
std::string command_of(const std::vector<std::string>& argv) {
  const auto command = std::find_if(argv.begin(), argv.end(), [](const std::string& a) {
    return a == "apply" || a == "verify" || a == "export";
  });
  if (command == argv.end()) return "a command";
  std::string said = *command;
  if (command - argv.begin() == 2) said += " (" + argv[1] + ")";
  for (auto it = command + 1; it != argv.end(); ++it)
    if (*it == "--abandon-install") said += " --abandon-install";
  return said;
}

// A medium the cases run on: the scratch disk, or a stick.
struct Medium {
  fs::path root;
  test::Stick* stick = nullptr;
  const std::vector<std::string> options = {"-o", "umask=022"};
  bool remount(Case& c) {
    if (!stick) return true;
    if (stick->remount(options)) return true;
    c.fault("setup", "the stick did not mount again: " + stick->why());
    return false;
  }
};

struct Bench : test::ExportedProfile {
  Medium medium;
  fs::path short_bundle;
  std::map<Kind, fs::path> templates;
  std::map<Kind, int> calls;  // calls of the installation, counted by the kill tool
  std::map<Kind, int> run_calls;  // calls of the whole apply, from its start
  std::map<Kind, int> apply_ms;   // how long an apply takes on the medium
  std::vector<std::string> foreign_records;  // of other cut installs, one per kind
  std::string foreign_trace;                 // another profile's trace, once an apply completed there
  // The flushes and renames of an apply that the power-cut disk counts
  // from the first of its installation to its last.
  std::map<Kind, std::pair<std::uint64_t, std::uint64_t>> install_boundaries;
  int copies = 0;
  // A case that takes modes: its commands run as the plain account where
  // the suite runs as root (`as_account`), and after each one the files
  // of its profile are checked to be their owner's to read and write.
  bool account = false;  // the suite runs as root and that account reaches the scratch folder
  bool as_account = false;
  Case* modes_case = nullptr;
  const Taken* taken = nullptr;  // the mode taken while the command runs
  Case* current = nullptr;       // the case running, told of a command that does not end

  // Far above what any command takes on the medium, on a loaded machine.
  std::chrono::milliseconds bound() const {
    int longest = 0;
    for (const auto& [k, ms] : apply_ms) longest = std::max(longest, ms);
    return std::chrono::milliseconds(std::max(20000, 10 * longest));
  }
  // Waits for a command started on a profile: one that does not end is a
  // fault of the case, which goes no further.
  Ran finish(pid_t pid, const std::vector<std::string>& argv) {
    bool hung = false;
    Ran ran = wait_within(pid, scratch(), bound(), hung);
    if (hung && current) {
      std::string said;
      for (std::size_t i = 1; i < argv.size(); ++i) said += " " + argv[i];
      current->fault("command does not end", "killed after " + std::to_string(bound().count() / 1000) + " s:" +
                                                 without(said, p_of(argv)));
      current->hung = true;
    }
    return ran;
  }

  fs::path scratch() const { return base.dir.path(); }
  const fs::path& bundle_of(Kind k) const { return k == Kind::short_notes ? short_bundle : bundle; }
  const fs::path& other_bundle(Kind k) const { return k == Kind::short_notes ? bundle : short_bundle; }

  std::vector<std::string> argv(const char* command, const fs::path& p, const fs::path& b,
                                const std::string& kill = {}) const {
    std::vector<std::string> a = {kill.empty() ? QLR_TOOL_PATH : QLR_INSTALL_KILL_TOOL_PATH, command, "--profile",
                                  p.string(), "--bundle", b.string()};
    if (!kill.empty()) a.insert(a.begin() + 1, kill);
    return a;
  }

  // Runs `argv`, as the case's account where it takes modes, its whole
  // tree (the folder of the case on the medium) given to that account
  // first: what the test made there as root since.
  Ran exec(const std::vector<std::string>& argv) {
    const auto named = std::find(argv.begin(), argv.end(), "--profile");
    const fs::path p = named != argv.end() && named + 1 != argv.end() ? fs::path(*(named + 1)) : fs::path();
    const std::string command = command_of(argv);
    const bool judged = current && !p.empty() && (command.starts_with("apply") || command.starts_with("verify"));
    const std::set<std::string> runs_before = judged ? run_stamps(p) : std::set<std::string>();
    Ran ran;
    if (as_account && !p.empty()) {
      give_tree(medium.root / *p.lexically_relative(medium.root).begin());
      ran = finish(test::start_prepared(argv, scratch(),
                                        [] {
                                          return ::setgroups(0, nullptr) == 0 && ::setgid(kAccountGroup) == 0 &&
                                                 ::setuid(kAccount) == 0;
                                        }),
                   argv);
    } else {
      ran = finish(test::start_program(argv, scratch()), argv);
    }
    if (modes_case && !p.empty())
      for (const std::string& e : locked_entries(p, taken)) modes_case->fault("tool's file locked", e + " after " + command);
    if (judged) {
      if (command.starts_with("apply"))
        learn_runs(*current, p, runs_before, medium.stick && p.string().starts_with(medium.root.string() + "/"));
      if (ran.status == 0) judge_exit_0(*current, scratch(), p, command);
    }
    return ran;
  }

  // A bundle's copy kept on the stick, made once.
  fs::path on_stick(const fs::path& b) {
    const fs::path at = medium.root / "modele-paquets" / b.parent_path().filename() / b.filename();
    std::error_code ec;
    if (!there(at)) {
      fs::create_directories(at.parent_path(), ec);
      fs::copy_file(b, at, ec);
    }
    return at;
  }

  void make_short_bundle() {
    short_bundle = scratch() / "court" / "legacy-memory.bundle.json";
    test::write_short_bundle(bundle, short_bundle);
  }


  fs::path fresh(Kind k, const fs::path& below = "profil") {
    const fs::path p = medium.root / ("cas" + std::to_string(copies++)) / below;
    test::copy_tree(templates.at(k), p);
    return p;
  }

  // A profile of each kind on the medium, and the calls of its
  // installation numbered by the kill tool, which writes each one.
  void prepare() {
    for (Kind k : kKinds) {
      const fs::path t = medium.root / ("modele-" + std::to_string(static_cast<int>(k)));
      if (k == Kind::new_profile)
        fs::create_directories(t / "cognition");
      else
        test::copy_tree(base.profile / "cognition", t / "cognition");
      if (k != Kind::no_archive && k != Kind::new_profile) test::copy_tree(base.profile / "archive", t / "archive");
      test::copy_tree(base.legacy, t / "quorin-vesk.vkv");
      if (k == Kind::second_apply) {
        Ran first = test::run_program(argv("apply", t, bundle), scratch());
        ASSERT_EQ(first.status, 0) << first.err;
      }
      templates[k] = t;
      const fs::path p = fresh(k);
      const auto started = std::chrono::steady_clock::now();
      Ran listed = test::run_program(argv("apply", p, bundle_of(k), "call:0"), scratch());
      apply_ms[k] = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
      ASSERT_EQ(listed.status, 0) << listed.err;
      // The installation's first call makes its backup folder under a
      // temporary name.
      static const std::regex first_of_install("^call ([0-9]+) : mkdir .*/recovery-backups/[^/]+\\.tmp$");
      int n = 0, from = 0;
      for (const std::string& line : listed_calls(listed.err)) {
        ++n;
        std::smatch s;
        if (from == 0 && std::regex_match(line, s, first_of_install)) from = std::stoi(s[1].str());
      }
      ASSERT_GT(from, 0) << "no installation seen in the calls: " << listed.err;
      ASSERT_GT(n - from + 1, 5) << "no installation calls counted: " << listed.err;
      calls[k] = n - from + 1;
      run_calls[k] = n;
      if (foreign_trace.empty()) foreign_trace = text_of(p / kLastInstallFile);
      fs::remove_all(p.parent_path());
      // The record of an install of this kind cut half-way, to stand in
      // for a case's record.
      const fs::path q = fresh(k);
      Ran cut = test::run_program(argv("apply", q, bundle_of(k), "install-call:" + std::to_string(n / 2)), scratch());
      ASSERT_EQ(cut.status, -SIGKILL) << cut.err;
      const std::vector<fs::path> backups = test::backup_folders(q);
      ASSERT_FALSE(backups.empty());
      ASSERT_TRUE(there(backups.back() / kInstallIntentFile)) << cut.err;
      foreign_records.push_back(text_of(backups.back() / kInstallIntentFile));
      fs::remove_all(q.parent_path());
      if (!medium.stick) {
        // The installation begins with its backup folder made under a
        // temporary name.
        const fs::path r = fresh(k);
        std::uint64_t from = 0;
        test::PowerCutDisk disk(r.parent_path());
        disk.at_boundary([&](std::uint64_t at) {
          std::error_code ec;
          for (fs::directory_iterator it(r / "recovery-backups", ec), end; from == 0 && !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".tmp") from = at;
        });
        {
          test::PowerCutLayers on(disk);
          auto applied = apply_command({r.string(), bundle_of(k).string(), std::nullopt}, store_factory());
          ASSERT_TRUE(applied) << applied.error();
        }
        ASSERT_GT(from, 0u) << "no installation seen by the power-cut disk";
        install_boundaries[k] = {from, disk.counts().boundaries()};
        fs::remove_all(r.parent_path());
      }
    }
  }
};

fs::path rebased(const fs::path& rel, const fs::path& profile) { return rel.empty() ? fs::path() : profile / rel; }

// The places of the cut installation, relative to the profile.
struct Places {
  fs::path staging_run, backup_run;  // relative; empty when none
};

// The model, read off the profile right after the cut; or, where the
// stick was mounted again since, which numbers its entries afresh, off it
// as it came back, each folder told by its bytes: the previous profile's
// are those of `renumbered_from`, the kind's template. An apply `later`
// than the case's first one had the archive its previous profile had.
void take_model(Case& c, Bench& bench, Kind kind, const fs::path& p, const std::set<std::string>& template_backups,
                Model& m, Places& places, bool later = false, const fs::path& renumbered_from = {}) {
  m.had_archive = kind != Kind::no_archive && kind != Kind::new_profile;
  std::error_code ec;
  auto a_run = [&](const fs::path& at) { return fs::is_directory(at, ec) && run_name(at.filename().string()); };
  for (const fs::path& b : test::backup_folders(p)) {
    if (!a_run(b)) continue;
    if (template_backups.count(b.filename().string())) {
      for (const char* name : {"cognition", "archive"})
        if (there(b / name)) m.earlier.insert(digest(b / name));
      continue;
    }
    places.backup_run = fs::relative(b, p);
  }
  for (fs::directory_iterator it(p / "recovery-staging", ec), end; !ec && it != end; it.increment(ec))
    if (a_run(it->path()) && !template_backups.count(it->path().filename().string()))
      places.staging_run = fs::relative(it->path(), p);
  if (!places.backup_run.empty()) places.staging_run = fs::path("recovery-staging") / places.backup_run.filename();

  for (const fs::path& run : {places.backup_run, places.staging_run})
    if (!run.empty() && there(p / run / kInstallIntentFile))
      m.records[run / kInstallIntentFile] = text_of(p / run / kInstallIntentFile);
  const fs::path backup = rebased(places.backup_run, p);
  std::optional<InstallIntent> intent;
  if (!backup.empty()) {
    auto read = read_install_intent(backup);
    if (!read) c.fault("setup", "the record does not read: " + read.error());
    else intent = *read;
  }
  m.record = intent.has_value();
  if (later) {
    const fs::path archive = places.backup_run.empty() ? fs::path("archive") : places.backup_run / "archive";
    m.had_archive = intent ? intent->previous_archive.has_value() : there(p / archive);
  }
  m.bytes.fill("absent");
  auto put = [&](Role r, const fs::path& rel) {
    m.at[r] = rel;
    m.bytes[r] = digest(p / rel);
    m.files[r] = telling_files(p / rel);
  };
  if (intent) {
    std::map<std::uint64_t, Role> roles = {{intent->previous_store, prev_store},
                                           {intent->restored_store, rest_store},
                                           {intent->restored_archive, rest_archive}};
    if (intent->previous_archive) roles.emplace(*intent->previous_archive, prev_archive);
    std::vector<fs::path> candidates = {"cognition", "archive"};
    for (const fs::path& run : {places.staging_run, places.backup_run})
      for (const char* name : {"cognition", "archive", "failed-cognition"}) candidates.push_back(run / name);
    for (const fs::path& rel : candidates) {
      if (!renumbered_from.empty()) {
        if (!fs::is_directory(p / rel, ec)) continue;
        const bool archive = rel.filename() == "archive";
        const Role previous = archive ? prev_archive : prev_store, restored = archive ? rest_archive : rest_store;
        const bool is_previous = (!archive || m.had_archive) && m.at[previous].empty() &&
                                 digest(p / rel) == digest(renumbered_from / rel.filename());
        const Role r = is_previous ? previous : restored;
        if (m.at[r].empty()) put(r, rel);
        continue;
      }
      const std::uint64_t ino = inode_at(p / rel);
      if (auto r = roles.find(ino); ino != 0 && r != roles.end()) put(r->second, rel);
    }
    c.say(std::string("record in place, heading ") + (intent->undo ? "back" : "forward"));
  } else if (!places.backup_run.empty()) {
    // Its record removed: the installation ended.
    put(prev_store, places.backup_run / "cognition");
    if (m.had_archive) put(prev_archive, places.backup_run / "archive");
    put(rest_store, "cognition");
    put(rest_archive, "archive");
    c.say("record removed: installed");
  } else {
    put(prev_store, "cognition");
    if (m.had_archive) put(prev_archive, "archive");
    if (!places.staging_run.empty()) {
      put(rest_store, places.staging_run / "cognition");
      put(rest_archive, places.staging_run / "archive");
    }
    c.say("no record yet: nothing moved");
  }
  std::string where;
  for (Role r : kRoles)
    if (m.bytes[r] != "absent")
      where += std::string(where.empty() ? "" : ", ") + role_names[r] + " at " + m.at[r].string();
  c.say(where);
  // Before an installation began, the restored archive may be a copy a
  // pull or a cut left half made.
  if (!later && bench.bundle_of(kind) == bench.short_bundle && m.had_archive && !places.backup_run.empty() &&
      m.bytes[prev_archive] != m.bytes[rest_archive] && m.bytes[rest_archive] != "absent")
    c.fault("setup", "short notes changed the archive");
}

// One of several installations piled one over another: its model and
// places, taken right after its apply was cut, and the bundle it applied.
struct Run {
  Model m;
  Places places;
  fs::path bundle;
  // It ran to its end (exit 0), or was cut once its record was removed:
  // what it installed, its model's restored pair, stays unless a later
  // apply is pending over it.
  bool completed = false;
};

// Applies cut one over another: the run folders of each but the last
// moved out of the profile before the next apply (a file manager, a sync
// client), so that each later apply took the live folders the one before
// left as its previous profile, and put back once the last was cut or had
// completed. The profile is to end as one of the two of the oldest whose
// record was in place, `base`, or the settling refused moving nothing.
// With an apply that completed (or an installation a later apply settled
// forward), the newest, `completed`: the profile is to end as what it
// installed, whole and verifying against its bundle, or as one of the two
// of the oldest after it whose record was in place; an older record is
// stale, set aside with its run folders kept, none of them the sweep's,
// or the settling refuses moving nothing. `older` is
// the base a way out the settling names leads to, that apply's result
// moved out of the profile by the user.
// The newest installation the profile's trace names as begun, read from
// its text; none where it names none.
std::optional<std::string> traced_begun(const fs::path& profile) {
  std::ifstream in(profile / "recovery-last-install.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\n  \"begun\": \"([0-9TZ.]+)\""))) return std::nullopt;
  return m[1].str();
}

// How the profile's trace tells that the installation `stamp` ended (its
// text: "completed", "undone", ...), read from the trace's text: the last
// completed one, the newest begun's end, one of the ends it keeps, one
// abandoned. None where it tells none.
std::optional<std::string> trace_end_of(const fs::path& profile, const std::string& stamp) {
  std::ifstream in(profile / "recovery-last-install.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::smatch m;
  const std::string quoted = "\"" + stamp + "\"";
  if (text.find("\n  \"stamp\": " + quoted) != std::string::npos) return "completed";
  if (text.find("\n  \"begun\": " + quoted) != std::string::npos) {
    if (std::regex_search(text, m, std::regex("\n  \"end\": \"([a-z]+)\""))) return m[1].str();
    return std::nullopt;
  }
  if (std::regex_search(text, m, std::regex("\"stamp\": " + quoted + ",\n      \"end\": \"([a-z]+)\"")))
    return m[1].str();
  if (text.find("\n    " + quoted) != std::string::npos) return "abandoned";
  return std::nullopt;
}
bool trace_tells_end(const fs::path& profile, const std::string& stamp) {
  return trace_end_of(profile, stamp).has_value();
}
std::optional<std::string> traced_begun(const fs::path& profile);
// Whether the record of `stamp` is one the trace tells ended, which settles
// nothing: but the newest one begun whose end its own record's removal noted.
bool told_ended(const fs::path& profile, const std::string& stamp) {
  if (!trace_tells_end(profile, stamp)) return false;
  return traced_begun(profile) != stamp ||
         text_of(profile / "recovery-last-install.json").find("\"ended_without_record\": true") != std::string::npos;
}

struct Pile {
  std::vector<Run> runs;  // oldest first
  std::size_t base = 0;
  // The base told by the run folders alone, before the trace was read: a
  // trace tampered with afterwards tells the tool nothing of those ends.
  std::size_t base_by_folders = 0, older_by_folders = 0;
  std::size_t older = 0;
  std::optional<std::size_t> completed;
  std::set<std::string> names;  // the time stamps of their runs
};

std::string moved_by_refusal(const fs::path& p, const std::set<std::string>& before);

// A command between piled applies, as a user runs one while some run
// folders are out of the profile: a verify, or an apply cut at the first
// call of its own installation, once it settled what it found. One that
// exits 0 is judged as any other; one that refuses moves nothing. What an
// apply cut so leaves (its staging folder, no record) is the sweep's, none
// of the pile's.
bool command_between(Case& c, Bench& bench, Kind kind, const fs::path& p, std::set<std::string>& known, Pile& pile) {
  const bool apply = c.twelfth_coin(25);
  const std::set<std::string> before = paths_below(p), runs_before = run_stamps(p);
  // Run as the pile's applies are.
  const std::vector<std::string> argv =
      bench.argv(apply ? "apply" : "verify", p, bench.bundle_of(kind), apply ? "install-call:1" : "");
  const Ran ran = bench.finish(test::start_program(argv, bench.scratch()), argv);
  if (c.hung) return false;
  if (apply) learn_runs(c, p, runs_before, bench.medium.stick != nullptr);
  if (ran.status == 0) judge_exit_0(c, bench.scratch(), p, apply ? "an apply between piled ones" : "a verify between piled applies");
  const std::size_t from = ran.err.rfind("ÉCHEC — ");
  const std::string failure = from == std::string::npos ? std::string() : first_line(ran.err.substr(from));
  c.say(std::string("then ") + (apply ? "an apply cut before its installation" : "a verify") + " (exit " +
        std::to_string(ran.status) + (ran.status > 0 && !failure.empty() ? ": " + without(failure, p) : "") + ")");
  if (ran.status > 0 && said::refusal(failure))
    if (const std::string moved = test::replace_all(moved_by_refusal(p, before), std::string(" +") + kRunLockFile, "");
        !moved.empty())
      c.fault("refusal moved", moved + ": " + without(failure, p));
  for (const std::string& stamp : run_stamps(p))
    if (known.insert(stamp).second) pile.names.insert(stamp);
  return true;
}

// Whether the pile was made: a first apply that refused, instead of being
// cut, is a fault of its own. In a share of the cases (`any_order`) any
// of the applies may complete, and each run's folders, moved out or not,
// come back at a drawn time: before a later apply, which then settles
// what they hold, or once the last has run, in a drawn order. Some shapes
// are drawn as such, a first apply cut with its restored cognition live:
// a later one completes over it; a third completes, the first's folders
// back before it, the second's after; the first cut with both its
// folders live, the second completing, the third cut over it; or the
// second completing over the first, its folders still out when the
// first's come back before the third.
bool pile_up(Case& c, Bench& bench, Kind kind, const fs::path& p, const std::set<std::string>& template_backups,
             bool others_before, Pile& pile, bool any_order) {
  int applies = c.fourth_coin(30) ? 3 : 2;
  const bool complete_last = c.fourth_coin(20);
  struct Step {
    bool complete = false;
    std::string point;  // a named point to cut at, when any
    bool out = true;    // its run folders moved out of the profile
    int back = 0;       // the apply before which they come back; `applies`: after the last
  };
  std::vector<Step> plan;
  if (any_order) {
    const bool stick = bench.medium.stick != nullptr;
    const std::string cognition_live =
        stick ? "kill:after rename cognition staging -> live" : "kill:after exchange cognition";
    const std::string both_live = stick ? "kill:after rename archive staging -> live" : "kill:after exchange archive";
    const int shape = c.seventh_draw(100);
    if (shape < 25) {
      applies = 2;
      plan = {{false, cognition_live, true, 2}, {true, "", false, 2}};
    } else if (shape < 40) {
      applies = 3;
      plan = {{false, cognition_live, true, 2}, {false, "", true, 3}, {true, "", false, 3}};
    } else if (shape < 50) {
      applies = 3;
      plan = {{false, both_live, true, 3}, {true, "", true, 3}, {false, cognition_live, false, 3}};
    } else {
      for (int i = 0; i < applies; ++i) {
        Step step;
        step.complete = c.seventh_coin(i == 0 ? 15 : 35);
        step.out = c.seventh_coin(85);
        step.back = i + 2 + c.seventh_draw(std::max(1, applies - i - 1));
        plan.push_back(step);
      }
    }
    // The first one's folders back before a third apply while those of
    // the second, completed over it, are still out: nothing in the run
    // folders then tells of the completed one.
    if (c.eleventh_coin(25)) {
      applies = 3;
      plan = {{false, cognition_live, true, 2}, {true, "", true, 3}, {false, "", false, 3}};
    }
  }
  const fs::path away = bench.medium.root / ("ailleurs" + std::to_string(bench.copies++));
  std::set<std::string> known = template_backups;
  struct Out {
    std::vector<fs::path> moved;  // relative to the profile
    int back = 0;                 // the apply before which they come back; `applies`: after the last
  };
  std::vector<Out> outs;
  std::error_code ec;
  auto put_back = [&](Out& out) {
    for (const fs::path& rel : out.moved) {
      fs::rename(away / rel, p / rel, ec);
      if (ec) {
        c.fault("setup", "putting " + rel.string() + " back: " + ec.message());
        return false;
      }
    }
    out.moved.clear();
    return true;
  };
  for (int i = 0; i < applies; ++i) {
    if (any_order) {
      bool back = false;
      for (Out& out : outs)
        if (out.back == i && !out.moved.empty()) {
          if (!put_back(out)) return false;
          back = true;
        }
      if (back) c.say("the run folders due back put back");
    }
    if (i > 0 && c.twelfth_coin(25) && !command_between(c, bench, kind, p, known, pile)) return false;
    const bool other = i > 0 && c.fourth_coin(25);
    const fs::path bundle = other ? bench.other_bundle(kind) : bench.bundle_of(kind);
    const bool complete = any_order ? plan[i].complete : i > 0 && i + 1 == applies && complete_last;
    // Cut at one of the installation's points, or for the first at any of
    // its calls: a later apply, whose previous profile may be a mixed pair,
    // makes more calls before its record.
    const bool by_call = i == 0 && c.fourth_coin(40);
    std::string at = std::to_string(1 + c.fourth_draw(by_call ? bench.calls.at(kind) : 14));
    if (any_order && !plan[i].point.empty()) at = plan[i].point;
    const std::string kill = complete                                   ? std::string()
                             : by_call && (!any_order || plan[i].point.empty()) ? "install-call:" + at
                                                                                : at;
    const std::vector<std::string> argv = bench.argv("apply", p, bundle, kill);
    const std::set<std::string> runs_before = run_stamps(p), paths_before = paths_below(p);
    const Ran ran = bench.finish(test::start_program(argv, bench.scratch()), argv);
    if (c.hung) return false;
    learn_runs(c, p, runs_before, bench.medium.stick != nullptr);
    if (ran.status == 0) judge_exit_0(c, bench.scratch(), p, "apply " + std::to_string(i + 1) + " of the pile");
    const std::string first = first_line(ran.err);
    if (ran.status > 0 && said::refusal(first))
      if (const std::string moved = test::replace_all(moved_by_refusal(p, paths_before), std::string(" +") + kRunLockFile, "");
          !moved.empty())
        c.fault("refusal moved", "apply " + std::to_string(i + 1) + " of the pile:" + moved + ": " + without(first, p));
    std::string how = complete ? "apply run to its end"
                               : std::string("apply cut at ") + (kill.starts_with("install-call:") ? "call " : "point ") +
                                     (at.starts_with("kill:") ? at.substr(5) : at);
    if (other) how += " with the other bundle";
    if (ran.status != -SIGKILL)
      how += " (exit " + std::to_string(ran.status) + (ran.status ? ": " + without(first, p) : "") + ")";
    c.say(i == 0 ? how : "then " + how);
    // A first apply with fewer points ends as it would.
    if (i == 0 && ran.status != -SIGKILL && ran.status != 0) {
      c.fault(others_before ? "apply refused other programs' files" : "setup",
              "the first apply refused: " + without(first, p));
      return false;
    }
    Run run{{}, {}, bundle};
    run.completed = ran.status == 0;
    take_model(c, bench, kind, p, known, run.m, run.places, i > 0);
    // Cut once its record was removed, it had installed its profile: as
    // done as one that exited.
    if (!run.m.record && !run.places.backup_run.empty() && ran.status == -SIGKILL) run.completed = true;
    for (const fs::path& folder : {run.places.backup_run, run.places.staging_run})
      if (!folder.empty()) pile.names.insert(folder.filename().string());
    pile.runs.push_back(std::move(run));
    const bool last = i + 1 == applies;
    // The last one's run folders out too, in a share of the cases.
    if (last && !c.twelfth_coin(20)) break;
    // All the run made, under its temporary name too.
    std::vector<fs::path> runs;
    std::set<std::string> names;
    for (const char* area : {"recovery-backups", "recovery-staging"})
      for (fs::directory_iterator it(p / area, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.ends_with(".tmp")) name.resize(name.size() - 4);
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory && run_name(name) && !known.count(name)) {
          runs.push_back(fs::path(area) / it->path().filename());
          names.insert(name);
        }
      }
    known.insert(names.begin(), names.end());
    pile.names.insert(names.begin(), names.end());
    if (!last && any_order && !plan[i].out) {
      c.say("its run folders left in the profile");
      continue;
    }
    Out out;
    out.back = any_order && !last ? std::min(plan[i].back, applies) : applies;
    for (const fs::path& rel : runs) {
      fs::create_directories(away / rel.parent_path(), ec);
      fs::rename(p / rel, away / rel, ec);
      if (ec) {
        c.fault("setup", "moving " + rel.string() + " out: " + ec.message());
        return false;
      }
      out.moved.push_back(rel);
    }
    c.say(runs.empty() ? "no run folder to move out"
                       : std::string("its run folders moved out of the profile") +
                             (last                     ? " too"
                              : any_order ? out.back < applies ? ", due back before apply " + std::to_string(out.back + 1)
                                                               : ", due back after the last"
                                          : ""));
    outs.push_back(std::move(out));
  }
  // Those due back after the last, in a drawn order.
  const bool newest_first = any_order && outs.size() > 1 && c.seventh_coin(50);
  if (newest_first) std::reverse(outs.begin(), outs.end());
  bool back = false;
  for (Out& out : outs)
    if (!out.moved.empty()) {
      const fs::path first = out.moved.front();
      if (!put_back(out)) return false;
      back = true;
      // A command once some are back.
      if (c.twelfth_coin(30)) {
        c.say("the run folders of " + first.filename().string() + " put back");
        if (!command_between(c, bench, kind, p, known, pile)) return false;
      }
    }
  if (back) c.say(newest_first ? "the run folders moved out put back, the newest first" : "the run folders moved out put back");
  // A later apply that met an older run's folders may have written its
  // record again: each copy as the pile left it.
  for (Run& run : pile.runs)
    for (auto& [rel, text] : run.m.records)
      if (there(p / rel)) text = text_of(p / rel);
  // The oldest whose record was in place and still is (a later apply that
  // met its folders settled it); after the newest that completed when one
  // did, else that one.
  // An installation a later apply settled forward is done as one that
  // completed: its backup folder, its record gone, keeps its previous
  // cognition.
  std::optional<std::size_t> completed_by_folders;
  for (std::size_t i = 0; i < pile.runs.size(); ++i) {
    const Run& run = pile.runs[i];
    const fs::path backup = run.places.backup_run;
    const bool record_gone = !backup.empty() && !there(p / backup / kInstallIntentFile) &&
                             !(run.places.staging_run.empty() ? false : there(p / run.places.staging_run / kInstallIntentFile));
    // One the trace tells completed is so whether its record came back or
    // not: a record whose end the trace tells settles nothing.
    const bool settled = !run.completed && run.m.record &&
                         ((record_gone && run.m.bytes[prev_store] != "absent" &&
                           digest(p / backup / "cognition") == run.m.bytes[prev_store]) ||
                          // taken as completed while its run folders were out
                          trace_end_of(p, backup.filename().string()) == "completed");
    if (run.completed || settled) pile.completed = i;
    // By the folders alone, a record back tells no end.
    if (run.completed || (settled && record_gone)) completed_by_folders = i;
  }
  auto pending = [&](const Run& run) {
    if (!run.m.record) return false;
    for (const fs::path& folder : {run.places.backup_run, run.places.staging_run})
      if (!folder.empty() && there(p / folder / kInstallIntentFile)) return true;
    return false;
  };
  auto oldest_recorded = [&](std::size_t from) {
    std::size_t base = pile.runs.size() - 1;
    for (std::size_t i = pile.runs.size(); i-- > from;)
      if (pending(pile.runs[i])) base = i;
    return base;
  };
  pile.older = oldest_recorded(0);
  pile.base = pile.older;
  if (pile.completed) {
    pile.base = oldest_recorded(*pile.completed + 1);
    if (!pending(pile.runs[pile.base])) pile.base = *pile.completed;
  }
  pile.base_by_folders = pile.older;
  if (completed_by_folders) {
    pile.base_by_folders = oldest_recorded(*completed_by_folders + 1);
    if (!pending(pile.runs[pile.base_by_folders])) pile.base_by_folders = *completed_by_folders;
  }
  pile.older_by_folders = pile.older;
  // An apply begins only once no other is unfinished: a record whose end
  // the trace tells settles nothing, but for the newest one begun whose end
  // its own record's removal noted. The records left (one settles alone,
  // by its record; several, cut before the trace told their start, as
  // before) are judged without those.
  if (const std::optional<std::string> begun = traced_begun(p)) {
    const std::string text = text_of(p / "recovery-last-install.json");
    const bool begun_out = text.find("\"ended_without_record\": true") != std::string::npos;
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < pile.runs.size(); ++i) {
      if (!pending(pile.runs[i])) continue;
      const std::string stamp = pile.runs[i].places.backup_run.filename().string();
      if (!trace_tells_end(p, stamp) || (stamp == *begun && !begun_out)) left.push_back(i);
    }
    // Beside an apply that completed after it, that one is judged as before.
    const bool completed_after = !left.empty() && pile.completed && *pile.completed >= left.front();
    // The rest are judged as before, without those the trace tells ended.
    if (!left.empty() && !completed_after) pile.base = pile.older = left.front();
    // None left: the live pair is what the newest one begun left at its end,
    // its record still there or removed by a command between that settled it
    // (the settling notes it begun).
    if (left.empty())
      for (std::size_t i = 0; i < pile.runs.size(); ++i)
        if ((pending(pile.runs[i]) || pile.completed == i) && pile.runs[i].places.backup_run.filename() == *begun)
          pile.base = pile.older = i;
  }
  return true;
}

// A file another program dropped, with bytes of its own.
struct Stray {
  fs::path rel;      // relative to the profile
  int depth;         // of the file below the folder it was dropped into
  std::string text;
  std::string home;  // what that folder held then
  bool in_store;     // that folder is one of the installation's stores
  bool may_vanish = false;  // a journal of the archive's engine, which removes it itself
  bool fixed = false;       // at the profile's top: it stays where it is
  // There before the apply: a store the installation copies takes a copy
  // of it along, which may stay where the sweep removes the store.
  bool copied = false;
};

// What stood at a run folder's name once that folder went to a Trash: a
// sync client's placeholder (a plain file), or a link to the folder.
struct StandIn {
  fs::path rel;  // relative to the profile
  bool link = false;
  std::string text;  // the file's bytes
  fs::path target;   // the link's
  bool fifo = false;
  fs::path trashed;  // where the folder that stood there went
  // A device or a socket, kept as its kind: none for the others.
  fs::file_type special = fs::file_type::none;
};

// One profile as the hands and other programs left it for the next command.
struct Tampered {
  fs::path profile;
  std::vector<fs::path> by_hand;  // stores copied back to a live name, relative
  std::vector<Stray> strays;
  std::map<fs::path, std::string> damaged;  // copies of the record made unreadable or foreign, as written
  std::vector<StandIn> stand_ins;
  std::vector<fs::path> outside;  // outside the profile, which no command may change
  fs::path sibling;               // a folder beside the profile, by its name: the same name in another form
  std::string sibling_state;      // what it held when made, before any command
  // An entry of another kind put at one of the tool's names (relative),
  // and whether a copy of the record that serves stands elsewhere: only
  // then may settling take it as missing rather than refuse naming it.
  fs::path odd;
  std::string odd_kind;  // as a line names it: "un tube nommé", "un lien symbolique", "un dossier"
  bool odd_copy_serves = false;
  fs::file_type odd_type = fs::file_type::none;  // as put there
  // At a store's lock file or a receipt, which settling never needs: named
  // by the refusals it causes alone.
  bool odd_met_only = false;
  // The backup folder in a Trash, put back once a command settled
  // without it: where it lies there.
  fs::path trashed_backup;
  // The live pair changed by hand since the cut (a store emptied, moved,
  // replaced or copied back, a file of the other copy put in): with no
  // installation pending, what a command then finds live is the hand's.
  bool live_by_hand = false;
  // The profile's trace tampered with since the cut: taken for none.
  bool trace_tampered = false;
  // Since the first apply of the case: the ends the tool wrote of the
  // case's own installations may be lost. One tampered with before it is
  // written again by that apply and tells every one of them.
  bool trace_tampered_since_apply = false;
  // The run folders taken out of the profile after the cut, relative, with
  // where each lies now.
  std::vector<std::pair<fs::path, fs::path>> out_of_profile;
  // A copy of a run folder under another name, relative, and what it held.
  fs::path run_copy;
  std::string run_copy_state;
};

// What is at `at`, not following links: each entry below it by name and
// type, with a file's bytes and a link's target.
std::string state_of(const fs::path& at) {
  std::error_code ec;
  auto one = [&](const fs::path& path) -> std::string {
    const fs::file_type type = fs::symlink_status(path, ec).type();
    if (type == fs::file_type::symlink) return "link " + fs::read_symlink(path, ec).string();
    if (type == fs::file_type::regular) return "file " + platform::sha256_hex(text_of(path));
    if (type == fs::file_type::directory) return "folder";
    return type == fs::file_type::not_found ? "absent" : "other";
  };
  std::string out = one(at) + "\n";
  if (fs::symlink_status(at, ec).type() != fs::file_type::directory) return out;
  std::vector<std::string> entries;
  for (fs::recursive_directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(fs::relative(it->path(), at).string() + " " + one(it->path()));
  std::sort(entries.begin(), entries.end());
  for (const std::string& e : entries) out += e + "\n";
  return out;
}

// `rel` below `p` is reached through no link: a link stands for nothing
// of the installation, since the tool never follows one.
bool reached(const fs::path& p, const fs::path& rel) {
  fs::path at = p;
  std::error_code ec;
  for (const fs::path& part : rel) {
    at /= part;
    if (fs::symlink_status(at, ec).type() == fs::file_type::symlink) return false;
  }
  return there(at);
}

// The installation's folders that exist, relative to the profile: the
// live ones, the run folders, their stores, with `recovery-staging` and
// `recovery-backups`; the stores alone when `stores`.
std::vector<fs::path> installation_folders(const fs::path& p, const Places& places, bool stores) {
  std::vector<fs::path> out;
  for (const char* name : {"cognition", "archive"})
    if (there(p / name)) out.emplace_back(name);
  if (!stores)
    for (const char* name : {"recovery-staging", "recovery-backups"})
      if (there(p / name)) out.emplace_back(name);
  for (const fs::path& run : {places.staging_run, places.backup_run}) {
    if (run.empty() || !there(p / run)) continue;
    if (!stores) out.push_back(run);
    for (const char* name : {"cognition", "archive", "failed-cognition"})
      if (there(p / run / name)) out.push_back(run / name);
  }
  return out;
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Drops into `folder` (relative) what a file manager, an editor or a
// system leaves there.
void drop_stray(Case& c, Tampered& t, const fs::path& folder, int kind) {
  const fs::path at = t.profile / folder;
  std::string entry = "notes";
  std::error_code ec;
  for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
    if (!dropped_here(it->path().filename())) entry = it->path().filename().string();
  fs::path rel;
  int depth = 1;
  switch (kind) {
    case 0: rel = folder / ".DS_Store"; break;
    case 1: rel = folder / ("._" + entry); break;
    case 2: rel = folder / "Thumbs.db"; break;
    case 3: rel = folder / "desktop.ini"; break;
    case 4: rel = folder / (entry + "~"); break;
    default:
      rel = folder / ".fseventsd" / "fseventsd-uuid";
      depth = 2;
      fs::create_directory(t.profile / folder / ".fseventsd", ec);
      break;
  }
  if (there(t.profile / rel)) return;
  const std::string home = digest(at);
  const std::string name = folder.filename().string();
  const bool store = name == "cognition" || name == "archive" || name == "failed-cognition";
  const std::string text = "laissé par un autre programme " + std::to_string(c.seed) + " " + rel.string() + "\n";
  write_text(t.profile / rel, text);
  // One dropped there before went with its folder's entries: this one,
  // of the same bytes, is in the folder as it now is.
  std::erase_if(t.strays, [&](const Stray& s) { return s.rel == rel; });
  t.strays.push_back({rel, depth, text, home, store});
}

// What other programs do to a profile every day, drawn in a share of the
// cases: files left in every folder before the apply (a Mac's file manager
// browsing it, a copy from a Mac, names no list foresees), changed,
// resized or removed after the cut; a file of the other copy of a store
// put into one; names a store's engine or a sync client makes beside a
// store's files; and, as the next command, an export of a 0.2 store that
// holds such files.
struct Others {
  bool on = false;
  std::map<std::string, int> before;  // the bytes of each file left before the apply, and its depth
  std::vector<Stray> strays;          // those found after the cut, and the ones dropped then
  bool export_next = false;
  std::set<std::string> left_out;                 // in the 0.2 store, relative to it: other programs' files
  std::map<std::string, std::string> legacy_tree;  // every file of the 0.2 store, with its bytes
};

std::string left_text(const Case& c, const std::string& when, const fs::path& rel) {
  return "laissé par un autre programme " + std::to_string(c.seed) + " " + when + " " + rel.string() + "\n";
}

// An entry of `folder` that no other program left, to name a copy after.
std::string entry_of(const fs::path& folder) {
  std::string entry = "notes";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (!dropped_here(it->path().filename())) entry = it->path().filename().string();
  return entry;
}

bool store_folder(const fs::path& folder) {
  const std::string name = folder.filename().string();
  return name == "cognition" || name == "archive" || name == "failed-cognition";
}

// Before the apply: a `.DS_Store` in every folder, a `._name` beside every
// entry, or names no list foresees, in the profile's folders but its 0.2
// store, whose own draw is the export's.
void leave_before_apply(Case& c, const Bench& bench, const fs::path& p, Others& o) {
  std::vector<fs::path> folders = {fs::path()};
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path rel = fs::relative(it->path(), p);
    entries.push_back(rel);
    if (rel == "quorin-vesk.vkv")
      it.disable_recursion_pending();
    else if (it->is_directory(ec))
      folders.push_back(rel);
  }
  bool ds = c.more_coin(55);
  const bool dot = c.more_coin(50);
  const bool odd = c.more_coin(50);
  if (!ds && !dot && !odd) ds = true;
  std::vector<std::string> said;
  auto leave = [&](const fs::path& rel, int depth) {
    if (there(p / rel)) return;
    fs::create_directories((p / rel).parent_path(), ec);
    const std::string text = left_text(c, "avant l'installation", rel);
    write_text(p / rel, text);
    o.before[text] = depth;
  };
  if (ds) {
    for (const fs::path& folder : folders) leave(folder / ".DS_Store", 1);
    said.push_back("a .DS_Store in each folder");
  }
  if (dot) {
    for (const fs::path& rel : entries) leave(rel.parent_path() / ("._" + rel.filename().string()), 1);
    said.push_back("a ._name beside every entry");
  }
  if (odd) {
    std::string names;
    for (int n = 1 + c.more_draw(3); n > 0; --n) {
      const fs::path folder = folders[c.more_draw(static_cast<int>(folders.size()))];
      const std::string entry = entry_of(p / folder);
      fs::path rel;
      int depth = 1;
      switch (c.more_draw(9)) {
        // A Mac's folder icon: its carriage return is a private character
        // on a stick.
        case 0: rel = folder / (bench.medium.stick ? "Icon\xEF\x80\x8D" : "Icon\r"); break;
        case 1: rel = folder / ".localized"; break;
        case 2: rel = folder / ".directory"; break;
        case 3: rel = folder / (entry + " (conflicted copy)"); break;
        case 4: rel = folder / (entry + " (1)"); break;
        case 5: rel = folder / ".Trashes" / "501" / "notes.txt", depth = 3; break;
        case 6: rel = folder / ".fseventsd" / "fseventsd-uuid", depth = 2; break;
        case 7: rel = folder / "System Volume Information" / "IndexerVolumeGuid", depth = 2; break;
        default: rel = folder / ".Spotlight-V100" / "Store-V2" / "store.db", depth = 3; break;
      }
      leave(rel, depth);
      names += (names.empty() ? "" : ", ") + rel.string();
    }
    said.push_back("unforeseen names (" + names + ")");
  }
  std::string all;
  for (const std::string& x : said) all += (all.empty() ? "" : ", ") + x;
  c.say("other programs' files before the apply: " + all);
}

// After the cut: the files left before the apply found where the
// installation left them, then a file manager rewriting each `.DS_Store`
// with another size, the `._` files cleaned away, each at random kept,
// rewritten, resized or removed, or all left alone.
void change_after_cut(Case& c, const fs::path& p, Others& o) {
  std::set<std::uintmax_t> sizes;
  for (const auto& [text, depth] : o.before) sizes.insert(text.size());
  std::vector<std::pair<fs::path, int>> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || !sizes.count(it->file_size(ec))) continue;
    if (auto b = o.before.find(text_of(it->path())); b != o.before.end())
      found.emplace_back(fs::relative(it->path(), p), b->second);
  }
  std::sort(found.begin(), found.end());
  const int how = c.more_draw(100);
  const int policy = how < 30 ? 0 : how < 55 ? 1 : how < 90 ? 2 : 3;
  static const char* const kPolicy[] = {"each .DS_Store rewritten with another size", "the ._ files cleaned away",
                                        "each kept, rewritten, resized or removed at random", "left as they are"};
  int changed = 0, removed = 0;
  for (const auto& [rel, depth] : found) {
    const std::string name = rel.filename().string();
    int act = 0;  // kept, rewritten with another size, with the same size, removed
    if (policy == 0 && name == ".DS_Store") act = 1;
    if (policy == 1 && name.starts_with("._")) act = 3;
    if (policy == 2) act = c.more_draw(4);
    std::string text = text_of(p / rel);
    if (act == 3) {
      fs::remove(p / rel, ec);
      ++removed;
      continue;
    }
    if (act == 1) text += "vu de nouveau, réécrit plus long\n";
    if (act == 2) text[0] = 'L';
    if (act != 0) {
      write_text(p / rel, text);
      ++changed;
    }
    fs::path folder = rel;
    for (int up = 0; up < depth; ++up) folder = folder.parent_path();
    Stray s{rel, depth, text, digest(p / folder), store_folder(folder)};
    s.fixed = folder.empty();
    s.copied = true;
    o.strays.push_back(s);
  }
  c.say(std::to_string(found.size()) + " of them found after the cut, " + kPolicy[policy] + " (" +
        std::to_string(changed) + " changed, " + std::to_string(removed) + " removed)");
}

// A file of one cognition of the installation put into the other, under a
// name the other does not hold: its engine's, with its bytes.
void put_other_copy(Case& c, const fs::path& p, const Model& m, Others& o) {
  std::vector<std::pair<fs::path, fs::path>> choices;  // the file, the folder it goes into
  for (auto [into, from] : {std::pair{rest_store, prev_store}, std::pair{prev_store, rest_store}}) {
    if (m.bytes[into] == "absent" || m.bytes[from] == "absent" || !there(p / m.at[into])) continue;
    const auto theirs = telling_files(p / m.at[from]);
    const auto ours = telling_files(p / m.at[into]);
    for (const auto& [name, bytes] : theirs)
      if (!ours.count(name) && name != "LOCK") choices.emplace_back(m.at[from] / name, m.at[into]);
  }
  if (choices.empty()) return;
  const auto [file, into] = choices[c.more_draw(static_cast<int>(choices.size()))];
  const fs::path rel = into / file.filename();
  std::error_code ec;
  fs::copy_file(p / file, p / rel, ec);
  if (ec) return c.fault("setup", "copying " + file.string() + " into " + into.string() + ": " + ec.message());
  o.strays.push_back({rel, 1, text_of(p / rel), digest(p / into), true});
  c.say(file.string() + " put into " + into.string());
}

// Names beside a store's files: its engine's info log rotated, an editor's
// or a sync client's copies, the archive's journals as its engine leaves
// them (empty).
void drop_store_like(Case& c, const fs::path& p, const Places& places, Others& o) {
  const std::vector<fs::path> stores = installation_folders(p, places, true);
  if (stores.empty()) return;
  std::string said;
  for (int n = 1 + c.more_draw(3); n > 0; --n) {
    const fs::path folder = stores[c.more_draw(static_cast<int>(stores.size()))];
    const auto own = telling_files(p / folder);
    if (own.empty()) continue;  // an empty store: nothing of its own to stand beside
    std::vector<std::string> names;
    for (const auto& [name, bytes] : own) names.push_back(name);
    const std::string entry = names[c.more_draw(static_cast<int>(names.size()))];
    const bool archive = own.count("archive.sqlite3") > 0;
    std::string name;
    bool journal = false;
    switch (c.more_draw(5)) {
      case 0:
        if (archive) {
          static const char* const kJournals[] = {"archive.sqlite3-journal", "archive.sqlite3-wal", "archive.sqlite3-shm"};
          name = kJournals[c.more_draw(3)];
          journal = true;
        } else {
          name = "LOG.old." + std::to_string(1700000000000000ULL + static_cast<std::uint64_t>(c.more_draw(1000000)));
        }
        break;
      case 1: name = entry + "~"; break;
      case 2: name = entry + " (conflicted copy)"; break;
      case 3: {
        const std::size_t dot = entry.find('.');
        name = dot == std::string::npos ? entry + " (1)" : entry.substr(0, dot) + " (1)" + entry.substr(dot);
        break;
      }
      default: name = entry + " (conflicted copy 2)"; break;
    }
    const fs::path rel = folder / name;
    if (there(p / rel)) continue;
    const std::string text = journal ? std::string() : left_text(c, "après la coupure", rel);
    write_text(p / rel, text);
    Stray s{rel, 1, text, digest(p / folder), true};
    s.may_vanish = journal;
    o.strays.push_back(s);
    said += (said.empty() ? "" : ", ") + rel.string();
  }
  if (!said.empty()) c.say("store-like names dropped: " + said);
}

// The 0.2 store as a copy from a Mac leaves it: a `._name` beside each of
// its files and folders, a `.DS_Store` in one of its folders.
void leave_in_legacy_store(Case& c, const fs::path& p, Others& o) {
  const fs::path store = p / "quorin-vesk.vkv";
  std::vector<fs::path> entries, folders = {fs::path()};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path rel = fs::relative(it->path(), store);
    entries.push_back(rel);
    if (it->is_directory(ec)) folders.push_back(rel);
  }
  for (const fs::path& rel : entries) o.left_out.insert((rel.parent_path() / ("._" + rel.filename().string())).string());
  o.left_out.insert((folders[c.more_draw(static_cast<int>(folders.size()))] / ".DS_Store").string());
  for (const std::string& rel : o.left_out) write_text(store / rel, left_text(c, "dans le magasin 0.2", rel));
  for (fs::recursive_directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) o.legacy_tree[fs::relative(it->path(), store).string()] = text_of(it->path());
  c.say("the 0.2 store holds " + std::to_string(o.left_out.size()) + " files of other programs");
}

// The names an export receipt gives: every string it holds, wherever it
// lies in it.
std::vector<std::string> receipt_names(const fs::path& receipt) {
  std::vector<std::string> out;
  auto parsed = json::parse(text_of(receipt));
  if (!parsed) return out;
  std::function<void(const json::Value&)> walk = [&](const json::Value& v) {
    if (v.is_string()) out.push_back(v.as_string());
    if (v.is_array())
      for (const json::Value& item : v.as_array()) walk(item);
    if (v.is_object())
      for (const json::Member& member : v.as_object()) walk(member.value);
  };
  walk(*parsed);
  return out;
}

// `said` names the file at `rel` in the 0.2 store, by that path or ending
// with it.
bool names_file(const std::string& said, const std::string& rel) {
  return said == rel || said.ends_with("/" + rel);
}

// The export of a 0.2 store holding other programs' files: it succeeds,
// leaves the store as it was, and its receipt and inventory name every
// file it left out, and none of the store's. One that refuses what stands
// at one of the tool's names (`odd`), naming it, is sound.
void check_export(Case& c, const Others& o, const fs::path& p, const Ran& exported, const fs::path& out,
                  const fs::path& odd) {
  const fs::path store = p / "quorin-vesk.vkv";
  std::map<std::string, std::string> now;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) now[it->path().lexically_relative(store).string()] = text_of(it->path());
  // The store's lock file, where another entry took its place, is left out.
  std::map<std::string, std::string> was = o.legacy_tree;
  if (odd == fs::path("quorin-vesk.vkv") / "LOCK") was.erase("LOCK"), now.erase("LOCK");
  if (now != was) {
    std::string differ;
    for (const auto& [name, text] : now)
      if (auto w = was.find(name); w == was.end() || w->second != text) differ += " " + name;
    for (const auto& [name, text] : was)
      if (!now.contains(name)) differ += " " + name + " (gone)";
    c.fault("export changed the 0.2 store", "its files are not as they were:" + differ);
  }
  if (exported.status != 0 && !odd.empty() && exported.err.find((p / odd).string()) != std::string::npos) return;
  if (exported.status != 0)
    return c.fault("export refused other programs' files", without(first_line(exported.err), p));
  const std::vector<std::string> receipt = receipt_names(out / "export-receipt.json");
  const std::string inventory = text_of(out / "INVENTAIRE.md");
  for (const auto& [rel, bytes] : o.legacy_tree) {
    const bool named = std::any_of(receipt.begin(), receipt.end(), [&](const std::string& s) { return names_file(s, rel); });
    if (o.left_out.count(rel)) {
      if (!named) c.fault("left out unnamed", "the export receipt does not name " + rel);
      if (inventory.find(rel) == std::string::npos) c.fault("left out unnamed", "INVENTAIRE.md does not name " + rel);
    } else if (named) {
      c.fault("store file left out", "the export receipt names " + rel + " of the 0.2 store");
    }
  }
}

// One of the installation's folders moved out, deleted, emptied or
// replaced; files dropped into its folders; a copy of its record damaged
// or replaced by another run's; a store copied back by hand; a folder
// made under one of its names.
void tamper_once(Case& c, Bench& bench, Tampered& t, const Places& places) {
  const fs::path& p = t.profile;
  std::error_code ec;
  const int what = c.draw(12);
  if (what < 2) {
    // One of the installation's stores emptied, or replaced by an empty
    // folder: two empty folders where the previous cognition was empty.
    std::vector<fs::path> stores;
    for (const fs::path& rel : installation_folders(p, places, true))
      if (digest(p / rel) != platform::sha256_hex("")) stores.push_back(rel);
    if (stores.empty()) return;
    const fs::path rel = stores[c.draw(static_cast<int>(stores.size()))];
    if (c.coin(50)) {
      for (fs::directory_iterator it(p / rel, ec), end; !ec && it != end; it.increment(ec)) fs::remove_all(it->path());
      c.say(rel.string() + " emptied (its entries deleted)");
    } else {
      fs::remove_all(p / rel, ec);
      fs::create_directory(p / rel, ec);
      c.say(rel.string() + " replaced by an empty folder");
    }
    if (ec) c.fault("setup", "emptying " + rel.string() + ": " + ec.message());
  } else if (what < 6) {
    std::vector<fs::path> targets = installation_folders(p, places, false);
    // Earlier backups are not this installation's.
    std::erase(targets, fs::path("recovery-backups"));
    if (targets.empty()) return;
    const fs::path rel = targets[c.draw(static_cast<int>(targets.size()))];
    const fs::path at = p / rel;
    switch (c.draw(4)) {
      case 0: {
        const fs::path trash = bench.medium.root / ("Corbeille" + std::to_string(bench.copies++));
        fs::create_directories(trash);
        fs::rename(at, trash / at.filename(), ec);
        c.say(rel.string() + " moved to the Trash");
        break;
      }
      case 1:
        fs::remove_all(at, ec);
        c.say(rel.string() + " deleted");
        break;
      case 2:
        for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) fs::remove_all(it->path());
        c.say(rel.string() + " emptied (its entries deleted)");
        break;
      default:
        fs::remove_all(at, ec);
        fs::create_directory(at, ec);
        c.say(rel.string() + " replaced by an empty folder");
        break;
    }
    if (ec) c.fault("setup", "tampering with " + rel.string() + ": " + ec.message());
  } else if (what < 8) {
    // A file manager opening each folder, or files left here and there.
    const std::vector<fs::path> stores = installation_folders(p, places, true);
    const std::vector<fs::path> all = installation_folders(p, places, false);
    const std::size_t before = t.strays.size();
    if (c.coin(35) && !stores.empty()) {
      const int kind = c.draw(2);
      for (const fs::path& folder : stores) drop_stray(c, t, folder, kind);
      if (c.coin(50)) drop_stray(c, t, "", kind);
    } else {
      std::vector<fs::path> into = all;
      into.emplace_back();
      for (int n = 1 + c.draw(3); n > 0; --n) drop_stray(c, t, into[c.draw(static_cast<int>(into.size()))], c.draw(6));
    }
    std::string said;
    for (std::size_t i = before; i < t.strays.size(); ++i) said += (said.empty() ? "" : ", ") + t.strays[i].rel.string();
    c.say("files of other programs dropped: " + (said.empty() ? std::string("none") : said));
  } else if (what < 10) {
    // A copy of the record damaged as a disk error, a repair or a hand
    // leaves it, or replaced by the record of another cut install.
    std::vector<fs::path> copies;
    for (const fs::path& run : {places.backup_run, places.staging_run})
      if (!run.empty() && there(p / run / kInstallIntentFile)) copies.push_back(run / kInstallIntentFile);
    if (copies.empty()) return;
    if (copies.size() == 2 && c.coin(50)) copies.erase(copies.begin() + c.draw(2));
    const int how = c.draw(3);
    const std::string foreign = bench.foreign_records[c.draw(static_cast<int>(bench.foreign_records.size()))];
    for (const fs::path& rel : copies) {
      const std::string text = text_of(p / rel);
      const std::string spoiled = how == 0 ? std::string() : how == 1 ? text.substr(0, text.size() / 2) : foreign;
      write_text(p / rel, spoiled);
      t.damaged[rel] = spoiled;
      c.say(rel.string() + (how == 0 ? " emptied" : how == 1 ? " cut in half" : " replaced by another run's record"));
    }
  } else if (what < 11) {
    // A restore by hand: a store of the run's folders copied to its live
    // name (what was live moved to the Trash), or an empty live folder.
    std::vector<fs::path> sources;
    for (const fs::path& run : {places.staging_run, places.backup_run})
      for (const char* name : {"cognition", "archive"})
        if (!run.empty() && there(p / run / name)) sources.push_back(run / name);
    const bool empty = sources.empty() || c.coin(25);
    const fs::path from = empty ? fs::path() : sources[c.draw(static_cast<int>(sources.size()))];
    const fs::path live = empty ? fs::path(c.coin(50) ? "cognition" : "archive") : from.filename();
    if (there(p / live)) {
      const fs::path trash = bench.medium.root / ("Corbeille" + std::to_string(bench.copies++));
      fs::create_directories(trash);
      fs::rename(p / live, trash / live, ec);
    }
    if (empty) {
      fs::create_directory(p / live, ec);
      c.say("an empty " + live.string() + " made live by hand");
    } else {
      fs::copy(p / from, p / live, fs::copy_options::recursive, ec);
      t.by_hand.push_back(live);
      c.say(from.string() + " copied to " + live.string() + " by hand");
    }
    if (ec) c.fault("setup", "restoring " + live.string() + " by hand: " + ec.message());
  } else {
    // A folder made under a name the installation uses, where none is.
    std::vector<fs::path> names = {"cognition", "archive"};
    for (const fs::path& run : {places.staging_run, places.backup_run}) {
      if (run.empty()) continue;
      names.push_back(run);
      for (const char* name : {"cognition", "archive"}) names.push_back(run / name);
    }
    std::vector<fs::path> free;
    for (const fs::path& rel : names)
      if (!there(p / rel)) free.push_back(rel);
    if (free.empty()) return;
    const fs::path rel = free[c.draw(static_cast<int>(free.size()))];
    fs::create_directories(p / rel, ec);
    c.say("an empty folder made at " + rel.string());
    if (ec) c.fault("setup", "making " + rel.string() + ": " + ec.message());
  }
}

// The profile tampered with before the next command: left as it is, or
// copied (`cp -a`, `cp -r`, `rsync -a`) or moved, then one to three acts
// on it. With a copy, the original is settled too in part of the cases,
// returned second.
std::vector<Tampered> tamper(Case& c, Bench& bench, const fs::path& p, const Places& places,
                             const std::vector<Stray>& strays) {
  std::vector<Tampered> out = {{p, {}, strays, {}}};
  int acts = 0;
  const int what = c.draw(100);
  if (what < 20) {
    c.say("nothing done before the next command");
    return out;
  }
  if (what < 45) {
    const fs::path copy = p.parent_path() / "copie";
    const int how = c.draw(4);
    static const char* const kHow[] = {"copied with cp -a", "copied with cp -r", "copied with rsync -a", "moved (mv)"};
    Ran done;
    if (how == 0) done = test::run_program({"/usr/bin/cp", "-a", p.string(), copy.string()}, bench.scratch());
    if (how == 1) done = test::run_program({"/usr/bin/cp", "-r", p.string(), copy.string()}, bench.scratch());
    if (how == 2)
      done = test::run_program({test::program("rsync"), "-a", p.string() + "/", copy.string()}, bench.scratch());
    if (how == 3) done = test::run_program({"/usr/bin/mv", p.string(), copy.string()}, bench.scratch());
    if (done.status != 0) c.fault("setup", std::string(kHow[how]) + " failed: " + done.err);
    out.front().profile = copy;
    if (how != 3 && c.coin(50)) {
      out.push_back({p, {}, strays, {}});
      c.say(std::string("profile ") + kHow[how] + ", the copy and then the original used");
    } else {
      c.say(std::string("profile ") + kHow[how] + ", the copy used");
    }
    acts = c.draw(3);
  } else {
    acts = what < 75 ? 1 : 2 + c.draw(2);
  }
  for (int n = 0; n < acts; ++n) tamper_once(c, bench, out.front(), places);
  return out;
}

// A run folder moved to a Trash and, at its name, a plain file (a sync
// client's placeholder, a file manager's undo) or a link to the folder.
void stand_in_at_run_folder(Case& c, Bench& bench, Tampered& t, const Places& places) {
  const fs::path& p = t.profile;
  std::vector<fs::path> runs;
  std::error_code ec;
  for (const fs::path& run : {places.backup_run, places.staging_run})
    if (!run.empty() && fs::symlink_status(p / run, ec).type() == fs::file_type::directory) runs.push_back(run);
  if (runs.empty()) return;
  const fs::path rel = runs[c.third_draw(static_cast<int>(runs.size()))];
  const fs::path trash = bench.medium.root / ("Corbeille" + std::to_string(bench.copies++));
  fs::create_directories(trash, ec);
  fs::rename(p / rel, trash / rel.filename(), ec);
  if (ec) return c.fault("setup", "moving " + rel.string() + " to the Trash: " + ec.message());
  StandIn s{rel};
  s.trashed = trash / rel.filename();
  // No links on a stick.
  s.link = !bench.medium.stick && c.third_coin(50);
  if (s.link) {
    s.target = trash / rel.filename();
    fs::create_directory_symlink(s.target, p / rel, ec);
    t.outside.push_back(s.target);
  } else {
    s.text = "espace réservé d'un client de synchronisation " + std::to_string(c.seed) + " " + rel.string() + "\n";
    write_text(p / rel, s.text);
  }
  if (ec) return c.fault("setup", "making " + rel.string() + ": " + ec.message());
  t.stand_ins.push_back(s);
  c.say(rel.string() + " moved to the Trash, " + (s.link ? "a link to it" : "a plain file") + " made at its name");
}

// Whether, with something else at `rel` (a copy of the record or a run
// folder), a copy of the record stands whole, as the cut left it, in the
// other run folder (`other`: that copy, or that folder).
bool copy_serves(const fs::path& p, const Places& places, const Model& m, const fs::path& rel, const fs::path& other) {
  if (rel.filename() != kInstallIntentFile && rel != places.backup_run && rel != places.staging_run) return false;
  const fs::path copy = rel.filename() == kInstallIntentFile ? other : other / kInstallIntentFile;
  std::error_code type_ec;
  const auto recorded = m.records.find(copy);
  return fs::symlink_status(p / copy, type_ec).type() == fs::file_type::regular &&
         fs::symlink_status(p / copy.parent_path(), type_ec).type() == fs::file_type::directory &&
         recorded != m.records.end() && text_of(p / copy) == recorded->second;
}

// Whether `rel` lies in folders of the profile, none of them one a link
// at a run folder's name leads to out of it, and what stood there went to
// a Trash, with the stand-ins it held.
bool cleared_for_an_entry(Case& c, Bench& bench, Tampered& t, const fs::path& rel) {
  const fs::path& p = t.profile;
  std::error_code ec;
  fs::path into = p;
  for (const fs::path& part : rel.parent_path())
    if (into /= part; fs::symlink_status(into, ec).type() != fs::file_type::directory) return false;
  if (!fs::is_directory(p / rel.parent_path(), ec)) return false;
  if (there(p / rel)) {
    const fs::path trash = bench.medium.root / ("Corbeille" + std::to_string(bench.copies++));
    fs::create_directories(trash, ec);
    fs::rename(p / rel, trash / rel.filename(), ec);
    if (ec) {
      c.fault("setup", "moving " + rel.string() + " to the Trash: " + ec.message());
      return false;
    }
    std::erase_if(t.stand_ins, [&](const StandIn& x) {
      return x.rel == rel || x.rel.string().starts_with(rel.string() + "/");
    });
  }
  return true;
}

// The kinds of entry other programs may leave at one of the tool's names,
// as the story tells each and as a line names it.
enum class EntryKind { fifo, dangling, link_to_other, folder, device, socket, plain_file };
const char* const kEntryKinds[] = {"a fifo",   "a dangling link", "a link to ",  "an empty folder",
                                   "a device", "a socket",        "a plain file"};
const char* const kEntrySaid[] = {"un tube nommé",   "un lien symbolique", "un lien symbolique", "un dossier",
                                  "un périphérique", "un socket",          "un fichier"};

// Makes an entry of `kind` at `rel`, its place cleared, and tells what
// stands there in `s`: a dangling link points outside the profile, a link
// to another at `other`. False, with the fault said, where it cannot be.
bool make_entry(Case& c, Bench& bench, Tampered& t, const fs::path& rel, EntryKind kind, const fs::path& other,
                StandIn& s) {
  using enum EntryKind;
  const fs::path& p = t.profile;
  std::error_code ec;
  auto failed = [&](const std::string& what) {
    c.fault("setup", what);
    return false;
  };
  switch (kind) {
    case fifo:
      s.fifo = true;
      if (::mkfifo((p / rel).c_str(), 0644) != 0) return failed("making a fifo at " + rel.string());
      break;
    case dangling:
    case link_to_other:
      s.link = true;
      s.target = kind == dangling ? bench.medium.root / ("disparu" + std::to_string(bench.copies++)) : p / other;
      fs::create_symlink(s.target, p / rel, ec);
      if (kind == dangling) t.outside.push_back(s.target);
      break;
    case folder: fs::create_directory(p / rel, ec); break;
    case device:
      s.special = fs::file_type::character;
      if (!test::make_device(p / rel)) return failed("making a device at " + rel.string());
      break;
    case socket:
      s.special = fs::file_type::socket;
      if (!test::make_socket(p / rel)) return failed("making a socket at " + rel.string());
      break;
    case plain_file:
      s.text = "espace réservé " + std::to_string(c.seed) + " " + rel.string() + "\n";
      write_text(p / rel, s.text);
      break;
  }
  return !ec || failed("making " + rel.string() + ": " + ec.message());
}

// An entry of another kind at one of the tool's own names, what stood
// there moved to a Trash: a fifo, a dangling link, a link to the other run
// folder (or copy of the record, or area), or an empty folder, at a copy
// of the record, a run folder, `recovery-backups`, `recovery-staging` or
// the run lock. A stick takes no fifo nor link.
void odd_entry_at_a_tool_name(Case& c, Bench& bench, Tampered& t, const Places& places, const Model& m) {
  const fs::path& p = t.profile;
  std::vector<std::pair<fs::path, fs::path>> names = {{"recovery-backups", "recovery-staging"},
                                                      {"recovery-staging", "recovery-backups"},
                                                      {kRunLockFile, {}}};
  if (!places.backup_run.empty() && !places.staging_run.empty()) {
    names.emplace_back(places.backup_run, places.staging_run);
    names.emplace_back(places.staging_run, places.backup_run);
    names.emplace_back(places.backup_run / kInstallIntentFile, places.staging_run / kInstallIntentFile);
    names.emplace_back(places.staging_run / kInstallIntentFile, places.backup_run / kInstallIntentFile);
  }
  const auto [rel, other] = names[c.seventh_draw(static_cast<int>(names.size()))];
  using enum EntryKind;
  // The first four kinds: a fifo, a dangling link, a link to the other, an empty folder.
  EntryKind kind = bench.medium.stick ? folder : static_cast<EntryKind>(c.seventh_draw(4));
  if (kind == link_to_other && (other.empty() || !there(p / other))) kind = dangling;
  if (!cleared_for_an_entry(c, bench, t, rel)) return;
  std::error_code ec;
  StandIn s{rel};
  if (!make_entry(c, bench, t, rel, kind, other, s)) return;
  const std::string what =
      kEntryKinds[static_cast<int>(kind)] + (kind == link_to_other ? other.string() : std::string());
  t.odd_kind = kEntrySaid[static_cast<int>(kind)];
  t.odd_type = fs::symlink_status(p / rel, ec).type();
  // Kept below the profile: but in the staging folder, whose files go
  // with it where settling removes it.
  if (kind != folder && !(rel.parent_path() == places.staging_run && !places.staging_run.empty()))
    t.stand_ins.push_back(s);
  // An empty folder where a folder belongs is but a folder emptied.
  const bool file_name = rel.filename() == kInstallIntentFile || rel == kRunLockFile;
  if (kind == folder && !file_name) return c.say(what + " put at " + rel.string());
  t.odd = rel;
  t.odd_copy_serves = copy_serves(p, places, m, rel, other);
  c.say(what + " put at " + rel.string() + (t.odd_copy_serves ? ", a copy of the record whole elsewhere" : ""));
}

// An entry of a kind the draws above leave out, what stood there moved to
// a Trash: a device (the numbers of /dev/null) or a socket at one of the
// tool's names, a plain file at `recovery-backups` or `recovery-staging`,
// or any entry of another kind (a fifo, a link, a folder, a device, a
// socket) at a store's lock file or at a completed apply's receipt. A
// stick holds folders and plain files only.
void rarer_entry_at_a_tool_name(Case& c, Bench& bench, Tampered& t, const Places& places, const Model& m) {
  const fs::path& p = t.profile;
  using Kind = EntryKind;
  using enum EntryKind;
  struct Name {
    fs::path rel, other;
    std::vector<Kind> kinds;
  };
  const bool stick = bench.medium.stick != nullptr;
  std::vector<Name> names;
  const std::vector<Kind> special = {device, socket};
  const std::vector<Kind> any = stick ? std::vector<Kind>{folder}
                                      : std::vector<Kind>{fifo, dangling, link_to_other, folder, device, socket};
  for (const char* area : {"recovery-backups", "recovery-staging"})
    names.push_back({area, {}, stick ? std::vector<Kind>{plain_file} : std::vector<Kind>{device, socket, plain_file}});
  if (!stick) {
    names.push_back({kRunLockFile, {}, special});
    if (!places.backup_run.empty() && !places.staging_run.empty()) {
      names.push_back({places.backup_run, places.staging_run, special});
      names.push_back({places.staging_run, places.backup_run, special});
      names.push_back({places.backup_run / kInstallIntentFile, places.staging_run / kInstallIntentFile, special});
      names.push_back({places.staging_run / kInstallIntentFile, places.backup_run / kInstallIntentFile, special});
    }
  }
  // The stores' lock files, each beside another to link to.
  std::error_code ec;
  std::vector<fs::path> stores = {"cognition", "quorin-vesk.vkv"}, locks;
  for (const fs::path& run : {places.backup_run, places.staging_run})
    if (!run.empty()) stores.push_back(run / "cognition");
  for (const fs::path& store : stores)
    if (fs::symlink_status(p / store, ec).type() == fs::file_type::directory) locks.push_back(store / "LOCK");
  for (std::size_t i = 0; i < locks.size(); ++i) names.push_back({locks[i], locks[(i + 1) % locks.size()], any});
  // The receipts of the applies that completed, beside their previous
  // profile.
  for (fs::directory_iterator it(p / "recovery-backups", ec), end; !ec && it != end; it.increment(ec))
    if (const fs::path rel = fs::path("recovery-backups") / it->path().filename() / "apply-receipt.json";
        fs::symlink_status(p / rel, ec).type() == fs::file_type::regular)
      names.push_back({rel, rel.parent_path() / "cognition" / "LOCK", any});
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.rel < b.rel; });
  const Name& name = names[c.tenth_draw(static_cast<int>(names.size()))];
  const fs::path& rel = name.rel;
  Kind kind = name.kinds[c.tenth_draw(static_cast<int>(name.kinds.size()))];
  if (kind == link_to_other && (name.other.empty() || name.other == rel || !there(p / name.other))) kind = dangling;
  if (!cleared_for_an_entry(c, bench, t, rel)) return;
  ec.clear();
  StandIn s{rel};
  if (!make_entry(c, bench, t, rel, kind, name.other, s)) return;
  const std::string what =
      kEntryKinds[static_cast<int>(kind)] + (kind == link_to_other ? name.other.string() : std::string());
  // Kept below the profile: but in the staging folder, whose files go
  // with it where settling removes it.
  const bool in_staging = !places.staging_run.empty() && rel.string().starts_with(places.staging_run.string() + "/");
  if (kind != folder && !in_staging) t.stand_ins.push_back(s);
  t.odd = rel;
  t.odd_kind = kEntrySaid[static_cast<int>(kind)];
  t.odd_type = fs::symlink_status(p / rel, ec).type();
  t.odd_met_only = rel.filename() == "LOCK" || rel.filename() == "apply-receipt.json";
  t.odd_copy_serves = copy_serves(p, places, m, rel, name.other);
  c.say(what + " put at " + rel.string() + (t.odd_copy_serves ? ", a copy of the record whole elsewhere" : ""));
}

// An entry of another kind at the profile's trace of its last
// installation, what stood there moved to a Trash: a fifo, a dangling
// link, an empty folder, a device or a socket; a stick holds folders
// only. No copy serves: every command refuses it before anything moves.
void odd_entry_at_the_trace(Case& c, Bench& bench, Tampered& t) {
  using enum EntryKind;
  const fs::path rel = kLastInstallFile;
  static const EntryKind kinds[] = {fifo, dangling, folder, device, socket};
  const EntryKind kind = bench.medium.stick ? folder : kinds[c.eleventh_draw(5)];
  if (!cleared_for_an_entry(c, bench, t, rel)) return;
  StandIn s{rel};
  if (!make_entry(c, bench, t, rel, kind, {}, s)) return;
  if (kind != folder) t.stand_ins.push_back(s);
  std::error_code ec;
  t.odd = rel;
  t.odd_kind = kEntrySaid[static_cast<int>(kind)];
  t.odd_type = fs::symlink_status(t.profile / rel, ec).type();
  c.say(std::string(kEntryKinds[static_cast<int>(kind)]) + " put at " + rel.string());
}

// The backup folder moved to a Trash, to be put back once a command
// settled without it (from the staging copy of the record): when a stand-in
// took its name, from where it went.
void backup_to_the_trash(Case& c, Bench& bench, Tampered& t, const Places& places) {
  for (const StandIn& s : t.stand_ins)
    if (s.rel == places.backup_run && !s.trashed.empty()) {
      t.trashed_backup = s.trashed;
      return c.say("to be put back from the Trash once a command settled without it");
    }
  std::error_code ec;
  if (places.backup_run.empty() ||
      fs::symlink_status(t.profile / places.backup_run, ec).type() != fs::file_type::directory)
    return;
  const fs::path trash = bench.medium.root / ("Corbeille" + std::to_string(bench.copies++));
  fs::create_directories(trash, ec);
  fs::rename(t.profile / places.backup_run, trash / places.backup_run.filename(), ec);
  if (ec) return c.fault("setup", "moving " + places.backup_run.string() + " to the Trash: " + ec.message());
  t.trashed_backup = trash / places.backup_run.filename();
  c.say(places.backup_run.string() + " moved to the Trash, to be put back once a command settled without it");
}

// A link dropped into a store, to a file outside the profile, and a file
// of a store hard-linked from outside it: neither changes outside.
void links_into_stores(Case& c, Bench& bench, Tampered& t, const Places& places) {
  const fs::path& p = t.profile;
  std::vector<fs::path> stores;
  for (const fs::path& rel : installation_folders(p, places, true))
    if (reached(p, rel) && !telling_files(p / rel).empty()) stores.push_back(rel);
  if (stores.empty()) return;
  const fs::path out = bench.medium.root / ("dehors" + std::to_string(bench.copies++));
  std::error_code ec;
  fs::create_directories(out, ec);
  std::string said;
  if (c.third_coin(60)) {
    const fs::path folder = stores[c.third_draw(static_cast<int>(stores.size()))];
    const std::string text = "photo hors du profil " + std::to_string(c.seed) + "\n";
    write_text(out / "photo.txt", text);
    const fs::path rel = folder / "photo (raccourci)";
    const std::string home = digest(p / folder);
    fs::create_symlink(out / "photo.txt", p / rel, ec);
    if (ec) return c.fault("setup", "linking from " + rel.string() + ": " + ec.message());
    t.strays.push_back({rel, 1, text, home, true});
    said = "a link to a file outside dropped at " + rel.string();
  }
  if (said.empty() || c.third_coin(60)) {
    const fs::path folder = stores[c.third_draw(static_cast<int>(stores.size()))];
    std::vector<std::string> names;
    for (const auto& [name, bytes] : telling_files(p / folder)) names.push_back(name);
    const std::string name = names[c.third_draw(static_cast<int>(names.size()))];
    fs::create_hard_link(p / folder / name, out / ("lien dur " + name), ec);
    if (ec) return c.fault("setup", "hard-linking " + (folder / name).string() + ": " + ec.message());
    said += (said.empty() ? "" : ", ") + (folder / name).string() + " hard-linked from outside";
  }
  t.outside.push_back(out);
  c.say(said);
}

// An export's run and the folder it wrote.
struct Exported {
  Ran ran;
  fs::path out;
};

// Runs a command on the profile, by the kill tool when `kill` is given.
Ran run(Bench& bench, Kind kind, Command cmd, const fs::path& p, const std::string& kill = {},
        Exported* exported = nullptr) {
  switch (cmd) {
    case Command::verify_new: return bench.exec(bench.argv("verify", p, bench.bundle_of(kind), kill));
    case Command::verify_old: return bench.exec(bench.argv("verify", p, bench.other_bundle(kind), kill));
    case Command::apply: return bench.exec(bench.argv("apply", p, bench.bundle_of(kind), kill));
    case Command::export_verify: {
      const fs::path out = p.parent_path() / ("export" + std::to_string(bench.copies++));
      // Export reads the 0.2 store alone; verify then settles.
      Ran ran = bench.exec({QLR_TOOL_PATH, "export", "--profile", p.string(), "--output", out.string()});
      if (exported) *exported = {std::move(ran), out};
      const fs::path exported = out / "legacy-memory.bundle.json";
      return bench.exec(bench.argv("verify", p, there(exported) ? exported : bench.bundle_of(kind), kill));
    }
  }
  return {};
}

// Every path a settling line names, with what the line says it holds.
struct LineChecker {
  Case& c;
  const Model& m;
  const fs::path& p;
  const Places& places;
  bool after_apply;  // the live places changed since the line was said
  std::multimap<std::string, fs::path> found;

  std::string digest(const fs::path& at) { return settling_random::digest(at); }
  Role role_of(const std::string& words) {
    for (Role r : kRoles)
      if (words == role_words[r]) return r;
    return prev_store;
  }
  std::vector<fs::path> swept;  // staging folders a later line of the command says it removed
  const std::vector<StandIn>* stand_ins = nullptr;  // what stood at a run folder's name
  std::set<fs::path> damaged;   // copies of the record damaged before the command, relative
  const Pile* pile = nullptr;   // the installations cut one over another, when there are
  // A backup folder of one of the pile's runs; when `recorded`, of one
  // whose record was in place at its cut or is there now.
  bool pile_backup(const fs::path& at, bool recorded) {
    if (!pile) return false;
    return std::any_of(pile->runs.begin(), pile->runs.end(), [&](const Run& run) {
      return !run.places.backup_run.empty() && at == p / run.places.backup_run &&
             (!recorded || run.m.record || there(at / kInstallIntentFile));
    });
  }
  const Taken* taken = nullptr;  // the mode taken while the command ran
  fs::path odd;                  // an entry of another kind put at one of the tool's names, relative
  std::string odd_kind;          // its kind, as a line names it
  fs::path run_copy;             // a copy of a run folder under another name, relative
  // The installation a run folder is of: one of the pile's, or this one.
  struct Of {
    const Model* m = nullptr;
    const Places* at = nullptr;
  };
  Of of_folder(const fs::path& at) {
    auto is = [&](const Places& w) {
      return (!w.backup_run.empty() && at == p / w.backup_run) || (!w.staging_run.empty() && at == p / w.staging_run);
    };
    if (pile)
      for (const Run& run : pile->runs)
        if (is(run.places)) return {&run.m, &run.places};
    if (is(places)) return {&m, &places};
    return {};
  }
  // A record of the installation in either of its run folders.
  static bool recorded_in(const fs::path& p, const Places& w) {
    for (const fs::path& run : {w.backup_run, w.staging_run})
      if (!run.empty() && there(p / run / kInstallIntentFile)) return true;
    return false;
  }
  // The backup folder of an apply that completed, or of an installation
  // settled since: a folder, with no record in it nor in its staging
  // folder.
  // One the trace tells completed is so with its record back: it settles
  // nothing.
  bool done_backup(const fs::path& at) {
    std::error_code ec;
    return fs::symlink_status(at, ec).type() == fs::file_type::directory &&
           ((!there(at / kInstallIntentFile) && !there(p / "recovery-staging" / at.filename() / kInstallIntentFile)) ||
            trace_end_of(p, at.filename().string()) == "completed");
  }
  // `at` holds the whole restored (or previous) profile of `of`.
  void holds_whole(const std::string& line, const fs::path& at, const Model& of, bool restored) {
    const std::string cog = digest(at / "cognition"), arch = digest(at / "archive");
    const bool whole = restored ? of.bytes[rest_store] != "absent" && cog == of.bytes[rest_store] &&
                                      arch == of.bytes[rest_archive]
                                : of.bytes[prev_store] != "absent" && cog == of.bytes[prev_store] &&
                                      arch == (of.had_archive ? of.bytes[prev_archive] : "absent");
    if (!whole)
      untrue(line, at.string() + " does not hold the whole " + (restored ? "restored" : "previous") + " profile");
  }
  // The paths of a list a line gives: "a", "a et b", "a, b et c", and
  // lists of those joined by " ; ".
  static std::vector<std::vector<std::string>> groups_of(std::string all) {
    std::vector<std::vector<std::string>> out(1);
    for (std::size_t at; !all.empty();) {
      const std::size_t semi = all.find(" ; "), et = all.find(" et "), comma = all.find(", ");
      at = std::min({semi, et, comma});
      out.back().push_back(all.substr(0, at));
      if (at == std::string::npos) break;
      if (at == semi) out.emplace_back();
      all = all.substr(at + (at == comma ? 2 : at == semi ? 3 : 4));
    }
    return out;
  }
  bool live(const fs::path& at) { return at == p / "cognition" || at == p / "archive"; }
  bool was_swept(const fs::path& at) {
    return std::any_of(swept.begin(), swept.end(), [&](const fs::path& s) { return at.parent_path() == s; });
  }
  void untrue(const std::string& line, const std::string& why) { c.fault("untrue line", why + " — " + line); }
  void holds(const std::string& line, const fs::path& at, Role r) {
    if ((after_apply && live(at)) || was_swept(at)) return;
    if (digest(at) != m.bytes[r]) untrue(line, at.string() + " does not hold " + role_names[r]);
  }
  void lacks(const std::string& line, const fs::path& at, Role r) {
    if (after_apply && live(at)) return;
    // Where both folders of a kind hold the same bytes, the other may
    // stand there in its stead.
    if (m.bytes[r] == m.bytes[r == prev_store ? rest_store : r == rest_store ? prev_store : r == prev_archive ? rest_archive : prev_archive])
      return;
    if (there(at) && digest(at) == m.bytes[r]) untrue(line, at.string() + " holds " + role_names[r]);
  }
  // Said to hold neither store of its kind: it holds no copy of either,
  // even with a file besides that one's engine would write.
  void neither(const std::string& line, const fs::path& at, Role r) {
    lacks(line, at, r);
    if (after_apply && live(at)) return;
    if (m.bytes[r] == m.bytes[r == prev_store ? rest_store : r == rest_store ? prev_store : r == prev_archive ? rest_archive : prev_archive])
      return;
    if (there(at) && digest(at) != m.bytes[r] && m.contains(at, r))
      untrue(line, at.string() + " holds " + role_names[r] + " with files besides");
  }

  // Said to hold a store with files besides that its engine writes,
  // which take it out of its role: the store's files are all there, and
  // the line names those besides.
  void holds_besides(const std::string& line, const fs::path& at, Role r, const std::string& named) {
    if (after_apply && live(at)) return;
    // Every folder holds an empty store's files.
    const bool empty = m.bytes[r] == platform::sha256_hex("");
    if (!empty && !m.contains(at, r)) return untrue(line, at.string() + " holds no copy of " + role_names[r]);
    std::set<std::string> besides, others;
    std::error_code ec;
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (m.files[r].count(name) || (name == "LOCK" && it->is_regular_file(ec) && it->file_size(ec) == 0)) continue;
      (telling_name(name) ? besides : others).insert(name);
    }
    named_as(line, at, named, besides, others);
  }

  // The names of what `at` holds at its top: a line names an entry
  // below a folder by that folder.
  std::set<std::string> top_names(const fs::path& at) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
      out.insert(it->path().filename().string());
    return out;
  }
  // The names `named` (a list as a line gives it: "a", "a et b", "a, b et
  // c", past five some of them and "… et N autres") are `expected`, and
  // perhaps some of `optional`. Names may hold spaces, commas or
  // parentheses: the list is read by the names it may hold.
  void named_as(const std::string& line, const fs::path& at, std::string named, const std::set<std::string>& expected,
                const std::set<std::string>& optional = {}) {
    std::size_t more = 0;
    static const std::regex others(" et ([0-9]+) autres$");
    if (std::smatch s; std::regex_search(named, s, others)) {
      more = std::stoul(s[1].str());
      named = s.prefix().str();
    }
    std::vector<std::string> names(expected.begin(), expected.end());
    names.insert(names.end(), optional.begin(), optional.end());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::set<std::string> said;
    bool read = true;
    for (std::size_t from = 0; read && from < named.size();) {
      read = false;
      for (const std::string& name : names) {
        if (named.compare(from, name.size(), name) != 0) continue;
        const std::size_t next = from + name.size();
        const bool ends = next == named.size();
        const bool sep = named.compare(next, 2, ", ") == 0 || named.compare(next, 4, " et ") == 0;
        if (!ends && !sep) continue;
        said.insert(name);
        from = ends ? next : next + (named.compare(next, 2, ", ") == 0 ? 2 : 4);
        read = true;
        break;
      }
    }
    std::set<std::string> required = said;
    for (const std::string& name : optional) required.erase(name);
    const bool fits =
        read && (more == 0 ? required == expected
                           : std::includes(expected.begin(), expected.end(), required.begin(), required.end()) &&
                                 required.size() + more >= expected.size() &&
                                 said.size() + more <= expected.size() + optional.size());
    if (!fits) {
      std::string all;
      for (const std::string& name : expected) all += " " + name;
      untrue(line, at.string() + " holds besides:" + all);
    }
  }

  void check(const std::string& line) {
    // A line about a copy of a run folder under another name, another
    // program's: judged by what the command did, not by its words.
    if (!run_copy.empty() && line.find(run_copy.filename().string()) != std::string::npos) return;
    static const std::string X = "(la cognition précédente|l'archive précédente|la cognition restaurée|l'archive restaurée)";
    static const std::string P = "(/[^ ;(),]+)";
    // A path said by its mode may be a folder other programs named with
    // spaces ("System Volume Information"): its words after the first hold
    // no slash, so it never reaches back over another path of the line.
    static const std::string Spaced = "(/[^ ;(),]+(?: [^ ;(),/]+)*?)";
    // Each folder of a list "A et B et C" the line names is there.
    auto each_there = [&](std::string all) {
      for (std::size_t at; !all.empty(); all = at == std::string::npos ? "" : all.substr(at + 4)) {
        at = all.find(" et ");
        const std::string one = all.substr(0, at);
        if (!there(one)) untrue(line, one + " is not there");
      }
    };
    struct Form {
      std::regex re;
      std::function<void(const std::smatch&)> check;
    };
    static const std::regex odd_kind_said(
        "^ \\((un dossier|un lien symbolique|un tube nommé|un périphérique|un socket), pas un fichier ordinaire\\)");
    // A path, not captured, and lists of them.
    static const std::string Q = "/[^ ;(),]+";
    static const std::string L = Q + "(?:(?:, | et )" + Q + ")*";
    static const std::string LL = Q + "(?:(?:, | et | ; )" + Q + ")*";
    // A folder the line says is no longer whole is left out of what a
    // sentence about the whole pair says.
    std::set<Role> spoiled;
    {
      static const std::regex no_longer(X + " n'est plus entière");
      for (std::sregex_iterator it(line.begin(), line.end(), no_longer), end; it != end; ++it)
        spoiled.insert(role_of((*it)[1].str()));
    }
    // The entry whose mode the case took: where it was, or where it was
    // moved to.
    auto taken_at = [&](const fs::path& at) {
      return taken && (at == p / taken->at || inode_at(at) == taken->inode);
    };
    const std::vector<Form> forms = {
        // An installation begun and not ended whose run folders are out of
        // the profile, read whole where it is: its checks are on_unfinished's.
        {std::regex("installation inachevée : l'installation de [\\s\\S]*"), [&](const std::smatch&) {}},
        // Installations left pending beside applies that completed after
        // them. One a completed apply took over whole: its record gone, its
        // staging folder kept where the line says, and that apply's backup
        // folder holding its whole profile.
        {std::regex("installation interrompue dépassée : l'apply de " + P + ", terminé, a été lancé sur (le profil "
                    "restauré qu'avait installé|le profil précédent de) l'installation interrompue de " + P + ", et " +
                    P + " le contient entier ; rien du profil en place n'est déplacé pour elle ; son enregistrement "
                    "est retiré(?:, et " + P + " est mis de côté dans " + P + ")?( ; ce que contient " + P + " y reste)?"),
         [&](const std::smatch& s) {
           const fs::path by = s[1].str(), backup = s[3].str();
           if (s[4].str() != s[1].str() || (s[7].matched && s[8].str() != s[3].str()))
             untrue(line, "the folders it names do not agree");
           if (!done_backup(by)) untrue(line, by.string() + " is no backup folder of a completed apply");
           const Of of = of_folder(backup);
           if (!of.m) return untrue(line, backup.string() + " is no installation's backup folder");
           holds_whole(line, by, *of.m, s[2].str().starts_with("le profil restauré"));
           if (recorded_in(p, *of.at)) untrue(line, "a record of " + backup.string() + " is still there");
           if (s[7].matched != there(backup))
             untrue(line, backup.string() + (s[7].matched ? " is not there" : " is still there"));
           if (!s[5].matched) {
             if (!of.at->staging_run.empty() && there(p / of.at->staging_run))
               untrue(line, (p / of.at->staging_run).string() + " is still there, unnamed");
             return;
           }
           const fs::path staging = s[5].str(), kept = s[6].str();
           if (of.at->staging_run.empty() || staging != p / of.at->staging_run)
             untrue(line, staging.string() + " is not the staging folder of " + backup.string());
           if (there(staging)) untrue(line, staging.string() + " is still there");
           std::error_code ec;
           if (fs::symlink_status(kept, ec).type() != fs::file_type::directory)
             return untrue(line, kept.string() + " is no folder");
           // What the staging folder held of the installation, kept there.
           for (Role r : kRoles)
             if (of.m->bytes[r] != "absent" && !of.at->staging_run.empty() &&
                 of.m->at[r].parent_path() == of.at->staging_run && digest(kept / of.m->at[r].filename()) != of.m->bytes[r])
               untrue(line, kept.string() + " does not hold " + role_names[r] + " its staging folder held");
         }},
        // A copy of the record of an installation settled since: removed,
        // the folder it lay in kept, the settled backup folder holding the
        // whole profile said.
        {std::regex("installation interrompue déjà réglée : l'enregistrement " + P + " est celui de l'installation de " +
                    P + ", qui s'est terminée : " + P + ", sans enregistrement, contient son profil (précédent|restauré) "
                    "entier ; rien du profil en place n'est déplacé pour lui ; cet enregistrement est retiré, et " + P +
                    " est gardé tel quel"),
         [&](const std::smatch& s) {
           const fs::path record = s[1].str(), by = s[2].str(), kept = s[5].str();
           if (s[3].str() != s[2].str() || record != kept / kInstallIntentFile)
             untrue(line, "the folders it names do not agree");
           if (there(record)) untrue(line, record.string() + " is still there");
           if (!there(kept)) untrue(line, kept.string() + " is not there");
           if (!done_backup(by)) untrue(line, by.string() + " is no backup folder of a settled installation");
           const Of of = of_folder(by);
           if (!of.m) return untrue(line, by.string() + " is no installation's backup folder");
           holds_whole(line, by, *of.m, s[4].str() == "restauré");
         }},
        // A refusal beside completed applies: every installation it names
        // pending, every apply completed after the first it leaves aside.
        {std::regex("(?:l'installation inachevée de (" + Q + ") attend|les installations inachevées de (" + L +
                    ") attendent) dans ce profil, et (?:l'apply de (" + Q + "), terminé, a été lancé|les applies de (" +
                    L + "), terminés, ont été lancés) après (?:elle|celles? de (" + L +
                    ")), pendant que (?:ses|leurs) dossiers étaient hors du profil(?: ; (" + Q +
                    ") n'est plus dans le profil, mais (?:(" + Q + ") dit que cet apply s'est terminé|le profil en "
                    "place est, entier, le profil restauré que (" + Q + ") donne à cette installation : elle s'est "
                    "terminée))?"),
         [&](const std::smatch& s) {
           const std::vector<std::string> pending = groups_of(s[1].matched ? s[1].str() : s[2].str()).front();
           const std::vector<std::string> done = groups_of(s[3].matched ? s[3].str() : s[4].str()).front();
           const std::vector<std::string> left = s[5].matched ? groups_of(s[5].str()).front() : pending;
           // One known by the profile's trace alone: an apply of the pile
           // that completed, its backup folder out of the profile.
           const std::string traced = s[6].matched ? s[6].str() : std::string();
           if (!traced.empty()) {
             if (std::find(done.begin(), done.end(), traced) == done.end())
               untrue(line, traced + " is not among the completed applies named");
             if (there(traced)) untrue(line, traced + " is in the profile");
             const std::string trace = s[7].matched ? s[7].str() : s[8].str();
             if (fs::path(trace) != p / kLastInstallFile) untrue(line, trace + " is not the profile's trace");
             // Or one cut whose run folders are out, taken as completed by
             // this command: its restored profile whole in place.
             const bool completed = pile && std::any_of(pile->runs.begin(), pile->runs.end(), [&](const Run& run) {
               if (run.places.backup_run.empty() || fs::path(traced) != p / run.places.backup_run) return false;
               if (s[7].matched) return run.completed;
               return trace_end_of(p, run.places.backup_run.filename().string()) == "completed" &&
                      run.m.bytes[rest_store] != "absent" && digest(p / "cognition") == run.m.bytes[rest_store] &&
                      digest(p / "archive") == run.m.bytes[rest_archive];
             });
             if (!completed) untrue(line, traced + " is no completed apply of the pile");
           }
           for (const std::string& one : pending) {
             const Of of = of_folder(one);
             if (!of.m ? !there(fs::path(one) / kInstallIntentFile) : !recorded_in(p, *of.at))
               untrue(line, one + " is no pending installation's backup folder");
           }
           std::string first;
           for (const std::string& one : left) {
             if (std::find(pending.begin(), pending.end(), one) == pending.end())
               untrue(line, one + ", left aside, is not among those pending");
             const std::string name = fs::path(one).filename().string();
             if (first.empty() || name < first) first = name;
           }
           for (const std::string& one : done) {
             if (one != traced && !done_backup(one)) untrue(line, one + " is no backup folder of a completed apply");
             if (fs::path(one).filename().string() <= first) untrue(line, one + " is not later than those left aside");
           }
         }},
        // A live cognition of a pending installation's tree in another
        // state: named as not that installation's, by its bytes; the way
        // out its run folders, there.
        {std::regex("l'installation inachevée de (" + Q + ") attend dans ce profil, et (" + Q + ") a les fichiers de "
                    "(la cognition précédente|la cognition restaurée), de mêmes tailles, mais pas ses octets : c'est une "
                    "autre cognition, comme en installe un apply lancé pendant que les dossiers de cette installation "
                    "étaient hors du profil ; rien n'a été déplacé : pour la garder en place, déplacez hors du profil, "
                    "sans les supprimer, (" + Q + ")(?: et (" + Q + "))?, puis lancez verify"),
         [&](const std::smatch& s) {
           const Of of = of_folder(s[1].str());
           if (!of.m || !recorded_in(p, *of.at)) return untrue(line, s[1].str() + " is no pending installation's backup folder");
           if (fs::path(s[2].str()) != p / "cognition") untrue(line, s[2].str() + " is not the live cognition");
           const Role role = s[3].str() == "la cognition précédente" ? prev_store : rest_store;
           if (digest(s[2].str()) == of.m->bytes[role]) untrue(line, s[2].str() + " holds the bytes of " + s[3].str());
           for (const int g : {4, 5}) {
             if (!s[g].matched) continue;
             const fs::path run = s[g].str();
             if ((of.at->backup_run.empty() || run != p / of.at->backup_run) &&
                 (of.at->staging_run.empty() || run != p / of.at->staging_run))
               untrue(line, run.string() + " is no run folder of " + s[1].str());
             if (!there(run)) untrue(line, run.string() + " is not there");
           }
         }},
        // The same with older installations pending: each named pending,
        // the live cognition not in the state it names of the last one; the
        // way out the run folders, there, of every pending installation.
        {std::regex("les installations inachevées de (" + L + ") attendent dans ce profil, et (" + Q + ") a les "
                    "fichiers de (la cognition précédente|la cognition restaurée) de celle de (" + Q + "), de mêmes "
                    "tailles, mais pas ses octets : c'est une autre cognition, comme en installe un apply lancé pendant "
                    "que les dossiers de cette installation étaient hors du profil ; rien n'a été déplacé : pour la "
                    "garder en place, déplacez hors du profil, sans les supprimer, (" + LL + "), puis lancez verify"),
         [&](const std::smatch& s) {
           const std::vector<std::string> named = groups_of(s[1].str()).front();
           for (const std::string& one : named) {
             const Of of = of_folder(one);
             if (!of.m || !recorded_in(p, *of.at)) untrue(line, one + " is no pending installation's backup folder");
           }
           if (std::find(named.begin(), named.end(), s[4].str()) == named.end())
             untrue(line, s[4].str() + " is not among those it names");
           if (fs::path(s[2].str()) != p / "cognition") untrue(line, s[2].str() + " is not the live cognition");
           const Role role = s[3].str() == "la cognition précédente" ? prev_store : rest_store;
           if (const Of of = of_folder(s[4].str()); of.m && digest(s[2].str()) == of.m->bytes[role])
             untrue(line, s[2].str() + " holds the bytes of " + s[3].str() + " of " + s[4].str());
           std::set<std::string> out;
           for (const std::vector<std::string>& group : groups_of(s[5].str()))
             for (const std::string& one : group) {
               if (!of_folder(one).m) untrue(line, one + " is no installation's run folder");
               if (!there(one)) untrue(line, one + " is not there");
               out.insert(one);
             }
           std::vector<const Places*> runs = {&places};
           if (pile)
             for (const Run& run : pile->runs) runs.push_back(&run.places);
           for (const Places* w : runs)
             if (recorded_in(p, *w))
               for (const fs::path& run : {w->backup_run, w->staging_run})
                 if (!run.empty() && reached(p, run) && !out.count((p / run).string()))
                   untrue(line, (p / run).string() + ", of a pending installation, is left in the profile");
         }},
        // The way that keeps the live profile: each group the folders,
        // there, of one installation pending under a completed apply; those
        // it then settles pending and not among them.
        {std::regex("pour garder le profil en place, déplacez hors du profil, sans les supprimer, (" + LL +
                    "), puis lancez verify(?:, qui réglera celles? de (" + L + "))?"),
         [&](const std::smatch& s) {
           std::set<std::string> aside;
           for (const std::vector<std::string>& group : groups_of(s[1].str())) {
             const Of of = of_folder(group.front());
             if (!of.m) {
               untrue(line, group.front() + " is no installation's run folder");
               continue;
             }
             std::set<std::string> named(group.begin(), group.end()), its;
             for (const fs::path& run : {of.at->backup_run, of.at->staging_run})
               if (!run.empty() && reached(p, run)) its.insert((p / run).string());
             if (named != its) untrue(line, group.front() + ": the group is not the folders of one installation there");
             if (!recorded_in(p, *of.at)) untrue(line, group.front() + " is of no pending installation");
             const std::string stamp = (of.at->backup_run.empty() ? of.at->staging_run : of.at->backup_run).filename();
             bool later = false;
             std::error_code ec;
             for (fs::directory_iterator it(p / "recovery-backups", ec), end; !ec && it != end; it.increment(ec))
               later = later || (it->path().filename().string() > stamp && run_name(it->path().filename().string()) &&
                                 done_backup(it->path()));
             if (!later) untrue(line, group.front() + " has no completed apply after it");
             aside.insert(named.begin(), named.end());
           }
           if (s[2].matched)
             for (const std::string& one : std::vector<std::string>(groups_of(s[2].str()).front())) {
               const Of of = of_folder(one);
               if (aside.count(one) || (of.m ? !recorded_in(p, *of.at) : !there(fs::path(one) / kInstallIntentFile)))
                 untrue(line, one + " is no pending installation left in place");
             }
         }},
        // A staging folder that could not be kept aside: still where it was.
        {std::regex(P + " n'a pas pu être mis de côté dans " + P + " \\("),
         [&](const std::smatch& s) {
           if (!there(s[1].str())) untrue(line, s[1].str() + " is not there");
         }},
        // Installations piled one over another: the newer undone onto the
        // folders of the older one, which was pending.
        {std::regex("que laissait l'installation interrompue de " + P + ", à qui ce profil a été rendu"),
         [&](const std::smatch& s) {
           if (!pile_backup(s[1].str(), true)) untrue(line, s[1].str() + " is no pending installation's backup folder");
         }},
        // A later apply that completed over a pending one, and the way out.
        {std::regex("l'apply de " + P + ", terminé, a été lancé sur le profil que laissait l'installation "
                    "interrompue de " + P + ", dont les dossiers étaient hors du profil ; " + P +
                    " contient ce profil"),
         [&](const std::smatch& s) {
           const fs::path done = s[1].str();
           if (!pile_backup(done, false) || there(done / kInstallIntentFile))
             untrue(line, done.string() + " is no backup folder of a completed apply");
           if (!pile_backup(s[2].str(), true)) untrue(line, s[2].str() + " is no pending installation's backup folder");
           // The live pair it says that apply installed.
           if (!said::live_is_completed(line) || after_apply || !pile) return;
           for (const Run& run : pile->runs)
             if (!run.places.backup_run.empty() && done == p / run.places.backup_run &&
                 (digest(p / "cognition") != run.m.bytes[rest_store] || digest(p / "archive") != run.m.bytes[rest_archive]))
               untrue(line, "the profile in place is not what the apply at " + done.string() + " installed");
         }},
        // With nothing live to move aside first, the folders are only moved.
        {std::regex("pour que l'installation de " + P + " soit réglée, déplacez " + P + "((?: et " + P +
                    ")*) à leur place dans " + P),
         [&](const std::smatch& s) { each_there(s[2].str() + s[3].str()); }},
        {std::regex("pour que l'installation de " + P + " soit réglée"), [&](const std::smatch&) {}},
        {std::regex("remettez " + P + "((?: et " + P + ")*) à leur place dans " + P),
         [&](const std::smatch& s) { each_there(s[1].str() + s[2].str()); }},
        // Pending ones the records do not order: each named, and the way out.
        {std::regex("plusieurs installations inachevées attendent dans ce profil, celles de " + P + "((?:, " + P +
                    ")*(?: et " + P + ")?), et"),
         [&](const std::smatch& s) {
           std::string all = s[1].str() + s[2].str();
           for (const std::string sep : {", ", " et "}) all = test::replace_all(std::move(all), sep, "\n");
           for (std::size_t at; !all.empty(); all = at == std::string::npos ? "" : all.substr(at + 1)) {
             at = all.find('\n');
             const std::string one = all.substr(0, at);
             if (!pile_backup(one, true)) untrue(line, one + " is no pending installation's backup folder");
           }
         }},
        {std::regex("l'installation de " + P + ", lancée sur le profil que laissait celle de " + P),
         [&](const std::smatch&) {}},
        {std::regex("installations à laisser de côté \\(" + P + " et " + P + "(?: ; " + P + " et " + P + ")*\\)"),
         [&](const std::smatch&) {}},
        // A newer one refused over older ones still pending: each of those
        // named, and the run folders of all but the oldest to move out.
        {std::regex("(?:l'installation inachevée de " + P + " attend|les installations inachevées de " + P + "((?:, " + P +
                    ")*(?: et " + P + ")) attendent) aussi dans ce profil, et celle de " + P +
                    " a été lancée sur le profil (?:qu'elle laissait|que laissait celle de " + P +
                    ") : déplacez hors du profil, sans les supprimer, (" + P + "(?: et " + P + ")?(?: ; " + P + "(?: et " + P +
                    ")?)*), puis lancez verify, qui réglera celle de " + P),
         [&](const std::smatch& s) {
           std::string all = s[1].matched ? s[1].str() : s[2].str() + s[3].str();
           all += " et " + s[6].str() + " et " + s[13].str();
           if (s[7].matched) all += " et " + s[7].str();
           for (const std::vector<std::string>& group : groups_of(all))
             for (const std::string& one : group)
               if (!pile_backup(one, true)) untrue(line, one + " is no pending installation's backup folder");
           for (const std::vector<std::string>& group : groups_of(s[8].str()))
             for (const std::string& one : group)
               if (!there(one)) untrue(line, one + " is not there");
         }},
        // A folder or a copy of the record said by its mode: the one the
        // case took, with that mode, which keeps it from being read (a
        // folder: or searched), or changed.
        {std::regex(Spaced + " (?:(?:est|était) (illisible)|ne peut être changé) \\(droits ([0-7]{4}) : ([^)]*)\\)"),
         [&](const std::smatch& s) {
           const fs::path at = s[1].str();
           if (!taken_at(at)) return untrue(line, at.string() + " had no mode taken");
           if (std::stoul(s[3].str(), nullptr, 8) != taken->mode || s[4].str() != "Permission denied")
             return untrue(line, at.string() + " had its mode taken as " + octal(taken->mode));
           const unsigned read = taken->folder ? 0500 : 0400;
           if (s[2].matched ? (taken->mode & read) == read : (taken->mode & 0200) != 0)
             untrue(line, at.string() + (s[2].matched ? " is readable" : " can be changed"));
         }},
        {std::regex("rendez à " + P + "((?: et à " + P + ")*) les droits"),
         [&](const std::smatch& s) {
           std::vector<std::string> named = {s[1].str()};
           std::string more = s[2];
           for (std::size_t at; (at = more.find(" et à ")) != std::string::npos;) {
             more = more.substr(at + 6);
             named.push_back(more.substr(0, more.find(' ')));
           }
           for (const std::string& at : named)
             if (!taken_at(at)) untrue(line, at + " had no mode taken");
         }},
        // What stood at a run folder's name, set aside, or still there
        // after a refusal: it holds what was put there, a file's bytes or
        // a link to its target.
        {std::regex("(le fichier|le lien symbolique|l'élément|le dossier) trouvé à la place du (dossier de sauvegarde|"
                    "dossier de travail) " + P + " (?:est mis de côté dans " + P + "|y est resté)"),
         [&](const std::smatch& s) {
           const fs::path run = s[2].str() == "dossier de sauvegarde" ? places.backup_run : places.staging_run;
           if (run.empty() || fs::path(s[3].str()) != p / run)
             untrue(line, s[3].str() + " is not this installation's " + s[2].str());
           const fs::path at = s[4].matched ? s[4].str() : s[3].str();
           std::error_code ec;
           const fs::file_type type = fs::symlink_status(at, ec).type();
           const bool file = s[1].str() == "le fichier", link = s[1].str() == "le lien symbolique";
           if ((file && type != fs::file_type::regular) || (link && type != fs::file_type::symlink))
             return untrue(line, at.string() + " is no " + (file ? "file" : link ? "link" : "such entry"));
           if (!stand_ins) return;
           const bool holds = std::any_of(stand_ins->begin(), stand_ins->end(), [&](const StandIn& x) {
             return x.special != fs::file_type::none ? type == x.special
                    : x.fifo                              ? type == fs::file_type::fifo
                    : x.link ? link && fs::read_symlink(at, ec) == x.target
                             : file && text_of(at) == x.text;
           });
           if (!holds) untrue(line, at.string() + " holds nothing that stood at " + s[3].str());
         }},
        // What stood at a copy of the record that could not serve, set
        // aside before that copy was written again, or at the temporary
        // name of either copy or of the backup folder: in this run's
        // backup folder (beside it for the backup folder's), of the kind
        // said.
        // What a refusal leaves at a record's temporary name: still there,
        // of the kind said.
        {std::regex("(le fichier|le lien symbolique|l'élément|le dossier) trouvé au nom temporaire " + P + " y reste"),
         [&](const std::smatch& s) {
           const fs::path at = s[2].str();
           std::error_code ec;
           const fs::file_type type = fs::symlink_status(at, ec).type();
           if (at.filename() != kInstallIntentTempFile ||
               (s[1].str() == "le dossier") != (type == fs::file_type::directory) || type == fs::file_type::not_found)
             untrue(line, at.string() + " is not what the line calls it");
         }},
        {std::regex("(le fichier|le lien symbolique|l'élément|le dossier) trouvé (?:à sa place|au nom temporaire " + P +
                    ") est mis de côté dans " + P),
         [&](const std::smatch& s) {
           const fs::path at = s[3].str();
           const bool temporary = s[2].matched;
           const fs::path in = temporary && fs::path(s[2].str()).extension() == ".tmp" &&
                                       fs::path(s[2].str()).parent_path().filename() == "recovery-backups"
                                   ? p / "recovery-backups"
                                   : p / places.backup_run;
           if (places.backup_run.empty() || at.parent_path() != in ||
               !at.filename().string().starts_with(temporary ? "appeared-" : "appeared-install-intent.json"))
             return untrue(line, at.string() + " is not a place in this installation's backup folder");
           std::error_code ec;
           const fs::file_type type = fs::symlink_status(at, ec).type();
           // "l'élément": whatever is neither a file, a link nor a folder (a
           // pipe, a device, a socket).
           const bool said_right = s[1].str() == "le fichier"           ? type == fs::file_type::regular
                                   : s[1].str() == "le lien symbolique" ? type == fs::file_type::symlink
                                   : s[1].str() == "le dossier"         ? type == fs::file_type::directory
                                                                        : type == fs::file_type::fifo ||
                                                                              type == fs::file_type::character ||
                                                                              type == fs::file_type::block ||
                                                                              type == fs::file_type::socket;
           if (!said_right) untrue(line, at.string() + " is not what the line calls it");
         }},
        // Another program's copy of a run folder under another name, which
        // may hold spaces and brackets: there, beside the run folder it
        // copies.
        {std::regex("(/[^;]+?) est une copie de " + P +
                    " faite par un autre programme ; (?:l'outil la laisse telle quelle|elle n'en garde que "
                    "l'enregistrement, que la prochaine commande retirera, l'installation étant réglée ; le dossier "
                    "restera tel quel)"),
         [&](const std::smatch& s) {
           const fs::path copy = s[1].str(), of = s[2].str();
           std::error_code ec;
           if (fs::symlink_status(copy, ec).type() != fs::file_type::directory)
             untrue(line, copy.string() + " is no folder");
           if (copy.parent_path() != of.parent_path() || copy == of)
             untrue(line, copy.string() + " does not lie beside " + of.string());
         }},
        {std::regex(X + " est introuvable là où l'outil l'avait laissée, dans " + P + "((?: ou " + P + ")*)"),
         [&](const std::smatch& s) {
           // A folder of the same bytes that stands in for it may now lie
           // where it was left.
           static const std::regex stood_in("^ \\([^)]*\\) : [^;]*, qui a le même contenu, en tient lieu");
           if (std::regex_search(s.suffix().first, s.suffix().second, stood_in)) return;
           lacks(line, s[2].str(), role_of(s[1]));
           std::string more = s[3];
           for (std::size_t at; (at = more.find(" ou ")) != std::string::npos;) {
             more = more.substr(at + 4);
             lacks(line, more.substr(0, more.find(' ')), role_of(s[1]));
           }
         }},
        {std::regex("le profil précédent est introuvable là où l'outil l'avait laissé, dans " + P),
         [&](const std::smatch& s) {
           // A folder of the same bytes that stands in for one of its
           // folders may now lie where that one was left.
           static const std::regex stood_in("^ \\([^)]*\\) : ([^;]*), qui a le même contenu, en tient lieu");
           std::smatch in;
           const std::string rest(s.suffix().first, s.suffix().second);
           const bool found = std::regex_search(rest, in, stood_in);
           const std::string standing = found ? in[1].str() : "";
           if (standing.find("cognition") == std::string::npos)
             lacks(line, fs::path(s[1].str()) / "cognition", prev_store);
           if (m.had_archive && standing.find("archive") == std::string::npos)
             lacks(line, fs::path(s[1].str()) / "archive", prev_archive);
         }},
        {std::regex("la copie restaurée est introuvable là où l'outil l'avait laissée, dans " + P),
         [&](const std::smatch& s) {
           lacks(line, fs::path(s[1].str()) / "cognition", rest_store);
           lacks(line, fs::path(s[1].str()) / "archive", rest_archive);
         }},
        {std::regex(X + " n'est plus entière dans " + P), [&](const std::smatch& s) { lacks(line, s[2].str(), role_of(s[1])); }},
        {std::regex(X + " n'a pas pu (?:revenir|être écartée) et reste dans " + P),
         [&](const std::smatch& s) { holds(line, s[2].str(), role_of(s[1])); }},
        {std::regex(X + " (?:est )?dans " + P), [&](const std::smatch& s) { holds(line, s[2].str(), role_of(s[1])); }},
        {std::regex("la copie restaurée est dans " + P),
         [&](const std::smatch& s) {
           if (!spoiled.count(rest_store)) holds(line, fs::path(s[1].str()) / "cognition", rest_store);
           if (!spoiled.count(rest_archive)) holds(line, fs::path(s[1].str()) / "archive", rest_archive);
         }},
        {std::regex("le profil précédent est dans " + P),
         [&](const std::smatch& s) {
           if (!spoiled.count(prev_store)) holds(line, fs::path(s[1].str()) / "cognition", prev_store);
           if (m.had_archive && !spoiled.count(prev_archive))
             holds(line, fs::path(s[1].str()) / "archive", prev_archive);
         }},
        // A folder set aside, with what it holds of the recorded trees:
        // neither, a copy of one (and what other programs dropped besides),
        // or, for a tree that holds nothing, just the entries named.
        // Names in the lists may hold spaces and parentheses: each list
        // ends where the sentence goes on.
        {std::regex("le dossier trouvé à la place de " + X + ", qui (?:ne contient ni " + X + " ni " + X +
                    "|contient une copie de " + X + "(?: ou de " + X + ")?(?: \\(avec en plus ([\\s\\S]+?)\\))?" +
                    "|ne contient que ([\\s\\S]+?)|(est vide)), est mis de côté dans " + P),
         [&](const std::smatch& s) {
           const fs::path at = s[9].str();
           if (!there(at)) return untrue(line, at.string() + " is not there");
           if (s[2].matched) {
             neither(line, at, role_of(s[2]));
             neither(line, at, role_of(s[3]));
           } else if (s[4].matched) {
             // The copy it holds, and what it holds besides: every entry at
             // its top that is not one of that store's files; what the
             // engine writes in passing may be named or not.
             Role copy = role_of(s[4]);
             if (!m.contains(at, copy) && digest(at) != m.bytes[copy] && s[5].matched) copy = role_of(s[5]);
             if (!m.contains(at, copy) && digest(at) != m.bytes[copy])
               return untrue(line, at.string() + " holds no copy of " + s[4].str());
             std::set<std::string> besides, passing;
             std::error_code ec;
             for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
               const std::string name = it->path().filename().string();
               if (m.files[copy].count(name) || (name == "LOCK" && it->is_regular_file(ec) && it->file_size(ec) == 0))
                 continue;
               (passing_name(name) ? passing : besides).insert(name);
             }
             named_as(line, at, s[6].matched ? s[6].str() : "", besides, passing);
           } else {
             named_as(line, at, s[7].matched ? s[7].str() : "", top_names(at));
           }
         }},
        // What stands where a restored folder was left, once that folder
        // is gone: a copy of the previous one (put there by hand).
        {std::regex("le dossier trouvé à sa place, qui contient une copie de " + X + ", est dans " + P),
         [&](const std::smatch& s) {
           const fs::path at = s[2].str();
           const Role r = role_of(s[1]);
           if ((after_apply && live(at)) || was_swept(at)) return;
           if (!there(at)) return untrue(line, at.string() + " is not there");
           if (m.bytes[r] != platform::sha256_hex("") && digest(at) != m.bytes[r] && !m.contains(at, r))
             untrue(line, at.string() + " holds no copy of " + role_names[r]);
         }},
        {std::regex("(?:la cognition|l'archive) créée pendant l'installation par un autre programme est mise de côté dans " + P),
         [&](const std::smatch& s) {
           if (!there(s[1].str())) untrue(line, s[1].str() + " is not there");
           // In a pile no other program acts: what its installations made
           // is the tool's own.
           const std::string bytes = digest(s[1].str());
           for (std::size_t i = 0; pile && bytes != platform::sha256_hex("") && i < pile->runs.size(); ++i)
             for (Role r : kRoles)
               if (pile->runs[i].m.bytes[r] == bytes)
                 return untrue(line, s[1].str() + " holds " + role_names[r] + " of an installation of the pile");
         }},
        // The same folder, where it is another installation's of the
        // profile: it holds that one's folder of the role named. One of no
        // run of the case is an apply completed before it, whose restored
        // folders the case's first apply found live and whose previous ones
        // its backup folder holds.
        {std::regex("(la cognition|l'archive) (précédente ou restaurée|précédente|restaurée) de l'installation de " + P +
                    " est mise de côté dans " + P),
         [&](const std::smatch& s) {
           const fs::path at = s[4].str(), of_run = s[3].str();
           if (!there(at)) return untrue(line, at.string() + " is not there");
           const Of of = of_folder(of_run);
           if (of.m == &m) return untrue(line, of_run.string() + " is the installation settled");
           const bool store = s[1].str() == "la cognition";
           const std::string bytes = digest(at), role = s[2].str();
           const std::string previous = of.m ? of.m->bytes[store ? prev_store : prev_archive]
                                             : digest(of_run / (store ? "cognition" : "archive"));
           const Model& first = pile && !pile->runs.empty() ? pile->runs.front().m : m;
           const std::string restored = of.m ? of.m->bytes[store ? rest_store : rest_archive]
                                             : first.bytes[store ? prev_store : prev_archive];
           if ((role == "restaurée" || previous != bytes) && (role == "précédente" || restored != bytes))
             untrue(line, at.string() + " holds no " + (store ? "cognition " : "archive ") + role + " of " +
                              of_run.string());
         }},
        {std::regex(P + " : (ni " + X + " ni " + X + "|" + X + " ou " + X + "|" + X + "(?!, mais avec en plus))"),
         [&](const std::smatch& s) {
           const fs::path at = s[1].str();
           if (s[2].str().starts_with("ni ")) {
             neither(line, at, role_of(s[3]));
             neither(line, at, role_of(s[4]));
           } else if (s[5].matched) {
             if (digest(at) != m.bytes[role_of(s[5])] && digest(at) != m.bytes[role_of(s[6])])
               untrue(line, at.string() + " holds neither it names");
           } else {
             holds(line, at, role_of(s[7]));
           }
         }},
        {std::regex("\\(laissée dans " + P + "((?: ou " + P + ")*)\\)"), [&](const std::smatch&) {}},
        {std::regex(P + " ne la contient plus entière"), [&](const std::smatch&) {}},
        // A folder holding a store and a file besides that its engine
        // writes, which takes it out of its role: the store's files are
        // all there, and the line names those besides.
        // Names in the list may hold parentheses: it ends where the
        // sentence goes on.
        {std::regex(X + " \\(" + P + " la contient, mais avec en plus ([\\s\\S]+?)\\)(?= ;| et l'| et la |, l'|, la |$)"),
         [&](const std::smatch& s) { holds_besides(line, s[2].str(), role_of(s[1]), s[3].str()); }},
        // The same in the list of folders a refusal gives, which goes on
        // with the next folder (blanked out once read) or sentence.
        {std::regex(P + " : " + X + ", mais avec en plus ([\\s\\S]+?)(?=, [/#]| ;|$)"),
         [&](const std::smatch& s) { holds_besides(line, s[1].str(), role_of(s[2]), s[3].str()); }},
        {std::regex("le profil " + P + " est incomplet"),
         [&](const std::smatch&) {
           if (after_apply) return;
           const std::string cog = digest(p / "cognition"), arch = digest(p / "archive");
           if ((cog == m.bytes[rest_store] && arch == m.bytes[rest_archive]) ||
               (cog == m.bytes[prev_store] && arch == (m.had_archive ? m.bytes[prev_archive] : "absent")))
             untrue(line, "the profile is whole");
         }},
        {std::regex("supprimez " + P), [&](const std::smatch&) {}},
        {std::regex(P + " dit où en est l'installation"), [&](const std::smatch&) {}},
        {std::regex(P + " a été créé par un autre programme"),
         [&](const std::smatch& s) {
           if (!there(s[1].str())) untrue(line, s[1].str() + " is not there");
         }},
        // What stands at a run folder's name, no folder, which nothing
        // looks into.
        {std::regex("à la place (du dossier de travail |de )" + P +
                    "(?:, qui en garde la copie,)? se trouve (un fichier|un lien symbolique, que l'outil ne suit pas "
                    "\\(ce vers quoi il pointe n'est pas lu\\)|un élément qui n'est pas un dossier)"),
         [&](const std::smatch& s) {
           const fs::path at = s[2].str();
           if (s[1].str() != "de " && (places.staging_run.empty() || at != p / places.staging_run))
             untrue(line, at.string() + " is not this installation's staging folder");
           std::error_code ec;
           const fs::file_type type = fs::symlink_status(at, ec).type();
           const bool file = s[3].str() == "un fichier", link = s[3].str().starts_with("un lien");
           if (file ? type != fs::file_type::regular
                    : link ? type != fs::file_type::symlink
                           : type == fs::file_type::regular || type == fs::file_type::symlink ||
                                 type == fs::file_type::directory || type == fs::file_type::not_found)
             untrue(line, at.string() + " is not " + s[3].str());
         }},
        {std::regex("(?:la copie de travail|le dossier de travail) " + P), [&](const std::smatch&) {}},
        {std::regex("\\(" + P + ", " + P + "\\) ne se distinguent plus"), [&](const std::smatch&) {}},
        {std::regex(P + " ne contient plus ce que l'installation y avait laissé"), [&](const std::smatch&) {}},
        {std::regex("et " + P + "(?:, " + P + ")* ne correspondent à aucun état"), [&](const std::smatch&) {}},
        {std::regex(P + " n'a pas pu être mis de côté"), [&](const std::smatch&) {}},
        // What stands at a run folder's name, which could not be set aside.
        {std::regex(P + " n'est pas un dossier et n'a pas pu être mis de côté"),
         [&](const std::smatch& s) {
           std::error_code ec;
           const fs::file_type type = fs::symlink_status(s[1].str(), ec).type();
           if (type == fs::file_type::directory || type == fs::file_type::not_found)
             untrue(line, s[1].str() + " is a folder, or nothing");
         }},
        // A copy of the record that could not serve, named where it lies:
        // one damaged, or one gone; and the run folder a foreign one names.
        {std::regex("(?:l'enregistrement|sa copie|la copie de l'enregistrement) " + P +
                    " (est|était) (introuvable|illisible|celle d'une autre installation|celui d'une autre installation)"),
         [&](const std::smatch& s) {
           const fs::path at = s[1].str();
           if (s[3].str() == "introuvable") {
             if (s[2].str() == "est" && reached(p, at.lexically_relative(p))) untrue(line, at.string() + " is there");
           } else if (std::smatch kind; s[3].str() == "illisible" &&
                      std::regex_search(s.suffix().first, s.suffix().second, kind, odd_kind_said)) {
             // Another kind of entry at its name, said as that kind.
             if (odd.empty() || at != p / odd) untrue(line, at.string() + " is not where an entry of another kind was put");
             else if (kind[1].str() != odd_kind) untrue(line, at.string() + " was " + odd_kind + ", not " + kind[1].str());
           } else if (!damaged.count(at.lexically_relative(p))) {
             untrue(line, at.string() + " was not damaged");
           }
         }},
        {std::regex("\\((?:elle|il) (?:nomme|nommait) " + P + "\\)"),
         [&](const std::smatch& s) {
           for (const fs::path& run : {places.staging_run, places.backup_run})
             if (!run.empty() && fs::path(s[1].str()) == p / run) untrue(line, s[1].str() + " is this installation's");
         }},
        // What stands at a temporary name of the tool where it was to
        // write, said by its kind.
        {std::regex("création de " + P + " : (un dossier|un lien symbolique|un tube nommé|un périphérique|un socket), pas "
                    "un fichier ordinaire"),
         [&](const std::smatch& s) {
           if (odd.empty() || fs::path(s[1].str()) != p / odd)
             untrue(line, s[1].str() + " is not where an entry of another kind was put");
           else if (s[2].str() != odd_kind)
             untrue(line, s[1].str() + " was " + odd_kind + ", not " + s[2].str());
         }},
        // A copy of the record that could not be written again where an
        // entry of another kind stands at its name.
        {std::regex("\\(enregistrement de " + P + " : [^)]*\\)"),
         [&](const std::smatch& s) {
           if (odd.empty() || fs::path(s[1].str()) != p / odd)
             untrue(line, s[1].str() + " is not where an entry of another kind was put");
         }},
        // Written again from the other copy, which settling then removes.
        {std::regex("(?:refaite?|refait) d'après (?:sa copie )?" + P), [&](const std::smatch& s) {
           const fs::path at = s[1].str();
           if (!m.records.count(fs::relative(at, p)) || damaged.count(at.lexically_relative(p)))
             untrue(line, at.string() + " is not a copy of the record that served");
         }},
        {std::regex(P + " ne contient aucun dossier"), [&](const std::smatch& s) {
           std::error_code ec;
           for (fs::directory_iterator it(s[1].str(), ec), end; !ec && it != end; it.increment(ec))
             if (it->is_directory(ec)) untrue(line, s[1].str() + " holds a folder");
         }},
        // The folders a run folder holds, by name.
        {std::regex(P + " contient : ([^ ;,]+(?:, [^ ;,]+)*)"), [&](const std::smatch& s) {
           std::string names = s[2].str() + ", ";
           for (std::size_t at; (at = names.find(", ")) != std::string::npos; names = names.substr(at + 2))
             if (!there(fs::path(s[1].str()) / names.substr(0, at)))
               untrue(line, s[1].str() + "/" + names.substr(0, at) + " is not there");
         }},
        {std::regex("déplacez " + P + "((?: et " + P + ")*) hors du profil"), [&](const std::smatch& s) {
           if (!there(s[1].str())) untrue(line, s[1].str() + " is not there");
           std::string more = s[2];
           for (std::size_t at; (at = more.find(" et ")) != std::string::npos;) {
             more = more.substr(at + 4);
             const std::string next = more.substr(0, more.find(' '));
             if (!there(next)) untrue(line, next + " is not there");
           }
         }},
    };
    // Each path of the line must be read by some form: masked once read.
    std::string rest = line;
    for (const Form& f : forms) {
      std::string masked;
      std::smatch s;
      std::string text = rest;
      while (std::regex_search(text, s, f.re)) {
        f.check(s);
        masked += s.prefix().str() + std::string(s.length(0), '#');
        text = s.suffix().str();
      }
      rest = masked + text;
    }
    if (const std::size_t at = rest.find(p.string()); at != std::string::npos) {
      const std::size_t from = rest.rfind(" ; ", at);
      const std::size_t start = from == std::string::npos ? 0 : from + 3;
      const std::size_t end = rest.find(" ; ", at);
      c.fault("unknown line form", rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    // The head: which profile is in place, said of the live folders.
    if (after_apply) return;
    const std::string cog = digest(p / "cognition"), arch = digest(p / "archive");
    if (said::restored_live(line) &&
        !(cog == m.bytes[rest_store] && arch == m.bytes[rest_archive]))
      untrue(line, "the restored profile is not live");
    if (said::previous_live(line) &&
        !(cog == m.bytes[prev_store] && arch == (m.had_archive ? m.bytes[prev_archive] : "absent")))
      untrue(line, "the previous profile is not live");
  }
};

// The paths of a list as a line gives it: "a", "a et b".
std::vector<fs::path> listed(std::string all) {
  std::vector<fs::path> out;
  for (std::size_t at; !all.empty(); all = at == std::string::npos ? "" : all.substr(at + 4)) {
    at = all.find(" et ");
    out.emplace_back(all.substr(0, at));
  }
  return out;
}

// The installation of the pile a line is about: the first whose run
// folder it names, the older one it was run over left out; else the base.
std::size_t line_of(const Pile& pile, const fs::path& p, const std::string& line) {
  const std::string rest = std::regex_replace(line, said::run_over(), "");
  std::size_t which = pile.base, first = std::string::npos;
  for (std::size_t i = 0; i < pile.runs.size(); ++i)
    for (const fs::path& run : {pile.runs[i].places.backup_run, pile.runs[i].places.staging_run})
      if (const std::size_t at = run.empty() ? std::string::npos : rest.find((p / run).string()); at < first) {
        first = at;
        which = i;
      }
  return which;
}

bool is_refusal(const std::string& line) { return said::refusal(line); }


// A power cut of `command` (run here, over the power-cut disk of `root`)
// at its `at`-th flush or rename, or just after it when it has fewer: the
// image of `root` it leaves, next to it, with its records brought to the
// inodes of the image. Sets `cut` when the cut came before the end.
fs::path cut_by_power(const fs::path& root, std::uint64_t at, const std::function<void()>& command, bool& cut) {
  fs::path image = root.parent_path() / (root.filename().string() + "-coupure");
  for (int n = 2; there(image); ++n) image = root.parent_path() / (root.filename().string() + "-coupure" + std::to_string(n));
  std::map<std::uint64_t, std::uint64_t> inodes;
  bool taken = false;
  test::PowerCutDisk disk(root);
  disk.at_boundary([&](std::uint64_t n) {
    if (n != at) return;
    inodes = disk.write_image(image, 0);
    taken = true;
  });
  {
    test::PowerCutLayers on(disk);
    command();
  }
  cut = taken;
  if (!taken) inodes = disk.write_image(image, 0);
  // The image numbers its folders afresh: so does a copy, but a record
  // names the run's folders, which the image stands for.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(image, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() >= 3) it.disable_recursion_pending();
    if (it->path().filename() != kInstallIntentFile) continue;
    auto read = read_install_intent(it->path().parent_path());
    if (!read || !*read) continue;  // a record made unreadable stays so
    InstallIntent record = **read;
    // Another run's record, put here in its place, names another run's
    // folders, even where their numbers were reused: it stays as written,
    // foreign, and so does one whose inodes all stay. A backup folder
    // still under its temporary name is its run's.
    std::string lies_in = it->path().parent_path().filename().string();
    if (lies_in.ends_with(".tmp")) lies_in.resize(lies_in.size() - 4);
    if (record.staging.filename() != lies_in && record.backup.filename() != lies_in) continue;
    bool moved = false;
    auto renumber = [&](std::uint64_t& inode) {
      if (auto found = inodes.find(inode); found != inodes.end() && found->second != inode) {
        inode = found->second;
        moved = true;
      }
    };
    for (std::uint64_t* inode : {&record.previous_store, &record.restored_store, &record.restored_archive}) renumber(*inode);
    if (record.previous_archive) renumber(*record.previous_archive);
    if (moved) (void)write_install_intent(it->path().parent_path(), record);
  }
  return image;
}

// The runs of the profile that are neither its earlier backups nor the
// case's installation: those a later apply began.
std::set<std::string> later_runs(const fs::path& p, const std::set<std::string>& template_backups, const Places& places,
                                 const Pile* pile) {
  std::set<std::string> out;
  const std::string ours = (places.backup_run.empty() ? places.staging_run : places.backup_run).filename().string();
  std::error_code ec;
  for (const char* folder : {"recovery-backups", "recovery-staging"})
    for (fs::directory_iterator it(p / folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->symlink_status(ec).type() != fs::file_type::directory) continue;  // another program's file, or a link
      // A backup folder still under its temporary name is its run's too.
      std::string name = it->path().filename().string();
      if (name.ends_with(".tmp")) name.resize(name.size() - 4);
      if (run_name(name) && !template_backups.count(name) && name != ours && !(pile && pile->names.count(name)))
        out.insert(name);
    }
  return out;
}

// Where the installations of a pile put folders, relative to the profile.
std::vector<fs::path> pile_places(const Pile& pile) {
  std::vector<fs::path> out = {"cognition", "archive"};
  for (const Run& run : pile.runs)
    for (const fs::path& folder : {run.places.staging_run, run.places.backup_run})
      if (!folder.empty())
        for (const char* name : {"cognition", "archive", "failed-cognition"}) out.push_back(folder / name);
  return out;
}

// The folders of `m` found among `places`: a later apply moved those it
// took, which serve wherever they lie.
void locate(Model& m, const fs::path& p, const std::vector<fs::path>& places) {
  for (Role r : kRoles) {
    m.present[r] = false;
    if (m.bytes[r] == "absent") continue;
    for (const fs::path& rel : places)
      if (reached(p, rel) && digest(p / rel) == m.bytes[r]) {
        m.present[r] = true;
        m.at[r] = rel;
        break;
      }
  }
}

// The files below `p` named and holding as `stray`: a copy of the store
// it lies in holds one too.
std::vector<fs::path> find_stray(const fs::path& p, const Stray& stray) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == stray.rel.filename() && it->is_regular_file(ec) && text_of(it->path()) == stray.text)
      out.push_back(it->path());
  return out;
}

// What a refusal moved below `p` since `before`, as " +path" and " -path";
// empty when nothing. A refusal moves nothing, not even what stood at a
// run folder's name.
std::string moved_by_refusal(const fs::path& p, const std::set<std::string>& before) {
  const std::set<std::string> after = paths_below(p);
  std::string diff;
  for (const std::string& x : after)
    if (!before.count(x)) diff += " +" + x;
  for (const std::string& x : before)
    if (!after.count(x)) diff += " -" + x;
  return diff;
}

// What each line of a command's `err` names, after the command: an apply
// that settled back then says which restored copy its sweep removed. With
// `lines_too` false (lines about an installation of a later apply, which
// are not the model's), only that. With installations piled one over
// another, each line by the model of the installation it is about.
void check_lines(Bench& bench, Case& c, const Model& m, const fs::path& p, const Places& places, bool after_apply,
                 std::string err, std::vector<std::string> lines, const std::set<fs::path>& damaged,
                 const std::vector<StandIn>& stand_ins, const Taken* taken, bool lines_too,
                 const Pile* pile = nullptr, const fs::path& odd = {}, const std::string& odd_kind = {},
                 const fs::path& run_copy = {}) {
  // Lines name paths up to a space: a profile whose path holds spaces is
  // read by a link to it whose path holds none.
  fs::path seen = p;
  if (p.string().find(' ') != std::string::npos) {
    seen = bench.scratch() / ("sans-espace" + std::to_string(bench.copies++));
    std::error_code ec;
    fs::create_directory_symlink(p, seen, ec);
    if (ec) c.fault("setup", "linking to the profile: " + ec.message());
    err = test::replace_all(std::move(err), p.string(), seen.string());
    for (std::string& line : lines) line = test::replace_all(std::move(line), p.string(), seen.string());
  }
  LineChecker checker{c, m, seen, places, after_apply, {}};
  checker.damaged = damaged;
  checker.stand_ins = &stand_ins;
  checker.taken = taken;
  checker.pile = pile;
  checker.odd = odd;
  checker.odd_kind = odd_kind;
  checker.run_copy = run_copy;
  {
    for (std::sregex_iterator it(err.begin(), err.end(), said::swept()), end; it != end; ++it) {
      const fs::path at = (*it)[1].str();
      if ((*it)[2].str().starts_with("a été") && there(at)) c.fault("untrue line", at.string() + " is said removed and is there");
      checker.swept.push_back(at);
    }
  }
  if (lines_too)
    for (const std::string& line : lines) {
      if (!pile) {
        checker.check(line);
        continue;
      }
      const Run& run = pile->runs[line_of(*pile, seen, line)];
      LineChecker of_run{c, run.m, seen, run.places, checker.after_apply, {}};
      of_run.swept = checker.swept;
      of_run.stand_ins = checker.stand_ins;
      of_run.damaged = checker.damaged;
      of_run.taken = taken;
      of_run.pile = pile;
      of_run.odd = odd;
      of_run.odd_kind = odd_kind;
      of_run.run_copy = run_copy;
      of_run.check(line);
    }
  if (seen != p) fs::remove(seen);
}

// How the stick is pulled out under a command: before a call the kill tool
// stops it at, counted from the run's start or from its installation, the
// driver ended there (its dead mount taken away at once or left to the
// command) or first made to hang on that call; before its first call (0),
// the dead mount left in place; or after a delay, wherever the command
// then is.
// Or at what the kill tool's `stop` mode names (the bundle's first open,
// the call after a record's removal or an export's output renamed into
// place); and before its first call with its mount taken away at once
// (`gone_first`), as a desktop does when a stick goes.
struct PullAt {
  int call = 0;
  bool from_install = false;
  int delay_ms = -1;
  bool in_flight = false;
  bool unmounted = true;
  bool gone_first = false;
  std::string stop;
  std::string stop_said;  // what `stop` stops at, in words
};

std::string said_of(const PullAt& at) {
  if (!at.stop.empty()) return at.stop_said + (at.unmounted ? "" : ", its dead mount left to it");
  if (at.delay_ms < 0 && at.call == 0) return at.gone_first ? "before it starts, its mount taken away" : "before it starts";
  std::string out = at.delay_ms >= 0 ? "after " + std::to_string(at.delay_ms) + " ms"
                                     : "at call " + std::to_string(at.call) + (at.from_install ? " of its installation" : "") +
                                           (at.in_flight ? ", the driver hanging on it" : "");
  if (!at.in_flight && !at.unmounted) out += ", its dead mount left to it";
  return out;
}

// A command run with the stick pulled out under it.
struct Pulled {
  Ran ran;
  bool stopped = false;  // it reached the call it was to stop at
  bool pulled = false;
  // The last rename (or exchange) the command made before the pull, or
  // had under way then, when only flushes came after it: "A -> B".
  std::string renaming;
  int calls = 0;  // the calls it made, or had under way, before the pull
  bool ended_first = false;  // after a delay: the command had ended before the pull
  bool judged = false;       // it exited 0 before the pull, and was judged then
};

// Whether the pull may have come before the command read which records
// the profile holds: before its first call, or after a delay with none made.
bool before_reading(const PullAt& at, const Pulled& pulled) {
  return at.gone_first || (at.delay_ms < 0 && at.stop.empty() && at.call == 0) ||
         (at.delay_ms >= 0 && pulled.calls == 0);
}

Pulled pull_under(Bench& bench, Case& c, std::vector<std::string> argv, const PullAt& at,
                  const std::function<void()>& at_stop = {}) {
  test::Stick& stick = *bench.medium.stick;
  const bool by_stop = !at.stop.empty();
  const bool by_call = at.delay_ms < 0 && !by_stop;
  argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
  argv.insert(argv.begin() + 1, by_stop   ? at.stop
                                : by_call ? std::string(at.from_install ? "install-" : "") + "stop-call:" +
                                                std::to_string(at.call)
                                          : std::string("call:0"));
  Pulled out;
  // What an apply began is weighed before the pull, while its folders keep
  // their inodes; one that exited 0 first is judged then.
  const fs::path p = p_of(argv);
  const bool installs = command_of(argv).starts_with("apply");
  const bool settles = installs || command_of(argv).starts_with("verify");
  const std::set<std::string> runs_before = run_stamps(p);
  auto weigh = [&](bool exited_0) {
    if (installs) learn_runs(c, p, runs_before, true);
    if (exited_0 && settles) judge_exit_0(c, bench.scratch(), p, command_of(argv) + " (ended before the pull)");
    out.judged = exited_0 && settles;
  };
  if (by_call && at.call == 0) {
    if (at_stop) at_stop();
    out.stopped = true;
    out.pulled = stick.pull_out(at.gone_first);
    argv[1] = "call:0";
  }
  const pid_t pid = test::start_program(argv, bench.scratch());
  // Not started: no pid to signal, and nothing to pull out under.
  if (pid <= 0) {
    c.fault("setup", "the command did not start: " + argv[0]);
    if (out.pulled && !bench.medium.stick->plug_in_again()) c.fault("setup", "the stick did not mount again");
    return out;
  }
  if (by_call && at.call == 0) {
  } else if (by_call || by_stop) {
    int status = 0;
    out.stopped = pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    if (!out.stopped) {
      out.ran = test::wait_program(-1, bench.scratch());
      out.ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      weigh(out.ran.status == 0);
      return out;
    }
    if (at_stop) at_stop();
    weigh(false);
    if (at.in_flight) {
      if (!stick.hang()) c.fault("setup", "the stick's driver did not hang: " + stick.why());
      ::kill(pid, SIGCONT);
      // Long enough for the command to wait on that call.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      out.pulled = stick.pull_out(false);
    } else {
      out.pulled = stick.pull_out(at.unmounted);
      ::kill(pid, SIGCONT);
    }
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(at.delay_ms));
    // Held still while the stick goes, so that it is told exactly whether
    // it had ended before.
    ::kill(pid, SIGSTOP);
    int status = 0;
    out.ended_first = ::waitpid(pid, &status, WUNTRACED) == pid && !WIFSTOPPED(status);
    weigh(out.ended_first && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    out.pulled = stick.pull_out(at.unmounted);
    if (out.ended_first) {
      out.ran = test::wait_program(-1, bench.scratch());
      out.ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    } else {
      ::kill(pid, SIGCONT);
    }
  }
  if (!out.pulled) c.fault("setup", "the stick was not pulled out: " + stick.why());
  if (!out.ended_first) out.ran = bench.finish(pid, argv);
  // With the mount taken away, its paths lead to the empty folder it was
  // mounted on, on the computer's disk: the command leaves nothing there.
  // What it left is taken away, for the stick to mount there again.
  if (out.pulled && at.unmounted && !at.in_flight && (!by_call || at.call > 0 || at.gone_first)) {
    std::string left;
    std::error_code ec;
    for (fs::directory_iterator it(stick.at(), ec), end; !ec && it != end; it.increment(ec)) {
      for (fs::recursive_directory_iterator below(it->path(), ec), none; !ec && below != none; below.increment(ec))
        left += " " + without(below->path().string(), p_of(argv));
      fs::remove_all(it->path(), ec);
    }
    if (!left.empty())
      c.fault("outside changed", "with the stick pulled out, the command made on the computer's disk, where the "
                                 "stick was mounted:" + left);
  }
  // The call stopped at was not made, even when sent to the hanging driver,
  // which never answered it.
  std::vector<std::string> made = listed_calls(out.ran.err);
  if (((by_call && at.call > 0) || at.stop.starts_with("stop-after:")) && out.stopped && !made.empty()) made.pop_back();
  out.calls = static_cast<int>(made.size());
  static const std::regex moved("^call [0-9]+ : (?:rename|exchange) (.*)$");
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    std::smatch s;
    if (std::regex_match(*it, s, moved)) {
      out.renaming = s[1].str();
      break;
    }
    if (it->find(" : flush ") == std::string::npos) break;
  }
  return out;
}

// A command that met the stick pulled out ends on the one line that says
// so, with what is known and the way on: never the error of the call that
// met it, nor words of a memory lost. One that exited 0 is judged on the
// profile once the stick is back.
// `unseen`: the stick may have been pulled, its mount taken away, before
// the command first looked at the profile, which it then never saw.
void check_pulled_line(Case& c, const fs::path& p, const Ran& ran, const std::string& who, bool unseen = false) {
  if (ran.status == 0) return;
  std::vector<std::string> said;
  std::size_t from = 0;
  while (from < ran.err.size()) {
    const std::size_t end = std::min(ran.err.find('\n', from), ran.err.size());
    const std::string line = ran.err.substr(from, end - from);
    if (!line.empty() && !line.starts_with("call ") && !line.starts_with("point ") && !line.starts_with("open "))
      said.push_back(line);
    from = end + 1;
  }
  const std::string last = said.empty() ? "(nothing said, exit " + std::to_string(ran.status) + ")" : said.back();
  if (unseen && ran.status == 1 && said::no_store(last, p)) return;
  if (ran.status != 1 || !said::failure(last) || !said::medium_gone(last, p))
    return c.fault("pulled stick unsaid", who + ": " + without(last, p));
  for (const char* words : said::kNotOfAPull)
    if (last.find(words) != std::string::npos) c.fault("pulled stick said untrue", who + ": " + without(last, p));
  // Its one line alone: nothing else on the error stream but what
  // settling said before the pull met it, and no text of a library.
  for (std::size_t i = 0; i + 1 < said.size(); ++i)
    if (said::foreign(said[i]) || said::failure(said[i]))
      c.fault("pulled stick, more than its line", who + " also said: " + without(said[i], p));
}

// The runs with a record in either copy at a run folder's name, not under
// a temporary one: what is still to settle.
std::set<std::string> recorded_runs(const fs::path& p) {
  std::set<std::string> runs;
  std::error_code ec;
  for (const char* area : {"recovery-backups", "recovery-staging"})
    for (fs::directory_iterator it(p / area, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (run_name(it->path().filename().string()) &&
          it->symlink_status(type_ec).type() == fs::file_type::directory &&
          fs::symlink_status(it->path() / kInstallIntentFile, type_ec).type() == fs::file_type::regular)
        runs.insert(it->path().filename().string());
    }
  return runs;
}
bool record_on_disk(const fs::path& p) { return !recorded_runs(p).empty(); }

// A command that met the stick pulled out says an installation is still
// to settle only where one is, once the stick is back.
void check_pending_said(Case& c, const fs::path& p, const Ran& ran, const std::string& who) {
  if (ran.status == 0 || !said::claims_pending(ran.err) || record_on_disk(p)) return;
  const std::size_t last = ran.err.rfind("ÉCHEC");
  c.fault("pulled stick said untrue", who + " says an installation is still to settle, and none is: " +
                                          without(first_line(ran.err.substr(last == std::string::npos ? 0 : last)), p));
}

// A command pulled out says, once the stick is back, each installation
// still pending, record by record: each it names as pending has a record
// of its run there; each of `before` (the runs with a record as it began)
// that still has one is named, as pending or as settled with its
// record's removal cut. `unseen`: it may not have read the profile; `raced`:
// the pull, after a delay, may have met its read of the records, which then
// names none.
void check_pending_named(Case& c, const fs::path& p, const Ran& ran, const std::string& who,
                         const std::set<std::string>& before, bool unseen, bool raced) {
  if (ran.status == 0) return;
  const std::size_t from = ran.err.rfind("ÉCHEC — ");
  if (from == std::string::npos) return;
  const std::string line = without(first_line(ran.err.substr(from)), p);
  if (!said::medium_gone(line, "<profil>")) return;
  const std::set<std::string> now = recorded_runs(p);
  std::set<std::string> named;
  auto run_of = [](const std::string& record) { return fs::path(record).parent_path().filename().string(); };
  if (std::smatch s; std::regex_search(line, s, said::pending_records())) {
    std::string all = s[1];
    for (const char* glue : {" et sa copie dans ", " et dans "}) all = test::replace_all(all, glue, " ");
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = std::min(all.find(' ', at), all.size());
      const std::string record = all.substr(at, end - at);
      at = end + 1;
      named.insert(run_of(record));
      if (!now.count(run_of(record)))
        c.fault("pulled stick said untrue", who + " names " + record + " as pending, and its run has no record: " + line);
    }
  } else if (said::claims_pending(line)) {
    c.fault("unknown line form", who + ": " + line);
  }
  if (std::smatch s; std::regex_search(line, s, said::removal_unsure())) {
    if (s[2].str() != s[1].str() + "/" + kInstallIntentFile)
      c.fault("pulled stick said untrue", who + " names another folder's record: " + line);
    named.insert(run_of(s[2]));
  }
  if (unseen || (raced && named.empty())) return;
  for (const std::string& run : before)
    if (now.count(run) && !named.count(run))
      c.fault("pulled stick said untrue", who + " leaves out the installation of " + run + ", still pending: " + line);
}

// An export's output is whole: its receipt gives the digest of its bundle.
bool export_whole(const fs::path& out) {
  const std::string bundle = text_of(out / "legacy-memory.bundle.json");
  return !bundle.empty() && text_of(out / "export-receipt.json").find(platform::sha256_hex(bundle)) != std::string::npos;
}

// An export onto the stick pulled out once its output was renamed into
// place, the stick plugged in again: one line alone, which keeps what it
// says of the output true; one that exited 0 left its output whole.
void pull_export(Bench& bench, Case& c, const fs::path& p) {
  const fs::path out = p.parent_path() / ("export" + std::to_string(bench.copies++));
  PullAt at;
  at.stop = "stop-after: -> " + out.string();
  at.stop_said = "once its output was renamed into place";
  at.unmounted = c.eighth_coin(50);
  const Pulled pulled =
      pull_under(bench, c, {QLR_TOOL_PATH, "export", "--profile", p.string(), "--output", out.string()}, at);
  if (c.hung) return;
  if (!bench.medium.stick->plug_in_again())
    return c.fault("setup", "the stick did not mount again: " + bench.medium.stick->why());
  c.say(std::string("an export with the stick pulled out ") + (pulled.stopped ? said_of(at) : "(it ended first)") +
        ", plugged in again (exit " + std::to_string(pulled.ran.status) + (export_whole(out) ? ", its output whole)" : ")"));
  if (!pulled.stopped) return;
  if (pulled.ran.status == 0) {
    if (!export_whole(out)) c.fault("not whole", "the export exited 0 and its output is not whole");
    return;
  }
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < pulled.ran.err.size()) {
    const std::size_t end = std::min(pulled.ran.err.find('\n', from), pulled.ran.err.size());
    const std::string line = pulled.ran.err.substr(from, end - from);
    if (!line.empty() && !line.starts_with("call ") && !line.starts_with("open ")) lines.push_back(line);
    from = end + 1;
  }
  const std::string last = lines.empty() ? "(nothing said, exit " + std::to_string(pulled.ran.status) + ")" : lines.back();
  if (lines.size() != 1 || !said::failure(last) || !said::export_medium_gone(last))
    c.fault(lines.size() > 1 ? "pulled stick, more than its line" : "pulled stick unsaid",
            "the export: " + without(lines.empty() ? last : lines.front(), p));
  if (export_whole(out) && said::export_lost(last))
    c.fault("pulled stick said untrue", "the export says no output is kept, and it is whole: " + without(last, p));
  // Said written whole: so it is, under its name or its partial one, and
  // kept where its name reached the stick.
  if (std::smatch s; std::regex_search(last, s, said::export_written())) {
    const fs::path partial = out.string() + ".quorin-legacy-recovery.partiel";
    if (fs::path(s[1].str()) != out)
      c.fault("pulled stick said untrue", "the export names another output: " + without(last, p));
    else if (there(out) ? !export_whole(out) : !export_whole(partial))
      c.fault("pulled stick said untrue", "the export is said written whole and is not: " + without(last, p));
  }
}

// The live pair is one of the installation's two, whole.
bool own_pair_live(const Model& m, const fs::path& p) {
  const std::string cog = digest(p / "cognition"), arch = digest(p / "archive");
  return (m.bytes[rest_store] != "absent" && cog == m.bytes[rest_store] && arch == m.bytes[rest_archive]) ||
         (m.bytes[prev_store] != "absent" && cog == m.bytes[prev_store] &&
          arch == (m.had_archive ? m.bytes[prev_archive] : "absent"));
}

// A record of the installation in its backup folder, or kept in its
// staging folder.
bool record_there(const fs::path& p, const Places& places) {
  for (const fs::path& run : {places.backup_run, places.staging_run})
    if (!run.empty() && reached(p, run / kInstallIntentFile)) return true;
  return false;
}

// A command that exited 0 left no installation pending, and a verify that
// found one pending left one of its two profiles live.
void check_exit_0(Case& c, const Model& m, const fs::path& p, const Places& places, const Ran& ran, Command cmd,
                  bool pending, const std::string& who) {
  if (ran.status != 0) return;
  if (record_there(p, places))
    c.fault("not whole", who + " exited 0 and left the installation pending");
  else if (cmd != Command::apply && pending && !own_pair_live(m, p))
    c.fault("not whole", who + " exited 0 and the live pair is neither profile");
}

// A folder the stick lost at the pull is accepted only where it was being
// renamed then, which exFAT may do: said in the story and the run's
// summary. `at` is where the folder was, or its name alone when only that
// is known.
bool lost_while_renamed(Case& c, const Pulled& pulled, const fs::path& at, const fs::path& p) {
  if (pulled.renaming.empty()) return false;
  const std::size_t arrow = pulled.renaming.find(" -> ");
  if (arrow == std::string::npos) return false;
  const fs::path from = pulled.renaming.substr(0, arrow), to = pulled.renaming.substr(arrow + 4);
  const bool it = at.has_parent_path() ? (at == from || at == to)
                                        : (from.filename() == at || to.filename() == at);
  if (!it) return false;
  const std::string what = without(at.string(), p) + ", being renamed (" + without(pulled.renaming, p) + ")";
  c.say("the stick lost " + what + " at the pull, as exFAT may");
  c.lost_in_rename.push_back(what);
  return true;
}

// What the stick held at the pull is there once it is back: each folder
// of the installation with its bytes, each copy of the record as written;
// a folder being renamed then excepted. With the model taken only once
// the stick is back, the previous profile at least is somewhere below the
// profile.
void check_kept_at_pull(Case& c, Bench& bench, Kind kind, const fs::path& p, const Model& m, const Pulled& pulled,
                        bool model_at_pull) {
  if (!pulled.pulled) return;
  if (model_at_pull) {
    for (Role r : kRoles)
      if (m.bytes[r] != "absent" && digest(p / m.at[r]) != m.bytes[r] &&
          !lost_while_renamed(c, pulled, p / m.at[r], p))
        c.fault("lost at the pull", std::string(role_names[r]) + " is no longer whole at " + m.at[r].string());
    for (const auto& [rel, text] : m.records)
      if (!(there(p / rel) && text_of(p / rel) == text) && !lost_while_renamed(c, pulled, p / rel.parent_path(), p))
        c.fault("lost at the pull", rel.string() + " is no longer as it was written");
    return;
  }
  const auto found = folders_by_bytes(p);
  const fs::path& t = bench.templates.at(kind);
  for (const char* name : {"cognition", "archive"}) {
    if (!there(t / name) || found.count(digest(t / name))) continue;
    if (!lost_while_renamed(c, pulled, name, p))
      c.fault("lost at the pull", std::string("the previous ") + name + " is nowhere below the profile");
  }
}

// The way the installation's record heads (true: back), read from the
// first of its copies that reads and is not as a hand damaged it.
std::optional<bool> heading_of(const fs::path& p, const Places& places, const Tampered& t) {
  for (const fs::path& run : {places.backup_run, places.staging_run}) {
    if (run.empty() || !reached(p, run / kInstallIntentFile)) continue;
    if (auto d = t.damaged.find(run / kInstallIntentFile);
        d != t.damaged.end() && text_of(p / run / kInstallIntentFile) == d->second)
      continue;
    if (auto read = read_install_intent(p / run); read && *read) return (*read)->undo;
  }
  return std::nullopt;
}

// Moves the folders a way out names (paths below the profile) out of it,
// into `kept`, each below its place there; those not there are none to
// move. False, with the fault said, where one cannot be moved.
bool move_out_as_said(Case& c, const fs::path& p, const fs::path& kept, const std::vector<fs::path>& folders,
                      std::vector<fs::path>* moved = nullptr) {
  std::error_code ec;
  for (const fs::path& folder : folders) {
    if (!there(folder)) continue;
    const fs::path rel = folder.lexically_relative(p);
    if (rel.empty() || *rel.begin() == "..") {
      c.fault("way out", folder.string() + " is not below the profile");
      return false;
    }
    fs::create_directories((kept / rel).parent_path(), ec);
    if (!ec) fs::rename(folder, kept / rel, ec);
    if (ec) {
      c.fault("way out", "moving " + rel.string() + " out as the way says: " + ec.message());
      return false;
    }
    if (moved) moved->push_back(rel);
  }
  return true;
}

// What a way out moved out of the profile is no longer the profile's to
// keep: the stand-ins, files and entries below those folders are left out.
void forget_moved(Tampered& t, const std::vector<fs::path>& moved) {
  auto below = [&](const fs::path& rel) {
    return std::any_of(moved.begin(), moved.end(), [&](const fs::path& m) {
      return rel == m || rel.string().starts_with(m.string() + "/");
    });
  };
  std::erase_if(t.stand_ins, [&](const StandIn& s) { return below(s.rel); });
  std::erase_if(t.strays, [&](const Stray& s) { return below(s.rel); });
  if (!t.odd.empty() && below(t.odd)) t.odd.clear();
  if (!t.run_copy.empty() && below(t.run_copy)) t.run_copy.clear();
}

// What a command run while a mode was taken leaves for the next one.
struct AfterMode {
  bool may_install = false;     // an apply that may have begun an installation of its own
  std::optional<bool> heading;  // the way a settling it began and left undone heads (true: back)
  bool swept = false;           // an apply whose sweep may have taken the restored copy
  std::vector<fs::path> moved_out;  // the run folders its refusal's way out moved out, relative
};

// One of the installation's entries has its mode taken by its owner: a
// copy of the record, a run folder, `recovery-staging`, or a store's
// folder or a folder inside one, made unreadable or read-only. A command
// runs, cut in part of the cases, and the mode is given back. Whole, the
// command settles, on a whole profile when it says so, or fails naming the
// mode taken and moving nothing; a line that names a mode names that one.
// That none of the tool's files is left unreadable to its account is
// checked after every command of the case (Bench::exec).
AfterMode command_under_a_mode(Bench& bench, Case& c, Kind kind, const Model& m, const Places& places,
                               const Tampered& t, bool any_whole, bool unreadable,
                               const std::set<std::string>& template_backups) {
  const fs::path& p = t.profile;
  AfterMode out;
  std::error_code ec;
  auto folder_at = [&](const fs::path& rel) {
    return reached(p, rel) && fs::symlink_status(p / rel, ec).type() == fs::file_type::directory;
  };
  // Copies of the record, run folders, recovery-staging, the live stores
  // (whose modes the command's creation mask also reads), the run folders'
  // stores and folders inside a store.
  std::vector<std::vector<std::pair<fs::path, bool>>> kinds(5);
  for (const fs::path& run : {places.backup_run, places.staging_run}) {
    if (run.empty()) continue;
    if (reached(p, run / kInstallIntentFile) &&
        fs::symlink_status(p / run / kInstallIntentFile, ec).type() == fs::file_type::regular)
      kinds[0].emplace_back(run / kInstallIntentFile, false);
    if (folder_at(run)) kinds[1].emplace_back(run, true);
  }
  if (folder_at("recovery-staging")) kinds[2].emplace_back("recovery-staging", true);
  for (const fs::path& rel : installation_folders(p, places, true)) {
    if (!folder_at(rel)) continue;
    kinds[rel.has_parent_path() ? 4 : 3].emplace_back(rel, true);
    for (fs::recursive_directory_iterator it(p / rel, ec), end; !ec && it != end; it.increment(ec))
      if (it->symlink_status(ec).type() == fs::file_type::directory)
        kinds[4].emplace_back(fs::relative(it->path(), p), true);
  }
  std::erase_if(kinds, [](const auto& k) { return k.empty(); });
  if (kinds.empty()) {
    c.say("no entry of the installation to take a mode from");
    return out;
  }
  const auto& among = kinds[c.sixth_draw(static_cast<int>(kinds.size()))];
  const auto& drawn = among[c.sixth_draw(static_cast<int>(among.size()))];
  fs::path rel = drawn.first;
  bool folder = drawn.second;
  unsigned mode = c.sixth_coin(50) ? 0 : folder ? 0500 : 0444;
  // Or one of a store's own files (its CURRENT, a MANIFEST, a table, the
  // archive's database) made unreadable: the state of a cognition reads
  // some of them.
  if (c.twelfth_coin(35)) {
    std::vector<fs::path> files;
    for (const fs::path& store : installation_folders(p, places, true))
      if (folder_at(store))
        for (const auto& [name, bytes] : telling_files(p / store)) files.push_back(store / name);
    if (!files.empty()) {
      rel = files[c.twelfth_draw(static_cast<int>(files.size()))];
      folder = false;
      mode = 0;
    }
  }
  const Taken taken{rel, inode_at(p / rel), mode, mode_of(p / rel), folder};
  const int which = c.sixth_draw(100);
  const Command cmd = which < 55 ? Command::verify_new : which < 70 ? Command::verify_old : Command::apply;
  const bool cut = c.sixth_coin(30);
  const std::string kill = cut ? "call:" + std::to_string(1 + c.sixth_draw(40)) : "";

  const std::set<std::string> before = paths_below(p);
  const bool record_before = record_there(p, places);
  const std::string live_before = digest(p / "cognition") + digest(p / "archive");
  // The copies of the record a line may call unreadable.
  std::set<fs::path> damaged;
  for (const auto& [at, spoiled] : t.damaged)
    if (reached(p, at) && text_of(p / at) == spoiled) damaged.insert(at);
  if (!folder && mode == 0 && rel.filename() == kInstallIntentFile) damaged.insert(rel);
  const std::optional<bool> heading_before = heading_of(p, places, t);
  if (::chmod((p / rel).c_str(), mode) != 0) {
    c.fault("setup", "taking the mode of " + rel.string());
    return out;
  }
  bench.taken = &taken;
  const Ran ran = run(bench, kind, cmd, p, kill);
  bench.taken = nullptr;
  give_back(p, taken);
  c.say(rel.string() + " made " + (mode == 0 ? "unreadable" : "read-only") + " (" + octal(mode) + ") for " +
        name_of(cmd) + (cut ? " cut at " + kill + (ran.status == -SIGKILL ? "" : " (it ended first)") : "") +
        " (exit " + std::to_string(ran.status) + "), then given back");

  if (std::getenv("QLR_SETTLE_CASE") != nullptr)
    std::printf("    %s\n    under the mode, the command said (exit %d):\n%s", c.story.c_str(), ran.status,
                without(ran.err, p).c_str());

  const std::vector<std::string> lines = settling_lines(ran.err);
  const std::set<std::string> later = later_runs(p, template_backups, places, nullptr);
  out.may_install = cmd == Command::apply && (cut || ran.status == 0 || !later.empty());
  const bool settled_back = std::any_of(lines.begin(), lines.end(), said::settled_back);
  out.swept = cmd == Command::apply && (cut || settled_back || !record_before);
  const bool record_left = record_there(p, places);
  const std::string moved = moved_by_refusal(p, before);
  // A settling has taken its way once it wrote it in the record or moved
  // something besides the record's copies: a copy written again as it was,
  // or what stood at its name set aside, decides none.
  bool began = heading_of(p, places, t) != heading_before;
  const std::set<std::string> after = paths_below(p);
  for (const auto& [one, other] : {std::pair{&after, &before}, std::pair{&before, &after}})
    for (const std::string& x : *one) {
      const std::string name = fs::path(x).filename().string();
      if (!other->count(x) && x != kRunLockFile && !name.starts_with(kInstallIntentFile) &&
          !name.starts_with("appeared-install-intent.json"))
        began = true;
    }
  if (record_left && began) {
    out.heading = heading_of(p, places, t);
    // A settling cut between its end's note and its record's removal took
    // the way the trace tells, whatever the record still says.
    const fs::path& run = places.backup_run.empty() ? places.staging_run : places.backup_run;
    if (const auto end = run.empty() ? std::nullopt : trace_end_of(p, run.filename().string());
        end == "undone" || end == "completed")
      out.heading = *end == "undone";
  }
  if (cut) return out;

  const std::string said = without(lines.empty() ? first_line(ran.err) : lines.front(), p);
  if (record_before && record_left) {
    if (ran.status == 0) c.fault("exit 0 over a pending installation", said);
    const std::string at = (p / rel).string();
    const bool mode_said = said::mode_of(ran.err, at);
    if (any_whole && !unreadable && !mode_said) c.fault("mode not said", said);
    if ((mode_said || is_refusal(said) || unreadable) && !moved.empty()) c.fault("refusal moved", moved + ": " + said);
  } else if (ran.status == 0 && cmd != Command::apply) {
    const std::string cog = digest(p / "cognition"), arch = digest(p / "archive");
    const bool live_restored =
        m.bytes[rest_store] != "absent" && cog == m.bytes[rest_store] && arch == m.bytes[rest_archive];
    const bool live_previous = m.bytes[prev_store] != "absent" && cog == m.bytes[prev_store] &&
                               arch == (m.had_archive ? m.bytes[prev_archive] : "absent");
    if ((record_before || cog + arch != live_before) && !live_restored && !live_previous)
      c.fault("not whole", "exit 0 with a mode taken and the live pair neither profile: " + said);
  }
  check_lines(bench, c, m, p, places, cmd == Command::apply, ran.err, lines, damaged, t.stand_ins, &taken,
              later.empty());
  // The way that keeps live the cognition it took for another, taken
  // literally once the mode is back.
  std::smatch way;
  if (record_left && !lines.empty() && std::regex_search(lines.front(), way, said::keep_other()) && c.twelfth_coin(60)) {
    std::vector<fs::path> folders;
    for (const std::vector<std::string>& group : LineChecker::groups_of(way[1].str()))
      for (const std::string& one : group) folders.emplace_back(one);
    if (move_out_as_said(c, p, p.parent_path() / ("gardé" + std::to_string(bench.copies++)), folders, &out.moved_out))
      c.say("the way that keeps the other cognition taken, once the mode was given back");
  }
  return out;
}

// Whether a pile on the stick has its first settling command pulled out.
void draw_pile_pull(Case& c, const Bench& bench) { c.pile_pulled = bench.medium.stick && c.ninth_coin(45); }

// A pile's first settling command, an apply or a verify, pulled out: once
// settling unlinked a run's record or its copy (at the flush after), at a
// counted call, or after a delay; the stick plugged in again. Its line
// names as pending only what is, once the stick is back, and leaves out
// none of the pile's runs still pending. True for an apply, which may go
// on to an installation of its own.
bool pull_in_pile(Bench& bench, Case& c, Kind kind, const fs::path& p, const Pile& pile) {
  c.pile_pulled = false;
  const Command first = c.ninth_coin(60) ? Command::verify_new : Command::apply;
  PullAt at;
  at.unmounted = c.ninth_coin(50);
  std::vector<const Run*> recorded;
  for (const Run& run : pile.runs)
    if (!run.places.backup_run.empty() && there(p / run.places.backup_run / kInstallIntentFile)) recorded.push_back(&run);
  const int where = c.ninth_draw(100);
  if (where < 45 && !recorded.empty()) {
    const Run& run = *recorded[c.ninth_draw(static_cast<int>(recorded.size()))];
    const bool copy = !run.places.staging_run.empty() && c.ninth_coin(35);
    at.stop = "stop-after:unlink " +
              (p / (copy ? run.places.staging_run : run.places.backup_run) / kInstallIntentFile).string();
    at.stop_said = std::string("once settling removed ") + (copy ? "the copy of " : "") + "the record of " +
                   run.places.backup_run.filename().string();
  } else if (where < 80) {
    at.call = 1 + c.ninth_draw(first == Command::apply ? bench.run_calls.at(kind) : 60);
    at.in_flight = c.ninth_coin(25);
  } else {
    at.delay_ms = bench.apply_ms.at(kind) * c.ninth_draw(1000) / 1000;
  }
  const std::set<std::string> had = recorded_runs(p);
  const Pulled pulled = pull_under(bench, c, bench.argv(first == Command::apply ? "apply" : "verify", p,
                                                         bench.bundle_of(kind)), at);
  if (c.hung) return first == Command::apply;
  if (!bench.medium.stick->plug_in_again()) {
    c.fault("setup", "the stick did not mount again: " + bench.medium.stick->why());
    return first == Command::apply;
  }
  if (pulled.ran.status == 0 && !pulled.judged)
    judge_exit_0(c, bench.scratch(), p, std::string("the pile's ") + name_of(first) + " pulled out");
  const bool ended_first = at.delay_ms >= 0 ? pulled.ended_first : !pulled.stopped;
  c.say(std::string("the pile's ") + name_of(first) +
        (ended_first ? " run (it ended before its pull)"
                     : " with the stick pulled out " + said_of(at) +
                           (at.delay_ms >= 0 ? " after its call " + std::to_string(pulled.calls) : "") +
                           ", plugged in again") +
        " (exit " + std::to_string(pulled.ran.status) + ")");
  if (std::getenv("QLR_SETTLE_CASE") != nullptr)
    std::printf("    pulled, the pile's command said (exit %d):\n%s", pulled.ran.status,
                without(pulled.ran.err, p).c_str());
  if (ended_first) return first == Command::apply;
  check_pulled_line(c, p, pulled.ran, std::string("the pile's ") + name_of(first),
                    at.delay_ms >= 0 && at.unmounted && pulled.calls == 0);
  check_pending_named(c, p, pulled.ran, std::string("the pile's ") + name_of(first), had, before_reading(at, pulled),
                      at.delay_ms >= 0);
  return first == Command::apply;
}

void on_unfinished(Bench& bench, Case& c, Kind kind, const Model& m, const Places& places,
                   const std::set<std::string>& template_backups, const Tampered& t, const Others& others,
                   const Pile* pile, int ways_out, const Ran& next, const std::string& line,
                   const std::set<std::string>& paths_before);

// The next command on one tampered profile, and the checks after it. With
// installations piled one over another, `m` and `places` are the pile's
// base; `ways_out` counts the ways out a refusal named that were taken,
// the next command then a verify.
void settle_and_check(Bench& bench, Case& c, Kind kind, Model m, const Places& places,
                      const std::set<std::string>& template_backups, const Tampered& t, const Others& others,
                      bool modes, const Pile* pile = nullptr, int ways_out = 0) {
  fs::path p = t.profile;
  // What the hand left live with no installation pending, and what a
  // command does where the trace is taken for none and the run folders
  // tell nothing, is none of the tool's doing: not judged as such.
  {
    bool pending = record_there(p, places);
    for (std::size_t i = 0; pile && i < pile->runs.size(); ++i) pending = pending || record_there(p, pile->runs[i].places);
    if (!pending && (t.live_by_hand || t.trace_tampered)) c.pairs_waived = true;
    if (t.trace_tampered && (pile || !t.out_of_profile.empty())) c.pairs_waived = true;
  }
  // The pile's folders, wherever its later applies moved them.
  std::vector<Model> piled;
  if (pile) {
    const std::vector<fs::path> where = pile_places(*pile);
    for (const Run& run : pile->runs) locate(piled.emplace_back(run.m), p, where);
    locate(m, p, where);
  }
  for (Role r : kRoles) {
    if (pile) break;
    const bool store = r == prev_store || r == rest_store;
    m.present[r] = m.bytes[r] != "absent" && reached(p, m.at[r]) && digest(p / m.at[r]) == m.bytes[r];
    // A store copied back by hand serves where it lies.
    for (const fs::path& live : t.by_hand)
      if (m.bytes[r] != "absent" && live == (store ? "cognition" : "archive") && digest(p / live) == m.bytes[r])
        m.present[r] = true;
  }
  const bool any_whole = m.whole_previous() || m.whole_restored();
  // What lies outside the profile, which no command may change.
  std::map<fs::path, std::string> outside;
  for (const fs::path& at : t.outside) outside[at] = state_of(at);
  // The decomposed twin is judged against what it held before the first
  // command: a write there by the cut apply counts as well.
  if (!t.sibling.empty()) outside[p.parent_path() / t.sibling] = t.sibling_state;
  // The copies of the record that read as this installation's: those the
  // cut left, as it left them.
  int copies = 0, readable = 0;
  for (const auto& [rel, text] : m.records)
    if (reached(p, rel)) {
      ++copies;
      if (text_of(p / rel) == text) ++readable;
    }
  const bool unreadable = copies > 0 && readable == 0;
  // The files other programs left that are still where they were, with
  // the folder they were left in: a copy of a store holding one, put
  // there by hand, holds another.
  std::vector<Stray> strays;
  for (const Stray& s : t.strays) {
    fs::path home = s.rel;
    for (int up = 0; up < s.depth; ++up) home = home.parent_path();
    if (reached(p, s.rel) && text_of(p / s.rel) == s.text && (!s.in_store || digest(p / home) == s.home))
      strays.push_back(s);
  }
  std::set<std::string> earlier_present;
  {
    const auto found = folders_by_bytes(p);
    for (const std::string& d : m.earlier)
      if (found.count(d)) earlier_present.insert(d);
  }

  // The next command, cut in part of the cases (killed, or by power) and
  // then followed by one or two more: after a cut apply, which may go on
  // to an installation of its own that the model does not know, two.
  const AfterMode after_mode =
      modes ? command_under_a_mode(bench, c, kind, m, places, t, any_whole, unreadable, template_backups) : AfterMode{};

  // Its refusal's way out taken: a verify goes on with what is left.
  if (!after_mode.moved_out.empty()) {
    Tampered again = t;
    again.profile = p;
    forget_moved(again, after_mode.moved_out);
    return settle_and_check(bench, c, kind, m, places, template_backups, again, others, false, pile, ways_out + 1);
  }
  Command cmd = ways_out ? Command::verify_new : static_cast<Command>(c.draw(4));
  bool later_apply = after_mode.may_install;
  // On the stick: a command run on it plugged in again unchecked, then its
  // check; the settling command pulled out at a call, then the stick
  // plugged in again. Either may be an apply that goes on to an
  // installation of its own.
  const bool on_stick = bench.medium.stick && p.string().starts_with(bench.medium.root.string() + "/");
  if (on_stick && c.pulls.before_check) {
    c.pulls.before_check = false;
    const Command first = c.fifth_coin(50) ? Command::verify_new : Command::apply;
    const bool pending = record_there(p, places);
    const Ran ran = run(bench, kind, first, p);
    check_exit_0(c, m, p, places, ran, first, pending, std::string(name_of(first)) + " before the stick's check");
    later_apply = first == Command::apply;
    c.say(std::string(name_of(first)) + " run before the stick's check (exit " + std::to_string(ran.status) +
          "), then the stick checked");
    if (!bench.medium.stick->check_now()) return c.fault("setup", "the stick was not checked: " + bench.medium.stick->why());
  }
  if (on_stick && c.pulls.settling) {
    c.pulls.settling = false;
    const Command first = c.fifth_coin(50) ? Command::verify_new : Command::apply;
    PullAt at;
    at.call = c.fifth_coin(25) ? 0 : 1 + c.fifth_draw(first == Command::apply ? bench.run_calls.at(kind) : 30);
    at.in_flight = c.fifth_coin(25);
    at.unmounted = c.fifth_coin(50);
    // Or where the counted calls do not reach: before the first call with
    // its mount gone, after a delay (the store engine's calls), at the
    // first read of a bundle kept on the stick, once its settling is done;
    // or an export, once its output is in place.
    const int where = c.eighth_draw(100);
    fs::path bundle = bench.bundle_of(kind);
    bool export_pulled = false;
    if (where >= 45) {
      at = PullAt{};
      at.unmounted = c.eighth_coin(50);
      if (where < 55) {
        at.gone_first = at.unmounted = true;
      } else if (where < 70 || (where >= 82 && where < 92 && places.backup_run.empty())) {
        at.delay_ms = bench.apply_ms.at(kind) * c.eighth_draw(1000) / 1000;
      } else if (where < 82) {
        bundle = bench.on_stick(bundle);
        at.stop = (c.eighth_coin(50) ? "stop-open:" : "stop-opened:") + bundle.filename().string();
        at.stop_said = "at the first read of its bundle, kept on the stick";
      } else if (where < 92) {
        at.stop = "stop-after:unlink " + (p / places.backup_run / kInstallIntentFile).string();
        at.stop_said = "once its settling removed the record";
      } else {
        export_pulled = true;
      }
    }
    const bool pending = record_there(p, places);
    const std::set<std::string> had = recorded_runs(p);
    if (export_pulled) {
      pull_export(bench, c, p);
    } else {
      const Pulled pulled =
          pull_under(bench, c, bench.argv(first == Command::apply ? "apply" : "verify", p, bundle), at);
      if (c.hung) return;
      if (!bench.medium.stick->plug_in_again())
        return c.fault("setup", "the stick did not mount again: " + bench.medium.stick->why());
      if (pulled.ran.status == 0 && !pulled.judged)
        judge_exit_0(c, bench.scratch(), p, std::string(name_of(first)) + " pulled out");
      const bool ended_first = at.delay_ms >= 0 ? pulled.ended_first : !pulled.stopped;
      c.say(std::string(name_of(first)) +
            (!ended_first ? " with the stick pulled out " + said_of(at) +
                                (at.delay_ms >= 0 ? " after its call " + std::to_string(pulled.calls) : "") +
                                ", plugged in again"
             : at.delay_ms >= 0 ? " run (it ended before the pull after " + std::to_string(at.delay_ms) + " ms)"
                                : " run (it ended before " + (at.stop.empty() ? "call " + std::to_string(at.call)
                                                                              : at.stop_said) + ")") +
            " (exit " + std::to_string(pulled.ran.status) + ")");
      if (std::getenv("QLR_SETTLE_CASE") != nullptr)
        std::printf("    pulled, the command said (exit %d):\n%s", pulled.ran.status, without(pulled.ran.err, p).c_str());
      const bool unseen = at.gone_first || (at.delay_ms >= 0 && at.unmounted && pulled.calls == 0);
      if (!ended_first) check_pulled_line(c, p, pulled.ran, name_of(first), unseen);
      check_pending_said(c, p, pulled.ran, name_of(first));
      if (!ended_first)
        check_pending_named(c, p, pulled.ran, name_of(first), had, before_reading(at, pulled), at.delay_ms >= 0);
      check_exit_0(c, m, p, places, pulled.ran, first, pending, name_of(first));
    }
    later_apply = later_apply || first == Command::apply;
  }
  if (on_stick && pile && c.pile_pulled) {
    later_apply = pull_in_pile(bench, c, kind, p, *pile) || later_apply;
    if (c.hung) return;
  }
  if (!ways_out && c.coin(30)) {
    if (cmd == Command::apply && c.coin(50)) cmd = Command::verify_new;
    later_apply = later_apply || cmd == Command::apply;
    const int at = 1 + c.draw(40);
    // The power-cut disk's image keeps no links, and the command it cuts
    // runs here, unbounded: none over what stands at the tool's names.
    if (!bench.medium.stick && c.coin(40) && t.outside.empty() && t.odd.empty()) {
      bool cut = false, done = false;
      const BundleArgs args{p.string(), (cmd == Command::verify_old ? bench.other_bundle(kind) : bench.bundle_of(kind)).string(),
                            std::nullopt};
      const std::set<std::string> runs_before = run_stamps(p);
      p = cut_by_power(p.parent_path(), static_cast<std::uint64_t>(at),
                       [&] {
                         if (cmd == Command::apply)
                           done = apply_command(args, store_factory()).has_value();
                         else
                           done = verify_command(args, store_factory()).has_value();
                       },
                       cut) /
          p.filename();
      if (cmd == Command::apply) learn_runs(c, p, runs_before, false);
      if (!cut && done) judge_exit_0(c, bench.scratch(), p, std::string(name_of(cmd)) + " before a power cut");
      c.say(std::string(cmd == Command::apply ? "apply" : "verify") + (cut ? " cut by power at flush or rename " : " run, then a power cut after its ") +
            std::to_string(at));
    } else {
      Ran cut_run = run(bench, kind, cmd, p, "call:" + std::to_string(at));
      c.say(std::string(name_of(cmd)) + " cut at call " + std::to_string(at) +
            (cut_run.status == -SIGKILL ? "" : " (it ended first)"));
    }
    if (cmd == Command::apply) {
      const Command between = c.coin(50) ? Command::verify_new : Command::apply;
      (void)run(bench, kind, between, p);
      c.say(std::string("then ") + name_of(between));
    }
    cmd = c.coin(50) ? Command::verify_new : Command::apply;
  }
  if (others.export_next) cmd = Command::export_verify;
  c.say(std::string("then ") + name_of(cmd));
  const std::set<std::string> paths_before = paths_below(p);
  // A record in the run's backup folder, or one kept in its staging folder.
  auto recorded = [&] {
    for (const fs::path& run : {places.backup_run, places.staging_run})
      if (!run.empty() && reached(p, run / kInstallIntentFile)) return true;
    if (pile)
      for (const Run& other : pile->runs)
        for (const fs::path& run : {other.places.backup_run, other.places.staging_run})
          if (!run.empty() && reached(p, run / kInstallIntentFile)) return true;
    return false;
  };
  const bool record_before = recorded();
  const bool staging_before = !places.staging_run.empty() && there(p / places.staging_run);
  // The copies still as damaged: a cut command may have written one again.
  std::vector<fs::path> damaged;
  for (const auto& [rel, spoiled] : t.damaged)
    if (reached(p, rel) && text_of(p / rel) == spoiled) damaged.push_back(rel);
  const std::string live_before = digest(p / "cognition") + digest(p / "archive");
  if (c.hung) return;
  Exported exported;
  Ran next = run(bench, kind, cmd, p, {}, &exported);
  if (c.hung) return;
  const bool nothing_moved = paths_below(p) == paths_before;
  if (others.export_next) check_export(c, others, p, exported.ran, exported.out, t.odd);
  // A case replayed alone shows what the command said.
  if (std::getenv("QLR_SETTLE_CASE") != nullptr) {
    std::printf("    %s\n    the command said (exit %d):\n%s", c.story.c_str(), next.status, without(next.err, p).c_str());
    for (const std::string& x : paths_below(p)) std::printf("      %s\n", x.c_str());
  }
  const bool record_left = recorded();
  const std::vector<std::string> lines = settling_lines(next.err);
  const std::string said = lines.empty() ? first_line(next.err) : lines.front();
  const bool applied = cmd == Command::apply && next.status == 0;
  const bool settled_said = std::any_of(lines.begin(), lines.end(), said::settled);
  const std::set<std::string> later = later_runs(p, template_backups, places, pile);
  // Piled installations settled by none, and a refusal that moved nothing:
  // it names every pending one and every apply that completed among them.
  // The refusal of an installation whose run folders are out of the
  // profile comes before any other.
  std::string unfinished_line;
  for (std::size_t from = 0; from < next.err.size() && unfinished_line.empty();) {
    const std::size_t end = std::min(next.err.find('\n', from), next.err.size());
    if (said::unfinished(next.err.substr(from, end - from))) unfinished_line = next.err.substr(from, end - from);
    from = end + 1;
  }
  const bool pile_refused = pile && next.status != 0 && record_left && nothing_moved && unfinished_line.empty();
  if (pile_refused) {
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < pile->runs.size(); ++i) {
      const Run& run = pile->runs[i];
      const fs::path folder = run.places.backup_run.empty() ? run.places.staging_run : run.places.backup_run;
      if (folder.empty()) continue;
      // A record whose end the trace tells settles nothing: not pending.
      const bool pending = record_there(p, run.places) && !told_ended(p, folder.filename().string());
      if (pending && !oldest) oldest = i;
      const bool among = run.completed && oldest && there(p / folder);
      // A pending one is named by either of its run folders, its staging
      // folder included.
      const bool named = next.err.find((p / folder).string()) != std::string::npos ||
                         (pending && !run.places.staging_run.empty() &&
                          next.err.find((p / run.places.staging_run).string()) != std::string::npos);
      if ((pending || among) && !named)
        c.fault(pending ? "pending installation unnamed" : "completed apply unnamed",
                folder.string() + ": " + without(said.empty() ? first_line(next.err) : said, p));
    }
  }
  // What an apply reported as done stays live when no later apply is
  // pending over it: no older record settles it away.
  if (pile && pile->completed && pile->base == *pile->completed && !ways_out && !later_apply &&
      !(cmd == Command::apply && next.status == 0)) {
    const Model& done = pile->runs[*pile->completed].m;
    if (digest(p / "cognition") != done.bytes[rest_store] || digest(p / "archive") != done.bytes[rest_archive])
      c.fault("completed apply undone",
              "what the apply at " + pile->runs[*pile->completed].places.backup_run.string() +
                  " installed is no longer live: " + without(said.empty() ? first_line(next.err) : said, p));
  }
  // An entry of another kind at one of the tool's names, still there after
  // a failure: a refusal names it and moves nothing; where no copy serves,
  // that refusal is the sound way. One with an installation still pending
  // is that refusal.
  bool odd_named = false;
  // Still there: what settling set aside left its name to a folder.
  if (!t.odd.empty() && next.status != 0 && fs::symlink_status(p / t.odd).type() == t.odd_type) {
    // The run lock the command takes is none of settling's moves.
    const std::string moved = test::replace_all(moved_by_refusal(p, paths_before), std::string(" +") + kRunLockFile, "");
    const bool names_odd = next.err.find((p / t.odd).string()) != std::string::npos;
    odd_named = names_odd && moved.empty();
    if (record_left && !t.odd_copy_serves && !t.odd_met_only && !names_odd)
      c.fault("odd entry unnamed", t.odd.string() + ": " + without(said.empty() ? first_line(next.err) : said, p));
    else if (!t.odd_copy_serves && !moved.empty() && (names_odd || !t.odd_met_only))
      c.fault("moved, then failed on an odd entry", moved + ": " + without(first_line(next.err), p));
  }
  const bool odd_refused = odd_named && !t.odd_copy_serves;
  // A settling a mode stopped half-way goes on the way it was going once
  // the mode is back.
  if (after_mode.heading && later.empty() && !lines.empty()) {
    const bool back = said::settled_back(lines.front());
    const bool ended = said::settled_forward(lines.front());
    if (*after_mode.heading ? ended : back) c.fault("turned round", without(lines.front(), p));
  }

  // No copy of the record this installation's: a refusal that names each
  // and moves nothing, the staging folder kept.
  if (unreadable && record_before) {
    if (next.status == 0 || !record_left || settled_said)
      c.fault("settled from a damaged record", without(said.empty() ? "(nothing said)" : said, p));
    // A refusal of what stands at one of the tool's names comes first.
    for (const auto& [rel, text] : m.records)
      if (!odd_named && reached(p, rel) && next.err.find((p / rel).string()) == std::string::npos)
        c.fault("damaged record unnamed", rel.string() + " is not named: " + without(said, p));
    if (staging_before && !there(p / places.staging_run))
      c.fault("lost", "the staging folder of an unreadable record was removed");
  }
  // Settled from the copy that reads: the line names the damaged one.
  if (!unreadable && record_before && settled_said)
    for (const fs::path& rel : damaged)
      if (next.err.find((p / rel).string()) == std::string::npos)
        c.fault("damaged record unnamed", rel.string() + " is not named: " + without(said, p));
  // A failure of settling: its record left in place.
  if (record_before && record_left) {
    if (settled_said && !unreadable)
      c.fault("record left after settling", without(said, p));
    else if (any_whole && !unreadable && !pile_refused && !odd_refused && unfinished_line.empty())
      c.fault(is_refusal(said) ? "refused while whole" : "failed while whole",
              without(said.empty() ? "(nothing said, exit " + std::to_string(next.status) + ")" : said, p));
    // A refusal moves nothing, not even what stood at a run folder's name:
    // that goes aside only once settling goes ahead.
    const std::set<std::string> after = paths_below(p);
    if ((is_refusal(said) || unreadable) && after != paths_before) {
      std::string diff;
      for (const std::string& x : after)
        if (!paths_before.count(x)) diff += " +" + x;
      for (const std::string& x : paths_before)
        if (!after.count(x)) diff += " -" + x;
      const bool stand_in_moved = std::any_of(t.stand_ins.begin(), t.stand_ins.end(), [&](const StandIn& x) {
        return paths_before.count(x.rel.string()) && !after.count(x.rel.string());
      });
      c.fault(stand_in_moved ? "refusal set aside a stand-in" : "refusal moved", diff + ": " + without(said, p));
    }
    Ran again = run(bench, kind, cmd, p);
    const std::vector<std::string> again_lines = settling_lines(again.err);
    if (!is_refusal(said) && !unreadable && !again_lines.empty() && again_lines.front() == said)
      c.fault("failure met again", without(said, p));
  }
  // An installation a later apply began and the command left unsettled.
  if (later_apply && any_whole && !unreadable)
    for (const std::string& run : later)
      if (there(p / "recovery-backups" / run / kInstallIntentFile) || there(p / "recovery-staging" / run / kInstallIntentFile))
        c.fault("failed while whole", "the installation of the later apply is left unsettled: " + without(said, p));

  // Lines about an installation of a later apply are not the model's.
  {
    std::set<fs::path> named_damaged(damaged.begin(), damaged.end());
    check_lines(bench, c, m, p, places, cmd == Command::apply, next.err, lines, named_damaged, t.stand_ins, nullptr,
                later.empty(), pile, t.odd, t.odd_kind, t.run_copy);
  }

  // No folder that held a store lost, nor a file another program left in
  // it; a copy of a run folder holds none of them for the tool.
  auto found = folders_by_bytes(p);
  if (!t.run_copy.empty())
    std::erase_if(found, [&](const auto& f) { return f.second.string().starts_with((p / t.run_copy).string()); });
  const bool settled_back = std::any_of(lines.begin(), lines.end(), said::settled_back);
  // Copies of a run that never recorded its installation, and the
  // restored copy put back into the staging folder, are the sweep's.
  // So are, for an apply, those left by an earlier command that settled
  // back, and those of a run whose every copy of the record was deleted
  // before it: a run that had begun to move keeps one in its staging
  // folder until its restored folders are live.
  const bool restored_swept = !m.record || later_apply || after_mode.swept ||
                             (cmd == Command::apply && (settled_back || !record_before));
  for (Role r : kRoles) {
    if (!m.present[r]) continue;
    const bool restored = r == rest_store || r == rest_archive;
    if (restored && restored_swept) continue;
    if (!found.count(m.bytes[r]))
      c.fault("lost", std::string(role_names[r]) + " (at " + m.at[r].string() + " after the cut) is nowhere below the profile");
  }
  // The folders of the pile's other installations, but the restored ones
  // the sweep may take: of a run that never recorded its installation, or
  // undone before an apply, and a newer one's previous folders that were
  // those.
  // A recorded one older than an apply that completed is never the
  // sweep's: set aside whole with its staging folder, or refused.
  std::set<std::string> sweepable;
  for (std::size_t i = 0; pile && i < pile->runs.size(); ++i) {
    const bool under_completed = pile->completed && i < *pile->completed && pile->runs[i].m.record;
    if (i == pile->base ? restored_swept
                        : ((cmd == Command::apply || later_apply) && !under_completed) || !pile->runs[i].m.record)
      for (Role r : {rest_store, rest_archive}) sweepable.insert(piled[i].bytes[r]);
  }
  for (std::size_t i = 0; pile && i < pile->runs.size(); ++i) {
    for (Role r : kRoles)
      if (i != pile->base && piled[i].present[r] && !sweepable.count(piled[i].bytes[r]) &&
          !found.count(piled[i].bytes[r]))
        c.fault("lost", std::string(role_names[r]) + " of the apply at " +
                            (pile->runs[i].places.backup_run.empty() ? pile->runs[i].places.staging_run
                                                                     : pile->runs[i].places.backup_run)
                                .string() +
                            " (at " + piled[i].at[r].string() + " before the command) is nowhere below the profile");
  }
  for (const std::string& d : earlier_present)
    if (!found.count(d)) c.fault("lost", "a store of an earlier backup is nowhere below the profile");
  for (const Stray& s : strays) {
    // A file in a store stays with it, whatever the store is set aside as;
    // one in the staging folder goes with it where the sweep may remove it:
    // after an apply, beside the stores, whichever way it settled.
    bool in_store = false;
    const bool in_staging =
        !places.staging_run.empty() && s.rel.string().starts_with(places.staging_run.string() + "/");
    bool sweepable = in_staging && (restored_swept || (cmd == Command::apply && !s.in_store));
    for (Role r : kRoles)
      if (s.in_store && m.bytes[r] == s.home) {
        in_store = true;
        sweepable = sweepable || ((r == rest_store || r == rest_archive) && restored_swept);
      }
    const std::vector<fs::path> at = find_stray(p, s);
    const bool with_store = std::any_of(at.begin(), at.end(), [&](fs::path home) {
      for (int up = 0; up < s.depth; ++up) home = home.parent_path();
      return digest(home) == s.home;
    });
    // A file named as the store's engine names its own counts in what the
    // store holds: it is found with the folder it went into.
    const bool telling = telling_name(s.rel.filename().string());
    if ((at.empty() || (telling && !with_store)) && !sweepable && !s.may_vanish)
      c.fault("lost", s.rel.string() + ", left by another program, is nowhere below the profile");
    else if (!at.empty() && in_store && !with_store && !telling && !(sweepable && s.copied))
      c.fault("stray parted from its store", s.rel.string() + " is now at " + without(at.front().string(), p));
    else if (s.fixed && !(there(p / s.rel) && text_of(p / s.rel) == s.text))
      c.fault("stray moved", s.rel.string() + ", at the profile's top, is no longer there");
  }

  // Outside the profile nothing changed; what stood at a run folder's name
  // is kept below it, the file with its bytes, the link to its target.
  auto kept_and_untouched = [&](const std::string& after) {
    for (const auto& [at, state] : outside)
      if (state_of(at) != state) c.fault("outside changed", at.filename().string() + ", outside the profile, changed " + after);
    for (const StandIn& s : t.stand_ins) {
      bool kept = false;
      std::error_code ec;
      for (fs::recursive_directory_iterator it(p, ec), end; !kept && !ec && it != end; it.increment(ec)) {
        const fs::file_type type = it->symlink_status(ec).type();
        kept = s.special != fs::file_type::none ? type == s.special
               : s.fifo                              ? type == fs::file_type::fifo
               : s.link ? type == fs::file_type::symlink && fs::read_symlink(it->path(), ec) == s.target
                        : type == fs::file_type::regular && text_of(it->path()) == s.text;
      }
      if (!kept)
        c.fault("lost", std::string(s.special == fs::file_type::character ? "the device"
                                    : s.special == fs::file_type::socket  ? "the socket"
                                    : s.fifo                              ? "the fifo"
                                    : s.link                              ? "the link"
                                                                          : "the file") +
                            " found at " + s.rel.string() +
                            " is nowhere below the profile " + after);
    }
  };
  kept_and_untouched("after the command");
  // A copy of a run folder under another name is another program's: it
  // stops no command, and stays as it is.
  if (!t.run_copy.empty()) {
    const std::size_t failed_at = next.err.rfind("ÉCHEC — ");
    if (next.status != 0 && any_whole && !unreadable && failed_at != std::string::npos &&
        next.err.find((p / t.run_copy).string(), failed_at) != std::string::npos)
      c.fault("stopped by a copy of a run folder", without(first_line(next.err.substr(failed_at)), p));
    // But for a copy of the record alone, which, its run settled, loses
    // that record as an earlier build had it.
    std::string record_only = t.run_copy_state;
    if (const std::size_t at = record_only.find("install-intent.json file "); at != std::string::npos) {
      const std::size_t end = record_only.find('\n', at);
      record_only.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    const std::string now = state_of(p / t.run_copy);
    if (now != t.run_copy_state && !(record_only == "folder\n" && now == record_only))
      c.fault("copy of a run folder changed", t.run_copy.string() + " is no longer as it was");
  }
  if (!unfinished_line.empty()) {
    Tampered here = t;
    here.profile = p;
    return on_unfinished(bench, c, kind, m, places, template_backups, here, others, pile, ways_out, next, unfinished_line,
                         paths_before);
  }
  // Refused, naming what stands at the tool's name, with nothing pending.
  if (odd_named && !record_left) return;
  if (record_left) {
    // The way out named for an apply that completed over the pending one,
    // taken as a user would: the live pair moved out, the folders named put
    // back; then a verify settles.
    // A way out ends on a whole profile, never on another refusal.
    if (ways_out > 0)
      c.fault("way out ends on a refusal", without(said.empty() ? first_line(next.err) : said, p));
    std::smatch s, keep;
    // Where both ways are named, either is taken.
    const bool keep_way = pile_refused && ways_out == 0 && std::regex_search(said, keep, said::keep_live()) &&
                          (!std::regex_search(said, s, said::way_out()) || c.seventh_coin(50));
    if (keep_way) {
      // The pending installations' run folders moved out of the profile as
      // the way says, kept; the live profile stays as it is, and verifies.
      const fs::path kept = bench.medium.root / ("gardé" + std::to_string(bench.copies++));
      std::error_code ec;
      std::string folders = test::replace_all(keep[1].str(), " ; ", " et ");
      folders = test::replace_all(std::move(folders), ", ", " et ");
      for (const fs::path& run : listed(folders)) {
        const fs::path to = kept / run.lexically_relative(p);
        fs::create_directories(to.parent_path(), ec);
        if (!ec) fs::rename(run, to, ec);
        if (ec) return c.fault("way out", "taking the way that keeps the live profile: " + ec.message());
      }
      c.say("the way that keeps the live profile taken");
      Tampered again = t;
      again.profile = p;
      // Those it says the verify settles: the oldest is the base, else the
      // newest completed apply, whose profile stays.
      Pile taken = *pile;
      std::optional<std::size_t> next;
      if (keep[2].matched)
        for (const fs::path& one : listed(test::replace_all(keep[2].str(), ", ", " et ")))
          for (std::size_t i = 0; i < taken.runs.size(); ++i)
            if (!taken.runs[i].places.backup_run.empty() && one == p / taken.runs[i].places.backup_run &&
                (!next || i < *next))
              next = i;
      if (!next && !taken.completed) return c.fault("way out", "no completed apply keeps the live profile: " + without(said, p));
      taken.base = next ? *next : *taken.completed;
      Model base = taken.runs[taken.base].m;
      for (auto& [rel, text] : base.records)
        if (there(p / rel)) text = text_of(p / rel);
      const std::string live = tree_digest(p / "cognition") + tree_digest(p / "archive");
      settle_and_check(bench, c, kind, base, taken.runs[taken.base].places, template_backups, again, others, false,
                       &taken, ways_out + 1);
      if (!next && tree_digest(p / "cognition") + tree_digest(p / "archive") != live)
        c.fault("completed apply undone", "the way that keeps the live profile did not: " + without(said, p));
    } else if (pile_refused && ways_out == 0 && std::regex_search(said, s, said::way_out())) {
      const fs::path kept = bench.medium.root / ("gardé" + std::to_string(bench.copies++));
      std::error_code ec;
      fs::create_directories(kept, ec);
      for (const fs::path& live : listed(s[1].str())) fs::rename(live, kept / live.filename(), ec);
      for (const fs::path& back : listed(s[2].str()))
        if (!ec) fs::rename(back, p / back.filename(), ec);
      if (ec) return c.fault("way out", "taking the way out the refusal names: " + ec.message());
      c.say("the way out it names taken");
      Tampered again = t;
      again.profile = p;
      // The record as the refusal left it: a cut by power brought it to
      // the inodes of its image.
      // What the completed apply installed is out of the profile now, by
      // the user's hand: the oldest pending installation is settled.
      Pile taken = *pile;
      taken.base = taken.older;
      taken.completed.reset();
      Model base = taken.runs[taken.base].m;
      for (auto& [rel, text] : base.records)
        if (there(p / rel)) text = text_of(p / rel);
      settle_and_check(bench, c, kind, base, taken.runs[taken.base].places, template_backups, again, others, false,
                       &taken, ways_out + 1);
    } else if (pile_refused && ways_out == 0 && std::regex_search(said, s, said::keep_oldest())) {
      // The later installations' run folders moved out as the way says,
      // kept; the next verify settles the oldest as alone.
      const fs::path kept = bench.medium.root / ("gardé" + std::to_string(bench.copies++));
      std::error_code ec;
      for (const fs::path& run : listed(test::replace_all(s[1].str(), " ; ", " et "))) {
        const fs::path to = kept / run.lexically_relative(p);
        fs::create_directories(to.parent_path(), ec);
        if (!ec) fs::rename(run, to, ec);
        if (ec) return c.fault("way out", "taking the way that settles the oldest: " + ec.message());
      }
      c.say("the way that settles the oldest taken");
      Pile taken = *pile;
      std::optional<std::size_t> oldest;
      for (std::size_t i = 0; i < taken.runs.size(); ++i)
        if (!taken.runs[i].places.backup_run.empty() && p / taken.runs[i].places.backup_run == fs::path(s[2].str()))
          oldest = i;
      if (!oldest) return c.fault("way out", "it settles none of the pile's installations: " + without(said, p));
      Tampered again = t;
      again.profile = p;
      taken.base = *oldest;
      Model base = taken.runs[taken.base].m;
      for (auto& [rel, text] : base.records)
        if (there(p / rel)) text = text_of(p / rel);
      settle_and_check(bench, c, kind, base, taken.runs[taken.base].places, template_backups, again, others, false,
                       &taken, ways_out + 1);
    } else if (pile_refused && ways_out == 0 && said::unordered(said) && std::regex_search(said, s, said::keep_one())) {
      // Installations no record orders: the folders of all but one drawn
      // moved out as the way says; the next verify settles that one.
      const std::vector<std::vector<std::string>> groups = LineChecker::groups_of(s[1].str());
      const std::size_t keep = static_cast<std::size_t>(c.twelfth_draw(static_cast<int>(groups.size())));
      std::vector<fs::path> out;
      for (std::size_t g = 0; g < groups.size(); ++g)
        if (g != keep)
          for (const std::string& one : groups[g]) out.emplace_back(one);
      std::vector<fs::path> moved;
      if (!move_out_as_said(c, p, p.parent_path() / ("gardé" + std::to_string(bench.copies++)), out, &moved)) return;
      c.say("the way that keeps one taken, keeping " + fs::path(groups[keep].front()).filename().string());
      Pile taken = *pile;
      std::optional<std::size_t> kept;
      for (std::size_t i = 0; i < taken.runs.size(); ++i)
        if (!taken.runs[i].places.backup_run.empty() && p / taken.runs[i].places.backup_run == fs::path(groups[keep].front()))
          kept = i;
      if (!kept) return c.fault("way out", "it keeps none of the pile's installations: " + without(said, p));
      Tampered again = t;
      again.profile = p;
      forget_moved(again, moved);
      taken.base = *kept;
      Model base = taken.runs[taken.base].m;
      for (auto& [rel, text] : base.records)
        if (there(p / rel)) text = text_of(p / rel);
      settle_and_check(bench, c, kind, base, taken.runs[taken.base].places, template_backups, again, others, false,
                       &taken, ways_out + 1);
    } else if (ways_out == 0 && (std::regex_search(said, s, said::keep_other()) ||
                                 std::regex_search(said, s, said::without_record()))) {
      // The run folders named moved out: the other cognition kept live, or
      // the installation given up without its record; the next verify goes
      // on with what is left.
      const bool other = said::has(said, "pour la garder en place");
      std::vector<fs::path> out;
      for (const std::vector<std::string>& group : LineChecker::groups_of(s[1].str()))
        for (const std::string& one : group) out.emplace_back(one);
      std::vector<fs::path> moved;
      if (!move_out_as_said(c, p, p.parent_path() / ("gardé" + std::to_string(bench.copies++)), out, &moved)) return;
      c.say(other ? "the way that keeps the other cognition taken" : "the way on without the record taken");
      Tampered again = t;
      again.profile = p;
      forget_moved(again, moved);
      if (pile) {
        Pile taken = *pile;
        // Or the one the trace gives as the last completed, its record
        // still there, which settles nothing.
        const std::string trace = text_of(p / "recovery-last-install.json");
        for (std::size_t i = 0; i < taken.runs.size() && !taken.completed; ++i)
          if (const fs::path& b = taken.runs[i].places.backup_run;
              !b.empty() && trace.find("\n  \"stamp\": \"" + b.filename().string() + "\"") != std::string::npos)
            taken.base = i;
        if (taken.completed) taken.base = *taken.completed;
        Model base = taken.runs[taken.base].m;
        settle_and_check(bench, c, kind, base, taken.runs[taken.base].places, template_backups, again, others, false,
                         &taken, ways_out + 1);
      } else {
        settle_and_check(bench, c, kind, m, places, template_backups, again, others, false, nullptr, ways_out + 1);
      }
    }
    return;
  }
  // Settled: the live pair is one of the two, whole, and verifies.
  const std::string cog = digest(p / "cognition"), arch = digest(p / "archive");
  // A cut by power may leave no staging folder: no restored profile.
  const bool live_restored =
      m.bytes[rest_store] != "absent" && cog == m.bytes[rest_store] && arch == m.bytes[rest_archive];
  const bool live_previous = m.bytes[prev_store] != "absent" && cog == m.bytes[prev_store] &&
                             arch == (m.had_archive ? m.bytes[prev_archive] : "absent");
  // Once an installation had begun, the profile after the command is one
  // of its two; otherwise only what the command put live is its doing.
  // An installation of a later apply may have put its own live.
  const bool moved_live = cog + arch != live_before;
  const bool own_live = live_restored || live_previous;
  const fs::path holds_bundle = live_previous && !live_restored && kind != Kind::second_apply ? bench.other_bundle(kind)
                                : pile && live_restored ? pile->runs[pile->base].bundle
                                                        : bench.bundle_of(kind);
  Ran verified = bench.exec(bench.argv("verify", p, holds_bundle));
  // An empty cognition holding only what another program dropped is not
  // opened as a store: that is the store's opening, not settling.
  const bool strays_alone = cog == platform::sha256_hex("") && tree_digest(p / "cognition") != cog;
  // After a later apply, the profile it found may be the one back in
  // place, which need not hold the bundle: a second apply's previous
  // profile does, unless a hand emptied it before that apply.
  // A restored copy no installation took yet may be one its apply was
  // still making: copied live by hand, it need not hold the bundle.
  const bool unfinished_live = live_restored && !m.record && places.backup_run.empty() && !t.by_hand.empty();
  const bool opens = verified.status == 0 ||
                     ((((live_previous || later_apply) && kind != Kind::second_apply) || (later_apply && !live_restored) ||
                       unfinished_live) &&
                      said::lacks_objects(verified.err)) ||
                     (strays_alone && said::files_no_base(verified.err));
  // With every copy of the record deleted before the command, nothing
  // tells the tool that an installation was under way.
  if (!own_live && !applied && (record_before || moved_live) && !(later_apply && opens))
    c.fault(places.backup_run.empty() || there(p / places.backup_run) ? "not whole"
                                                                      : "not whole, the record's folder taken away",
            "the live pair is neither profile after: " + without(said.empty() ? "(nothing said)" : said, p));
  if (!opens && (own_live || (applied && moved_live) || (later_apply && !later.empty())))
    c.fault("does not verify", without(first_line(verified.err), p));
  const std::set<std::string> paths_after = paths_below(p);
  const std::string exact = tree_digest(p / "cognition") + tree_digest(p / "archive");
  Ran second = bench.exec(bench.argv("verify", p, holds_bundle));
  if (!settling_lines(second.err).empty()) c.fault("second command settles", without(first_line(second.err), p));
  kept_and_untouched("after a second verify");
  if (paths_below(p) != paths_after || tree_digest(p / "cognition") + tree_digest(p / "archive") != exact)
    c.fault("second command changed", "a verify after settling moved or changed something");
  // The backup folder back from the Trash once settling went on without
  // it: what settled stays, the folder is kept, and verify passes.
  const bool record_damaged = std::any_of(t.damaged.begin(), t.damaged.end(), [&](const auto& d) {
    return d.first.parent_path() == places.backup_run;
  });
  if (!t.trashed_backup.empty() && !ways_out && live_restored && !record_damaged && !there(p / places.backup_run) &&
      there(t.trashed_backup)) {
    std::error_code ec;
    fs::rename(t.trashed_backup, p / places.backup_run, ec);
    if (ec) return c.say("the backup folder not put back: " + ec.message());
    const std::string held = digest(p / places.backup_run / "cognition");
    Ran back = bench.exec(bench.argv("verify", p, holds_bundle));
    if (c.hung) return;
    c.say("the backup folder put back from the Trash, then verify (exit " + std::to_string(back.status) + ")");
    const std::string line = without(first_line(back.err), p);
    if (back.status != 0) c.fault("refused while whole", "once the settled backup folder came back: " + line);
    if (tree_digest(p / "cognition") + tree_digest(p / "archive") != exact)
      c.fault("settled installation undone", "once its backup folder came back: " + line);
    if (back.status == 0 && record_there(p, places))
      c.fault("not whole", "verify exited 0 and left the backup folder's record pending");
    if (held != "absent" && !folders_by_bytes(p).count(held))
      c.fault("lost", "the cognition of the backup folder put back is nowhere below the profile");
    check_lines(bench, c, m, p, places, false, back.err, settling_lines(back.err), {}, t.stand_ins, nullptr, true);
  }
}

// An entry at one of the tool's temporary names, as a cut or another
// program leaves one: a folder, on disk also a fifo or a dangling link, at
// the trace's temporary name or at a copy of the record's; or a folder
// holding a file at a copy of the record's own name. Treated as at the
// name itself: refused before anything moves, or set aside once settling
// goes ahead, a copy of the record whole elsewhere.
void entry_at_a_temporary_name(Case& c, Bench& bench, Tampered& t, const Places& places, const Model& m) {
  const fs::path& p = t.profile;
  struct Name {
    fs::path rel, as, other;
    bool temporary = true;
  };
  const std::string record_tmp = std::string(kInstallIntentFile) + ".tmp";
  std::vector<Name> names = {{std::string(kLastInstallFile) + ".tmp", kLastInstallFile, {}}};
  if (!places.backup_run.empty() && !places.staging_run.empty()) {
    const fs::path backup = places.backup_run / kInstallIntentFile, staging = places.staging_run / kInstallIntentFile;
    names.push_back({places.backup_run / record_tmp, backup, staging});
    names.push_back({places.staging_run / record_tmp, staging, backup});
    names.push_back({backup, backup, staging, false});
    names.push_back({staging, staging, backup, false});
  }
  const Name name = names[c.twelfth_draw(static_cast<int>(names.size()))];
  using enum EntryKind;
  EntryKind kind = folder;
  if (name.temporary && !bench.medium.stick && c.twelfth_coin(30)) kind = c.twelfth_coin(50) ? fifo : dangling;
  const bool holding = kind == folder && (!name.temporary || c.twelfth_coin(50));
  if (!cleared_for_an_entry(c, bench, t, name.rel)) return;
  StandIn s{name.rel};
  if (!make_entry(c, bench, t, name.rel, kind, {}, s)) return;
  if (holding) {
    const fs::path file = name.rel / "Sans titre.txt";
    const std::string text = "laissé par un autre programme " + std::to_string(c.seed) + " " + file.string() + "\n";
    write_text(p / file, text);
    t.strays.push_back({file, 1, text, digest(p / name.rel), false});
  }
  const bool in_staging = !places.staging_run.empty() && name.rel.parent_path() == places.staging_run;
  if (kind != folder && !in_staging) t.stand_ins.push_back(s);
  std::error_code ec;
  t.odd = name.rel;
  t.odd_kind = kEntrySaid[static_cast<int>(kind)];
  t.odd_type = fs::symlink_status(p / name.rel, ec).type();
  t.odd_copy_serves = copy_serves(p, places, m, name.as, name.other);
  c.say(std::string(kEntryKinds[static_cast<int>(kind)]) + (holding ? " holding a file" : "") + " put at " +
        name.rel.string() + (t.odd_copy_serves ? ", a copy of the record whole elsewhere" : ""));
}

// The profile's trace tampered with after the cut, as other programs and
// hands do: deleted, emptied, cut in half, put back as it was before the
// case's first apply (or an older one), or replaced by another profile's.
void tamper_with_the_trace(Case& c, const Bench& bench, Tampered& t, const std::string& before,
                           const char* when = "") {
  const fs::path at = t.profile / kLastInstallFile;
  std::error_code ec;
  if (there(at) && fs::symlink_status(at, ec).type() != fs::file_type::regular) return;
  const std::string text = text_of(at);
  static const char* const kHow[] = {"deleted", "emptied", "cut in half", "put back older", "replaced by another profile's"};
  const int how = c.twelfth_draw(5);
  const std::string older = before.empty() ? "{\n  \"format\": \"quorin.legacy-recovery-last-install/v1\",\n  "
                                             "\"stamp\": \"20200101T000000.000Z\"\n}"
                                           : before;
  if (how == 0) fs::remove(at, ec);
  else write_text(at, how == 1 ? std::string() : how == 2 ? text.substr(0, text.size() / 2) : how == 3 ? older : bench.foreign_trace);
  t.trace_tampered = true;
  c.say(std::string("the profile's trace ") + kHow[how] + when);
}

// A sync client's copy of a run folder beside it under another name
// (`<stamp> 2`, `<stamp> (1)`), holding what it holds, stores and copy of
// the record: another program's, which stops no command and stays as it is.
void copy_of_a_run_folder(Case& c, Bench& bench, Tampered& t, const Places& places) {
  const fs::path& p = t.profile;
  std::vector<fs::path> runs;
  std::error_code ec;
  for (const fs::path& run : {places.backup_run, places.staging_run})
    if (!run.empty() && reached(p, run) && fs::symlink_status(p / run, ec).type() == fs::file_type::directory)
      runs.push_back(run);
  if (runs.empty()) return;
  const fs::path rel = runs[c.twelfth_draw(static_cast<int>(runs.size()))];
  const fs::path copy = rel.parent_path() / (rel.filename().string() + (c.twelfth_coin(50) ? " 2" : " (1)"));
  if (there(p / copy)) return;
  const Ran copied = test::run_program({"/usr/bin/cp", bench.medium.stick ? "-r" : "-a", (p / rel).string(), (p / copy).string()},
                                       bench.scratch());
  if (copied.status != 0) return c.fault("setup", "copying " + rel.string() + ": " + copied.err);
  t.run_copy = copy;
  t.run_copy_state = state_of(p / copy);
  c.say(rel.string() + " copied beside it as " + copy.filename().string());
}

// Whether the CURRENT of `cognition` names a MANIFEST it does not hold: a
// folder no store opens on, as a hand copying store files can leave it.
bool manifest_missing(const fs::path& cognition) {
  const std::string named = text_of(cognition / "CURRENT");
  return named.starts_with("MANIFEST-") && named.ends_with('\n') &&
         !there(cognition / named.substr(0, named.size() - 1));
}

// What a profile holds that nothing may lose, by its bytes: its live
// stores and those of its backup folders (`held`); and every folder below
// it, wherever settling set one aside. A link at a backup folder's name
// holds nothing of the profile: what it points to lies outside, and the
// tool never follows it.
std::set<std::string> stores_held(const fs::path& p) {
  std::set<std::string> out;
  std::vector<fs::path> stores = {p / "cognition", p / "archive"};
  std::error_code ec;
  for (fs::directory_iterator it(p / "recovery-backups", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
    for (const char* name : {"cognition", "archive"}) stores.push_back(it->path() / name);
  }
  for (const fs::path& at : stores)
    if (const std::string bytes = digest(at); bytes != "absent" && bytes != platform::sha256_hex("")) out.insert(bytes);
  return out;
}
std::set<std::string> folders_below(const fs::path& p) {
  std::set<std::string> out;
  for (const auto& [bytes, at] : folders_by_bytes(p)) out.insert(bytes);
  return out;
}

// An abandon on the stick pulled out as it writes the trace, before or
// once the trace is renamed into place: the command says the stick's line
// alone, then, plugged in again, verify as that line asks. What the stick
// kept is said once: the installation abandoned, by its own command or by
// that verify; or, where the trace did not keep it, that verify refuses it
// again with its step. `ran`: that verify, where the abandon was kept
// (`by_verify`), or the abandon, where it ended before its pull; none
// where the stick did not keep it (the abandon is run again).
struct PulledAbandon {
  bool ends = false;  // the case ends here
  std::optional<Ran> ran;
  bool by_verify = false;
};
PulledAbandon pull_abandon(Bench& bench, Case& c, Kind kind, const fs::path& p, const std::string& stamp,
                           const std::vector<std::string>& argv) {
  const fs::path trace = p / "recovery-last-install.json";
  const fs::path backup = p / "recovery-backups" / stamp;
  PullAt at;
  const bool at_rename = c.thirteenth_coin(50);
  at.unmounted = c.thirteenth_coin(50);
  at.stop = at_rename ? "stop-after: -> " + trace.string() : "stop-after:" + trace.string() + ".tmp";
  at.stop_said = at_rename ? "once the trace was renamed into place" : "once the trace's temporary file was flushed";
  const Pulled pulled = pull_under(bench, c, argv, at);
  if (c.hung) return {true};
  if (!bench.medium.stick->plug_in_again()) {
    c.fault("setup", "the stick did not mount again: " + bench.medium.stick->why());
    return {true};
  }
  c.say(std::string("the abandon with the stick pulled out ") + (pulled.stopped ? said_of(at) : "(it ended first)") +
        ", plugged in again (exit " + std::to_string(pulled.ran.status) + ")");
  if (std::getenv("QLR_SETTLE_CASE") != nullptr)
    std::printf("    pulled, the abandon said (exit %d):\n%s", pulled.ran.status, without(pulled.ran.err, p).c_str());
  // Refused before it wrote anything: as unpulled.
  if (!pulled.stopped) return {false, pulled.ran};
  check_pulled_line(c, p, pulled.ran, "the pulled abandon");
  if (!there(trace)) {
    // exFAT may lose an entry being renamed at a pull.
    if (at_rename) c.say("the stick lost the trace being renamed, as exFAT may");
    else c.fault("lost at the pull", "the trace is gone, and no rename of it was under way");
    return {true};
  }
  const bool held = trace_end_of(p, stamp) == "abandoned";
  if (!held && said::abandoned(pulled.ran.err, backup))
    c.fault("pulled stick said untrue", "the abandon of " + stamp + " is said, and the stick did not keep it");
  const Ran next = bench.exec(bench.argv("verify", p, bench.bundle_of(kind)));
  if (c.hung) return {true};
  c.say("then verify (exit " + std::to_string(next.status) + ")");
  if (std::getenv("QLR_SETTLE_CASE") != nullptr)
    std::printf("    then verify said (exit %d):\n%s", next.status, without(next.err, p).c_str());
  if (!held) {
    const std::size_t last = next.err.rfind("ÉCHEC — ");
    const std::string failed = first_line(next.err.substr(last == std::string::npos ? 0 : last));
    std::smatch s;
    if (next.status == 0 || !said::unfinished(failed) || !std::regex_search(failed, s, said::abandon_step()) ||
        s[1].str() != stamp)
      c.fault("pulled abandon unsaid", "the stick did not keep the abandon of " + stamp +
                                           ", and verify does not refuse it again with its step: " + without(failed, p));
    return {};
  }
  const bool by_its_own = said::abandoned(pulled.ran.err, backup);
  if (!by_its_own && !said::abandon_unsaid(next.err, backup))
    c.fault("pulled abandon unsaid", "the stick kept the abandon of " + stamp + ", which neither its command nor the "
                                     "verify after it says: " + without(first_line(next.err), p));
  return {false, next, true};
}

// The refusal of an installation begun and not ended whose run folders are
// both out of the profile: one line that moves nothing, names that
// installation and its two run folders, in neither of which its record is,
// and gives the step that abandons it. The way on is then taken: the
// folders put back where the case knows where they went, then verify,
// settled as ever; or the installation abandoned by verify or apply, after
// which the profile is taken as it stands: nothing that was in it is lost,
// a verify then settles and changes nothing, and the abandoned run's
// folders, brought back later, settle nothing.
void on_unfinished(Bench& bench, Case& c, Kind kind, const Model& m, const Places& places,
                   const std::set<std::string>& template_backups, const Tampered& t, const Others& others,
                   const Pile* pile, int ways_out, const Ran& next, const std::string& line,
                   const std::set<std::string>& paths_before) {
  const fs::path& p = t.profile;
  const std::string said = without(line, p);
  if (next.status == 0) c.fault("unfinished installation passed over", "exit 0 after: " + said);
  const std::string moved =
      test::replace_all(moved_by_refusal(p, paths_before), std::string(" +") + kRunLockFile, "");
  if (!moved.empty()) c.fault("refusal moved", moved + ": " + said);
  static const std::regex begun("/recovery-backups/([0-9]{8}T[0-9]{6}\\.[0-9]{3}Z) a commencé");
  std::smatch s;
  if (!std::regex_search(line, s, begun)) return c.fault("unknown line form", said);
  const std::string stamp = s[1].str();
  // Without a cognition in place, the profile cannot be taken as it
  // stands: its folders are the only way on.
  std::error_code type_ec;
  const bool no_store = fs::symlink_status(p / "cognition", type_ec).type() != fs::file_type::directory;
  const bool step_given = std::regex_search(line, s, said::abandon_step()) && s[1].str() == stamp;
  if (no_store && step_given) c.fault("untrue line", "the step that abandons " + stamp + " is given with no cognition in place: " + said);
  if (no_store && line.find("aucune cognition n'est en place dans " + p.string()) == std::string::npos)
    c.fault("untrue line", "it does not say no cognition is in place: " + said);
  if (!no_store && !step_given)
    c.fault("untrue line", "the step that abandons " + stamp + " is not given: " + said);
  for (const char* area : {"recovery-backups", "recovery-staging"}) {
    const fs::path run = p / area / stamp;
    if (line.find(run.string()) == std::string::npos) c.fault("untrue line", "it does not name " + run.string() + ": " + said);
    // A link at the run folder's name is no run folder: the tool follows none.
    std::error_code ec;
    if (fs::symlink_status(run, ec).type() == fs::file_type::directory && there(run / kInstallIntentFile))
      c.fault("untrue line", run.string() + " holds its record: " + said);
  }
  if (!c.began.count(stamp)) c.fault("untrue line", stamp + " is no installation begun here: " + said);

  std::vector<std::pair<fs::path, fs::path>> back;
  for (const auto& [rel, at] : t.out_of_profile)
    if (rel.filename().string().starts_with(stamp) && there(at)) back.emplace_back(rel, at);
  auto put_back = [&] {
    std::error_code ec;
    for (const auto& [rel, at] : back) {
      fs::create_directories((p / rel).parent_path(), ec);
      fs::rename(at, p / rel, ec);
      // From the stick's Trash to a profile rescued off it: copied back.
      if (ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy(at, p / rel, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (!ec) fs::remove_all(at, ec);
      }
      if (ec) {
        c.fault("setup", "putting " + rel.string() + " back: " + ec.message());
        return false;
      }
    }
    return true;
  };
  if (no_store) {
    // The step refused as it says, nothing written.
    const std::string trace_before = text_of(p / "recovery-last-install.json");
    std::vector<std::string> argv = bench.argv("verify", p, bench.bundle_of(kind));
    argv.insert(argv.end(), {"--abandon-install", stamp});
    const Ran refused = bench.exec(argv);
    if (c.hung) return;
    if (refused.status == 0 || refused.err.find("--abandon-install " + stamp + " refusé : aucune cognition") == std::string::npos)
      c.fault("untrue line", "--abandon-install taken with no cognition in place: " + without(first_line(refused.err), p));
    if (text_of(p / "recovery-last-install.json") != trace_before) c.fault("refusal moved", "the trace changed");
    // Its folders lost for good and no cognition in place: nothing the
    // tool can do, and it says so.
    if (back.empty()) return;
  }
  if (!back.empty() && ways_out == 0 && (no_store || c.twelfth_coin(50))) {
    if (!put_back()) return;
    c.say("its run folders put back, as the refusal says");
    Tampered again = t;
    again.out_of_profile.clear();
    settle_and_check(bench, c, kind, m, places, template_backups, again, others, false, pile, ways_out + 1);
    return;
  }

  // Lost for good, as the user says: the profile taken as it stands.
  Command cmd = c.twelfth_coin(50) ? Command::verify_new : Command::apply;
  const std::pair<std::string, std::string> live = live_pair(p);
  const std::set<std::string> held = stores_held(p);
  c.whole.insert(live);
  c.content_waived = true;
  std::vector<std::string> argv = bench.argv(cmd == Command::apply ? "apply" : "verify", p, bench.bundle_of(kind));
  argv.insert(argv.end(), {"--abandon-install", stamp});
  // On the stick, the abandon may be pulled out as it writes the trace:
  // kept there, the verify after it stands for it from here on; else it
  // is run again.
  PulledAbandon pulled;
  if (bench.medium.stick && p.string().starts_with(bench.medium.root.string() + "/") && c.thirteenth_coin(30)) {
    pulled = pull_abandon(bench, c, kind, p, stamp, argv);
    if (pulled.ends) return;
  }
  if (pulled.by_verify) cmd = Command::verify_new;
  const Ran ran = pulled.ran ? *pulled.ran : bench.exec(argv);
  if (c.hung) return;
  if (!pulled.by_verify)
    c.say(std::string("the installation abandoned by ") + name_of(cmd) + " --abandon-install (exit " +
          std::to_string(ran.status) + ")");
  if (std::getenv("QLR_SETTLE_CASE") != nullptr)
    std::printf("    abandoned, the command said (exit %d):\n%s", ran.status, without(ran.err, p).c_str());
  const std::size_t last = ran.err.rfind("ÉCHEC — ");
  const std::string failed = without(first_line(ran.err.substr(last == std::string::npos ? 0 : last)), p);
  // The profile as it stands may lack the bundle, or its cognition.
  // Or, its word taken or not, it refuses for what stands in the profile
  // anyway (a link in the store, say): not the abandon refused.
  const bool before_the_step = !said::has(failed, "--abandon-install") && !said::unfinished(failed);
  const bool as_it_stands = (cmd == Command::verify_new && said::lacks_objects(ran.err)) ||
                            (!there(p / "cognition") && said::lacks_store(ran.err.substr(last == std::string::npos ? 0 : last))) ||
                            before_the_step;
  if (ran.status != 0 && !as_it_stands) c.fault("abandon refused", failed);
  // An apply that goes on once the profile is taken as it stands puts back
  // what the archive lacks of its notes' contents, or does not succeed.
  if (cmd == Command::apply && ran.status == 0)
    if (const std::string lacking = lacking_blobs(bench.scratch(), p, live_pair(p)); !lacking.empty())
      c.fault("exit 0 over missing contents", "the apply that abandoned " + stamp + " exited 0 and " + lacking);
  const std::set<std::string> after = folders_below(p);
  for (const std::string& bytes : held)
    if (!after.count(bytes)) c.fault("lost", "a store that was in the profile is nowhere below it once " + stamp + " was abandoned");
  if (cmd == Command::verify_new && live_pair(p) != live)
    c.fault("abandoned, yet moved", "the verify that abandoned " + stamp + " changed the live pair");
  // Later commands stay consistent: with nothing else pending, a verify
  // settles and changes nothing.
  if (record_on_disk(p)) return;
  const std::set<std::string> paths_after = paths_below(p);
  const std::string exact = test::tree_digest(p / "cognition") + test::tree_digest(p / "archive");
  const Ran again = bench.exec(bench.argv("verify", p, bench.bundle_of(kind)));
  if (c.hung) return;
  // Taken as it stands, a cognition no store opens on is refused as such.
  const bool unopenable = (manifest_missing(p / "cognition") && said::manifest_lacking(again.err)) ||
                          (there(p / "cognition") && !there(p / "cognition" / "CURRENT") &&
                           said::files_no_base(again.err));
  if (again.status != 0 && !said::lacks_objects(again.err) && !(!there(p / "cognition") && said::lacks_store(again.err)) &&
      !unopenable)
    c.fault("fails once abandoned", without(first_line(again.err), p));
  if (!settling_lines(again.err).empty()) c.fault("second command settles", without(first_line(again.err), p));
  if (said::abandon_unsaid(again.err, p / "recovery-backups" / stamp))
    c.fault("abandon said twice", "a verify after the one that said it says the abandon again");
  if (paths_below(p) != paths_after || test::tree_digest(p / "cognition") + test::tree_digest(p / "archive") != exact)
    c.fault("second command changed", "a verify after the abandon moved or changed something");
  // Its run folders brought back later: its record goes, nothing else.
  if (back.empty() || !c.twelfth_coin(50)) return;
  if (!put_back()) return;
  std::set<std::string> brought;
  for (const auto& [rel, at] : back)
    for (const char* name : {"cognition", "archive", "failed-cognition"})
      if (const std::string bytes = digest(p / rel / name); bytes != "absent" && bytes != platform::sha256_hex(""))
        brought.insert(bytes);
  const Ran late = bench.exec(bench.argv("verify", p, bench.bundle_of(kind)));
  if (c.hung) return;
  c.say("then the abandoned run's folders put back, and verify (exit " + std::to_string(late.status) + ")");
  const std::size_t failed_at = late.err.rfind("ÉCHEC — ");
  const std::string failure = failed_at == std::string::npos ? late.err : late.err.substr(failed_at);
  if (late.status != 0 && !said::lacks_objects(late.err) && !(!there(p / "cognition") && said::lacks_store(failure)) &&
      !(manifest_missing(p / "cognition") && said::manifest_lacking(failure)))
    c.fault("refused once the abandoned folders came back", without(first_line(failure), p));
  if (test::tree_digest(p / "cognition") + test::tree_digest(p / "archive") != exact)
    c.fault("abandoned installation settled", "the live pair changed once its run folders came back");
  if (there(p / "recovery-backups" / stamp / kInstallIntentFile) || there(p / "recovery-staging" / stamp / kInstallIntentFile))
    c.fault("abandoned installation pending", "its record is still in its run folders after a verify");
  const std::set<std::string> kept = folders_below(p);
  for (const std::string& bytes : brought)
    if (!kept.count(bytes)) c.fault("lost", "a store of the abandoned run's folders is nowhere below the profile");
}

// Both run folders of the cut installation, under their temporary names
// too, taken out of the profile: to a Trash, by a sync client or a hand.
void take_run_folders_out(Case& c, Bench& bench, Tampered& t, const Places& places) {
  const fs::path& p = t.profile;
  const std::string stamp = (places.backup_run.empty() ? places.staging_run : places.backup_run).filename().string();
  const fs::path trash = bench.medium.root / ("Corbeille" + std::to_string(bench.copies++));
  std::error_code ec;
  for (const char* area : {"recovery-backups", "recovery-staging"})
    for (const std::string& name : {stamp, stamp + ".tmp"}) {
      const fs::path rel = fs::path(area) / name;
      if (stamp.empty() || !there(p / rel)) continue;
      fs::create_directories(trash / area, ec);
      fs::rename(p / rel, trash / rel, ec);
      if (ec) return c.fault("setup", "moving " + rel.string() + " to the Trash: " + ec.message());
      t.out_of_profile.emplace_back(rel, trash / rel);
    }
  c.say(t.out_of_profile.empty() ? "no run folder to take out of the profile"
                                 : "both run folders taken out of the profile, to the Trash");
}

void run_case(Bench& bench, Case& c) {
  const Kind kind = kDrawnKinds[c.draw(static_cast<int>(std::size(kDrawnKinds)))];
  c.say(name_of(kind));
  // Modes taken by the profile's owner, who runs the commands: never
  // root, which reads and changes whatever the modes. No modes on a stick.
  bool modes = !bench.medium.stick && c.sixth_coin(15);
  if (modes && ::geteuid() == 0 && !bench.account) {
    modes = false;
    c.say("no modes: the scratch folder is out of a plain account's reach");
  }
  struct Reset {
    Bench& bench;
    ~Reset() { bench.as_account = false, bench.modes_case = nullptr, bench.taken = nullptr; }
  } reset{bench};
  if (modes) {
    bench.as_account = ::geteuid() == 0;
    bench.modes_case = &c;
    if (bench.as_account) c.say("the profile given to uid " + std::to_string(kAccount) + ", which runs the commands");
  }
  // A profile whose path holds spaces and letters beyond ASCII, its name
  // composed, beside a folder of the same name decomposed.
  const bool odd_path = c.third_coin(15);
  fs::path p = odd_path ? bench.fresh(kind, "Mes donn\u00e9es/profil \u00c9lodie") : bench.fresh(kind);
  fs::path sibling;
  std::string sibling_state;
  if (odd_path) {
    const fs::path decomposed = p.parent_path() / "profil E\u0301lodie";
    std::error_code ec;
    if (fs::create_directory(decomposed, ec) && !ec) {
      write_text(decomposed / "notes.txt", "à ne pas toucher " + std::to_string(c.seed) + "\n");
      sibling = decomposed.filename();
      sibling_state = state_of(decomposed);
      c.say("profile at Mes données/profil Élodie, its name decomposed beside it");
    } else {
      c.say("profile at Mes données/profil Élodie (the medium takes no decomposed name beside it)");
    }
  }
  std::set<std::string> template_backups;
  for (const fs::path& b : test::backup_folders(p)) template_backups.insert(b.filename().string());
  const fs::path original = p;
  c.whole.insert(live_pair(p));
  const std::string trace_before = text_of(p / kLastInstallFile);
  // The trace tampered with before the apply too, which the apply writes
  // again: tolerated as one tampered with after the cut.
  bool trace_spoiled = false;
  if (c.twelfth_coin(4)) {
    Tampered early{p};
    tamper_with_the_trace(c, bench, early, trace_before, " before the apply");
    trace_spoiled = early.trace_tampered;
  }
  Others others;
  others.on = c.more_coin(40);
  const bool before = others.on && c.more_coin(80);
  if (before) leave_before_apply(c, bench, p, others);
  // An apply that ends on its own, uncut, has refused the profile.
  std::optional<std::string> refused;
  if (bench.medium.stick && c.coin(50)) {
    if (!bench.medium.remount(c)) return;
    c.say("stick mounted just before the apply");
  }
  Model m;
  Places places;
  bool modelled = false;
  if (bench.medium.stick) {
    c.pulls.apply = c.fifth_coin(20);
    c.pulls.before_check = c.pulls.apply && c.fifth_coin(35);
    c.pulls.settling = c.fifth_coin(c.pulls.apply ? 40 : 15);
    c.pulls.rescue = !c.pulls.before_check && c.fifth_coin(12);
  }
  // Applies cut one over another, their run folders out of the profile
  // meanwhile: nothing else is done to the profile then.
  Pile pile;
  bool piled = c.fourth_coin(bench.medium.stick ? 10 : 15);
  const bool any_order = piled ? c.seventh_coin(50) : (piled = c.seventh_coin(bench.medium.stick ? 14 : 10));
  if (piled) {
    if (!pile_up(c, bench, kind, p, template_backups, before, pile, any_order)) return;
    m = pile.runs[pile.base].m;
    places = pile.runs[pile.base].places;
    modelled = true;
    c.pulls = {};
    draw_pile_pull(c, bench);
    modes = false;
  } else if (c.pulls.apply) {
    // The stick pulled out at any call of the apply, its copy included,
    // the model taken there; or after a delay, wherever the apply then is,
    // the model taken once the stick is back. Plugged in again, checked or
    // not.
    PullAt at;
    const int how = c.fifth_draw(8);
    if (how < 6) {
      at.from_install = how >= 2;
      at.call = how == 0 ? 0 : 1 + c.fifth_draw(at.from_install ? bench.calls.at(kind) : bench.run_calls.at(kind));
      at.in_flight = c.fifth_coin(25);
    } else {
      // A share of an apply's time on the stick, which a loaded machine
      // stretches: such a case replays only about where it was.
      at.delay_ms = bench.apply_ms.at(kind) * c.fifth_draw(1000) / 1000;
    }
    at.unmounted = c.fifth_coin(50);
    if (at.delay_ms < 0 && at.call == 0 && c.eighth_coin(50)) at.gone_first = at.unmounted = true;
    const Pulled pulled = pull_under(bench, c, bench.argv("apply", p, bench.bundle_of(kind)), at, [&] {
      take_model(c, bench, kind, p, template_backups, m, places);
      modelled = true;
    });
    const bool ended_first = at.delay_ms < 0 ? !pulled.stopped : pulled.ended_first;
    if (ended_first && pulled.ran.status != 0) refused = first_line(pulled.ran.err);
    const bool checked = !c.pulls.before_check;
    if (!bench.medium.stick->plug_in_again(checked)) {
      c.fault("setup", "the stick did not mount again: " + bench.medium.stick->why());
      return;
    }
    c.say("stick pulled out " + said_of(at) + " of the apply" + (ended_first ? " (it ended first)" : "") +
          (at.delay_ms >= 0 ? " after its call " + std::to_string(pulled.calls) : "") +
          ", plugged in again " +
          (checked                                        ? "once checked"
           : bench.medium.stick->checked_after_all() ? "without its check, which its driver gave up on: checked then"
                                                          : "without its check") +
          " (exit " +
          std::to_string(pulled.ran.status) + ")");
    const bool model_at_pull = modelled;
    if (!modelled) {
      take_model(c, bench, kind, p, template_backups, m, places, false, bench.templates.at(kind));
      modelled = true;
    }
    if (!ended_first)
      check_pulled_line(c, p, pulled.ran, "the apply",
                        (at.delay_ms >= 0 && at.unmounted && pulled.calls == 0) || at.gone_first);
    if (!ended_first) check_pending_said(c, p, pulled.ran, "the apply");
    if (pulled.ran.status == 0 &&
        !(digest(p / "cognition") == m.bytes[rest_store] && digest(p / "archive") == m.bytes[rest_archive]))
      c.fault("not whole", "the apply exited 0 and its restored profile is not live on the stick");
    if (pulled.ran.status == 0 && !pulled.judged) judge_exit_0(c, bench.scratch(), p, "the apply pulled out");
    check_kept_at_pull(c, bench, kind, p, m, pulled, model_at_pull);
  } else if (bench.medium.stick && c.coin(10)) {
    // The stick pulled out during the apply: its driver ended while the
    // apply stands at one of its points, the apply then going on against
    // the mount gone (or its dead mount left in place), and the stick
    // checked and plugged in again. The model is taken at that point, the
    // last state the stick saw.
    const int point = 1 + c.draw(14);
    const bool unmounted = c.coin(50);
    const std::vector<std::string> argv = bench.argv("apply", p, bench.bundle_of(kind), "stop:" + std::to_string(point));
    const pid_t pid = test::start_program(argv, bench.scratch());
    int status = 0;
    const bool stopped = ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    if (stopped) {
      take_model(c, bench, kind, p, template_backups, m, places);
      learn_runs(c, p, template_backups, true);
      modelled = true;
      if (!bench.medium.stick->pull_out(unmounted)) c.fault("setup", "the stick was not pulled out: " + bench.medium.stick->why());
      ::kill(pid, SIGCONT);
    }
    const Ran pulled = stopped ? bench.finish(pid, argv) : test::wait_program(-1, bench.scratch());
    const int exit = stopped ? pulled.status : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (!stopped && exit != 0) refused = first_line(pulled.err);
    if (!stopped) (void)bench.medium.stick->pull_out(true);
    if (!bench.medium.stick->plug_in_again()) {
      c.fault("setup", "the stick did not mount again: " + bench.medium.stick->why());
      return;
    }
    c.say("stick pulled out " + std::string(stopped ? "at point " + std::to_string(point) : "after") + " of the apply" +
          (stopped && !unmounted ? ", its dead mount left to the apply" : "") + ", checked and plugged in again (exit " +
          std::to_string(exit) + ")");
    if (!modelled) {
      take_model(c, bench, kind, p, template_backups, m, places);
      learn_runs(c, p, template_backups, true);
      modelled = true;
    }
    // An apply that said it was done left its profile on the stick.
    if (exit == 0 && !(digest(p / "cognition") == m.bytes[rest_store] && digest(p / "archive") == m.bytes[rest_archive]))
      c.fault("not whole", "the apply exited 0 and its restored profile is not live on the stick");
    if (exit == 0) judge_exit_0(c, bench.scratch(), p, "the apply pulled out");
  } else if (!bench.medium.stick && c.coin(25)) {
    // The power fails at a flush or rename of the installation, or just
    // before its first.
    const auto [from, to] = bench.install_boundaries.at(kind);
    const std::uint64_t at = from - 1 + static_cast<std::uint64_t>(c.draw(static_cast<int>(to - from + 2)));
    bool cut = false;
    const BundleArgs args{p.string(), bench.bundle_of(kind).string(), std::nullopt};
    p = cut_by_power(p.parent_path(), at,
                     [&] {
                       if (auto applied = apply_command(args, store_factory()); !applied) refused = applied.error();
                     },
                     cut) /
        p.filename();
    c.say("apply cut by power at flush or rename " + std::to_string(at) + " (its installation's from " +
          std::to_string(from) + " to " + std::to_string(to) + ")");
    learn_runs(c, p, template_backups, false);
    if (!cut && !refused) judge_exit_0(c, bench.scratch(), p, "the apply run before a power cut");
    if (!cut && !(before && refused)) c.fault("setup", "the apply was not cut by power");
  } else {
    const int total = bench.calls.at(kind);
    const int cut = 1 + c.draw(total);
    Ran killed = bench.exec(bench.argv("apply", p, bench.bundle_of(kind), "install-call:" + std::to_string(cut)));
    const std::string first = first_line(killed.err);
    c.say("apply cut at call " + std::to_string(cut) + " of " + std::to_string(total) + " (" +
          without(first.substr(std::min<std::size_t>(first.find(" : ") + 3, first.size())), p) + ")");
    if (killed.status != -SIGKILL && killed.status != 0) refused = first;
    if (killed.status != -SIGKILL && !(before && refused)) c.fault("setup", "the apply was not cut: " + first);
  }
  if (before && refused)
    return c.fault("apply refused other programs' files",
                   without(without(refused->substr(0, refused->find('\n')), p), original));

  if (!modelled) take_model(c, bench, kind, p, template_backups, m, places);
  const std::pair<std::string, std::string> live_at_cut = live_pair(p);
  if (others.on && !piled) {
    if (c.more_coin(25)) put_other_copy(c, p, m, others);
    if (before) change_after_cut(c, p, others);
    if (c.more_coin(35)) drop_store_like(c, p, places, others);
    others.export_next = c.more_coin(30);
    if (others.export_next) leave_in_legacy_store(c, p, others);
  }
  // Both run folders taken out of the profile after the cut, and nothing
  // else done to it.
  const bool out_drawn = !piled && c.twelfth_coin(12);
  const bool quiet = piled || out_drawn;
  std::vector<Tampered> profiles = quiet ? std::vector<Tampered>{{p, {}, others.strays, {}}}
                                         : tamper(c, bench, p, places, others.strays);
  if (piled) profiles.front().strays.clear();
  if (out_drawn) take_run_folders_out(c, bench, profiles.front(), places);
  if (!quiet && c.third_coin(20)) stand_in_at_run_folder(c, bench, profiles.front(), places);
  if (!quiet && !bench.medium.stick && c.third_coin(15)) links_into_stores(c, bench, profiles.front(), places);
  // Another kind of entry at one of the tool's names; a backup folder back
  // from the Trash once a command settled without it.
  if (!quiet && !modes && !c.pulls.settling && !c.pulls.before_check && c.seventh_coin(14))
    odd_entry_at_a_tool_name(c, bench, profiles.front(), places, m);
  if (!quiet && !modes && profiles.front().odd.empty()) {
    const bool stood_in = std::any_of(profiles.front().stand_ins.begin(), profiles.front().stand_ins.end(),
                                      [&](const StandIn& s) { return s.rel == places.backup_run; });
    if (c.seventh_coin(stood_in ? 60 : 8)) backup_to_the_trash(c, bench, profiles.front(), places);
  }
  if (!quiet && !modes && !c.pulls.settling && !c.pulls.before_check && profiles.front().odd.empty() &&
      profiles.front().trashed_backup.empty() && c.tenth_coin(14))
    rarer_entry_at_a_tool_name(c, bench, profiles.front(), places, m);
  if (!quiet && !modes && !c.pulls.settling && !c.pulls.before_check && profiles.front().odd.empty() &&
      profiles.front().trashed_backup.empty() && c.eleventh_coin(6))
    odd_entry_at_the_trace(c, bench, profiles.front());
  if (!quiet && !modes && !c.pulls.settling && !c.pulls.before_check && profiles.front().odd.empty() &&
      profiles.front().trashed_backup.empty() && c.twelfth_coin(8))
    entry_at_a_temporary_name(c, bench, profiles.front(), places, m);
  if (!quiet && !modes && !c.pulls.settling && !c.pulls.before_check && profiles.front().odd.empty() && c.twelfth_coin(8))
    copy_of_a_run_folder(c, bench, profiles.front(), places);
  if (profiles.front().odd != fs::path(kLastInstallFile) && c.twelfth_coin(out_drawn ? 30 : piled ? 10 : 6))
    tamper_with_the_trace(c, bench, profiles.front(), trace_before);
  if (!sibling.empty())
    for (Tampered& t : profiles) {
      t.sibling = sibling;
      t.sibling_state = sibling_state;
    }
  if (bench.medium.stick && c.coin(50)) {
    if (!bench.medium.remount(c)) return;
    c.say("stick unplugged and plugged in again");
    if (c.coin(50)) {
      std::error_code ec;
      for (fs::directory_iterator it(profiles.front().profile, ec), end; !ec && it != end; it.increment(ec))
        (void)it->symlink_status(ec);
      c.say("profile listed as a file manager does");
    }
  }
  if (c.pulls.rescue) {
    // The whole profile folder copied off the stick as a user rescues it,
    // the command run on the copy on the computer's disk.
    const fs::path to = bench.scratch() / "sauvetages" / std::to_string(bench.copies++);
    std::error_code ec;
    fs::create_directories(to, ec);
    Tampered& t = profiles.front();
    // The decomposed twin stays on the stick, beside the original.
    if (!t.sibling.empty()) t.sibling = t.profile.parent_path() / t.sibling;
    const bool rsync = c.eighth_coin(40);
    const Ran copied =
        test::run_program({rsync ? test::program("rsync") : std::string("/usr/bin/cp"), rsync ? "-a" : "-r",
                           t.profile.string(), to.string()},
                          bench.scratch());
    const char* how = rsync ? "rsync -a" : "cp -r";
    if (copied.status != 0) return c.fault("setup", std::string(how) + " off the stick failed: " + copied.err);
    t.profile = to / t.profile.filename();
    profiles.resize(1);
    c.say(std::string("profile rescued with ") + how + " to the computer's disk, the command run there");
  }
  for (Tampered& t : profiles) {
    t.live_by_hand = live_pair(t.profile) != live_at_cut;
    t.trace_tampered_since_apply = t.trace_tampered;
    t.trace_tampered = t.trace_tampered || trace_spoiled;
  }
  for (const Tampered& t : profiles) {
    if (c.hung) break;
    if (piled && t.trace_tampered_since_apply && (pile.base != pile.base_by_folders || pile.older != pile.older_by_folders)) {
      Pile by_folders = pile;
      by_folders.base = by_folders.base_by_folders;
      by_folders.older = by_folders.older_by_folders;
      settle_and_check(bench, c, kind, by_folders.runs[by_folders.base].m, by_folders.runs[by_folders.base].places,
                       template_backups, t, others, modes && &t == &profiles.front(), &by_folders);
      continue;
    }
    settle_and_check(bench, c, kind, m, places, template_backups, t, others, modes && &t == &profiles.front(),
                     piled ? &pile : nullptr);
  }
}

struct Tally {
  int cases = 0;
  std::vector<std::string> failed;
  std::vector<std::string> lost_in_rename;
  std::map<std::string, int> by_kind;
};

void run_cases(Bench& bench, const std::string& test_name, std::uint64_t default_seed, int ci_cases) {
  Tally tally;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::uint64_t> seeds;
  const std::optional<std::uint64_t> one = env_number("QLR_SETTLE_CASE");
  const std::uint64_t run_seed = env_number("QLR_SETTLE_SEED").value_or(default_seed);
  const std::optional<std::uint64_t> seconds = env_number("QLR_SETTLE_SECONDS");
  for (std::uint64_t n = 0;; ++n) {
    if (one && n == 1) break;
    if (!one && !seconds && n == static_cast<std::uint64_t>(ci_cases)) break;
    if (!one && seconds &&
        std::chrono::steady_clock::now() - started > std::chrono::seconds(static_cast<long long>(*seconds)))
      break;
    // A case whose stick did not mount again (its driver slow to let the
    // device go on a loaded machine) says so; the next one mounts it first,
    // or the run stops on a line rather than on the copy of a template.
    if (bench.medium.stick && !bench.medium.stick->mounted() && !bench.medium.stick->plug_in_again()) {
      tally.failed.push_back("  the stick did not mount again before case " + std::to_string(n) + ": " +
                             bench.medium.stick->why() + "\n");
      break;
    }
    if (std::any_of(bench.templates.begin(), bench.templates.end(), [](const auto& t) { return !there(t.second); })) {
      tally.failed.push_back("  the medium lost the test's template profiles before case " + std::to_string(n) + "\n");
      break;
    }
    Case c(one ? *one : case_seed(run_seed, n));
    bench.current = &c;
    run_case(bench, c);
    bench.current = nullptr;
    ++tally.cases;
    std::error_code ec;
    for (fs::directory_iterator it(bench.medium.root, ec), end; !ec && it != end; it.increment(ec))
      if (!it->path().filename().string().starts_with("modele-")) fs::remove_all(it->path());
    fs::remove_all(bench.scratch() / "sauvetages", ec);
    for (const std::string& x : c.lost_in_rename)
      tally.lost_in_rename.push_back("  case " + std::to_string(c.seed) + ": " + x + "\n");
    if (c.faults.empty()) continue;
    std::set<std::string> kinds;
    std::string causes;
    for (const auto& [kind, cause] : c.faults) {
      kinds.insert(kind);
      causes += "    " + kind + ": " + cause + "\n";
    }
    for (const std::string& k : kinds) ++tally.by_kind[k];
    tally.failed.push_back("  case " + std::to_string(c.seed) + " (QLR_SETTLE_CASE=" + std::to_string(c.seed) +
                           " --gtest_filter=" + test_name + "): " + c.story + "\n" + causes);
  }
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::string report;
  for (const std::string& f : tally.failed) report += f;
  std::string summary;
  for (const auto& [kind, n] : tally.by_kind) summary += "  " + kind + ": " + std::to_string(n) + " cases\n";
  std::printf("%d cases from seed %llu in %lld s, %zu failing\n%s%s", tally.cases,
              static_cast<unsigned long long>(run_seed), static_cast<long long>(s.count()), tally.failed.size(),
              report.c_str(), summary.c_str());
  if (!tally.lost_in_rename.empty()) {
    std::string lost;
    for (const std::string& x : tally.lost_in_rename) lost += x;
    std::printf("folders the stick lost while being renamed at a pull, as exFAT may (accepted):\n%s", lost.c_str());
  }
  EXPECT_TRUE(tally.failed.empty()) << tally.failed.size() << " of " << tally.cases << " cases failed:\n"
                                    << report << "by kind of fault:\n" << summary;
}

TEST(EndToEnd, SettlingHoldsUnderRandomCutsAndTampering) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  ASSERT_NO_FATAL_FAILURE(bench.make_short_bundle());
  bench.medium.root = bench.scratch() / "disque";
  fs::create_directories(bench.medium.root);
  if (::geteuid() == 0) {
    // The cases that take modes run their commands as a plain account,
    // which reads the bundles.
    ::chmod(bench.scratch().c_str(), 0755);
    give_tree(bench.bundle.parent_path());
    give_tree(bench.short_bundle.parent_path());
    bench.account = reachable_by_others(bench.scratch());
  }
  ASSERT_NO_FATAL_FAILURE(bench.prepare());
  run_cases(bench, "EndToEnd.SettlingHoldsUnderRandomCutsAndTampering", 20240611, 150);
}

TEST(Media, SettlingHoldsUnderRandomCutsAndTamperingOnAnExfatStick) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  ASSERT_NO_FATAL_FAILURE(bench.make_short_bundle());
  test::Stick stick(test::Stick::Format::exfat, bench.scratch(), "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  bench.medium.root = stick.at();
  bench.medium.stick = &stick;
  ASSERT_NO_FATAL_FAILURE(bench.prepare());
  run_cases(bench, "Media.SettlingHoldsUnderRandomCutsAndTamperingOnAnExfatStick", 20240612, 70);
}

}  // namespace
}  // namespace settling_random
}  // namespace qlr::app
