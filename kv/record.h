// Commit-log records: one self-checking record per key a commit wrote, and
// the reader that decodes them back across segment boundaries, telling a
// clean end of the log from damage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kv/error.h"
#include "kv/segment.h"

namespace qlr::kv {

// A set of attribute kinds: 0 Deleted (soft delete), 1 Cleared (hard delete).
class EntryMetadata {
 public:
  static constexpr uint8_t kDeleted = 0;
  static constexpr uint8_t kCleared = 1;

  void insert(uint8_t kind) { bits_ |= uint8_t(1u << kind); }
  bool contains(uint8_t kind) const { return bits_ & (1u << kind); }
  bool is_deleted() const { return contains(kDeleted); }
  bool is_deleted_or_cleared() const { return contains(kCleared) || contains(kDeleted); }
  bool empty() const { return bits_ == 0; }
  // Stored form: per kind, the kind byte twice.
  std::string to_bytes() const;
  // The stored form written to `out` (room for kMaxBytes); its length.
  static constexpr size_t kMaxBytes = 4;
  size_t write_bytes(unsigned char* out) const;
  static KvResult<EntryMetadata> from_bytes(std::string_view bytes);

  friend bool operator==(const EntryMetadata&, const EntryMetadata&) = default;

 private:
  uint8_t bits_ = 0;
};

inline bool is_deleted_or_cleared(const std::optional<EntryMetadata>& m) {
  return m && m->is_deleted_or_cleared();
}

inline constexpr size_t kRecordFixedSize = 32;
// Lengths beyond these are damage: a torn length field must not allocate gigabytes.
inline constexpr uint32_t kMaxRecordKeyLength = 64u << 20;
inline constexpr uint32_t kMaxRecordValueLength = 1u << 30;

class RecordReader;

struct Record {
  uint64_t id = 0;
  uint64_t ts = 0;
  uint16_t version = 0;
  uint32_t key_len = 0;
  std::string key;
  std::optional<EntryMetadata> metadata;
  uint32_t value_len = 0;
  std::string value;
  uint32_t crc32 = 0;

  // Appends the stored layout (crc32 as held); returns the buffer position
  // of the first value byte.
  size_t encode(std::string& out) const;
  uint32_t calculate_crc32() const;
  void reset();
  // Fills the record from the next one in the stream; returns (segment id,
  // value offset in that segment's record region).
  KvResult<std::pair<uint64_t, uint64_t>> decode(RecordReader& reader);
};

// Appends a version-1 record for (id, ts, metadata, key, value) with its
// checksum, without building a Record; returns the value's position in `out`.
size_t append_record(std::string& out, uint64_t id, uint64_t ts, const std::optional<EntryMetadata>& metadata,
                     std::string_view key, std::string_view value);

class RecordReader {
 public:
  explicit RecordReader(MultiSegmentReader reader) : reader_(std::move(reader)) {}

  KvResult<void> read_exact(char* buf, size_t n);
  // Brackets one record or frame, which must lie whole in the segment it
  // starts in (MultiSegmentReader::begin_unit).
  KvResult<void> begin_unit();
  void end_unit() { reader_.end_unit(); }
  KvResult<uint32_t> read_u32();
  KvResult<std::string> read_bytes(size_t n);

  uint64_t current_segment_id() const { return reader_.current_segment_id(); }
  uint64_t offset() const { return reader_.offset(); }
  uint64_t total_delivered() const { return reader_.total_delivered(); }
  const MultiSegmentReader& stream() const { return reader_; }

 private:
  StoreError stream_error(const SystemError& e) const;

  MultiSegmentReader reader_;
  std::optional<StoreError> error_;
};

}  // namespace qlr::kv
