// Settling an installation cut at each of its points after which a folder
// was moved away by hand (the staging folder, or any one folder), for a
// bundle that leaves the archive as it was (the previous and restored
// archives hold the same tree), one that changes it, and a first apply
// into a profile with no archive. A small model in the test says which
// profile is whole from what each place holds; settling must install the
// one the installation was heading to when it is whole, else the other,
// and refuse, moving nothing, only when neither is. Killed at each point
// of that settling, the next one ends the same way. No folder is ever
// deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/install/backup_install.h"
#include "app/install/install_intent.h"
#include "app/install/install_settling.h"
#include "app/install/last_install.h"
#include "support/previous_build_trace.h"
#include "support/file_text.h"
#include "support/install_kills.h"
#include "support/marked_folder.h"
#include "support/replace_all.h"
#include "support/temp_dir.h"

// A namespace of its own: the test files of a folder are built together.
namespace qlr::app::settling_test {
namespace {

namespace fs = std::filesystem;

// What the bundle did to the profile: the degenerate ones too, where a
// folder of either profile holds the same tree (nothing imported at all),
// or the previous archive is an empty folder, as a folder emptied by its
// file system is; and a first apply into a new profile, whose previous
// cognition holds nothing.
enum class Bundle { unchanged, changed, first_apply, nothing_new, empty_archive, new_profile };

const char* bundle_name(Bundle b) {
  switch (b) {
    case Bundle::unchanged: return "archive unchanged";
    case Bundle::changed: return "archive changed";
    case Bundle::first_apply: return "first apply (no archive)";
    case Bundle::nothing_new: return "nothing new (both pairs alike)";
    case Bundle::empty_archive: return "empty previous archive";
    case Bundle::new_profile: return "first apply into a new profile (empty cognition, no archive)";
  }
  return "?";
}

// Each folder holds one file naming it, or nothing ("" below). Where the
// bundle left a folder as it was, both copies hold the same bytes.
std::string previous_store_mark(Bundle b) {
  return b == Bundle::nothing_new ? "same" : b == Bundle::new_profile ? "" : "live";
}
bool had_archive(Bundle b) { return b != Bundle::first_apply && b != Bundle::new_profile; }
std::string restored_store_mark(Bundle b) { return b == Bundle::nothing_new ? "same" : "restored"; }
std::string previous_archive_mark(Bundle b) {
  return b == Bundle::unchanged || b == Bundle::nothing_new ? "same" : b == Bundle::empty_archive ? "" : "live";
}
std::string restored_archive_mark(Bundle b) {
  return b == Bundle::unchanged || b == Bundle::nothing_new ? "same" : "restored";
}

fs::path scratch_root() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : test::TempDir::default_root();
}

struct Profile {
  test::TempDir dir{scratch_root()};
  fs::path profile = dir / "p";
  fs::path staging = profile / "recovery-staging" / "S";
  fs::path backup = profile / "recovery-backups" / "T";
  fs::path trash = dir / "Corbeille";

  explicit Profile(Bundle b) {
    mark(profile / "cognition", previous_store_mark(b));
    if (had_archive(b)) mark(profile / "archive", previous_archive_mark(b));
    mark(staging / "cognition", restored_store_mark(b));
    mark(staging / "archive", restored_archive_mark(b));
    fs::create_directories(trash);
  }
  static void mark(const fs::path& folder, const std::string& text) {
    if (text.empty())
      fs::create_directories(folder);
    else
      test::mark_folder(folder, text);
  }
  static std::string mark_of(const fs::path& folder) { return test::folder_mark(folder); }
  // Every place a folder of the installation can be in.
  std::vector<fs::path> places() const {
    return {profile / "cognition", profile / "archive",  staging / "cognition",       staging / "archive",
            backup / "cognition",  backup / "archive",   backup / "failed-cognition"};
  }
  bool has_record() const { return fs::exists(backup / kInstallIntentFile); }
};

// The inodes of the folders below `root`: a folder the tool keeps keeps its
// inode, wherever it moves.
std::set<ino_t> folder_inodes(const fs::path& root) {
  std::set<ino_t> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (it->is_directory(ec) && ::lstat(it->path().c_str(), &st) == 0) out.insert(st.st_ino);
  }
  return out;
}

std::set<std::string> entries(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path().string());
  return out;
}

using test::killed_at;

FolderMoves moves_for(bool exchange) {
  FolderMoves m = platform_moves();
  if (!exchange)
    m.exchange = [](const fs::path& a, const fs::path& b) -> qlr::Result<void, platform::FileError> {
      return qlr::fail(platform::FileError{platform::FileErrorKind::io_failed, a, b, EINVAL, "Invalid argument"});
    };
  return m;
}

enum class Outcome { restored, previous, refused };

// The model: which profile is whole among the folders there, told by what
// each holds alone. A previous archive and a restored one with the same
// bytes are one and the same for either profile.
Outcome expected(const Profile& p, Bundle b) {
  std::multiset<std::string> stores, archives;
  for (const fs::path& at : p.places()) {
    if (!fs::is_directory(at)) continue;
    (at.filename() == "archive" ? archives : stores).insert(Profile::mark_of(at));
  }
  const bool restored = stores.contains(restored_store_mark(b)) && archives.contains(restored_archive_mark(b));
  const bool previous = stores.contains(previous_store_mark(b)) &&
                        (!had_archive(b) || archives.contains(previous_archive_mark(b)));
  // Cut by a kill, an installation was always heading forward.
  return restored ? Outcome::restored : previous ? Outcome::previous : Outcome::refused;
}

// The profile as the model says it must be once settled.
void expect_settled(const Profile& p, Bundle b, Outcome outcome) {
  const fs::path live_store = p.profile / "cognition", live_archive = p.profile / "archive";
  EXPECT_FALSE(p.has_record());
  ASSERT_TRUE(fs::is_directory(live_store));
  if (outcome == Outcome::restored) {
    EXPECT_EQ(Profile::mark_of(live_store), restored_store_mark(b));
    EXPECT_EQ(Profile::mark_of(live_archive), restored_archive_mark(b));
  } else {
    EXPECT_EQ(Profile::mark_of(live_store), previous_store_mark(b));
    if (!had_archive(b)) {
      EXPECT_FALSE(fs::exists(live_archive));
    } else {
      EXPECT_TRUE(fs::is_directory(live_archive));
      EXPECT_EQ(Profile::mark_of(live_archive), previous_archive_mark(b));
    }
  }
}

// The places a refusal sends the user to, "(laissée dans a ou b)": each
// must be empty, the folder it names missing.
std::vector<std::string> places_named(const std::string& line) {
  std::vector<std::string> out;
  const std::string open = "(laissée dans ";
  for (std::size_t at = line.find(open); at != std::string::npos; at = line.find(open, at + 1)) {
    const std::size_t from = at + open.size();
    std::string named = line.substr(from, line.find(')', from) - from);
    for (std::size_t cut; (cut = named.find(" ou ")) != std::string::npos; named.erase(0, cut + 4))
      out.push_back(named.substr(0, cut));
    out.push_back(named);
  }
  return out;
}

struct Row {
  Bundle bundle;
  bool exchange;
  int point;
  std::string moved;  // below the profile, "" for nothing
  std::string name() const {
    return std::string(bundle_name(bundle)) + (exchange ? ", exchange" : ", renames only") + ", cut at point " +
           std::to_string(point) + ", " + (moved.empty() ? "nothing moved" : moved + " moved away");
  }
};

// Cuts the installation at `row.point`, then moves `row.moved` away; false
// when the installation ended before that point.
bool cut(const Row& row, Profile& p) {
  if (!killed_at(row.point, [&] { (void)backup_and_install(p.profile, p.staging, p.backup, moves_for(row.exchange)); }))
    return false;
  if (!row.moved.empty()) fs::rename(p.profile / row.moved, p.trash / fs::path(row.moved).filename());
  return true;
}

TEST(InstallSettling, AnyWholeProfileAmongTheRecordedFoldersIsInstalled) {
  bool met_refused = false, met_previous = false, met_restored = false;
  for (Bundle bundle :
       {Bundle::unchanged, Bundle::changed, Bundle::first_apply, Bundle::nothing_new, Bundle::empty_archive})
    for (bool exchange : {true, false})
      for (int point = 1;; ++point) {
        // What each cut leaves, and so what can be moved away.
        Profile probe(bundle);
        if (!cut({bundle, exchange, point, ""}, probe)) break;
        if (!probe.has_record()) continue;  // before the record: nothing to settle
        if (bundle == Bundle::unchanged && point == 3) {
          auto intent = read_install_intent(probe.backup);
          ASSERT_TRUE(intent && *intent);
          EXPECT_EQ((*intent)->previous_archive_tree, (*intent)->restored_archive_tree) << "not the equal-trees case";
        }
        std::vector<std::string> moved{"", "recovery-staging"};
        for (const fs::path& at : probe.places())
          if (fs::exists(at)) moved.push_back(at.lexically_relative(probe.profile).string());

        for (const std::string& m : moved) {
          const Row row{bundle, exchange, point, m};
          SCOPED_TRACE(row.name());
          Profile p(bundle);
          // The staging folder's copy of the record is no folder of the installation.
          bool staged = false;
          for (const auto& e : fs::directory_iterator(probe.staging))
            staged = staged || e.path().filename() != kInstallIntentFile;
          const bool loses = !m.empty() && (m != "recovery-staging" || staged);
          ASSERT_TRUE(cut(row, p));
          const Outcome want = expected(p, bundle);
          // The folders of the installation there: settling moves them, never deletes one.
          std::set<ino_t> kept;
          for (const fs::path& at : p.places()) {
            struct stat st {};
            if (::lstat(at.c_str(), &st) == 0) kept.insert(st.st_ino);
          }
          const std::set<std::string> before = entries(p.profile);

          auto settled = settle_interrupted_installs(p.profile, moves_for(exchange));
          if (want == Outcome::refused) {
            met_refused = true;
            // Each row on its own: a failing row does not hide the next.
            if (settled) {
              ADD_FAILURE() << "settled where neither profile is whole: " << testing::PrintToString(*settled);
              continue;
            }
            EXPECT_TRUE(settled.error().starts_with("installation interrompue non résolue : ni le profil restauré ni "
                                                    "le profil précédent n'est entier ; "))
                << settled.error();
            for (const std::string& named : places_named(settled.error()))
              EXPECT_FALSE(fs::exists(named)) << "sends the user to put back a folder that is there: " << named;
            if (bundle == Bundle::first_apply) {
              EXPECT_EQ(settled.error().find("archive précédente"), std::string::npos) << settled.error();
            }
            EXPECT_TRUE(p.has_record());
            EXPECT_EQ(entries(p.profile), before) << "nothing moves";
            continue;
          }
          if (!settled || settled->size() != 1) {
            ADD_FAILURE() << (settled ? "no line" : settled.error());
            continue;
          }
          const std::string& line = settled->front();
          if (want == Outcome::restored) {
            met_restored = true;
            EXPECT_TRUE(line.starts_with("installation interrompue terminée : le profil restauré est en place")) << line;
          } else {
            met_previous = true;
            EXPECT_TRUE(line.starts_with("installation interrompue annulée : le profil précédent est de nouveau en "
                                         "place")) << line;
          }
          // Where a folder is missing, the line says so.
          if (loses) {
            EXPECT_NE(line.find("introuvable"), std::string::npos) << line;
          }
          expect_settled(p, bundle, want);
          const std::set<ino_t> after = folder_inodes(p.profile);
          for (ino_t inode : kept) EXPECT_TRUE(after.contains(inode)) << "a folder of the installation was deleted";
          auto again = settle_interrupted_installs(p.profile, moves_for(exchange));
          ASSERT_TRUE(again) << again.error();
          EXPECT_TRUE(again->empty());

          // The settling killed at each of its points, then settled again.
          for (int n = 1;; ++n) {
            SCOPED_TRACE("settling killed at point " + std::to_string(n));
            Profile q(bundle);
            ASSERT_TRUE(cut(row, q));
            if (!killed_at(n, [&] { (void)settle_interrupted_installs(q.profile, moves_for(exchange)); })) break;
            auto resettled = settle_interrupted_installs(q.profile, moves_for(exchange));
            ASSERT_TRUE(resettled) << resettled.error();
            expect_settled(q, bundle, want);
          }
        }
      }
  // The table meets every ending.
  EXPECT_TRUE(met_refused && met_previous && met_restored);
}

