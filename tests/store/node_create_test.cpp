// Node creation: the rows, the counter and the event in one transaction, and
// what is refused before or inside it.
#include <gtest/gtest.h>

#include <string>

#include "model/node.h"
#include "platform/hash.h"
#include "store/node_rows.h"
#include "tests/store/node_test_nodes.h"

namespace qlr::store::test {
namespace {

using model::AttrValue;

// The names keep the order of the object's members, so comparing them with a list checks the order
// as well. A value that is not an object gives an empty list.
std::vector<std::string> member_names(const json::Value& object) {
  std::vector<std::string> names;
  if (object.is_object()) {
    for (const auto& member : object.as_object()) names.push_back(member.key);
  }
  return names;
}

TEST_F(NodeStoreTest, CreationWritesRowsCounterAndEvent) {
  model::Node node = make_node("legacy:0.2:memory:a");
  node.state.attributes = {{"type", AttrValue::text("fait")}};
  auto made = store().create(node.header, node.state);
  ASSERT_TRUE(made) << made.error();
  // create answers with the node as stored, which has to equal the header and state that were
  // passed in.
  EXPECT_EQ(*made, node);

  auto by_key = store().by_logical_key(*node.header.logical_key);
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_EQ(*by_key, node);
  EXPECT_EQ(row("qn_node_keys", "legacy:0.2:memory:a"),
            "{\"target\":\"qn_nodes:" + node.header.id.as_str() + "\"}");
  // FROM ONLY with VALUE gives the bare number, not a list around it, hence "1" and not "[1]".
  EXPECT_EQ(last_json(store(), "SELECT VALUE nodes FROM ONLY qn_meta:counts;"), "1");

  auto event = node_event(node.header.id, 1);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "node.created");
  EXPECT_EQ(event->class_, model::EventClass::understanding);
  EXPECT_EQ(event->actor, model::Actor::tool("recovery"));
  // The whole payload is compared as text, so a change in member order fails here too. A small
  // node has its rights and attributes written out in full; the large nodes further down get a
  // shorter form.
  EXPECT_EQ(*json::to_compact(event->payload.json()),
            "{\"kind\":\"note\",\"logical_key\":\"legacy:0.2:memory:a\",\"scope\":{\"kind\":\"profile\"},"
            "\"title\":\"titre\",\"status\":\"active\",\"rights\":{\"retained\":true,\"transmissible\":false,"
            "\"applied\":false,\"scopes\":[{\"kind\":\"profile\"}],\"reserves\":[]},\"attributes\":{\"type\":{"
            "\"type\":\"text\",\"value\":\"fait\"}},\"content\":{\"hash\":null,\"excerpt\":null}}");
  // Asking for 2 after 1 finds nothing: one creation leaves one event.
  EXPECT_FALSE(node_event(node.header.id, 2));

  // A node without a key counts like one with a key, so the counter goes from 1 to 2.
  created(make_node());
  EXPECT_EQ(last_json(store(), "SELECT VALUE nodes FROM ONLY qn_meta:counts;"), "2");
}

TEST_F(NodeStoreTest, NodeWithoutKeyWritesNoKeyRow) {
  const model::Node node = created(make_node());
  // Over an empty table GROUP ALL gives no row at all, so the expected text is an empty list and
  // not a count of 0.
  EXPECT_EQ(last_json(store(), "SELECT count() AS n FROM qn_node_keys GROUP ALL;"), "[]");
  auto got = store().get(node.header.id);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, node);
}

TEST_F(NodeStoreTest, SecondCreationIsRefused) {
  const model::Node keyed = created(make_node("legacy:0.2:subject:s"));
  // The same header clashes on its id and on its key. The error names the key, so a keyed node
  // gets this text and not the version conflict seen below.
  auto again = store().create(keyed.header, keyed.state);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "déjà présent : clé logique legacy:0.2:subject:s");

  // Another id under a taken key is refused the same way.
  model::Node other = make_node("legacy:0.2:subject:s");
  ASSERT_FALSE(store().create(other.header, other.state));

  const model::Node bare = created(make_node());
  // Without a key the clash is on the id alone, and it reads as a version conflict: version 0 was
  // expected, version 1 is there.
  auto twice = store().create(bare.header, bare.state);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), ports::PortError::version_conflict("node:" + bare.header.id.as_str(), 0, 1));
  // Two creations succeeded and three were refused, and the refusals did not move the counter.
  EXPECT_EQ(last_json(store(), "SELECT VALUE nodes FROM ONLY qn_meta:counts;"), "2");
}

