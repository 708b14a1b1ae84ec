/*
 * Checks work items: the limits on their keys, their JSON form, and the state machine that moves
 * them from pending through running and waiting to an end state. make() gives a pending item and
 * running() the same item after a claim; the transition tests start from these and feed each
 * result into the next step. transition() returns a new item or an error and leaves the original
 * as it was, so one starting item can serve many cases. Budgets per work class decide when
 * repeated failures or lost leases become final.
 */
#include "model/work.h"

#include <gtest/gtest.h>

#include "json_support.h"

namespace qlr::model {
namespace {

using testing::at;
using testing::compact;
using testing::expect_refused;
using testing::J;
using testing::read;
using testing::repeat;

// Revision 2, priority 7 and time 100 reappear literally in the expected texts below (at(100) is
// 00:01:40), so changing them here breaks those tests.
Work make(WorkClass c = WorkClass::understanding) {
  WorkRequest request{StreamId::profile(),
                      *WorkKey::create(*WorkKind::create("embed"), "node:N", 2), c, 7};
  return Work::create(std::move(request), at(100));
}

// The values are picked to expose the written form: the attributes are given as b then a to show
// sorting, the deadline has a fraction of a second, and the gesture differs from the one assumed
// when it is absent.
Wait sample_wait() {
  return Wait{StreamId::governance(),
              Predicate{"node.created", {{"b", J("[1]")}, {"a", J(R"({"z":1,"y":2})")}}, {}},
              StreamSequence{9},
              at(1),
              at(2, 500'000'000),
              "attente",
              Gesture::attach_subject};
}

// Removes the first occurrence and fails if there is none, so a changed format cannot leave the
// text unedited and the test passing by accident. It returns void because ASSERT_NE needs that.
void remove_part(std::string& text, std::string_view part) {
  const size_t at_pos = text.find(part);
  ASSERT_NE(at_pos, std::string::npos) << part;
  text.erase(at_pos, part.size());
}

TEST(WorkKeyTest, ConstructorTables) {
  // The caller passes the offending text with its quotes, as the message shows it.
  const auto kebab = [](std::string_view shown) {
    return "work.kind doit être en kebab-case ascii (" + std::string(shown) + ")";
  };
  const std::string kind_ws = "work.kind doit être non vide, sans espace aux extrémités";
  // The table also fixes the order of the checks: blank ends first, then length, then the
  // alphabet. 300 capital letters therefore report the length, not the case. Dots, underscores and
  // doubled hyphens are accepted inside a kind, but a hyphen at either end is not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> kinds = {
      {std::string(128, 'a'), std::nullopt},
      {std::string(129, 'a'), "work.kind dépasse la borne de 128 octets (129)"},
      {"embed.v2_x--y", std::nullopt},
      {"7", std::nullopt},
      {"-a", kebab("\"-a\"")},
      {"a-", kebab("\"a-\"")},
      {"Aa", kebab("\"Aa\"")},
      {"a b", kebab("\"a b\"")},
      {"é", kebab("\"é\"")},
      {"", kind_ws},
      {" a", kind_ws},
      {"a\n", kind_ws},
      {std::string(300, 'A'), "work.kind dépasse la borne de 128 octets (300)"},
  };
  for (const auto& [text, error] : kinds) {
    auto r = WorkKind::create(text);
    if (error) {
      ASSERT_FALSE(r.has_value()) << text;
      EXPECT_EQ(r.error().to_string(), *error);
    } else {
      EXPECT_TRUE(r.has_value()) << text;
    }
  }
  const WorkKind k = *WorkKind::create("k");
  // The bound counts bytes, not characters: "é" takes two in UTF-8, so 256 of them make exactly
  // 512 and pass, while 257 make 514. In the last row the leading space is reported although the
  // text is also too long.
  const std::vector<std::pair<std::string, std::optional<std::string>>> inputs = {
      {std::string(512, 'i'), std::nullopt},
      {std::string(513, 'i'), "work.input dépasse la borne de 512 octets (513)"},
      {repeat("é", 256), std::nullopt},
      {repeat("é", 257), "work.input dépasse la borne de 512 octets (514)"},
      {" " + std::string(600, 'i'), "work.input doit être non vide, sans espace aux extrémités"},
  };
  for (const auto& [text, error] : inputs) {
    auto r = WorkKey::create(k, text, 0);
    if (error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().to_string(), *error);
    } else {
      EXPECT_TRUE(r.has_value());
    }
  }
}

