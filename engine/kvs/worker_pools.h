// The two process-wide pools the backends hand blocking work to: the
// engine's worker pool for range reads (registered by datastore set-up; when
// none is registered, reads run on the calling thread with the same result)
// and the one-thread commit pool of the log-structured backend, built on its
// first use and kept until the process ends (commits that overlap queue on
// it; see run_commit).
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

// Runs `job` on the registered worker pool and waits for it, or on the
// calling thread without one. A job that panics gives Unreachable.
EngineResult<void> run_on_worker_pool(std::move_only_function<void()> job);

// Runs a commit job and waits for it: on the calling thread when no other
// commit is in flight, else on the commit pool behind those queued before.
// A job that panics gives Unreachable.
EngineResult<void> run_commit(std::move_only_function<void()> job);
// Whether the commit pool has been built in this process.
[[nodiscard]] bool commit_pool_built();

}  // namespace qlr::engine::kvs
