/*
 * Builds, checksums and decodes the commit log's records. append_record writes one straight from
 * its parts, Record::encode from a filled Record, and Record::decode reads one back through
 * RecordReader and compares checksums. The two writers and the decoder must agree on the layout,
 * and record_crc is the one checksum routine behind both sides. RecordReader keeps its first
 * error, so after a failure the stream cannot be read further.
 */
#include "kv/record.h"

#include <cstring>

#include <algorithm>
#include <bit>

#include "kv/bytes.h"

namespace qlr::kv {

// Deleted always comes before Cleared, whatever the order of insertion, so equal sets give equal
// bytes. Deleted alone gives 00 00; an empty set writes nothing and returns 0.
size_t EntryMetadata::write_bytes(unsigned char* out) const {
  size_t n = 0;
  for (uint8_t k : {kDeleted, kCleared})
    if (contains(k)) {
      out[n++] = k;
      out[n++] = k;
    }
  return n;
}

// write_bytes runs while the arguments are evaluated, so `b` is filled before the string
// constructor copies from it.
std::string EntryMetadata::to_bytes() const {
  unsigned char b[kMaxBytes];
  return std::string(reinterpret_cast<const char*>(b), write_bytes(b));
}

KvResult<EntryMetadata> EntryMetadata::from_bytes(std::string_view bytes) {
  EntryMetadata m;
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t kind = static_cast<uint8_t>(bytes[i]);
    // An unknown byte is skipped alone, not as a pair: 05 00 00 skips the 05 and then reads
    // Deleted. A known kind must be followed by a byte of 0 or 1.
    if (kind != kDeleted && kind != kCleared) {
      ++i;
      continue;
    }
    if (i + 1 >= bytes.size() || static_cast<uint8_t>(bytes[i + 1]) > 1)
      return fail(StoreError(StoreError::Kind::UnknownAttributeType));
    m.insert(kind);
    i += 2;
  }
  return m;
}

// crc32, key_len and value_len are written as held, not worked out from the strings, so the caller
// must set them to match first.
size_t Record::encode(std::string& out) const {
  put_be32(out, crc32);
  put_be16(out, version);
  put_be64(out, id);
  put_be64(out, ts);
  if (!metadata) {
    put_be16(out, 0);
  } else {
    std::string m = metadata->to_bytes();
    put_be16(out, static_cast<uint16_t>(m.size()));
    out += m;
  }
  put_be32(out, key_len);
  out += key;
  put_be32(out, value_len);
  size_t value_at = out.size();
  out += value;
  return value_at;
}

namespace {

// Little-endian fields into a stack buffer: one call per record, no heap.
struct LeBuf {
  unsigned char b[48];
  size_t n = 0;
  static constexpr bool whole = std::endian::native == std::endian::little;
  void put(uint64_t v, int width) {
    // Copies 8 bytes whatever the width and advances by the width alone; the next put overwrites
    // the excess. Hence 8 bytes must be free at `n` even for a 2-byte field. The fullest use is 36
    // of the 48 bytes, and the last field is a full 8 wide.
    if (whole) {  // the low bytes of v, in memory order
      std::memcpy(b + n, &v, 8);
      n += width;
      return;
    }
    for (int i = 0; i < width; ++i) b[n++] = static_cast<unsigned char>(v >> (8 * i));
  }
};

constexpr size_t kJoinedKey = 192;

// The checksum covers a wider form than the stored one: lengths appear both as the 4-byte field
// and as an 8-byte size, and each attribute kind takes 8 bytes. The head is 8 + 8 + 2 + 4 + 8 = 30
// bytes. Changing any width or order here makes existing records fail their check.
uint32_t record_crc(uint64_t id, uint64_t ts, uint16_t version, uint32_t key_len,
                    const std::optional<EntryMetadata>& metadata, std::string_view key, uint32_t value_len,
                    std::string_view value) {
  LeBuf head;
  head.put(id, 8);
  head.put(ts, 8);
  head.put(version, 2);
  head.put(key_len, 4);
  head.put(key.size(), 8);
  LeBuf mid;
  if (!metadata) {
    mid.put(0, 8);
  } else {
    mid.put(1, 8);
    for (uint8_t k : {EntryMetadata::kDeleted, EntryMetadata::kCleared})
      if (metadata->contains(k)) mid.put(k, 8);
  }
  mid.put(value_len, 4);
  mid.put(value.size(), 8);
  uint32_t c;
  if (key.size() <= kJoinedKey) {
    // A short key is checksummed with the fields around it in one run,
    // long enough to be folded rather than looked up a byte at a time.
    unsigned char joined[sizeof(head.b) + kJoinedKey + sizeof(mid.b)];
    std::memcpy(joined, head.b, head.n);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!key.empty()) std::memcpy(joined + head.n, key.data(), key.size());
    std::memcpy(joined + head.n + key.size(), mid.b, mid.n);
    c = crc32_update(0, joined, head.n + key.size() + mid.n);
  } else {
    // Same bytes in the same order as the joined run, fed in three calls, so the checksum does not
    // depend on which branch ran.
    c = crc32_update(0, head.b, head.n);
    c = crc32_update(c, key.data(), key.size());
    c = crc32_update(c, mid.b, mid.n);
  }
  return crc32_update(c, value.data(), value.size());
}

