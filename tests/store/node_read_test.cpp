// Node reads by id and by logical key, and the checks they make of what
// they decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/node.h"
#include "store/node_reads.h"
#include "store/node_record.h"
#include "store/node_rows.h"
#include "store/query_runner.h"
#include "tests/store/node_test_nodes.h"
#include "store/store_shortcuts.h"

namespace qlr::store::test {
namespace {

// A node without a logical key shows as "-", so it still takes its place in the list.
std::vector<std::string> keys_of(const std::vector<model::Node>& nodes) {
  std::vector<std::string> keys;
  for (const auto& node : nodes) keys.push_back(node.header.logical_key ? node.header.logical_key->as_str() : "-");
  return keys;
}

// Writes node rows and key rows one at a time, past the checks of create. That is how the tests
// get states it would refuse or not leave behind: a record under another id, a key leading
// nowhere, a version of 0.
class NodeReadTest : public NodeStoreTest {
 protected:
  // A node row holding only `node`'s record, under `row_id`.
  void put_node_row(const std::string& row_id, const model::Node& node) {
    // The record is stored as a string of compact JSON, not as a nested object, which is the form
    // the reads decode.
    json::Value document = json::Value::object();
    document.insert("record", json::Value(*json::to_compact(model::to_json(node))));
    put_row("qn_nodes", engine::sql::Id::string(row_id), document);
  }
  void put_key_row(const std::string& key, const std::string& node_id) {
    // UPSERT replaces an existing key row, so a test can also redirect a key. The target is bound
    // as a record id and not as text, as in the rows create writes.
    auto written = run_query(store(), "UPSERT $id CONTENT { target: $target };",
                             bind_list({{"id", record_id("qn_node_keys", key)},
                                        {"target", record_id("qn_nodes", node_id)}}));
    ASSERT_TRUE(written) << written.error();
  }
};

TEST_F(NodeReadTest, MissingRowsReadAsAbsent) {
  // Absence is a success that holds nothing, so two checks are needed: the result first, then the
  // optional inside it.
  auto by_id = store().get(model::NodeId::create());
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_FALSE(*by_id);
  auto by_key = store().by_logical_key(*model::LogicalKey::create("legacy:0.2:memory:none"));
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_FALSE(*by_key);

  // A key row whose node row is gone.
  put_key_row("legacy:0.2:memory:orphan", model::NodeId::create().as_str());
  // The read of a single key takes a dangling key row as absent. The prefix read further down
  // reports the same state as an error.
  auto orphan = store().by_logical_key(*model::LogicalKey::create("legacy:0.2:memory:orphan"));
  ASSERT_TRUE(orphan) << orphan.error();
  EXPECT_FALSE(*orphan);
}

TEST_F(NodeReadTest, GetManyKeepsTheRequestedOrderAndRepeats) {
  const model::Node a = created(make_node());
  const model::Node c = created(make_node());
  const model::NodeId b = model::NodeId::create();
  // The unknown id b is left out without a gap or an error, and a, asked for twice, is given
  // twice: four ids give three nodes.
  auto many = store().get_many({a.header.id, b, c.header.id, a.header.id});
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(*many, (std::vector<model::Node>{a, c, a}));

  // An empty list runs no query: a closed store still answers it.
  ASSERT_TRUE(store().close());
  auto none = store().get_many({});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  // The same closed store does refuse a read that needs a query, which shows that the empty list
  // really was answered without one.
  auto closed = store().get(a.header.id);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "magasin : magasin fermé");
}

TEST_F(NodeReadTest, RowHoldingAnotherNodeIsCorrupt) {
  const model::Node stored = make_node();
  const model::NodeId row_id = model::NodeId::create();
  // The record is whole and decodes, but the id in its header is not the id of the row. Both the
  // single read and the list read compare the two.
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
  // The text is valid JSON with a number where the header should be. The failure must carry
  // PortError::Store, because the fault lies in stored data and not in what the caller passed.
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
  // The row for "other" leads to a node whose own key is "real". A read by key compares the node's
  // key with the one asked for, so the wrong node is never given out.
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
  // create refuses version 0, so the row has to be written directly.
  node.state.version = 0;
  put_node_row(node.header.id.as_str(), node);
  put_key_row("legacy:0.2:memory:v0", node.header.id.as_str());
  auto got = store().get(node.header.id);
  ASSERT_FALSE(got);
  ASSERT_NE(got.error().get_if<ports::PortError::Store>(), nullptr);
  // The wording is the model's, but the error is a store failure here. When create refuses the
  // same version, it is a ModelError.
  EXPECT_EQ(got.error().to_string(), "magasin : la version commence à 1");
  // The read by key decodes the node without checking its version, so it gives the node as stored
  // where get refuses it.
  auto by_key = store().by_logical_key(*node.header.logical_key);
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_EQ(**by_key, node);

  model::Node huge = make_node();
  // 2^63 is one past the largest signed 64-bit integer, so it is valid in the JSON text but cannot
  // be converted when get checks the node.
  huge.state.version = 9223372036854775808ULL;
  put_node_row(huge.header.id.as_str(), huge);
  auto too_big = store().get(huge.header.id);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().to_string(), "magasin : out of range integral type conversion attempted");
}

