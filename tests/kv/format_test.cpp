// Byte-level formats: errors' texts, segment headers and names, records and
// their checksum, the versioned encoding of options and manifests.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kv/bytes.h"
#include "kv/error.h"
#include "kv/manifest.h"
#include "kv/record.h"
#include "kv/segment.h"
#include "kv_test_util.h"

namespace qlr::kv {
namespace {

using kvtest::unhex;

TEST(StoreErrorTest, DisplayTexts) {
  struct Case {
    StoreError error;
    const char* text;
  };
  // Wrapped errors print their prefixes from the outside in, as in "Log error: IO error: ...". The
  // two numbers keep the order in which they are passed: 4 is the expected ID, 2 the one found.
  const Case cases[] = {
      {StoreError::with_numbers(StoreError::Kind::MismatchedSegmentID, 4, 2), "Mismatched segment ID: expected=4, found=2"},
      {StoreError::with_numbers(StoreError::Kind::SnapshotVersionIsOld, 3, 9), "Snapshot version is old: read_ts=3, index=9"},
      {StoreError(LogError::io(IoKind::Other, "Segment is closed")), "Log error: IO error: kind=other error, message=Segment is closed"},
      {StoreError(LogError(LogError::Kind::Eof)), "Log error: EOF"},
      {StoreError::with_text(StoreError::Kind::CustomError, "x"), "Error: x"},
      {StoreError::with_text(StoreError::Kind::RevisionError, "y"), "Revision error: y"},
      {StoreError(StoreError::Kind::TransactionClosed), "This transaction has been closed"},
      {StoreError(StoreError::Kind::CompactionSegmentSizeTooSmall),
       "Segment size is too small for compaction, must be >= max_segment_size"},
      {StoreError::index("boom"), "Index error: boom"},
      {StoreError(LogError(LogError::Kind::RecordTooLarge)),
       "Log error: Record is too large to fit in a segment. Increase max segment size"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(StoreErrorTest, CopiesOfIoErrorShareTheSystemError) {
  StoreError a = StoreError::io(SystemError::from_errno(ENOENT));
  StoreError b = a;
  EXPECT_EQ(a.display(), b.display());
  EXPECT_EQ(a.display(), "IO error: No such file or directory (os error 2)");
  // Compares addresses, not contents: the copy points at the same system error as the first one.
  EXPECT_EQ(a.system_error().get(), b.system_error().get());
}

TEST(StoreErrorTest, CorruptionDebugRenderingEscapes) {
  CorruptionError c{IoKind::Other, "say \"hi\"\\", 3, 1204};
  // The debug form escapes quotes and backslashes and prints the kind by its name. The display
  // form in the next check leaves the message as it is and describes the kind in words.
  EXPECT_EQ(c.debug(), "CorruptionError { kind: Other, message: \"say \\\"hi\\\"\\\\\", segment_id: 3, offset: 1204 }");
  EXPECT_EQ(c.display(), "kind=other error, message=say \"hi\"\\, segment_id=3, offset=1204");
}

TEST(SegmentFormatTest, FileNamesParseAndFormat) {
  // Twenty digits are enough for the largest 64-bit number, so file names sort in the order of
  // their IDs.
  EXPECT_EQ(format_segment_file_name(7, "clog"), "00000000000000000007.clog");
  EXPECT_EQ(format_segment_file_name(0, std::nullopt), "00000000000000000000");
  struct Case {
    const char* name;
    bool ok;
    uint64_t id;
  };
  // Reading is looser than writing: padding may be missing and a plus sign is accepted. The
  // largest 64-bit value passes and the next one up fails instead of wrapping to 0. At most one
  // dot is allowed, and there must be digits before it.
  const Case cases[] = {
      {"00000000000000000003", true, 3}, {"+5.clog", true, 5}, {"18446744073709551615.x", true, UINT64_MAX},
      {"18446744073709551616.x", false, 0}, {"notes.txt", false, 0}, {"1.a.b", false, 0}, {"", false, 0},
      {"-1.clog", false, 0}, {".clog", false, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_segment_file_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (r) EXPECT_EQ(r->first, c.id) << c.name;
    else EXPECT_EQ(StoreError(r.error()).display(),
                   "Log error: IO error: kind=invalid input parameter, message=Invalid segment name format");
  }
}

TEST(SegmentFormatTest, FreshSegmentIsTheDocumentedHeader) {
  kvtest::TempDir tmp;
  auto seg = Segment::open(tmp.path(), 0, LogOptions::commit_log(536870912), false);
  ASSERT_TRUE(seg) << StoreError(seg.error()).display();
  // The header's first four bytes, 00 00 00 AA, hold 170. Together with those four bytes
  // themselves that makes 174.
  EXPECT_EQ((*seg)->header_offset(), 174u);
  // Offsets for writing count from the end of the header, so a new segment starts at 0 although
  // its file is not empty.
  EXPECT_EQ((*seg)->write_offset(), 0u);
  const std::string bytes = kvtest::read_file(tmp / "00000000000000000000.clog");
  EXPECT_EQ(bytes, kvtest::segment_header(0));
  EXPECT_EQ(bytes.substr(0, 8), unhex("00 00 00 AA 00 00 00 06"));
}

TEST(SegmentFormatTest, HeaderChecks) {
  // Builds a header that is valid for segment 6 and lets the caller change one entry. Each row
  // therefore fails for its own reason and not because of some other missing entry.
  auto header_with = [](auto edit) {
    SegmentMetadata m;
    m.put_u64("magic", kSegmentMagic);
    m.put_u64("version", 1);
    m.put_u64("segment_id", 6);
    m.put_u64("compression_format", 0);
    m.put_u64("compression_level", 0);
    edit(m);
    return m;
  };
  struct Case {
    SegmentMetadata header;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {header_with([](SegmentMetadata&) {}), nullptr},
      {header_with([](SegmentMetadata& m) { m.put_u64("segment_id", 5); }), "Invalid segment ID"},
      {header_with([](SegmentMetadata& m) { m.put_u64("magic", 1); }), "Invalid header data"},
      {header_with([](SegmentMetadata& m) { m.put_u64("version", 2); }), "Invalid header data"},
      {header_with([](SegmentMetadata& m) { m.put("version", "x"); }), "Failed to convert bytes to u64"},
      {header_with([](SegmentMetadata& m) { m.put_u64("compression_level", 3); }), "Invalid compression level"},
      {header_with([](SegmentMetadata& m) { m.put("additional_metadata", ""); }), "Invalid metadata"},
  };
  for (const auto& c : cases) {
    // The header is turned into bytes and parsed again first, so the checks see what a file would
    // give them. Parsing must succeed even for the bad rows: judging the values is the next step's
    // task.
    auto parsed = SegmentMetadata::parse(c.header.to_bytes());
    ASSERT_TRUE(parsed);
    // 6 is the ID the caller expects, which is why the row with segment_id 5 is refused although 5
    // is a fine number in itself.
    auto r = read_segment_metadata(*parsed, 6, LogOptions::commit_log(100));
    if (!c.message) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().io_error().message, c.message);
    }
  }
  SegmentMetadata missing;
  // With the magic alone present the complaint must be about an absent entry, which has its own
  // kind, NotFound, apart from wrong values.
  missing.put_u64("magic", kSegmentMagic);
  auto r = validate_segment_header(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().io_error().kind, IoKind::NotFound);
  EXPECT_FALSE(SegmentMetadata::parse(unhex("00 00 00 02 00 00 00 05 61")));  // shorter than announced
}

TEST(RecordFormatTest, KnownVector) {
  Record r;
  r.id = 1;
  r.ts = 2;
  r.version = 1;
  r.key = "abc";
  r.key_len = 3;
  r.value = "xyz";
  r.value_len = 3;
  // Comes after the other fields are set, since the checksum is computed from them. A field
  // changed later would leave a stale number in the record.
  r.crc32 = r.calculate_crc32();
  EXPECT_EQ(r.crc32, 0x11274ECBu);
  std::string out;
  // 35 is not the record's length but the place where its value starts. The bytes below add up to
  // 38, and the last three are "xyz".
  EXPECT_EQ(r.encode(out), 35u);
  // Numbers are stored with the high byte first: the checksum 11 27 4E CB leads, then version 1 in
  // two bytes, then the ID 1 and the timestamp 2 in eight bytes each. Key and value both follow a
  // four-byte length.
  EXPECT_EQ(out, unhex("11 27 4E CB 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 03 61 62 63 "
                       "00 00 00 03 78 79 7A"));
  // The third opinion: kvtest has an encoder of its own, so a mistake shared by encode and
  // append_record still shows.
  EXPECT_EQ(out, kvtest::raw_record({1, 2, "abc", "xyz"}));
  std::string direct;  // the commit's encoder, which builds no Record
  EXPECT_EQ(append_record(direct, 1, 2, std::nullopt, "abc", "xyz"), 35u);
  EXPECT_EQ(direct, out);
}

TEST(RecordFormatTest, MarksMatchTheIndependentEncoder) {
  for (int mark : {0, 1}) {
    Record r;
    r.id = 1;
    r.ts = 2;
    r.version = 1;
    r.key = "abc";
    r.key_len = 3;
    r.value = "xyz";
    r.value_len = 3;
    // An optional that holds no marks is different from an empty optional, so the set is created
    // first and then filled.
    r.metadata = EntryMetadata();
    r.metadata->insert(static_cast<uint8_t>(mark));
    r.crc32 = r.calculate_crc32();
    std::string out;
    r.encode(out);
    EXPECT_EQ(out, kvtest::raw_record({1, 2, "abc", "xyz", mark}));
    std::string direct;
    append_record(direct, 1, 2, r.metadata, "abc", "xyz");
    EXPECT_EQ(direct, out);
    // Fixed numbers, so that a change made to all encoders at once is noticed too. The same record
    // without marks has the checksum 11274ECB, which shows that the marks are covered by it.
    EXPECT_EQ(r.crc32, mark == 0 ? 0x7DC76D77u : 0xE6B487A3u);
  }
}

// Records of keys around the length checksummed in one run with the fields
// beside it, with and without marks and values, as the independent encoder
// writes them, through the commit's encoder and through Record.
TEST(RecordFormatTest, KeysOfEveryLengthMatchTheIndependentEncoder) {
  // 191, 192 and 193 sit on both sides of the length at which the encoder changes its way of
  // working; 0 and 700 lie far from it.
  for (size_t key_len : {0, 1, 33, 191, 192, 193, 700}) {
    // -1 stands for no metadata at all, while 0 and 1 are marks to insert.
    for (int mark : {-1, 0, 1}) {
      for (size_t value_len : {0, 5, 3000}) {
        kvtest::RawRecord raw{7, 9, std::string(key_len, 'k'), std::string(value_len, 'v'), mark};
        // Varies the letters, giving a, h, o, v, c and so on. In a key of equal bytes a chunk
        // copied from the wrong place would look right.
        for (size_t i = 0; i < key_len; ++i) raw.key[i] = static_cast<char>('a' + (i * 7) % 26);
        std::optional<EntryMetadata> m;
        if (mark >= 0) {
          m = EntryMetadata();
          m->insert(static_cast<uint8_t>(mark));
        }
        std::string direct;
        append_record(direct, raw.id, raw.ts, m, raw.key, raw.value);
        EXPECT_EQ(direct, kvtest::raw_record(raw)) << key_len << " " << mark << " " << value_len;
        Record r;
        r.id = raw.id;
        r.ts = raw.ts;
        // append_record takes no version and writes 1 by itself, so Record must be given the same
        // number for the bytes to agree.
        r.version = 1;
        r.key = raw.key;
        r.key_len = static_cast<uint32_t>(key_len);
        r.value = raw.value;
        r.value_len = static_cast<uint32_t>(value_len);
        r.metadata = m;
        r.crc32 = r.calculate_crc32();
        std::string encoded;
        r.encode(encoded);
        EXPECT_EQ(encoded, direct) << key_len << " " << mark << " " << value_len;
      }
    }
  }
}

// The commit's encoder writing a record in place gives the independent
// encoder's bytes and value position, onto an empty buffer and after earlier
// records, for every set of marks, odd bytes, and numbers whose bytes differ.
TEST(RecordFormatTest, RecordsWrittenInPlaceAreTheIndependentBytes) {
  // No set and an empty set are separate cases here: the first leaves the optional empty, the
  // second makes a metadata object without marks.
  std::vector<std::optional<std::vector<int>>> sets{std::nullopt, std::vector<int>{}, std::vector<int>{0},
                                                    std::vector<int>{1}, std::vector<int>{0, 1}};
  // The length is given because the string begins and ends with a zero byte. Made from the literal
  // alone it would be empty.
  std::string odd("\0\xff\x01k\0", 5);
  const std::vector<std::string> keys{"", "a", odd, std::string(191, 'k'), std::string(192, '\xfe'),
                                      std::string(193, '\0'), std::string(5000, 'z')};
  // 70000 is more than 16 bits can hold, so a value length cut to two bytes would be noticed.
  const std::vector<std::string> values{"", "v", odd, std::string(3000, '\0'), std::string(70000, 'x')};
  // The third number has eight different bytes, which exposes a swapped byte order. The timestamp
  // is the complement of the ID, so mixing up the two fields shows as well.
  const uint64_t numbers[] = {0, 1, 0x0102030405060708ull, ~0ull};
  std::string run, want_run;  // every record after the ones before, as a commit writes them
  for (const auto& set : sets)
    for (const auto& key : keys)
      for (const auto& value : values)
        for (uint64_t id : numbers) {
          const uint64_t ts = ~id;
          std::optional<EntryMetadata> m;
          if (set) {
            m = EntryMetadata();
            for (int k : *set) m->insert(static_cast<uint8_t>(k));
          }
          kvtest::RawRecord raw{id, ts, key, value};
          raw.marks = set;
          const std::string want = kvtest::raw_record(raw);
          std::string one;
          const size_t at = append_record(one, id, ts, m, key, value);
          // The size is taken before the call because the run grows with each record.
          const size_t before = run.size();
          const size_t run_at = append_record(run, id, ts, m, key, value);
          want_run += want;
          const auto where = testing::Message() << key.size() << " " << value.size() << " " << id << " "
                                                << (set ? static_cast<int>(set->size()) : -1);
          // An assertion, so the first wrong record ends the test. The loops make 5 x 7 x 5 x 4 =
          // 700 records, and one fault could otherwise be reported hundreds of times.
          ASSERT_EQ(one, want) << where;
          EXPECT_EQ(at, want.size() - value.size()) << where;
          // The returned position counts from the start of the buffer, not of the record. A caller
          // that appends to a longer run can use it directly.
          EXPECT_EQ(run_at, before + at) << where;
        }
  // Appending must leave the earlier records as they were; checking the whole run at the end
  // covers that.
  EXPECT_EQ(run, want_run);
}

TEST(RecordFormatTest, MetadataParsing) {
  struct Case {
    const char* hex;
    bool ok;
    bool deleted;
    bool cleared;
  };
  // A known mark is followed by one value byte. Mark 01 counts as set whether that byte is 00 or
  // 01, but a 02 after mark 00 is refused. Unknown marks take no value byte, so "07" alone is
  // accepted and sets nothing.
  const Case cases[] = {
      {"00 00", true, true, false}, {"01 01", true, false, true}, {"01 00", true, false, true},
      {"05 00", false, false, false},  // 05 skipped, 00 lacks its value byte
      {"00 02", false, false, false}, {"07", true, false, false},
  };
  for (const auto& c : cases) {
    auto m = EntryMetadata::from_bytes(unhex(c.hex));
    ASSERT_EQ(m.has_value(), c.ok) << c.hex;
    if (!m) {
      EXPECT_EQ(m.error().kind(), StoreError::Kind::UnknownAttributeType);
      // There is no metadata to look at after a failure, so the checks below must be skipped.
      continue;
    }
    EXPECT_EQ(m->is_deleted(), c.deleted) << c.hex;
    EXPECT_EQ(m->contains(EntryMetadata::kCleared), c.cleared) << c.hex;
  }
}

TEST(RecordFormatTest, CrcFasterPathMatchesByteWise) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  // The lengths lie around 8 and well above it, so that both whole groups of eight bytes and the
  // odd bytes left over are covered.
  for (size_t len : {0, 1, 7, 8, 9, 63, 1000}) {
    uLong expected = ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(len));
    EXPECT_EQ(crc32(std::string_view(data).substr(0, len)), expected) << len;
  }
}

// The folded checksum equals the table one and zlib's for every length
// around the 16- and 64-byte steps and far past them, from any start
// address and running value, whole or in pieces.
TEST(RecordFormatTest, FoldedCrcMatchesTablesAndZlib) {
  // A fixed seed gives the same bytes, offsets and cuts in each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  std::string data(9000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {255, 256, 257, 1023, 4096, 4111, 8191, 8950}) lengths.push_back(n);
  for (int round = 0; round < 2; ++round) {
    for (size_t len : lengths) {
      // The + 1 lets the part end exactly at the end of the data. It also keeps the divisor above
      // zero; the longest part, 8950, can start anywhere from 0 to 50.
      const size_t at = rng() % (data.size() - len + 1);
      const std::string_view part = std::string_view(data).substr(at, len);
      // A third of the lengths start from zero, as a new checksum does, and the rest from a random
      // running value.
      const uint32_t start = len % 3 == 0 ? 0 : static_cast<uint32_t>(rng());
      const auto expected = static_cast<uint32_t>(
          ::crc32(start, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size())));
      EXPECT_EQ(crc32_update(start, part.data(), part.size()), expected) << len;
      EXPECT_EQ(crc32_update_by_tables(start, part.data(), part.size()), expected) << len;
      // Length 0 is kept away from the remainder, which would divide by zero. Otherwise the cut is
      // below len, so the first piece may be empty but the second is not.
      const size_t cut = len ? rng() % len : 0;
      const uint32_t head = crc32_update(start, part.data(), cut);
      // The first piece's result goes in as the starting value of the second. Callers may
      // therefore checksum data in parts and get the number for the whole.
      EXPECT_EQ(crc32_update(head, part.data() + cut, len - cut), expected) << len << " cut " << cut;
    }
  }
}

TEST(OptionsFormatTest, DefaultOptionsAndManifestVectors) {
  Options o;
  o.dir = "/db";
  RevWriter w;
  o.serialize_revisioned(w);
  // Revision 3 comes first, then the directory as a length and its bytes. Small numbers take one
  // byte, such as 40 for 64. FC announces four bytes with the low one first, so A0 86 01 00 is
  // 100000.
  const std::string opts = unhex("03 03 2F 64 62 01 00 40 FC 00 00 00 20 FC A0 86 01 00 FC 00 00 00 40 01 01");
  EXPECT_EQ(w.bytes(), opts);
  Manifest m;
  m.changes.push_back(ManifestChange::of_options(o));
  const std::string frame = m.to_frame();
  // The frame opens with its length, high byte first, unlike the numbers inside. 1D is 29: four
  // bytes of manifest and change, then the 25 bytes of the options.
  EXPECT_EQ(frame, unhex("00 00 00 1D 01 01 01 00") + opts);

  RevWriter c;
  ManifestChange::compacted(7).serialize_revisioned(c);
  EXPECT_EQ(c.bytes(), unhex("01 01 07"));

  // The reader starts after the four length bytes, which belong to the frame and not to the
  // manifest.
  RevReader in(std::string_view(frame).substr(4));
  auto back = Manifest::deserialize_revisioned(in);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->changes.size(), 1u);
  EXPECT_TRUE(back->changes[0].options.same_as(o));
}

