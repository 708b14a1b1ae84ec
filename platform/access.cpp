#include "platform/access.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qlr::platform {

namespace {

// No ACLs on this file system (tmpfs built without them, FAT, some network
// mounts).
bool acls_unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

struct Acl {
  acl_t acl = nullptr;
  Acl() = default;
  explicit Acl(acl_t a) : acl(a) {}
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;
  ~Acl() {
    if (acl != nullptr) ::acl_free(acl);
  }
};

// The access ACL of `fd` when it holds entries beyond its mode; none on a
// file system without ACLs. -1 and errno on another failure.
int extended_access_acl(int fd, Acl& out) {
  Acl got(::acl_get_fd(fd));
  if (got.acl == nullptr) return acls_unsupported(errno) ? 0 : -1;
  const int beyond = ::acl_equiv_mode(got.acl, nullptr);
  if (beyond < 0) return -1;
  if (beyond == 1) std::swap(out.acl, got.acl);
  return 0;
}

// The default ACL of folder `dir` when it has one.
int default_acl(const std::filesystem::path& dir, Acl& out) {
  Acl got(::acl_get_file(dir.c_str(), ACL_TYPE_DEFAULT));
  if (got.acl == nullptr) return acls_unsupported(errno) ? 0 : -1;
  if (::acl_entries(got.acl) > 0) std::swap(out.acl, got.acl);
  return 0;
}

// Takes from `to` the ACL entries it may have been given by its folder's
// default ACL, as its mode `mode` alone grants: a folder also loses its own
// default ACL.
int strip_acls(int to_fd, const std::filesystem::path& to, bool dir, unsigned mode) {
  const int extended = ::acl_extended_fd(to_fd);
  if (extended < 0 && !acls_unsupported(errno)) return -1;
  if (extended == 1) {
    Acl plain(::acl_from_mode(static_cast<mode_t>(mode)));
    if (plain.acl == nullptr || ::acl_set_fd(to_fd, plain.acl) != 0) return -1;
  }
  if (dir && ::acl_delete_def_file(to.c_str()) != 0 && errno != ENODATA && !acls_unsupported(errno)) return -1;
  return 0;
}

}  // namespace

bool has_access_acl(const std::filesystem::path& path) {
  const int extended = ::acl_extended_file(path.c_str());
  return extended == 1 || (extended < 0 && !acls_unsupported(errno));
}

std::optional<AclWriters> acl_writers(const std::filesystem::path& path) {
  Acl acl(::acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
  if (acl.acl == nullptr || ::acl_equiv_mode(acl.acl, nullptr) != 1) return std::nullopt;
  AclWriters out;
  bool mask_writes = true;
  struct Named {
    AclWriters::Entry entry;
    bool writes;
  };
  std::vector<Named> named;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl.acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0) return std::nullopt;
    const bool writes = ::acl_get_perm(perms, ACL_WRITE) == 1;
    if (tag == ACL_MASK) {
      mask_writes = writes;
    } else if (tag == ACL_GROUP_OBJ) {
      out.owning_group_bits = (::acl_get_perm(perms, ACL_READ) == 1 ? 4u : 0u) | (writes ? 2u : 0u) |
                              (::acl_get_perm(perms, ACL_EXECUTE) == 1 ? 1u : 0u);
      out.owning_group_writes = writes;
    } else if (tag == ACL_USER || tag == ACL_GROUP) {
      void* qualifier = ::acl_get_qualifier(entry);
      if (qualifier == nullptr) return std::nullopt;
      const unsigned id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier) : *static_cast<gid_t*>(qualifier);
      ::acl_free(qualifier);
      named.push_back({{tag == ACL_GROUP, id}, writes});
    }
  }
  for (const Named& n : named)
    if (n.writes && mask_writes) out.writers.push_back(n.entry);
  out.owning_group_writes = out.owning_group_writes && mask_writes;
  return out;
}

