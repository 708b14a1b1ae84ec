/*
 * Holds the stored form of resource kinds to fixed bytes across three revisions. Current values
 * are encoded and read back, older revisions are only decoded, and malformed records must give
 * exact error texts. The tables of accepted and refused bytes meet: the first discriminant refused
 * in a revision is one past the highest one accepted.
 */
#include "engine/sql/stored/stored_resource.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;
using Tag = ResourceKind::Tag;

TEST(StoredResourceKind, WritesRevisionThreeAndReadsItBack) {
  for (unsigned i = 0; i < kResourceKindCount; ++i) {
    const auto tag = static_cast<Tag>(i);
    // Config carries a nested ConfigKind record, so the two-byte form expected below does not hold
    // for it; the second loop covers it.
    if (tag == Tag::Config) continue;
    const ResourceKind k(tag);
    auto out = encode_stored_record(k);
    ASSERT_TRUE(out);
    // The discriminant in revision 3 equals the enumerator's position, so inserting or reordering
    // tags would change the stored bytes.
    EXPECT_EQ(*out, (B{3, static_cast<uint8_t>(i)})) << k.to_string();
    auto back = decode_stored_record<ResourceKind>(*out);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, k);
  }
  for (auto [kind, bytes] : {std::pair{ConfigKind::GraphQL, B{3, 15, 1, 0}}, std::pair{ConfigKind::Api, B{3, 15, 1, 1}}}) {
    const auto k = ResourceKind::of_config(kind);
    EXPECT_EQ(encode_stored_record(k).value(), bytes) << k.to_string();
    EXPECT_EQ(decode_stored_record<ResourceKind>(bytes).value(), k);
    // Every proper prefix must fail, including {3, 15}, where the discriminant is complete but the
    // nested kind has not begun.
    for (size_t n = 0; n < bytes.size(); ++n)
      EXPECT_FALSE(decode_stored_record<ResourceKind>(B(bytes.begin(), bytes.begin() + n))) << n;
  }
}

TEST(StoredResourceKind, OlderRevisionsNumberTheirVariantsTheirOwnWay) {
  struct Case {
    B bytes;
    ResourceKind kind;
  };
  // Actor moves from 15 to 16 to 17, because Config takes 15 in revision 2 and Api takes 16 in
  // revision 3. A discriminant can therefore only be interpreted together with its revision.
  const Case cases[] = {
      {{1, 0}, Tag::Any},
      {{1, 14}, Tag::Access},
      {{1, 15}, Tag::Actor},
      {{2, 15, 1, 1}, ResourceKind::of_config(ConfigKind::Api)},
      {{2, 16}, Tag::Actor},
      {{3, 16}, Tag::Api},
      {{3, 17}, Tag::Actor},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<ResourceKind>(c.bytes);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.kind) << c.kind.to_string();
  }
}

TEST(StoredResourceKind, ReadErrors) {
  struct Case {
    B bytes;
    const char* text;
  };
  // A leading 253 announces an eight-byte little-endian integer, here 2^32, which is too wide for
  // the discriminant; 252 announces four bytes, here 65536, which is too wide for the revision.
  const Case cases[] = {
      {{1, 16}, "A deserialization error occured: Invalid discriminant `16` for enum `ResourceKind` revision `1`"},
      {{2, 17}, "A deserialization error occured: Invalid discriminant `17` for enum `ResourceKind` revision `2`"},
      {{3, 18}, "A deserialization error occured: Invalid discriminant `18` for enum `ResourceKind` revision `3`"},
      {{0, 0}, "A deserialization error occured: Invalid revision `0` for type `ResourceKind`"},
      {{4, 0}, "A deserialization error occured: Invalid revision `4` for type `ResourceKind`"},
      {{3, 253, 0, 0, 0, 0, 1, 0, 0, 0},
       "Encountered integer which doesn't fit the target integer type during deserialization."},
      {{252, 0, 0, 1, 0, 0}, "Encountered integer which doesn't fit the target integer type during deserialization."},
      {{3, 15, 2, 0}, "A deserialization error occured: Invalid revision `2` for type `ConfigKind`"},
      {{3, 15, 1, 2}, "A deserialization error occured: Invalid discriminant `2` for enum `ConfigKind` revision `1`"},
      {{3}, "An IO error occured: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<ResourceKind>(c.bytes);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
}

}  // namespace
}  // namespace qlr::engine::sql
