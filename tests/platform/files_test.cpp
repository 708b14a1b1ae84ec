#include "platform/files.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/acl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/access.h"
#include "platform/sync_seam.h"
#include "support/flush_faults.h"
#include "support/locking_child.h"

namespace qlr::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("QLR_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string tmpl = (root / "files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// Classic whole-file write lock, as a store engine takes on its LOCK file.
int classic_lock(const fs::path& file) { return test::lock_of_kind(file, test::LockKind::classic); }

// Whether another process could take the lock right now.
bool child_can_lock(const fs::path& file, test::LockKind kind = test::LockKind::classic) {
  pid_t pid = ::fork();
  if (pid == 0) _exit(test::lock_of_kind(file, kind) >= 0 ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FilesTest, LockTestOnFreeStoreLeavesEmptyLockFileAndNoLock) {
  const fs::path lock = dir_ / "LOCK";
  ASSERT_TRUE(test_exclusive_lock(lock).has_value());
  ASSERT_TRUE(fs::is_regular_file(lock));
  EXPECT_EQ(fs::file_size(lock), 0u);
  EXPECT_TRUE(child_can_lock(lock));
  // Existing content is never truncated.
  write(lock, "keep");
  ASSERT_TRUE(test_exclusive_lock(lock).has_value());
  EXPECT_EQ(read(lock), "keep");
}

TEST_F(FilesTest, LockHeldInThisProcessIsSeenAndSurvivesTheTest) {
  const fs::path lock = dir_ / "LOCK";
  struct Case {
    const char* holder;
    int cmd;
  };
  for (const Case c : {Case{"classic", F_SETLK}, Case{"open-file", F_OFD_SETLK}}) {
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, c.cmd, &lk), 0) << c.holder;
    for (int round = 0; round < 2; ++round) {
      auto r = test_exclusive_lock(lock);
      ASSERT_FALSE(r.has_value()) << c.holder;
      EXPECT_EQ(r.error().kind, FileErrorKind::locked) << c.holder;
      EXPECT_FALSE(r.error().text.empty()) << c.holder;
      // The holder's lock must still be in force after the test.
      EXPECT_FALSE(child_can_lock(lock)) << c.holder << " round " << round;
    }
    ::close(fd);
  }
}

using test::LockingChild;
using Kind = test::LockKind;

TEST_F(FilesTest, LockOfEachKindHeldByAnotherProcessIsSeen) {
  const fs::path lock = dir_ / "LOCK";
  for (const auto& [name, kind] : {std::pair{"classic record", Kind::classic},
                                   std::pair{"open-file record", Kind::open_file},
                                   std::pair{"flock", Kind::whole_file}}) {
    SCOPED_TRACE(name);
    LockingChild child(lock, kind);
    auto r = test_exclusive_lock(lock);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, FileErrorKind::locked);
    EXPECT_EQ(r.error().text, system_error_text(EWOULDBLOCK));
    child.kill();
    EXPECT_TRUE(test_exclusive_lock(lock).has_value()) << "free again once the holder is gone";
  }
}

// The held lock is refused to any other open of the file, here or in
// another process, leaves record locks free, and goes with its holder.
TEST_F(FilesTest, HeldLockRefusesOthersUntilItGoes) {
  const fs::path file = dir_ / "run.lock";
  {
    auto held = hold_exclusive_lock(file);
    ASSERT_TRUE(held.has_value());
    auto second = hold_exclusive_lock(file);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, FileErrorKind::locked);
    EXPECT_EQ(second.error().text, system_error_text(EWOULDBLOCK));
    EXPECT_TRUE(child_can_lock(file)) << "record locks are another kind";
    HeldLock moved = std::move(*held);
    EXPECT_FALSE(hold_exclusive_lock(file).has_value()) << "a moved lock is still held";
  }
  EXPECT_TRUE(hold_exclusive_lock(file).has_value()) << "dropped with its holder";

  LockingChild child(file, Kind::whole_file);
  EXPECT_FALSE(hold_exclusive_lock(file).has_value());
  child.kill();
  EXPECT_TRUE(hold_exclusive_lock(file).has_value()) << "a killed holder leaves no lock";

  auto nowhere = hold_exclusive_lock(dir_ / "missing" / "run.lock");
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().kind, FileErrorKind::open_failed);
  EXPECT_EQ(nowhere.error().code, ENOENT);
}