// Goes through memcpy because `p` need not be aligned for T. Returns the position after the field,
// so calls chain.
template <class T>
unsigned char* store_be(unsigned char* p, uint64_t v) {
  T be = static_cast<T>(v);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(T) == 8) be = __builtin_bswap64(be);
    else if constexpr (sizeof(T) == 4) be = __builtin_bswap32(be);
    else be = __builtin_bswap16(be);
  }
  std::memcpy(p, &be, sizeof(T));
  return p + sizeof(T);
}

// Written in place after one growth of `out`: a commit encodes every one
// of its writes.
size_t append_packed(std::string& out, uint32_t crc, uint64_t id, uint64_t ts,
                     const std::optional<EntryMetadata>& metadata, std::string_view key, std::string_view value) {
  unsigned char marks[EntryMetadata::kMaxBytes];
  const size_t marks_len = metadata ? metadata->write_bytes(marks) : 0;
  const size_t at = out.size();
  // The fixed 32 bytes include the value length, which follows the key, hence the 4 taken off here
  // and added back below. Appending to an empty `out` with no marks, a 3-byte key and a 5-byte
  // value: head 28, value_at 35, end 40.
  const size_t head = kRecordFixedSize - 4 + marks_len;  // up to the key
  const size_t value_at = at + head + key.size() + 4;
  const size_t end = value_at + value.size();
  // Growth may move the buffer, so `key` and `value` must not point into `out`. Every byte from
  // `at` to `end` has to be written here, since the string does not fill them.
  out.resize_and_overwrite(end, [&](char* buf, size_t) {
    auto* p = reinterpret_cast<unsigned char*>(buf + at);
    p = store_be<uint32_t>(p, crc);
    p = store_be<uint16_t>(p, 1);
    p = store_be<uint64_t>(p, id);
    p = store_be<uint64_t>(p, ts);
    p = store_be<uint16_t>(p, marks_len);
    if (marks_len) std::memcpy(p, marks, marks_len);
    p = store_be<uint32_t>(p + marks_len, key.size());
    if (!key.empty()) std::memcpy(p, key.data(), key.size());
    p = store_be<uint32_t>(p + key.size(), value.size());
    if (!value.empty()) std::memcpy(p, value.data(), value.size());
    return end;  // not the size handed in: on growth it is the new capacity
  });
  return value_at;
}

}  // namespace

