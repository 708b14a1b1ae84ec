#include "platform/uuid.h"

#include <gtest/gtest.h>

#include "platform/time.h"

namespace qlr::platform {
namespace {

bool rfc_variant(const Uuid& u) { return (u.bytes()[8] & 0xC0) == 0x80; }

TEST(Uuid, TextForms) {
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid::nil().is_nil());
  const auto u = Uuid::parse("550E8400-e29b-41d4-A716-446655440000");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->to_string(), "550e8400-e29b-41d4-a716-446655440000");
  EXPECT_EQ(u->to_simple(), "550e8400e29b41d4a716446655440000");
  EXPECT_EQ(u->version(), 4u);
  EXPECT_EQ(Uuid::parse("550e8400e29b41d4a716446655440000"), u);
  EXPECT_EQ(u->bytes()[0], 0x55);
  EXPECT_EQ(u->bytes()[15], 0x00);
  const char* bad[] = {
      "550e8400-e29b-41d4-a716-44665544000",    // 35
      "550e8400-e29b-41d4-a716-4466554400000",  // 37
      "550e8400e-29b-41d4-a716-446655440000",   // hyphen misplaced
      "{550e8400-e29b-41d4-a716-446655440000}",
      "550e8400-e29b-41d4-a716-44665544000g",
      "550e8400+e29b+41d4+a716+446655440000",
      "550e8400e29b41d4a71644665544000",  // 31
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(Uuid, V4Bits) {
  const Uuid a = Uuid::v4();
  const Uuid b = Uuid::v4();
  EXPECT_EQ(a.version(), 4u);
  EXPECT_TRUE(rfc_variant(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(Uuid::parse(a.to_string()), a);
  EXPECT_EQ(a.to_string()[14], '4');
}

TEST(Uuid, V7BitsAndOrdering) {
  const uint64_t before = static_cast<uint64_t>(now().unix_millis());
  Uuid prev = Uuid::v7();
  EXPECT_EQ(prev.version(), 7u);
  EXPECT_TRUE(rfc_variant(prev));
  EXPECT_GE(prev.v7_millis(), before);
  // Many ids fall in one millisecond; each must still sort after the last,
  // by bytes and by text.
  for (int i = 0; i < 20000; ++i) {
    const Uuid next = Uuid::v7();
    ASSERT_LT(prev, next);
    ASSERT_LT(prev.to_string(), next.to_string());
    ASSERT_EQ(next.version(), 7u);
    ASSERT_TRUE(rfc_variant(next));
    prev = next;
  }
  // Ids made faster than 4096 a millisecond run ahead of the clock, by a
  // 4096th of a millisecond each at most.
  EXPECT_LE(prev.v7_millis(), static_cast<uint64_t>(now().unix_millis()) + 1 + (20001 + 4095) / 4096);
}

}  // namespace
}  // namespace qlr::platform