// Two folders of one tree (names and sizes alike) whose recorded inodes
// name neither any more (a file system that numbers them afresh at each
// mount): with the same bytes either serves; with other bytes, only how far
// the other kind's folders went tells which holds what, as each phase of
// an installation moves the cognition before the archive. Where nothing
// tells, nothing moves.
TEST(InstallSettling, FoldersOfOneTreeThatNoInodeTellsServeAlikeOnlyWithTheSameBytes) {
  struct Case {
    const char* name;
    const char* kind;  // the folder given one tree
    const char* previous;
    const char* restored;
    bool exchange;
    const char* cut;
    bool settles;
  };
  const Case cases[] = {
      {"the same bytes", "archive", "same", "same", true, "after exchange archive", true},
      {"other bytes of the same size", "archive", "live", "rest", true, "after exchange archive", false},
      // The restored cognition not yet live: nor is the restored archive.
      {"other bytes, renames only, the previous cognition saved", "archive", "live", "rest", false,
       "after rename cognition live -> saved", true},
      // The archives exchanged: so were the cognitions.
      {"cognitions of other bytes, the archives exchanged", "cognition", "live", "rest", true,
       "after exchange archive", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p(Bundle::changed);
    Profile::mark(p.profile / c.kind, c.previous);
    Profile::mark(p.staging / c.kind, c.restored);
    ASSERT_TRUE(test::killed_at_named(
        c.cut, [&] { (void)backup_and_install(p.profile, p.staging, p.backup, moves_for(c.exchange)); }));
    auto read = read_install_intent(p.backup);
    ASSERT_TRUE(read && *read);
    InstallIntent intent = **read;
    const bool archive = std::string_view(c.kind) == "archive";
    ASSERT_EQ(archive ? intent.previous_archive_tree : intent.previous_store_tree,
              archive ? intent.restored_archive_tree : intent.restored_store_tree);
    intent.previous_store = 1;
    intent.restored_store = 2;
    intent.previous_archive = 3;
    intent.restored_archive = 4;
    ASSERT_TRUE(write_install_intent(p.backup, intent));
    const std::set<std::string> before = entries(p.profile);

    auto settled = settle_interrupted_installs(p.profile, moves_for(c.exchange));
    if (c.settles) {
      // Each row on its own: a failing row does not hide the next.
      if (!settled) {
        ADD_FAILURE() << settled.error();
        continue;
      }
      EXPECT_EQ(*settled, std::vector<std::string>{"installation interrompue terminée : le profil restauré est en place "
                                                   "; le profil précédent est dans " + p.backup.string()});
      for (const char* kind : {"cognition", "archive"}) {
        const bool given = std::string_view(kind) == c.kind;
        EXPECT_EQ(Profile::mark_of(p.profile / kind), given ? c.restored : "restored") << kind;
        EXPECT_EQ(Profile::mark_of(p.backup / kind), given ? c.previous : "live") << kind;
      }
      EXPECT_FALSE(p.has_record());
      continue;
    }
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(),
              "installation interrompue non résolue : l'archive précédente et l'archive restaurée ne se distinguent "
              "plus par ce qu'elles contiennent ; " + (p.profile / "cognition").string() + " : la cognition restaurée, " +
                  (p.staging / "cognition").string() + " : la cognition précédente, " +
                  (p.profile / "archive").string() + " : l'archive précédente ou l'archive restaurée, " +
                  (p.staging / "archive").string() + " : l'archive précédente ou l'archive restaurée ; rien n'a été "
                  "déplacé : ces dossiers ont les mêmes fichiers, de mêmes tailles, mais pas les mêmes octets, et "
                  "rien ne dit plus lequel est lequel ; gardez-les tous");
    EXPECT_TRUE(p.has_record());
    EXPECT_EQ(entries(p.profile), before) << "nothing moves";
  }
}

}  // namespace
}  // namespace qlr::app::settling_test

namespace qlr::app::settling_test {
namespace {

// What is done to a cut installation before the next command: a folder
// taken away, replaced by an empty one, emptied of its files, made empty
// where there was none, copied from another (`cp -r`, a restore by hand),
// a file dropped into it (as file managers and editors do; its folders
// made) or taken out of it; and the recorded inodes as a file system that
// numbers them afresh at each mount gives them back (none matching, or the
// two archives' swapped). The staging folder taken away may leave a plain
// file holding `with` at its name (a sync client's placeholder), or a link
// to where it went.
struct Tamper {
  // `rewrite`: the file written anew where it is still there, as a file
  // manager rewrites its own.
  enum What { remove, replace_by_empty, empty, make_empty, copy, drop, take, rewrite, replace_by_file, replace_by_link } what;
  std::string path;  // below the profile
  // What a dropped file holds; for a copy, the folder copied, below the profile.
  std::string with = "Bud1";
};
enum class Inodes { kept, none_match, archives_swapped };

struct TamperCase {
  const char* name;
  Bundle bundle;
  const char* cut;  // the point the installation is killed at
  std::vector<Tamper> tampers;
  Inodes inodes;
  Outcome outcome;
  // The line, with "P/" for the profile's path; for a refusal, its text.
  std::string line;
  // Done to the folders before the installation, which records them so.
  std::vector<Tamper> before = {};
  // The record as an earlier build wrote it, without the entries of each tree.
  bool unlisted = false;
  // A first settling killed at this point: the line is the next one's.
  const char* settle_cut = nullptr;
  // Settled for a caller that sweeps the staging folder next (an apply):
  // what that caller is left to say lies in it, were it kept.
  const char* swept_where = nullptr;
};

void apply_tampers(const Profile& p, const std::vector<Tamper>& tampers) {
  for (const Tamper& t : tampers) {
    const fs::path at = p.profile / t.path;
    if (t.what == Tamper::empty) {
      for (const auto& e : fs::directory_iterator(at)) fs::remove_all(e.path());
      continue;
    }
    if (t.what == Tamper::drop) {
      fs::create_directories(at.parent_path());
      std::ofstream(at, std::ios::binary) << t.with;
      continue;
    }
    if (t.what == Tamper::rewrite) {
      if (fs::exists(at)) std::ofstream(at, std::ios::binary) << t.with;
      continue;
    }
    if (t.what == Tamper::take) {
      fs::remove(at);
      continue;
    }
    if (t.what == Tamper::make_empty) {
      fs::create_directory(at);
      continue;
    }
    if (t.what == Tamper::copy) {
      fs::copy(p.profile / t.with, at, fs::copy_options::recursive);
      continue;
    }
    fs::rename(at, p.trash / fs::path(t.path).filename());
    if (t.what == Tamper::replace_by_empty) fs::create_directory(at);
    if (t.what == Tamper::replace_by_file) std::ofstream(at, std::ios::binary) << t.with;
    if (t.what == Tamper::replace_by_link) fs::create_directory_symlink(p.trash / fs::path(t.path).filename(), at);
  }
}

void apply_tampers(const Profile& p, const TamperCase& c) {
  apply_tampers(p, c.tampers);
  if (c.inodes == Inodes::kept && !c.unlisted) return;
  auto read = read_install_intent(p.backup);
  ASSERT_TRUE(read && *read);
  InstallIntent intent = **read;
  if (c.unlisted) {
    ASSERT_TRUE(intent.previous_store_entries && intent.restored_archive_entries);
    intent.previous_store_entries = intent.previous_archive_entries = std::nullopt;
    intent.restored_store_entries = intent.restored_archive_entries = std::nullopt;
    ASSERT_TRUE(write_install_intent(p.backup, intent));
    if (c.inodes == Inodes::kept) return;
  }
  if (c.inodes == Inodes::none_match) {
    intent.previous_store = intent.restored_store = intent.restored_archive = std::uint64_t{1} << 60;
    if (intent.previous_archive) intent.previous_archive = std::uint64_t{1} << 60;
  } else {
    std::swap(*intent.previous_archive, intent.restored_archive);
  }
  ASSERT_TRUE(write_install_intent(p.backup, intent));
}

std::string with_profile(std::string line, const Profile& p) {
  return test::replace_all(std::move(line), "P/", p.profile.string() + "/");
}

// Cuts the installation at the case's point, tampers with the folders and
// checks what settling says and leaves; a refusal moves nothing.
void expect_case(const TamperCase& c) {
  SCOPED_TRACE(c.name);
  Profile p(c.bundle);
  // Each dropped file, by the inode of the folder of the installation it
  // was dropped in (before the installation or after its cut): it must stay
  // in that folder, wherever the folder goes, with what was last written
  // into it, or stay gone once taken.
  struct Dropped {
    ino_t folder;
    fs::path below;
    std::string text;
  };
  std::vector<Dropped> dropped;
  auto track = [&](const std::vector<Tamper>& tampers) {
    for (const Tamper& t : tampers)
      for (const fs::path& at : p.places()) {
        const fs::path below = (p.profile / t.path).lexically_relative(at);
        struct stat st {};
        const bool writes = t.what == Tamper::drop || (t.what == Tamper::rewrite && fs::exists(p.profile / t.path));
        if ((!writes && t.what != Tamper::take) || below.empty() || *below.begin() == ".." ||
            ::lstat(at.c_str(), &st) != 0)
          continue;
        auto known = std::find_if(dropped.begin(), dropped.end(),
                                  [&](const Dropped& d) { return d.folder == st.st_ino && d.below == below; });
        const std::string text = t.what == Tamper::take ? "" : t.with;
        if (known != dropped.end())
          known->text = text;
        else if (writes)
          dropped.push_back({st.st_ino, below, text});
      }
  };
  apply_tampers(p, c.before);
  track(c.before);
  ASSERT_TRUE(test::killed_at_named(c.cut, [&] { (void)backup_and_install(p.profile, p.staging, p.backup); }));
  ASSERT_NO_FATAL_FAILURE(apply_tampers(p, c));
  track(c.tampers);
  const std::set<std::string> before = entries(p.profile);
  auto expect_dropped_kept = [&] {
    std::vector<fs::path> places = p.places();
    places.insert(places.end(), {p.backup / "appeared-cognition", p.backup / "appeared-archive"});
    for (const Dropped& d : dropped) {
      std::string found;
      for (const fs::path& at : places) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0 && st.st_ino == d.folder) {
          std::ifstream in(at / d.below, std::ios::binary);
          std::getline(in, found);
        }
      }
      EXPECT_EQ(found, d.text) << d.below << " is not where its folder is";
    }
  };
  // Nothing outside the profile changes.
  const std::set<std::string> outside = entries(p.trash);
  if (c.settle_cut)
    ASSERT_TRUE(test::killed_at_named(c.settle_cut, [&] { (void)settle_interrupted_installs(p.profile); }));
  std::vector<LeftToSweep> swept;
  auto settled = settle_interrupted_installs(p.profile, platform_moves(), {}, c.swept_where ? &swept : nullptr);
  expect_dropped_kept();
  if (c.swept_where) {
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_EQ(swept[0].staging, p.staging);
    EXPECT_EQ(swept[0].where, with_profile(c.swept_where, p));
  }
  EXPECT_EQ(entries(p.trash), outside);
  // A refusal moves nothing, not even what stood at the staging folder's
  // name; settling keeps that under a name of its own, as it was.
  if (c.outcome == Outcome::refused) {
    ASSERT_FALSE(settled) << testing::PrintToString(*settled);
    EXPECT_EQ(settled.error(), with_profile(c.line, p));
    EXPECT_TRUE(fs::exists(fs::symlink_status(p.backup / kInstallIntentFile)));
    EXPECT_EQ(entries(p.profile), before) << "nothing moves";
    return;
  }
  for (const Tamper& t : c.tampers) {
    const fs::path kept = p.backup / "appeared-staging";
    if (t.what == Tamper::replace_by_file) EXPECT_EQ(test::slurp(kept), t.with);
    if (t.what == Tamper::replace_by_link) EXPECT_EQ(fs::read_symlink(kept), p.trash / fs::path(t.path).filename());
  }
  ASSERT_TRUE(settled) << settled.error();
  ASSERT_EQ(settled->size(), 1u);
  EXPECT_EQ(settled->front(), with_profile(c.line, p));
  expect_settled(p, c.bundle, c.outcome);
  // An empty folder holds nothing to set aside.
  for (const fs::path& aside : {p.backup / "appeared-cognition", p.backup / "appeared-archive"})
    if (fs::exists(aside)) EXPECT_FALSE(fs::is_empty(aside)) << aside;
  auto again = settle_interrupted_installs(p.profile);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty());
}