size_t append_record(std::string& out, uint64_t id, uint64_t ts, const std::optional<EntryMetadata>& metadata,
                     std::string_view key, std::string_view value) {
  const auto key_len = static_cast<uint32_t>(key.size());
  const auto value_len = static_cast<uint32_t>(value.size());
  // The version 1 passed here must equal the one append_packed stores, or decode reports a
  // checksum mismatch.
  const uint32_t crc = record_crc(id, ts, 1, key_len, metadata, key, value_len, value);
  return append_packed(out, crc, id, ts, metadata, key, value);
}

uint32_t Record::calculate_crc32() const {
  return record_crc(id, ts, version, key_len, metadata, key, value_len, value);
}

// decode needs no reset beforehand: when it succeeds it has assigned every field.
void Record::reset() {
  id = ts = 0;
  version = 0;
  key_len = value_len = crc32 = 0;
  metadata.reset();
  key.clear();
  value.clear();
}

// Only the end of the stream becomes Eof, which callers test for to tell an ending from damage;
// any other failure becomes corruption at the current position.
StoreError RecordReader::stream_error(const SystemError& e) const {
  return e.kind == IoKind::UnexpectedEof
             ? StoreError(LogError(LogError::Kind::Eof))
             : StoreError(
                   LogError::corruption({IoKind::Other, e.message, reader_.current_segment_id(), reader_.offset()}));
}

KvResult<void> RecordReader::begin_unit() {
  if (error_) return fail(*error_);
  if (auto r = reader_.begin_unit(); !r) {
    error_ = stream_error(r.error());
    return fail(*error_);
  }
  return {};
}

KvResult<void> RecordReader::read_exact(char* buf, size_t n) {
  if (error_) return fail(*error_);
  // A single read may deliver fewer bytes than asked for. On failure the bytes already copied stay
  // in `buf`, and total_delivered shows whether any came.
  while (n > 0) {
    auto r = reader_.read(buf, n);
    if (!r) {
      StoreError e = stream_error(r.error());
      error_ = e;
      return fail(e);
    }
    buf += *r;
    n -= *r;
  }
  return {};
}

KvResult<uint32_t> RecordReader::read_u32() {
  char b[4];
  QLR_TRY_VOID(read_exact(b, 4));
  return get_be32(b);
}

KvResult<std::string> RecordReader::read_bytes(size_t n) {
  // In steps: a damaged length (a manifest frame's, say) meets the end of
  // the log before it can claim gigabytes.
  constexpr size_t kStep = 1 << 20;
  std::string s;
  while (s.size() < n) {
    const size_t at = s.size();
    s.resize(at + std::min(kStep, n - at));
    QLR_TRY_VOID(read_exact(s.data() + at, s.size() - at));
  }
  return s;
}

namespace {

// Reads a length-prefixed field in steps, so a damaged length runs into the
// end of the log before it can claim a buffer of that size.
KvResult<void> read_field(RecordReader& reader, std::string& out, size_t n) {
  // A field of 2.5 MiB is read as 1, 1 and 0.5 MiB. The loop does not run for a length of 0,
  // leaving `out` empty.
  constexpr size_t kStep = 1 << 20;
  out.clear();
  while (out.size() < n) {
    size_t at = out.size();
    size_t take = std::min(kStep, n - at);
    out.resize(at + take);
    QLR_TRY_VOID(reader.read_exact(out.data() + at, take));
  }
  return {};
}

}  // namespace

