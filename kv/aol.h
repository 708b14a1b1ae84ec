// Append-only log: a directory of numbered segments, appended to in the
// highest one and rotated when a record would not fit. Records are never
// split across segments.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kv/error.h"
#include "kv/segment.h"

namespace qlr::kv {

struct AppendResult {
  uint64_t segment_id = 0;
  uint64_t offset = 0;  // in that segment's record region
  uint64_t length = 0;
};

class Aol {
 public:
  static Result<std::unique_ptr<Aol>, LogError> open(const std::string& dir, const LogOptions& opts);
  ~Aol();
  Aol(const Aol&) = delete;
  Aol& operator=(const Aol&) = delete;

  Result<AppendResult, LogError> append(std::string_view bytes);
  // A failed sync poisons the log like a failed write: the kernel may have
  // dropped the dirty pages, so nothing appended since the last good sync
  // can be promised durable, and later appends would build on a hole.
  Result<void, LogError> sync();
  Result<void, LogError> close();
  // Reads into buf at (segment id, offset); returns the count read.
  Result<size_t, LogError> read_at(char* buf, size_t n, uint64_t segment_id, uint64_t offset);
  // The read-only handle read_at reads through, for a reader that keeps it
  // across many reads of segment `segment_id` up to `end`; fails as read_at.
  Result<std::shared_ptr<Segment>, LogError> reader(uint64_t segment_id, uint64_t end);
  // What read_at fails with before reading anything, if it would.
  Result<void, LogError> check_readable() const;
  // active id * max_file_size + the active segment's write offset.
  uint64_t offset();

  bool fsync_failed() const { return fsync_failed_; }
  bool closed() const { return closed_; }
  const std::string& dir() const { return dir_; }
  const LogOptions& options() const { return opts_; }

  // Segment repair works on the active segment under the log's mutex.
  std::mutex& mutex() { return mu_; }
  std::unique_ptr<Segment>& active_segment() { return active_; }
  uint64_t active_segment_id() const { return active_id_; }
  // Drops every cached read-only segment (their files may have been replaced).
  void drop_cached_segments();

 private:
  Aol() = default;
  Result<std::shared_ptr<Segment>, LogError> cached_segment(uint64_t id, uint64_t end);

  std::string dir_;
  LogOptions opts_;
  std::mutex mu_;
  std::unique_ptr<Segment> active_;
  uint64_t active_id_ = 0;
  std::mutex cache_mu_;
  std::map<uint64_t, std::shared_ptr<Segment>> cache_;
  std::deque<uint64_t> cache_order_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> fsync_failed_{false};
};

}  // namespace qlr::kv