TEST(InstallSettling, AWholeProfileIsInstalledWhateverWasEmptiedOrRenumbered) {
  const std::string done = "installation interrompue terminée : le profil restauré est en place ; ";
  const std::string undone = "installation interrompue annulée";
  const char* all_moved = "after rename archive staging -> saved";
  // The live archive replaced: the previous one, of the same bytes, takes its place.
  const std::string standing_in_then =
      "l'archive restaurée est introuvable là où l'outil l'avait laissée, dans P/archive (déplacée ou supprimée hors "
      "de l'outil) : l'archive précédente, qui a le même contenu, en tient lieu ; ";
  const std::string standing_in = standing_in_then.substr(0, standing_in_then.size() - 3);
  // The restored cognition to the Trash and the backup folder's previous
  // one copied live: the copy serves, the one in the backup folder tells
  // where the installation was.
  const std::vector<Tamper> by_hand = {{Tamper::remove, "cognition"},
                                       {Tamper::copy, "cognition", "recovery-backups/T/cognition"}};
  const std::string restored_by_hand =
      undone + " : le profil précédent est de nouveau en place ; la cognition restaurée est introuvable là où l'outil "
               "l'avait laissée, dans P/cognition (déplacée ou supprimée hors de l'outil) ; l'archive restaurée est "
               "dans P/recovery-staging/S/archive";
  const std::string staged_by_hand =
      undone + " : le profil précédent est de nouveau en place ; la cognition restaurée est introuvable là où l'outil "
               "l'avait laissée, dans P/cognition (déplacée ou supprimée hors de l'outil) ; l'archive restaurée est "
               "dans P/recovery-staging/S/archive";
  // A new profile's empty cognition copied live by hand where the restored
  // one was: the folder left there holds nothing, as both may.
  const std::vector<Tamper> new_by_hand = {{Tamper::remove, "cognition"},
                                           {Tamper::copy, "cognition", "recovery-staging/S/cognition"}};
  const std::string new_restored_by_hand =
      undone + " : le profil précédent est de nouveau en place ; la cognition restaurée est introuvable là où l'outil "
               "l'avait laissée, dans P/cognition (déplacée ou supprimée hors de l'outil)";
  const std::vector<TamperCase> cases = {
      {"previous store taken, live archive replaced by an empty folder", Bundle::unchanged, all_moved,
       {{Tamper::remove, "recovery-backups/T/cognition"}, {Tamper::replace_by_empty, "archive"}}, Inodes::kept,
       Outcome::restored, done + "la cognition précédente est introuvable là où l'outil l'avait laissée, dans P/recovery-staging/S/cognition ou P/recovery-backups/T/cognition (déplacée ou supprimée hors de l'outil) ; " + standing_in},
      {"live archive replaced by an empty folder", Bundle::unchanged, all_moved,
       {{Tamper::replace_by_empty, "archive"}}, Inodes::kept, Outcome::restored, done + standing_in_then + "la cognition précédente est dans P/recovery-backups/T/cognition"},
      {"equal archives, inodes swapped", Bundle::unchanged, all_moved, {}, Inodes::archives_swapped,
       Outcome::restored, done + "le profil précédent est dans P/recovery-backups/T"},
      {"equal archives, inodes swapped, previous store taken", Bundle::unchanged, all_moved,
       {{Tamper::remove, "recovery-backups/T/cognition"}}, Inodes::archives_swapped, Outcome::restored, done + "la cognition précédente est introuvable là où l'outil l'avait laissée, dans P/recovery-staging/S/cognition ou P/recovery-backups/T/cognition (déplacée ou supprimée hors de l'outil) ; l'archive précédente est dans P/recovery-backups/T/archive"},
      {"no inode matches, live archive emptied", Bundle::changed, all_moved, {{Tamper::empty, "archive"}},
       Inodes::none_match, Outcome::previous, undone + " (l'archive restaurée n'est plus entière dans P/recovery-staging/S/archive) : le profil précédent est de nouveau en place ; la cognition restaurée est dans P/recovery-staging/S/cognition"},
      {"no inode matches, saved archive emptied", Bundle::changed, all_moved,
       {{Tamper::empty, "recovery-backups/T/archive"}}, Inodes::none_match, Outcome::restored, done + "l'archive précédente n'est plus entière dans P/recovery-backups/T/archive ; la cognition précédente est dans P/recovery-backups/T/cognition"},
      {"no inode matches, first apply's live archive emptied", Bundle::first_apply,
       "after rename archive staging -> live", {{Tamper::empty, "archive"}}, Inodes::none_match, Outcome::previous,
       undone + " (l'archive restaurée n'est plus entière dans P/recovery-staging/S/archive) : le profil précédent est de nouveau en place ; la cognition restaurée est dans P/recovery-staging/S/cognition"},
      {"both live folders replaced by empty ones before the archive's exchange", Bundle::unchanged,
       "after exchange cognition",
       {{Tamper::replace_by_empty, "cognition"}, {Tamper::replace_by_empty, "archive"}}, Inodes::kept,
       Outcome::previous, undone + " (la cognition restaurée n'est plus entière dans P/recovery-staging/S/cognition) : le profil précédent est de nouveau en place ; l'archive précédente est introuvable là où l'outil l'avait laissée, dans P/archive (déplacée ou supprimée hors de l'outil) : l'archive restaurée, qui a le même contenu, en tient lieu"},
      {"restored by hand", Bundle::changed, all_moved, by_hand, Inodes::kept, Outcome::previous, restored_by_hand},
      {"restored by hand, no inode matches", Bundle::changed, all_moved, by_hand, Inodes::none_match,
       Outcome::previous, restored_by_hand},
      // With no inode to tell, the previous cognition the exchange staged,
      // of the copy's bytes, is a second copy the sweep may take, not the
      // restored one spoiled.
      {"the restored cognition taken, the previous one the exchange staged copied live by hand, no inode matches",
       Bundle::changed, "after exchange cognition",
       {{Tamper::remove, "cognition"}, {Tamper::copy, "cognition", "recovery-staging/S/cognition"}},
       Inodes::none_match, Outcome::previous, staged_by_hand},
      // The previous cognition the exchange staged tells where the
      // restored one was: live, where the copy now serves.
      {"the restored cognition taken, the previous one the exchange staged copied live by hand", Bundle::changed,
       "after exchange cognition",
       {{Tamper::remove, "cognition"}, {Tamper::copy, "cognition", "recovery-staging/S/cognition"}}, Inodes::kept,
       Outcome::previous, staged_by_hand},
      // The restored cognition still staged tells the same of the previous one.
      {"the previous cognition taken, the staged restored one copied live by hand", Bundle::changed, "intent copied",
       {{Tamper::remove, "cognition"}, {Tamper::copy, "cognition", "recovery-staging/S/cognition"}}, Inodes::kept,
       Outcome::restored,
       done + "la cognition précédente est introuvable là où l'outil l'avait laissée, dans P/cognition ou "
              "P/recovery-backups/T/cognition (déplacée ou supprimée hors de l'outil) ; l'archive précédente est dans "
              "P/recovery-backups/T/archive"},
      // The live previous cognition, by its inode, is the one the
      // installation left: the copy in the staging place, of its bytes,
      // is a second copy the sweep may take, not the restored one spoiled.
      {"the staged restored cognition replaced by a copy of the live previous one", Bundle::changed, "intent copied",
       {{Tamper::remove, "recovery-staging/S/cognition"}, {Tamper::copy, "recovery-staging/S/cognition", "cognition"}},
       Inodes::kept, Outcome::previous,
       undone + " : le profil précédent est de nouveau en place ; la cognition restaurée est introuvable là où l'outil "
                "l'avait laissée, dans P/recovery-staging/S/cognition (déplacée ou supprimée hors de l'outil) ; "
                "l'archive restaurée est dans P/recovery-staging/S/archive"},
      // Its bytes serve in place: the restored archive holds them.
      {"equal archives, previous archive taken", Bundle::unchanged, all_moved,
       {{Tamper::remove, "recovery-backups/T/archive"}}, Inodes::kept, Outcome::restored, done + "l'archive précédente est introuvable là où l'outil l'avait laissée, dans P/recovery-staging/S/archive ou P/recovery-backups/T/archive (déplacée ou supprimée hors de l'outil) : l'archive restaurée, qui a le même contenu, en tient lieu ; la cognition précédente est dans P/recovery-backups/T/cognition"},
      {"live archive emptied, equal archives", Bundle::unchanged, all_moved, {{Tamper::empty, "archive"}},
       Inodes::kept, Outcome::restored, done + standing_in_then + "la cognition précédente est dans P/recovery-backups/T/cognition"},
      // A profile that had no archive gets none back, nor an empty one.
      {"first apply, restored cognition taken, an empty archive made live", Bundle::first_apply,
       "after exchange cognition", {{Tamper::remove, "cognition"}, {Tamper::make_empty, "archive"}}, Inodes::kept,
       Outcome::previous, undone + " : le profil précédent est de nouveau en place ; la cognition restaurée est introuvable là où l'outil l'avait laissée, dans P/cognition (déplacée ou supprimée hors de l'outil) ; l'archive restaurée est dans P/recovery-staging/S/archive"},
      // The empty folder in the way goes; the restored archive takes its
      // place and stays there, for the sweep.
      {"first apply, all moved, live cognition emptied, an empty folder made at the staged archive", Bundle::first_apply,
       "after rename archive staging -> live", {{Tamper::empty, "cognition"}, {Tamper::make_empty, "recovery-staging/S/archive"}},
       Inodes::kept, Outcome::previous, undone + " (la cognition restaurée n'est plus entière dans P/recovery-staging/S/cognition) : le profil précédent est de nouveau en place ; l'archive restaurée est dans P/recovery-staging/S/archive"},
      // Whatever stands at the staging folder's name once the folder is
      // gone, the backup folder's record tells the installation.
      {"staging folder replaced by a file, nothing moved", Bundle::changed, "intent copied",
       {{Tamper::replace_by_file, "recovery-staging/S"}}, Inodes::kept, Outcome::previous,
       undone + " : le profil précédent est de nouveau en place ; la copie restaurée est introuvable là où l'outil "
                "l'avait laissée, dans P/recovery-staging/S (déplacée ou supprimée hors de l'outil) ; le fichier "
                "trouvé à la place du dossier de travail P/recovery-staging/S est mis de côté dans "
                "P/recovery-backups/T/appeared-staging"},
      {"staging folder replaced by a file once all moved", Bundle::changed, all_moved,
       {{Tamper::replace_by_file, "recovery-staging/S"}}, Inodes::kept, Outcome::restored,
       done + "le profil précédent est dans P/recovery-backups/T ; le fichier trouvé à la place du dossier de travail "
              "P/recovery-staging/S est mis de côté dans P/recovery-backups/T/appeared-staging"},
      {"staging folder replaced by a file after the cognition's exchange", Bundle::changed, "after exchange cognition",
       {{Tamper::replace_by_file, "recovery-staging/S"}}, Inodes::kept, Outcome::refused,
       "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; il manque "
       "au profil restauré l'archive restaurée (laissée dans P/recovery-staging/S/archive) ; il manque au profil "
       "précédent la cognition précédente (laissée dans P/recovery-staging/S/cognition) ; P/cognition : la cognition "
       "restaurée, P/archive : l'archive précédente ; rien n'a été déplacé : remettez ce qui manque à l'un des deux "
       "profils là où l'outil l'avait laissé, puis relancez apply ou verify ; le fichier trouvé à la place du dossier "
       "de travail P/recovery-staging/S y est resté"},
      // An archive of the restored tree but other bytes made live (another
      // apply's, say): the staged one, by its inode, is the restored
      // archive, the live one neither.
      {"a live archive of the restored tree and other bytes, both cognitions spoiled or taken, after the cognition's exchange",
       Bundle::changed, "after exchange cognition",
       {{Tamper::remove, "archive"}, {Tamper::copy, "archive", "recovery-staging/S/archive"},
        {Tamper::drop, "archive/archive.sqlite3", "RESTORED"}, {Tamper::take, "cognition/CURRENT"},
        {Tamper::remove, "recovery-staging/S/cognition"}},
       Inodes::kept, Outcome::refused,
       "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; il manque "
       "au profil restauré la cognition restaurée (P/cognition ne la contient plus entière : il y manque CURRENT) ; "
       "il manque au profil précédent la cognition précédente (laissée dans P/recovery-staging/S/cognition ou "
       "P/recovery-backups/T/cognition) et l'archive précédente (laissée dans P/archive ou "
       "P/recovery-backups/T/archive) ; P/cognition : ni la cognition précédente ni la cognition restaurée, "
       "P/archive : ni l'archive précédente ni l'archive restaurée, P/recovery-staging/S/archive : l'archive "
       "restaurée ; rien n'a été déplacé : remettez ce qui manque à l'un des deux profils là où l'outil l'avait "
       "laissé, puis relancez apply ou verify"},
      // A link there is never followed: what it points to, the staging
      // folder itself, is not looked into, nor read for the record's copy.
      {"staging folder replaced by a link to it after the cognition's exchange", Bundle::changed,
       "after exchange cognition", {{Tamper::replace_by_link, "recovery-staging/S"}}, Inodes::kept, Outcome::refused,
       "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; il manque "
       "au profil restauré l'archive restaurée (laissée dans P/recovery-staging/S/archive) ; il manque au profil "
       "précédent la cognition précédente (laissée dans P/recovery-staging/S/cognition) ; P/cognition : la cognition "
       "restaurée, P/archive : l'archive précédente ; rien n'a été déplacé : remettez ce qui manque à l'un des deux "
       "profils là où l'outil l'avait laissé, puis relancez apply ou verify ; le lien symbolique trouvé à la place du "
       "dossier de travail P/recovery-staging/S y est resté"},
      {"staging folder replaced by a link to it once all moved", Bundle::changed, all_moved,
       {{Tamper::replace_by_link, "recovery-staging/S"}}, Inodes::kept, Outcome::restored,
       done + "le profil précédent est dans P/recovery-backups/T ; le lien symbolique trouvé à la place du dossier de "
              "travail P/recovery-staging/S est mis de côté dans P/recovery-backups/T/appeared-staging"},
      // A first apply into a new profile, restored by hand: the previous
      // cognition, empty, copied live. The folder then moved to the staging
      // place holds a copy of the previous cognition, not the restored one.
      {"new profile, the restored cognition taken, the staged previous one copied live by hand", Bundle::new_profile,
       "after exchange cognition", new_by_hand, Inodes::kept, Outcome::previous,
       new_restored_by_hand + " ; le dossier trouvé à sa place, qui contient une copie de la cognition précédente, est dans P/recovery-staging/S/cognition "
                              "; l'archive restaurée est dans P/recovery-staging/S/archive"},
      {"new profile, all moved, the restored cognition taken, the saved previous one copied live by hand",
       Bundle::new_profile, "after rename archive staging -> live", by_hand, Inodes::kept, Outcome::previous,
       new_restored_by_hand + " ; le dossier trouvé à sa place, qui contient une copie de la cognition précédente, est dans P/recovery-staging/S/cognition "
                              "; l'archive restaurée est dans P/recovery-staging/S/archive"},
      // Settled by an apply, which sweeps the staging folder next and says
      // so: the line names nothing there.
      {"new profile, the restored cognition taken, the staged previous one copied live by hand, for a sweep",
       Bundle::new_profile, "after exchange cognition", new_by_hand, Inodes::kept, Outcome::previous,
       new_restored_by_hand, {}, false, nullptr,
       "le dossier trouvé à sa place, qui contient une copie de la cognition précédente, est dans P/recovery-staging/S/cognition ; l'archive restaurée est "
       "dans P/recovery-staging/S/archive"},
      {"no inode matches, first apply's live archive emptied, for a sweep", Bundle::first_apply,
       "after rename archive staging -> live", {{Tamper::empty, "archive"}}, Inodes::none_match, Outcome::previous,
       undone + " (l'archive restaurée n'est plus entière) : le profil précédent est de nouveau en place", {}, false,
       nullptr,
       "l'archive restaurée n'est plus entière dans P/recovery-staging/S/archive ; la cognition restaurée est dans "
       "P/recovery-staging/S/cognition"},
      // The copy serves in place; the one left in the staging folder is a
      // second copy, of the same bytes, which the sweep may take.
      {"first apply, the staged archive copied live by hand", Bundle::first_apply, "after exchange cognition", {{Tamper::copy, "archive", "recovery-staging/S/archive"}},
       Inodes::kept, Outcome::restored, done + "le profil précédent est dans P/recovery-backups/T"},
  };
  for (const TamperCase& c : cases) expect_case(c);
}

