/*
 * Follows single items through the store's update call and checks the views that depend on their
 * state. update takes an id, the version the caller saw, a transition and an instant, and returns
 * the item as stored, whose version the next call has to pass. Along the way the tests check that
 * refused updates change nothing, that leases and failures run out after a fixed number of tries,
 * and that waiting_on_stream and next_deadline follow the current state.
 */
#include <gtest/gtest.h>

#include "tests/store/work_fixture.h"

namespace qlr::store::test {
namespace {

using model::FailureClass;
using model::Work;
using model::WorkClass;
using model::WorkTransition;

// Only the stream and the deadline differ between the tests; the registration time is fixed at
// 150.
model::Wait wait_on(model::StreamId stream, platform::UtcTime deadline) {
  model::Wait wait;
  wait.stream = std::move(stream);
  wait.predicate.event_name = "node.created";
  wait.registered_at = at(150);
  wait.deadline = deadline;
  wait.reason = "needs a node";
  return wait;
}

TEST_F(WorkStoreTest, UpdateGuardsTheVersionTheCallerSaw) {
  Work work = enqueue(request(work_key("summarise-node")));
  auto running = store().update(work.id, 1, WorkTransition::Claim{{"w", at(500)}}, at(200));
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(running->version, 2u);

  // The same claim again with version 1 meets an item already at 2. The error carries both
  // numbers, the expected and the found, and the stored item stays as the first claim left it.
  auto repeated = store().update(work.id, 1, WorkTransition::Claim{{"w", at(500)}}, at(201));
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), ports::PortError::version_conflict("travail " + work.id.as_str(), 1, 2));
  EXPECT_EQ(store().get(work.id).value(), std::optional<Work>(*running));

  // Unknown ids are reported before any version is compared.
  auto missing = store().update(model::WorkId::from_text_unchecked("01J0000000000000000000NONE"), 99,
                                WorkTransition::Complete{}, at(210));
  // Had the version been compared first, 99 would have produced a conflict instead of this
  // message.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "introuvable : travail 01J0000000000000000000NONE");

  // Version 2 is current, so this refusal is about the transition itself: a running item is not
  // waiting and cannot be woken.
  auto forbidden = store().update(work.id, 2, WorkTransition::Woken{}, at(210));
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().to_string(), "transition work.woken interdite depuis l'état running");
  EXPECT_NE(forbidden.error().get_if<model::ModelError>(), nullptr);
  EXPECT_EQ(stream_names(work), "[\"work.enqueued\",\"work.started\"]");

  // An event payload beyond the model's bound is the model's refusal; nothing is stored.
  auto oversized = store().update(work.id, 2, WorkTransition::Cancel{std::string(20000, 'r')}, at(220));
  ASSERT_FALSE(oversized);
  EXPECT_NE(oversized.error().get_if<model::ModelError>(), nullptr) << oversized.error();
  EXPECT_EQ(store().get(work.id).value(), std::optional<Work>(*running));
}

TEST_F(WorkStoreTest, HeartbeatKeepsTheMarkAndLeaseExpiriesEndInFailure) {
  Work work = enqueue(request(work_key("summarise-node")));
  Work current = store().update(work.id, 1, WorkTransition::Claim{{"w", at(500)}}, at(200)).value();
  // The heartbeat moves the lease end from 500 to 800, which the row shows as 00:13:20, and the
  // aggregate stays marked by the same item.
  current = store().update(work.id, current.version, WorkTransition::Heartbeat{at(800)}, at(300)).value();
  EXPECT_EQ(current.state, model::WorkState(model::WorkState::Running{{"w", at(800)}}));
  EXPECT_EQ(work_field(work, "deadline"), "\"1970-01-01T00:13:20Z\"");
  EXPECT_EQ(busy_target(work.aggregate), "\"qn_works:" + work.id.as_str() + "\"");

  // The versions run as follows: creation 1, claim 2, heartbeat 3, first loss 4, claim 5, second
  // loss 6, claim 7, third loss 8.
  for (std::uint32_t loss = 1; loss <= 3; ++loss) {
    SCOPED_TRACE(loss);
    // Every loss releases the aggregate and clears the deadline, the last one included, so other
    // items of that aggregate can run again.
    current = store().update(work.id, current.version, WorkTransition::LeaseExpired{}, at(900)).value();
    EXPECT_EQ(current.lease_losses, loss);
    EXPECT_EQ(busy_target(work.aggregate), "null");
    EXPECT_EQ(work_field(work, "deadline"), "null");
    // After the first and second loss the item is pending and has to be claimed again before it
    // can lose another lease. After the third it has failed, and a claim would be refused.
    if (loss < 3) {
      EXPECT_EQ(current.state.status(), model::WorkStatus::pending);
      current = store().update(work.id, current.version, WorkTransition::Claim{{"w", at(950)}}, at(910)).value();
    }
  }
  // The message is made by the transition and contains the number of losses.
  EXPECT_EQ(current.state, model::WorkState(model::WorkState::Failed{FailureClass::lease_lost, "bail perdu 3 fois"}));
  EXPECT_EQ(current.version, 8u);  // seven transitions after the creation
}