// Held, a store's lock keeps other processes out, whatever kind they take,
// and stays when another descriptor of the file closes here (a copy reading
// it); handed over, the read lock this process's own read-only store open
// takes, on a description of its own, is granted, and other processes are
// kept out while that store is open and after its descriptor closes.
TEST_F(FilesTest, HeldStoreLockKeepsOthersOutAndHandsOverToThisProcess) {
  const fs::path lock = dir_ / "LOCK";
  const auto kinds = {Kind::classic, Kind::open_file, Kind::whole_file};
  auto held = hold_store_lock(lock);
  ASSERT_TRUE(held.has_value());
  ::close(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  for (const Kind kind : kinds) EXPECT_FALSE(child_can_lock(lock, kind)) << static_cast<int>(kind);
  // As the store's read-only open locks its LOCK file.
  auto store_read_lock = [&] {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lk {};
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lk) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  };
  EXPECT_LT(store_read_lock(), 0) << "the held lock meets this process's own store";
  ASSERT_TRUE(held->hand_over(lock).has_value());
  const int store = store_read_lock();
  EXPECT_GE(store, 0);
  for (const Kind kind : kinds) EXPECT_FALSE(child_can_lock(lock, kind)) << static_cast<int>(kind);
  ::close(store);
  for (const Kind kind : kinds)
    EXPECT_FALSE(child_can_lock(lock, kind)) << "once the store closed, kind " << static_cast<int>(kind);
}

// A byte range held against SQLite's connections: never made where nothing
// is, never through a link, and held, the bytes are refused to another
// process's read lock.
TEST_F(FilesTest, HeldRangeMakesNothingAndRefusesTheRange) {
  auto none = hold_record_range(dir_ / "db", 1000, 10);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->held());
  EXPECT_FALSE(fs::exists(dir_ / "db"));
  fs::create_symlink(dir_ / "ailleurs", dir_ / "lien");
  auto linked = hold_record_range(dir_ / "lien", 1000, 10);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().kind, FileErrorKind::symlink_refused);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "ailleurs")));

  write(dir_ / "db", "contenu");
  auto held = hold_record_range(dir_ / "db", 1000, 10);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->held());
  auto reader_can_lock = [&](off_t at) {
    pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open((dir_ / "db").c_str(), O_RDONLY | O_CLOEXEC);
      struct flock lk;
      std::memset(&lk, 0, sizeof lk);
      lk.l_type = F_RDLCK;
      lk.l_whence = SEEK_SET;
      lk.l_start = at;
      lk.l_len = 1;
      _exit(::fcntl(fd, F_SETLK, &lk) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(reader_can_lock(1000));
  EXPECT_FALSE(reader_can_lock(1009));
  EXPECT_TRUE(reader_can_lock(1010));
  EXPECT_EQ(read(dir_ / "db"), "contenu");
}

TEST_F(FilesTest, LockTestThatCannotOpenSaysSo) {
  auto r = test_exclusive_lock(dir_ / "missing" / "LOCK");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FileErrorKind::open_failed);
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_EQ(r.error().text, "No such file or directory");
}

TEST_F(FilesTest, CreateNewDirRefusesAnythingPresent) {
  write(dir_ / "file", "x");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "folder", dir_ / "link");
  for (const char* name : {"file", "folder", "link"}) {
    auto r = create_new_dir_below(dir_, dir_ / name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().kind, FileErrorKind::exists) << name;
  }
  ASSERT_TRUE(create_new_dir_below(dir_, dir_ / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));

  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  auto r = create_new_dir_below(dir_, dir_ / "dangling");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FileErrorKind::create_failed);
}

