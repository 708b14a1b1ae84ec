// Who may read a shared profile once the real tool ran on it as its owner:
// the group or the ACL it was shared by still reaches what the tool
// restored, backed up or exported, and an account outside them, one of the
// owner's primary group, reads none of it.
#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"

namespace qlr::app::audience {
namespace {

namespace fs = std::filesystem;
using test::Ran;

// Accounts and groups made for one test under names no other run uses,
// removed when the object goes, whatever the test gave.
class Accounts {
 public:
  explicit Accounts(fs::path scratch) : scratch_(std::move(scratch)) {}
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;
  ~Accounts() {
    for (const std::string& u : users_)
      if (!run({"/usr/sbin/userdel", "-f", u})) ADD_FAILURE() << "account " << u << " left behind";
    for (const std::string& g : groups_)
      if (!run({"/usr/sbin/groupdel", g})) ADD_FAILURE() << "group " << g << " left behind";
  }

  std::optional<gid_t> group(const std::string& suffix) {
    const std::string name = prefix() + suffix;
    if (!run({"/usr/sbin/groupadd", name})) return std::nullopt;
    groups_.push_back(name);
    const struct group* g = ::getgrnam(name.c_str());
    if (g == nullptr) return std::nullopt;
    return g->gr_gid;
  }

  std::optional<uid_t> user(const std::string& suffix, gid_t primary, std::optional<gid_t> other = std::nullopt) {
    const std::string name = prefix() + suffix;
    std::vector<std::string> argv = {"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-g",
                                     std::to_string(primary)};
    if (other) argv.insert(argv.end(), {"-G", std::to_string(*other)});
    argv.push_back(name);
    if (!run(argv)) return std::nullopt;
    users_.push_back(name);
    const struct passwd* p = ::getpwnam(name.c_str());
    if (p == nullptr) return std::nullopt;
    return p->pw_uid;
  }

 private:
  static std::string prefix() { return "qau" + std::to_string(::getpid()); }

  // Another run may hold the account files' lock for a while: tried again.
  bool run(const std::vector<std::string>& argv) {
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (test::run_program(argv, scratch_).status == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  fs::path scratch_;
  std::vector<std::string> users_;
  std::vector<std::string> groups_;
};

struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

Ran run_as(const Identity& who, const std::vector<std::string>& argv, const fs::path& scratch) {
  return test::run_prepared(argv, scratch, [&] {
    return ::setgroups(who.groups.size(), who.groups.data()) == 0 && ::setgid(who.gid) == 0 &&
           ::setuid(who.uid) == 0;
  });
}

// `dir` and every entry below it.
std::vector<fs::path> tree(const fs::path& dir) {
  std::vector<fs::path> out = {dir};
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Those of `paths` that `who` could read: a folder listed, a file's bytes.
std::vector<std::string> read_by(const Identity& who, const std::vector<fs::path>& paths, const fs::path& scratch) {
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "for f do if [ -d \"$f\" ]; then ls -a \"$f\" >/dev/null 2>&1 && echo \"$f\"; "
                                   "elif cat \"$f\" >/dev/null 2>&1; then echo \"$f\"; fi; done",
                                   "sh"};
  for (const fs::path& p : paths) argv.push_back(p.string());
  const Ran ran = run_as(who, argv, scratch);
  std::vector<std::string> read;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) read.push_back(line);
  return read;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.string());
  return out;
}

// The ACL as text with numeric ids, "" when it cannot be read.
std::string acl_text(const fs::path& p, acl_type_t type) {
  acl_t acl = ::acl_get_file(p.c_str(), type);
  if (acl == nullptr) return "";
  char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
  std::string out = text != nullptr ? text : "";
  ::acl_free(text);
  ::acl_free(acl);
  return out;
}

// Sets on `p` the ACL written as `text`.
bool set_acl(const fs::path& p, acl_type_t type, const std::string& text) {
  acl_t acl = ::acl_from_text(text.c_str());
  if (acl == nullptr) return false;
  const bool set = ::acl_set_file(p.c_str(), type, acl) == 0;
  ::acl_free(acl);
  return set;
}

// Gives every entry of `dir`, itself included, to `uid`:`gid`, folders
// `dir_mode` and files `file_mode`.
void share_tree(const fs::path& dir, uid_t uid, gid_t gid, unsigned dir_mode, unsigned file_mode) {
  for (const fs::path& p : tree(dir)) {
    ::lchown(p.c_str(), uid, gid);
    ::chmod(p.c_str(), fs::is_directory(p) ? dir_mode : file_mode);
  }
}

bool reachable_by_others(const fs::path& path) {
  for (fs::path at = fs::absolute(path); at.has_relative_path(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & 01) == 0) return false;
  }
  return true;
}

enum class Shared { by_group, by_acl, export_by_group };

struct AudienceCase {
  const char* name;
  Shared how;
  bool owner_in_group = true;  // else the group cannot be given to the copies
  bool archive = true;         // else apply makes a new one
};

// A profile shared by a group (setgid folders 2770 of a group the owner is
// in, files 0660) or by an ACL (folders 0700 with read access for a friend,
// files 0600 likewise), in a profile folder that the owner's primary group
// may enter, as a home folder often is. Apply, or an export of a shared 0.2
// store, run by the owner under umask 022: what it restores, backs up or
// exports still holds the group or the ACL entries, the friend reads all
// of it and an account of the owner's primary group reads none of it. Run
// by an owner outside the group, the copies cannot take it: then nobody
// but the owner reads them.
TEST(EndToEnd, ASharedProfileKeepsItsAudience) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make accounts and give them files";
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  ::chmod(scratch.c_str(), 0755);
  if (!reachable_by_others(QLR_TOOL_PATH) || !reachable_by_others(scratch))
    GTEST_SKIP() << "the tool or the scratch folder is out of another account's reach";

