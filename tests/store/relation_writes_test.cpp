// Relation creation is idempotent by key and journalled with its event;
// updates are version-checked and guarded once more in the transaction.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "model/event.h"
#include "model/relation.h"
#include "platform/json.h"
#include "ports/store_records.h"
#include "store/journal.h"
#include "tests/store/graph_fixture.h"

namespace qlr::store::test {
namespace {

using Outcome = ports::RelationWrite::Outcome;
using model::RelationStatus;

// Looks beneath the store's own answers, at the event streams and the counter row, so the tests
// can tell whether a call wrote anything.
class RelationWrites : public GraphTest {
 protected:
  // Gives 0 for a stream without events, which is how the tests show that a relation id was never
  // written. A failed read also gives 0, but marks the test as failed first.
  std::uint64_t head(const model::RelationId& id) {
    auto h = store::stream_head(store(), model::StreamId::relation(id));
    EXPECT_TRUE(h) << h.error();
    return h ? h->value_or(0) : 0;
  }

  // The recorded event `sequence` of the relation's stream.
  json::Value event(const model::RelationId& id, std::uint64_t sequence) {
    // An event row's id is the array of stream key and sequence, so one event is fetched directly
    // by its id.
    auto key = model::StreamId::relation(id).key();
    auto seq = int_value(sequence).value();
    std::string text = query("SELECT VALUE record FROM ONLY type::thing('qn_stream_events', [$stream, $seq]);",
                             bind_list({{"stream", engine::sql::Value::strand(key)}, {"seq", seq}}));
    auto outer = json::parse(text);  // a JSON string holding the event text
    // An answer that is not a JSON string, such as null for an absent event, comes back as its raw
    // text wrapped in a JSON string.
    if (!outer || !outer->is_string()) return json::Value(text);
    return json::parse(outer->as_string()).value_or(json::Value());
  }

  std::string counts() { return query("SELECT VALUE relations FROM ONLY qn_meta:counts;"); }
};

// Writers racing on one key and on keys of their own, beside a reader: one
// creation per key, the others find it, and the journal numbers every write
// once, in order.
TEST_F(RelationWrites, ConcurrentWritersEachSeeTheWritesBeforeTheirOwn) {
  const model::NodeId a = node();
  const model::NodeId b = node();
  constexpr int kWriters = 4;
  constexpr int kRounds = 6;
  // Two rounds share each kind, one on the common key and one on the writer's own, so kRounds may
  // not exceed twice the number of kinds.
  constexpr model::RelationType kTypes[] = {model::RelationType::supersedes, model::RelationType::confirms,
                                            model::RelationType::contradicts};
  std::vector<model::NodeId> ends;
  for (int i = 0; i < kWriters; ++i) ends.push_back(node());
  // Read after the nodes are made, so the difference taken at the end counts only the events of
  // the relations.
  const std::string journal_before = query("SELECT VALUE position FROM ONLY qn_meta:journal;");
  // One string per thread, with the last for the reader. No two threads touch the same string, so
  // no lock is needed, and the strings are read only after every thread has been joined.
  std::vector<std::string> failures(kWriters + 1);
  std::atomic<int> created{0};
  std::atomic<bool> writing{true};
  {
    // A reader outside the writers' lock all along: its reads are its own.
    std::jthread reader([&] {
      while (writing.load()) {
        auto end = store().get(a);
        // Finding no relation is fine here, since the writers may not have created it yet; only an
        // error counts as a failure.
        auto key = store().relation_by_key(model::RelationKey{a, b, kTypes[0]});
        if (!end || !*end) failures[kWriters] += end ? "a missing; " : end.error().to_string() + "; ";
        if (!key) failures[kWriters] += key.error().to_string() + "; ";
      }
    });
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      // The writer's number is captured by value, because w changes while the threads already
      // started are running.
      writers.emplace_back([&, w] {
        for (int round = 0; round < kRounds; ++round) {
          // Even rounds use the key all writers share, odd rounds a key from the writer's own
          // node. Writer 1 in round 3, for instance, links ends[1] to a with kTypes[1], and in
          // round 4 links a to b with kTypes[2].
          const bool shared_key = round % 2 == 0;
          auto r = relation(shared_key ? a : ends[w], shared_key ? b : a, kTypes[round / 2], RelationStatus::proposed,
                            0.5f);
          auto written = store().create_relation(r);
          if (!written) {
            failures[w] += written.error().to_string() + "; ";
          } else if (written->outcome == Outcome::created) {
            ++created;
          }
        }
      });
    }
    for (std::jthread& writer : writers) writer.join();
    // Must come after the writers are joined and before the block ends. The reader ignores the
    // stop request of jthread, so without this store its destructor would wait for ever.
    writing.store(false);
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  // Three keys shared by all, three of each writer's own.
  EXPECT_EQ(created.load(), 3 + 3 * kWriters);
  EXPECT_EQ(counts(), std::to_string(3 + 3 * kWriters));
  EXPECT_EQ(query("SELECT VALUE position FROM ONLY qn_meta:journal;"),
            std::to_string(std::stoull(journal_before) + 3 + 3 * kWriters));
}

TEST_F(RelationWrites, SecondCreationOfAKeyIsUnchangedAndWritesNothing) {
  auto a = node();
  auto b = node();
  // The confidence of 0.25, against 0.75 in the second attempt, shows which of the two relations a
  // call returns.
  auto r = relation(a, b, model::RelationType::supersedes, RelationStatus::proposed, 0.25f);
  auto first = store().create_relation(r);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->outcome, Outcome::created);
  EXPECT_EQ(first->relation, r);

