// Node reads by id and by logical key, and the checks they make of what
// they decode.
#include <gtest/gtest.h>

#include <string>

#include "model/node.h"
#include "store/node_reads.h"
#include "store/node_rows.h"
#include "tests/store/node_test_nodes.h"

namespace qlr::store::test {
namespace {

std::vector<std::string> keys_of(const std::vector<model::Node>& nodes) {
  std::vector<std::string> keys;
  for (const auto& node : nodes) keys.push_back(node.header.logical_key ? node.header.logical_key->as_str() : "-");
  return keys;
}

class NodeReadTest : public NodeStoreTest {
 protected:
  // A node row holding only `node`'s record, under `row_id`.
  void put_node_row(const std::string& row_id, const model::Node& node) {
    json::Value document = json::Value::object();
    document.insert("record", json::Value(*json::to_compact(model::to_json(node))));
    put_row("qn_nodes", engine::sql::Id::string(row_id), document);
  }
  void put_key_row(const std::string& key, const std::string& node_id) {
    auto written = run_query(store(), "UPSERT $id CONTENT { target: $target };",
                             bind_list({{"id", record_id("qn_node_keys", key)},
                                        {"target", record_id("qn_nodes", node_id)}}));
    ASSERT_TRUE(written) << written.error();
  }
};

TEST_F(NodeReadTest, MissingRowsReadAsAbsent) {
  auto by_id = store().get(model::NodeId::create());
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_FALSE(*by_id);
  auto by_key = store().by_logical_key(*model::LogicalKey::create("legacy:0.2:memory:none"));
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_FALSE(*by_key);

  // A key row whose node row is gone.
  put_key_row("legacy:0.2:memory:orphan", model::NodeId::create().as_str());
  auto orphan = store().by_logical_key(*model::LogicalKey::create("legacy:0.2:memory:orphan"));
  ASSERT_TRUE(orphan) << orphan.error();
  EXPECT_FALSE(*orphan);
}

TEST_F(NodeReadTest, GetManyKeepsTheRequestedOrderAndRepeats) {
  const model::Node a = created(make_node());
  const model::Node c = created(make_node());
  const model::NodeId b = model::NodeId::create();
  auto many = store().get_many({a.header.id, b, c.header.id, a.header.id});
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(*many, (std::vector<model::Node>{a, c, a}));

  // An empty list runs no query: a closed store still answers it.
  ASSERT_TRUE(store().close());
  auto none = store().get_many({});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  auto closed = store().get(a.header.id);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "magasin : magasin fermé");
}

TEST_F(NodeReadTest, RowHoldingAnotherNodeIsCorrupt) {
  const model::Node stored = make_node();
  const model::NodeId row_id = model::NodeId::create();
  put_node_row(row_id.as_str(), stored);
  auto one = store().get(row_id);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().to_string(), "magasin : identité du nœud corrompue");
  auto many = store().get_many({row_id});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().to_string(), "magasin : identité du nœud corrompue");
}

TEST_F(NodeReadTest, UndecodableRecordsAreStoreFailures) {
  const model::NodeId id = model::NodeId::create();
  json::Value document = json::Value::object();
  document.insert("record", json::Value("{\"header\":1}"));
  put_row("qn_nodes", engine::sql::Id::string(id.as_str()), document);
  auto one = store().get(id);
  ASSERT_FALSE(one);
  EXPECT_NE(one.error().get_if<ports::PortError::Store>(), nullptr) << one.error();
  auto many = store().get_many({id});
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().get_if<ports::PortError::Store>(), nullptr) << many.error();
}

TEST_F(NodeReadTest, KeyRowLeadingToAnotherKeyIsCorrupt) {
  const model::Node node = created(make_node("legacy:0.2:memory:real"));
  put_key_row("legacy:0.2:memory:other", node.header.id.as_str());
  auto by_key = store().by_logical_key(*model::LogicalKey::create("legacy:0.2:memory:other"));
  ASSERT_FALSE(by_key);
  EXPECT_EQ(by_key.error().to_string(), "magasin : index de clé logique corrompu");
  auto by_keys = store().by_logical_keys({*model::LogicalKey::create("legacy:0.2:memory:other")});
  ASSERT_FALSE(by_keys);
  EXPECT_EQ(by_keys.error().to_string(), "magasin : index de clé logique corrompu");
}

TEST_F(NodeReadTest, StoredVersionZeroFailsGetButNotTheKeyRead) {
  model::Node node = make_node("legacy:0.2:memory:v0");
  node.state.version = 0;
  put_node_row(node.header.id.as_str(), node);
  put_key_row("legacy:0.2:memory:v0", node.header.id.as_str());
  auto got = store().get(node.header.id);
  ASSERT_FALSE(got);
  ASSERT_NE(got.error().get_if<ports::PortError::Store>(), nullptr);
  EXPECT_EQ(got.error().to_string(), "magasin : la version commence à 1");
  auto by_key = store().by_logical_key(*node.header.logical_key);
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_EQ(**by_key, node);

  model::Node huge = make_node();
  huge.state.version = 9223372036854775808ULL;
  put_node_row(huge.header.id.as_str(), huge);
  auto too_big = store().get(huge.header.id);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().to_string(), "magasin : out of range integral type conversion attempted");
}

TEST_F(NodeReadTest, PrefixReadTakesTheKeysOfTheRangeInKeyOrder) {
  for (const char* key : {"legacy:0.2:memory:b", "legacy:0.2:memory:a", "legacy:0.2:subject:a", "legacy:0.2:memory"}) {
    created(make_node(key));
  }
  auto found = by_logical_key_prefix(store(), "legacy:0.2:memory:");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(keys_of(*found), (std::vector<std::string>{"legacy:0.2:memory:a", "legacy:0.2:memory:b"}));

  auto itself = by_logical_key_prefix(store(), "legacy:0.2:subject:a");
  ASSERT_TRUE(itself) << itself.error();
  EXPECT_EQ(keys_of(*itself), (std::vector<std::string>{"legacy:0.2:subject:a"}));

  for (const std::string& bad : {std::string(), std::string(" legacy"), std::string(513, 'k')}) {
    auto refused = by_logical_key_prefix(store(), bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().get_if<model::ModelError>(), nullptr) << refused.error();
  }
}

TEST_F(NodeReadTest, PrefixReadReportsKeyRowsItCannotFollow) {
  created(make_node("legacy:0.2:memory:a"));
  put_key_row("legacy:0.2:memory:gone", model::NodeId::create().as_str());
  auto found = by_logical_key_prefix(store(), "legacy:0.2:memory:");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().to_string(), "magasin : index de clé logique illisible");
}

TEST_F(NodeReadTest, KeyListReadsEachNodeOnceInKeyOrder) {
  const model::Node b = created(make_node("legacy:0.2:memory:b"));
  const model::Node a = created(make_node("legacy:0.2:memory:a"));
  created(make_node("legacy:0.2:memory:c"));
  put_key_row("legacy:0.2:memory:gone", model::NodeId::create().as_str());
  auto key = [](const char* text) { return *model::LogicalKey::create(text); };
  auto found = store().by_logical_keys({key("legacy:0.2:memory:b"), key("legacy:0.2:memory:none"),
                                        key("legacy:0.2:memory:a"), key("legacy:0.2:memory:b"),
                                        key("legacy:0.2:memory:gone")});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (std::vector<model::Node>{a, b}));
  auto none = store().by_logical_keys({});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace qlr::store::test
