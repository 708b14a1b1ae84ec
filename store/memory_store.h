// The memory store's handle and the state that all its copies share.
//
// A profile's `cognition` folder is opened straight on the engine datastore
// (no client, no network); every store query runs under one root-owner
// session scoped to namespace quorin, database cognition.
//
//   auto store = QLR_TRY(MemoryStore::open(profile / "cognition", clock));
//   auto rows = QLR_TRY(run_query(store, "SELECT * FROM ONLY qn_meta:counts;", std::nullopt));
//   QLR_TRY_VOID(store.close());
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/kvs/datastore.h"
#include "platform/fifo_mutex.h"
#include "platform/notifier.h"
#include "platform/worker_pool.h"
#include "ports/clock.h"
#include "ports/port_error.h"

namespace qlr::store {

// A background journal feed; it ends normally when its stop is requested.
using FeedTask = platform::TaskHandle<void>;

struct StoreShared {
  StoreShared(engine::dbs::Session session, std::filesystem::path root, engine::kvs::KvDatastore datastore);

  engine::dbs::Session session;
  std::filesystem::path root;
  engine::kvs::KvDatastore datastore;
  // Orders writers (arrival order); guards no data of its own. Every store
  // write and maintenance operation holds it for its whole run, and close.
  platform::FifoMutex write_lock;
  std::mutex feed_tasks_mutex;  // held only to take or prune the list
  std::vector<FeedTask> feed_tasks;
  platform::Notifier journal_notify;
  std::atomic<std::uint64_t> feed_failures{0};
  // Set once by close (release); every query reads it first (acquire).
  std::atomic<bool> closed{false};
};

class MemoryStore {
 public:
  // Opens the store in `directory` (a profile's engine database folder):
  // refuses a process not set up for durable writes, opens the RocksDB
  // datastore, registers the nil cluster node, runs the schema, checks the
  // journal record and migrates node labels.
  [[nodiscard]] static ports::Result<MemoryStore> open(const std::filesystem::path& directory,
                                                       ports::ClockHandle clock);

  // Waits for the writer in progress, marks every copy closed, ends the
  // feeds and shuts the datastore down. The handle stays, closed.
  [[nodiscard]] ports::Result<void> close() const;

  [[nodiscard]] StoreShared& shared() const { return *shared_; }
  [[nodiscard]] const ports::ClockHandle& clock() const { return clock_; }

 private:
  MemoryStore(std::shared_ptr<StoreShared> shared, ports::ClockHandle clock)
      : shared_(std::move(shared)), clock_(std::move(clock)) {}

  std::shared_ptr<StoreShared> shared_;
  ports::ClockHandle clock_;
};

// Node label migration, run by open on the new store.
[[nodiscard]] ports::Result<void> migrate_node_labels(const MemoryStore& store);

}  // namespace qlr::store
