#include "engine/kvs/worker_pools.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "engine/cnf/settings.h"
#include "platform/worker_pool.h"

namespace qlr::engine::kvs {

namespace {

constexpr size_t kCommitPoolStack = 5242880;
// A range read walks the library's iterator and copies what it finds; no
// recursion over stored data runs here. The pool's threads start with the
// datastore and mostly wait, so their stacks are address space held for
// nothing: the big stack of the command threads, times max(processors, 8),
// was a fair share of what a run under an address-space limit has.
constexpr size_t kWorkerPoolStack = 2097152;

// Pools are never destroyed: they outlive every datastore and the threads
// end with the process, so no exit-time join can race a late task.
std::atomic<platform::WorkerPool*> g_worker_pool{nullptr};
std::mutex g_worker_pool_mu;

std::once_flag g_commit_once;
std::atomic<platform::WorkerPool*> g_commit_pool{nullptr};
std::string g_commit_pool_error;
// Commits queued on the commit pool or running on their caller.
std::atomic<int> g_commits_in_flight{0};

EngineResult<void> wait_job(platform::WorkerPool& pool, std::move_only_function<void()> job) {
  auto handle = pool.submit([job = std::move(job)]() mutable { job(); });
  auto done = handle.wait();
  if (!done) return fail(EngineError::make(ErrorCode::Unreachable, done.error().message));
  return {};
}

}  // namespace

EngineResult<void> build_worker_pool() {
  std::lock_guard lock(g_worker_pool_mu);
  if (g_worker_pool.load()) return {};
  platform::WorkerPool::Options o;
  o.name = kWorkerPoolName;
  o.threads = std::max<size_t>(static_cast<size_t>(cnf::processor_count()), 8);
  o.stack_bytes = kWorkerPoolStack;
  auto pool = platform::WorkerPool::start(std::move(o));
  if (!pool) return fail(EngineError::make(ErrorCode::Ds, pool.error().message));
  g_worker_pool.store(pool->release());
  return {};
}

platform::WorkerPool* registered_worker_pool() { return g_worker_pool.load(); }

EngineResult<void> run_range_read(std::move_only_function<void()> job) {
  // The caller blocks until the read is done either way, so handing it to a
  // pool thread only adds a queue, two wake-ups and a cache miss per read
  // (a third of an indexed point lookup): it runs here, with the pool's
  // answer for a job that panics.
  if (auto panicked = platform::catch_panic(std::move(job)))
    return fail(EngineError::make(ErrorCode::Unreachable, "task panicked: " + *panicked));
  return {};
}

EngineResult<void> run_commit(std::move_only_function<void()> job) {
  std::call_once(g_commit_once, [] {
    platform::WorkerPool::Options o;
    o.name = kCommitPoolName;
    o.threads = 1;
    o.stack_bytes = kCommitPoolStack;
    auto pool = platform::WorkerPool::start(std::move(o));
    if (pool) {
      g_commit_pool.store(pool->release());
    } else {
      g_commit_pool_error = pool.error().message;
    }
  });
  platform::WorkerPool* pool = g_commit_pool.load();
  if (!pool) return fail(EngineError::make(ErrorCode::Tx, g_commit_pool_error));
  // Handing a commit to another thread and waking its caller costs more
  // than an unsynced commit itself, so a commit with no other in flight
  // runs on its caller. The rest queue and run in arrival order, never
  // ahead of one already queued.
  struct Leave {
    ~Leave() { g_commits_in_flight.fetch_sub(1); }
  } leave;
  if (g_commits_in_flight.fetch_add(1) == 0) {
    if (auto panicked = platform::catch_panic(std::move(job)))
      return fail(EngineError::make(ErrorCode::Unreachable, "task panicked: " + *panicked));
    return {};
  }
  return wait_job(*pool, std::move(job));
}

bool commit_pool_built() { return g_commit_pool.load() != nullptr; }

}  // namespace qlr::engine::kvs
