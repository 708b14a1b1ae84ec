/*
 * Checks DEFINE statements for the catalog kinds, from namespaces down to fields and indexes. A
 * parameterized test runs the same sequence over a list of kinds: define, refuse, keep, overwrite.
 * The tests after it cover what single kinds add, such as ids, implied fields, type rules, cache
 * clearing and loaded mapper files. Statements go through the fixture, and results are read back
 * by INFO statements or by a separate read transaction. Some tests write raw bytes under a
 * definition's key to see how an unreadable entry is treated.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.h"
#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/sql/stored/stored_define_namespace.h"

namespace qlr::engine::ddl::test {
namespace {

TEST(Define, NamespacesTakeConsecutiveIdsAlsoInOneTransaction) {
  DdlFixture f;
  f.one("DEFINE NAMESPACE a");
  // Both go in one run, so c gets 2 only if its id takes account of b, defined just before it.
  auto rs = f.run("DEFINE NAMESPACE b; DEFINE NAMESPACE c");
  ASSERT_TRUE(rs[0] && rs[1]);
  auto tx = f.read_tx();
  EXPECT_EQ(must(tx->get_ns("a"))->id, 0u);
  EXPECT_EQ(must(tx->get_ns("b"))->id, 1u);
  EXPECT_EQ(must(tx->get_ns("c"))->id, 2u);
  (void)tx->cancel();
}

// Each kind: the plain statement on an existing definition fails with the
// kind's text, IF NOT EXISTS keeps the stored one (its comment), OVERWRITE
// replaces it, and neither flag is stored.
struct KindCase {
  const char* define;  // first definition, with COMMENT 'one'
  const char* again;   // the same name, with COMMENT 'two' and a slot for the flag
  const char* error;
  const char* info;    // INFO statement and category listing the definition
  const char* category;
  // The key can differ from the name in the statement: functions are listed without `fn::`, params
  // without the dollar sign, and an API under its parsed path.
  const char* key;
};

class DefineKinds : public ::testing::TestWithParam<KindCase> {};

// Puts the flag in place of the first percent sign. The text must have one, since replace throws
// std::out_of_range when find gives npos. A flag brings its own leading blank, so an empty flag
// leaves a plain `DEFINE TABLE person`.
std::string with_flag(std::string text, const std::string& flag) {
  const auto at = text.find("%");
  return text.replace(at, 1, flag);
}

// Gives the definition's text as INFO lists it. A missing category or entry comes back as a marker
// text, so a comparison fails with a readable message instead of a null dereference.
std::string listed(DdlFixture& f, const KindCase& c) {
  // Held in a local because cat and entry point into it.
  sql::Value info = f.one(c.info);
  const sql::Value* cat = info.as_object().get(c.category);
  if (!cat) return "<no category>";
  const sql::Value* entry = cat->as_object().get(c.key);
  return entry ? entry->as_text() : "<absent>";
}

TEST_P(DefineKinds, ExistingAbsentAndFlags) {
  const KindCase& c = GetParam();
  DdlFixture f;
  f.one(c.define);
  EXPECT_EQ(f.error(with_flag(c.again, "")), c.error);
  // Read after the refused statement, so finding 'one' here also shows that the refusal wrote
  // nothing.
  const std::string first = listed(f, c);
  EXPECT_NE(first.find("'one'"), std::string::npos) << first;

  EXPECT_TRUE(f.one(with_flag(c.again, " IF NOT EXISTS")).is_none());
  // The whole text is compared, so a change to any listed part would be noticed, not just one to
  // the comment.
  EXPECT_EQ(listed(f, c), first);

  EXPECT_TRUE(f.one(with_flag(c.again, " OVERWRITE")).is_none());
  const std::string replaced = listed(f, c);
  EXPECT_NE(replaced.find("'two'"), std::string::npos) << replaced;
  // The listing prints the stored definition, so a flag kept in it would turn up here.
  EXPECT_EQ(replaced.find("OVERWRITE"), std::string::npos) << replaced;
  EXPECT_EQ(replaced.find("IF NOT EXISTS"), std::string::npos) << replaced;

}

// The sequence finds its way by the marks 'one' and 'two'. They sit in COMMENT for all kinds but
// the API, which carries them as its THEN actions. Users appear twice because root and database
// users have different messages and are listed by different INFO statements.
INSTANTIATE_TEST_SUITE_P(
    All, DefineKinds,
    ::testing::Values(
        KindCase{"DEFINE NAMESPACE app COMMENT 'one'", "DEFINE NAMESPACE% app COMMENT 'two'",
                 "The namespace 'app' already exists", "INFO FOR ROOT", "namespaces", "app"},
        KindCase{"DEFINE DATABASE app COMMENT 'one'", "DEFINE DATABASE% app COMMENT 'two'",
                 "The database 'app' already exists", "INFO FOR NAMESPACE", "databases", "app"},
        KindCase{"DEFINE TABLE person COMMENT 'one'", "DEFINE TABLE% person COMMENT 'two'",
                 "The table 'person' already exists", "INFO FOR DATABASE", "tables", "person"},
        KindCase{"DEFINE FUNCTION fn::greet() { RETURN 1; } COMMENT 'one'",
                 "DEFINE FUNCTION% fn::greet() { RETURN 2; } COMMENT 'two'",
                 "The function 'fn::greet' already exists", "INFO FOR DATABASE", "functions", "greet"},
        KindCase{"DEFINE PARAM $limit VALUE 5 COMMENT 'one'", "DEFINE PARAM% $limit VALUE 6 COMMENT 'two'",
                 "The param '$limit' already exists", "INFO FOR DATABASE", "params", "limit"},
        KindCase{"DEFINE ANALYZER words TOKENIZERS blank FILTERS lowercase COMMENT 'one'",
                 "DEFINE ANALYZER% words TOKENIZERS blank COMMENT 'two'", "The analyzer 'words' already exists",
                 "INFO FOR DATABASE", "analyzers", "words"},
        KindCase{"DEFINE EVENT touched ON person WHEN true THEN {} COMMENT 'one'",
                 "DEFINE EVENT% touched ON person WHEN false THEN {} COMMENT 'two'",
                 "The event 'touched' already exists", "INFO FOR TABLE person", "events", "touched"},
        KindCase{"DEFINE FIELD age ON person TYPE int COMMENT 'one'",
                 "DEFINE FIELD% age ON person TYPE number COMMENT 'two'", "The field 'age' already exists",
                 "INFO FOR TABLE person", "fields", "age"},
        KindCase{"DEFINE INDEX by_age ON person FIELDS age COMMENT 'one'",
                 "DEFINE INDEX% by_age ON person FIELDS age UNIQUE COMMENT 'two'",
                 "The index 'by_age' already exists", "INFO FOR TABLE person", "indexes", "by_age"},
        KindCase{"DEFINE USER ada ON DATABASE PASSHASH 'h1' COMMENT 'one'",
                 "DEFINE USER% ada ON DATABASE PASSHASH 'h2' COMMENT 'two'",
                 "The user 'ada' already exists in the database 'test'", "INFO FOR DATABASE", "users", "ada"},
        KindCase{"DEFINE USER ada ON ROOT PASSHASH 'h1' COMMENT 'one'",
                 "DEFINE USER% ada ON ROOT PASSHASH 'h2' COMMENT 'two'", "The root user 'ada' already exists",
                 "INFO FOR ROOT", "users", "ada"},
        KindCase{"DEFINE ACCESS api ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'secret' COMMENT 'one'",
                 "DEFINE ACCESS% api ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'other' COMMENT 'two'",
                 "The access method 'api' already exists in the database 'test'", "INFO FOR DATABASE", "accesses",
                 "api"},
        // An API is known by its parsed route; the message shows the route's expression.
        KindCase{"DEFINE API '/x' FOR get THEN 'one'", "DEFINE API% '//x/' FOR get THEN 'two'",
                 "The api '/'//x/'' already exists", "INFO FOR DATABASE", "apis", "/x"}));

TEST(Define, ReservedOrOddNamesAreQuotedInAlreadyExists) {
  DdlFixture f;
  // A reserved word and a name with a hyphen cannot stand bare, so the message shows them in
  // backticks, as they would have to be typed.
  f.one("DEFINE TABLE `select`");
  EXPECT_EQ(f.error("DEFINE TABLE `select`"), "The table '`select`' already exists");
  f.one("DEFINE TABLE `a-b`");
  EXPECT_EQ(f.error("DEFINE TABLE `a-b`"), "The table '`a-b`' already exists");
}

TEST(Define, SelectionAndStrictModeErrors) {
  DdlFixture f;
  // With neither selected, the missing namespace is reported first. DEFINE DATABASE needs only the
  // namespace, while DEFINE TABLE goes on to ask for a database.
  f.select(std::nullopt, std::nullopt);
  EXPECT_EQ(f.error("DEFINE TABLE t"), "Specify a namespace to use");
  EXPECT_EQ(f.error("DEFINE DATABASE d"), "Specify a namespace to use");
  f.select("test", std::nullopt);
  EXPECT_EQ(f.error("DEFINE TABLE t"), "Specify a database to use");

  // Both names are selected but defined nowhere. Strict mode refuses to create them, and the
  // lookup that follows shows the refused statement left no namespace behind.
  f.select("nowhere", "none");
  f.options().strict = true;
  EXPECT_EQ(f.error("DEFINE FUNCTION fn::x() { RETURN 1; }"), "The namespace 'nowhere' does not exist");
  auto tx = f.read_tx();
  EXPECT_FALSE(tx->get_ns("nowhere"));
  (void)tx->cancel();
  f.options().strict = false;
  // Outside strict mode the same statement creates the namespace and the database it needs on the
  // way.
  f.one("DEFINE FUNCTION fn::x() { RETURN 1; }");
  // A new transaction is needed to see them, as the earlier one was cancelled before they were
  // written.
  tx = f.read_tx();
  EXPECT_TRUE(tx->get_ns("nowhere"));
  EXPECT_TRUE(tx->get_db("nowhere", "none"));
  (void)tx->cancel();
}

// A definition that cannot be read is not absent: IF NOT EXISTS must not
// write over it, since the store runs its schema at every open, nor may a
// DEFINE that refuses existing definitions. OVERWRITE replaces it.
TEST(Define, UnreadableDefinitionIsReplacedOnlyByOverwrite) {
  struct Case {
    const char* flags;
    bool written;
  };
  const Case cases[] = {{"", false}, {"IF NOT EXISTS", false}, {"OVERWRITE", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    DdlFixture f;
    f.one("DEFINE TABLE qn_nodes SCHEMALESS");
    // The key under which the table's definition is stored, used both to damage the entry and to
    // read it back raw.
    const kvs::Key k = must(key::TableKey("test", "test", "qn_nodes").encode());
    {
      auto tx = must(f.ds().transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
      // These two bytes do not decode as a table definition. They are committed directly, since no
      // DEFINE statement would store them.
      must_void(tx->set(k, kvs::Val{0xEE, 0x01}));
      must_void(tx->commit());
    }
    auto rs = f.run(std::string("DEFINE TABLE ") + c.flags + " qn_nodes SCHEMALESS COMMENT 'again'");
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].has_value(), c.written) << (rs[0] ? "" : rs[0].error().message());
    // The refusal must carry the decoding error; an already-exists error would mean the entry had
    // been taken for a readable one.
    if (!rs[0]) EXPECT_EQ(rs[0].error().code(), ErrorCode::Revision);
    auto tx = f.read_tx();
    if (c.written) {
      EXPECT_EQ(must(tx->get_tb("test", "test", "qn_nodes"))->comment, std::optional<std::string>("again"));
    } else {
      // Read raw, because the typed getter could not decode the entry. The same bytes show that
      // the refused statement did not touch it.
      EXPECT_EQ(must(tx->get(k)), std::optional<kvs::Val>(kvs::Val{0xEE, 0x01}));
    }
    (void)tx->cancel();
  }
}

TEST(Define, UserNamesAreIdentifiersInAlreadyExists) {
  DdlFixture f;
  const char* cases[][2] = {
      {"DEFINE USER `select` ON ROOT PASSHASH 'h'", "The root user '`select`' already exists"},
      {"DEFINE USER `select` ON NAMESPACE PASSHASH 'h'",
       "The user '`select`' already exists in the namespace 'test'"},
      {"DEFINE USER `a-b` ON DATABASE PASSHASH 'h'", "The user '`a-b`' already exists in the database 'test'"},
  };
  // Each statement runs twice and only the second may fail. The first goes through even for the
  // repeated name `select`, because root and namespace users are kept apart.
  for (const auto& [define, message] : cases) {
    f.one(define);
    EXPECT_EQ(f.error(define), message);
  }
}

// Unlike other definitions, a stored user that cannot be read counts as
// absent: DEFINE USER is how an operator replaces a damaged one.
TEST(Define, UndecodableStoredUserIsOverwritten) {
  DdlFixture f;
  f.one("DEFINE USER ada ON ROOT PASSHASH 'h1'");
  f.one("DEFINE USER bob ON DATABASE PASSHASH 'h1'");
  const kvs::Key root = must(key::RootUserKey{"ada"}.encode());
  const kvs::Key db = must(key::DbUserKey("test", "test", "bob").encode());
  {
    // Replaces both stored users with bytes that do not decode, so the statements that follow meet
    // damaged entries and not missing ones.
    auto tx = must(f.ds().transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
    must_void(tx->set(root, kvs::Val{0xEE, 0x01}));
    must_void(tx->set(db, kvs::Val{0xEE, 0x01}));
    must_void(tx->commit());
  }
  EXPECT_TRUE(f.one("DEFINE USER ada ON ROOT PASSHASH 'h2'").is_none());
  // IF NOT EXISTS writes here too: the unreadable user counts as absent, so the condition holds.
  // The h2 in the listing below proves the replacement.
  EXPECT_TRUE(f.one("DEFINE USER IF NOT EXISTS bob ON DATABASE PASSHASH 'h2'").is_none());
  // The listing also shows the defaults filled in for what the statement left out: the VIEWER role
  // and the two durations.
  EXPECT_EQ(f.one("INFO FOR USER ada ON ROOT").as_text(),
            "DEFINE USER ada ON ROOT PASSHASH 'h2' ROLES VIEWER DURATION FOR TOKEN 1h, FOR SESSION NONE");
  EXPECT_EQ(f.one("INFO FOR USER bob ON DATABASE").as_text(),
            "DEFINE USER bob ON DATABASE PASSHASH 'h2' ROLES VIEWER DURATION FOR TOKEN 1h, FOR SESSION NONE");
}

// Within the statement; a committed catalog change empties the cache
// whatever its kind (definition_cache_test).
TEST(Define, DatabaseClearsTheDatastoreCacheAndNamespaceDoesNot) {
  DdlFixture f;
  f.one("DEFINE TABLE t");
  auto tb = std::make_shared<const sql::DefineTableStatement>();
  // Placed by hand so the cache has exactly one entry to lose. The entry's content does not
  // matter, only the size is checked.
  f.ds().cache()->insert(kvs::ds::Lookup::tb("test", "test", "t"), kvs::ds::Entry::any(tb));
  // The namespace must come first: once the database statement has emptied the cache, a size of 1
  // could no longer show that the namespace left it alone.
  ASSERT_TRUE(f.run("DEFINE NAMESPACE other", false)[0]);
  EXPECT_EQ(f.ds().cache()->size(), 1u);
  ASSERT_TRUE(f.run("DEFINE DATABASE other", false)[0]);
  EXPECT_EQ(f.ds().cache()->size(), 0u);
}

TEST(Define, RelationTableStoresItsEndFields) {
  DdlFixture f;
  f.one("DEFINE TABLE likes TYPE RELATION IN person OUT post SCHEMALESS");
  f.one("DEFINE TABLE knows TYPE RELATION SCHEMALESS");
  f.one("DEFINE TABLE plain SCHEMALESS");
  // Gives the listed fields as one text, so that an unexpected extra field also breaks the
  // comparison.
  auto fields = [&](const char* tb) {
    sql::Value info = f.one(std::string("INFO FOR TABLE ") + tb);
    return info.as_object().get("fields")->to_sql();
  };
  // The sides named by IN and OUT become the record types of the two fields. Without them, as for
  // `knows`, both fields accept any record.
  EXPECT_EQ(fields("likes"),
            "{ in: 'DEFINE FIELD in ON likes TYPE record<person> PERMISSIONS FULL', out: 'DEFINE FIELD out ON likes "
            "TYPE record<post> PERMISSIONS FULL' }");
  EXPECT_EQ(fields("knows"),
            "{ in: 'DEFINE FIELD in ON knows TYPE record PERMISSIONS FULL', out: 'DEFINE FIELD out ON knows TYPE "
            "record PERMISSIONS FULL' }");
  // A table that is not a relation gets no fields of its own.
  EXPECT_EQ(fields("plain"), "{  }");
}

TEST(Define, ArrayFieldsGetElementDefinitions) {
  DdlFixture f;
  // Each array level gets a definition for its elements: `tags[*]` for the inner arrays and
  // `tags[*][*]` for the strings, where the nesting ends.
  f.one("DEFINE FIELD tags ON person TYPE array<array<string>>");
  sql::Value info = f.one("INFO FOR TABLE person");
  const auto& fields = info.as_object().get("fields")->as_object();
  ASSERT_TRUE(fields.get("tags[*]"));
  ASSERT_TRUE(fields.get("tags[*][*]"));
  EXPECT_EQ(fields.get("tags[*][*]")->as_text(), "DEFINE FIELD tags[*][*] ON person TYPE string PERMISSIONS FULL");
}

TEST(Define, NestedFieldMustFitItsParentType) {
  DdlFixture f;
  f.one("DEFINE FIELD age ON person TYPE int");
  // An int has no parts, so no type given to `age.years` could fit below `age`; the message names
  // both fields with their types.
  EXPECT_EQ(f.error("DEFINE FIELD age.years ON person TYPE int"),
            "Cannot set field `age.years` with type `int` as it mismatched with field `age` with type `int`");
}

TEST(Define, RecordReferenceRulesWhenTheFeatureIsOn) {
  // The last case shows that the check looks inside option and array: the int among the elements
  // is enough to refuse it, while the same shape with records alone is accepted further down.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"DEFINE FIELD f ON t TYPE references | int", "When specifying a `TYPE` clause with `references`, all variants "
                                                   "must be of type `references`."},
      {"DEFINE FIELD f ON t TYPE references READONLY", "Cannot use the `READONLY` keyword with `TYPE references`."},
      {"DEFINE FIELD f ON t TYPE int REFERENCE",
       "Cannot use the `REFERENCE` keyword with `TYPE int`. Specify a `record` type, or a type containing only "
       "records, instead."},
      {"DEFINE FIELD f ON t TYPE option<array<record<a> | int>> REFERENCE",
       "Cannot use the `REFERENCE` keyword with `TYPE option<array<record<a> | int>>`. Specify a `record` type, or a "
       "type containing only records, instead."},
  };
  // The `references` type does not parse unless its experimental target is allowed, so this
  // fixture turns the feature on.
  DdlFixture on(/*experimental=*/true);
  for (const auto& c : cases) EXPECT_EQ(on.error(c.text), c.error) << c.text;
  // Defines `f` without a flag, which works only because none of the refused statements above
  // stored it.
  on.one("DEFINE FIELD f ON t TYPE option<array<record<a>>> REFERENCE");
  // A references type over a list field refers to its elements.
  on.one("DEFINE FIELD tags ON post TYPE array<record<t>>");
  // The field `tags` has to be defined by now, since its list type decides the outcome: the stored
  // type names `tags[*]` where the statement said `tags`.
  on.one("DEFINE FIELD back ON t TYPE references<post, tags>");
  auto tx = on.read_tx();
  EXPECT_EQ(must(tx->get_tb_field("test", "test", "t", "back"))->kind->to_string(), "references<post, tags[*]>");
  (void)tx->cancel();
}