// Folders are made only below a base that is there: where it went away
// (a stick pulled out, its mount point left empty on the computer's disk),
// nothing is made, neither it nor anything above it.
TEST_F(FilesTest, CreateNewDirBelowMakesNothingOutsideItsBase) {
  struct MadeDirs final : sync_seam::Observer {
    bool on_sync(int) override { return false; }
    void on_rename(const char*, const char*, bool) override {}
    void on_change(Change what, const char* path) override {
      if (what == Change::make_dir) told.push_back(path);
    }
    std::vector<std::string> told;
  };
  struct Case {
    const char* name;
    std::vector<std::string> folders, files;  // made first
    const char* base;
    const char* path;
    std::optional<FileErrorKind> kind;  // none: made
    int code;
    std::set<std::string> after;  // everything below the test folder
  };
  const Case cases[] = {
      {"base missing", {"mnt"}, {}, "mnt/profil", "mnt/profil/staging/run", FileErrorKind::create_failed, ENOENT,
       {"mnt"}},
      {"base a file", {"mnt"}, {"mnt/profil"}, "mnt/profil", "mnt/profil/staging", FileErrorKind::create_failed,
       ENOTDIR, {"mnt", "mnt/profil"}},
      {"levels made", {"mnt/profil"}, {}, "mnt/profil", "mnt/profil/staging/run/cognition", std::nullopt, 0,
       {"mnt", "mnt/profil", "mnt/profil/staging", "mnt/profil/staging/run", "mnt/profil/staging/run/cognition"}},
      {"a level there", {"mnt/profil/staging"}, {}, "mnt/profil", "mnt/profil/staging/run", std::nullopt, 0,
       {"mnt", "mnt/profil", "mnt/profil/staging", "mnt/profil/staging/run"}},
      {"a level a file", {"mnt/profil"}, {"mnt/profil/staging"}, "mnt/profil", "mnt/profil/staging/run",
       FileErrorKind::create_failed, ENOTDIR, {"mnt", "mnt/profil", "mnt/profil/staging"}},
      {"target a folder", {"mnt/profil/staging"}, {}, "mnt/profil", "mnt/profil/staging", FileErrorKind::exists, 0,
       {"mnt", "mnt/profil", "mnt/profil/staging"}},
      {"target a file", {"mnt/profil"}, {"mnt/profil/staging"}, "mnt/profil", "mnt/profil/staging",
       FileErrorKind::exists, 0, {"mnt", "mnt/profil", "mnt/profil/staging"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (const std::string& f : c.folders) fs::create_directories(dir_ / f);
    for (const std::string& f : c.files) write(dir_ / f, "x");
    MadeDirs seen;
    sync_seam::set_observer(&seen);
    auto made = create_new_dir_below(dir_ / c.base, dir_ / c.path);
    sync_seam::set_observer(nullptr);
    if (c.kind) {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error().kind, *c.kind);
      EXPECT_EQ(made.error().code, c.code);
      if (c.code != 0) {
        EXPECT_EQ(made.error().text, std::strerror(c.code));
      }
    } else {
      EXPECT_TRUE(made.has_value()) << made.error().text;
    }
    const std::vector<std::string> told_once = {(dir_ / c.path).string()};
    EXPECT_EQ(seen.told, c.kind == FileErrorKind::exists ? std::vector<std::string>{} : told_once);
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) after.insert(e.path().lexically_relative(dir_));
    EXPECT_EQ(after, c.after);
  }
}

TEST_F(FilesTest, CopyReproducesTreeContentAndPermissions) {
  const fs::path src = dir_ / "src", dst = dir_ / "dst";
  fs::create_directories(src / "sub" / "deeper");
  fs::create_directory(src / "empty");
  write(src / "CURRENT", "MANIFEST-000001\n");
  write(src / "sub" / "data.sst", std::string(70000, 'z'));
  write(src / "sub" / "deeper" / "secret", "s");
  const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(src / "sub" / "deeper" / "secret", owner_rw);
  fs::create_directory(dst);

  ASSERT_TRUE(copy_dir_no_follow(src, dst).has_value());
  EXPECT_EQ(read(dst / "CURRENT"), "MANIFEST-000001\n");
  EXPECT_EQ(read(dst / "sub" / "data.sst"), std::string(70000, 'z'));
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  EXPECT_EQ(fs::status(dst / "sub" / "deeper" / "secret").permissions(), owner_rw);
}

