// Node update: the optimistic version check, both documents rewritten with
// the event of the change, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "model/node.h"
#include "platform/hash.h"
#include "ports/replication.h"
#include "store/node_rows.h"
#include "tests/store/node_test_nodes.h"

namespace qlr::store::test {
namespace {

using model::AttrValue;
using model::StateChange;

// The write is checked four ways: the returned node, the node read back, the two rows that hold
// it, and the event added to its stream. The node starts at version 1, so this update expects 1
// and leaves 2.
TEST_F(NodeStoreTest, UpdateRaisesTheVersionAndRefusesAStaleOne) {
  const model::Node node = created(make_node("legacy:0.2:memory:u"));
  auto updated = store().update(node.header.id, 1, StateChange::set_title("nouveau"), instant(1700000100));
  ASSERT_TRUE(updated) << updated.error();
  // The header is compared whole because an update may change the state only; the key of the order
  // row below is also derived from the header.
  EXPECT_EQ(updated->header, node.header);
  EXPECT_EQ(updated->state.version, 2u);
  EXPECT_EQ(updated->state.title, "nouveau");
  EXPECT_EQ(updated->state.updated_at, instant(1700000100));

  auto got = store().get(node.header.id);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, *updated);
  // Both rows must hold the same document after the update. row() leaves the id out, the one part
  // that has to differ, so the two compact texts can be compared directly.
  EXPECT_EQ(row("qn_nodes", node.header.id.as_str()), row("qn_node_order", node_order_id(node_order_key(node.header))));
  // The version is also a plain field of the row, beside the record text, and has to move with it.
  EXPECT_EQ(last_json(store(), "SELECT VALUE version FROM ONLY $id;",
                      bind_list({{"id", record_id("qn_nodes", node.header.id.as_str())}})),
            "2");

  // An update to version 2 puts its event at sequence 2 of the stream. node_event gives nullopt
  // for an absent row as well as for a record that does not parse.
  auto event = node_event(node.header.id, 2);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "node.title-set");
  EXPECT_EQ(event->actor, model::Actor::system());
  EXPECT_EQ(*json::to_compact(event->payload.json()),
            "{\"version\":2,\"change\":{\"change\":\"set_title\",\"value\":\"nouveau\"}}");

  // The caller still expects version 1 while the row is at 2. The conflict carries the expected
  // version first and the found one second, here 1 and 2.
  auto stale = store().update(node.header.id, 1, StateChange::set_title("encore"), instant(1700000200));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), ports::PortError::version_conflict("nœud " + node.header.id.as_str(), 1, 2));
  // Sequence 3 would be the next event, so its absence shows that the refused update added nothing
  // to the stream.
  EXPECT_FALSE(node_event(node.header.id, 3));
}

TEST_F(NodeStoreTest, UpdateOfAnUnknownNodeIsNotFound) {
  // This id is never given to create, so no row answers to it. The expected version of 1 plays no
  // part: the refusal is not-found, not a conflict.
  const model::NodeId id = model::NodeId::create();
  auto updated = store().update(id, 1, StateChange::set_title("x"), instant(1));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().to_string(), "introuvable : nœud " + id.as_str());
}

// A tombstone goes through the same update as any other change, but its event takes the actor held
// in the tombstone. A title change is recorded under the system actor instead.
TEST_F(NodeStoreTest, TombstoneIsFinalAndCarriesItsActor) {
  const model::Node node = created(make_node());
  const model::Tombstone tombstone{"doublon", instant(1700000300), model::Actor::person()};
  auto buried = store().update(node.header.id, 1, StateChange::tombstone(tombstone), instant(1700000300));
  ASSERT_TRUE(buried) << buried.error();
  // The flag must reach both rows. A failed read comes back from row() as the failure's text,
  // which then shows up in the message of the failed expectation.
  for (const std::string& document :
       {row("qn_nodes", node.header.id.as_str()), row("qn_node_order", node_order_id(node_order_key(node.header)))}) {
    EXPECT_NE(document.find("\"tombstoned\":true"), std::string::npos) << document;
  }
  auto event = node_event(node.header.id, 2);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "node.tombstoned");
  EXPECT_EQ(event->actor, model::Actor::person());

  // Version 2 is the current one, so the version check has nothing to object to and the refusal is
  // the model's own. With version 1 the test could pass on a conflict and prove nothing about
  // finality.
  auto retitled = store().update(node.header.id, 2, StateChange::set_title("x"), instant(1700000400));
  ASSERT_FALSE(retitled);
  EXPECT_NE(retitled.error().get_if<model::ModelError>(), nullptr);
  EXPECT_EQ(retitled.error().to_string(), "un nœud au tombeau ne change plus");
}