TEST(Define, ParamStoresTheComputedValue) {
  DdlFixture f;
  f.one("DEFINE PARAM $list VALUE [1, 2]");
  auto tx = f.read_tx();
  EXPECT_EQ(must(tx->get_db_param("test", "test", "list"))->value.to_sql(), "[1, 2]");
  (void)tx->cancel();
}

// What the memory store runs at every open of a profile.
std::string store_schema() {
  // Each statement carries IF NOT EXISTS, so a rerun must succeed without changing anything. The
  // analyzer is defined ahead of the text index that names it.
  return R"(DEFINE NAMESPACE IF NOT EXISTS quorin;
DEFINE DATABASE IF NOT EXISTS cognition;
DEFINE TABLE IF NOT EXISTS qn_meta SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_nodes SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_node_order SCHEMALESS;
DEFINE INDEX IF NOT EXISTS qn_nodes_kind_live ON qn_nodes FIELDS kind,tombstoned,status;
DEFINE INDEX IF NOT EXISTS qn_nodes_status ON qn_nodes FIELDS status;
DEFINE INDEX IF NOT EXISTS qn_node_order_kind_live ON qn_node_order FIELDS kind,tombstoned;
DEFINE TABLE IF NOT EXISTS qn_relations TYPE RELATION IN qn_nodes OUT qn_nodes SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_works SCHEMALESS;
DEFINE INDEX IF NOT EXISTS qn_work_queue ON qn_works FIELDS status,priority;
DEFINE TABLE IF NOT EXISTS qn_text SCHEMALESS;
DEFINE ANALYZER IF NOT EXISTS qn_text_analyzer TOKENIZERS blank,class FILTERS lowercase;
DEFINE INDEX IF NOT EXISTS qn_text_bm25 ON qn_text FIELDS text SEARCH ANALYZER qn_text_analyzer BM25;
DEFINE TABLE IF NOT EXISTS qn_embeddings SCHEMALESS;
DEFINE INDEX IF NOT EXISTS qn_embedding_knn ON qn_embeddings FIELDS vector HNSW DIMENSION 1024 DIST COSINE TYPE F64;
DEFINE INDEX IF NOT EXISTS qn_embedding_model_zero ON qn_embeddings FIELDS model,zero;
)";
}

