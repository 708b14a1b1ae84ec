/*
 * Finishes at open what a compaction left in the store directory: restore_from_compaction discards
 * .tmp.merge, or has install_merge check .merge, copy newer segments into its log and swap that
 * log in for clog. The mark file .recovery_state carries the progress across a crash: it is
 * written and synced before clog is deleted, and a successful install ends by removing it. While
 * the mark is set and clog is absent, restore_clog_from_merge moves the merged log into place. An
 * interrupted install can therefore be taken up again by the next call.
 */
#include "kv/compaction_restore.h"
#include "kv/console.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "kv/file.h"
#include "kv/manifest.h"
#include "kv/segment.h"

namespace qlr::kv {

namespace fs = std::filesystem;

namespace {

// The whole content of the mark file; load_recovery_state compares for equality, so changing it
// makes marks already on disk read as not set.
constexpr const char* kClogDeleted = "ClogDeleted";

StoreError ec_error(const std::error_code& ec) { return StoreError::io(SystemError::from_errno(ec.value())); }

// Follows symbolic links, and any stat failure counts as "not a directory".
bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path that does not exist is a success, since remove_all reports no error for it.
KvResult<void> remove_tree(const std::string& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) return fail(ec_error(ec));
  return {};
}

void line(ConsoleStream to, const std::string& text) { console_line(to, text); }

// Steps a to e of installing .merge; any failure returns to the caller,
// which puts a moved-away commit log back.
KvResult<void> install_merge(const std::string& dir) {
  const std::string merge = join_path(dir, ".merge");
  const std::string merge_clog = join_path(merge, "clog");
  const std::string clog = join_path(dir, "clog");

  // The merge counts as finished only if its manifest has content and names exactly one compacted
  // segment; none or several give the same MergeManifestMissing error, before clog is touched.
  auto manifest = QLR_TRY(open_manifest_log(merge));
  if (manifest->offset() == 0) return fail(StoreError(StoreError::Kind::MergeManifestMissing));
  auto changes = QLR_TRY(load_manifest(merge));
  std::vector<uint64_t> ids;
  for (const auto& c : changes)
    if (c.kind == ManifestChange::Kind::CompactedSegmentId) ids.push_back(c.segment_id);
  if (ids.size() != 1) return fail(StoreError(StoreError::Kind::MergeManifestMissing));
  const uint64_t boundary = ids[0];
  // Lets go of the manifest log before the steps that move directories; the caller deletes all of
  // .merge after a success.
  manifest.reset();

  if (!is_dir(merge_clog)) {
    // The swap already happened (the crash came after the rename): clog is
    // the installed log and is the only copy, so it stays.
    if (is_dir(clog)) return clear_recovery_state(dir);
    return fail(StoreError::io(SystemError::custom(IoKind::NotFound, "commit log missing after compaction")));
  }

  auto refs = read_segments_from_directory(clog);
  if (!refs) return fail(StoreError(refs.error()));
  bool copied = false;
  for (const auto& seg : *refs) {
    // The merged log stands in for the segments up to and including the boundary. With boundary 7
    // and segments 6 to 9 in clog, only 8 and 9 are carried over.
    if (seg.id <= boundary) continue;
    struct stat st;
    // lstat does not follow links, so a symbolic link fails the regular-file test below and is not
    // copied.
    if (::lstat(seg.file_path.c_str(), &st) != 0) {
      auto e = SystemError::from_errno(errno);
      line(ConsoleStream::Err, "Error accessing file metadata: " + e.message);
      return fail(StoreError::io(e));
    }
    if (!S_ISREG(st.st_mode)) {
      line(ConsoleStream::Out, "Path is not a regular file: " + seg.file_path);
      continue;
    }
    const std::string copy = join_path(merge_clog, fs::path(seg.file_path).filename().string());
    std::error_code ec;
    // Overwriting lets a repeated install replace copies left by an interrupted one, including
    // partly written ones.
    fs::copy_file(seg.file_path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      line(ConsoleStream::Err, "Error copying file: " + SystemError::from_errno(ec.value()).message);
      return fail(ec_error(ec));
    }
    // The swap below removes the original: the copy's bytes come first.
    auto fd = open_file(copy, O_RDONLY);
    if (!fd) return fail(StoreError::io(fd.error()));
    if (auto synced = sync_fd(fd->get()); !synced) return fail(StoreError::io(synced.error()));
    copied = true;
    line(ConsoleStream::Out, "File copied successfully");
  }
  // ... and so do the copies' entries in the log that is swapped in.
  if (copied)
    if (auto synced = sync_dir(merge_clog); !synced) return fail(StoreError::io(synced.error()));

  // The mark must be durable before the first deletion. If a crash leaves clog half deleted, the
  // next run finds it still there and installs again, with the carried-over segments already in
  // merge_clog. If clog is gone, the mark lets the merged log be moved in first.
  QLR_TRY_VOID(clear_recovery_state(dir));
  QLR_TRY_VOID(save_recovery_state(dir));
  std::error_code ec;
  fs::remove_all(clog, ec);
  if (ec) {
    line(ConsoleStream::Err, "Error deleting clog directory: " + SystemError::from_errno(ec.value()).message);
    return fail(ec_error(ec));
  }
  // Runs after the deletion because a rename cannot replace a directory that still has entries.
  if (auto moved = rename_file(merge_clog, clog); !moved) {
    line(ConsoleStream::Err, "Error renaming merge_clog_subdir to clog: " + moved.error().message);
    return fail(StoreError::io(moved.error()));
  }
  // The swapped-in log must still be there after a power cut.
  if (auto synced = sync_dir(dir); !synced) return fail(StoreError::io(synced.error()));
  // Cleared last: until the rename is synced, a power cut may bring back the state in which the
  // mark is needed.
  return clear_recovery_state(dir);
}

}  // namespace

