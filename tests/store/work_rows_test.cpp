/*
 * Tests the helpers beneath the store's work operations, and the rows those operations leave
 * behind. The first four tests are pure: order keys and their cursor text, lease arithmetic, and
 * the check on an item before it is stored. The others use the fixture's store and call
 * apply_work_transition directly, handing it an item as the caller last read it, then inspect
 * single fields, the busy mark and the event stream. Several of them pass a stale or altered copy
 * on purpose, to see which guard stops it and that nothing was written.
 */
#include "store/work_rows.h"

#include <gtest/gtest.h>

#include <limits>

#include "store/operation.h"
#include "tests/store/work_fixture.h"

namespace qlr::store::test {
namespace {

using model::Work;
using model::WorkTransition;

TEST(WorkOrderKey, FloorsSecondsAndKeepsTheNanosPastThem) {
  Work work;
  work.id = model::WorkId::from_text_unchecked("01J00000000000000000000WRK");
  // The instant lies 1.99999975 seconds before 1970. Rounding toward zero would give second -1;
  // flooring gives -2, and the 250 nanoseconds stay positive, so keys sort in time order on both
  // sides of zero.
  work.created_at = at(-2, 250);  // 1969-12-31T23:59:58.00000025Z
  const WorkOrderKey key = work_order_key(work);
  EXPECT_EQ(key, (WorkOrderKey{-2, 250, "01J00000000000000000000WRK"}));
  // Writing and parsing must be exact inverses, because a cursor handed out with one page comes
  // back as text with the next request.
  EXPECT_EQ(work_cursor(key).value(), "[-2,250,\"01J00000000000000000000WRK\"]");
  EXPECT_EQ(parse_work_cursor("[-2,250,\"01J00000000000000000000WRK\"]").value(), key);
}

TEST(WorkCursor, RefusesWhatIsNotATripleOfTheRightTypes) {
  const std::string invalid = "magasin : curseur de travaux invalide";
  struct Case {
    std::string text;
    std::string error;
  };
  // Two refusals are told apart. A wrong shape, a wrong type or a number too large for its field
  // is an invalid cursor: 4294967296 is 2^32, one more than 32 bits hold, and 9223372036854775808
  // is 2^63, one more than a signed 64-bit second holds. Nanoseconds that fit in 32 bits but reach
  // a full second get their own message.
  const Case cases[] = {
      {"not json", invalid},
      {"{\"seconds\":1,\"nanos\":2,\"id\":\"x\"}", invalid},
      {"[1,2]", invalid},
      {"[1,2,\"x\",4]", invalid},
      {"[1.5,2,\"x\"]", invalid},
      {"[1,-2,\"x\"]", invalid},
      {"[1,4294967296,\"x\"]", invalid},
      {"[9223372036854775808,0,\"x\"]", invalid},
      {"[1,2,3]", invalid},
      {"[1,1000000000,\"x\"]", "magasin : nanos du curseur invalides"},
      {"[1,4294967295,\"x\"]", "magasin : nanos du curseur invalides"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_work_cursor(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().to_string(), c.error);
  }
  // The largest nanosecond part that is accepted, one below the refused 1000000000.
  EXPECT_EQ(parse_work_cursor("[1,999999999,\"x\"]").value(), (WorkOrderKey{1, 999999999, "x"}));
}

TEST(LeaseUntil, AddsTheSpanAndRefusesWhatDoesNotFit) {
  // A lease can fail at two points: the span itself may not fit the duration type, or the span
  // fits but its sum with the current time passes the last instant UtcTime can hold.
  const std::string too_long = "magasin : Source duration value is out of range for the target type";
  const std::string out_of_bounds = "magasin : bail hors borne";
  const platform::UtcTime now = at(1000, 500);
  // An empty until marks a case that must fail, and only then is error compared.
  struct Case {
    LeaseSpan span;
    std::optional<platform::UtcTime> until;
    std::string error;
  };
  // In the second case 500 + 600000000 gives 600000500 nanoseconds with no carry. In the third,
  // 2500000000 nanoseconds are two seconds and 500000000, so 1000 becomes 1002. The longest span,
  // 9223372036854775.807 seconds, is 2^63 - 1 microseconds, and one more nanosecond is refused.
  // With one second less, 4294967295 nanoseconds still carry four seconds and pass that limit. The
  // last span, about 263000 years, fits as a duration but its sum leaves the calendar.
  const Case cases[] = {
      {{0, 0}, now, ""},
      {{30, 600000000}, at(1030, 600000500), ""},
      {{0, 2500000000U}, at(1002, 500000500), ""},  // nanoseconds of whole seconds carry over
      // The largest span itself is accepted by the conversion; the calendar ends first.
      {{9223372036854775ULL, 807000000U}, std::nullopt, out_of_bounds},
      {{9223372036854775ULL, 807000001U}, std::nullopt, too_long},
      {{9223372036854774ULL, 4294967295U}, std::nullopt, too_long},
      {{std::numeric_limits<std::uint64_t>::max(), 999999999U}, std::nullopt, too_long},
      {{std::numeric_limits<std::uint64_t>::max() - 1, 4294967295U}, std::nullopt, too_long},
      {{8300000000000ULL, 0}, std::nullopt, out_of_bounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.span.seconds) + "s " + std::to_string(c.span.nanos) + "ns");
    auto until = lease_until(now, c.span);
    if (c.until) {
      ASSERT_TRUE(until) << until.error();
      EXPECT_EQ(*until, *c.until);
    } else {
      ASSERT_FALSE(until);
      EXPECT_EQ(until.error().to_string(), c.error);
    }
  }
  // From the last representable instant even one nanosecond is too much, and it is reported as an
  // error instead of wrapping.
  EXPECT_EQ(lease_until(platform::UtcTime::max(), {0, 1}).error().to_string(), out_of_bounds);
}

TEST(CheckStoredWork, RefusesBadKeysAndVersionsOutsideTheEngineIntegers) {
  Work good;
  good.key = work_key("summarise-node");
  struct Case {
    std::string name;
    Work work;
    std::string error;  // empty: accepted
  };
  // Each case starts from a copy of the valid item and changes a single property, so a refusal can
  // only come from that property.
  auto with = [&](auto change) {
    Work w = good;
    change(w);
    return w;
  };
  // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit integer. It is accepted, and the
  // next value, which still fits the unsigned version field, is refused.
  const Case cases[] = {
      {"good", good, ""},
      {"largest version", with([](Work& w) { w.version = 9223372036854775807ULL; }), ""},
      {"version 0", with([](Work& w) { w.version = 0; }), "magasin : version de travail nulle"},
      {"version too large", with([](Work& w) { w.version = 9223372036854775808ULL; }),
       "magasin : out of range integral type conversion attempted"},
      {"kind not kebab", with([](Work& w) { w.key.kind = model::WorkKind::from_text_unchecked("Not_Kebab"); }),
       "work.kind"},
      {"input with a space at its end", with([](Work& w) { w.key.input = "x "; }), "work.input"},
      {"input of 513 bytes", with([](Work& w) { w.key.input = std::string(513, 'x'); }), "work.input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_stored_work(c.work);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
      continue;
    }
    ASSERT_FALSE(checked);
    // A substring is enough here, since for key faults the table gives only the name of the
    // offending field.
    EXPECT_NE(checked.error().to_string().find(c.error), std::string::npos) << checked.error();
    // Key faults are the model's own failures, not the store's.
    if (c.error.starts_with("work.")) {
      EXPECT_NE(checked.error().get_if<model::ModelError>(), nullptr);
    }
  }
}

TEST_F(WorkStoreTest, CreationWritesTwinRowsAKeyRowTheCounterAndOneEvent) {
  Work work = enqueue(request(work_key("summarise-node", "n-1", 3)), at(100, 7));
  // The twin row lives in the order table under an id built from creation time and work id, which
  // is what lets a listing read in creation order.
  const engine::sql::Id order = work_order_id(work_order_key(work));

  // The id is left out because it is the one part in which the twins differ; every other field
  // must be equal.
  const std::string row = last_json(store(), "SELECT * OMIT id FROM ONLY $id;",
                                    bind_list({{"id", record_id(kWorksTable, work.id.as_str())}}));
  EXPECT_EQ(row, last_json(store(), "SELECT * OMIT id FROM ONLY $id;",
                           bind_list({{"id", record_id(kWorkOrderTable, order)}})));
  EXPECT_EQ(work_field(work, "status"), "\"pending\"");
  EXPECT_EQ(work_field(work, "class"), "\"understanding\"");
  EXPECT_EQ(work_field(work, "aggregate"), "\"" + work.aggregate.key() + "\"");
  EXPECT_EQ(work_field(work, "ordering"), "[100,7,\"" + work.id.as_str() + "\"]");
  // busy_id names the row that marks this aggregate as busy. The pending item already carries the
  // name, although the mark itself is not set, as the null target below shows.
  EXPECT_EQ(work_field(work, "busy_id"), "\"qn_work_busy:`" + work.aggregate.key() + "`\"");
  // The row stores the item's JSON as text and field() returns that text as a JSON string, so the
  // expected value is wrapped and escaped once more.
  EXPECT_EQ(work_field(work, "record"), json::to_compact(json::Value(json_text(work).value())).value());
  EXPECT_EQ(last_json(store(), "SELECT VALUE [waiting_stream, deadline] FROM ONLY $id;",
                      bind_list({{"id", record_id(kWorksTable, work.id.as_str())}})),
            "[null,null]");
  // The key row's id is the key itself as JSON text. Equal keys therefore lead to the same row,
  // and its target points to the one item stored for that key.
  EXPECT_EQ(field(kWorkKeysTable, engine::sql::Id::string("{\"kind\":\"summarise-node\",\"input\":\"n-1\",\"revision\":3}"),
                  "target"),
            "\"qn_works:" + work.id.as_str() + "\"");
  EXPECT_EQ(last_json(store(), "SELECT VALUE works FROM ONLY qn_meta:counts;"), "1");
  EXPECT_EQ(busy_target(work.aggregate), "null");
  EXPECT_EQ(stream_names(work), "[\"work.enqueued\"]");
}

TEST_F(WorkStoreTest, RunningItemsHoldTheirAggregateAndWaitsRecordTheirStream) {
  Work first = enqueue(request(work_key("summarise-node", "first")));
  Work second = enqueue(request(work_key("summarise-node", "second")));

  // Takes the whole item as last read, not an id and a version; the version inside it is what gets
  // compared with the stored one.
  auto claimed = apply_work_transition(store(), first, WorkTransition::Claim{{"w", at(500)}}, at(200));
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->attempts, 1u);
  EXPECT_EQ(claimed->version, 2u);
  EXPECT_EQ(claimed->updated_at, at(200));
  EXPECT_EQ(work_field(first, "status"), "\"running\"");
  // 500 seconds after the start of 1970 is eight minutes and twenty seconds past midnight. For a
  // running item the deadline is the end of its lease.
  EXPECT_EQ(work_field(first, "deadline"), "\"1970-01-01T00:08:20Z\"");
  EXPECT_EQ(busy_target(first.aggregate), "\"qn_works:" + first.id.as_str() + "\"");
  EXPECT_EQ(stream_names(first), "[\"work.enqueued\",\"work.started\"]");
  const std::string started = last_json(
      store(), "SELECT VALUE record FROM ONLY $id;",
      bind_list({{"id", record_id("qn_stream_events", engine::sql::Id(engine::sql::Array{
                                                          engine::sql::Value::strand(first.stream().key()),
                                                          engine::sql::Value(2LL)}))}}));
  EXPECT_NE(started.find("\\\"attempt\\\":1,\\\"transition\\\":{\\\"transition\\\":\\\"claim\\\""), std::string::npos)
      << started;

