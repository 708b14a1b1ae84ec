/*
 * Runs LIVE SELECT statements through the executor and checks how INFO FOR TABLE reports them. The
 * statements and both INFO forms go through one call, so the ids the LIVE statements return can be
 * matched against the lists that follow them. A later KILL then has to shrink the list.
 */
#include <gtest/gtest.h>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "fixture.h"

namespace qlr::engine::ddl::test {
namespace {

// Live queries are registered by the executor, so these run whole queries.
std::vector<sql::Value> run_live(kvs::KvDatastore& ds, std::string_view text) {
  exe::install_seams();
  dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test").with_realtime(true);
  auto responses = must(exe::execute(ds, text, session, std::nullopt));
  std::vector<sql::Value> out;
  // One value per statement, in statement order, so the test can index them: 0 to 2 are live query
  // ids, 3 is the text INFO and 4 the structure.
  for (auto& r : responses) out.push_back(must(std::move(r.result)));
  return out;
}

TEST(InfoLives, TableListsItsLiveQueriesByIdInBothForms) {
  DdlFixture f;
  auto rs = run_live(f.ds(),
                     "LIVE SELECT * FROM person WHERE age > 3 FETCH a, b;"
                     "LIVE SELECT VALUE name FROM person;"
                     "LIVE SELECT * FROM other;"
                     "INFO FOR TABLE person; INFO FOR TABLE person STRUCTURE");
  ASSERT_EQ(rs.size(), 5u);
  const std::string first = rs[0].as_uuid().to_string();
  const std::string second = rs[1].as_uuid().to_string();

  const sql::Value* lives = rs[3].as_object().get("lives");
  ASSERT_TRUE(lives && lives->is_object());
  // Three live queries run, but the one on other must not show up under person.
  ASSERT_EQ(lives->as_object().size(), 2u);
  ASSERT_TRUE(lives->as_object().get(first));
  EXPECT_EQ(lives->as_object().get(first)->as_text(), "LIVE SELECT * FROM person WHERE age > 3 FETCH a, b");
  ASSERT_TRUE(lives->as_object().get(second));
  EXPECT_EQ(lives->as_object().get(second)->as_text(), "LIVE SELECT VALUE name FROM person");

  const sql::Value* forms = rs[4].as_object().get("lives");
  ASSERT_TRUE(forms && forms->is_array());
  ASSERT_EQ(forms->as_array().size(), 2u);
  // In id order, like the text form's keys.
  const bool first_is_first = first < second;
  // Ids differ from run to run, so either may sort first. If second is smaller, the full query
  // sits at index 1 and the bare one at 0.
  const sql::Value& full = forms->as_array()[first_is_first ? 0 : 1];
  const sql::Value& bare = forms->as_array()[first_is_first ? 1 : 0];
  EXPECT_EQ(full.to_sql(), "{ cond: 'age > 3', expr: '*', fetch: ['a', 'b'], what: 'person' }");
  // Clauses a query lacks are left out as keys, not shown as NONE.
  EXPECT_EQ(bare.to_sql(), "{ expr: 'VALUE name', what: 'person' }");

  // A killed live query leaves the list.
  run_live(f.ds(), "KILL u'" + first + "'");
  const sql::Value after = f.one("INFO FOR TABLE person");
  EXPECT_EQ(after.as_object().get("lives")->as_object().size(), 1u);
  EXPECT_TRUE(after.as_object().get("lives")->as_object().get(second));
}

}  // namespace
}  // namespace qlr::engine::ddl::test