// A copy that a program then writes into gives each file its owner's read
// and write bits besides its source's, in sub-folders too; a plain copy
// keeps the source's mode.
TEST_F(FilesTest, ACopyMadeOwnerWritableGivesEachFileItsOwnersReadAndWrite) {
  struct Case {
    unsigned source;
    CopiedFiles files;
    unsigned expected;
  };
  const Case cases[] = {
      {0400, CopiedFiles::owner_writable, 0600}, {0440, CopiedFiles::owner_writable, 0640},
      {0644, CopiedFiles::owner_writable, 0644}, {0200, CopiedFiles::owner_writable, 0600},
      {0400, CopiedFiles::as_source, 0400},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + (c.files == CopiedFiles::as_source ? " as its source" : " writable"));
    if (c.source == 0200 && ::geteuid() != 0) continue;  // unreadable to the copy but as root
    const fs::path src = dir_ / ("src" + std::to_string(n)), dst = dir_ / ("dst" + std::to_string(n++));
    fs::create_directories(src / "clog");
    write(src / "MANIFEST", "m");
    write(src / "clog" / "0.clog", "c");
    ::chmod((src / "MANIFEST").c_str(), c.source);
    ::chmod((src / "clog" / "0.clog").c_str(), c.source);
    ::chmod((src / "clog").c_str(), 0500);
    fs::create_directory(dst);
    CopyFilter all{[](std::string_view) { return true; }, {}};
    ASSERT_TRUE(copy_dir_no_follow(src, dst, all, c.files).has_value());
    EXPECT_EQ(static_cast<unsigned>(fs::status(dst / "MANIFEST").permissions()), c.expected);
    EXPECT_EQ(static_cast<unsigned>(fs::status(dst / "clog" / "0.clog").permissions()), c.expected);
    EXPECT_EQ(static_cast<unsigned>(fs::status(dst / "clog").permissions()), 0700u);
    EXPECT_EQ(read(dst / "clog" / "0.clog"), "c");
    ::chmod((src / "clog").c_str(), 0700);
  }
}

// The ACL of `p` as text with numeric ids, "-" when there is none to read.
std::string acl_of(const fs::path& p, acl_type_t type) {
  acl_t acl = ::acl_get_file(p.c_str(), type);
  if (acl == nullptr) return "-";
  char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
  std::string out = text != nullptr ? text : "-";
  ::acl_free(text);
  ::acl_free(acl);
  return out;
}

bool set_acl(const fs::path& p, acl_type_t type, const char* text) {
  acl_t acl = ::acl_from_text(text);
  const bool set = acl != nullptr && ::acl_set_file(p.c_str(), type, acl) == 0;
  if (acl != nullptr) ::acl_free(acl);
  return set;
}

