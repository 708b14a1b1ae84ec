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
#include "engine/exe/session_frame.h"
#include "engine/kvs/datastore.h"
#include "platform/fifo_mutex.h"
#include "platform/notifier.h"
#include "platform/worker_pool.h"
#include "ports/clock.h"
#include "ports/port_error.h"
#include "ports/store_ports.h"
#include "store/kept_reads.h"
#include "store/parsed_texts.h"
#include "store/read_answers.h"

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
  ParsedTexts parsed;
  // The session's part of every statement's context; after the datastore,
  // whose handles it holds, so that it ends first.
  engine::exe::SessionFrame frame;
  ReadAnswers answers;
  // Declared after the datastore so that it ends first: its transaction
  // reads that database.
  KeptReads kept_reads;
};

// The handle is also the store's operation table: every port of the store
// set is implemented here on the engine. Copies share one state.
class MemoryStore final : public ports::StoreSet {
 public:
  // Opens the store in `directory` (a profile's engine database folder):
  // refuses a process not set up for durable writes, opens the RocksDB
  // datastore (making `directory` when missing, never its missing parents,
  // which fail the open), registers the nil cluster node, runs the schema,
  // checks the journal record and migrates node labels.
  // `shortcuts` is the engine's shortcut set for the datastore (all on
  // outside the tests that run the long way).
  [[nodiscard]] static ports::Result<MemoryStore> open(const std::filesystem::path& directory,
                                                       ports::ClockHandle clock,
                                                       engine::dbs::Shortcuts shortcuts = {});
  // As open, for a check that must leave the folder as it is: the database
  // is opened read-only and no cluster node is registered. The storage
  // version, the schema, the journal record and the node labels must be in
  // place already, as every opening for writing leaves them; a store that
  // would need a write to open is refused. Every write through the store
  // fails, and close flushes nothing.
  [[nodiscard]] static ports::Result<MemoryStore> open_read_only(const std::filesystem::path& directory,
                                                                 ports::ClockHandle clock,
                                                                 engine::dbs::Shortcuts shortcuts = {});

  // Waits for the writer in progress, marks every copy closed, ends the
  // feeds and shuts the datastore down. The handle stays, closed.
  [[nodiscard]] ports::Result<void> close() const;

  [[nodiscard]] StoreShared& shared() const { return *shared_; }
  // Whether the datastore's shortcut group `s` is on (always, outside the
  // tests that run the long way).
  [[nodiscard]] bool shortcut(engine::dbs::Shortcut s) const;
  [[nodiscard]] const ports::ClockHandle& clock() const { return clock_; }

  // NodeStore (node_operations.cpp)
  ports::Result<model::Node> create(model::NodeHeader header, model::NodeState state) override;
  ports::Result<std::optional<model::Node>> get(const model::NodeId& id) override;
  ports::Result<std::vector<model::Node>> get_many(const std::vector<model::NodeId>& ids) override;
  ports::Result<std::optional<model::Node>> by_logical_key(const model::LogicalKey& key) override;
  ports::Result<std::vector<model::Node>> by_logical_keys(const std::vector<model::LogicalKey>& keys) override;
  ports::Result<model::Node> update(const model::NodeId& id, std::uint64_t expected_version,
                                    model::StateChange change, platform::UtcTime at) override;
  ports::Result<ports::NodePage> page(const ports::NodeFilter& filter, const ports::PageRequest& page) override;
  ports::Result<std::uint64_t> count(const ports::NodeFilter& filter) override;

  // GraphStore (graph_operations.cpp)
  ports::Result<ports::RelationWrite> create_relation(model::Relation relation) override;
  ports::Result<std::optional<model::Relation>> get_relation(const model::RelationId& id) override;
  ports::Result<std::optional<model::Relation>> relation_by_key(const model::RelationKey& key) override;
  ports::Result<model::Relation> update_relation(const model::RelationId& id, std::uint64_t expected_version,
                                                 model::RelationChange change, platform::UtcTime at) override;
  ports::Result<std::vector<ports::Neighbour>> neighbours(const model::NodeId& node, ports::Direction direction,
                                                          const ports::RelationFilter& filter,
                                                          std::uint64_t limit) override;
  ports::Result<ports::Traversal> traverse(const ports::TraversalRequest& request) override;
  ports::Result<std::optional<ports::GraphPath>> neighbourhood(const model::NodeId& from, const model::NodeId& to,
                                                               const ports::RelationFilter& filter,
                                                               std::uint8_t max_depth) override;