// Files other programs drop into the folders of a cut installation (a file
// manager's `.DS_Store` or `._name`, `Thumbs.db`, an editor's `name~`, a
// folder of thumbnails): a folder holding every entry of its recorded tree
// keeps its role, and the dropped files stay in it, wherever it moves. An
// entry the other role's tree names is no such file: a restored store
// holding the previous tree and its own entries besides is the restored
// one only. A refusal says what a folder lacks and what it holds besides.
TEST(InstallSettling, FilesOtherProgramsDropTakeNoFolderOutOfItsRole) {
  const std::string done = "installation interrompue terminée : le profil restauré est en place ; le profil précédent "
                           "est dans P/recovery-backups/T";
  const char* nothing_moved = "intent copied";
  const Tamper ds_cognition{Tamper::drop, "cognition/.DS_Store"};
  const Tamper ds_staged_cognition{Tamper::drop, "recovery-staging/S/cognition/.DS_Store"};
  const Tamper ds_archive{Tamper::drop, "archive/.DS_Store"};
  const Tamper ds_staged_archive{Tamper::drop, "recovery-staging/S/archive/.DS_Store"};
  // The restored store as one that holds the previous tree (a mark of the
  // same size) and a file of its own.
  const std::vector<Tamper> restored_over_previous = {{Tamper::drop, "recovery-staging/S/cognition/CURRENT", "live"},
                                                      {Tamper::drop, "recovery-staging/S/cognition/000003.log", "new"}};
  const std::vector<TamperCase> cases = {
      {"a file in both cognitions", Bundle::changed, nothing_moved, {ds_cognition, ds_staged_cognition}, Inodes::kept,
       Outcome::restored, done},
      {"a file in both archives", Bundle::changed, nothing_moved, {ds_archive, ds_staged_archive}, Inodes::kept,
       Outcome::restored, done},
      {"a file in all four folders", Bundle::changed, nothing_moved,
       {ds_cognition, ds_staged_cognition, ds_archive, ds_staged_archive}, Inodes::kept, Outcome::restored, done},
      {"a file of other bytes in all four folders, archive unchanged, no inode matching", Bundle::unchanged,
       nothing_moved,
       {ds_cognition, ds_staged_cognition, {Tamper::drop, "archive/.DS_Store", "Bud2"}, ds_staged_archive},
       Inodes::none_match, Outcome::restored, done},
      {"a file in the staging cognition only", Bundle::changed, nothing_moved, {ds_staged_cognition}, Inodes::kept,
       Outcome::restored, done},
      {"._archive in the live archive after the cognition's exchange", Bundle::changed, "after exchange cognition",
       {{Tamper::drop, "archive/._archive"}}, Inodes::kept, Outcome::restored, done},
      {"a folder dropped with a file in it, and an editor's copy", Bundle::changed, nothing_moved,
       {{Tamper::drop, "recovery-staging/S/archive/.thumbnails/normal/0a1b.png"},
        {Tamper::drop, "recovery-staging/S/cognition/CURRENT~"}},
       Inodes::kept, Outcome::restored, done},
      {"files dropped once every folder moved", Bundle::changed, "after rename archive staging -> saved",
       {ds_cognition, ds_archive, {Tamper::drop, "recovery-backups/T/cognition/Thumbs.db"},
        {Tamper::drop, "recovery-backups/T/archive/desktop.ini"}},
       Inodes::kept, Outcome::restored, done},
      {"the restored store holds the previous tree and its own", Bundle::nothing_new, "after exchange cognition", {},
       Inodes::kept, Outcome::restored, done, {restored_over_previous[1]}},
      {"the restored store holds the previous tree and its own, the previous store and restored archive gone",
       Bundle::changed, "after exchange cognition",
       {{Tamper::remove, "recovery-staging/S/cognition"}, {Tamper::remove, "recovery-staging/S/archive"}},
       Inodes::kept, Outcome::refused,
       "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; il manque "
       "au profil restauré l'archive restaurée (laissée dans P/recovery-staging/S/archive) ; il manque au profil "
       "précédent la cognition précédente (laissée dans P/recovery-staging/S/cognition ou "
       "P/recovery-backups/T/cognition) ; P/cognition : la cognition restaurée, P/archive : l'archive précédente ; rien n'a été déplacé : remettez ce qui manque à l'un des deux "
       "profils là où l'outil l'avait laissé, puis relancez apply ou verify",
       restored_over_previous},
      {"the restored store lost a file and got others, the previous archive gone", Bundle::changed, nothing_moved,
       {{Tamper::take, "recovery-staging/S/cognition/CURRENT"}, ds_staged_cognition,
        {Tamper::drop, "recovery-staging/S/cognition/.thumbnails/normal/0a1b.png"},
        {Tamper::drop, "cognition/Thumbs.db"}, {Tamper::remove, "archive"}},
       Inodes::kept, Outcome::refused,
       "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; il manque "
       "au profil restauré la cognition restaurée (P/recovery-staging/S/cognition ne la contient plus entière : il y "
       "manque CURRENT, et il s'y trouve en plus .DS_Store et .thumbnails) ; il manque au profil précédent l'archive précédente "
       "(laissée dans P/archive ou P/recovery-backups/T/archive) ; P/cognition : la cognition précédente (avec en plus Thumbs.db), "
       "P/recovery-staging/S/cognition : ni la cognition précédente ni la cognition restaurée, "
       "P/recovery-staging/S/archive : l'archive restaurée ; rien n'a été déplacé : remettez ce qui manque à l'un "
       "des deux profils là où l'outil l'avait laissé, puis relancez apply ou verify"},
      {"the restored store got an entry only the previous tree names, the previous archive gone", Bundle::changed,
       nothing_moved,
       {{Tamper::drop, "recovery-staging/S/cognition/000001.log", "old"}, {Tamper::remove, "archive"}},
       Inodes::kept, Outcome::refused,
       "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; il manque "
       "au profil restauré la cognition restaurée (P/recovery-staging/S/cognition la contient, mais avec en plus "
       "000001.log) ; il manque au profil précédent l'archive précédente (laissée dans P/archive ou "
       "P/recovery-backups/T/archive) ; P/cognition : la cognition précédente, P/recovery-staging/S/cognition : la "
       "cognition restaurée, mais avec en plus 000001.log, P/recovery-staging/S/archive : l'archive restaurée ; rien "
       "n'a été déplacé : remettez ce qui manque à l'un des deux profils là où l'outil l'avait laissé, puis relancez "
       "apply ou verify",
       {{Tamper::drop, "cognition/000001.log", "old"}}},
      // A folder holding a file another program dropped is set aside, not
      // left to the sweep, and its line says what it holds: a copy of a
      // tree with that file besides, or, where the tree holds nothing (a
      // new profile's cognition), that file alone.
      {"a copy of the restored cognition made in the staging place once all moved, a file dropped into it",
       Bundle::changed, "after rename archive staging -> saved",
       {{Tamper::copy, "recovery-staging/S/cognition", "cognition"}, ds_staged_cognition}, Inodes::kept,
       Outcome::restored,
       done + " ; le dossier trouvé à la place de la cognition restaurée, qui contient une copie de la cognition "
              "restaurée (avec en plus .DS_Store), est mis de côté dans P/recovery-backups/T/appeared-cognition"},
      {"a copy of the unchanged archive made in the staging place once all moved, a file dropped into it",
       Bundle::unchanged, "after rename archive staging -> saved",
       {{Tamper::copy, "recovery-staging/S/archive", "archive"}, ds_staged_archive}, Inodes::kept,
       Outcome::restored,
       done + " ; le dossier trouvé à la place de l'archive restaurée, qui contient une copie de l'archive "
              "précédente ou de l'archive restaurée (avec en plus .DS_Store), est mis de côté dans "
              "P/recovery-backups/T/appeared-archive"},
      {"a new profile's, a folder holding a dropped file alone where the restored cognition was staged",
       Bundle::new_profile, "after rename cognition staging -> saved",
       {{Tamper::drop, "recovery-staging/S/cognition/Thumbs.db"}}, Inodes::kept, Outcome::restored,
       done + " ; le dossier trouvé à la place de la cognition restaurée, qui ne contient que Thumbs.db, est mis de "
              "côté dans P/recovery-backups/T/appeared-cognition"},
      {"a new profile's, the restored cognition replaced by a folder holding a dropped file, one in the live cognition",
       Bundle::new_profile, nothing_moved,
       {{Tamper::remove, "recovery-staging/S/cognition"}, ds_staged_cognition, ds_cognition}, Inodes::kept,
       Outcome::previous,
       "installation interrompue annulée (la cognition restaurée n'est plus entière) : le profil précédent est de "
       "nouveau en place ; l'archive restaurée est dans P/recovery-staging/S/archive ; le dossier trouvé à la place "
       "de la cognition restaurée, qui ne contient que .DS_Store, est mis de côté dans "
       "P/recovery-backups/T/appeared-cognition"},
      // A new profile's cognition holds nothing of a store: a restored one
      // that lost a file is neither, not a copy of that empty tree.
      {"a new profile's, the restored cognition grown, a file dropped into it", Bundle::new_profile, nothing_moved,
       {{Tamper::rewrite, "recovery-staging/S/cognition/CURRENT", "restored, and written since"}, ds_staged_cognition},
       Inodes::kept, Outcome::previous,
       "installation interrompue annulée (la cognition restaurée n'est plus entière) : le profil précédent est de "
       "nouveau en place ; l'archive restaurée est dans P/recovery-staging/S/archive ; le dossier trouvé à la place "
       "de la cognition restaurée, qui ne contient ni la cognition précédente ni la cognition restaurée, est mis de "
       "côté dans P/recovery-backups/T/appeared-cognition"},
      {"the same, the settling killed once it set that folder aside", Bundle::new_profile, nothing_moved,
       {{Tamper::remove, "recovery-staging/S/cognition"}, ds_staged_cognition, ds_cognition}, Inodes::kept,
       Outcome::previous,
       "installation interrompue annulée : le profil précédent est de nouveau en place ; l'archive restaurée est "
       "dans P/recovery-staging/S/archive ; le dossier trouvé à la place de la cognition restaurée, qui ne contient "
       "que .DS_Store, est mis de côté dans P/recovery-backups/T/appeared-cognition",
       {}, false, "after rename cognition spoiled -> set-aside"},
      // Without the entries, nothing tells a dropped file from a lost one.
      {"a file of the store's name but of the other's copy beside a copy of the restored cognition made in the staging "
       "place once all moved",
       Bundle::changed, "after rename archive staging -> saved",
       {{Tamper::copy, "recovery-staging/S/cognition", "cognition"},
        {Tamper::drop, "recovery-staging/S/cognition/000008.log", "old"}},
       Inodes::kept, Outcome::restored,
       done + " ; le dossier trouvé à la place de la cognition restaurée, qui contient une copie de la cognition "
              "restaurée (avec en plus 000008.log), est mis de côté dans P/recovery-backups/T/appeared-cognition",
       {{Tamper::drop, "cognition/000008.log", "old"}}},
      // The information logs the store rolls are its own, and no part of a tree.
      {"information logs rolled, one dropped", Bundle::changed, "after exchange cognition",
       {{Tamper::take, "recovery-staging/S/cognition/LOG.old.1798804973298891"},
        {Tamper::drop, "cognition/LOG.old.1798804973298892", "log"},
        {Tamper::drop, "recovery-staging/S/cognition/LOG", "log log"}},
       Inodes::kept, Outcome::restored, done, {{Tamper::drop, "cognition/LOG.old.1798804973298891", "log"}}},
      {"a file in both cognitions, the record of an earlier build", Bundle::changed, nothing_moved,
       {ds_cognition, ds_staged_cognition}, Inodes::kept, Outcome::refused,
       "installation interrompue non résolue : ni le profil restauré ni le profil précédent n'est entier ; il manque "
       "au profil restauré la cognition restaurée (P/recovery-staging/S/cognition ne la contient plus entière) ; il "
       "manque au profil précédent la cognition précédente (P/cognition ne la contient plus entière) ; P/cognition : "
       "ni la cognition précédente ni la cognition restaurée, P/recovery-staging/S/cognition : ni la cognition "
       "précédente ni la cognition restaurée, P/archive : l'archive précédente, P/recovery-staging/S/archive : "
       "l'archive restaurée ; rien n'a été déplacé : remettez ce qui manque à l'un "
       "des deux profils là où l'outil l'avait laissé, puis relancez apply ou verify",
       {}, true},
  };
  // Other programs' files there before the installation, which records
  // them: changed, resized or removed once it was cut at any of its folder
  // moves, they take no folder out of its role.
  const char* folder_moves[] = {"after exchange cognition", "after exchange archive",
                                "after rename cognition staging -> saved", "after rename archive staging -> saved"};
  const char* all_places[] = {"cognition/", "archive/", "recovery-staging/S/cognition/", "recovery-staging/S/archive/",
                              "recovery-backups/T/cognition/", "recovery-backups/T/archive/"};
  auto in_every_place = [&](Tamper::What what, const std::string& name, const std::string& with) {
    std::vector<Tamper> out;
    for (const char* at : all_places) out.push_back({what, at + name, with});
    return out;
  };
  auto joined = [](std::vector<Tamper> a, const std::vector<Tamper>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<TamperCase> before_cases;
  std::list<std::string> names;  // the cases' names, which they point into
  for (const char* cut : folder_moves) {
    auto at = [&](const char* what) { return names.emplace_back(what + std::string(", cut ") + cut).c_str(); };
    before_cases.push_back(
        {at("a .DS_Store in every folder before, each rewritten with another size"), Bundle::changed, cut,
         in_every_place(Tamper::rewrite, ".DS_Store", "Bud1 viewed again"), Inodes::kept, Outcome::restored, done,
         {ds_cognition, ds_staged_cognition, ds_archive, ds_staged_archive}});
    // As a copy from a Mac leaves them, beside each file and folder, and
    // as `dot_clean` or a user takes them away.
    const std::vector<Tamper> dot_underscore = {{Tamper::drop, "cognition/._CURRENT"},
                                                {Tamper::drop, "recovery-staging/S/cognition/._CURRENT"},
                                                {Tamper::drop, "archive/._archive.sqlite3"},
                                                {Tamper::drop, "recovery-staging/S/archive/._archive.sqlite3"},
                                                {Tamper::drop, "._cognition"},
                                                {Tamper::drop, "._archive"},
                                                {Tamper::drop, "recovery-staging/S/._cognition"},
                                                {Tamper::drop, "recovery-staging/S/._archive"}};
    before_cases.push_back({at("a ._ file beside every entry before, all taken away"), Bundle::changed, cut,
                            joined(in_every_place(Tamper::take, "._CURRENT", ""),
                                   in_every_place(Tamper::take, "._archive.sqlite3", "")),
                            Inodes::kept, Outcome::restored, done, dot_underscore});
  }
  // A new profile's installation moves its three folders.
  for (const char* cut : {"after exchange cognition", "after rename cognition staging -> saved",
                          "after rename archive staging -> live"})
    before_cases.push_back(
        {names.emplace_back(std::string("a new profile's cognition holding a .DS_Store before, rewritten, cut ") + cut)
             .c_str(),
         Bundle::new_profile, cut, in_every_place(Tamper::rewrite, ".DS_Store", "Bud1 viewed again"), Inodes::kept,
         Outcome::restored, done, {ds_cognition}});
  // Names no list foresees behave the same.
  before_cases.push_back(
      {"names no list foresees, changed or taken away", Bundle::changed, "after exchange archive",
       joined(joined(in_every_place(Tamper::rewrite, "Icon\r", "icon of another size"),
                     in_every_place(Tamper::take, "archive.sqlite3 (1)", "")),
              joined(in_every_place(Tamper::rewrite, "archive (conflicted copy).sqlite3", "conflict, longer"),
                     in_every_place(Tamper::rewrite, ".Spotlight-V100/Store-V2/CURRENT", "index, longer"))),
       Inodes::kept, Outcome::restored, done,
       {{Tamper::drop, "cognition/Icon\r"}, {Tamper::drop, "recovery-staging/S/cognition/.localized"},
        {Tamper::drop, "archive/archive (conflicted copy).sqlite3"},
        {Tamper::drop, "recovery-staging/S/archive/archive.sqlite3 (1)"},
        {Tamper::drop, "recovery-staging/S/archive/.Spotlight-V100/Store-V2/CURRENT"},
        {Tamper::drop, "recovery-staging/S/cognition/CURRENT~"}}});
  for (const TamperCase& c : cases) expect_case(c);
  for (const TamperCase& c : before_cases) expect_case(c);
}

// A new profile's cognition holding, besides the lock file Quorin leaves,
// only another program's file (a file manager's `.DS_Store`): its tree, told
// by the store's own entries, is empty, so that the restored cognition,
// emptied once the installation was cut, is no copy of it; the previous
// profile, whole, goes back, that file with it.
TEST(InstallSettling, AnEmptyTreeIsToldByTheStoresOwnEntries) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "renames only");
    Profile p(Bundle::first_apply);
    fs::remove(p.profile / "cognition" / "CURRENT");
    std::ofstream(p.profile / "cognition" / "LOCK");
    std::ofstream(p.profile / "cognition" / ".DS_Store") << "Bud1";
    ASSERT_TRUE(test::killed_at_named(
        exchange ? "after rename cognition staging -> saved" : "after rename cognition live -> saved",
        [&] { (void)backup_and_install(p.profile, p.staging, p.backup, moves_for(exchange)); }));
    const fs::path restored = exchange ? p.profile / "cognition" : p.staging / "cognition";
    ASSERT_TRUE(fs::exists(restored / "CURRENT"));
    fs::remove(restored / "CURRENT");
    auto settled = settle_interrupted_installs(p.profile, moves_for(exchange));
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(*settled, std::vector<std::string>{with_profile(
                            "installation interrompue annulée (la cognition restaurée n'est plus entière dans "
                            "P/recovery-staging/S/cognition) : le profil précédent est de nouveau en place ; "
                            "l'archive restaurée est dans P/recovery-staging/S/archive",
                            p)});
    EXPECT_EQ(test::slurp(p.profile / "cognition" / ".DS_Store"), "Bud1");
    EXPECT_TRUE(fs::is_directory(p.staging / "cognition"));
    EXPECT_FALSE(p.has_record());
  }
}

