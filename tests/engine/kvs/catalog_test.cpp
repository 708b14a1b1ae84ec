// The transaction's catalog reads over both backends: listings and lookups
// of definitions written through their stored forms, their caching and
// its clearing, and namespaces, databases and tables on demand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/datastore_node.h"
#include "engine/kvs/transaction_catalog_grants.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_access.h"
#include "engine/sql/stored/stored_define_database.h"
#include "engine/sql/stored/stored_define_field.h"
#include "engine/sql/stored/stored_define_namespace.h"
#include "engine/sql/stored/stored_define_table.h"
#include "engine/sql/stored/stored_stmt_control.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/key/record_keys.h"
#include "error_code.h"
#include "harness.h"
#include "support/trace_capture.h"

namespace qlr::engine::kvs::test {
namespace {

using L = tx::Lookup::Kind;

// Encodes a definition into the bytes storage holds, so a test can put a record in place with a
// plain set. It uses EXPECT because gtest's ASSERT macros only work in functions returning void; a
// failed write marks the test as failed and the function still returns.
template <class T>
Val stored(const T& def) {
  Val out;
  EXPECT_TRUE(sql::Stored<T>::write(def, out));
  return out;
}

sql::DefineTableStatement table(const char* name) {
  sql::DefineTableStatement t;
  t.name = name;
  return t;
}

sql::DefineAccessStatement access(const char* name) {
  sql::DefineAccessStatement a;
  a.name = name;
  return a;
}

// An id whose every byte is `b`.
platform::Uuid id_of(uint8_t b) {
  // Repeating one byte makes the order of the ids the same as the order of `b`, which the listing
  // test relies on: id_of(0x00), then id_of(0x7F), then id_of(0xFF).
  platform::Uuid::Bytes bytes;
  bytes.fill(b);
  return platform::Uuid(bytes);
}

sql::LiveStatement live(const platform::Uuid& id) {
  sql::LiveStatement l;
  l.id = id;
  return l;
}

// Runs each test body once per backend. gtest builds a new fixture for every test, so `h` and the
// transactions begun from it are not shared between tests.
class CatalogSuite : public ::testing::TestWithParam<Store> {
 protected:
  Harness h{GetParam()};