TEST(Define, StoreSchemaTwiceGivesTheSameCatalog) {
  DdlFixture f;
  // Selected before either exists; the first two statements of the schema then define them, and
  // the tables that follow land in this selection.
  f.select("quorin", "cognition");
  for (const auto& r : f.run(store_schema())) ASSERT_TRUE(r) << r.error().message();
  const kvs::Key everything{'/'};
  const auto first = f.dump(everything);
  // Two empty dumps would be equal as well, so the comparison below means something only if the
  // first one has content.
  ASSERT_FALSE(first.empty());
  for (const auto& r : f.run(store_schema())) ASSERT_TRUE(r) << r.error().message();
  // Comparing the stored entries goes further than INFO would: a definition written again with any
  // difference, such as a new id, would show up here.
  EXPECT_EQ(f.dump(everything), first);
}


// Tells whether the datastore's index stores hold a mapper under this path. The map is shared
// state guarded by mappers_mutex, so the lock must be held during the lookup. The path has to be
// spelled exactly as in the filter.
bool mapper_loaded(DdlFixture& f, const std::string& path) {
  auto& stores = idx::tree::index_stores(*f.ds().index_caches());
  std::lock_guard<std::mutex> g(stores.mappers_mutex);
  return stores.mappers.contains(path);
}