  // Another id, the same key: the stored relation comes back untouched.
  auto again = relation(a, b, model::RelationType::supersedes, RelationStatus::proposed, 0.75f);
  auto second = store().create_relation(again);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, Outcome::unchanged);
  EXPECT_EQ(second->relation, r);

  EXPECT_EQ(counts(), "1");
  EXPECT_EQ(head(r.id), 1u);
  // The id offered the second time never got a stream: nothing at all is recorded under it.
  EXPECT_EQ(head(again.id), 0u);
  json::Value created = event(r.id, 1);
  EXPECT_EQ(*created.find("name"), json::Value("relation.created"));
  EXPECT_EQ(json::to_compact(*created.find("payload")).value(),
            R"({"kind":"inline","value":{"from":")" + a.as_str() + R"(","to":")" + b.as_str() +
                R"(","kind":"supersedes","status":"proposed","created_by":{"kind":"worker","name":"lecteur"}}})");

  // The edge joins the two node rows and repeats the filtered fields.
  EXPECT_EQ(query("SELECT VALUE [record::id(in), record::id(out), kind, status, version] FROM ONLY $id;",
                  bind_list({{"id", record_id("qn_relations", r.id.as_str())}})),
            R"([")" + a.as_str() + R"(",")" + b.as_str() + R"(","supersedes","proposed",1])");
  auto by_key = store().relation_by_key(r.key);
  ASSERT_TRUE(by_key) << by_key.error();
  EXPECT_EQ(*by_key, r);
}

// When the key exists, only the incoming status can be taken over; id, confidence and creator stay
// as stored. Equal statuses change nothing whoever asks. A decided relation is not put back to
// proposed by a worker or by resonance, but a person or the system may do so.
TEST_F(RelationWrites, ExistingKeyIsKeptUnchangedOrGivenTheIncomingStatus) {
  struct Case {
    const char* name;
    RelationStatus stored;
    RelationStatus incoming;
    model::CreatedBy creator;
    Outcome outcome;
  };
  const Case cases[] = {
      {"decided, worker proposal", RelationStatus::validated, RelationStatus::proposed,
       model::CreatedBy::worker("lecteur"), Outcome::kept},
      {"decided, resonance proposal", RelationStatus::rejected, RelationStatus::proposed,
       model::CreatedBy::resonance(), Outcome::kept},
      {"decided, person proposal", RelationStatus::validated, RelationStatus::proposed, model::CreatedBy::person(),
       Outcome::updated},
      {"decided, system proposal", RelationStatus::validated, RelationStatus::proposed, model::CreatedBy::system(),
       Outcome::updated},
      {"proposed, worker decision", RelationStatus::proposed, RelationStatus::validated,
       model::CreatedBy::worker("lecteur"), Outcome::updated},
      {"proposed twice", RelationStatus::proposed, RelationStatus::proposed, model::CreatedBy::worker("lecteur"),
       Outcome::unchanged},
      {"decided twice", RelationStatus::resolved, RelationStatus::resolved, model::CreatedBy::worker("lecteur"),
       Outcome::unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = node();
    auto b = node();
    auto stored = link(a, b, model::RelationType::confirms, c.stored, 0.5f);
    auto incoming = relation(a, b, model::RelationType::confirms, c.incoming, 0.9f, c.creator);
    // The actor is a person in every case while the creator varies. The worker proposal is still
    // kept, so the rule looks at the creator, whereas the recorded event names the actor.
    incoming.provenance.actor = model::Actor::person();
    auto written = store().create_relation(incoming);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->outcome, c.outcome);

    // Built from the stored relation, so an update that also copied the incoming confidence of 0.9
    // over the stored 0.5 would fail.
    model::Relation expected = stored;
    if (c.outcome == Outcome::updated) {
      expected.status = c.incoming;
      expected.version = 2;
    }
    EXPECT_EQ(written->relation, expected);
    EXPECT_EQ(store().get_relation(stored.id).value(), expected);
    EXPECT_EQ(head(stored.id), c.outcome == Outcome::updated ? 2u : 1u);
    // Even when the status is taken over, the event goes to the stored relation's stream and the
    // incoming id stays unused.
    EXPECT_EQ(head(incoming.id), 0u);
    if (c.outcome == Outcome::updated) {
      json::Value set = event(stored.id, 2);
      EXPECT_EQ(*set.find("name"), json::Value("relation.status-set"));
      EXPECT_EQ(json::to_compact(*set.find("actor")).value(), R"({"kind":"person"})");
      EXPECT_EQ(json::to_compact(*set.find("payload")).value(),
                std::string(R"({"kind":"inline","value":{"version":2,"change":{"change":"set_status","value":)") +
                    R"({"status":")" + std::string(model::as_str(c.incoming)) + R"(","by":{"kind":"person"}}}}})");
    }
  }
  // One creation for each of the seven cases; the second write of each case adds nothing to the
  // counter.
  EXPECT_EQ(counts(), "7");
}