TEST_F(NodeStoreTest, UpdateTakesTheCallersTimeOverTheReplicationContext) {
  const model::Node node = created(make_node());
  // The context lives to the end of the test and so surrounds the update. Its instant, 5 seconds,
  // is far from the caller's 1700000500 seconds and 7 nanoseconds, so a mix-up would show in the
  // state or in the event.
  ports::replication::ScopedContext context({"ailleurs", 1, instant(5)});
  auto updated = store().update(node.header.id, 1, StateChange::set_status(model::NodeStatus::archived),
                                instant(1700000500, 7));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->state.updated_at, instant(1700000500, 7));
  auto event = node_event(node.header.id, 2);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->occurred_at, instant(1700000500, 7));
}

TEST_F(NodeStoreTest, VersionAtItsLimitOrChangedUnderneathIsRefused) {
  const model::Node node = created(make_node());
  model::Node exhausted = node;
  // This is 2^63 - 1, the largest signed 64-bit integer, so no next version fits. It cannot be
  // reached by repeated updates, hence the row written directly.
  exhausted.state.version = 9223372036854775807ULL;
  json::Value document = json::Value::object();
  document.insert("record", json::Value(*json::to_compact(model::to_json(exhausted))));
  // Record and plain field agree here and the caller expects the same number, which leaves the
  // limit as the only ground for refusal.
  document.insert("version", json::Value(exhausted.state.version));
  put_row("qn_nodes", engine::sql::Id::string(node.header.id.as_str()), document);
  auto at_limit = store().update(node.header.id, exhausted.state.version, StateChange::set_title("x"), instant(2));
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().to_string(), "magasin : version du document épuisée");

  // The plain version field disagrees with the record: the test inside the
  // transaction throws and nothing of the update stays.
  const model::Node other = created(make_node());
  json::Value moved = json::Value::object();
  moved.insert("record", json::Value(*json::to_compact(model::to_json(other))));
  // The record still says 1, which is what the caller passes, so the check against the record
  // succeeds and only the one against the plain field, 7, can stop the write.
  moved.insert("version", json::Value(7));
  put_row("qn_nodes", engine::sql::Id::string(other.header.id.as_str()), moved);
  auto thrown = store().update(other.header.id, 1, StateChange::set_title("x"), instant(3));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().to_string(), "magasin : An error occurred: concurrent node version change");
  EXPECT_FALSE(node_event(other.header.id, 2));
  auto kept = store().get(other.header.id);
  ASSERT_TRUE(kept) << kept.error();
  // The node read back equals the original, version 1 included, although 7 still stands in the
  // plain field: get takes the version from the record.
  EXPECT_EQ(*kept, other);
}

TEST_F(NodeStoreTest, LargeChangesAreRecordedWithABoundedEvent) {
  const model::Node node = created(make_node(std::nullopt, instant(1700000000), model::NodeKind::knowledge));
  model::Attributes attributes;
  // The values alone come to 64 * 2048 = 131072 bytes, eight times the 16384 bytes an event
  // payload may have, so the change cannot be copied into its event.
  for (int i = 0; i < 64; ++i) attributes.emplace("k" + std::to_string(i), AttrValue::text(std::string(2048, 'z')));
  StateChange govern = StateChange::govern_memory(
      {model::NodeStatus::active, model::Rights::retained_only({model::Scope::profile()}), attributes});
  auto updated = store().update(node.header.id, 1, govern, instant(1700000600));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->state.attributes, attributes);
  auto got = store().get(node.header.id);
  ASSERT_TRUE(got) << got.error();
  // Only the event is shortened; the stored node keeps all the attributes.
  EXPECT_EQ(*got, *updated);

  auto event = node_event(node.header.id, 2);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "node.memory-governed");
  // The event describes the full record by its byte count and hash. Both are computed here from
  // the compact JSON of the returned node, so they match only if the store serialises the same
  // node in the same form.
  const std::string record = *json::to_compact(model::to_json(*updated));
  EXPECT_EQ(*json::to_compact(event->payload.json()),
            "{\"version\":2,\"change\":{\"change\":\"govern_memory\"},\"record_bytes\":" +
                std::to_string(record.size()) + ",\"record_sha256\":\"" + platform::sha256_hex(record) + "\"}");
}

}  // namespace
}  // namespace qlr::store::test
