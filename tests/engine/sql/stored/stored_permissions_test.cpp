/*
 * Pins the stored byte form of a permission set: hand-built values are encoded, compared with
 * literal bytes and decoded back, and malformed records must be refused with a known error.
 */
#include "engine/sql/stored/stored_permissions.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;

TEST(StoredPermissions, BytesRoundTripAndCuts) {
  const Permissions all_full = permissions_all(Permission::full());
  // Parentheses matter here: B(9, 1) is nine bytes of 1, while B{9, 1} would be two bytes.
  EXPECT_EQ(encode_stored_record(all_full).value(), B(9, 1));

  const Permissions mixed{Permission::none(), Permission::specific(Value(true)), Permission::full(),
                          Permission::none()};
  // Revision 1, then four records of revision and discriminant: 1,0 is none, 1,1 is full, and 1,2
  // is specific with its value behind it, here 2,2,1 for true.
  const B bytes{1, 1, 0, 1, 2, 2, 2, 1, 1, 1, 1, 0};
  EXPECT_EQ(encode_stored_record(mixed).value(), bytes);
  auto back = decode_stored_record<Permissions>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, mixed));
  EXPECT_FALSE(node_eq(*back, all_full));
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto r = decode_stored_record<Permissions>(B(bytes.begin(), bytes.begin() + n));
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_EQ(r.error().kind(), RevisionError::Kind::Io) << "cut at " << n;
  }
}

TEST(StoredPermissions, Refusals) {
  auto r = decode_stored_record<Permissions>(B{2, 1, 1, 1, 1, 1, 1, 1, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "Invalid revision `2` for type `Permissions`");
  // The outer revision and the first permission (1,1) pass; the 3 is the second permission's
  // discriminant, one past specific.
  r = decode_stored_record<Permissions>(B{1, 1, 1, 1, 3, 1, 1, 1, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "Invalid discriminant `3` for enum `Permission` revision `1`");
}

}  // namespace
}  // namespace qlr::engine::sql
