/*
 * Checks the stored form of vector distances: a revision, the index of the kind and, for Minkowski
 * alone, a number record for its order. A table of byte vectors is run through the encoder and
 * decoder and cut at each length. A second table pairs damaged input with the exact error text,
 * and a last test fixes how distances compare.
 */
#include "engine/sql/stored/stored_distance.h"

#include <gtest/gtest.h>

#include "engine/sql/value/decimal.h"

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;
using DistanceKind = Distance::Kind;

Distance minkowski(Number order) { return Distance{DistanceKind::Minkowski, order}; }

TEST(StoredDistance, ByteVectorsAndRoundTrips) {
  struct Case {
    const char* what;
    Distance d;
    B bytes;
  };
  // The three Minkowski rows cover each kind of number. The integer 3 is zigzag coded as 6. The
  // float 1.5 is 0x3FF8000000000000, stored low byte first, so it ends in 0xF8, 0x3F. The decimal
  // 1.50 keeps its scale of 2 beside the digits 0x96 = 150, so it is not shortened to 1.5.
  const Case cases[] = {
      {"Chebyshev", {DistanceKind::Chebyshev, {}}, {1, 0}},
      {"Cosine", {DistanceKind::Cosine, {}}, {1, 1}},
      {"Euclidean", {DistanceKind::Euclidean, {}}, {1, 2}},
      {"Hamming", {DistanceKind::Hamming, {}}, {1, 3}},
      {"Jaccard", {DistanceKind::Jaccard, {}}, {1, 4}},
      {"Manhattan", {DistanceKind::Manhattan, {}}, {1, 5}},
      {"Minkowski 3", minkowski(Number(3)), {1, 6, 1, 0, 6}},
      {"Minkowski 1.5f", minkowski(Number(1.5)), {1, 6, 1, 1, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"Minkowski 1.50dec",
       minkowski(Number(Decimal::parse_plain("1.50").value())),
       {1, 6, 1, 2, 0, 0, 2, 0, 0x96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Pearson", {DistanceKind::Pearson, {}}, {1, 7}},
  };
  for (const auto& c : cases) {
    auto bytes = encode_stored_record(c.d);
    ASSERT_TRUE(bytes) << c.what;
    EXPECT_EQ(*bytes, c.bytes) << c.what;
    auto back = decode_stored_record<Distance>(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    EXPECT_TRUE(node_eq(*back, c.d)) << c.what;
    // node_eq takes orders such as 1 and 1.0 as equal, so the printed form is compared as well.
    EXPECT_EQ(back->to_string(), c.d.to_string()) << c.what;
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      const B cut(c.bytes.begin(), c.bytes.begin() + n);
      EXPECT_FALSE(decode_stored_record<Distance>(cut)) << c.what << " cut at " << n;
    }
  }
}

TEST(StoredDistance, ReadErrors) {
  struct Case {
    const char* what;
    B bytes;
    const char* text;
  };
  // Marker 253 is followed by eight little-endian bytes. They spell 65536 in the revision row, one
  // past 16 bits, and 2^32 in the index row, one past 32 bits; both fail as overflow before the
  // value is looked up. The cut float has three of its eight bytes.
  const Case cases[] = {
      {"revision 2", {2, 1}, "A deserialization error occured: Invalid revision `2` for type `Distance`"},
      {"revision 0", {0, 1}, "A deserialization error occured: Invalid revision `0` for type `Distance`"},
      {"revision 65536",
       {253, 0, 0, 1, 0, 0, 0, 0, 0, 1},
       "Encountered integer which doesn't fit the target integer type during deserialization."},
      {"index 8", {1, 8}, "A deserialization error occured: Invalid discriminant `8` for enum `Distance` revision `1`"},
      {"index 2^32",
       {1, 253, 0, 0, 0, 0, 1, 0, 0, 0},
       "Encountered integer which doesn't fit the target integer type during deserialization."},
      {"empty", {}, "An IO error occured: failed to fill whole buffer"},
      {"no index", {1}, "An IO error occured: failed to fill whole buffer"},
      // The order's own error comes back unchanged.
      {"order revision 2", {1, 6, 2, 0, 6}, "A deserialization error occured: Invalid revision `2` for type `Number`"},
      {"order index 3",
       {1, 6, 1, 3},
       "A deserialization error occured: Invalid discriminant `3` for enum `Number` revision `1`"},
      {"order missing", {1, 6}, "An IO error occured: failed to fill whole buffer"},
      {"order float cut", {1, 6, 1, 1, 0, 0, 0}, "An IO error occured: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<Distance>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
}

TEST(StoredDistance, EqualityOfOrdersFollowsNumberEquality) {
  // Orders compare by numeric value, across integer, float and decimal.
  EXPECT_TRUE(node_eq(minkowski(Number(1)), minkowski(Number(1.0))));
  EXPECT_TRUE(node_eq(minkowski(Number(1)), minkowski(Number(Decimal::parse_plain("1.00").value()))));
  EXPECT_FALSE(node_eq(minkowski(Number(1)), minkowski(Number(1.5))));
  // The order is payload of Minkowski only.
  EXPECT_TRUE(node_eq(Distance{DistanceKind::Cosine, Number(1)}, Distance{DistanceKind::Cosine, Number(2)}));
  EXPECT_FALSE(node_eq(Distance{DistanceKind::Cosine, {}}, Distance{DistanceKind::Jaccard, {}}));
}

}  // namespace
}  // namespace qlr::engine::sql
