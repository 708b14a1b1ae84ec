// Segment files of an append-only log: the file name, the self-describing
// header map, one open segment, the directory listing, and the reader that
// presents the record regions of several segments as one byte stream.
// Every offset handed out or accepted counts from the end of the header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/error.h"
#include "kv/file.h"

namespace qlr::kv {

inline constexpr uint64_t kSegmentMagic = 0xFB98F92D;
inline constexpr uint64_t kSegmentVersion = 1;

std::string format_segment_file_name(uint64_t id, const std::optional<std::string>& extension);
// (id, optional extension); IO(InvalidInput, "Invalid segment name format").
Result<std::pair<uint64_t, std::optional<std::string>>, LogError> parse_segment_file_name(
    std::string_view name);

// Header map from text keys to byte strings. Entries keep their first
// insertion order, so a given map always serializes to the same bytes.
class SegmentMetadata {
 public:
  SegmentMetadata() = default;
  static Result<SegmentMetadata, LogError> parse(std::string_view bytes);

  void put(const std::string& key, std::string value);
  void put_u64(const std::string& key, uint64_t value);
  const std::string* get(const std::string& key) const;
  Result<uint64_t, LogError> get_u64(const std::string& key) const;
  std::string to_bytes() const;
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct LogOptions {
  std::optional<std::string> file_extension;
  std::optional<uint32_t> dir_mode = 0750;
  std::optional<uint32_t> file_mode = 0644;
  std::optional<SegmentMetadata> metadata;
  uint64_t max_file_size = 0;
  uint64_t max_open_files = 8;
  std::optional<uint64_t> compression_format = 0;
  std::optional<uint64_t> compression_level = 0;

  static LogOptions commit_log(uint64_t max_segment_size);
  static LogOptions manifest_log();
};

Result<void, LogError> validate_segment_header(const SegmentMetadata& header);
Result<void, LogError> check_segment_id(const SegmentMetadata& header, uint64_t expected);
Result<void, LogError> read_segment_metadata(const SegmentMetadata& header, uint64_t id,
                                             const LogOptions& opts);
// The header bytes (without the 4-byte length) of an open file.
Result<std::string, LogError> read_file_header(int fd);

class Segment {
 public:
  // Opens (creating, unless read-only) segment `id` of the log in `dir`.
  // A writable open of a file too short to hold its header (a crash while
  // the segment was being created, or a file cut short) starts the file over
  // with a fresh header; header_cut_bytes() then says how long it was.
  static Result<std::unique_ptr<Segment>, LogError> open(const std::string& dir, uint64_t id,
                                                         const LogOptions& opts, bool read_only);
  ~Segment();

  // Offset of the first appended byte in the record region.
  Result<uint64_t, LogError> append(std::string_view bytes);
  // One positioned read into the record region; short near the end.
  Result<size_t, LogError> read_at(char* buf, size_t n, uint64_t offset) const;
  // read_at() from the file even where the mapping holds the bytes.
  Result<size_t, LogError> read_file_at(char* buf, size_t n, uint64_t offset) const;
  // The mapped bytes [offset, offset + n) of the record region, or null when
  // the mapping does not hold them all (or the segment is closed).
  const char* mapped(uint64_t offset, size_t n) const;
  // Bytes of the record region up to `end` that lie past the file as it was
  // at open (and so past the mapping).
  uint64_t grown_past_open(uint64_t end) const {
    return header_offset_ + end > size_at_open_ ? header_offset_ + end - size_at_open_ : 0;
  }
  // Flushes to stable storage (IO(Other, "Segment is closed") when closed).
  Result<void, LogError> sync();
  // Flushes and marks closed; fails if already closed.
  Result<void, LogError> close();

  bool closed() const { return closed_; }
  uint64_t id() const { return id_; }
  uint64_t header_offset() const { return header_offset_; }
  uint64_t write_offset() const { return write_offset_; }
  const std::string& file_path() const { return file_path_; }
  // The length of the file this open found broken off inside its header and
  // started over; none when the header was whole or the file new.
  std::optional<uint64_t> header_cut_bytes() const { return header_cut_bytes_; }

 private:
  Segment() = default;
  Fd writer_;
  Fd reader_;
  std::string file_path_;
  uint64_t id_ = 0;
  uint64_t header_offset_ = 0;
  uint64_t write_offset_ = 0;
  uint64_t max_file_size_ = 0;
  bool closed_ = false;
  // Read-only segments map the file as it was at open: value reads then
  // cost a copy, not a system call. Bytes appended later are read with pread.
  const char* map_ = nullptr;
  size_t map_len_ = 0;
  uint64_t size_at_open_ = 0;
  std::optional<uint64_t> header_cut_bytes_;
};

struct SegmentRef {
  std::string file_path;
  uint64_t header_offset = 0;
  uint64_t id = 0;
};

// Every non-directory entry must be a segment with a valid header; sorted by id.
Result<std::vector<SegmentRef>, LogError> read_segments_from_directory(const std::string& dir);

class MultiSegmentReader {
 public:
  static Result<MultiSegmentReader, LogError> create(std::vector<SegmentRef> segments);
  MultiSegmentReader(MultiSegmentReader&&) noexcept = default;
  MultiSegmentReader& operator=(MultiSegmentReader&&) noexcept = default;

  // Delivers at least one byte, or fails (UnexpectedEof past the last segment).
  Result<size_t, SystemError> read(char* buf, size_t n);
  uint64_t current_segment_id() const { return segments_[current_].id; }
  uint64_t offset() const { return offset_; }
  // Bytes delivered over all segments so far.
  uint64_t total_delivered() const { return total_; }
  // Length of the current segment's record region (file size minus header).
  uint64_t current_region_size() const { return region_size_; }
  bool on_last_segment() const { return current_ + 1 == segments_.size(); }
  // The writer never splits a record (or manifest frame) across segments:
  // begin_unit() steps past exhausted segments to the one the next unit
  // starts in, and until end_unit() reads end at that segment's end instead
  // of running on into the next, so a unit cut short there is damage in the
  // segment that holds its head.
  Result<void, SystemError> begin_unit();
  void end_unit() { pinned_ = false; }

 private:
  MultiSegmentReader() = default;
  Result<void, SystemError> open_current();
  // Fills the buffer from the current segment; false at its end.
  Result<bool, SystemError> fill();

  std::vector<SegmentRef> segments_;
  size_t current_ = 0;
  Fd fd_;
  std::string buffer_;
  size_t buf_pos_ = 0;
  size_t buf_len_ = 0;
  uint64_t file_pos_ = 0;
  uint64_t offset_ = 0;
  uint64_t region_size_ = 0;
  uint64_t total_ = 0;
  bool pinned_ = false;
};

// Directory helpers shared by the logs and the recovery steps.
Result<void, SystemError> create_dir_all(const std::string& dir, unsigned mode);
bool path_exists(const std::string& path);
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace qlr::kv
