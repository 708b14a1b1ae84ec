/*
 * Pins the identity of a level: its kind, debug text, equality, order and hash. Tables of levels
 * drive the first two tests, so a new kind needs a row in each to be covered. Equality, order and
 * hash are tested on the same near misses, such as equal texts under different kinds, because
 * sorted and hashed containers need the three to agree.
 */
#include "engine/sql/syntax/level.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

TEST(Level, FromNamespaceAndDebugText) {
  struct Case {
    Level level;
    Level::Kind kind;
    const char* debug;
  };
  const Case cases[] = {
      {Level(), Level::Kind::No, "No"},
      {Level::root(), Level::Kind::Root, "Root"},
      {Level::from_namespace("test"), Level::Kind::Namespace, "Namespace(\"test\")"},
      // Not validated: an empty name is a namespace level all the same.
      {Level::from_namespace(""), Level::Kind::Namespace, "Namespace(\"\")"},
      {Level::from_namespace("a\"b"), Level::Kind::Namespace, "Namespace(\"a\\\"b\")"},
      {Level::database("app", "main"), Level::Kind::Database, "Database(\"app\", \"main\")"},
      {Level::record("app", "main", "person:1"), Level::Kind::Record, "Record(\"app\", \"main\", \"person:1\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.level.kind(), c.kind) << c.debug;
    EXPECT_EQ(c.level.debug(), c.debug);
  }
  const std::string name = "test";
  const Level l = Level::from_namespace(name);
  EXPECT_EQ(l.ns(), "test");
  EXPECT_TRUE(l.db().empty());
  EXPECT_EQ(l, Level::from_namespace("test"));
  // Names compare case-sensitively.
  EXPECT_NE(l, Level::from_namespace("Test"));
  EXPECT_NE(Level(), Level::root());
  // An empty database name still makes a database level, so the kind separates two levels whose
  // texts are the same.
  EXPECT_NE(Level::from_namespace("app"), Level::database("app", ""));
}

// Each level is below the next one.
TEST(Level, TotalOrder) {
  // Kind decides first, then the texts from left to right: database("b", "a") is below record("a",
  // "a", "t:1") although "b" is above "a".
  const Level ascending[] = {
      Level(),
      Level::root(),
      Level::from_namespace(""),
      Level::from_namespace("a"),
      Level::from_namespace("ab"),
      Level::from_namespace("b"),
      Level::from_namespace("\xC3\xA9"),  // bytewise: above every ASCII name
      Level::database("a", "z"),
      Level::database("b", ""),
      Level::database("b", "a"),
      Level::record("a", "a", "t:1"),
      Level::record("a", "a", "t:2"),
      Level::record("a", "b", "t:0"),
  };
  for (size_t i = 0; i < std::size(ascending); ++i) {
    EXPECT_EQ(ascending[i].cmp(ascending[i]), std::strong_ordering::equal) << ascending[i].debug();
    for (size_t j = i + 1; j < std::size(ascending); ++j) {
      EXPECT_EQ(ascending[i].cmp(ascending[j]), std::strong_ordering::less)
          << ascending[i].debug() << " < " << ascending[j].debug();
      // Swapped operands check the mirrored direction too.
      EXPECT_TRUE(ascending[j] > ascending[i]);
    }
  }
}

TEST(Level, HashSeparatesTexts) {
  EXPECT_NE(Level().hash(), Level::root().hash());
  // Both pairs join to "abc", so a hash over the plain concatenation would collide here.
  EXPECT_NE(Level::database("ab", "c").hash(), Level::database("a", "bc").hash());
  EXPECT_NE(Level::record("a", "b", "").hash(), Level::record("a", "", "b").hash());
  EXPECT_NE(Level::from_namespace("").hash(), Level::root().hash());
  EXPECT_EQ(Level::database("a", "b").hash(), Level::database(std::string("a"), std::string("b")).hash());
  EXPECT_EQ(std::hash<Level>{}(Level::from_namespace("x")), std::hash<Level>{}(Level::from_namespace("x")));
}

}  // namespace
}  // namespace qlr::engine::sql
