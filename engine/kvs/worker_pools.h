// The two process-wide pools of the backends: the engine's worker pool
// (registered by datastore set-up; range reads run on their caller, see
// run_range_read) and the one-thread commit pool of the log-structured
// backend, built on its first use and kept until the process ends (commits
// that overlap queue on it; see run_commit).
#pragma once

#include <functional>

#include "engine/err/engine_error.h"

namespace qlr::platform {
class WorkerPool;
}

namespace qlr::engine::kvs {

inline constexpr const char* kWorkerPoolName = "zarevidud-idodovirev";
inline constexpr const char* kCommitPoolName = "veldrinkv-commitpool";

// Builds the engine's worker pool, max(processors, 8) threads, and registers
// it; the first registration in the process wins and later calls keep it.
EngineResult<void> build_worker_pool();
[[nodiscard]] platform::WorkerPool* registered_worker_pool();

// Runs a range read job on the calling thread, which would only wait for a
// pool thread to run it. A job that panics gives Unreachable, as the pool's
// tasks do.
EngineResult<void> run_range_read(std::move_only_function<void()> job);

// Runs a commit job and waits for it: on the calling thread when no other
// commit is in flight, else on the commit pool behind those queued before.
// A job that panics gives Unreachable.
EngineResult<void> run_commit(std::move_only_function<void()> job);
// Whether the commit pool has been built in this process.
[[nodiscard]] bool commit_pool_built();

}  // namespace qlr::engine::kvs