TEST(WorkFormTest, RecordsRoundTripAndDefaults) {
  Predicate bare{"e", {}, {}};
  // An empty list of alternatives is left out when writing, and its absence reads back as an empty
  // list.
  EXPECT_EQ(compact(to_json(bare)), R"({"event_name":"e","attributes":{}})");
  EXPECT_TRUE(read<Predicate>(R"({"event_name":"e","attributes":{}})")->alternatives.empty());
  bare.alternatives = {"x"};
  EXPECT_EQ(compact(to_json(bare)), R"({"event_name":"e","attributes":{},"alternatives":["x"]})");
  // Attribute names come out sorted, a before b, but the value under a keeps its own order, z
  // before y.
  EXPECT_EQ(compact(to_json(sample_wait().predicate)),
            R"({"event_name":"node.created","attributes":{"a":{"z":1,"y":2},"b":[1]}})");

  std::string wait_text = compact(to_json(sample_wait()));
  EXPECT_NE(
      wait_text.find(
          R"("deadline":"1970-01-01T00:00:02.500Z","reason":"attente","gesture":"attach_subject"})"),
      std::string::npos);
  // The gesture has a default, retry, when absent. The deadline has none, so the same removal
  // below is an error.
  remove_part(wait_text, R"(,"gesture":"attach_subject")");
  EXPECT_EQ(read<Wait>(wait_text)->gesture, Gesture::retry);
  std::string no_deadline = wait_text;
  remove_part(no_deadline, R"(,"deadline":"1970-01-01T00:00:02.500Z")");
  expect_refused<Wait>(no_deadline, "missing field `deadline`");

  Work w = make();
  testing::expect_round_trip(w);
  // One value for each state other than pending, which the round trip just above already covers.
  for (const WorkState& s : std::vector<WorkState>{
           WorkState::Running{Lease{"me", at(5)}}, WorkState::Waiting{sample_wait()},
           WorkState::Completed{}, WorkState::Failed{FailureClass::guard_expired, "c"},
           WorkState::Cancelled{"r"}}) {
    w.state = s;
    testing::expect_round_trip(w);
  }
  EXPECT_EQ(compact(to_json(WorkState{WorkState::Failed{FailureClass::lease_lost, "c"}})),
            R"({"state":"failed","class":"lease_lost","cause":"c"})");
  EXPECT_EQ(compact(to_json(WorkState{})), R"({"state":"pending"})");
}

TEST(WorkFormTest, WorkReading) {
  const Work w = make();
  const std::string text = compact(to_json(w));
  // at(100) gives both times, and a new item starts with version 1 and its three counters at 0.
  EXPECT_EQ(
      text,
      R"({"id":")" + w.id.as_str() +
          R"(","key":{"kind":"embed","input":"node:N","revision":2},"class":"understanding",)"
          R"("aggregate":{"kind":"profile"},"priority":7,"state":{"state":"pending"},"attempts":0,)"
          R"("failures":0,"lease_losses":0,"version":1,"created_at":"1970-01-01T00:01:40Z",)"
          R"("updated_at":"1970-01-01T00:01:40Z"})");
  // Swaps the state object inside an otherwise valid item; 19 is the length of the pending form it
  // replaces.
  const auto with_state = [&](std::string_view state) {
    std::string t = text;
    t.replace(t.find(R"({"state":"pending"})"), 19, state);
    return t;
  };
  // Members that belong to another state are skipped: a lease next to pending does not make the
  // item running.
  EXPECT_EQ(
      read<Work>(
          with_state(R"({"state":"pending","lease":{"owner":"x","until":"2024-01-01T00:00:00Z"}})"))
          ->state,
      WorkState{});
  // The lease comes before the state tag, so the reader cannot depend on seeing the tag first.
  // 02:00 at +02:00 is midnight UTC, 1704067200.
  EXPECT_EQ(
      read<Work>(
          with_state(
              R"({"lease":{"owner":"x","until":"2024-01-01T02:00:00+02:00"},"state":"running"})"))
          ->state,
      (WorkState{WorkState::Running{Lease{"x", at(1704067200)}}}));
  expect_refused<Work>(with_state(R"({"state":"Pending"})"), "unknown variant `Pending`");
  expect_refused<Work>(with_state(R"("pending")"), "invalid type");
  expect_refused<Work>(with_state(R"({"state":"running"})"), "missing field `lease`");
  // Without the tag the missing state is what gets reported, not the malformed lease.
  expect_refused<Work>(with_state(R"({"lease":1})"), "missing field `state`");

  std::string extra = text;
  // Position 1 is just after the opening brace. The unknown member is dropped, so writing the item
  // again gives the first text.
  extra.insert(1, R"("junk":{"a":1},)");
  EXPECT_EQ(compact(to_json(*read<Work>(extra))), text);
  // 256 and -1 lie just outside the range of an unsigned 8-bit number, and both fail as values,
  // not as types.
  for (auto bad : {"256", "-1"}) {
    std::string t = text;
    t.replace(t.find(R"("priority":7)"), 12, std::string(R"("priority":)") + bad);
    expect_refused<Work>(t, "invalid value");
  }
  expect_refused<Work>("[1,2]", "invalid length 2, expected struct Work with 12 elements");
}

