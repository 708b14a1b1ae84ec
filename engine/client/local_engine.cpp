/*
 * Runs one connection's engine on the calling thread, from opening the datastore to shutting it
 * down. Start-up goes through version check, bootstrap and root credentials, and its outcome is
 * sent before any request is received. After that the datastore is const and shared by the
 * maintenance loops, the notification thread and the request jobs, while session, variables and
 * live-query registrations sit in one ConnectionState behind separate locks. The order of the
 * teardown matters, because each of those users must be finished before the datastore is shut
 * down.
 */
#include "engine/client/local_engine.h"

#include <cstdio>
#include <functional>
#include <shared_mutex>

#include "engine/client/router.h"
#include "engine/idx/build/restart.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/storage_version.h"
#include "engine/kvs/veldrinkv_datastore.h"
#include "kv/store.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "platform/worker_pool.h"

namespace qlr::engine::client {

namespace {

using platform::trace::Level;

constexpr std::string_view kTraceTasks = "veldrindb::api::engine::tasks";
constexpr std::string_view kTraceEngine = "veldrindb::api::engine::local";

// Anything below a millisecond is cut off: 500 µs becomes 0, which spawn_background_tasks then
// raises to 1 ms.
std::chrono::milliseconds millis(const sql::Duration& d) {
  return std::chrono::milliseconds(d.secs() * 1000 + d.nanos() / 1'000'000);
}

// Requests of one connection run at the same time, on workers started on
// demand; the pool is drained before the datastore is shut down.
constexpr size_t kMaxRequestWorkers = 16;

// Gives no report when there is no backend or when its veldrinkv() is null.
std::optional<kv::RepairReport> repair_of(const kvs::KvDatastore& ds) {
  auto* vkv = ds.backend() ? ds.backend()->veldrinkv() : nullptr;
  if (!vkv) return std::nullopt;
  return vkv->store().repair_report();
}

void report_startup_failure(StartupSender& startup, EngineError e) {
  (void)startup.send(ClientResult<EngineReady>(std::unexpected(ClientError(std::move(e)))));
}

// Hands each notification to its live query's channel; a channel whose
// receiver has gone loses its registration and its live query is killed.
void forward_notifications(const std::shared_ptr<const kvs::KvDatastore>& ds, ConnectionState& st,
                           dbs::NotificationReceiver rx) {
  while (true) {
    auto n = rx.recv();
    if (!n) return;  // closed: the engine is ending
    platform::Uuid id = n->id;
    bool gone = false;
    {
      // The send happens under the shared lock, so a subscribe or kill command, which takes the
      // lock exclusively, waits until it returns. A notification whose id is not registered is
      // dropped.
      std::shared_lock lock(st.live_mu);
      auto it = st.live_queries.find(id);
      if (it == st.live_queries.end()) continue;
      auto sender = it->second;
      gone = !sender.send(std::move(*n));
    }
    if (!gone) continue;
    {
      // A shared lock cannot be upgraded, so it was released above before the exclusive one is
      // taken. If a kill command removed the id in between, the erase does nothing.
      std::unique_lock lock(st.live_mu);
      st.live_queries.erase(id);
    }
    // The session is locked before the variables, the same order the router uses where it holds
    // both; reversing it here could deadlock. The variables are only copied, so their lock is free
    // again while the kill runs, but the session stays locked for reading throughout.
    std::shared_lock session(st.session_mu);
    sql::Object vars;
    {
      std::shared_lock lock(st.variables_mu);
      vars = st.variables;
    }
    auto killed = kill_live_query(*ds, id, st.session, std::move(vars));
    // The registration is already gone by now, so a failed kill is logged and not tried again
    // here.
    if (!killed)
      QLR_EVENT(Level::warn, kTraceEngine,
                "Failed to kill live query '" + id.to_string() + "'; " + killed.error().message());
  }
}

struct TaskSpec {
  const char* thread;  // within the 15-byte system name limit
  const char* label;
  const char* start;
  const char* error;
};

// The rows are matched by position with the periods array and the switch in
// spawn_background_tasks. Moving a row means moving its period and its case too, or a loop would
// run with another one's name, messages or interval.
constexpr TaskSpec kTasks[] = {
    {"qlr-node-reg", "Updating node registration information", "Updating node registration information every ",
     "Error updating node registration information: "},
    {"qlr-node-expire", "Processing and archiving inactive nodes", "Processing and archiving inactive nodes every ",
     "Error processing and archiving inactive nodes: "},
    {"qlr-node-clean", "Processing and cleaning archived nodes", "Processing and cleaning archived nodes every ",
     "Error processing and cleaning archived nodes: "},
    {"qlr-cf-gc", "Running changefeed garbage collection", "Running changefeed garbage collection every ",
     "Error running changefeed garbage collection: "},
    {"qlr-idx-compact", "Running index compaction", "Running index compaction every ",
     "Error running index compaction: "},
};

}  // namespace

// Takes the largest unit that fits and writes the remainder as a decimal fraction without trailing
// zeros. 1,500,000,000 ns gives "1.5s".
std::string short_duration(std::chrono::nanoseconds d) {
  auto ns = static_cast<uint64_t>(d.count());
  struct Unit {
    uint64_t size;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
  for (const auto& u : kUnits) {
    // The last unit is accepted even for a count below its size, so zero comes out as "0ns".
    if (ns < u.size && u.size != 1) continue;
    std::string s = std::to_string(ns / u.size);
    uint64_t rest = ns % u.size;
    if (rest) {
      // Adding the unit size puts a 1 in front that keeps the leading zeros, and substr drops it
      // again. For 1050 ns the rest is 50, 1050 becomes "050", and the result is "1.05µs", not
      // "1.5µs".
      std::string frac = std::to_string(rest + u.size).substr(1);  // zero-padded
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      s += "." + frac;
    }
    return s + u.suffix;
  }
  return "0ns";
}

kvs::BackgroundTaskIntervals background_intervals(const ConnectionConfig& c) {
  kvs::BackgroundTaskIntervals i = kvs::BackgroundTaskIntervals::defaults();
  if (c.node_refresh_interval) i.node_registration = millis(*c.node_refresh_interval);
  if (c.node_check_interval) i.inactive_node_archiving = millis(*c.node_check_interval);
  if (c.node_cleanup_interval) i.archived_node_cleanup = millis(*c.node_cleanup_interval);
  if (c.changefeed_gc_interval) i.changefeed_cleanup = millis(*c.changefeed_gc_interval);
  return i;
}

std::vector<platform::PeriodicTask> spawn_background_tasks(const std::shared_ptr<const kvs::KvDatastore>& ds,
                                                            std::stop_token canceller,
                                                            const kvs::BackgroundTaskIntervals& intervals) {
  const std::chrono::milliseconds periods[] = {intervals.node_registration, intervals.inactive_node_archiving,
                                               intervals.archived_node_cleanup, intervals.changefeed_cleanup,
                                               intervals.index_compaction};
  // The operation gets the configured interval itself, without the 1 ms minimum that the timer
  // period is given below.
  const sql::Duration compaction = sql::Duration::from_nanos(
      static_cast<uint64_t>(std::chrono::nanoseconds(intervals.index_compaction).count()));
  std::vector<platform::PeriodicTask> out;
  for (size_t i = 0; i < 5; ++i) {
    const TaskSpec& spec = kTasks[i];
    // A zero period is no timer: such an interval is taken as 1 ms.
    auto period = std::max(periods[i], std::chrono::milliseconds(1));
    QLR_EVENT(Level::trace, kTraceTasks, std::string(spec.start) + short_duration(period));
    std::function<EngineResult<void>()> op;
    switch (i) {
      // Each operation holds its own reference to the datastore, so the datastore outlives every
      // loop that uses it.
      case 0: op = [ds] { return ds->node_membership_update(); }; break;
      case 1: op = [ds] { return ds->node_membership_expire(); }; break;
      case 2: op = [ds] { return ds->node_membership_remove(); }; break;
      case 3: op = [ds] { return ds->changefeed_process(); }; break;
      default: op = [ds, compaction] { return ds->index_compaction(compaction); }; break;
    }
    platform::PeriodicTask::Options o;
    o.name = spec.thread;
    o.period = period;
    o.canceller = canceller;
    o.on_exit = [label = spec.label] {
      QLR_EVENT(Level::trace, kTraceTasks, std::string("Background task exited: ") + label);
    };
    auto task = platform::PeriodicTask::start(std::move(o), [op = std::move(op), err = spec.error] {
      auto r = op();
      // A failed run is only logged; the callback then returns as it does after a good one.
      if (!r) QLR_EVENT(Level::error, kTraceTasks, std::string(err) + r.error().message());
    });
    // A loop that could not be started is left out and the others still run, so the result can
    // hold fewer than five.
    if (task) out.push_back(std::move(*task));
  }
  return out;
}

// This node joins the cluster, the nodes that died are cleared away, and
// the index builds an earlier process left unfinished (DEFER ones
// always) are taken up again.
static EngineResult<void> bootstrap_datastore(const kvs::KvDatastore& ds) {
  KVS_SPAN(span, kvs::kTraceDs, "bootstrap");
  // The lambda gathers the early returns of the steps, so that whichever step fails first is
  // logged in one place and the later ones are not run.
  auto r = [&]() -> EngineResult<void> {
    QLR_TRY_VOID(ds.insert_node(ds.cluster_node_id()));
    QLR_TRY_VOID(ds.expire_nodes());
    QLR_TRY_VOID(ds.remove_nodes());
    return idx::build::restart_deferred_indexes(ds);
  }();
  if (!r) QLR_EVENT(platform::trace::Level::error, kvs::kTraceDs, "", {"error", r.error().message()});
  return r;
}

void run_local_engine(Endpoint endpoint, StartupSender startup, platform::Receiver<Route> requests) {
  const ConnectionConfig& config = endpoint.config;
  std::optional<std::pair<std::string, std::string>> root_credentials;
  // Credentials are kept only for the Root level. Whether they are present also decides further
  // down if the datastore requires authentication.
  if (config.auth_level.kind() == sql::Level::Kind::Root) root_credentials.emplace(config.username, config.password);

  auto opened = kvs::KvDatastore::open(endpoint.datastore_path());
  if (!opened) return report_startup_failure(startup, std::move(opened).error());
  kvs::KvDatastore ds = std::move(*opened);
  EngineReady ready{repair_of(ds)};
  auto version = ds.check_version();
  // From here on a failure shuts the opened datastore down before it is reported, and the return
  // means that the error is the one start-up message sent.
  if (!version) {
    (void)ds.shutdown();
    return report_startup_failure(startup, std::move(version).error());
  }
  if (auto boot = bootstrap_datastore(ds); !boot) {
    (void)ds.shutdown();
    return report_startup_failure(startup, std::move(boot).error());
  }
  if (root_credentials) {
    if (auto r = ds.initialise_credentials(root_credentials->first, root_credentials->second); !r) {
      (void)ds.shutdown();
      return report_startup_failure(startup, std::move(r).error());
    }
  }
  (void)startup.send(ClientResult<EngineReady>(std::move(ready)));

  // Ready has already been sent, so a caller may issue requests while these options are being set;
  // none is received before the loop below. Each call consumes the datastore and hands it back,
  // hence the reassignments.
  ds = std::move(ds).with_auth_required(root_credentials.has_value());
  if (config.capabilities.allows_live_query_notifications()) ds = std::move(ds).with_notification_channel();
  ds = std::move(ds)
           .with_strict_mode(config.strict)
           .with_query_time_limit(config.query_timeout)
           .with_second_time_limit(config.transaction_timeout)
           .with_capability_set(config.capabilities)
           .with_temp_directory(config.temporary_directory);

  // The options above must be complete by now, since from here the datastore is const and used
  // from several threads.
  auto shared = std::make_shared<const kvs::KvDatastore>(std::move(ds));
  auto state = std::make_shared<ConnectionState>();
  state->session.realtime = true;
  std::stop_source canceller;
  auto tasks = spawn_background_tasks(shared, canceller.get_token(), background_intervals(config));

  std::optional<platform::Thread> notifier;
  std::optional<dbs::NotificationReceiver> notes = shared->notifications();
  if (notes) {
    auto t = platform::Thread::start("qlr-notify", platform::kBigStackBytes,
                                     [shared, state, rx = *notes]() mutable { forward_notifications(shared, *state, std::move(rx)); });
    if (t) notifier = std::move(*t);
  }

  platform::WorkerPool::Options po;
  po.name = "qlr-request";
  po.threads = 0;
  po.max_threads = kMaxRequestWorkers;
  auto pool = platform::WorkerPool::start(std::move(po));

  while (true) {
    auto route = requests.recv();
    if (!route) break;  // every handle has gone
    // Keeping the route behind a shared_ptr leaves the job copyable even if a Route can only be
    // moved. The job also shares the datastore and the state, so both stay alive until it has
    // answered.
    auto job = [shared, state, r = std::make_shared<Route>(std::move(*route))]() mutable {
      auto answer = dispatch_command(std::move(r->command), shared, *state);
      (void)r->response.send(std::move(answer));  // a caller that has gone is no error
    };
    // Without a pool the job runs on this thread, so requests are still answered, but one after
    // another.
    if (pool)
      (void)(*pool)->submit(std::move(job));
    else
      job();
  }

  // One stop request reaches all loops before the first join, so they wind down together instead
  // of in turn.
  canceller.request_stop();
  for (auto& t : tasks) (void)t.join();
  // Requests still running finish before the datastore goes away.
  if (pool) (*pool)->shutdown();
  // Closing comes after the running requests have finished and makes recv in forward_notifications
  // return nothing, which ends the thread; the join would otherwise keep waiting for it. The
  // datastore is shut down only after that join, because the thread may still be killing a live
  // query on it.
  if (notes) notes->close();
  if (notifier) (void)notifier->join();
  (void)shared->shutdown();
}

}  // namespace qlr::engine::client
