// An installation cut by a kill, with one of its folders (or the whole
// `recovery-staging`) then dragged out of the profile as to the Trash: the
// next command settles on the profile the record was heading to when a
// folder holding each of its recorded trees is still somewhere the record
// names, else on the other profile when that one is whole, and refuses,
// moving nothing, only when neither is. A folder holding the tree recorded
// for both roles (a bundle of short notes leaves the archive as it was)
// serves either profile; a profile that had no archive is whole with its
// cognition alone. The expected outcome comes from a model of where the
// installation leaves each folder at each cut, not from the tool. Settling
// is then cut at each of its own points and must end the same way.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bundle/legacy_bundle.h"
#include "app/common/json_file.h"
#include "app/install/install_intent.h"
#include "e2e_fixture.h"
#include "e2e_short_bundle.h"
#include "e2e_stick.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace settling_e2e {
namespace {

namespace fs = std::filesystem;
using test::tree_digest;

enum class Role { previous_store, previous_archive, restored_store, restored_archive };
enum class Place { live_store, live_archive, staged_store, staged_archive, saved_store, saved_archive };
constexpr Place kPlaces[] = {Place::live_store,   Place::live_archive, Place::staged_store,
                             Place::staged_archive, Place::saved_store, Place::saved_archive};

const char* name_of(Role r) {
  switch (r) {
    case Role::previous_store: return "previous cognition";
    case Role::previous_archive: return "previous archive";
    case Role::restored_store: return "restored cognition";
    case Role::restored_archive: return "restored archive";
  }
  return "?";
}
const char* name_of(Place p) {
  switch (p) {
    case Place::live_store: return "live cognition";
    case Place::live_archive: return "live archive";
    case Place::staged_store: return "staging cognition";
    case Place::staged_archive: return "staging archive";
    case Place::saved_store: return "backup cognition";
    case Place::saved_archive: return "backup archive";
  }
  return "?";
}
bool is_archive(Role r) { return r == Role::previous_archive || r == Role::restored_archive; }

using Layout = std::map<Place, Role>;

std::string describe(const Layout& layout) {
  std::string s;
  for (const auto& [place, role] : layout)
    s += std::string(s.empty() ? "" : ", ") + name_of(place) + ": " + name_of(role);
  return s;
}

// Where the installation, exchanging each folder with its restored copy and
// then moving the previous one into the backup, has left each folder when
// it is killed at the named point. Without a previous archive there is
// nothing to exchange it with: the restored one is renamed into place last.
struct Cut {
  const char* point;
  Layout layout;
};
const std::vector<Cut>& cuts(bool had_archive) {
  using enum Place;
  using enum Role;
  static const std::vector<Cut> with_archive = {
      {"backup folder in place",
       {{live_store, previous_store}, {live_archive, previous_archive}, {staged_store, restored_store},
        {staged_archive, restored_archive}}},
      {"intent copied",
       {{live_store, previous_store}, {live_archive, previous_archive}, {staged_store, restored_store},
        {staged_archive, restored_archive}}},
      {"after exchange cognition",
       {{live_store, restored_store}, {live_archive, previous_archive}, {staged_store, previous_store},
        {staged_archive, restored_archive}}},
      {"after exchange archive",
       {{live_store, restored_store}, {live_archive, restored_archive}, {staged_store, previous_store},
        {staged_archive, previous_archive}}},
      {"after rename cognition staging -> saved",
       {{live_store, restored_store}, {live_archive, restored_archive}, {saved_store, previous_store},
        {staged_archive, previous_archive}}},
      {"after rename archive staging -> saved",
       {{live_store, restored_store}, {live_archive, restored_archive}, {saved_store, previous_store},
        {saved_archive, previous_archive}}},
  };
  static const std::vector<Cut> without_archive = {
      {"backup folder in place",
       {{live_store, previous_store}, {staged_store, restored_store}, {staged_archive, restored_archive}}},
      {"intent copied",
       {{live_store, previous_store}, {staged_store, restored_store}, {staged_archive, restored_archive}}},
      {"after exchange cognition",
       {{live_store, restored_store}, {staged_store, previous_store}, {staged_archive, restored_archive}}},
      {"after rename cognition staging -> saved",
       {{live_store, restored_store}, {saved_store, previous_store}, {staged_archive, restored_archive}}},
      {"after rename archive staging -> live",
       {{live_store, restored_store}, {saved_store, previous_store}, {live_archive, restored_archive}}},
  };
  return had_archive ? with_archive : without_archive;
}

enum class Bundle { short_notes, demo, demo_into_no_archive };
const char* name_of(Bundle b) {
  switch (b) {
    case Bundle::short_notes: return "short notes (archive unchanged)";
    case Bundle::demo: return "demo bundle (archive changed)";
    case Bundle::demo_into_no_archive: return "demo bundle into a profile without archive";
  }
  return "?";
}

// What the user took out of the profile after the kill: the run's backup
// folder goes with its record and what it holds.
struct Away {
  enum { nothing, staging_area, backup_folder, folder } what = nothing;
  Place place{};
  std::string name() const {
    return what == nothing         ? "nothing"
           : what == staging_area  ? "recovery-staging"
           : what == backup_folder ? "backup folder"
                                   : name_of(place);
  }
};

bool in_backup(Place p) { return p == Place::saved_store || p == Place::saved_archive; }

enum class Outcome { restored, previous, refused };
const char* name_of(Outcome o) {
  return o == Outcome::restored ? "restored installed" : o == Outcome::previous ? "previous back" : "refused";
}

struct Row {
  Bundle bundle;
  const Cut* cut;
  Away away;
  std::string name() const {
    return std::string(name_of(bundle)) + " | " + cut->point + " | moved away: " + away.name();
  }
};

// The folders still in the profile: the cut's, less what was taken.
std::set<Role> left_in_profile(const Row& row) {
  std::set<Role> left;
  for (const auto& [place, role] : row.cut->layout)
    if (row.away.what == Away::nothing || (row.away.what == Away::folder && row.away.place != place) ||
        (row.away.what == Away::staging_area && place != Place::staged_store && place != Place::staged_archive) ||
        (row.away.what == Away::backup_folder && !in_backup(place)))
      left.insert(role);
  return left;
}

// The backup folder taken away before the record had its copy in the
// staging folder: no record is left, nothing moved, and the previous
// profile stays in place.
bool unrecorded(const Row& row) {
  return row.away.what == Away::backup_folder && std::string(row.cut->point) == "backup folder in place";
}

// The model: each profile needs a folder holding each of its trees among
// those left, and the two archives hold one tree when the bundle left the
// archive as it was.
Outcome expected_outcome(const Row& row, bool archives_alike) {
  if (unrecorded(row)) return Outcome::previous;
  const std::set<Role> left = left_in_profile(row);
  auto held = [&](Role r) {
    if (left.count(r)) return true;
    if (!archives_alike || !is_archive(r)) return false;
    return left.count(r == Role::previous_archive ? Role::restored_archive : Role::previous_archive) > 0;
  };
  const bool had_archive = row.bundle != Bundle::demo_into_no_archive;
  // A plain cut install was heading to the restored profile.
  if (held(Role::restored_store) && held(Role::restored_archive)) return Outcome::restored;
  if (held(Role::previous_store) && (!had_archive || held(Role::previous_archive))) return Outcome::previous;
  return Outcome::refused;
}

// How many of the folders left the settling has to move to end as `want`:
// the restored pair live and the previous one in the backup, or the
// previous pair live and the restored one back in the staging folder.
int moves_to_settle(const Row& row, Outcome want) {
  if (want == Outcome::refused) return 0;
  const std::set<Role> left = left_in_profile(row);
  int moves = 0;
  for (const auto& [place, role] : row.cut->layout) {
    if (!left.count(role)) continue;
    const bool store = role == Role::previous_store || role == Role::restored_store;
    const bool restored = role == Role::restored_store || role == Role::restored_archive;
    const Place end = (want == Outcome::restored) == restored ? (store ? Place::live_store : Place::live_archive)
                      : restored                             ? (store ? Place::staged_store : Place::staged_archive)
                                                             : (store ? Place::saved_store : Place::saved_archive);
    moves += place != end;
  }
  return moves;
}

// Names, kinds and sizes of what a folder holds, as a file manager lists
// them: what tells the two archives alike or not, apart from the bytes.
std::string shape_of(const fs::path& dir) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    lines.push_back(fs::relative(e.path(), dir).string() +
                    (e.is_directory() ? std::string("/") : " " + std::to_string(e.file_size())));
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& l : lines) all += l + '\n';
  return all;
}