TEST_F(NodeReadTest, PrefixReadTakesTheKeysOfTheRangeInKeyOrder) {
  // b is created before a, so order of creation would show. "legacy:0.2:memory" lacks the final
  // colon and is shorter than the prefix asked for, so it lies outside the range.
  for (const char* key : {"legacy:0.2:memory:b", "legacy:0.2:memory:a", "legacy:0.2:subject:a", "legacy:0.2:memory"}) {
    created(make_node(key));
  }
  auto found = by_logical_key_prefix(store(), "legacy:0.2:memory:");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(keys_of(*found), (std::vector<std::string>{"legacy:0.2:memory:a", "legacy:0.2:memory:b"}));

  // A prefix that is a whole key finds that key itself: the start of the range is included.
  auto itself = by_logical_key_prefix(store(), "legacy:0.2:subject:a");
  ASSERT_TRUE(itself) << itself.error();
  EXPECT_EQ(keys_of(*itself), (std::vector<std::string>{"legacy:0.2:subject:a"}));

  // The prefix has to pass the rules for logical keys. An empty text, a leading space and 513
  // characters are refused as ModelError, the caller's mistake and not a store failure.
  for (const std::string& bad : {std::string(), std::string(" legacy"), std::string(513, 'k')}) {
    auto refused = by_logical_key_prefix(store(), bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().get_if<model::ModelError>(), nullptr) << refused.error();
  }
}

TEST_F(NodeReadTest, PrefixReadReportsKeyRowsItCannotFollow) {
  created(make_node("legacy:0.2:memory:a"));
  // The range holds one good key and one whose node is missing. The whole read fails, and the good
  // node is not given alone.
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
  // Five keys give two nodes: b is asked for twice but given once, "none" has no row, and "gone"
  // leads to no node. The answer is in key order, a before b, not in the order asked; c exists but
  // was not asked for.
  auto found = store().by_logical_keys({key("legacy:0.2:memory:b"), key("legacy:0.2:memory:none"),
                                        key("legacy:0.2:memory:a"), key("legacy:0.2:memory:b"),
                                        key("legacy:0.2:memory:gone")});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (std::vector<model::Node>{a, b}));
  auto none = store().by_logical_keys({});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

// Every node in order as compact JSON, or the failure's text.
std::string shown(const ports::Result<std::vector<model::Node>>& got) {
  if (!got) return "ERR " + got.error().to_string();
  std::string out;
  // Each node ends with a newline, so the texts of two lists are equal just when their nodes,
  // order and repeats are.
  for (const model::Node& node : *got) out += *json::to_compact(model::to_json(node)) + "\n";
  return out;
}

