/*
 * Checks the byte forms of the key codec in both directions. An Encoder appends to a Bytes buffer
 * that the test owns, and a Reader walks over such bytes and consumes them as it goes. Expected
 * bytes are written as hex text, so the tables pin the exact stored form as well as the round
 * trip. The later tests cover the sort order of encoded values, the error texts, how far a failed
 * read advances, and the rules for ending a sequence and its elements.
 */
#include "engine/key/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/err/engine_error.h"
#include "key_test_util.h"

namespace qlr::engine::key {
namespace {

using test::hex;
using test::to_hex;

TEST(KeyCodec, ShapeVectors) {
  struct Case {
    const char* what;
    void (*write)(Encoder&);
    const char* bytes;
  };
  // Signed integers have their top bit flipped, so -1 becomes 7F FF... and sorts below 0 at 80
  // 00.... Floats with the sign bit clear get the same flip, while negative ones have every bit
  // inverted: -1.0 is BF F0 00..., stored as 40 0F FF....
  const Case cases[] = {
      {"empty string", [](Encoder& e) { (void)e.str(""); }, "00"},
      {"a", [](Encoder& e) { (void)e.str("a"); }, "61 00"},
      {"empty sequence", [](Encoder& e) { e.seq_end(); }, "01"},
      {"absent option", [](Encoder& e) { e.option_tag(false); }, "00"},
      {"i64 -1", [](Encoder& e) { e.i64(-1); }, "7F FF FF FF FF FF FF FF"},
      {"i64 0", [](Encoder& e) { e.i64(0); }, "80 00 00 00 00 00 00 00"},
      {"i64 1", [](Encoder& e) { e.i64(1); }, "80 00 00 00 00 00 00 01"},
      {"f64 +0", [](Encoder& e) { e.f64(0.0); }, "80 00 00 00 00 00 00 00"},
      {"f64 -0", [](Encoder& e) { e.f64(-0.0); }, "7F FF FF FF FF FF FF FF"},
      {"f64 1", [](Encoder& e) { e.f64(1.0); }, "BF F0 00 00 00 00 00 00"},
      {"f64 -1", [](Encoder& e) { e.f64(-1.0); }, "40 0F FF FF FF FF FF FF"},
      {"f32 1", [](Encoder& e) { e.f32(1.0f); }, "BF 80 00 00"},
      {"f32 -1", [](Encoder& e) { e.f32(-1.0f); }, "40 7F FF FF"},
      {"i16 -1", [](Encoder& e) { e.i16(-1); }, "7F FF"},
      {"bytes", [](Encoder& e) { e.bytes(reinterpret_cast<const uint8_t*>("ab"), 2); },
       "00 00 00 00 00 00 00 02 61 62"},
  };
  for (const auto& c : cases) {
    Bytes out;
    Encoder e(out);
    c.write(e);
    EXPECT_EQ(to_hex(out), to_hex(hex(c.bytes))) << c.what;
  }
}

TEST(KeyCodec, FloatsRoundTripBitForBitAndSortNumerically) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Expected key order, negative NaN first, positive NaN last.
  const double ordered[] = {-nan, -inf, -1e300, -1.0, -1e-300, -0.0, 0.0, 1e-300, 1.0, 1e300, inf, nan};
  Bytes prev;
  for (double d : ordered) {
    Bytes out;
    Encoder(out).f64(d);
    Reader r(out);
    const double back = r.f64().value();
    // Bits are compared because == would reject a NaN that came back intact and would accept -0.0
    // in place of 0.0.
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d));
    if (!prev.empty()) {
      EXPECT_LT(prev, out) << d;
    }
    prev = out;
  }
}