// Every path below `dir`, to tell that a refusal moved nothing.
std::set<std::string> paths_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

std::uint64_t inode_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Bench : test::ExportedProfile {
  fs::path short_bundle;
  std::map<bool, std::map<std::string, int>> point_numbers;  // by whether the profile had an archive
  int trashes = 0;
  int settling_kills = 0;

  const fs::path& bundle_of(Bundle b) const { return b == Bundle::short_notes ? short_bundle : bundle; }
  fs::path scratch() const { return base.dir.path(); }

  std::vector<std::string> argv(const fs::path& p, Bundle b, const char* command,
                                std::optional<int> killed_at = std::nullopt) const {
    std::vector<std::string> a = {killed_at ? QLR_INSTALL_KILL_TOOL_PATH : QLR_TOOL_PATH, command, "--profile",
                                  p.string(), "--bundle", bundle_of(b).string()};
    if (killed_at) a.insert(a.begin() + 1, std::to_string(*killed_at));
    return a;
  }

  fs::path fresh(Bundle b) {
    const fs::path p = fresh_profile();
    if (b == Bundle::demo_into_no_archive) fs::remove_all(p / "archive");
    return p;
  }

  void make_short_bundle() {
    short_bundle = scratch() / "court" / "legacy-memory.bundle.json";
    test::write_short_bundle(bundle, short_bundle);
  }


  // The number of each point of an installation, read off the kill tool.
  void number_points(bool had_archive) {
    std::map<std::string, int>& numbers = point_numbers[had_archive];
    const Bundle b = had_archive ? Bundle::short_notes : Bundle::demo_into_no_archive;
    for (int n = 1;; ++n) {
      ASSERT_LE(n, 40) << "the installation never ended";
      const fs::path p = fresh(b);
      test::Ran ran = test::run_program(argv(p, b, "apply", n), scratch());
      if (ran.status == 0) {
        // Run whole, into a profile without archive too.
        EXPECT_EQ(test::run_program(argv(p, b, "verify"), scratch()).status, 0);
        fs::remove_all(p);
        break;
      }
      fs::remove_all(p);
      ASSERT_EQ(ran.status, -SIGKILL) << ran.err;
      const std::string head = "point " + std::to_string(n) + " : ";
      ASSERT_TRUE(ran.err.starts_with(head) && ran.err.ends_with("\n")) << ran.err;
      numbers.emplace(ran.err.substr(head.size(), ran.err.size() - head.size() - 1), n);
    }
    for (const Cut& c : cuts(had_archive))
      ASSERT_TRUE(numbers.count(c.point)) << "no point \"" << c.point << "\" here (no folder exchange?)";
  }
};

