/*
 * Checks how a change feed is stored: a revision, the expiry as seconds and nanoseconds, and the
 * flag for storing the diff. The current revision is compared byte by byte and read back, the
 * older one is read and written again in the new form, and the optional wrapper is tested on a
 * shared sink and source.
 */
#include "engine/sql/stored/stored_change_feed.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;

// Unwraps the duration at once, so callers must pass parts that form a valid one.
ChangeFeed feed(uint64_t secs, uint32_t nanos, bool diff) {
  return ChangeFeed{Duration::from_parts(secs, nanos).value(), diff};
}

TEST(StoredChangeFeed, CurrentBytesRoundTripAndCuts) {
  struct Case {
    ChangeFeed c;
    B bytes;
  };
  // Numbers from 251 up take a marker and little-endian bytes: 3600 is 0x0E10, so 251, 16, 14, and
  // 500 nanoseconds is 0x01F4, so 251, 0xF4, 0x01.
  const Case cases[] = {
      {feed(3600, 0, true), {2, 251, 16, 14, 0, 1}},
      {feed(0, 0, false), {2, 0, 0, 0}},
      {feed(1, 500, false), {2, 1, 251, 0xF4, 0x01, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_stored_record(c.c).value(), c.bytes);
    auto back = decode_stored_record<ChangeFeed>(c.bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->expiry, c.c.expiry);
    EXPECT_EQ(back->store_diff, c.c.store_diff);
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      auto r = decode_stored_record<ChangeFeed>(B(c.bytes.begin(), c.bytes.begin() + n));
      ASSERT_FALSE(r) << "cut at " << n;
      EXPECT_EQ(r.error().kind(), RevisionError::Kind::Io) << "cut at " << n;
    }
  }
}

TEST(StoredChangeFeed, RevisionOneHasNoDiffFlag) {
  // A revision 1 record ends after the nanoseconds, so the flag reads as false. Writing it again
  // gives revision 2 with an explicit 0 at the end.
  auto back = decode_stored_record<ChangeFeed>(B{1, 251, 16, 14, 0});
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->expiry.secs(), 3600u);
  EXPECT_FALSE(back->store_diff);
  EXPECT_EQ(encode_stored_record(*back).value(), (B{2, 251, 16, 14, 0, 0}));
}

TEST(StoredChangeFeed, Refusals) {
  struct Case {
    B bytes;
    const char* text;
  };
  const Case cases[] = {
      {{0, 1, 0}, "Invalid revision `0` for type `ChangeFeed`"},
      {{3, 1, 0, 0}, "Invalid revision `3` for type `ChangeFeed`"},
      {{2, 1, 0, 2}, "InvalidBoolValue(2)"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<ChangeFeed>(c.bytes);
    ASSERT_FALSE(r);
    const RevisionError& e = r.error();
    // A bad boolean is an error kind of its own, not a Deserialize error, so its row is matched
    // against the debug form.
    EXPECT_EQ(e.kind() == RevisionError::Kind::Deserialize ? e.detail() : e.debug(), c.text);
  }
}

TEST(StoredChangeFeed, OptionalForm) {
  B out;
  ASSERT_TRUE(write_optional_change_feed(std::nullopt, out));
  ASSERT_TRUE(write_optional_change_feed(feed(5, 0, false), out));
  EXPECT_EQ(out, (B{0, 1, 2, 5, 0, 0}));
  // One source reads both forms in turn: the single 0 is consumed first, which leaves the tag 1
  // and the feed for the second call.
  Source in(out);
  EXPECT_FALSE(read_optional_change_feed(in).value());
  EXPECT_EQ(read_optional_change_feed(in).value()->expiry.secs(), 5u);
  const B two{2};
  Source tag(two);
  auto r = read_optional_change_feed(tag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "Invalid option value 2");
}

}  // namespace
}  // namespace qlr::engine::sql
