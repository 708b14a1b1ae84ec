// The three commands at the machine's limits, on the real program: a small
// file system filled to a few bytes of room (where the test may mount one),
// a file-size limit, a disk that refuses the store's writes, and a memory
// limit. Each ends with one "ÉCHEC" line naming what ran out, takes away
// what it made and leaves the live profile as it was.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "app/bundle/legacy_bundle.h"
#include "app/common/json_file.h"
#include "app/recovery_commands.h"
#include "e2e_fixture.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "platform/os_error.h"
#include "platform/time.h"
#include "support/legacy_builders.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::BindMount;
using test::copy_tree;
using test::Ran;
using test::tree_digest;

const std::string kNoSpace = platform::system_error_text(ENOSPC);
const std::string kTooLarge = platform::system_error_text(EFBIG);

// Runs `argv` as run_program does, with `resource` limited to `limit` in
// the child only.
Ran run_limited(const std::vector<std::string>& argv, const fs::path& scratch, int resource, rlim_t limit) {
  const struct rlimit rl{limit, limit};
  return test::run_prepared(argv, scratch, [&] { return ::setrlimit(resource, &rl) == 0; });
}

// One failure line on the standard error stream, naming what ran out.
void expect_one_failure_line(const Ran& r, const std::string& cause, const std::string& what) {
  EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
  EXPECT_TRUE(r.err.starts_with("ÉCHEC — ")) << what << "\n" << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << "\n" << r.err;
  EXPECT_NE(r.err.find(cause), std::string::npos) << what << "\n" << r.err;
}

// The run folders under the profile's `area` (recovery-staging, recovery-backups).
std::vector<fs::path> run_folders(const fs::path& profile, const char* area) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(profile / area, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// A bundle of 500 atoms, a few of them large enough for the content archive.
LegacyBundle five_hundred_atoms() {
  LegacyBundle b;
  b.format = std::string(kBundleFormat);
  b.exported_at = *platform::parse_rfc3339("2026-01-01T00:00:00Z");
  b.source = "essai";
  for (int i = 0; i < 500; ++i) {
    LegacyAtom a = test::atom("a-" + std::to_string(i));
    a.content = std::string(i % 50 == 0 ? 30000 : 600, 'x') + std::to_string(i);
    b.atoms.push_back(std::move(a));
  }
  return b;
}

// Sixty atoms of 30 kB: most of what the import writes goes to the archive.
LegacyBundle large_atoms() {
  LegacyBundle b = five_hundred_atoms();
  b.atoms.resize(60);
  for (LegacyAtom& a : b.atoms) a.content = std::string(30000, 'y') + a.id;
  return b;
}

// A V3 profile with its 0.2 store, the 500-atom bundle, and a second profile
// where that bundle was applied, to copy for each run.
struct LimitBench {
  test::ExportedProfile exported;
  fs::path bundle;
  fs::path archive_bundle;  // large_atoms
  fs::path applied;  // a profile folder
  std::string applied_store;
  std::string applied_archive;

  void build() {
    ASSERT_NO_FATAL_FAILURE(exported.build());
    bundle = exported.base.dir / "bundle-500.json";
    ASSERT_TRUE(write_json_pretty(bundle, to_json(five_hundred_atoms())));
    archive_bundle = exported.base.dir / "bundle-archive.json";
    ASSERT_TRUE(write_json_pretty(archive_bundle, to_json(large_atoms())));
    applied = exported.base.dir / "applied";
    copy_run_profile(applied, false);
    auto done = apply_command({applied.string(), bundle.string(), std::nullopt}, store_factory());
    ASSERT_TRUE(done) << done.error();
    fs::remove_all(applied / "recovery-backups");
    applied_store = tree_digest(applied / "cognition");
    applied_archive = tree_digest(applied / "archive");
  }

  // A copy of the profile (the applied one, or the first with its 0.2 store).
  void copy_run_profile(const fs::path& to, bool from_applied) const {
    const fs::path from = from_applied ? applied : exported.base.profile;
    copy_tree(from / "cognition", to / "cognition");
    copy_tree(from / "archive", to / "archive");
    if (!from_applied) copy_tree(exported.base.legacy, to / "quorin-vesk.vkv");
  }

  std::vector<std::string> argv(const std::string& command, const fs::path& profile, const fs::path& out) const {
    if (command == "export")
      return {QLR_TOOL_PATH, "export", "--profile", profile.string(), "--output", out.string()};
    if (command == "apply-archive")
      return {QLR_TOOL_PATH, "apply", "--profile", profile.string(), "--bundle", archive_bundle.string()};
    return {QLR_TOOL_PATH, command, "--profile", profile.string(), "--bundle", bundle.string()};
  }
};

// What a failed command, or any verify, leaves: the live profile as it was
// (verify runs on the applied one), nothing staged, no backup, no output
// folder.
void expect_left_as_it_was(const std::string& command, const fs::path& profile, const fs::path& out,
                           const LimitBench& bench, const std::string& what) {
  const bool verify = command == "verify";
  EXPECT_EQ(tree_digest(profile / "cognition"), verify ? bench.applied_store : bench.exported.live_store) << what;
  EXPECT_EQ(tree_digest(profile / "archive"), verify ? bench.applied_archive : bench.exported.live_archive) << what;
  EXPECT_TRUE(run_folders(profile, "recovery-staging").empty()) << what;
  EXPECT_TRUE(run_folders(profile, "recovery-backups").empty()) << what;
  EXPECT_FALSE(fs::exists(out)) << what;
}

// A tmpfs of `bytes` mounted at `at` while the object lives, its root
// folder with `mode`; not mounted when this process may not mount.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, std::uint64_t bytes, unsigned mode = 01777) : at_(at) {
    fs::create_directories(at);
    char octal[16];
    std::snprintf(octal, sizeof octal, "%o", mode & 07777u);
    const std::string size = "size=" + std::to_string(bytes) + ",mode=" + octal;
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0)
      mounted_ = true;
    else
      why_ = platform::system_error_text(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Takes all the room but `room` bytes with one file.
  void leave_room(std::uint64_t room) const {
    struct statvfs sv {};
    ASSERT_EQ(::statvfs(at_.c_str(), &sv), 0);
    const std::uint64_t avail = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
    if (avail <= room) return;
    const int fd = ::open((at_ / "remplissage").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(avail - room)), 0);
    ::close(fd);
  }
  void free_room() const { fs::remove(at_ / "remplissage"); }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