// A profile cut at a row's point, its folder moved away, and what each
// folder of the installation held then.
struct Staged {
  fs::path profile, staging, backup, record;
  std::map<Role, std::string> bytes;  // test::tree_digest of each folder at the cut
  bool archives_alike = false;
  fs::path moved;                     // where the moved-away folder went
  std::string moved_bytes;
  std::set<std::string> paths;        // below the profile, after the move
};

void stage(Bench& bench, const Row& row, Staged& s) {
  const bool had_archive = row.bundle != Bundle::demo_into_no_archive;
  s.profile = bench.fresh(row.bundle);
  const int n = bench.point_numbers[had_archive].at(row.cut->point);
  test::Ran killed = test::run_program(bench.argv(s.profile, row.bundle, "apply", n), bench.scratch());
  ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
  ASSERT_EQ(killed.err, "point " + std::to_string(n) + " : " + row.cut->point + "\n");

  const std::vector<fs::path> backups = test::backup_folders(s.profile);
  ASSERT_EQ(backups.size(), 1u);
  s.backup = backups[0];
  s.record = s.backup / kInstallIntentFile;
  s.staging = s.profile / "recovery-staging" / s.backup.filename();
  auto read = read_install_intent(s.backup);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  const InstallIntent& intent = **read;
  ASSERT_EQ(intent.previous_archive.has_value(), had_archive);
  auto at = [&](Place p) {
    switch (p) {
      case Place::live_store: return s.profile / "cognition";
      case Place::live_archive: return s.profile / "archive";
      case Place::staged_store: return s.staging / "cognition";
      case Place::staged_archive: return s.staging / "archive";
      case Place::saved_store: return s.backup / "cognition";
      case Place::saved_archive: return s.backup / "archive";
    }
    return fs::path();
  };

  // The folders are where the model of the installation says, by inode.
  const std::map<std::uint64_t, Role> roles = {
      {intent.previous_store, Role::previous_store},
      {intent.previous_archive.value_or(0), Role::previous_archive},
      {intent.restored_store, Role::restored_store},
      {intent.restored_archive, Role::restored_archive}};
  Layout found;
  for (Place p : kPlaces) {
    const std::uint64_t ino = inode_at(at(p));
    if (ino == 0) continue;
    auto role = roles.find(ino);
    ASSERT_NE(role, roles.end()) << name_of(p) << " holds no recorded folder";
    found.emplace(p, role->second);
  }
  ASSERT_EQ(describe(found), describe(row.cut->layout));
  for (const auto& [place, role] : found) s.bytes[role] = tree_digest(at(place));
  // The previous folders are the profile as it was, byte for byte.
  EXPECT_EQ(s.bytes[Role::previous_store], bench.live_store);
  if (had_archive) {
    EXPECT_EQ(s.bytes[Role::previous_archive], bench.live_archive);
  }

  // The row is the case it says: the archive left as it was, or not.
  if (had_archive) {
    auto place_of = [&](Role r) {
      return std::find_if(found.begin(), found.end(), [&](const auto& e) { return e.second == r; })->first;
    };
    s.archives_alike = shape_of(at(place_of(Role::previous_archive))) == shape_of(at(place_of(Role::restored_archive)));
    EXPECT_EQ(s.archives_alike, row.bundle == Bundle::short_notes);
    EXPECT_EQ(intent.previous_archive_tree == intent.restored_archive_tree, s.archives_alike);
  }

  if (row.away.what != Away::nothing) {
    const fs::path from = row.away.what == Away::staging_area    ? s.profile / "recovery-staging"
                          : row.away.what == Away::backup_folder ? s.backup
                                                                 : at(row.away.place);
    const fs::path trash = bench.scratch() / ("Corbeille" + std::to_string(bench.trashes++));
    fs::create_directories(trash);
    s.moved = trash / from.filename();
    s.moved_bytes = tree_digest(from);
    fs::rename(from, s.moved);
  }
  s.paths = paths_below(s.profile);
}

