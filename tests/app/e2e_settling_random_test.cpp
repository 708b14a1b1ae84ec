// Settling under cuts and tampering drawn at random: the real tool's apply
// killed at a file-system call of its installation drawn over all it
// makes, one or two of the installation's folders then moved to a Trash,
// deleted, emptied or replaced by an empty folder (or the profile copied
// with `cp -a`), and a next command drawn, itself cut in part of the cases.
// A model taken right after the cut knows which tree each folder held (by
// the inodes the record gives, and the bytes), and the checks hold the
// rules of settling against it: only a whole profile is installed, no
// folder that held a store is lost, no failure while a whole profile is
// there, a refusal moves nothing, every line is true afterwards, and a
// settled profile verifies and stays as it is.
//
// Each case comes from a seed of its own, derived from the run's seed and
// its number, and replays alone:
//   QLR_SETTLE_SEED=<run seed>  QLR_SETTLE_SECONDS=<run that long>
//   QLR_SETTLE_CASE=<case seed> (just that case)
// scripts/settle-random.sh runs it long.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/install_intent.h"
#include "app/renamed_folders.h"
#include "app/json_file.h"
#include "app/legacy_bundle.h"
#include "e2e_fixture.h"
#include "e2e_short_bundle.h"
#include "e2e_stick.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace settling_random {
namespace {

namespace fs = std::filesystem;
using test::Ran;
using test::tree_digest;

enum class Kind { short_notes, demo, no_archive, second_apply };
constexpr Kind kKinds[] = {Kind::short_notes, Kind::demo, Kind::no_archive, Kind::second_apply};
const char* name_of(Kind k) {
  switch (k) {
    case Kind::short_notes: return "short notes (archive unchanged)";
    case Kind::demo: return "demo bundle (archive changed)";
    case Kind::no_archive: return "first apply into a profile without archive";
    case Kind::second_apply: return "second apply of the demo bundle";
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

// What every folder below `dir` holds, three levels down: where settling
// and the installation put stores (`recovery-backups/<stamp>/archive`).
std::multimap<std::string, fs::path> folders_by_bytes(const fs::path& dir) {
  std::multimap<std::string, fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() >= 2) it.disable_recursion_pending();
    if (it->is_directory(ec) && !it->is_symlink(ec)) out.emplace(tree_digest(it->path()), it->path());
  }
  return out;
}

// The model of one case, taken right after the cut.
struct Model {
  bool record = false;       // the cut left the record in place
  bool had_archive = true;
  std::array<std::string, 4> bytes;       // each role's folder at the cut, "absent" when none
  std::array<fs::path, 4> at;             // where, relative to the profile
  std::array<bool, 4> present{};          // still there, whole, after tampering
  std::set<std::string> earlier;          // stores of earlier backups, which nothing may lose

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
};

struct Case {
  std::uint64_t seed;
  std::mt19937_64 rng;
  std::string story;  // the draws in words
  std::vector<std::pair<std::string, std::string>> faults;  // kind, cause

  explicit Case(std::uint64_t s) : seed(s), rng(s) {}
  int draw(int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
  bool coin(int percent) { return draw(100) < percent; }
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
std::vector<std::string> settling_lines(const std::string& err) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < err.size()) {
    const std::size_t end = std::min(err.find('\n', from), err.size());
    const std::string line = err.substr(from, end - from);
    if (line.find("installation interrompue") != std::string::npos ||
        line.find("installation arrêtée") != std::string::npos)
      out.push_back(line);
    from = end + 1;
  }
  return out;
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
  int copies = 0;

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

  void make_short_bundle() {
    short_bundle = scratch() / "court" / "legacy-memory.bundle.json";
    test::write_short_bundle(bundle, short_bundle);
  }


  fs::path fresh(Kind k) {
    const fs::path p = medium.root / ("cas" + std::to_string(copies++)) / "profil";
    test::copy_tree(templates.at(k), p);
    return p;
  }

