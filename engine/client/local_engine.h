// The local engine behind a client handle: it opens and prepares the
// datastore, reports ready (or the failure) once, starts the maintenance
// loops and serves requests, each on a worker of its own, until the request
// channel closes; then it stops the loops, waits for running requests and
// shuts the datastore down.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/client/client.h"
#include "engine/kvs/datastore_intervals.h"
#include "platform/timer.h"

namespace qlr::engine::kvs {
class KvDatastore;
}

namespace qlr::engine::client {

// What start-up hands back with the ready message.
struct EngineReady {
  std::optional<kv::RepairReport> repair;
};
using StartupSender = platform::Sender<ClientResult<EngineReady>>;

// Runs on the engine's thread until the request channel closes.
void run_local_engine(Endpoint endpoint, StartupSender startup, platform::Receiver<Route> requests);

// The intervals of the configuration: defaults, then its replacements (the
// index-compaction interval is never replaced).
[[nodiscard]] kvs::BackgroundTaskIntervals background_intervals(const ConnectionConfig& config);

// The five maintenance loops, started in their fixed order; each stops at
// `canceller` and logs "Background task exited: " with its label.
[[nodiscard]] std::vector<platform::PeriodicTask> spawn_background_tasks(
    const std::shared_ptr<const kvs::KvDatastore>& ds, std::stop_token canceller,
    const kvs::BackgroundTaskIntervals& intervals);

// "5s", "1.5s", "300ms", "20µs", "7ns": the short form of the start logs.
[[nodiscard]] std::string short_duration(std::chrono::nanoseconds d);

}  // namespace qlr::engine::client