int carry_access(int from_fd, const std::filesystem::path& from, int to_fd, const std::filesystem::path& to,
                 unsigned limit, unsigned owner_always) {
  struct stat source {};
  struct stat target {};
  if (::fstat(from_fd, &source) != 0 || ::fstat(to_fd, &target) != 0) return errno;
  const bool dir = S_ISDIR(source.st_mode);
  limit &= 0777;
  owner_always &= 0700;
  unsigned mode = (source.st_mode & 07000) | (source.st_mode & limit) | owner_always;

  // Only root or a member may give a file a group: given another one, the
  // group bits would reach people the owner never chose.
  bool group_kept = true;
  if (source.st_gid != target.st_gid && ::fchown(to_fd, static_cast<uid_t>(-1), source.st_gid) != 0) {
    // ENOSYS: a FUSE driver with no owners at all (FAT).
    if (errno != EPERM && errno != EINVAL && errno != ENOSYS) return errno;
    group_kept = false;
  }
  Acl access;
  Acl defaults;
  if (group_kept) {
    if (extended_access_acl(from_fd, access) != 0) return errno;
    if (dir && default_acl(from, defaults) != 0) return errno;
  } else {
    mode &= ~077u;
  }

  if (set_mode_kept(to_fd, to, mode) != 0) return errno;
  bool narrow = false;
  if (access.acl != nullptr) {
    if (::acl_set_fd(to_fd, access.acl) != 0) {
      if (!acls_unsupported(errno)) return errno;
      narrow = true;
    }
  } else if (strip_acls(to_fd, to, false, mode) != 0) {
    return errno;
  }
  if (dir && !narrow) {
    if (defaults.acl != nullptr) {
      if (::acl_set_file(to.c_str(), ACL_TYPE_DEFAULT, defaults.acl) != 0) {
        if (!acls_unsupported(errno)) return errno;
        narrow = true;
      }
    } else if (::acl_delete_def_file(to.c_str()) != 0 && errno != ENODATA && !acls_unsupported(errno)) {
      return errno;
    }
  }
  if (narrow) {
    // The ACL's audience cannot be named here: nobody but the owner then.
    mode &= ~077u;
    if (set_mode_kept(to_fd, to, mode) != 0) return errno;
    if (strip_acls(to_fd, to, dir, mode) != 0) return errno;
    return 0;
  }
  // The ACL set its owner, mask (the group bits) and other entries: the
  // limit and the owner's bits hold over them too.
  if (access.acl != nullptr && (limit != 0777 || owner_always != 0)) {
    struct stat given {};
    if (::fstat(to_fd, &given) != 0) return errno;
    const unsigned want = (given.st_mode & 07000) | (given.st_mode & limit) | owner_always;
    if (want != (given.st_mode & 07777) && set_mode_kept(to_fd, to, want) != 0) return errno;
  }
  return 0;
}

Result<void, FileError> give_access_of(const std::filesystem::path& from, const std::filesystem::path& to,
                                       AccessLimit limit) {
  auto failed = [&](int code) { return FileError{FileErrorKind::io_failed, to, {}, code, system_error_text(code)}; };
  const int from_fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (from_fd < 0) return fail(failed(errno));
  const int to_fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (to_fd < 0) {
    const int err = errno;
    ::close(from_fd);
    return fail(failed(err));
  }
  unsigned allowed = 0777;
  struct stat made {};
  int err = 0;
  if (limit == AccessLimit::as_made) {
    if (::fstat(to_fd, &made) != 0)
      err = errno;
    else
      allowed = made.st_mode & 0777;
  }
  if (err == 0) err = carry_access(from_fd, from, to_fd, to, allowed, limit == AccessLimit::whole ? 0 : 0700);
  ::close(to_fd);
  ::close(from_fd);
  if (err != 0) return fail(failed(err));
  return {};
}

}  // namespace qlr::platform