TEST(Limits, EachCommandOnAFullFileSystem) {
  LimitBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  {
    SmallFileSystem probe(bench.exported.base.dir / "essai-montage", 1 << 20);
    if (!probe.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << probe.why();
  }
  struct Case {
    const char* command;
    std::uint64_t room;  // bytes left free once the profile is in place
    bool may_succeed;    // enough room for some runs, depending on timing
  };
  const std::vector<Case> cases = {
      // The copy of the store, its opening, the import's log and archive.
      {"apply", 0, false},       {"apply", 16 << 10, false}, {"apply", 48 << 10, false},
      {"apply", 96 << 10, false}, {"apply", 1 << 20, false},  {"apply", 4 << 20, false},
      // The archive takes the room first.
      {"apply-archive", 1 << 20, false}, {"apply-archive", 6 << 20, false},
      // The copy of the 0.2 store, the bundle, the manifests.
      {"export", 0, false},      {"export", 20 << 10, false}, {"export", 52 << 10, false},
      // A check writes nothing in the store: it needs no room.
      {"verify", 0, true},       {"verify", 4 << 20, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string what = std::string(c.command) + " with " + std::to_string(c.room) + " bytes of room";
    const fs::path root = bench.exported.base.dir / ("fs" + std::to_string(i));
    SmallFileSystem small(root, 32 << 20);
    ASSERT_TRUE(small.mounted()) << small.why();
    const fs::path profile = root / "profil";
    const fs::path out = root / "export";
    bench.copy_run_profile(profile, std::string_view(c.command) == "verify");
    ASSERT_NO_FATAL_FAILURE(small.leave_room(c.room));

    Ran r = test::run_program(bench.argv(c.command, profile, out), bench.exported.base.dir.path());
    if (std::string_view(c.command) == "verify") {
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      expect_left_as_it_was(c.command, profile, out, bench, what);
      continue;
    }
    if (c.may_succeed && r.status == 0) continue;
    expect_one_failure_line(r, kNoSpace, what);
    expect_left_as_it_was(c.command, profile, out, bench, what);
  }
}

// A run folder on another file system, a mount point where a folder of the
// profile was, a folder the run may not change: the install's renames would
// fail only after the whole import. Refused before the copy, naming the
// folder at fault, with nothing left behind.
TEST(Limits, ApplyRefusesRenamesTheSystemWouldRefuseBeforeTheImport) {
  LimitBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  {
    SmallFileSystem probe(bench.exported.base.dir / "essai-montage", 1 << 20);
    if (!probe.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << probe.why();
  }
  const std::string kOtherDevice = platform::system_error_text(EXDEV);
  struct Case {
    const char* folder;  // mounted, or made immutable, below the profile
    bool mount;
    const char* label;
  };
  const Case cases[] = {
      {"recovery-staging", true, "installation de la cognition restaurée : "},
      {"recovery-backups", true, "mise en sauvegarde de la cognition : "},
      {"cognition", true, "mise en sauvegarde de la cognition : "},
      {"archive", true, "mise en sauvegarde de l'archive : "},
      {"cognition", false, "mise en sauvegarde de la cognition : "},
      {"recovery-backups", false, "mise en sauvegarde de la cognition : "},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string what = std::string(c.folder) + (c.mount ? " mounted" : " immutable");
    const fs::path profile = bench.exported.base.dir / ("renommage" + std::to_string(i));
    const fs::path at = profile / c.folder;
    fs::create_directories(at);
    std::optional<SmallFileSystem> mounted;
    // As a folder the user made: a folder of the profile open to every
    // account's writes is refused before anything else.
    if (c.mount) mounted.emplace(at, 64 << 20, 0755);
    bench.copy_run_profile(profile, false);
    const std::string before_store = tree_digest(profile / "cognition");
    const std::string before_archive = tree_digest(profile / "archive");
    std::string expected;
    if (c.mount) {
      ASSERT_TRUE(mounted->mounted()) << what << ": " << mounted->why();
      expected = std::string(c.label) + at.string() + " est sur un autre système de fichiers que le profil " +
                 profile.string() + " (" + kOtherDevice + ")";
    } else {
      const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << what;
      int flags = FS_IMMUTABLE_FL;
      const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      ::close(fd);
      if (!set) continue;  // a file system without the flag has nothing to refuse
      expected = std::string(c.label) + at.string() + " : " + platform::system_error_text(EPERM);
    }

    Ran r = test::run_program(bench.argv("apply", profile, profile / "absent"), bench.exported.base.dir.path());
    if (!c.mount) {
      const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int flags = 0;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      ::close(fd);
    }
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "ÉCHEC — " + expected + "\n") << what;
    EXPECT_EQ(tree_digest(profile / "cognition"), before_store) << what;
    EXPECT_EQ(tree_digest(profile / "archive"), before_archive) << what;
    EXPECT_TRUE(run_folders(profile, "recovery-staging").empty()) << what;
    EXPECT_TRUE(run_folders(profile, "recovery-backups").empty()) << what;
  }
}

// 2,000 atoms of the usual size.
LegacyBundle two_thousand_atoms() {
  LegacyBundle b = five_hundred_atoms();
  b.atoms.clear();
  for (int i = 0; i < 2000; ++i) {
    LegacyAtom a = test::atom("a-" + std::to_string(i));
    a.content = std::string(600, 'x') + std::to_string(i);
    b.atoms.push_back(std::move(a));
  }
  return b;
}

// What would fail only once the whole import is done is refused before the
// copy: a `cognition`, `archive` or run folder bind-mounted from the
// profile's own file system (the install's renames fail there), a profile
// path too long for the archive's database (its copy would not open). Each
// refusal is timed beside a whole apply of the same bundle, on a profile
// whose path is the longest accepted.
TEST(Limits, WhatWouldFailAfterTheImportIsRefusedBeforeIt) {
  test::ExportedProfile exported;
  ASSERT_NO_FATAL_FAILURE(exported.build());
  const fs::path root = fs::canonical(exported.base.dir.path());
  const fs::path bundle = root / "bundle-2000.json";
  ASSERT_TRUE(write_json_pretty(bundle, to_json(two_thousand_atoms())));
  auto profile_at = [&](const fs::path& p) {
    copy_tree(exported.base.profile / "cognition", p / "cognition");
    copy_tree(exported.base.profile / "archive", p / "archive");
  };
  // A profile whose absolute path is exactly `length` bytes long.
  auto profile_of_length = [&](std::size_t length, char fill) {
    std::string path = (root / "long").native();
    while (path.size() < length) {
      const std::size_t rest = length - path.size();
      path += "/" + std::string(rest <= 201 ? rest - 1 : rest == 202 ? 199 : 200, fill);
    }
    return fs::path(path);
  };
  auto apply = [&](const fs::path& p, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    Ran r = test::run_program({QLR_TOOL_PATH, "apply", "--profile", p.string(), "--bundle", bundle.string()},
                              root);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  };

  double whole = 0;
  const fs::path longest = profile_of_length(442, 'a');
  ASSERT_EQ(longest.native().size(), 442u);
  profile_at(longest);
  Ran applied = apply(longest, whole);
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.out.find("\"knowledge_created\": 2000"), std::string::npos) << applied.out.substr(0, 2000);

  const std::string busy = platform::system_error_text(EBUSY);
  const std::string cross = platform::system_error_text(EXDEV);
  struct Case {
    const char* name;
    const char* mounted;  // the folder bind-mounted in the profile, or none
    std::string error;    // after the profile's path
  };
  const fs::path too_long = profile_of_length(443, 'b');
  const Case cases[] = {
      {"path of 443 bytes", nullptr,
       " (443 octets) ; apply n'accepte qu'un profil de 442 octets au plus, la base de l'archive ne s'ouvrant pas "
       "sous un chemin plus long. Déplacez le profil vers un dossier au chemin plus court, puis relancez."},
      {"cognition", "cognition", "/cognition est un point de montage (" + busy + ")"},
      {"archive", "archive", "/archive est un point de montage (" + busy + ")"},
      {"recovery-staging", "recovery-staging", "/recovery-staging est un point de montage (" + cross + ")"},
      {"recovery-backups", "recovery-backups", "/recovery-backups est un point de montage (" + cross + ")"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path p = c.mounted ? root / ("monte" + std::to_string(i)) : too_long;
    std::optional<BindMount> bind;
    std::string prefix = "chemin du profil trop long : ";
    if (c.mounted) {
      // Mounted empty; the profile's own folder is then copied into it.
      const fs::path source = root / ("source" + std::to_string(i));
      fs::create_directories(source);
      fs::create_directories(p / c.mounted);
      bind.emplace(source, p / c.mounted);
      if (!bind->mounted()) GTEST_SKIP() << "no bind mount can be made here: " << bind->why();
      prefix = std::string_view(c.mounted) == "archive"          ? "mise en sauvegarde de l'archive : "
               : std::string_view(c.mounted) == "recovery-staging" ? "installation de la cognition restaurée : "
                                                                   : "mise en sauvegarde de la cognition : ";
    }
    profile_at(p);
    double seconds = 0;
    Ran r = apply(p, seconds);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ÉCHEC — " + prefix + p.string() + c.error + "\n");
    EXPECT_EQ(tree_digest(p / "cognition"), exported.live_store);
    EXPECT_EQ(tree_digest(p / "archive"), exported.live_archive);
    EXPECT_TRUE(run_folders(p, "recovery-staging").empty());
    EXPECT_TRUE(run_folders(p, "recovery-backups").empty());
    std::printf("refused (%s) in %.2f s; a whole apply of the same 2,000 atoms: %.2f s\n", c.name, seconds, whole);
    EXPECT_LT(seconds, whole / 2);
  }
}

// Any user may set a file-size limit: the write past it fails with EFBIG
// once the signal that would end the process first is ignored.
TEST(Limits, EachCommandUnderAFileSizeLimit) {
  LimitBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  struct Case {
    const char* command;
    rlim_t limit;
    const char* failing_step;  // the start of the text after "ÉCHEC — "
  };
  const std::vector<Case> cases = {
      // The store's files are copied first; its OPTIONS file is over 4 KiB.
      {"apply", 4 << 10, "copie de "},
      {"apply", 256 << 10, "import refusé dans la copie ; le profil actif est intact : "},
      {"apply", 2 << 20, "import refusé dans la copie ; le profil actif est intact : "},
      {"export", 4 << 10, "copie de "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string what = std::string(c.command) + " under a limit of " + std::to_string(c.limit) + " bytes";
    const fs::path profile = bench.exported.base.dir / ("limite" + std::to_string(i));
    const fs::path out = bench.exported.base.dir / ("export" + std::to_string(i));
    bench.copy_run_profile(profile, std::string_view(c.command) == "verify");
    Ran r = run_limited(bench.argv(c.command, profile, out), bench.exported.base.dir.path(), RLIMIT_FSIZE, c.limit);
    expect_one_failure_line(r, kTooLarge, what);
    EXPECT_TRUE(r.err.starts_with(std::string("ÉCHEC — ") + c.failing_step)) << what << "\n" << r.err;
    expect_left_as_it_was(c.command, profile, out, bench, what);
  }
}

// A check changes no file of the live store: every name and byte of the
// installed profile is the same afterwards (no new MANIFEST, OPTIONS or LOG,
// no flush, no compaction), also where no file may grow past 4 KiB.
TEST(Limits, VerifyChangesNoFileOfTheLiveStore) {
  LimitBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  struct Case {
    const char* what;
    rlim_t limit;
  };
  const std::vector<Case> cases = {{"without a limit", RLIM_INFINITY}, {"under a limit of 4 KiB", 4 << 10}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path profile = bench.exported.base.dir / ("verifie" + std::to_string(i));
    bench.copy_run_profile(profile, true);
    const std::set<std::string> store = test::entries_of(profile / "cognition");
    const std::set<std::string> archive = test::entries_of(profile / "archive");
    Ran r = run_limited(bench.argv("verify", profile, profile / "absent"), bench.exported.base.dir.path(),
                        RLIMIT_FSIZE, c.limit);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_NE(r.out.find("\"verified\": true"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(test::entries_of(profile / "cognition"), store) << c.what;
    EXPECT_EQ(test::entries_of(profile / "archive"), archive) << c.what;
  }
}

// The store's file system as a disk of `budget` bytes: once its writes
// have used them, every write, flush and allocation fails as the system's
// do when the disk is full. Only the store's files count.
class FullDisk final : public rocksdb::FileSystemWrapper {
 public:
  explicit FullDisk(std::uint64_t budget) : FileSystemWrapper(rocksdb::FileSystem::Default()), left_(budget) {}
  static const char* kClassName() { return "FullDisk"; }
  const char* Name() const override { return kClassName(); }

  rocksdb::IOStatus NewWritableFile(const std::string& f, const rocksdb::FileOptions& o,
                                    std::unique_ptr<rocksdb::FSWritableFile>* r, rocksdb::IODebugContext* dbg) override {
    rocksdb::IOStatus s = target()->NewWritableFile(f, o, r, dbg);
    if (s.ok()) *r = std::make_unique<File>(std::move(*r), f, *this);
    return s;
  }
  // The library's own log is made over the files of this disk too.
  rocksdb::IOStatus NewLogger(const std::string& f, const rocksdb::IOOptions&, std::shared_ptr<rocksdb::Logger>* r,
                              rocksdb::IODebugContext*) override {
    rocksdb::Status s = rocksdb::NewEnvLogger(f, env_, r);
    return s.ok() ? rocksdb::IOStatus::OK() : rocksdb::IOStatus::IOError(s.ToString());
  }
  void serve(rocksdb::Env* env) { env_ = env; }
  // What the library's free-space recovery asks before it retries.
  rocksdb::IOStatus GetFreeSpace(const std::string&, const rocksdb::IOOptions&, uint64_t* free,
                                 rocksdb::IODebugContext*) override {
    *free = full_.load() ? 0 : left_.load();
    return rocksdb::IOStatus::OK();
  }

 private:
  using IOStatus = rocksdb::IOStatus;
  using IOOptions = rocksdb::IOOptions;
  using Dbg = rocksdb::IODebugContext;

  IOStatus take(std::uint64_t bytes, const std::string& file) {
    std::uint64_t left = left_.load();
    while (left >= bytes && !left_.compare_exchange_weak(left, left - bytes)) {
    }
    if (left >= bytes && !full_.load()) return IOStatus::OK();
    full_.store(true);
    IOStatus s = IOStatus::NoSpace("While appending to file: " + file, kNoSpace);
    s.SetRetryable(true);
    return s;
  }

  class File final : public rocksdb::FSWritableFileOwnerWrapper {
   public:
    File(std::unique_ptr<rocksdb::FSWritableFile> f, std::string name, FullDisk& disk)
        : FSWritableFileOwnerWrapper(std::move(f)), name_(std::move(name)), disk_(disk) {}
    IOStatus Append(const rocksdb::Slice& d, const IOOptions& o, Dbg* dbg) override {
      IOStatus s = disk_.take(d.size(), name_);
      return s.ok() ? target()->Append(d, o, dbg) : s;
    }
    IOStatus Append(const rocksdb::Slice& d, const IOOptions& o, const rocksdb::DataVerificationInfo& v,
                    Dbg* dbg) override {
      IOStatus s = disk_.take(d.size(), name_);
      return s.ok() ? target()->Append(d, o, v, dbg) : s;
    }
    IOStatus PositionedAppend(const rocksdb::Slice& d, uint64_t off, const IOOptions& o, Dbg* dbg) override {
      IOStatus s = disk_.take(d.size(), name_);
      return s.ok() ? target()->PositionedAppend(d, off, o, dbg) : s;
    }
    IOStatus Allocate(uint64_t off, uint64_t len, const IOOptions& o, Dbg* dbg) override {
      IOStatus s = disk_.take(0, name_);
      return s.ok() ? target()->Allocate(off, len, o, dbg) : s;
    }
    IOStatus Flush(const IOOptions& o, Dbg* dbg) override {
      IOStatus s = disk_.take(0, name_);
      return s.ok() ? target()->Flush(o, dbg) : s;
    }
    IOStatus Sync(const IOOptions& o, Dbg* dbg) override {
      IOStatus s = disk_.take(0, name_);
      return s.ok() ? target()->Sync(o, dbg) : s;
    }
    IOStatus Fsync(const IOOptions& o, Dbg* dbg) override {
      IOStatus s = disk_.take(0, name_);
      return s.ok() ? target()->Fsync(o, dbg) : s;
    }

   private:
    std::string name_;
    FullDisk& disk_;
  };

  std::atomic<std::uint64_t> left_;
  std::atomic<bool> full_{false};
  rocksdb::Env* env_ = nullptr;
};

// The store on that disk while the object lives.
struct StoreOnFullDisk {
  std::unique_ptr<rocksdb::Env> env;
  explicit StoreOnFullDisk(std::uint64_t budget) {
    auto disk = std::make_shared<FullDisk>(budget);
    env = rocksdb::NewCompositeEnv(disk);
    disk->serve(env.get());
    engine::kvs::set_test_env(env.get());
  }
  ~StoreOnFullDisk() { engine::kvs::set_test_env(nullptr); }
};

// Where no file system can be mounted: the store's writes refused as on a
// full disk, at points from its opening to the end of the import. A verify,
// which writes nothing in the store, is not stopped by it.
TEST(Limits, ApplyAndVerifyWhenTheStoreFindsTheDiskFull) {
  LimitBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  int run = 0;
  for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{4} << 10, std::uint64_t{64} << 10,
                               std::uint64_t{512} << 10, std::uint64_t{2} << 20}) {
    const std::string what = "apply with " + std::to_string(budget) + " bytes for the store";
    const fs::path profile = bench.exported.base.dir / ("plein" + std::to_string(run++));
    bench.copy_run_profile(profile, false);
    Result<ApplyReceipt> applied = [&] {
      StoreOnFullDisk disk(budget);
      return apply_command({profile.string(), bench.bundle.string(), std::nullopt}, store_factory());
    }();
    ASSERT_FALSE(applied) << what;
    EXPECT_NE(applied.error().find(kNoSpace), std::string::npos) << what << "\n" << applied.error();
    expect_left_as_it_was("apply", profile, profile / "absent", bench, what);
  }
  const fs::path profile = bench.exported.base.dir / "plein-verify";
  bench.copy_run_profile(profile, true);
  Result<VerifyReceipt> verified = [&] {
    StoreOnFullDisk disk(0);
    return verify_command({profile.string(), bench.bundle.string(), std::nullopt}, store_factory());
  }();
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_TRUE(verified->verified);
  expect_left_as_it_was("verify", profile, profile / "absent", bench, "verify on a full disk");
  auto again = verify_command({profile.string(), bench.bundle.string(), std::nullopt}, store_factory());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->verified);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
const std::string kOutOfMemory = "mémoire insuffisante : " + platform::system_error_text(ENOMEM);

// A bundle read from an endless stream under a memory limit: the failed
// allocation ends the run like any other failure, in one line.
TEST(Limits, AnEndlessBundleUnderAMemoryLimit) {
  LimitBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.exported.build());
  for (const char* command : {"apply", "verify"}) {
    const fs::path profile = bench.exported.base.dir / (std::string("memoire-") + command);
    bench.copy_run_profile(profile, false);
    std::vector<std::string> argv = {QLR_TOOL_PATH, command, "--profile", profile.string(), "--bundle", "/dev/zero"};
    Ran r = run_limited(argv, bench.exported.base.dir.path(), RLIMIT_AS, rlim_t{1} << 30);
    EXPECT_EQ(r.status, 1) << command << "\n" << r.err;
    EXPECT_EQ(r.err, "ÉCHEC — " + kOutOfMemory + "\n") << command;
    EXPECT_EQ(tree_digest(profile / "cognition"), bench.exported.live_store) << command;
    EXPECT_TRUE(run_folders(profile, "recovery-staging").empty()) << command;
  }
}

// An ordinary bundle needs far less address space than threads can reserve
// (a stack and a heap segment each, pools sized by the processors): each
// command runs to its end within 1 GiB.
TEST(Limits, EachCommandOnAnOrdinaryBundleWithinOneGibOfAddressSpace) {
  LimitBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path profile = bench.exported.base.dir / "un-gio";
  bench.copy_run_profile(profile, false);
  const fs::path out = bench.exported.base.dir / "un-gio-export";
  for (const char* command : {"export", "apply", "verify"}) {
    Ran r = run_limited(bench.argv(command, profile, out), bench.exported.base.dir.path(), RLIMIT_AS, rlim_t{1} << 30);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    EXPECT_EQ(r.err, "") << command;
  }
  EXPECT_TRUE(fs::exists(out / "legacy-memory.bundle.json"));
  EXPECT_EQ(run_folders(profile, "recovery-backups").size(), 1u);
}

// Far too little address space, running out at different steps (the
// recovery thread, even for the text of its error, the runtime, the
// store's own threads, an allocation in a thread of the storage library
// while the copy is opened): one line, never told as a panic, exit code 1,
// and what the run made is gone.
TEST(Limits, EachCommandWithFarTooLittleAddressSpace) {
  LimitBench bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  int run = 0;
  for (rlim_t mib : {rlim_t{118}, rlim_t{128}, rlim_t{180}, rlim_t{240}, rlim_t{300}}) {
    for (const char* command : {"apply", "export", "verify"}) {
      const std::string what = std::string(command) + " within " + std::to_string(mib) + " MiB";
      const fs::path profile = bench.exported.base.dir / ("peu" + std::to_string(run));
      const fs::path out = bench.exported.base.dir / ("peu-export" + std::to_string(run++));
      bench.copy_run_profile(profile, std::string_view(command) == "verify");
      Ran r = run_limited(bench.argv(command, profile, out), bench.exported.base.dir.path(), RLIMIT_AS, mib << 20);
      EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
      EXPECT_TRUE(r.err.starts_with("ÉCHEC — ")) << what << "\n" << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << "\n" << r.err;
      EXPECT_EQ(r.err.find("paniqué"), std::string::npos) << what << "\n" << r.err;
      expect_left_as_it_was(command, profile, out, bench, what);
    }
  }
}
#endif

}  // namespace
}  // namespace qlr::app
