/*
 * Damages the store's tables with raw statements and checks what verify() reports about them. Rows
 * are first written through the store or the fixture, then altered behind its back, so that two
 * places which should agree no longer do. Inconsistent rows come back as a list of texts inside a
 * successful result, while a missing journal record or a closed store makes the call itself fail.
 * Most tests compare the whole list, so an extra, missing or reordered finding fails them too.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/relation.h"
#include "model/work.h"
#include "model/state.h"
#include "store/operation.h"
#include "tests/store/journal_fixture.h"
#include "tests/store/node_test_nodes.h"

namespace qlr::store::test {
namespace {

using model::EventClass;
using model::StreamId;

class VerificationTest : public JournalStoreTest {
 protected:
  // A failed call is recorded as a test failure and answers "<failed>" instead of an empty list,
  // which a caller could mistake for a consistent store.
  std::vector<std::string> findings() {
    auto found = store().verify();
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<std::string>{"<failed>"};
  }
  // Binding the id as a value lets a statement address keys such as "node:...", whose colon would
  // otherwise need quoting in the query text.
  BindList id_of(std::string_view table, std::string key) { return bind_list({{"id", record_id(table, std::move(key))}}); }
};

// The baseline for the other tests: neither an empty store nor one filled through the normal calls
// may give a finding.
TEST_F(VerificationTest, ConsistentStoresHaveNoFindings) {
  EXPECT_EQ(findings(), std::vector<std::string>{});
  add(node_stream_of('A'), 3);
  add(node_stream_of('B'), 2, EventClass::telemetry, "node.touched");
  model::Node node = make_node();
  ASSERT_TRUE(store().create(node.header, node.state));
  model::Snapshot snapshot;
  snapshot.stream = node_stream_of('A');
  // Stream A has three events, so 3 is its last sequence, and the snapshot covers no more than the
  // stream holds.
  snapshot.through = model::StreamSequence{3};
  snapshot.content_hash = model::ContentHash::of_json(snapshot.state);
  ASSERT_TRUE(store().save_snapshot(snapshot));
  EXPECT_EQ(findings(), std::vector<std::string>{});
}

TEST_F(VerificationTest, MissingJournalRecordFailsTheCall) {
  // This record holds the journal's position. Without it the answer is an error, not a finding in
  // the list.
  must("DELETE qn_meta:journal;");
  auto found = store().verify();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().to_string(), "magasin : position absente");
}

// Several kinds of damage are set up together, so the test also fixes the order in which they are
// reported.
TEST_F(VerificationTest, HeadsPositionsAndTotalsThatDoNotAddUp) {
  const StreamId a = node_stream_of('A');
  add(a, 2);
  // An entry whose stream has no head; a head with no events behind it.
  must("DELETE $id;", id_of("qn_heads", a.key()));
  must("UPSERT $id CONTENT { sequence: 3 };", id_of("qn_heads", "node:0000000000000000000000000H"));
  // A total of a class never journalled, and two journal classes without totals.
  must("UPSERT qn_event_counts:governance CONTENT { count: 4 };");
  // These become journal entries 3 and 4, after the two of stream A. They keep their heads, so
  // only entries 1 and 2 are reported as outside a head.
  add(node_stream_of('B'), 1, EventClass::telemetry, "node.touched");
  add(node_stream_of('B'), 1, EventClass::execution, "node.worked");
  must("DELETE qn_event_counts:telemetry; DELETE qn_event_counts:execution;");
  // No node was stored, so a total of 1 cannot match.
  must("UPSERT qn_meta:counts CONTENT { nodes: 1 };");
  // Four entries were journalled, so position 9 lies beyond the last one.
  must("UPDATE qn_meta:journal SET position = 9;");

  // Two class totals were deleted, yet the missing total appears once: that finding names no class
  // and is not repeated for each.
  const std::vector<std::string> expected = {
      "événement 1 hors tête",
      "événement 2 hors tête",
      "flux node:0000000000000000000000000H : trou ou tête incohérente",
      "journal : trou ou position incohérente",
      "compteur de classe governance incohérent",
      "compteur nodes incohérent",
      "compteur de classe manquant",
  };
  EXPECT_EQ(findings(), expected);
}

// Journal entries and their stream copies are compared in both directions, so one altered copy
// gives two findings: "journal/flux" and "flux/journal", both at 2.
TEST_F(VerificationTest, StreamCopiesThatDiverge) {
  const StreamId a = node_stream_of('A');
  add(a, 2);
  // The stream copy of entry 2 now holds entry 1's event.
  must("UPDATE $id SET record = (SELECT VALUE record FROM ONLY qn_journal:1);",
       bind_list({{"id", record_id("qn_stream_events", engine::sql::Id(engine::sql::Array{
                                                           engine::sql::Value::strand(a.key()), engine::sql::Value(2)}))}}));
  // A stream row without position, whose record decodes, and a broken one
  // without journal entry.
  must("CREATE $id CONTENT { record: (SELECT VALUE record FROM ONLY qn_journal:1) };",
       bind_list({{"id", record_id("qn_stream_events", engine::sql::Id(engine::sql::Array{
                                                           engine::sql::Value::strand("zz"), engine::sql::Value(7)}))}}));
  // The journal has only entries 1 and 2, so nothing stands at position 40, and the record is not
  // a readable event either.
  must("CREATE $id CONTENT { position: 40, record: 'broken' };",
       bind_list({{"id", record_id("qn_stream_events", engine::sql::Id(engine::sql::Array{
                                                           engine::sql::Value::strand("zz"), engine::sql::Value(8)}))}}));
  // The search is for single findings, so others may be present. The row without a position is
  // reported at 0.
  auto found = findings();
  for (const std::string& finding : {"journal/flux divergent à 2", "flux/journal divergent à 2",
                                     "flux/journal divergent à 0"}) {
    EXPECT_NE(std::find(found.begin(), found.end(), finding), found.end()) << finding;
  }
  // The row at 40 must not be listed as a divergence.
  EXPECT_EQ(std::find(found.begin(), found.end(), "flux/journal divergent à 40"), found.end());
}

TEST_F(VerificationTest, RelationAndSnapshotRowsAreChecked) {
  // This row has no `record`, so there is no document to compare with the edge. It also was not
  // added through the store, which leaves the relations total behind.
  must("RELATE qn_nodes:a->qn_relations:norecord->qn_nodes:b CONTENT { kind: 'x' };");
  model::Relation relation;
  relation.id = model::RelationId::from_text_unchecked(std::string(25, '0') + "R");
  relation.key.from = model::NodeId::from_text_unchecked(std::string(25, '0') + "F");
  relation.key.to = model::NodeId::from_text_unchecked(std::string(25, '0') + "T");
  // The edge starts at `elsewhere` while the record says it starts at F; the other end agrees.
  // That gives one diverging edge, and since neither F nor T was stored, two absent nodes.
  must("RELATE qn_nodes:elsewhere->$id->$to CONTENT { record: $record };",
       bind_list({{"id", record_id("qn_relations", relation.id.as_str())},
                  {"to", record_id("qn_nodes", relation.key.to.as_str())},
                  {"record", *bind_value(*json_text(relation))}}));
  model::Snapshot stray;
  // Stream Q has no events, so a snapshot of it belongs to no stream.
  stray.stream = node_stream_of('Q');
  stray.through = model::StreamSequence{1};
  stray.content_hash = model::ContentHash::of_json(stray.state);
  ASSERT_TRUE(store().save_snapshot(stray));
  model::Snapshot projected = stray;
  // A projection's snapshot also has no events behind it, but it gives no finding.
  projected.stream = *StreamId::projection("projection.digest");
  ASSERT_TRUE(store().save_snapshot(projected));

  const std::vector<std::string> expected = {
      "compteur relations incohérent",
      "relation " + relation.id.as_str() + " : arête native divergente",
      "relation " + relation.id.as_str() + " : nœud absent " + relation.key.from.as_str(),
      "relation " + relation.id.as_str() + " : nœud absent " + relation.key.to.as_str(),
      "magasin : document absent de l'index",
      "instantané " + node_stream_of('Q').key() + " hors flux",
  };
  EXPECT_EQ(findings(), expected);
}

TEST_F(VerificationTest, WorkRowsMustMatchTheirIndexAndWait) {
  // On failure an empty Work is returned so that the test can go on; the failure itself is already
  // recorded.
  auto make = [&](std::string input) {
    auto created = store().create(
        model::WorkRequest{node_stream_of('A'),
                           model::WorkKey{model::WorkKind::from_text_unchecked("digest"), std::move(input), 1},
                           model::WorkClass::understanding, 5},
        moment(1000));
    EXPECT_TRUE(created) << created.error();
    return created ? created->first : model::Work{};
  };
  const model::Work pending = make("pending");
  const model::Work waiter = make("waiter");
  // The second argument is the version the caller expects. A new item is at 1, and the claim
  // raises it to 2, which the next update must name.
  ASSERT_TRUE(store().update(waiter.id, 1, model::WorkTransition::Claim{{"w", moment(5000)}}, moment(1100)));
  // The wait refers to sequence 5 of stream W, which has no events, so the awaited stream cannot
  // be coherent.
  model::Wait wait{node_stream_of('W'), model::Predicate{"node.created", {}, {}}, model::StreamSequence{5},
                   moment(1200), moment(4000), "attente", model::Gesture::retry};
  auto waiting = store().update(waiter.id, 2, model::WorkTransition::Await{wait}, moment(1200));
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(findings(), std::vector<std::string>{"travail " + waiter.id.as_str() + " : flux attendu incohérent"});

  // Only the indexed status changes; the record still says pending. The waiter is not matched by
  // the WHERE and keeps its single finding.
  must("UPDATE qn_works SET status = 'completed' WHERE status = 'pending';");
  const std::vector<std::string> expected = {"travail " + pending.id.as_str() + " : index divergent",
                                             "travail " + waiter.id.as_str() + " : flux attendu incohérent"};
  auto found = findings();
  // The store assigns the ids, so the order of the two findings is not fixed. Both lists are
  // sorted before they are compared.
  std::sort(found.begin(), found.end());
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(found, sorted);
}

TEST_F(VerificationTest, ClosedStoreFails) {
  ASSERT_TRUE(store().close());
  auto found = store().verify();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().to_string(), "magasin : magasin fermé");
}

}  // namespace
}  // namespace qlr::store::test