  Accounts accounts(scratch);
  const std::optional<gid_t> primary = accounts.group("p"), share = accounts.group("g"), own = accounts.group("n");
  if (!primary || !share || !own) GTEST_SKIP() << "groups cannot be made here (groupadd failed)";
  const std::optional<uid_t> owner = accounts.user("o", *primary, *share), friend_uid = accounts.user("f", *own, *share),
                             outsider = accounts.user("x", *primary);
  if (!owner || !friend_uid || !outsider) GTEST_SKIP() << "accounts cannot be made here (useradd failed)";
  const Identity as_owner{*owner, *primary, {*primary, *share}};
  const Identity as_friend{*friend_uid, *own, {*own, *share}};
  const Identity as_outsider{*outsider, *primary, {*primary}};

  // Where the owner's exports go.
  const fs::path outputs = scratch / "outputs";
  fs::create_directory(outputs);
  share_tree(outputs, *owner, *primary, 0755, 0644);
  const fs::path bundle = scratch / "bundle.json";
  fs::copy_file(bench.bundle, bundle);
  ::chmod(bundle.c_str(), 0644);
  const std::string f = std::to_string(*friend_uid);
  const std::string folder_acl = "user::rwx,user:" + f + ":r-x,group::---,mask::r-x,other::---";
  const std::string file_acl = "user::rw-,user:" + f + ":r--,group::---,mask::r--,other::---";

  const AudienceCase cases[] = {
      {"apply, shared by group", Shared::by_group},
      {"apply, shared by ACL", Shared::by_acl},
      {"export, 0.2 store shared by group", Shared::export_by_group},
      {"apply, shared by a group the owner is not in", Shared::by_group, false},
      {"apply, shared by group, no archive yet", Shared::by_group, true, false},
  };
  const Identity as_owner_alone{*owner, *primary, {*primary}};
  int runs = 0;
  for (const AudienceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    test::copy_tree(bench.base.legacy, p / "quorin-vesk.vkv");
    share_tree(p, *owner, *primary, 0755, 0644);
    if (!c.archive) fs::remove_all(p / "archive");
    std::vector<fs::path> shared = {p / "quorin-vesk.vkv"};
    if (c.how != Shared::export_by_group) shared = {p / "cognition"};
    if (c.how != Shared::export_by_group && c.archive) shared.push_back(p / "archive");
    for (const fs::path& dir : shared) {
      if (c.how != Shared::by_acl) {
        share_tree(dir, *owner, *share, 02770, 0660);
        continue;
      }
      share_tree(dir, *owner, *primary, 0700, 0600);
      for (const fs::path& e : tree(dir)) {
        const bool folder = fs::is_directory(e);
        if (!set_acl(e, ACL_TYPE_ACCESS, folder ? folder_acl : file_acl) ||
            (folder && !set_acl(e, ACL_TYPE_DEFAULT, folder_acl)))
          GTEST_SKIP() << "the scratch folder's file system holds no ACLs";
      }
    }

    const fs::path output = outputs / std::to_string(runs++);
    std::vector<std::string> argv = {QLR_TOOL_PATH, c.how == Shared::export_by_group ? "export" : "apply",
                                     "--profile", p.string()};
    if (c.how == Shared::export_by_group)
      argv.insert(argv.end(), {"--output", output.string()});
    else
      argv.insert(argv.end(), {"--bundle", bundle.string()});
    const mode_t previous = ::umask(022);
    const Ran ran = run_as(c.owner_in_group ? as_owner : as_owner_alone, argv, scratch);
    ::umask(previous);
    ASSERT_EQ(ran.status, 0) << ran.err;

    std::vector<fs::path> made;
    if (c.how == Shared::export_by_group) {
      made = tree(output);
    } else {
      const std::vector<fs::path> backups = test::backup_folders(p);
      ASSERT_EQ(backups.size(), 1u);
      for (const fs::path& root : {p / "cognition", p / "archive", backups[0]})
        for (const fs::path& e : tree(root)) made.push_back(e);
    }
    for (const fs::path& e : made) {
      SCOPED_TRACE(e.string());
      struct stat st {};
      ASSERT_EQ(::lstat(e.c_str(), &st), 0);
      if (c.how == Shared::by_acl) {
        EXPECT_NE(acl_text(e, ACL_TYPE_ACCESS).find("user:" + f + ":r"), std::string::npos)
            << acl_text(e, ACL_TYPE_ACCESS);
      } else if (c.owner_in_group) {
        EXPECT_EQ(st.st_gid, *share);
      }
    }
    for (const fs::path& dir : shared) {
      struct stat st {};
      ASSERT_EQ(::stat(dir.c_str(), &st), 0);
      if (c.how == Shared::by_acl) {
        EXPECT_EQ(acl_text(dir, ACL_TYPE_ACCESS), folder_acl);
        EXPECT_EQ(acl_text(dir, ACL_TYPE_DEFAULT), folder_acl);
      } else if (c.how == Shared::by_group) {
        EXPECT_EQ(st.st_mode & 07777, c.owner_in_group ? 02770u : 02700u);
      }
    }
    EXPECT_EQ(read_by(as_friend, made, scratch),
              c.owner_in_group ? names(made) : std::vector<std::string>{});
    EXPECT_EQ(read_by(as_outsider, made, scratch), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qlr::app::audience