TEST_F(NodeStoreTest, InvalidStateOrVersionIsRefusedBeforeAnyWrite) {
  // model_error tells whether the refusal must carry a ModelError or come from the store. An empty
  // error text means the wording is not compared, as for the long title.
  struct Case {
    const char* what;
    std::function<void(model::NodeState&)> spoil;
    bool model_error;
    std::string error;
  };
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold. The model accepts
  // that version, so the refusal comes later, from the conversion to the engine's integer.
  const Case cases[] = {
      {"version 0", [](model::NodeState& s) { s.version = 0; }, true, "la version commence à 1"},
      {"long title", [](model::NodeState& s) { s.title = std::string(257, 't'); }, true, ""},
      {"version past the engine", [](model::NodeState& s) { s.version = 9223372036854775808ULL; }, false,
       "magasin : out of range integral type conversion attempted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model::Node node = make_node("legacy:0.2:memory:refused");
    c.spoil(node.state);
    auto made = store().create(node.header, node.state);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().get_if<model::ModelError>() != nullptr, c.model_error) << made.error();
    if (!c.error.empty()) {
      EXPECT_EQ(made.error().to_string(), c.error);
    }
  }
  // The result is null and not 0: no refused creation got as far as making the counter row.
  EXPECT_EQ(last_json(store(), "SELECT VALUE nodes FROM ONLY qn_meta:counts;"), "null");
  EXPECT_EQ(row("qn_node_keys", "legacy:0.2:memory:refused"), "null");
}

TEST_F(NodeStoreTest, LargeNodeIsCreatedWithABoundedEvent) {
  model::Node node = make_node("legacy:0.2:subject:large", instant(1700000000, 5), model::NodeKind::subject);
  for (int i = 0; i < 64; ++i) {
    // The attributes hold 64 * 2048 = 131072 bytes of text. Numbering from 100 keeps each suffix
    // at three digits, attr-100 to attr-163, so text order and number order agree.
    node.state.attributes.emplace("attr-" + std::to_string(100 + i), AttrValue::text(std::string(2048, 'a' + i % 26)));
  }
  // Shows that the model accepts this node, so what follows is about the size of the event and not
  // about a limit on nodes.
  ASSERT_TRUE(node.state.validate(node.header.kind));
  auto made = store().create(node.header, node.state);
  ASSERT_TRUE(made) << made.error();

  auto got = store().get(node.header.id);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, node);
  auto by_key = store().by_logical_key(*node.header.logical_key);
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_EQ(*by_key, node);

  auto event = node_event(node.header.id, 1);
  ASSERT_TRUE(event);
  const json::Value& payload = event->payload.json();
  // The attribute values are replaced by their 64 names, and the size and hash of the full record
  // are added.
  EXPECT_EQ(member_names(payload), (std::vector<std::string>{"kind", "logical_key", "scope", "title", "status",
                                                             "rights", "attribute_keys", "content", "record_bytes",
                                                             "record_sha256"}));
  ASSERT_NE(payload.find("attribute_keys"), nullptr);
  EXPECT_EQ(payload.find("attribute_keys")->size(), 64u);
  // The size and hash in the event are those of the node's compact JSON, which is the very text
  // held in the row. A change to how nodes are written changes all three together.
  const std::string record = *json::to_compact(model::to_json(node));
  EXPECT_EQ(*payload.find("record_bytes"), json::Value(static_cast<std::uint64_t>(record.size())));
  EXPECT_EQ(*payload.find("record_sha256"), json::Value(platform::sha256_hex(record)));
  // The record column is a string that contains JSON, so printing it as JSON quotes it once more.
  EXPECT_EQ(last_json(store(), "SELECT VALUE record FROM ONLY $id;",
                      bind_list({{"id", record_id("qn_nodes", node.header.id.as_str())}})),
            json::quote(record));
}

TEST_F(NodeStoreTest, LargeRightsLeaveOnlyCountsInTheEvent) {
  model::Node node = make_node();
  // The reserves come to 32 * 1024 = 32768 bytes. With rights this large the event leaves them
  // out, and attribute_count stands where attribute_keys did for the node with many attributes.
  for (int i = 0; i < 32; ++i) node.state.rights.reserves.push_back(std::string(1024, 'r'));
  auto made = store().create(node.header, node.state);
  ASSERT_TRUE(made) << made.error();
  auto event = node_event(node.header.id, 1);
  ASSERT_TRUE(event);
  EXPECT_EQ(member_names(event->payload.json()),
            (std::vector<std::string>{"kind", "logical_key", "scope", "title", "status", "attribute_count", "content",
                                      "record_bytes", "record_sha256"}));
}

TEST_F(NodeStoreTest, CreationOnAClosedStoreFails) {
  ASSERT_TRUE(store().close());
  const model::Node node = make_node();
  auto made = store().create(node.header, node.state);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().to_string(), "magasin : magasin fermé");
}

}  // namespace
}  // namespace qlr::store::test
