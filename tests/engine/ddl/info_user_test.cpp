/*
 * Checks what INFO answers at each level from root down to a single index, which errors it gives
 * when nothing is selected or found, and how user definitions are stored. Each test builds its own
 * DdlFixture and sends statements through it, taking either the value or the error text. Where a
 * statement cannot set up or show the state, the test goes to the datastore or a read transaction
 * directly.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/uuid.h"
#include "engine/kvs/datastore_credentials.h"
#include "engine/kvs/transaction_catalog_users.h"

namespace qlr::engine::ddl::test {
namespace {

// Keeps the object's own key order, so the expected lists in the tests must be in that order too,
// which is alphabetical.
std::vector<std::string> keys_of(const sql::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as_object()) out.push_back(k);
  return out;
}

TEST(Info, CategoriesOfEveryLevelEvenWhenNothingIsDefined) {
  DdlFixture f;
  using V = std::vector<std::string>;
  EXPECT_EQ(keys_of(f.one("INFO FOR ROOT")), (V{"accesses", "namespaces", "nodes", "system", "users"}));
  EXPECT_EQ(keys_of(f.one("INFO FOR NAMESPACE")), (V{"accesses", "databases", "users"}));
  EXPECT_EQ(keys_of(f.one("INFO FOR DATABASE")),
            (V{"accesses", "analyzers", "apis", "configs", "functions", "models", "params", "tables", "users"}));
  // The table was never defined, yet INFO answers with empty categories and no error.
  const sql::Value tb = f.one("INFO FOR TABLE never");
  EXPECT_EQ(keys_of(tb), (V{"events", "fields", "indexes", "lives", "tables"}));
  for (const auto& [k, v] : tb.as_object()) EXPECT_TRUE(v.as_object().empty()) << k;
  const sql::Value st = f.one("INFO FOR TABLE never STRUCTURE");
  // The structure form holds arrays where the text form holds objects, hence as_array here and
  // as_object above.
  for (const auto& [k, v] : st.as_object()) EXPECT_TRUE(v.as_array().empty()) << k;
}

TEST(Info, ClusterNodesShowTheirState) {
  DdlFixture f;
  const platform::Uuid id = platform::Uuid::v4();
  must_void(f.ds().insert_node(id));
  // Runs INFO again on each call, so the second use sees the state after delete_node.
  auto node_text = [&] {
    const sql::Value root = f.one("INFO FOR ROOT");
    return root.as_object().get("nodes")->as_object().get(id.to_string())->as_text();
  };
  const std::string active = node_text();
  // rfind with position 0 matches only at the start, which makes it a prefix test. The time after
  // SEEN varies, so only the two ends of the text are compared.
  EXPECT_EQ(active.rfind("NODE " + id.to_string() + " SEEN ", 0), 0u) << active;
  EXPECT_TRUE(active.ends_with(" ACTIVE")) << active;
  must_void(f.ds().delete_node(id));
  // delete_node keeps the node's entry and marks it archived; if the entry were gone, the lookup
  // by id would find nothing.
  EXPECT_TRUE(node_text().ends_with(" ARCHIVED"));
  const sql::Value st = f.one("INFO FOR ROOT STRUCTURE");
  bool seen = false;
  for (const auto& n : st.as_object().get("nodes")->as_array()) {
    if (n.as_object().get("id")->as_uuid() == id) {
      seen = true;
      EXPECT_FALSE(n.as_object().get("active")->as_bool());
    }
  }
  // Without this flag the loop would pass even if the node were missing from the list.
  EXPECT_TRUE(seen);
}

TEST(Info, SelectionErrors) {
  DdlFixture f;
  f.select(std::nullopt, std::nullopt);
  EXPECT_EQ(f.error("INFO FOR NAMESPACE"), "Specify a namespace to use");
  f.select("test", std::nullopt);
  EXPECT_EQ(f.error("INFO FOR DATABASE"), "Specify a database to use");
  // A table needs both a namespace and a database; with the namespace set, the database is what
  // the error asks for.
  EXPECT_EQ(f.error("INFO FOR TABLE t"), "Specify a database to use");
}

TEST(Info, TextAndStructureFormsOfATable) {
  DdlFixture f;
  f.one("DEFINE TABLE person SCHEMAFULL");
  f.one("DEFINE FIELD name ON person TYPE string");
  const sql::Value db = f.one("INFO FOR DATABASE");
  // The text spells out what the statement left unsaid: TYPE NORMAL and PERMISSIONS NONE.
  EXPECT_EQ(db.as_object().get("tables")->as_object().get("person")->as_text(),
            "DEFINE TABLE person TYPE NORMAL SCHEMAFULL PERMISSIONS NONE");
  const sql::Value st = f.one("INFO FOR DATABASE STRUCTURE");
  const auto& tables = st.as_object().get("tables")->as_array();
  ASSERT_EQ(tables.size(), 1u);
  const auto& person = tables[0].as_object();
  EXPECT_EQ(person.get("name")->as_text(), "person");
  EXPECT_TRUE(person.get("full")->as_bool());
  // In the structure a permission of NONE is the boolean false.
  EXPECT_FALSE(person.get("permissions")->as_object().get("select")->as_bool());
}

TEST(Info, AccessSecretsAreRedactedInBothForms) {
  DdlFixture f;
  f.one("DEFINE ACCESS api ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'topsecret'");
  f.one("DEFINE USER ada ON DATABASE PASSHASH '$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA'");
  // Searching the whole answer as one string catches the key in whatever category or field it
  // might appear.
  const std::string text = f.one("INFO FOR DATABASE").to_sql();
  const std::string structure = f.one("INFO FOR DATABASE STRUCTURE").to_sql();
  EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
  EXPECT_EQ(structure.find("topsecret"), std::string::npos) << structure;
  // The password hash is no secret of INFO: both forms show the stored one.
  const sql::Value user = f.one("INFO FOR USER ada ON DATABASE STRUCTURE");
  EXPECT_EQ(user.as_object().get("hash")->as_text(),
            "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA");
  EXPECT_EQ(user.as_object().get("name")->as_text(), "ada");
}

TEST(Info, UserErrorsNameTheLevel) {
  DdlFixture f;
  EXPECT_EQ(f.error("INFO FOR USER nobody ON ROOT"), "The root user 'nobody' does not exist");
  EXPECT_EQ(f.error("INFO FOR USER nobody"), "The user 'nobody' does not exist in the database 'test'");
  // Even the ON ROOT form wants a namespace selected, so a database alone is not enough.
  f.select(std::nullopt, "test");
  EXPECT_EQ(f.error("INFO FOR USER nobody ON ROOT"), "Specify a namespace to use");
}

TEST(Info, IndexBuildState) {
  DdlFixture f;
  f.one("DEFINE INDEX by_name ON person FIELDS name");
  // The index is reported as ready straight after its definition, here on a table that has no
  // records.
  EXPECT_EQ(f.one("INFO FOR INDEX by_name ON person").to_sql(), "{ building: { status: 'ready' } }");
  EXPECT_EQ(f.error("INFO FOR INDEX nothing ON person"), "The index 'nothing' does not exist");
}

TEST(User, RootCredentialsAreARealUserDefinition) {
  DdlFixture f;
  must_void(f.ds().initialise_credentials("root", "s3cret"));
  auto tx = f.read_tx();
  auto user = must(kvs::get_root_user(*tx, "root"));
  (void)tx->cancel();
  // The stored role name is in lower case.
  EXPECT_EQ(user->roles, (std::vector<std::string>{"owner"}));
  EXPECT_EQ(user->hash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(user->code.size(), 128u);
  EXPECT_FALSE(user->if_not_exists);
  // A second start with credentials finds a root user and adds none.
  must_void(f.ds().initialise_credentials("other", "x"));
  // The earlier transaction was cancelled, and the check needs one opened after the second call.
  tx = f.read_tx();
  EXPECT_FALSE(kvs::get_root_user(*tx, "other"));
  (void)tx->cancel();
}

TEST(User, DefinedAndRemovedInOneTransaction) {
  DdlFixture f;
  auto rs = f.run("DEFINE USER u ON DATABASE PASSHASH 'h'; REMOVE USER u ON DATABASE");
  // The removal must find the user that the statement just before it defined.
  ASSERT_TRUE(rs[0] && rs[1]);
}

}  // namespace
}  // namespace qlr::engine::ddl::test