  // The same write flag goes to the catalog transaction and to the harness transaction it wraps,
  // so the two agree on whether writes are allowed.
  std::shared_ptr<KvTransaction> begin(bool write) {
    return std::make_shared<KvTransaction>(true, write, h.begin(write));
  }
  // Takes the value out without checking for an error, so pass it only names that the key encoding
  // accepts.
  static Key k(EngineResult<Key> key) { return std::move(key).value(); }
};

// Pointer comparisons carry the caching checks here: two calls that return the same address shared
// one cached list, and a different address means the list was built again.
TEST_P(CatalogSuite, ListingsAreScopedOrderedAndCachedUntilCleared) {
  auto tx = begin(true);
  for (const char* name : {"b", "B", "ab", "a"})
    ASSERT_TRUE(tx->set(k(key::TableKey("n", "d", name).encode()), stored(table(name))));
  // The name "d2" begins with "d", so this table would turn up in the listing of "d" if the
  // scanned range did not stop at the end of the database name.
  ASSERT_TRUE(tx->set(k(key::TableKey("n", "d2", "other").encode()), stored(table("other"))));

  auto first = tx->all_tb("n", "d");
  ASSERT_TRUE(first) << first.error().message();
  std::vector<std::string> names;
  for (const auto& t : **first) names.push_back(t.name);
  // The order is that of the raw key bytes, not of insertion or the alphabet: 'B' (0x42) comes
  // before 'a' (0x61), and "a" comes before "ab" because its key ends there with a zero byte.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));

  // Written without clear: the cached list stands, for any version.
  ASSERT_TRUE(tx->set(k(key::TableKey("n", "d", "c").encode()), stored(table("c"))));
  EXPECT_EQ(tx->all_tb("n", "d").value().get(), first->get());
  EXPECT_EQ(tx->all_tb("n", "d", 1u).value().get(), first->get());

  tx->clear();
  auto after = tx->all_tb("n", "d");
  ASSERT_TRUE(after);
  // `first` still owns the old list, so its address cannot be reused for the new one and comparing
  // the two pointers is reliable. The new list has the four original tables plus "c".
  EXPECT_NE(after->get(), first->get());
  EXPECT_EQ((*after)->size(), 5u);

  // An empty scope is cached as an empty list.
  auto empty = tx->all_db_params("n", "d");
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->empty());
  EXPECT_EQ(tx->all_db_params("n", "d").value().get(), empty->get());
  ASSERT_TRUE(tx->cancel());
}

TEST_P(CatalogSuite, ListingFailuresCacheNothing) {
  auto tx = begin(true);
  // "f2" sorts after "f1", so a good record precedes the unreadable one. The listing has to fail
  // as a whole and must not keep the part already read.
  const Key bad = k(key::FieldKey("n", "d", "t", "f2").encode());
  sql::DefineFieldStatement f;
  f.what = "t";
  ASSERT_TRUE(tx->set(k(key::FieldKey("n", "d", "t", "f1").encode()), stored(f)));
  ASSERT_TRUE(tx->set(bad, Val{0x63}));
  auto r = tx->all_tb_fields("n", "d", "t");
  EXPECT_EQ(code_of(r), ErrorCode::Revision);
  EXPECT_TRUE(r.error().message().starts_with("Versioned error: ")) << r.error().message();
  // There is no clear() between the failure and the next call. The second listing can succeed only
  // if the failed one left nothing in the cache.
  ASSERT_TRUE(tx->del(bad));
  auto ok = tx->all_tb_fields("n", "d", "t");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ((*ok)->size(), 1u);

  // A foreign entry under the listing's key is an engine fault, left as is.
  tx->cache().insert(tx::Lookup::of(L::Tbs, {"n", "d"}), tx::Entry::list<tx::EntryKind::Dbs>(nullptr));
  // The lookup finds an entry, but of kind Dbs where Tbs is expected. Its list pointer is null, so
  // the getter has to reject the entry by its kind before touching the list.
  auto wrong = tx->all_tb("n", "d");
  ASSERT_EQ(code_of(wrong), ErrorCode::Unreachable);
  EXPECT_TRUE(wrong.error().message().ends_with(": Unable to convert type into Entry::Tbs"));
  EXPECT_EQ(tx->cache().get(tx::Lookup::of(L::Tbs, {"n", "d"}))->kind(), tx::EntryKind::Dbs);

  // The database is "e" because no list is cached for it. A cached list would answer at any
  // version, and the request would never reach the backend that refuses it.
  if (GetParam() == Store::Rocksdb) {
    EXPECT_EQ(code_of(tx->all_tb("n", "e", 5u)), ErrorCode::UnsupportedVersionedQueries);
  }
  ASSERT_TRUE(tx->cancel());
}

// One access name is used at root, namespace and database level, so a cache key that left out the
// level or its names would return the wrong definition.
TEST_P(CatalogSuite, LookupsShareTheCachedDefinitionAndKeepLevelsApart) {
  auto tx = begin(true);
  ASSERT_TRUE(tx->set(k(key::RootAccessKey{"x"}.encode()), stored(access("x"))));
  ASSERT_TRUE(tx->set(k(key::DbAccessKey("n", "d", "x").encode()), stored(access("x"))));

  auto root = tx->get_root_access("x");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(tx->get_root_access("x").value().get(), root->get());
  auto db = tx->get_db_access("n", "d", "x");
  ASSERT_TRUE(db);
  EXPECT_NE(db->get(), root->get());

  auto missing = tx->get_ns_access("n", "x");
  EXPECT_EQ(code_of(missing), ErrorCode::AccessNsNotFound);
  EXPECT_EQ(missing.error().message(), "The access method 'x' does not exist in the namespace 'n'");
  // An empty name is looked up like any other and quoted as ''. The message names the database
  // alone, not the namespace above it.
  auto missing_db = tx->get_db_access("n", "e", "");
  EXPECT_EQ(missing_db.error().message(), "The access method '' does not exist in the database 'e'");
  // Not-found is not cached: a later write is seen by the next lookup.
  ASSERT_TRUE(tx->set(k(key::NsAccessKey{"n", "x"}.encode()), stored(access("x"))));
  EXPECT_TRUE(tx->get_ns_access("n", "x"));

  EXPECT_EQ(tx->get_db_model("n", "d", "m", "1.0.0").error().message(),
            "The model 'ml::m<1.0.0>' does not exist");
  EXPECT_EQ(tx->all_db_accesses("n", "d").value()->size(), 1u);
  ASSERT_TRUE(tx->cancel());
}

// The families keyed by 16 raw id bytes list in id order, up to an id of
// sixteen 0xFF bytes, and are cached like the families keyed by name.
TEST_P(CatalogSuite, NodesAndLiveQueriesAreListedByIdAndCached) {
  using dbs::node::Node;
  auto tx = begin(true);
  // Written as 0xFF, 0x00, 0x7F so that insertion order differs from id order. The values also
  // reveal a signed byte comparison, which would put 0xFF ahead of 0x00.
  for (uint8_t b : {0xFF, 0x00, 0x7F}) {
    ASSERT_TRUE(tx->set(key::NodeKey{id_of(b)}, stored(Node::make(id_of(b), Timestamp{b}, false))));
    ASSERT_TRUE(tx->set(key::TableLqKey{"n", "d", "t", id_of(b)}, stored(live(id_of(b)))));
  }
  // Table "t2" shares its first letter with "t", so this live query checks that the range for "t"
  // ends with the table's name.
  ASSERT_TRUE(tx->set(key::TableLqKey{"n", "d", "t2", id_of(0x01)}, stored(live(id_of(0x01)))));

  auto nodes = tx->all_nodes();
  ASSERT_TRUE(nodes) << nodes.error().message();
  std::vector<platform::Uuid> ids;
  for (const Node& n : **nodes) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<platform::Uuid>{id_of(0x00), id_of(0x7F), id_of(0xFF)}));
  auto lives = tx->all_tb_lives("n", "d", "t");
  ASSERT_TRUE(lives) << lives.error().message();
  ids.clear();
  for (const sql::LiveStatement& l : **lives) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<platform::Uuid>{id_of(0x00), id_of(0x7F), id_of(0xFF)}));

  // Written without clear: both cached lists stand until the cache is cleared.
  ASSERT_TRUE(tx->set(key::NodeKey{id_of(0x10)}, stored(Node::make(id_of(0x10), Timestamp{1}, true))));
  ASSERT_TRUE(tx->set(key::TableLqKey{"n", "d", "t", id_of(0x10)}, stored(live(id_of(0x10)))));
  EXPECT_EQ(tx->all_nodes().value().get(), nodes->get());
  EXPECT_EQ(tx->all_tb_lives("n", "d", "t").value().get(), lives->get());
  tx->clear();
  // Three ids from the loop plus 0x10 give four; the live query under "t2" is still left out of
  // the count below.
  EXPECT_EQ(tx->all_nodes().value()->size(), 4u);
  EXPECT_EQ(tx->all_tb_lives("n", "d", "t").value()->size(), 4u);
  EXPECT_TRUE(tx->all_tb_lives("n", "d", "u").value()->empty());

  auto node = tx->get_node(id_of(0x7F));
  ASSERT_TRUE(node) << node.error().message();
  // Compares the whole node, so the timestamp and the last flag must survive the stored form as
  // well as the id.
  EXPECT_EQ(**node, Node::make(id_of(0x7F), Timestamp{0x7F}, false));
  EXPECT_EQ(tx->get_node(id_of(0x7F)).value().get(), node->get());
  const platform::Uuid absent = *platform::Uuid::parse("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9");
  auto missing = tx->get_node(absent);
  EXPECT_EQ(code_of(missing), ErrorCode::NdNotFound);
  EXPECT_EQ(missing.error().message(), "The node '0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9' does not exist");
  // Absence is not cached.
  ASSERT_TRUE(tx->set(key::NodeKey{absent}, stored(Node::make(absent, Timestamp{9}, false))));
  EXPECT_TRUE(tx->get_node(absent));

  // This id has not been looked up before, so the read goes to storage. A record that exists but
  // cannot be decoded gives Revision, not the not-found error.
  ASSERT_TRUE(tx->set(key::NodeKey{id_of(0x20)}, Val{0x63}));
  EXPECT_EQ(code_of(tx->get_node(id_of(0x20))), ErrorCode::Revision);
  // The list of four nodes read earlier is still cached and would hide the unreadable record.
  // After the clear the listing meets it, fails, and leaves no entry behind.
  tx->clear();
  EXPECT_EQ(code_of(tx->all_nodes()), ErrorCode::Revision);
  EXPECT_FALSE(tx->cache().get(tx::Lookup::of(L::Nds)));
  ASSERT_TRUE(tx->cancel());
}