constexpr const char* kFinished = "installation interrompue terminée : le profil restauré est en place";
constexpr const char* kUndone = "installation interrompue annulée : le profil précédent est de nouveau en place";
constexpr const char* kRefused = "ÉCHEC — installation interrompue non résolue";
constexpr const char* kMissing = "ÉCHEC — le profil restauré ne contient pas tous les objets attendus";

// Checks what `verify` left and said; `settles` is false for a verify that
// found no record left (one killed after removing it settled already).
// False when it settled otherwise than expected, which the rest of the row
// would only echo.
bool expect_outcome(const Row& row, const Staged& s, Outcome want, const test::Ran& v, bool settles) {
  const char* line = !settles                     ? ""
                     : want == Outcome::restored  ? kFinished
                     : want == Outcome::previous  ? kUndone
                                                  : kRefused;
  const int status = want == Outcome::restored ? 0 : 1;
  EXPECT_TRUE(v.err.starts_with(line) && v.status == status)
      << "expected " << name_of(want) << ", exit " << status << "; got exit " << v.status << ":\n" << v.err;
  if (!v.err.starts_with(line) || v.status != status) return false;
  // The folders that may stand live for a role: its own, or the other
  // archive where both hold the one tree.
  const std::set<Role> left = left_in_profile(row);
  auto stands_for = [&](Role r, const fs::path& live) {
    std::set<std::string> ok;
    if (left.count(r)) ok.insert(s.bytes.at(r));
    const Role other = r == Role::previous_archive ? Role::restored_archive : Role::previous_archive;
    if (s.archives_alike && is_archive(r) && left.count(other)) ok.insert(s.bytes.at(other));
    return ok.count(tree_digest(live)) > 0;
  };
  switch (want) {
    case Outcome::restored:
      EXPECT_NE(v.out.find("\"verified\": true"), std::string::npos) << v.out;
      EXPECT_FALSE(fs::exists(s.record));
      EXPECT_TRUE(stands_for(Role::restored_store, s.profile / "cognition"));
      EXPECT_TRUE(stands_for(Role::restored_archive, s.profile / "archive"));
      break;
    case Outcome::previous:
      EXPECT_NE(v.err.find(kMissing), std::string::npos) << v.err;
      EXPECT_FALSE(fs::exists(s.record));
      EXPECT_TRUE(stands_for(Role::previous_store, s.profile / "cognition"));
      if (row.bundle == Bundle::demo_into_no_archive)
        EXPECT_FALSE(fs::exists(s.profile / "archive"));
      else
        EXPECT_TRUE(stands_for(Role::previous_archive, s.profile / "archive"));
      break;
    case Outcome::refused:
      EXPECT_EQ(v.out, "");
      EXPECT_TRUE(fs::exists(s.record));
      EXPECT_EQ(paths_below(s.profile), s.paths) << "the refusal moved something";
      break;
  }
  if (!s.moved.empty()) {
    EXPECT_EQ(tree_digest(s.moved), s.moved_bytes) << "the moved-away folder changed";
  }
  return true;
}

// Settled, the profile takes a new apply and then passes verify.
void expect_usable(Bench& bench, const Row& row, const Staged& s) {
  test::Ran applied = test::run_program(bench.argv(s.profile, row.bundle, "apply"), bench.scratch());
  EXPECT_EQ(applied.status, 0) << applied.err;
  test::Ran verified = test::run_program(bench.argv(s.profile, row.bundle, "verify"), bench.scratch());
  EXPECT_EQ(verified.status, 0) << verified.err;
  if (!s.moved.empty()) {
    EXPECT_EQ(tree_digest(s.moved), s.moved_bytes) << "the moved-away folder changed";
  }
}

// The row again with its settling killed at each of its points in turn,
// then settled by a plain verify, which must end the same way.
void expect_same_end_when_settling_is_killed(Bench& bench, const Row& row, Outcome want) {
  for (int n = 1;; ++n) {
    ASSERT_LE(n, 40) << "the settling never ended";
    Staged s;
    ASSERT_NO_FATAL_FAILURE(stage(bench, row, s));
    test::Ran killed = test::run_program(bench.argv(s.profile, row.bundle, "verify", n), bench.scratch());
    if (killed.status != -SIGKILL) {  // fewer points than n: it ran whole
      SCOPED_TRACE("settling run whole by the kill tool");
      expect_outcome(row, s, want, killed, true);
      fs::remove_all(s.profile);
      bench.settling_kills += n - 1;
      return;
    }
    SCOPED_TRACE("settling killed at " + killed.err.substr(0, killed.err.find('\n')));
    const bool record_left = fs::exists(s.record);
    test::Ran v = test::run_program(bench.argv(s.profile, row.bundle, "verify"), bench.scratch());
    expect_outcome(row, s, want, v, record_left);
    fs::remove_all(s.profile);
  }
}

