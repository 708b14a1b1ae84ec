// A one-thread pool that runs commits one after another, so a store's
// commits never race each other for the commit lock. Its thread is named
// "veldrinkv-commitpool" (the kernel sees the first 15 bytes; logs see all).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kv/error.h"
#include "kv/transaction.h"
#include "platform/thread.h"

namespace qlr::kv {

class CommitPool {
 public:
  static constexpr const char* kThreadName = "veldrinkv-commitpool";
  static constexpr size_t kStackBytes = 5u << 20;

  static Result<std::unique_ptr<CommitPool>, platform::ThreadStartError> start();
  // Finishes the queued commits, then joins the thread.
  ~CommitPool();

  // Moves the transaction to the pool's thread, commits it there and waits
  // for the result; the transaction is released on that thread.
  KvResult<void> commit(StoreTransaction txn);

 private:
  CommitPool() = default;
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  platform::Thread thread_;
};

}  // namespace qlr::kv
