/*
 * Tests the primitives that stored records are built from: varints, zigzag integers, texts,
 * booleans, option and bound tags, counts, time spans, revisions and variant indexes. Most tests
 * build a byte vector, wrap it in a Source and compare the value read or the exact error. The
 * error texts and kinds are part of what is checked, since the record tests rely on them. The
 * UTF-8 checker used for fault positions is tested at the end.
 */
#include "engine/sql/stored/stored_codec.h"

#include <gtest/gtest.h>

#include "engine/err/engine_error.h"
#include "engine/sql/value/duration.h"
#include "engine/sql/value/stored_utf8.h"

namespace qlr::engine::sql {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes varint(uint64_t v) {
  Bytes out;
  varint_write_u64(out, v);
  return out;
}

TEST(StoredCodec, VarintVectors) {
  // Both sides of the width steps: 250 still fits in one byte, 251 needs the marker 251 and two
  // bytes, 65536 the marker 252 and four, and 4294967296 the marker 253 and eight.
  const std::pair<uint64_t, Bytes> cases[] = {
      {250, {250}},
      {251, {251, 251, 0}},
      {65535, {251, 255, 255}},
      {65536, {252, 0, 0, 1, 0}},
      {4294967296, {253, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const auto& [v, bytes] : cases) {
    EXPECT_EQ(varint(v), bytes) << v;
    Source in(bytes);
    EXPECT_EQ(varint_read_u64(in).value(), v);
    EXPECT_EQ(in.remaining(), 0u);
  }
  // Longer forms than needed are accepted.
  const Bytes five_bytes{251, 5, 0};
  Source five(five_bytes);
  EXPECT_EQ(varint_read_u64(five).value(), 5u);
  const Bytes seven_bytes{252, 7, 0, 0, 0};
  Source seven(seven_bytes);
  EXPECT_EQ(varint_read_u64(seven).value(), 7u);
}

TEST(StoredCodec, VarintErrors) {
  const Bytes fe_bytes{254};
  Source fe(fe_bytes);
  // The marker 254 announces a 128-bit number, so the 64-bit reader reports overflow from the
  // marker alone, although no payload follows.
  EXPECT_EQ(varint_read_u64(fe).error().kind(), RevisionError::Kind::IntegerOverflow);
  Bytes wide{254};
  // Sixteen little-endian bytes with a 1 in byte 8, which makes 2 to the power 64, the first
  // number that needs this width.
  for (int i = 0; i < 16; ++i) wide.push_back(i == 8 ? 1 : 0);
  Source fe128(wide);
  EXPECT_EQ(varint_read_u128(fe128).value(), static_cast<unsigned __int128>(1) << 64);
  Bytes written;
  varint_write_u128(written, static_cast<unsigned __int128>(1) << 64);
  EXPECT_EQ(written, wide);
  written.clear();
  // The 128-bit writer also picks the shortest form, so 251 comes out as the 64-bit writer would
  // store it.
  varint_write_u128(written, 251);
  EXPECT_EQ(written, (Bytes{251, 251, 0}));
  // The unary plus turns each lambda into a plain function pointer, which gives the list a single
  // element type.
  for (auto read : {+[](Source& s) { return varint_read_u64(s).error(); },
                    +[](Source& s) { return varint_read_u128(s).error(); }}) {
    const Bytes ff_bytes{255};
    Source ff(ff_bytes);
    EXPECT_EQ(read(ff).text(), "Encountered invalid integer encoding.");
  }
  const Bytes short_read_bytes{253, 1, 2};
  Source short_read(short_read_bytes);
  EXPECT_EQ(varint_read_u64(short_read).error().text(), "An IO error occured: failed to fill whole buffer");
  // A failed read still uses up the two payload bytes that were there, so a source cannot be
  // retried from the same place after an error.
  EXPECT_EQ(short_read.remaining(), 0u);
  const Bytes rev_bytes{252, 0, 0, 1, 0};
  Source rev(rev_bytes);
  // 65536 is too wide for a revision number, so the result is an overflow and not an invalid
  // revision. The index below does the same with 4294967296.
  EXPECT_EQ(read_revision(rev, "Value", 1, 2).error().kind(), RevisionError::Kind::IntegerOverflow);
  const Bytes idx_bytes{253, 0, 0, 0, 0, 1, 0, 0, 0};
  Source idx(idx_bytes);
  EXPECT_EQ(read_variant(idx, "Value", 2, 31).error().kind(), RevisionError::Kind::IntegerOverflow);
  Source empty;
  EXPECT_EQ(varint_read_u64(empty).error(), RevisionError::eof());
}

// A text is its length as a varint (one byte below 251, else 251, 252 or
// 253 and two, four or eight little-endian bytes) and then its bytes as
// they are: around the varint's steps, with every byte value, onto a sink
// that already holds bytes.
TEST(StoredCodec, TextsWriteTheirLengthThenTheirBytes) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // The explicit length keeps the leading NUL, which a plain C string would end at.
  std::vector<std::string> texts{"", "a", std::string("\0z", 2), "écluse \xff", every_byte};
  for (size_t n : {250, 251, 65535, 65536}) texts.push_back(std::string(n, 'v'));
  for (const std::string& text : texts) {
    for (const Bytes& start : {Bytes{}, Bytes{7, 8, 9}}) {
      Bytes want = start;
      const uint64_t n = text.size();
      // The expected width is worked out here without the codec's own writer, so a fault in that
      // writer cannot hide in the expected bytes.
      const size_t width = n < 251 ? 0 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFF ? 4 : 8;
      if (width == 0) {
        want.push_back(static_cast<uint8_t>(n));
      } else {
        want.push_back(width == 2 ? 251 : width == 4 ? 252 : 253);
        for (size_t k = 0; k < width; ++k) want.push_back(static_cast<uint8_t>(n >> (8 * k)));
      }
      for (char c : text) want.push_back(static_cast<uint8_t>(c));
      Bytes got = start;
      write_text(got, text);
      EXPECT_EQ(got, want) << text.size();
      Source in(got);
      // Steps over the bytes that were in the sink before the text, so that reading starts at its
      // length.
      ASSERT_TRUE(in.take(start.size()));
      // Writing does not check the encoding, but reading does. The two texts that are not valid
      // UTF-8 therefore fall back to the question mark.
      EXPECT_EQ(read_text(in).value_or("?"), text == "écluse \xff" || text == every_byte ? "?" : text);
    }
  }
}

TEST(StoredCodec, Zigzag) {
  // Zigzag maps a non-negative n to 2n and a negative n to -2n - 1, so -2 is stored as 3 and
  // INT64_MIN becomes the largest unsigned 64-bit number.
  const std::pair<int64_t, Bytes> cases[] = {
      {0, {0}}, {-1, {1}}, {1, {2}}, {-2, {3}}, {INT64_MIN, {253, 255, 255, 255, 255, 255, 255, 255, 255}}};
  for (const auto& [v, bytes] : cases) {
    Bytes out;
    write_i64(out, v);
    EXPECT_EQ(out, bytes) << v;
    Source in(out);
    EXPECT_EQ(read_i64(in).value(), v);
  }
  Bytes max;
  write_i64(max, INT64_MAX);
  Source in(max);
  EXPECT_EQ(read_i64(in).value(), INT64_MAX);
}

TEST(StoredCodec, PrimitiveErrors) {
  const Bytes b_bytes{2};
  Source b(b_bytes);
  auto bad_bool = read_bool(b).error();
  EXPECT_EQ(bad_bool.text(), "Tried to deserialize a boolean value with an invalid byte value.");
  EXPECT_EQ(bad_bool.debug(), "InvalidBoolValue(2)");
  const Bytes o_bytes{2};
  Source o(o_bytes);
  EXPECT_EQ(read_option_tag(o).error().text(), "A deserialization error occured: Invalid option value 2");
  // The length promises five bytes and only two follow, which is end of input and not a shorter
  // text.
  const Bytes t_bytes{5, 'a', 'b'};
  Source t(t_bytes);
  EXPECT_EQ(read_text(t).error(), RevisionError::eof());
  // 0xC3 opens a two-byte sequence but 0x28 cannot continue it, so one byte is faulty. In the next
  // case the text simply ends inside a sequence, which has its own wording.
  const Bytes u_bytes{2, 0xC3, 0x28};
  Source u(u_bytes);
  EXPECT_EQ(read_text(u).error().text(),
            "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0");
  const Bytes u2_bytes{3, 'a', 0xE2, 0x82};
  Source u2(u2_bytes);
  EXPECT_EQ(read_text(u2).error().text(),
            "Invalid UTF-8 characters in string: incomplete utf-8 byte sequence from index 1");
  const Bytes bound_bytes{3};
  Source bound(bound_bytes);
  EXPECT_EQ(read_bound_tag(bound).error().text(), "A deserialization error occured: Unknown variant index");
  // A stored NUL stays in the text.
  const Bytes nul_bytes{1, 0};
  Source nul(nul_bytes);
  EXPECT_EQ(read_text(nul).value(), std::string(1, '\0'));
}

TEST(StoredCodec, CorruptCountDoesNotReserve) {
  // The count is 2 to the power 63 minus 1 with two bytes left. It must be refused by comparing it
  // with the remaining input.
  Bytes huge{253, 255, 255, 255, 255, 255, 255, 255, 127, 1, 2};
  Source in(huge);
  EXPECT_EQ(read_count(in).error(), RevisionError::eof());
}

TEST(StoredCodec, TimeSpanCarriesNanoseconds) {
  Bytes b;
  varint_write_u64(b, 1);
  // 1500000000 nanoseconds hold one whole second, so 1 second becomes 2 seconds and 500000000
  // nanoseconds.
  varint_write_u64(b, 1500000000);
  Source in(b);
  EXPECT_EQ(read_time_span(in).value(), Duration::from_parts(2, 500000000).value());
  Bytes over;
  varint_write_u64(over, UINT64_MAX);
  // The carried second has no room on top of UINT64_MAX, so the sum must be reported as an
  // overflow and must not wrap.
  varint_write_u64(over, 1000000000);
  Source in2(over);
  EXPECT_EQ(read_time_span(in2).error().kind(), RevisionError::Kind::IntegerOverflow);
}

TEST(StoredCodec, RevisionAndDiscriminantTexts) {
  const Bytes r_bytes{3};
  Source r(r_bytes);
  EXPECT_EQ(read_revision(r, "Permission", 1, 1).error().text(),
            "A deserialization error occured: Invalid revision `3` for type `Permission`");
  const Bytes zero_bytes{0};
  Source zero(zero_bytes);
  EXPECT_TRUE(read_revision(zero, "Value", 1, 2).error().detail().starts_with("Invalid revision `0`"));
  // The last argument is an exclusive limit: with 31 variants, index 31 is the first one refused.
  const Bytes d_bytes{31};
  Source d(d_bytes);
  EXPECT_EQ(read_variant(d, "Value", 2, 31).error().detail(),
            "Invalid discriminant `31` for enum `Value` revision `2`");
  EXPECT_EQ(to_engine(RevisionError::invalid_revision(3, "Permission")).message(),
            "Versioned error: A deserialization error occured: Invalid revision `3` for type `Permission`");
  EXPECT_EQ(RevisionError::deserialize("x\"y").debug(), "Deserialize(\"x\\\"y\")");
}

TEST(StoredUtf8, Faults) {
  // An empty result means the text is valid, hence EXPECT_FALSE for good input.
  EXPECT_FALSE(check_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_EQ(check_utf8("ab\xED\xA0\x80")->text(), "invalid utf-8 sequence of 1 bytes from index 2");  // surrogate
  // The first three bytes form a correct start of a four-byte sequence, so they are reported
  // together as one fault of length 3.
  EXPECT_EQ(check_utf8("\xF0\x9F\x98x")->text(), "invalid utf-8 sequence of 3 bytes from index 0");
  EXPECT_EQ(check_utf8("\xC0\x80")->text(), "invalid utf-8 sequence of 1 bytes from index 0");  // overlong
  // Long ASCII runs around the faults: the index counts every byte before.
  EXPECT_FALSE(check_utf8("0123456789abcdef\xC3\xA9" "0123456789abcdefg"));
  EXPECT_EQ(check_utf8("0123456789abcdefgh\xFF")->text(), "invalid utf-8 sequence of 1 bytes from index 18");
  // Eight ASCII bytes, a two-byte character and eight more put the stray byte at index 18. The
  // literals are split so that a hex escape does not swallow the digits after it.
  EXPECT_EQ(check_utf8("01234567\xC3\xA9" "01234567\x80" "0123456789")->text(),
            "invalid utf-8 sequence of 1 bytes from index 18");
  EXPECT_EQ(check_utf8("0123456789abcde\xE2\x82")->text(), "incomplete utf-8 byte sequence from index 15");
}

}  // namespace
}  // namespace qlr::engine::sql
