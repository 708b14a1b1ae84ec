// Table views: ungrouped views follow their source records; grouped views
// keep their aggregates and lose a group when a removal brings a count, a
// sum or a min, max or mean counter back to 0.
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
  f.run("DEFINE TABLE totals AS SELECT g, count() AS n, math::mean(v) AS m, math::max(v) AS hi FROM item GROUP BY g");
  f.run("CREATE item:1 SET g = 'a', v = 2; CREATE item:2 SET g = 'a', v = -2; CREATE item:3 SET g = 'a', v = 4");
  EXPECT_EQ(f.one("SELECT g, n, m, hi FROM totals"), "[{ g: 'a', hi: 4, m: 1.3333333333333333333333333333dec, n: 3 }]");
  f.run("DELETE item:3");
  EXPECT_EQ(f.one("SELECT g, n, m, hi FROM totals"), "[{ g: 'a', hi: 2, m: 0.0000000000000000000000000000dec, n: 2 }]");
  f.run("DELETE item:1");
  EXPECT_EQ(f.one("SELECT g, n, hi FROM totals"), "[{ g: 'a', hi: -2, n: 1 }]");
  // The last source leaving deletes the group, the mean without dividing by 0.
  EXPECT_EQ(f.one("DELETE item:2"), "[]");
  EXPECT_EQ(f.one("SELECT * FROM totals"), "[]");
}

// Each aggregate's own test decides, not the number of sources left: a sum
// back at 0 drops its group, a counter-kept field drops it at 0 contributions.
TEST(DocViews, GroupDeletionFollowsTheAggregates) {
  struct Case {
    const char* field;
    const char* after_sum_zero;  // the view after item:3 leaves (item:1 and item:2 stay)
    const char* after_last;      // the view after every source left
  };
  const Case cases[] = {
      {"math::sum(v) AS s", "[]", "[]"},
      {"count() AS n", "[{ g: 'a', n: 2 }]", "[]"},
      {"math::min(v) AS lo", "[{ g: 'a', lo: -2 }]", "[]"},
      {"math::mean(v) AS m", "[{ g: 'a', m: 0.0000000000000000000000000000dec }]", "[]"},
      {"string::uppercase(g) AS up", "[{ g: 'a', up: 'A' }]", "[{ g: 'a', up: 'A' }]"},
  };
  for (const Case& c : cases) {
    DocFixture f;
    f.run(std::string("DEFINE TABLE v AS SELECT g, ") + c.field + " FROM item GROUP BY g");
    f.run("CREATE item:1 SET g = 'a', v = 2; CREATE item:2 SET g = 'a', v = -2; CREATE item:3 SET g = 'a', v = 4");
    f.run("DELETE item:3");
    EXPECT_EQ(f.one("SELECT * OMIT id, __ FROM v"), c.after_sum_zero) << c.field;
    f.run("DELETE item:1; DELETE item:2");
    EXPECT_EQ(f.one("SELECT * OMIT id, __ FROM v"), c.after_last) << c.field;
  }
}

TEST(DocViews, PlainFieldGroupsOutliveTheirSources) {
  DocFixture f;
  f.run("DEFINE TABLE tags AS SELECT tag FROM post GROUP BY tag");
  f.run("CREATE post:1 SET tag = 'x'; CREATE post:2 SET tag = 'y'");
  f.run("UPDATE post:2 SET tag = 'x'");
  f.run("DELETE post:1; DELETE post:2");
  EXPECT_EQ(f.one("SELECT * FROM tags"), "[{ id: tags:['x'], tag: 'x' }, { id: tags:['y'], tag: 'y' }]");
}

// An extreme without an alias cannot be re-read: every removal fails, naming
// the field's debug form; adding works.
TEST(DocViews, ExtremesWithoutAnAliasFailOnRemoval) {
  DocFixture f;
  f.run("DEFINE TABLE v AS SELECT math::max(v) FROM item GROUP ALL");
  f.run("CREATE item:1 SET v = 1; CREATE item:2 SET v = 5");
  EXPECT_EQ(f.one("SELECT VALUE `math::max` FROM v"), "[5]");
  // item:1 does not hold the extreme, and still its removal fails.
  const std::string err = f.one("DELETE item:1");
  EXPECT_TRUE(err.starts_with("ERR: The database encountered unreachable logic: ")) << err;
  EXPECT_TRUE(err.ends_with(": Unexpected field type encountered: Single { expr: Function(Normal(\"math::max\", "
                            "[Idiom(Idiom([Field(Ident(\"v\"))]))])), alias: None }"))
      << err;
}

}  // namespace
}  // namespace qlr::engine::doc::test