  // A second item of the same aggregate cannot run meanwhile; nothing of it is stored.
  auto refused = apply_work_transition(store(), second, WorkTransition::Claim{{"w", at(500)}}, at(200));
  // Both requests used the default aggregate, session A, and the first item holds its mark.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "magasin : An error occurred: aggregate already running");
  // Status and events are both read back, because a refused claim must leave neither a changed row
  // nor a "work.started" event.
  EXPECT_EQ(work_field(second, "status"), "\"pending\"");
  EXPECT_EQ(stream_names(second), "[\"work.enqueued\"]");

  // Waiting: the awaited stream and the deadline are on the row, the mark is gone.
  model::Wait wait;
  wait.stream = session('W');
  wait.predicate.event_name = "node.created";
  wait.registered_at = at(210);
  wait.deadline = at(900);
  wait.reason = "needs a node";
  // Passes the claimed copy, at version 2, and moves the stored item to version 3.
  auto waiting = apply_work_transition(store(), *claimed, WorkTransition::Await{wait}, at(210));
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(work_field(first, "waiting_stream"), "\"" + session('W').key() + "\"");
  EXPECT_EQ(work_field(first, "deadline"), "\"1970-01-01T00:15:00Z\"");
  EXPECT_EQ(busy_target(first.aggregate), "null");