TEST(WorkTimeTest, FractionDigits) {
  // Fraction digits come in groups of three, using the fewest groups that hold the value exactly:
  // half a second is .500, not .5, and a single nanosecond needs all nine.
  const std::vector<std::pair<uint32_t, std::string>> cases = {{0, "00Z"},
                                                               {1'000'000, "00.001Z"},
                                                               {1'000, "00.000001Z"},
                                                               {1, "00.000000001Z"},
                                                               {500'000'000, "00.500Z"}};
  for (const auto& [nanos, suffix] : cases) {
    const std::string text = compact(to_json(Lease{"o", at(0, nanos)}));
    EXPECT_NE(text.find("T00:00:" + suffix), std::string::npos) << text;
  }
  EXPECT_EQ(read<Lease>(R"({"owner":"o","until":"1970-01-01T02:00:00+02:00"})")->until, at(0));
}

// ---- transitions ----

const Lease kLease{"worker-1", at(500)};

// The claim has already been counted, so the item returned has one attempt and version 2.
Work running(WorkClass c = WorkClass::understanding) {
  return *make(c).transition(WorkTransition::Claim{kLease}, at(200));
}

// The message names the event, such as work.started, and the state the item was in, so one helper
// serves all the refused pairs.
std::string refusal(std::string_view event, std::string_view state) {
  return "transition " + std::string(event) + " interdite depuis l'état " + std::string(state);
}

TEST(WorkTransitionTest, ClaimHeartbeatAndPayload) {
  Work w = make();
  // With four attempts already made, the claim must give 5: attempts rise when work is claimed,
  // not when it ends.
  w.attempts = 4;
  auto claimed = w.transition(WorkTransition::Claim{kLease}, at(200));
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(claimed->state, (WorkState{WorkState::Running{kLease}}));
  EXPECT_EQ(claimed->attempts, 5u);
  EXPECT_EQ(claimed->version, 2u);
  EXPECT_EQ(claimed->updated_at, at(200));
  EXPECT_EQ(claimed->created_at, w.created_at);
  const WorkTransition claim = WorkTransition::Claim{kLease};
  // The payload is asked of the item after the transition, which is why it carries attempt 5 and
  // not 4.
  auto payload = claimed->transition_payload(claim);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(
      compact(payload->json()),
      R"({"work_id":")" + w.id.as_str() +
          R"(","kind":"embed","input":"node:N","revision":2,"attempt":5,)"
          R"("transition":{"transition":"claim","lease":{"owner":"worker-1","until":"1970-01-01T00:08:20Z"}}})");

  EXPECT_EQ(claimed->transition(WorkTransition::Claim{kLease}, at(0)).error().to_string(),
            refusal("work.started", "running"));
  // A heartbeat replaces the end of the lease and keeps its owner.
  auto beat = claimed->transition(WorkTransition::Heartbeat{at(1)}, at(300));
  EXPECT_EQ(beat->state, (WorkState{WorkState::Running{Lease{"worker-1", at(1)}}}));
}