KvResult<bool> load_recovery_state(const std::string& dir) {
  const std::string path = join_path(dir, ".recovery_state");
  struct stat st;
  // A missing mark is the usual case and means false; so does a stat that fails for another
  // reason.
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream in(path, std::ios::binary);
  // A stream need not set errno when it fails to open; EIO then keeps the error from reading as
  // success.
  if (!in) return fail(StoreError::io(SystemError::from_errno(errno ? errno : EIO)));
  std::ostringstream content;
  content << in.rdbuf();
  // An empty or half-written mark differs from the full text and reads as false, which fits
  // save_recovery_state: clog is deleted only after the complete mark was synced.
  return content.str() == kClogDeleted;
}

KvResult<void> save_recovery_state(const std::string& dir) {
  const std::string path = join_path(dir, ".recovery_state");
  auto fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd) return fail(StoreError::io(fd.error()));
  if (auto r = write_all(fd->get(), kClogDeleted); !r)
    return fail(StoreError::with_text(StoreError::Kind::CustomError, "recovery file write error: " + r.error().message));
  // The old log is deleted next: after a power cut this mark, and its entry,
  // are what sends the next open to the merged copy.
  if (auto synced = sync_fd(fd->get()); !synced) return fail(StoreError::io(synced.error()));
  if (auto synced = sync_dir(dir); !synced) return fail(StoreError::io(synced.error()));
  return {};
}

KvResult<void> clear_recovery_state(const std::string& dir) {
  const std::string path = join_path(dir, ".recovery_state");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0)
    return fail(StoreError::io(SystemError::from_errno(errno)));
  return {};
}

KvResult<void> restore_clog_from_merge(const std::string& merge_dir, const std::string& clog_dir, bool flag) {
  const std::string merge_clog = join_path(merge_dir, "clog");
  // Moves only when the mark was set, nothing exists at clog_dir and there is a merged log to
  // move; otherwise it does nothing and succeeds. An existing commit log is thus never replaced
  // here.
  if (!flag || path_exists(clog_dir) || !is_dir(merge_dir) || !is_dir(merge_clog)) return {};
  if (auto moved = rename_file(merge_clog, clog_dir); !moved) return fail(StoreError::io(moved.error()));
  // Both folders changed entries; the moved log must survive a power cut.
  const std::string store_dir = fs::path(clog_dir).parent_path().string();
  // A bare relative name such as "clog" has an empty parent path, which stands for the current
  // directory.
  if (auto synced = sync_dir(store_dir.empty() ? "." : store_dir); !synced)
    return fail(StoreError::io(synced.error()));
  return {};
}

KvResult<void> restore_from_compaction(const std::string& dir) {
  const std::string tmp = join_path(dir, ".tmp.merge");
  const std::string merge = join_path(dir, ".merge");
  const std::string clog = join_path(dir, "clog");
  // A .tmp.merge ends the call here, whether or not its removal succeeds; .merge is not looked at.
  if (path_exists(tmp)) return remove_tree(tmp);
  if (!path_exists(merge)) return {};
  bool deleted = QLR_TRY(load_recovery_state(dir));
  // After this move install_merge finds no merge_clog but an existing clog, and only clears the
  // mark.
  if (deleted) QLR_TRY_VOID(restore_clog_from_merge(merge, clog, true));
  if (auto installed = install_merge(dir); !installed) {
    // The mark is read again because install_merge may have set it before failing. If the restore
    // fails as well, that error is returned instead of the install's.
    bool s2 = QLR_TRY(load_recovery_state(dir));
    QLR_TRY_VOID(restore_clog_from_merge(merge, clog, s2));
    return fail(installed.error());
  }
  if (path_exists(merge)) QLR_TRY_VOID(remove_tree(merge));
  return {};
}

}  // namespace qlr::kv
