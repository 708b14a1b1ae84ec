/*
 * Checks that the storage version is exactly two bytes, high byte first, and that the error texts
 * stay fixed.
 */
#include "engine/sql/stored/stored_version.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

TEST(StoredVersion, TwoBigEndianBytes) {
  EXPECT_EQ(storage_version_from_bytes({0x00, 0x02}).value(), 2);
  // 0x01 and 0x02 give 1 * 256 + 2 = 258; read low byte first they would give 513.
  EXPECT_EQ(storage_version_from_bytes({0x01, 0x02}).value(), 258);
  EXPECT_EQ(storage_version_to_bytes(258), (std::vector<uint8_t>{0x01, 0x02}));
  for (const auto& bad : {std::vector<uint8_t>{}, std::vector<uint8_t>{2}, std::vector<uint8_t>{0, 0, 2}}) {
    auto r = storage_version_from_bytes(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "There was an invalid storage version stored in the database");
  }
  EXPECT_EQ(corrupted_versionstamp_in_key().message(),
            "Versionstamp in key is corrupted: Invalid version stamp conversion");
}

}  // namespace
}  // namespace qlr::engine::sql
