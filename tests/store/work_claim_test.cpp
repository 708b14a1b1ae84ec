/*
 * Checks which pending item claim() takes and what it writes to it. Items are enqueued with chosen
 * aggregates, classes, priorities and creation times, then a claim request narrows the choice. A
 * claimed item becomes running and is no longer a candidate, so successive claims in one test walk
 * through what is left. Finding nothing is a success with an empty optional; an error is kept for
 * stored data that contradicts itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/store/work_fixture.h"

namespace qlr::store::test {
namespace {

using model::Work;
using model::WorkClass;
using model::WorkTransition;

// Gives an aggregate that is a node's stream, not a session's, for the sessions_only case.
model::StreamId node_stream(char tail) {
  return model::StreamId::node(model::NodeId::from_text_unchecked(std::string(25, '0') + tail));
}

// An empty table and a table whose only item was cancelled answer alike: success, with no item.
TEST_F(WorkStoreTest, ClaimWithNothingPendingFindsNothing) {
  EXPECT_EQ(store().claim(claim_request()).value(), std::nullopt);
  Work done = enqueue(request(work_key("summarise-node")));
  ASSERT_TRUE(store().update(done.id, 1, WorkTransition::Cancel{"not needed"}, at(150)));
  EXPECT_EQ(store().claim(claim_request()).value(), std::nullopt);
}

TEST_F(WorkStoreTest, ClaimTakesPriorityThenUnservedThenCreationOrder) {
  Work a = enqueue(request(work_key("summarise-node", "a"), session('A'), WorkClass::understanding, 3), at(100));
  Work b = enqueue(request(work_key("summarise-node", "b"), session('B'), WorkClass::understanding, 3), at(101));
  clock_->set(1234);

  ports::ClaimRequest served_a = claim_request();
  // Both items have priority 3 and `a` is older, but its session is marked as already served, so
  // `b` goes first.
  served_a.served = {session('A')};
  auto first = store().claim(served_a);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->id, b.id);

  // The claimed item as stored: running under the lease, one more attempt and version.
  EXPECT_EQ((*first)->state, model::WorkState(model::WorkState::Running{{"worker-1", at(2000)}}));
  EXPECT_EQ((*first)->attempts, 1u);
  EXPECT_EQ((*first)->version, 2u);
  // The update time is the clock's 1234, not the lease end of 2000 or the creation time of 101.
  EXPECT_EQ((*first)->updated_at, at(1234));
  EXPECT_EQ(store().get(b.id).value(), *first);
  EXPECT_EQ(stream_names(b), "[\"work.enqueued\",\"work.started\"]");

  Work urgent = enqueue(request(work_key("summarise-node", "urgent"), session('C'), WorkClass::understanding, 2),
                        at(200));
  // Priority 2 goes before 3, although `urgent` was created last. Its session is also unserved, so
  // both rules favour it over `a`.
  EXPECT_EQ(store().claim(served_a).value()->id, urgent.id);
  EXPECT_EQ(store().claim(claim_request()).value()->id, a.id);
}

TEST_F(WorkStoreTest, ClaimSkipsBusyAggregatesOtherClassesAndRefusedItems) {
  Work runner = enqueue(request(work_key("summarise-node", "runner"), session('A')), at(100));
  Work blocked = enqueue(request(work_key("summarise-node", "blocked"), session('A')), at(101));
  Work episode = enqueue(request(work_key("summarise-node", "episode"), session('B'), WorkClass::episode), at(102));
  Work on_node = enqueue(request(work_key("summarise-node", "node"), node_stream('N')), at(103));
  Work skipped = enqueue(request(work_key("skipped-kind", "kind"), session('D')), at(104));
  Work last = enqueue(request(work_key("summarise-node", "last"), session('E')), at(105));
  // Claiming `runner` makes session A busy, which holds back `blocked` in the same session.
  ASSERT_TRUE(store().update(runner.id, 1, WorkTransition::Claim{{"other", at(5000)}}, at(150)));

  ports::ClaimRequest r = claim_request();
  // No item of this class was enqueued, so pending items of other classes must not be offered
  // instead.
  r.classes = {WorkClass::learning};
  EXPECT_EQ(store().claim(r).value(), std::nullopt);

  r.classes = {WorkClass::understanding};
  r.sessions_only = true;
  r.skipped_kinds = {model::WorkKind::from_text_unchecked("skipped-kind")};
  // `blocked` waits behind its running sibling; `node` is not a session's.
  EXPECT_EQ(store().claim(r).value()->id, last.id);

  // The skipped kind and the class filter still apply; only the node's item becomes eligible.
  r.sessions_only = false;
  EXPECT_EQ(store().claim(r).value()->id, on_node.id);
  // An empty class list means no class filter, so the episode item can now be taken.
  r.classes = {};
  EXPECT_EQ(store().claim(r).value()->id, episode.id);
  // What remains is held back by its busy session or its skipped kind, and must still be pending
  // afterwards.
  EXPECT_EQ(store().claim(r).value(), std::nullopt);
  EXPECT_EQ(store().get(blocked.id).value()->state.status(), model::WorkStatus::pending);
  EXPECT_EQ(store().get(skipped.id).value()->state.status(), model::WorkStatus::pending);
}

TEST_F(WorkStoreTest, ClaimReadsFurtherPagesPastExcludedItems) {
  // 64 excluded items fill the first page exactly; the claimable one is on the second.
  ports::ClaimRequest r = claim_request();
  for (int i = 0; i < 64; ++i) {
    // The letters run from A to T, so session Z is left for the wanted item.
    model::StreamId aggregate = session(static_cast<char>('A' + i % 20));
    enqueue(request(work_key("skipped-kind", std::to_string(i)), aggregate), at(100 + i));
  }
  r.skipped_kinds = {model::WorkKind::from_text_unchecked("skipped-kind")};
  // With exactly 64 items the first page is full and nothing follows; the search must end there
  // with an empty answer.
  EXPECT_EQ(store().claim(r).value(), std::nullopt);

  // Created at 500, after the others at 100 to 163, so it sorts behind all of them.
  Work wanted = enqueue(request(work_key("summarise-node", "wanted"), session('Z')), at(500));
  EXPECT_EQ(store().claim(r).value()->id, wanted.id);
}

TEST_F(WorkStoreTest, ClaimSkipsItemsThatCannotGrowAndRefusesAContradictedStatus) {
  Work worn = enqueue(request(work_key("summarise-node", "worn"), session('A')), at(100));
  Work tired = enqueue(request(work_key("summarise-node", "tired"), session('B')), at(101));
  Work fresh = enqueue(request(work_key("summarise-node", "fresh"), session('C')), at(102));
  Work worn_record = worn;
  // The largest signed 64-bit value: a claim adds one to the version, which would no longer fit.
  worn_record.version = 9223372036854775807ULL;
  tamper_record(worn, worn_record);
  Work tired_record = tired;
  // The largest 32-bit unsigned value; one more attempt would wrap to 0.
  tired_record.attempts = 4294967295U;
  tamper_record(tired, tired_record);
  // Both worn items are older than `fresh`, but they are passed over and do not make the claim
  // fail.
  EXPECT_EQ(store().claim(claim_request()).value()->id, fresh.id);

  // A row indexed as pending whose record has finished.
  Work late = enqueue(request(work_key("summarise-node", "late"), session('D')), at(200));
  Work finished = late;
  finished.state = model::WorkState::Completed{};
  tamper_record(late, finished);
  // Unlike an exhausted counter, a record that contradicts its indexed status stops the claim with
  // an error.
  auto refused = store().claim(claim_request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "magasin : index de statut de travail corrompu");
}

TEST_F(WorkStoreTest, ConcurrentClaimsTakeDifferentItems) {
  Work a = enqueue(request(work_key("summarise-node", "a"), session('A')), at(100));
  Work b = enqueue(request(work_key("summarise-node", "b"), session('B')), at(101));
  // Three claims compete for two items, so one must come back empty.
  ports::Result<std::optional<Work>> results[3] = {std::nullopt, std::nullopt, std::nullopt};
  {
    // The threads are joined when this vector is destroyed at the end of the block, so the results
    // are read only after every claim has finished. Each thread writes its own element.
    std::vector<std::jthread> workers;
    for (auto& result : results) workers.emplace_back([&] { result = store().claim(claim_request()); });
  }
  std::vector<model::WorkId> taken;
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    if (*result) taken.push_back((*result)->id);
  }
  // Which thread gets which item is not fixed, so both lists are sorted. Equality then shows that
  // each item was taken exactly once.
  std::sort(taken.begin(), taken.end());
  std::vector<model::WorkId> both = {a.id, b.id};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(taken, both);
}

TEST_F(WorkStoreTest, ALeaseEndingAtTheClaimIsDueAtOnce) {
  Work work = enqueue(request(work_key("summarise-node")), at(100));
  ports::ClaimRequest r = claim_request(1000);  // the clock stands at 1000
  Work claimed = store().claim(r).value().value();
  EXPECT_EQ(claimed.id, work.id);
  // The lease ends at 1000 and the question is asked for 1000: the end instant itself already
  // counts as expired.
  ports::DueWork due = store().due(at(1000)).value();
  EXPECT_EQ(due.expired_leases, std::vector<Work>{claimed});
  EXPECT_EQ(due.expired_waits, std::vector<Work>());
}

}  // namespace
}  // namespace qlr::store::test
