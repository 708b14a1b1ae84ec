/*
 * Checks the feeds that wait() starts on a store. A feed first delivers the journal rows after its
 * start, then new appends, through a queue of limited size that the test reads. The start is the
 * request's after value, or else the checkpoint saved under the feed's name, or else the
 * beginning. Dropping the subscription, closing the store or a failed read ends a feed, and the
 * failed read is counted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/channel.h"
#include "ports/journal_records.h"
#include "store/journal_wait.h"
#include "tests/store/journal_fixture.h"

namespace qlr::store::test {
namespace {

using namespace std::chrono_literals;

ports::WaitRequest request_for(std::string name, std::optional<std::uint64_t> after = std::nullopt) {
  ports::WaitRequest r;
  r.name = std::move(name);
  r.after = after;
  return r;
}

// The next event of the feed, or none when nothing comes within a while.
std::optional<model::Event> next(ports::Subscription& feed) {
  auto got = feed.events->recv_for(10s);
  if (!got) return std::nullopt;
  return std::move(*got);
}

// Stops at the first missing event, so a short list fails the comparison instead of waiting 10
// seconds for each remaining one.
std::vector<std::uint64_t> take(ports::Subscription& feed, std::size_t n) {
  std::vector<std::uint64_t> seqs;
  for (std::size_t i = 0; i < n; ++i) {
    auto e = next(feed);
    if (!e) break;
    seqs.push_back(e->sequence.value);
  }
  return seqs;
}

TEST_F(JournalStoreTest, FeedDeliversAfterItsStartAndThenNewAppends) {
  const auto stream = node_stream_of('A');
  add(stream, 5);
  auto feed = store().wait(request_for("reader", 3));
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->name, "reader");
  EXPECT_EQ(take(*feed, 2), (std::vector<std::uint64_t>{4, 5}));
  // Caught up: nothing more until an append lands.
  EXPECT_EQ(feed->events->recv_for(50ms).error(), platform::RecvError::timed_out);
  add(stream, 2);
  EXPECT_EQ(take(*feed, 2), (std::vector<std::uint64_t>{6, 7}));
}

TEST_F(JournalStoreTest, FeedWithoutStartResumesAfterTheCheckpoint) {
  add(node_stream_of('A'), 10);
  // With one stream in the store, positions and sequences are equal, so checkpoint 7 resumes at
  // sequence 8.
  ASSERT_TRUE(store().save_checkpoint("indexer", 7));
  auto resumed = store().wait(request_for("indexer"));
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(take(*resumed, 3), (std::vector<std::uint64_t>{8, 9, 10}));
  auto fresh = store().wait(request_for("newcomer"));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(take(*fresh, 1), (std::vector<std::uint64_t>{1}));
}

TEST_F(JournalStoreTest, UnreadableCheckpointStartsNoFeed) {
  must("UPSERT qn_checkpoints:indexer CONTENT { position: 'seven' };");
  auto refused = store().wait(request_for("indexer"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "magasin : compteur illisible");
  // The refusal must leave no task registered. The list is shared state of the store, hence the
  // lock.
  std::lock_guard<std::mutex> guard(store().shared().feed_tasks_mutex);
  EXPECT_TRUE(store().shared().feed_tasks.empty());
}

TEST_F(JournalStoreTest, FeedFollowsItsFilterThroughSeveralPages) {
  const auto a = node_stream_of('A');
  add(a, 300);
  add(node_stream_of('B'), 3);
  ports::WaitRequest r = request_for("a-only", 0);
  r.filter.streams = std::vector<model::StreamId>{a};
  auto feed = store().wait(r);
  ASSERT_TRUE(feed) << feed.error();
  auto seqs = take(*feed, 300);
  ASSERT_EQ(seqs.size(), 300u);
  // An unbroken run from 1 to 300 shows that no event is lost or repeated where pages meet.
  for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);
  EXPECT_EQ(feed->events->recv_for(50ms).error(), platform::RecvError::timed_out);
}

TEST_F(JournalStoreTest, DroppedFeedsEndQuietlyAndCloseEndsTheRest) {
  add(node_stream_of('A'), 300);
  {
    // Full queue, nobody reading: the feed waits at its send until dropped.
    auto dropped = store().wait(request_for("gone", 0));
    ASSERT_TRUE(dropped) << dropped.error();
    // One received event proves the feed was running before the end of the block drops it.
    ASSERT_TRUE(next(*dropped));
  }
  auto stalled = store().wait(request_for("stalled", 0));
  ASSERT_TRUE(stalled) << stalled.error();
  // Position 300 is the last one, so this feed has nothing to send and waits for an append.
  auto idle = store().wait(request_for("idle", 300));
  ASSERT_TRUE(idle) << idle.error();
  // Gives the feeds time to reach their waits and the dropped one time to end; an end by dropping
  // must not count as a failure.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(store().shared().feed_failures.load(), 0u);

  // Close stops a feed blocked on a full queue and one waiting for appends.
  ASSERT_TRUE(store().close());
  EXPECT_EQ(idle->events->recv_for(10s).error(), platform::RecvError::closed);
  // Events queued before the close can still be read, up to the capacity of the queue.
  std::size_t drained = 0;
  while (stalled->events->recv_for(10s)) ++drained;
  EXPECT_LE(drained, ports::kSubscriptionCapacity);
  EXPECT_EQ(store().shared().feed_failures.load(), 0u);

  auto refused = store().wait(request_for("late", 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "magasin : magasin fermé");
}

TEST_F(JournalStoreTest, FailedReadIsCountedAndEndsTheFeed) {
  add(node_stream_of('A'), 2);
  must("UPDATE qn_journal:2 SET record = 'not json';");
  auto feed = store().wait(request_for("broken", 0));
  ASSERT_TRUE(feed) << feed.error();
  // The page with the bad row fails whole: nothing is delivered, the queue closes.
  EXPECT_EQ(feed->events->recv_for(10s).error(), platform::RecvError::closed);
  // The feed must raise the count before it closes the queue, because this check runs as soon as
  // the closing is seen.
  EXPECT_EQ(store().shared().feed_failures.load(), 1u);
}

}  // namespace
}  // namespace qlr::store::test
