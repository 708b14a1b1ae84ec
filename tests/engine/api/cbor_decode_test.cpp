// CBOR bodies from RFC 8949 heads written by hand: every major type, the
// engine's tags, and each failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/body_decode.h"
#include "engine/sql/value/geometry.h"
#include "engine/api/body_bytes.h"

namespace qlr::engine::api {
namespace {

using test::body_bytes;
using test::outcome;

// One body and the single outcome it must give. PARSE marks a body refused while its item is being
// read, and a leading ! marks an item that was read but could not be turned into a value. Text
// shows where the line runs: broken UTF-8 is PARSE, but a NUL byte is refused later, with a
// message.
struct CborCase {
  const char* name;
  // Written in body_bytes notation, which does not count quoted text, so the length in the head
  // must be worked out by hand. A 36-character UUID needs 78 24, since 0x24 is 36, and the braced
  // form needs 78 26 for its two extra characters. Hex digits come in pairs, and an opening quote
  // needs a closing one.
  const char* body;
  // Compared as a whole string, which also fixes the type of the value: 1.5f is a float, 1.50dec a
  // decimal.
  const char* expect;
};


// A negative head stores n for the value -1 - n, so c3 41 05 is -6 and 3b with 2^63 - 1 gives the
// smallest i64. Bignums are limited by value, not length: 17 bytes ending in 07 give 7, while 17
// bytes starting with 01 make 2^128 and fail. Some rows catch narrowing: a byte string of length
// 2^32 would become empty if the length were cut to 32 bits, and tag 12 nanoseconds of 2^32 would
// become 0. Map keys turn into plain text, so 1 and '1' are one key and the later value stays.
const CborCase kCborCases[] = {
    // Major types 0 and 1 at every head width; beyond i64 is refused.
    {"uint tiny", "17", "=23"},
    {"uint 1 byte", "18 18", "=24"},
    {"uint 2 bytes", "19 01 00", "=256"},
    {"uint 4 bytes", "1a 00 01 00 00", "=65536"},
    {"uint 8 bytes max i64", "1b 7f ff ff ff ff ff ff ff", "=9223372036854775807"},
    {"uint beyond i64", "1b ff ff ff ff ff ff ff ff", "!Expected a CBOR integer within the signed 64-bit range"},
    {"negint tiny", "20", "=-1"},
    {"negint min i64", "3b 7f ff ff ff ff ff ff ff", "=-9223372036854775808"},
    {"negint beyond i64", "3b ff ff ff ff ff ff ff ff", "!Expected a CBOR integer within the signed 64-bit range"},
    {"bignum positive", "c2 42 01 00", "=256"},
    {"bignum negative", "c3 41 05", "=-6"},
    {"bignum leading zeros", "c2 51 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 07", "=7"},
    {"bignum beyond 128 bits", "c2 51 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "PARSE"},
    {"bignum not bytes", "c2 01", "PARSE"},
    // Major types 2 and 3, definite and indefinite.
    {"bytes", "43 01 02 03", "=encoding::base64::decode(\"AQID\")"},
    {"bytes indefinite", "5f 41 01 42 02 03 ff", "=encoding::base64::decode(\"AQID\")"},
    {"bytes chunk of text", "5f 61 'a' ff", "PARSE"},
    {"text", "63 'abc'", "='abc'"},
    {"text indefinite", "7f 61 'a' 61 'b' ff", "='ab'"},
    {"text invalid utf-8", "62 c3 28", "PARSE"},
    {"text chunk of bytes", "7f 41 61 ff", "PARSE"},
    {"text with NUL", "63 61 00 62", "!contained NUL byte"},
    // Major type 7: floats of three widths, simple values.
    {"half float", "f9 3c 00", "=1f"},
    {"half float infinity", "f9 7c 00", "=inf"},
    {"single float", "fa 3f c0 00 00", "=1.5f"},
    {"double float", "fb 3f f8 00 00 00 00 00 00", "=1.5f"},
    {"false", "f4", "=false"},
    {"true", "f5", "=true"},
    {"null", "f6", "=NULL"},
    {"undefined reads as null", "f7", "=NULL"},
    {"unassigned simple value", "f0", "PARSE"},
    {"one-byte simple value", "f8 20", "PARSE"},
    {"reserved additional info", "1c", "PARSE"},
    // Major types 4 and 5.
    {"array", "83 01 02 03", "=[1, 2, 3]"},
    {"array indefinite", "9f 01 02 ff", "=[1, 2]"},
    {"array second element fails, third unread", "83 01 c0 01 d8 63 00", "!Expected a CBOR text data type"},
    {"map keys by plain text, last wins", "a2 01 61 'a' 61 '1' 61 'b'", "={ \"1\": 'b' }"},
    {"map indefinite", "bf 61 'a' 01 ff", "={ a: 1 }"},
    {"map indefinite odd", "bf 61 'a' ff", "PARSE"},
    {"map key failure wins over value", "a1 d8 63 00 c0 01", "!Encountered an unknown CBOR tag"},
    {"map key with NUL", "a1 62 61 00 01", "!contained NUL byte"},
    // Framing.
    {"empty body", "", "PARSE"},
    {"truncated array", "82 01", "PARSE"},
    {"truncated text", "65 'ab'", "PARSE"},
    {"break alone", "ff", "PARSE"},
    {"huge array length", "9b ff ff ff ff ff ff ff ff 00", "PARSE"},
    {"huge map length", "bb ff ff ff ff ff ff ff ff 00", "PARSE"},
    {"huge byte length", "5b 00 00 00 01 00 00 00 00 61", "PARSE"},
    {"huge text length", "7b ff ff ff ff ff ff ff ff 61", "PARSE"},
    {"two items: the first is read", "01 02", "=1"},
    {"first item complete, garbage after", "01 ff ff", "=1"},
    // Tags 6, 50, 51, 11 and others.
    {"tag 6 around an unknown tag", "c6 d8 63 00", "=NONE"},
    {"tag 50 at top level", "d8 32 01", "!Encountered an unknown CBOR tag"},
    {"tag 51 at top level", "d8 33 01", "!Encountered an unknown CBOR tag"},
    {"tag 11", "cb 00", "!Encountered an unknown CBOR tag"},
    {"tag 1", "c1 00", "!Encountered an unknown CBOR tag"},
    {"tag 95", "d8 5f 80", "!Encountered an unknown CBOR tag"},
    // Tag 0, 7, 9, 10, 13, 15: text content.
    {"tag 0 datetime", "c0 74 '2024-01-02T03:04:05Z'", "=d'2024-01-02T03:04:05Z'"},
    {"tag 0 not text", "c0 01", "!Expected a CBOR text data type"},
    {"tag 0 bad text", "c0 63 'abc'", "!Expected a valid Datetime value"},
    {"tag 7 table", "c7 66 'person'", "=person"},
    {"tag 7 NUL", "c7 62 61 00", "!contained NUL byte"},
    {"tag 9 hyphenated", "c9 78 24 '01234567-89ab-cdef-0123-456789abcdef'",
     "=u'01234567-89ab-cdef-0123-456789abcdef'"},
    {"tag 9 simple", "c9 78 20 '0123456789abcdef0123456789abcdef'", "=u'01234567-89ab-cdef-0123-456789abcdef'"},
    {"tag 9 braced", "c9 78 26 '{01234567-89ab-cdef-0123-456789abcdef}'",
     "=u'01234567-89ab-cdef-0123-456789abcdef'"},
    {"tag 9 urn", "c9 78 2d 'urn:uuid:01234567-89ab-cdef-0123-456789abcdef'",
     "=u'01234567-89ab-cdef-0123-456789abcdef'"},
    {"tag 9 bad", "c9 63 'abc'", "!Expected a valid UUID value"},
    {"tag 10 decimal", "ca 64 '1.50'", "=1.50dec"},
    {"tag 10 exponent refused", "ca 63 '1e3'", "!Expected a valid Decimal value"},
    {"tag 13 duration", "cd 64 '1h5s'", "=1h5s"},
    {"tag 13 bad", "cd 61 'x'", "!Expected a valid Duration value"},
    {"tag 15 bad block", "cf 61 '{'", "!Failed to parse block"},
    // Tag 8: record ids.
    {"tag 8 text", "c8 68 'person:1'", "=person:1"},
    {"tag 8 text NUL", "c8 6c 'person:`a' 00 'b`'", "!Expected a valid RecordID value"},
    {"tag 8 text NUL table", "c8 6a '`pe' 00 'rs`:a1'", "!Expected a valid RecordID value"},
    {"tag 8 text bad", "c8 61 '!'", "!Expected a valid RecordID value"},
    {"tag 8 pair", "c8 82 66 'person' 01", "=person:1"},
    {"tag 8 pair table tag", "c8 82 c7 66 'person' 61 'x'", "=person:x"},
    {"tag 8 pair int table", "c8 82 01 01", "!Expected the tb of a Record Id to be a String or Table value"},
    {"tag 8 pair failing table", "c8 82 d8 63 00 01", "!Expected the tb of a Record Id to be a String or Table value"},
    {"tag 8 float id", "c8 82 66 'person' fb 3f f8 00 00 00 00 00 00", "!Expected a CBOR integer, text, array or map"},
    {"tag 8 neither", "c8 01", "!Expected a CBOR text data type, or a CBOR array with 2 elements"},
    {"tag 8 three items", "c8 83 01 01 01", "!Expected a CBOR text data type, or a CBOR array with 2 elements"},
    {"tag 8 array id", "c8 82 66 'person' 82 01 61 'a'", "=person:[1, 'a']"},
    {"tag 8 object id", "c8 82 66 'person' a1 61 'a' 01", "=person:{ a: 1 }"},
    {"tag 8 id tag 9 text", "c8 82 66 'person' c9 78 24 '01234567-89ab-cdef-0123-456789abcdef'",
     "!Expected a CBOR byte array with 16 elements"},
    {"tag 8 id tag 9 bytes", "c8 82 66 'person' c9 50 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef",
     "=person:u'01234567-89ab-cdef-0123-456789abcdef'"},
    {"tag 8 id range", "c8 82 66 'person' d8 31 82 d8 32 01 f6", "=person:1.."},
    {"tag 8 id range of ranges", "c8 82 66 'person' d8 31 82 d8 32 d8 31 82 f6 f6 f6",
     "!Found an invalid range with ranges as bounds"},
    {"tag 8 id string NUL", "c8 82 66 'person' 62 61 00", "!contained NUL byte"},
    // Tag 37.
    {"tag 37", "d8 25 50 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef",
     "=u'01234567-89ab-cdef-0123-456789abcdef'"},
    {"tag 37 short", "d8 25 41 00", "!Expected a CBOR byte array with 16 elements"},
    {"tag 37 text", "d8 25 61 'a'", "!Expected a CBOR byte array with 16 elements"},
    // Tag 12 and 14: numbers.
    {"tag 12 epoch", "cc 82 00 00", "=d'1970-01-01T00:00:00Z'"},
    {"tag 12 nanos", "cc 82 01 1a 00 07 a1 20", "=d'1970-01-01T00:00:01.000500Z'"},
    {"tag 12 a whole second of nanos", "cc 82 00 1a 3b 9a ca 00", "!Expected a valid Datetime value"},
    {"tag 12 leap second", "cc 82 18 3b 1a 3b 9a ca 00", "!Expected a valid Datetime value"},
    {"tag 12 float seconds", "cc 82 fb 3f f8 00 00 00 00 00 00 00", "!Expected a CBOR integer data type"},
    {"tag 12 nanos beyond u32", "cc 82 00 1b 00 00 00 01 00 00 00 00", "!Expected a CBOR integer data type"},
    {"tag 12 one item", "cc 81 00", "!Expected a CBOR array with 2 elements"},
    {"tag 12 year out of range", "cc 82 1b 7f ff ff ff ff ff ff ff 00", "!Expected a valid Datetime value"},
    {"tag 14 empty", "ce 80", "=0ns"},
    {"tag 14 text then nanos", "ce 82 61 'a' 05", "=5ns"},
    {"tag 14 nanos beyond u32", "ce 82 01 1b 00 00 00 01 2a 05 f2 00", "!Expected a CBOR integer data type"},
    {"tag 14 carry", "ce 82 00 1a 59 68 2f 00", "=1s500ms"},
    {"tag 14 negative seconds", "ce 81 20", "!Expected a CBOR integer data type"},
    {"tag 14 three items", "ce 83 00 00 00", "!Expected a CBOR array with at most 2 elements"},
    {"tag 14 carry past the largest duration", "ce 82 1b ff ff ff ff ff ff ff ff 1a 3b 9a ca 00",
     "!Expected a valid Duration value"},
    // Tag 49: value ranges.
    {"tag 49", "d8 31 82 d8 32 01 d8 33 05", "=1..5"},
    {"tag 49 unbounded", "d8 31 82 f6 d8 32 05", "=..=5"},
    {"tag 49 bounds not checked for order", "d8 31 82 d8 32 05 d8 33 01", "=5..1"},
    {"tag 49 bare bound", "d8 31 82 01 02", "!Expected a bound tag"},
    {"tag 49 one bound", "d8 31 81 f6", "!Expected a CBOR array with 2 bounds"},
    // Geometry: 88 to 94.
    {"tag 88", "d8 58 82 01 fb 3f f8 00 00 00 00 00 00", "=(1f, 1.5f)"},
    {"tag 88 text", "d8 58 82 01 61 'a'", "!Expected a CBOR array with 2 decimal values"},
    {"tag 88 converts both first", "d8 58 82 61 'a' d8 63 00", "!Encountered an unknown CBOR tag"},
    {"tag 88 three", "d8 58 83 01 02 03", "!Expected a CBOR array with 2 decimal values"},
    {"tag 89 not array", "d8 59 01", "!Expected a CBOR array with Geometry Point values"},
    {"tag 89 not points", "d8 59 81 01", "!Expected a CBOR array with Geometry Point values"},
    {"tag 90 empty", "d8 5a 80", "!Expected a CBOR array with at least one Geometry Line values"},
    {"tag 90 not array", "d8 5a 01", "!Expected a CBOR array with at least one Geometry Line values"},
    {"tag 90 point element", "d8 5a 81 d8 58 82 01 02", "!Expected a CBOR array with Geometry Line values"},
    {"tag 91 empty", "d8 5b 80", "={ type: 'MultiPoint', coordinates: [] }"},
    {"tag 92 not array", "d8 5c 01", "!Expected a CBOR array with Geometry Line values"},
    {"tag 92 point after a line", "d8 5c 82 d8 59 82 d8 58 82 00 00 d8 58 82 01 01 d8 58 82 01 02",
     "!Expected a CBOR array with Geometry Line values"},
    {"tag 92 unknown tag element", "d8 5c 81 d8 63 00", "!Encountered an unknown CBOR tag"},
    {"tag 93 line element", "d8 5d 81 d8 59 82 d8 58 82 00 00 d8 58 82 01 01",
     "!Expected a CBOR array with Geometry Polygon values"},
    {"tag 93 not array", "d8 5d 01", "!Expected a CBOR array with Geometry Polygon values"},
    {"tag 94 not array", "d8 5e 01", "!Expected a CBOR array with Geometry values"},
    {"tag 94 number element", "d8 5e 81 01", "!Expected a CBOR array with Geometry values"},
};

// Rows with two faults pin down which error is reported. An array stops at its first failing
// element, and a map reports its key before its value. Tag 88 converts both coordinates before
// checking that they are numbers, so text followed by an unknown tag reports the tag. Tag 8 covers
// an error in the table part with its own message. Tag 6 drops its content unconverted, so even an
// unknown tag inside it gives NONE.
TEST(CborDecode, CaseTable) {
  for (const CborCase& c : kCborCases) {
    const auto bytes = body_bytes(c.body);
    // Tags 12 and 14 both take seconds and nanoseconds but differ at a full second. The datetime
    // refuses 1000000000 nanoseconds, whereas the duration carries, turning 0x59682f00, which is
    // 1500000000, into 1s500ms. With seconds already at 2^64 - 1 that carry is refused instead of
    // wrapping round to a tiny duration.
    EXPECT_EQ(outcome(cbor_bytes_to_value(bytes)), c.expect) << c.name;
  }
}

// Arrays, maps and tags each take one nesting level; 256 are allowed.
TEST(CborDecode, NestingLimit) {
  // Puts depth one-byte heads in front of a zero, so each head wraps one more level around the
  // integer 0. Depth 2 with 0x81 gives 81 81 00, which is [[0]].
  const auto nested = [](size_t depth, uint8_t head) {
    std::vector<uint8_t> b(depth, head);
    b.push_back(0x00);
    return b;
  };
  // The 0 at the centre takes no level of its own, so 256 heads still pass.
  EXPECT_TRUE(cbor_bytes_to_value(nested(256, 0x81)).has_value());
  EXPECT_EQ(outcome(cbor_bytes_to_value(nested(257, 0x81))), "PARSE");
  EXPECT_EQ(outcome(cbor_bytes_to_value(nested(300, 0x81))), "PARSE");
  // 0x9f opens an indefinite-length array. The decoder has to give up at its limit here, since
  // recursing once for each of 100000 heads could exhaust the call stack and end the test program.
  EXPECT_EQ(outcome(cbor_bytes_to_value(nested(100000, 0x9f))), "PARSE");
  // Tag 6 throws its content away, yet the tags nested inside it still count: 257 of them fail and
  // 256 give NONE.
  EXPECT_EQ(outcome(cbor_bytes_to_value(nested(257, 0xc6))), "PARSE");
  EXPECT_EQ(outcome(cbor_bytes_to_value(nested(256, 0xc6))), "=NONE");
}

// Looks into the decoded geometry itself, because point counts, closed rings and the order of
// lines are easier to check there than in query-language text. Success is asserted before each
// value is opened, as a failed result holds no geometry to read.
TEST(CborDecode, Geometries) {
  // tag 90: one line of three distinct points; the ring is closed.
  const auto polygon = cbor_bytes_to_value(
      body_bytes("d8 5a 81 d8 59 83 d8 58 82 00 00 d8 58 82 01 00 d8 58 82 01 01"));
  ASSERT_TRUE(polygon.has_value());
  const auto& p = polygon->as_geometry();
  ASSERT_EQ(p.kind, sql::Geometry::Kind::Polygon);
  // Three points go in, (0, 0), (1, 0) and (1, 1), and four come out, because the decoder repeats
  // the first point to close the ring. Without that the last point would be (1, 1).
  ASSERT_EQ(p.polygon.exterior.size(), 4u);
  EXPECT_EQ(p.polygon.exterior.back().x, 0);
  EXPECT_EQ(p.polygon.exterior.back().y, 0);
  // The single line under tag 90 becomes the exterior ring, which leaves none for the interior.
  EXPECT_TRUE(p.polygon.interiors.empty());

  // tag 92: two lines in order.
  const auto multi = cbor_bytes_to_value(body_bytes(
      "d8 5c 82 d8 59 82 d8 58 82 00 00 d8 58 82 01 01 d8 59 82 d8 58 82 02 02 d8 58 82 03 03"));
  ASSERT_TRUE(multi.has_value());
  const auto& m = multi->as_geometry();
  ASSERT_EQ(m.kind, sql::Geometry::Kind::MultiLine);
  // Asserted rather than expected, because the next check indexes the second line.
  ASSERT_EQ(m.lines.size(), 2u);
  // The lines run from (0, 0) to (1, 1) and from (2, 2) to (3, 3), so an x of 2 here shows that
  // they were not swapped.
  EXPECT_EQ(m.lines[1][0].x, 2);

  // tag 93 of that polygon, tag 91, tag 94 of a point and a line.
  const auto mpoly = cbor_bytes_to_value(
      body_bytes("d8 5d 81 d8 5a 81 d8 59 83 d8 58 82 00 00 d8 58 82 01 00 d8 58 82 01 01"));
  ASSERT_TRUE(mpoly.has_value());
  EXPECT_EQ(mpoly->as_geometry().kind, sql::Geometry::Kind::MultiPolygon);
  // Rings are closed inside a multi-polygon as well, so the same three points become four. On an
  // empty list at throws, which fails the test instead of reading out of bounds.
  EXPECT_EQ(mpoly->as_geometry().polygons.at(0).exterior.size(), 4u);
  const auto mpoint = cbor_bytes_to_value(body_bytes("d8 5b 82 d8 58 82 00 00 d8 58 82 01 01"));
  ASSERT_TRUE(mpoint.has_value());
  // The tag decides the kind: the same two points under tag 89 would make a line.
  EXPECT_EQ(mpoint->as_geometry().kind, sql::Geometry::Kind::MultiPoint);
  const auto coll = cbor_bytes_to_value(
      body_bytes("d8 5e 82 d8 58 82 00 00 d8 59 82 d8 58 82 00 00 d8 58 82 01 01"));
  ASSERT_TRUE(coll.has_value());
  EXPECT_EQ(coll->as_geometry().kind, sql::Geometry::Kind::Collection);
  // Members are counted at the top level: the point is one and the line the other, without the
  // line's own two points.
  EXPECT_EQ(coll->as_geometry().members.size(), 2u);
}

// The text under tag 15 is parsed as a block and kept, not run, so the result is a future and not
// the number 1. The head 65 covers the five characters of the block, spaces included.
TEST(CborDecode, FutureHoldsTheBlock) {
  const auto v = cbor_bytes_to_value(body_bytes("cf 65 '{ 1 }'"));
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->is(sql::ValueKind::Future));
}

}  // namespace
}  // namespace qlr::engine::api