// Each entry's ACLs come across whole: a folder's access and default ACL, a
// file's ACL whose mask is wider than its group entry (the mode's group bits
// are the mask), and a file with none stays without the entries its new
// folder's default ACL would have given it. A read-only folder stays the
// runner's to write into. Run as root, a folder's group and set-group-id
// bit come too.
TEST_F(FilesTest, CopyCarriesTheGroupAndAclsOfEachEntry) {
  const fs::path src = dir_ / "src", dst = dir_ / "dst";
  fs::create_directories(src / "sub");
  write(src / "sub" / "shared", "s");
  write(src / "plain", "p");
  ::chmod((src / "plain").c_str(), 0640);
  fs::create_directory(src / "read-only");
  ::chmod((src / "read-only").c_str(), 0555);
  fs::create_directory(dst);
  const char* folder = "user::rwx,user:65534:r-x,group::r-x,mask::r-x,other::---";
  const char* file = "user::rw-,user:65534:rw-,group::r--,mask::rw-,other::---";
  if (!set_acl(dst, ACL_TYPE_DEFAULT, "user::rwx,user:65534:rwx,group::rwx,mask::rwx,other::rwx") ||
      !set_acl(src / "sub", ACL_TYPE_ACCESS, folder) || !set_acl(src / "sub", ACL_TYPE_DEFAULT, folder) ||
      !set_acl(src / "sub" / "shared", ACL_TYPE_ACCESS, file))
    GTEST_SKIP() << "the test folder's file system holds no ACLs";
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((src / "sub").c_str(), static_cast<uid_t>(-1), 65534), 0);
    ASSERT_EQ(::chmod((src / "sub").c_str(), 02750), 0);
  }

  ASSERT_TRUE(copy_dir_no_follow(src, dst).has_value());
  EXPECT_EQ(acl_of(dst / "sub", ACL_TYPE_ACCESS), folder);
  EXPECT_EQ(acl_of(dst / "sub", ACL_TYPE_DEFAULT), folder);
  EXPECT_EQ(acl_of(dst / "sub" / "shared", ACL_TYPE_ACCESS), file);
  EXPECT_EQ(acl_of(dst / "plain", ACL_TYPE_ACCESS), "user::rw-,group::r--,other::---");
  struct stat st {};
  ASSERT_EQ(::stat((dst / "sub" / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  ASSERT_EQ(::stat((dst / "read-only").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (root) {
    ASSERT_EQ(::stat((dst / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 02750u);
  }
}

TEST_F(FilesTest, CopyRefusesLinksWithoutFollowingThem) {
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  write(outside / "private", "must not be copied");
  struct Case {
    const char* what;
    fs::path target;
  };
  const Case cases[] = {
      {"link to a folder", outside},
      {"link to a file", outside / "private"},
      {"dangling link", dir_ / "nowhere"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path src = dir_ / ("src" + std::to_string(n));
    const fs::path dst = dir_ / ("dst" + std::to_string(n));
    ++n;
    fs::create_directories(src / "sub");
    fs::create_directory(dst);
    fs::create_symlink(c.target, src / "sub" / "link");
    auto r = copy_dir_no_follow(src, dst);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, FileErrorKind::symlink_refused) << c.what;
    EXPECT_EQ(r.error().path, src / "sub" / "link") << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "sub" / "link"))) << c.what;
    for (auto& e : fs::recursive_directory_iterator(dst))
      EXPECT_NE(e.path().filename(), "private") << c.what;
  }
}

TEST_F(FilesTest, CopyReportsTheEntryThatFails) {
  const fs::path src = dir_ / "src", dst = dir_ / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  auto fifo = copy_dir_no_follow(src, dst);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().kind, FileErrorKind::unsupported_entry);
  EXPECT_EQ(fifo.error().path, src / "pipe");
  fs::remove(src / "pipe");

  write(src / "f", "new");
  write(dst / "f", "old");
  auto clash = copy_dir_no_follow(src, dst);
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind, FileErrorKind::copy_failed);
  EXPECT_EQ(clash.error().path, src / "f");
  EXPECT_EQ(clash.error().target, dst / "f");
  EXPECT_EQ(clash.error().code, EEXIST);
  EXPECT_EQ(read(dst / "f"), "old");

  auto missing = copy_dir_no_follow(dir_ / "absent", dst);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, FileErrorKind::list_failed);
  EXPECT_EQ(missing.error().text, "No such file or directory");
}