TEST(EndToEnd, AnInterruptedInstallWithAFolderMovedAwaySettlesOnTheWholeProfile) {
  const auto started = std::chrono::steady_clock::now();
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  ASSERT_NO_FATAL_FAILURE(bench.make_short_bundle());
  ASSERT_NO_FATAL_FAILURE(bench.number_points(true));
  ASSERT_NO_FATAL_FAILURE(bench.number_points(false));

  // Cut point x what was moved away x bundle: nothing, the whole staging
  // area, or any one folder there is at that point.
  std::vector<Row> rows;
  for (Bundle b : {Bundle::short_notes, Bundle::demo, Bundle::demo_into_no_archive})
    for (const Cut& cut : cuts(b != Bundle::demo_into_no_archive)) {
      rows.push_back({b, &cut, {Away::nothing}});
      rows.push_back({b, &cut, {Away::staging_area}});
      rows.push_back({b, &cut, {Away::backup_folder}});
      for (const auto& [place, role] : cut.layout) rows.push_back({b, &cut, {Away::folder, place}});
    }

  // Killing the settling at each of its points multiplies the processes by
  // about ten: it runs for one row of each bundle and moved-away kind, the
  // one whose settling has the most folders to move (the first such row).
  std::map<std::string, const Row*> killed_rows;
  for (const Row& row : rows) {
    const Row*& pick = killed_rows[std::string(name_of(row.bundle)) + row.away.name()];
    const bool alike = row.bundle == Bundle::short_notes;
    if (!pick || moves_to_settle(row, expected_outcome(row, alike)) >
                     moves_to_settle(*pick, expected_outcome(*pick, alike)))
      pick = &row;
  }
  std::set<const Row*> settling_killed;
  for (const auto& [kind, row] : killed_rows) settling_killed.insert(row);

  const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
  std::map<Outcome, int> seen;
  std::string failed;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name());
    const int failures_before = result.total_part_count();
    Staged s;
    ASSERT_NO_FATAL_FAILURE(stage(bench, row, s));
    const Outcome want = expected_outcome(row, s.archives_alike);
    ++seen[want];
    test::Ran v = test::run_program(bench.argv(s.profile, row.bundle, "verify"), bench.scratch());
    const bool settled = expect_outcome(row, s, want, v, !unrecorded(row));
    if (settled && want != Outcome::refused) expect_usable(bench, row, s);
    fs::remove_all(s.profile);
    if (settled && settling_killed.count(&row)) {
      ASSERT_NO_FATAL_FAILURE(expect_same_end_when_settling_is_killed(bench, row, want));
    }
    if (result.total_part_count() != failures_before) {
      const std::string said = test::replace_all(v.err.substr(0, v.err.find('\n')), s.profile.string(), "<profil>");
      failed += "  " + row.name() + " (expected " + name_of(want) + "): exit " + std::to_string(v.status) + ", " +
                said + "\n";
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("%zu rows: %d restored, %d previous, %d refused; the settling of %zu killed at %d points; in %lld ms\n",
              rows.size(), seen[Outcome::restored], seen[Outcome::previous], seen[Outcome::refused],
              settling_killed.size(), bench.settling_kills, static_cast<long long>(ms.count()));
  if (!failed.empty()) std::printf("rows that failed:\n%s", failed.c_str());
}

// The tool killed at the installation's point named `point`.
std::vector<std::string> killed_argv(const Bench& bench, const fs::path& p, const char* point) {
  return {QLR_INSTALL_KILL_TOOL_PATH, std::string("kill:") + point, "apply", "--profile", p.string(), "--bundle",
          bench.bundle.string()};
}

// An apply of `p` killed at `point`, and the backup and staging folders of
// the installation it left.
void apply_killed_at(const Bench& bench, const fs::path& p, const char* point, fs::path& backup, fs::path& staging) {
  test::Ran killed = test::run_program(killed_argv(bench, p, point), bench.scratch());
  ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
  const std::vector<fs::path> backups = test::backup_folders(p);
  ASSERT_EQ(backups.size(), 1u);
  backup = backups[0];
  staging = p / "recovery-staging" / backup.filename();
}

// The contents of a file, "" when there is none.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files other programs leave in a profile's folders, and what becomes of
// them once an apply is cut: dropped after the cut, or there before the
// apply (a file manager's `.DS_Store`, the `._name` a copy from a Mac leaves
// beside each entry, names no list foresees), then rewritten with another
// size or taken away.
struct Dropped {
  const char* folder;  // "cognition" or "archive", live or staged
  bool staged;
  const char* name;
};
struct OtherFilesCase {
  const char* name;
  std::vector<Dropped> dropped;  // once cut
  const char* cut = "intent copied";
  // Below the profile, before the apply: each folder's copy takes them too.
  std::vector<std::string> before = {};
  enum { kept, rewritten, taken } then = kept;
};

// The four folder moves of an installation into a profile with an archive:
// on a stick, whose driver exchanges no folders, four renames.
constexpr const char* kFolderMoves[] = {"after exchange cognition", "after exchange archive",
                                        "after rename cognition staging -> saved",
                                        "after rename archive staging -> saved"};
