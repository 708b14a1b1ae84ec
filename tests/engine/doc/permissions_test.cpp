// Table and field permissions as a record user meets them; the engine's
// own sessions (root owner) are never restricted.
#include <gtest/gtest.h>

#include "engine/exe/query.h"
#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

void as_record_user(DocFixture& f) {
  f.options().auth = std::make_shared<const iam::Auth>(
      iam::Actor::make("user:1", {}, sql::Level::record("test", "test", "user:1")));
}

TEST(DocPermissions, TablePermissionsPerOperation) {
  exe::install_seams();
  DocFixture f;
  f.run("DEFINE TABLE t PERMISSIONS FOR select WHERE open = true FOR create, update NONE FOR delete FULL;"
        "CREATE t:1 SET open = true; CREATE t:2 SET open = false");
  as_record_user(f);
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"SELECT VALUE id FROM t", "[t:1]"},
      {"CREATE t:3", "[]"},
      {"UPDATE t:1 SET x = 1", "[]"},
      {"DELETE t:2 RETURN BEFORE", "[]"},
      {"DELETE t:1 RETURN BEFORE", "[{ id: t:1, open: true }]"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.one(c.query), c.expected) << c.query;
  EXPECT_EQ(f.stored("t:3"), "NONE");
  EXPECT_EQ(f.stored("t:2"), "NONE");
}

TEST(DocPermissions, RecordUserOfAnotherDatabaseIsRefused) {
  DocFixture f;
  f.run("DEFINE TABLE t PERMISSIONS FULL; CREATE t:1");
  f.options().auth = std::make_shared<const iam::Auth>(
      iam::Actor::make("user:1", {}, sql::Level::record("test", "other", "user:1")));
  EXPECT_EQ(f.one("SELECT * FROM t"), "ERR: You don't have permission to change to the test database");
}

TEST(DocPermissions, FieldPermissionsHideAndRevert) {
  exe::install_seams();
  DocFixture f;
  f.run("DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD secret ON t PERMISSIONS FOR select NONE FOR create, update FULL;"
        "DEFINE FIELD fixed ON t PERMISSIONS FOR update NONE;"
        "CREATE t:1 SET secret = 's', fixed = 1, open = 2");
  as_record_user(f);
  EXPECT_EQ(f.one("SELECT * FROM t"), "[{ fixed: 1, id: t:1, open: 2 }]");
  EXPECT_EQ(f.one("UPDATE t:1 SET fixed = 5, open = 3"), "[{ fixed: 1, id: t:1, open: 3 }]");
  EXPECT_EQ(f.stored("t:1"), "{ fixed: 1, id: t:1, open: 3, secret: 's' }");
}

// A field under a parent the session may not read is not there to decide:
// its condition (here one that fails) never runs.
TEST(DocPermissions, FieldsUnderAHiddenParentAreNotEvaluated) {
  exe::install_seams();
  DocFixture f;
  f.run("DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD p ON t PERMISSIONS FOR select NONE;"
        "DEFINE FIELD p.q ON t PERMISSIONS FOR select WHERE <int> 'x' > 0;"
        "CREATE t:1 SET p = { q: 1 }, r = 2; CREATE t:2 SET r = 3");
  as_record_user(f);
  EXPECT_EQ(f.one("SELECT * FROM t"), "[{ id: t:1, r: 2 }, { id: t:2, r: 3 }]");
}

// Array elements are decided one by one on the record as stored and cut
// together: cutting each at once shifted the later ones, so a WHERE saw a
// hidden element and missed a visible one.
TEST(DocPermissions, HiddenArrayElementsLeaveTheOthersInPlace) {
  exe::install_seams();
  DocFixture f;
  f.run("DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD tags ON t;"
        "DEFINE FIELD tags[*] ON t PERMISSIONS FOR select WHERE $value != 'x';"
        "CREATE t:1 SET tags = ['x', 'y', 'x', 'z']");
  as_record_user(f);
  const char* cases[][2] = {
      {"SELECT VALUE id FROM t WHERE tags CONTAINS 'x'", "[]"},
      {"SELECT VALUE id FROM t WHERE tags = ['y', 'z']", "[t:1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.one(c[0]), c[1]) << c[0];
}

TEST(DocEdges, EdgeScansReadEitherDirection) {
  DocFixture f;
  f.run("CREATE person:a; CREATE post:b; CREATE post:c; RELATE person:a->likes:1->post:b;"
        "RELATE person:a->likes:2->post:c");
  auto edges = [](const char* from, sql::Dir dir) {
    auto e = std::make_shared<sql::Edges>();
    e->from = DocFixture::must(syn::thing(from));
    e->dir = dir;
    return iterable::Edges{e};
  };
  EXPECT_EQ(f.select_iterables({edges("person:a", sql::Dir::Out)}),
            "[{ id: likes:1, in: person:a, out: post:b }, { id: likes:2, in: person:a, out: post:c }]");
  EXPECT_EQ(f.select_iterables({edges("post:b", sql::Dir::In)}), "[{ id: likes:1, in: person:a, out: post:b }]");
  EXPECT_EQ(f.select_iterables({edges("likes:1", sql::Dir::Both)}), "[{ id: person:a }, { id: post:b }]");
}

}  // namespace
}  // namespace qlr::engine::doc::test
