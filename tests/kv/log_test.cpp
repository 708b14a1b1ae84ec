// The append-only log and the record reader over its segments.
#include <gtest/gtest.h>

#include "kv/aol.h"
#include "kv/record.h"
#include "kv_test_util.h"

namespace qlr::kv {
namespace {

// Checks how Aol places appends in segments, what it accepts on open and how it behaves after a
// failed write or flush, then how RecordReader decodes what the segments hold. The Aol tests use
// tiny size limits so that a few bytes force a rotation. The reader tests write segments by hand,
// list them with read_segments_from_directory, join them with MultiSegmentReader and decode until
// an error. A clean end is an error too, so they tell Eof from Corruption.
LogOptions small_log(uint64_t max) {
  LogOptions o = LogOptions::commit_log(max);
  return o;
}

std::string seg_name(uint64_t id) { return format_segment_file_name(id, "clog"); }

TEST(AolTest, RotatesAndKeepsRecordsWhole) {
  kvtest::TempDir tmp;
  auto log = Aol::open(tmp.path(), small_log(10));
  ASSERT_TRUE(log);
  auto a = (*log)->append("abcd");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->segment_id, 0u);
  EXPECT_EQ(a->offset, 0u);
  // Exactly max_file_size: rotates first, then fills the new segment.
  auto b = (*log)->append("0123456789");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->segment_id, 1u);
  EXPECT_EQ(b->offset, 0u);
  auto c = (*log)->append("x");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->segment_id, 2u);
  // Eleven bytes would not fit even an empty segment, so the append is refused before any rotation
  // and segment 2 stays active.
  auto big = (*log)->append("0123456789A");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), LogError::Kind::RecordTooLarge);
  EXPECT_EQ((*log)->active_segment_id(), 2u);
  // Earlier segments count as full here: 2 segments of 10 bytes plus the 1 byte in segment 2 give
  // 21, although segment 0 holds only 4.
  EXPECT_EQ((*log)->offset(), 2 * 10 + 1u);
  EXPECT_EQ((*log)->append("").error().kind(), LogError::Kind::EmptyBuffer);

  char buf[16] = {};
  auto n = (*log)->read_at(buf, 10, 1, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "0123456789");
  ASSERT_TRUE((*log)->close());
  EXPECT_EQ((*log)->append("y").error().kind(), LogError::Kind::SegmentClosed);
  EXPECT_EQ((*log)->sync().error().io_error().message, "Segment is closed");

  // A reopen continues after the last record of the highest segment.
  auto again = Aol::open(tmp.path(), small_log(10));
  ASSERT_TRUE(again);
  auto d = (*again)->append("z");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->segment_id, 2u);
  EXPECT_EQ(d->offset, 1u);

  auto refs = read_segments_from_directory(tmp.path());
  ASSERT_TRUE(refs);
  auto stream = MultiSegmentReader::create(*refs);
  ASSERT_TRUE(stream);
  std::string all;
  // Three bytes do not divide the 4 bytes of segment 0, so the reads have to cope with a segment
  // boundary that falls off the chunk grid.
  char chunk[3];
  for (;;) {
    auto r = stream->read(chunk, sizeof chunk);
    // Running out of segments arrives as an error rather than a read of zero bytes, and it is the
    // only way out of this loop.
    if (!r) {
      EXPECT_EQ(r.error().kind, IoKind::UnexpectedEof);
      break;
    }
    all.append(chunk, *r);
  }
  EXPECT_EQ(all, "abcd0123456789xz");
}

TEST(AolTest, DirectoryListingRefusesStrayAndMislabelledFiles) {
  kvtest::TempDir tmp;
  kvtest::write_file(tmp / seg_name(6), kvtest::segment_header(5));
  auto mislabelled = read_segments_from_directory(tmp.path());
  ASSERT_FALSE(mislabelled);
  EXPECT_EQ(mislabelled.error().io_error().message, "Invalid segment ID");

  kvtest::TempDir stray;
  // A bare 20-digit name without an extension is accepted as segment 3; it is notes.txt alone that
  // makes the open fail, as the listing after its removal shows.
  kvtest::write_file(stray / "00000000000000000003", kvtest::segment_header(3));
  kvtest::write_file(stray / "notes.txt", "hello");
  auto opened = Aol::open(stray.path(), small_log(100));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().io_error().message, "Invalid segment name format");
  std::filesystem::remove(stray / "notes.txt");
  auto listed = read_segments_from_directory(stray.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, 3u);
  // Records start after the 4-byte length and the 170-byte map.
  EXPECT_EQ((*listed)[0].header_offset, 174u);
}