// The list reads answer alike whether nodes are ordered over indices or
// sorted whole and moved at their last place or copied: requests with
// repeats, absent ids and keys, more nodes than a small sort handles at
// once, and key rows leading several nodes of one key (in a corrupt store),
// whose relative order the reference's sort decides.
TEST_F(NodeReadTest, ListReadsAnswerAsWithWholeNodesSortedAndCopied) {
  auto key = [](const std::string& text) { return *model::LogicalKey::create(text); };
  std::vector<model::Node> made;
  // These are the numbers 0 to 19, shuffled. Keys compare as text, so k10 to k19 come between k1
  // and k2.
  for (int i : {7, 3, 19, 0, 12, 5, 16, 1, 9, 14, 2, 18, 11, 6, 17, 4, 13, 8, 15, 10}) {
    made.push_back(created(make_node("legacy:0.2:memory:k" + std::to_string(i))));
  }
  // Eighteen key rows, each to its own node; every node carries the key
  // "tie" (or "tie-1", which also has a row of its own, for two nodes).
  std::vector<model::Node> tied;
  for (int i = 1; i <= 18; ++i) {
    // The nodes for 6, 12 and 18 carry "tie-1" and the other fifteen carry "tie". No key row is
    // written for "tie" itself, and the row "tie-1" leads to node 1, whose own key is "tie".
    model::Node node = make_node(i % 6 == 0 ? "legacy:0.2:memory:tie-1" : "legacy:0.2:memory:tie");
    // The title tells apart nodes that carry the same key, so a change in their relative order can
    // be seen in the text.
    node.state.title = "lien " + std::to_string(i);
    put_node_row(node.header.id.as_str(), node);
    put_key_row("legacy:0.2:memory:tie-" + std::to_string(i), node.header.id.as_str());
    tied.push_back(node);
  }
  const model::NodeId absent = model::NodeId::create();
  const auto& a = made[0].header.id;
  const auto& b = made[1].header.id;
  const auto& c = made[2].header.id;
  std::vector<std::vector<model::NodeId>> id_lists = {
      {a}, {absent}, {a, a}, {a, b, a, c, a}, {absent, c, absent, c}, {b, a, tied[4].header.id, tied[4].header.id}};
  std::vector<model::NodeId> every;
  // The ids are asked for in the reverse of the order the nodes were made in, so neither that
  // order nor key order can pass for the requested one.
  for (auto it = made.rbegin(); it != made.rend(); ++it) every.push_back(it->header.id);
  for (const model::Node& node : tied) every.push_back(node.header.id);
  // Two ids come back at the very end, far from their first place. Their nodes must still be there
  // for the second use.
  every.push_back(a);
  every.push_back(tied[0].header.id);
  id_lists.push_back(every);
  // Rows that fail: one holding another node, one that does not decode, one
  // written with a \u escape (decoded by the general decoder) but also
  // holding another node, one of version 0; after good rows, asked twice.
  const model::NodeId holding = model::NodeId::create();
  // This row holds the record of a good node, so the one thing wrong is that its id differs from
  // the row's.
  put_node_row(holding.as_str(), made[3]);
  const model::NodeId undecodable = model::NodeId::create();
  json::Value broken = json::Value::object();
  broken.insert("record", json::Value("{\"header\":1}"));
  put_row("qn_nodes", engine::sql::Id::string(undecodable.as_str()), broken);
  model::Node escaped = make_node();
  escaped.state.title = std::string("bip\x01");
  const model::NodeId escaped_row = model::NodeId::create();
  put_node_row(escaped_row.as_str(), escaped);
  model::Node zero = make_node();
  zero.state.version = 0;
  put_node_row(zero.header.id.as_str(), zero);
  // Two of the lists hold the same two bad rows in opposite order, as which failure is reported
  // may depend on the order. Good ids before and after a bad one must not turn the failure into a
  // partial list.
  const std::vector<std::vector<model::NodeId>> failing_lists = {
      {a, holding, b}, {a, b, undecodable, a}, {undecodable, holding}, {holding, undecodable}, {c, escaped_row},
      {escaped_row, escaped_row, undecodable}, {b, zero.header.id}, {zero.header.id, holding}};

  // In the last list each row leads to a node that carries "tie" or "tie-1". Both keys are in the
  // list, so the nodes are accepted even though the rows have other names.
  std::vector<std::vector<model::LogicalKey>> key_lists = {
      {key("legacy:0.2:memory:k3")},
      {key("legacy:0.2:memory:none")},
      {key("legacy:0.2:memory:k9"), key("legacy:0.2:memory:k1"), key("legacy:0.2:memory:k9")},
      {key("legacy:0.2:memory:tie-12"), key("legacy:0.2:memory:tie-1"), key("legacy:0.2:memory:tie"),
       key("legacy:0.2:memory:tie-6"), key("legacy:0.2:memory:tie-2")}};
  // "tie" has no row of its own, but it has to be among the keys asked for: the nodes carrying it
  // would otherwise count as a corrupt index.
  std::vector<model::LogicalKey> all_keys = {key("legacy:0.2:memory:tie")};
  for (int i = 0; i < 20; ++i) all_keys.push_back(key("legacy:0.2:memory:k" + std::to_string(i)));
  for (int i = 1; i <= 18; ++i) all_keys.push_back(key("legacy:0.2:memory:tie-" + std::to_string(i)));
  key_lists.push_back(all_keys);
  // "k1" takes in k1 and k10 to k19, eleven nodes, while "k7" finds a single one and the last
  // prefix none.
  const std::vector<std::string> prefixes = {"legacy:0.2:memory:", "legacy:0.2:memory:k1", "legacy:0.2:memory:k7",
                                             "legacy:0.2:memory:tie", "legacy:0.2:none"};

  // Rows read from their bytes, then by the statements (the store's
  // rewrites off): the same answers.
  std::vector<std::string> first_round;
  std::size_t at = 0;
  // The first round records its answers and the second compares by position. Both rounds must
  // therefore make the same calls in the same order, and a check added for one round alone would
  // shift all that follow.
  auto same_both_rounds = [&](bool rewrites, const std::string& got) {
    if (rewrites) {
      first_round.push_back(got);
    } else {
      EXPECT_EQ(got, first_round.at(at++));
    }
  };
  for (bool rewrites : {true, false}) {
    // Turns off StoreRewrites alone in the second round. The other shortcuts stay on in both, so a
    // difference can come from nothing else.
    store().shared().datastore.set_shortcuts_for_tests(
        rewrites ? engine::dbs::Shortcuts::all_on()
                 : engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::StoreRewrites));
    SCOPED_TRACE(rewrites ? "rows read from their bytes" : "statements");
    for (const auto& ids : id_lists) {
      SCOPED_TRACE("ids " + std::to_string(ids.size()) + " from " + ids.front().as_str());
      // The expected list is built by looking up each requested id among the good nodes: an absent
      // id adds nothing, and a repeated id adds its node again.
      std::vector<model::Node> expected;
      for (const model::NodeId& id : ids) {
        for (const auto* list : {&made, &tied}) {
          for (const model::Node& node : *list) {
            if (node.header.id == id) expected.push_back(node);
          }
        }
      }
      EXPECT_EQ(shown(store().get_many(ids)), shown(expected));
    }
    for (const auto& ids : failing_lists) {
      SCOPED_TRACE("failing ids " + std::to_string(ids.size()) + " from " + ids.front().as_str());
      const std::string got = shown(store().get_many(ids));
      // rfind with position 0 can match at the start alone, so this checks that the text begins
      // with the store's prefix. The rest of the wording just has to be the same in both rounds.
      EXPECT_EQ(got.rfind("ERR magasin : ", 0), 0u) << got;
      same_both_rounds(rewrites, got);
    }
    // Equal keys count as sorted here, so this leaves the order among tied nodes open. That order
    // is pinned by comparing the two rounds.
    auto by_key_bytes = [](const std::vector<model::Node>& nodes) {
      return std::is_sorted(nodes.begin(), nodes.end(), [](const model::Node& x, const model::Node& y) {
        return x.header.logical_key->as_str() < y.header.logical_key->as_str();
      });
    };
    for (const auto& keys : key_lists) {
      SCOPED_TRACE("keys " + std::to_string(keys.size()) + " from " + keys.front().as_str());
      auto nodes = store().by_logical_keys(keys);
      ASSERT_TRUE(nodes) << nodes.error();
      EXPECT_TRUE(by_key_bytes(*nodes));
      same_both_rounds(rewrites, shown(nodes));
    }
    for (const std::string& prefix : prefixes) {
      SCOPED_TRACE("prefix " + prefix);
      auto nodes = by_logical_key_prefix(store(), prefix);
      ASSERT_TRUE(nodes) << nodes.error();
      EXPECT_TRUE(by_key_bytes(*nodes));
      // The node's own key is tested, not the name of the row that led to it. For the tied nodes
      // the two differ, but both start with the prefix.
      for (const model::Node& node : *nodes) EXPECT_TRUE(node.header.logical_key->as_str().starts_with(prefix));
      same_both_rounds(rewrites, shown(nodes));
    }
  }
  // Puts back the shortcuts this test run was started with, so the reads below go by that setting.
  store().shared().datastore.set_shortcuts_for_tests(shortcuts_under_test());

  // The whole range: the twenty keys, then the tied nodes, "tie" before "tie-1".
  auto whole = by_logical_key_prefix(store(), "legacy:0.2:memory:");
  ASSERT_TRUE(whole) << whole.error();
  // 20 + 18 = 38 nodes. The bad rows written above have no key row, so they do not reach a read by
  // prefix.
  ASSERT_EQ(whole->size(), made.size() + tied.size());
  EXPECT_TRUE(std::is_sorted(whole->begin(), whole->end(), [](const model::Node& x, const model::Node& y) {
    return x.header.logical_key->as_str() < y.header.logical_key->as_str();
  }));
  // "tie" is a prefix of "tie-1" and sorts before it, so the three nodes with "tie-1" come last.
  EXPECT_EQ(whole->back().header.logical_key->as_str(), "legacy:0.2:memory:tie-1");
}
// The reads by key and by id answer alike from the rows' bytes and through
// the statements: nodes read directly, read by the general decoder after
// the direct read gave up midway, undecodable, of another key, of version
// 0, and key rows leading nowhere.
TEST_F(NodeReadTest, NodesDecodedInPlaceAnswerAsMovedOnes) {
  auto key = [](const std::string& text) { return *model::LogicalKey::create("legacy:0.2:memory:" + text); };
  const model::Node real = created(make_node("legacy:0.2:memory:real"));
  model::Node escaped = make_node("legacy:0.2:memory:escaped");
  escaped.state.title = std::string("bip\x01 fin");  // written with a \u escape, past the header
  put_node_row(escaped.header.id.as_str(), escaped);
  put_key_row("legacy:0.2:memory:escaped", escaped.header.id.as_str());
  model::Node zero = make_node("legacy:0.2:memory:v0");
  zero.state.version = 0;
  put_node_row(zero.header.id.as_str(), zero);
  put_key_row("legacy:0.2:memory:v0", zero.header.id.as_str());
  // This row leads to the node "real". It is corrupt when asked for alone, but in a list that also
  // asks for "real" the node is accepted.
  put_key_row("legacy:0.2:memory:other", real.header.id.as_str());
  put_key_row("legacy:0.2:memory:orphan", model::NodeId::create().as_str());
  // The order matters: the expected answers by id are matched to this list by position, and its
  // three entries make the names below start at "bad3".
  std::vector<model::NodeId> ids = {real.header.id, escaped.header.id, zero.header.id};
  // Three ways to fail: an object whose header is a number, an array with no elements, and a text
  // with nothing to parse.
  for (const char* record : {"{\"header\":1}", "[]", ""}) {
    const model::NodeId id = model::NodeId::create();
    json::Value document = json::Value::object();
    document.insert("record", json::Value(record));
    put_row("qn_nodes", engine::sql::Id::string(id.as_str()), document);
    // The size is read before the new id is added, so the names are bad3, bad4 and bad5, as the
    // table of expected answers spells them.
    const std::string name = "bad" + std::to_string(ids.size());
    put_key_row("legacy:0.2:memory:" + name, id.as_str());
    ids.push_back(id);
  }
  auto shown_one = [](const ports::Result<std::optional<model::Node>>& got) -> std::string {
    if (!got) return "ERR " + got.error().to_string();
    return *got ? *json::to_compact(model::to_json(**got)) : std::string("none");
  };
  const auto text_of = [](const model::Node& node) { return *json::to_compact(model::to_json(node)); };
  // The rows the bad keys lead to fail as the decoder reads their records.
  const std::string bad[] = {"ERR magasin : invalid type: integer `1`, expected struct NodeHeader",
                             "ERR magasin : invalid length 0, expected struct Node with 2 elements",
                             "ERR magasin : unexpected end of input at line 1 column 1"};
  // Each key's answer alone, in a list of its own and beside "real": the
  // read by key does not check the stored node, so the node of version 0 is
  // given as stored, while the list reads refuse it; a list takes a node
  // whose key it asks for from each key row that leads to it.
  struct ByKey {
    // one is the answer of the single read, alone that of a list holding just this key, and
    // with_real that of a list that also asks for "real".
    const char* name;
    std::string one, alone, with_real;
  };
  const std::string r = text_of(real) + "\n";
  const std::string corrupt = "ERR magasin : index de cl\u00e9 logique corrompu";
  const std::string version = "ERR magasin : la version commence \u00e0 1";
  // "escaped" sorts before "real" and so comes first in their shared list. For "other" that list
  // gives r twice, as two key rows lead to the one node. An orphan or unknown key leaves the good
  // node alone, whereas an undecodable one fails the whole list.
  const ByKey by_key[] = {
      {"real", text_of(real), r, r},
      {"escaped", text_of(escaped), text_of(escaped) + "\n", text_of(escaped) + "\n" + r},
      {"v0", text_of(zero), version, version},
      {"other", corrupt, corrupt, r + r},
      {"orphan", "none", "", r},
      {"none", "none", "", r},
      {"bad3", bad[0], bad[0], bad[0]},
      {"bad4", bad[1], bad[1], bad[1]},
      {"bad5", bad[2], bad[2], bad[2]},
  };
  for (const ByKey& k : by_key) {
    SCOPED_TRACE(k.name);
    // The same read is run with StoreRewrites on and off. Comparing the first answer with the
    // table and then the two with each other shows which side changed when a test fails.
    auto [in_place, statement] = answers_with_and_without(
        store(), engine::dbs::Shortcut::StoreRewrites, [&] { return shown_one(store().by_logical_key(key(k.name))); });
    EXPECT_EQ(in_place, k.one);
    EXPECT_EQ(in_place, statement);
    {
      // In a standing read transaction, twice: the second read shares it.
      const SharedReads shared(store());
      EXPECT_EQ(shown_one(store().by_logical_key(key(k.name))), in_place);
      EXPECT_EQ(shown_one(store().by_logical_key(key(k.name))), in_place);
    }
    // The key under test is put before "real" in the longer list, though for "escaped", "other"
    // and the bad names the nodes come out in key order anyway.
    for (const auto& [keys, want] : {std::pair{std::vector<model::LogicalKey>{key(k.name)}, k.alone},
                                     std::pair{std::vector<model::LogicalKey>{key(k.name), key("real")}, k.with_real}}) {
      auto [many_in_place, many_statement] = answers_with_and_without(
          store(), engine::dbs::Shortcut::StoreRewrites, [&] { return shown(store().by_logical_keys(keys)); });
      EXPECT_EQ(many_in_place, want);
      EXPECT_EQ(many_in_place, many_statement);
    }
  }
  EXPECT_EQ(shown_one(store().by_logical_key(key("escaped"))), *json::to_compact(model::to_json(escaped)));
  // By id, in the order of `ids`: the stored-node check refuses version 0.
  const std::string by_id[] = {text_of(real), text_of(escaped),
                               "ERR magasin : la version commence \u00e0 1", bad[0], bad[1], bad[2]};
  // The two lists are read with one index, so a row added to one and not the other has to stop the
  // test before the loop runs past the end.
  ASSERT_EQ(ids.size(), std::size(by_id));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i].as_str());
    // Unlike the read by key, get refuses the node of version 0, so the third answer differs from
    // that of "v0" in the table above.
    auto [in_place, statement] = answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites,
                                                          [&] { return shown_one(store().get(ids[i])); });
    EXPECT_EQ(in_place, by_id[i]);
    EXPECT_EQ(in_place, statement);
  }
  auto [many_in_place, many_statement] = answers_with_and_without(
      store(), engine::dbs::Shortcut::StoreRewrites,
      [&] { return shown(store().get_many({real.header.id, escaped.header.id})); });
  // The nodes come in the order asked for, real then escaped, which is the opposite of what the
  // list read by key gives for the same two.
  EXPECT_EQ(many_in_place, shown(std::vector<model::Node>{real, escaped}));
  EXPECT_EQ(many_statement, many_in_place);
}
}  // namespace
}  // namespace qlr::store::test
