/*
 * Runs a bounded channel from one or more threads and checks blocking, closing and delivery.
 * Senders and receivers are copyable handles: the last sender going away closes the channel, and
 * the last receiver going away makes sends fail. Where a test sleeps, it gives other threads time
 * to block. Threads are joined, by join or by clearing their vector, before the results they wrote
 * are given their final check.
 */
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace qlr::platform {
namespace {

using namespace std::chrono_literals;

TEST(Channel, FullChannelBlocksSendUntilRoomIsMade) {
  auto [tx, rx] = make_channel<int>(2);
  ASSERT_TRUE(tx.try_send(1).has_value());
  ASSERT_TRUE(tx.send(2).has_value());
  auto full = tx.try_send(3);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().reason, SendFailure::full);
  EXPECT_EQ(full.error().value, 3);

  std::atomic<bool> sent{false};
  std::jthread producer([&, tx = tx]() mutable {
    ASSERT_TRUE(tx.send(3).has_value());
    sent = true;
  });
  // If the producer starts late, the check below still holds, since the flag is false until the
  // send has finished.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  // Taking 1 frees one of the two slots and lets the blocked send finish; without it the join
  // would hang. 3 queues behind 2, so the order stays 1, 2, 3.
  EXPECT_EQ(rx.recv().value(), 1);
  producer.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.recv().value(), 3);
  // tx is still alive here, so an empty channel reports a timeout or emptiness and not a close.
  EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::timed_out);
  EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
}

TEST(Channel, ReceiversDrainAfterCloseThenSeeClosed) {
  struct Case {
    const char* how;
    bool drop_sender;  // last sender gone, or explicit close
  };
  for (const Case c : {Case{"close", false}, Case{"drop", true}}) {
    auto ch = make_channel<std::unique_ptr<int>>(4);
    ASSERT_TRUE(ch.sender.send(std::make_unique<int>(1)).has_value());
    ASSERT_TRUE(ch.sender.send(std::make_unique<int>(2)).has_value());
    if (c.drop_sender) {
      // The only sender moves into a variable that dies at the end of this branch, which drops the
      // last sender.
      Sender<std::unique_ptr<int>> gone = std::move(ch.sender);
    } else {
      ch.sender.close();
      auto late = ch.sender.send(std::make_unique<int>(3));
      ASSERT_FALSE(late.has_value()) << c.how;
      EXPECT_EQ(late.error().reason, SendFailure::closed);
      EXPECT_EQ(*late.error().value, 3) << "value handed back";
    }
    EXPECT_EQ(*ch.receiver.recv().value(), 1) << c.how;
    EXPECT_EQ(*ch.receiver.recv().value(), 2) << c.how;
    EXPECT_EQ(ch.receiver.recv().error(), RecvError::closed) << c.how;
    EXPECT_EQ(ch.receiver.try_recv().error(), RecvError::closed) << c.how;
  }
}

TEST(Channel, CloseWakesEveryBlockedReceiver) {
  auto [tx, rx] = make_channel<int>(1);
  std::atomic<int> closed_seen{0};
  std::vector<std::jthread> receivers;
  for (int i = 0; i < 3; ++i)
    receivers.emplace_back([&, rx = rx]() mutable {
      // Nothing is sent in this test, so recv can return only through the close and error() may be
      // read.
      if (rx.recv().error() == RecvError::closed) ++closed_seen;
    });
  std::this_thread::sleep_for(20ms);
  tx.close();
  // Clearing joins the threads, so the count is final below; a receiver left asleep would hang
  // here.
  receivers.clear();
  EXPECT_EQ(closed_seen.load(), 3);
}

TEST(Channel, DroppedReceiverFailsBlockedSendAndSignalsProducer) {
  auto ch = make_channel<int>(1);
  auto tx = ch.sender;
  auto gone = tx.receivers_gone();
  ASSERT_TRUE(tx.send(1).has_value());
  std::jthread producer([&] {
    auto r = tx.send(2);  // blocks: full
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(r.error().reason, SendFailure::closed);
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(gone.stop_requested());
  { Receiver<int> last = std::move(ch.receiver); }
  producer.join();
  EXPECT_TRUE(gone.stop_requested());
}

TEST(Channel, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  constexpr int kProducers = 4, kConsumers = 3, kEach = 2000;
  auto ch = make_channel<int>(256);
  // Each consumer appends only to its own vector, so no lock is needed.
  std::vector<std::vector<int>> got(kConsumers);
  std::vector<std::jthread> threads;
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&, c, rx = ch.receiver]() mutable {
      while (auto v = rx.recv()) got[c].push_back(*v);
    });
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([p, tx = ch.sender]() mutable {
      // Ranges do not overlap (producer 1 sends 2000 to 3999), so a duplicate would make the set
      // smaller than the total.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(p * kEach + i).has_value());
    });
  { auto drop = std::move(ch.sender); }  // producers' copies close it when done
  { auto drop = std::move(ch.receiver); }
  threads.clear();
  std::set<int> all;
  std::size_t total = 0;
  for (auto& g : got) {
    total += g.size();
    all.insert(g.begin(), g.end());
  }
  EXPECT_EQ(total, std::size_t{kProducers * kEach});
  EXPECT_EQ(all.size(), std::size_t{kProducers * kEach});
}

}  // namespace
}  // namespace qlr::platform