constexpr const char* kStickFolderMoves[] = {"after rename cognition live -> saved", "after rename archive live -> saved",
                                             "after rename cognition staging -> live",
                                             "after rename archive staging -> live"};

std::vector<OtherFilesCase> other_files_before(bool stick) {
  std::vector<OtherFilesCase> cases;
  const std::vector<std::string> ds = {"cognition/.DS_Store", "archive/.DS_Store"};
  const std::vector<std::string> dot_underscore = {"cognition/._CURRENT", "cognition/._IDENTITY",
                                                   "archive/._archive.sqlite3", "._cognition", "._archive"};
  // On the stick, whose runs take longer, the .DS_Store at two of the cuts.
  for (int move = 0; move < 4; ++move) {
    const char* cut = stick ? kStickFolderMoves[move] : kFolderMoves[move];
    if (!stick || move == 0 || move == 3)
      cases.push_back({"a .DS_Store in both folders before, rewritten with another size", {}, cut, ds,
                       OtherFilesCase::rewritten});
    cases.push_back({"._ files beside the entries before, taken away", {}, cut, dot_underscore, OtherFilesCase::taken});
  }
  if (!stick) cases.push_back({"names no list foresees before, rewritten", {}, "after exchange archive",
                   {"cognition/Icon\r", "cognition/.localized", "archive/archive (conflicted copy).sqlite3",
                    "archive/archive.sqlite3 (1)", "cognition/.Spotlight-V100/Store-V2/CURRENT"},
                   OtherFilesCase::rewritten});
  return cases;
}

// Each case cut, its files dealt with, then verify: the installation
// completes, each file stays in the folder it was in (a copy of it in the
// restored copy of that folder), and the profile then takes an apply and a
// verify.
void expect_other_files_settle(Bench& bench, const std::vector<OtherFilesCase>& cases,
                               const std::function<fs::path()>& fresh) {
  for (const OtherFilesCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", cut " + c.cut);
    const fs::path p = fresh();
    for (const std::string& rel : c.before) {
      fs::create_directories((p / rel).parent_path());
      std::ofstream(p / rel, std::ios::binary) << "Bud1";
    }
    fs::path backup, staging;
    ASSERT_NO_FATAL_FAILURE(apply_killed_at(bench, p, c.cut, backup, staging));
    int n = 0;
    for (const Dropped& d : c.dropped)
      std::ofstream((d.staged ? staging : p) / d.folder / d.name, std::ios::binary) << "Bud1 " << n++;
    const fs::path places[] = {p, staging, backup};
    auto folders_of = [&](const std::string& rel) {
      std::vector<fs::path> in;
      const fs::path path(rel);
      if (path.parent_path().empty()) return std::vector<fs::path>{p / rel};  // beside the folders
      for (const fs::path& at : places) in.push_back(at / rel);
      return in;
    };
    for (const std::string& rel : c.before)
      for (const fs::path& at : folders_of(rel)) {
        if (!fs::exists(at)) continue;
        if (c.then == OtherFilesCase::rewritten) std::ofstream(at, std::ios::binary) << "Bud1 viewed again";
        if (c.then == OtherFilesCase::taken) fs::remove(at);
      }

    test::Ran v = test::run_program(bench.argv(p, Bundle::demo, "verify"), bench.scratch());
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.err.substr(0, v.err.find('\n')),
              std::string(kFinished) + " ; le profil précédent est dans " + backup.string());
    EXPECT_NE(v.out.find("\"verified\": true"), std::string::npos) << v.out;
    // The previous folders went to the backup folder, the restored ones live.
    n = 0;
    for (const Dropped& d : c.dropped)
      EXPECT_EQ(file_text((d.staged ? p : backup) / d.folder / d.name), "Bud1 " + std::to_string(n++)) << d.name;
    for (const std::string& rel : c.before) {
      const fs::path path(rel);
      const std::vector<fs::path> now =
          path.parent_path().empty() ? std::vector<fs::path>{p / rel} : std::vector<fs::path>{p / rel, backup / rel};
      for (const fs::path& at : now) {
        if (c.then == OtherFilesCase::taken)
          EXPECT_FALSE(fs::exists(at)) << at;
        else
          EXPECT_EQ(file_text(at), c.then == OtherFilesCase::rewritten ? "Bud1 viewed again" : "Bud1") << at;
      }
    }

    test::Ran applied = test::run_program(bench.argv(p, Bundle::demo, "apply"), bench.scratch());
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    test::Ran verified = test::run_program(bench.argv(p, Bundle::demo, "verify"), bench.scratch());
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, "");
    fs::remove_all(p);
  }
}

TEST(EndToEnd, FilesDroppedIntoTheFoldersOfACutInstallStayWithThemAndTheInstallSettles) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  std::vector<OtherFilesCase> cases = {
      {"a .DS_Store in the live and the staging cognition",
       {{"cognition", false, ".DS_Store"}, {"cognition", true, ".DS_Store"}}},
      {"a file in every folder",
       {{"cognition", false, ".DS_Store"}, {"cognition", true, "Thumbs.db"}, {"archive", false, "._archive"},
        {"archive", true, "desktop.ini"}}},
  };
  for (OtherFilesCase& c : other_files_before(false)) cases.push_back(std::move(c));
  expect_other_files_settle(bench, cases, [&] { return bench.fresh(Bundle::demo); });
}