  // A profile of each kind on the medium, and the calls of its
  // installation numbered by the kill tool, which writes each one.
  void prepare() {
    for (Kind k : kKinds) {
      const fs::path t = medium.root / ("modele-" + std::to_string(static_cast<int>(k)));
      test::copy_tree(base.profile / "cognition", t / "cognition");
      if (k != Kind::no_archive) test::copy_tree(base.profile / "archive", t / "archive");
      test::copy_tree(base.legacy, t / "quorin-vesk.vkv");
      if (k == Kind::second_apply) {
        Ran first = test::run_program(argv("apply", t, bundle), scratch());
        ASSERT_EQ(first.status, 0) << first.err;
      }
      templates[k] = t;
      const fs::path p = fresh(k);
      Ran listed = test::run_program(argv("apply", p, bundle_of(k), "install-call:0"), scratch());
      ASSERT_EQ(listed.status, 0) << listed.err;
      int n = 0;
      for (std::size_t at = 0; (at = listed.err.find("call ", at)) != std::string::npos; at += 5) ++n;
      ASSERT_GT(n, 5) << "no installation calls counted: " << listed.err;
      calls[k] = n;
      fs::remove_all(p.parent_path());
    }
  }
};

fs::path rebased(const fs::path& rel, const fs::path& profile) { return rel.empty() ? fs::path() : profile / rel; }

// The places of the cut installation, relative to the profile.
struct Places {
  fs::path staging_run, backup_run;  // relative; empty when none
};

// The model, read off the profile right after the cut.
void take_model(Case& c, Bench& bench, Kind kind, const fs::path& p, const std::set<std::string>& template_backups,
                Model& m, Places& places) {
  m.had_archive = kind != Kind::no_archive;
  for (const fs::path& b : test::backup_folders(p)) {
    if (template_backups.count(b.filename().string())) {
      for (const char* name : {"cognition", "archive"})
        if (there(b / name)) m.earlier.insert(tree_digest(b / name));
      continue;
    }
    places.backup_run = fs::relative(b, p);
  }
  std::error_code ec;
  for (fs::directory_iterator it(p / "recovery-staging", ec), end; !ec && it != end; it.increment(ec))
    if (!template_backups.count(it->path().filename().string()))
      places.staging_run = fs::relative(it->path(), p);
  if (!places.backup_run.empty()) places.staging_run = fs::path("recovery-staging") / places.backup_run.filename();

  const fs::path backup = rebased(places.backup_run, p);
  std::optional<InstallIntent> intent;
  if (!backup.empty()) {
    auto read = read_install_intent(backup);
    if (!read) c.fault("setup", "the record does not read: " + read.error());
    else intent = *read;
  }
  m.record = intent.has_value();
  m.bytes.fill("absent");
  auto put = [&](Role r, const fs::path& rel) {
    m.at[r] = rel;
    m.bytes[r] = tree_digest(p / rel);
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
  if (bench.bundle_of(kind) == bench.short_bundle && m.had_archive && m.bytes[prev_archive] != m.bytes[rest_archive] &&
      m.bytes[rest_archive] != "absent")
    c.fault("setup", "short notes changed the archive");
}

// One or two of the installation's folders moved out, deleted, emptied
// or replaced, or the profile copied with cp -a (then maybe one more).
fs::path tamper(Case& c, Bench& bench, fs::path p, const Places& places) {
  int acts = 0;
  const int what = c.draw(100);
  if (what < 25) {
    c.say("nothing done before the next command");
    return p;
  }
  if (what < 45) {
    const fs::path copy = p.parent_path() / "copie";
    Ran copied = test::run_program({"/usr/bin/cp", "-a", p.string(), copy.string()}, bench.scratch());
    if (copied.status != 0) c.fault("setup", "cp -a failed: " + copied.err);
    c.say("profile copied with cp -a, the copy used");
    p = copy;
    acts = c.coin(50) ? 1 : 0;
  } else {
    acts = what < 75 ? 1 : 2;
  }
  for (int n = 0; n < acts; ++n) {
    std::vector<fs::path> targets;
    for (const fs::path& rel : std::vector<fs::path>{"cognition", "archive", "recovery-staging"})
      if (there(p / rel)) targets.push_back(rel);
    for (const fs::path& run : {places.staging_run, places.backup_run}) {
      if (run.empty() || !there(p / run)) continue;
      targets.push_back(run);
      for (const char* name : {"cognition", "archive", "failed-cognition"})
        if (there(p / run / name)) targets.push_back(run / name);
    }
    if (targets.empty()) break;
    const fs::path rel = targets[c.draw(static_cast<int>(targets.size()))];
    const fs::path at = p / rel;
    std::error_code ec;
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
  }
  return p;
}

// Runs a command on the profile, by the kill tool when `kill` is given.
Ran run(Bench& bench, Kind kind, Command cmd, const fs::path& p, const std::string& kill = {}) {
  switch (cmd) {
    case Command::verify_new: return test::run_program(bench.argv("verify", p, bench.bundle_of(kind), kill), bench.scratch());
    case Command::verify_old: return test::run_program(bench.argv("verify", p, bench.other_bundle(kind), kill), bench.scratch());
    case Command::apply: return test::run_program(bench.argv("apply", p, bench.bundle_of(kind), kill), bench.scratch());
    case Command::export_verify: {
      const fs::path out = p.parent_path() / ("export" + std::to_string(bench.copies++));
      // Export reads the 0.2 store alone; verify then settles.
      (void)test::run_program({QLR_TOOL_PATH, "export", "--profile", p.string(), "--output", out.string()},
                              bench.scratch());
      const fs::path exported = out / "legacy-memory.bundle.json";
      return test::run_program(bench.argv("verify", p, there(exported) ? exported : bench.bundle_of(kind), kill),
                               bench.scratch());
    }
  }
  return {};
}

// Every path a settling line names, with what the line says it holds.
struct LineChecker {
  Case& c;
  const Model& m;
  const fs::path& p;
  bool after_apply;  // the live places changed since the line was said
  std::multimap<std::string, fs::path> found;

  std::string digest(const fs::path& at) { return there(at) ? tree_digest(at) : "absent"; }
  Role role_of(const std::string& words) {
    for (Role r : kRoles)
      if (words == role_words[r]) return r;
    return prev_store;
  }
  std::vector<fs::path> swept;  // staging folders a later line of the command says it removed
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

  void check(const std::string& line) {
    static const std::string X = "(la cognition précédente|l'archive précédente|la cognition restaurée|l'archive restaurée)";
    static const std::string P = "(/[^ ;(),]+)";
    struct Form {
      std::regex re;
      std::function<void(const std::smatch&)> check;
    };
    // A folder the line says is no longer whole is left out of what a
    // sentence about the whole pair says.
    std::set<Role> spoiled;
    {
      static const std::regex no_longer(X + " n'est plus entière");
      for (std::sregex_iterator it(line.begin(), line.end(), no_longer), end; it != end; ++it)
        spoiled.insert(role_of((*it)[1].str()));
    }
    const std::vector<Form> forms = {
        {std::regex(X + " est introuvable là où l'outil l'avait laissée, dans " + P + "((?: ou " + P + ")*)"),
         [&](const std::smatch& s) {
           lacks(line, s[2].str(), role_of(s[1]));
           std::string more = s[3];
           for (std::size_t at; (at = more.find(" ou ")) != std::string::npos;) {
             more = more.substr(at + 4);
             lacks(line, more.substr(0, more.find(' ')), role_of(s[1]));
           }
         }},
        {std::regex("le profil précédent est introuvable là où l'outil l'avait laissé, dans " + P),
         [&](const std::smatch& s) {
           lacks(line, fs::path(s[1].str()) / "cognition", prev_store);
           if (m.had_archive) lacks(line, fs::path(s[1].str()) / "archive", prev_archive);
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
        {std::regex("le dossier trouvé à la place de " + X + ", qui ne contient ni " + X + " ni " + X +
                    ", est mis de côté dans " + P),
         [&](const std::smatch& s) {
           if (!there(s[4].str())) untrue(line, s[4].str() + " is not there");
           lacks(line, s[4].str(), role_of(s[2]));
           lacks(line, s[4].str(), role_of(s[3]));
         }},
        {std::regex("(?:la cognition|l'archive) créée pendant l'installation par un autre programme est mise de côté dans " + P),
         [&](const std::smatch& s) {
           if (!there(s[1].str())) untrue(line, s[1].str() + " is not there");
         }},
        {std::regex(P + " : (ni " + X + " ni " + X + "|" + X + " ou " + X + "|" + X + ")"),
         [&](const std::smatch& s) {
           const fs::path at = s[1].str();
           if (s[2].str().starts_with("ni ")) {
             lacks(line, at, role_of(s[3]));
             lacks(line, at, role_of(s[4]));
           } else if (s[5].matched) {
             if (digest(at) != m.bytes[role_of(s[5])] && digest(at) != m.bytes[role_of(s[6])])
               untrue(line, at.string() + " holds neither it names");
           } else {
             holds(line, at, role_of(s[7]));
           }
         }},
        {std::regex("\\(laissée dans " + P + "((?: ou " + P + ")*)\\)"), [&](const std::smatch&) {}},
        {std::regex(P + " ne la contient plus entière"), [&](const std::smatch&) {}},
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
        {std::regex("(?:la copie de travail|le dossier de travail) " + P), [&](const std::smatch&) {}},
        {std::regex("\\(" + P + ", " + P + "\\) ne se distinguent plus"), [&](const std::smatch&) {}},
        {std::regex(P + " ne contient plus ce que l'installation y avait laissé"), [&](const std::smatch&) {}},
        {std::regex("et " + P + "(?:, " + P + ")* ne correspondent à aucun état"), [&](const std::smatch&) {}},
        {std::regex(P + " n'a pas pu être mis de côté"), [&](const std::smatch&) {}},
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
    if (line.find("le profil restauré est en place") != std::string::npos &&
        !(cog == m.bytes[rest_store] && arch == m.bytes[rest_archive]))
      untrue(line, "the restored profile is not live");
    if (line.find("le profil précédent est de nouveau en place") != std::string::npos &&
        !(cog == m.bytes[prev_store] && arch == (m.had_archive ? m.bytes[prev_archive] : "absent")))
      untrue(line, "the previous profile is not live");
  }
};

bool is_refusal(const std::string& line) {
  return line.find("rien n'a été déplacé") != std::string::npos || line.find("ne se distinguent plus") != std::string::npos ||
         line.find("ne contient plus ce que l'installation") != std::string::npos ||
         line.find("ne correspondent à aucun état") != std::string::npos;
}

std::string without(std::string text, const fs::path& p) {
  return test::replace_all(std::move(text), p.string(), "<profil>");
}

void run_case(Bench& bench, Case& c) {
  const Kind kind = kKinds[c.draw(4)];
  c.say(name_of(kind));
  fs::path p = bench.fresh(kind);
  std::set<std::string> template_backups;
  for (const fs::path& b : test::backup_folders(p)) template_backups.insert(b.filename().string());
  if (bench.medium.stick && c.coin(50)) {
    if (!bench.medium.remount(c)) return;
    c.say("stick mounted just before the apply");
  }
  const int total = bench.calls.at(kind);
  const int cut = 1 + c.draw(total);
  Ran killed = test::run_program(bench.argv("apply", p, bench.bundle_of(kind), "install-call:" + std::to_string(cut)),
                                 bench.scratch());
  c.say("apply cut at call " + std::to_string(cut) + " of " + std::to_string(total) + " (" +
        without(first_line(killed.err).substr(std::min<std::size_t>(first_line(killed.err).find(" : ") + 3, first_line(killed.err).size())), p) + ")");
  if (killed.status != -SIGKILL) c.fault("setup", "the apply was not cut: " + first_line(killed.err));

  Model m;
  Places places;
  take_model(c, bench, kind, p, template_backups, m, places);
  p = tamper(c, bench, p, places);
  for (Role r : kRoles)
    m.present[r] = m.bytes[r] != "absent" && there(p / m.at[r]) && tree_digest(p / m.at[r]) == m.bytes[r];
  const bool any_whole = m.whole_previous() || m.whole_restored();
  if (bench.medium.stick && c.coin(50)) {
    if (!bench.medium.remount(c)) return;
    c.say("stick unplugged and plugged in again");
    if (c.coin(50)) {
      std::error_code ec;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) (void)it->symlink_status(ec);
      c.say("profile listed as a file manager does");
    }
  }
  std::set<std::string> earlier_present;
  {
    const auto found = folders_by_bytes(p);
    for (const std::string& d : m.earlier)
      if (found.count(d)) earlier_present.insert(d);
  }

  // The next command, cut in part of the cases and then followed by another.
  Command cmd = static_cast<Command>(c.draw(4));
  if (c.coin(30)) {
    // A cut apply may go on to an installation of its own, which the model
    // does not know: the command cut is one that settles and installs nothing.
    if (cmd == Command::apply) cmd = Command::verify_new;
    const int at = 1 + c.draw(40);
    Ran cut_run = run(bench, kind, cmd, p, "call:" + std::to_string(at));
    c.say(std::string(name_of(cmd)) + " cut at call " + std::to_string(at) +
          (cut_run.status == -SIGKILL ? "" : " (it ended first)"));
    cmd = c.coin(50) ? Command::verify_new : Command::apply;
  }
  c.say(std::string("then ") + name_of(cmd));
  const std::set<std::string> paths_before = paths_below(p);
  // A record in the run's backup folder, or one kept in its staging folder.
  auto recorded = [&] {
    for (const fs::path& run : {places.backup_run, places.staging_run})
      if (!run.empty() && there(p / run / kInstallIntentFile)) return true;
    return false;
  };
  const bool record_before = recorded();
  const std::string live_before = tree_digest(p / "cognition") + tree_digest(p / "archive");
  Ran next = run(bench, kind, cmd, p);
  // A case replayed alone shows what the command said.
  if (std::getenv("QLR_SETTLE_CASE") != nullptr) {
    std::printf("    the command said (exit %d):\n%s", next.status, without(next.err, p).c_str());
    for (const std::string& x : paths_below(p)) std::printf("      %s\n", x.c_str());
  }
  const bool record_left = recorded();
  const std::vector<std::string> lines = settling_lines(next.err);
  const std::string said = lines.empty() ? first_line(next.err) : lines.front();
  const bool applied = cmd == Command::apply && next.status == 0;

  // A failure of settling: its record left in place.
  if (record_before && record_left) {
    if (any_whole)
      c.fault(is_refusal(said) ? "refused while whole" : "failed while whole", without(said, p));
    if (is_refusal(said) && paths_below(p) != paths_before) {
      std::string diff;
      const std::set<std::string> after = paths_below(p);
      for (const std::string& x : after)
        if (!paths_before.count(x)) diff += " +" + x;
      for (const std::string& x : paths_before)
        if (!after.count(x)) diff += " -" + x;
      c.fault("refusal moved", diff + ": " + without(said, p));
    }
    Ran again = run(bench, kind, cmd, p);
    const std::vector<std::string> again_lines = settling_lines(again.err);
    if (!is_refusal(said) && !again_lines.empty() && again_lines.front() == said)
      c.fault("failure met again", without(said, p));
  }

  // What each line names, after the command: an apply that settled back
  // then says which restored copy its sweep removed.
  LineChecker checker{c, m, p, cmd == Command::apply, {}};
  {
    static const std::regex removed("la copie restaurée laissée dans (/[^ ]+) par l'installation annulée "
                                    "(a été supprimée|n'a pas été entièrement supprimée)");
    for (std::sregex_iterator it(next.err.begin(), next.err.end(), removed), end; it != end; ++it) {
      const fs::path at = (*it)[1].str();
      if ((*it)[2].str().starts_with("a été") && there(at)) c.fault("untrue line", at.string() + " is said removed and is there");
      checker.swept.push_back(at);
    }
  }
  for (const std::string& line : lines) checker.check(line);

  // No folder that held a store lost.
  const auto found = folders_by_bytes(p);
  const bool settled_back = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("installation interrompue annulée") != std::string::npos;
  });
  for (Role r : kRoles) {
    if (!m.present[r]) continue;
    const bool restored = r == rest_store || r == rest_archive;
    // Copies of a run that never recorded its installation, and the
    // restored copy put back into the staging folder, are the sweep's.
    // So are, for an apply, those left by an earlier command that settled
    // back, and those of a run whose every copy of the record was deleted
    // before it: a run that had begun to move keeps one in its staging
    // folder until its restored folders are live.
    if (restored && (!m.record || (cmd == Command::apply && (settled_back || !record_before)))) continue;
    if (!found.count(m.bytes[r]))
      c.fault("lost", std::string(role_names[r]) + " (at " + m.at[r].string() + " after the cut) is nowhere below the profile");
  }
  for (const std::string& d : earlier_present)
    if (!found.count(d)) c.fault("lost", "a store of an earlier backup is nowhere below the profile");

  if (record_left) return;
  // Settled: the live pair is one of the two, whole, and verifies.
  const std::string cog = tree_digest(p / "cognition"), arch = tree_digest(p / "archive");
  const bool live_restored = cog == m.bytes[rest_store] && arch == m.bytes[rest_archive];
  const bool live_previous = cog == m.bytes[prev_store] && arch == (m.had_archive ? m.bytes[prev_archive] : "absent");
  // Once an installation had begun, the profile after the command is one
  // of its two; otherwise only what the command put live is its doing.
  const bool moved_live = cog + arch != live_before;
  // With every copy of the record deleted before the command, nothing
  // tells the tool that an installation was under way.
  if (!live_restored && !live_previous && !applied && (record_before || moved_live))
    c.fault(places.backup_run.empty() || there(p / places.backup_run) ? "not whole"
                                                                      : "not whole, the record's folder taken away",
            "the live pair is neither profile after: " + without(said.empty() ? "(nothing said)" : said, p));
  const fs::path holds_bundle = live_previous && kind != Kind::second_apply ? bench.other_bundle(kind) : bench.bundle_of(kind);
  Ran verified = test::run_program(bench.argv("verify", p, holds_bundle), bench.scratch());
  const bool opens = verified.status == 0 ||
                     (live_previous && kind != Kind::second_apply &&
                      verified.err.find("le profil restauré ne contient pas tous les objets attendus") != std::string::npos);
  if (!opens && (live_restored || live_previous || (applied && moved_live)))
    c.fault("does not verify", without(first_line(verified.err), p));
  const std::set<std::string> paths_after = paths_below(p);
  Ran second = test::run_program(bench.argv("verify", p, holds_bundle), bench.scratch());
  if (!settling_lines(second.err).empty()) c.fault("second command settles", without(first_line(second.err), p));
  if (paths_below(p) != paths_after || tree_digest(p / "cognition") != cog || tree_digest(p / "archive") != arch)
    c.fault("second command changed", "a verify after settling moved or changed something");
}

struct Tally {
  int cases = 0;
  std::vector<std::string> failed;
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
    Case c(one ? *one : case_seed(run_seed, n));
    run_case(bench, c);
    ++tally.cases;
    std::error_code ec;
    for (fs::directory_iterator it(bench.medium.root, ec), end; !ec && it != end; it.increment(ec))
      if (!it->path().filename().string().starts_with("modele-")) fs::remove_all(it->path());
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
  EXPECT_TRUE(tally.failed.empty()) << tally.failed.size() << " of " << tally.cases << " cases failed:\n"
                                    << report << "by kind of fault:\n" << summary;
}

TEST(EndToEnd, SettlingHoldsUnderRandomCutsAndTampering) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  ASSERT_NO_FATAL_FAILURE(bench.make_short_bundle());
  bench.medium.root = bench.scratch() / "disque";
  fs::create_directories(bench.medium.root);
  ASSERT_NO_FATAL_FAILURE(bench.prepare());
  run_cases(bench, "EndToEnd.SettlingHoldsUnderRandomCutsAndTampering", 20240611, 160);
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
  run_cases(bench, "Media.SettlingHoldsUnderRandomCutsAndTamperingOnAnExfatStick", 20240612, 100);
}

}  // namespace
}  // namespace settling_random
}  // namespace qlr::app