TEST(KeyCodec, StringsRefuseNulAndSortByBytes) {
  Bytes out;
  Encoder e(out);
  // The explicit length keeps the inner NUL in the view; built from the bare literal it would end
  // after "a".
  auto r = e.str(std::string_view("a\0b", 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "to be serialized string contained a null byte");
  // A refused string must leave nothing behind, or the caller's buffer would hold half a key.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(to_engine(r.error()).message(), "Key encoding error: to be serialized string contained a null byte");

  auto enc = [](std::string_view s) {
    Bytes b;
    (void)Encoder(b).str(s);
    return b;
  };
  // The closing 00 puts a prefix first: 61 00 sorts before 61 62 00.
  EXPECT_LT(enc("a"), enc("ab"));
  EXPECT_LT(enc("ab"), enc("b"));
}

// Reduces results of different value types to one text, so that a single table can hold all the
// readers; the value itself is dropped.
template <class R>
std::string outcome(const R& res) {
  return res ? std::string("ok") : res.error().text();
}

TEST(KeyCodec, ReadErrors) {
  struct Case {
    const char* what;
    const char* input;
    std::string (*read)(Reader&);
    const char* text;
    // Bytes left after the failure. A string without its NUL consumes nothing, bad UTF-8 is
    // consumed with its terminator, and a byte string that is too long consumes just its
    // eight-byte length.
    size_t left;
  };
  const Case cases[] = {
      {"variant with 3 bytes", "00 00 00", [](Reader& r) { return outcome(r.variant(8)); },
       "failed to fill whole buffer", 0},
      {"string without NUL", "61 62", [](Reader& r) { return outcome(r.str()); },
       "Encountered unexpected EOF when deserializing UTF8", 2},
      {"bad UTF-8", "C3 28 00", [](Reader& r) { return outcome(r.str()); }, "Attempted to deserialize invalid UTF8", 0},
      {"byte string too long", "00 00 00 00 00 00 00 05 61", [](Reader& r) { return outcome(r.bytes()); },
       "unexpected end of file", 1},
      {"option tag 2", "02", [](Reader& r) { return outcome(r.option_tag()); },
       "expected `0` or `1` for option tag - found 2", 0},
      {"variant 8 of 8", "00 00 00 08", [](Reader& r) { return outcome(r.variant(8)); },
       "invalid value: integer `8`, expected variant index 0 <= i < 8", 0},
      {"u8 on empty", "", [](Reader& r) { return outcome(r.u8()); }, "failed to fill whole buffer", 0},
  };
  for (const auto& c : cases) {
    Bytes in = hex(c.input);
    Reader r(in);
    EXPECT_EQ(c.read(r), c.text) << c.what;
    EXPECT_EQ(r.remaining(), c.left) << c.what;
  }
}

TEST(KeyCodec, BoolReadsAnyNonZeroAsTrue) {
  Bytes in = hex("02 00");
  Reader r(in);
  EXPECT_TRUE(r.boolean().value());
  EXPECT_FALSE(r.boolean().value());
}

TEST(KeyCodec, SequenceEndsAtTerminatorAndTruncationFails) {
  Bytes ok = hex("01 FF");
  Reader r(ok);
  EXPECT_TRUE(r.at_seq_end().value());
  EXPECT_EQ(r.remaining(), 1u);
  // A sequence cut off before its 0x01 is truncated, never complete.
  Reader empty;
  auto end = empty.at_seq_end();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().text(), "failed to fill whole buffer");
}

TEST(KeyCodec, ElementStartingWithTerminatorIsRefused) {
  Bytes out;
  Encoder e(out);
  // The start mark lets end_element look at the element's first byte. True is written as 01, which
  // a reader would take for the end of the sequence, so it is refused; false is 00 and passes.
  // Each element needs its own mark.
  size_t start = e.begin_element();
  e.boolean(true);
  EXPECT_FALSE(e.end_element(start));
  start = e.begin_element();
  e.boolean(false);
  EXPECT_TRUE(e.end_element(start));
}

TEST(KeyCodec, ElementCountError) {
  // The 1 is the number of elements available, and the same number appears in the error once a
  // second one is asked for.
  Elements el(1, "struct Thing with 9 elements");
  EXPECT_TRUE(el.next());
  auto r = el.next();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid length 1, expected struct Thing with 9 elements");
}

}  // namespace
}  // namespace qlr::engine::key