TEST_F(WorkStoreTest, RetryableFailuresFollowTheClassLimit) {
  Work work = enqueue(request(work_key("compact-journal"), session('M'), WorkClass::maintenance));
  Work current = store().update(work.id, 1, WorkTransition::Claim{{"w", at(500)}}, at(200)).value();
  // The first failure puts the item back to pending with a count of 1, so it can be claimed again.
  current = store()
                .update(work.id, current.version, WorkTransition::Fail{FailureClass::external_call, "timeout"}, at(210))
                .value();
  EXPECT_EQ(current.state.status(), model::WorkStatus::pending);
  EXPECT_EQ(current.failures, 1u);
  current = store().update(work.id, current.version, WorkTransition::Claim{{"w", at(500)}}, at(220)).value();
  current = store()
                .update(work.id, current.version, WorkTransition::Fail{FailureClass::invalid_output, "garbled"}, at(230))
                .value();
  // The second failure ends this maintenance item, and the final state keeps the class and text of
  // that last failure. Both failures appear as "work.failed", so the event name alone does not
  // tell a retry from the end.
  EXPECT_EQ(current.state, model::WorkState(model::WorkState::Failed{FailureClass::invalid_output, "garbled"}));
  EXPECT_EQ(stream_names(work),
            "[\"work.enqueued\",\"work.started\",\"work.failed\",\"work.started\",\"work.failed\"]");
}

TEST_F(WorkStoreTest, WaitsAreFoundByTheStreamTheyAwait) {
  // A stream nobody waits on gives an empty list, not an error.
  EXPECT_EQ(store().waiting_on_stream(session('W')).value(), std::vector<Work>());
  Work waiter = enqueue(request(work_key("summarise-node", "waiter"), session('C')));
  Work other = enqueue(request(work_key("summarise-node", "other"), session('D')));
  for (const Work* w : {&waiter, &other}) {
    // The items belong to different aggregates, so both can be running at once; only a running
    // item can start to wait here.
    ASSERT_TRUE(store().update(w->id, 1, WorkTransition::Claim{{"w", at(700)}}, at(200)));
  }
  Work waiting = store().update(waiter.id, 2, WorkTransition::Await{wait_on(session('W'), at(650))}, at(220)).value();
  ASSERT_TRUE(store().update(other.id, 2, WorkTransition::Await{wait_on(session('X'), at(900))}, at(220)));
  EXPECT_EQ(store().waiting_on_stream(session('W')).value(), std::vector<Work>{waiting});
  EXPECT_EQ(store().waiting_on_stream(session('Z')).value(), std::vector<Work>());

  // A row that names a stream its record does not wait on is an index fault.
  Work unrelated = waiting;
  unrelated.state = model::WorkState::Waiting{wait_on(session('Y'), at(650))};
  // The row's plain field still names session W while the record now waits on session Y. The
  // search by W finds the row and must report the mismatch instead of returning the item.
  tamper_record(waiter, unrelated);
  auto corrupt = store().waiting_on_stream(session('W'));
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().to_string(), "magasin : index d'attente de travail corrompu");
}

TEST_F(WorkStoreTest, NextDeadlineIsTheEarliestLeaseOrWait) {
  EXPECT_EQ(store().next_deadline().value(), std::nullopt);
  enqueue(request(work_key("summarise-node", "pending"), session('A')));
  Work runner = enqueue(request(work_key("summarise-node", "runner"), session('B')));
  Work waiter = enqueue(request(work_key("summarise-node", "waiter"), session('C')));
  Work done = enqueue(request(work_key("summarise-node", "done"), session('E')));
  // The lease ends at 100, earlier than any other deadline in this test. If completing the item
  // left it behind, it would be the answer below.
  ASSERT_TRUE(store().update(done.id, 1, WorkTransition::Claim{{"w", at(100)}}, at(200)));
  ASSERT_TRUE(store().update(done.id, 2, WorkTransition::Complete{}, at(210)));
  // Pending and finished items carry no deadline.
  EXPECT_EQ(store().next_deadline().value(), std::nullopt);

  for (const Work* w : {&runner, &waiter}) {
    ASSERT_TRUE(store().update(w->id, 1, WorkTransition::Claim{{"w", at(700, 5)}}, at(200)));
  }
  // Both leases end at the same instant, nanoseconds included, and the tie gives that one instant.
  EXPECT_EQ(store().next_deadline().value(), std::optional(at(700, 5)));
  // The wait takes the place of the waiter's lease. Its deadline is earlier than the runner's
  // remaining lease, so the answer moves from 700 to 650 seconds, and the single nanosecond must
  // survive storage.
  ASSERT_TRUE(store().update(waiter.id, 2, WorkTransition::Await{wait_on(session('W'), at(650, 1))}, at(220)));
  EXPECT_EQ(store().next_deadline().value(), std::optional(at(650, 1)));
}

}  // namespace
}  // namespace qlr::store::test