// A first apply into a new profile (its cognition empty but for the
// zero-length lock file Quorin leaves, no archive), cut once the previous
// cognition is in the backup folder, its restored cognition then emptied:
// the two empty folders serve alike, whichever the inodes tell, and the
// previous profile, whole, is installed.
TEST(InstallSettling, TwoEmptyCognitionsServeAlike) {
  struct Case {
    bool exchange;
    Inodes inodes;
    // The restored cognition, once live, replaced by an empty folder
    // rather than emptied where it was left.
    bool replaced_live = false;
  };
  // Replaced, as the inodes tell: the folder found in its place is a copy
  // of the previous cognition.
  const std::string replaced_line =
      "installation interrompue annulée : le profil précédent est de nouveau en place ; la cognition restaurée est "
      "introuvable là où l'outil l'avait laissée, dans P/cognition (déplacée ou supprimée hors de l'outil) ; le "
      "dossier trouvé à sa place, qui contient une copie de la cognition précédente, est dans "
      "P/recovery-staging/S/cognition ; l'archive restaurée est dans P/recovery-staging/S/archive";
  const std::string line =
      "installation interrompue annulée (la cognition restaurée n'est plus entière dans P/recovery-staging/S/cognition) "
      ": le profil précédent est de nouveau en place ; l'archive restaurée est dans P/recovery-staging/S/archive";
  const std::vector<Case> cases = {{true, Inodes::kept},        {true, Inodes::none_match},
                                   {false, Inodes::kept},       {false, Inodes::none_match},
                                   {false, Inodes::kept, true}, {false, Inodes::none_match, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange ? "exchange" : "renames only") +
                 (c.inodes == Inodes::kept ? ", inodes kept" : ", no inode matching") +
                 (c.replaced_live ? ", live cognition replaced" : ""));
    Profile p(Bundle::first_apply);
    const TamperCase emptied{"", Bundle::first_apply, "", {}, c.inodes, Outcome::previous, ""};
    fs::remove(p.profile / "cognition" / "CURRENT");
    std::ofstream(p.profile / "cognition" / "LOCK");
    const char* cut = c.replaced_live ? "after rename cognition staging -> live"
                      : c.exchange    ? "after rename cognition staging -> saved"
                                      : "after rename cognition live -> saved";
    ASSERT_TRUE(test::killed_at_named(
        cut, [&] { (void)backup_and_install(p.profile, p.staging, p.backup, moves_for(c.exchange)); }));
    const fs::path restored = c.exchange || c.replaced_live ? p.profile / "cognition" : p.staging / "cognition";
    ASSERT_TRUE(fs::exists(restored / "CURRENT"));
    if (c.replaced_live) {
      fs::remove_all(restored);
      fs::create_directory(restored);
      // The lock file the next command takes in the live store before it settles.
      std::ofstream(restored / "LOCK");
    } else {
      fs::remove(restored / "CURRENT");
    }
    ASSERT_NO_FATAL_FAILURE(apply_tampers(p, emptied));
    auto settled = settle_interrupted_installs(p.profile, moves_for(c.exchange));
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(*settled, std::vector<std::string>{with_profile(
                            c.replaced_live && c.inodes == Inodes::kept ? replaced_line : line, p)});
    EXPECT_FALSE(p.has_record());
    // The previous cognition itself, its lock file with it.
    EXPECT_TRUE(fs::exists(p.profile / "cognition" / "LOCK"));
    EXPECT_TRUE(fs::is_directory(p.staging / "cognition")) << "the emptied restored cognition is not back";
    EXPECT_FALSE(fs::exists(p.staging / "cognition" / "CURRENT"));
    EXPECT_FALSE(fs::exists(p.backup / "appeared-cognition")) << "a folder holding nothing is set aside";
    EXPECT_FALSE(fs::exists(p.profile / "archive"));
    auto again = settle_interrupted_installs(p.profile, moves_for(c.exchange));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->empty());
  }
}


