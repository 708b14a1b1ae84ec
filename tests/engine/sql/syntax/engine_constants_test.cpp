/*
 * Checks the fixed patterns, paths and role rules by example: which coordinate texts match, what
 * the slug pattern finds, and which roles may view or edit which resource.
 */
#include "engine/sql/syntax/engine_constants.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

TEST(EngineConstants, CoordinateTexts) {
  for (const char* ok : {"-90", "+89.999", "90.000", "0"}) EXPECT_TRUE(latitude_regex().is_match(ok)) << ok;
  // These fail for a value above 90, for a third digit, and for a point with no digit after it.
  for (const char* bad : {"90.5", "091", "45."}) EXPECT_FALSE(latitude_regex().is_match(bad)) << bad;
  for (const char* ok : {"-180", "179.5", "0"}) EXPECT_TRUE(longitude_regex().is_match(ok)) << ok;
  for (const char* bad : {"180.01", "1800"}) EXPECT_FALSE(longitude_regex().is_match(bad)) << bad;
  // A match means the text holds a character that is not allowed in a slug, here the space.
  EXPECT_TRUE(slug_chars_regex().is_match("a b"));
  EXPECT_FALSE(slug_chars_regex().is_match("a-b_c9"));
}

TEST(EngineConstants, FixedPathsAndRolePolicy) {
  EXPECT_EQ(fixed_path(FixedPath::Meta).parts.at(0).name, "__");
  EXPECT_EQ(fixed_path(FixedPath::Or).parts.at(0).name, "or");
  EXPECT_TRUE(default_policy_allows({"Editor"}, Action::Edit, "Table", true));
  EXPECT_FALSE(default_policy_allows({"Editor"}, Action::Edit, "User", true));
  EXPECT_TRUE(default_policy_allows({"Viewer"}, Action::View, "User", true));
  EXPECT_FALSE(default_policy_allows({"Viewer"}, Action::Edit, "Table", true));
  EXPECT_TRUE(default_policy_allows({"Owner"}, Action::Edit, "User", true));
  // With the last argument false, even an owner is refused.
  EXPECT_FALSE(default_policy_allows({"Owner"}, Action::Edit, "Table", false));
  EXPECT_FALSE(default_policy_allows({}, Action::View, "Table", true));
}

}  // namespace
}  // namespace qlr::engine::sql