TEST_F(RelationWrites, CreationChecksTheRelationAndBothEndsFirst) {
  auto a = node();
  auto missing = model::NodeId::create();
  auto also_missing = model::NodeId::create();
  struct Case {
    const char* name;
    model::Relation relation;
    std::string error;
  };
  // The cases also fix the order of the checks. With both ends missing the source is the one
  // reported, and a version of 0 is reported even though the target is missing too, so the
  // relation itself is checked before its ends are looked up.
  const Case cases[] = {
      {"loop", relation(a, a), "une relation relie deux nœuds distincts"},
      {"missing target", relation(a, missing), "introuvable : nœud " + missing.as_str()},
      {"missing source", relation(missing, a), "introuvable : nœud " + missing.as_str()},
      {"both missing", relation(missing, also_missing), "introuvable : nœud " + missing.as_str()},
      {"version 0", [&] {
         auto r = relation(a, missing);
         r.version = 0;
         return r;
       }(),
       "magasin : version de relation nulle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = store().create_relation(c.relation);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), c.error);
  }
  // The counter row does not exist yet, so the refused creations left no trace there, not even a
  // zero.
  EXPECT_EQ(counts(), "null");
}

// Versions and event sequences count separately. A relation created at version 5 has its first
// event at sequence 1, and the update to version 6 is event 2.
TEST_F(RelationWrites, GivenVersionIsKeptAndUpdatesCountFromIt) {
  auto a = node();
  auto b = node();
  auto r = relation(a, b);
  r.version = 5;
  ASSERT_EQ(store().create_relation(r).value().outcome, Outcome::created);
  EXPECT_EQ(store().get_relation(r.id).value()->version, 5u);

  auto set = model::RelationChange::set_status(RelationStatus::rejected, model::Actor::tool("revue"));
  auto updated = store().update_relation(r.id, 5, set, {});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->version, 6u);
  EXPECT_EQ(updated->status, RelationStatus::rejected);
  EXPECT_EQ(store().get_relation(r.id).value(), *updated);
  EXPECT_EQ(json::to_compact(*event(r.id, 2).find("actor")).value(), R"({"kind":"tool","name":"revue"})");

  // Repeats the same change with the version it had before. The conflict reports both the version
  // given, 5, and the one stored, 6.
  auto stale = store().update_relation(r.id, 5, set, {});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), ports::PortError::version_conflict("relation " + r.id.as_str(), 5, 6));
  auto stranger = model::RelationId::create();
  EXPECT_EQ(store().update_relation(stranger, 1, set, {}).error(),
            ports::PortError::not_found("relation " + stranger.as_str()));
  // Neither the stale update nor the one for an unknown id added an event.
  EXPECT_EQ(head(r.id), 2u);
}