TEST(WorkTransitionTest, BudgetsOfLeaseLossesAndFailures) {
  Work w = running(WorkClass::learning);
  // Learning work survives two lost leases, returning to pending each time, and needs a new claim
  // before it can lose another. The third loss is final and the item records the count in its
  // cause.
  for (int i = 1; i <= 2; ++i) {
    w = *w.transition(WorkTransition::LeaseExpired{}, at(0));
    EXPECT_EQ(w.state.status(), WorkStatus::pending);
    w = *w.transition(WorkTransition::Claim{kLease}, at(0));
  }
  w = *w.transition(WorkTransition::LeaseExpired{}, at(0));
  EXPECT_EQ(w.state, (WorkState{WorkState::Failed{FailureClass::lease_lost, "bail perdu 3 fois"}}));

  // The number is the failure that ends the work. For understanding, failures 1 and 2 return it to
  // pending and the third makes it failed.
  const std::vector<std::pair<WorkClass, uint32_t>> fails_on = {
      {WorkClass::understanding, 3}, {WorkClass::maintenance, 2}, {WorkClass::orchestration, 5}};
  for (const auto& [c, n] : fails_on) {
    Work item = running(c);
    for (uint32_t i = 1; i < n; ++i) {
      item = *item.transition(WorkTransition::Fail{FailureClass::external_call, "x"}, at(0));
      EXPECT_EQ(item.state.status(), WorkStatus::pending);
      EXPECT_EQ(item.failures, i);
      item = *item.transition(WorkTransition::Claim{kLease}, at(0));
    }
    // The last failure has a different class and cause from the earlier ones, proving that the
    // final state keeps the last and not the first.
    item = *item.transition(WorkTransition::Fail{FailureClass::invalid_output, "last"}, at(0));
    EXPECT_EQ(item.state, (WorkState{WorkState::Failed{FailureClass::invalid_output, "last"}}))
        << as_str(c);
  }
  // A class that cannot be retried ends the work at once, whatever budget is left, and is not
  // counted as a failure.
  auto permanent =
      running().transition(WorkTransition::Fail{FailureClass::permanent_invariant, "p"}, at(0));
  EXPECT_EQ(permanent->state.status(), WorkStatus::failed);
  EXPECT_EQ(permanent->failures, 0u);
}

TEST(WorkTransitionTest, AllowedAndRefusedPairs) {
  const Work pending = make();
  const Work run = running();
  const Work waiting = *run.transition(WorkTransition::Await{sample_wait()}, at(0));
  EXPECT_EQ(waiting.state, (WorkState{WorkState::Waiting{sample_wait()}}));
  const Work completed =
      *run.transition(WorkTransition::Complete{{NodeId::from_text_unchecked("P")}}, at(0));
  // A single failure is enough here because dependency_missing is not retried. Were it retried,
  // the item would be pending and the all-zero row below would fail on the claim.
  const Work failed =
      *run.transition(WorkTransition::Fail{FailureClass::dependency_missing, "d"}, at(0));
  const Work cancelled = *pending.transition(WorkTransition::Cancel{"stop"}, at(0));
  EXPECT_EQ(cancelled.state, (WorkState{WorkState::Cancelled{"stop"}}));

  const EventRef by{StreamId::profile(), StreamSequence{1}};
  const std::vector<WorkTransition> all = {WorkTransition::Claim{kLease},
                                           WorkTransition::Heartbeat{at(1)},
                                           WorkTransition::LeaseExpired{},
                                           WorkTransition::Await{sample_wait()},
                                           WorkTransition::Woken{by},
                                           WorkTransition::Complete{{}},
                                           WorkTransition::Fail{FailureClass::external_call, "x"},
                                           WorkTransition::Cancel{"r"}};
  // Which of the eight transitions each state accepts, in the order of `all`.
  const std::vector<std::pair<const Work*, std::string>> table = {
      {&pending, "10000001"},   {&run, "01110111"},    {&waiting, "00001001"},
      {&completed, "00000000"}, {&failed, "00000000"}, {&cancelled, "00000000"}};
  for (const auto& [item, accepted] : table) {
    for (size_t i = 0; i < all.size(); ++i) {
      auto r = item->transition(all[i], at(0));
      if (accepted[i] == '1') {
        ASSERT_TRUE(r.has_value()) << item->state.name() << " " << all[i].event_name();
        // Whatever the transition, an accepted one adds exactly one to the version.
        EXPECT_EQ(r->version, item->version + 1);
      } else {
        ASSERT_FALSE(r.has_value()) << item->state.name() << " " << all[i].event_name();
        EXPECT_EQ(r.error().to_string(), refusal(all[i].event_name(), item->state.name()));
      }
    }
  }
  // The table tries Fail with external_call, which waiting refuses. With guard_expired the same
  // transition is accepted and final, so the answer depends on the class as well as the state.
  EXPECT_EQ(
      waiting.transition(WorkTransition::Fail{FailureClass::guard_expired, "late"}, at(0))->state,
      (WorkState{WorkState::Failed{FailureClass::guard_expired, "late"}}));
  EXPECT_EQ(waiting.transition(WorkTransition::Woken{by}, at(0))->state.status(),
            WorkStatus::pending);
  EXPECT_EQ(pending.transition(WorkTransition::Complete{{}}, at(0)).error().to_string(),
            refusal("work.completed", "pending"));

  Work at_max = run;
  // Counters are refused at their limit instead of wrapping. The item is reset to run before the
  // second case so that each one has a single counter at its maximum.
  at_max.lease_losses = UINT32_MAX;
  EXPECT_FALSE(at_max.transition(WorkTransition::LeaseExpired{}, at(0)).has_value());
  at_max = run;
  at_max.version = UINT64_MAX;
  EXPECT_FALSE(at_max.transition(WorkTransition::Cancel{"r"}, at(0)).has_value());
}