TEST_P(CatalogSuite, ContainersOnDemandWriteTheirRecords) {
  auto tx = begin(true);
  // With false as the last argument a missing namespace is created; with true it is an error, as
  // the strict test shows.
  auto ns = tx->get_or_add_ns("test", false);
  ASSERT_TRUE(ns) << ns.error().message();
  EXPECT_EQ((*ns)->name, "test");
  // Checks the stored bytes themselves, so a change of format shows up here even if writer and
  // reader still agree. The 0x04 before 'test' is the name's length, as 0x03 is before 'app'
  // below.
  EXPECT_EQ(tx->get("/!nstest\0"_k).value(), (Val{0x03, 0x00, 0x01, 0x04, 't', 'e', 's', 't', 0x00, 0x00, 0x00}));
  // Asking strictly now succeeds because the namespace exists. The pointer is the same because
  // creation also placed the definition in the cache.
  EXPECT_EQ(tx->get_or_add_ns("test", true).value().get(), ns->get());

  auto db = tx->get_or_add_db("other", "app", false);
  ASSERT_TRUE(db);
  EXPECT_EQ(tx->get("/*other\0!dbapp\0"_k).value(), (Val{0x03, 0x00, 0x01, 0x03, 'a', 'p', 'p', 0, 0, 0, 0}));
  EXPECT_FALSE(tx->get("/!nsother\0"_k).value());  // not upwards: no namespace

  // Unlike get_or_add_db, this call fills in every level: the namespace and database records are
  // written along with the table. The new table's permissions are none for every action.
  auto tb = tx->ensure_ns_db_tb("x", "y", "z", false);
  ASSERT_TRUE(tb) << tb.error().message();
  EXPECT_TRUE(sql::node_eq((*tb)->permissions, sql::permissions_all(sql::Permission::none())));
  EXPECT_TRUE(tx->get("/!nsx\0"_k).value());
  EXPECT_TRUE(tx->get("/*x\0!dby\0"_k).value());
  EXPECT_EQ(tx->get_tb("x", "y", "z").value().get(), tb->get());
  ASSERT_TRUE(tx->commit());

  // Created records are durable and decode as they were written.
  auto rd = begin(false);
  EXPECT_TRUE(sql::node_eq(rd->get_tb("x", "y", "z").value()->permissions, sql::permissions_all(sql::Permission::none())));
  // The two are "test" and "x". "other" is missing because only its database was written.
  EXPECT_EQ(rd->all_ns().value()->size(), 2u);
  ASSERT_TRUE(rd->cancel());
}

