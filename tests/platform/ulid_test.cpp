/*
 * Tests a 128-bit identifier and its 26-character text form. Known values are taken through
 * decoding, the two 64-bit halves, bytes and back to text, and malformed texts must be refused.
 * Generated values are then bracketed between two clock readings.
 */
#include "platform/ulid.h"

#include <gtest/gtest.h>

#include "platform/time.h"

namespace qlr::platform {
namespace {

TEST(Ulid, EncodesAndDecodesKnownValues) {
  EXPECT_EQ(Ulid().encode(), "00000000000000000000000000");
  // 26 characters of five bits make 130, two more than needed, so the largest value starts with 7.
  EXPECT_EQ(Ulid(~0ULL, ~0ULL).encode(), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  const auto u = Ulid::decode("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  ASSERT_TRUE(u);
  // The time is the upper 48 bits of the high half, 0x01563e3ab5d3; the remaining 0xd676 is not
  // part of it.
  EXPECT_EQ(u->timestamp_ms(), 1469922850259u);
  EXPECT_EQ(u->high(), 0x01563e3ab5d3d676ULL);
  EXPECT_EQ(u->low(), 0x4c61efb99302bd5bULL);
  EXPECT_EQ(u->encode(), "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(Ulid::decode("01arz3ndektsv4rrffq69g5fav"), u);
  EXPECT_EQ(Ulid::from_bytes(u->to_bytes()), *u);
  // A first character above 7 keeps the low 128 bits.
  EXPECT_EQ(Ulid::decode("ZZZZZZZZZZZZZZZZZZZZZZZZZZ"), Ulid(~0ULL, ~0ULL));
  EXPECT_EQ(Ulid::decode("80000000000000000000000000"), Ulid());
}

TEST(Ulid, RefusesBadTexts) {
  const char* bad[] = {
      "01ARZ3NDEKTSV4RRFFQ69G5FA",    // 25
      "01ARZ3NDEKTSV4RRFFQ69G5FAVX",  // 27
      "01ARZ3NDEKTSV4RRFFQ69G5FAI", "01ARZ3NDEKTSV4RRFFQ69G5FAL", "01ARZ3NDEKTSV4RRFFQ69G5FAO",
      "01ARZ3NDEKTSV4RRFFQ69G5FAU", "01ARZ3NDEKTSV4RRFFQ69G5FAi", "01ARZ3NDEKTSV4RRFFQ69G5FAu",
      "01ARZ3NDEK-SV4RRFFQ69G5FAV", "01ARZ3NDEK SV4RRFFQ69G5FAV",
      "01ARZ3NDEKTSV4RRFFQ69G5FA\xc3\xa9",  // 26 characters, 27 bytes
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(Ulid::decode(text)) << text;
  // The explicit length keeps the zero byte, so the text has 26 bytes and must fail on its last
  // character.
  EXPECT_FALSE(Ulid::decode(std::string_view("01ARZ3NDEKTSV4RRFFQ69G5FA\0", 26)));
  EXPECT_TRUE(is_ulid_text("01ARZ3NDEKTSV4RRFFQ69G5FAV"));
}

TEST(Ulid, GenerateCarriesTheClockAndRandomBits) {
  const int64_t before = now().unix_millis();
  const Ulid a = Ulid::generate();
  const Ulid b = Ulid::generate();
  const int64_t after = now().unix_millis();
  const std::string text = a.encode();
  ASSERT_EQ(text.size(), 26u);
  EXPECT_LE(text[0], '7');
  EXPECT_EQ(Ulid::decode(text), a);
  EXPECT_GE(static_cast<int64_t>(a.timestamp_ms()), before);
  EXPECT_LE(static_cast<int64_t>(b.timestamp_ms()), after);
  EXPECT_NE(a, b);
  // Bit 48 of the time does not fit and is dropped, leaving 5 above the 16 bits of 0xABCD.
  EXPECT_EQ(Ulid::from_parts(1ULL << 48 | 5, 0xABCD, 7), Ulid(5ULL << 16 | 0xABCD, 7));
}

}  // namespace
}  // namespace qlr::platform
