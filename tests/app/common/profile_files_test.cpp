/*
 * Exercises the file operations that recovery commands rely on: atomic looking JSON writes, folder
 * flushes, hashing, locks, creation masks, copies, removals and the recognition of a store. The
 * tests work on real temporary folders and compare whole error messages where the wording matters
 * to the user. Failures that are hard to provoke come from process-wide seams, which observe
 * flushes or make lock calls fail and have to be reset after use. Locks are tested both from this
 * process and from a child, because a lock's owner decides who is refused.
 */
#include "app/common/profile_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <vector>

#include "app/common/json_file.h"
#include "app/common/unicode_text.h"
#include "platform/hash.h"
#include "platform/os_error.h"
#include "platform/record.h"
#include "platform/sync_seam.h"
#include "support/file_text.h"
#include "support/locking_child.h"
#include "support/temp_dir.h"

namespace qlr::app {
namespace {

using test::slurp;

TEST(JsonFile, WritesIndentedTextAndReplacesTheWholeFile) {
  test::TempDir dir;
  const fs::path file = dir / "r.json";
  // The first record is longer than the second, so a rewrite that left old bytes behind would show
  // after the closing brace.
  json::Value big = json::write_record({{"text", std::string(100, 'x')}});
  ASSERT_TRUE(write_json_pretty(file, big));
  json::Value small = json::write_record(
      {{"text", "ligne\nété"}, {"list", json::Value::array()}, {"n", 3}, {"none", json::Value()}});
  ASSERT_TRUE(write_json_pretty(file, small));
  EXPECT_EQ(slurp(file), "{\n  \"text\": \"ligne\\nété\",\n  \"list\": [],\n  \"n\": 3,\n  \"none\": null\n}");

  // The parent folder is not made on the way: its absence is reported as a failure to create the
  // file.
  const fs::path nowhere = dir / "absent" / "r.json";
  EXPECT_EQ(write_json_pretty(nowhere, small).error(), "création de " + nowhere.string() + " : No such file or directory");
  // The writer also takes a result that already holds an error, so callers can pass a conversion
  // straight in. The error comes back with the file's path in front.
  EXPECT_EQ(write_json_pretty(file, Result<json::Value>(fail(ErrorText("path contains invalid UTF-8 characters")))).error(),
            "sérialisation de " + file.string() + " : path contains invalid UTF-8 characters");
  EXPECT_EQ(slurp(file).back(), '}');  // a refused record leaves the file alone
}

// Records every flushed path, in order, and lets the real flush run.
struct FlushLog final : platform::sync_seam::Observer {
  std::vector<fs::path> flushed;
  // The seam holds one observer for the whole process, and the destructor clears it. Two logs must
  // not live at once, hence the separate block around each one in the tests.
  FlushLog() { platform::sync_seam::set_observer(this); }
  ~FlushLog() { platform::sync_seam::set_observer(nullptr); }
  bool on_sync(int fd) override {
    // The seam gives a descriptor, not a path. The link in /proc/self/fd leads back to the name,
    // with symbolic links already resolved.
    flushed.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)));
    return false;
  }
  void on_rename(const char*, const char*, bool) override {}
};

TEST(ProfileFiles, FolderSyncsRunInOrderOnceEachAndStopAtAFailure) {
  test::TempDir dir;
  // Canonical paths are needed because the log records resolved ones; a temporary folder reached
  // through a link would otherwise never compare equal.
  const fs::path a = fs::canonical(dir.path()), b = a / "b", missing = a / "absent";
  fs::create_directories(b);
  {
    FlushLog log;
    // Repeated folders are flushed once, at their first place: b, a, b, a gives b, a.
    const fs::path dirs[] = {b, a, b, a};
    ASSERT_TRUE(sync_folders(dirs));
    EXPECT_EQ(log.flushed, (std::vector<fs::path>{b, a}));
  }
  {
    FlushLog log;
    const fs::path dirs[] = {a, missing, b};
    auto synced = sync_folders(dirs);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(),
              "synchronisation de " + display_path(missing) + " : " + platform::system_error_text(ENOENT));
    // b comes after the missing folder and is not flushed, while the flush of a, done before the
    // failure, stands.
    EXPECT_EQ(log.flushed, std::vector<fs::path>{a});
  }
  // A tree: each file, then its folder, up to the root.
  std::ofstream(b / "f") << "x";
  {
    FlushLog log;
    ASSERT_TRUE(sync_folder_tree(b));
    EXPECT_EQ(log.flushed, (std::vector<fs::path>{b / "f", b}));
  }
  auto tree = sync_folder_tree(missing);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().rfind("synchronisation de " + display_path(missing) + " : ", 0), 0u) << tree.error();
}