TEST_F(FilesTest, FinalPathResolvesLinksAndDots) {
  fs::create_directories(dir_ / "real" / "inner");
  fs::create_symlink(dir_ / "real", dir_ / "alias");
  auto r = final_path(dir_ / "alias" / "inner" / "..");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, fs::canonical(dir_ / "real"));
  auto missing = final_path(dir_ / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(FilesTest, FreeSpaceAndSyncs) {
  auto free = free_disk_space(dir_);
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  write(dir_ / "f", "x");
  EXPECT_TRUE(sync_file(dir_ / "f").has_value());
  EXPECT_TRUE(sync_dir(dir_).has_value());
  EXPECT_EQ(sync_file(dir_ / "absent").error().code, ENOENT);
  EXPECT_EQ(sync_dir(dir_ / "f").error().code, ENOTDIR);
  EXPECT_EQ(free_disk_space(dir_ / "absent").error().code, ENOENT);
}

TEST_F(FilesTest, RenamesAndEmptyFolderRemoval) {
  fs::create_directory(dir_ / "from");
  write(dir_ / "from" / "x", "1");
  fs::create_directory(dir_ / "empty-target");

  auto refused = rename_no_replace(dir_ / "from", dir_ / "empty-target");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_TRUE(fs::exists(dir_ / "from" / "x"));

  ASSERT_TRUE(rename_no_replace(dir_ / "from", dir_ / "moved").has_value());
  EXPECT_EQ(read(dir_ / "moved" / "x"), "1");
  // The plain form replaces an empty folder.
  ASSERT_TRUE(rename_path(dir_ / "moved", dir_ / "empty-target").has_value());
  EXPECT_EQ(read(dir_ / "empty-target" / "x"), "1");
  EXPECT_EQ(rename_path(dir_ / "absent", dir_ / "y").error().code, ENOENT);

  EXPECT_EQ(remove_empty_dir(dir_ / "empty-target").error().code, ENOTEMPTY);
  fs::remove(dir_ / "empty-target" / "x");
  EXPECT_TRUE(remove_empty_dir(dir_ / "empty-target").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "empty-target"));
}

// FAT and exFAT keep no Unix modes: their kernel drivers refuse a mode
// change (EPERM), a FUSE driver without the call answers ENOSYS. There the
// copy goes on with the bytes; the same refusals anywhere else stay errors.
TEST_F(FilesTest, AModeOnlyAFileSystemWithoutModesRefusesIsNoError) {
  struct Case {
    const char* name;
    long fs_type;  // 0: the real one
    int code;
    int expected;  // 0: copied
  };
  const Case cases[] = {
      {"kernel FAT driver", MSDOS_SUPER_MAGIC, EPERM, 0},
      {"kernel exFAT driver", EXFAT_SUPER_MAGIC, EPERM, 0},
      {"FUSE driver without the call", FUSE_SUPER_MAGIC, ENOSYS, 0},
      {"immutable or another owner's, here", 0, EPERM, EPERM},
      {"FUSE driver that refuses", FUSE_SUPER_MAGIC, EPERM, EPERM},
      {"FAT device failing", MSDOS_SUPER_MAGIC, EIO, EIO},
  };
  struct Restore {
    ~Restore() { mode_seam::refuse_modes_as(0, 0); }
  } restore;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir_ / ("src" + std::to_string(n)), dst = dir_ / ("dst" + std::to_string(n++));
    fs::create_directories(src / "sub");
    write(src / "sub" / "data", "contenu");
    fs::create_directory(dst);
    mode_seam::refuse_modes_as(c.fs_type, c.code);
    auto copied = copy_dir_no_follow(src, dst);
    auto set = give_access_of(src / "sub", dst / "sub", AccessLimit::whole);
    mode_seam::refuse_modes_as(0, 0);
    if (c.expected == 0) {
      ASSERT_TRUE(copied.has_value()) << copied.error().text;
      EXPECT_EQ(read(dst / "sub" / "data"), "contenu");
      EXPECT_TRUE(set.has_value()) << set.error().text;
    } else {
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error().kind, FileErrorKind::copy_failed);
      EXPECT_EQ(copied.error().code, c.expected);
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error().code, c.expected);
    }
  }
}