// Installations piled in one profile, each run while the run folders of
// the ones before were out of it (a file manager, a sync client), then all
// put back.
struct Piled {
  test::TempDir dir{scratch_root()};
  fs::path profile = dir / "p";
  fs::path away = dir / "ailleurs";
  std::vector<std::string> stamps;

  Piled() {
    test::mark_folder(profile / "cognition", "live");
    test::mark_folder(profile / "archive", "live");
  }
  fs::path backup(std::size_t i) const { return profile / "recovery-backups" / stamps[i]; }
  fs::path staging(std::size_t i) const { return profile / "recovery-staging" / stamps[i]; }
  // A new run with its restored folders marked `store` and `archive`, cut
  // at `point` (none: it completes); `traced`: the trace of this build
  // kept.
  void run(const std::string& store, const std::string& archive, const char* point, bool traced = false) {
    stamps.push_back("20270101T00000" + std::to_string(stamps.size()) + ".000Z");
    test::mark_folder(staging(stamps.size() - 1) / "cognition", store);
    test::mark_folder(staging(stamps.size() - 1) / "archive", archive);
    auto install = [&] {
      (void)backup_and_install(profile, staging(stamps.size() - 1), backup(stamps.size() - 1), moves_for(true));
    };
    if (point)
      ASSERT_TRUE(test::killed_at_named(point, install));
    else
      install();
    // Piled only where no trace tells that the cut one began.
    if (!traced) test::as_previous_build_trace(profile);
  }
  void move_out(std::size_t i) {
    for (const char* area : {"recovery-backups", "recovery-staging"}) {
      fs::create_directories(away / area);
      fs::rename(profile / area / stamps[i], away / area / stamps[i]);
    }
  }
  // `n` installations cut before their moves, each one's run folders out
  // of the profile before the next runs over what it left live.
  void cut_out(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_NO_FATAL_FAILURE(run("restored", "restored", "backup folder in place"));
      move_out(i);
    }
  }
  void move_back(std::size_t i) {
    for (const char* area : {"recovery-backups", "recovery-staging"})
      fs::rename(away / area / stamps[i], profile / area / stamps[i]);
  }
};

