/*
 * Callers queue a job and block on its future, while a single worker takes jobs in arrival order
 * and runs each with the queue unlocked.
 */
#include "kv/commit_pool.h"

#include <future>
#include <optional>

namespace qlr::kv {

Result<std::unique_ptr<CommitPool>, platform::ThreadStartError> CommitPool::start() {
  std::unique_ptr<CommitPool> pool(new CommitPool());
  auto thread = platform::Thread::start(kThreadName, kStackBytes, [p = pool.get()] { p->run(); });
  if (!thread) return fail(thread.error());
  pool->thread_ = std::move(*thread);
  return pool;
}

CommitPool::~CommitPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  (void)thread_.join();
}

void CommitPool::run() {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // An empty queue here means stopping_ is set; jobs queued before shutdown run first, so
      // their callers get an answer.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

KvResult<void> CommitPool::commit(StoreTransaction txn) {
  std::promise<KvResult<void>> reply;
  auto result = reply.get_future();
  {
    std::lock_guard lock(mu_);
    jobs_.emplace_back([t = std::optional<StoreTransaction>(std::move(txn)), &reply]() mutable {
      auto r = t->commit();
      // Destroyed before the reply is set, so the transaction is already released when the caller
      // wakes.
      t.reset();
      reply.set_value(std::move(r));
    });
  }
  cv_.notify_one();
  return result.get();
}

}  // namespace qlr::kv
