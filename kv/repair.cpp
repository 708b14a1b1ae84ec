#include "kv/repair.h"
#include "kv/console.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "kv/record.h"

namespace qlr::kv {

namespace {

std::string set_aside_name(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot) + ".repair";
  return path + ".repair";
}

StoreError errno_error() { return StoreError::io(SystemError::from_errno(errno)); }

}  // namespace

KvResult<RepairReport> repair_last_segment(Aol& log, uint64_t id, uint64_t damage_offset) {
  auto refs = read_segments_from_directory(log.dir());
  if (!refs) return fail(StoreError(refs.error()));
  if (refs->empty()) return fail(StoreError(LogError(LogError::Kind::SegmentNotFound)));
  const SegmentRef last = refs->back();
  if (last.id != id) return fail(StoreError::with_numbers(StoreError::Kind::MismatchedSegmentID, last.id, id));

  std::lock_guard lock(log.mutex());
  const LogOptions& opts = log.options();
  if (id == log.active_segment_id() && log.active_segment()) {
    if (log.active_segment()->closed()) return fail(StoreError(LogError::io(IoKind::Other, "Segment is closed")));
    if (auto r = log.active_segment()->close(); !r) return fail(StoreError(r.error()));
  }

  RepairReport report;
  report.segment_id = id;
  report.damage_offset = damage_offset;
  struct stat st;
  if (::stat(last.file_path.c_str(), &st) == 0 && uint64_t(st.st_size) > last.header_offset)
    report.bytes_removed = uint64_t(st.st_size) - last.header_offset;

  const std::string aside = set_aside_name(last.file_path);
  if (auto r = rename_file(last.file_path, aside); !r) return fail(StoreError::io(r.error()));
  auto fresh = Segment::open(log.dir(), id, opts, false);
  if (!fresh) return fail(StoreError(fresh.error()));
  const SegmentRef aside_ref{aside, last.header_offset, id};

  // First pass: find where the intact records end and which commit the
  // damaged record belonged to.
  uint64_t intact = 0, group_start = 0, group_id = 0, damaged_id = 0;
  // Only an id read from a record that ran into the end of the log (a write
  // cut short) or that passed its checksum is believed: a flipped bit in the
  // id of the next commit's record must not take the previous commit along.
  bool id_trusted = false;
  {
    auto stream = MultiSegmentReader::create({aside_ref});
    if (!stream) return fail(StoreError(stream.error()));
    RecordReader reader(std::move(*stream));
    Record rec;
    for (;;) {
      rec.reset();
      auto decoded = rec.decode(reader);
      if (!decoded) {
        const StoreError& e = decoded.error();
        if (e.is_log(LogError::Kind::Corruption)) {
          report.damage = e.display();
          report.cut_off_at_end = e.log().corruption_error().message.find("Log error: EOF") != std::string::npos;
        }
        damaged_id = rec.id;  // 0 when the decode stopped before the id was whole
        id_trusted = report.cut_off_at_end;
        break;
      }
      if (reader.offset() >= damage_offset) {
        damaged_id = rec.id;
        id_trusted = true;
        break;
      }
      if (intact == 0 || rec.id != group_id) {
        group_start = intact;
        group_id = rec.id;
      }
      ++intact;
    }
  }
  uint64_t keep = intact;
  if (intact > 0 && id_trusted && damaged_id != 0 && damaged_id == group_id) {
    keep = group_start;
    report.partial_commit_records = intact - group_start;
    report.partial_commit_id = group_id;
  } else if (intact > 0) {
    // Commit ids grow along the log: only a believed, larger id shows that
    // the kept commit ended before the damage.
    report.last_commit_may_be_partial = !(id_trusted && damaged_id > group_id);
  }

  auto stream = MultiSegmentReader::create({aside_ref});
  if (!stream) return fail(StoreError(stream.error()));
  RecordReader reader(std::move(*stream));
  // Each kept record is copied as the bytes it was read from: encoding it
  // again could differ from them (an attribute set holding only unknown
  // kinds encodes as none), failing its checksum at the next open.
  auto aside_fd = open_file(aside, O_RDONLY);
  if (!aside_fd) return fail(StoreError::io(aside_fd.error()));
  Record rec;
  std::string buf;
  while (report.records_kept < keep) {
    rec.reset();
    const uint64_t start = reader.offset();
    if (!rec.decode(reader)) break;
    buf.resize(reader.offset() - start);
    if (auto r = pread_exact(aside_fd->get(), buf.data(), buf.size(), last.header_offset + start); !r)
      return fail(StoreError::io(r.error()));
    if (auto r = (*fresh)->append(buf); !r) return fail(StoreError(r.error()));
    ++report.records_kept;
    report.bytes_kept = reader.offset();
  }
  aside_fd = Fd();
  report.bytes_removed -= std::min(report.bytes_removed, report.bytes_kept);

  if (auto r = (*fresh)->close(); !r) return fail(StoreError(r.error()));
  if (::unlink(aside.c_str()) != 0) return fail(errno_error());
  const std::string path = (*fresh)->file_path();
  fresh->reset();
  if (report.records_kept == 0) {
    console_line(ConsoleStream::Out, "deleting empty file " + path);
    if (::unlink(path.c_str()) != 0) return fail(errno_error());
  }
  // The set-aside copy must stay gone: put back by the next open, it would
  // replace the repaired segment and every commit made into it since. An
  // emptied active segment is made afresh below, which flushes the folder.
  if (report.records_kept > 0 || id != log.active_segment_id())
    if (auto r = sync_dir(log.dir()); !r) return fail(StoreError::io(r.error()));
  log.drop_cached_segments();
  if (id == log.active_segment_id()) {
    auto reopened = Segment::open(log.dir(), id, opts, false);
    if (!reopened) return fail(StoreError(reopened.error()));
    log.active_segment() = std::move(*reopened);
  }
  return report;
}

Result<void, SystemError> restore_repair_files(const std::string& dir, const std::string& extension) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return {};
  char resolved[PATH_MAX];
  if (!::realpath(dir.c_str(), resolved)) return fail(SystemError::from_errno(errno));
  std::string canonical = resolved;
  if (canonical.empty() || canonical.front() != '/')
    return fail(SystemError::custom(IoKind::InvalidInput, "Directory path must be absolute"));
  if (canonical.find("/../") != std::string::npos ||
      (canonical.size() >= 3 && canonical.compare(canonical.size() - 3, 3, "/..") == 0))
    return fail(SystemError::custom(IoKind::InvalidInput, "Directory path must not contain '..' components"));
  DIR* d = ::opendir(canonical.c_str());
  if (!d) return fail(SystemError::from_errno(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  const std::string suffix = ".repair";
  bool renamed = false;
  for (const auto& name : names) {
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string path = canonical + "/" + name;
    struct stat fst;
    if (::lstat(path.c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
    // Back under the segment's own name: a bare "<id>" would be a second
    // file for the same segment.
    std::string target = canonical + "/" + name.substr(0, name.size() - suffix.size()) + "." + extension;
    if (::lstat(target.c_str(), &fst) == 0 && ::unlink(target.c_str()) != 0)
      return fail(SystemError::from_errno(errno));
    QLR_TRY_VOID(rename_file(path, target));
    renamed = true;
  }
  if (renamed) QLR_TRY_VOID(sync_dir(canonical));
  return {};
}

}  // namespace qlr::kv