TEST(WorkTransitionTest, NamesFormsAndNewItems) {
  // Claim is missing here because its form is checked inside the payload test above; Await is
  // checked just below by one fragment.
  const std::vector<std::pair<WorkTransition, std::string>> forms = {
      {WorkTransition::LeaseExpired{}, R"({"transition":"lease_expired"})"},
      {WorkTransition::Heartbeat{at(1)},
       R"({"transition":"heartbeat","until":"1970-01-01T00:00:01Z"})"},
      {WorkTransition::Woken{EventRef{StreamId::profile(), StreamSequence{3}}},
       R"({"transition":"woken","by":{"stream":{"kind":"profile"},"sequence":3}})"},
      {WorkTransition::Complete{
           {NodeId::from_text_unchecked("A"), NodeId::from_text_unchecked("B")}},
       R"({"transition":"complete","produced":["A","B"]})"},
      {WorkTransition::Fail{FailureClass::external_call, "t"},
       R"({"transition":"fail","class":"external_call","cause":"t"})"},
      {WorkTransition::Cancel{"r"}, R"({"transition":"cancel","reason":"r"})"},
  };
  for (const auto& [t, form] : forms) EXPECT_EQ(compact(to_json(t)), form);
  EXPECT_NE(compact(to_json(WorkTransition{WorkTransition::Await{sample_wait()}}))
                .find(R"("gesture":"attach_subject")"),
            std::string::npos);
  // Must stay in the same order as the transitions listed below, since the two are compared by
  // index.
  const std::vector<std::string> names = {"work.started", "work.heartbeat", "work.lease-expired",
                                          "work.waiting", "work.woken",     "work.completed",
                                          "work.failed",  "work.cancelled"};
  const EventRef by{StreamId::profile(), StreamSequence{1}};
  const std::vector<WorkTransition> all = {WorkTransition::Claim{kLease},
                                           WorkTransition::Heartbeat{at(1)},
                                           WorkTransition::LeaseExpired{},
                                           WorkTransition::Await{sample_wait()},
                                           WorkTransition::Woken{by},
                                           WorkTransition::Complete{{}},
                                           WorkTransition::Fail{FailureClass::external_call, "x"},
                                           WorkTransition::Cancel{"r"}};
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].event_name(), names[i]);

  const Work expired = *running().transition(WorkTransition::LeaseExpired{}, at(0));
  auto p = expired.transition_payload(WorkTransition::LeaseExpired{});
  EXPECT_NE(compact(p->json()).find(R"("transition":{"transition":"lease_expired"}})"),
            std::string::npos);
  // The reason alone is 20000 bytes, so the payload exceeds its size bound; the error names the
  // payload as a whole, not the reason.
  WorkTransition huge = WorkTransition::Cancel{std::string(20000, 'r')};
  EXPECT_EQ(expired.transition_payload(huge).error().as_bound().field, "payload");

  const Work a = make(), b = make();
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.version, 1u);
  // The sum is 0 only if all three unsigned counters are, short of a wrap.
  EXPECT_EQ(a.attempts + a.failures + a.lease_losses, 0u);
  EXPECT_EQ(a.created_at, a.updated_at);
  EXPECT_EQ(a.stream().key(), "work:" + a.id.as_str());
  EXPECT_TRUE(WorkState{WorkState::Completed{}}.is_terminal());
  EXPECT_FALSE(WorkState{WorkState::Waiting{}}.is_terminal());
  EXPECT_TRUE(is_retryable(FailureClass::invalid_output));
  // Lost leases are counted against their own budget, so the class lease_lost is not one that a
  // Fail can retry.
  EXPECT_FALSE(is_retryable(FailureClass::lease_lost));
  EXPECT_EQ(lease_loss_budget(WorkClass::automation), 3u);
  EXPECT_EQ(failure_budget(WorkClass::automation), 5u);
}

}  // namespace
}  // namespace qlr::model
