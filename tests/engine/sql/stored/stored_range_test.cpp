/*
 * Checks how a range is stored, as a revision byte and then a kind tag for each end with the
 * bound's value behind it, and which error text results when a part cannot be read.
 */
#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/value/range.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;
using test_bytes::cat;

// The last byte is twice the number, so 1 is stored as 2 and, in the next constant, 5 as 10.
const B kOneBound{2, 3, 1, 0, 2};
const B kFive{2, 3, 1, 0, 10};

TEST(StoredRange, BoundsAndTheirFailures) {
  Range r;
  r.beg_kind = BoundKind::Included;
  r.beg = Value(1);
  r.end_kind = BoundKind::Excluded;
  r.end = Value(5);
  const B bytes = cat({{1, 1}, kOneBound, {2}, kFive});
  EXPECT_EQ(encode_stored_record(r).value(), bytes);
  auto back = decode_stored_record<Range>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->beg_kind, BoundKind::Included);
  EXPECT_EQ(back->end_kind, BoundKind::Excluded);
  EXPECT_TRUE(back->beg.eq(Value(1)));
  EXPECT_TRUE(back->end.eq(Value(5)));
  // An unbounded end is the tag 0 with no value after it, so a default range takes three bytes.
  EXPECT_EQ(encode_stored_record(Range{}).value(), (B{1, 0, 0}));

  // A bound value that fails comes back as the debug form of its error.
  const std::string de = "A deserialization error occured: ";
  // The first two records fail inside a bound's value, one at each end; the last two fail on the
  // range's own tag and revision, whose messages are not wrapped in a debug form.
  const struct {
    B bytes;
    std::string text;
  } cases[] = {
      {{1, 1, 2, 3, 1, 0, 0xFE}, de + "IntegerOverflow"},
      {{1, 0, 2, 3, 0}, de + "Deserialize(\"Invalid revision `3` for type `Value`\")"},
      {{1, 3}, de + "Unknown variant index"},
      {{2, 0, 0}, de + "Invalid revision `2` for type `Range`"},
  };
  for (const auto& c : cases) {
    auto bad = decode_stored_record<Range>(c.bytes);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), c.text);
  }
}

}  // namespace
}  // namespace qlr::engine::sql