TEST(OptionsFormatTest, OlderRevisionsAndBadInput) {
  // One byte shorter than revision 3 at the end. keep_versions has no value in this text and must
  // come out as false.
  std::string rev2 = unhex("02 03 2F 64 62 01 00 40 FC 00 00 00 20 FC A0 86 01 00 FC 00 00 00 40 01");
  RevReader r2(rev2);
  auto o2 = Options::deserialize_revisioned(r2);
  ASSERT_TRUE(o2);
  EXPECT_FALSE(o2->keep_versions);
  EXPECT_EQ(o2->max_value_cache_size, 100000u);
  EXPECT_EQ(o2->dir, "/db");

  // Revision 1 has two more bytes, 05 06, before the 40. They must be read and dropped: the
  // threshold of 64 below proves that the reader found its place again afterwards.
  std::string rev1 = unhex("01 03 2F 64 62 01 00 05 06 40 FC 00 00 00 20 FC A0 86 01 00 FC 00 00 00 40 01");
  RevReader r1(rev1);
  auto o1 = Options::deserialize_revisioned(r1);
  ASSERT_TRUE(o1);
  EXPECT_EQ(o1->max_value_threshold, 64u);
  EXPECT_FALSE(o1->keep_versions);

  struct Case {
    const char* hex;
    const char* message;
  };
  // Each row breaks at a different step: an unknown revision, a bad enum value, a boolean of 2,
  // two kinds of bad number, a directory that announces three bytes but has two, and bytes that
  // are no UTF-8.
  const Case cases[] = {
      {"04 03 2F 64 62", "Invalid revision `4` for type `Options`"},
      {"03 03 2F 64 62 01 02", "Invalid discriminant `2` for enum `IsolationLevel` revision `1`"},
      {"03 03 2F 64 62 01 00 40 FC 00 00 00 20 FC A0 86 01 00 FC 00 00 00 40 02 01",
       "Tried to deserialize a boolean value with an invalid byte value."},
      {"03 03 2F 64 62 01 00 FF", "Encountered invalid integer encoding."},
      {"03 03 2F 64 62 01 00 FE", "Encountered integer which doesn't fit the target integer type"},
      {"03 03 2F 64", "An IO error occured"},
      {"03 02 C3 28", "Invalid UTF-8 characters in string"},
  };
  for (const auto& c : cases) {
    std::string bytes = unhex(c.hex);
    RevReader in(bytes);
    auto o = Options::deserialize_revisioned(in);
    ASSERT_FALSE(o) << c.hex;
    // Looks for the message anywhere in the error, so wording added around it does not matter.
    EXPECT_NE(o.error().find(c.message), std::string::npos) << o.error();
  }
  // FB announces two bytes, low one first. The number 5 would fit in one, but the longer form must
  // be read as well.
  std::string five = unhex("FB 05 00");
  RevReader in(five);
  EXPECT_EQ(in.uint().value(), 5u);
}

TEST(OptionsFormatTest, DirComparedByComponents) {
  Options a, b;
  a.dir = "/x/db";
  b.dir = "/x//db/";
  // Doubled and trailing slashes do not make another directory, so a store reopened under a
  // differently typed path still counts as having the same options.
  EXPECT_TRUE(a.same_as(b));
  // One above the default of 64: with equal directories, this single field has to be enough to
  // tell the options apart.
  b.max_value_threshold = 65;
  EXPECT_FALSE(a.same_as(b));
}

}  // namespace
}  // namespace qlr::kv