TEST(ProfileFiles, Sha256ReadsWholeChunks) {
  test::TempDir dir;
  std::ofstream(dir / "empty");
  EXPECT_EQ(*sha256_file(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The digest of a file read from disk must equal that of the same 65536 bytes hashed in one
  // call, so reading may neither drop nor repeat bytes where the file ends.
  std::ofstream(dir / "chunk", std::ios::binary) << std::string(65536, 'a');
  EXPECT_EQ(*sha256_file(dir / "chunk"), platform::sha256_hex(std::string(65536, 'a')));
  EXPECT_EQ(sha256_file(dir / "none").error(), "ouverture de " + (dir / "none").string() + " : No such file or directory");
  // Linux lets a folder be opened for reading and fails at the first read, which is why this error
  // is labelled as a reading one and not as an opening one.
  EXPECT_EQ(sha256_file(dir.path()).error(), "lecture de " + dir.path().string() + " : Is a directory");
}

TEST(ProfileFiles, LockTestLeavesALockFileAndSeesAHeldLock) {
  test::TempDir dir;
  const fs::path store = dir / "cognition";
  fs::create_directory(store);
  ASSERT_TRUE(ensure_profile_unlocked(dir.path()));
  // Testing the lock needs a file to lock, so LOCK is created when absent. It stays behind, empty,
  // and the store folder states further down have to allow for it.
  EXPECT_TRUE(fs::exists(store / "LOCK"));
  EXPECT_EQ(fs::file_size(store / "LOCK"), 0u);

  // A store engine's lock on LOCK, as a running Quorin holds it.
  int fd = ::open((store / "LOCK").c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open file description lock belongs to the opening, not to the process, so it conflicts with
  // the second opening made by the test below. A classic record lock held by this same process
  // would not. The length left at 0 covers the whole file.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  auto refused = ensure_profile_unlocked(dir.path());
  ::close(fd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("le profil est utilisé (" + store.string() +
                                      ") : fermez Quorin avant la récupération (",
                                  0),
            0u)
      << refused.error();
  // This profile folder does not exist: with no store to lock there is nothing in use, and the
  // test passes.
  EXPECT_TRUE(ensure_profile_unlocked(dir / "empty-profile"));
}

using test::LockingChild;
using test::LockKind;

// A 0.2 store is told by its commit log: a segment file in `clog`, or in
// `.merge/clog` while a compaction swaps it in, not another program's file.
TEST(ProfileFiles, AStoreHoldsACommitLog) {
  struct Case {
    const char* name;
    std::vector<const char*> folders;
    std::vector<const char*> files;
    bool store;
  };
  // The name of the file decides, not just its place: .clog and .repair segments count, but
  // "._00000000000000000000.clog" does not despite its ending. A manifest, an empty clog, a folder
  // inside clog and a plain file named clog are not enough either.
  const std::vector<Case> cases = {
      {"empty", {}, {}, false},
      {"manifest only", {"manifest"}, {"manifest/00000000000000000000.manifest"}, false},
      {"empty clog", {"clog"}, {}, false},
      {"clog holding a folder", {"clog/x"}, {}, false},
      {"clog a file", {}, {"clog"}, false},
      {"segment", {"clog"}, {"clog/00000000000000000000.clog"}, true},
      {"set-aside segment", {"clog"}, {"clog/00000000000000000000.repair"}, true},
      {"log mid-swap", {".merge/clog"}, {".merge/clog/00000000000000000000.clog", ".recovery_state"}, true},
      {"segment among other programs' files",
       {"clog"},
       {"clog/.DS_Store", "clog/00000000000000000000.clog", "clog/._00000000000000000000.clog"},
       true},
      {"other programs' files only", {"clog"}, {"clog/.DS_Store", "clog/._00000000000000000000.clog"}, false},
      {"other programs' files mid-swap", {".merge/clog"}, {".merge/clog/Thumbs.db", ".recovery_state"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path store = dir / "magasin";
    fs::create_directories(store);
    // Folders are made before files because opening a stream does not create missing parents.
    for (const char* f : c.folders) fs::create_directories(store / f);
    for (const char* f : c.files) std::ofstream(store / f) << "x";
    EXPECT_EQ(holds_commit_log(store), c.store);
  }
}

// A store's LOCK held by another program with either kind of lock is seen;
// the message names the store folder.
TEST(ProfileFiles, LockTestSeesEitherKindOfLockOfAnotherProcess) {
  test::TempDir dir;
  const fs::path store = dir / "quorin-vesk.vkv";
  fs::create_directories(store / "clog");
  // This store is not named cognition. The commit log segment is what marks it as a store whose
  // LOCK has to be tested.
  std::ofstream(store / "clog" / "00000000000000000000.clog") << "journal";
  // On a local Linux file system, flock locks and record locks do not see each other, so a test
  // that tried one kind would miss a holder of the other.
  for (LockKind kind : {LockKind::open_file, LockKind::whole_file}) {
    SCOPED_TRACE(kind == LockKind::whole_file ? "flock" : "record lock");
    LockingChild child(store / "LOCK", kind);
    auto refused = ensure_profile_unlocked(dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "le profil est utilisé (" + store.string() +
                                   ") : fermez Quorin avant la récupération (" +
                                   platform::system_error_text(EWOULDBLOCK) + ")");
    // The system drops a process's locks when it dies, so the same profile must pass right after
    // the kill, although LOCK is still there.
    child.kill();
    EXPECT_TRUE(ensure_profile_unlocked(dir.path()));
  }
}

// The run lock: one holder per profile, here or in another process, gone
// with its holder; it never makes the holder's own lock test fail, and it
// lies in the profile folder, outside the stores.
TEST(ProfileFiles, RunLockAdmitsOneRunPerProfile) {
  test::TempDir dir;
  const fs::path profile = dir / "profil";
  fs::create_directories(profile / "cognition");
  // The refusal names the profile folder and the commands that may hold it, unlike the store
  // lock's message, which names the store and asks to close Quorin.
  const std::string refusal = "le profil est utilisé (" + profile.string() +
                              ") : une commande de récupération est déjà en cours sur ce profil (export, apply "
                              "ou verify) ; attendez qu'elle se termine, puis relancez (" +
                              platform::system_error_text(EWOULDBLOCK) + ")";
  {
    auto held = hold_profile_lock(profile);
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(held->held());
    EXPECT_TRUE(fs::is_regular_file(profile / "recovery.lock"));
    // The second attempt comes from the same process and is still refused, so the lock also
    // separates two holders inside one program.
    auto second = hold_profile_lock(profile);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), refusal);
    // The same profile by another spelling is the same lock.
    auto other_spelling = hold_profile_lock(profile / "cognition" / "..");
    ASSERT_FALSE(other_spelling);
    // The run lock and the store lock are different files, so a command that holds the first can
    // still test the second.
    EXPECT_TRUE(ensure_profile_unlocked(profile));
    EXPECT_FALSE(fs::exists(profile / "cognition" / "recovery.lock"));
  }
  {
    // The first holder went out of scope with the block above, and that alone must free the lock.
    // The file itself may stay.
    auto held = hold_profile_lock(profile);
    ASSERT_TRUE(held) << "freed when its holder went";
  }

  {
    LockingChild child(profile / "recovery.lock", LockKind::whole_file);
    auto refused = hold_profile_lock(profile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), refusal);
    child.kill();
    EXPECT_TRUE(hold_profile_lock(profile)) << "a killed holder leaves no lock";
  }

  // Nothing to hold, and nothing made, where there is no profile folder.
  auto none = hold_profile_lock(dir / "absent");
  ASSERT_TRUE(none);
  // Success does not imply a lock: without a profile folder the result is good but holds nothing,
  // and held() tells the two apart.
  EXPECT_FALSE(none->held());
  EXPECT_FALSE(fs::exists(dir / "absent"));
  // A folder where the lock file belongs.
  fs::remove(profile / "recovery.lock");
  // A folder in the lock's place gets a message with a remedy, since waiting for another command
  // would not help.
  fs::create_directory(profile / "recovery.lock");
  auto unopened = hold_profile_lock(profile);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error(), "verrou de profil refusé : " + (profile / "recovery.lock").string() +
                                  " n'est pas un fichier ordinaire. Supprimez-le ; l'outil recrée ce fichier.");
}

// A lock call that fails for want of lock support or of a working device
// says what failed: only a holder makes the profile "in use".
TEST(ProfileFiles, ALockErrorIsNotAProfileInUse) {
  test::TempDir dir;
  const fs::path profile = dir / "profil";
  fs::create_directories(profile / "cognition");
  // The failing seam is process-wide and a failed ASSERT leaves the test at once. The destructor
  // resets it on that path too, so later tests lock normally.
  struct Restore {
    ~Restore() { platform::lock_seam::fail_locks_with(0); }
  } restore;
  // None of these codes means that someone else holds the lock. Both functions must pass on the
  // system's cause with the path of the file they tried, recovery.lock for one and cognition/LOCK
  // for the other.
  for (const int code : {ENOLCK, EINVAL, EIO}) {
    SCOPED_TRACE(code);
    const std::string cause = platform::system_error_text(code);
    platform::lock_seam::fail_locks_with(code);
    auto held = hold_profile_lock(profile);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "verrouillage de " + (profile / "recovery.lock").string() + " : " + cause);
    auto tested = ensure_profile_unlocked(profile);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), "verrouillage de " + (profile / "cognition" / "LOCK").string() + " : " + cause);
  }
  platform::lock_seam::fail_locks_with(0);
  EXPECT_TRUE(hold_profile_lock(profile));
  EXPECT_TRUE(ensure_profile_unlocked(profile));
}

