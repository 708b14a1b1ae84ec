#include "platform/worker_pool.h"

namespace qlr::platform {

namespace detail {

void TaskStateBase::complete(std::optional<std::string> panic_message) {
  {
    std::lock_guard lock(mu_);
    if (panic_message) error_ = TaskError{"task panicked: " + *panic_message};
    done_ = true;
  }
  cv_.notify_all();
}

void TaskStateBase::cancel(std::string reason) {
  {
    std::lock_guard lock(mu_);
    error_ = TaskError{std::move(reason)};
    done_ = true;
  }
  cv_.notify_all();
}

void TaskStateBase::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
}

bool TaskStateBase::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return done_; });
}

bool TaskStateBase::finished() const {
  std::lock_guard lock(mu_);
  return done_;
}

std::optional<TaskError> TaskStateBase::take_error() {
  std::lock_guard lock(mu_);
  return std::move(error_);
}

}  // namespace detail

WorkerPool::WorkerPool(Options options) : options_(std::move(options)) {
  if (options_.max_threads < options_.threads) options_.max_threads = options_.threads;
  if (options_.max_threads == 0) options_.max_threads = 1;
}

Result<std::unique_ptr<WorkerPool>, ThreadStartError> WorkerPool::start(Options options) {
  std::unique_ptr<WorkerPool> pool(new WorkerPool(std::move(options)));
  std::lock_guard lock(pool->mu_);
  for (std::size_t i = 0; i < pool->options_.threads; ++i) {
    auto added = pool->add_thread_locked();
    if (!added) {
      if (pool->threads_.empty()) {
        pool->stopping_ = true;
        return fail(std::move(added).error());
      }
      break;
    }
  }
  return pool;
}

WorkerPool::~WorkerPool() { shutdown(); }

Result<void, ThreadStartError> WorkerPool::add_thread_locked() {
  auto thread = Thread::start(options_.name, options_.stack_bytes, [this] { run_worker(); });
  if (!thread) return fail(std::move(thread).error());
  threads_.push_back(std::move(*thread));
  // Counted idle from the start: a thread still starting up will take the
  // next job, so it must not make enqueue grow the pool again.
  ++idle_;
  return {};
}

std::optional<std::string> WorkerPool::enqueue(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return std::string("task cancelled: the worker pool is shut down");
    // Grow only when nobody is free to take the job; a failed start leaves
    // the job to the threads already running, if there are any.
    if (idle_ <= queue_.size() && threads_.size() < options_.max_threads) {
      auto added = add_thread_locked();
      if (!added && threads_.empty())
        return "task not started: " + std::move(added).error().message;
    }
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return std::nullopt;
}

void WorkerPool::run_worker() {
  // idle_ already counts this thread (see add_thread_locked).
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and drained
    {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();  // never throws: the job catches its own panic
    }  // destroyed unlocked: its captures may do anything in their destructors
    lock.lock();
    ++idle_;
  }
}

void WorkerPool::shutdown() {
  std::vector<Thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Threads are only added under the lock while not stopping, so the list
  // is final once stopping_ is set.
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) (void)t.join();
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

}  // namespace qlr::platform
