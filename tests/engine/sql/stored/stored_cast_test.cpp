/*
 * Checks the stored form of a cast, a target kind followed by the value, alone and as value index
 * 18, together with its cuts and refusals.
 */
#include "engine/sql/stored/stored_cast.h"

#include <gtest/gtest.h>

#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;

TEST(StoredCast, BytesRoundTripAndErrors) {
  const Cast c{Kind::option(Kind(Kind::Tag::Int)), Value(1)};
  // Cast revision 1, then the option kind (2, 17) around the int kind (2, 8), then the five bytes
  // of Value(1).
  const B bytes{1, 2, 17, 2, 8, 2, 3, 1, 0, 2};
  EXPECT_EQ(encode_stored_record(c).value(), bytes);
  EXPECT_TRUE(node_eq(decode_stored_record<Cast>(bytes).value(), c));
  B as_value{2, 18};
  as_value.insert(as_value.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(encode_stored_record(Value(c)).value(), as_value);
  EXPECT_TRUE(decode_stored_record<Value>(as_value)->eq(Value(c)));
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto cut = decode_stored_record<Cast>(B(bytes.begin(), bytes.begin() + n));
    ASSERT_FALSE(cut) << "cut at " << n;
    EXPECT_EQ(cut.error(), RevisionError::eof());
  }
  EXPECT_EQ(decode_stored_record<Cast>(B{2}).error().text(),
            "A deserialization error occured: Invalid revision `2` for type `Cast`");
  // The cast and kind revisions both pass here, so the error has to come from index 25 and names
  // Kind, not Cast.
  EXPECT_EQ(decode_stored_record<Cast>(B{1, 2, 25}).error().text(),
            "A deserialization error occured: Invalid discriminant `25` for enum `Kind` revision `2`");
}

}  // namespace
}  // namespace qlr::engine::sql
