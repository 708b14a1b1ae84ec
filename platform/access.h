// Who may use a file: its group, permission bits and ACLs, carried from one
// file or folder to another as a copy that keeps its audience needs them.
#pragma once

#include "platform/files.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace qlr::platform {

// Gives `to` (open as `to_fd`) the group, the permission bits and the access
// ACL of `from` (open as `from_fd`), and for a folder its default ACL, in the
// order that keeps each: the group first (a change of group may clear the
// set-group-id bit), then the mode, then the ACL, whose mask is the group
// bits. `to` gets no permission bit outside `limit` (0777: the mode of
// `from` whole), and the owner's bits of `owner_always` whatever `from`
// has; the set-id and sticky bits always come from `from`.
//
// Where the group cannot be given (the process is not in it) or an extended
// ACL cannot be set (the file system holds none), `to` gets no group or
// other bits rather than wider ones; a file system without ACLs takes the
// mode alone when `from` has no ACL beyond it. Returns 0, or the errno of
// the call that failed.
int carry_access(int from_fd, const std::filesystem::path& from, int to_fd, const std::filesystem::path& to,
                 unsigned limit = 0777, unsigned owner_always = 0);

// Whether `path` (links followed) carries an access ACL beyond its mode:
// its group bits then cap named entries, and say nothing of who they are.
// True where the question fails otherwise than for want of ACL support:
// the failure may hide one.
bool has_access_acl(const std::filesystem::path& path);

// Who the access ACL of `path` (links followed) lets write, beyond its
// owner: each named account or group whose entry, within the mask, allows
// it, in the ACL's order, and the bits of the owning group's own entry (the
// mode's group bits show the mask). None where there is no ACL beyond the
// mode, or it cannot be read.
struct AclWriters {
  struct Entry {
    bool group = false;  // a named group, else a named account
    unsigned id = 0;
  };
  std::vector<Entry> writers;
  unsigned owning_group_bits = 0;  // 07 at most
  bool owning_group_writes = false;  // within the mask
};
std::optional<AclWriters> acl_writers(const std::filesystem::path& path);

// How much of `from`'s mode give_access_of gives.
enum class AccessLimit {
  whole,     // a copy that takes the place of `from`: exactly its access
  writable,  // a copy the runner opens and writes into: the owner's bits too
  as_made,   // a new folder: no permission bit it was made without, the owner's own bits too
};

// carry_access between the entries at `from` and `to` (links followed).
// Errors: io_failed with `to` as the path.
Result<void, FileError> give_access_of(const std::filesystem::path& from, const std::filesystem::path& to,
                                       AccessLimit limit);

}  // namespace qlr::platform