TEST(ProfileFiles, CreateNewDirRefusesWhatExists) {
  test::TempDir dir;
  std::ofstream(dir / "file");
  // What exists need not be a folder: a plain file at the destination is refused with the same
  // words.
  EXPECT_EQ(create_new_dir(dir.path(), dir / "file").error(), "la destination existe déjà : " + (dir / "file").string());
  EXPECT_TRUE(create_new_dir(dir.path(), dir / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  // Here the destination is absent but its parent is a file, so the failure is one of creation and
  // not of something already there.
  EXPECT_EQ(create_new_dir(dir.path(), dir / "file" / "x").error().rfind("création de " + (dir / "file" / "x").string() + " : ", 0), 0u);
}

// The mask of a command is no wider than the folders it works from for the
// group and others, but never takes its owner's rights from them: a store
// its owner made unreadable leaves what the tool makes readable and
// writable to the tool. Under umask 022, a file made 0666 and a folder 0777.
TEST(ProfileFiles, TheCreationMaskNarrowsTheAudienceAndNeverTheOwner) {
  struct Case {
    const char* name;
    std::vector<unsigned> folders;
    unsigned file, folder;
  };
  // With 0750 folders, group write and others' rights are missing, so the mask is 027: 0666
  // becomes 0640 and 0777 becomes 0750. With 0500 the owner's write bit is missing as well, but
  // that is not carried over: the mask is 077, which gives 0600 and 0700.
  const Case cases[] = {
      {"open folders", {0755, 0755}, 0644, 0755},
      {"a private store", {0755, 0700}, 0600, 0700},
      {"a store shared with the group", {0750, 0750}, 0640, 0750},
      {"a store its owner made unreadable", {0755, 0000}, 0600, 0700},
      {"a store its owner may read only", {0755, 0500}, 0600, 0700},
  };
  // The umask belongs to the whole process. It is fixed here so that the expected modes do not
  // depend on the user's setting, and put back at the end.
  const mode_t usual = ::umask(022);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::vector<fs::path> folders;
    for (unsigned mode : c.folders) {
      folders.push_back(dir / ("f" + std::to_string(folders.size())));
      fs::create_directory(folders.back());
      ::chmod(folders.back().c_str(), mode);
    }
    // n is used in both names and raised in the second, so the file and the folder of a case share
    // a number.
    const fs::path file = dir / ("file" + std::to_string(n)), folder = dir / ("folder" + std::to_string(n++));
    {
      // The narrowed mask lasts as long as this object. Were 077 to outlive the second case, the
      // third would give 0600 where 0640 is expected.
      const platform::NarrowedCreationMask narrowed = narrow_to_folders({folders[0], folders[1]});
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      ASSERT_GE(fd, 0);
      ::close(fd);
      ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.folder);
    // Owner rights are given back before the temporary folder goes, since an ordinary user cannot
    // list a folder with mode 0000.
    for (const fs::path& f : folders) ::chmod(f.c_str(), 0700);
  }
  ::umask(usual);
}

TEST(ProfileFiles, StoreCopyRefusesLinksAndKeepsWhatItCopied) {
  test::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "sub");
  std::ofstream(src / "sub" / "data") << "d";
  EXPECT_TRUE(copy_to_new_dir(src, dir / "copy"));
  EXPECT_EQ(slurp(dir / "copy" / "sub" / "data"), "d");
  // A second copy to the same place is refused even though the contents are identical; nothing is
  // merged or replaced.
  EXPECT_EQ(copy_to_new_dir(src, dir / "copy").error(), "la destination existe déjà : " + (dir / "copy").string());
  EXPECT_EQ(copy_to_new_dir(src / "sub" / "data", dir / "c2").error(),
            "répertoire source absent : " + (src / "sub" / "data").string());

  fs::create_symlink(src / "sub" / "data", src / "sub" / "link");
  auto refused = copy_to_new_dir(src, dir / "copy2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "lien symbolique refusé dans le magasin : " + (src / "sub" / "link").string());
  // A refusal midway does not take the new folder away, so a caller that wants no partial copy has
  // to remove it.
  EXPECT_TRUE(fs::is_directory(dir / "copy2"));

  // A missing source is accepted here and gives an empty destination, where copy_to_new_dir
  // reports it as an error.
  EXPECT_TRUE(copy_optional_dir(dir / "missing", dir / "empty"));
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
}

// The removal of a run folder takes links away, never what they name, and
// names the entry that stays when one cannot be removed.
TEST(ProfileFiles, FolderTreeRemovalKeepsWhatLinksNameAndNamesWhatStays) {
  test::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "kept");
  std::ofstream(outside / "kept" / "note") << "n";
  const fs::path run = dir / "run";
  fs::create_directories(run / "a" / "b" / "c");
  std::ofstream(run / "a" / "b" / "c" / "data") << "d";
  std::ofstream(run / "top") << "t";
  fs::create_directory_symlink(outside / "kept", run / "a" / "to-folder");
  fs::create_symlink(outside / "kept" / "note", run / "to-file");
  // The function returns what was left behind, so an empty result means success and EXPECT_FALSE
  // is the good outcome.
  EXPECT_FALSE(remove_folder_tree(run));
  // symlink_status looks at the entry itself; a plain exists would also say no for a link whose
  // target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_EQ(slurp(outside / "kept" / "note"), "n");
  EXPECT_FALSE(remove_folder_tree(dir / "missing"));

  // An immutable file, which not even root may remove.
  fs::create_directories(run / "sub");
  const fs::path stuck = run / "sub" / "stuck";
  std::ofstream(stuck) << "s";
  // The descriptor is opened before the flag is set and kept open through the removal, because the
  // flag is cleared through it afterwards.
  const int fd = ::open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The current flags are read first and the immutable one is added to them, so others are kept.
  // Setting it takes a privilege and a file system that knows it, hence the skip when either call
  // fails.
  const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!set) {
    ::close(fd);
    GTEST_SKIP() << "no immutable files here: " << platform::system_error_text(errno);
  }
  const std::optional<LeftBehind> left = remove_folder_tree(run);
  // The flag is cleared before any assertion on the result: a failed ASSERT would leave the test
  // early, with a file that nobody could remove from the temporary folder.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->entry, stuck);
  EXPECT_EQ(left->error, EPERM);
  // The entry stayed because of an error code, so no signal is reported beside it.
  EXPECT_EQ(left->signal, 0);
  // With the flag gone the same call finishes the work, so a removal that stopped partway can be
  // run again.
  EXPECT_FALSE(remove_folder_tree(run));
}