TEST(Define, AnalyzerMappersLoadBeforeTheDefinitionAndUnloadWithTheirLastAnalyzer) {
  DdlFixture f;
  qlr::test::TempDir files;
  const std::string path = (files / "terms.txt").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a DEFINE reads it.
  std::ofstream(path) << "be\tam\nbe\tare\n";
  const std::string missing = (files / "absent.txt").string();

  // The file does not exist, so the definition fails as a whole; the REMOVE further down confirms
  // that no analyzer was stored.
  EXPECT_NE(f.error("DEFINE ANALYZER broken TOKENIZERS blank FILTERS mapper('" + missing + "')"), "<no error>");
  // A line that is not UTF-8 fails the read whole: no mapper is kept.
  const std::string latin1 = (files / "latin1.txt").string();
  std::ofstream(latin1) << "be\tam\ncaf\xe9\tcafe\n";
  EXPECT_EQ(f.error("DEFINE ANALYZER broken TOKENIZERS blank FILTERS mapper('" + latin1 + "')"),
            "I/O error: line 1 of the mapper file is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_FALSE(mapper_loaded(f, latin1));
  // Covers both failed definitions above, which used the same name.
  EXPECT_EQ(f.error("REMOVE ANALYZER broken"), "The analyzer 'broken' does not exist");

  // Both analyzers name the same path and share what is loaded for it, so the mapper has to stay
  // until neither of them is left.
  f.one("DEFINE ANALYZER one TOKENIZERS blank FILTERS lowercase,mapper('" + path + "')");
  f.one("DEFINE ANALYZER two TOKENIZERS blank FILTERS mapper('" + path + "')");
  EXPECT_TRUE(mapper_loaded(f, path));
  f.one("REMOVE ANALYZER one");
  EXPECT_TRUE(mapper_loaded(f, path));  // still named by two
  f.one("REMOVE ANALYZER two");
  // Removing the last analyzer that names the path drops the mapper too.
  EXPECT_FALSE(mapper_loaded(f, path));
}

}  // namespace
}  // namespace qlr::engine::ddl::test
