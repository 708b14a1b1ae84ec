#include "store/journal_wait.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/blocking_pool.h"
#include "platform/channel.h"
#include "platform/runtime.h"
#include "store/checkpoints.h"
#include "store/journal_read.h"
#include "store/memory_store.h"

namespace qlr::store {

namespace {

using ports::PortError;

bool closed(const StoreShared& shared) { return shared.closed.load(std::memory_order_acquire); }

// The feed's loop. Ends when the store closes, the subscriber lets go of
// its queue, the task is asked to stop, or after a failed read.
void run_journal_feed(MemoryStore store, ports::WaitRequest request, std::optional<std::uint64_t> cursor,
                      platform::Sender<model::Event> sender, std::stop_token stop) {
  StoreShared& shared = store.shared();
  // A stop closes the queue, so a send waiting for room gives up at once.
  std::stop_callback close_on_stop(stop, [sender]() mutable { sender.close(); });
  // One token for the two things a caught-up feed waits against besides an
  // append: a stop request and the subscriber going away.
  std::stop_source give_up;
  std::stop_callback on_stop(stop, [&give_up] { give_up.request_stop(); });
  std::stop_callback on_gone(sender.receivers_gone(), [&give_up] { give_up.request_stop(); });

  for (;;) {
    // Armed before reading: an append committed during the read ends the
    // wait below at once.
    auto waiter = shared.journal_notify.arm();
    if (closed(shared) || give_up.get_token().stop_requested()) return;
    auto page = read_journal_entries(store, cursor, request.filter, kFeedPage);
    if (give_up.get_token().stop_requested()) return;
    if (!page) {
      if (closed(shared)) return;
      shared.feed_failures.fetch_add(1, std::memory_order_relaxed);
      // The queue carries events only: the subscriber sees it close.
      return;
    }
    if (!page->empty()) {
      for (JournalEntry& entry : *page) {
        if (closed(shared)) return;
        cursor = entry.position;
        if (!sender.send(std::move(entry.event))) return;
      }
      continue;
    }
    if (waiter.wait(give_up.get_token()) != platform::WakeReason::notified) return;
  }
}

platform::WorkerPool& feed_pool() {
  if (platform::Runtime* runtime = platform::Runtime::current()) return runtime->workers();
  return platform::blocking_pool();
}

}  // namespace

ports::Result<ports::Subscription> start_feed(const MemoryStore& store, ports::WaitRequest request) {
  StoreShared& shared = store.shared();
  platform::FifoGuard writer(shared.write_lock);
  if (closed(shared)) return fail(PortError::store("magasin fermé"));
  std::optional<std::uint64_t> cursor = request.after;
  if (!cursor) cursor = QLR_TRY(load_checkpoint(store, request.name));

  ports::Subscription subscription;
  subscription.name = request.name;
  auto channel = platform::make_channel<model::Event>(ports::kSubscriptionCapacity);
  subscription.events = std::make_shared<platform::Receiver<model::Event>>(std::move(channel.receiver));

  FeedTask task = feed_pool().submit(
      [store, request = std::move(request), cursor, sender = std::move(channel.sender)](std::stop_token stop) mutable {
        run_journal_feed(std::move(store), std::move(request), cursor, std::move(sender), std::move(stop));
      });
  {
    std::lock_guard<std::mutex> guard(shared.feed_tasks_mutex);
    std::erase_if(shared.feed_tasks, [](const FeedTask& t) { return !t.valid() || t.finished(); });
    shared.feed_tasks.push_back(std::move(task));
  }
  return subscription;
}

}  // namespace qlr::store
