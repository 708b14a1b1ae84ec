/*
 * Appends go to one writable segment under mu_, while reads go through a cache of read-only
 * handles under cache_mu_, so a read does not wait for the append lock. A failed write or flush
 * sets fsync_failed_, which nothing here clears: append, sync and reads are then refused for the
 * life of the object. close() takes mu_ and then cache_mu_; no path here takes them in the other
 * order.
 */
#include "kv/aol.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qlr::kv {

namespace {
LogError fsync_failed_error() { return LogError::io(IoKind::Other, "fsync failed"); }
// A read-only handle maps its file as it was at open; once the log has grown
// this far past that, a fresh handle maps the rest, rather than every read
// beyond the mapping costing a system call.
constexpr uint64_t kRemapGrowth = 1u << 20;
}  // namespace

Result<std::unique_ptr<Aol>, LogError> Aol::open(const std::string& dir, const LogOptions& opts) {
  if (opts.max_file_size == 0) return fail(LogError::io(IoKind::InvalidInput, "invalid max_file_size"));
  if (auto r = create_dir_all(dir, opts.dir_mode.value_or(0750)); !r) return fail(LogError::io(r.error()));
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
    if (::chmod(dir.c_str(), st.st_mode | S_IWUSR) != 0) return fail(LogError::io(SystemError::from_errno(errno)));

  // One name that does not parse as a segment file fails the whole open. With ids 0, 1 and 2
  // present, appending resumes in 2; an empty directory starts at 0.
  auto listed = list_non_dirs(dir);
  if (!listed) return fail(LogError::io(listed.error()));
  std::vector<std::string> names = std::move(*listed);
  uint64_t highest = 0;
  for (const auto& name : names) {
    auto parsed = parse_segment_file_name(name);
    if (!parsed) return fail(parsed.error());
    highest = std::max(highest, parsed->first);
  }

  std::unique_ptr<Aol> log(new Aol());
  log->dir_ = dir;
  log->opts_ = opts;
  log->active_id_ = highest;
  log->active_ = QLR_TRY(Segment::open(dir, highest, opts, false));
  return log;
}

Aol::~Aol() { (void)close(); }

Result<AppendResult, LogError> Aol::append(std::string_view bytes) {
  if (closed_) return fail(LogError(LogError::Kind::SegmentClosed));
  if (fsync_failed_) return fail(fsync_failed_error());
  if (bytes.empty()) return fail(LogError(LogError::Kind::EmptyBuffer));
  // Checked before any rotation: a record above the limit would not fit even an empty segment.
  if (bytes.size() > opts_.max_file_size) return fail(LogError(LogError::Kind::RecordTooLarge));
  std::lock_guard lock(mu_);
  // A rotation that closed the old segment but could not open the next leaves active_id_ one ahead
  // of the closed segment still held, so later appends stop here.
  if (active_->closed() && active_id_ != active_->id())
    return fail(LogError::io(IoKind::Other, "Segment is closed"));
  // The min keeps the subtraction from wrapping if the segment is already past the limit. With a
  // limit of 100, offset 90 leaves 10, so a 20-byte record rotates; offset 130 leaves 0.
  uint64_t available = opts_.max_file_size - std::min(opts_.max_file_size, active_->write_offset());
  if (available < bytes.size()) {
    if (auto r = active_->close(); !r) {
      // Like a failed sync: the pages of the segment being left may be gone,
      // and a retried flush would report success over the hole.
      if (r.error().kind() == LogError::Kind::IO && !active_->closed()) fsync_failed_ = true;
      return fail(r.error());
    }
    ++active_id_;
    active_ = QLR_TRY(Segment::open(dir_, active_id_, opts_, false));
  }
  auto at = active_->append(bytes);
  if (!at) {
    if (at.error().kind() == LogError::Kind::IO) fsync_failed_ = true;
    return fail(at.error());
  }
  return AppendResult{active_id_, *at, bytes.size()};
}

Result<void, LogError> Aol::sync() {
  if (fsync_failed_) return fail(fsync_failed_error());
  std::lock_guard lock(mu_);
  auto r = active_->sync();
  if (!r && active_->closed() == false) fsync_failed_ = true;
  return r;
}

Result<void, LogError> Aol::close() {
  std::lock_guard lock(mu_);
  if (!active_) return fail(LogError::io(IoKind::Other, "Segment is closed"));
  // If this fails, closed_ and the cache stay as they were, and close() can be called again.
  QLR_TRY_VOID(active_->close());
  drop_cached_segments();
  closed_ = true;
  return {};
}

void Aol::drop_cached_segments() {
  std::lock_guard lock(cache_mu_);
  cache_.clear();
  cache_order_.clear();
}

Result<std::shared_ptr<Segment>, LogError> Aol::cached_segment(uint64_t id, uint64_t end) {
  std::lock_guard lock(cache_mu_);
  auto it = cache_.find(id);
  if (it != cache_.end() && it->second->grown_past_open(end) < kRemapGrowth) return it->second;
  auto seg = Segment::open(dir_, id, opts_, true);
  if (!seg) return fail(LogError::io(IoKind::Other, seg.error().display()));
  std::shared_ptr<Segment> shared = std::move(*seg);
  // Replaced in place: the id is already queued in cache_order_ and must stand there once.
  if (it != cache_.end()) {
    it->second = shared;  // holders of the old handle keep it until they let go
    return shared;
  }
  // Eviction follows insertion order, and hits do not refresh it: with a limit of 2 and segments 5
  // and 6 cached, opening 7 drops 5 even if it was just read. A limit of 0 counts as 1, or the
  // loop would pop from an empty queue.
  while (cache_.size() >= std::max<uint64_t>(1, opts_.max_open_files)) {
    cache_.erase(cache_order_.front());
    cache_order_.pop_front();
  }
  cache_.emplace(id, shared);
  cache_order_.push_back(id);
  return shared;
}

Result<size_t, LogError> Aol::read_at(char* buf, size_t n, uint64_t segment_id, uint64_t offset) {
  if (fsync_failed_) return fail(fsync_failed_error());
  if (n == 0) return fail(LogError::io(IoKind::UnexpectedEof, "Buffer is empty"));
  auto seg = QLR_TRY(cached_segment(segment_id, offset + n));
  return seg->read_at(buf, n, offset);
}

Result<std::shared_ptr<Segment>, LogError> Aol::reader(uint64_t segment_id, uint64_t end) {
  QLR_TRY_VOID(check_readable());
  return cached_segment(segment_id, end);
}

Result<void, LogError> Aol::check_readable() const {
  if (fsync_failed_) return fail(fsync_failed_error());
  return {};
}

uint64_t Aol::offset() {
  std::lock_guard lock(mu_);
  return active_id_ * opts_.max_file_size + (active_ ? active_->write_offset() : 0);
}

}  // namespace qlr::kv