  // Stale reads are refused by the version guard inside the transaction.
  auto stale = apply_work_transition(store(), *claimed, WorkTransition::Complete{}, at(220));
  // The copy still says running at version 2, a state from which completing is allowed, so the
  // version is what stops it: the row is already at 3.
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().to_string(), "magasin : An error occurred: concurrent work version change");
}

TEST_F(WorkStoreTest, ExhaustedCountersAndVersionsStopATransitionBeforeAnyWrite) {
  Work work = enqueue(request(work_key("summarise-node")));
  auto running = apply_work_transition(store(), work, WorkTransition::Claim{{"w", at(500)}}, at(200));
  ASSERT_TRUE(running) << running.error();
  // The two failure classes differ in bookkeeping: external_call raises the failure counter and so
  // can exhaust it, while permanent_invariant does not touch it.
  const WorkTransition external = WorkTransition::Fail{model::FailureClass::external_call, "down"};
  const WorkTransition permanent = WorkTransition::Fail{model::FailureClass::permanent_invariant, "bad"};

  struct Case {
    std::string name;
    void (*change)(Work&);
    WorkTransition transition;
    std::string error;  // empty: the transition is stored
  };
  // 4294967295 is the largest 32-bit counter and 9223372036854775807 the largest version the rows
  // can hold, so adding one has no valid result. The case that succeeds must stay last: it adds an
  // event, and the refused cases expect exactly two.
  const Case cases[] = {
      {"lease losses", [](Work& w) { w.lease_losses = 4294967295U; }, WorkTransition::LeaseExpired{},
       "magasin : compteur du travail épuisé"},
      {"failures", [](Work& w) { w.failures = 4294967295U; }, external, "magasin : compteur du travail épuisé"},
      {"version", [](Work& w) { w.version = 9223372036854775807ULL; }, WorkTransition::Complete{},
       "magasin : version du document épuisée"},
      {"other failure class", [](Work& w) { w.failures = 4294967295U; }, permanent, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this copy in memory is altered; the stored row stays at version 2 with its real
    // counters. Starting afresh from the running item keeps one case's change out of the next.
    Work stored = *running;
    c.change(stored);
    auto next = apply_work_transition(store(), stored, c.transition, at(300));
    if (c.error.empty()) {
      // The last case: a failure that raises no counter ignores them.
      ASSERT_TRUE(next) << next.error();
      // A permanent failure ends the item at once, with the class and message it was given.
      EXPECT_EQ(next->state, model::WorkState(model::WorkState::Failed{model::FailureClass::permanent_invariant, "bad"}));
      continue;
    }
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().to_string(), c.error);
    EXPECT_EQ(stream_names(work), "[\"work.enqueued\",\"work.started\"]");
  }
}

}  // namespace
}  // namespace qlr::store::test