TEST(AolTest, HeaderlessHighestSegmentIsStartedOver) {
  // A crash between creating a rotated segment and writing its header.
  for (size_t keep : {size_t(0), size_t(3), size_t(100)}) {
    kvtest::TempDir tmp;
    kvtest::write_file(tmp / seg_name(0), kvtest::segment_header(0) + "abc");
    // The cuts leave an empty file, a part of the 4-byte length, and a whole length with only part
    // of its map.
    kvtest::write_file(tmp / seg_name(1), kvtest::segment_header(1).substr(0, keep));
    auto log = Aol::open(tmp.path(), small_log(100));
    ASSERT_TRUE(log) << keep << ": " << StoreError(log.error()).display();
    EXPECT_EQ((*log)->active_segment_id(), 1u);
    // The file was written with the default size limit, so finding 100 in the header proves that
    // the open wrote a new one from its own options.
    EXPECT_EQ(kvtest::read_file(tmp / seg_name(1)), kvtest::segment_header(1, 100));
  }
}

TEST(AolTest, DamagedHeaderLengthInFrontOfRecordsIsNotStartedOver) {
  // The announced header runs past the end of the file, but the map inside
  // is whole and records follow: starting over would wipe them.
  kvtest::TempDir tmp;
  std::string seg = kvtest::segment_header(0) + std::string(40, 'r');
  seg[2] = 0x10;  // 0x000000AA -> 0x001000AA
  kvtest::write_file(tmp / seg_name(0), seg);
  auto log = Aol::open(tmp.path(), small_log(100));
  ASSERT_FALSE(log);
  // A refused open must also leave the file byte for byte as it was, or the records behind the
  // header would be lost.
  EXPECT_EQ(kvtest::read_file(tmp / seg_name(0)), seg);
  kvtest::write_file(tmp / seg_name(0), std::string(10, '\0'));  // zeros of an unwritten header
  EXPECT_TRUE(Aol::open(tmp.path(), small_log(100)));
}

TEST(AolTest, FailedWriteOrSyncPoisonsTheLog) {
  enum Case { WriteFails, SyncFails, RotationFlushFails };
  for (Case c : {WriteFails, SyncFails, RotationFlushFails}) {
    kvtest::TempDir tmp;
    auto log = Aol::open(tmp.path(), small_log(100));
    ASSERT_TRUE(log);
    ASSERT_TRUE((*log)->append(std::string(60, 'o')));
    if (c == WriteFails) {
      fault::fail_next_writes(1);
      ASSERT_FALSE((*log)->append("lost"));
    } else if (c == SyncFails) {
      fault::fail_next_syncs(1);
      ASSERT_FALSE((*log)->sync());
    } else {
      fault::fail_next_syncs(1);
      // 60 + 60 exceeds 100, so this append must first flush the old segment, and that flush takes
      // the injected failure.
      ASSERT_FALSE((*log)->append(std::string(60, 'n')));  // does not fit: rotates
    }
    // With the injection gone, the errors below can only come from the failure the log itself
    // remembers.
    fault::reset();
    EXPECT_TRUE((*log)->fsync_failed()) << c;
    char buf[4];
    // Reads are refused as well as writes, and all three calls report the same stored error.
    for (auto r : {(*log)->append("next").error(), (*log)->sync().error(), (*log)->read_at(buf, 2, 0, 0).error()})
      EXPECT_EQ(StoreError(r).display(), "Log error: IO error: kind=other error, message=fsync failed") << c;
  }
}

// Returns the records decoded before the first error and puts that error in *end, a clean Eof
// included. Failing to list or join the segments is returned as the result's own error, and *end
// is then left untouched.
KvResult<std::vector<Record>> decode_all(const std::string& dir, StoreError* end) {
  auto refs = read_segments_from_directory(dir);
  if (!refs) return fail(StoreError(refs.error()));
  auto stream = MultiSegmentReader::create(*refs);
  if (!stream) return fail(StoreError(stream.error()));
  RecordReader reader(std::move(*stream));
  std::vector<Record> out;
  for (;;) {
    // A fresh Record on each pass takes the place of the reset() needed when one is reused.
    Record r;
    auto d = r.decode(reader);
    if (!d) {
      *end = d.error();
      return out;
    }
    out.push_back(r);
  }
}