// Cut installations piled, each run over what the one before left live,
// the newest cut with both archives of one tree exchanged and its inodes
// no longer telling (a file system that numbers them afresh): its folders
// do not tell which archive is which. The refusal names every older one
// still pending and gives the way that keeps the oldest alone, the later
// ones' run folders moved out; taken, the next settling installs a whole
// profile.
TEST(InstallSettling, ARefusalAmongPiledInstallationsNamesEachPendingOneAndTheWayOut) {
  for (std::size_t older : {1, 2}) {
    SCOPED_TRACE(std::to_string(older) + " older installation(s) pending");
    Piled p;
    ASSERT_NO_FATAL_FAILURE(p.cut_out(older));
    // Its restored archive of the live one's names and sizes.
    ASSERT_NO_FATAL_FAILURE(p.run("second", "rest", "after exchange archive"));
    const std::size_t newest = older;
    auto read = read_install_intent(p.backup(newest));
    ASSERT_TRUE(read && *read);
    InstallIntent intent = **read;
    ASSERT_EQ(intent.previous_archive_tree, intent.restored_archive_tree);
    intent.previous_store = 1;
    intent.restored_store = 2;
    intent.previous_archive = 3;
    intent.restored_archive = 4;
    ASSERT_TRUE(write_install_intent(p.backup(newest), intent));
    for (std::size_t i = 0; i < older; ++i) p.move_back(i);
    const std::set<std::string> before = entries(p.profile);

    auto refused = settle_interrupted_installs(p.profile, moves_for(true));
    ASSERT_FALSE(refused);
    const std::string P = p.profile.string();
    const std::string b0 = p.backup(0).string(), bn = p.backup(newest).string(), sn = p.staging(newest).string();
    const std::string head =
        "installation interrompue non résolue : l'archive précédente et l'archive restaurée ne se distinguent "
        "plus par ce qu'elles contiennent ; " + P + "/cognition : la cognition restaurée, " + sn +
        "/cognition : la cognition précédente, " + P + "/archive : l'archive précédente ou l'archive restaurée, " +
        sn + "/archive : l'archive précédente ou l'archive restaurée ; rien n'a été déplacé : ces dossiers ont les "
        "mêmes fichiers, de mêmes tailles, mais pas les mêmes octets, et rien ne dit plus lequel est lequel ; "
        "gardez-les tous ; ";
    const std::string rest =
        older == 1 ? "l'installation inachevée de " + b0 + " attend aussi dans ce profil, et celle de " + bn +
                         " a été lancée sur le profil qu'elle laissait : déplacez hors du profil, sans les supprimer, " +
                         bn + " et " + sn + ", puis lancez verify, qui réglera celle de " + b0
                   : "les installations inachevées de " + b0 + " et " + p.backup(1).string() +
                         " attendent aussi dans ce profil, et celle de " + bn + " a été lancée sur le profil que "
                         "laissait celle de " + p.backup(1).string() + " : déplacez hors du profil, sans les "
                         "supprimer, " + bn + " et " + sn + " ; " + p.backup(1).string() + " et " +
                         p.staging(1).string() + ", puis lancez verify, qui réglera celle de " + b0;
    EXPECT_EQ(refused.error(), head + rest);
    EXPECT_EQ(entries(p.profile), before) << "nothing moves";

    // The way out: every later run's folders out, kept; the oldest settles.
    for (std::size_t i = 1; i <= newest; ++i) p.move_out(i);
    auto settled = settle_interrupted_installs(p.profile, moves_for(true));
    ASSERT_TRUE(settled) << settled.error();
    ASSERT_EQ(settled->size(), 1u);
    EXPECT_TRUE(settled->front().starts_with("installation interrompue terminée : le profil restauré est en place"))
        << settled->front();
    EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "restored");
    EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "restored");
    EXPECT_FALSE(fs::exists(p.backup(0) / kInstallIntentFile));
    // What the newest left live where the oldest's previous cognition was
    // is kept as that folder, spoiled.
    EXPECT_EQ(Profile::mark_of(p.backup(0) / "cognition"), "second") << settled->front();
  }
}

// Cut installations piled, the newest cut with its restored pair live,
// whose live cognition another apply then replaced with one of the same
// files and sizes: the refusal names every pending installation, and its
// way that keeps that cognition takes every one's run folders out, so no
// older one settles it away; taken, nothing is left to settle.
TEST(InstallSettling, AnotherCognitionLiveOverPiledInstallationsNamesEachAndTakesThemAllOut) {
  for (std::size_t older : {1, 2}) {
    SCOPED_TRACE(std::to_string(older) + " older installation(s) pending");
    Piled p;
    ASSERT_NO_FATAL_FAILURE(p.cut_out(older));
    // A cognition told by its state: the same names and sizes, other bytes.
    auto store = [](const fs::path& at, const char* manifest) {
      test::mark_folder(at, "MANIFEST-000001");
      std::ofstream(at / "MANIFEST-000001") << manifest;
    };
    const std::size_t newest = older;
    p.stamps.push_back("20270101T00000" + std::to_string(newest) + ".000Z");
    store(p.staging(newest) / "cognition", "restored!");
    test::mark_folder(p.staging(newest) / "archive", "second");
    ASSERT_TRUE(test::killed_at_named("after exchange archive", [&] {
      (void)backup_and_install(p.profile, p.staging(newest), p.backup(newest), moves_for(true));
    }));
    fs::remove_all(p.profile / "cognition");
    store(p.profile / "cognition", "another!!");
    for (std::size_t i = 0; i < older; ++i) p.move_back(i);
    const std::set<std::string> before = entries(p.profile);

    auto refused = settle_interrupted_installs(p.profile, moves_for(true));
    ASSERT_FALSE(refused);
    std::string named, folders;
    for (std::size_t i = 0; i <= newest; ++i) {
      named += (i == 0 ? "" : i == newest ? " et " : ", ") + p.backup(i).string();
      const std::size_t j = newest - i;
      folders += (i == 0 ? "" : " ; ") + p.backup(j).string() + " et " + p.staging(j).string();
    }
    EXPECT_EQ(refused.error(),
              "installation interrompue non résolue : les installations inachevées de " + named +
                  " attendent dans ce profil, et " + p.profile.string() + "/cognition a les fichiers de la cognition "
                  "restaurée de celle de " + p.backup(newest).string() + ", de mêmes tailles, mais pas ses octets : "
                  "c'est une autre cognition, comme en installe un apply lancé pendant que les dossiers de cette "
                  "installation étaient hors du profil ; rien n'a été déplacé : pour la garder en place, déplacez "
                  "hors du profil, sans les supprimer, " + folders + ", puis lancez verify avec --abandon-install " +
                  p.stamps[newest]);
    EXPECT_EQ(entries(p.profile), before) << "nothing moves";

    // The way it names, taken: the live profile stays as it is.
    for (std::size_t i = 0; i <= newest; ++i) p.move_out(i);
    ASSERT_TRUE(abandon_install(p.profile, p.stamps[newest]));
    auto settled = settle_interrupted_installs(p.profile, moves_for(true));
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_TRUE(settled->empty());
    EXPECT_EQ(test::slurp(p.profile / "cognition" / "MANIFEST-000001"), "another!!");
    EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "second");
  }
}

// A cut installation a later apply took over whole, set aside once a newer
// cut one is settled in the same call: when its staging folder cannot be
// kept beside its backup folder, the failure keeps its record, names the
// move, and the newer one's line, earned before, still goes to the caller.
// The next settling sets it aside.
TEST(InstallSettling, AStaleStagingFolderThatCannotBeSetAsideKeepsTheLinesEarnedBefore) {
  Piled p;
  ASSERT_NO_FATAL_FAILURE(p.run("restored", "restored", "backup folder in place"));
  p.move_out(0);
  // Completed over the first's previous profile, which its backup folder holds.
  ASSERT_NO_FATAL_FAILURE(p.run("second", "second", nullptr));
  ASSERT_FALSE(fs::exists(p.backup(1) / kInstallIntentFile));
  ASSERT_NO_FATAL_FAILURE(p.run("third", "third", "backup folder in place"));
  p.move_back(0);
  const fs::path kept = p.profile / "recovery-backups" / (p.stamps[0] + "-staging");

  FolderMoves moves = moves_for(true);
  moves.rename = [kept](const fs::path& from, const fs::path& to) -> qlr::Result<void, platform::FileError> {
    if (to == kept) return qlr::fail(platform::FileError{platform::FileErrorKind::io_failed, from, to, EIO, "Input/output error"});
    return platform_moves().rename(from, to);
  };
  const std::string third_line = "installation interrompue terminée : le profil restauré est en place ; le profil "
                                 "précédent est dans " + p.backup(2).string();
  std::vector<std::string> earned;
  auto failed = settle_interrupted_installs(p.profile, moves, {}, nullptr, &earned);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "installation interrompue non résolue : " + p.staging(0).string() +
                                " n'a pas pu être mis de côté dans " + kept.string() +
                                " (Input/output error) ; rien d'autre n'a été déplacé pour elle : levez la cause de "
                                "l'échec, puis relancez apply ou verify, qui la laissera de côté");
  EXPECT_EQ(earned, std::vector<std::string>{third_line});
  EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "third");
  EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "third");
  EXPECT_FALSE(fs::exists(p.backup(2) / kInstallIntentFile));
  EXPECT_TRUE(fs::exists(p.backup(0) / kInstallIntentFile)) << "the failure keeps the record";
  EXPECT_EQ(Profile::mark_of(p.staging(0) / "cognition"), "restored");
  EXPECT_FALSE(fs::exists(kept));

  auto settled = settle_interrupted_installs(p.profile, moves_for(true));
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled,
            std::vector<std::string>{
                "installation interrompue dépassée : l'apply de " + p.backup(1).string() + ", terminé, a été lancé "
                "sur le profil précédent de l'installation interrompue de " + p.backup(0).string() + ", et " +
                p.backup(1).string() + " le contient entier ; rien du profil en place n'est déplacé pour elle ; son "
                "enregistrement est retiré, et " + p.staging(0).string() + " est mis de côté dans " + kept.string()});
  EXPECT_EQ(Profile::mark_of(kept / "cognition"), "restored");
  EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "third");
  EXPECT_FALSE(fs::exists(p.backup(0) / kInstallIntentFile));
}