TEST_P(CatalogSuite, StrictNamesTheHighestMissingLevelAndWritesNothing) {
  auto tx = begin(true);
  EXPECT_EQ(tx->get_or_add_ns("a", true).error().message(), "The namespace 'a' does not exist");
  // Both the namespace and the database are missing here, and the error names the upper one, so a
  // user learns first what has to be defined first.
  EXPECT_EQ(tx->get_or_add_db("a", "b", true).error().message(), "The namespace 'a' does not exist");
  EXPECT_EQ(tx->ensure_ns_db_tb("a", "b", "c", true).error().message(), "The namespace 'a' does not exist");
  // The range from "/" to "/\xff" takes in the catalog keys, so a count of zero shows that the
  // refused calls left no partial records.
  EXPECT_EQ(tx->count({"/"_k, "/\xff"_k}).value(), 0u);

  ASSERT_TRUE(tx->get_or_add_ns("a", false));
  // Drops the namespace cached by its creation, so the strict check below has to read it from
  // storage.
  tx->clear();
  EXPECT_EQ(tx->get_or_add_db("a", "b", true).error().message(), "The database 'b' does not exist");
  EXPECT_TRUE(tx->cache().get(tx::Lookup::of(L::Ns, {"a"})));  // the check read and kept it
  ASSERT_TRUE(tx->get_or_add_db("a", "b", false));
  EXPECT_EQ(tx->ensure_ns_db_tb("a", "b", "c", true).error().message(), "The table 'c' does not exist");
  // The two records are namespace "a" and database "b"; the refused table added none.
  EXPECT_EQ(tx->count({"/"_k, "/\xff"_k}).value(), 2u);

  // A database whose namespace record is missing is returned as it is.
  ASSERT_TRUE(tx->set(k(key::DatabaseKey{"lost", "db"}.encode()), stored(sql::DefineDatabaseStatement{})));
  // Strict mode still succeeds: a database that is found is returned, and a missing namespace
  // above it is no error and is not created.
  EXPECT_TRUE(tx->get_or_add_db("lost", "db", true));
  EXPECT_FALSE(tx->get("/!nslost\0"_k).value());

  // A read-only transaction refuses the write and caches nothing.
  auto rd = begin(false);
  EXPECT_FALSE(rd->get_or_add_ns("q", false));
  // An entry cached before the write succeeded would make later lookups in this transaction report
  // a namespace that was never stored.
  EXPECT_FALSE(rd->cache().get(tx::Lookup::of(L::Ns, {"q"})));
  ASSERT_TRUE(rd->cancel());
  ASSERT_TRUE(tx->cancel());
}

