// The process's task runtime: a small pool of worker threads for command
// steps and a growing pool for blocking calls (SQLite, storage scans). Plain
// threads stand in for an asynchronous executor; a step "awaits" by waiting
// on a task handle.
#pragma once

#include "platform/result.h"
#include "platform/worker_pool.h"

#include <cstddef>
#include <memory>
#include <string>

namespace qlr::platform {

// Building failed; `message` is the system text of the thread that could
// not start (callers prefix "initialisation du runtime : ").
struct RuntimeError {
  std::string message;
};

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 2;
    // Tasks here block their thread where an executor would suspend them
    // (a task awaiting another task, a feed waiting for appends), so the
    // pool grows past its 2 threads rather than deadlock when all are busy.
    std::size_t max_worker_threads = 64;
    std::size_t stack_bytes = kBigStackBytes;
    std::size_t blocking_threads = 1;      // started at once
    std::size_t max_blocking_threads = 64;  // grown on demand
    std::string worker_name = "runtime-worker";
    std::string blocking_name = "runtime-blocking";
  };

  // Starts both pools and makes this runtime the current one until it is
  // destroyed. Only one runtime is current at a time; the newest wins.
  static Result<std::unique_ptr<Runtime>, RuntimeError> build(Options options);
  static Result<std::unique_ptr<Runtime>, RuntimeError> build() { return build(Options{}); }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts both pools down (queued tasks still run) and stops being current.
  ~Runtime();

  WorkerPool& workers() { return *workers_; }
  WorkerPool& blocking() { return *blocking_; }

  // The runtime built last and still alive, or nullptr.
  static Runtime* current();

 private:
  Runtime() = default;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<WorkerPool> blocking_;
  Runtime* previous_ = nullptr;
};

}  // namespace qlr::platform
