/*
 * Covers the two ways of reading many work items: list, which pages through them in creation order
 * with optional filters, and due, which picks out expired leases and waits. Items are created at
 * chosen instants and moved on with update, and the pages are then compared as joined inputs or as
 * whole items. A page's next cursor is fed back into the following request. Both listings are also
 * run over a tampered row, where they must fail instead of returning an item that does not fit.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/store/work_fixture.h"

namespace qlr::store::test {
namespace {

using model::Work;
using model::WorkClass;
using model::WorkTransition;

// An empty optional leaves that property unrestricted; the ones that are set must all match.
ports::WorkFilter filter(std::optional<model::StreamId> aggregate, std::optional<WorkClass> work_class,
                         std::optional<model::WorkStatus> status) {
  ports::WorkFilter f;
  f.aggregate = std::move(aggregate);
  f.class_ = work_class;
  f.status = status;
  return f;
}

ports::PageRequest page(std::uint64_t limit, std::optional<std::string> after = std::nullopt) {
  return ports::PageRequest{std::move(after), limit};
}

TEST_F(WorkStoreTest, ListPagesInCreationOrderWithACursor) {
  // Created out of order: the listing follows created_at, not insertion.
  enqueue(request(work_key("summarise-node", "c")), at(300));
  // Both instants lie before 1970 and differ by one nanosecond, so the order has to handle
  // negative seconds and compare nanoseconds as well.
  enqueue(request(work_key("summarise-node", "a")), at(-5, 10));
  enqueue(request(work_key("summarise-node", "b")), at(-5, 11));

  ports::WorkPage first = store().list({}, page(2)).value();
  EXPECT_EQ(inputs(first.items), "a,b");
  ASSERT_TRUE(first.next);
  // The cursor is a JSON array of seconds, nanoseconds and id, taken from the last item on the
  // page, here "b" at (-5, 11).
  EXPECT_EQ(*first.next, "[-5,11,\"" + first.items[1].id.as_str() + "\"]");
  ports::WorkPage second = store().list({}, page(2, first.next)).value();
  EXPECT_EQ(inputs(second.items), "c");
  EXPECT_FALSE(second.next);

  // Exactly `limit` items: all of them, no cursor; a huge limit is capped, not refused.
  ports::WorkPage all = store().list({}, page(3)).value();
  EXPECT_EQ(inputs(all.items), "a,b,c");
  EXPECT_FALSE(all.next);
  // 5000000000 does not fit in 32 bits, and adding one to the largest 64-bit value wraps to 0.
  // Neither limit may shorten the page or fail.
  EXPECT_EQ(inputs(store().list({}, page(5000000000ULL)).value().items), "a,b,c");
  EXPECT_EQ(inputs(store().list({}, page(std::numeric_limits<std::uint64_t>::max())).value().items), "a,b,c");
}

TEST_F(WorkStoreTest, ListBreaksTiesWithinOneNanosecondByIdText) {
  std::vector<Work> twins;
  for (const char* input : {"x", "y", "z"}) twins.push_back(enqueue(request(work_key("summarise-node", input)), at(7, 7)));
  // The store assigns the ids, so the expected order is not known beforehand and has to be worked
  // out by sorting.
  std::sort(twins.begin(), twins.end(), [](const Work& l, const Work& r) { return l.id < r.id; });

  ports::WorkPage first = store().list({}, page(1)).value();
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_EQ(first.items[0].id, twins[0].id);
  // The cursor shares its second and nanosecond with the two remaining items. Resuming by time
  // alone would skip them or repeat the first; comparing the id as well gives exactly the other
  // two.
  ports::WorkPage rest = store().list({}, page(5, first.next)).value();
  ASSERT_EQ(rest.items.size(), 2u);
  EXPECT_EQ(rest.items[0].id, twins[1].id);
  EXPECT_EQ(rest.items[1].id, twins[2].id);
}

TEST_F(WorkStoreTest, ListFiltersByClassStatusAndAggregate) {
  Work a = enqueue(request(work_key("summarise-node", "a"), session('A'), WorkClass::episode), at(100));
  enqueue(request(work_key("summarise-node", "b"), session('B'), WorkClass::episode), at(101));
  enqueue(request(work_key("summarise-node", "c"), session('A'), WorkClass::learning), at(102));
  Work d = enqueue(request(work_key("summarise-node", "d"), session('A'), WorkClass::episode), at(103));
  // A new item has version 1, hence the guard value. The claim succeeds although "a" and "c" share
  // the aggregate, because those are still pending.
  ASSERT_TRUE(store().update(d.id, 1, WorkTransition::Claim{{"w", at(900)}}, at(200)));

  struct Case {
    std::string name;
    ports::WorkFilter filter;
    std::string inputs;
  };
  // The checks after the loop use cases[2], the class and aggregate filter, by its position, so a
  // case added before it would change what they test.
  const Case cases[] = {
      {"none", {}, "a,b,c,d"},
      {"class", filter(std::nullopt, WorkClass::episode, std::nullopt), "a,b,d"},
      {"class and aggregate", filter(session('A'), WorkClass::episode, std::nullopt), "a,d"},
      {"status", filter(std::nullopt, std::nullopt, model::WorkStatus::running), "d"},
      {"all three", filter(session('A'), WorkClass::episode, model::WorkStatus::pending), "a"},
      {"nothing matches", filter(session('Z'), std::nullopt, std::nullopt), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inputs(store().list(c.filter, page(10)).value().items), c.inputs);
  }
  // Pages of a filtered listing resume after the last item they returned.
  ports::WorkPage first = store().list(cases[2].filter, page(1)).value();
  EXPECT_EQ(inputs(first.items), "a");
  // "b" and "c" lie between the two matches. The cursor taken after "a" steps over them and finds
  // "d".
  EXPECT_EQ(inputs(store().list(cases[2].filter, page(1, first.next)).value().items), "d");

  // An order row whose record disagrees with its plain fields is an index fault.
  Work moved = a;
  moved.aggregate = session('B');
  // The plain aggregate field still says session A, so the filter selects the row, but the record
  // it yields now says session B.
  tamper_record(a, moved);
  auto corrupt = store().list(cases[2].filter, page(10));
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().to_string(), "magasin : index de filtre de travail corrompu");
}

TEST_F(WorkStoreTest, ListWithLimitZeroReadsNothingAndBadCursorsAreRefused) {
  enqueue(request(work_key("summarise-node")));
  // A limit of 0 is answered before the cursor is looked at, so even this malformed one passes.
  // The same text with limit 1 is refused below.
  ports::WorkPage empty = store().list({}, page(0, "not a cursor")).value();
  EXPECT_TRUE(empty.items.empty());
  EXPECT_FALSE(empty.next);

  EXPECT_EQ(store().list({}, page(1, "not a cursor")).error().to_string(), "magasin : curseur de travaux invalide");
  EXPECT_EQ(store().list({}, page(1, "{\"seconds\":1}")).error().to_string(),
            "magasin : curseur de travaux invalide");
  // The shape and types are right here, so the refusal is about the value: 1000000000 nanoseconds
  // make a whole second, and 999999999 is the largest part allowed.
  EXPECT_EQ(store().list({}, page(1, "[1,1000000000,\"x\"]")).error().to_string(),
            "magasin : nanos du curseur invalides");
}

// Each item has its own aggregate, so several can be claimed side by side. The deadlines that
// remain are 400 for the waiter, 500 for the runner and 800 for "late".
TEST_F(WorkStoreTest, DueListsExpiredLeasesAndWaitsOnly) {
  Work pending = enqueue(request(work_key("summarise-node", "pending"), session('A')), at(100));
  Work runner = enqueue(request(work_key("summarise-node", "runner"), session('B')), at(101));
  Work waiter = enqueue(request(work_key("summarise-node", "waiter"), session('C')), at(102));
  Work late = enqueue(request(work_key("summarise-node", "late"), session('D')), at(103));
  Work done = enqueue(request(work_key("summarise-node", "done"), session('E')), at(104));
  Work running = store().update(runner.id, 1, WorkTransition::Claim{{"w", at(500)}}, at(200)).value();
  ASSERT_TRUE(store().update(waiter.id, 1, WorkTransition::Claim{{"w", at(9000)}}, at(200)));
  model::Wait wait;
  wait.stream = session('W');
  wait.registered_at = at(210);
  wait.deadline = at(400);
  wait.reason = "needs a node";
  // Waiting ends the lease that ran until 9000, so from here on the deadline of 400 is the one
  // that counts for this item.
  Work waiting = store().update(waiter.id, 2, WorkTransition::Await{wait}, at(210)).value();
  ASSERT_TRUE(store().update(late.id, 1, WorkTransition::Claim{{"w", at(800)}}, at(200)));
  ASSERT_TRUE(store().update(done.id, 1, WorkTransition::Claim{{"w", at(300)}}, at(200)));
  // Its lease would have ended at 300. Completing the item must clear that deadline, or it would
  // show up in the query at 399.
  ASSERT_TRUE(store().update(done.id, 2, WorkTransition::Complete{}, at(250)));

  // One second before the earliest remaining deadline, so both lists are empty.
  ports::DueWork before = store().due(at(399)).value();
  EXPECT_TRUE(before.expired_leases.empty());
  EXPECT_TRUE(before.expired_waits.empty());

  // At 500 the wait (400) and the runner's lease (500) are due, while the lease until 800 is not.
  // The items are compared whole, as update returned them.
  ports::DueWork due = store().due(at(500)).value();
  EXPECT_EQ(due.expired_leases, std::vector<Work>{running});  // `until` equal to the instant counts
  EXPECT_EQ(due.expired_waits, std::vector<Work>{waiting});

  // A row whose deadline says due while its record says otherwise.
  Work pending_record = running;
  // tamper_record leaves the plain deadline field at 500, so the row is still selected, but a
  // pending record has no lease that could have expired.
  pending_record.state = model::WorkState::Pending{};
  tamper_record(runner, pending_record);
  auto corrupt = store().due(at(500));
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().to_string(), "magasin : index d'échéance de travail corrompu");
  (void)pending;
}

}  // namespace
}  // namespace qlr::store::test
