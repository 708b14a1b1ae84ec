// Every definition text that INFO shows reads back to itself: an export
// replays these texts, so a text that does not parse, or parses to another
// definition, would lose or change what it carries.
#include <gtest/gtest.h>

#include "fixture.h"
#include "engine/sql/value/node_ops.h"

namespace qlr::engine::ddl::test {
namespace {

// One definition of every kind, with the forms whose text is easy to get
// wrong: reserved names, choice kinds in closures, relation tables, and
// table lists of the GraphQL configuration.
constexpr const char* kDefinitions[] = {
    "DEFINE NAMESPACE `select` COMMENT 'n'",
    "DEFINE DATABASE d2 CHANGEFEED 1h",
    "DEFINE USER `select` ON ROOT PASSHASH '$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA' ROLES VIEWER",
    "DEFINE USER nsu ON NAMESPACE PASSHASH 'h' ROLES EDITOR DURATION FOR SESSION 2h",
    "DEFINE USER dbu ON DATABASE PASSHASH \"it's\" ROLES OWNER COMMENT 'c'",
    "DEFINE ACCESS rootac ON ROOT TYPE JWT ALGORITHM HS512 KEY 'secret'",
    "DEFINE ACCESS acc ON DATABASE TYPE RECORD SIGNUP (CREATE user SET name = $name) "
    "SIGNIN (SELECT * FROM user WHERE name = $name) DURATION FOR TOKEN 15m, FOR SESSION 12h",
    "DEFINE TABLE person SCHEMAFULL PERMISSIONS FOR select FULL",
    "DEFINE TABLE likes TYPE RELATION IN person OUT person | post ENFORCED",
    "DEFINE FIELD name ON person TYPE string ASSERT string::len($value) > 0",
    "DEFINE FIELD shout ON person VALUE |$b: <int | string>, $select: option<int | string>| $b",
    "DEFINE FIELD age ON person TYPE option<int> DEFAULT 0 READONLY",
    "DEFINE EVENT greet ON person WHEN $event = 'CREATE' THEN { RETURN 1.5e300; }",
    "DEFINE INDEX by_name ON person FIELDS name UNIQUE",
    "DEFINE ANALYZER simple TOKENIZERS BLANK FILTERS LOWERCASE",
    "DEFINE INDEX text ON person FIELDS name SEARCH ANALYZER simple BM25(1.2,0.75) HIGHLIGHTS",
    "DEFINE FIELD v ON person TYPE option<array<float>>",
    "DEFINE INDEX vec ON person FIELDS v HNSW DIMENSION 3 DIST COSINE",
    "DEFINE FUNCTION fn::pick($a: int | string, $select: array<int | string>) -> any { "
    "RETURN |$x: <int | string>| $x; }",
    "DEFINE PARAM $`select` VALUE |$v: <int | string>| -> bool { RETURN true; }",
    "DEFINE PARAM $big VALUE [1.7976931348623157e308, 123456789012345680000.0, 1e-7, -0.0]",
    "DEFINE CONFIG GRAPHQL TABLES EXCLUDE person, likes FUNCTIONS AUTO",
};

// The texts of one INFO answer: every string held in its categories.
void collect_texts(const sql::Value& info, std::vector<std::string>& out) {
  for (const auto& [category, entries] : info.as_object()) {
    if (category == "nodes" || category == "system" || !entries.is_object()) continue;
    for (const auto& [name, text] : entries.as_object())
      if (text.is_strand()) out.push_back(text.as_text());
  }
}

TEST(InfoRoundTrip, EveryDefinitionTextReadsBackToItself) {
  DdlFixture f;
  for (const char* d : kDefinitions) {
    SCOPED_TRACE(d);
    auto rs = f.run(d);
    ASSERT_EQ(rs.size(), 1u);
    ASSERT_TRUE(rs.front()) << rs.front().error().message();
  }
  std::vector<std::string> texts;
  for (const char* info : {"INFO FOR ROOT", "INFO FOR NAMESPACE", "INFO FOR DATABASE",
                           "INFO FOR TABLE person", "INFO FOR TABLE likes"})
    collect_texts(f.one(info), texts);
  // The 22 definitions, the namespace and database test that the session
  // uses, the field v[*] of the array field and the in and out fields of
  // the relation table.
  EXPECT_EQ(texts.size(), 27u) << ::testing::PrintToString(texts);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto parsed = syn::parse_with_capabilities(text, syn::ExperimentalCapabilities{false, true, true});
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_EQ(parsed->statements.size(), 1u);
    std::string again;
    sql::SqlWriter w(again, false);
    sql::node_fmt(parsed->statements.front(), w);
    EXPECT_EQ(again, text);
  }
}

TEST(InfoRoundTrip, ClosureKindsAndNumbersAsShown) {
  DdlFixture f;
  f.one("DEFINE PARAM $`select` VALUE |$v: <int | string>, $if: int| $v");
  f.one("DEFINE PARAM $n VALUE 1.7976931348623157e308");
  const sql::Value db = f.one("INFO FOR DATABASE");
  const auto& params = db.as_object().get("params")->as_object();
  EXPECT_EQ(params.get("select")->as_text(),
            "DEFINE PARAM $`select` VALUE |$v: <int | string>, $`if`: int| $v PERMISSIONS FULL");
  EXPECT_EQ(params.get("n")->as_text(),
            "DEFINE PARAM $n VALUE 17976931348623157" + std::string(292, '0') + "f PERMISSIONS FULL");
}

TEST(InfoRoundTrip, RelationTablesListTheirTablesInTheStructure) {
  DdlFixture f;
  f.one("DEFINE TABLE likes TYPE RELATION IN person OUT post | page ENFORCED");
  f.one("DEFINE TABLE free TYPE RELATION");
  const sql::Value st = f.one("INFO FOR DATABASE STRUCTURE");
  std::vector<std::string> kinds;
  for (const auto& t : st.as_object().get("tables")->as_array())
    kinds.push_back(t.as_object().get("kind")->to_sql());
  EXPECT_EQ(kinds, (std::vector<std::string>{"{ enforced: false, kind: 'RELATION' }",
                                             "{ enforced: true, in: ['person'], kind: 'RELATION', "
                                             "out: ['post', 'page'] }"}));
}

}  // namespace
}  // namespace qlr::engine::ddl::test
