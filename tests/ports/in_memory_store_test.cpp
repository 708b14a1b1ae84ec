// The test double must keep the promises of the store sets that the tool's
// import and verification rely on; otherwise tests built on it prove nothing.
#include "support/in_memory_store.h"

#include "model/event.h"
#include "model/node.h"
#include "model/relation.h"
#include "model/work.h"
#include "platform/json.h"
#include "ports/store_records.h"
#include "ports/work_records.h"

#include <gtest/gtest.h>

namespace qlr::test {
namespace {

// Each call makes a new id, so two nodes built with the same key clash on that key and nothing
// else. Without a key, any number can be stored side by side.
model::Node knowledge(const char* key = nullptr) {
  model::Node n;
  n.header.id = model::NodeId::create();
  n.header.kind = model::NodeKind::knowledge;
  if (key != nullptr) n.header.logical_key = model::LogicalKey::create(key).value();
  n.state.title = "souvenir";
  return n;
}

// The time is a fixed default and the payload an inline null, so events differ in name only, apart
// from whatever create() assigns itself.
model::NewEvent event_named(const char* name) {
  return model::Event::create(model::EventClass::understanding, name, platform::UtcTime{},
                              model::Actor::system(),
                              model::Payload::with_inline(json::Value(nullptr)).value(),
                              model::Provenance{})
      .value();
}

TEST(InMemoryStore, NodesKeepTheirKeysUniqueAndUpdatesCheckVersions) {
  InMemoryStore store;
  auto first = knowledge("legacy:0.2:memory:a");
  ASSERT_TRUE(store.create(first.header, first.state).has_value());
  auto second = knowledge("legacy:0.2:memory:a");
  auto refused = store.create(second.header, second.state);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "déjà présent : clé logique legacy:0.2:memory:a");
  // The key still leads to the first node: the refused creation changed nothing.
  EXPECT_EQ(store.by_logical_key(*first.header.logical_key).value(), first);

  auto stranger = model::NodeId::create();
  // Reading an unknown id succeeds with an empty result, while updating one is an error. Callers
  // have to handle the two differently.
  EXPECT_EQ(store.get(stranger).value(), std::nullopt);
  EXPECT_EQ(store.update(stranger, 1, model::StateChange::set_title("x"), {}).error(),
            ports::PortError::not_found("nœud " + stranger.as_str()));
  // A new node has version 1, so expecting 2 is a conflict. The refused update leaves the version
  // alone, which is why expecting 1 succeeds next and moves it to 2.
  auto stale = store.update(first.header.id, 2, model::StateChange::set_title("x"), {});
  ASSERT_FALSE(stale.has_value());
  ASSERT_NE(stale.error().get_if<ports::PortError::VersionConflict>(), nullptr);
  auto renamed = store.update(first.header.id, 1, model::StateChange::set_title("nouveau"), {});
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(renamed->state.version, 2u);
}

TEST(InMemoryStore, JournalNumbersStreamsAndHonoursTheExpectedHead) {
  InMemoryStore store;
  auto stream = model::StreamId::work(model::WorkId::create());
  // Appending no events succeeds but does not bring the stream into being: it still has no head,
  // as opposed to a head of 0.
  EXPECT_TRUE(store.append(stream, 0, {}).value().empty());
  EXPECT_EQ(store.stream_head(stream).value(), std::nullopt);

  // An expected head of 0 stands for a stream without events. Numbering starts at 1, so the second
  // event gets 2.
  auto recorded = store.append(stream, 0, {event_named("work.enqueued"), event_named("work.started")});
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  EXPECT_EQ((*recorded)[1].sequence.value, 2u);

  // The caller believes the head is 1, but two events are recorded. The conflict carries both
  // numbers, expected 1 and actual 2, and nothing is appended.
  auto conflict = store.append(stream, 1, {event_named("work.completed")});
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(), ports::PortError::version_conflict(stream.key(), 1, 2));
  EXPECT_EQ(store.read_stream(stream, std::nullopt, 1).value().size(), 1u);

  ASSERT_TRUE(store.save_checkpoint("feed", 5).has_value());
  // A checkpoint only moves forward: saving 3 after 5 reports success, yet 5 is what loads
  // afterwards.
  ASSERT_TRUE(store.save_checkpoint("feed", 3).has_value());
  EXPECT_EQ(store.load_checkpoint("feed").value(), 5u);
}