// An older record back in the profile while the trace names a later
// installation as begun and not ended, its run folders out: the refusal
// comes before that record settles, nothing moved. Said lost with
// --abandon-install, what that one left live is the profile: the older
// record is refused, naming it, nothing moved; the way out leaves it aside.
TEST(InstallSettling, AnOlderRecordMovesNothingBesideAnInstallationBegunAfterItWithoutItsFolders) {
  Piled p;
  ASSERT_NO_FATAL_FAILURE(p.run("restored", "restored", "backup folder in place"));
  p.move_out(0);
  ASSERT_NO_FATAL_FAILURE(p.run("second", "second", "after exchange cognition", true));
  p.move_out(1);
  p.move_back(0);
  const std::set<std::string> before = entries(p.profile);
  const std::string P = p.profile.string();
  const std::string b1 = p.backup(1).string(), s1 = p.staging(1).string();
  auto refused = settle_interrupted_installs(p.profile, moves_for(true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "installation inachevée : l'installation de " + b1 + " a commencé et ne s'est pas terminée (" + P +
                "/recovery-last-install.json le dit), mais son enregistrement n'est ni dans " + b1 +
                " (qui n'est plus dans le profil) ni dans " + s1 + " (qui n'est plus dans le profil) ; ces deux "
                "dossiers gardent, du profil précédent et du profil restauré, ce qui n'est pas en place : sans eux, "
                "le profil en place n'est peut-être pas entier ; rien n'a été déplacé. Remettez ces deux dossiers "
                "dans le profil tels qu'ils étaient (depuis la corbeille par exemple), puis lancez verify ; s'ils "
                "sont perdus pour de bon, relancez la commande avec --abandon-install " + p.stamps[1] +
                " : le profil sera pris tel qu'il est, et il peut y manquer des notes et leur contenu, qu'un apply "
                "du paquet remet là où le paquet les a");
  EXPECT_EQ(entries(p.profile), before) << "nothing moves";
  EXPECT_TRUE(fs::exists(p.backup(0) / kInstallIntentFile));

  // Said lost: the older record is refused beside what it left live.
  ASSERT_TRUE(abandon_install(p.profile, p.stamps[1]));
  const std::set<std::string> abandoned = entries(p.profile);
  refused = settle_interrupted_installs(p.profile, moves_for(true));
  ASSERT_FALSE(refused);
  const std::string b0 = p.backup(0).string(), s0 = p.staging(0).string();
  EXPECT_EQ(refused.error(),
            "installation interrompue non résolue : l'installation inachevée de " + b0 + " attend dans ce profil, "
            "et l'apply de " + b1 + ", abandonné, a été lancé après elle, pendant que ses dossiers étaient hors du "
            "profil ; " + b1 + " n'est plus dans le profil, mais " + P + "/recovery-last-install.json dit que cette "
            "installation, commencée après elle, a été abandonnée avec --abandon-install ; rien n'a été déplacé : "
            "pour garder le profil en place, déplacez hors du profil, sans les supprimer, " + b0 + " et " + s0 +
            ", puis lancez verify ; le profil gardé ainsi peut manquer de notes et de leur contenu, qu'un apply du "
            "paquet remet là où le paquet les a");
  EXPECT_EQ(entries(p.profile), abandoned) << "nothing moves";
  EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "second");
  EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "live");

  // The way out taken: the live profile stays.
  p.move_out(0);
  auto settled = settle_interrupted_installs(p.profile, moves_for(true));
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_TRUE(settled->empty());
  EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), "second");
  EXPECT_EQ(Profile::mark_of(p.profile / "archive"), "live");
}

// A cut installation's folders out while a later one began, its start kept
// in the trace, and was cut with both exchanged, its folders out too.
void later_cut_over_one_out(Piled& p) {
  ASSERT_NO_FATAL_FAILURE(p.run("restored", "restored", "backup folder in place"));
  p.move_out(0);
  p.stamps.push_back("20270101T000001.000Z");
  test::mark_folder(p.staging(1) / "cognition", "second");
  test::mark_folder(p.staging(1) / "archive", "second");
  ASSERT_TRUE(test::killed_at_named("after exchange archive", [&] {
    (void)backup_and_install(p.profile, p.staging(1), p.backup(1), moves_for(true));
  }));
  p.move_out(1);
}

// A cut installation whose folders were out while a later one began and
// was cut, that one's folders then lost and abandoned: the refusal once
// the older one's folders are back names the later one as abandoned,
// never as an apply that completed.
TEST(InstallSettling, APileRefusalNamesAnAbandonedInstallationAsAbandoned) {
  Piled p;
  // The later one's start kept in the trace: the one the user abandons.
  ASSERT_NO_FATAL_FAILURE(later_cut_over_one_out(p));
  auto abandoned = abandon_install(p.profile, p.stamps[1]);
  ASSERT_TRUE(abandoned) << abandoned.error();
  p.move_back(0);
  const std::set<std::string> before = entries(p.profile);

  auto refused = settle_interrupted_installs(p.profile, moves_for(true));
  ASSERT_FALSE(refused);
  const std::string b0 = p.backup(0).string(), b1 = p.backup(1).string();
  EXPECT_EQ(refused.error(),
            "installation interrompue non résolue : l'installation inachevée de " + b0 + " attend dans ce profil, "
            "et l'apply de " + b1 + ", abandonné, a été lancé après elle, pendant que ses dossiers étaient hors du "
            "profil ; " + b1 + " n'est plus dans le profil, mais " + p.profile.string() + "/recovery-last-install.json "
            "dit que cette installation, commencée après elle, a été abandonnée avec --abandon-install ; rien n'a été "
            "déplacé : pour garder le profil en place, déplacez hors du profil, sans les supprimer, " + b0 + " et " +
            p.staging(0).string() + ", puis lancez verify ; le profil gardé ainsi peut manquer de notes et de leur "
            "contenu, qu'un apply du paquet remet là où le paquet les a");
  EXPECT_EQ(entries(p.profile), before) << "nothing moves";
}

// The same pile, the later installation's end not abandoned but taken
// from its restored profile whole in place: the refusal does not cite
// the trace for the end this settling itself wrote there.
TEST(InstallSettling, APileRefusalDoesNotCiteTheEndItWroteItself) {
  Piled p;
  ASSERT_NO_FATAL_FAILURE(later_cut_over_one_out(p));
  p.move_back(0);
  const std::set<std::string> before = entries(p.profile);

  auto refused = settle_interrupted_installs(p.profile, moves_for(true));
  ASSERT_FALSE(refused);
  const std::string b0 = p.backup(0).string(), b1 = p.backup(1).string();
  EXPECT_EQ(refused.error(),
            "installation interrompue non résolue : l'installation inachevée de " + b0 + " attend dans ce profil, "
            "et l'apply de " + b1 + ", terminé, a été lancé après elle, pendant que ses dossiers étaient hors du "
            "profil ; " + b1 + " n'est plus dans le profil, mais le profil en place est, entier, le profil restauré "
            "que " + p.profile.string() + "/recovery-last-install.json donne à cette installation : elle s'est "
            "terminée ; rien n'a été déplacé : pour garder le profil en place, déplacez hors du profil, sans les "
            "supprimer, " + b0 + " et " + p.staging(0).string() + ", puis lancez verify ; le profil gardé ainsi peut "
            "manquer de notes et de leur contenu, qu'un apply du paquet remet là où le paquet les a");
  EXPECT_EQ(entries(p.profile), before) << "nothing moves";
}

// An installation whose record is in the profile is not abandoned: the
// refusal sends to verify, which may refuse too (here neither profile is
// whole), and so promises no settling.
TEST(InstallSettling, AnAbandonRefusedForARecordInTheProfilePromisesNoSettling) {
  Piled p;
  p.stamps.push_back("20270101T000000.000Z");
  test::mark_folder(p.staging(0) / "cognition", "restored");
  test::mark_folder(p.staging(0) / "archive", "restored");
  ASSERT_TRUE(test::killed_at_named("after exchange cognition", [&] {
    (void)backup_and_install(p.profile, p.staging(0), p.backup(0), moves_for(true));
  }));
  // The previous cognition and the restored archive, both in the staging
  // folder once the cognitions are exchanged, lost.
  fs::remove_all(p.staging(0));
  const std::string trace = test::slurp(p.profile / kLastInstallFile);
  auto abandoned = abandon_install(p.profile, p.stamps[0]);
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error(), "--abandon-install " + p.stamps[0] + " refusé : l'enregistrement de l'installation de " +
                                   p.backup(0).string() + " est dans le profil : lancez verify, qui la réglera ou "
                                   "dira ce qui l'en empêche ; rien n'a été écrit");
  EXPECT_EQ(test::slurp(p.profile / kLastInstallFile), trace);
  auto refused = settle_interrupted_installs(p.profile, moves_for(true));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("installation interrompue non résolue : ni le profil restauré ni le profil "
                                          "précédent n'est entier ; "))
      << refused.error();
}

// A directory put at the trace's temporary name at one point of a
// settling, after it noted its start: the end cannot be written.
fs::path g_odd_trace_at;
std::string g_odd_trace_point;
void put_odd_trace(std::string_view point) {
  if (point == g_odd_trace_point) fs::create_directory(g_odd_trace_at);
}

// A settling whose end cannot be written into the trace once its folders
// moved says what is in place and that the record stays, never that
// nothing moved; moved away, the next settling ends it.
TEST(InstallSettling, ASettlingWhoseEndCannotBeTracedSaysItsRecordStays) {
  struct Case {
    const char* name;
    bool archive_away;  // the restored archive taken out: settled back
    const char* point;
    std::string done;   // what the first line says is in place, "{B}" the backup folder
    std::string ends;
    std::string then;   // the next settling's line, "{S}" the staging folder
  };
  const Case cases[] = {
      {"forward", false, "after exchange archive",
       "installation interrompue non résolue : le profil restauré est en place", "l'installation",
       "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans {B}"},
      {"back", true, "undo recorded",
       "installation interrompue non résolue : le profil précédent est de nouveau en place", "l'annulation",
       "installation interrompue annulée : le profil précédent est de nouveau en place ; l'archive restaurée est "
       "introuvable là où l'outil l'avait laissée, dans {S}/archive (déplacée ou supprimée hors de l'outil) ; la "
       "cognition restaurée est dans {S}/cognition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Piled p;
    ASSERT_NO_FATAL_FAILURE(p.run("restored", "restored", "after exchange cognition"));
    if (c.archive_away) fs::remove_all(p.staging(0) / "archive");
    g_odd_trace_at = p.profile / "recovery-last-install.json.tmp";
    g_odd_trace_point = c.point;
    install_seam::set_hook(put_odd_trace);
    auto failed = settle_interrupted_installs(p.profile, moves_for(true));
    install_seam::set_hook(nullptr);
    ASSERT_FALSE(failed);
    const std::string odd = g_odd_trace_at.string();
    EXPECT_EQ(failed.error(), c.done + ", mais la trace de l'installation n'a pas été écrite : trace d'installation "
                              "refusée : " + odd + " est un dossier, pas un fichier ordinaire ; son enregistrement "
                              "reste, et le prochain verify terminera " + c.ends + " une fois " + odd +
                              " déplacé hors du profil ; l'outil recrée ce fichier");
    EXPECT_TRUE(fs::exists(p.backup(0) / kInstallIntentFile));
    fs::remove(g_odd_trace_at);
    auto settled = settle_interrupted_installs(p.profile, moves_for(true));
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(*settled, std::vector<std::string>{test::replace_all(test::replace_all(c.then, "{B}", p.backup(0).string()), "{S}",
                                                                  p.staging(0).string())});
    EXPECT_FALSE(fs::exists(p.backup(0) / kInstallIntentFile));
    EXPECT_EQ(Profile::mark_of(p.profile / "cognition"), c.archive_away ? "live" : "restored");
  }
}

}  // namespace
}  // namespace qlr::app::settling_test
