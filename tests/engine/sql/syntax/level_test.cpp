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
  EXPECT_NE(l, Level::from_namespace("Test"));
  EXPECT_NE(Level(), Level::root());
  EXPECT_NE(Level::from_namespace("app"), Level::database("app", ""));
}

}  // namespace
}  // namespace qlr::engine::sql