TEST_P(CatalogSuite, RecordsAreCachedOnlyWhenTheyExist) {
  auto tx = begin(true);
  const sql::Id id(int64_t{1});
  const Key rec = k(key::Thing("n", "d", "t", id).encode());

  // A missing record is a successful result holding none, unlike a missing definition, which is an
  // error.
  auto absent = tx->get_record("n", "d", "t", id);
  ASSERT_TRUE(absent);
  EXPECT_TRUE((*absent)->is_none());
  Val bytes;
  ASSERT_TRUE(sql::Stored<sql::Value>::write(sql::Value(5), bytes));
  ASSERT_TRUE(tx->set(rec, bytes));  // not cached before: seen at once
  auto first = tx->get_record("n", "d", "t", id);
  ASSERT_TRUE(first);
  EXPECT_FALSE((*first)->is_none());
  EXPECT_EQ(tx->get_record("n", "d", "t", id).value().get(), first->get());

  // The cache answers without storage; a versioned read goes to storage.
  ASSERT_TRUE(tx->del(rec));
  // The plain del removes the stored record but leaves the record cache alone, so the old value is
  // still returned. del_record, used further down, takes care of both.
  EXPECT_EQ(tx->get_record("n", "d", "t", id).value().get(), first->get());
  auto stored_value = std::make_shared<const sql::Value>(9);
  // The record is already gone from storage, so the value 9 read back next can only come from the
  // cache.
  tx->set_record_cache("n", "d", "t", id, stored_value);
  EXPECT_EQ(tx->get_record("n", "d", "t", id).value().get(), stored_value.get());
  // A backend may refuse versioned reads, so failure is accepted. What must not happen is that the
  // cached value answers a read at a version.
  auto versioned = tx->get_record("n", "d", "t", id, UINT64_MAX);
  if (versioned) {
    EXPECT_NE(versioned->get(), stored_value.get());
  }
  ASSERT_TRUE(tx->del_record("n", "d", "t", id));
  EXPECT_TRUE(tx->get_record("n", "d", "t", id).value()->is_none());

  // Configurations: absence is an empty result for the optional getter only.
  auto none = tx->get_db_optional_config("n", "d", "api");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(tx->get_db_config("n", "d", "api").error().message(), "The config for api does not exist");
  ASSERT_TRUE(tx->cancel());
}