// The same on an exFAT stick, where a Mac leaves `._` files beside each
// entry and a file manager its `.DS_Store`.
TEST(EndToEnd, FilesOtherProgramsLeftInAProfileOnAStickStayWithTheirFoldersAndTheInstallSettles) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  test::Stick stick(test::Stick::Format::exfat, bench.scratch(), "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  int copies = 0;
  expect_other_files_settle(bench, other_files_before(true), [&] {
    const fs::path p = stick.at() / ("profil" + std::to_string(copies++));
    test::copy_tree(bench.base.profile / "cognition", p / "cognition");
    test::copy_tree(bench.base.profile / "archive", p / "archive");
    return p;
  });
}

// A new profile whose empty cognition holds only other programs' files (a
// file manager's `.DS_Store`; the empty LOCK of an earlier run and the
// `._LOCK` a copy from a Mac gives it): its first apply goes through, and
// each file stays in the cognition it was in, the backup folder's, with a
// copy of it in the cognition installed; verify then passes.
void expect_first_apply_beside(Bench& bench, const std::function<fs::path()>& fresh, bool stick) {
  std::vector<std::vector<std::string>> cases = {{".DS_Store"}, {"LOCK", "._LOCK"}};
  // exFAT takes no control character in a name.
  if (!stick) cases.push_back({"Icon\r", ".localized"});
  for (const std::vector<std::string>& files : cases) {
    SCOPED_TRACE(files.back());
    const fs::path p = fresh();
    fs::create_directories(p / "cognition");
    for (const std::string& f : files) std::ofstream(p / "cognition" / f, std::ios::binary) << (f == "LOCK" ? "" : "Bud1");
    test::Ran applied = test::run_program(bench.argv(p, Bundle::demo, "apply"), bench.scratch());
    ASSERT_EQ(applied.status, 0) << applied.err;
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    for (const std::string& f : files) {
      if (f == "LOCK") continue;
      EXPECT_EQ(file_text(backups[0] / "cognition" / f), "Bud1") << f;
      EXPECT_EQ(file_text(p / "cognition" / f), "Bud1") << f;
    }
    test::Ran verified = test::run_program(bench.argv(p, Bundle::demo, "verify"), bench.scratch());
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("\"verified\": true"), std::string::npos) << verified.out;
    fs::remove_all(p);
  }
}

TEST(EndToEnd, AFirstApplyIntoACognitionHoldingOnlyOtherProgramsFilesGoesThrough) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  int copies = 0;
  expect_first_apply_beside(bench, [&] { return bench.scratch() / ("neuf" + std::to_string(copies++)); }, false);
  test::Stick stick(test::Stick::Format::exfat, bench.scratch(), "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  expect_first_apply_beside(bench, [&] { return stick.at() / ("neuf" + std::to_string(copies++)); }, true);
}

// A first apply into a new profile on an exFAT stick (its cognition empty,
// no archive), cut once the empty previous cognition is in the backup
// folder; the restored cognition in the staging folder then emptied. The
// two empty folders serve alike: the next verify puts the previous profile
// back and says the restored cognition is no longer whole, where it is.
TEST(EndToEnd, TwoEmptyCognitionsOnAStickSettleOnThePreviousProfile) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  test::Stick stick(test::Stick::Format::exfat, bench.scratch(), "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path p = stick.at() / "profil";
  fs::create_directories(p / "cognition");

  fs::path backup, staging;
  ASSERT_NO_FATAL_FAILURE(apply_killed_at(bench, p, "after rename cognition live -> saved", backup, staging));
  ASSERT_TRUE(fs::is_directory(backup / "cognition"));
  ASSERT_FALSE(fs::exists(p / "cognition"));
  for (const auto& e : fs::directory_iterator(staging / "cognition")) fs::remove_all(e.path());

  test::Ran v = test::run_program(bench.argv(p, Bundle::demo, "verify"), bench.scratch());
  EXPECT_EQ(v.status, 1) << v.err;
  EXPECT_EQ(v.err.substr(0, v.err.find('\n')),
            "installation interrompue annulée (la cognition restaurée n'est plus entière dans " +
                (staging / "cognition").string() + ") : le profil précédent est de nouveau en place ; l'archive "
                "restaurée est dans " + (staging / "archive").string());
  EXPECT_NE(v.err.find(kMissing), std::string::npos) << v.err;
  EXPECT_FALSE(test::has_install_record(p));
  EXPECT_TRUE(fs::is_directory(p / "cognition"));
  EXPECT_FALSE(fs::exists(p / "archive"));

  test::Ran applied = test::run_program(bench.argv(p, Bundle::demo, "apply"), bench.scratch());
  EXPECT_EQ(applied.status, 0) << applied.err;
  test::Ran verified = test::run_program(bench.argv(p, Bundle::demo, "verify"), bench.scratch());
  EXPECT_EQ(verified.status, 0) << verified.err;
}

