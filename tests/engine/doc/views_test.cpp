// Table views: ungrouped views follow their source records; grouped views
// keep their aggregates and lose a group only with its last source.
#include <gtest/gtest.h>

#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

TEST(DocViews, UngroupedViewFollowsTheSource) {
  DocFixture f;
  f.run("DEFINE TABLE adults AS SELECT name FROM person WHERE age >= 18");
  f.run("CREATE person:one SET name = 'a', age = 20; CREATE person:two SET name = 'b', age = 10");
  EXPECT_EQ(f.one("SELECT * FROM adults"), "[{ id: adults:one, name: 'a' }]");
  f.run("UPDATE person:one SET age = 12; UPDATE person:two SET age = 30");
  EXPECT_EQ(f.one("SELECT * FROM adults"), "[{ id: adults:two, name: 'b' }]");
  f.run("DELETE person:two");
  EXPECT_EQ(f.one("SELECT * FROM adults"), "[]");
}

TEST(DocViews, GroupedAggregatesAndTheLastSource) {
  DocFixture f;
  f.run("DEFINE TABLE totals AS SELECT g, count() AS n, math::sum(v) AS s, math::mean(v) AS m, "
        "math::max(v) AS hi FROM item GROUP BY g");
  f.run("CREATE item:1 SET g = 'a', v = 2; CREATE item:2 SET g = 'a', v = -2; CREATE item:3 SET g = 'a', v = 4");
  EXPECT_EQ(f.one("SELECT g, n, s, m, hi FROM totals"), "[{ g: 'a', hi: 4, m: 1.3333333333333333333333333333dec, n: 3, s: 4 }]");
  // A sum back at 0 keeps a group that still has sources.
  f.run("DELETE item:3");
  EXPECT_EQ(f.one("SELECT g, n, s, m, hi FROM totals"), "[{ g: 'a', hi: 2, m: 0.0000000000000000000000000000dec, n: 2, s: 0 }]");
  f.run("DELETE item:1");
  EXPECT_EQ(f.one("SELECT g, n, s, hi FROM totals"), "[{ g: 'a', hi: -2, n: 1, s: -2 }]");
  // The last source leaving deletes the group, the mean without dividing by 0.
  EXPECT_EQ(f.one("DELETE item:2"), "[]");
  EXPECT_EQ(f.one("SELECT * FROM totals"), "[]");
}

TEST(DocViews, PlainFieldGroupsAreDeletedWithTheirLastSource) {
  DocFixture f;
  f.run("DEFINE TABLE tags AS SELECT tag FROM post GROUP BY tag");
  f.run("CREATE post:1 SET tag = 'x'; CREATE post:2 SET tag = 'x'; CREATE post:3 SET tag = 'y'");
  EXPECT_EQ(f.one("SELECT VALUE tag FROM tags"), "['x', 'y']");
  f.run("UPDATE post:3 SET tag = 'x'");
  EXPECT_EQ(f.one("SELECT VALUE tag FROM tags"), "['x']");
  f.run("DELETE post:1; DELETE post:2");
  EXPECT_EQ(f.one("SELECT VALUE tag FROM tags"), "['x']");
  f.run("DELETE post:3");
  EXPECT_EQ(f.one("SELECT VALUE tag FROM tags"), "[]");
}

}  // namespace
}  // namespace qlr::engine::doc::test