// Each getter runs in a span named after it that carries its arguments;
// the listings read at a version show it in its debug form.
TEST_P(CatalogSuite, GettersTraceTheirNameAndArguments) {
  // The store is empty, so each single getter ends in its own not-found error while the listings
  // succeed with empty lists. The spans are recorded in both cases.
  auto tx = begin(false);
  ASSERT_TRUE(tx->all_tb("n", "d"));  // cached, so the versioned calls read nothing
  ASSERT_TRUE(tx->all_tb_fields("n", "d", "t"));
  std::vector<std::string> lines;
  {
    // Capturing starts after the two warm-up listings, so their spans are not in the lines. The
    // lines are copied out before the capture ends with the block.
    qlr::test::TraceCapture cap("veldrindb::core::kvs::tx=trace");
    EXPECT_EQ(code_of(get_root_user(*tx, "r")), ErrorCode::UserRootNotFound);
    EXPECT_EQ(code_of(get_ns_user(*tx, "n", "u")), ErrorCode::UserNsNotFound);
    EXPECT_EQ(code_of(get_db_user(*tx, "n", "d", "u")), ErrorCode::UserDbNotFound);
    EXPECT_TRUE(all_root_users(*tx));
    EXPECT_TRUE(all_ns_users(*tx, "n"));
    EXPECT_TRUE(all_db_users(*tx, "n", "d"));
    EXPECT_EQ(code_of(get_root_access_grant(*tx, "a", "g")), ErrorCode::AccessGrantRootNotFound);
    EXPECT_EQ(code_of(get_ns_access_grant(*tx, "n", "a", "g")), ErrorCode::AccessGrantNsNotFound);
    EXPECT_EQ(code_of(get_db_access_grant(*tx, "n", "d", "a", "g")), ErrorCode::AccessGrantDbNotFound);
    EXPECT_TRUE(all_root_access_grants(*tx, "a"));
    EXPECT_TRUE(all_ns_access_grants(*tx, "n", "a"));
    EXPECT_TRUE(all_db_access_grants(*tx, "n", "d", "a"));
    EXPECT_TRUE(tx->all_tb("n", "d", 7u));
    EXPECT_TRUE(tx->all_tb_fields("n", "d", "t"));
    lines = cap.lines();
  }
  // Listed in call order. The access argument is called `ac` by the single grant getters, but
  // `ra`, `na` or `da` by the listings, depending on the level.
  const char* want[] = {
      "get_root_user{us=\"r\"}: enter",
      "get_ns_user{ns=\"n\" us=\"u\"}: enter",
      "get_db_user{ns=\"n\" db=\"d\" us=\"u\"}: enter",
      "all_root_users: enter",
      "all_ns_users{ns=\"n\"}: enter",
      "all_db_users{ns=\"n\" db=\"d\"}: enter",
      "get_root_access_grant{ac=\"a\" gr=\"g\"}: enter",
      "get_ns_access_grant{ns=\"n\" ac=\"a\" gr=\"g\"}: enter",
      "get_db_access_grant{ns=\"n\" db=\"d\" ac=\"a\" gr=\"g\"}: enter",
      "all_root_access_grants{ra=\"a\"}: enter",
      "all_ns_access_grants{ns=\"n\" na=\"a\"}: enter",
      "all_db_access_grants{ns=\"n\" db=\"d\" da=\"a\"}: enter",
      "all_tb{ns=\"n\" db=\"d\" version=\"Some(7)\"}: enter",
      "all_tb_fields{ns=\"n\" db=\"d\" tb=\"t\" version=\"None\"}: enter",
  };
  // Only the getters' own spans, not the reads nested in them.
  std::vector<std::string> entered;
  const std::string_view target = "veldrindb::core::kvs::tx: ";
  for (const auto& l : lines) {
    const size_t at = l.find(target);
    if (at == std::string::npos || !l.ends_with(": enter")) continue;
    std::string span = l.substr(at + target.size());
    // ": enter" is 7 characters long, so a line naming a single span has its first colon exactly
    // there: "all_root_users: enter" has 21 characters and its colon at 14. A nested read adds an
    // earlier colon and is skipped, so no argument above may contain one.
    if (span.find(':') == span.size() - 7) entered.push_back(span);
  }
  EXPECT_EQ(entered, std::vector<std::string>(std::begin(want), std::end(want)));
  ASSERT_TRUE(tx->cancel());
}

// The last argument turns each backend into the suffix of its test names. gtest requires these
// suffixes to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, CatalogSuite, ::testing::Values(Store::Rocksdb, Store::Veldrinkv),
                         [](const auto& info) { return store_name(info.param); });

}  // namespace
}  // namespace qlr::engine::kvs::test