// Only a CURRENT file makes a database; of the store's names, only the
// lock test's LOCK may lie in an empty folder, beside what other programs
// leave there.
TEST(ProfileFiles, StoreFolderStates) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // a name ending in "/" is a folder
    std::optional<StoreFolder> state;  // none: refused as damaged
  };
  // CURRENT counts at the top level and under its exact name: "sub/CURRENT", "CURRENT~" and
  // "._CURRENT" do not make a database. A store's own file without CURRENT, even just LOG or
  // 000003.dbtmp, means damage and not an empty folder, so such a folder is never taken for a
  // fresh one.
  const std::vector<Case> cases = {
      {"nothing", {}, StoreFolder::empty},
      {"lock only", {"LOCK"}, StoreFolder::empty},
      {"database", {"CURRENT", "LOCK", "MANIFEST-000005", "000009.sst"}, StoreFolder::database},
      {"no CURRENT", {"LOCK", "MANIFEST-000005", "000009.sst", "000008.log"}, std::nullopt},
      {"an info log only", {"LOG"}, std::nullopt},
      {"a folder only", {"archive/"}, std::nullopt},
      {"CURRENT in a folder below", {"sub/", "sub/CURRENT"}, std::nullopt},
      // What other programs leave in a new profile's cognition is no store.
      {"a file manager's file only", {".DS_Store"}, StoreFolder::empty},
      {"an earlier run's lock file and the copy of a Mac's for it", {"LOCK", "._LOCK"}, StoreFolder::empty},
      {"names no list foresees", {"Icon\r", ".localized", ".directory", "CURRENT~", "Thumbs.db", "._CURRENT",
                                  ".Trashes/", ".Trashes/501/000008.log", ".Spotlight-V100/", ".fseventsd/",
                                  "System Volume Information/"},
       StoreFolder::empty},
      {"a database beside them", {"CURRENT", "MANIFEST-000005", ".DS_Store", "._CURRENT"}, StoreFolder::database},
      {"a file of the store's among them", {".DS_Store", "._LOCK", "LOCK", "MANIFEST-000005"}, std::nullopt},
      {"a temporary file of the store's", {".DS_Store", "000003.dbtmp"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path cognition = dir / "cognition";
    fs::create_directories(cognition);
    // Files are created in the order listed, so a folder such as ".Trashes/" has to stand before
    // the files inside it.
    for (const std::string& f : c.files) {
      if (f.ends_with("/"))
        fs::create_directories(cognition / f);
      else
        std::ofstream(cognition / f) << "x";
    }
    auto state = store_folder_state(cognition);
    if (c.state) {
      ASSERT_TRUE(state) << state.error();
      EXPECT_EQ(*state, *c.state);
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error(), "magasin V3 endommagé : " + cognition.string() +
                                   " contient des fichiers mais aucune base (CURRENT absent). Réparez-le ou remettez "
                                   "une sauvegarde à sa place, puis relancez.");
    }
  }
  test::TempDir dir;
  // An absent folder is a reading error, not an empty store; callers have to tell the two apart
  // beforehand.
  EXPECT_EQ(store_folder_state(dir / "absent").error(),
            "lecture de " + (dir / "absent").string() + " : No such file or directory");
}

TEST(ProfileFiles, EntryNamesAndStamps) {
  EXPECT_EQ(*check_dir_entry_name("/b", "cognition"), fs::path("/b/cognition"));
  // The name must be a single step below its parent. "." and ".." would lead elsewhere, and a
  // backslash is refused as well although Linux allows it in names.
  for (const char* bad : {".", "..", "a/b", "a\\b"})
    EXPECT_EQ(check_dir_entry_name("/b", bad).error(), std::string("nom de répertoire refusé : ") + bad);
  const std::string stamp = backup_timestamp();
  // The layout is that of 20260101T000000.000Z: 8 digits of date, T at index 8, 6 digits of time,
  // a point at index 15, 3 digits of milliseconds and Z, 20 characters in total.
  ASSERT_EQ(stamp.size(), 20u) << stamp;
  EXPECT_EQ(stamp[8], 'T');
  EXPECT_EQ(stamp[15], '.');
  EXPECT_EQ(stamp.back(), 'Z');
}

}  // namespace
}  // namespace qlr::app