// Returns a plain Eof only when the stream ends exactly between records. On failure the record may
// be left partly overwritten, so its fields must not be used.
KvResult<std::pair<uint64_t, uint64_t>> Record::decode(RecordReader& reader) {
  QLR_TRY_VOID(reader.begin_unit());
  // Closes the unit on every return below, early errors included. It is declared after begin_unit
  // has succeeded, so a unit that failed to open is not closed.
  struct EndUnit {
    RecordReader& r;
    ~EndUnit() { r.end_unit(); }
  } end_unit{reader};
  char b[8];
  const uint64_t before = reader.offset();
  const uint64_t total_before = reader.total_delivered();
  if (auto r = reader.read_exact(b, 4); !r) {
    // A few bytes past the last whole record are a torn record, not a clean
    // end: appending after them would make every later record unreadable.
    uint64_t delivered = reader.total_delivered() - total_before;
    // With 2 of the 4 checksum bytes delivered this is damage, reported at `before` + 4.
    if (delivered == 0 || !r.error().is_log(LogError::Kind::Eof)) return fail(r.error());
    std::string msg = StoreError::with_text(StoreError::Kind::CorruptedTransactionRecord,
                                            "Failed to read checksum: " + r.error().display())
                          .display();
    return fail(StoreError(LogError::corruption({IoKind::Other, msg, reader.current_segment_id(), before + 4})));
  }
  uint32_t stored_crc = get_be32(b);
  const uint64_t seg = reader.current_segment_id();
  const uint64_t at = reader.offset();
  // Once the checksum is read, even an Eof means a cut record, so every cause is wrapped as
  // corruption. All of them report the same place, just after the checksum.
  auto corrupt = [&](const char* context, const StoreError& cause) {
    std::string msg =
        StoreError::with_text(StoreError::Kind::CorruptedTransactionRecord, std::string(context) + ": " + cause.display())
            .display();
    return StoreError(LogError::corruption({IoKind::Other, msg, seg, at}));
  };
#define QLR_KV_READ(buf, n, ctx) \
  if (auto r_ = reader.read_exact(buf, n); !r_) return fail(corrupt(ctx, r_.error()))

  QLR_KV_READ(b, 2, "Failed to read version");
  version = get_be16(b);
  QLR_KV_READ(b, 8, "Failed to read id");
  id = get_be64(b);
  // This also refuses a run of zero bytes, whose id reads as 0.
  if (id == 0) return fail(corrupt("Failed to read tx id", StoreError::Kind::InvalidTransactionRecordId));
  QLR_KV_READ(b, 8, "Failed to read timestamp");
  ts = get_be64(b);
  QLR_KV_READ(b, 2, "Failed to read metadata length");
  uint16_t mlen = get_be16(b);
  if (mlen > 2) return fail(corrupt("Metadata length exceeds maximum", StoreError::Kind::MaxKVMetadataLengthExceeded));
  if (mlen > 0) {
    QLR_KV_READ(b, mlen, "Failed to read metadata bytes");
    auto m = EntryMetadata::from_bytes(std::string_view(b, mlen));
    if (!m) return fail(corrupt("Failed to parse metadata", m.error()));
    metadata = *m;
  } else {
    metadata.reset();
  }
  QLR_KV_READ(b, 4, "Failed to read key length");
  key_len = get_be32(b);
  // Must precede read_field, which would otherwise start reading on the word of a damaged length.
  if (key_len > kMaxRecordKeyLength)
    return fail(corrupt("Failed to read key bytes", StoreError::with_text(StoreError::Kind::CustomError, "key length out of range")));
  if (auto r_ = read_field(reader, key, key_len); !r_) return fail(corrupt("Failed to read key bytes", r_.error()));
  QLR_KV_READ(b, 4, "Failed to read value length");
  value_len = get_be32(b);
  // Taken between the length and the value, so it is the position of the first value byte.
  uint64_t value_offset = reader.offset();
  if (value_len > kMaxRecordValueLength)
    return fail(corrupt("Failed to read value bytes", StoreError::with_text(StoreError::Kind::CustomError, "value length out of range")));
  if (auto r_ = read_field(reader, value, value_len); !r_)
    return fail(corrupt("Failed to read value bytes", r_.error()));
#undef QLR_KV_READ
  // Computed from the decoded fields, so all of them must be set by now. `crc32` is not among its
  // inputs and is stored only after the match.
  uint32_t computed = calculate_crc32();
  if (computed != stored_crc)
    return fail(corrupt("CRC mismatch", StoreError::with_numbers(StoreError::Kind::ChecksumMismatch, stored_crc, computed)));
  crc32 = stored_crc;
  return std::pair{seg, value_offset};
}

}  // namespace qlr::kv