// A confirmation and a confidence change carry no actor, unlike a status change, and the
// confirmation's event is recorded under the system.
TEST_F(RelationWrites, ConfirmationAndConfidenceAreRecordedBySystem) {
  auto a = node();
  auto b = node();
  auto r = link(a, b);
  auto when = *platform::UtcTime::from_unix_seconds(1700000000);

  auto confirmed = store().update_relation(r.id, 1, model::RelationChange::confirm(), when);
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(confirmed->last_confirmed_at, when);
  json::Value recorded = event(r.id, 2);
  EXPECT_EQ(*recorded.find("name"), json::Value("relation.confirmed"));
  EXPECT_EQ(json::to_compact(*recorded.find("actor")).value(), R"({"kind":"system"})");
  EXPECT_EQ(json::to_compact(*recorded.find("payload")).value(),
            R"({"kind":"inline","value":{"version":2,"change":{"change":"confirm"}}})");

  auto refused = store().update_relation(r.id, 2, model::RelationChange::set_confidence(1.5f), when);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "confiance hors [0,1] : 1.5");
  EXPECT_EQ(store().get_relation(r.id).value(), *confirmed);

  // Passes version 2 again, the same as the refused call: a refusal does not advance the version,
  // so the caller need not read the relation anew.
  auto lowered = store().update_relation(r.id, 2, model::RelationChange::set_confidence(0.25f), when);
  ASSERT_TRUE(lowered) << lowered.error();
  EXPECT_EQ(lowered->confidence, 0.25f);
  EXPECT_EQ(*event(r.id, 3).find("name"), json::Value("relation.confidence-set"));
  // The three events are the creation, the confirmation and the accepted confidence; the refused
  // one left none.
  EXPECT_EQ(head(r.id), 3u);
  // The duplicated field follows the record, so filters see the new value.
  EXPECT_EQ(query("SELECT VALUE confidence FROM ONLY $id;", bind_list({{"id", record_id("qn_relations", r.id.as_str())}})),
            "0.25");
}

// Only the duplicated version field is set to 7, while the record text still says 1. The caller's
// version therefore matches the record and the update gets as far as the transaction, where the
// guard on the field stops it.
TEST_F(RelationWrites, GuardRefusesAnEdgeChangedBehindTheStore) {
  auto a = node();
  auto b = node();
  auto r = link(a, b);
  ASSERT_EQ(query("UPDATE $id SET version = 7 RETURN NONE;", bind_list({{"id", record_id("qn_relations", r.id.as_str())}})),
            "[]");
  auto updated = store().update_relation(r.id, 1, model::RelationChange::confirm(), {});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().to_string(), "magasin : An error occurred: concurrent relation version change");
  EXPECT_EQ(head(r.id), 1u) << "the event went with the refused transaction";
}

// The key is new, but the id already has a stream with one event. A creation expects an empty
// stream, hence the conflict between 0 and 1, and neither the key nor the counter may keep
// anything of the attempt.
TEST_F(RelationWrites, RelationIdWithEventsCannotBeCreatedAgain) {
  auto a = node();
  auto b = node();
  auto c = node();
  auto r = link(a, b);
  auto reused = relation(a, c);
  reused.id = r.id;
  auto written = store().create_relation(reused);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), ports::PortError::version_conflict("relation:" + r.id.as_str(), 0, 1));
  EXPECT_EQ(store().relation_by_key(reused.key).value(), std::nullopt);
  EXPECT_EQ(counts(), "1");
}

// 9223372036854775807 is the highest version the engine can hold, so there is no next one. Both
// ways of changing a relation must refuse: a creation that would take over a status, and a direct
// update.
TEST_F(RelationWrites, ExhaustedStoredVersionIsNotChanged) {
  auto a = node();
  auto b = node();
  auto r = relation(a, b);
  r.version = 9223372036854775807ull;
  ASSERT_EQ(store().create_relation(r).value().outcome, Outcome::created);
  // The kind has to match the one the relation above was given by default. With another kind this
  // would be a new key and would simply be created.
  auto decided = relation(a, b, model::RelationType::confirms, RelationStatus::validated);
  auto written = store().create_relation(decided);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "magasin : version du document épuisée");
  EXPECT_EQ(store().update_relation(r.id, r.version, model::RelationChange::confirm(), {}).error().to_string(),
            "magasin : version du document épuisée");
}

}  // namespace
}  // namespace qlr::store::test