TEST(InMemoryStore, RelationWithAnExistingKeyIsKeptUnchangedOrUpdated) {
  InMemoryStore store;
  auto a = knowledge();
  // b is left out of the store at first, so that the relation is refused for its missing end
  // point; a is present and raises no complaint.
  auto b = knowledge();
  ASSERT_TRUE(store.create(a.header, a.state).has_value());
  auto key = model::RelationKey::create(a.header.id, b.header.id, model::RelationType::confirms)
                 .value();
  auto proposed = model::Relation::create(key, model::RelationStatus::proposed,
                                          model::Confidence::certain(),
                                          model::CreatedBy::worker("w"), {}, {});
  EXPECT_EQ(store.create_relation(proposed).error(),
            ports::PortError::not_found("nœud " + b.header.id.as_str()));
  ASSERT_TRUE(store.create(b.header, b.state).has_value());

  using Outcome = ports::RelationWrite::Outcome;
  // The four writes share one key and must run in this order. The first creates the relation, and
  // the identical second changes nothing. The person's validation replaces the worker's proposal
  // and raises the version to 2. Repeating the worker's proposal then no longer matches what is
  // stored, but it is kept back instead of undoing the validation.
  EXPECT_EQ(store.create_relation(proposed).value().outcome, Outcome::created);
  EXPECT_EQ(store.create_relation(proposed).value().outcome, Outcome::unchanged);
  auto validated = proposed;
  validated.status = model::RelationStatus::validated;
  validated.created_by = model::CreatedBy::person();
  auto updated = store.create_relation(validated).value();
  EXPECT_EQ(updated.outcome, Outcome::updated);
  EXPECT_EQ(updated.relation.version, 2u);
  EXPECT_EQ(store.create_relation(proposed).value().outcome, Outcome::kept);
}

TEST(InMemoryStore, WorkWithAnExistingKeyIsReturnedUncreated) {
  InMemoryStore store;
  model::WorkRequest request{model::StreamId::session(model::NodeId::create()),
                             model::WorkKey::create(model::WorkKind::create("resume").value(),
                                                    "s1", 1)
                                 .value(),
                             model::WorkClass::episode, 3};
  auto [created, fresh] = store.create(request, {}).value();
  EXPECT_TRUE(fresh);
  // The same request finds the existing work by its key and returns it with false, so enqueuing
  // twice is harmless and not an error.
  auto [again, fresh_again] = store.create(request, {}).value();
  EXPECT_FALSE(fresh_again);
  EXPECT_EQ(again, created);

  ports::ClaimRequest claim;
  claim.owner = "worker-1";
  // The request's aggregate is a session stream, so this restriction still lets the work through.
  claim.sessions_only = true;
  // Claiming turns the work from pending to running, which takes it out of reach of the same claim
  // made again. Finding nothing to claim is an empty success, not an error.
  auto claimed = store.claim(claim).value();
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(claimed->state.status(), model::WorkStatus::running);
  EXPECT_EQ(store.claim(claim).value(), std::nullopt);  // nothing pending any more
}

TEST(InMemoryStore, EmptyQueriesAndZeroLimitsReadNothing) {
  InMemoryStore store;
  auto n = knowledge();
  ASSERT_TRUE(store.create(n.header, n.state).has_value());
  // The last text is only spaces, so a search that compared raw text would find this node with the
  // blank query below. The search for "souvenir" proves that the node is indexed at all.
  ASSERT_TRUE(
      store.upsert_text({n.header.id, n.header.kind, n.header.scope, "souvenir", "   "}).has_value());
  EXPECT_TRUE(store.search_text("   ", {}, 10).value().empty());
  EXPECT_EQ(store.search_text("souvenir", {}, 10).value().size(), 1u);
  EXPECT_TRUE(store.neighbours(n.header.id, ports::Direction::both, {}, 0).value().empty());
  // One node is stored, so the empty page is due to the limit of 0, which must not be read as "no
  // limit".
  EXPECT_TRUE(store.page({}, {std::nullopt, 0}).value().nodes.empty());
}

}  // namespace
}  // namespace qlr::test