// What a folder is given of another's access: a copy in its place, exactly
// its mode; a copy the runner writes into, or a folder the tool made for
// it, its owner's rights besides, and the new folder no bit it was made
// without.
TEST_F(FilesTest, AccessGivenKeepsTheOwnersRightsWhereTheToolUsesTheFolder) {
  struct Case {
    const char* name;
    AccessLimit limit;
    unsigned original, made, expected;
  };
  const Case cases[] = {
      {"a copy in its place, unreadable", AccessLimit::whole, 0000, 0755, 0000},
      {"a copy in its place, shared", AccessLimit::whole, 0750, 0700, 0750},
      {"a copy written into, read-only", AccessLimit::writable, 0500, 0755, 0700},
      {"a new folder for an unreadable store", AccessLimit::as_made, 0000, 0700, 0700},
      {"a new folder for a read-only store", AccessLimit::as_made, 0510, 0750, 0710},
      {"a new folder for a shared store, made private", AccessLimit::as_made, 0750, 0700, 0700},
      {"a new folder for a shared store", AccessLimit::as_made, 0755, 0755, 0755},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root opens a folder whose owner may not read it.
    if ((c.original & 0400) == 0 && ::geteuid() != 0) continue;
    const fs::path original = dir_ / ("o" + std::to_string(n)), folder = dir_ / ("f" + std::to_string(n++));
    fs::create_directory(original);
    fs::create_directory(folder);
    ::chmod(folder.c_str(), c.made);
    ::chmod(original.c_str(), c.original);
    auto given = give_access_of(original, folder, c.limit);
    ASSERT_TRUE(given.has_value()) << given.error().text;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    ::chmod(original.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
  }
}

// A file system without the rename that refuses a target (exFAT answers
// EINVAL): the move still never replaces what is there, an empty folder
// included, which a plain rename would.
TEST_F(FilesTest, WithoutANoReplaceRenameNothingAtTheTargetIsReplaced) {
  struct NoReplaceMissing final : sync_seam::Observer {
    NoReplaceMissing() { sync_seam::set_observer(this); }
    ~NoReplaceMissing() { sync_seam::set_observer(nullptr); }
    bool on_sync(int) override { return false; }
    void on_rename(const char*, const char*, bool) override {}
    bool no_replace_supported() override { return false; }
  } system;
  fs::create_directory(dir_ / "from");
  write(dir_ / "from" / "x", "1");
  fs::create_directory(dir_ / "empty-folder");
  write(dir_ / "file", "f");
  fs::create_symlink(dir_ / "absent", dir_ / "dangling");
  const std::uint64_t inode = entry_inode(dir_ / "from").value();
  for (const char* target : {"empty-folder", "file", "dangling"}) {
    SCOPED_TRACE(target);
    auto refused = rename_no_replace(dir_ / "from", dir_ / target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read(dir_ / "from" / "x"), "1");
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "empty-folder"));
  EXPECT_EQ(read(dir_ / "file"), "f");
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));

  ASSERT_TRUE(rename_no_replace(dir_ / "from", dir_ / "moved").has_value());
  EXPECT_EQ(read(dir_ / "moved" / "x"), "1");
  EXPECT_EQ(entry_inode(dir_ / "moved").value(), inode);
  EXPECT_FALSE(fs::exists(dir_ / "from"));
  EXPECT_EQ(rename_no_replace(dir_ / "absent", dir_ / "y").error().code, ENOENT);
}