TEST(RecordReaderTest, DecodesAcrossSegmentsAndReportsValueOffsets) {
  kvtest::TempDir tmp;
  kvtest::write_file(tmp / seg_name(0), kvtest::segment_header(0) + kvtest::raw_record({1, 2, "abc", "xyz"}));
  kvtest::write_file(tmp / seg_name(1), kvtest::segment_header(1) + kvtest::raw_record({2, 3, "k", "v"}));
  auto refs = read_segments_from_directory(tmp.path());
  ASSERT_TRUE(refs);
  auto stream = MultiSegmentReader::create(*refs);
  ASSERT_TRUE(stream);
  RecordReader reader(std::move(*stream));
  Record r;
  auto first = r.decode(reader);
  ASSERT_TRUE(first);
  // The pair is the segment and the value's offset after the header: 24 fixed bytes, 4 of key
  // length, 3 of key and 4 of value length give 35. The one-byte key below gives 33.
  EXPECT_EQ(*first, (std::pair<uint64_t, uint64_t>{0, 35}));
  r.reset();
  auto second = r.decode(reader);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (std::pair<uint64_t, uint64_t>{1, 33}));
  EXPECT_EQ(r.key, "k");
  auto end = r.decode(reader);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().is_log(LogError::Kind::Eof));
}

TEST(RecordReaderTest, DamageIsReportedWithItsPosition) {
  const std::string good = kvtest::raw_record({1, 2, "abc", "xyz"});
  const std::string rec = kvtest::raw_record({5, 6, "key", "value"});
  struct Case {
    std::string tail;
    const char* message;  // nullptr: the log ends cleanly
  };
  std::string flipped_value = rec;
  flipped_value.back() ^= 1;
  std::string zero_id = rec;
  // The id follows the 4-byte checksum and the 2-byte version. It is refused as it is read, before
  // the checksum, now also wrong, is compared.
  for (int i = 6; i < 14; ++i) zero_id[i] = 0;
  std::string long_meta = rec;
  // Byte 23 is the low byte of the big-endian metadata length, which becomes 3.
  long_meta[23] = 3;
  std::string mark_value = kvtest::raw_record({5, 6, "key", "", 0});
  mark_value[25] = 1;  // attribute value bytes are not checksummed
  const Case cases[] = {
      {"", nullptr},
      {rec.substr(0, rec.size() - 1), "Corrupted transaction record: Failed to read value bytes: Log error: EOF"},
      {rec.substr(0, 5), "Corrupted transaction record: Failed to read version: Log error: EOF"},
      {rec.substr(0, 2), "Corrupted transaction record: Failed to read checksum: Log error: EOF"},
      {flipped_value, "Corrupted transaction record: CRC mismatch: Checksum mismatch: expected="},
      {zero_id, "Corrupted transaction record: Failed to read tx id: Invalid transaction record ID"},
      {long_meta, "Corrupted transaction record: Metadata length exceeds maximum: Maximum KV metadata length exceeded"},
      {mark_value, nullptr},
  };
  for (const auto& c : cases) {
    kvtest::TempDir tmp;
    kvtest::write_file(tmp / seg_name(0), kvtest::segment_header(0) + good + c.tail);
    StoreError end(StoreError::Kind::Abort);
    auto records = decode_all(tmp.path(), &end);
    ASSERT_TRUE(records);
    if (!c.message) {
      EXPECT_TRUE(end.is_log(LogError::Kind::Eof)) << end.display();
      continue;
    }
    EXPECT_EQ(records->size(), 1u);
    ASSERT_TRUE(end.is_log(LogError::Kind::Corruption)) << end.display();
    const CorruptionError& ce = end.log().corruption_error();
    // Only the start is compared, because the CRC message goes on with the checksum values.
    EXPECT_EQ(ce.message.rfind(c.message, 0), 0u) << ce.message;
    EXPECT_EQ(ce.segment_id, 0u);
    // The position is just past the damaged record's checksum field, 38 + 4 = 42, whichever field
    // failed, even when the file ends inside the checksum.
    EXPECT_EQ(ce.offset, good.size() + 4);
  }
}

}  // namespace
}  // namespace qlr::kv