// A later apply on an exFAT stick whose bundle writes the archive again
// within its size (the same files, of the same sizes, other bytes: its
// notes imported anew into a cognition found empty), cut once the previous
// cognition is in the backup folder. The stick's driver
// numbers inodes afresh, and the two archives hold one tree: only how far
// the cognitions went tells them apart. The next verify completes the
// installation with the restored archive, the previous one saved.
TEST(EndToEnd, ArchivesOfOneSizeOnAStickAreToldApartByHowFarTheCognitionsWent) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  test::Stick stick(test::Stick::Format::exfat, bench.scratch(), "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path p = stick.at() / "profil";
  fs::create_directories(p / "cognition");
  test::Ran first = test::run_program(bench.argv(p, Bundle::demo, "apply"), bench.scratch());
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<fs::path> earlier = test::backup_folders(p);
  fs::remove_all(p / "cognition");
  fs::create_directory(p / "cognition");

  test::Ran killed = test::run_program(killed_argv(bench, p, "after rename cognition live -> saved"), bench.scratch());
  ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
  fs::path backup;
  for (const fs::path& b : test::backup_folders(p))
    if (std::find(earlier.begin(), earlier.end(), b) == earlier.end()) backup = b;
  ASSERT_FALSE(backup.empty());
  const fs::path staging = p / "recovery-staging" / backup.filename();
  auto read = read_install_intent(backup);
  ASSERT_TRUE(read && *read);
  ASSERT_EQ((*read)->previous_archive_tree, (*read)->restored_archive_tree) << "the archives hold other trees";
  const std::string previous = file_text(p / "archive" / "archive.sqlite3");
  const std::string restored = file_text(staging / "archive" / "archive.sqlite3");
  ASSERT_NE(previous, restored) << "the bundle left the archive as it was";

  test::Ran v = test::run_program(bench.argv(p, Bundle::demo, "verify"), bench.scratch());
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.err.substr(0, v.err.find('\n')),
            std::string(kFinished) + " ; le profil précédent est dans " + backup.string());
  EXPECT_FALSE(test::has_install_record(p));
  EXPECT_EQ(file_text(p / "archive" / "archive.sqlite3"), restored);
  EXPECT_EQ(file_text(backup / "archive" / "archive.sqlite3"), previous);
}

}  // namespace
}  // namespace settling_e2e
}  // namespace qlr::app

namespace qlr::app {
namespace settling_e2e {
namespace {

// An apply that settles back sweeps the restored folders it put back into
// the staging folder: its lines say once what became of them, that they
// were deleted; a verify keeps them and says where they are, and so does
// an apply that fails before its sweep.
TEST(EndToEnd, AnApplySettlingBackSaysOnceWhatBecameOfTheRestoredFolders) {
  Bench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  ASSERT_NO_FATAL_FAILURE(bench.make_short_bundle());
  ASSERT_NO_FATAL_FAILURE(bench.number_points(true));
  const Cut& cut = *std::find_if(cuts(true).begin(), cuts(true).end(),
                                 [](const Cut& c) { return std::string(c.point) == "after exchange archive"; });
  // The restored cognition, live, taken to the Trash: the previous profile is whole.
  const Row row{Bundle::demo, &cut, {Away::folder, Place::live_store}};
  const std::string head = "installation interrompue annulée : le profil précédent est de nouveau en place ; la "
                           "cognition restaurée est introuvable là où l'outil l'avait laissée, dans P/cognition "
                           "(déplacée ou supprimée hors de l'outil)";
  struct Case {
    const char* name;
    const char* command;
    bool bundle_read;
    std::string said;  // the first lines, "P" for the profile, "S" for the staging folder
    bool kept;
  };
  const Case cases[] = {
      {"apply", "apply", true,
       head + "\nla copie restaurée laissée dans S par l'installation annulée a été supprimée ; cet apply en fait une "
              "nouvelle\n",
       false},
      {"verify", "verify", true, head + " ; l'archive restaurée est dans S/archive\n", true},
      {"apply of a bundle that cannot be read", "apply", false,
       head + "\nl'archive restaurée est dans S/archive\nÉCHEC — ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Staged s;
    ASSERT_NO_FATAL_FAILURE(stage(bench, row, s));
    std::vector<std::string> argv = bench.argv(s.profile, row.bundle, c.command);
    if (!c.bundle_read) argv.back() = (bench.scratch() / "absent.bundle.json").string();
    test::Ran ran = test::run_program(argv, bench.scratch());
    const std::string said =
        test::replace_all(test::replace_all(ran.err, s.staging.string(), "S"), s.profile.string(), "P");
    EXPECT_TRUE(said.starts_with(c.said)) << said;
    EXPECT_EQ(fs::is_directory(s.staging / "archive"), c.kept);
    fs::remove_all(s.profile);
  }
}

}  // namespace
}  // namespace settling_e2e
}  // namespace qlr::app