// The exchange swaps two entries in one step and keeps each one's inode,
// by which the installation recognises a folder wherever it went.
TEST_F(FilesTest, ExchangeSwapsEntriesAndInodesFollowThem) {
  fs::create_directory(dir_ / "a");
  write(dir_ / "a" / "x", "a");
  fs::create_directory(dir_ / "b");
  write(dir_ / "b" / "x", "b");
  auto a = entry_inode(dir_ / "a");
  ASSERT_TRUE(a.has_value());

  ASSERT_TRUE(exchange_paths(dir_ / "a", dir_ / "b").has_value());
  EXPECT_EQ(read(dir_ / "a" / "x"), "b");
  EXPECT_EQ(read(dir_ / "b" / "x"), "a");
  EXPECT_EQ(entry_inode(dir_ / "b").value(), *a);
  ASSERT_TRUE(rename_no_replace(dir_ / "b", dir_ / "c").has_value());
  EXPECT_EQ(entry_inode(dir_ / "c").value(), *a);

  auto missing = exchange_paths(dir_ / "a", dir_ / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(exchange_unsupported(missing.error()));
  EXPECT_TRUE(exchange_unsupported(FileError{FileErrorKind::io_failed, {}, {}, EINVAL, {}}));
  EXPECT_TRUE(exchange_unsupported(FileError{FileErrorKind::io_failed, {}, {}, ENOSYS, {}}));
  EXPECT_EQ(entry_inode(dir_ / "absent").error().code, ENOENT);
}

TEST_F(FilesTest, TreeSyncAndFileRemoval) {
  fs::create_directories(dir_ / "t" / "sub");
  write(dir_ / "t" / "f", "1");
  write(dir_ / "t" / "sub" / "g", "2");
  fs::create_symlink(dir_ / "absent", dir_ / "t" / "dangling");  // neither followed nor synced
  EXPECT_TRUE(sync_tree(dir_ / "t").has_value());
  EXPECT_EQ(sync_tree(dir_ / "absent").error().path, dir_ / "absent");

  EXPECT_TRUE(remove_file(dir_ / "t" / "f").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "t" / "f"));
  EXPECT_EQ(remove_file(dir_ / "t" / "f").error().code, ENOENT);
}

// A folder the file system cannot flush counts as flushed and the walk goes
// on to every other file and folder; any other failure stops it.
TEST_F(FilesTest, TreeSyncGoesOnPastAFolderThatCannotBeFlushed) {
  const fs::path t = fs::canonical(dir_) / "t";
  const std::vector<fs::path> all = {t / "a" / "f", t / "a", t / "b" / "g", t / "b", t / "h", t};
  fs::create_directories(t / "a");
  fs::create_directories(t / "b");
  for (const fs::path& file : {all[0], all[2], all[4]}) write(file, "x");
  for (const fs::path& refused : {t / "a", t / "b"}) {
    SCOPED_TRACE(refused);
    test::FlushFaults faults;
    faults.refuse(refused, EINVAL);
    ASSERT_TRUE(sync_tree(t).has_value());
    EXPECT_EQ(std::set<fs::path>(faults.flushed.begin(), faults.flushed.end()),
              std::set<fs::path>(all.begin(), all.end()));
    EXPECT_EQ(faults.flushed.size(), all.size());
    EXPECT_EQ(faults.flushed.back(), t);
  }
  test::FlushFaults faults;
  faults.refuse(t / "a" / "f", EBADF);
  faults.refuse(t / "b", EBADF);
  auto failed = sync_tree(t);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, EBADF);
  EXPECT_EQ(failed.error().text, system_error_text(EBADF));
  EXPECT_TRUE(failed.error().path == t / "a" / "f" || failed.error().path == t / "b") << failed.error().path;
  EXPECT_EQ(faults.flushed.back(), failed.error().path);
}

// A folder deleted or moved away on a file system that answers is no file
// system gone, down to a path whose every folder is gone; the same path on
// another device (a stick unmounted, the mount point left) is. A device not
// read is none of these: only a file system that no longer answers is gone.
TEST_F(FilesTest, AFileSystemIsGoneOnlyWhereItNoLongerHoldsThePath) {
  const fs::path profile = dir_ / "profil";
  fs::create_directories(profile / "cognition");
  const std::uint64_t device = device_of(profile);
  ASSERT_NE(device, 0u);
  EXPECT_FALSE(file_system_gone(profile, device));
  EXPECT_TRUE(file_system_gone(profile, device + 1));
  EXPECT_FALSE(file_system_gone(profile, 0));
  EXPECT_FALSE(file_system_gone((profile / "cognition/").c_str(), 0));
  fs::remove_all(profile);
  EXPECT_FALSE(file_system_gone(profile / "cognition", device));
  EXPECT_TRUE(file_system_gone(profile / "cognition", device + 1));
  EXPECT_FALSE(file_system_gone(profile / "cognition", 0));
  EXPECT_FALSE(file_system_gone("profil/cognition", device + 1));
  EXPECT_EQ(device_of(profile), 0u);
}

}  // namespace
}  // namespace qlr::platform