  // JournalStore (journal_operations.cpp)
  ports::Result<std::vector<model::Event>> append(const model::StreamId& stream,
                                                  std::optional<std::uint64_t> expected_head,
                                                  std::vector<model::NewEvent> events) override;
  ports::Result<std::vector<model::Event>> read_stream(const model::StreamId& stream,
                                                       std::optional<std::uint64_t> after,
                                                       std::uint64_t limit) override;
  ports::Result<std::optional<std::uint64_t>> stream_head(const model::StreamId& stream) override;
  ports::Result<std::optional<std::uint64_t>> journal_position() override;
  ports::Result<std::vector<model::Event>> read_journal(std::optional<std::uint64_t> after,
                                                        const ports::JournalFilter& filter,
                                                        std::uint64_t limit) override;
  ports::Result<ports::Subscription> wait(ports::WaitRequest request) override;
  ports::Result<void> save_checkpoint(std::string_view name, std::uint64_t position) override;
  ports::Result<std::optional<std::uint64_t>> load_checkpoint(std::string_view name) override;
  ports::Result<void> save_snapshot(model::Snapshot snapshot) override;
  ports::Result<std::optional<model::Snapshot>> load_snapshot(const model::StreamId& stream) override;

  // SearchIndex (search_operations.cpp)
  ports::Result<void> upsert_text(ports::TextDocument document) override;
  ports::Result<void> delete_text(const model::NodeId& node) override;
  ports::Result<std::vector<ports::Hit>> search_text(std::string_view query, const ports::NodeFilter& filter,
                                                     std::uint64_t limit) override;
  ports::Result<void> upsert_embedding(model::Embedding embedding) override;
  ports::Result<std::optional<model::Embedding>> get_embedding(const model::NodeId& node,
                                                               std::string_view model) override;
  ports::Result<void> delete_embeddings(const model::NodeId& node) override;
  ports::Result<std::vector<ports::Hit>> knn(std::string_view model, const std::vector<float>& vector,
                                             const ports::NodeFilter& filter, std::uint64_t limit) override;

  // WorkQueue (work_operations.cpp)
  ports::Result<std::pair<model::Work, bool>> create(model::WorkRequest request, platform::UtcTime now) override;
  ports::Result<std::optional<model::Work>> get(const model::WorkId& id) override;
  ports::Result<std::optional<model::Work>> by_key(const model::WorkKey& key) override;
  ports::Result<std::optional<model::Work>> claim(const ports::ClaimRequest& request) override;
  ports::Result<model::Work> update(const model::WorkId& id, std::uint64_t expected_version,
                                    model::WorkTransition transition, platform::UtcTime now) override;
  ports::Result<std::vector<model::Work>> waiting_on_stream(const model::StreamId& stream) override;
  ports::Result<std::optional<platform::UtcTime>> next_deadline() override;
  ports::Result<ports::DueWork> due(platform::UtcTime now) override;
  ports::Result<ports::WorkPage> list(const ports::WorkFilter& filter, const ports::PageRequest& page) override;

  // StoreMaintenance (maintenance_operations.cpp)
  ports::Result<ports::StoreCounters> counters() override;
  ports::Result<ports::CompactionReport> compact_journal(ports::CompactionPolicy policy) override;
  ports::Result<ports::SpaceReport> disk_size() override;
  ports::Result<std::vector<std::string>> verify() override;

 private:
  MemoryStore(std::shared_ptr<StoreShared> shared, ports::ClockHandle clock)
      : shared_(std::move(shared)), clock_(std::move(clock)) {}
  static ports::Result<MemoryStore> open_with(const std::filesystem::path& directory, ports::ClockHandle clock,
                                              engine::dbs::Shortcuts shortcuts, bool read_only);

  std::shared_ptr<StoreShared> shared_;
  ports::ClockHandle clock_;
};

// Node label migration, run by open on the new store.
[[nodiscard]] ports::Result<void> migrate_node_labels(const MemoryStore& store);

}  // namespace qlr::store
